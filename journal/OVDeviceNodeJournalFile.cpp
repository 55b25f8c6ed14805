// The journal as it is kept and as a file: each device's records (the older ones held as the XML
// they are written as), loading the file at start, the delayed write and its atomic replace, and
// trimming.
#include "OVDeviceNodeJournalUpdater.h"

#include "FileDescriptor.h"
#include "JournalText.h"
#include "Paths.h"
#include "ProcessMemory.h"
#include "PropertyList.h"
#include "SafeFiles.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

using namespace journalkeys;
using namespace journaltext;
namespace dakeys = orvane::platform::dakeys;

namespace {

// Records are at depth 3 of the file: root dictionary, "Devices", the column's array.
constexpr int kRecordDepth = 3;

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

// ---- loading and writing

void OVDeviceNodeJournalUpdater::loadExistingJournal()
{
    const QString path = orvane::paths::journalFile();
    // Bounded like every property-list read: a FIFO or a folder at the path is refused without
    // blocking the start, a file past the bound before it is read.
    orvane::platform::BoundedRead file =
        orvane::platform::readBoundedFile(path, orvane::plist::kMaxFileBytes);
    if (file.problem == orvane::platform::FileProblem::Missing)
        return;
    QByteArray bytes = std::move(file.bytes).value_or(QByteArray());
    const int errorNumber = file.errorNumber;
    const QString step = file.message;
    if (errorNumber != 0) {
        journalLog(QStringLiteral("%1 could not read existing device node journal file: %2 %3: %4 (%5)")
                       .arg(kPrefix, QStringLiteral("NSPOSIXErrorDomain"))
                       .arg(errorNumber)
                       .arg(QString::fromLocal8Bit(strerror(errorNumber)), step));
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

    // The older records go out as the XML they are kept as, without a copy of the whole file.
    QString error;
    const std::optional<QList<QByteArray>> xml = orvane::plist::toXmlPieces(root, &error);
    if (!xml) {
        journalLog(QStringLiteral("%1 failed to create property list data for device node journal: %2")
                       .arg(kPrefix, error));
        journalLog(QStringLiteral("%1 device node journal array follows:\n%2")
                       .arg(kPrefix, orvane::plist::describe(root)));
        recommendedExitStatus_ = kExProtocol;
        return;
    }
    if (mirrorToStandardOutput_) {
        for (const QByteArray& piece : *xml)
            fwrite(piece.constData(), 1, size_t(piece.size()), stdout);
        fflush(stdout);
    }
    if (!orvane::plist::writePiecesAtomically(orvane::paths::journalFile(), *xml, &error)) {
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
}

void OVDeviceNodeJournalUpdater::writeJournalToFile()
{
    writeJournal();
    // The encoded file is as big as the journal: its buffer goes back to the system.
    orvane::platform::returnFreeMemory();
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
