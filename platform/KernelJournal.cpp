#include "KernelJournal.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>

#include <systemd/sd-journal.h>

namespace orvane::platform {
namespace {

constexpr char kKernelTransport[] = "_TRANSPORT=kernel";
constexpr char kMessageField[] = "MESSAGE";
constexpr size_t kMessagePrefix = sizeof("MESSAGE=") - 1;

JournalRead failure(JournalRead::Status status, const QString& message)
{
    JournalRead result;
    result.status = status;
    result.message = message;
    return result;
}

QString errorText(int negativeErrno)
{
    return QString::fromLocal8Bit(strerror(-negativeErrno));
}

class SdKernelJournal : public KernelJournal {
public:
    explicit SdKernelJournal(QString folder) : folder_(std::move(folder)) {}

    QString name() const override
    {
        return folder_.isEmpty() ? QStringLiteral("the system journal") : folder_;
    }

    JournalRead readKernelMessages(const std::optional<QString>& after,
                                   const std::function<void(QByteArrayView)>& message) override
    {
        sd_journal* journal = nullptr;
        const int opened =
            folder_.isEmpty()
                ? sd_journal_open(&journal, SD_JOURNAL_LOCAL_ONLY | SD_JOURNAL_SYSTEM)
                : sd_journal_open_directory(&journal, QFile::encodeName(folder_).constData(), 0);
        if (opened < 0)
            return failure(JournalRead::Status::Unreadable,
                           QStringLiteral("cannot open %1: %2").arg(name(), errorText(opened)));
        const std::unique_ptr<sd_journal, decltype(&sd_journal_close)> closer(journal, sd_journal_close);

        // Files that cannot be opened (permissions, not journal files) are left out silently by
        // sd-journal: a journal with no file it could open is unreadable, not empty.
        uint64_t usage = 0;
        if (sd_journal_get_usage(journal, &usage) < 0 || usage == 0)
            return failure(JournalRead::Status::Unreadable,
                           QStringLiteral("no journal file of %1 could be opened").arg(name()));
        if (const int r = sd_journal_add_match(journal, kKernelTransport, 0); r < 0)
            return failure(JournalRead::Status::Unreadable, errorText(r));

        JournalRead result;
        result.status = JournalRead::Status::Read;
        if (!after) {
            // First look at this journal: stand on its newest kernel message, read nothing.
            int r = sd_journal_seek_tail(journal);
            if (r >= 0)
                r = sd_journal_previous(journal);
            if (r < 0)
                return failure(JournalRead::Status::Unreadable, errorText(r));
            if (r > 0 && !currentCursor(journal, result.cursor))
                return failure(JournalRead::Status::Unreadable, QStringLiteral("no cursor"));
            return result;
        }

        result.cursor = *after;
        if (after->isEmpty()) {
            if (const int r = sd_journal_seek_head(journal); r < 0)
                return failure(JournalRead::Status::Unreadable, errorText(r));
        } else {
            const QByteArray cursor = after->toUtf8();
            if (const int r = sd_journal_seek_cursor(journal, cursor.constData()); r < 0)
                return failure(JournalRead::Status::CursorGone,
                               QStringLiteral("cursor not usable: %1").arg(errorText(r)));
            // The first entry from there is the cursor's own message when the journal still holds it.
            const int r = sd_journal_next(journal);
            if (r < 0)
                return failure(JournalRead::Status::Unreadable, errorText(r));
            if (r == 0 || sd_journal_test_cursor(journal, cursor.constData()) <= 0)
                return failure(JournalRead::Status::CursorGone,
                               QStringLiteral("the message at the cursor is no longer in %1").arg(name()));
        }

        bool delivered = false;
        int r = 0;
        while ((r = sd_journal_next(journal)) > 0) {
            delivered = true;
            const void* data = nullptr;
            size_t length = 0;
            const int got = sd_journal_get_data(journal, kMessageField, &data, &length);
            if (got == -ENOENT || got == -EBADMSG || got == -EADDRNOTAVAIL)
                continue; // no text, or a damaged entry (skipped as journalctl skips it)
            if (got < 0)
                return failure(JournalRead::Status::Unreadable, errorText(got));
            if (length >= kMessagePrefix)
                message(QByteArrayView(static_cast<const char*>(data) + kMessagePrefix,
                                       qsizetype(length - kMessagePrefix)));
        }
        if (r < 0)
            return failure(JournalRead::Status::Unreadable, errorText(r));
        // The read position stays on the last entry delivered.
        if (delivered && !currentCursor(journal, result.cursor))
            return failure(JournalRead::Status::Unreadable, QStringLiteral("no cursor"));
        return result;
    }

private:
    static bool currentCursor(sd_journal* journal, QString& out)
    {
        char* cursor = nullptr;
        if (sd_journal_get_cursor(journal, &cursor) < 0 || !cursor)
            return false;
        out = QString::fromUtf8(cursor);
        free(cursor);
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
        if (!QDir(dir.filePath(machine))
                 .entryList({QStringLiteral("*.journal"), QStringLiteral("*.journal~")}, QDir::Files)
                 .isEmpty())
            return true;
    }
    return false;
}

} // namespace

std::unique_ptr<KernelJournal> journalInDirectory(const QString& folder)
{
    return std::make_unique<SdKernelJournal>(folder);
}

std::unique_ptr<KernelJournal> systemKernelJournal()
{
    if (const QString folder = qEnvironmentVariable("ORVANE_JOURNAL_DIR"); !folder.isEmpty())
        return journalInDirectory(folder);
    if (!qEnvironmentVariableIsEmpty("ORVANE_KERNEL_LOG"))
        return nullptr; // a kernel log file named for this run
    for (const char* folder : {"/var/log/journal", "/run/log/journal"})
        if (holdsJournalFiles(QString::fromLatin1(folder)))
            return std::make_unique<SdKernelJournal>(QString());
    return nullptr;
}

} // namespace orvane::platform
