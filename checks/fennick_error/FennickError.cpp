/*
 * Counts the I/O errors the kernel has logged against each disk since the previous run, reading
 * either the kernel journal or a log file. A run loads the preferences, picks the source, restores
 * the reading position kept for it and has the new messages counted against the list of mounted
 * disks. The new position and the running totals go into the same preferences map and are saved
 * together before any result is printed. Metrics are published as the run returns, from the last
 * map known to match the file.
 */
#include "FennickError.h"

#include "Log.h"
#include "MetricsFile.h"
#include "MetricsText.h"
#include "Numbers.h"
#include "Paths.h"
#include "PlistFile.h"
#include "PropertyList.h"

#include <QFileInfo>

#include <limits>

using orvane::platform::FileIdentity;
using orvane::platform::JournalPosition;
using orvane::platform::JournalRead;

namespace fennick {
namespace {

// Accepts numeric types only: a missing key or a string of digits gives nothing, which callers
// treat as a value that was not stored.
std::optional<qint64> integerValue(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::LongLong:
        return value.toLongLong();
    case QMetaType::ULongLong:
        // Clamped, not wrapped: 2^63 becomes 2^63 - 1, so a large unsigned number cannot turn into
        // a negative offset or total.
        return value.toULongLong() > quint64(std::numeric_limits<qint64>::max())
                   ? std::numeric_limits<qint64>::max()
                   : qint64(value.toULongLong());
    case QMetaType::Double:
        return orvane::truncateToInt64(value.toDouble());
    default:
        return std::nullopt;
    }
}

FilePosition storedFilePosition(const QVariantMap& prefs)
{
    FilePosition position;
    position.offset = integerValue(prefs.value(QLatin1String(kFilesizeKey))).value_or(0);
    position.path = prefs.value(QLatin1String(kMeasuredFileKey)).toString();
    const std::optional<qint64> device = integerValue(prefs.value(QLatin1String(kMeasuredDeviceKey)));
    const std::optional<qint64> inode = integerValue(prefs.value(QLatin1String(kMeasuredInodeKey)));
    // The identity needs both halves; with one missing it stays unset, while offset and path are
    // still used. The casts undo those of storeFilePosition: a device number of 2^64 - 1 was
    // stored as -1 and comes back unchanged.
    if (device && inode)
        position.identity = FileIdentity{quint64(*device), quint64(*inode)};
    position.tail = prefs.value(QLatin1String(kMeasuredTailKey)).toByteArray();
    return position;
}

void storeFilePosition(QVariantMap& prefs, const FilePosition& position)
{
    prefs.insert(QLatin1String(kFilesizeKey), position.offset);
    prefs.insert(QLatin1String(kMeasuredFileKey), position.path);
    if (position.identity) {
        // Property-list integers are signed 64-bit: the bits are kept as they are.
        prefs.insert(QLatin1String(kMeasuredDeviceKey), qint64(position.identity->device));
        prefs.insert(QLatin1String(kMeasuredInodeKey), qint64(position.identity->inode));
    }
    prefs.insert(QLatin1String(kMeasuredTailKey), position.tail);
}

// The journal position kept by the last run; nothing without a cursor (first look).
std::optional<JournalPosition> storedJournalPosition(const QVariantMap& prefs)
{
    const QVariant cursor = prefs.value(QLatin1String(kJournalCursorKey));
    if (cursor.typeId() != QMetaType::QString)
        return std::nullopt;
    JournalPosition position;
    position.cursor = cursor.toString();
    // An empty cursor is still a position, unlike a missing key: the caller gets a set optional
    // holding nothing but the empty cursor.
    if (position.cursor.isEmpty())
        return position; // the parts of a position before the oldest message mean nothing
    // Each of these parts may be missing. An absent number leaves its field unset instead of
    // making it 0.
    position.machineId = prefs.value(QLatin1String(kJournalMachineKey)).toString();
    position.bootId = prefs.value(QLatin1String(kJournalBootKey)).toString();
    position.seqnumId = prefs.value(QLatin1String(kJournalSeqnumIdKey)).toString();
    // Property-list integers are signed 64-bit: the bits are kept as they are.
    if (const std::optional<qint64> realtime = integerValue(prefs.value(QLatin1String(kJournalRealtimeKey))))
        position.realtime = quint64(*realtime);
    if (const std::optional<qint64> seqnum = integerValue(prefs.value(QLatin1String(kJournalSeqnumKey))))
        position.seqnum = quint64(*seqnum);
    return position;
}

void storeJournalPosition(QVariantMap& prefs, const JournalPosition& position)
{
    // Written even when empty, since the presence of this key is what tells a kept position from a
    // first look.
    prefs.insert(QLatin1String(kJournalCursorKey), position.cursor);
    // Parts that are empty, or that come with an empty cursor, are removed and not just left
    // alone: the map still holds the last run's values, which would otherwise be paired with the
    // new cursor.
    const auto text = [&](const char* key, const QString& value) {
        if (position.cursor.isEmpty() || value.isEmpty())
            prefs.remove(QLatin1String(key));
        else
            prefs.insert(QLatin1String(key), value);
    };
    // Zero is a real value here and is stored; only an unset number removes its key.
    const auto number = [&](const char* key, const std::optional<quint64>& value) {
        if (position.cursor.isEmpty() || !value)
            prefs.remove(QLatin1String(key));
        else
            prefs.insert(QLatin1String(key), qint64(*value));
    };
    text(kJournalMachineKey, position.machineId);
    text(kJournalBootKey, position.bootId);
    number(kJournalRealtimeKey, position.realtime);
    text(kJournalSeqnumIdKey, position.seqnumId);
    number(kJournalSeqnumKey, position.seqnum);
}

} // namespace

