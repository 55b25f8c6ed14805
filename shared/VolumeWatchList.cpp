#include "VolumeWatchList.h"

#include "BoolValue.h"
#include "PlistFile.h"
#include "PropertyList.h"

namespace orvane::volumewatch {

namespace {

QString textOf(const QVariantMap& entry, const char* key)
{
    const QVariant value = entry.value(QLatin1String(key));
    return value.typeId() == QMetaType::QString ? value.toString() : QString();
}

std::optional<QString> entryProblem(const QVariant& item)
{
    if (item.typeId() != QMetaType::QVariantMap)
        return QStringLiteral("an entry is not a dictionary");
    const QVariantMap entry = item.toMap();
    for (const char* key : {kVolumeName, kVolumePath})
        if (entry.value(QLatin1String(key)).typeId() != QMetaType::QString)
            return QStringLiteral("an entry has no text under %1").arg(QLatin1String(key));
    for (const char* key : {kMonitorPresence, kMonitorUsage})
        if (entry.contains(QLatin1String(key)) && entry.value(QLatin1String(key)).typeId() != QMetaType::Bool)
            return QStringLiteral("%1 is not a boolean").arg(QLatin1String(key));
    for (const char* key : {kPresenceThreshold, kUsageThreshold}) {
        if (!entry.contains(QLatin1String(key)))
            continue;
        const int type = entry.value(QLatin1String(key)).typeId();
        if (type != QMetaType::LongLong && type != QMetaType::Int && type != QMetaType::ULongLong)
            return QStringLiteral("%1 is not a whole number").arg(QLatin1String(key));
    }
    return std::nullopt;
}

} // namespace

QList<QVariantMap> readEntries(const QString& path)
{
    QList<QVariantMap> entries;
    const plist::ReadResult read = plist::loadFile(path);
    if (!read.ok() || read.value.typeId() != QMetaType::QVariantList)
        return entries;
    for (const QVariant& item : read.value.toList())
        if (item.typeId() == QMetaType::QVariantMap)
            entries.append(item.toMap());
    return entries;
}

QVariantMap newEntry(const QString& name, const QString& path)
{
    return {{QLatin1String(kVolumeName), name},
            {QLatin1String(kVolumePath), path},
            {QLatin1String(kMonitorPresence), false},
            {QLatin1String(kPresenceThreshold), qint64(kNewPresenceThreshold)},
            {QLatin1String(kMonitorUsage), false},
            {QLatin1String(kUsageThreshold), qint64(kNewUsageThreshold)}};
}

QString nameOf(const QVariantMap& entry)
{
    return textOf(entry, kVolumeName);
}

QString pathOf(const QVariantMap& entry)
{
    return textOf(entry, kVolumePath);
}

bool isOn(const QVariantMap& entry, const char* key)
{
    return boolValue(entry.value(QLatin1String(key)), false);
}

QList<PresenceWatch> presenceWatches(const QList<QVariantMap>& entries)
{
    QList<PresenceWatch> watches;
    for (const QVariantMap& entry : entries) {
        if (!entry.contains(QLatin1String(kMonitorPresence)))
            continue;
        const QVariant name = entry.value(QLatin1String(kVolumeName));
        const QVariant path = entry.value(QLatin1String(kVolumePath));
        const QVariant minutes = entry.value(QLatin1String(kPresenceThreshold));
        if (name.typeId() != QMetaType::QString || path.typeId() != QMetaType::QString || !minutes.isValid())
            continue;
        watches.append({name.toString(), path.toString(), isOn(entry, kMonitorPresence), minutes});
    }
    return watches;
}

QVariantList toPropertyList(const QList<QVariantMap>& entries)
{
    QVariantList list;
    list.reserve(entries.size());
    for (const QVariantMap& entry : entries)
        list.append(entry);
    return list;
}

std::optional<QString> problemOf(const QVariantList& list)
{
    if (list.size() > kMaxEntries)
        return QStringLiteral("too many volume entries");
    for (const QVariant& item : list)
        if (std::optional<QString> problem = entryProblem(item))
            return problem;
    return std::nullopt;
}

std::optional<QByteArray> encode(const QVariantList& list, QString* error)
{
    if (const std::optional<QString> problem = problemOf(list)) {
        if (error)
            *error = *problem;
        return std::nullopt;
    }
    return plist::toXml(list, error);
}

} // namespace orvane::volumewatch
