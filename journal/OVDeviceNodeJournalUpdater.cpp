#include "OVDeviceNodeJournalUpdater.h"

#include "ClientProper.h"
#include "Log.h"
#include "Numbers.h"
#include "Paths.h"
#include "ProcessMemory.h"
#include "PropertyList.h"
#include "SafeFiles.h"
#include "ServiceControl.h"
#include "Signals.h"
#include "SystemClock.h"
#include "TrustedFolders.h"

#include <QCoreApplication>
#include <QFile>
#include <QUrl>
#include <QUuid>

#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

using namespace journalkeys;
using orvane::platform::DADisk;
namespace dakeys = orvane::platform::dakeys;

namespace {

const QString kPrefix = QStringLiteral("#KeldorMonitoring #vestryd");

// Records are at depth 3 of the file: root dictionary, "Devices", the column's array.
constexpr int kRecordDepth = 3;

void journalLog(const QString& message)
{
    orvane::log::notice(message);
}

QDateTime now()
{
    return QDateTime::currentDateTimeUtc();
}

QString dateText(const QVariant& date)
{
    return date.toDateTime().toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss +0000"));
}

// The shapes the loader expects: Devices → BSD name → array of dictionaries.
std::optional<QMap<QString, QList<QVariantMap>>> journalFromDevices(const QVariant& devices)
{
    if (devices.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    QMap<QString, QList<QVariantMap>> journal;
    const QVariantMap columns = devices.toMap();
    for (auto it = columns.cbegin(); it != columns.cend(); ++it) {
        if (it.value().typeId() != QMetaType::QVariantList)
            return std::nullopt;
        QList<QVariantMap>& column = journal[it.key()];
        for (const QVariant& record : it.value().toList()) {
            if (record.typeId() != QMetaType::QVariantMap)
                return std::nullopt;
            column.append(record.toMap());
        }
    }
    return journal;
}

} // namespace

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
            return orvane::platform::startOutsideService(QStringLiteral("com.orvane.RunClient"), program,
                                                         arguments);
        };
    clock_ = orvane::platform::elapsedSinceBootMilliseconds;
    writeTimer_.setSingleShot(true);
    writeTimer_.setInterval(1000);
    connect(&writeTimer_, &QTimer::timeout, this, &OVDeviceNodeJournalUpdater::writeJournalToFile);
}

// A write still waiting for its delay is dropped with the updater.
OVDeviceNodeJournalUpdater::~OVDeviceNodeJournalUpdater()
{
    writeTimer_.stop();
}

QString OVDeviceNodeJournalUpdater::bsdNameOf(const DADisk& disk)
{
    return disk.bsdName;
}

QVariantMap OVDeviceNodeJournalUpdater::describe(const DADisk& disk)
{
    return plistSafeDictionaryFromDictionary(disk.description.value_or(QVariantMap()));
}

// ---- loading and writing

