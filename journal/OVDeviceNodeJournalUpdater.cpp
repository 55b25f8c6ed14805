// Following disks: the updater's construction, its disk session, and what each disk event (appeared,
// gone, mounted, unmounted, renamed) does to the records of its device; descriptions made
// property-list safe on the way in.
#include "OVDeviceNodeJournalUpdater.h"

#include "JournalText.h"
#include "Log.h"
#include "Paths.h"
#include "PropertyList.h"
#include "ServiceControl.h"
#include "SystemClock.h"
#include "TrustedFolders.h"

#include <QCoreApplication>
#include <QUrl>
#include <QUuid>

using namespace journalkeys;
using namespace journaltext;
using orvane::platform::DADisk;
namespace dakeys = orvane::platform::dakeys;

// Only wires things up: no disk is followed until watchForDisksComingAndGoing() runs. The defaults
// are chosen by testing the members, because the parameters have already been moved from.
OVDeviceNodeJournalUpdater::OVDeviceNodeJournalUpdater(SessionFactory sessionFactory, Launcher launcher)
    : sessionFactory_(std::move(sessionFactory)), launcher_(std::move(launcher))
{
    if (!sessionFactory_)
        sessionFactory_ = [] { return orvane::platform::createDiskArbitrationSession(); };
    if (!launcher_)
        launcher_ = [](const QString& program, const QStringList& arguments) {
            // The service manager starts the runner by its path (it cannot be handed a descriptor),
            // as root: only a file no other user could have put there or changed is started.
            const orvane::platform::TrustedProgram trusted = orvane::platform::openTrustedProgram(
                program, orvane::platform::FolderTrust::ofThisProcess(orvane::paths::installRoot()));
            if (!trusted.ok()) {
                orvane::log::error(QStringLiteral("Not starting %1: %2").arg(program, trusted.refusal));
                return false;
            }
            // Outside this service: not in its sandbox, and not stopped with it.
            QString error;
            if (orvane::platform::startOutsideService(QStringLiteral("com.orvane.RunClient"), program,
                                                      arguments, &error))
                return true;
            // A failure without text goes unlogged, but the caller still learns of it from the
            // false below.
            if (!error.isEmpty())
                orvane::log::error(QStringLiteral("Not starting %1: %2").arg(program, error));
            return false;
        };
    clock_ = orvane::platform::elapsedSinceBootMilliseconds;
    // commenceWriteJournalDelay() calls start(), which restarts a running timer, so each change
    // pushes the write back: changes at 0, 400 and 900 ms give one write at about 1900 ms.
    writeTimer_.setSingleShot(true);
    writeTimer_.setInterval(1000);
    // A coarse timer may fire up to 5 % early or late: early would split a burst into two writes,
    // late would hold the file back past its second.
    writeTimer_.setTimerType(Qt::PreciseTimer);
    connect(&writeTimer_, &QTimer::timeout, this, &OVDeviceNodeJournalUpdater::writeJournalToFile);
}

// A write still waiting for its delay is dropped with the updater.
OVDeviceNodeJournalUpdater::~OVDeviceNodeJournalUpdater()
{
    writeTimer_.stop();
}

// Can be empty: the event handlers test for that before they touch any record by this name.
QString OVDeviceNodeJournalUpdater::bsdNameOf(const DADisk& disk)
{
    return disk.bsdName;
}

// A disk without a description gives an empty map, so callers can ask for keys without testing for
// null first.
QVariantMap OVDeviceNodeJournalUpdater::describe(const DADisk& disk)
{
    return plistSafeDictionaryFromDictionary(disk.description.value_or(QVariantMap()));
}

// Blocks for as long as the event loop runs. The session is scheduled before the loop starts and
// released only after the last write.
void OVDeviceNodeJournalUpdater::watchForDisksComingAndGoing()
{
    session_ = sessionFactory_();
    if (session_)
        session_->schedule(this);
    QCoreApplication::exec();
    // Stopped (SIGTERM, SIGINT) with changes still waiting for their delay: they are written now
    // rather than lost.
    if (writeTimer_.isActive())
        writeJournalToFile();
    session_.reset();
}

// Only asks the loop to end. The final write happens in watchForDisksComingAndGoing() once exec()
// returns; with no loop running, quit() has no effect.
void OVDeviceNodeJournalUpdater::terminate()
{
    QCoreApplication::quit();
}

// ---- descriptions

