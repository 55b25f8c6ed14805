/*
 * Turns the mount table into the list of fixed disks that the checks work on, and makes names fit
 * for printing. Volumes are taken in mount order, those on virtual or removable devices are
 * dropped, and volumes that share a disk are merged into one entry. For a volume on a logical
 * device, the caller's LogicalVolumes choice decides whether that device is listed along with its
 * members or replaced by them.
 */
#include "DiskList.h"

#include "Log.h"

#include <QFileInfo>

using orvane::platform::DiskInventory;
using orvane::platform::MountedVolume;
using orvane::platform::SysfsDiskInventory;

namespace {

// Prefers the label, then the last part of the mount point: "/media/backup" gives "backup". The
// root "/" has no last part and is named by the whole path.
QString volumeName(const DiskInventory& inventory, const MountedVolume& volume)
{
    const QString label = inventory.label(volume.kernelName);
    if (!label.isEmpty())
        return label;
    const QString last = QFileInfo(volume.mountPoint).fileName();
    return last.isEmpty() ? volume.mountPoint : last;
}

// Adds name to the entry of disk, or a new entry for it.
void addVolumeToDisk(QList<DiskEntry>& entries, const QString& disk, const QString& name)
{
    bool known = false;
    for (DiskEntry& entry : entries) {
        // Member entries are passed over, so a disk that is a member of a logical volume and also
        // holds a volume of its own gets a separate entry for the latter.
        if (!entry.member && entry.disk == disk) {
            entry.name += QStringLiteral(", ") + name;
            known = true;
        }
    }
    if (!known)
        entries.append({disk, name, 0, false});
}

} // namespace

std::optional<QList<DiskEntry>> buildListOfHarddisks(const DiskInventory& inventory,
                                                     LogicalVolumes logicalVolumes)
{
    const std::optional<QList<MountedVolume>> volumes = inventory.mountedVolumes();
    if (!volumes)
        return std::nullopt;
    QList<DiskEntry> entries;
    for (const MountedVolume& volume : *volumes) {
        const orvane::platform::VolumeDrives drives = orvane::platform::drivesOfVolume(inventory, volume);
        if (!drives.listed)
            continue;
        const QString& disk = drives.device;
        // Loop devices, RAM disks and the like hold images, not disks of this machine.
        if (SysfsDiskInventory::isVirtualName(disk) && !drives.logical)
            continue;
        if (inventory.isRemovable(disk))
            continue;
        const QString name = volumeName(inventory, volume);

        if (logicalVolumes == LogicalVolumes::AsDisks && drives.logical) {
            for (const QString& member : drives.physical) {
                // A device-mapper device over a loop device holds an image, as the loop device does.
                if (member.isEmpty() || SysfsDiskInventory::isVirtualName(member) ||
                    inventory.isRemovable(member))
                    continue;
                addVolumeToDisk(entries, member, name);
            }
            continue;
        }

        // An unchanged size means the volume only lengthened the name of a known entry. The
        // members were added with that entry's first volume and must not be listed twice.
        const qsizetype before = entries.size();
        addVolumeToDisk(entries, disk, name);
        if (entries.size() == before || !drives.logical)
            continue;
        for (const QString& member : drives.physical) {
            if (member.isEmpty()) {
                orvane::log::error(QStringLiteral("Error: couldn't get bsd name"));
                continue;
            }
            QString serial = inventory.serialNumber(member).trimmed();
            if (serial.isEmpty())
                orvane::log::error(QStringLiteral("Error: couldn't get serial number"));
            // A member without a serial number stays in the list, its name ending in empty
            // parentheses.
            entries.append({member, QStringLiteral("%1 (%2)").arg(name, serial), 0, true});
        }
    }
    return entries;
}

QString printableName(const QString& name)
{
    // Characters are replaced one for one, so the length stays the same: a label of "a", line
    // feed, "b" prints as "a?b".
    QString printable = name;
    for (QChar& c : printable) {
        const QChar::Category category = c.category();
        if (category == QChar::Other_Control || category == QChar::Separator_Line ||
            category == QChar::Separator_Paragraph)
            c = QLatin1Char('?');
    }
    return printable;
}