void OVDeviceNodeJournalUpdater::loadExistingJournal()
{
    const QString path = orvane::paths::journalFile();
    const int fd = open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT)
        return;
    QByteArray bytes;
    int errorNumber = 0;
    const char* step = "open";
    if (fd < 0) {
        errorNumber = errno;
    } else {
        step = "read";
        if (!orvane::platform::readAll(fd, bytes))
            errorNumber = errno;
        close(fd);
    }
    if (errorNumber != 0) {
        journalLog(QStringLiteral("%1 could not read existing device node journal file: %2 %3: %4 (%5)")
                       .arg(kPrefix, QStringLiteral("NSPOSIXErrorDomain"))
                       .arg(errorNumber)
                       .arg(QString::fromLocal8Bit(strerror(errorNumber)),
                            QStringLiteral("%1 of %2 failed").arg(QLatin1String(step), path)));
        recommendedExitStatus_ = kExNoInput;
        keepBadJournalAside();
        return;
    }
    const orvane::plist::ReadResult read = orvane::plist::readBytes(bytes);
    std::optional<QMap<QString, QList<QVariantMap>>> loaded;
    QString problem = read.message;
    if (read.ok()) {
        if (read.value.typeId() != QMetaType::QVariantMap) {
            problem = QStringLiteral("the root is not a dictionary");
        } else {
            const QVariantMap root = read.value.toMap();
            loaded =
                root.contains(kDevices)
                    ? journalFromDevices(root.value(kDevices))
                    : std::optional<QMap<QString, QList<QVariantMap>>>(QMap<QString, QList<QVariantMap>>());
            if (!loaded)
                problem = QStringLiteral("\"Devices\" is not a dictionary of arrays of dictionaries");
        }
    }
    if (!loaded) {
        journalLog(QStringLiteral(
                       "%1 could not understand contents of existing device node journal file (not a plist "
                       "or incomplete for some reason): %2")
                       .arg(kPrefix, problem));
        recommendedExitStatus_ = kExDataErr;
        keepBadJournalAside();
        return;
    }
    for (auto it = loaded->begin(); it != loaded->end(); ++it) {
        Column& column = journal_[it.key()];
        QList<QVariantMap>& records = it.value();
        if (records.isEmpty())
            continue;
        column.newest = records.takeLast();
        if (records.isEmpty())
            continue;
        // One run per column, of exactly its size.
        if (std::optional<orvane::plist::EncodedElements> run =
                orvane::plist::encodeElements(QVariantList(records.cbegin(), records.cend()), kRecordDepth)) {
            run->xml.squeeze();
            column.older.append(QVariant::fromValue(std::move(*run)));
        } else {
            for (const QVariantMap& record : std::as_const(records))
                freeze(column, record);
        }
        records.clear();
    }
    loaded.reset();
    // What reading the file took (its bytes, the parser's tree, the dictionaries) goes back to the
    // system: a daemon that runs for months is not held at its start-up peak.
    orvane::platform::returnFreeMemory();
}

void OVDeviceNodeJournalUpdater::keepBadJournalAside()
{
    // The next write replaces the journal: what could not be read is kept beside it, for a person to
    // look at, under a name no later start reuses.
    const QString path = orvane::paths::journalFile();
    const QString stem =
        path + QStringLiteral(".bad-") + now().toString(QStringLiteral("yyyy-MM-ddTHH-mm-ssZ"));
    for (int attempt = 1; attempt < 100; ++attempt) {
        const QString aside = attempt == 1 ? stem : stem + QStringLiteral("-%1").arg(attempt);
        if (QFileInfo::exists(aside) || QFileInfo(aside).isSymLink())
            continue;
        // QFile::rename never replaces an existing file and renames a link itself, not its target.
        if (QFile::rename(path, aside)) {
            journalLog(QStringLiteral("%1 kept the device node journal file it could not use as %2")
                           .arg(kPrefix, aside));
            return;
        }
        break;
    }
    journalLog(QStringLiteral("%1 could not keep the device node journal file it could not use; the next "
                              "write replaces it")
                   .arg(kPrefix));
}

void OVDeviceNodeJournalUpdater::commenceWriteJournalDelay()
{
    writeTimer_.start();
}

void OVDeviceNodeJournalUpdater::writeJournal()
{
    writeTimer_.stop();
    const QDateTime when = now();
    for (auto it = journal_.begin(); it != journal_.end(); ++it) {
        if (currentDeviceIdentifiers_.contains(it.key()) || !it->newest)
            continue;
        QVariantMap& newest = *it->newest;
        if (newest.contains(kMountedDate) && !newest.contains(kUnmountedDate))
            newest.insert(kUnmountedDate, when);
        if (!newest.contains(kDisappearedDate))
            newest.insert(kDisappearedDate, when);
    }

    QVariantMap devices;
    for (auto it = journal_.cbegin(); it != journal_.cend(); ++it) {
        QVariantList column = it->older;
        if (it->newest)
            column.append(*it->newest);
        devices.insert(it.key(), column);
    }
    QStringList mounted(currentlyMounted_.cbegin(), currentlyMounted_.cend());
    std::sort(mounted.begin(), mounted.end(), compareDeviceIdentifiers);
    const QVariantMap root{{kVersion, kVersionValue},
                           {kDevices, devices},
                           {kMountedDevices, QVariant(mounted).toList()},
                           {kCoreStoragePresent, coreStorageVolumesPresent_ > 0}};

    QString error;
    const std::optional<QByteArray> xml =
        orvane::plist::toXml(root, &error, lastWriteSize_ + lastWriteSize_ / 8);
    if (!xml) {
        journalLog(QStringLiteral("%1 failed to create property list data for device node journal: %2")
                       .arg(kPrefix, error));
        journalLog(QStringLiteral("%1 device node journal array follows:\n%2")
                       .arg(kPrefix, orvane::plist::describe(root)));
        recommendedExitStatus_ = kExProtocol;
        return;
    }
    if (mirrorToStandardOutput_) {
        fwrite(xml->constData(), 1, size_t(xml->size()), stdout);
        fflush(stdout);
    }
    if (!orvane::plist::writeBytesAtomically(orvane::paths::journalFile(), *xml, &error)) {
        journalLog(
            QStringLiteral("%1 failed to write property list to device node journal file: %2 %3: %4 (%5)")
                .arg(kPrefix, QStringLiteral("NSCocoaErrorDomain"))
                .arg(512)
                .arg(error, orvane::paths::journalFile()));
        recommendedExitStatus_ = kExCantCreat;
        return;
    }
    ++writesDone_;
    recommendedExitStatus_ = kExOK;
    lastWriteSize_ = xml->size();
}

