#pragma once

#include "VolumeWatchList.h"

#include <QList>
#include <QString>
#include <QVariantMap>

// The volume-watch list ("PluginSupport/tessock_settings.plist") as the options tab holds it, and
// what the journal says about each volume.
namespace orvane::prefpane {

// The list's keys and new-entry values (shared/VolumeWatchList.h).
namespace volumekeys = orvane::volumewatch;

// Volume kinds offered for watching: those of the original design and the Linux file systems the
// journal daemon reports for local disks. Network and optical file systems are left out.
inline constexpr const char* kWatchableVolumeKinds[] = {"hfs",  "msdos", "acfs",  "exfat", "ext2", "ext3",
                                                        "ext4", "xfs",   "btrfs", "f2fs",  "ntfs"};

class VolumeList {
public:
    // The journal's root dictionary ("Devices", "CurrentlyMountedVolumeDevices").
    void setJournal(const QVariantMap& journal) { journal_ = journal; }
    const QVariantMap& journal() const { return journal_; }

    QList<QVariantMap>& entries() { return entries_; }
    const QList<QVariantMap>& entries() const { return entries_; }
    void setEntries(const QList<QVariantMap>& entries) { entries_ = entries; }

    // The list file's array; a file that cannot be read, or holds no array, gives an empty list.
    // Elements that are not dictionaries are dropped.
    static QList<QVariantMap> readEntries(const QString& path) { return volumewatch::readEntries(path); }
    QVariantList toPropertyList() const { return volumewatch::toPropertyList(entries_); }

    // Step of every refresh: every watchable volume of the journal finds its entry (taking over an
    // entry named after its mount path); a present volume without one gets a new entry, in memory
    // only. Then the list is sorted by name without regard to case.
    void mergeJournal();

    QString volumeIdForName(const QString& name, const QString& path) const;
    bool isVolumePresent(const QString& volumeId) const;
    bool isVolumePresent(const QString& name, const QString& path) const;
    bool isVolumeDuplicate(const QString& name, const QString& path) const;
    static bool isRootOrNetworkVolume(const QString& path);
    static bool showVolumeType(const QString& kind);
    static QVariantMap newEntry(const QString& name, const QString& path)
    {
        return volumewatch::newEntry(name, path);
    }

    // Index of the entry with that name and path, -1 when none.
    int indexOf(const QString& name, const QString& path) const;

    static QString nameOf(const QVariantMap& entry) { return volumewatch::nameOf(entry); }
    static QString pathOf(const QVariantMap& entry) { return volumewatch::pathOf(entry); }

private:
    struct Volume {
        QString device, name, path, kind;
    };
    // Every device whose newest journal entry carries name, path and kind as texts (kind may be
    // empty when the entry has none), in the journal's key order.
    QList<Volume> journalVolumes() const;
    QStringList mountedDevices() const;

    QVariantMap journal_;
    QList<QVariantMap> entries_;
};

} // namespace orvane::prefpane
