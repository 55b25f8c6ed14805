#pragma once

#include <QHash>
#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

class QAction;
class QDBusServiceWatcher;
class QMenu;

namespace orvane::platform {

class StatusNotifierObject;

// A status item in the session's tray through the StatusNotifierItem protocol on the session bus
// (KDE Plasma, GNOME with the AppIndicator extension, XFCE, Cinnamon, LXQt, wlroots bars), with its
// menu exported over com.canonical.dbusmenu. The exported layout is read from the menu whenever the
// host asks for it, after the menu's aboutToShow has let its owner rebuild it, so every item the
// menu holds reaches the host. The item registers with the tray's watcher when shown, and again
// whenever a watcher appears later (a tray started after the program, or restarted).
class StatusNotifierItem : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kWatcherService = "org.kde.StatusNotifierWatcher";
    static constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
    static constexpr const char* kItemPath = "/StatusNotifierItem";
    static constexpr const char* kMenuPath = "/MenuBar";

    // id: the application's identity shown to hosts; menu: not owned, must outlive the item.
    StatusNotifierItem(const QString& id, QMenu* menu, QObject* parent = nullptr);
    ~StatusNotifierItem() override;

    // Whether a watcher is on the session bus now.
    static bool watcherPresent();

    void setIcon(const QIcon& icon);
    void setTitle(const QString& title);
    // Puts the item on the bus and registers it with the watcher (now, and whenever one appears).
    void show();
    // Takes the item off the bus; the watcher forgets it.
    void hide();
    // Whether a watcher holds the item: it is then in the tray.
    bool isRegistered() const { return registered_; }
    QString serviceName() const { return service_; }

signals:
    void registeredChanged(bool registered);

private:
    friend class StatusNotifierObject;
    void registerWithWatcher();
    void setRegistered(bool registered);
    void menuMayHaveChanged();
    void layoutChanged();

    QString id_;
    QString title_;
    QIcon icon_;
    QPointer<QMenu> menu_;
    QString service_;
    bool shown_ = false;
    bool registered_ = false;
    bool layoutDirty_ = true;
    uint revision_ = 1;
    // Menu item ids of the exported layout; 0 is the root. Reset with every new layout.
    QHash<QAction*, int> ids_;
    QHash<int, QPointer<QAction>> actions_;
    int nextId_ = 1;
    std::unique_ptr<StatusNotifierObject> itemObject_;
    std::unique_ptr<StatusNotifierObject> menuObject_;
    std::unique_ptr<QDBusServiceWatcher> watcher_;
    bool eventFilter(QObject* watched, QEvent* event) override;
};

} // namespace orvane::platform
