#pragma once

#include "DiskList.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// The disk I/O error check: counts the kernel log's I/O error lines per disk since the last run.
namespace fennick {

inline constexpr const char* kFilesizeKey = "IOErrorCheckLastCheckFilesize";
inline constexpr const char* kLogFileKey = "IOErrorCheckLogFile";

struct Environment {
    const orvane::platform::DiskInventory* inventory = nullptr;
    QStringList logCandidates;     // tried in order; the position file's kLogFileKey comes first
    qsizetype chunkSize = 8 << 20; // how much of the log is held in memory at once
};

// The whole run; output receives standard output, the result is the exit status.
int run(const Environment& environment, QByteArray& output);

// The block device an I/O error line names ("sdb1", "nvme0n1"); nothing for any other line.
std::optional<QString> ioErrorDevice(QByteArrayView line);

// Reads what was appended to the log since position, counts its I/O error lines into disks and
// moves position to the log's end. 0 when checked, 2 when the log could not be read.
int ioErrorCheck(const QString& logPath, qint64& position, QList<DiskEntry>& disks,
                 const orvane::platform::DiskInventory& inventory, qsizetype chunkSize);

// Prints one line per disk with errors, or the summary line; returns the total count.
qint64 outputResults(const QList<DiskEntry>& disks, QByteArray& output);

} // namespace fennick
