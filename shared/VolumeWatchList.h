#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <optional>

// The volume-watch list ("PluginSupport/tessock_settings.plist"): an array of dictionaries, one entry
// per volume, identified by its "VolumeName" and "VolumePath". The preferences application edits it
// (its root helper writes it), the journal daemon follows its presence watches, and the client's
// volume plug-in reads the usage watches. A file whose root is not an array holds no entries (the
// daemon creates the file as an empty dictionary).
namespace orvane::volumewatch {

inline constexpr const char* kVolumeName = "VolumeName";
inline constexpr const char* kVolumePath = "VolumePath";
inline constexpr const char* kMonitorPresence = "MonitorPresence";
inline constexpr const char* kPresenceThreshold = "PresenceThreshold";
inline constexpr const char* kMonitorUsage = "MonitorUsage";
inline constexpr const char* kUsageThreshold = "UsageThreshold";

// Values of an entry made for a newly seen volume: minutes missing, percentage used.
inline constexpr int kNewPresenceThreshold = 5;
inline constexpr int kNewUsageThreshold = 90;

// The most entries a list may hold (a machine has far fewer volumes).
inline constexpr int kMaxEntries = 4096;

// The list's dictionaries in file order; a file that cannot be read, or holds no array, gives none.
// Elements that are not dictionaries are dropped.
QList<QVariantMap> readEntries(const QString& path);

// The entry a newly seen volume gets: both watches off, the default thresholds.
QVariantMap newEntry(const QString& name, const QString& path);

// An entry's name and path; the empty text when it holds none as text.
QString nameOf(const QVariantMap& entry);
QString pathOf(const QVariantMap& entry);

// A switch of an entry ("MonitorPresence", "MonitorUsage") read by the shared yes-or-no rule; off when
// absent.
bool isOn(const QVariantMap& entry, const char* key);

// A presence watch as the journal daemon applies it.
struct PresenceWatch {
    QString name;
    QString path;
    bool enabled = false;
    QVariant minutes; // "PresenceThreshold" as stored
};
// The presence watches of the entries, in order: entries without "MonitorPresence" are none, and those
// without a name, a path (as texts) or a threshold cannot be watched.
QList<PresenceWatch> presenceWatches(const QList<QVariantMap>& entries);

// The array as it is written.
QVariantList toPropertyList(const QList<QVariantMap>& entries);

// Why a list offered for writing is refused: too many entries, an entry that is not a dictionary,
// lacks its name or path as text, or holds a switch that is not a boolean or a threshold that is not
// a whole number. Nothing when it may be written.
std::optional<QString> problemOf(const QVariantList& list);

// The XML property list of a list that may be written; nothing, with the reason, otherwise.
std::optional<QByteArray> encode(const QVariantList& list, QString* error = nullptr);

} // namespace orvane::volumewatch
