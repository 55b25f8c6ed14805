#include "DiskList.h"

#include "Log.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

using orvane::platform::DiskInventory;
using orvane::platform::MountedVolume;
using orvane::platform::SysfsDiskInventory;

QString wholeDiskByName(const QString& kernelName)
{
    // Names that end in a digit themselves take "p" before the partition number.
    static const QRegularExpression numbered(
        QStringLiteral("^((?:nvme\\d+n\\d+)|(?:mmcblk\\d+)|(?:loop\\d+)|(?:nbd\\d+)"
                       "|(?:md\\d+))p\\d+$"));
    static const QRegularExpression lettered(QStringLiteral("^((?:sd|vd|hd|xvd)[a-z]+)\\d+$"));
    if (const QRegularExpressionMatch match = numbered.match(kernelName); match.hasMatch())
        return match.captured(1);
    if (const QRegularExpressionMatch match = lettered.match(kernelName); match.hasMatch())
        return match.captured(1);
    return kernelName;
}

namespace {

QString volumeName(const DiskInventory& inventory, const MountedVolume& volume)
{
    const QString label = inventory.label(volume.kernelName);
    if (!label.isEmpty())
        return label;
    const QString last = QFileInfo(volume.mountPoint).fileName();
    return last.isEmpty() ? volume.mountPoint : last;
}

// The physical whole disks under a device-mapper or md device. A member the system no longer lists
// is named after its whole disk by the kernel's naming rule, as the error lines name it.
QStringList membersOf(const DiskInventory& inventory, const QString& device)
{
    QStringList members;
    for (const QString& disk : orvane::platform::physicalDisksUnder(inventory, device)) {
        const QString member = inventory.wholeDiskOf(disk).isEmpty() ? wholeDiskByName(disk) : disk;
        if (!members.contains(member))
            members.append(member);
    }
    return members;
}

bool isLogicalDevice(const QString& disk)
{
    return disk.startsWith(QLatin1String("dm-")) || disk.startsWith(QLatin1String("md"));
}

// Adds name to the entry of disk, or a new entry for it.
void addVolumeToDisk(QList<DiskEntry>& entries, const QString& disk, const QString& name)
{
    bool known = false;
    for (DiskEntry& entry : entries) {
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
        const QString disk = inventory.wholeDiskOf(volume.kernelName);
        if (disk.isEmpty())
            continue;
        // Loop devices, RAM disks and the like hold images, not disks of this machine.
        if (SysfsDiskInventory::isVirtualName(disk) && !isLogicalDevice(disk))
            continue;
        if (inventory.isRemovable(disk))
            continue;
        const QString name = volumeName(inventory, volume);

        if (logicalVolumes == LogicalVolumes::AsDisks && isLogicalDevice(disk)) {
            for (const QString& member : membersOf(inventory, disk)) {
                // A device-mapper device over a loop device holds an image, as the loop device does.
                if (member.isEmpty() || SysfsDiskInventory::isVirtualName(member) ||
                    inventory.isRemovable(member))
                    continue;
                addVolumeToDisk(entries, member, name);
            }
            continue;
        }

        const qsizetype before = entries.size();
        addVolumeToDisk(entries, disk, name);
        if (entries.size() == before || !isLogicalDevice(disk))
            continue;
        for (const QString& member : membersOf(inventory, disk)) {
            if (member.isEmpty()) {
                orvane::log::error(QStringLiteral("Error: couldn't get bsd name"));
                continue;
            }
            QString serial = inventory.serialNumber(member).trimmed();
            if (serial.isEmpty())
                orvane::log::error(QStringLiteral("Error: couldn't get serial number"));
            entries.append({member, QStringLiteral("%1 (%2)").arg(name, serial), 0, true});
        }
    }
    return entries;
}

QString printableName(const QString& name)
{
    QString printable = name;
    for (QChar& c : printable) {
        const QChar::Category category = c.category();
        if (category == QChar::Other_Control || category == QChar::Separator_Line ||
            category == QChar::Separator_Paragraph)
            c = QLatin1Char('?');
    }
    return printable;
}
