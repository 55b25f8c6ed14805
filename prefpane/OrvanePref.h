#pragma once

#include "AlertPresenter.h"
#include "KDDefaultsController.h"
#include "OVFileWatcher.h"
#include "PaneChangeDispatcher.h"
#include "PrivilegedExecutor.h"

#include <QDateTime>
#include <QHash>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class ConfigurationTabViewController;
class DirectoryEventStream;
class MyTabViewController;
class OptionsTabViewController;
class PluginsTabViewController;
class QLabel;
class QPushButton;
class QTabWidget;
class QTimer;
class QToolButton;

// The preferences window: the header built from the client settings, the three tabs, the lock
// (OrvanePrefLock.cpp) and the two error states (uninstalled: the install root is gone; settings-read-error:
// the settings file is gone or unreadable).
class OrvanePref : public QWidget, public KDDefaultsControllerDelegate, public OVFileWatcherDelegate {
    Q_OBJECT
public:
    // What the window needs from outside; tests replace each piece.
    struct Environment {
        std::unique_ptr<PrivilegedExecutor> executor;
        std::unique_ptr<AlertPresenter> alerts;
        int coalescingDelayMs = 1000;                     // the directory-event stream's latency
        int settingsLockDelayMs = 5000;                   // locking after the settings file disappeared
        bool watchMountTable = true;                      // mount-table changes stand for "/Volumes"
        std::function<Qt::KeyboardModifiers()> modifiers; // default: the keyboard's
        std::function<bool(const QUrl&)> openUrl;         // default: the desktop's handler
        std::function<void()> relaunch;                   // default: start a new instance and quit
    };

    explicit OrvanePref(Environment environment, QWidget* parent = nullptr);
    ~OrvanePref() override;

    // Start-up in two steps, as the window is built and then shown.
    void awakeFromNib();
    void mainViewDidLoad();

    KDDefaultsController* keldor() const { return keldor_.get(); }
    KDDefaultsController* keldorBackup() const { return keldorBackup_.get(); }
    PrivilegedExecutor& executor() const { return *executor_; }
    AlertPresenter& alerts() const { return *alerts_; }

    bool isUnlocked() const override { return unlocked_; }
    void setUnlocked(bool unlocked);
    bool isUninstalled() const { return uninstalled_; }
    bool clientSettingsReadError() const { return clientSettingsReadError_; }

    // The lock button: opens (authenticating through the executor) or closes the lock.
    void toggleLock();
    void openLock();
    void closeLock();

    // Refreshes the three tabs in order; rebuilds the header.
    void refresh();
    void refreshClientSettings();

    // The header's actions.
    void urlButtonAction();
    void keldorIconButtonAction();

    // A batch of directories the event stream reported.
    void sawChangesInDirectories(const QStringList& directories);

    // The directories the event stream watches, in order ("/Volumes" stands for the mount table).
    static QStringList watchedDirectories();

    void displayRemovedAlert(QWidget* parent);
    void displayPermissionsWrongAlert(QWidget* parent);
    void displayRelaunchAlert();

    // KDDefaultsControllerDelegate
    void setPlistFile(const QString& path, const QVariantMap& set, const QStringList& remove,
                      std::function<void(const HelperReply&)> done) override;
    void storeWriteFailed(KDDefaultsController* store, const HelperReply& reply) override;
    // Makes a tab's store write through the window and follow the lock.
    void adoptStore(KDDefaultsController* store);
    // The window's own write of a watched file, called as it is submitted: the returned function,
    // given the helper's reply, takes the file as written as already acted upon, so its directory
    // event is not an outside change (unless an outside change was still pending when it began).
    std::function<void(const HelperReply&)> ownWriteOf(const QString& path);

    // OVFileWatcherDelegate
    void fileHasDisappeared(OVFileWatcher* watcher, const QString& path) override;

    QTabWidget* tabView() const { return tabView_; }
    MyTabViewController* tabViewController() const { return tabViewController_; }
    ConfigurationTabViewController* configurationTabViewController() const { return configurationTab_; }
    OptionsTabViewController* optionsTabViewController() const { return optionsTab_; }
    PluginsTabViewController* pluginsTabViewController() const { return pluginsTab_; }
    QPushButton* greetingButton() const { return greetingButton_; }
    QPushButton* urlButton() const { return urlButton_; }
    QPushButton* clientVersionButton() const { return clientVersionButton_; }
    QToolButton* keldorIconButton() const { return keldorIconButton_; }
    QToolButton* lockButton() const { return lockButton_; }
    QLabel* lockLabel() const { return lockLabel_; }
    const QString& supportAddress() const { return supportAddress_; }
    const QString& versionNumber() const { return versionNumber_; }

    // The support link's title for an address, and the address it opens (nothing when none may be
    // opened: only mailto, http and https).
    static QString linkTitle(const QString& address);
    static std::optional<QUrl> supportUrl(const QString& address);
    // The machine's record page for a settings dictionary; nothing when server or identifier is missing.
    static std::optional<QUrl> recordPageUrl(const QVariantMap& settings, const QString& serviceDomain,
                                             const QString& productDomain);

signals:
    void unlockedChanged(bool unlocked);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void recoverSettingsFile();
    void ownSettingsWriteReturned();
    void updateLockView();
    void layoutHeader();
    void executorReady();
    void executorStartFailed(PrivilegedExecutor::StartFailure failure, const QString& reason);
    void executorEnded(const QString& reason);

    Environment environment_;
    std::unique_ptr<PrivilegedExecutor> executor_;
    std::unique_ptr<AlertPresenter> alerts_;
    std::unique_ptr<KDDefaultsController> keldor_;
    std::unique_ptr<KDDefaultsController> keldorBackup_;
    QTabWidget* tabView_ = nullptr;
    MyTabViewController* tabViewController_ = nullptr;
    ConfigurationTabViewController* configurationTab_ = nullptr;
    OptionsTabViewController* optionsTab_ = nullptr;
    PluginsTabViewController* pluginsTab_ = nullptr;
    QWidget* header_ = nullptr;
    QPushButton* greetingButton_ = nullptr;
    QPushButton* urlButton_ = nullptr;
    QPushButton* clientVersionButton_ = nullptr;
    QToolButton* keldorIconButton_ = nullptr;
    QToolButton* lockButton_ = nullptr;
    QLabel* lockLabel_ = nullptr;
    bool unlocked_ = false;
    QString supportAddress_;
    // The header's texts in full; the buttons show them cut to the window's width.
    QString greetingText_ = QStringLiteral("For help, contact");
    QString linkText_;
    QString versionNumber_;
    std::unique_ptr<DirectoryEventStream> eventsStream_;
    PaneChangeDispatcher changes_;
    bool clientSettingsReadError_ = false;
    std::shared_ptr<OVFileWatcher> watcherClientSettings_;
    bool uninstalled_ = false;
    std::shared_ptr<OVFileWatcher> watcherClientLaunchDaemon_;
    QTimer* settingsLockTimer_ = nullptr;
    // The window's own writes of the settings file still waiting for the helper's reply. The helper
    // replaces the file by rename, so the disappearance watcher sees the old file go: while one is
    // out, such a report waits for the reply, which re-arms the watcher on the new file.
    int ownSettingsWrites_ = 0;
    bool settingsDisappearanceHeld_ = false;
    std::vector<QPointer<KDDefaultsController>> stores_;
};
