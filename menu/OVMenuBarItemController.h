#pragma once

#include "OVBigTextWindow.h"
#include "OVClientSettingsMonitor.h"

#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QVariantList>

#include <functional>
#include <memory>
#include <optional>

class QAction;
class QMenu;
class QSystemTrayIcon;
class PreferenceStore;
namespace orvane::platform {
class LaunchServices;
class StatusNotifierItem;
} // namespace orvane::platform

// What an action item turns out to do.
struct OVActionEvaluation {
    std::optional<QString> title;
    std::optional<QUrl> url;
    QString application;     // bundle identifier
    QString applicationName; // display name
    QString bigTextDisplay;
    bool bigTextToShow = false;
    bool dialerToShow = false;
};

// The support menu: its status item and image, and the menu built from the client settings.
class OVMenuBarItemController : public QObject,
                                public OVClientSettingsMonitorDelegate,
                                public OVBigTextWindowDelegate {
    Q_OBJECT
public:
    explicit OVMenuBarItemController(orvane::platform::LaunchServices& launchServices,
                                     QObject* parent = nullptr);
    ~OVMenuBarItemController() override;

    QMenu* menu() const { return menu_.get(); }
    const QIcon& menuBarItemImage() const { return menuBarItemImage_; }
    // The old X11 tray's icon, when that tray is used; the status-notifier item otherwise.
    QSystemTrayIcon* statusItem() const { return statusItem_.get(); }
    orvane::platform::StatusNotifierItem* notifierItem() const { return notifierItem_.get(); }
    // Whether the item is in a tray now (a watcher holds it, or an X11 tray shows its icon).
    bool hasStatusItem() const;
    const std::optional<QString>& title() const { return title_; }
    const std::optional<QVariantList>& actionMenuItemDictionaries() const
    {
        return actionMenuItemDictionaries_;
    }
    const std::optional<QString>& showMachineRecordURLString() const { return showMachineRecordURLString_; }
    const std::optional<QString>& titleItemURLString() const { return titleItemURLString_; }
    bool statusItemShouldBeVisible() const { return statusItemShouldBeVisible_; }
    bool statusItemShouldBeTemplate() const { return statusItemShouldBeTemplate_; }
    OVBigTextWindow* bigTextWindow() const { return bigTextWindow_.get(); }
    // The image the status item shows: the menu-bar image, drawn as a template image when it should be.
    QIcon statusImage() const;

    void clientSettingsDidChange(OVClientSettingsMonitor* monitor) override;
    void showMenuBarItem();
    void hideMenuBarItem();
    void menuNeedsUpdate(QMenu* menu);
    void menuWillOpen(QMenu* menu);
    bool validateMenuItem(QAction* item) const;
    void getShouldAddTitle(bool* shouldAddTitle, bool* shouldAddSeparator,
                           bool* shouldAddActionMenuItems) const;
    QAction* menuItemWithDictionary(const QVariant& element);
    // True when the item can act; evaluation receives what it would do.
    bool fromMenuItemDictionary(const QVariantMap& dictionary, OVActionEvaluation* evaluation);
    bool validateMenuItemWithDictionary(const QVariantMap& dictionary) const;
    static std::optional<QString> URLStringIfValidURLString(const std::optional<QString>& string);
    QString replaceMarkupVariables(const QString& string) const;
    int findAppURLFromBundle(const QString& bundleIdentifier, const QString& name, QString* location);
    int findAppURLWithAlternates(const QString& bundleIdentifier, const QString& name, QString* location);
    QString applicationNameWithBundleIdentifier(const QString& bundleIdentifier);
    std::optional<QString> stringForShowMachineRecordURLFromMonitor(OVClientSettingsMonitor* monitor) const;

    void performTitleAction();
    void performActionMenuItemAction(QAction* sender);
    void quit();
    void sessionDidBecomeActive();
    void bigTextWindowDismissed(OVBigTextWindow* window) override;

    // What the controller asks its surroundings, replaced by tests.
    void setModifierSource(std::function<Qt::KeyboardModifiers()> source) { modifiers_ = std::move(source); }
    // Shows the error alert; returns true when "Reveal" was chosen.
    void setAlertPresenter(std::function<bool(const QString& message, const QString& informative)> presenter)
    {
        alert_ = std::move(presenter);
    }
    void setQuitter(std::function<void()> quitter) { quitter_ = std::move(quitter); }
    // Which trays' watchers the status item registers with (by the watcher's process id): those of
    // this login session. Without a filter, any.
    void setWatcherFilter(std::function<bool(qint64 watcherPid)> filter)
    {
        watcherFilter_ = std::move(filter);
    }
    // At most this many action items are shown; the rest of the list is ignored (and logged).
    static constexpr qsizetype kMaxActionItems = 500;

    void setDomains(const QString& serviceDomain, const QString& productDomain)
    {
        serviceDomain_ = serviceDomain;
        productDomain_ = productDomain;
    }

signals:
    void menuRebuilt();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    static QIcon loadMenuBarItemImage();
    void buildMenu(QMenu* menu, Qt::KeyboardModifiers held);
    void showAlternate(Qt::KeyboardModifiers held);
    void updateTrayIcon();
    // The alert for an address or application that could not be opened.
    void presentOpenError(const std::optional<QUrl>& url, const QString& location, int error,
                          const QString& description);

    orvane::platform::LaunchServices& launch_;
    std::unique_ptr<QMenu> menu_;
    QIcon menuBarItemImage_;
    std::unique_ptr<QSystemTrayIcon> statusItem_;
    std::unique_ptr<orvane::platform::StatusNotifierItem> notifierItem_;
    bool itemShown_ = false;
    bool reportedNoStatusArea_ = false;
    std::optional<QString> title_;
    std::optional<QVariantList> actionMenuItemDictionaries_;
    std::optional<QString> showMachineRecordURLString_;
    std::optional<QString> titleItemURLString_;
    bool statusItemShouldBeVisible_ = true;
    bool statusItemShouldBeTemplate_ = true;
    QString keldorID_, assetID_, clientGroup_, subdomain_;
    std::unique_ptr<OVBigTextWindow> bigTextWindow_;
    std::function<Qt::KeyboardModifiers()> modifiers_;
    std::function<bool(const QString&, const QString&)> alert_;
    std::function<void()> quitter_;
    std::function<bool(qint64)> watcherFilter_;
    QPointer<QAction> titleItem_;  // the title item, or "Quit the Reachline" in its place
    bool titleItemIsQuit_ = false; // which of the two the first item is now
    QString serviceDomain_;
    QString productDomain_;
};
