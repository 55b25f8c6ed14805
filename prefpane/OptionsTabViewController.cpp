/*
 * Builds the page for volume alerts, boot volume and backup warnings and the backup schedule
 * sheet, and moves values between its controls, the settings stores and the volume list. Each
 * adopt method binds a store to controls that must already exist; the matching refresh method
 * replaces an invalid store, adopts the new one and then reloads it. Volume options go through
 * volumes_ instead: an edit changes the selected entry and writeVolumeList submits the whole list.
 * refreshVolumes rereads that list while reloadingVolumes_ holds back refreshVolumeControls, which
 * otherwise follows selection and lock changes.
 */
#include "OptionsTabViewController.h"

#include "BoolValue.h"
#include "KDDefaultsController.h"
#include "Log.h"
#include "ManualRunHour.h"
#include "MyNumberFormatter.h"
#include "NumberField.h"
#include "OrvanePref.h"
#include "Paths.h"
#include "ProcessTable.h"
#include "StoredValueEdit.h"
#include "SystemPaths.h"
#include "VestrydCheck.h"
#include "VolumeTableModel.h"
#include "helper/HelperProtocol.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QTableView>
#include <QVBoxLayout>

using namespace orvane;
using namespace orvane::prefpane;

namespace {

// The keys belong to different stores: kPluginEnabled is used with diskFree_, kAutomountKey with
// automountDisk_, and the other four with timeMachine_.
constexpr const char* kWarningEnabled = "Warning_Enabled";
constexpr const char* kManualRunHour = "Manual_Run_Hour";
constexpr const char* kDaysUntilManualRun = "Days_Until_Manual_Run";
constexpr const char* kEnableOnRemoval = "Enable_On_Removal";
constexpr const char* kPluginEnabled = "Plugin_Enabled";
constexpr const char* kAutomountKey = "AutomountDisksWithoutUserLogin";
// The text a sheet field was filled with when the sheet opened.
constexpr const char* kSheetText = "sheetText";

// Shown by refreshVolumes when isVestryPIDRunning() is false. This text and the two below pass
// through fromLatin1, so they must stay within Latin-1.
const char* const kDaemonNotRunningText =
    "An error has been detected. Please contact support, mentioning \"ReasonCode 412\"";
const char* const kSelectVolumeText =
    "Select a volume to configure alerts based on presence and/or free space.";
const char* const kMountVolumeText =
    "Mount a volume to configure monitoring thresholds for presence and/or free space.";

// Pixels kept free on each side of the text: a button 200 wide leaves 200 - 2 * 3 = 194 for it.
constexpr int kElidePadding = 3;

// Shows the button's tool tip, cut in the middle to the room the button has.
void elideMiddle(QPushButton* button)
{
    // The tool tip holds the uncut text. Cutting the button's own text instead would lose more of
    // the path on each resize and could never restore it when the button grows.
    const QString whole = button->toolTip();
    const int room = button->width() - 2 * kElidePadding;
    // Until it is laid out in a shown window a button has no room of its own to go by.
    button->setText(button->isVisible() && room > 0
                        ? button->fontMetrics().elidedText(whole, Qt::ElideMiddle, room)
                        : whole);
}

// Keeps a label button's text its tool tip cut in the middle to the room the layout gives it: a
// long mount path never widens the window, and the end that names the volume stays.
class MiddleElided : public QObject {
public:
    explicit MiddleElided(QPushButton* button) : QObject(button), button_(button)
    {
        // With the Ignored policy the layout disregards the width the text asks for, so setting a
        // new text on a resize cannot in turn change the width.
        button->setSizePolicy(QSizePolicy::Ignored, button->sizePolicy().verticalPolicy());
        button->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        // A resize changes the room, and a show makes it count at all, since elideMiddle puts the
        // whole text on a button that is not visible.
        if (event->type() == QEvent::Resize || event->type() == QEvent::Show)
            elideMiddle(button_);
        // The event is only observed; returning true would keep it from the button itself.
        return false;
    }

private:
    QPushButton* button_;
};

// A word beside a control that acts on it when clicked.
QPushButton* labelButton(const QString& text, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setFlat(true);
    // Keeps the words out of the Tab order; the keyboard reaches the same setting through the
    // control beside them.
    button->setFocusPolicy(Qt::NoFocus);
    button->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0 2px; text-align: left; }"));
    return button;
}

QLineEdit* numberField(QWidget* parent, const char* name)
{
    auto* field = new QLineEdit(parent);
    field->setObjectName(QString::fromLatin1(name));
    // Room for four digits plus 16 pixels. The formatters used on this page end at 99 or lower, so
    // a number in range fits.
    field->setFixedWidth(field->fontMetrics().horizontalAdvance(QStringLiteral("0000")) + 16);
    field->setAlignment(Qt::AlignRight);
    return field;
}

} // namespace

