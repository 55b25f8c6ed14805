#pragma once

#include "VolumeList.h"

#include <QWidget>

#include <memory>

// Forward declarations are enough for types used here only through pointers, references or
// unique_ptr. VolumeList is held by value, so its header has to be included.
class KDDefaultsController;
class MyNumberFormatter;
class OrvanePref;
class QCheckBox;
class QComboBox;
class QDialog;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;
class VolumeTableModel;
struct HelperReply;

namespace orvane::platform {
class ProcessTable;
}

// The options tab (index 1): per-volume presence and usage watches (the volume-watch list), the
// boot-volume warning, the backups warning and its schedule, and mounting disks without a user
// logged in.
class OptionsTabViewController : public QWidget {
    Q_OBJECT
public:
    // The pane passes only itself and leaves the parent null; QTabWidget::addTab then reparents
    // the tab. The first argument is therefore not the Qt parent.
    explicit OptionsTabViewController(OrvanePref* keldorPrefPane, QWidget* parent = nullptr);
    // Declared here and defined where the stores and ProcessTable are complete types, because
    // unique_ptr cannot delete a type that is only forward declared.
    ~OptionsTabViewController() override;

    // Called through OrvanePref::refresh(): at load, after the helper's file check, and when an
    // unreadable settings file can be read again. It must therefore stand being repeated.
    void refresh();
    // The pane calls this when the system settings folder is reported and the automount file's
    // stamp differs from the last one seen.
    void refreshAutomountDisk();
    // Also called when the settings file does not exist, so a missing file is an expected case
    // here.
    void refreshTimeMachine();
    void refreshDiskFree();
    // A new journal stamp, a new watch list stamp or a report for /Volumes leads here. The pane
    // merges these into a single call for each batch of reports.
    void refreshVolumes();
    void refreshVolumeControls();
    // True when one of the tab's stores holds a file that cannot be read.
    bool errorLoadingPlists() const;

    // Queries.
    bool isVestryPIDRunning() const;
    QString timeMachineToolTip() const;
    // Gives a reference to the tab's own list, not a copy, so it must not be kept beyond the tab's
    // lifetime.
    const orvane::prefpane::VolumeList& volumes() const { return volumes_; }
    int selectedRow() const;
    void selectRow(int row);

    // Actions.
    void purgeVolume();
    void toggleMonitorPresenceCheckbox();
    void toggleMonitorUsageCheckbox();
    void toggleCheckboxButtonPairing(QObject* sender);
    void advancedButtonAction();
    void acceptSheet();
    void cancelSheet();

    // Keys this tab chose for the boot-volume percentage and the backups inactivity fields.
    static constexpr const char* kBootVolumeFullKey = "Percent_Full_Threshold";
    static constexpr const char* kBackupInactiveKey = "Days_Without_Backup";

    // The store accessors return borrowed pointers: the tab keeps ownership, so callers must not
    // delete them or hold them after the tab is gone.
    KDDefaultsController* timeMachine() const { return timeMachine_.get(); }
    KDDefaultsController* diskFree() const { return diskFree_.get(); }
    KDDefaultsController* automountDisk() const { return automountDisk_.get(); }
    KDDefaultsController* vestryd() const { return vestryd_.get(); }
    QTableView* volumesTable() const { return volumesTable_; }
    VolumeTableModel* volumesModel() const { return model_; }
    QPushButton* purgeButton() const { return purgeButton_; }
    QCheckBox* monitorPresenceCheckbox() const { return monitorPresenceCheckbox_; }
    QCheckBox* monitorUsageCheckbox() const { return monitorUsageCheckbox_; }
    QLineEdit* monitorPresenceThresholdTextField() const { return monitorPresenceThresholdTextField_; }
    QLineEdit* monitorUsageThresholdTextField() const { return monitorUsageThresholdTextField_; }
    QLabel* defaultTextField() const { return defaultTextField_; }
    QPushButton* volumeOptionPathButton() const { return volumeOptionPathButton_; }
    QFrame* volumeOptionsBox() const { return volumeOptionsBox_; }
    QDialog* timeMachineAdvancedWindow() const { return timeMachineAdvancedWindow_; }
    QLineEdit* timeOfDayTextField() const { return timeOfDayTextField_; }
    QComboBox* amPmButton() const { return amPmButton_; }
    QLineEdit* manuallyTriggerTextField() const { return manuallyTriggerTextField_; }
    QCheckBox* timeMachineRemovalWarning() const { return timeMachineRemovalWarning_; }
    QLineEdit* timeMachineInactiveTextField() const { return timeMachineInactiveTextField_; }
    QLineEdit* bootVolumeFullTextField() const { return bootVolumeFullTextField_; }
    QCheckBox* timeMachineWarningCheckbox() const { return timeMachineWarningCheckbox_; }
    QPushButton* timeMachineWarningTrailingButton() const { return timeMachineWarningTrailingButton_; }
    QCheckBox* bootVolumeWarningCheckbox() const { return bootVolumeWarningCheckbox_; }
    QPushButton* bootVolumeWarningTrailingButton() const { return bootVolumeWarningTrailingButton_; }
    QCheckBox* automountCheckbox() const { return automountCheckbox_; }
    QPushButton* advancedButton() const { return advancedButton_; }

private:
    void buildVolumeSection(QWidget* page);
    void buildSettingsSection(QWidget* page);
    void buildSheet();
    void fillSheet();
    void adoptTimeMachine();
    void adoptDiskFree();
    void adoptAutomountDisk();
    void lockChanged();
    void presenceThresholdEdited();
    void usageThresholdEdited();
    void writeVolumeList();
    QList<QWidget*> volumeOptionControls() const;

