#include "BrallowError.h"

#include "Log.h"
#include "Numbers.h"
#include "Paths.h"
#include "PropertyList.h"
#include "TimeZones.h"

#include <QThread>

#include <algorithm>

using orvane::platform::SmartVerdict;

namespace brallow {

QDateTime distantPast()
{
    return QDateTime(QDate(1970, 1, 1), QTime(0, 0), orvane::kUtc);
}

bool skipped(const QDateTime& now, const QDateTime& last, int hour)
{
    const QString day = QStringLiteral("yyyy-MM-dd");
    if (now.toLocalTime().toString(day) == last.toLocalTime().toString(day))
        return true;
    return now.toLocalTime().time().hour() < hour;
}

int smartErrorCheck(const QList<DiskEntry>& disks, const Environment& environment, QByteArray& output)
{
    bool anyFailing = false;
    bool anyRead = false;
    for (const DiskEntry& disk : disks) {
        SmartVerdict verdict = environment.reader->read(disk.disk);
        for (int retry = 0;
             retry < kNotRespondingRetries && verdict.result == SmartVerdict::Result::NotResponding;
             ++retry) {
            if (environment.pause)
                environment.pause(kRetryPauseMilliseconds);
            else
                QThread::msleep(kRetryPauseMilliseconds);
            verdict = environment.reader->read(disk.disk);
        }
        if (verdict.result != SmartVerdict::Result::Read)
            continue;
        if (verdict.failing) {
            orvane::log::message(
                orvane::log::Level::Debug,
                QStringLiteral("disk %1 reports: %2").arg(disk.disk, verdict.reasons.join(", ")));
            output += QStringLiteral(
                          "Report Disk S.M.A.R.T. Errors: S.M.A.R.T. Error on disk: /dev/%1 VolumeName: %2")
                          .arg(printableName(disk.disk), printableName(disk.name))
                          .toUtf8();
            anyFailing = true;
        } else {
            anyRead = true;
        }
    }
    if (anyFailing)
        return 2;
    output += "No Disk S.M.A.R.T. Errors found";
    if (!anyRead)
        output += "No SMART Enabled Disks available";
    return 0;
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
    const orvane::plist::DictionaryResult stored = orvane::plist::readDictionary(path);
    QVariantMap schedule;
    const QLatin1String dateKey(kLastDateKey);
    const QLatin1String hourKey(kHourKey);
    qint64 hourValue = kDefaultHour;
    if (!stored.ok()) {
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
            orvane::log::warning(QStringLiteral("Warning: preferences existed but no hour key"));
            schedule.insert(hourKey, qint64(kDefaultHour));
        }
    }

    const QDateTime now = environment.now();
    const QDateTime last = schedule.value(dateKey).toDateTime();
    int status = 0;
    if (skipped(now, last, int(std::clamp<qint64>(hourValue, -1, 24)))) {
        output += QStringLiteral("SMART Test Skipped. Last ran %1")
                      .arg(last.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")))
                      .toUtf8();
    } else {
        const std::optional<QList<DiskEntry>> disks =
            buildListOfHarddisks(*environment.inventory, LogicalVolumes::AsDisks);
        status = smartErrorCheck(disks.value_or(QList<DiskEntry>()), environment, output);
        schedule.insert(dateKey, now.toUTC());
    }
    QString error;
    if (!orvane::plist::writeFile(path, schedule, &error))
        orvane::log::warning(QStringLiteral("Warning: could not save %1: %2").arg(path, error));
    return status;
}

} // namespace brallow