OptionsTabViewController::OptionsTabViewController(OrvanePref* keldorPrefPane, QWidget* parent)
    : QWidget(parent), keldorPrefPane_(keldorPrefPane),
      timeMachine_(std::make_unique<KDDefaultsController>(paths::timeMachineSettingsFile())),
      diskFree_(std::make_unique<KDDefaultsController>(paths::diskFreeSettingsFile())),
      automountDisk_(
          std::make_unique<KDDefaultsController>(platform::automountFileFor(paths::installRoot()))),
      vestryd_(std::make_unique<KDDefaultsController>(paths::journalFile())),
      processes_(std::make_unique<platform::ProcProcessTable>())
{
    setObjectName(QStringLiteral("optionsTab"));
    // Minutes from 1 to 60, with 1 for an emptied field. Both formatters must exist before the
    // sections are built, because these hand them to their fields.
    presenceFormatter_ = new MyNumberFormatter(1, 60, 1, this);
    // Also serves the field for days without a backup, which is therefore limited to 1 to 99 as
    // well.
    percentageFormatter_ = new MyNumberFormatter(1, 99, 1, this);

    // The two section builders cast this widget's layout back to QVBoxLayout to add their group,
    // so it has to be installed, with this type, before they run.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(16, 16, 16, 16);
    outer->setSpacing(12);
    buildVolumeSection(this);
    buildSettingsSection(this);
    buildSheet();

    // The journal is only read: it gets no delegate and never writes.
    adoptTimeMachine();
    adoptDiskFree();
    adoptAutomountDisk();
    connect(keldorPrefPane_, &OrvanePref::unlockedChanged, this, &OptionsTabViewController::lockChanged);
    // No volume has been read yet, so this hides the volume options and disables the remove button
    // until refresh() fills the list.
    refreshVolumeControls();
}

OptionsTabViewController::~OptionsTabViewController() = default;

// ---- layout

void OptionsTabViewController::buildVolumeSection(QWidget* page)
{
    auto* group = new QGroupBox(tr("Volumes"), page);
    auto* row = new QHBoxLayout(group);
    row->setSpacing(8);

    auto* tableColumn = new QVBoxLayout;
    volumesTable_ = new QTableView(group);
    volumesTable_->setObjectName(QStringLiteral("volumesTable"));
    model_ = new VolumeTableModel(volumes_, this);
    volumesTable_->setModel(model_);
    volumesTable_->setSelectionBehavior(QAbstractItemView::SelectRows);
    volumesTable_->setSelectionMode(QAbstractItemView::SingleSelection);
    volumesTable_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    volumesTable_->verticalHeader()->hide();
    volumesTable_->horizontalHeader()->setStretchLastSection(true);
    volumesTable_->setShowGrid(false);
    volumesTable_->setAlternatingRowColors(true);
    // The fixed width gives spare room in the row to the options box, which is added below with a
    // stretch of 1.
    volumesTable_->setFixedWidth(240);
    volumesTable_->setMinimumHeight(170);
    volumesTable_->setAccessibleName(tr("Volumes"));
    // Tab goes on to the selected volume's options; the arrow keys move between volumes.
    volumesTable_->setTabKeyNavigation(false);
    purgeButton_ = new QPushButton(tr("Remove Volume"), group);
    purgeButton_->setObjectName(QStringLiteral("purgeButton"));
    purgeButton_->setToolTip(tr("Forget a volume that is no longer connected."));
    tableColumn->addWidget(volumesTable_, 1);
    tableColumn->addWidget(purgeButton_, 0, Qt::AlignLeft);
    row->addLayout(tableColumn);

    volumeOptionsBox_ = new QFrame(group);
    volumeOptionsBox_->setObjectName(QStringLiteral("volumeOptionsBox"));
    volumeOptionsBox_->setFrameShape(QFrame::StyledPanel);
    auto* box = new QGridLayout(volumeOptionsBox_);
    box->setHorizontalSpacing(6);
    box->setVerticalSpacing(10);

    volumeOptionMountPathButton_ = labelButton(tr("Mount path:"), volumeOptionsBox_);
    volumeOptionPathButton_ = labelButton(QString(), volumeOptionsBox_);
    volumeOptionPathButton_->setObjectName(QStringLiteral("volumeOptionPathButton"));
    // Not kept in a variable: the button is its parent and deletes it.
    new MiddleElided(volumeOptionPathButton_);
    box->addWidget(volumeOptionMountPathButton_, 0, 0, 1, 2);
    box->addWidget(volumeOptionPathButton_, 0, 2, 1, 3);

    monitorPresenceCheckbox_ = new QCheckBox(volumeOptionsBox_);
    monitorPresenceCheckbox_->setObjectName(QStringLiteral("monitorPresenceCheckbox"));
    volumeOptionWarnAfterButton_ = labelButton(tr("Warn when missing for"), volumeOptionsBox_);
    monitorPresenceThresholdTextField_ = numberField(volumeOptionsBox_, "monitorPresenceThresholdTextField");
    // The validator alone does not store anything; presenceThresholdEdited does that once the edit
    // ends.
    monitorPresenceThresholdTextField_->setValidator(presenceFormatter_);
    volumeOptionMinutesButton_ = labelButton(tr("minutes"), volumeOptionsBox_);
    monitorPresenceCheckbox_->setAccessibleName(volumeOptionWarnAfterButton_->text());
    monitorPresenceThresholdTextField_->setAccessibleName(tr("Minutes missing before the warning"));
    box->addWidget(monitorPresenceCheckbox_, 1, 0);
    box->addWidget(volumeOptionWarnAfterButton_, 1, 1);
    box->addWidget(monitorPresenceThresholdTextField_, 1, 2);
    box->addWidget(volumeOptionMinutesButton_, 1, 3);

    monitorUsageCheckbox_ = new QCheckBox(volumeOptionsBox_);
    monitorUsageCheckbox_->setObjectName(QStringLiteral("monitorUsageCheckbox"));
    volumeOptionWarnAtButton_ = labelButton(tr("Warn when used space reaches"), volumeOptionsBox_);
    monitorUsageThresholdTextField_ = numberField(volumeOptionsBox_, "monitorUsageThresholdTextField");
    monitorUsageThresholdTextField_->setValidator(percentageFormatter_);
    volumeOptionPercentageButton_ = labelButton(tr("%"), volumeOptionsBox_);
    monitorUsageCheckbox_->setAccessibleName(volumeOptionWarnAtButton_->text());
    monitorUsageThresholdTextField_->setAccessibleName(tr("Used space in percent for the warning"));
    box->addWidget(monitorUsageCheckbox_, 2, 0);
    box->addWidget(volumeOptionWarnAtButton_, 2, 1);
    box->addWidget(monitorUsageThresholdTextField_, 2, 2);
    box->addWidget(volumeOptionPercentageButton_, 2, 3);
    // Column 4 takes the spare width, which keeps the check box, words and number together on the
    // left. The path button spans columns 2 to 4 and so gets that width too.
    box->setColumnStretch(4, 1);

    defaultTextField_ = new QLabel(volumeOptionsBox_);
    defaultTextField_->setObjectName(QStringLiteral("defaultTextField"));
    defaultTextField_->setWordWrap(true);
    defaultTextField_->setAlignment(Qt::AlignCenter);
    box->addWidget(defaultTextField_, 3, 0, 1, 5);
    // The row of the message takes the spare height, so the option rows stay together at the top.
    box->setRowStretch(3, 1);
    row->addWidget(volumeOptionsBox_, 1);

    // The cast relies on the layout the constructor installed. The stretch of 1 gives extra window
    // height to this group, as the warnings group is added without one.
    static_cast<QVBoxLayout*>(page->layout())->addWidget(group, 1);
    // From the table to the selected volume's options, then the button that forgets it.
    QWidget::setTabOrder(volumesTable_, monitorPresenceCheckbox_);
    // Each call places its second widget right after its first, so the calls have to follow the
    // chain from front to back.
    QWidget::setTabOrder(monitorPresenceCheckbox_, monitorPresenceThresholdTextField_);
    QWidget::setTabOrder(monitorPresenceThresholdTextField_, monitorUsageCheckbox_);
    QWidget::setTabOrder(monitorUsageCheckbox_, monitorUsageThresholdTextField_);
    QWidget::setTabOrder(monitorUsageThresholdTextField_, purgeButton_);

    // The selection model comes into being with setModel() above, so this connection must follow
    // it. Giving the table another model would replace the selection model and end the connection.
    connect(volumesTable_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &OptionsTabViewController::refreshVolumeControls);
    connect(purgeButton_, &QPushButton::clicked, this, &OptionsTabViewController::purgeVolume);
    // clicked rather than toggled: refreshVolumeControls sets the boxes with setChecked(), which
    // does not emit clicked. With toggled, merely selecting another volume could write the list.
    connect(monitorPresenceCheckbox_, &QCheckBox::clicked, this,
            &OptionsTabViewController::toggleMonitorPresenceCheckbox);
    connect(monitorUsageCheckbox_, &QCheckBox::clicked, this,
            &OptionsTabViewController::toggleMonitorUsageCheckbox);
    // The words of a row act like its check box.
    for (QPushButton* word : {volumeOptionWarnAfterButton_, volumeOptionMinutesButton_})
        connect(word, &QPushButton::clicked, monitorPresenceCheckbox_, &QCheckBox::click);
    // click() behaves as a user's click, so it switches the box and then runs the same handler,
    // and it does nothing while the box is disabled.
    for (QPushButton* word : {volumeOptionWarnAtButton_, volumeOptionPercentageButton_})
        connect(word, &QPushButton::clicked, monitorUsageCheckbox_, &QCheckBox::click);
    // Emitted on Return and when the focus leaves, with or without typing, so the handler has to
    // check whether the text was modified.
    connect(monitorPresenceThresholdTextField_, &QLineEdit::editingFinished, this,
            &OptionsTabViewController::presenceThresholdEdited);
    // Escape abandons a threshold being typed: the selected entry's value shows again.
    for (QLineEdit* field : {monitorPresenceThresholdTextField_, monitorUsageThresholdTextField_})
        prefpane::abandonEditOnEscape(field, [this] { refreshVolumeControls(); });
    connect(monitorUsageThresholdTextField_, &QLineEdit::editingFinished, this,
            &OptionsTabViewController::usageThresholdEdited);
}