void OVDeviceNodeJournalUpdater::writeJournalToFile()
{
    writeJournal();
    // The encoded file is as big as the journal: its buffer goes back to the system.
    orvane::platform::returnFreeMemory();
}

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

void OVDeviceNodeJournalUpdater::terminate()
{
    QCoreApplication::quit();
}

void OVDeviceNodeJournalUpdater::trimJournal()
{
    QMap<QString, Column> trimmed;
    for (auto it = journal_.cbegin(); it != journal_.cend(); ++it) {
        if (!currentDeviceIdentifiers_.contains(it.key()))
            continue;
        if (!it->newest) {
            journalLog(QStringLiteral(
                           "%1 found something strange in its journal: a column (for device(s) known as %2) "
                           "with no devices in it.")
                           .arg(kPrefix, it.key()));
            continue;
        }
        trimmed.insert(it.key(), Column{{}, it->newest});
    }
    journal_ = std::move(trimmed);
    orvane::platform::returnFreeMemory();
    commenceWriteJournalDelay();
}

// ---- records

void OVDeviceNodeJournalUpdater::addJournalEntry(QVariantMap record)
{
    const QString name = record.value(QString::fromLatin1(dakeys::kMediaBSDName)).toString();
    record.insert(kEntryDate, now());
    append(journal_[name], std::move(record));
}

void OVDeviceNodeJournalUpdater::append(Column& column, QVariantMap record)
{
    if (column.newest)
        freeze(column, *column.newest);
    column.newest = std::move(record);
}

void OVDeviceNodeJournalUpdater::freeze(Column& column, const QVariantMap& record)
{
    const std::optional<orvane::plist::EncodedElements> encoded =
        orvane::plist::encodeElements({record}, kRecordDepth);
    if (!encoded) {
        // Kept as it is: every write fails on it, and says so, until it is trimmed away.
        column.older.append(record);
        return;
    }
    QVariantList& older = column.older;
    if (older.isEmpty() || older.last().metaType() != QMetaType::fromType<orvane::plist::EncodedElements>()) {
        older.append(QVariant::fromValue(orvane::plist::EncodedElements{QByteArray(), kRecordDepth}));
    }
    static_cast<orvane::plist::EncodedElements*>(older.last().data())->xml.append(encoded->xml);
}

QVariantMap* OVDeviceNodeJournalUpdater::lastJournalEntryForDevice(const QString& bsdName)
{
    const auto column = journal_.find(bsdName);
    if (column == journal_.end() || !column->newest)
        return nullptr;
    return &*column->newest;
}

QMap<QString, QList<QVariantMap>> OVDeviceNodeJournalUpdater::journal() const
{
    QMap<QString, QList<QVariantMap>> journal;
    for (auto it = journal_.cbegin(); it != journal_.cend(); ++it) {
        QList<QVariantMap>& column = journal[it.key()];
        for (const QVariant& older : it->older) {
            if (older.metaType() != QMetaType::fromType<orvane::plist::EncodedElements>()) {
                column.append(older.toMap());
                continue;
            }
            const QByteArray document =
                "<plist version=\"1.0\">\n<array>\n" +
                static_cast<const orvane::plist::EncodedElements*>(older.constData())->xml +
                "</array>\n</plist>\n";
            for (const QVariant& record : orvane::plist::readBytes(document).value.toList())
                column.append(record.toMap());
        }
        if (it->newest)
            column.append(*it->newest);
    }
    return journal;
}

