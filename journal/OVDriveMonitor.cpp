/*
 * Reads the volume-watch list and hands each usable element to the journal updater as a presence
 * watch. A write to the list reruns the same full pass, and nothing is remembered here between
 * passes.
 */
#include "OVDriveMonitor.h"

#include "OVDeviceNodeJournalUpdater.h"
#include "Paths.h"
#include "PropertyList.h"

void OVDriveMonitor::parsePlist()
{
    const orvane::plist::ReadResult read = orvane::plist::readFile(orvane::paths::volumeWatchListFile());
    if (!read.ok() || read.value.typeId() != QMetaType::QVariantList)
        return; // missing, unreadable, or not an array (an empty dictionary means no watches)
    for (const QVariant& item : read.value.toList()) {
        if (item.typeId() != QMetaType::QVariantMap)
            continue;
        const QVariantMap element = item.toMap();
        // The key's presence selects the element, not its value: MonitorPresence set to false
        // still reaches the updater, which receives that false as an argument.
        if (!element.contains(QStringLiteral("MonitorPresence")))
            continue;
        const QVariant name = element.value(QStringLiteral("VolumeName"));
        const QVariant path = element.value(QStringLiteral("VolumePath"));
        const QVariant threshold = element.value(QStringLiteral("PresenceThreshold"));
        // Elements without the three values cannot be watched.
        if (name.typeId() != QMetaType::QString || path.typeId() != QMetaType::QString ||
            !threshold.isValid())
            continue;
        runningUpdater_->modifyWatchPresenceForDriveName(
            name.toString(), path.toString(), element.value(QStringLiteral("MonitorPresence")).toBool(),
            threshold);
    }
}

void OVDriveMonitor::fileHasBeenWritten(OVFileWatcher*, const QString&)
{
    parsePlist();
}
