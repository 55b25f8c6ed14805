#include "ConfigurationTabViewController.h"

#include "ClientDateText.h"
#include "ClientSettings.h"
#include "KDDefaultsController.h"
#include "MyNumberFormatter.h"
#include "NumberField.h"
#include "OrvanePref.h"
#include "Paths.h"
#include "helper/HelperProtocol.h"

#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

using namespace orvane;

namespace {

constexpr int kPidFileCheckIntervalMs = 1000;

// Run-interval field: whole hours between client runs.
constexpr int kRunIntervalMinimum = 1;
// The unit label in the constructor spells out this range as "1 to 6", so a change here needs the
// same change there.
constexpr int kRunIntervalMaximum = 6;
constexpr int kRunIntervalDefault = 1;

} // namespace

ConfigurationTabViewController::ConfigurationTabViewController(OrvanePref* keldorPrefPane, QWidget* parent)
    : QWidget(parent), keldorPrefPane_(keldorPrefPane),
      keldor_(std::make_unique<KDDefaultsController>(paths::clientSettingsFile()))
{
    setObjectName(QStringLiteral("configurationTab"));

    auto* grid = new QGridLayout;
    grid->setColumnStretch(1, 1);
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(10);

    auto* lastRunLabel = new QLabel(tr("Last client run:"), this);
    lastRunClientField_ = new QLabel(tr("Unknown"), this);
    lastRunClientField_->setObjectName(QStringLiteral("lastRunClientField"));
    lastRunClientField_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    runClientButton_ = new QPushButton(tr("Run Now"), this);
    runClientButton_->setObjectName(QStringLiteral("runClientButton"));
    grid->addWidget(lastRunLabel, 0, 0, Qt::AlignRight);
    grid->addWidget(lastRunClientField_, 0, 1);
    grid->addWidget(runClientButton_, 0, 2);

    lastRunUpdaterLabel_ = new QLabel(tr("Last update check:"), this);
    lastRunUpdaterField_ = new QLabel(tr("Unknown"), this);
    lastRunUpdaterField_->setObjectName(QStringLiteral("lastRunUpdaterField"));
    lastRunUpdaterField_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    updateClientNowButton_ = new QPushButton(tr("Update Now"), this);
    updateClientNowButton_->setObjectName(QStringLiteral("updateClientNowButton"));
    grid->addWidget(lastRunUpdaterLabel_, 1, 0, Qt::AlignRight);
    grid->addWidget(lastRunUpdaterField_, 1, 1);
    grid->addWidget(updateClientNowButton_, 1, 2);

    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    grid->addWidget(line, 2, 0, 1, 3);

    groupTextField_ = new QLineEdit(this);
    groupTextField_->setObjectName(QStringLiteral("groupTextField"));
    groupTextField_->setPlaceholderText(tr("No group"));
    groupTextField_->setAccessibleName(tr("Group"));
    auto* groupLabel = new QLabel(tr("&Group:"), this);
    groupLabel->setBuddy(groupTextField_);
    grid->addWidget(groupLabel, 3, 0, Qt::AlignRight);
    grid->addWidget(groupTextField_, 3, 1, 1, 2);

    runIntervalTextField_ = new QLineEdit(this);
    runIntervalTextField_->setObjectName(QStringLiteral("runIntervalTextField"));
    runIntervalTextField_->setFixedWidth(
        runIntervalTextField_->fontMetrics().horizontalAdvance(QStringLiteral("0000")) + 16);
    runIntervalFormatter_ = new MyNumberFormatter(kRunIntervalMinimum, kRunIntervalMaximum,
                                                  kRunIntervalDefault, runIntervalTextField_);
    auto* intervalRow = new QHBoxLayout;
    // A nested layout gets no spacing from the style of its own accord.
    intervalRow->setSpacing(grid->horizontalSpacing() > 0 ? grid->horizontalSpacing() : 6);
    intervalRow->addWidget(runIntervalTextField_);
    runIntervalUnitLabel_ = new QLabel(tr("hours between client runs (1 to 6)"), this);
    intervalRow->addWidget(runIntervalUnitLabel_);
    intervalRow->addStretch(1);
    runIntervalTextField_->setAccessibleName(tr("Run every"));
    runIntervalTextField_->setAccessibleDescription(runIntervalUnitLabel_->text());
    auto* runIntervalLabel = new QLabel(tr("R&un every:"), this);
    runIntervalLabel->setBuddy(runIntervalTextField_);
    grid->addWidget(runIntervalLabel, 4, 0, Qt::AlignRight);
    grid->addLayout(intervalRow, 4, 1, 1, 2);

    auto* line2 = new QFrame(this);
    line2->setFrameShape(QFrame::HLine);
    line2->setFrameShadow(QFrame::Sunken);
    grid->addWidget(line2, 5, 0, 1, 3);

    removeClientField_ = new QLabel(this);
    removeClientField_->setObjectName(QStringLiteral("removeClientField"));
    removeClientField_->setText(tr("Removes %1 from this computer").arg(tr("the client")));
    removeClientButton_ = new QPushButton(tr("Remove…"), this);
    removeClientButton_->setObjectName(QStringLiteral("removeClientButton"));
    grid->addWidget(removeClientField_, 6, 0, 1, 2);
    grid->addWidget(removeClientButton_, 6, 2);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(20, 20, 20, 20);
    outer->addLayout(grid);
    outer->addStretch(1);

    connect(runClientButton_, &QPushButton::clicked, this, &ConfigurationTabViewController::runClientNow);
    connect(updateClientNowButton_, &QPushButton::clicked, this,
            &ConfigurationTabViewController::runUpdaterNow);
    connect(removeClientButton_, &QPushButton::clicked, this, &ConfigurationTabViewController::uninstall);

    bindNumberField(
        runIntervalTextField_, runIntervalFormatter_, [this] { return keldor_.get(); },
        QString::fromLatin1(clientsettings::kRunInterval));
    adoptKeldor();
    connect(keldorPrefPane_, &OrvanePref::unlockedChanged, this,
            &ConfigurationTabViewController::updateButtons);

    timerClientPID_ = new QTimer(this);
    timerClientPID_->setInterval(kPidFileCheckIntervalMs);
    connect(timerClientPID_, &QTimer::timeout, this, &ConfigurationTabViewController::checkForFile);
    timerClientPID_->start();

    updateButtons();
}

