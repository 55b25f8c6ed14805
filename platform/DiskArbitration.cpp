/*
 * Keeps a running picture of the machine's block devices and tells one delegate when a disk
 * appears, goes or changes. schedule starts the udev and mount monitors, reads the mount table,
 * then passes each present device to refresh, which compares a new describe result with the copy
 * in known_ and makes the matching call. Later events come in through socket notifiers on the same
 * event loop and end in refresh too, except that a udev removal takes the entry out of known_
 * directly. Both event paths share mounts_, which has to be up to date before a device is
 * described.
 */
#include "DiskArbitration.h"
#include "SysfsText.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QSocketNotifier>

#include <blkid/blkid.h>
#include <libmount/libmount.h>
#include <libudev.h>

namespace orvane::platform {

// Types without an entry come back unchanged: "ext4" stays "ext4", and plain "ntfs" ends up the
// same as "ntfs3".
QString volumeKindForType(const QString& type)
{
    static const QHash<QString, QString> names{
        {"vfat", "msdos"}, {"hfsplus", "hfs"}, {"exfat", "exfat"}, {"ntfs3", "ntfs"}, {"iso9660", "cd9660"}};
    return names.value(type, type);
}

namespace {

using namespace dakeys;

// What libblkid finds on a device (root may read it; others get nothing).
QVariantMap probe(const QString& device)
{
    // Stays empty when the device cannot be opened or the probe gives no clear answer; describe
    // then just leaves out the keys that depend on it.
    QVariantMap found;
    blkid_probe pr = blkid_new_probe_from_filename(QFile::encodeName(device).constData());
    if (!pr)
        return found;
    blkid_probe_enable_superblocks(pr, 1);
    blkid_probe_set_superblocks_flags(pr, BLKID_SUBLKS_LABEL | BLKID_SUBLKS_TYPE | BLKID_SUBLKS_UUID);
    blkid_probe_enable_partitions(pr, 1);
    // The PART_ENTRY_ values below are gathered only with this flag. They tell of the device's own
    // entry in its disk's table, while PTTYPE and PTUUID tell of a table found on the device
    // itself.
    blkid_probe_set_partitions_flags(pr, BLKID_PARTS_ENTRY_DETAILS);
    // Anything but 0 means nothing was found, the signatures contradict each other or reading
    // failed, so no value is taken.
    if (blkid_do_safeprobe(pr) == 0) {
        for (const char* name : {"LABEL", "TYPE", "UUID", "PTTYPE", "PTUUID", "PART_ENTRY_TYPE",
                                 "PART_ENTRY_UUID", "PART_ENTRY_SCHEME"}) {
            // Points into memory owned by the probe, so the text is copied into the map before the
            // probe is freed.
            const char* data = nullptr;
            size_t length = 0;
            if (blkid_probe_lookup_value(pr, name, &data, &length) == 0 && data)
                found.insert(QLatin1String(name), QString::fromUtf8(data));
        }
    }
    blkid_free_probe(pr);
    return found;
}

// Owns the udev and libmount handles but only borrows the delegate, which must stay valid for as
// long as events can arrive.
class LinuxSession : public DiskArbitrationSession {
public:
    explicit LinuxSession(SystemRoots roots) : roots_(roots), inventory_(roots) {}
    ~LinuxSession() override
    {
        // The notifiers watch descriptors that belong to the monitors, so they go before the
        // monitors are released and the descriptors closed.
        udevNotifier_.reset();
        mountNotifier_.reset();
        if (monitor_)
            udev_monitor_unref(monitor_);
        if (udev_)
            udev_unref(udev_);
        if (mountMonitor_)
            mnt_unref_monitor(mountMonitor_);
    }

    // The delegate is called without a null check, and already during this call, once for each
    // disk found. The monitors start first so that a change during the listing waits in a socket
    // instead of being missed. The mount table comes before the first refresh because describe
    // takes mount points from mounts_.
    bool schedule(DiskArbitrationDelegate* delegate) override
    {
        delegate_ = delegate;
        startMonitors();
        mounts_ = readMounts();
        for (const QString& name : blockDevices())
            refresh(name);
        return true;
    }

private:
    struct Known {
        QVariantMap description;
    };

