#include "OVAppDelegate.h"

#include "Log.h"
#include "Paths.h"
#include "SingleInstance.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusMessage>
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
    singleInstance_ = std::make_unique<orvane::platform::SingleInstance>(QStringLiteral("Reachline"));
    singleInstance_->setQuitRequested([] { QCoreApplication::quit(); });
    singleInstance_->quitOthersAndListen();
}

void OVAppDelegate::watchSession()
{
    // The login manager tells when this session becomes the active one again.
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected())
        return;
    bus.connect(QStringLiteral("org.freedesktop.login1"),
                QStringLiteral("/org/freedesktop/login1/session/auto"),
                QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("PropertiesChanged"), this,
                SLOT(sessionPropertiesChanged(QString, QVariantMap, QStringList)));
}

void OVAppDelegate::sessionPropertiesChanged(const QString& interface, const QVariantMap& changed,
                                             const QStringList&)
{
    if (interface == QLatin1String("org.freedesktop.login1.Session") &&
        changed.value(QStringLiteral("Active")).toBool() && menuBarItemController_)
        menuBarItemController_->sessionDidBecomeActive();
}