void OptionsTabViewController::buildSettingsSection(QWidget* page)
{
    // The check boxes get no connection to a store here. The adopt methods bind them, since that
    // has to be repeated for each replacement store.
    auto* group = new QGroupBox(tr("Warnings"), page);
    auto* grid = new QGridLayout(group);
    grid->setHorizontalSpacing(6);
    grid->setVerticalSpacing(8);

    bootVolumeWarningCheckbox_ = new QCheckBox(group);
    bootVolumeWarningCheckbox_->setObjectName(QStringLiteral("bootVolumeWarningCheckbox"));
    bootVolumeWarningTrailingButton_ = labelButton(tr("Warn when the boot volume is fuller than"), group);
    bootVolumeWarningTrailingButton_->setObjectName(QStringLiteral("bootVolumeWarningTrailingButton"));
    bootVolumeFullTextField_ = numberField(group, "bootVolumeFullTextField");
    // The lambda fetches the store at the time of use. refreshDiskFree may have replaced the
    // object by then, and a pointer captured here would dangle.
    bindNumberField(
        bootVolumeFullTextField_, percentageFormatter_, [this] { return diskFree_.get(); },
        QString::fromLatin1(kBootVolumeFullKey));
    bootVolumePercentLabel_ = new QLabel(tr("%"), group);
    bootVolumeWarningCheckbox_->setAccessibleName(bootVolumeWarningTrailingButton_->text());
    bootVolumeFullTextField_->setAccessibleName(tr("Boot volume fullness in percent for the warning"));
    grid->addWidget(bootVolumeWarningCheckbox_, 0, 0);
    grid->addWidget(bootVolumeWarningTrailingButton_, 0, 1);
    grid->addWidget(bootVolumeFullTextField_, 0, 2);
    grid->addWidget(bootVolumePercentLabel_, 0, 3);

    timeMachineWarningCheckbox_ = new QCheckBox(group);
    timeMachineWarningCheckbox_->setObjectName(QStringLiteral("timeMachineWarningCheckbox"));
    timeMachineWarningTrailingButton_ = labelButton(tr("Warn when no backup has completed for"), group);
    timeMachineWarningTrailingButton_->setObjectName(QStringLiteral("timeMachineWarningTrailingButton"));
    timeMachineInactiveTextField_ = numberField(group, "timeMachineInactiveTextField");
    // The percentage formatter is used for its range only: the field takes 1 to 99 days, and an
    // emptied field stores 1 day. The store is again looked up on use, because refreshTimeMachine
    // can replace it.
    bindNumberField(
        timeMachineInactiveTextField_, percentageFormatter_, [this] { return timeMachine_.get(); },
        QString::fromLatin1(kBackupInactiveKey));
    timeMachineDaysLabel_ = new QLabel(tr("days"), group);
    timeMachineWarningCheckbox_->setAccessibleName(timeMachineWarningTrailingButton_->text());
    timeMachineInactiveTextField_->setAccessibleName(tr("Days without a backup before the warning"));
    advancedButton_ = new QPushButton(tr("Backup Schedule…"), group);
    advancedButton_->setObjectName(QStringLiteral("advancedButton"));
    grid->addWidget(timeMachineWarningCheckbox_, 1, 0);
    grid->addWidget(timeMachineWarningTrailingButton_, 1, 1);
    grid->addWidget(timeMachineInactiveTextField_, 1, 2);
    grid->addWidget(timeMachineDaysLabel_, 1, 3);
    // Column 5 lies beyond the stretching column 4, which pushes the button to the right edge.
    grid->addWidget(advancedButton_, 1, 5);

    automountCheckbox_ = new QCheckBox(tr("Mount disks when no user is logged in"), group);
    automountCheckbox_->setObjectName(QStringLiteral("automountCheckbox"));
    grid->addWidget(automountCheckbox_, 2, 0, 1, 4);
    grid->setColumnStretch(4, 1);

    static_cast<QVBoxLayout*>(page->layout())->addWidget(group);

    // Unlike the words in the volume box, these do not click the check box;
    // toggleCheckboxButtonPairing stores the opposite value directly. The label is captured
    // because the handler tells the two apart by it.
    for (QPushButton* label : {bootVolumeWarningTrailingButton_, timeMachineWarningTrailingButton_})
        connect(label, &QPushButton::clicked, this, [this, label] { toggleCheckboxButtonPairing(label); });
    connect(advancedButton_, &QPushButton::clicked, this, &OptionsTabViewController::advancedButtonAction);
}

