/*
 * Turns the kernel's mark on an open mount table into a Qt signal. One descriptor stays open for
 * the object's life, and reading it through again clears the mark before each signal, which
 * readies it for the next change.
 */
#include "MountTableEvents.h"

#include <QFile>
#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>

namespace orvane::platform {

std::unique_ptr<MountTableEvents> MountTableEvents::create(const QString& tablePath)
{
    const int fd = open(QFile::encodeName(tablePath).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    return std::unique_ptr<MountTableEvents>(new MountTableEvents(fd));
}

MountTableEvents::MountTableEvents(int fd)
    : fd_(fd), notifier_(std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Exception))
{
    rearm();
    connect(notifier_.get(), &QSocketNotifier::activated, this, [this] {
        // Cleared before the signal: a change that comes while the receivers run marks the file
        // anew instead of being wiped out afterwards.
        rearm();
        emit changed();
    });
}

MountTableEvents::~MountTableEvents()
{
    // The notifier must go first, since it still watches the descriptor closed next.
    notifier_.reset();
    close(fd_);
}

void MountTableEvents::rearm()
{
    // The change mark is cleared by reading the table to its end from the start.
    char buffer[4096];
    lseek(fd_, 0, SEEK_SET);
    while (read(fd_, buffer, sizeof buffer) > 0) {
    }
}

} // namespace orvane::platform