bool OVDeviceNodeJournalUpdater::checkCoreStoragePresent(const QVariant& mediaContent)
{
    // The type is tested first so that a value of another type is not converted to text and
    // compared.
    return mediaContent.typeId() == QMetaType::QString && mediaContent.toString() == kCoreStorageContent;
}

// Turns a UUID or URL into text and an empty string, map or list into the word "empty"; other
// values pass through unchanged. It looks at the value itself and does not descend into a map or
// list.
QVariant OVDeviceNodeJournalUpdater::plistSafeObjectForObject(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::QUuid:
        // QUuid writes lower-case hex digits, hence the upper-casing.
        return value.toUuid().toString(QUuid::WithoutBraces).toUpper();
    case QMetaType::QUrl: {
        const QUrl url = value.toUrl();
        if (url.isLocalFile()) {
            QString path = url.toLocalFile();
            // "/media/disk/" becomes "/media/disk"; the size test keeps the root "/" from becoming
            // an empty path.
            if (path.size() > 1 && path.endsWith(QLatin1Char('/')))
                path.chop(1);
            return path;
        }
        return url.toString(QUrl::FullyEncoded);
    }
    case QMetaType::QString:
        // After this, text that is still empty when a handler reads it from a description points
        // to a missing key, not to an empty label.
        return value.toString().isEmpty() ? QVariant(QStringLiteral("empty")) : value;
    case QMetaType::QVariantMap:
        return value.toMap().isEmpty() ? QVariant(QStringLiteral("empty")) : value;
    case QMetaType::QVariantList:
    case QMetaType::QStringList:
        return value.toList().isEmpty() ? QVariant(QStringLiteral("empty")) : value;
    default:
        return value;
    }
}

QVariantMap OVDeviceNodeJournalUpdater::plistSafeDictionaryFromDictionary(const QVariantMap& description)
{
    QVariantMap safe;
    for (auto it = description.cbegin(); it != description.cend(); ++it)
        safe.insert(it.key(), plistSafeObjectForObject(it.value()));
    return safe;
}

// Orders names with their digit runs read as numbers, for the sorted list of mounted devices in
// writeJournal(). "sda2" comes before "sda10": the letters match, then the run "2" is shorter than
// "10".
bool OVDeviceNodeJournalUpdater::compareDeviceIdentifiers(const QString& a, const QString& b)
{
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (a.at(i).isDigit() && b.at(j).isDigit()) {
            qsizetype ei = i, ej = j;
            while (ei < a.size() && a.at(ei).isDigit())
                ++ei;
            while (ej < b.size() && b.at(ej).isDigit())
                ++ej;
            // Compare the digit runs as numbers: shorter (without leading zeros) is smaller.
            QStringView ra = QStringView(a).mid(i, ei - i), rb = QStringView(b).mid(j, ej - j);
            // Stops at one digit, so "000" is compared as "0" and not as nothing.
            while (ra.size() > 1 && ra.front() == QLatin1Char('0'))
                ra = ra.mid(1);
            while (rb.size() > 1 && rb.front() == QLatin1Char('0'))
                rb = rb.mid(1);
            // Comparing lengths and then characters avoids converting to an integer, so a run of
            // digits too long for one cannot overflow.
            if (ra.size() != rb.size())
                return ra.size() < rb.size();
            if (const int c = ra.compare(rb); c != 0)
                return c < 0;
            // Each index jumps to the end of its own run, as equal numbers can differ in length:
            // "007" against "7" moves i by three and j by one.
            i = ei;
            j = ej;
            continue;
        }
        if (a.at(i) != b.at(j))
            return a.at(i) < b.at(j);
        ++i;
        ++j;
    }
    // At least one name is used up here, and the one with less left comes first: "sda" before
    // "sda1" (0 < 1). Equal names give false, as std::sort requires.
    return a.size() - i < b.size() - j;
}

// ---- disk events

