#pragma once

#include "DiskList.h"
#include "IoErrorLines.h"
#include "KernelJournal.h"
#include "LogFileCheck.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <optional>

// The disk I/O error check: counts the kernel's I/O error messages per disk since the last run,
// from the systemd journal or from a kernel log file, and keeps its position between runs.
namespace fennick {

inline constexpr const char* kFilesizeKey = "IOErrorCheckLastCheckFilesize";
inline constexpr const char* kLogFileKey = "IOErrorCheckLogFile";
// The journal message the last check ended on; empty: read from the journal's oldest message.
inline constexpr const char* kJournalCursorKey = "IOErrorCheckJournalCursor";
// What that message is, to find the place again when the cursor no longer leads to it: the machine
// and boot it was logged on, its time (microseconds since 1970), its sequence and number there.
inline constexpr const char* kJournalMachineKey = "IOErrorCheckJournalMachineID";
inline constexpr const char* kJournalBootKey = "IOErrorCheckJournalBootID";
inline constexpr const char* kJournalRealtimeKey = "IOErrorCheckJournalRealtime";
inline constexpr const char* kJournalSeqnumIdKey = "IOErrorCheckJournalSeqnumID";
inline constexpr const char* kJournalSeqnumKey = "IOErrorCheckJournalSeqnum";
// The file the offset was measured on: its path, device and inode.
inline constexpr const char* kMeasuredFileKey = "IOErrorCheckLastCheckFile";
inline constexpr const char* kMeasuredDeviceKey = "IOErrorCheckLastCheckFileDevice";
inline constexpr const char* kMeasuredInodeKey = "IOErrorCheckLastCheckFileInode";
// The bytes just before the offset: a file truncated and written past the offset again, or a new
// file that was given the old one's inode number, no longer holds them there.
inline constexpr const char* kMeasuredTailKey = "IOErrorCheckLastCheckFileTail";

// Beside the position, for node_exporter's metrics: every disk's I/O error lines counted over all
// runs (a dictionary of kernel name → integer), and when a check last succeeded (date).
inline constexpr const char* kErrorTotalsKey = "IOErrorCheckErrorTotals";
inline constexpr const char* kLastSuccessKey = "IOErrorCheckLastSuccess";

struct Environment {
    const orvane::platform::DiskInventory* inventory = nullptr;
    QStringList logCandidates; // files tried in order when there is no journal
    // How much of a log file is held in memory at once: small enough to stay in the processor's cache
    // from the read to the scan.
    qsizetype chunkSize = 256 << 10;
    orvane::platform::KernelJournal* journal = nullptr; // the kernel's journal, when the system keeps one
    std::function<QDateTime()> now = {};                // the clock; empty: the system's
};

// The whole run; output receives standard output, the result is the exit status.
int run(const Environment& environment, QByteArray& output);

// The result line of a run that refused to start as root, and its exit status: the client reads
// standard output, so a refusal must say why there as well as in the log.
inline constexpr int kCouldNotCheckStatus = 2;
QByteArray couldNotCheck(const QString& reason);

// Reads the journal's kernel messages after position, counts them into disks and moves position to
// the last one read (nothing: first look, from the journal's end). 0 when checked; 2 when it could
// not be read (disks and position unchanged).
int journalCheck(orvane::platform::KernelJournal& journal,
                 std::optional<orvane::platform::JournalPosition>& position, QList<DiskEntry>& disks,
                 const orvane::platform::DiskInventory& inventory);

// Adds this run's counts to the totals kept in prefs, and notes now as the last successful check.
void addToTotals(QVariantMap& prefs, const QList<DiskEntry>& disks, const QDateTime& now);
// The metrics file's text for what prefs keeps; checked: whether this run could check.
QByteArray metrics(const QVariantMap& prefs, bool checked);

// Prints one line per disk with errors, or the summary line; returns the total count.
qint64 outputResults(const QList<DiskEntry>& disks, QByteArray& output);

} // namespace fennick
