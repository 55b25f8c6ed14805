#include "BRSMARTScanner.h"

#include "DiskInventory.h"
#include "PreferenceStore.h"

#include <QFileInfo>
#include <QSet>

using orvane::platform::MountedVolume;

void BRSMARTScanner::debug(const QString& message) const
{
    if (outputDebugMessages_)
        NSLogOverride(message);
}

// Both ways of adding a drive go through here, so each drive gets the shared context, its location
// and the current debug setting. A later setOutputDebugMessages() does not reach drives already
// made.
std::unique_ptr<BRSMARTDrive> BRSMARTScanner::makeDrive(const QString& location) const
{
    auto drive = std::make_unique<BRSMARTDrive>(BRSMARTDrive::initForCommandLine(context_));
    drive->setLocation(location);
    drive->setDebugState(outputDebugMessages_);
    return drive;
}

// Disks must come before volumes, because addVolume() looks for an existing drive at the volume's
// location. If the volume list fails, the result is false but the drives found so far stay in the
// list.
bool BRSMARTScanner::scanForDrives()
{
    resetDrives();
    debug(QStringLiteral("Parsing drives..."));
    const std::optional<QStringList> disks = context_.inventory->wholeDisks();
    if (!disks) {
        NSLogOverride(QStringLiteral("ls returned error code: %1").arg(1));
        return false;
    }
    for (const QString& disk : *disks)
        newDrive(disk);

    debug(QStringLiteral("Parsing volumes."));
    const std::optional<QList<MountedVolume>> volumes = context_.inventory->mountedVolumes();
    if (!volumes) {
        NSLogOverride(QStringLiteral("df returned error code: %1").arg(1));
        return false;
    }
    for (const MountedVolume& volume : *volumes)
        addVolume(volume);
    return true;
}

// Takes a bare device name and adds the /dev/ prefix. It does not look for an existing drive at
// that location.
void BRSMARTScanner::newDrive(const QString& kernelName)
{
    debug(QStringLiteral("Adding new drive to array: %1.").arg(kernelName));
    drives_.push_back(makeDrive(QStringLiteral("/dev/") + kernelName));
}

QStringList BRSMARTScanner::driveLocationsOf(const MountedVolume& volume) const
{
    // A volume on a device-mapper or md device lives on the physical disks under it; a virtual
    // device itself (loop, RAM disk, a dm device over a loop file) is never a drive.
    const orvane::platform::VolumeDrives drives =
        orvane::platform::drivesOfVolume(*context_.inventory, volume);
    QStringList locations;
    for (const QString& disk : drives.physical) {
        if (orvane::platform::SysfsDiskInventory::isVirtualName(disk))
            debug(QStringLiteral("Skipping virtual device: %1").arg(disk));
        else
            locations.append(QStringLiteral("/dev/") + disk);
    }
    return locations;
}

void BRSMARTScanner::addVolume(const MountedVolume& volume)
{
    debug(QStringLiteral("Adding volume:"));
    debug(QStringLiteral("%1 on %2").arg(volume.kernelName, volume.mountPoint));
    const QStringList locations = driveLocationsOf(volume);
    // Only virtual devices lie behind this volume, so it adds no drive and no name.
    if (locations.isEmpty())
        return;
    const QString name = findVolumeName(volume);
    // A volume can span disks. If it lives on two, its name is added to both drives.
    for (const QString& location : locations) {
        bool matched = false;
        // The loop does not stop at the first hit, so every drive that reports this location gets
        // the name.
        for (auto& drive : drives_) {
            if (drive->sameLocation(location)) {
                drive->addPartitionName(name);
                matched = true;
            }
        }
        if (!matched)
            newDriveWithVolume(location, name);
    }
}

void BRSMARTScanner::newDriveWithVolume(const QString& location, const QString& volumeName)
{
    debug(QStringLiteral("Adding new drive to array."));
    auto drive = makeDrive(location);
    drive->addPartitionName(volumeName);
    drives_.push_back(std::move(drive));
}

// The file system label wins, then the last part of the mount point, so an unlabelled volume at
// /media/usb is called "usb". The result is never empty: "unknown" is the last resort.
QString BRSMARTScanner::findVolumeName(const MountedVolume& volume) const
{
    debug(QStringLiteral("Finding volume name."));
    QString name = context_.inventory->label(volume.kernelName);
    if (name.isEmpty()) {
        // The root needs its own branch because the path "/" has no last part to use as a name.
        if (volume.mountPoint == QLatin1String("/"))
            name = findRootVolumeName().value_or(QStringLiteral("unknown"));
        else
            name = QFileInfo(volume.mountPoint).fileName();
    }
    if (name.isEmpty())
        name = QStringLiteral("unknown");
    debug(QStringLiteral("Found volume name: %1").arg(name));
    return name;
}

std::optional<QString> BRSMARTScanner::findRootVolumeName() const
{
    debug(QStringLiteral("Finding root volume name."));
    const std::optional<QList<MountedVolume>> volumes = context_.inventory->mountedVolumes();
    if (!volumes)
        return std::nullopt;
    for (const MountedVolume& volume : *volumes) {
        if (volume.mountPoint != QLatin1String("/"))
            continue;
        const QString name = context_.inventory->label(volume.kernelName);
        // Only the first volume mounted at "/" is asked. If it has no label, the search ends and
        // the caller picks the fallback name.
        if (name.isEmpty())
            break;
        debug(QStringLiteral("Found root volume name: %1").arg(name));
        return name;
    }
    // Debug only: an unlabelled root file system is the ordinary case on Linux.
    debug(QStringLiteral("Error: could not find root volume name from ls"));
    return std::nullopt;
}

void BRSMARTScanner::updateDrives()
{
    const bool showUnsupported =
        context_.settings && context_.settings->boolForKey(brsettings::kShowUnsupportedDrives);
    QSet<QString> seenSerials;
    for (size_t index = 0; index < drives_.size();) {
        BRSMARTDrive& drive = *drives_[index];
        drive.updateInfo();
        // A drive's remembered counts are kept once it is judged, whatever ends the run later.
        if (context_.settings)
            context_.settings->synchronize();
        // The report is built only for the debug log: it costs more than a drive's parsing.
        if (outputDebugMessages_)
            debug(QStringLiteral("Update drive:\n%1").arg(drive.description()));

        // A drive whose reports could not be read stays: it was found and must be seen unchecked.
        if (!showUnsupported && !drive.smartSupported() && !drive.couldNotCheckReason()) {
            drives_.erase(drives_.begin() + std::ptrdiff_t(index));
            continue;
        }
        const std::optional<QString> serial = drive.driveSerialNumber();
        if (serial && seenSerials.contains(*serial)) {
            size_t earlier = 0;
            while (earlier < index && drives_[earlier]->driveSerialNumber() != serial)
                ++earlier;
            BRSMARTDrive& first = *drives_[earlier];
            if (drive.drivePartitionCount() > 0) {
                for (const QString& name : drive.partitionNames())
                    first.addPartitionName(name);
                drives_.erase(drives_.begin() + std::ptrdiff_t(index));
                // The drive that followed the current one now sits at index.
            } else {
                for (const QString& name : first.partitionNames())
                    drive.addPartitionName(name);
                drives_.erase(drives_.begin() + std::ptrdiff_t(earlier));
                // Everything moved down by one: the follower of the current drive is at index.
            }
            continue;
        }
        if (serial)
            seenSerials.insert(*serial);
        ++index;
    }
}