    OrvanePref* keldorPrefPane_;
    std::unique_ptr<KDDefaultsController> timeMachine_;
    std::unique_ptr<KDDefaultsController> diskFree_;
    std::unique_ptr<KDDefaultsController> automountDisk_;
    std::unique_ptr<KDDefaultsController> vestryd_;
    std::unique_ptr<orvane::platform::ProcessTable> processes_;
    orvane::prefpane::VolumeList volumes_;
    bool daemonRunning_ = false;
    bool reloadingVolumes_ = false;

    QTableView* volumesTable_ = nullptr;
    VolumeTableModel* model_ = nullptr;
    QPushButton* purgeButton_ = nullptr;
    QFrame* volumeOptionsBox_ = nullptr;
    QLabel* defaultTextField_ = nullptr;
    QCheckBox* monitorPresenceCheckbox_ = nullptr;
    QCheckBox* monitorUsageCheckbox_ = nullptr;
    QLineEdit* monitorPresenceThresholdTextField_ = nullptr;
    QLineEdit* monitorUsageThresholdTextField_ = nullptr;
    MyNumberFormatter* presenceFormatter_ = nullptr;
    // A change to this formatter's limits reaches all the fields that share it, so a limit meant
    // for one of them needs a formatter of its own.
    MyNumberFormatter* percentageFormatter_ = nullptr; // usage, inactivity and boot volume share it
    QPushButton* volumeOptionWarnAfterButton_ = nullptr;
    QPushButton* volumeOptionWarnAtButton_ = nullptr;
    QPushButton* volumeOptionMinutesButton_ = nullptr;
    QPushButton* volumeOptionPercentageButton_ = nullptr;
    QPushButton* volumeOptionMountPathButton_ = nullptr;
    QPushButton* volumeOptionPathButton_ = nullptr;

    QCheckBox* bootVolumeWarningCheckbox_ = nullptr;
    QPushButton* bootVolumeWarningTrailingButton_ = nullptr;
    QLineEdit* bootVolumeFullTextField_ = nullptr;
    QLabel* bootVolumePercentLabel_ = nullptr;
    QCheckBox* timeMachineWarningCheckbox_ = nullptr;
    QPushButton* timeMachineWarningTrailingButton_ = nullptr;
    QLineEdit* timeMachineInactiveTextField_ = nullptr;
    QLabel* timeMachineDaysLabel_ = nullptr;
    QPushButton* advancedButton_ = nullptr;
    QCheckBox* automountCheckbox_ = nullptr;

    QDialog* timeMachineAdvancedWindow_ = nullptr;
    QLineEdit* timeOfDayTextField_ = nullptr;
    MyNumberFormatter* timeOfDayFormatter_ = nullptr;
    QComboBox* amPmButton_ = nullptr;
    QLineEdit* manuallyTriggerTextField_ = nullptr;
    MyNumberFormatter* manuallyTriggerFormatter_ = nullptr;
    QCheckBox* timeMachineRemovalWarning_ = nullptr;
};
