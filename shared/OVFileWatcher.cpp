#include "OVFileWatcher.h"

#include "FileEvents.h"
#include "Log.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

using orvane::platform::FileEvents;

void OVFileWatcherDelegate::fileHasDisappeared(OVFileWatcher*, const QString&) {}
void OVFileWatcherDelegate::fileHasBeenWritten(OVFileWatcher*, const QString&) {}

namespace {

constexpr const char* kClassName = "OVFileWatcher";

// An unlink shows at once only as IN_ATTRIB on the file or as an entry event on its folder;
// IN_DELETE_SELF waits until the inode is freed. Those early events are confirmed against the
// path's identity before they count.
constexpr uint32_t kDisappearanceFileMask = IN_DELETE_SELF | IN_MOVE_SELF | IN_ATTRIB | IN_UNMOUNT;
constexpr uint32_t kDisappearanceFolderMask = IN_DELETE | IN_MOVED_FROM | IN_ONLYDIR;
// Deletion-only mode follows the file, not its name: renames are watched only to learn when the
// name stops leading to the watched file, after which a deletion of that name is someone else's.
constexpr uint32_t kDeletionOnlyFileMask = IN_DELETE_SELF | IN_MOVE_SELF;
constexpr uint32_t kDeletionOnlyFolderMask = IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR;
constexpr uint32_t kWriteFileMask = IN_MODIFY;
constexpr uint32_t kWriteFolderContentMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
// Write mode follows the path, not the inode: a file put in place by create or rename (an editor's
// save, an atomic replace) is the watched file from then on.
constexpr uint32_t kWriteParentMask = IN_CREATE | IN_MOVED_TO | IN_ONLYDIR;

QString errorText(int errorNumber)
{
    return QString::fromLocal8Bit(strerror(errorNumber));
}

} // namespace

std::shared_ptr<OVFileWatcher> OVFileWatcher::initWithPath(const QString& path, bool watchForWriteOnly,
                                                           OVFileWatcherDelegate* delegate)
{
    Q_ASSERT_X(!path.isEmpty(), "OVFileWatcher", "Invalid parameter not satisfying: path != nil");
    std::shared_ptr<OVFileWatcher> watcher(
        new OVFileWatcher(path, watchForWriteOnly ? Mode::Write : Mode::Disappearance, delegate));
    if (!watcher->startWatching())
        return nullptr;
    return watcher;
}

std::shared_ptr<OVFileWatcher> OVFileWatcher::initWithPath(const QString& path,
                                                           OVFileWatcherDelegate* delegate)
{
    Q_ASSERT_X(!path.isEmpty(), "OVFileWatcher", "Invalid parameter not satisfying: path != nil");
    std::shared_ptr<OVFileWatcher> watcher(new OVFileWatcher(path, Mode::DeletionOnly, delegate));
    if (!watcher->startWatching())
        return nullptr;
    return watcher;
}

OVFileWatcher::OVFileWatcher(const QString& path, Mode mode, OVFileWatcherDelegate* delegate)
    : delegate_(delegate), path_(path), entryName_(QFileInfo(path).fileName()), mode_(mode)
{
}

OVFileWatcher::~OVFileWatcher()
{
    events_.reset();
}

bool OVFileWatcher::startWatching()
{
    return arm(false);
}

