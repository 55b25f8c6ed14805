/*
 * Delivers inotify events to a callback through the event loop. Watches may be added before
 * setCallback; their events wait in the kernel's queue until the notifier reports them. A callback
 * may replace itself, silence the object or destroy it, so readEvents checks for these between
 * events.
 */
#include "FileEvents.h"

#include <QFile>
#include <QSocketNotifier>

#include <cerrno>
#include <climits>
#include <sys/inotify.h>
#include <unistd.h>

namespace orvane::platform {

std::unique_ptr<FileEvents> FileEvents::create(int* errorNumber)
{
    // Non-blocking mode lets readEvents drain the queue and return instead of stalling the event
    // loop.
    const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) {
        if (errorNumber)
            *errorNumber = errno;
        return nullptr;
    }
    return std::unique_ptr<FileEvents>(new FileEvents(fd));
}

FileEvents::FileEvents(int fd) : fd_(fd) {}

FileEvents::~FileEvents()
{
    // This may run inside the notifier's own signal: let the event loop delete it.
    if (notifier_) {
        // Disabled at once, because the notifier outlives the descriptor closed below.
        notifier_->setEnabled(false);
        notifier_.release()->deleteLater();
    }
    close(fd_);
}

int FileEvents::addWatch(const QString& path, uint32_t mask, int* errorNumber)
{
    // Watching the same file again returns the same descriptor and, without IN_MASK_ADD, replaces
    // its mask.
    const int watch = inotify_add_watch(fd_, QFile::encodeName(path).constData(), mask);
    if (watch < 0 && errorNumber)
        *errorNumber = errno;
    return watch;
}

void FileEvents::setCallback(Callback callback)
{
    callback_ = std::move(callback);
    if (!notifier_) {
        notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { readEvents(); });
    }
    notifier_->setEnabled(true);
}

void FileEvents::silence()
{
    if (notifier_)
        notifier_->setEnabled(false);
    // Disabling the notifier does not stop events already in the buffer; the empty callback does.
    callback_ = nullptr;
}

void FileEvents::readEvents()
{
    alignas(inotify_event) char buffer[16 * (sizeof(inotify_event) + NAME_MAX + 1)];
    for (;;) {
        const ssize_t length = read(fd_, buffer, sizeof buffer);
        if (length <= 0)
            return;
        for (ssize_t offset = 0; offset < length;) {
            const auto* raw = reinterpret_cast<const inotify_event*>(buffer + offset);
            // The name's length includes its padding; a 16-byte header with 16 name bytes advances
            // 32.
            offset += ssize_t(sizeof(inotify_event) + raw->len);
            if (!callback_)
                return; // silenced by an earlier event of this batch
            Event event;
            event.watch = raw->wd;
            event.mask = raw->mask;
            if (raw->len > 0)
                event.name = QFile::decodeName(raw->name);
            // The callback may destroy this object: stop reading when it did.
            const std::weak_ptr<int> alive = alive_;
            // The copy keeps the running function alive if it replaces or clears callback_.
            Callback callback = callback_;
            callback(event);
            if (alive.expired())
                return;
        }
    }
}

} // namespace orvane::platform
