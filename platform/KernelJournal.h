#pragma once

#include <QByteArrayView>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

// The kernel's messages as the systemd journal keeps them (sd-journal, kernel transport, every boot).
namespace orvane::platform {

// Where a read stopped: the journal's cursor of the last message read, and what it stands for, so
// that the place can be found again when the cursor no longer leads to it (its file vacuumed, files
// whose sequence numbers come from different sources, which sd-journal cannot order by cursor).
struct JournalPosition {
    QString cursor;                  // empty: before the journal's oldest message
    QString machineId;               // the message's _MACHINE_ID; empty when not known
    QString bootId;                  // the boot the message was logged in
    std::optional<quint64> realtime; // microseconds since 1970
    QString seqnumId;                // the sequence the message's number belongs to
    std::optional<quint64> seqnum;
};

// What a cursor names ("s=…;i=…;b=…;m=…;t=…;x=…"): the boot id, realtime and sequence fields
// it carries; the machine id is not in a cursor. Fields that are absent or malformed stay unset.
JournalPosition decodeCursor(const QString& cursor);

struct JournalRead {
    enum class Status {
        Read,       // every kernel message after the start was delivered
        Unreadable, // the journal could not be opened or read to its end
    };
    enum class Start {
        Cursor,        // the cursor led to its message: read on after it
        Oldest,        // an empty cursor: from the journal's oldest message
        AfterRealtime, // the cursor did not lead to its message: from the first kernel message after its time
        End,           // first look: nothing read, the position stands on the newest kernel message
        EndForeign,    // a position from elsewhere (another machine, nothing it names is here): as End
    };
    Status status = Status::Unreadable;
    Start start = Start::End;
    JournalPosition position; // where the next read starts: the last kernel message delivered (Read only)
    QString message;          // why, for the log (Unreadable, AfterRealtime, EndForeign)
};

class KernelJournal {
public:
    virtual ~KernelJournal() = default;

    // Names the journal in log lines: its folder, or "the system journal".
    virtual QString name() const = 0;

    // Delivers the text of every kernel message after `after`, oldest first, to `message`.
    // Without a position nothing is delivered and the newest kernel message's position is returned
    // (the journal's end); an empty cursor reads from the oldest message the journal holds. A
    // result without a cursor (empty) means the journal held no kernel message to stand on.
    // A cursor that does not lead to its own message is found again by its time: the first kernel
    // message strictly after it is read first (its own message, still there, is not read again).
    // That needs the position to be of this machine: a position whose machine id the journal holds
    // no message of, or (machine id not known) whose boot it holds no message of, starts at the end.
    virtual JournalRead readKernelMessages(const std::optional<JournalPosition>& after,
                                           const std::function<void(QByteArrayView)>& message) = 0;
};

// The journal files in one folder (ORVANE_JOURNAL_DIR: journals copied from another machine, tests).
std::unique_ptr<KernelJournal> journalInDirectory(const QString& folder);

// ORVANE_JOURNAL_DIR when set; else the system's journal when the system keeps one (journal files
// under /var/log/journal or /run/log/journal); else nothing.
std::unique_ptr<KernelJournal> systemKernelJournal();

} // namespace orvane::platform
