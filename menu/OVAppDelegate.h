#pragma once

#include "LoginSession.h"
#include "OVClientSettingsMonitor.h"
#include "OVFileWatcher.h"
#include "OVMenuBarItemController.h"

#include <QObject>

#include <memory>

namespace orvane::platform {
class LaunchServices;
class SingleInstance;
} // namespace orvane::platform

// The application's start-up and end: the menu, the settings monitor, the control file and the
// newest-instance-wins rule.
class OVAppDelegate : public QObject, public OVFileWatcherDelegate {
    Q_OBJECT
public:
    explicit OVAppDelegate(orvane::platform::LaunchServices& launchServices, QObject* parent = nullptr);
    ~OVAppDelegate() override;

    // Start-up; false when the application is to end at once.
    bool applicationWillFinishLaunching();
    // Started by the desktop's autostart entry: where the user's service manager runs the menu's
    // units for this session, they start the menu and this start is left out.
    void setStartedByAutostart(bool autostart) { startedByAutostart_ = autostart; }
    void applicationWillTerminate();
    QMenu* applicationDockMenu() const;

    bool beginWatchingControlFile();
    void endWatchingControlFile();
    void fileHasDisappeared(OVFileWatcher* watcher, const QString& path) override;
    void controlFileHasDisappeared();
    void quitAllOtherReachlineProcesses();

    OVMenuBarItemController* menuBarItemController() const { return menuBarItemController_.get(); }
    OVClientSettingsMonitor* clientSettingsMonitor() const { return clientSettingsMonitor_.get(); }

private slots:
    void sessionPropertiesChanged(const QString& interface, const QVariantMap& changed,
                                  const QStringList& invalidated);

private:
    void watchSession();
    // Whether the user's service manager runs (or is starting) the menu of this session.
    bool userUnitsServeThisSession() const;

    orvane::platform::LaunchServices& launchServices_;
    std::unique_ptr<OVClientSettingsMonitor> clientSettingsMonitor_;
    std::unique_ptr<OVMenuBarItemController> menuBarItemController_;
    std::shared_ptr<OVFileWatcher> controlFileWatcher_;
    std::unique_ptr<orvane::platform::SingleInstance> singleInstance_;
    // The login session this instance belongs to, resolved once at start.
    orvane::platform::LoginSession session_;
    bool startedByAutostart_ = false;
};
