#pragma once

#include <QObject>
#include <QString>

#include <memory>

class QSocketNotifier;

namespace orvane::platform {

// Reports each change of the mount table (a volume mounted or unmounted): the kernel marks the
// table's file as exceptional when it changes.
class MountTableEvents : public QObject {
    Q_OBJECT
public:
    // Nothing when the table cannot be opened.
    static std::unique_ptr<MountTableEvents> create(const QString& tablePath);
    ~MountTableEvents() override;

signals:
    void changed();

private:
    explicit MountTableEvents(int fd);
    void rearm();

    int fd_;
    std::unique_ptr<QSocketNotifier> notifier_;
};

} // namespace orvane::platform
