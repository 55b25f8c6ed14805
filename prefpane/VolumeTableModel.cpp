#include "VolumeTableModel.h"

#include <QApplication>
#include <QBrush>
#include <QColor>
#include <QFont>
#include <QPalette>

using namespace orvane::prefpane;

VolumeTableModel::VolumeTableModel(VolumeList& list, QObject* parent)
    : QAbstractTableModel(parent), list_(list)
{
}

void VolumeTableModel::setColumns(const QStringList& identifiers)
{
    beginResetModel();
    columns_ = identifiers;
    endResetModel();
}

void VolumeTableModel::setUnlocked(bool unlocked)
{
    if (unlocked_ == unlocked)
        return;
    unlocked_ = unlocked;
    // The lock changes only the colour of name cells, so a repaint is enough and no reset is
    // needed.
    refreshRows();
}

void VolumeTableModel::reload()
{
    beginResetModel();
    endResetModel();
}

void VolumeTableModel::refreshRows()
{
    // With no rows the bottom-right index would have row -1 and be invalid.
    if (rowCount() > 0)
        emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
}

int VolumeTableModel::rowCount(const QModelIndex& parent) const
{
    // A valid parent is a cell, and cells of a flat table have no children.
    return parent.isValid() ? 0 : int(list_.entries().size());
}

int VolumeTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(columns_.size());
}

QString VolumeTableModel::suffix(bool duplicate, bool missing)
{
    if (duplicate && missing)
        return QStringLiteral(" (Duplicate, Missing)");
    if (duplicate)
        return QStringLiteral(" (Duplicate)");
    if (missing)
        return QStringLiteral(" (Missing)");
    return {};
}

QVariant VolumeTableModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= list_.entries().size() || index.column() >= columns_.size())
        return {};
    const QVariantMap& entry = list_.entries().at(index.row());
    const QString column = columns_.at(index.column());
    if (column != QLatin1String(volumekeys::kVolumeName)) {
        if (role == Qt::DisplayRole)
            return entry.value(column);
        return {};
    }
    const QString name = VolumeList::nameOf(entry);
    const QString path = VolumeList::pathOf(entry);
    const bool duplicate = list_.isVolumeDuplicate(name, path);
    const bool missing = !list_.isVolumePresent(name, path);
    switch (role) {
    case Qt::DisplayRole:
        return name + suffix(duplicate, missing);
    case Qt::ToolTipRole:
        return entry.value(QString::fromLatin1(volumekeys::kVolumePath));
    case Qt::FontRole:
        if (duplicate || missing) {
            QFont font = QApplication::font();
            font.setItalic(true);
            return font;
        }
        return {};
    case Qt::ForegroundRole:
        if (duplicate || (missing && volumekeys::isOn(entry, volumekeys::kMonitorPresence)))
            return QBrush(QColor(Qt::red));
        if (missing)
            return QBrush(QColor(Qt::darkGray));
        if (!unlocked_)
            return QBrush(QColor(Qt::gray));
        return {};
    default:
        return {};
    }
}

QVariant VolumeTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section >= columns_.size())
        return {};
    if (columns_.at(section) == QLatin1String(volumekeys::kVolumeName))
        return tr("Volume");
    return columns_.at(section);
}
