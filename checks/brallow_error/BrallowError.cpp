/*
 * Decides from a stored schedule whether a SMART check is due, asks the drives under the mounted
 * volumes for their verdicts, and turns the answers into output text, an exit status and metrics.
 * The run loads the schedule, fills in a missing date or hour and tests whether today's check is
 * still open. If it is, the verdicts are gathered in one list that serves both the output and the
 * published metrics. The schedule is written back on both paths, but gets a new date only after a
 * check. A check needs both the inventory and the reader of the Environment to be set.
 */
#include "BrallowError.h"

#include "Log.h"
#include "MetricsFile.h"
#include "MetricsText.h"
#include "Numbers.h"
#include "Paths.h"
#include "PlistFile.h"
#include "PropertyList.h"
#include "TimeZones.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QThread>

#include <algorithm>

using orvane::platform::SmartVerdict;

namespace brallow {

QDateTime distantPast()
{
    // Lies on another local day than any present clock reading, so a schedule holding it is not
    // skipped for its date; only the hour can still hold the check back.
    return QDateTime(QDate(1970, 1, 1), QTime(0, 0), orvane::kUtc);
}

bool skipped(const QDateTime& now, const QDateTime& last, int hour)
{
    // Local calendar days are compared, not spans of 24 hours: with hour 1, a check at 23:30 is
    // followed by the next one at 01:10, only 100 minutes later.
    const QString day = QStringLiteral("yyyy-MM-dd");
    if (now.toLocalTime().toString(day) == last.toLocalTime().toString(day))
        return true;
    // Minutes play no part: with hour 6, a call at 05:59 is skipped and one at 06:00 runs. Hour 0
    // holds nothing back.
    return now.toLocalTime().time().hour() < hour;
}

namespace {

// Reads at most 51 times, once and then 50 retries, with 5 seconds of pauses in between. Only
// NotResponding is retried; Failed goes back to the caller at once.
SmartVerdict readWithRetries(const QString& disk, const Environment& environment)
{
    SmartVerdict verdict = environment.reader->read(disk);
    for (int retry = 0;
         retry < kNotRespondingRetries && verdict.result == SmartVerdict::Result::NotResponding; ++retry) {
        // A pause function given by the caller replaces the sleep, so the retries can be run
        // through without waiting.
        if (environment.pause)
            environment.pause(kRetryPauseMilliseconds);
        else
            QThread::msleep(kRetryPauseMilliseconds);
        verdict = environment.reader->read(disk);
    }
    return verdict;
}

} // namespace

int smartErrorCheck(const QList<DiskEntry>& disks, const Environment& environment, QByteArray& output,
                    QList<DiskVerdict>* found)
{
    // The inventory is optional here: without one, the serial number is recorded as an empty
    // string.
    const auto note = [&](const QString& disk, const char* verdict) {
        if (found)
            found->append({disk,
                           environment.inventory ? environment.inventory->serialNumber(disk) : QString(),
                           QString::fromLatin1(verdict)});
    };
    bool anyFailing = false;
    // Set by passing verdicts alone. A failing one makes the function return before this flag is
    // looked at.
    bool anyRead = false;
    // Namespaces of one NVMe controller share its verdict: the controller is asked once.
    QHash<QString, SmartVerdict> verdicts;
    for (const DiskEntry& disk : disks) {
        const QString device = orvane::platform::smartDeviceOf(disk.disk);
        auto known = verdicts.constFind(device);
        // The result is filed under the device but read through the first disk that leads to it,
        // so a controller that does not respond costs its retries only once.
        if (known == verdicts.constEnd())
            known = verdicts.insert(device, readWithRetries(disk.disk, environment));
        // The reference holds only until the next insert, which may rehash the table; it is taken
        // anew for each disk.
        const SmartVerdict& verdict = *known;
        if (verdict.result == SmartVerdict::Result::NotResponding ||
            verdict.result == SmartVerdict::Result::Failed) {
            // A SMART drive that could not be asked is not a drive without errors: said on its own line.
            const QString why = verdict.result == SmartVerdict::Result::NotResponding
                                    ? QStringLiteral("not responding")
                                : verdict.error.isEmpty() ? QStringLiteral("read failed")
                                                          : verdict.error;
            orvane::log::warning(QStringLiteral("Could not check disk /dev/%1: %2").arg(disk.disk, why));
            note(disk.disk, "could_not_check");
            output += QStringLiteral("Could not check disk S.M.A.R.T. status: /dev/%1 VolumeName: %2 (%3)")
                          .arg(printableName(disk.disk), printableName(disk.name), printableName(why))
                          .toUtf8();
            // Leaves both flags alone: a drive that could not be asked must not raise the status
            // to 2, which stands for a failing drive.
            continue;
        }
        // Any remaining result than Read gets no output line; the disk shows up only in the
        // verdict list.
        if (verdict.result != SmartVerdict::Result::Read) {
            note(disk.disk, "unsupported");
            continue;
        }
        if (verdict.failing) {
            // The drive's reasons go to the debug log only; the output names just the disk and its
            // volumes.
            orvane::log::message(
                orvane::log::Level::Debug,
                QStringLiteral("disk %1 reports: %2").arg(disk.disk, verdict.reasons.join(", ")));
            output += QStringLiteral(
                          "Report Disk S.M.A.R.T. Errors: S.M.A.R.T. Error on disk: /dev/%1 VolumeName: %2")
                          .arg(printableName(disk.disk), printableName(disk.name))
                          .toUtf8();
            anyFailing = true;
            note(disk.disk, "failing");
        } else {
            anyRead = true;
            note(disk.disk, "passed");
        }
    }
    // One failing drive decides the status, whatever the others said, and keeps the "No Disk
    // S.M.A.R.T. Errors found" text out of the output.
    if (anyFailing)
        return 2;
    output += "No Disk S.M.A.R.T. Errors found";
    // An empty disk list ends here too, as do drives that are all unsupported: both texts are
    // printed and the status is 0.
    if (!anyRead)
        output += "No SMART Enabled Disks available";
    return 0;
}

QByteArray metrics(const QList<DiskVerdict>& verdicts, const QDateTime& checked)
{
    using orvane::metrics::MetricsText;
    // These must match the strings smartErrorCheck records. A disk noted as "failing" gives the
    // samples 0, 1, 0, 0 in this order; a word missing from the table would give four zeros.
    static constexpr const char* kVerdicts[] = {"passed", "failing", "could_not_check", "unsupported"};
    MetricsText text;
    text.family(QStringLiteral("orvane_drive_smart_verdict"), MetricsText::Type::Gauge,
                QStringLiteral("The drive's own SMART verdict: 1 for what it said, 0 for the rest."));
    for (const DiskVerdict& each : verdicts)
        for (const char* verdict : kVerdicts)
            text.sample({{QStringLiteral("disk"), each.disk},
                         {QStringLiteral("serial"), each.serial},
                         {QStringLiteral("verdict"), QString::fromLatin1(verdict)}},
                        each.verdict == QLatin1String(verdict) ? 1 : 0);
    text.family(QStringLiteral("orvane_drive_smart_verdict_last_check_timestamp_seconds"),
                MetricsText::Type::Gauge,
                QStringLiteral("When the drives were last asked for their verdict, in seconds since 1970."));
    text.sample({}, double(checked.toSecsSinceEpoch()));
    return text.bytes();
}

QByteArray couldNotCheck(const QString& reason)
{
    return QStringLiteral("Could not check for Disk S.M.A.R.T. Errors (refusing to run as root: %1)")
        .arg(printableName(reason))
        .toUtf8();
}

int run(const Environment& environment, QByteArray& output)
{
    const QString path = orvane::paths::brallowPrefsFile();
    const orvane::plist::DictionaryResult stored = orvane::plist::loadDictionary(path);
    QVariantMap schedule;
    const QLatin1String dateKey(kLastDateKey);
    const QLatin1String hourKey(kHourKey);
    qint64 hourValue = kDefaultHour;
    if (!stored.ok()) {
        // A missing file is the normal first run and is not logged. Any other read error is, and
        // the new schedule then replaces the file at the end of the run.
        if (stored.error != orvane::plist::ReadError::Missing)
            orvane::log::warning(QStringLiteral("Warning: %1; starting a new schedule").arg(stored.message));
        schedule.insert(dateKey, distantPast());
        schedule.insert(hourKey, qint64(kDefaultHour));
    } else {
        schedule = stored.value;
        if (schedule.value(dateKey).typeId() != QMetaType::QDateTime) {
            orvane::log::warning(QStringLiteral("Warning: preferences existed but no date key"));
            schedule.insert(dateKey, distantPast());
        }
        // A number of another type (a real 6) is read as its integer value and kept as it is.
        const QVariant hour = schedule.value(hourKey);
        const int hourType = hour.typeId();
        if (hourType == QMetaType::Double) {
            hourValue = orvane::truncateToInt64(hour.toDouble());
        } else if (hourType == QMetaType::LongLong || hourType == QMetaType::ULongLong) {
            hourValue = hour.toLongLong();
        } else {
            // Reached by a missing key and by any type not handled above, such as a string:
            // hourValue keeps its default of 1, and the same value is put into the schedule.
            orvane::log::warning(QStringLiteral("Warning: preferences existed but no hour key"));
            schedule.insert(hourKey, qint64(kDefaultHour));
        }
    }

    if (hourValue < 0 || hourValue > 23) {
        // An hour that no clock shows would stop the check for ever (or run it at every call).
        orvane::log::warning(
            QStringLiteral("Warning: brallow_Hour %1 is not an hour from 0 to 23; the default %2 "
                           "is used")
                .arg(hourValue)
                .arg(kDefaultHour));
        // Only the local value changes: a stored 24 stays in the schedule, is written back as it
        // was and draws the warning again at the next call.
        hourValue = kDefaultHour;
    }

    // The clock is read once, so that the skip decision, the stored date and the metrics timestamp
    // agree even when the check runs past midnight.
    const QDateTime now = environment.now();
    const QDateTime last = schedule.value(dateKey).toDateTime();
    int status = 0;
    if (skipped(now, last, int(hourValue))) {
        output += QStringLiteral("SMART Test Skipped. Last ran %1")
                      .arg(last.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")))
                      .toUtf8();
    } else {
        const std::optional<QList<DiskEntry>> disks =
            buildListOfHarddisks(*environment.inventory, LogicalVolumes::AsDisks);
        QList<DiskVerdict> verdicts;
        status = smartErrorCheck(disks.value_or(QList<DiskEntry>()), environment, output, &verdicts);
        // Stored whatever the verdicts were, so after a failing drive, too, the next check waits
        // for another local day.
        schedule.insert(dateKey, now.toUTC());
        // A skipped day leaves the last check's file as it is: its time tells when that was.
        orvane::metrics::publish(QStringLiteral("brallow_error"), metrics(verdicts, now));
    }
    // The schedule's folder is the install root's to have; root made sure no one else can change
    // the folders above it (prepareRootProgram), so a missing one is created.
    const QString folder = QFileInfo(path).absolutePath();
    // mkdir creates the last folder only, not its parents. A failure is logged and the save below
    // is still tried.
    if (!QFileInfo(folder).isDir() && !QDir().mkdir(folder))
        orvane::log::error(QStringLiteral("Error: could not create %1").arg(folder));
    QString error;
    // A failed save does not change the status: the caller still learns what the drives said.
    if (!orvane::plist::writeFile(path, schedule, &error))
        orvane::log::error(QStringLiteral("Error: cannot keep the schedule, the check runs again at the next "
                                          "call: could not save %1: %2")
                               .arg(path, error));
    return status;
}

} // namespace brallow
