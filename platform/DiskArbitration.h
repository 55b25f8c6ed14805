#pragma once

#include "DiskInventory.h"

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <memory>
#include <optional>

namespace orvane::platform {

// Description keys, named as the disk-arbitration service names them.
namespace dakeys {
inline constexpr const char* kMediaBSDName = "DAMediaBSDName";
inline constexpr const char* kMediaWhole = "DAMediaWhole";
inline constexpr const char* kMediaLeaf = "DAMediaLeaf";
inline constexpr const char* kMediaSize = "DAMediaSize";
inline constexpr const char* kMediaRemovable = "DAMediaRemovable";
inline constexpr const char* kMediaContent = "DAMediaContent";
inline constexpr const char* kMediaUUID = "DAMediaUUID";
inline constexpr const char* kVolumeName = "DAVolumeName";
inline constexpr const char* kVolumeKind = "DAVolumeKind";
inline constexpr const char* kVolumePath = "DAVolumePath";
inline constexpr const char* kVolumeUUID = "DAVolumeUUID";
inline constexpr const char* kDeviceModel = "DADeviceModel";
inline constexpr const char* kDeviceVendor = "DADeviceVendor";
inline constexpr const char* kDeviceProtocol = "DADeviceProtocol";
inline constexpr const char* kAppearanceTime = "DAAppearanceTime";
} // namespace dakeys

// One disk (whole disk or partition) as the session reports it.
struct DADisk {
    QString bsdName;                        // empty for a disk without a device node
    std::optional<QVariantMap> description; // nothing when it cannot be described
};

// Told about disks appearing, disappearing and changing (mounts and unmounts are description
// changes of "DAVolumePath").
class DiskArbitrationDelegate {
public:
    virtual ~DiskArbitrationDelegate() = default;
    virtual void diskAppeared(const DADisk& disk) = 0;
    virtual void diskDisappeared(const DADisk& disk) = 0;
    virtual void diskDescriptionChanged(const DADisk& disk, const QStringList& keys) = 0;
};

// The disk-arbitration session: delivers every present disk as appearing, then changes as they
// happen, on the current thread's event loop.
class DiskArbitrationSession {
public:
    virtual ~DiskArbitrationSession() = default;
    virtual bool schedule(DiskArbitrationDelegate* delegate) = 0;
};

// On Linux: udev's netlink monitor for block devices (the udev source when a udev daemon runs, the
// kernel source otherwise), libmount's monitor for mounts, descriptions from sysfs, libblkid and the
// mount table.
std::unique_ptr<DiskArbitrationSession>
createDiskArbitrationSession(SystemRoots roots = SystemRoots::fromEnvironment());

// File-system kinds with the service's names where one exists ("vfat" → "msdos", "hfsplus" → "hfs").
QString volumeKindForType(const QString& type);

} // namespace orvane::platform