bool OVDeviceNodeJournalUpdater::checkCoreStoragePresent(const QVariant& mediaContent)
{
    return mediaContent.typeId() == QMetaType::QString && mediaContent.toString() == kCoreStorageContent;
}

QVariant OVDeviceNodeJournalUpdater::plistSafeObjectForObject(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::QUuid:
        return value.toUuid().toString(QUuid::WithoutBraces).toUpper();
    case QMetaType::QUrl: {
        const QUrl url = value.toUrl();
        if (url.isLocalFile()) {
            QString path = url.toLocalFile();
            if (path.size() > 1 && path.endsWith(QLatin1Char('/')))
                path.chop(1);
            return path;
        }
        return url.toString(QUrl::FullyEncoded);
    }
    case QMetaType::QString:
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
            while (ra.size() > 1 && ra.front() == QLatin1Char('0'))
                ra = ra.mid(1);
            while (rb.size() > 1 && rb.front() == QLatin1Char('0'))
                rb = rb.mid(1);
            if (ra.size() != rb.size())
                return ra.size() < rb.size();
            if (const int c = ra.compare(rb); c != 0)
                return c < 0;
            i = ei;
            j = ej;
            continue;
        }
        if (a.at(i) != b.at(j))
            return a.at(i) < b.at(j);
        ++i;
        ++j;
    }
    return a.size() - i < b.size() - j;
}

// ---- disk events

void OVDeviceNodeJournalUpdater::diskAppeared(const DADisk& disk)
{
    const QString name = bsdNameOf(disk);
    if (!name.isEmpty()) {
        currentDeviceIdentifiers_.insert(name);
        QVariantMap record = describe(disk);
        const QVariant appearance = record.value(QString::fromLatin1(dakeys::kAppearanceTime));
        const bool numeric =
            appearance.typeId() == QMetaType::Double || appearance.typeId() == QMetaType::LongLong;
        record.insert(kAppearedDate,
                      numeric ? orvane::plist::fromReferenceSeconds(appearance.toDouble()) : now());
        if (checkCoreStoragePresent(record.value(QString::fromLatin1(dakeys::kMediaContent))))
            ++coreStorageVolumesPresent_;
        if (record.contains(QString::fromLatin1(dakeys::kVolumePath))) {
            record.insert(kMountedDate, now());
            currentlyMounted_.insert(name);
        }
        if (!record.contains(QString::fromLatin1(dakeys::kMediaBSDName)))
            record.insert(QString::fromLatin1(dakeys::kMediaBSDName), name);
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
        if (!lastJournalEntryForDevice(name)) {
            QVariantMap record = disk.description ? describe(disk) : QVariantMap();
            record.insert(QString::fromLatin1(dakeys::kMediaBSDName), name);
            if (checkCoreStoragePresent(record.value(QString::fromLatin1(dakeys::kMediaContent))))
                --coreStorageVolumesPresent_;
            addJournalEntry(record);
        }
        QVariantMap* record = lastJournalEntryForDevice(name);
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
    const bool oldPath = newest && newest->contains(pathKey);
    const bool newPath = description.contains(pathKey);
    const bool unmounted = newest && newest->contains(kUnmountedDate);

    if (pathChanged && newPath && (!oldPath || unmounted))
        diskMounted(disk);
    else if (pathChanged && oldPath && !newPath)
        diskUnmounted(disk);
    else if (nameChanged)
        diskRenamed(disk);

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
        newest->insert(kMountedDate, now());
        commenceWriteJournalDelay();
    }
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
        const QVariant oldName = newest->value(nameKey);
        const QVariant newName = description.value(nameKey);
        if (oldName.isValid() && newName.isValid() && oldName != newName && !newest->contains(kUnmountedDate))
            newest->insert(nameKey, newName);
    }
    commenceWriteJournalDelay();
}

// ---- presence watch

