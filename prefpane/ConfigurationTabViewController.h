#pragma once

#include "OVFileWatcher.h"

#include <QWidget>

#include <memory>

class KDDefaultsController;
class MyNumberFormatter;
class OrvanePref;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;
struct HelperReply;

// The configuration tab (index 0): when the client last ran and last looked for updates, running
// the client or the updater now, the group and run interval, and removing the client.
class ConfigurationTabViewController : public QWidget, public OVFileWatcherDelegate {
    Q_OBJECT
public:
    explicit ConfigurationTabViewController(OrvanePref* keldorPrefPane, QWidget* parent = nullptr);
    ~ConfigurationTabViewController() override;

    // Replaces an invalid store, re-reads it and refills both time texts.
    void refresh();
    void updateLastUpdateTime();
    void updateLastRunTime();
    // True when the tab's store holds a file that cannot be read.
    bool errorLoadingPlists() const;

    // Actions.
    void runClientNow();
    void runUpdaterNow();
    void uninstall();
    // The timer's look for the client's pid file.
    void checkForFile();

    // OVFileWatcherDelegate: the client's pid file went away.
    void fileHasDisappeared(OVFileWatcher* watcher, const QString& path) override;

    KDDefaultsController* keldor() const { return keldor_.get(); }
    QLabel* lastRunClientField() const { return lastRunClientField_; }
    QLabel* lastRunUpdaterField() const { return lastRunUpdaterField_; }
    QPushButton* updateClientNowButton() const { return updateClientNowButton_; }
    QPushButton* runClientButton() const { return runClientButton_; }
    QPushButton* removeClientButton() const { return removeClientButton_; }
    QLabel* removeClientField() const { return removeClientField_; }
    QLineEdit* groupTextField() const { return groupTextField_; }
    QLineEdit* runIntervalTextField() const { return runIntervalTextField_; }
    QTimer* timerClientPID() const { return timerClientPID_; }
    bool isWatchingClientPID() const { return watcherClientPID_ != nullptr; }

private:
    void updateButtons();
    void showRunInterval();
    void adoptKeldor();
    void sendRunnerFlag(const QString& flag, bool reenableRunButtonOnFailure);
    void startFailed(const QString& what, const HelperReply& reply);

    OrvanePref* keldorPrefPane_;
    std::unique_ptr<KDDefaultsController> keldor_;
    QLabel* lastRunClientField_ = nullptr;
    QLabel* lastRunUpdaterField_ = nullptr;
    QLabel* lastRunUpdaterLabel_ = nullptr;
    QPushButton* updateClientNowButton_ = nullptr;
    QPushButton* runClientButton_ = nullptr;
    QLabel* removeClientField_ = nullptr;
    QPushButton* removeClientButton_ = nullptr;
    QLineEdit* groupTextField_ = nullptr;
    QLineEdit* runIntervalTextField_ = nullptr;
    QLabel* runIntervalUnitLabel_ = nullptr;
    MyNumberFormatter* runIntervalFormatter_ = nullptr;
    std::shared_ptr<OVFileWatcher> watcherClientPID_;
    QTimer* timerClientPID_ = nullptr;
    // The run button waits for the client's pid file to go (a click or the file itself).
    bool runClientBusy_ = false;
    // The update button waits for the updater's next status.
    bool updaterBusy_ = false;
};
