/*
 * Answers questions about disks and mounted volumes by reading sysfs, the mount table and udev's
 * links afresh on each call, with no cache of its own. Most answers rest on wholeDiskOf, which
 * finds the disk that holds a device and gives an empty name for one the system does not list.
 * mountedVolumes turns mount sources into kernel names, and drivesOfVolume goes on from such a
 * name through the layers of dm and md devices to the disks below. Where a device has already
 * gone, wholeDiskByName works from the name alone.
 */
#include "DiskInventory.h"
#include "SysfsText.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <blkid/blkid.h>
#include <libmount/libmount.h>
#include <sys/sysmacros.h>

namespace orvane::platform {
namespace {

// udev escapes blanks and other bytes in link names as \xNN.
QString decodeUdevName(const QString& name)
{
    // Works on bytes, not characters, because one UTF-8 letter may be escaped as several bytes:
    // "\xc3\xa9" must be joined before it is decoded as "é". "My\x20Disk" becomes "My Disk".
    QByteArray out;
    const QByteArray in = QFile::encodeName(name);
    for (qsizetype i = 0; i < in.size(); ++i) {
        // Needs the backslash, the "x" and two more characters; a cut-off or non-hexadecimal
        // escape is copied as it stands.
        if (in.at(i) == '\\' && i + 3 < in.size() && in.at(i + 1) == 'x') {
            bool ok = false;
            const int value = in.mid(i + 2, 2).toInt(&ok, 16);
            if (ok) {
                out.append(char(value));
                // Skips three of the escape's four characters; the loop's own step takes the
                // fourth.
                i += 3;
                continue;
            }
        }
        out.append(in.at(i));
    }
    return QString::fromUtf8(out);
}

// Compared with the start of the name only, so "ram" does not cover "zram0" and both need an
// entry.
constexpr const char* kVirtualPrefixes[] = {"loop", "ram", "zram", "dm-", "md", "nbd"};

} // namespace

namespace {

// Goes depth first and adds to out only disks that have no slaves themselves. For dm-1 on dm-0 on
// nvme0n1p3, dm-0 still has slaves and is walked in turn, nvme0n1p3 is raised to nvme0n1, and that
// ends the walk.
void walkSlaves(const DiskInventory& inventory, const QString& device, QStringList& out, int depth)
{
    if (depth > 16)
        return; // no real stack is this deep: a loop in a described machine
    for (const QString& slave : inventory.slaves(device)) {
        // Each slave is raised to its whole disk before its own slaves are looked up: a partition
        // such as md0p1 leads on through md0, and two partitions of sda count as one disk.
        const QString whole = inventory.wholeDiskOf(slave);
        const QString disk = whole.isEmpty() ? wholeDiskByName(slave) : whole;
        if (!inventory.slaves(disk).isEmpty())
            walkSlaves(inventory, disk, out, depth + 1);
        else if (!out.contains(disk))
            out.append(disk);
    }
}

} // namespace

// A name that fits neither pattern is returned unchanged, which covers whole disks and dm devices:
// "md127p1" gives "md127", "vda3" gives "vda", while "loop0" and "dm-0" stay as they are.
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

QStringList physicalDisksUnder(const DiskInventory& inventory, const QString& device)
{
    QStringList disks;
    walkSlaves(inventory, device, disks, 0);
    return disks;
}

// For a volume on dm-0 built on nvme0n1p3, device is "dm-0", logical is true and physical holds
// "nvme0n1". A loop device is not logical and stands for itself. If a logical device is no longer
// listed, its slaves cannot be read and physical is empty.
VolumeDrives drivesOfVolume(const DiskInventory& inventory, const MountedVolume& volume)
{
    VolumeDrives drives;
    drives.device = inventory.wholeDiskOf(volume.kernelName);
    drives.listed = !drives.device.isEmpty();
    if (!drives.listed)
        drives.device = wholeDiskByName(volume.kernelName);
    drives.logical =
        drives.device.startsWith(QLatin1String("dm-")) || drives.device.startsWith(QLatin1String("md"));
    if (drives.logical)
        drives.physical = physicalDisksUnder(inventory, drives.device);
    else
        drives.physical = {drives.device};
    return drives;
}

// Each root is decided separately, and a variable set to an empty text counts as not set, so the
// default stays.
SystemRoots SystemRoots::fromEnvironment()
{
    SystemRoots roots;
    if (const QString v = qEnvironmentVariable("ORVANE_SYSFS"); !v.isEmpty())
        roots.sys = v;
    if (const QString v = qEnvironmentVariable("ORVANE_DEVFS"); !v.isEmpty())
        roots.dev = v;
    if (const QString v = qEnvironmentVariable("ORVANE_MOUNTINFO"); !v.isEmpty())
        roots.mountInfo = v;
    return roots;
}

SysfsDiskInventory::SysfsDiskInventory(SystemRoots roots) : roots_(std::move(roots)) {}

bool SysfsDiskInventory::isVirtualName(const QString& kernelName)
{
    for (const char* prefix : kVirtualPrefixes)
        if (kernelName.startsWith(QLatin1String(prefix)))
            return true;
    return false;
}

// Sorts out virtual devices twice, first by name and then by where the sysfs link leads, which
// catches kinds the prefix list lacks. A missing block folder gives no result, while a machine
// without disks gives an empty list.
std::optional<QStringList> SysfsDiskInventory::wholeDisks() const
{
    QDir block(roots_.sys + QStringLiteral("/block"));
    if (!block.exists())
        return std::nullopt;
    QStringList disks;
    for (const QString& name :
         block.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System, QDir::Name)) {
        if (isVirtualName(name))
            continue;
        // Real sysfs links each disk to its device; virtual ones live under devices/virtual.
        const QString target = QFileInfo(block.filePath(name)).canonicalFilePath();
        if (target.contains(QLatin1String("/devices/virtual/")))
            continue;
        disks.append(name);
    }
    return disks;
}

