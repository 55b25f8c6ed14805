#pragma once

#include <QtGlobal>

#include <optional>

namespace orvane::platform {

// Milliseconds since boot on CLOCK_BOOTTIME: counts time spent suspended and is never stepped by
// changes of the wall clock, so a span measured on it is the time that really went by.
qint64 elapsedSinceBootMilliseconds();

} // namespace orvane::platform
