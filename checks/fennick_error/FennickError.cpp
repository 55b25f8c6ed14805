#include "FennickError.h"

#include "Log.h"
#include "Paths.h"
#include "PropertyList.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace fennick {
namespace {

constexpr char kPhrase[] = "I/O error";
constexpr qsizetype kPhraseLength = sizeof(kPhrase) - 1;
// A line longer than this is judged on its first part (the device is named near the start).
constexpr qsizetype kLongestLine = 64 * 1024;

bool isLineBreak(char c)
{
    return c == '\n' || c == '\r';
}

// Adds one to every entry of the disk an I/O error line names.
void countLine(QByteArrayView line, QList<DiskEntry>& disks, const orvane::platform::DiskInventory& inventory)
{
    const std::optional<QString> device = ioErrorDevice(line);
    if (!device)
        return;
    QString disk = inventory.wholeDiskOf(*device);
    if (disk.isEmpty())
        disk = wholeDiskByName(*device);
    for (DiskEntry& entry : disks)
        if (entry.disk == disk)
            ++entry.count;
}

// Finds the phrase in the complete lines of buffer[0, end) and counts them.
void scanLines(QByteArrayView buffer, QList<DiskEntry>& disks,
               const orvane::platform::DiskInventory& inventory)
{
    const char* data = buffer.data();
    const qsizetype size = buffer.size();
    qsizetype from = 0;
    while (from < size) {
        const void* hit = memmem(data + from, size_t(size - from), kPhrase, kPhraseLength);
        if (!hit)
            return;
        const qsizetype at = static_cast<const char*>(hit) - data;
        qsizetype start = at;
        while (start > 0 && !isLineBreak(data[start - 1]))
            --start;
        qsizetype end = at + kPhraseLength;
        while (end < size && !isLineBreak(data[end]))
            ++end;
        countLine(QByteArrayView(data + start, std::min(end - start, kLongestLine)), disks, inventory);
        from = end;
    }
}

} // namespace

std::optional<QString> ioErrorDevice(QByteArrayView line)
{
    if (!line.contains(QByteArrayView(kPhrase)))
        return std::nullopt;
    // A line that is not valid UTF-8 counts for nothing (the rest of the log still counts).
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(line);
    if (decoder.hasError() || text.size() < 10)
        return std::nullopt;

    // The forms the kernel prints, most specific first.
    static const QRegularExpression forms[] = {
        QRegularExpression(QStringLiteral("\\(device ([A-Za-z0-9_\\-]+)\\)")),
        QRegularExpression(QStringLiteral("\\bdev(?:ice)? ([A-Za-z0-9_\\-]+)")),
        QRegularExpression(QStringLiteral("\\b([A-Za-z0-9_\\-]+): I/O error")),
    };
    for (const QRegularExpression& form : forms) {
        const QRegularExpressionMatch match = form.match(text);
        if (match.hasMatch())
            return match.captured(1);
    }
    return std::nullopt;
}

