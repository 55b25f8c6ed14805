#pragma once

#include <QByteArrayView>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

// The kernel's messages as the systemd journal keeps them (sd-journal, kernel transport, every boot).
namespace orvane::platform {

struct JournalRead {
    enum class Status {
        Read,       // every kernel message after the start was delivered
        Unreadable, // the journal could not be opened or read to its end
        CursorGone, // the message the cursor names is no longer in the journal (vacuumed, or another journal)
    };
    Status status = Status::Unreadable;
    QString cursor;  // where the next read starts: the last kernel message delivered (Read only)
    QString message; // why, for the log (Unreadable, CursorGone)
};

class KernelJournal {
public:
    virtual ~KernelJournal() = default;

    // Names the journal in log lines: its folder, or "the system journal".
    virtual QString name() const = 0;

    // Delivers the text of every kernel message after `after`, oldest first, to `message`.
    // Without a cursor nothing is delivered and the cursor of the newest kernel message is returned
    // (the journal's end); an empty cursor reads from the oldest message the journal holds. A
    // result without a cursor (empty) means the journal held no kernel message to stand on.
    virtual JournalRead readKernelMessages(const std::optional<QString>& after,
                                           const std::function<void(QByteArrayView)>& message) = 0;
};

// The journal files in one folder (ORVANE_JOURNAL_DIR: journals copied from another machine, tests).
std::unique_ptr<KernelJournal> journalInDirectory(const QString& folder);

// ORVANE_JOURNAL_DIR when set; else the system's journal when the system keeps one (journal files
// under /var/log/journal or /run/log/journal); else nothing.
std::unique_ptr<KernelJournal> systemKernelJournal();

} // namespace orvane::platform