void OptionsTabViewController::buildSheet()
{
    // Built once and kept for the life of the page; advancedButtonAction refills it each time it
    // opens.
    timeMachineAdvancedWindow_ = new QDialog(this);
    timeMachineAdvancedWindow_->setObjectName(QStringLiteral("timeMachineAdvancedWindow"));
    timeMachineAdvancedWindow_->setWindowTitle(tr("Backup Schedule"));
    timeMachineAdvancedWindow_->setWindowModality(Qt::WindowModal);
    auto* layout = new QVBoxLayout(timeMachineAdvancedWindow_);
    auto* grid = new QGridLayout;

    timeOfDayTextField_ = numberField(timeMachineAdvancedWindow_, "timeOfDayTextField");
    // Hours on a 12-hour clock, so 0 cannot be typed; an emptied field counts as 1. The field owns
    // its formatter, as does the days field below.
    timeOfDayFormatter_ = new MyNumberFormatter(1, 12, 1, timeOfDayTextField_);
    timeOfDayTextField_->setValidator(timeOfDayFormatter_);
    amPmButton_ = new QComboBox(timeMachineAdvancedWindow_);
    amPmButton_->setObjectName(QStringLiteral("amPmButton"));
    // The order matters: fillSheet and acceptSheet take index 0 for AM and index 1 for PM.
    amPmButton_->addItems({QStringLiteral("AM"), QStringLiteral("PM")});
    auto* timeLabel = new QLabel(tr("Run the manual backup check &at"), timeMachineAdvancedWindow_);
    // The buddy makes the label's marked letter move the focus to the field.
    timeLabel->setBuddy(timeOfDayTextField_);
    timeOfDayTextField_->setAccessibleName(tr("Hour of the manual backup check"));
    amPmButton_->setAccessibleName(tr("AM or PM"));
    amPmButton_->setAccessibleDescription(tr("AM or PM")); // a pop-up is announced by its value here
    grid->addWidget(timeLabel, 0, 0);
    grid->addWidget(timeOfDayTextField_, 0, 1);
    grid->addWidget(amPmButton_, 0, 2);

    manuallyTriggerTextField_ = numberField(timeMachineAdvancedWindow_, "manuallyTriggerTextField");
    // Unlike the other number fields of this page, this one allows 0, which is also what an
    // emptied field stores.
    manuallyTriggerFormatter_ = new MyNumberFormatter(0, 99, 0, manuallyTriggerTextField_);
    manuallyTriggerTextField_->setValidator(manuallyTriggerFormatter_);
    auto* daysLabel = new QLabel(tr("&Days until the manual backup check"), timeMachineAdvancedWindow_);
    daysLabel->setBuddy(manuallyTriggerTextField_);
    manuallyTriggerTextField_->setAccessibleName(tr("Days until the manual backup check"));
    grid->addWidget(daysLabel, 1, 0);
    grid->addWidget(manuallyTriggerTextField_, 1, 1);

    timeMachineRemovalWarning_ =
        new QCheckBox(tr("Warn when the backup disk is removed"), timeMachineAdvancedWindow_);
    timeMachineRemovalWarning_->setObjectName(QStringLiteral("timeMachineRemovalWarning"));
    grid->addWidget(timeMachineRemovalWarning_, 2, 0, 1, 3);
    layout->addLayout(grid);
    // Escape abandons a number being typed (the value the sheet opened with shows again); a second
    // Escape cancels the sheet.
    for (QLineEdit* field : {timeOfDayTextField_, manuallyTriggerTextField_})
        prefpane::abandonEditOnEscape(field,
                                      [field] { field->setText(field->property(kSheetText).toString()); });

    auto* buttons =
        new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, timeMachineAdvancedWindow_);
    layout->addWidget(buttons);
    // OK goes through acceptSheet rather than straight to the dialog's accept(), because the
    // values have to be stored before the sheet closes.
    connect(buttons, &QDialogButtonBox::accepted, this, &OptionsTabViewController::acceptSheet);
    connect(buttons, &QDialogButtonBox::rejected, this, &OptionsTabViewController::cancelSheet);
}

