#include "FennickError.h"

#include "Log.h"
#include "Numbers.h"
#include "Paths.h"
#include "PropertyList.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QStringDecoder>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <string_view>
#include <vector>

using orvane::platform::FileIdentity;
using orvane::platform::JournalPosition;
using orvane::platform::JournalRead;

namespace fennick {
namespace {

// A line longer than this is judged on its first part (the device is named near the start).
constexpr qsizetype kLongestLine = 64 * 1024;

// Kernel names as the block layer prints them.
#define DEVICE "([A-Za-z0-9_\\-]+)"
// An NVMe namespace ("nvme0n1", by its path "nvme0c0n1") and the command that failed on it.
#define NVME_COMMAND "\\b(nvme\\d+)(?:c\\d+)?(n\\d+): [^:]*\\(0x[0-9a-fA-F]+\\) @ LBA \\d+, \\d+ blocks, .*"

// Most specific first: the first form that matches a line decides. The formats are the kernel's
// own (block layer, buffer cache, SCSI sense, XFS, ext4, btrfs, NVMe); the last two are the
// general shapes other
// drivers print.
constexpr IoErrorForm kForms[] = {
    {"block layer I/O error", "I/O error, dev ", "\\bI/O error, dev " DEVICE},
    {"block layer medium error", "critical medium error, dev ", "critical medium error, dev " DEVICE},
    {"block layer target error", "critical target error, dev ", "critical target error, dev " DEVICE},
    {"block layer space allocation error", "critical space allocation error, dev ",
     "critical space allocation error, dev " DEVICE},
    {"buffer cache I/O error", "Buffer I/O error on dev", "Buffer I/O error on dev(?:ice)? " DEVICE},
    {"SCSI medium error", "Sense Key : Medium Error",
     "\\[" DEVICE "\\] (?:tag#\\d+ )?Sense Key : Medium Error"},
    {"SCSI hardware error", "Sense Key : Hardware Error",
     "\\[" DEVICE "\\] (?:tag#\\d+ )?Sense Key : Hardware Error"},
    {"XFS metadata I/O error", "metadata I/O error", "XFS \\(" DEVICE "\\): metadata I/O error"},
    {"XFS log I/O error", "log I/O error", "XFS \\(" DEVICE "\\): log I/O error"},
    {"ext4 I/O failure", "IO failure", "EXT4-fs error \\(device " DEVICE "\\) in [^ ]+: IO failure"},
    {"ext4 unreadable inode table", "unable to read itable block",
     "EXT4-fs error \\(device " DEVICE "\\): .*unable to read itable block"},
    {"ext4 unreadable bitmap", "Cannot read ",
     "EXT4-fs error \\(device " DEVICE "\\): .*Cannot read (?:block|inode) bitmap"},
    {"ext4 unreadable directory", "reading directory lblock",
     "EXT4-fs error \\(device " DEVICE "\\): .*reading directory lblock"},
    {"ext4 superblock write error", "I/O error while writing superblock",
     "EXT4-fs \\(" DEVICE "\\): I/O error while writing superblock"},
    // The same counters are printed at mount as "BTRFS info": only the error form counts.
    {"btrfs device error", "errs: wr ", "BTRFS error \\(device [^)]*\\): bdev /dev/" DEVICE " errs: wr "},
    // A command the drive completed with an error status: "<disk>: <command>(<opcode>) @ LBA <n>, <n>
    // blocks, <status name> (sct <type> / sc <code>) [MORE ][DNR]". Kernels built without the status
    // names print "I/O Error" for every status, so the codes decide. Only faults of the medium and of
    // the data transfer count: a drive refusing a command it does not support ("Invalid Command
    // Opcode", "Invalid Field in Command") or an access it does not allow says nothing about its disk.
    {"NVMe data transfer error", "(sct 0x0 / sc 0x4)", NVME_COMMAND "\\(sct 0x0 / sc 0x4\\)"},
    {"NVMe write fault", "(sct 0x2 / sc 0x80)", NVME_COMMAND "\\(sct 0x2 / sc 0x80\\)"},
    {"NVMe unrecovered read error", "(sct 0x2 / sc 0x81)", NVME_COMMAND "\\(sct 0x2 / sc 0x81\\)"},
    {"NVMe end-to-end guard check error", "(sct 0x2 / sc 0x82)", NVME_COMMAND "\\(sct 0x2 / sc 0x82\\)"},
    {"NVMe end-to-end application tag check error", "(sct 0x2 / sc 0x83)",
     NVME_COMMAND "\\(sct 0x2 / sc 0x83\\)"},
    {"NVMe end-to-end reference tag check error", "(sct 0x2 / sc 0x84)",
     NVME_COMMAND "\\(sct 0x2 / sc 0x84\\)"},
    {"I/O error naming its device in brackets", "I/O error", "\\(device " DEVICE "\\)"},
    {"device: I/O error", "I/O error", "\\b" DEVICE ": I/O error"},
};
#undef NVME_COMMAND
#undef DEVICE

bool isLineBreak(char c)
{
    return c == '\n' || c == '\r';
}

// The strings that decide whether a line can be one of the forms: every form's message holds one
// of them, so no other line needs the form table. Each names the pair of adjacent bytes in it that
// everyday kernel lines rarely hold ("error" and "Error" fill laptop logs: ACPI and PCIe AER
// reports); the scan looks for the pairs and compares the whole string only where one is.
struct DecidingString {
    std::string_view text;
    qsizetype rarePair; // offset of the pair in text
};
constexpr DecidingString kDecidingStrings[] = {
    {"I/O error", 1},               // "/O"
    {"error, dev ", 9},             // "v ": the block layer's critical errors
    {"Sense Key : ", 9},            // " :"
    {"EXT4-fs error (device ", 14}, // "(d"
    {"errs: wr ", 3},               // "s:"
    {"(sct 0x", 1},                 // "sc"
};
constexpr qsizetype kDecidingCount = qsizetype(std::size(kDecidingStrings));

constexpr bool pairsLieInside()
{
    for (const DecidingString& string : kDecidingStrings)
        if (string.rarePair < 0 || string.rarePair + 2 > qsizetype(string.text.size()))
            return false;
    return true;
}
static_assert(pairsLieInside());

// Sixteen bytes compared at once (SSE2 on x86-64, NEON on arm64; the compiler lowers it elsewhere).
using Bytes = unsigned char __attribute__((vector_size(16)));
constexpr qsizetype kBlock = qsizetype(sizeof(Bytes));

struct PairBytes {
    Bytes first[kDecidingCount];
    Bytes second[kDecidingCount];
    bool startsPair[256]; // for the last bytes of a buffer, looked at one by one
};

const PairBytes& pairBytes()
{
    static const PairBytes pairs = [] {
        PairBytes made{};
        for (qsizetype i = 0; i < kDecidingCount; ++i) {
            made.startsPair[uchar(kDecidingStrings[i].text[size_t(kDecidingStrings[i].rarePair)])] = true;
            for (qsizetype j = 0; j < kBlock; ++j) {
                made.first[i][j] = uchar(kDecidingStrings[i].text[size_t(kDecidingStrings[i].rarePair)]);
                made.second[i][j] = uchar(kDecidingStrings[i].text[size_t(kDecidingStrings[i].rarePair + 1)]);
            }
        }
        return made;
    }();
    return pairs;
}

// Whether a deciding string lies in data with its rare pair at pairAt (pairAt + 1 < size).
bool decidingStringAt(const char* data, qsizetype size, qsizetype pairAt)
{
    for (const DecidingString& string : kDecidingStrings) {
        const qsizetype start = pairAt - string.rarePair;
        const qsizetype length = qsizetype(string.text.size());
        const char* pair = string.text.data() + string.rarePair;
        if (data[pairAt] == pair[0] && data[pairAt + 1] == pair[1] && start >= 0 && start + length <= size &&
            memcmp(data + start, string.text.data(), size_t(length)) == 0)
            return true;
    }
    return false;
}

// Counts I/O error lines into the disk list of one run; the disk of each device name is looked up
// once per run (a failing disk can log thousands of lines, each lookup walks sysfs).
class IoErrorCounter {
public:
    IoErrorCounter(QList<DiskEntry>& disks, const orvane::platform::DiskInventory& inventory)
        : disks_(disks), inventory_(inventory)
    {
    }

