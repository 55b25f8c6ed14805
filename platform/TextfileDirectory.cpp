/*
 * Puts one file into a folder so that a reader of its name finds either the old content or the
 * new. The target folder is reached by a walk from / that judges each folder through its
 * descriptor and ends in a Walk. Everything after that uses the descriptor instead of the path, so
 * renaming a folder meanwhile cannot redirect the write. The steps run in a fixed order: create
 * under a temporary name, set the mode, write, sync, close, rename.
 */
#include "TextfileDirectory.h"

#include "FileDescriptor.h"
#include "SafeFiles.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvane::platform {

namespace {

constexpr const char* kDefaultDirectory = "/var/lib/prometheus/node-exporter";
// Debian gives system accounts the user ids below this one (adduser's FIRST_UID); "nobody" is
// everyone's account, never a trusted owner.
constexpr uid_t kFirstUserUid = 1000;
constexpr uid_t kNobodyUid = 65534;

QString describeErrno(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// For a process run by user 1001, owners 0, 998 and 1001 pass, while 1000 and 1002 are refused.
bool trustedOwner(uid_t owner)
{
    return owner == 0 || owner == ::geteuid() || (owner < kFirstUserUid && owner != kNobodyUid);
}

// Why a folder on the way cannot be trusted; empty when it can. Neither its group nor others may
// write to it: either could rename the folder below away and put one of their own in its place.
QString folderProblem(const QString& folder, const struct stat& info, bool last)
{
    if (!S_ISDIR(info.st_mode))
        return QStringLiteral("%1 is not a folder").arg(folder);
    // Comes before the write test because /tmp (mode 1777) would fail there. The sticky bit keeps
    // others from renaming or removing root's entries. The last folder gets no such exception,
    // since the file is created in it.
    if (!last && info.st_uid == 0 && (info.st_mode & S_ISVTX))
        return {};
    if (!trustedOwner(info.st_uid))
        return QStringLiteral("%1 belongs to user id %2").arg(folder).arg(info.st_uid);
    if (info.st_mode & (S_IWGRP | S_IWOTH))
        return QStringLiteral("%1 can be written by others (mode %2)")
            .arg(folder)
            .arg(info.st_mode & 07777, 4, 8, QLatin1Char('0'));
    return {};
}

// A finished walk has a valid fd. A folder that does not exist sets missing and leaves refusal
// empty; every other stop fills refusal.
struct Walk {
    FileDescriptor fd;
    bool missing = false;
    QString refusal;
};

Walk openDirectory(const QString& directory)
{
    Walk walk;
    // The cleaning is textual: "/a/b/../c" becomes "/a/c", so b is neither opened nor checked.
    const QString path = QDir::cleanPath(directory);
    if (!path.startsWith(QLatin1Char('/'))) {
        walk.refusal = QStringLiteral("%1 is not an absolute path").arg(directory);
        return walk;
    }
    const QStringList components = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    FileDescriptor current(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    QString walked = QStringLiteral("/");
    struct stat info {};
    if (!current.valid() || ::fstat(current.get(), &info) != 0) {
        walk.refusal = QStringLiteral("could not inspect /: %1").arg(describeErrno(errno));
        return walk;
    }
    walk.refusal = folderProblem(walked, info, components.isEmpty());
    if (!walk.refusal.isEmpty())
        return walk;
    for (qsizetype i = 0; i < components.size(); ++i) {
        // Used in messages only; the size test avoids "//var" for the first component.
        walked = walked.size() == 1 ? walked + components[i] : walked + QLatin1Char('/') + components[i];
        FileDescriptor next(::openat(current.get(), QFile::encodeName(components[i]).constData(),
                                     O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.valid()) {
            if (errno == ENOENT)
                walk.missing = true;
            else if (errno == ELOOP || errno == ENOTDIR)
                walk.refusal = QStringLiteral("%1 is a symbolic link or not a folder").arg(walked);
            else
                walk.refusal = QStringLiteral("could not open %1: %2").arg(walked, describeErrno(errno));
            return walk;
        }
        if (::fstat(next.get(), &info) != 0) {
            walk.refusal = QStringLiteral("could not inspect %1: %2").arg(walked, describeErrno(errno));
            return walk;
        }
        walk.refusal = folderProblem(walked, info, i + 1 == components.size());
        if (!walk.refusal.isEmpty())
            return walk;
        // Moves down only once next has passed, so each openat starts from a folder already
        // judged.
        current = std::move(next);
    }
    walk.fd = std::move(current);
    return walk;
}

} // namespace

QString textfileDirectory()
{
    const QString configured = qEnvironmentVariable("ORVANE_TEXTFILE_DIR");
    return configured.isEmpty() ? QString::fromLatin1(kDefaultDirectory) : configured;
}

TextfileResult writeTextfile(const QString& directory, const QString& fileName, const QByteArray& bytes)
{
    Walk walk = openDirectory(directory);
    if (walk.missing)
        return {TextfileOutcome::NoDirectory, {}};
    const QString target = QDir(directory).filePath(fileName);
    if (!walk.fd.valid())
        return {TextfileOutcome::Failed, QStringLiteral("%1 was not written: %2").arg(target, walk.refusal)};

    // The collector reads only names ending in ".prom"; a hidden name that ends otherwise is never
    // read half-written, and a random part keeps two runs from meeting.
    const QByteArray name = QFile::encodeName(fileName);
    // "a.prom" becomes ".a.prom.", up to 13 base-36 digits, then ".tmp".
    const QByteArray temporary =
        '.' + name + '.' + QByteArray::number(QRandomGenerator::system()->generate64(), 36) + ".tmp";
    FileDescriptor file(::openat(walk.fd.get(), temporary.constData(),
                                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!file.valid())
        return {TextfileOutcome::Failed,
                QStringLiteral("%1 was not written: could not create a file in %2: %3")
                    .arg(target, directory, describeErrno(errno))};
    QString failure;
    // The umask may have taken bits from the mode given to openat, hence fchmod. Syncing before
    // the rename keeps a crash from leaving the final name on unwritten data. Both names lie in
    // one folder, so renameat replaces the old file in a single step.
    if (::fchmod(file.get(), 0644) != 0 || !writeAll(file.get(), bytes) || ::fsync(file.get()) != 0)
        failure = describeErrno(errno);
    else if (file.close() != 0)
        failure = describeErrno(errno);
    else if (::renameat(walk.fd.get(), temporary.constData(), walk.fd.get(), name.constData()) != 0)
        failure = describeErrno(errno);
    // The text is taken from errno before unlinkat, which could overwrite it.
    if (!failure.isEmpty()) {
        ::unlinkat(walk.fd.get(), temporary.constData(), 0);
        return {TextfileOutcome::Failed, QStringLiteral("%1 was not written: %2").arg(target, failure)};
    }
    return {TextfileOutcome::Written, {}};
}

} // namespace orvane::platform