// ---- stores

void OptionsTabViewController::adoptTimeMachine()
{
    // Runs once from the constructor and again for each replacement store. What is set up here
    // belongs to one store object, so moving it to buildSettingsSection would leave a replacement
    // unconnected.
    keldorPrefPane_->adoptStore(timeMachine_.get());
    timeMachine_->bindCheckBox(timeMachineWarningCheckbox_, QString::fromLatin1(kWarningEnabled));
    timeMachine_->addWritingControl(timeMachineWarningTrailingButton_);
    timeMachine_->addWritingControl(timeMachineInactiveTextField_);
    timeMachine_->addWritingControl(timeMachineDaysLabel_); // the unit greys out with its field
    timeMachine_->addWritingControl(advancedButton_);
    // The connection ends when the old store is destroyed, so adopting a replacement does not
    // leave two of them updating the field.
    connect(timeMachine_.get(), &KDDefaultsController::valuesChanged, this, [this] {
        showNumberField(timeMachineInactiveTextField_, percentageFormatter_, timeMachine_.get(),
                        QString::fromLatin1(kBackupInactiveKey));
        // An empty tip clears the earlier one, so the notice goes away once the settings file
        // exists.
        const QString tip = timeMachineToolTip();
        for (QWidget* control :
             {static_cast<QWidget*>(timeMachineWarningCheckbox_),
              static_cast<QWidget*>(timeMachineWarningTrailingButton_),
              static_cast<QWidget*>(timeMachineInactiveTextField_), static_cast<QWidget*>(advancedButton_)})
            control->setToolTip(tip);
    });
}

void OptionsTabViewController::adoptDiskFree()
{
    keldorPrefPane_->adoptStore(diskFree_.get());
    diskFree_->bindCheckBox(bootVolumeWarningCheckbox_, QString::fromLatin1(kPluginEnabled));
    diskFree_->addWritingControl(bootVolumeWarningTrailingButton_);
    diskFree_->addWritingControl(bootVolumeFullTextField_);
    diskFree_->addWritingControl(bootVolumePercentLabel_); // the unit greys out with its field
    // Only the number needs this; the check box is bound to its key above. As in adoptTimeMachine,
    // the connection lasts as long as this store object.
    connect(diskFree_.get(), &KDDefaultsController::valuesChanged, this, [this] {
        showNumberField(bootVolumeFullTextField_, percentageFormatter_, diskFree_.get(),
                        QString::fromLatin1(kBootVolumeFullKey));
    });
}

void OptionsTabViewController::adoptAutomountDisk()
{
    // A single check box shows this store, so the binding is enough and valuesChanged is not
    // connected.
    keldorPrefPane_->adoptStore(automountDisk_.get());
    automountDisk_->bindCheckBox(automountCheckbox_, QString::fromLatin1(kAutomountKey));
}

bool OptionsTabViewController::errorLoadingPlists() const
{
    // One invalid store is enough. The journal counts too, although this page only reads it.
    return !diskFree_->isValid() || !timeMachine_->isValid() || !automountDisk_->isValid() ||
           !vestryd_->isValid();
}

// ---- refreshing

void OptionsTabViewController::refresh()
{
    // Shows the controls for the present selection and lock state first. The volume list comes
    // last, because the choice of a row below needs the entries it has read.
    refreshVolumeControls();
    refreshAutomountDisk();
    refreshDiskFree();
    refreshTimeMachine();
    refreshVolumes();
    // The first row, unless a threshold of the selected one is being typed.
    if (!volumes_.entries().isEmpty() && !prefpane::isBeingEdited(monitorPresenceThresholdTextField_) &&
        !prefpane::isBeingEdited(monitorUsageThresholdTextField_))
        selectRow(0);
}

void OptionsTabViewController::lockChanged()
{
    const bool unlocked = keldorPrefPane_->isUnlocked();
    model_->setUnlocked(unlocked);
    // While the daemon is not running, refreshVolumes has disabled the table, and unlocking must
    // not enable it again. Otherwise the table follows the lock.
    if (daemonRunning_)
        volumesTable_->setEnabled(unlocked);
    refreshVolumeControls();
}

