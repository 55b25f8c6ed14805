#pragma once

#include "DiskInventory.h"

#include <QList>
#include <QString>

#include <optional>

// One internal disk that holds mounted volumes, or one physical member of a logical volume.
struct DiskEntry {
    QString disk;     // whole disk's kernel name: the entry's key ("sda", "nvme0n1", "dm-0")
    QString name;     // volume names joined by ", "; for a member "volume (serial)"
    qint64 count = 0; // I/O error lines counted in this run
    bool member = false;
};

// What a volume on a device-mapper or md device (RAID, LUKS, LVM) gives in the disk list.
enum class LogicalVolumes {
    // An entry of its own (errors are logged against it), then one member entry "volume (serial)"
    // per physical disk under it.
    WithMembers,
    // The physical disks under it in its place, each as a disk holding the volume (a drive is asked
    // for itself, never through the volume): one entry per disk, whatever volumes it holds.
    AsDisks,
};

// The disks of the mounted, non-removable volumes in mount-table order. Nothing when the mount table
// cannot be read.
std::optional<QList<DiskEntry>> buildListOfHarddisks(const orvane::platform::DiskInventory& inventory,
                                                     LogicalVolumes logicalVolumes);

using orvane::platform::wholeDiskByName;

// A name as the check tools print it: control characters (a label may hold a line feed) and line
// or paragraph separators become "?", so no name can start a result line of its own.
QString printableName(const QString& name);
