#include "OVDriveMonitor.h"

#include "OVDeviceNodeJournalUpdater.h"
#include "Paths.h"
#include "VolumeWatchList.h"

void OVDriveMonitor::parsePlist()
{
    namespace watch = orvane::volumewatch;
    // A missing or unreadable list, or one that is not an array (the empty dictionary the daemon
    // creates), holds no watches.
    for (const watch::PresenceWatch& presence :
         watch::presenceWatches(watch::readEntries(orvane::paths::volumeWatchListFile())))
        runningUpdater_->modifyWatchPresenceForDriveName(presence.name, presence.path, presence.enabled,
                                                         presence.minutes);
}

void OVDriveMonitor::fileHasBeenWritten(OVFileWatcher*, const QString&)
{
    parsePlist();
}