void OptionsTabViewController::refreshAutomountDisk()
{
    // An invalid store is replaced rather than reloaded. The assignment destroys the old object,
    // so pointers to it must not be kept across this call.
    if (!automountDisk_->isValid()) {
        automountDisk_ =
            std::make_unique<KDDefaultsController>(platform::automountFileFor(paths::installRoot()));
        adoptAutomountDisk();
    }
    // Comes after adopting, so that values loaded into a new store reach the check box bound to
    // it.
    automountDisk_->refreshValues();
}

void OptionsTabViewController::refreshDiskFree()
{
    // The replacement has no bindings until adoptDiskFree has run. The field's edit handler needs
    // no renewal, since it asks for the current store on each use.
    if (!diskFree_->isValid()) {
        diskFree_ = std::make_unique<KDDefaultsController>(paths::diskFreeSettingsFile());
        adoptDiskFree();
    }
    diskFree_->refreshValues();
}

void OptionsTabViewController::refreshTimeMachine()
{
    if (!timeMachine_->isValid()) {
        timeMachine_ = std::make_unique<KDDefaultsController>(paths::timeMachineSettingsFile());
        adoptTimeMachine();
    }
    // For a new store the valuesChanged connection must be in place before this call, as it is
    // what fills the days field and sets the tool tips.
    timeMachine_->refreshValues();
}

// The sheet is filled when it opens only: a change of the file while it is open leaves what the
// user typed alone, and OK stores what the sheet shows.
void OptionsTabViewController::fillSheet()
{
    // A stored "15" is read as 15 and shows as 3 PM; an absent key is read as 0 and shows as 12
    // AM.
    const ClockHour clock =
        clockHourForStoredHour(storedHourValue(timeMachine_->value(QString::fromLatin1(kManualRunHour))));
    timeOfDayTextField_->setText(QString::number(clock.hour));
    amPmButton_->setCurrentIndex(clock.pm ? 1 : 0);
    // Reads a number or a text alike: 7 and "7" both show 7, and an absent key shows 0. The range
    // of 0 to 99 is applied by acceptSheet, not here.
    manuallyTriggerTextField_->setText(QString::number(MyNumberFormatter::leadingWholeNumber(
        timeMachine_->value(QString::fromLatin1(kDaysUntilManualRun)).toString())));
    timeMachineRemovalWarning_->setChecked(
        orvane::boolValue(timeMachine_->value(QString::fromLatin1(kEnableOnRemoval)), false));
    // Taken after both fields are filled, as this is the text that Escape puts back. It is renewed
    // on each opening, so Escape never brings back a number from an earlier one.
    for (QLineEdit* field : {timeOfDayTextField_, manuallyTriggerTextField_})
        field->setProperty(kSheetText, field->text());
}

QString OptionsTabViewController::timeMachineToolTip() const
{
    if (timeMachine_->fileExists())
        return {};
    return tr("Backup reporting has been disabled. Contact support for details.");
}

bool OptionsTabViewController::isVestryPIDRunning() const
{
    return prefpane::isVestryPIDRunning(paths::vestrydPidFile(), *processes_);
}

int OptionsTabViewController::selectedRow() const
{
    const QModelIndexList rows = volumesTable_->selectionModel()->selectedRows();
    // The table allows a single selection, so the first row is the only one; -1 stands for none,
    // and callers must check for it before indexing the entries.
    return rows.isEmpty() ? -1 : rows.first().row();
}

void OptionsTabViewController::selectRow(int row)
{
    // A row outside the model clears the selection rather than leaving the former volume selected.
    if (row < 0 || row >= model_->rowCount()) {
        volumesTable_->clearSelection();
        return;
    }
    volumesTable_->selectRow(row);
}

void OptionsTabViewController::refreshVolumes()
{
    // The selected volume is remembered by name and path, because its row can change when the list
    // is read again: a volume in row 2 may come back in row 1.
    QString selectedName, selectedPath;
    if (const int row = selectedRow(); row >= 0) {
        selectedName = VolumeList::nameOf(volumes_.entries().at(row));
        selectedPath = VolumeList::pathOf(volumes_.entries().at(row));
    }

    daemonRunning_ = isVestryPIDRunning();
    // Without the daemon the method stops here: the journal and the list are not read, and the
    // entries keep their last state.
    if (!daemonRunning_) {
        volumesTable_->clearSelection();
        volumesTable_->setEnabled(false);
        defaultTextField_->setText(QString::fromLatin1(kDaemonNotRunningText));
        // Called explicitly because clearing the selection signals nothing when no row was
        // selected, and the message still has to appear.
        refreshVolumeControls();
        return;
    }
    volumesTable_->setEnabled(keldorPrefPane_->isUnlocked());
    // Unlike the other stores, the journal is simply replaced, as no controls are bound to it.
    if (!vestryd_->isValid())
        vestryd_ = std::make_unique<KDDefaultsController>(paths::journalFile());
    vestryd_->refreshValues();

    // A journal without values is passed on as an empty map. Journal and entries are both set
    // before mergeJournal runs.
    volumes_.setJournal(vestryd_->values().value_or(QVariantMap()));
    volumes_.setEntries(VolumeList::readEntries(paths::volumeWatchListFile()));
    volumes_.mergeJournal();

    // Only chooses the text; whether it is visible is decided by refreshVolumeControls at the end.
    defaultTextField_->setText(
        QString::fromLatin1(volumes_.entries().isEmpty() ? kMountVolumeText : kSelectVolumeText));
    // The selection and the options stay in place across the reload (their controls are neither
    // hidden nor left by the focus), so a threshold being typed survives an outside rewrite of the
    // list; it is abandoned only when its volume left the list.
    const int remembered = volumes_.indexOf(selectedName, selectedPath);
    // Without a former selection both texts are empty. The second condition keeps an entry that
    // has neither name nor path from being taken for it.
    const bool keepSelection = remembered >= 0 && (!selectedName.isEmpty() || !selectedPath.isEmpty());
    {
        // While this is true, selection changes caused by the reload do not reach the controls.
        // Otherwise a briefly missing selection would hide them, take the focus from a field and
        // so end its edit. The flag returns to its former value at the end of the block, before
        // the final refreshVolumeControls() call.
        const QScopedValueRollback<bool> reloading(reloadingVolumes_, true);
        model_->setUnlocked(keldorPrefPane_->isUnlocked());
        model_->reload();
        if (keepSelection)
            selectRow(remembered);
        else if (!volumes_.entries().isEmpty())
            selectRow(0);
    }
    // The selection now belongs to another volume or to none. Clearing the flags makes a later
    // editingFinished return early instead of storing the abandoned number in the wrong entry, and
    // lets the fields show the new values.
    if (!keepSelection) {
        for (QLineEdit* field : {monitorPresenceThresholdTextField_, monitorUsageThresholdTextField_})
            field->setModified(false);
    }
    refreshVolumeControls();
}