    // Counts the lines of buffer that report an I/O error; a line without a break at the end
    // counts as a line.
    void scan(QByteArrayView buffer)
    {
        forEachCandidateLine(buffer, [this](QByteArrayView line) {
            countLine(line.first(std::min(line.size(), kLongestLine)));
        });
    }

private:
    void countLine(QByteArrayView line)
    {
        const std::optional<QString> device = ioErrorDevice(line);
        if (!device)
            return;
        auto known = wholeDisks_.constFind(*device);
        if (known == wholeDisks_.cend()) {
            QString disk = inventory_.wholeDiskOf(*device);
            if (disk.isEmpty())
                disk = wholeDiskByName(*device);
            known = wholeDisks_.insert(*device, disk);
        }
        for (DiskEntry& entry : disks_)
            if (entry.disk == *known)
                ++entry.count;
    }

    QList<DiskEntry>& disks_;
    const orvane::platform::DiskInventory& inventory_;
    QHash<QString, QString> wholeDisks_;
};

// Feeds a part of a log file through fixed-size chunks; counts only lines whose end it has seen
// (unless the part ends the file for good) and notes where the first unfinished line starts.
struct PartResult {
    bool complete = false;
    qint64 lineEnd = 0; // offset after the last line counted
    int errorIndicator = 0;
};

PartResult countPart(FILE* file, qint64 start, qint64 end, bool finalPart, IoErrorCounter& counter,
                     qsizetype chunkSize)
{
    PartResult result;
    result.lineEnd = start;
    if (end <= start) {
        result.complete = true;
        return result;
    }
    if (fseeko(file, start, SEEK_SET) != 0) {
        result.errorIndicator = ferror(file);
        return result;
    }
    QByteArray buffer;
    QByteArray overlongHead; // the judged start of a line longer than kLongestLine
    qsizetype carried = 0;   // bytes of an unfinished line kept from the previous chunk
    bool skipping = false;   // inside an overlong line
    qint64 position = start;
    qint64 lineStart = start; // where the unfinished line begins
    while (position < end) {
        const qsizetype want = qsizetype(std::min<qint64>(chunkSize, end - position));
        buffer.resize(carried + want);
        const size_t got = fread(buffer.data() + carried, 1, size_t(want), file);
        if (got == 0)
            break;
        position += qint64(got);
        const qsizetype filled = carried + qsizetype(got);
        qsizetype begin = 0;
        if (skipping) {
            while (begin < filled && !isLineBreak(buffer[begin]))
                ++begin;
            if (begin == filled) {
                carried = 0;
                continue; // still inside it
            }
            counter.scan(overlongHead);
            skipping = false;
        }
        qsizetype lastBreak = filled;
        while (lastBreak > begin && !isLineBreak(buffer[lastBreak - 1]))
            --lastBreak;
        counter.scan(QByteArrayView(buffer.constData() + begin, lastBreak - begin));
        const qsizetype unfinished = std::max(lastBreak, begin);
        const qsizetype rest = filled - unfinished;
        lineStart = position - rest;
        if (rest > kLongestLine) {
            // Longer than any line the kernel prints: its start is kept and the rest skipped, so
            // memory stays bounded; it counts once its end is seen.
            overlongHead = QByteArray(buffer.constData() + unfinished, kLongestLine);
            skipping = true;
            carried = 0;
        } else {
            carried = rest;
            memmove(buffer.data(), buffer.constData() + unfinished, size_t(carried));
        }
    }
    result.errorIndicator = ferror(file);
    if (position != end)
        return result;
    result.complete = true;
    if (finalPart) {
        // Nothing more will be written to it: its last line counts as it is.
        counter.scan(skipping ? QByteArrayView(overlongHead) : QByteArrayView(buffer.constData(), carried));
        result.lineEnd = end;
    } else {
        result.lineEnd = lineStart;
    }
    return result;
}

constexpr qint64 kTailLength = 64;

// The bytes of file just before offset (at most kTailLength); nothing when they cannot be read.
QByteArray tailBefore(FILE* file, qint64 offset)
{
    const qint64 from = std::max<qint64>(0, offset - kTailLength);
    QByteArray tail(offset - from, Qt::Uninitialized);
    if (tail.isEmpty() || fseeko(file, from, SEEK_SET) != 0 ||
        fread(tail.data(), 1, size_t(tail.size()), file) != size_t(tail.size()))
        return {};
    return tail;
}

// Closes a file when its owner goes; a function type as deleter would drop fclose's attributes.
struct FileCloser {
    void operator()(FILE* file) const { fclose(file); }
};
using OpenFile = std::unique_ptr<FILE, FileCloser>;

qint64 fileSize(FILE* file)
{
    if (fseeko(file, 0, SEEK_END) != 0)
        return -1;
    return ftello(file);
}

// The file a rotation moved the measured file to: "<name>.1", else another file of the same
// folder whose name starts with the log's name ("kern.log-20261216").
QString rotatedFile(const QString& logPath, const FileIdentity& measured)
{
    const QString first = logPath + QStringLiteral(".1");
    if (orvane::platform::fileIdentity(first) == measured)
        return first;
    const QFileInfo info(logPath);
    const QDir folder = info.dir();
    for (const QString& name : folder.entryList({info.fileName() + QLatin1Char('*')}, QDir::Files)) {
        const QString path = folder.filePath(name);
        if (name != info.fileName() && orvane::platform::fileIdentity(path) == measured)
            return path;
    }
    return {};
}

void warnIncompleteRead(const QString& path, int errorIndicator, qint64 start, qint64 end)
{
    orvane::log::warning(
        QStringLiteral("Warning: skipping I/O-Error check: actual read from %1 for I/O-Error "
                       "check failed %2 %3 %4 %5!")
            .arg(path)
            .arg(errorIndicator)
            .arg(start)
            .arg(end)
            .arg(end - start));
}

std::optional<qint64> integerValue(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::LongLong:
        return value.toLongLong();
    case QMetaType::ULongLong:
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
    if (position.cursor.isEmpty())
        return position; // the parts of a position before the oldest message mean nothing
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
    prefs.insert(QLatin1String(kJournalCursorKey), position.cursor);
    const auto text = [&](const char* key, const QString& value) {
        if (position.cursor.isEmpty() || value.isEmpty())
            prefs.remove(QLatin1String(key));
        else
            prefs.insert(QLatin1String(key), value);
    };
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

std::span<const IoErrorForm> ioErrorForms()
{
    return kForms;
}

void forEachCandidateLine(QByteArrayView buffer, const std::function<void(QByteArrayView)>& found)
{
    const char* data = buffer.data();
    const qsizetype size = buffer.size();
    const PairBytes& table = pairBytes();
    // Held in registers through the loop (sixteen on x86-64: twelve of them for the pairs).
    Bytes first[kDecidingCount];
    Bytes second[kDecidingCount];
    std::copy(std::begin(table.first), std::end(table.first), first);
    std::copy(std::begin(table.second), std::end(table.second), second);
    // Reports the line around a deciding string's pair; returns where the scan goes on.
    const auto report = [&](qsizetype pairAt) {
        qsizetype start = pairAt;
        while (start > 0 && !isLineBreak(data[start - 1]))
            --start;
        qsizetype end = pairAt;
        while (end < size && !isLineBreak(data[end]))
            ++end;
        found(QByteArrayView(data + start, end - start));
        return end;
    };
    qsizetype at = 0;
    while (at + kBlock < size) { // the second load reads one byte further
        Bytes here;
        Bytes next;
        memcpy(&here, data + at, sizeof(Bytes));
        memcpy(&next, data + at + 1, sizeof(Bytes));
        Bytes hits = Bytes((here == first[0]) & (next == second[0]));
#pragma GCC unroll 8
        for (qsizetype i = 1; i < kDecidingCount; ++i)
            hits |= Bytes((here == first[i]) & (next == second[i]));
        quint64 halves[2];
        memcpy(halves, &hits, sizeof(halves));
        qsizetype resume = at + kBlock;
        if (halves[0] | halves[1]) {
            for (qsizetype i = 0; i < kBlock; ++i) {
                if (hits[i] && decidingStringAt(data, size, at + i)) {
                    resume = report(at + i);
                    break;
                }
            }
        }
        at = resume;
    }
    while (at + 1 < size)
        at = table.startsPair[uchar(data[at])] && decidingStringAt(data, size, at) ? report(at) : at + 1;
}

std::optional<IoErrorMatch> matchIoError(QByteArrayView line)
{
    if (line.size() < 10)
        return std::nullopt;
    static const std::vector<QRegularExpression> patterns = [] {
        std::vector<QRegularExpression> compiled;
        for (const IoErrorForm& form : kForms)
            compiled.emplace_back(QString::fromLatin1(form.pattern));
        return compiled;
    }();
    for (size_t i = 0; i < std::size(kForms); ++i) {
        if (!line.contains(QByteArrayView(kForms[i].trigger)))
            continue;
        // A line that is not valid UTF-8 counts for nothing (the rest of the log still counts).
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString text = decoder.decode(line);
        if (decoder.hasError() || text.size() < 10)
            return std::nullopt;
        for (size_t j = i; j < std::size(kForms); ++j) {
            if (!line.contains(QByteArrayView(kForms[j].trigger)))
                continue;
            const QRegularExpressionMatch match = patterns[j].match(text);
            if (!match.hasMatch())
                continue;
            QString device;
            for (int group = 1; group <= match.lastCapturedIndex(); ++group)
                device += match.captured(group);
            return IoErrorMatch{device, QString::fromLatin1(kForms[j].name)};
        }
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<QString> ioErrorDevice(QByteArrayView line)
{
    if (const std::optional<IoErrorMatch> match = matchIoError(line))
        return match->device;
    return std::nullopt;
}

int ioErrorCheck(const QString& logPath, FilePosition& position, QList<DiskEntry>& disks,
                 const orvane::platform::DiskInventory& inventory, qsizetype chunkSize)
{
    FILE* file = fopen(QFile::encodeName(logPath).constData(), "rbe");
    if (!file) {
        orvane::log::warning(
            QStringLiteral(
                "Warning: could not open the system logfile %1 for checking for I/O-Errors. Errno: %2")
                .arg(logPath)
                .arg(errno));
        return 2;
    }
    const OpenFile closer(file);
    const std::optional<FileIdentity> identity = orvane::platform::fileIdentity(file);
    const qint64 end = fileSize(file);
    if (end < 0) {
        warnIncompleteRead(logPath, ferror(file), position.offset, position.offset);
        return 2;
    }

    QList<DiskEntry> counted = disks; // taken over only when every part was read
    IoErrorCounter counter(counted, inventory);
    qint64 start = 0;
    if (!position.identity || position.identity == identity) {
        // The same file (or a position kept before identities were): a file that shrank, or no
        // longer holds the bytes it held before the offset, was truncated or replaced and is read
        // from its start.
        start = position.offset < 0 || position.offset > end ? 0 : position.offset;
        if (start > 0 && !position.tail.isEmpty() && tailBefore(file, start) != position.tail)
            start = 0;
    } else if (const QString rotated = rotatedFile(logPath, *position.identity); !rotated.isEmpty()) {
        // Rotated: the rest of the old file first, then the new one from its start.
        FILE* old = fopen(QFile::encodeName(rotated).constData(), "rbe");
        if (!old) {
            warnIncompleteRead(rotated, errno, position.offset, position.offset);
            return 2;
        }
        const OpenFile oldCloser(old);
        const qint64 oldEnd = fileSize(old);
        const qint64 oldStart = position.offset < 0 || position.offset > oldEnd ? 0 : position.offset;
        const PartResult rest = countPart(old, oldStart, oldEnd, true, counter, chunkSize);
        if (oldEnd < 0 || !rest.complete) {
            warnIncompleteRead(rotated, rest.errorIndicator, oldStart, oldEnd);
            return 2;
        }
    } else if (position.path != logPath) {
        // Another file than the one measured (a fallback, or another file named): nothing older
        // than this first look counts, and no offset of the other file is used on it.
        position = {end, logPath, identity, tailBefore(file, end)};
        return 0;
    }
    // else: a new file in the measured file's place, read from its start.

    const PartResult part = countPart(file, start, end, false, counter, chunkSize);
    if (!part.complete) {
        warnIncompleteRead(logPath, part.errorIndicator, start, end);
        return 2;
    }
    position = {part.lineEnd, logPath, identity, tailBefore(file, part.lineEnd)};
    disks = counted;
    return 0;
}

int journalCheck(orvane::platform::KernelJournal& journal, std::optional<JournalPosition>& position,
                 QList<DiskEntry>& disks, const orvane::platform::DiskInventory& inventory)
{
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

QByteArray couldNotCheck(const QString& reason)
{
    return QStringLiteral("Could not check for Disk I/O Errors (refusing to run as root: %1)")
        .arg(printableName(reason))
        .toUtf8();
}

int run(const Environment& environment, QByteArray& output)
{
    const QString prefsPath = orvane::paths::fennickPrefsFile();
    const orvane::plist::DictionaryResult stored = orvane::plist::readDictionary(prefsPath);
    QVariantMap prefs = stored.ok() ? stored.value : QVariantMap();
    if (!stored.ok() && stored.error != orvane::plist::ReadError::Missing)
        orvane::log::warning(
            QStringLiteral("Warning: %1; starting from the log's current end").arg(stored.message));

    // The source: a file named in the position file, else the journal, else the first readable file.
    QString logPath;
    if (const QVariant configured = prefs.value(QLatin1String(kLogFileKey));
        configured.typeId() == QMetaType::QString && !configured.toString().isEmpty()) {
        logPath = configured.toString();
    } else if (!environment.journal) {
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
        journalPosition = storedJournalPosition(prefs);
    } else if (!stored.ok()) {
        // The first run looks at nothing older than itself.
        position = {QFileInfo(logPath).size(), logPath, orvane::platform::fileIdentity(logPath), {}};
    } else if (!integerValue(prefs.value(QLatin1String(kFilesizeKey)))) {
        orvane::log::warning(QStringLiteral("Warning: preferences existed but no filesize key"));
        position = {0, logPath, std::nullopt, {}};
    } else {
        position = storedFilePosition(prefs);
    }

    std::optional<QList<DiskEntry>> disks =
        buildListOfHarddisks(*environment.inventory, LogicalVolumes::WithMembers);
    if (!disks) {
        output += "Could not check for Disk I/O Errors";
        return 2;
    }
    const int status =
        fromJournal ? journalCheck(*environment.journal, journalPosition, *disks, *environment.inventory)
                    : ioErrorCheck(logPath, position, *disks, *environment.inventory, environment.chunkSize);
    if (status != 0) {
        output += "Could not check for Disk I/O Errors";
        return 2;
    }
    if (fromJournal)
        storeJournalPosition(prefs, *journalPosition);
    else
        storeFilePosition(prefs, position);

    // Results are printed only once the position is kept: a position that was not saved would
    // count the same lines again next time.
    QString error;
    if (!orvane::plist::writeFile(prefsPath, prefs, &error)) {
        orvane::log::warning(QStringLiteral("Warning: could not save %1: %2").arg(prefsPath, error));
        output += "Could not check for Disk I/O Errors (position not saved)";
        return 2;
    }
    outputResults(*disks, output);
    return 0;
}

} // namespace fennick
