#pragma once

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

class QSocketNotifier;

namespace orvane::platform {

// One inotify instance read through the Qt event loop (the stand-in for a kernel event queue
// wrapped as a run-loop source). Events are handed to the callback as they are read.
class FileEvents {
public:
    struct Event {
        int watch = -1;
        uint32_t mask = 0;
        QString name; // entry name for events on a watched folder
    };
    using Callback = std::function<void(const Event&)>;

    // Nothing when the kernel refuses an instance; errorNumber then holds errno.
    static std::unique_ptr<FileEvents> create(int* errorNumber);
    ~FileEvents();

    // A watch descriptor, or -1 with errno left in errorNumber.
    int addWatch(const QString& path, uint32_t mask, int* errorNumber);

    // Starts delivery on the current thread's event loop.
    void setCallback(Callback callback);

    // Stops delivery without closing anything (a watcher that fired once stays silent).
    void silence();

private:
    explicit FileEvents(int fd);
    void readEvents();

    int fd_;
    std::unique_ptr<QSocketNotifier> notifier_;
    Callback callback_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0); // expires when this object is destroyed
};

} // namespace orvane::platform