// Gives "/sys/block/sda" for sda and "/sys/block/sda/sda1" for sda1, or an empty text for an
// unknown device, which callers must check before they add a file name to it.
QString SysfsDiskInventory::deviceFolder(const QString& kernelName) const
{
    if (kernelName.isEmpty() || kernelName.contains(QLatin1Char('/')))
        return {};
    const QString whole = roots_.sys + QStringLiteral("/block/") + kernelName;
    if (QFileInfo::exists(whole))
        return whole;
    const QString whole2 = wholeDiskOf(kernelName);
    if (whole2.isEmpty())
        return {};
    return roots_.sys + QStringLiteral("/block/") + whole2 + QLatin1Char('/') + kernelName;
}

QString SysfsDiskInventory::wholeDiskOf(const QString& kernelName) const
{
    // The name becomes part of a path, so one with a slash is refused; it could otherwise lead out
    // of the block folder.
    if (kernelName.isEmpty() || kernelName.contains(QLatin1Char('/')))
        return {};
    if (QFileInfo::exists(roots_.sys + QStringLiteral("/block/") + kernelName))
        return kernelName;
    // A partition is a folder, with a "partition" file, inside its disk's folder.
    QDir block(roots_.sys + QStringLiteral("/block"));
    // Searches all disks, so a partition costs more to look up than a whole disk, which is settled
    // by the check above.
    for (const QString& disk : block.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System)) {
        if (QFileInfo::exists(block.filePath(disk) + QLatin1Char('/') + kernelName +
                              QStringLiteral("/partition")))
            return disk;
    }
    return {};
}

// Tries the device number first, as it does not depend on how the source was written: 8:1 leads
// through sysfs "dev/block/8:1" to a folder named "sda1". File systems such as btrfs report an
// anonymous number that has no link there, and then the source path decides.
QString SysfsDiskInventory::kernelNameOfSource(const QString& source, quint64 devno) const
{
    if (devno != 0) {
        const QString link =
            roots_.sys + QStringLiteral("/dev/block/%1:%2").arg(major(devno)).arg(minor(devno));
        const QFileInfo info(link);
        if (info.exists())
            return QFileInfo(info.canonicalFilePath()).fileName();
    }
    if (!source.startsWith(QLatin1String("/dev/")))
        return {};
    // /dev/mapper/vg-root and /dev/disk/by-* are links to the kernel's node.
    const QString relative = source.mid(5);
    const QFileInfo node(roots_.dev + QLatin1Char('/') + relative);
    // A node that does not exist leaves this empty, and the name is then taken from the last part
    // of the source itself.
    const QString resolved = node.exists() ? node.canonicalFilePath() : QString();
    return QFileInfo(resolved.isEmpty() ? source : resolved).fileName();
}

