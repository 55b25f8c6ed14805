#include "OVAppDelegate.h"

#include "Log.h"
#include "Paths.h"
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
    endWatchingControlFile();
}

bool OVAppDelegate::applicationWillFinishLaunching()
{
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
    quitAllOtherReachlineProcesses();
    clientSettingsMonitor_->notifyDelegateOfClientSettingsChange();
    watchSession();
    return true;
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
        controlFileWatcher_->setDelegate(nullptr);
        controlFileWatcher_->endWatching();
    }
    controlFileWatcher_.reset();
}

void OVAppDelegate::fileHasDisappeared(OVFileWatcher* watcher, const QString&)
{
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
    // its own menu.
    using orvane::platform::SingleInstance;
    singleInstance_ =
        std::make_unique<SingleInstance>(QStringLiteral("Reachline"), SingleInstance::sessionName());
    singleInstance_->setQuitRequested([] { QCoreApplication::quit(); });
    if (!singleInstance_->quitOthersAndListen())
        orvane::log::warning(singleInstance_->problem().isEmpty()
                                 ? QStringLiteral("Couldn't listen on %1; older menus of this session keep "
                                                  "running")
                                       .arg(singleInstance_->socketPath())
                                 : singleInstance_->problem());
}

QString OVAppDelegate::sessionObjectPath()
{
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected())
        return {};
    // logind sends its signals on the session's own object, never on the "auto" alias: the real path is
    // asked for first, by the session's id when known, else by this process.
    const auto ask = [&bus](const QString& method, const QVariant& argument) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
            QStringLiteral("org.freedesktop.login1.Manager"), method);
        call << argument;
        const QDBusMessage answer = bus.call(call, QDBus::Block, 5000);
        if (answer.type() != QDBusMessage::ReplyMessage || answer.arguments().isEmpty())
            return QString();
        return answer.arguments().constFirst().value<QDBusObjectPath>().path();
    };
    const QString id = qEnvironmentVariable("XDG_SESSION_ID");
    QString path = id.isEmpty() ? QString() : ask(QStringLiteral("GetSession"), id);
    if (path.isEmpty())
        path = ask(QStringLiteral("GetSessionByPID"), uint(QCoreApplication::applicationPid()));
    if (path.isEmpty())
        path = ask(QStringLiteral("GetSession"), QStringLiteral("auto"));
    return path;
}

void OVAppDelegate::watchSession()
{
    // The login manager tells when this session becomes the active one again.
    const QString path = sessionObjectPath();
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
    if (interface == QLatin1String("org.freedesktop.login1.Session") &&
        changed.value(QStringLiteral("Active")).toBool() && menuBarItemController_)
        menuBarItemController_->sessionDidBecomeActive();
}