void OVDeviceNodeJournalUpdater::diskAppeared(const DADisk& disk)
{
    const QString name = bsdNameOf(disk);
    if (!name.isEmpty()) {
        // writeJournal() adds closing dates to the newest record of a name missing from this set,
        // and trimJournal() drops its column, so the name must be in before either runs.
        currentDeviceIdentifiers_.insert(name);
        QVariantMap record = describe(disk);
        const QVariant appearance = record.value(QString::fromLatin1(dakeys::kAppearanceTime));
        // A numeric appearance time is taken as seconds from the reference date; without one, the
        // moment of this event stands in.
        const bool numeric =
            appearance.typeId() == QMetaType::Double || appearance.typeId() == QMetaType::LongLong;
        record.insert(kAppearedDate,
                      numeric ? orvane::plist::fromReferenceSeconds(appearance.toDouble()) : now());
        if (checkCoreStoragePresent(record.value(QString::fromLatin1(dakeys::kMediaContent))))
            ++coreStorageVolumesPresent_;
        // A volume path means the disk was already mounted when it appeared, so the mount is dated
        // from when it was seen.
        if (record.contains(QString::fromLatin1(dakeys::kVolumePath))) {
            record.insert(kMountedDate, now());
            currentlyMounted_.insert(name);
        }
        // addJournalEntry() files a record under the name inside it, so a record without this key
        // would land in the wrong column.
        if (!record.contains(QString::fromLatin1(dakeys::kMediaBSDName)))
            record.insert(QString::fromLatin1(dakeys::kMediaBSDName), name);
        // Each appearance starts a new record, and the device's previous one is frozen among the
        // older ones. The call works on its own copy, so record can still be read below.
        addJournalEntry(record);
        // A watched volume that came back while the daemon was not running: its absence is over.
        if (record.contains(QString::fromLatin1(dakeys::kVolumePath)))
            mountStep(record.value(QString::fromLatin1(dakeys::kVolumeName)).toString(),
                      record.value(QString::fromLatin1(dakeys::kVolumePath)).toString());
    }
    commenceWriteJournalDelay();
}

void OVDeviceNodeJournalUpdater::diskDisappeared(const DADisk& disk)
{
    const QString name = bsdNameOf(disk);
    if (!name.isEmpty()) {
        currentDeviceIdentifiers_.remove(name);
        // Guarantees a newest record, so the pointer fetched below is not null. The name is set
        // over whatever the description holds, so that the lookup finds the same column.
        if (!lastJournalEntryForDevice(name)) {
            QVariantMap record = disk.description ? describe(disk) : QVariantMap();
            record.insert(QString::fromLatin1(dakeys::kMediaBSDName), name);
            if (checkCoreStoragePresent(record.value(QString::fromLatin1(dakeys::kMediaContent))))
                --coreStorageVolumesPresent_;
            addJournalEntry(record);
        }
        QVariantMap* record = lastJournalEntryForDevice(name);
        // One reading of the clock, so a disk that vanishes while mounted gets the same unmount
        // and disappearance time.
        const QDateTime when = now();
        if (record->contains(kMountedDate) && !record->contains(kUnmountedDate)) {
            record->insert(kUnmountedDate, when);
            currentlyMounted_.remove(name);
        }
        record->insert(kDisappearedDate, when);
    }
    commenceWriteJournalDelay();
}

void OVDeviceNodeJournalUpdater::diskDescriptionChanged(const DADisk& disk, const QStringList& keys)
{
    const QString name = bsdNameOf(disk);
    if (name.isEmpty())
        return;
    const QVariantMap description = describe(disk);
    const QString pathKey = QString::fromLatin1(dakeys::kVolumePath);
    const QString nameKey = QString::fromLatin1(dakeys::kVolumeName);
    const bool nameChanged = keys.contains(nameKey);
    const bool pathChanged = keys.contains(pathKey);
    const QVariantMap* newest = lastJournalEntryForDevice(name);
    // The path stays in the record after an unmount, so an old path alone does not mean mounted;
    // the unmounted date tells the two apart.
    const bool oldPath = newest && newest->contains(pathKey);
    const bool newPath = description.contains(pathKey);
    const bool unmounted = newest && newest->contains(kUnmountedDate);

    // At most one handler runs. A volume unmounted from /mnt/a and mounted again has an old path
    // and an unmounted date, so it counts as a mount. A move from /mnt/a to /mnt/b while mounted
    // is neither mount nor unmount, and the loop below just stores the new path.
    if (pathChanged && newPath && (!oldPath || unmounted))
        diskMounted(disk);
    else if (pathChanged && oldPath && !newPath)
        diskUnmounted(disk);
    else if (nameChanged)
        diskRenamed(disk);

    // Looked up again because the handler may have added a record. The copying comes after the
    // handlers because they compare the record's old values with the new description.
    if (QVariantMap* record = lastJournalEntryForDevice(name)) {
        for (const QString& key : keys) {
            if (description.contains(key))
                record->insert(key, description.value(key));
            else if (key != nameKey && key != pathKey)
                record->remove(key);
        }
    }
}

