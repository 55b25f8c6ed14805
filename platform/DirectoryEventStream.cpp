/*
 * Turns inotify events and mount-table changes into batched reports of which listed folders
 * changed. start() arms a watch on each folder that exists and, for one that doesn't, on its
 * nearest existing parent, so that a creation there leads to another arming attempt. Both sources
 * go through report(), which collects names in a pending set until the single-shot timer has
 * deliver() hand them to the callback. stop() drops watches and pending names alike, after which
 * start() can be called again.
 */
#include "DirectoryEventStream.h"

#include "FileEvents.h"
#include "MountTableEvents.h"

#include <QDir>
#include <QFileInfo>

#include <sys/inotify.h>

namespace {
// Changes of entries in a folder, and the folder itself going away.
constexpr uint32_t kFolderMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO |
                                 IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
} // namespace

DirectoryEventStream::DirectoryEventStream(QStringList directories, int latencyMs, Callback callback,
                                           QString mountTableEntry, QString mountTablePath, QObject* parent)
    : QObject(parent), directories_(std::move(directories)), callback_(std::move(callback)),
      mountTableEntry_(std::move(mountTableEntry)), mountTablePath_(std::move(mountTablePath))
{
    latency_.setSingleShot(true);
    latency_.setInterval(latencyMs);
    connect(&latency_, &QTimer::timeout, this, &DirectoryEventStream::deliver);
}

DirectoryEventStream::~DirectoryEventStream()
{
    stop();
}

void DirectoryEventStream::start()
{
    if (events_)
        return;
    events_ = orvane::platform::FileEvents::create(nullptr);
    if (events_) {
        events_->setCallback([this](const orvane::platform::FileEvents::Event& event) {
            // Read before the entry is removed below. It is empty for a parent watch, which
            // therefore reports nothing itself and only triggers arming.
            const QString folder = watches_.value(event.watch);
            if (event.mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) {
                // The folder went away: it is armed again when it reappears.
                armed_.remove(folder);
                watches_.remove(event.watch);
            }
            if (!folder.isEmpty())
                report(folder);
            // A folder that went away is looked for from its parent; one that appeared is armed.
            if (event.mask & (IN_CREATE | IN_MOVED_TO | IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF))
                armMissing(true);
        });
    }
    // Folders found now were there before watching began, so arming them is not reported as a
    // change.
    armMissing(false);
    // The entry must also be in the directory list, or report() ignores it.
    if (!mountTableEntry_.isEmpty() && !mountTablePath_.isEmpty()) {
        mountTable_ = orvane::platform::MountTableEvents::create(mountTablePath_);
        if (mountTable_)
            connect(mountTable_.get(), &orvane::platform::MountTableEvents::changed, this,
                    [this] { report(mountTableEntry_); });
    }
}

void DirectoryEventStream::stop()
{
    latency_.stop();
    mountTable_.reset();
    events_.reset();
    watches_.clear();
    armed_.clear();
    pending_.clear();
}

void DirectoryEventStream::armMissing(bool reportArmed)
{
    if (!events_)
        return;
    for (const QString& folder : std::as_const(directories_)) {
        if (folder == mountTableEntry_ || armed_.contains(folder))
            continue;
        // A folder that appears later is armed then: its parent's creation event brings us here.
        const int watch = events_->addWatch(folder, kFolderMask, nullptr);
        if (watch >= 0) {
            watches_.insert(watch, folder);
            armed_.insert(folder);
            // What was put into the folder before it was armed is reported as a change of it.
            if (reportArmed)
                report(folder);
        } else {
            // With /a/b/c listed and only /a present, /a is watched. Creating b brings us back
            // here to watch /a/b, and creating c then arms the folder itself.
            for (QString parent = QFileInfo(folder).path(); parent.size() > 1;
                 parent = QFileInfo(parent).path()) {
                if (!QFileInfo(parent).isDir())
                    continue;
                if (!armed_.contains(parent)) {
                    const int parentWatch =
                        events_->addWatch(parent, IN_CREATE | IN_MOVED_TO | IN_ONLYDIR, nullptr);
                    // An existing entry is kept, since an empty name written over a listed
                    // folder's would silence its reports.
                    if (parentWatch >= 0 && !watches_.contains(parentWatch))
                        watches_.insert(parentWatch, QString());
                }
                break;
            }
        }
    }
}

void DirectoryEventStream::report(const QString& directory)
{
    if (!directories_.contains(directory))
        return;
    pending_.insert(directory);
    // A running timer is not restarted, so steady changes cannot postpone delivery: with a latency
    // of 1000 ms, changes at 0, 400 and 900 ms arrive together at 1000.
    if (!latency_.isActive())
        latency_.start();
}

QStringList DirectoryEventStream::armedDirectories() const
{
    QStringList armed;
    for (const QString& folder : directories_) {
        if (armed_.contains(folder))
            armed.append(folder);
    }
    return armed;
}

void DirectoryEventStream::deliver()
{
    QStringList batch;
    for (const QString& folder : std::as_const(directories_)) {
        if (pending_.contains(folder))
            batch.append(folder);
    }
    // Cleared before the callback runs, so a report made from inside it starts a new batch instead
    // of being lost.
    pending_.clear();
    if (!batch.isEmpty() && callback_)
        callback_(batch);
}
