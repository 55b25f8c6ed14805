#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace orvane::prefpane {

// "Friday, January 2, 2015 at 2:05 PM": US English in GMT, whatever the user's language and time
// zone, so that every administrator reads the same text as the service shows.
QString clientDateText(const QDateTime& date);

// The text of the date stored under key in a property-list file; nothing when the file cannot be
// read as a dictionary or holds no date under the key.
std::optional<QString> clientDateTextFromFile(const QString& path, const char* key);

} // namespace orvane::prefpane
