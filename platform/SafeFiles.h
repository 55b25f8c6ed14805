#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <limits>
#include <optional>
#include <sys/types.h>

// File operations that hold up under a full disk, a crash at any moment and links planted by
// other users in the folders a root program writes: nothing follows a symbolic link it did not
// check, and a replaced file is never seen torn.
namespace orvane::platform {

// Writes all of bytes to fd, again after an interruption or a short write; false with errno set
// when a write fails (EIO when one writes nothing).
bool writeAll(int fd, QByteArrayView bytes);

// Writes the pieces to fd one after the other, as writeAll does one buffer (gathered writes: a
// document assembled from parts is not copied into one buffer first).
bool writeAll(int fd, const QList<QByteArrayView>& pieces);

// Reads fd to its end into out, again after an interruption; false with errno set when a read
// fails, or with EFBIG once more than maxBytes have arrived (what was read stays in out).
bool readAll(int fd, QByteArray& out, qint64 maxBytes = std::numeric_limits<qint64>::max());

// Replaces the file at path with bytes. The new content goes to a fresh temporary file beside
// path (created exclusively, never through a link), every write and the sync are checked, and
// the temporary file is renamed over path itself: a link at path is replaced, its target never
// touched. The file ends with the given mode whatever the old one had. On any failure the old
// file is left byte-identical, the temporary file is removed and error says what failed.
bool replaceFile(const QString& path, const QByteArray& bytes, QString* error = nullptr, mode_t mode = 0644);

// The same, with the new content given as pieces that follow one another.
bool replaceFileWithPieces(const QString& path, const QList<QByteArrayView>& pieces, QString* error = nullptr,
                           mode_t mode = 0644);

// The same, for a process that writes as root on behalf of another owner: the new file also
// belongs to owner:group before it takes the place of path (callers pass an existing file's own
// owner, group and mode to keep them).
bool replaceFile(const QString& path, const QByteArray& bytes, uid_t owner, gid_t group, mode_t mode,
                 QString* error);

// The same, for the entry name of the folder open at folderFd (a trusted folder's descriptor): the
// folder is never looked up by its path again. path names the file in messages.
bool replaceFileIn(int folderFd, const QString& name, const QString& path, const QByteArray& bytes,
                   uid_t owner, gid_t group, mode_t mode, QString* error);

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

// How every program reads a file another program or a user may have put in its place (settings,
// journals, preferences): the open cannot block (a FIFO or a device planted at the path), only a
// regular file is read, and its size is checked against the bound before a byte is read.
enum class FileProblem {
    None,
    Missing,    // nothing at the path (a link to nothing included)
    NotRegular, // a folder, FIFO, socket or device
    TooLarge,   // more than the bound
    Unreadable, // any other failure to open or read
};
enum class LinkRule { Follow, Refuse }; // Refuse: a link in the last component is not opened
struct BoundedRead {
    std::optional<QByteArray> bytes;
    FileProblem problem = FileProblem::None;
    int errorNumber = 0; // ENOENT, EISDIR or EINVAL (not regular), EFBIG, or the failing call's errno
    QString message;     // "could not read <path>: <why>"
};
BoundedRead readBoundedFile(const QString& path, qint64 maxBytes, LinkRule links = LinkRule::Follow);

// Opens path read-only as readBoundedFile does and checks what it finds: the descriptor (close-on-exec,
// blocking again) of a regular file of at most maxBytes, or -1 with the problem in result.
int openBoundedFile(const QString& path, qint64 maxBytes, LinkRule links, BoundedRead& result);

// The bytes of a regular file, read without following a link in its last component; nothing when
// it is not a regular file, larger than maxBytes or unreadable (readBoundedFile with LinkRule::Refuse).
std::optional<QByteArray> readRegularFile(const QString& path, qint64 maxBytes, QString* error);

// Sets the permission bits of a regular file without following a link.
bool setRegularFileMode(const QString& path, mode_t mode, QString* error);

// Opens path for appending, creating it with mode 0644 when missing; a link at path is refused.
// Returns the descriptor (close-on-exec), or -1 with error set.
int openForAppend(const QString& path, QString* error = nullptr);

// Makes standard error append to the file at path (opened as openForAppend does); false with error
// set when the file cannot be opened, standard error then unchanged.
bool appendStandardErrorTo(const QString& path, QString* error = nullptr);

// A folder a root program may write into: it exists, is no link, belongs to root and no one
// else can write to it (the rule of TrustedFolders.h for one folder). Otherwise false with the
// reason in error.
bool isRootOwnedFolder(const QString& folder, QString* error = nullptr);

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