int journalCheck(orvane::platform::KernelJournal& journal, std::optional<JournalPosition>& position,
                 QList<DiskEntry>& disks, const orvane::platform::DiskInventory& inventory)
{
    // Counting is done in a copy. The caller's disks and position change only after a complete
    // read, so a read that fails halfway leaves no partial counts behind.
    QList<DiskEntry> counted = disks;
    IoErrorCounter counter(counted, inventory);
    const JournalRead read =
        journal.readKernelMessages(position, [&](QByteArrayView message) { counter.scan(message); });
    if (read.status != JournalRead::Status::Read) {
        orvane::log::warning(
            QStringLiteral(
                "Warning: skipping I/O-Error check: actual read from %1 for I/O-Error check failed: %2")
                .arg(journal.name(), read.message));
        return 2;
    }
    // Both cases below are still successful reads: they are logged, and the position the read
    // ended at replaces the one that did not fit.
    switch (read.start) {
    case JournalRead::Start::AfterRealtime:
        orvane::log::warning(
            QStringLiteral("Warning: the journal position was not found again: %1").arg(read.message));
        break;
    case JournalRead::Start::EndForeign:
        orvane::log::warning(
            QStringLiteral("Warning: the journal position does not belong to %1 (%2); starting at its end")
                .arg(journal.name(), read.message));
        break;
    default:
        break;
    }
    position = read.position;
    disks = counted;
    return 0;
}

qint64 outputResults(const QList<DiskEntry>& disks, QByteArray& output)
{
    // Only disks with errors get a line: three errors on sda with the volume "Data" print
    // "/dev/sda: Data: 3". The closing text appears only when no disk had any.
    qint64 total = 0;
    for (const DiskEntry& entry : disks) {
        if (entry.count == 0)
            continue;
        output += QStringLiteral("/dev/%1: %2: %3\n")
                      .arg(printableName(entry.disk), printableName(entry.name))
                      .arg(entry.count)
                      .toUtf8();
        total += entry.count;
    }
    if (total == 0)
        output += "No Recent Disk I/O Errors found";
    return total;
}