bool OVFileWatcher::arm(bool followingPath)
{
    if (events_)
        return true;
    const QByteArray nativePath = QFile::encodeName(path_);
    const QString name = QFileInfo(path_).fileName();

    // Opened for reading and closed at once, as the descriptor for event notification is opened
    // elsewhere: this is where a missing or unreadable path is told apart. Nothing is kept open,
    // so the watch never holds a volume busy.
    struct stat info {};
    const int fd = open(nativePath.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    const bool present = fd >= 0 && fstat(fd, &info) == 0;
    const int error = present ? 0 : errno;
    if (fd >= 0)
        close(fd);
    // A write-mode watcher re-arming after the file went away waits in its folder for it to return.
    const bool folderOnly = !present && error == ENOENT && followingPath && mode_ == Mode::Write;
    if (!present && !folderOnly) {
        if (error != ENOENT)
            orvane::log::notice(
                QStringLiteral("%1: Could not open the file '%2' to monitor its existence: %3")
                    .arg(QLatin1String(kClassName), name, errorText(error)));
        return false;
    }
    device_ = present ? info.st_dev : 0;
    inode_ = present ? info.st_ino : 0;
    nameLeadsToFile_ = true;

    int errorNumber = 0;
    std::unique_ptr<FileEvents> events = FileEvents::create(&errorNumber);
    if (!events) {
        orvane::log::notice(
            QStringLiteral("%1: Could not create a kqueue to monitor the existence of the file '%2': %3")
                .arg(QLatin1String(kClassName), name, errorText(errorNumber)));
        return false;
    }

    uint32_t fileMask = 0, folderMask = 0;
    switch (mode_) {
    case Mode::Disappearance:
        fileMask = kDisappearanceFileMask;
        folderMask = kDisappearanceFolderMask;
        break;
    case Mode::DeletionOnly:
        fileMask = kDeletionOnlyFileMask;
        folderMask = kDeletionOnlyFolderMask;
        break;
    case Mode::Write:
        fileMask = S_ISDIR(info.st_mode) ? kWriteFileMask | kWriteFolderContentMask : kWriteFileMask;
        if (folderOnly || !S_ISDIR(info.st_mode))
            folderMask = kWriteParentMask;
        break;
    }

    const auto registerFailed = [&](int error) {
        if (error == ENOENT)
            return false; // vanished in between: the ordinary negative answer
        orvane::log::notice(
            QStringLiteral("%1: Could not register file-watching event (to monitor the existence of the file "
                           "'%2') with queue: %3")
                .arg(QLatin1String(kClassName), name, errorText(error)));
        return false;
    };

    fileWatch_ = -1;
    if (!folderOnly) {
        fileWatch_ = events->addWatch(path_, fileMask, &errorNumber);
        if (fileWatch_ < 0)
            return registerFailed(errorNumber);
        if (!pathStillIdentical())
            return false; // replaced between stat and watch; the caller sees a missing file
    }

    folderWatch_ = -1;
    const QString folder = QFileInfo(path_).absolutePath();
    if (folderMask != 0 && folder != QFileInfo(path_).absoluteFilePath()) {
        folderWatch_ = events->addWatch(folder, folderMask, &errorNumber);
        if (folderWatch_ < 0)
            return registerFailed(errorNumber);
    }

    events_ = std::move(events);
    events_->setCallback(
        [this](const FileEvents::Event& event) { gotActivity(event.watch, event.mask, event.name); });
    registration_ = shared_from_this();
    return true;
}

void OVFileWatcher::endWatching()
{
    // Dropping the registration may destroy this object: keep it until the end of the call.
    std::shared_ptr<OVFileWatcher> keep = std::move(registration_);
    events_.reset();
    fileWatch_ = folderWatch_ = -1;
}

bool OVFileWatcher::pathStillIdentical() const
{
    struct stat info {};
    if (stat(QFile::encodeName(path_).constData(), &info) != 0)
        return false;
    return info.st_dev == device_ && info.st_ino == inode_;
}

void OVFileWatcher::gotActivity(int watch, uint32_t mask, const QString& name)
{
    std::shared_ptr<OVFileWatcher> keep = shared_from_this();
    if (mode_ == Mode::Write) {
        if ((watch == fileWatch_ && (mask & (kWriteFileMask | kWriteFolderContentMask))) ||
            (watch == folderWatch_ && (mask & (IN_CREATE | IN_MOVED_TO)) && name == entryName_))
            checkWriteOnFile();
        return;
    }

    bool gone = false;
    if (watch == fileWatch_) {
        if (mode_ == Mode::Disappearance) {
            if (mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED))
                gone = true;
            else if (mask & IN_ATTRIB)
                gone = !pathStillIdentical(); // unlinked, or a link added (which is no disappearance)
        } else if (mask & IN_MOVE_SELF) {
            nameLeadsToFile_ = pathStillIdentical();
        } else {
            gone = (mask & IN_DELETE_SELF) != 0;
        }
    } else if (watch == folderWatch_ && name == entryName_) {
        if (mode_ == Mode::DeletionOnly && (mask & (IN_MOVED_FROM | IN_MOVED_TO)))
            nameLeadsToFile_ = (mask & IN_MOVED_TO) && pathStillIdentical();
        else if (mode_ == Mode::Disappearance || nameLeadsToFile_)
            gone = !pathStillIdentical();
    }
    if (gone)
        notifyDelegateThatFileHasDisappeared();
}

void OVFileWatcher::notifyDelegateThatFileHasDisappeared()
{
    // Once only: a fired watcher stays silent and no longer keeps itself alive.
    if (events_)
        events_->silence();
    std::shared_ptr<OVFileWatcher> keep = std::move(registration_);
    if (delegate_)
        delegate_->fileHasDisappeared(this, path_);
}

void OVFileWatcher::checkWriteOnFile()
{
    std::shared_ptr<OVFileWatcher> keep = shared_from_this();
    // Re-armed before the delegate reads, on whatever file has the path now: a write that follows
    // the delegate's read is reported again, and nothing written in between is missed.
    if (!pathStillIdentical()) {
        endWatching();
        if (!arm(true))
            return;
    }
    if (delegate_)
        delegate_->fileHasBeenWritten(this, path_);
}
