#pragma once

// Folder-change reports with a coalescing delay (the stand-in for a file-system event stream): which
// of a set of folders saw changes, re-armed on a folder that is removed and made again.

#include <QObject>
#include <QSet>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>

namespace orvane::platform {
class FileEvents;
class MountTableEvents;
} // namespace orvane::platform

// Reports which of a set of folders saw changes, in batches: the first change starts the latency
// timer and every folder reported until it fires is delivered once, in watch order. Folders that do
// not exist yet are armed when they appear, and reported then. One entry may stand for the mount table
// instead of a folder (volumes mounted or unmounted).
class DirectoryEventStream : public QObject {
    Q_OBJECT
public:
    using Callback = std::function<void(const QStringList& directories)>;

    // mountTableEntry, when not empty, is the entry reported for mount-table changes (read from
    // mountTablePath).
    DirectoryEventStream(QStringList directories, int latencyMs, Callback callback,
                         QString mountTableEntry = {}, QString mountTablePath = {},
                         QObject* parent = nullptr);
    ~DirectoryEventStream() override;

    // Starts watching; events before this call are not reported.
    void start();
    void stop();

    // The coalescing delay; takes effect from the next change.
    void setLatency(int milliseconds) { latency_.setInterval(milliseconds); }

    // Marks an entry as changed (the mount table, and tests).
    void report(const QString& directory);

    QStringList armedDirectories() const;

private:
    // Arms the folders not armed yet; reportArmed: a folder armed now appeared while watching.
    void armMissing(bool reportArmed);
    void deliver();

    QStringList directories_;
    Callback callback_;
    QString mountTableEntry_;
    QString mountTablePath_;
    std::unique_ptr<orvane::platform::FileEvents> events_;
    std::unique_ptr<orvane::platform::MountTableEvents> mountTable_;
    QHash<int, QString> watches_; // watch descriptor → folder
    QSet<QString> armed_;
    QSet<QString> pending_;
    QTimer latency_;
};
