/*
 * Answers disk inventory questions from public members that a test fills in beforehand, without
 * touching the machine. Names that were not entered give an empty value, or nothing for a size.
 */
#pragma once

#include "DiskInventory.h"

#include <QHash>

// A described machine: disks, mounts, labels and serial numbers as a test states them.
class FakeInventory : public orvane::platform::DiskInventory {
public:
    std::optional<QStringList> wholeDisks() const override { return disks; }
    std::optional<QList<orvane::platform::MountedVolume>> mountedVolumes() const override { return volumes; }
    QString wholeDiskOf(const QString& name) const override
    {
        // Counted before the answer is chosen, so unknown names count too; the map is mutable
        // because this method is const.
        ++wholeDiskAsked[name];
        if (disks && disks->contains(name))
            return name;
        return parents.value(name);
    }
    QString label(const QString& name) const override { return labels.value(name); }
    QString serialNumber(const QString& disk) const override { return serials.value(disk); }
    bool isRemovable(const QString& disk) const override { return removable.contains(disk); }
    QStringList slaves(const QString& name) const override { return slaveMap.value(name); }
    std::optional<quint64> sizeInBytes(const QString& name) const override
    {
        if (!sizes.contains(name))
            return std::nullopt;
        return sizes.value(name);
    }
    std::optional<QString> machineModel() const override { return model; }

    // The defaults of disks and volumes mean a list that was read and is empty; a test sets
    // nullopt to stand for one that could not be read.
    std::optional<QStringList> disks = QStringList();
    std::optional<QList<orvane::platform::MountedVolume>> volumes = QList<orvane::platform::MountedVolume>();
    QHash<QString, QString> parents, labels, serials;
    QStringList removable;
    QHash<QString, QStringList> slaveMap;
    QHash<QString, quint64> sizes;
    std::optional<QString> model;
    mutable QHash<QString, int> wholeDiskAsked; // how often each name was looked up
};
