#pragma once

#include "OVFileWatcher.h"

#include <memory>

class OVDeviceNodeJournalUpdater;

// Follows the volume-watch list: applies each element's presence watch to the journal updater,
// once at start and whenever the list is written.
class OVDriveMonitor : public OVFileWatcherDelegate {
public:
    explicit OVDriveMonitor(std::shared_ptr<OVDeviceNodeJournalUpdater> updater)
        : runningUpdater_(std::move(updater))
    {
    }

    void parsePlist();
    void fileHasBeenWritten(OVFileWatcher* watcher, const QString& path) override;

private:
    std::shared_ptr<OVDeviceNodeJournalUpdater> runningUpdater_;
};
