#pragma once

#include <QByteArray>
#include <QString>

#include <sys/types.h>

// File operations that hold up under a full disk, a crash at any moment and links planted by
// other users in the folders a root program writes.
namespace orvane::platform {

// Replaces the file at path with bytes. The new content goes to a fresh temporary file beside
// path (created exclusively, never through a link), every write and the sync are checked, and
// the temporary file is renamed over path itself: a link at path is replaced, its target never
// touched. The file ends with the given mode whatever the old one had. On any failure the old
// file is left byte-identical, the temporary file is removed and error says what failed.
bool replaceFile(const QString& path, const QByteArray& bytes, QString* error = nullptr, mode_t mode = 0644);

// Opens path for appending, creating it with mode 0644 when missing; a link at path is refused.
// Returns the descriptor (close-on-exec), or -1 with error set.
int openForAppend(const QString& path, QString* error = nullptr);

// A folder a root program may write into: it exists, is no link, belongs to root and no one
// else can write to it. Otherwise false with the reason in error.
bool isRootOwnedFolder(const QString& folder, QString* error = nullptr);

// A folder that belongs to root and has the sticky bit (/tmp): others may add entries but not
// replace or remove root's.
bool isStickyRootFolder(const QString& folder);

// An exclusive advisory lock (flock) on a lock file, held for the object's life. The lock file
// is created when missing and never opened through a link.
class FileLock {
public:
    explicit FileLock(const QString& path);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    bool locked() const { return fd_ >= 0; }
    QString error() const { return error_; }

private:
    int fd_ = -1;
    QString error_;
};

} // namespace orvane::platform
