#pragma once

#include "VolumeList.h"

#include <QAbstractTableModel>

// The options tab's volume table: one row per entry of the volume-watch list. The "VolumeName"
// column marks duplicates and missing volumes (italic; red for duplicates and for missing volumes
// whose presence is watched, dark grey for other missing ones) and is grey while the application
// is locked; its tool tip is the volume's path. Any further column shows the entry's value under
// the key named by the column.
class VolumeTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    VolumeTableModel(orvane::prefpane::VolumeList& list, QObject* parent = nullptr);

    void setColumns(const QStringList& identifiers);
    void setUnlocked(bool unlocked);
    // Call after entries were added or removed (the selection is dropped).
    void reload();
    // Call after values of entries changed (the selection stays).
    void refreshRows();

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // " (Duplicate, Missing)", " (Duplicate)", " (Missing)" or nothing.
    static QString suffix(bool duplicate, bool missing);

private:
    orvane::prefpane::VolumeList& list_;
    QStringList columns_{QString::fromLatin1(orvane::prefpane::volumekeys::kVolumeName)};
    bool unlocked_ = false;
};
