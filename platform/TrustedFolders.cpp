/*
 * Opens folders and files for programs that act as root, refusing paths on which another user
 * could swap something. The core is walkFromRoot, which goes down from / by descriptors, has
 * folderProblem judge each folder, and yields a descriptor for the last one or names the folder
 * that is missing or refused. Entries are then opened relative to that descriptor, and modes and
 * bytes are handled through the opened file, not its name. openTrustedProgram joins both steps and
 * also checks the file's owner and mode. isRootOwnedFolder stands apart: it looks at a single
 * folder by path and says nothing of those above it.
 */
#include "TrustedFolders.h"

#include "SafeFiles.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvane::platform {

namespace {

QString describeErrno(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Compares strings, so both paths must be cleaned. The added slash matters: with top "/opt/app",
// "/opt/app/x" is inside and "/opt/apple" is not.
bool isInside(const QString& folder, const QString& top)
{
    // With no top, every folder counts as inside, which switches off the sticky exception in
    // folderProblem.
    if (top.isEmpty() || top == QLatin1String("/"))
        return true;
    return folder == top || folder.startsWith(top + QLatin1Char('/'));
}

// The rule for one folder, from its status (never followed through a link).
QString folderProblem(const QString& folder, const struct stat& info, const FolderTrust& trust)
{
    // Matters to callers that use lstat or fstatat; the walk's own descriptors never refer to a
    // link. Tested before S_ISDIR, which a link would fail too, with a vaguer message.
    if (S_ISLNK(info.st_mode))
        return QStringLiteral("%1 is a symbolic link").arg(folder);
    if (!S_ISDIR(info.st_mode))
        return QStringLiteral("%1 is not a folder").arg(folder);
    // With top "/tmp/run", /tmp in mode 1777 passes here, but a sticky /tmp/run goes on to the
    // tests below and must not be writable by others.
    if (!isInside(folder, trust.top) && info.st_uid == 0 && (info.st_mode & S_ISVTX))
        return {};
    if (info.st_uid != 0 && info.st_uid != trust.owner)
        return QStringLiteral("%1 belongs to user id %2, not root").arg(folder).arg(info.st_uid);
    if (info.st_mode & (S_IWGRP | S_IWOTH))
        return QStringLiteral("%1 can be written by others (mode %2)")
            .arg(folder)
            .arg(info.st_mode & 07777, 4, 8, QLatin1Char('0'));
    return {};
}

// Why the entry name of the folder at parentFd could not be opened as a folder.
QString unopenableFolder(int parentFd, const QByteArray& name, const QString& folder, int error,
                         const FolderTrust& trust)
{
    // Only improves the message, as the open has already failed. Opening a link with O_DIRECTORY
    // and O_NOFOLLOW may report just "not a directory"; a second look at the name can say that it
    // is a link. The caller passes errno in because fstatat may change it.
    struct stat info {};
    if (fstatat(parentFd, name.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
        const QString problem = folderProblem(folder, info, trust);
        if (!problem.isEmpty())
            return problem;
    }
    return QStringLiteral("could not inspect %1: %2").arg(folder, describeErrno(error));
}

// Each folder from / down is opened below the one above it without following a link and checked
// by its descriptor. A missing folder ends the walk, unless made is given: then it is made in the
// folder above through that folder's descriptor and opened the same way, never by its path.
TrustedFolder walkFromRoot(const QString& folder, const FolderTrust& trust, const NewFolder* made)
{
    TrustedFolder result;
    result.path = QDir::cleanPath(folder);
    if (!result.path.startsWith(QLatin1Char('/'))) {
        result.refusal = QStringLiteral("%1 is not an absolute path").arg(folder);
        return result;
    }
    // Cleaned like the folder itself, since isInside compares text: "/opt/app/" would otherwise be
    // extended to "/opt/app//" and match nothing below it.
    const FolderTrust cleanTrust{trust.owner, trust.top.isEmpty() ? QString() : QDir::cleanPath(trust.top)};
    FileDescriptor current(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat info {};
    if (!current.valid() || fstat(current.get(), &info) != 0) {
        result.refusal = QStringLiteral("could not inspect /: %1").arg(describeErrno(errno));
        return result;
    }
    QString walked = QStringLiteral("/");
    // For the path "/" the loop below does not run, so this is the only check.
    result.refusal = folderProblem(walked, info, cleanTrust);
    if (!result.refusal.isEmpty())
        return result;
    for (const QString& component : result.path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        walked = walked.size() == 1 ? walked + component : walked + QLatin1Char('/') + component;
        const QByteArray name = QFile::encodeName(component);
        FileDescriptor next(
            ::openat(current.get(), name.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        // For /srv/a/b without a, missing becomes "/srv/a" and refusal stays empty, which lets
        // callers tell an absent folder from a refused one.
        if (!next.valid() && errno == ENOENT && !made) {
            result.missing = walked;
            return result;
        }
        if (!next.valid() && errno == ENOENT) {
            if (made->beforeMaking)
                made->beforeMaking(walked);
            // EEXIST is no failure: another process may have made the folder since the openat
            // above, and the checks below decide whether it is acceptable.
            if (mkdirat(current.get(), name.constData(), made->mode) != 0 && errno != EEXIST) {
                result.refusal = QStringLiteral("could not create %1: %2").arg(walked, describeErrno(errno));
                return result;
            }
            // Whatever now has the name (what was just made, or what another process put there
            // meanwhile) is opened without following a link and checked like every other folder.
            FileDescriptor createdFolder(
                ::openat(current.get(), name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!createdFolder.valid()) {
                result.refusal = unopenableFolder(current.get(), name, walked, errno, cleanTrust);
                return result;
            }
            // A folder made here belongs to the effective user. Any other owner means that
            // something else took the name, and it is refused before its mode or owner is touched.
            if (fstat(createdFolder.get(), &info) != 0 || info.st_uid != geteuid()) {
                result.refusal = QStringLiteral("%1 was made by another user meanwhile").arg(walked);
                return result;
            }
            // The mode whatever the umask; the owner after it, which may clear set-id bits.
            if (fchmod(createdFolder.get(), made->mode) != 0 ||
                ((made->owner != info.st_uid || made->group != info.st_gid) &&
                 fchown(createdFolder.get(), made->owner, made->group) != 0)) {
                result.refusal = QStringLiteral("could not set up %1: %2").arg(walked, describeErrno(errno));
                return result;
            }
            // fchmod and fchown do not work on an O_PATH descriptor, hence the readable one above.
            // Opening "." from it gives an O_PATH descriptor for the same folder without looking
            // up the name again.
            next = FileDescriptor(::openat(createdFolder.get(), ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
        }
        if (!next.valid()) {
            result.refusal = unopenableFolder(current.get(), name, walked, errno, cleanTrust);
            return result;
        }
        // Read afresh even for a folder just made, whose mode and owner may have changed since the
        // last fstat. It must pass the same rule: a made->mode of 0775 inside top is refused for
        // its group bit.
        if (fstat(next.get(), &info) != 0) {
            result.refusal = QStringLiteral("could not inspect %1: %2").arg(walked, describeErrno(errno));
            return result;
        }
        result.refusal = folderProblem(walked, info, cleanTrust);
        if (!result.refusal.isEmpty())
            return result;
        current = std::move(next);
    }
    // Set only here, so ok() is true only when every folder on the way has passed.
    result.fd = std::move(current);
    return result;
}

} // namespace

TrustedFolder openTrustedFolder(const QString& folder, const FolderTrust& trust)
{
    return walkFromRoot(folder, trust, nullptr);
}

// The mode and owner in made go to folders that were absent when the walk reached them; those
// already there keep theirs.
TrustedFolder openOrMakeTrustedFolder(const QString& folder, const FolderTrust& trust, const NewFolder& made)
{
    return walkFromRoot(folder, trust, &made);
}

// A missing folder also gives an empty answer, so this does not show that the folder exists.
QString untrustedFolder(const QString& folder, const FolderTrust& trust)
{
    return openTrustedFolder(folder, trust).refusal;
}

bool isRootOwnedFolder(const QString& folder, QString* error)
{
    struct stat info {};
    if (lstat(QFile::encodeName(folder).constData(), &info) != 0) {
        if (error)
            *error = QStringLiteral("could not inspect %1: %2").arg(folder, describeErrno(errno));
        return false;
    }
    // The default trust accepts root alone and has no top, so even /tmp in mode 1777 is refused.
    const QString problem = folderProblem(folder, info, FolderTrust{});
    // On success this clears whatever text the caller's string held.
    if (error)
        *error = problem;
    return problem.isEmpty();
}

std::optional<QStringList> entryNames(const TrustedFolder& folder, QString* error)
{
    // An O_PATH descriptor cannot be listed, so the folder is reopened for reading through ".".
    // The separate descriptor also leaves folder.fd untouched when the listing is closed.
    const int fd = folder.ok() ? ::openat(folder.fd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    DIR* listing = fd >= 0 ? fdopendir(fd) : nullptr;
    if (!listing) {
        if (error)
            *error = QStringLiteral("could not list %1: %2").arg(folder.path, describeErrno(errno));
        // After a failed fdopendir the descriptor is still ours to close; after a successful one
        // it belongs to listing, and closedir closes it.
        if (fd >= 0)
            ::close(fd);
        return std::nullopt;
    }
    QStringList names;
    while (const dirent* entry = readdir(listing)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names.append(QFile::decodeName(name));
    }
    closedir(listing);
    names.sort();
    return names;
}

FolderEntry openEntry(const TrustedFolder& folder, const QString& name)
{
    FolderEntry entry;
    entry.path =
        folder.path == QLatin1String("/") ? QLatin1Char('/') + name : folder.path + QLatin1Char('/') + name;
    // name has to be a single component, because O_NOFOLLOW guards just the last part of what
    // openat is given.
    const QByteArray encoded = QFile::encodeName(name);
    // Non-blocking so that a FIFO cannot stall the open; no controlling terminal from a tty.
    entry.fd = FileDescriptor(::openat(folder.fd.get(), encoded.constData(),
                                       O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat info {};
    if (!entry.fd.valid()) {
        // Saved first, because the fstatat below may overwrite errno.
        const int error = errno;
        entry.errorNumber = error;
        entry.isSymlink = fstatat(folder.fd.get(), encoded.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                          S_ISLNK(info.st_mode);
        entry.error = QStringLiteral("could not open %1: %2").arg(entry.path, describeErrno(error));
        return entry;
    }
    if (fstat(entry.fd.get(), &info) != 0) {
        entry.error = QStringLiteral("could not inspect %1: %2").arg(entry.path, describeErrno(errno));
        // Dropped so that a valid descriptor means the fields below are filled in. errorNumber
        // stays 0 in this case; only error tells what happened.
        entry.fd = FileDescriptor();
        return entry;
    }
    entry.isRegular = S_ISREG(info.st_mode);
    // A regular file: reads block as usual again (a FIFO is never read, see readEntry).
    if (entry.isRegular)
        fcntl(entry.fd.get(), F_SETFL, fcntl(entry.fd.get(), F_GETFL) & ~O_NONBLOCK);
    entry.size = qint64(info.st_size);
    entry.links = info.st_nlink;
    entry.owner = info.st_uid;
    entry.group = info.st_gid;
    entry.mode = info.st_mode & 07777;
    return entry;
}

bool setMode(const FolderEntry& entry, mode_t mode, QString* error)
{
    // Acts on the file that was opened, even if its name has since been given to another.
    if (entry.fd.valid() && fchmod(entry.fd.get(), mode) == 0)
        return true;
    if (error)
        *error = QStringLiteral("could not set the mode of %1: %2")
                     .arg(entry.path, entry.fd.valid() ? describeErrno(errno) : entry.error);
    return false;
}

std::optional<QByteArray> readEntry(const FolderEntry& entry, qint64 maxBytes, QString* error)
{
    // A FIFO or folder may have opened without trouble and so has no error text; the message is
    // then made here.
    if (!entry.fd.valid() || !entry.isRegular) {
        if (error)
            *error = entry.error.isEmpty() ? QStringLiteral("%1 is not a regular file").arg(entry.path)
                                           : entry.error;
        return std::nullopt;
    }
    // Measured before a byte is read; the bound holds again while reading, should it have grown.
    struct stat info {};
    // A file of exactly maxBytes passes; one byte more is refused.
    if (fstat(entry.fd.get(), &info) == 0 && info.st_size > maxBytes) {
        if (error)
            *error = QStringLiteral("%1 is too large").arg(entry.path);
        return std::nullopt;
    }
    QByteArray bytes;
    // Going back to the start lets the same entry be read more than once.
    if (lseek(entry.fd.get(), 0, SEEK_SET) != 0 || !readAll(entry.fd.get(), bytes, maxBytes)) {
        if (error)
            *error = errno == EFBIG
                         ? QStringLiteral("%1 is too large").arg(entry.path)
                         : QStringLiteral("could not read %1: %2").arg(entry.path, describeErrno(errno));
        return std::nullopt;
    }
    return bytes;
}

TrustedProgram openTrustedProgram(const QString& path, const FolderTrust& trust)
{
    TrustedProgram program;
    const QString clean = QDir::cleanPath(path);
    // "/opt/app/run.sh" splits into "/opt/app" and "run.sh". A bare "run.sh" has no slash and is
    // refused, as is "/", the one cleaned path that ends in a slash. A relative "a/b" gets past
    // this test and is refused by the walk.
    const qsizetype slash = clean.lastIndexOf(QLatin1Char('/'));
    if (slash < 0 || slash == clean.size() - 1) {
        program.refusal = QStringLiteral("%1 is not a file's absolute path.").arg(path);
        return program;
    }
    // For "/init" the part before the slash is empty, so "/" is passed instead.
    const TrustedFolder folder =
        openTrustedFolder(slash == 0 ? QStringLiteral("/") : clean.left(slash), trust);
    if (!folder.ok()) {
        // No descriptor and no refusal means that a folder on the way does not exist.
        program.refusal = folder.refusal.isEmpty() ? QStringLiteral("%1 was not found.").arg(clean)
                                                   : folder.refusal + QLatin1Char('.');
        return program;
    }
    FolderEntry entry = openEntry(folder, clean.mid(slash + 1));
    // Tested before the descriptor, since a link leaves that invalid too and would get the general
    // message.
    if (entry.isSymlink)
        program.refusal = QStringLiteral("%1 is a symbolic link.").arg(clean);
    else if (!entry.fd.valid())
        program.refusal = entry.errorNumber == ENOENT ? QStringLiteral("%1 was not found.").arg(clean)
                                                      : entry.error + QLatin1Char('.');
    else if (!entry.isRegular)
        program.refusal = QStringLiteral("%1 is not a regular file.").arg(clean);
    else if (entry.owner != 0 && entry.owner != trust.owner)
        program.refusal = QStringLiteral("%1 is not owned by the administrator.").arg(clean);
    else if (entry.mode & (S_IWGRP | S_IWOTH))
        program.refusal = QStringLiteral("%1 may be changed by other users.").arg(clean);
    // The descriptor is handed over only after every test, so ok() and an empty refusal go
    // together.
    if (program.refusal.isEmpty())
        program.fd = std::move(entry.fd);
    return program;
}

QString descriptorPath(int fd)
{
    // Descriptor 7 gives "/dev/fd/7". The number has meaning only in a process holding that
    // descriptor, so a child must inherit it under the same number.
    return QStringLiteral("/dev/fd/%1").arg(fd);
}

} // namespace orvane::platform
