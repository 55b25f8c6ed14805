/*
 * Reads kernel messages out of systemd journal files and hands their text to a callback, returning
 * the position from which a later read can go on. A read opens the journal afresh, filters it to
 * the kernel transport, picks a starting place from the caller's position, walks forward and
 * captures the position of the entry it ends on. No journal handle outlives a call, so continuity
 * between reads rests on the position the caller keeps. When a cursor no longer leads to its
 * message, the place is found by time, provided the journal holds something of the same machine or
 * boot.
 */
#include "KernelJournal.h"
#include "TimeZones.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>

#include <systemd/sd-journal.h>

namespace orvane::platform {
namespace {

constexpr char kKernelTransport[] = "_TRANSPORT=kernel";
constexpr char kMessageField[] = "MESSAGE";
// sizeof counts the terminating null, hence the minus one: the prefix is 8 bytes. sd-journal
// returns a field as "NAME=value", so this much is skipped to reach the text.
constexpr size_t kMessagePrefix = sizeof("MESSAGE=") - 1;

// sd-journal calls return a negative errno instead of setting errno, so the sign is turned before
// strerror.
QString errorText(int negativeErrno)
{
    return QString::fromLocal8Bit(strerror(-negativeErrno));
}

// A 128-bit id as the journal prints it: 32 lower-case hexadecimal digits.
bool isId128(const QString& text)
{
    if (text.size() != 32)
        return false;
    for (const QChar c : text)
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
              (c >= QLatin1Char('a') && c <= QLatin1Char('f'))))
            return false;
    return true;
}

// An empty folder_ selects the local system journal; otherwise only the files in that folder are
// opened.
class SdKernelJournal : public KernelJournal {
public:
    explicit SdKernelJournal(QString folder) : folder_(std::move(folder)) {}

    QString name() const override
    {
        return folder_.isEmpty() ? QStringLiteral("the system journal") : folder_;
    }

