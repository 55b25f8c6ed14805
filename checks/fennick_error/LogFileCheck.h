#pragma once

#include "DiskInventory.h"
#include "DiskList.h"
#include "SystemFiles.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <optional>

// The check on a kernel log file a syslog daemon writes: what it gained since the last check, across
// rotations and truncations, with only the kernel's own lines counted.
namespace fennick {

// The message of a line the kernel logged, as a syslog daemon writes it: after the time stamp
// (traditional "Dec 16 09:00:01", or RFC 3339 "2026-12-18T10:00:00.123456+00:00"), the host name
// and the kernel's tag "kernel:". Nothing for a line of another program or of no such shape.
std::optional<QByteArrayView> kernelMessage(QByteArrayView line);

// Where the last check stopped in a log file: the offset after the last complete line, on the file
// with this path and identity (no identity: a position from before identities were kept), which
// held tail just before the offset.
struct FilePosition {
    qint64 offset = 0;
    QString path;
    std::optional<orvane::platform::FileIdentity> identity;
    QByteArray tail;
};

// Reads what the log gained since position (the rest of a rotated or copied file first, then the
// file at logPath), counts the kernel's I/O error lines into disks and moves position to the last
// complete line. 0 when checked, 2 when the log could not be read (disks and position unchanged).
int ioErrorCheck(const QString& logPath, FilePosition& position, QList<DiskEntry>& disks,
                 const orvane::platform::DiskInventory& inventory, qsizetype chunkSize);

} // namespace fennick