ConfigurationTabViewController::~ConfigurationTabViewController()
{
    // The delegate is cleared before the watching ends, so the watcher has no pointer back to this
    // tab while it is torn down.
    timerClientPID_->stop();
    if (watcherClientPID_) {
        watcherClientPID_->setDelegate(nullptr);
        watcherClientPID_->endWatching();
    }
}

// The store writes through the window, and its controls follow the lock.
void ConfigurationTabViewController::adoptKeldor()
{
    // Runs for the first store and again for a replacement made in refresh(). The group field's
    // connection and the valuesChanged connection end with the store object they belong to, so
    // after a replacement the field does not write into the old store as well as the new one.
    keldorPrefPane_->adoptStore(keldor_.get());
    keldor_->bindLineEdit(groupTextField_, QString::fromLatin1(clientsettings::kClientGroup));
    keldor_->addWritingControl(runIntervalTextField_);
    keldor_->addWritingControl(runIntervalUnitLabel_); // the unit greys out with its field
    connect(keldor_.get(), &KDDefaultsController::valuesChanged, this,
            &ConfigurationTabViewController::showRunInterval);
}

void ConfigurationTabViewController::refresh()
{
    // The replacement comes first because the re-read and the interval display below work on
    // keldor_. Assigning it destroys the old store, so pointers taken earlier from keldor() no
    // longer hold.
    if (!keldor_->isValid()) {
        keldor_ = std::make_unique<KDDefaultsController>(paths::clientSettingsFile());
        adoptKeldor();
    }
    keldor_->refreshValues();
    showRunInterval();
    // Updating is offered only where the client installed its updater's folder.
    const bool updaterInstalled = QFileInfo(paths::utilitiesFolder()).isDir();
    lastRunUpdaterLabel_->setVisible(updaterInstalled);
    lastRunUpdaterField_->setVisible(updaterInstalled);
    updateClientNowButton_->setVisible(updaterInstalled);
    updateLastUpdateTime();
    updateLastRunTime();
    updateButtons();
}

bool ConfigurationTabViewController::errorLoadingPlists() const
{
    return !keldor_->isValid();
}

void ConfigurationTabViewController::updateLastUpdateTime()
{
    const std::optional<QString> text =
        prefpane::clientDateTextFromFile(paths::updateStatusFile(), "Date_Last_Checked");
    // Without a readable date the old text stays, and so does the busy flag, which keeps the
    // update button disabled.
    if (!text)
        return;
    // A new status means the updater is done with the last request.
    updaterBusy_ = false;
    updateButtons();
    lastRunUpdaterField_->setText(*text);
}

void ConfigurationTabViewController::updateLastRunTime()
{
    if (const std::optional<QString> text =
            prefpane::clientDateTextFromFile(paths::clientSettingsFile(), clientsettings::kDateClientRun))
        lastRunClientField_->setText(*text);
}

void ConfigurationTabViewController::updateButtons()
{
    // The lock outranks the busy flags. Unlocked with runClientBusy_ set gives Run Now off and
    // Remove on; locked turns the three buttons off.
    const bool unlocked = keldorPrefPane_->isUnlocked();
    runClientButton_->setEnabled(unlocked && !runClientBusy_);
    updateClientNowButton_->setEnabled(unlocked && !updaterBusy_);
    removeClientButton_->setEnabled(unlocked);
}

