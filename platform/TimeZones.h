#pragma once

// UTC in the form QDateTime's constructors and factories take it on every Qt we build with: Qt 6.5
// added QTimeZone::UTC and Qt 6.8 deprecated the Qt::TimeSpec overloads that Qt 6.4 still needs.
// Either way the times made with it report Qt::UTC as their spec.

#include <QDateTime>
#include <QTimeZone>

namespace orvane {

#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
inline const QTimeZone kUtc{QTimeZone::UTC};
#else
inline constexpr Qt::TimeSpec kUtc = Qt::UTC;
#endif

} // namespace orvane
