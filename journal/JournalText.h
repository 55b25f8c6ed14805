#pragma once

// What the daemon's parts share in their messages and records: the prefix of every message, the
// time records are stamped with, and how a date reads in a message.

#include "Log.h"

#include <QDateTime>
#include <QString>
#include <QVariant>

namespace journaltext {

inline const QString kPrefix = QStringLiteral("#KeldorMonitoring #vestryd");

inline void journalLog(const QString& message)
{
    orvane::log::notice(message);
}

inline QDateTime now()
{
    return QDateTime::currentDateTimeUtc();
}

inline QString dateText(const QVariant& date)
{
    return date.toDateTime().toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss +0000"));
}

} // namespace journaltext
