#include "SafeFiles.h"

#include "FileDescriptor.h"

#include <QFile>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#include <vector>

namespace orvane::platform {
namespace {

QString describeErrno(int error)
{
    return QString::fromLocal8Bit(strerror(error));
}

// The code is passed in rather than read here, because building the message can change errno. A
// null error means the caller wants no text.
void setError(QString* error, const QString& what, const QString& path, int code)
{
    if (error)
        *error = QStringLiteral("could not %1 %2: %3").arg(what, path, describeErrno(code));
}

QString temporaryName(const QByteArray& name)
{
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QByteArray suffix(8, '\0');
    // The size of kLetters includes its closing NUL, so 1 is taken off: the index runs from 0 to
    // 61. "conf" gives a name such as ".conf.aB3dE6gH".
    for (char& c : suffix)
        c = kLetters[QRandomGenerator::system()->bounded(int(sizeof kLetters - 1))];
    return QString::fromLocal8Bit('.' + name + '.' + suffix);
}

int openNoFollow(const QString& path, int flags, QString* error)
{
    // Non-blocking so that a FIFO planted at path cannot stall the open.
    const int fd =
        ::open(QFile::encodeName(path).constData(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0) {
        setError(error, QStringLiteral("open"), path, errno);
        return -1;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        if (error)
            *error = QStringLiteral("could not open %1: not a plain file").arg(path);
        return -1;
    }
    // The flag was needed only for the open; callers get a descriptor with ordinary blocking
    // behaviour.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// The owner and group a replaced file is given; none keeps the writer's own.
struct Ownership {
    uid_t owner;
    gid_t group;
};

bool replaceInFolder(int folderFd, const QByteArray& name, const QString& path,
                     const QList<QByteArrayView>& pieces, std::optional<Ownership> ownership, mode_t mode,
                     QString* error);

bool replaceFileAs(const QString& path, const QList<QByteArrayView>& pieces,
                   std::optional<Ownership> ownership, mode_t mode, QString* error)
{
    const QByteArray encoded = QFile::encodeName(path);
    const qsizetype slash = encoded.lastIndexOf('/');
    const QByteArray folder = slash < 0    ? QByteArray(".")
                              : slash == 0 ? QByteArray("/")
                                           : encoded.left(slash);
    const QByteArray name = encoded.mid(slash + 1);
    if (name.isEmpty() || name == "." || name == "..") {
        if (error)
            *error = QStringLiteral("could not write %1: not a file name").arg(path);
        return false;
    }

    // Everything below is relative to the folder opened once, so the temporary file and the
    // rename stay in the same folder even if its path is swapped meanwhile.
    FileDescriptor directory(::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.get() < 0) {
        setError(error, QStringLiteral("write"), path, errno);
        return false;
    }
    return replaceInFolder(directory.get(), name, path, pieces, ownership, mode, error);
}

bool replaceInFolder(int folderFd, const QByteArray& name, const QString& path,
                     const QList<QByteArrayView>& pieces, std::optional<Ownership> ownership, mode_t mode,
                     QString* error)
{
    // Readable and syncable whatever the caller's descriptor was opened for (O_PATH included).
    FileDescriptor directory(::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.get() < 0) {
        setError(error, QStringLiteral("write"), path, errno);
        return false;
    }

    QByteArray temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary = QFile::encodeName(temporaryName(name));
        fd = ::openat(directory.get(), temporary.constData(),
                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        setError(error, QStringLiteral("create a temporary file for"), path, errno);
        return false;
    }
    FileDescriptor file(fd);
    const auto fail = [&](const QString& what) {
        const int code = errno;
        unlinkat(directory.get(), temporary.constData(), 0);
        setError(error, what, path, code);
        return false;
    };

    if (!writeAll(fd, pieces))
        return fail(QStringLiteral("write"));
    if (ownership) {
        // Compared with the new file itself: a set-group-id folder hands its own group down.
        struct stat info {};
        if (fstat(fd, &info) != 0)
            return fail(QStringLiteral("inspect the new file for"));
        if ((info.st_uid != ownership->owner || info.st_gid != ownership->group) &&
            fchown(fd, ownership->owner, ownership->group) != 0)
            return fail(QStringLiteral("set the owner of"));
    }
    // After the owner: changing it clears set-id bits.
    if (fchmod(fd, mode) != 0)
        return fail(QStringLiteral("set the mode of"));
    if (fsync(fd) != 0)
        return fail(QStringLiteral("sync"));
    if (file.close() != 0)
        return fail(QStringLiteral("write"));
    if (renameat(directory.get(), temporary.constData(), directory.get(), name.constData()) != 0)
        return fail(QStringLiteral("replace"));
    // The rename itself reaches the disk only with the folder.
    if (fsync(directory.get()) != 0) {
        setError(error, QStringLiteral("sync the folder of"), path, errno);
        return false;
    }
    return true;
}

} // namespace

bool writeAll(int fd, QByteArrayView bytes)
{
    return writeAll(fd, QList<QByteArrayView>{bytes});
}

bool writeAll(int fd, const QList<QByteArrayView>& pieces)
{
    // As many pieces per call as the kernel takes; a short write resumes inside its piece.
    std::vector<iovec> vectors;
    vectors.reserve(size_t(pieces.size()));
    for (const QByteArrayView& piece : pieces)
        if (!piece.isEmpty())
            vectors.push_back({const_cast<char*>(piece.data()), size_t(piece.size())});
    const size_t limit = size_t(std::max<long>(1, sysconf(_SC_IOV_MAX)));
    size_t next = 0;
    while (next < vectors.size()) {
        const ssize_t written =
            ::writev(fd, vectors.data() + next, int(std::min(limit, vectors.size() - next)));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (written == 0) {
            errno = EIO;
            return false;
        }
        for (size_t left = size_t(written); left > 0;) {
            iovec& vector = vectors[next];
            const size_t taken = std::min(left, vector.iov_len);
            vector.iov_base = static_cast<char*>(vector.iov_base) + taken;
            vector.iov_len -= taken;
            left -= taken;
            if (vector.iov_len == 0)
                ++next;
        }
    }
    return true;
}

bool readAll(int fd, QByteArray& out, qint64 maxBytes)
{
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        out.append(buffer, got);
        // Tested after appending, so exactly maxBytes still succeeds, and out can pass the limit
        // by up to one buffer. Bytes already in out count too, as it is not cleared first.
        if (out.size() > maxBytes) {
            errno = EFBIG;
            return false;
        }
    }
}

bool replaceFileWithPieces(const QString& path, const QList<QByteArrayView>& pieces, QString* error,
                           mode_t mode)
{
    return replaceFileAs(path, pieces, std::nullopt, mode, error);
}

bool replaceFile(const QString& path, const QByteArray& bytes, QString* error, mode_t mode)
{
    return replaceFileAs(path, {QByteArrayView(bytes)}, std::nullopt, mode, error);
}

bool replaceFile(const QString& path, const QByteArray& bytes, uid_t owner, gid_t group, mode_t mode,
                 QString* error)
{
    return replaceFileAs(path, {QByteArrayView(bytes)}, Ownership{owner, group}, mode, error);
}

bool replaceFileIn(int folderFd, const QString& name, const QString& path, const QByteArray& bytes,
                   uid_t owner, gid_t group, mode_t mode, QString* error)
{
    const QByteArray encoded = QFile::encodeName(name);
    if (encoded.isEmpty() || encoded.contains('/') || encoded == "." || encoded == "..") {
        if (error)
            *error = QStringLiteral("could not write %1: not a file name").arg(path);
        return false;
    }
    return replaceInFolder(folderFd, encoded, path, {QByteArrayView(bytes)}, Ownership{owner, group}, mode,
                           error);
}

int openForAppend(const QString& path, QString* error)
{
    // O_APPEND moves each write to the current end of the file, so several writers do not
    // overwrite one another.
    return openNoFollow(path, O_WRONLY | O_APPEND | O_CREAT, error);
}

bool appendStandardErrorTo(const QString& path, QString* error)
{
    const FileDescriptor log(openForAppend(path, error));
    if (!log.valid())
        return false;
    if (dup2(log.get(), STDERR_FILENO) < 0) {
        if (error)
            *error = QString::fromLocal8Bit(strerror(errno));
        return false;
    }
    return true;
}

FileLock::FileLock(const QString& path)
{
    fd_ = openNoFollow(path, O_RDWR | O_CREAT, &error_);
    if (fd_ < 0)
        return;
    // Waits without a time limit while another holder has the lock; a signal only restarts the
    // wait. After any other error fd_ returns to -1, which is what locked() tests.
    while (flock(fd_, LOCK_EX) != 0) {
        if (errno == EINTR)
            continue;
        setError(&error_, QStringLiteral("lock"), path, errno);
        ::close(fd_);
        fd_ = -1;
        return;
    }
}

// The lock file stays in place. If it were removed, one process could hold the old file while
// another locked a new one under the same path.
FileLock::~FileLock()
{
    if (fd_ >= 0)
        ::close(fd_); // closing releases the lock
}

LinkStatus linkStatus(const QString& path)
{
    LinkStatus status;
    struct stat info {};
    if (lstat(QFile::encodeName(path).constData(), &info) != 0) {
        // exists stays false for every error, not just a missing file; only errorNumber tells
        // ENOENT from, say, a folder that may not be searched.
        status.errorNumber = errno;
        return status;
    }
    status.exists = true;
    status.isRegular = S_ISREG(info.st_mode);
    status.isDirectory = S_ISDIR(info.st_mode);
    status.isSymlink = S_ISLNK(info.st_mode);
    status.owner = info.st_uid;
    status.group = info.st_gid;
    // Drops the file type and keeps the set-id and sticky bits along with the permissions: 0100644
    // becomes 0644.
    status.mode = info.st_mode & 07777;
    return status;
}

bool makeDirectory(const QString& path, mode_t mode, uid_t owner, gid_t group, QString* error)
{
    const QByteArray native = QFile::encodeName(path);
    // A folder that already exists is an error here, and its mode and owner stay untouched.
    if (mkdir(native.constData(), mode) != 0) {
        setError(error, QStringLiteral("create"), path, errno);
        return false;
    }
    const int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // mkdir is subject to the umask: 0775 under a umask of 022 makes 0755. Setting the mode again
    // through the descriptor gives exactly what was asked.
    bool ok = fd >= 0 && fchmod(fd, mode) == 0;
    if (ok && (owner != geteuid() || group != getegid()))
        ok = fchown(fd, owner, group) == 0;
    // Saved because the close below may change errno before the message is built.
    const int saved = errno;
    if (fd >= 0)
        ::close(fd);
    if (!ok)
        setError(error, QStringLiteral("set up"), path, saved);
    return ok;
}

int openBoundedFile(const QString& path, qint64 maxBytes, LinkRule links, BoundedRead& result)
{
    const auto fail = [&](FileProblem problem, int code, const QString& why) {
        result.problem = problem;
        result.errorNumber = code;
        result.message = QStringLiteral("could not read %1: %2").arg(path, why);
        return -1;
    };
    // Non-blocking so that a FIFO (or a device) planted at path cannot stall the open; no
    // controlling terminal from a tty.
    const int flags =
        O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (links == LinkRule::Refuse ? O_NOFOLLOW : 0);
    const int fd = ::open(QFile::encodeName(path).constData(), flags);
    if (fd < 0) {
        const int code = errno;
        return fail(code == ENOENT ? FileProblem::Missing : FileProblem::Unreadable, code,
                    code == ELOOP && links == LinkRule::Refuse ? QStringLiteral("it is a symbolic link")
                                                               : describeErrno(code));
    }
    const auto refuse = [&](FileProblem problem, int code, const QString& why) {
        ::close(fd);
        return fail(problem, code, why);
    };
    struct stat info {};
    if (fstat(fd, &info) != 0)
        return refuse(FileProblem::Unreadable, errno, describeErrno(errno));
    if (!S_ISREG(info.st_mode))
        return refuse(FileProblem::NotRegular, S_ISDIR(info.st_mode) ? EISDIR : EINVAL,
                      S_ISDIR(info.st_mode) ? QStringLiteral("it is a folder")
                                            : QStringLiteral("it is not a regular file"));
    if (info.st_size > maxBytes)
        return refuse(FileProblem::TooLarge, EFBIG,
                      QStringLiteral("it holds %1 bytes, more than the %2 a reader takes")
                          .arg(qint64(info.st_size))
                          .arg(maxBytes));
    // A regular file: reads block as usual again.
    if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
        return refuse(FileProblem::Unreadable, errno, describeErrno(errno));
    return fd;
}

BoundedRead readBoundedFile(const QString& path, qint64 maxBytes, LinkRule links)
{
    BoundedRead result;
    FileDescriptor file(openBoundedFile(path, maxBytes, links, result));
    if (!file.valid())
        return result;
    QByteArray bytes;
    // The bound holds again while reading: the file may have grown since it was measured.
    if (!readAll(file.get(), bytes, maxBytes)) {
        const int code = errno;
        result.problem = code == EFBIG ? FileProblem::TooLarge : FileProblem::Unreadable;
        result.errorNumber = code;
        result.message = code == EFBIG
                             ? QStringLiteral("could not read %1: it grew past the %2 bytes a "
                                              "reader takes")
                                   .arg(path)
                                   .arg(maxBytes)
                             : QStringLiteral("could not read %1: %2").arg(path, describeErrno(code));
        return result;
    }
    result.bytes = std::move(bytes);
    return result;
}

std::optional<QByteArray> readRegularFile(const QString& path, qint64 maxBytes, QString* error)
{
    BoundedRead read = readBoundedFile(path, maxBytes, LinkRule::Refuse);
    if (!read.bytes && error)
        *error = read.message;
    return std::move(read.bytes);
}

bool setRegularFileMode(const QString& path, mode_t mode, QString* error)
{
    FileDescriptor file(
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (file.get() < 0) {
        setError(error, QStringLiteral("open"), path, errno);
        return false;
    }
    struct stat info {};
    bool ok = fstat(file.get(), &info) == 0 && S_ISREG(info.st_mode);
    // The mode is compared first, so a file that already has it is left alone and needs no right
    // to change it.
    if (ok && (info.st_mode & 07777) != mode)
        ok = fchmod(file.get(), mode) == 0;
    if (!ok)
        setError(error, QStringLiteral("set the mode of"), path, errno);
    return ok;
}

} // namespace orvane::platform
