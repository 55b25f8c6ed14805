#pragma once

#include <QHash>
#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <functional>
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

    // Hosts are told (NewIcon; NewTitle and NewToolTip) only when the images or the title changed.
    void setIcon(const QIcon& icon);
    // The item's title, also its tool tip.
    void setTitle(const QString& title);
    QString title() const { return title_; }
    // Puts the item on the bus and registers it with the watcher (now, and whenever one appears).
    void show();
    // Takes the item off the bus; the watcher forgets it.
    void hide();
    // Decides whether the watcher (by its process id) is one to register with: several login sessions
    // of one user may share a session bus, and an item belongs in its own session's tray only.
    // Without one, every watcher is.
    void setWatcherFilter(std::function<bool(qint64 watcherPid)> filter)
    {
        watcherFilter_ = std::move(filter);
    }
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
    QByteArray iconKey_; // a digest of the images hosts read, to tell a change from a repeat
    QPointer<QMenu> menu_;
    QString service_;
    bool shown_ = false;
    bool registered_ = false;
    bool layoutDirty_ = true;
    uint revision_ = 1;
    // One item of the exported layout. Its id (0 is the root) belongs to its place in the menu and
    // what it is (its data, else its text): a rebuild that makes the same items again keeps every id,
    // so a host that still holds them reaches the same items.
    struct ExportedItem {
        int id = 0;
        QString identity;
        QPointer<QAction> action;
        QVariantMap properties;
    };
    // The action an id names: one of this revision, or one of the previous revision whose item is
    // still in the menu (a host may not have read the new layout yet). Null when there is none.
    QAction* actionForId(int id) const;
    QList<ExportedItem> layout_;
    QHash<int, QString> previousIdentities_;
    // "<position>/<identity>" → id, for the items of this revision and the previous one.
    QHash<QString, int> keys_;
    int nextId_ = 1;
    std::unique_ptr<StatusNotifierObject> itemObject_;
    std::unique_ptr<StatusNotifierObject> menuObject_;
    std::unique_ptr<QDBusServiceWatcher> watcher_;
    std::function<bool(qint64)> watcherFilter_;
    bool eventFilter(QObject* watched, QEvent* event) override;
};

} // namespace orvane::platform
