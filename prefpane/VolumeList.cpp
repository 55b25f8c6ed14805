#include "VolumeList.h"

#include "PropertyList.h"

#include <algorithm>

namespace orvane::prefpane {

using namespace volumekeys;

namespace {

// Only a real string counts: a number under the key gives empty text with present set to false,
// which tells it from a stored empty string.
QString textOf(const QVariantMap& map, const char* key, bool* present = nullptr)
{
    const QVariant value = map.value(QString::fromLatin1(key));
    const bool isText = value.typeId() == QMetaType::QString;
    if (present)
        *present = isText;
    return isText ? value.toString() : QString();
}

} // namespace

// Only the last item of a device's list is looked at; if it is unusable the device is skipped,
// with no fall back to earlier items. A missing kind is let through as empty text, which
// mergeJournal() rejects. Devices come in key order.
QList<VolumeList::Volume> VolumeList::journalVolumes() const
{
    QList<Volume> volumes;
    const QVariantMap devices = journal_.value(QStringLiteral("Devices")).toMap();
    for (auto it = devices.cbegin(); it != devices.cend(); ++it) {
        const QVariantList column = it.value().toList();
        if (column.isEmpty() || column.last().typeId() != QMetaType::QVariantMap)
            continue;
        const QVariantMap newest = column.last().toMap();
        bool hasName = false, hasPath = false, hasKind = false;
        Volume volume{it.key(), textOf(newest, "DAVolumeName", &hasName),
                      textOf(newest, "DAVolumePath", &hasPath), textOf(newest, "DAVolumeKind", &hasKind)};
        if (hasName && hasPath)
            volumes.append(volume);
    }
    return volumes;
}

QStringList VolumeList::mountedDevices() const
{
    QStringList devices;
    for (const QVariant& item : journal_.value(QStringLiteral("CurrentlyMountedVolumeDevices")).toList())
        if (item.typeId() == QMetaType::QString)
            devices.append(item.toString());
    return devices;
}

// When several devices share the name and path, the first in key order wins.
QString VolumeList::volumeIdForName(const QString& name, const QString& path) const
{
    for (const Volume& volume : journalVolumes())
        if (volume.name == name && volume.path == path)
            return volume.device;
    return {};
}

bool VolumeList::isVolumePresent(const QString& volumeId) const
{
    return !volumeId.isEmpty() && mountedDevices().contains(volumeId);
}

bool VolumeList::isVolumePresent(const QString& name, const QString& path) const
{
    return isVolumePresent(volumeIdForName(name, path));
}

bool VolumeList::isVolumeDuplicate(const QString& name, const QString& path) const
{
    for (const QVariantMap& entry : entries_)
        if (nameOf(entry) == name && pathOf(entry) != path)
            return true;
    // If the journal does not know the pair, this is empty and any mounted volume of the same name
    // counts as a duplicate.
    const QString ownId = volumeIdForName(name, path);
    for (const Volume& volume : journalVolumes()) {
        if (volume.name != name)
            continue;
        // Looked up again rather than taken from volume.device, so that two devices recorded with
        // the same name and path resolve to one id and do not count as duplicates of each other.
        const QString id = volumeIdForName(volume.name, volume.path);
        if (isVolumePresent(id) && id != ownId)
            return true;
    }
    return false;
}

bool VolumeList::isRootOrNetworkVolume(const QString& path)
{
    return path == QLatin1String("/");
}

bool VolumeList::showVolumeType(const QString& kind)
{
    return std::any_of(std::begin(kWatchableVolumeKinds), std::end(kWatchableVolumeKinds),
                       [&](const char* allowed) { return kind == QLatin1String(allowed); });
}

int VolumeList::indexOf(const QString& name, const QString& path) const
{
    for (int i = 0; i < entries_.size(); ++i)
        if (nameOf(entries_[i]) == name && pathOf(entries_[i]) == path)
            return i;
    return -1;
}

void VolumeList::mergeJournal()
{
    for (const Volume& volume : journalVolumes()) {
        if (volume.kind.isEmpty() || isRootOrNetworkVolume(volume.path) || !showVolumeType(volume.kind))
            continue;
        bool found = false;
        // Existing entries match whether or not the volume is mounted. With a journal volume "USB"
        // at "/media/usb", an entry named "/media/usb" becomes "USB" and keeps its thresholds.
        for (QVariantMap& entry : entries_) {
            if (nameOf(entry) == volume.name && pathOf(entry) == volume.path) {
                found = true;
            } else if (nameOf(entry) == volume.path) {
                // An entry named after the mount path (as the client may write it) takes the
                // volume's name.
                entry.insert(kVolumeName, volume.name);
                entry.insert(kVolumePath, volume.path);
                found = true;
            }
        }
        if (!found && isVolumePresent(volume.name, volume.path))
            entries_.append(newEntry(volume.name, volume.path));
    }
    // Stable, so names that differ only in case, such as "usb" and "USB", keep their relative
    // order.
    std::stable_sort(entries_.begin(), entries_.end(), [](const QVariantMap& a, const QVariantMap& b) {
        return nameOf(a).compare(nameOf(b), Qt::CaseInsensitive) < 0;
    });
}

} // namespace orvane::prefpane
