#pragma once

#include "BRSMARTDrive.h"
#include "DiskInventory.h"

#include <QList>

#include <memory>
#include <vector>

// Finds the whole disks and the volumes mounted from them, has every drive read and judged, and
// prunes the list (unsupported drives dropped, drives reporting one serial number merged).
class BRSMARTScanner {
public:
    using DriveList = std::vector<std::unique_ptr<BRSMARTDrive>>;

    static BRSMARTScanner initForCommandLine(const BRToolContext& context) { return BRSMARTScanner(context); }

    void setOutputDebugMessages(bool on) { outputDebugMessages_ = on; }
    bool scanForDrives();
    DriveList& getDrives() { return drives_; }
    void updateDrives();

    // The steps of a scan, named as the system knows them.
    void resetDrives() { drives_.clear(); }
    void newDrive(const QString& kernelName);
    void addVolume(const orvane::platform::MountedVolume& volume);
    void newDriveWithVolume(const QString& location, const QString& volumeName);
    QString findVolumeName(const orvane::platform::MountedVolume& volume) const;
    std::optional<QString> findRootVolumeName() const;

private:
    explicit BRSMARTScanner(const BRToolContext& context) : context_(context) { drives_.reserve(4); }
    void debug(const QString& message) const;
    // The drives a volume lives on: its whole disk, or the physical disks under a dm/md device.
    QStringList driveLocationsOf(const orvane::platform::MountedVolume& volume) const;
    std::unique_ptr<BRSMARTDrive> makeDrive(const QString& location) const;

    BRToolContext context_;
    DriveList drives_;
    bool outputDebugMessages_ = false;
};