void OVDeviceNodeJournalUpdater::diskMounted(const DADisk& disk)
{
    const QVariantMap description = describe(disk);
    const QString volumeName = description.value(QString::fromLatin1(dakeys::kVolumeName)).toString();
    const QString volumePath = description.value(QString::fromLatin1(dakeys::kVolumePath)).toString();
    QString name = description.value(QString::fromLatin1(dakeys::kMediaBSDName)).toString();
    if (name.isEmpty())
        name = bsdNameOf(disk);
    currentlyMounted_.insert(name);

    QVariantMap* newest = lastJournalEntryForDevice(name);
    // An unmounted date closes a record, so a remount gets its own: mounted 9:00, unmounted 10:00,
    // mounted 11:00 gives two records. The appearance date is carried over before
    // addJournalEntry() replaces the newest record.
    if (!newest || newest->contains(kUnmountedDate)) {
        QVariantMap record = description;
        if (newest && newest->contains(kAppearedDate))
            record.insert(kAppearedDate, newest->value(kAppearedDate));
        record.insert(kMountedDate, now());
        record.insert(QString::fromLatin1(dakeys::kMediaBSDName), name);
        addJournalEntry(record);
        commenceWriteJournalDelay();
    } else if (newest->contains(kMountedDate)) {
        journalLog(QStringLiteral(
                       "%1: Volume on %2 (%3) is already on file as mounted (at %4), but has just mounted "
                       "again(!) at %5\u2014changing nothing")
                       .arg(kPrefix, name, newest->value(QString::fromLatin1(dakeys::kVolumeName)).toString(),
                            dateText(newest->value(kMountedDate)), dateText(now())));
    } else {
        // The disk is on file but not yet mounted, as when it appeared without a volume path: its
        // open record is completed instead of a new one being added.
        newest->insert(kMountedDate, now());
        commenceWriteJournalDelay();
    }
    // Runs in all three cases, even when the journal was left unchanged.
    mountStep(volumeName, volumePath);
}

void OVDeviceNodeJournalUpdater::diskUnmounted(const DADisk& disk)
{
    const QVariantMap description = describe(disk);
    QString volumeName = description.value(QString::fromLatin1(dakeys::kVolumeName)).toString();
    QString name = description.value(QString::fromLatin1(dakeys::kMediaBSDName)).toString();
    if (name.isEmpty())
        name = bsdNameOf(disk);
    currentlyMounted_.remove(name);

    QVariantMap* newest = lastJournalEntryForDevice(name);
    // A volume without a label is named after its mount point, which an unmount takes away: it is
    // still the volume it was while mounted.
    if (volumeName.isEmpty() && newest)
        volumeName = newest->value(QString::fromLatin1(dakeys::kVolumeName)).toString();
    // Tested before the next case, which would otherwise overwrite the first unmount's date.
    if (newest && newest->contains(kMountedDate) && newest->contains(kUnmountedDate)) {
        journalLog(
            QStringLiteral("%1: Volume on %2 is already on file as unmounted (at %3), but has just unmounted "
                           "again(!) at %4\u2014changing nothing")
                .arg(kPrefix, name, dateText(newest->value(kUnmountedDate)), dateText(now())));
    } else if (newest && newest->contains(kMountedDate)) {
        newest->insert(kUnmountedDate, now());
        commenceWriteJournalDelay();
    } else {
        journalLog(
            QStringLiteral(
                "%1: Volume on %2 (%3) has just been unmounted, but we didn't already know about it or "
                "didn't know it was mounted")
                .arg(kPrefix, name,
                     newest ? newest->value(QString::fromLatin1(dakeys::kVolumeName)).toString()
                            : QStringLiteral("(null)")));
        // This record has an unmounted date but no mounted one, so it counts as closed and a later
        // mount starts a new record.
        QVariantMap record = description;
        record.insert(QString::fromLatin1(dakeys::kMediaBSDName), name);
        record.insert(kUnmountedDate, now());
        addJournalEntry(record);
        commenceWriteJournalDelay();
    }
    unmountStep(volumeName, name);
}

void OVDeviceNodeJournalUpdater::diskRenamed(const DADisk& disk)
{
    const QVariantMap description = describe(disk);
    const QString nameKey = QString::fromLatin1(dakeys::kVolumeName);
    if (QVariantMap* newest = lastJournalEntryForDevice(bsdNameOf(disk))) {
        // The old name comes from the record, so this must run before diskDescriptionChanged()
        // copies the changed keys into it.
        const QVariant oldName = newest->value(nameKey);
        const QVariant newName = description.value(nameKey);
        if (oldName.isValid() && newName.isValid() && oldName != newName && !newest->contains(kUnmountedDate))
            newest->insert(nameKey, newName);
    }
    commenceWriteJournalDelay();
}
