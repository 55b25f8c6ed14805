#include "PidLock.h"

#include <QByteArray>
#include <QFile>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvane::platform {

PidLock lockPidFile(const QString& path, pid_t pid)
{
    const QByteArray native = QFile::encodeName(path);
    PidLock lock;
    for (int attempt = 0; attempt < 100; ++attempt) {
        // Whether this start made the file: one it made and could not fill is not left behind.
        bool created = true;
        int fd = open(native.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0 && errno == EEXIST) {
            created = false;
            fd = open(native.constData(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0 && errno == ENOENT)
                continue; // removed meanwhile
        }
        if (fd < 0) {
            lock.errorNumber = errno;
            return lock;
        }
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            close(fd);
            if (error == EWOULDBLOCK) {
                lock.outcome = PidLock::Outcome::HeldByAnother;
                return lock;
            }
            lock.errorNumber = error;
            return lock;
        }
        // An exiting holder unlinks its file after this open: the lock is then on a file that no
        // longer has the path, so take the path again.
        struct stat held {
        }, named{};
        if (fstat(fd, &held) != 0 || lstat(native.constData(), &named) != 0 || held.st_dev != named.st_dev ||
            held.st_ino != named.st_ino) {
            close(fd);
            continue;
        }
        if (!S_ISREG(held.st_mode) || held.st_nlink != 1) {
            close(fd);
            lock.errorNumber = EPERM;
            return lock;
        }
        QByteArray previous(4096, '\0');
        const ssize_t length = pread(fd, previous.data(), size_t(previous.size()), 0);
        previous.truncate(length > 0 ? length : 0);
        const QByteArray text = QByteArray::number(quint64(pid)) + '\n';
        errno = 0; // a short write sets none
        if (ftruncate(fd, 0) != 0 || pwrite(fd, text.constData(), size_t(text.size()), 0) != text.size() ||
            fchmod(fd, 0644) != 0 || fsync(fd) != 0) {
            lock.errorNumber = errno == 0 ? EIO : errno;
            // Still locked and still the file at the path (checked above): removed before the
            // lock goes, as an exiting holder does.
            if (created)
                unlink(native.constData());
            close(fd);
            return lock;
        }
        lock.fd = fd;
        lock.previousOwner = QString::fromLatin1(previous.trimmed());
        lock.outcome = previous.trimmed().isEmpty() ? PidLock::Outcome::Taken : PidLock::Outcome::TakenOver;
        return lock;
    }
    lock.errorNumber = EAGAIN;
    return lock;
}

bool pidFileIsHeld(const QString& path)
{
    const int fd = open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool held = flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    close(fd);
    return held;
}

PidLock lockPidFile(const QString& path)
{
    return lockPidFile(path, getpid());
}

namespace {
struct HeldPidFile {
    QByteArray path;
    FileDescriptor fd;
};
HeldPidFile& heldPidFile()
{
    static HeldPidFile held;
    return held;
}
void removeHeldPidFile()
{
    HeldPidFile& held = heldPidFile();
    if (!held.fd.valid())
        return;
    unlink(held.path.constData());
    held.fd.close();
}
} // namespace

void removePidFileAtExit(const QString& path, FileDescriptor held)
{
    // Made before the exit handler is registered, so destroyed only after the handler has run.
    HeldPidFile& file = heldPidFile();
    static const bool registered = std::atexit(removeHeldPidFile) == 0;
    (void)registered;
    file = {QFile::encodeName(path), std::move(held)};
}

} // namespace orvane::platform