int OVDeviceNodeJournalUpdater::runningTimerCount(const QString& volumeName) const
{
    int count = 0;
    for (const QTimer* timer : findChildren<QTimer*>())
        if (timer != &writeTimer_ && timer->isActive() &&
            timer->property("volumeName").toString() == volumeName)
            ++count;
    return count;
}

void OVDeviceNodeJournalUpdater::startMissingTimer(const QString& volumeName, qint64 milliseconds,
                                                   bool checkMountAtFire)
{
    // A timer replaced here is not cancelled: it still fires when it comes due.
    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    timer->setProperty("volumeName", volumeName);
    const qint64 deadline = clock_() + std::max<qint64>(0, milliseconds);
    const auto armUntilDeadline = [this, timer, deadline] {
        const qint64 left = std::max<qint64>(0, deadline - clock_());
        timer->start(int(std::min<qint64>(left, std::max(1, longestTimerStep_))));
    };
    connect(timer, &QTimer::timeout, this,
            [this, timer, volumeName, checkMountAtFire, deadline, armUntilDeadline] {
                if (clock_() < deadline) {
                    armUntilDeadline(); // one more step
                    return;
                }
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

void OVDeviceNodeJournalUpdater::cancelMissingTimer(const QString& volumeName)
{
    if (QPointer<QTimer> timer = driveTimerList_.take(volumeName); timer) {
        timer->stop();
        timer->deleteLater();
    }
}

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
    if (const QPointer<QTimer> running = driveTimerList_.value(volumeName); running && running->isActive())
        return; // already counting
    // A watched volume already missing at (re)load counts from its recorded unmount.
    const orvane::plist::DictionaryResult unmounts =
        orvane::plist::readDictionary(orvane::paths::lastUnmountFile());
    const QVariantMap record = unmounts.value.value(volumeName).toMap();
    const QVariant unmounted = record.value(kUnmountedDate);
    if (unmounted.typeId() != QMetaType::QDateTime)
        return;
    if (record.contains(kAlertedDate))
        return; // this absence was alerted already
    const qint64 threshold = orvane::truncateToInt64(minutesOf(forMinutes) * minuteMilliseconds_);
    // Across a restart only the wall clock links the recorded unmount to now.
    const qint64 elapsed = unmounted.toDateTime().msecsTo(now());
    startMissingTimer(volumeName, std::max<qint64>(0, threshold - elapsed), true);
}

void OVDeviceNodeJournalUpdater::mountStep(const QString& volumeName, const QString& path)
{
    if (!driveNameWatchList_.value(volumeName) || drivePathWatchList_.value(volumeName) != path)
        return;
    orvane::plist::DictionaryResult unmounts =
        orvane::plist::readDictionary(orvane::paths::lastUnmountFile());
    if (unmounts.ok()) {
        unmounts.value.remove(volumeName);
        orvane::plist::writeFile(orvane::paths::lastUnmountFile(), unmounts.value);
    }
    cancelMissingTimer(volumeName);
}

void OVDeviceNodeJournalUpdater::unmountStep(const QString& volumeName, const QString& bsdName)
{
    if (!driveNameWatchList_.value(volumeName))
        return;
    const orvane::plist::DictionaryResult read =
        orvane::plist::readDictionary(orvane::paths::lastUnmountFile());
    QVariantMap unmounts = read.ok() ? read.value : QVariantMap();
    unmounts.insert(volumeName, QVariantMap{{QString::fromLatin1(dakeys::kMediaBSDName), bsdName},
                                            {kUnmountedDate, now()}});
    orvane::plist::writeFile(orvane::paths::lastUnmountFile(), unmounts);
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
    rememberAlert(volumeName);
}

void OVDeviceNodeJournalUpdater::rememberAlert(const QString& volumeName)
{
    // Only a record of this absence is marked: a new unmount writes a fresh record.
    orvane::plist::DictionaryResult unmounts =
        orvane::plist::readDictionary(orvane::paths::lastUnmountFile());
    if (!unmounts.ok() || unmounts.value.value(volumeName).typeId() != QMetaType::QVariantMap)
        return;
    QVariantMap record = unmounts.value.value(volumeName).toMap();
    if (record.contains(kAlertedDate))
        return;
    record.insert(kAlertedDate, now());
    unmounts.value.insert(volumeName, record);
    orvane::plist::writeFile(orvane::paths::lastUnmountFile(), unmounts.value);
}
