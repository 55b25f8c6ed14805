#pragma once

// The support menu: the menu built from the client settings, its actions (pages, applications, the
// big-text panel, the error alert, Quit) and whether the item is shown. What an action item does is
// decided by OVActionItemEvaluator, the tray presence is OVStatusItem's.

#include "OVActionItemEvaluator.h"
#include "OVBigTextWindow.h"
#include "OVClientSettingsMonitor.h"
#include "OVStatusItem.h"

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
namespace orvane::platform {
class LaunchServices;
class StatusNotifierItem;
} // namespace orvane::platform

class OVMenuBarItemController : public QObject,
                                public OVClientSettingsMonitorDelegate,
                                public OVBigTextWindowDelegate {
    Q_OBJECT
public:
    explicit OVMenuBarItemController(orvane::platform::LaunchServices& launchServices,
                                     QObject* parent = nullptr);
    ~OVMenuBarItemController() override;

    QMenu* menu() const { return menu_.get(); }
    const QIcon& menuBarItemImage() const { return statusItem_->menuBarItemImage(); }
    // The old X11 tray's icon, when that tray is used; the status-notifier item otherwise.
    QSystemTrayIcon* statusItem() const { return statusItem_->trayIcon(); }
    orvane::platform::StatusNotifierItem* notifierItem() const { return statusItem_->notifierItem(); }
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
    QIcon statusImage() const { return statusItem_->statusImage(statusItemShouldBeTemplate_); }

    void clientSettingsDidChange(OVClientSettingsMonitor* monitor) override;
    void showMenuBarItem();
    void hideMenuBarItem();
    void menuNeedsUpdate(QMenu* menu);
    void menuWillOpen(QMenu* menu);
    bool validateMenuItem(QAction* item) const;
    void getShouldAddTitle(bool* shouldAddTitle, bool* shouldAddSeparator,
                           bool* shouldAddActionMenuItems) const;
    QAction* menuItemWithDictionary(const QVariant& element);
    // The evaluation of action items (OVActionItemEvaluator) with the current placeholder values.
    bool fromMenuItemDictionary(const QVariantMap& dictionary, OVActionEvaluation* evaluation)
    {
        return evaluator_.fromMenuItemDictionary(dictionary, evaluation);
    }
    bool validateMenuItemWithDictionary(const QVariantMap& dictionary) const
    {
        return evaluator_.validateMenuItemWithDictionary(dictionary);
    }
    static std::optional<QString> URLStringIfValidURLString(const std::optional<QString>& string)
    {
        return OVActionItemEvaluator::URLStringIfValidURLString(string);
    }
    QString replaceMarkupVariables(const QString& string) const
    {
        return evaluator_.replaceMarkupVariables(string);
    }
    int findAppURLWithAlternates(const QString& bundleIdentifier, const QString& name, QString* location)
    {
        return evaluator_.findAppURLWithAlternates(bundleIdentifier, name, location);
    }
    QString applicationNameWithBundleIdentifier(const QString& bundleIdentifier)
    {
        return evaluator_.applicationNameWithBundleIdentifier(bundleIdentifier);
    }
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
        statusItem_->setWatcherFilter(std::move(filter));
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
    void buildMenu(QMenu* menu, Qt::KeyboardModifiers held);
    void showAlternate(Qt::KeyboardModifiers held);
    // The alert for an address or application that could not be opened.
    void presentOpenError(const std::optional<QUrl>& url, const QString& location, int error,
                          const QString& description);

    orvane::platform::LaunchServices& launch_;
    OVActionItemEvaluator evaluator_;
    std::unique_ptr<QMenu> menu_;
    std::unique_ptr<OVStatusItem> statusItem_;
    std::optional<QString> title_;
    std::optional<QVariantList> actionMenuItemDictionaries_;
    std::optional<QString> showMachineRecordURLString_;
    std::optional<QString> titleItemURLString_;
    bool statusItemShouldBeVisible_ = true;
    bool statusItemShouldBeTemplate_ = true;
    std::unique_ptr<OVBigTextWindow> bigTextWindow_;
    std::function<Qt::KeyboardModifiers()> modifiers_;
    std::function<bool(const QString&, const QString&)> alert_;
    std::function<void()> quitter_;
    QPointer<QAction> titleItem_;  // the title item, or "Quit the Reachline" in its place
    bool titleItemIsQuit_ = false; // which of the two the first item is now
    QString serviceDomain_;
    QString productDomain_;
};