void ConfigurationTabViewController::showRunInterval()
{
    showNumberField(runIntervalTextField_, runIntervalFormatter_, keldor_.get(),
                    QString::fromLatin1(clientsettings::kRunInterval));
}

void ConfigurationTabViewController::startFailed(const QString& what, const HelperReply& reply)
{
    AlertSpec alertSpec;
    alertSpec.message = what;
    alertSpec.informative = reply.message;
    alertSpec.style = AlertSpec::Warning;
    keldorPrefPane_->alerts().show(alertSpec, window(), {});
}

void ConfigurationTabViewController::sendRunnerFlag(const QString& flag, bool reenableRunButtonOnFailure)
{
    using namespace orvane::prefhelper;
    // The reply can arrive after the tab has been destroyed; the QPointer is null then and the
    // reply is dropped.
    QPointer<ConfigurationTabViewController> self(this);
    keldorPrefPane_->executor().submit(request(kRunClient, {{QLatin1String(kFlag), flag}}),
                                       [self, reenableRunButtonOnFailure](const HelperReply& reply) {
                                           if (!self || reply.ok())
                                               return;
                                           // A watcher means a client's pid file is being
                                           // followed, so the button stays off until that file
                                           // goes, even though this start failed. Removal passes
                                           // false because it did not set the busy flag.
                                           if (reenableRunButtonOnFailure && !self->watcherClientPID_) {
                                               self->runClientBusy_ = false;
                                               self->updateButtons();
                                           }
                                           self->startFailed(tr("The client could not be started."), reply);
                                       });
}

void ConfigurationTabViewController::runClientNow()
{
    // Set before the request goes out, so a failure reply, however early, finds the flag to clear.
    // A successful reply changes nothing here: the flag stays until fileHasDisappeared().
    runClientBusy_ = true;
    updateButtons();
    sendRunnerFlag(QStringLiteral("-F"), true);
}

void ConfigurationTabViewController::runUpdaterNow()
{
    using namespace orvane::prefhelper;
    // Success leaves the flag set; updateLastUpdateTime() clears it once it reads a date.
    updaterBusy_ = true;
    updateButtons();
    QPointer<ConfigurationTabViewController> self(this);
    keldorPrefPane_->executor().submit(request(kRunUpdater), [self](const HelperReply& reply) {
        if (!self || reply.ok())
            return;
        self->updaterBusy_ = false;
        self->updateButtons();
        self->startFailed(tr("The updater could not be started."), reply);
    });
}

void ConfigurationTabViewController::uninstall()
{
    AlertSpec alertSpec;
    alertSpec.message = tr("Please confirm removal.");
    alertSpec.informative = tr("This will permanently remove the client software and report its removal.");
    alertSpec.buttons = {tr("Uninstall"), tr("Cancel")};
    // Makes Cancel the default for Return and, by the presenter's rule, the choice for Escape too.
    alertSpec.defaultButton = 1;
    alertSpec.style = AlertSpec::Critical;
    alertSpec.accessoryCheckBox = tr("Allow client to report removal.");
    alertSpec.accessoryChecked = true;
    QPointer<ConfigurationTabViewController> self(this);
    keldorPrefPane_->alerts().show(alertSpec, window(), [self](int button, bool report) {
        if (!self || button != 0)
            return;
        // Button 0 is Uninstall. The check box picks the flag: ticked sends -FR, unticked sends
        // -FRQ, through the same runner request that Run Now uses with -F.
        self->sendRunnerFlag(report ? QStringLiteral("-FR") : QStringLiteral("-FRQ"), false);
    });
}

void ConfigurationTabViewController::checkForFile()
{
    // One watcher at a time: while it exists, the timer's calls end here.
    if (watcherClientPID_)
        return;
    const QString pidFile = paths::errorLoggerPidFile();
    if (!QFileInfo::exists(pidFile))
        return;
    watcherClientPID_ = OVFileWatcher::initWithPath(pidFile, false, this);
    if (!watcherClientPID_)
        return;
    // Set here as well as in runClientNow(), so a client that was started some other way also
    // blocks the button.
    runClientBusy_ = true;
    updateButtons();
}

void ConfigurationTabViewController::fileHasDisappeared(OVFileWatcher* watcher, const QString&)
{
    // A late notice from a watcher that is no longer the current one must not end the busy state
    // of its successor.
    if (!watcher || watcher != watcherClientPID_.get())
        return;
    // Dropping the watcher lets the next timer tick look for a new pid file.
    watcherClientPID_.reset();
    runClientBusy_ = false;
    updateButtons();
}