    JournalRead readKernelMessages(const std::optional<JournalPosition>& after,
                                   const std::function<void(QByteArrayView)>& message) override
    {
        sd_journal* journal = nullptr;
        const int opened =
            folder_.isEmpty()
                ? sd_journal_open(&journal, SD_JOURNAL_LOCAL_ONLY | SD_JOURNAL_SYSTEM)
                : sd_journal_open_directory(&journal, QFile::encodeName(folder_).constData(), 0);
        if (opened < 0)
            return failure(QStringLiteral("cannot open %1: %2").arg(name(), errorText(opened)));
        const std::unique_ptr<sd_journal, decltype(&sd_journal_close)> closer(journal, sd_journal_close);

        // Files that cannot be opened (permissions, not journal files) are left out silently by
        // sd-journal: a journal with no file it could open is unreadable, not empty.
        uint64_t usage = 0;
        if (sd_journal_get_usage(journal, &usage) < 0 || usage == 0)
            return failure(QStringLiteral("no journal file of %1 could be opened").arg(name()));
        // A size of 0 makes sd-journal take the match as a null-terminated string. The filter
        // applies to each later step through the entries, so the loop below needs no transport
        // check of its own.
        if (const int r = sd_journal_add_match(journal, kKernelTransport, 0); r < 0)
            return failure(errorText(r));

        if (!after) // first look at this journal: stand on its newest kernel message, read nothing
            return standOnNewest(journal, JournalRead::Start::End, {});

        JournalRead result;
        result.status = JournalRead::Status::Read;
        // Starting from the caller's position means that a read which finds nothing new after a
        // time search or in an empty journal gives back a usable place rather than an empty one.
        result.position = *after;
        bool skipToRealtime = false;
        if (after->cursor.isEmpty()) {
            result.start = JournalRead::Start::Oldest;
            if (const int r = sd_journal_seek_head(journal); r < 0)
                return failure(errorText(r));
        } else {
            const QByteArray cursor = after->cursor.toUtf8();
            // The first entry from there is the cursor's own message when the seek found it.
            int r = sd_journal_seek_cursor(journal, cursor.constData());
            // A seek only sets the place; an entry is current once next has stepped onto it. The
            // loop further down then steps again, which is why the cursor's own message is not
            // delivered twice.
            if (r >= 0)
                r = sd_journal_next(journal);
            // -EINVAL is let through: a cursor that sd-journal cannot parse is treated like one
            // whose message is gone, and the search by time gets its chance.
            if (r < 0 && r != -EINVAL)
                return failure(errorText(r));
            // A seek may land on a neighbouring entry when the exact one is missing, so landing
            // somewhere is not enough: the entry has to match the cursor.
            if (r > 0 && sd_journal_test_cursor(journal, cursor.constData()) > 0) {
                result.start = JournalRead::Start::Cursor;
            } else {
                // Fill in what the cursor itself says where the position does not (a position
                // kept before the rest was).
                const JournalPosition decoded = decodeCursor(after->cursor);
                JournalPosition& position = result.position;
                if (!position.realtime)
                    position.realtime = decoded.realtime;
                if (!isId128(position.bootId))
                    position.bootId = decoded.bootId;
                if (position.seqnumId.isEmpty())
                    position.seqnumId = decoded.seqnumId;
                if (!position.seqnum)
                    position.seqnum = decoded.seqnum;

                const QString why = r > 0 ? QStringLiteral("the cursor leads to another message")
                                          : QStringLiteral("the cursor's message is not found");
                QString foreign;
                if (!position.realtime) {
                    foreign = QStringLiteral("%1, and its time is not known").arg(why);
                } else if (isId128(position.machineId)) {
                    const int held = holds(journal, "_MACHINE_ID", position.machineId);
                    if (held < 0)
                        return failure(errorText(held));
                    if (held == 0)
                        foreign =
                            QStringLiteral("it was taken on another machine (%1)").arg(position.machineId);
                } else {
                    // With neither a machine id nor a boot id nothing ties the position to this
                    // journal, and 0 sends it down the foreign path.
                    const int held =
                        isId128(position.bootId) ? holds(journal, "_BOOT_ID", position.bootId) : 0;
                    if (held < 0)
                        return failure(errorText(held));
                    if (held == 0)
                        foreign = QStringLiteral("%1, and nothing of its machine or boot is in %2")
                                      .arg(why, name());
                }
                if (!foreign.isEmpty())
                    return standOnNewest(journal, JournalRead::Start::EndForeign, foreign);

                result.start = JournalRead::Start::AfterRealtime;
                result.message =
                    QStringLiteral("%1 in %2; read from the first kernel message after %3")
                        .arg(why, name(),
                             QDateTime::fromMSecsSinceEpoch(qint64(*position.realtime / 1000), orvane::kUtc)
                                 .toString(Qt::ISODateWithMs));
                // This has to come after the calls to holds, which move the read place to the head
                // of the journal.
                if (const int seek = sd_journal_seek_realtime_usec(journal, *position.realtime); seek < 0)
                    return failure(errorText(seek));
                skipToRealtime = true;
            }
        }

        const QByteArray cursor = after->cursor.toUtf8();
        bool delivered = false;
        int r = 0;
        while ((r = sd_journal_next(journal)) > 0) {
            if (skipToRealtime) {
                // Messages up to the position's time were read before; so was the cursor's own.
                uint64_t realtime = 0;
                if (const int got = sd_journal_get_realtime_usec(journal, &realtime); got < 0)
                    return failure(errorText(got));
                // Example: with a position at 5000 and entries at 5000, 5000 and 5001, the first
                // two are skipped and delivery begins at 5001. The flag is then cleared for good,
                // so a later entry with an earlier time, as after the clock was set back, is still
                // delivered.
                if (realtime <= *result.position.realtime ||
                    sd_journal_test_cursor(journal, cursor.constData()) > 0)
                    continue;
                skipToRealtime = false;
            }
            // Set before the text is fetched, so that an entry without usable text still moves the
            // position on and is not met again by the next read.
            delivered = true;
            const void* data = nullptr;
            size_t length = 0;
            const int got = sd_journal_get_data(journal, kMessageField, &data, &length);
            if (got == -ENOENT || got == -EBADMSG || got == -EADDRNOTAVAIL)
                continue; // no text, or a damaged entry (skipped as journalctl skips it)
            if (got < 0)
                return failure(errorText(got));
            // The view points into memory that sd-journal owns and is valid only until the journal
            // is next used, so the callback must copy whatever it wants to keep.
            if (length >= kMessagePrefix)
                message(QByteArrayView(static_cast<const char*>(data) + kMessagePrefix,
                                       qsizetype(length - kMessagePrefix)));
        }
        if (r < 0)
            return failure(errorText(r));
        // The read position stays on the last entry delivered (or on the cursor's own message, whose
        // position is then taken whole: a position kept before its parts were gains them).
        if ((delivered || result.start == JournalRead::Start::Cursor) &&
            !currentPosition(journal, result.position))
            return failure(QStringLiteral("no cursor"));
        return result;
    }

private:
    static JournalRead failure(const QString& message)
    {
        // The position stays empty here, so a caller must look at the status before it replaces a
        // position it has kept.
        JournalRead result;
        result.status = JournalRead::Status::Unreadable;
        result.message = message;
        return result;
    }

    static JournalRead standOnNewest(sd_journal* journal, JournalRead::Start start, const QString& why)
    {
        JournalRead result;
        result.status = JournalRead::Status::Read;
        result.start = start;
        result.message = why;
        // The tail lies behind the last entry; stepping back once lands on the newest one that
        // passes the kernel match. If there is none, r is 0 and the cursor stays empty, which
        // makes a next read from that position begin at the oldest message.
        int r = sd_journal_seek_tail(journal);
        if (r >= 0)
            r = sd_journal_previous(journal);
        if (r < 0)
            return failure(errorText(r));
        if (r > 0 && !currentPosition(journal, result.position))
            return failure(QStringLiteral("no cursor"));
        return result;
    }

