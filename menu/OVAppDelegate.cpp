#include "OVAppDelegate.h"

#include "Log.h"
#include "Paths.h"
#include "ServiceControl.h"
#include "SingleInstance.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QMenu>

OVAppDelegate::OVAppDelegate(orvane::platform::LaunchServices& launchServices, QObject* parent)
    : QObject(parent), launchServices_(launchServices)
{
    connect(qApp, &QCoreApplication::aboutToQuit, this, &OVAppDelegate::applicationWillTerminate);
}

OVAppDelegate::~OVAppDelegate()
{
    // Needed when the object goes away without aboutToQuit, as after a start-up that returned
    // false; a second call finds no watcher and does nothing.
    endWatchingControlFile();
}

bool OVAppDelegate::applicationWillFinishLaunching()
{
    session_ = orvane::platform::LoginSession::ofThisProcess();
    // The autostart entry and the user's units must never both start a menu in one session; in a
    // session the units do not serve (a second or remote session of the user) the entry starts it.
    if (startedByAutostart_ && userUnitsServeThisSession())
        return false;
    menuBarItemController_ = std::make_unique<OVMenuBarItemController>(launchServices_);
    if (!beginWatchingControlFile()) {
        orvane::log::notice(
            QStringLiteral("File %1 does not exist; terminating").arg(orvane::paths::reachlineEnableFile()));
        return false;
    }
    if (!clientSettingsMonitor_) {
        clientSettingsMonitor_ = std::make_unique<OVClientSettingsMonitor>();
        clientSettingsMonitor_->setDelegate(menuBarItemController_.get());
    }
    // Other sessions of this user may share the session bus, and with it one tray's watcher: the item
    // goes only into a tray of its own session.
    menuBarItemController_->setWatcherFilter([session = session_](qint64 pid) {
        const orvane::platform::LoginSession tray = orvane::platform::LoginSession::ofProcess(pid);
        if (session.isSameAs(tray))
            return true;
        orvane::log::notice(
            QStringLiteral("The tray on the session bus belongs to another login session (%1); "
                           "the menu is not shown there")
                .arg(tray.name()));
        return false;
    });
    quitAllOtherReachlineProcesses();
    clientSettingsMonitor_->notifyDelegateOfClientSettingsChange();
    watchSession();
    return true;
}

bool OVAppDelegate::userUnitsServeThisSession() const
{
    using namespace orvane::platform;
    if (!userUnitActive({QLatin1String(kReachlineUserPath), QLatin1String(kReachlineUserService)}))
        return false;
    // The user's service manager is one for all the user's sessions, and its menu belongs to the session
    // it shows on: the one whose display its process was given (the manager's display when it started
    // the menu, which a later session of the user may have replaced). While it is being started, the
    // user's display session.
    const qint64 pid = userServiceMainPid(QLatin1String(kReachlineUserService));
    const LoginSession units = pid > 0 ? LoginSession::ofProcess(pid) : LoginSession::ofUserServices();
    if (session_.isSameAs(units)) {
        orvane::log::notice(QStringLiteral("The menu is started by the user service %1 in this session; "
                                           "the autostart entry is not used")
                                .arg(QLatin1String(kReachlineUserService)));
        return true;
    }
    orvane::log::notice(QStringLiteral("The user service %1 serves another session (%2); this session (%3) "
                                       "gets its own menu")
                            .arg(QLatin1String(kReachlineUserService), units.name(), session_.name()));
    return false;
}

void OVAppDelegate::applicationWillTerminate()
{
    endWatchingControlFile();
    if (menuBarItemController_)
        menuBarItemController_->hideMenuBarItem();
}

QMenu* OVAppDelegate::applicationDockMenu() const
{
    return menuBarItemController_ ? menuBarItemController_->menu() : nullptr;
}

bool OVAppDelegate::beginWatchingControlFile()
{
    controlFileWatcher_ = OVFileWatcher::initWithPath(orvane::paths::reachlineEnableFile(), this);
    return controlFileWatcher_ != nullptr;
}

void OVAppDelegate::endWatchingControlFile()
{
    if (controlFileWatcher_) {
        // Clearing the delegate first detaches this object even if someone else still shares the
        // watcher after the reset below.
        controlFileWatcher_->setDelegate(nullptr);
        controlFileWatcher_->endWatching();
    }
    controlFileWatcher_.reset();
}

void OVAppDelegate::fileHasDisappeared(OVFileWatcher* watcher, const QString&)
{
    // An event from a watcher other than the current one is ignored.
    if (watcher == controlFileWatcher_.get())
        controlFileHasDisappeared();
}

void OVAppDelegate::controlFileHasDisappeared()
{
    QCoreApplication::quit();
}

void OVAppDelegate::quitAllOtherReachlineProcesses()
{
    // Newest wins within one login session: another display or a remote session of the same user keeps
    // its own menu. The session is logind's, whatever started this instance (the session's autostart
    // or the user's service manager, whose programs carry no session id).
    using orvane::platform::SingleInstance;
    singleInstance_ = std::make_unique<SingleInstance>(QStringLiteral("Reachline"), session_.name());
    singleInstance_->setQuitRequested([] { QCoreApplication::quit(); });
    // Failure is only logged, and this menu keeps running. The generic message is used when
    // problem() has no text.
    if (!singleInstance_->quitOthersAndListen())
        orvane::log::warning(singleInstance_->problem().isEmpty()
                                 ? QStringLiteral("Couldn't listen on %1; older menus of this session keep "
                                                  "running")
                                       .arg(singleInstance_->socketPath())
                                 : singleInstance_->problem());
}

void OVAppDelegate::watchSession()
{
    // The login manager tells when this session becomes the active one again.
    const QString path = session_.objectPath;
    // Without an object path there is nothing to subscribe to, and the menu runs without
    // reactivation notices.
    if (path.isEmpty())
        return;
    if (QDBusConnection::systemBus().connect(
            QStringLiteral("org.freedesktop.login1"), path, QStringLiteral("org.freedesktop.DBus.Properties"),
            QStringLiteral("PropertiesChanged"), this,
            SLOT(sessionPropertiesChanged(QString, QVariantMap, QStringList))))
        orvane::log::notice(QStringLiteral("Watching the login session %1").arg(path));
}

void OVAppDelegate::sessionPropertiesChanged(const QString& interface, const QVariantMap& changed,
                                             const QStringList&)
{
    // A key missing from the map yields an invalid QVariant, whose toBool() is false. So a change
    // that carries Active as true passes, while Active turning false or a change to other
    // properties alone does nothing.
    if (interface == QLatin1String("org.freedesktop.login1.Session") &&
        changed.value(QStringLiteral("Active")).toBool() && menuBarItemController_)
        menuBarItemController_->sessionDidBecomeActive();
}
