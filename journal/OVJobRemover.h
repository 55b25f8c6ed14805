#pragma once

#include "OVFileWatcher.h"

// Removes the daemon's service when its enable file disappears, and ends the process.
class OVJobRemover : public OVFileWatcherDelegate {
public:
    explicit OVJobRemover(const QString& jobName) : jobName_(jobName) {}
    void fileHasDisappeared(OVFileWatcher* watcher, const QString& path) override;
    const QString& jobName() const { return jobName_; }

private:
    QString jobName_;
};