    // Whether the journal holds any message with field=value; the kernel match is restored after.
    static int holds(sd_journal* journal, const char* field, const QString& value)
    {
        // The kernel match has to go first: matches on different fields must all hold, and the
        // question here concerns messages of every transport.
        sd_journal_flush_matches(journal);
        const QByteArray match = QByteArray(field) + '=' + value.toLatin1();
        int r = sd_journal_add_match(journal, match.constData(), size_t(match.size()));
        if (r >= 0)
            r = sd_journal_seek_head(journal);
        if (r >= 0)
            r = sd_journal_next(journal);
        sd_journal_flush_matches(journal);
        if (const int restored = sd_journal_add_match(journal, kKernelTransport, 0); restored < 0)
            return restored;
        // Positive when a message was found, 0 when none was, negative errno on failure. The read
        // place has moved, so callers seek again before reading on.
        return r;
    }

    static bool currentPosition(sd_journal* journal, JournalPosition& out)
    {
        char* cursor = nullptr;
        if (sd_journal_get_cursor(journal, &cursor) < 0 || !cursor)
            return false;
        const QString text = QString::fromUtf8(cursor);
        // sd_journal_get_cursor allocates the string and leaves it to the caller to free.
        free(cursor);
        // The cursor supplies the sequence fields; realtime and boot id are then overwritten with
        // the entry's own values where the journal gives them.
        JournalPosition position = decodeCursor(text);
        position.cursor = text;
        uint64_t realtime = 0;
        if (sd_journal_get_realtime_usec(journal, &realtime) >= 0)
            position.realtime = realtime;
        uint64_t monotonic = 0;
        sd_id128_t boot;
        if (sd_journal_get_monotonic_usec(journal, &monotonic, &boot) >= 0) {
            char id[SD_ID128_STRING_MAX];
            position.bootId = QString::fromLatin1(sd_id128_to_string(boot, id));
        }
        const void* data = nullptr;
        size_t length = 0;
        constexpr size_t kMachinePrefix = sizeof("_MACHINE_ID=") - 1;
        if (sd_journal_get_data(journal, "_MACHINE_ID", &data, &length) >= 0 && length > kMachinePrefix)
            position.machineId = QString::fromLatin1(static_cast<const char*>(data) + kMachinePrefix,
                                                     qsizetype(length - kMachinePrefix));
        // Anything but a well-formed id is dropped, so that a later read falls back to comparing
        // the boot instead of searching for a machine that cannot match.
        if (!isId128(position.machineId))
            position.machineId.clear();
        out = position;
        return true;
    }

    QString folder_;
};

bool holdsJournalFiles(const QString& folder)
{
    QDir dir(folder);
    if (!dir.exists())
        return false;
    // journald keeps its files in one folder per machine id.
    for (const QString& machine : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        // Names ending in "~" are files journald set aside after finding them corrupt or not
        // cleanly closed; they can still hold readable messages.
        if (!QDir(dir.filePath(machine))
                 .entryList({QStringLiteral("*.journal"), QStringLiteral("*.journal~")}, QDir::Files)
                 .isEmpty())
            return true;
    }
    return false;
}

} // namespace

JournalPosition decodeCursor(const QString& cursor)
{
    JournalPosition position;
    for (const QString& field : cursor.split(QLatin1Char(';'))) {
        const qsizetype equals = field.indexOf(QLatin1Char('='));
        // Keys are a single letter, so "=" must be at index 1 and the value starts at index 2.
        // Other pieces, the empty one after a trailing ";" included, are passed over.
        if (equals != 1)
            continue;
        const QString value = field.mid(2);
        bool ok = false;
        switch (field.at(0).unicode()) {
        case 's':
            if (isId128(value))
                position.seqnumId = value;
            break;
        case 'b':
            if (isId128(value))
                position.bootId = value;
            break;
        case 'i':
            // Numbers in a cursor are hexadecimal without a prefix: "i=1f" gives 31, and "t=3e8"
            // gives 1000 microseconds. On a failed parse the field stays unset rather than
            // becoming 0.
            if (const quint64 number = value.toULongLong(&ok, 16); ok)
                position.seqnum = number;
            break;
        case 't':
            if (const quint64 number = value.toULongLong(&ok, 16); ok)
                position.realtime = number;
            break;
        default:
            break;
        }
    }
    return position;
}

std::unique_ptr<KernelJournal> journalInDirectory(const QString& folder)
{
    // The folder is not examined here; one that is missing or holds no journal shows up as
    // Unreadable at the first read. An empty name would select the system journal.
    return std::make_unique<SdKernelJournal>(folder);
}

std::unique_ptr<KernelJournal> systemKernelJournal()
{
    // The order matters: a named folder wins over a named kernel log file, and either one keeps
    // the system journal from being looked at.
    if (const QString folder = qEnvironmentVariable("ORVANE_JOURNAL_DIR"); !folder.isEmpty())
        return journalInDirectory(folder);
    if (!qEnvironmentVariableIsEmpty("ORVANE_KERNEL_LOG"))
        return nullptr; // a kernel log file named for this run
    // Only the presence of files is tested, not whether this process may read them, so a journal
    // returned from here can still report Unreadable.
    for (const char* folder : {"/var/log/journal", "/run/log/journal"})
        if (holdsJournalFiles(QString::fromLatin1(folder)))
            return std::make_unique<SdKernelJournal>(QString());
    return nullptr;
}

} // namespace orvane::platform