    // Each disk is followed by its own partitions (sda, sda1, sda2, sdb), so at the start the
    // delegate hears of a disk before its parts. Unlike wholeDisks of the inventory, this keeps
    // loop, dm and other virtual devices.
    QStringList blockDevices() const
    {
        QStringList names;
        QDir block(roots_.sys + QStringLiteral("/block"));
        for (const QString& disk :
             block.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System, QDir::Name)) {
            names.append(disk);
            names.append(partitionsOf(disk));
        }
        return names;
    }

    // The partitions of a whole disk: the folders of its own sysfs folder that have a "partition"
    // file. Only that folder is read: an event about one disk costs the same however many disks
    // there are.
    QStringList partitionsOf(const QString& disk) const
    {
        QStringList names;
        const QDir folder(roots_.sys + QStringLiteral("/block/") + disk);
        for (const QString& entry : folder.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name))
            if (QFileInfo::exists(folder.filePath(entry) + QStringLiteral("/partition")))
                names.append(entry);
        return names;
    }

    // A device mounted more than once keeps the mount point that comes first in the table: with
    // sda1 on "/" and later on "/mnt", the result is "/".
    QHash<QString, QString> readMounts() const
    {
        QHash<QString, QString> mounts;
        for (const MountedVolume& volume : inventory_.mountedVolumes().value_or(QList<MountedVolume>()))
            if (!mounts.contains(volume.kernelName))
                mounts.insert(volume.kernelName, volume.mountPoint);
        return mounts;
    }

