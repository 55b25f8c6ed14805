#pragma once

#include <QString>

#include <optional>

// What identifies a file's content on disk without reading it: a file replaced by rename has another
// inode, one rewritten in place another modification time or size. Readers that act on a change
// compare the stamp they acted upon with the one now.
namespace orvane::platform {

struct FileStamp {
    qint64 mtimeNs = 0; // nanoseconds since the epoch
    quint64 inode = 0;
    qint64 size = 0;
    bool operator==(const FileStamp&) const = default;
};

// The stamp of the file path names now (links followed); nothing when it cannot be examined.
std::optional<FileStamp> fileStamp(const QString& path);

} // namespace orvane::platform