QList<QWidget*> OptionsTabViewController::volumeOptionControls() const
{
    // refreshVolumeControls enables and hides these together, so a control added to the options
    // box has to be listed here as well. The message label is left out because it has its own
    // visibility rule.
    return {monitorPresenceCheckbox_,           monitorUsageCheckbox_,
            monitorPresenceThresholdTextField_, monitorUsageThresholdTextField_,
            volumeOptionWarnAfterButton_,       volumeOptionWarnAtButton_,
            volumeOptionMinutesButton_,         volumeOptionPercentageButton_,
            volumeOptionMountPathButton_,       volumeOptionPathButton_};
}

void OptionsTabViewController::refreshVolumeControls()
{
    if (reloadingVolumes_)
        return; // refreshVolumes shows the options once the list is back
    const int row = selectedRow();
    const bool unlocked = keldorPrefPane_->isUnlocked();
    // The row comes from the table's selection and the entries from volumes_, so the index is
    // checked against the list before it is used.
    if (row >= 0 && row < volumes_.entries().size()) {
        const QVariantMap& entry = volumes_.entries().at(row);
        const QString name = VolumeList::nameOf(entry);
        const QString path = VolumeList::pathOf(entry);
        const bool present = volumes_.isVolumePresent(name, path);
        const bool duplicate = volumes_.isVolumeDuplicate(name, path);
        // Only an absent volume can be removed, and only while the pane is unlocked. Being a
        // duplicate does not matter here, though it disables the options below.
        purgeButton_->setEnabled(!present && unlocked);
        monitorPresenceCheckbox_->setChecked(volumekeys::isOn(entry, volumekeys::kMonitorPresence));
        monitorUsageCheckbox_->setChecked(volumekeys::isOn(entry, volumekeys::kMonitorUsage));
        if (entry.contains(QString::fromLatin1(volumekeys::kVolumePath))) {
            volumeOptionPathButton_->setToolTip(path);
            elideMiddle(volumeOptionPathButton_);
        }
        // A field the user is editing is left alone, so a refresh in the middle of typing does not
        // overwrite the number.
        showNumberFieldValue(monitorUsageThresholdTextField_, percentageFormatter_,
                             entry.value(QString::fromLatin1(volumekeys::kUsageThreshold)));
        showNumberFieldValue(monitorPresenceThresholdTextField_, presenceFormatter_,
                             entry.value(QString::fromLatin1(volumekeys::kPresenceThreshold)));
        for (QWidget* control : volumeOptionControls())
            control->setEnabled(unlocked && !duplicate);
        // A selected row normally needs no message. It stays visible while the daemon is not
        // running, because refresh() can still select a row of entries read earlier, and the error
        // has to show beside it.
        defaultTextField_->setVisible(!daemonRunning_);
    } else {
        purgeButton_->setEnabled(false);
        defaultTextField_->setVisible(true);
    }
    // Hidden without a selection, but merely disabled for a locked pane or a duplicate, so the
    // settings of such a volume can still be read.
    for (QWidget* control : volumeOptionControls())
        control->setVisible(row >= 0);
}

// ---- editing volumes

void OptionsTabViewController::toggleMonitorPresenceCheckbox()
{
    const int row = selectedRow();
    if (row < 0)
        return;
    // clicked arrives after the box has switched, so isChecked() is already the new state. The
    // insert replaces the value within the list itself, which is what writeVolumeList sends.
    volumes_.entries()[row].insert(QString::fromLatin1(volumekeys::kMonitorPresence),
                                   monitorPresenceCheckbox_->isChecked());
    model_->refreshRows();
    writeVolumeList();
}

void OptionsTabViewController::toggleMonitorUsageCheckbox()
{
    const int row = selectedRow();
    if (row < 0)
        return;
    volumes_.entries()[row].insert(QString::fromLatin1(volumekeys::kMonitorUsage),
                                   monitorUsageCheckbox_->isChecked());
    // The table is brought up to date from the changed entry at once, without waiting for the
    // result of the write.
    model_->refreshRows();
    writeVolumeList();
}

void OptionsTabViewController::presenceThresholdEdited()
{
    const int row = selectedRow();
    // Leaving the field without typing ends here, so moving through the page with Tab does not
    // write the list.
    if (row < 0 || !monitorPresenceThresholdTextField_->isModified())
        return;
    monitorPresenceThresholdTextField_->setModified(false);
    // An emptied field stores the default minute, never 0 (which would alert at once).
    const int minutes = presenceFormatter_->storedValueForString(monitorPresenceThresholdTextField_->text());
    // Shows what is stored: an emptied field becomes "1", and a number stays as typed when it lies
    // within 1 to 60.
    monitorPresenceThresholdTextField_->setText(QString::number(minutes));
    volumes_.entries()[row].insert(QString::fromLatin1(volumekeys::kPresenceThreshold), qint64(minutes));
    model_->refreshRows();
    writeVolumeList();
}