void addToTotals(QVariantMap& prefs, const QList<DiskEntry>& disks, const QDateTime& now)
{
    // Starts from the stored totals, so a disk that is not mounted in this run keeps its count.
    QVariantMap totals = prefs.value(QLatin1String(kErrorTotalsKey)).toMap();
    for (const DiskEntry& entry : disks) {
        if (entry.disk.isEmpty())
            continue;
        const qint64 before = integerValue(totals.value(entry.disk)).value_or(0);
        // A stored total that is negative or not a number counts as 0: -5 with three new errors
        // gives 3. A disk without errors is inserted as well, so it appears in the metrics from
        // its first check on.
        totals.insert(entry.disk, std::max<qint64>(0, before) + entry.count);
    }
    prefs.insert(QLatin1String(kErrorTotalsKey), totals);
    prefs.insert(QLatin1String(kLastSuccessKey), now);
}

QByteArray metrics(const QVariantMap& prefs, bool checked)
{
    using orvane::metrics::MetricsText;
    MetricsText text;
    text.family(QStringLiteral("orvane_disk_io_errors_total"), MetricsText::Type::Counter,
                QStringLiteral("I/O errors the kernel logged against a disk, counted over every check."));
    const QVariantMap totals = prefs.value(QLatin1String(kErrorTotalsKey)).toMap();
    // A total that is negative or not a number is left out, not published as 0.
    for (auto disk = totals.cbegin(); disk != totals.cend(); ++disk)
        if (const std::optional<qint64> total = integerValue(disk.value()); total && *total >= 0)
            text.sample({{QStringLiteral("disk"), disk.key()}}, double(*total));
    text.family(QStringLiteral("orvane_disk_io_check_success"), MetricsText::Type::Gauge,
                QStringLiteral("Whether the last disk I/O error check could read the kernel's messages."));
    text.sample({}, checked ? 1 : 0);
    const QVariant last = prefs.value(QLatin1String(kLastSuccessKey));
    // Left out until a check has succeeded. After a failed check it still carries the time of the
    // last good one, next to a success value of 0.
    if (last.typeId() == QMetaType::QDateTime && last.toDateTime().isValid()) {
        text.family(
            QStringLiteral("orvane_disk_io_check_last_success_timestamp_seconds"), MetricsText::Type::Gauge,
            QStringLiteral(
                "When the disk I/O error check last read the kernel's messages, in seconds since 1970."));
        text.sample({}, double(last.toDateTime().toSecsSinceEpoch()));
    }
    return text.bytes();
}

QByteArray couldNotCheck(const QString& reason)
{
    return QStringLiteral("Could not check for Disk I/O Errors (refusing to run as root: %1)")
        .arg(printableName(reason))
        .toUtf8();
}

