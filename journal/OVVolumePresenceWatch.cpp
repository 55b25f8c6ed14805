// The presence watch of volumes: the watch lists the volume-watch list fills, the last-unmount
// file, and the missing-drive timers that run the client when a watched volume stays away.
#include "OVDeviceNodeJournalUpdater.h"

#include "ClientProper.h"
#include "JournalText.h"
#include "Log.h"
#include "Numbers.h"
#include "Paths.h"
#include "PlistFile.h"
#include "PropertyList.h"

#include <algorithm>

using namespace journalkeys;
using namespace journaltext;
namespace dakeys = orvane::platform::dakeys;

// Searches the child timers instead of driveTimerList_, which holds just the latest timer of a
// volume, so the result can exceed one. A timer that has fired and awaits deletion is inactive and
// not counted.
int OVDeviceNodeJournalUpdater::runningTimerCount(const QString& volumeName) const
{
    int count = 0;
    for (const QTimer* timer : findChildren<QTimer*>())
        if (timer != &writeTimer_ && timer->isActive() &&
            timer->property("volumeName").toString() == volumeName)
            ++count;
    return count;
}

// Fixes a deadline on clock_ and approaches it in steps. With the default step of 60000 ms, a wait
// of 150000 ms runs as about 60000, 60000 and 30000. checkMountAtFire selects a last look at the
// mounted volumes before the alert.
void OVDeviceNodeJournalUpdater::startMissingTimer(const QString& volumeName, qint64 milliseconds,
                                                   bool checkMountAtFire)
{
    // A timer replaced here is not cancelled: it still fires when it comes due.
    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    timer->setProperty("volumeName", volumeName);
    const qint64 deadline = clock_() + std::max<qint64>(0, milliseconds);
    const auto armUntilDeadline = [this, timer, deadline] {
        // Computed anew for each step, so time that passed during a suspend shortens what is left.
        // The cast to int holds because the step is capped by longestTimerStep_, itself an int,
        // while the full wait may be larger.
        const qint64 left = std::max<qint64>(0, deadline - clock_());
        timer->start(int(std::min<qint64>(left, std::max(1, longestTimerStep_))));
    };
    connect(timer, &QTimer::timeout, this,
            [this, timer, volumeName, checkMountAtFire, deadline, armUntilDeadline] {
                // The end of a step is not yet the deadline, and a coarse timer may also fire
                // slightly early.
                if (clock_() < deadline) {
                    armUntilDeadline(); // one more step
                    return;
                }
                // Deletion is deferred because this lambda runs from the timer's own signal. Once
                // the timer is gone, the QPointer in driveTimerList_ reads as null, so a leftover
                // entry does no harm.
                timer->deleteLater();
                // A timer started at load, for a volume that was missing then, stands down when the
                // volume is back at its watched path.
                if (checkMountAtFire && mountedAtWatchedPath(volumeName))
                    return;
                alertForDriveMissing(volumeName);
            });
    armUntilDeadline();
    driveTimerList_.insert(volumeName, timer);
}

// Acts on the latest timer started for the volume. The entry is taken out even when its timer has
// already been deleted, and a volume without an entry is left alone.
void OVDeviceNodeJournalUpdater::cancelMissingTimer(const QString& volumeName)
{
    if (QPointer<QTimer> timer = driveTimerList_.take(volumeName); timer) {
        // Stopped first, so it cannot fire between here and the deferred deletion.
        timer->stop();
        timer->deleteLater();
    }
}

// Name and path must both match in the newest record of one mounted device. A volume of the same
// name mounted elsewhere does not count as returned.
bool OVDeviceNodeJournalUpdater::mountedAtWatchedPath(const QString& volumeName) const
{
    const QString path = drivePathWatchList_.value(volumeName);
    for (const QString& device : currentlyMounted_) {
        const auto column = journal_.find(device);
        if (column == journal_.end() || !column->newest)
            continue;
        const QVariantMap& newest = *column->newest;
        if (newest.value(QString::fromLatin1(dakeys::kVolumeName)).toString() == volumeName &&
            newest.value(QString::fromLatin1(dakeys::kVolumePath)).toString() == path)
            return true;
    }
    return false;
}

// Reads the leading number of a text threshold: "15 min" stops at the space and gives 15, "-5"
// gives -5. Text without a usable number, such as "soon" or "1.2.3", gives 0, which makes the
// threshold due at once.
static double minutesOf(const QVariant& threshold)
{
    if (threshold.typeId() == QMetaType::QString) {
        bool ok = false;
        const QString text = threshold.toString().trimmed();
        qsizetype end = 0;
        while (end < text.size() && (text.at(end).isDigit() || text.at(end) == QLatin1Char('.') ||
                                     (end == 0 && text.at(end) == QLatin1Char('-'))))
            ++end;
        const double value = text.left(end).toDouble(&ok);
        return ok ? value : 0.0;
    }
    return threshold.toDouble();
}