void OptionsTabViewController::usageThresholdEdited()
{
    const int row = selectedRow();
    if (row < 0 || !monitorUsageThresholdTextField_->isModified())
        return;
    monitorUsageThresholdTextField_->setModified(false);
    // A reference, so the insert below changes the entry in the list and not a copy.
    QVariantMap& entry = volumes_.entries()[row];
    const QString key = QString::fromLatin1(volumekeys::kUsageThreshold);
    if (monitorUsageThresholdTextField_->text().trimmed().isEmpty()) {
        // An emptied field stores nothing: the previous threshold stays and shows again (a stored 1 %
        // would alert on almost every volume). The list is still written.
        const QVariant previous = entry.value(key);
        // With a stored 85 the emptied field shows 85 again; an entry without a threshold leaves
        // it empty.
        monitorUsageThresholdTextField_->setText(previous.isValid() ? QString::number(previous.toLongLong())
                                                                    : QString());
        writeVolumeList();
        return;
    }
    // The empty text has been dealt with above, so the formatter's default of 1 is not used for it
    // here; what remains is to hold the number within 1 to 99.
    const int percent = percentageFormatter_->storedValueForString(monitorUsageThresholdTextField_->text());
    monitorUsageThresholdTextField_->setText(QString::number(percent));
    entry.insert(key, qint64(percent));
    model_->refreshRows();
    writeVolumeList();
}

void OptionsTabViewController::purgeVolume()
{
    const int row = selectedRow();
    if (row < 0)
        return;
    volumes_.entries().removeAt(row);
    writeVolumeList();
    refreshVolumes();
}

void OptionsTabViewController::writeVolumeList()
{
    using namespace orvane::prefhelper;
    // The reply may arrive after this page has been destroyed. The pointer is null by then, so the
    // handler can tell and leaves the page alone.
    QPointer<OptionsTabViewController> self(this);
    // Obtained before the request is submitted and captured by value, so it is there for the reply
    // however soon that comes.
    auto written = keldorPrefPane_->ownWriteOf(paths::volumeWatchListFile());
    keldorPrefPane_->executor().submit(
        request(kWriteVolumeList, {{QStringLiteral("Entries"), volumes_.toPropertyList()}}),
        [self, written](const HelperReply& reply) {
            // Called first and for every reply, including a failed one or one that outlives the
            // page.
            written(reply);
            if (!self || reply.ok())
                return;
            // A failure is logged and shown, but the entries in memory keep the edit; they are
            // replaced when refreshVolumes next reads the file.
            log::warning(QStringLiteral("Error writing plist file: %1").arg(reply.message));
            AlertSpec alertSpec;
            alertSpec.message = tr("The volume settings could not be saved.");
            alertSpec.informative = reply.message;
            self->keldorPrefPane_->alerts().show(alertSpec, self->window(), {});
        });
}

// ---- warnings and the backups sheet

void OptionsTabViewController::toggleCheckboxButtonPairing(QObject* sender)
{
    // Stores the opposite of what the box shows and leaves the box itself to its binding with the
    // store. A sender other than the two labels changes nothing.
    if (sender == timeMachineWarningTrailingButton_)
        timeMachine_->setValue(QString::fromLatin1(kWarningEnabled),
                               !timeMachineWarningCheckbox_->isChecked());
    else if (sender == bootVolumeWarningTrailingButton_)
        diskFree_->setValue(QString::fromLatin1(kPluginEnabled), !bootVolumeWarningCheckbox_->isChecked());
}

void OptionsTabViewController::advancedButtonAction()
{
    // Reads the file again before filling, so the sheet opens with current values, and replaces an
    // invalid store before fillSheet reads from it.
    refreshTimeMachine();
    fillSheet();
    // open() returns at once; the outcome arrives later through acceptSheet or cancelSheet.
    timeMachineAdvancedWindow_->open();
}

void OptionsTabViewController::cancelSheet()
{
    // Nothing has been stored up to this point, and the next opening refills the fields, so what
    // was typed is dropped.
    timeMachineAdvancedWindow_->reject();
}

void OptionsTabViewController::acceptSheet()
{
    // Goes through the formatter because OK can be pressed on an emptied field, which then counts
    // as 1.
    const int shown = timeOfDayFormatter_->storedValueForString(timeOfDayTextField_->text());
    // Turns the clock hour back into 0 to 23: 3 PM gives 15, 12 AM gives 0 and 12 PM stays 12.
    const int hour = storedHourForClockHour(shown, amPmButton_->currentIndex() == 1);
    const qint64 days = manuallyTriggerFormatter_->storedValueForString(manuallyTriggerTextField_->text());
    // The hour is stored as text, as the backup check reads it.
    timeMachine_->setValue(QString::fromLatin1(kManualRunHour), QString::number(hour));
    // Stored as a number, unlike the hour. fillSheet reads it through its text form, so either
    // type would show correctly.
    timeMachine_->setValue(QString::fromLatin1(kDaysUntilManualRun), days);
    timeMachine_->setValue(QString::fromLatin1(kEnableOnRemoval), timeMachineRemovalWarning_->isChecked());
    // Closes the sheet only after the three values have been handed to the store.
    timeMachineAdvancedWindow_->accept();
}
