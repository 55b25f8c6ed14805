#pragma once

#include <QString>

#include <memory>
#include <sys/types.h>

namespace orvane::platform {
class FileEvents;
}

class OVFileWatcher;

// Told what happened to a watched path; a delegate implements the operation of its watcher's mode.
class OVFileWatcherDelegate {
public:
    virtual ~OVFileWatcherDelegate() = default;
    virtual void fileHasDisappeared(OVFileWatcher* watcher, const QString& path);
    virtual void fileHasBeenWritten(OVFileWatcher* watcher, const QString& path);
};

// Watches one file or folder from the current thread's event loop.
//
// Disappearance mode reports the first deletion, rename or unmount of the path; deletion-only mode
// reports only a deletion; both report once. Write mode follows the path rather than the file: it
// reports each write to the file and each new file put at the path (created, or renamed there as an
// atomic replace does), and arms itself anew on the file that then has the path. A watcher keeps itself alive
// while armed, so a creator may drop its reference and still be told; endWatching() releases it.
class OVFileWatcher : public std::enable_shared_from_this<OVFileWatcher> {
public:
    // Nothing when the path cannot be watched: silently when it does not exist, with a log line for
    // any other failure.
    static std::shared_ptr<OVFileWatcher> initWithPath(const QString& path, bool watchForWriteOnly,
                                                       OVFileWatcherDelegate* delegate = nullptr);
    // Deletion-only mode.
    static std::shared_ptr<OVFileWatcher> initWithPath(const QString& path,
                                                       OVFileWatcherDelegate* delegate = nullptr);

    ~OVFileWatcher();
    OVFileWatcher(const OVFileWatcher&) = delete;
    OVFileWatcher& operator=(const OVFileWatcher&) = delete;

    bool startWatching();
    void endWatching();

    OVFileWatcherDelegate* delegate() const { return delegate_; }
    void setDelegate(OVFileWatcherDelegate* delegate) { delegate_ = delegate; }
    const QString& path() const { return path_; }
    bool isArmed() const { return events_ != nullptr; }

private:
    enum class Mode { Disappearance, Write, DeletionOnly };
    OVFileWatcher(const QString& path, Mode mode, OVFileWatcherDelegate* delegate);

    bool arm(bool followingPath);
    bool pathStillIdentical() const;
    void gotActivity(int watch, uint32_t mask, const QString& name);
    void notifyDelegateThatFileHasDisappeared();
    void checkWriteOnFile();

    std::unique_ptr<orvane::platform::FileEvents> events_;
    OVFileWatcherDelegate* delegate_ = nullptr; // not owned
    QString path_;
    QString entryName_;
    Mode mode_;
    int fileWatch_ = -1;
    int folderWatch_ = -1;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    bool nameLeadsToFile_ = true;                 // deletion-only mode: a deletion of the name is the file's
    std::shared_ptr<OVFileWatcher> registration_; // self, while armed
};
