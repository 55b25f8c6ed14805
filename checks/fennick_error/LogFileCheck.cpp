#include "LogFileCheck.h"

#include "IoErrorLines.h"
#include "Log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

using orvane::platform::FileIdentity;

namespace fennick {
namespace {

// Whether the bytes of line from at have shape: 'd' a digit, 'A' an upper-case and 'a' a
// lower-case ASCII letter, '_' a digit or a blank, anything else itself. Moves at past them.
// Inlined with the shape known, so each byte's test is a comparison or two.
template <size_t N>
[[gnu::always_inline]] inline bool hasShape(QByteArrayView line, qsizetype& at, const char (&text)[N])
{
    constexpr size_t length = N - 1;
    const std::string_view shape(text, length);
    if (line.size() - at < qsizetype(length))
        return false;
#pragma GCC unroll 32
    for (size_t i = 0; i < length; ++i) {
        const char c = line[at + qsizetype(i)];
        const bool digit = c >= '0' && c <= '9';
        bool fits = false;
        switch (shape[i]) {
        case 'd':
            fits = digit;
            break;
        case '_':
            fits = digit || c == ' ';
            break;
        case 'A':
            fits = c >= 'A' && c <= 'Z';
            break;
        case 'a':
            fits = c >= 'a' && c <= 'z';
            break;
        default:
            fits = c == shape[i];
        }
        if (!fits)
            return false;
    }
    at += qsizetype(shape.size());
    return true;
}

// Moves at past a fraction of a second (".123456"), when one follows.
void skipFraction(QByteArrayView line, qsizetype& at)
{
    if (at + 1 < line.size() && line[at] == '.' && line[at + 1] >= '0' && line[at + 1] <= '9') {
        at += 2;
        while (at < line.size() && line[at] >= '0' && line[at] <= '9')
            ++at;
    }
}

// Moves at past the time stamp a line starts with: traditional ("Dec  6 09:00:01") or RFC 3339
// ("2026-12-18T10:00:00.123456+00:00", "…Z").
bool skipTimestamp(QByteArrayView line, qsizetype& at)
{
    if (hasShape(line, at, "Aaa _d dd:dd:dd")) {
        skipFraction(line, at);
        return true;
    }
    if (!hasShape(line, at, "dddd-dd-ddTdd:dd:dd"))
        return false;
    skipFraction(line, at);
    if (at < line.size() && line[at] == 'Z') {
        ++at;
        return true;
    }
    return hasShape(line, at, "+dd:dd") || hasShape(line, at, "-dd:dd");
}

// Counts the kernel's I/O error lines of buffer.
void countKernelLines(QByteArrayView buffer, IoErrorCounter& counter)
{
    forEachCandidateLine(buffer, [&counter](QByteArrayView line) {
        if (const std::optional<QByteArrayView> message = kernelMessage(line))
            counter.count(*message);
    });
}

// Closes a file when its owner goes; a function type as deleter would drop fclose's attributes.
struct FileCloser {
    void operator()(FILE* file) const { fclose(file); }
};
using OpenFile = std::unique_ptr<FILE, FileCloser>;

OpenFile openLog(const QString& path)
{
    return OpenFile(fopen(QFile::encodeName(path).constData(), "rbe"));
}

qint64 fileSize(FILE* file)
{
    if (fseeko(file, 0, SEEK_END) != 0)
        return -1;
    return ftello(file);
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

// The files a rotation leaves beside the log: "<name>.1" first, then the others of the same folder
// whose names start with the log's name ("kern.log-20261216", "kern.log.2"), newest first.
QStringList rotatedCandidates(const QString& logPath)
{
    const QFileInfo info(logPath);
    const QDir folder = info.dir();
    QStringList candidates{logPath + QStringLiteral(".1")};
    for (const QString& name :
         folder.entryList({info.fileName() + QLatin1Char('*')}, QDir::Files, QDir::Time)) {
        const QString path = folder.filePath(name);
        if (name != info.fileName() && !candidates.contains(path))
            candidates.append(path);
    }
    return candidates;
}

// The file a rotation renamed the measured file to.
QString renamedFile(const QString& logPath, const FileIdentity& measured)
{
    for (const QString& path : rotatedCandidates(logPath))
        if (orvane::platform::fileIdentity(path) == measured)
            return path;
    return {};
}

// The copy a rotation that copies the log and then truncates it made: the file that holds, just
// before the position's offset, the bytes the log held there.
QString copiedFile(const QString& logPath, const FilePosition& position)
{
    if (position.tail.isEmpty())
        return {}; // nothing to recognise it by
    for (const QString& path : rotatedCandidates(logPath)) {
        const OpenFile copy = openLog(path);
        if (copy && fileSize(copy.get()) >= position.offset &&
            tailBefore(copy.get(), position.offset) == position.tail)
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
            countKernelLines(overlongHead, counter);
            skipping = false;
        }
        qsizetype lastBreak = filled;
        while (lastBreak > begin && !isLineBreak(buffer[lastBreak - 1]))
            --lastBreak;
        countKernelLines(QByteArrayView(buffer.constData() + begin, lastBreak - begin), counter);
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
        countKernelLines(
            skipping ? QByteArrayView(overlongHead) : QByteArrayView(buffer.constData(), carried), counter);
        result.lineEnd = end;
    } else {
        result.lineEnd = lineStart;
    }
    return result;
}

// Counts what a file that is no longer written to holds from offset to its end.
bool countRest(const QString& path, qint64 offset, IoErrorCounter& counter, qsizetype chunkSize)
{
    const OpenFile file = openLog(path);
    if (!file) {
        warnIncompleteRead(path, errno, offset, offset);
        return false;
    }
    const qint64 end = fileSize(file.get());
    const qint64 start = offset < 0 || offset > end ? 0 : offset;
    const PartResult rest = countPart(file.get(), start, end, true, counter, chunkSize);
    if (end < 0 || !rest.complete) {
        warnIncompleteRead(path, rest.errorIndicator, start, end);
        return false;
    }
    return true;
}

} // namespace

std::optional<QByteArrayView> kernelMessage(QByteArrayView line)
{
    qsizetype at = 0;
    if (!skipTimestamp(line, at) || at >= line.size() || line[at] != ' ')
        return std::nullopt;
    const qsizetype host = ++at;
    while (at < line.size() && line[at] != ' ')
        ++at;
    if (at == host || at == line.size())
        return std::nullopt;
    constexpr QByteArrayView tag = "kernel:";
    QByteArrayView rest = line.sliced(at + 1);
    if (!rest.startsWith(tag))
        return std::nullopt;
    rest = rest.sliced(tag.size());
    if (rest.isEmpty())
        return rest;
    if (rest.front() != ' ')
        return std::nullopt; // "kernel:x" is another tag
    return rest.sliced(1);
}

int ioErrorCheck(const QString& logPath, FilePosition& position, QList<DiskEntry>& disks,
                 const orvane::platform::DiskInventory& inventory, qsizetype chunkSize)
{
    const OpenFile file = openLog(logPath);
    if (!file) {
        orvane::log::warning(
            QStringLiteral(
                "Warning: could not open the system logfile %1 for checking for I/O-Errors. Errno: %2")
                .arg(logPath)
                .arg(errno));
        return 2;
    }
    const std::optional<FileIdentity> identity = orvane::platform::fileIdentity(file.get());
    const qint64 end = fileSize(file.get());
    if (end < 0) {
        warnIncompleteRead(logPath, ferror(file.get()), position.offset, position.offset);
        return 2;
    }

    QList<DiskEntry> counted = disks; // taken over only when every part was read
    IoErrorCounter counter(counted, inventory);
    qint64 start = 0;
    if (!position.identity || position.identity == identity) {
        // The same file (or a position kept before identities were). One that shrank, or no longer
        // holds the bytes it held before the offset, was truncated and is read from its start; a
        // rotation that copies it before truncating it left what was written since the last check
        // in the copy.
        start = position.offset < 0 ? 0 : position.offset;
        const bool truncated = start > end || (start > 0 && !position.tail.isEmpty() &&
                                               tailBefore(file.get(), start) != position.tail);
        if (truncated) {
            if (const QString copy = copiedFile(logPath, position);
                !copy.isEmpty() && !countRest(copy, position.offset, counter, chunkSize))
                return 2;
            start = 0;
        }
    } else if (const QString renamed = renamedFile(logPath, *position.identity); !renamed.isEmpty()) {
        // Rotated: the rest of the old file first, then the new one from its start.
        if (!countRest(renamed, position.offset, counter, chunkSize))
            return 2;
    } else if (position.path != logPath) {
        // Another file than the one measured (a fallback, or another file named): nothing older
        // than this first look counts, and no offset of the other file is used on it.
        position = {end, logPath, identity, tailBefore(file.get(), end)};
        return 0;
    }
    // else: a new file in the measured file's place, read from its start.

    const PartResult part = countPart(file.get(), start, end, false, counter, chunkSize);
    if (!part.complete) {
        warnIncompleteRead(logPath, part.errorIndicator, start, end);
        return 2;
    }
    position = {part.lineEnd, logPath, identity, tailBefore(file.get(), part.lineEnd)};
    disks = counted;
    return 0;
}

} // namespace fennick
