/*
 * Reads, creates and replaces files and folders, working through open descriptors so that later
 * checks and changes apply to the object that was opened, even if its name is moved meanwhile.
 * Replacement contents are completed under a temporary name before a rename puts them in place.
 * Failures come back as false or an empty optional, with a reason in error when the caller passed
 * a pointer; linkStatus carries errno in its result instead.
 */
#include "SecureFiles.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvane::platform {

namespace {
QString errorText(int errorNumber)
{
    return QString::fromLocal8Bit(strerror(errorNumber));
}

// write may take fewer bytes than asked, so the rest is offered again: of 10 bytes, a first write
// of 4 makes the next call start at offset 4 with 6 to go. A return of 0 counts as failure, which
// keeps the loop from spinning.
bool writeAll(int fd, const QByteArray& bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t written = write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        done += written;
    }
    return true;
}
} // namespace

LinkStatus linkStatus(const QString& path)
{
    LinkStatus status;
    struct stat info {};
    if (lstat(QFile::encodeName(path).constData(), &info) != 0) {
        status.errorNumber = errno;
        return status;
    }
    status.exists = true;
    status.isRegular = S_ISREG(info.st_mode);
    status.isDirectory = S_ISDIR(info.st_mode);
    status.isSymlink = S_ISLNK(info.st_mode);
    status.owner = info.st_uid;
    status.group = info.st_gid;
    // Drops the file type bits: 0100644 becomes 0644, while setuid, setgid and sticky bits stay.
    status.mode = info.st_mode & 07777;
    return status;
}

bool makeDirectory(const QString& path, mode_t mode, uid_t owner, gid_t group, QString* error)
{
    const QByteArray native = QFile::encodeName(path);
    if (mkdir(native.constData(), mode) != 0) {
        if (error)
            *error = QStringLiteral("could not create %1: %2").arg(path, errorText(errno));
        return false;
    }
    const int fd = open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // The umask cuts the mode given to mkdir (0775 under 022 gives 0755), so the exact bits are
    // set again here.
    bool ok = fd >= 0 && fchmod(fd, mode) == 0;
    if (ok && (owner != geteuid() || group != getegid()))
        ok = fchown(fd, owner, group) == 0;
    const int saved = errno;
    if (fd >= 0)
        close(fd);
    if (!ok && error)
        *error = QStringLiteral("could not set up %1: %2").arg(path, errorText(saved));
    return ok;
}

std::optional<QByteArray> readRegularFile(const QString& path, qint64 maxBytes, QString* error)
{
    // O_NONBLOCK keeps open from waiting on a FIFO that has no writer; the type can only be
    // checked afterwards, on the descriptor.
    const int fd = open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (error)
            *error = QStringLiteral("could not read %1: %2").arg(path, errorText(errno));
        return std::nullopt;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > maxBytes) {
        if (error)
            *error = QStringLiteral("%1 is not a regular file of a readable size").arg(path);
        close(fd);
        return std::nullopt;
    }
    QByteArray bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            if (error)
                *error = QStringLiteral("could not read %1: %2").arg(path, errorText(errno));
            close(fd);
            return std::nullopt;
        }
        if (got == 0)
            break;
        bytes.append(buffer, got);
        // The file may grow after fstat, so the limit is applied to the bytes that arrived as
        // well. Exactly maxBytes is still accepted.
        if (bytes.size() > maxBytes) {
            if (error)
                *error = QStringLiteral("%1 is too large").arg(path);
            close(fd);
            return std::nullopt;
        }
    }
    close(fd);
    return bytes;
}

bool replaceFile(const QString& path, const QByteArray& bytes, uid_t owner, gid_t group, mode_t mode,
                 QString* error)
{
    const QFileInfo target(path);
    // For /etc/app.conf this is /etc/.app.conf.XXXXXX, with the X's filled in by mkostemp. The
    // folder is the same because rename cannot cross file systems.
    QByteArray temporary = QFile::encodeName(target.path() + QStringLiteral("/.") + target.fileName() +
                                             QStringLiteral(".XXXXXX"));
    const int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        if (error)
            *error = QStringLiteral("could not write in %1: %2").arg(target.path(), errorText(errno));
        return false;
    }
    bool ok = writeAll(fd, bytes);
    if (ok && (owner != geteuid() || group != getegid()))
        ok = fchown(fd, owner, group) == 0;
    // The mode follows the owner, since a change of owner can clear setuid and setgid bits. fsync
    // precedes the rename so that path does not name unwritten contents after a crash.
    ok = ok && fchmod(fd, mode) == 0 && fsync(fd) == 0;
    const int saved = errno;
    // close stands first so that the descriptor is released even when an earlier step failed.
    ok = close(fd) == 0 && ok;
    if (ok)
        ok = rename(temporary.constData(), QFile::encodeName(path).constData()) == 0;
    if (!ok) {
        const int reason = errno ? errno : saved;
        unlink(temporary.constData());
        if (error)
            *error = QStringLiteral("could not write %1: %2").arg(path, errorText(reason));
        return false;
    }
    // Flushing the folder makes the rename itself durable. The new file is already in place, so a
    // failure here does not change the result.
    const int folder = open(QFile::encodeName(target.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        fsync(folder);
        close(folder);
    }
    return true;
}

bool setRegularFileMode(const QString& path, mode_t mode, QString* error)
{
    const int fd = open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (error)
            *error = QStringLiteral("could not open %1: %2").arg(path, errorText(errno));
        return false;
    }
    struct stat info {};
    bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    if (ok && (info.st_mode & 07777) != mode)
        ok = fchmod(fd, mode) == 0;
    const int saved = errno;
    close(fd);
    if (!ok && error)
        *error = QStringLiteral("could not set the mode of %1: %2").arg(path, errorText(saved));
    return ok;
}

} // namespace orvane::platform