// Runs again for each listed volume whenever the list is written, so repeating it must not restart
// a count in progress. The settings are stored before any early return, because mountStep and
// unmountStep look them up later.
void OVDeviceNodeJournalUpdater::modifyWatchPresenceForDriveName(const QString& volumeName,
                                                                 const QString& drivePath, bool enableWatch,
                                                                 const QVariant& forMinutes)
{
    driveNameWatchList_.insert(volumeName, enableWatch);
    drivePathWatchList_.insert(volumeName, drivePath);
    driveThreshholdList_.insert(volumeName, forMinutes);
    if (!enableWatch) {
        cancelMissingTimer(volumeName);
        return;
    }
    // The running timer keeps the deadline it was started with; a changed threshold applies from
    // the next timer on.
    if (const QPointer<QTimer> running = driveTimerList_.value(volumeName); running && running->isActive())
        return; // already counting
    // A watched volume already missing at (re)load counts from its recorded unmount.
    const orvane::plist::DictionaryResult unmounts =
        orvane::plist::loadDictionary(orvane::paths::lastUnmountFile());
    const QVariantMap record = unmounts.value.value(volumeName).toMap();
    // A volume without a record yields an invalid value here and stops at the type test.
    const QVariant unmounted = record.value(kUnmountedDate);
    if (unmounted.typeId() != QMetaType::QDateTime)
        return;
    if (record.contains(kAlertedDate))
        return; // this absence was alerted already
    // With a threshold of 30 minutes and an unmount 10 minutes ago, 1800000 - 600000 leaves
    // 1200000 ms. A threshold already exceeded is raised to 0 below and comes due as soon as the
    // event loop runs.
    const qint64 threshold = orvane::truncateToInt64(minutesOf(forMinutes) * minuteMilliseconds_);
    // Across a restart only the wall clock links the recorded unmount to now.
    const qint64 elapsed = unmounted.toDateTime().msecsTo(now());
    startMissingTimer(volumeName, std::max<qint64>(0, threshold - elapsed), true);
}

// Ends an absence only when the volume returns to its watched path. An unknown name looks up as
// false and is ignored.
void OVDeviceNodeJournalUpdater::mountStep(const QString& volumeName, const QString& path)
{
    if (!driveNameWatchList_.value(volumeName) || drivePathWatchList_.value(volumeName) != path)
        return;
    orvane::plist::DictionaryResult unmounts =
        orvane::plist::loadDictionary(orvane::paths::lastUnmountFile());
    // The record has to go as well as the timer: otherwise the next reload of the list would count
    // again from the old unmount. After a failed read nothing is written, as that would replace
    // the other volumes' records with an empty dictionary.
    if (unmounts.ok()) {
        unmounts.value.remove(volumeName);
        orvane::plist::writeFile(orvane::paths::lastUnmountFile(), unmounts.value);
    }
    cancelMissingTimer(volumeName);
}

// Records the absence in the file, so that it survives a restart, then starts counting the full
// threshold in memory.
void OVDeviceNodeJournalUpdater::unmountStep(const QString& volumeName, const QString& bsdName)
{
    if (!driveNameWatchList_.value(volumeName))
        return;
    const orvane::plist::DictionaryResult read =
        orvane::plist::loadDictionary(orvane::paths::lastUnmountFile());
    QVariantMap unmounts = read.ok() ? read.value : QVariantMap();
    unmounts.insert(volumeName, QVariantMap{{QString::fromLatin1(dakeys::kMediaBSDName), bsdName},
                                            {kUnmountedDate, now()}});
    orvane::plist::writeFile(orvane::paths::lastUnmountFile(), unmounts);
    // No mount check when this one fires, since mountStep cancels it on a return to the watched
    // path.
    startMissingTimer(
        volumeName,
        orvane::truncateToInt64(minutesOf(driveThreshholdList_.value(volumeName)) * minuteMilliseconds_),
        false);
}

void OVDeviceNodeJournalUpdater::alertForDriveMissing(const QString& volumeName)
{
    orvane::log::notice(QStringLiteral("Drive missing for too long... alerting..."));
    const orvane::client::Command command =
        orvane::client::runnerDirect(orvane::client::RunnerRequest::RunNow);
    launcher_(command.program, command.arguments);
    // Kept in the file, not in memory, because modifyWatchPresenceForDriveName looks for the mark
    // there after a restart.
    rememberAlert(volumeName);
}

void OVDeviceNodeJournalUpdater::rememberAlert(const QString& volumeName)
{
    // Only a record of this absence is marked: a new unmount writes a fresh record.
    orvane::plist::DictionaryResult unmounts =
        orvane::plist::loadDictionary(orvane::paths::lastUnmountFile());
    // The record may have been removed by a mount in the meantime. Adding one here would create an
    // absence without an unmount date.
    if (!unmounts.ok() || unmounts.value.value(volumeName).typeId() != QMetaType::QVariantMap)
        return;
    QVariantMap record = unmounts.value.value(volumeName).toMap();
    // Keeps the date of the first alert when another timer of the same volume fires later.
    if (record.contains(kAlertedDate))
        return;
    record.insert(kAlertedDate, now());
    unmounts.value.insert(volumeName, record);
    orvane::plist::writeFile(orvane::paths::lastUnmountFile(), unmounts.value);
}