std::optional<QList<MountedVolume>> SysfsDiskInventory::mountedVolumes() const
{
    libmnt_table* table = mnt_new_table();
    if (!table)
        return std::nullopt;
    if (mnt_table_parse_file(table, QFile::encodeName(roots_.mountInfo).constData()) != 0) {
        mnt_unref_table(table);
        return std::nullopt;
    }
    QList<MountedVolume> volumes;
    libmnt_iter* iter = mnt_new_iter(MNT_ITER_FORWARD);
    libmnt_fs* fs = nullptr;
    // The entries belong to the table, so their texts are copied into the volume before the table
    // is released. If no iterator could be made, the list stays empty.
    while (iter && mnt_table_next_fs(table, iter, &fs) == 0) {
        const char* source = mnt_fs_get_source(fs);
        const char* target = mnt_fs_get_target(fs);
        const char* root = mnt_fs_get_root(fs);
        if (!source || !target || qstrncmp(source, "/dev/", 5) != 0)
            continue;
        // A bind mount of a folder is the same volume seen again elsewhere.
        if (root && qstrcmp(root, "/") != 0)
            continue;
        MountedVolume volume;
        volume.kernelName = kernelNameOfSource(QFile::decodeName(source), quint64(mnt_fs_get_devno(fs)));
        volume.mountPoint = QFile::decodeName(target);
        if (const char* type = mnt_fs_get_fstype(fs))
            volume.fsType = QString::fromUtf8(type);
        if (volume.kernelName.isEmpty() || wholeDiskOf(volume.kernelName).isEmpty())
            continue; // not a block device this machine knows (or it vanished)
        volumes.append(volume);
    }
    mnt_free_iter(iter);
    mnt_unref_table(table);
    return volumes;
}

// Compares the last part of each link's target with the kernel name, then decodes the link's own
// name, since that is the label in udev's escaped form.
QString SysfsDiskInventory::label(const QString& kernelName) const
{
    QDir byLabel(roots_.dev + QStringLiteral("/disk/by-label"));
    for (const QFileInfo& link : byLabel.entryInfoList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)) {
        if (QFileInfo(link.symLinkTarget()).fileName() == kernelName)
            return decodeUdevName(link.fileName());
    }
    // libblkid would look at this machine's devices, so it is not asked when another device root
    // is configured.
    if (roots_.dev != QLatin1String("/dev"))
        return {};
    // Without udev's links, ask libblkid (its cache, or a probe of the device when allowed).
    const QByteArray device = QFile::encodeName(QStringLiteral("/dev/") + kernelName);
    char* value = blkid_get_tag_value(nullptr, "LABEL", device.constData());
    if (!value)
        return {};
    QString text = QString::fromUtf8(value);
    // libblkid hands over ownership of this text, allocated with malloc, so it is released with
    // free once copied.
    free(value);
    return text;
}

// The plain "serial" file goes first, and the SCSI page is read only when that gives nothing.
QString SysfsDiskInventory::serialNumber(const QString& wholeDisk) const
{
    const QString device = roots_.sys + QStringLiteral("/block/") + wholeDisk + QStringLiteral("/device/");
    if (QString serial = readSysfsText(device + QStringLiteral("serial")); !serial.isEmpty())
        return serial;
    // SCSI unit serial number page: four header bytes, then the text.
    QFile page(device + QStringLiteral("vpd_pg80"));
    if (page.open(QIODevice::ReadOnly)) {
        // A page of four bytes or fewer is header only and gives no serial number. The text may be
        // padded with blanks, hence the trimming.
        const QByteArray bytes = page.read(4096);
        if (bytes.size() > 4)
            return QString::fromLatin1(bytes.mid(4)).trimmed();
    }
    return {};
}

// Any text other than "1" counts as not removable.
bool SysfsDiskInventory::isRemovable(const QString& wholeDisk) const
{
    return readSysfsText(roots_.sys + QStringLiteral("/block/") + wholeDisk + QStringLiteral("/removable")) ==
           QLatin1String("1");
}

// An unknown device and one built on nothing both give an empty list. walkSlaves takes that as the
// end of a branch.
QStringList SysfsDiskInventory::slaves(const QString& kernelName) const
{
    const QString folder = deviceFolder(kernelName);
    if (folder.isEmpty())
        return {};
    return QDir(folder + QStringLiteral("/slaves"))
        .entryList(QDir::Dirs | QDir::Files | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// A size of 0 is passed on as 0, where describe in the session treats it as no disk; only an
// unknown device or an unreadable number gives no result.
std::optional<quint64> SysfsDiskInventory::sizeInBytes(const QString& kernelName) const
{
    const QString folder = deviceFolder(kernelName);
    if (folder.isEmpty())
        return std::nullopt;
    bool ok = false;
    const quint64 sectors = readSysfsText(folder + QStringLiteral("/size")).toULongLong(&ok);
    if (!ok)
        return std::nullopt;
    return sectors * 512; // sysfs counts 512-byte units whatever the device's sector size
}

// An empty text also gives no result, so a caller that gets a model has one with content.
std::optional<QString> SysfsDiskInventory::machineModel() const
{
    const QString model = readSysfsText(roots_.sys + QStringLiteral("/class/dmi/id/product_name"));
    if (model.isEmpty())
        return std::nullopt;
    return model;
}

} // namespace orvane::platform