int run(const Environment& environment, QByteArray& output)
{
    const QString prefsPath = orvane::paths::fennickPrefsFile();
    const orvane::plist::DictionaryResult stored = orvane::plist::loadDictionary(prefsPath);
    // The loaded map is amended and written back whole, so keys that this check does not touch,
    // such as the configured log file, are kept.
    QVariantMap prefs = stored.ok() ? stored.value : QVariantMap();
    // The metrics tell what is kept in the preferences file, on every way out: totals that were not
    // saved would be counted again by the next run.
    struct Publish {
        // The destructor runs at every return below. Until the end of the run it holds the map as
        // loaded and checked as false, so an early return publishes the old totals with success 0.
        QVariantMap saved;
        bool checked = false;
        ~Publish() { orvane::metrics::publish(QStringLiteral("fennick_error"), metrics(saved, checked)); }
    } publish{prefs};
    if (!stored.ok() && stored.error != orvane::plist::ReadError::Missing)
        orvane::log::warning(
            QStringLiteral("Warning: %1; starting from the log's current end").arg(stored.message));

    // The source: a file named in the position file, else the journal, else the first readable file.
    QString logPath;
    if (const QVariant configured = prefs.value(QLatin1String(kLogFileKey));
        configured.typeId() == QMetaType::QString && !configured.toString().isEmpty()) {
        // A configured file wins over the journal, and there is no falling back from it: if it
        // cannot be read, the run ends with status 2.
        logPath = configured.toString();
    } else if (!environment.journal) {
        // With no readable candidate the first one stays chosen, and the test below rejects it. An
        // empty candidate list gives an empty path, which is rejected as well.
        logPath = environment.logCandidates.value(0);
        for (const QString& candidate : environment.logCandidates) {
            if (QFileInfo(candidate).isReadable() && QFileInfo(candidate).isFile()) {
                logPath = candidate;
                break;
            }
        }
    }
    const bool fromJournal = logPath.isEmpty() && environment.journal;
    if (!fromJournal &&
        (logPath.isEmpty() || !QFileInfo(logPath).isReadable() || !QFileInfo(logPath).isFile())) {
        output += "Could not check for Disk I/O Errors (logfile unreadable)";
        return 2;
    }

    std::optional<JournalPosition> journalPosition;
    FilePosition position;
    if (fromJournal) {
        // Stays unset on the first look at the journal; journalCheck sets it before it returns 0.
        journalPosition = storedJournalPosition(prefs);
    } else if (!stored.ok()) {
        // The first run looks at nothing older than itself.
        position = {QFileInfo(logPath).size(), logPath, orvane::platform::fileIdentity(logPath), {}};
    } else if (!integerValue(prefs.value(QLatin1String(kFilesizeKey)))) {
        orvane::log::warning(QStringLiteral("Warning: preferences existed but no filesize key"));
        // Starts at the beginning of the file, unlike the first run above: preferences exist, so
        // this is not a first look, but how far the last one got is unknown.
        position = {0, logPath, std::nullopt, {}};
    } else {
        position = storedFilePosition(prefs);
    }

    // Logical devices are listed together with their members, because the kernel may log an error
    // against either.
    std::optional<QList<DiskEntry>> disks =
        buildListOfHarddisks(*environment.inventory, LogicalVolumes::WithMembers);
    if (!disks) {
        output += "Could not check for Disk I/O Errors";
        return 2;
    }
    const int status =
        fromJournal ? journalCheck(*environment.journal, journalPosition, *disks, *environment.inventory)
                    : ioErrorCheck(logPath, position, *disks, *environment.inventory, environment.chunkSize);
    // Nothing has been put into the preferences yet, so the file keeps the old position and the
    // next run reads the same messages again.
    if (status != 0) {
        output += "Could not check for Disk I/O Errors";
        return 2;
    }
    // Only the position of the source just read is replaced; what is stored for the other source
    // stays as loaded.
    if (fromJournal)
        storeJournalPosition(prefs, *journalPosition);
    else
        storeFilePosition(prefs, position);
    // Has to come before the save, so that the totals go out in the same write as the position.
    // Saved apart, a failure between the two could count errors twice or lose them.
    addToTotals(prefs, *disks, environment.now ? environment.now() : QDateTime::currentDateTimeUtc());

    // Results are printed only once the position is kept: a position that was not saved would
    // count the same lines again next time.
    QString error;
    if (!orvane::plist::writeFile(prefsPath, prefs, &error)) {
        orvane::log::warning(QStringLiteral("Warning: could not save %1: %2").arg(prefsPath, error));
        output += "Could not check for Disk I/O Errors (position not saved)";
        return 2;
    }
    // From here on the destructor publishes the new totals and success 1; a failed save has
    // returned above with the old map still in place.
    publish.saved = prefs;
    publish.checked = true;
    outputResults(*disks, output);
    // Errors that were found do not change the status: 2 means here that the check could not be
    // done, and the counts are told by the output alone.
    return 0;
}

} // namespace fennick