int ioErrorCheck(const QString& logPath, qint64& position, QList<DiskEntry>& disks,
                 const orvane::platform::DiskInventory& inventory, qsizetype chunkSize)
{
    FILE* file = fopen(QFile::encodeName(logPath).constData(), "rb");
    if (!file) {
        orvane::log::warning(
            QStringLiteral(
                "Warning: could not open the system logfile %1 for checking for I/O-Errors. Errno: %2")
                .arg(logPath)
                .arg(errno));
        return 2;
    }
    fseeko(file, 0, SEEK_END);
    const qint64 end = ftello(file);
    const qint64 last = position;
    if (end <= 0 || end == last) {
        fclose(file);
        return 0;
    }
    // A log that shrank was rotated or truncated: read it from the start.
    const qint64 start = end < last || last < 0 ? 0 : last;
    const qint64 wanted = end - start;
    fseeko(file, start, SEEK_SET);
    position = end;

    // Counted apart and taken over only when the whole part was read.
    QList<DiskEntry> counted = disks;
    QByteArray buffer;
    qsizetype carried = 0; // bytes of an unfinished line kept from the previous chunk
    bool skipping = false; // inside an overlong line whose start was judged already
    qint64 read = 0;
    while (read < wanted) {
        const qsizetype want = qsizetype(std::min<qint64>(chunkSize, wanted - read));
        buffer.resize(carried + want);
        const size_t got = fread(buffer.data() + carried, 1, size_t(want), file);
        if (got == 0)
            break;
        read += qint64(got);
        const qsizetype filled = carried + qsizetype(got);
        qsizetype begin = 0;
        if (skipping) {
            while (begin < filled && !isLineBreak(buffer[begin]))
                ++begin;
            if (begin == filled)
                continue; // still inside it
            skipping = false;
        }
        qsizetype lastBreak = filled;
        while (lastBreak > begin && !isLineBreak(buffer[lastBreak - 1]))
            --lastBreak;
        scanLines(QByteArrayView(buffer.constData() + begin, lastBreak - begin), counted, inventory);
        const qsizetype unfinished = std::max(lastBreak, begin);
        const qsizetype rest = filled - unfinished;
        if (rest > kLongestLine) {
            // Longer than any line the kernel prints: its start is judged now and the rest skipped,
            // so memory stays bounded and the line counts once.
            scanLines(QByteArrayView(buffer.constData() + unfinished, kLongestLine), counted, inventory);
            skipping = true;
            carried = 0;
        } else {
            carried = rest;
            memmove(buffer.data(), buffer.constData() + unfinished, size_t(carried));
        }
    }
    const int errorIndicator = ferror(file);
    fclose(file);
    if (read != wanted) {
        orvane::log::warning(
            QStringLiteral("Warning: skipping I/O-Error check: actual read from %1 for I/O-Error "
                           "check failed %2 %3 %4 %5!")
                .arg(logPath)
                .arg(errorIndicator)
                .arg(start)
                .arg(end)
                .arg(wanted));
        return 2;
    }
    scanLines(QByteArrayView(buffer.constData(), carried), counted, inventory);
    disks = counted;
    return 0;
}

qint64 outputResults(const QList<DiskEntry>& disks, QByteArray& output)
{
    qint64 total = 0;
    for (const DiskEntry& entry : disks) {
        if (entry.count == 0)
            continue;
        output += QStringLiteral("/dev/%1: %2: %3\n").arg(entry.disk, entry.name).arg(entry.count).toUtf8();
        total += entry.count;
    }
    if (total == 0)
        output += "No Recent Disk I/O Errors found";
    return total;
}

int run(const Environment& environment, QByteArray& output)
{
    const QString prefsPath = orvane::paths::fennickPrefsFile();
    const orvane::plist::DictionaryResult stored = orvane::plist::readDictionary(prefsPath);
    QVariantMap prefs = stored.ok() ? stored.value : QVariantMap();

    QStringList candidates = environment.logCandidates;
    if (const QVariant configured = prefs.value(QLatin1String(kLogFileKey));
        configured.typeId() == QMetaType::QString && !configured.toString().isEmpty())
        candidates.prepend(configured.toString());
    QString logPath = candidates.value(0);
    for (const QString& candidate : candidates) {
        if (QFileInfo(candidate).isReadable() && QFileInfo(candidate).isFile()) {
            logPath = candidate;
            break;
        }
    }
    if (logPath.isEmpty() || !QFileInfo(logPath).isReadable() || !QFileInfo(logPath).isFile()) {
        output += "Could not check for Disk I/O Errors (logfile unreadable)";
        return 2;
    }

    const QLatin1String filesizeKey(kFilesizeKey);
    if (!stored.ok()) {
        if (stored.error != orvane::plist::ReadError::Missing)
            orvane::log::warning(
                QStringLiteral("Warning: %1; starting from the log's current end").arg(stored.message));
        // The first run looks at nothing older than itself.
        prefs.insert(filesizeKey, qint64(QFileInfo(logPath).size()));
    } else if (const QVariant size = prefs.value(filesizeKey);
               size.typeId() != QMetaType::LongLong && size.typeId() != QMetaType::ULongLong) {
        orvane::log::warning(QStringLiteral("Warning: preferences existed but no filesize key"));
        prefs.insert(filesizeKey, qint64(0));
    }

    std::optional<QList<DiskEntry>> disks = buildListOfHarddisks(*environment.inventory, true);
    qint64 position = prefs.value(filesizeKey).toLongLong();
    if (!disks ||
        ioErrorCheck(logPath, position, *disks, *environment.inventory, environment.chunkSize) != 0) {
        output += "Could not check for Disk I/O Errors";
        return 2;
    }
    prefs.insert(filesizeKey, position);
    outputResults(*disks, output);
    QString error;
    if (!orvane::plist::writeFile(prefsPath, prefs, &error))
        orvane::log::warning(QStringLiteral("Warning: could not save %1: %2").arg(prefsPath, error));
    return 0;
}

} // namespace fennick
