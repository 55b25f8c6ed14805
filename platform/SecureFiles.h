#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <sys/types.h>

// File operations for a process that writes as root: nothing follows a symbolic link it did not
// check, and a replaced file is never seen torn.
namespace orvane::platform {

struct LinkStatus {
    bool exists = false;
    bool isRegular = false;
    bool isDirectory = false;
    bool isSymlink = false;
    uid_t owner = 0;
    gid_t group = 0;
    mode_t mode = 0;     // permission bits only
    int errorNumber = 0; // errno when the status could not be read (ENOENT when missing)
};

// The status of path itself (a link is not followed).
LinkStatus linkStatus(const QString& path);

// Creates one folder with mode, owned by owner:group; false (with a reason) when it cannot.
bool makeDirectory(const QString& path, mode_t mode, uid_t owner, gid_t group, QString* error);

// The bytes of a regular file, read without following a link in its last component; nothing when
// it is not a regular file, larger than maxBytes or unreadable.
std::optional<QByteArray> readRegularFile(const QString& path, qint64 maxBytes, QString* error);

// Replaces path with bytes: a new file with an unpredictable name in the same folder, given owner,
// group and mode, flushed, then renamed over path. The old file stays untouched on any failure.
bool replaceFile(const QString& path, const QByteArray& bytes, uid_t owner, gid_t group, mode_t mode,
                 QString* error);

// Sets the permission bits of a regular file without following a link.
bool setRegularFileMode(const QString& path, mode_t mode, QString* error);

} // namespace orvane::platform
