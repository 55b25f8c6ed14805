#pragma once

// The support menu's presence in the desktop's tray: a status-notifier item where a tray's watcher
// serves this session, the old X11 tray (XEmbed) elsewhere, and the image both show.

#include <QIcon>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

class QMenu;
class QSystemTrayIcon;
namespace orvane::platform {
class StatusNotifierItem;
}

class OVStatusItem : public QObject {
    Q_OBJECT
public:
    // menu: not owned; shown by whichever tray holds the item.
    explicit OVStatusItem(QMenu* menu, QObject* parent = nullptr);
    ~OVStatusItem() override;

    // The installed image when it exists and can be read, else the application's own.
    static QIcon loadMenuBarItemImage();
    const QIcon& menuBarItemImage() const { return menuBarItemImage_; }
    // The image the tray shows: the menu-bar image, drawn as a template image when asked.
    QIcon statusImage(bool asTemplate) const;

    // Puts the item into the tray (now, or when a tray appears) with this title and image; called
    // again, it updates only what changed.
    void show(const QString& title, bool asTemplate);
    void hide();
    // Whether the item is in a tray now (a watcher holds it, or an X11 tray shows its icon).
    bool isInTray() const;

    // The old X11 tray's icon, when that tray is used; the status-notifier item otherwise.
    QSystemTrayIcon* trayIcon() const { return trayIcon_.get(); }
    orvane::platform::StatusNotifierItem* notifierItem() const { return notifierItem_.get(); }

    // Which trays' watchers the item registers with (by the watcher's process id). Without a filter,
    // any.
    void setWatcherFilter(std::function<bool(qint64 watcherPid)> filter);

private:
    void updateTrayIcon();

    QPointer<QMenu> menu_;
    QIcon menuBarItemImage_;
    std::unique_ptr<orvane::platform::StatusNotifierItem> notifierItem_;
    std::unique_ptr<QSystemTrayIcon> trayIcon_;
    std::function<bool(qint64)> watcherFilter_;
    bool shown_ = false;
    bool asTemplate_ = true;
    QIcon image_; // the image shown now
    bool imageMade_ = false;
    bool reportedNoStatusArea_ = false;
};
