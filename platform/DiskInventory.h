#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace orvane::platform {

// A mounted file system whose source is a block device.
struct MountedVolume {
    QString kernelName; // of the mounted device: "sda1", "nvme0n1p2", "dm-0"
    QString mountPoint;
    QString fsType;
};

// What the programs learn about disks from the system: the stand-in for the disk listings, the
// disk arbitration descriptions and the I/O registry lookups.
class DiskInventory {
public:
    virtual ~DiskInventory() = default;

    // Whole disks by kernel name, in name order; virtual devices (loop, ram, zram, dm-, md) are not
    // disks. Nothing when the listing fails.
    virtual std::optional<QStringList> wholeDisks() const = 0;

    // Mounted block-device file systems in mount-table order; nothing when the table cannot be read.
    virtual std::optional<QList<MountedVolume>> mountedVolumes() const = 0;

    // The whole disk a device belongs to ("sda1" → "sda"; a whole disk → itself); empty when unknown.
    virtual QString wholeDiskOf(const QString& kernelName) const = 0;

    // The file-system label of a device; empty when it has none.
    virtual QString label(const QString& kernelName) const = 0;

    virtual QString serialNumber(const QString& wholeDisk) const = 0;
    virtual bool isRemovable(const QString& wholeDisk) const = 0;

    // Devices a device-mapper or md device is built on (its "slaves").
    virtual QStringList slaves(const QString& kernelName) const = 0;

    virtual std::optional<quint64> sizeInBytes(const QString& kernelName) const = 0;

    // The machine's model identifier; nothing when it cannot be read.
    virtual std::optional<QString> machineModel() const = 0;
};

// The whole disk of a kernel device name, by the kernel's naming rule ("sdb1" → "sdb",
// "nvme0n1p2" → "nvme0n1", "mmcblk0p1" → "mmcblk0"), for devices the system no longer lists.
QString wholeDiskByName(const QString& kernelName);

// The whole disks under a device-mapper or md device, its "slaves" walked down through further
// dm/md layers (LVM on an encrypted partition, a RAID of partitions), each once, in walk order; a
// member the system no longer lists is named by the kernel's naming rule. Empty for a device built on
// nothing (a disk, a loop device). What the walk ends on may itself be virtual (a dm device on a loop
// device): callers decide what to make of it.
QStringList physicalDisksUnder(const DiskInventory& inventory, const QString& device);

// Where a mounted volume lives: the one walk from a volume to the drives under it, for every program
// that asks drives about their volumes.
struct VolumeDrives {
    QString device;       // the whole device the volume is mounted from: "sda", "nvme0n1", "dm-0"
    bool listed = false;  // the system lists device (otherwise it is named by the kernel's rule)
    bool logical = false; // device is a device-mapper or md device (RAID, LUKS, LVM)
    QStringList physical; // the whole disks under a logical device; {device} for any other
};
VolumeDrives drivesOfVolume(const DiskInventory& inventory, const MountedVolume& volume);

// Where the Linux inventory looks. Each can be moved by an environment variable so that tests and
// demonstrations describe a machine in a folder: ORVANE_SYSFS, ORVANE_DEVFS, ORVANE_MOUNTINFO.
struct SystemRoots {
    QString sys = QStringLiteral("/sys");
    QString dev = QStringLiteral("/dev");
    QString mountInfo = QStringLiteral("/proc/self/mountinfo");

    static SystemRoots fromEnvironment();
};

// The Linux inventory: sysfs for disks, libmount for the mount table, udev's by-label links and
// libblkid for labels.
class SysfsDiskInventory : public DiskInventory {
public:
    explicit SysfsDiskInventory(SystemRoots roots = SystemRoots::fromEnvironment());

    std::optional<QStringList> wholeDisks() const override;
    std::optional<QList<MountedVolume>> mountedVolumes() const override;
    QString wholeDiskOf(const QString& kernelName) const override;
    QString label(const QString& kernelName) const override;
    QString serialNumber(const QString& wholeDisk) const override;
    bool isRemovable(const QString& wholeDisk) const override;
    QStringList slaves(const QString& kernelName) const override;
    std::optional<quint64> sizeInBytes(const QString& kernelName) const override;
    std::optional<QString> machineModel() const override;

    // Whether a kernel name stands for a virtual block device rather than a disk.
    static bool isVirtualName(const QString& kernelName);

private:
    QString deviceFolder(const QString& kernelName) const; // sysfs folder of a disk or partition
    QString kernelNameOfSource(const QString& source, quint64 devno) const;

    SystemRoots roots_;
};

} // namespace orvane::platform