    // Builds the full description from sysfs, libblkid and mounts_; no result means the name is
    // not a usable disk at present. previous is null at first sight, otherwise it points into
    // known_, which must not be changed while this runs.
    std::optional<QVariantMap> describe(const QString& name, const QVariantMap* previous)
    {
        const QString whole = inventory_.wholeDiskOf(name);
        if (whole.isEmpty())
            return std::nullopt;
        const QString folder = whole == name
                                   ? roots_.sys + QStringLiteral("/block/") + name
                                   : roots_.sys + QStringLiteral("/block/") + whole + QLatin1Char('/') + name;
        bool ok = false;
        const quint64 sectors = readSysfsText(folder + QStringLiteral("/size")).toULongLong(&ok);
        if (!ok || sectors == 0)
            return std::nullopt; // no media: not a disk now

        QVariantMap d;
        d.insert(kMediaBSDName, name);
        // sysfs counts in units of 512 bytes: 2097152 sectors give 1073741824 bytes.
        d.insert(kMediaSize, qint64(sectors * 512));
        d.insert(kMediaWhole, whole == name);
        // A partition keeps true. A whole disk loses it as soon as one folder inside its own holds
        // a "partition" file, so sda with sda1 is not a leaf.
        bool leaf = true;
        if (whole == name) {
            const QDir disk(folder);
            for (const QString& entry : disk.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
                if (QFileInfo::exists(disk.filePath(entry) + QStringLiteral("/partition")))
                    leaf = false;
        }
        d.insert(kMediaLeaf, leaf);
        d.insert(kMediaRemovable, inventory_.isRemovable(whole));

        // With the device root moved elsewhere, probing "/dev/sda" would read this machine's disk
        // and mix it into the description of another one.
        const QVariantMap found =
            roots_.dev == QLatin1String("/dev") ? probe(QStringLiteral("/dev/") + name) : QVariantMap();
        // The device's own partition entry goes before any table found on it, so a partition that
        // contains a table is still described by its type. A type such as "0x83" is kept as it is,
        // since upper case would turn it into "0X83"; GUIDs are put in upper case.
        if (found.contains("PART_ENTRY_TYPE")) {
            const QString type = found.value("PART_ENTRY_TYPE").toString();
            d.insert(kMediaContent, type.startsWith(QLatin1String("0x")) ? type : type.toUpper());
        } else if (found.value("PTTYPE") == QLatin1String("gpt")) {
            d.insert(kMediaContent, QStringLiteral("GUID_partition_scheme"));
        } else if (found.value("PTTYPE") == QLatin1String("dos")) {
            d.insert(kMediaContent, QStringLiteral("FDisk_partition_scheme"));
        }
        // A partition gives the identifier of its entry; a whole disk, which has no entry, falls
        // back to that of its table.
        if (const QString uuid = found.value("PART_ENTRY_UUID", found.value("PTUUID")).toString();
            !uuid.isEmpty())
            d.insert(kMediaUUID, uuid.toUpper());
        if (const QString type = found.value("TYPE").toString(); !type.isEmpty())
            d.insert(kVolumeKind, volumeKindForType(type));
        if (const QString uuid = found.value("UUID").toString(); !uuid.isEmpty())
            d.insert(kVolumeUUID, uuid.toUpper());

        // The name is looked for in order: the superblock's label, the inventory's label, the last
        // part of the mount point ("/media/backup" gives "backup"), then the earlier name. A
        // volume on "/" without a label gets no name, as that path has no last part.
        QString label = found.value("LABEL").toString();
        if (label.isEmpty())
            label = inventory_.label(name);
        const QString mountPoint = mounts_.value(name);
        if (label.isEmpty() && !mountPoint.isEmpty())
            label = QFileInfo(mountPoint).fileName();
        // An unlabelled volume is named after its mount point; once unmounted it keeps the name it
        // had, as long as it holds the same file system.
        if (label.isEmpty() && mountPoint.isEmpty() && previous && previous->contains(kVolumeName) &&
            previous->value(kVolumeUUID) == d.value(kVolumeUUID) &&
            previous->value(kVolumeKind) == d.value(kVolumeKind))
            label = previous->value(kVolumeName).toString();
        if (!label.isEmpty())
            d.insert(kVolumeName, label);
        // An unmounted volume has no path key at all, rather than an empty one; refresh reports
        // the missing key as a change.
        if (!mountPoint.isEmpty())
            d.insert(kVolumePath, mountPoint);

        // Only the whole disk has this folder, so partitions show the model and vendor of their
        // disk.
        const QString device = roots_.sys + QStringLiteral("/block/") + whole + QStringLiteral("/device/");
        if (const QString model = readSysfsText(device + QStringLiteral("model")); !model.isEmpty())
            d.insert(kDeviceModel, model);
        if (const QString vendor = readSysfsText(device + QStringLiteral("vendor")); !vendor.isEmpty())
            d.insert(kDeviceVendor, vendor);
        d.insert(kDeviceProtocol, protocolOf(whole));

        // When udev knows the device, it appeared when udev set it up; otherwise when first seen.
        if (previous && previous->contains(kAppearanceTime))
            d.insert(kAppearanceTime, previous->value(kAppearanceTime));
        else
            d.insert(kAppearanceTime, appearanceTime(name));
        return d;
    }

    // Follows the sysfs link to the real device path and looks for the bus in it: a path through
    // "/usb2/" gives "USB", one through "/virtio0/" gives "Virtual Interface". The tests run in
    // order and the first match decides.
    QString protocolOf(const QString& whole) const
    {
        const QString path = QFileInfo(roots_.sys + QStringLiteral("/block/") + whole).canonicalFilePath();
        if (path.contains(QLatin1String("/usb")))
            return QStringLiteral("USB");
        if (path.contains(QLatin1String("/nvme")))
            return QStringLiteral("PCI-Express");
        if (path.contains(QLatin1String("/ata")))
            return QStringLiteral("SATA");
        if (path.contains(QLatin1String("/mmc")))
            return QStringLiteral("Secure Digital");
        if (path.contains(QLatin1String("/virtual/")) || path.contains(QLatin1String("/virtio")))
            return QStringLiteral("Virtual Interface");
        return QStringLiteral("Unknown");
    }

    // describe asks for this only while no earlier time is known and otherwise carries the old
    // value over. A new value on each pass would make refresh report a change every time.
    double appearanceTime(const QString& name) const
    {
        // Seconds since 1 January 2001 00:00 UTC.
        const double now = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0 - 978307200.0;
        if (udev_) {
            if (udev_device* device =
                    udev_device_new_from_subsystem_sysname(udev_, "block", name.toUtf8().constData())) {
                const unsigned long long since = udev_device_get_usec_since_initialized(device);
                udev_device_unref(device);
                // The count is in microseconds: 5000000 puts the appearance 5 seconds before now.
                // Zero means udev has not set the device up, and the current time is used.
                if (since > 0)
                    return now - double(since) / 1e6;
            }
        }
        return now;
    }

    // Brings what is known of one device up to date and tells the delegate what changed.
    void refresh(const QString& name)
    {
        const auto known = known_.find(name);
        const std::optional<QVariantMap> now =
            describe(name, known != known_.end() ? &known->description : nullptr);
        if (!now) {
            if (known != known_.end()) {
                // Copied before the erase destroys it, so that the delegate still receives the
                // last known description.
                const QVariantMap last = known->description;
                known_.erase(known);
                delegate_->diskDisappeared({name, last});
            }
            return;
        }
        if (known == known_.end()) {
            known_.insert(name, {*now});
            delegate_->diskAppeared({name, *now});
            return;
        }
        // The first loop finds new and altered values, the second finds keys that are gone.
        // Mounting an unlabelled sda1 on "/mnt" reports both the path and the name taken from it;
        // unmounting reports the path alone, since the name is kept.
        QStringList changed;
        for (auto it = now->cbegin(); it != now->cend(); ++it)
            if (known->description.value(it.key()) != it.value())
                changed.append(it.key());
        for (auto it = known->description.cbegin(); it != known->description.cend(); ++it)
            if (!now->contains(it.key()))
                changed.append(it.key());
        // Stored before the delegate is told, so known_ already agrees with what it receives.
        known->description = *now;
        if (!changed.isEmpty())
            delegate_->diskDescriptionChanged({name, *now}, changed);
    }

    // The two monitors are independent: if one cannot be set up it gets no notifier, and the other
    // still works.
    void startMonitors()
    {
        udev_ = udev_new();
        if (udev_) {
            // Without a udev daemon only the kernel's own events arrive.
            const char* source = QFileInfo::exists(QStringLiteral("/run/udev/control")) ? "udev" : "kernel";
            monitor_ = udev_monitor_new_from_netlink(udev_, source);
            // The filter is added before receiving is switched on, so that it applies from the
            // first event. A null device type lets both disks and partitions through.
            if (monitor_ &&
                udev_monitor_filter_add_match_subsystem_devtype(monitor_, "block", nullptr) >= 0 &&
                udev_monitor_enable_receiving(monitor_) >= 0) {
                udevNotifier_ =
                    std::make_unique<QSocketNotifier>(udev_monitor_get_fd(monitor_), QSocketNotifier::Read);
                QObject::connect(udevNotifier_.get(), &QSocketNotifier::activated, [this] { readUdev(); });
            }
        }
        mountMonitor_ = mnt_new_monitor();
        if (mountMonitor_ && mnt_monitor_enable_kernel(mountMonitor_, 1) == 0) {
            const int fd = mnt_monitor_get_fd(mountMonitor_);
            if (fd >= 0) {
                mountNotifier_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
                QObject::connect(mountNotifier_.get(), &QSocketNotifier::activated,
                                 [this] { readMounts(true); });
            }
        }
    }

    void readUdev()
    {
        // One activation can stand for several queued events, so the socket is read until it is
        // empty.
        while (udev_device* device = udev_monitor_receive_device(monitor_)) {
            const QString name = QString::fromUtf8(udev_device_get_sysname(device));
            // Name and action are copied because the next line releases the device that owns their
            // text. A device without an action gives an empty one and is handled as a change.
            const QByteArray action = udev_device_get_action(device);
            udev_device_unref(device);
            // The whole disk of a partition, looked up while sysfs still has the partition.
            QString whole = inventory_.wholeDiskOf(name);
            // The longest match wins: "sdaa1" begins with both "sda" and "sdaa", and belongs to
            // "sdaa".
            if (whole.isEmpty()) // already gone from sysfs: the known disk whose name it extends
                for (auto it = known_.cbegin(); it != known_.cend(); ++it)
                    if (it.value().description.value(kMediaWhole).toBool() && name.startsWith(it.key()) &&
                        name != it.key() && it.key().size() > whole.size())
                        whole = it.key();
            // A removal is taken from the event itself without looking at sysfs; a name that was
            // not known is passed over in silence.
            if (action == "remove") {
                if (const auto known = known_.find(name); known != known_.end()) {
                    const QVariantMap last = known->description;
                    known_.erase(known);
                    delegate_->diskDisappeared({name, last});
                }
            } else {
                // add, change (media inserted or removed, relabelled, loop attached or detached), …
                // The mount table is read again for this disk's description; a mount or unmount of
                // another disk that happened meanwhile, whose own event may come later or have been
                // read already, is reported now rather than taken in unseen.
                readMounts(false);
                // If the mount table had changed for this device, it has just been refreshed; this
                // second pass then finds no difference and stays quiet.
                refresh(name);
                // A whole disk's change may have added or removed partitions.
                if (whole == name)
                    for (const QString& partition : partitionsOf(name))
                        if (!known_.contains(partition))
                            refresh(partition);
            }
            // A partition added or removed later (partx, a new table) changes its disk's
            // DAMediaLeaf; only the partition has an event then.
            if (!whole.isEmpty() && whole != name && known_.contains(whole))
                refresh(whole);
        }
    }

    // Compares the new mount table with mounts_ and refreshes the known devices that differ.
    // Without fromMonitor the monitor's queue is left alone, so its event still arrives later and
    // then finds nothing new.
    void readMounts(bool fromMonitor)
    {
        if (fromMonitor) {
            const char* file = nullptr;
            int type = 0;
            // The changes themselves are not used, but they must be taken off the queue or the
            // descriptor stays readable and the notifier keeps firing.
            while (mnt_monitor_next_change(mountMonitor_, &file, &type) == 0) {
            }
        }
        const QHash<QString, QString> now = readMounts();
        // A new or moved mount is caught by the first loop, an unmount by the second; the set
        // keeps a device from being refreshed twice.
        QSet<QString> touched;
        for (auto it = now.cbegin(); it != now.cend(); ++it)
            if (mounts_.value(it.key()) != it.value())
                touched.insert(it.key());
        for (auto it = mounts_.cbegin(); it != mounts_.cend(); ++it)
            if (!now.contains(it.key()))
                touched.insert(it.key());
        // Replaced before the refreshes, because describe reads the mount point from here.
        mounts_ = now;
        for (const QString& name : touched)
            if (known_.contains(name))
                refresh(name);
    }

    // The same roots are given to the inventory, so paths built here and answers from there
    // concern the same machine.
    SystemRoots roots_;
    SysfsDiskInventory inventory_;
    DiskArbitrationDelegate* delegate_ = nullptr;
    // By kernel name, the disks the delegate has been told of, each with the description it last
    // received.
    QHash<QString, Known> known_;
    QHash<QString, QString> mounts_; // kernel name → mount point
    // These handles are null until schedule runs and stay null where setting up failed, hence the
    // checks in the destructor.
    udev* udev_ = nullptr;
    udev_monitor* monitor_ = nullptr;
    libmnt_monitor* mountMonitor_ = nullptr;
    std::unique_ptr<QSocketNotifier> udevNotifier_;
    std::unique_ptr<QSocketNotifier> mountNotifier_;
};

} // namespace

// The new session is idle: no monitor is opened and nothing is reported until schedule is called.
std::unique_ptr<DiskArbitrationSession> createDiskArbitrationSession(SystemRoots roots)
{
    return std::make_unique<LinuxSession>(std::move(roots));
}

} // namespace orvane::platform
