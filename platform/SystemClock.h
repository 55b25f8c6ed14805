#pragma once

#include <QtGlobal>

#include <optional>

namespace orvane::platform {

// When the system last booted, in seconds since 1970: "btime" of /proc/stat, else the real-time
// clock minus the boot-time clock. Nothing when neither can be read.
std::optional<double> bootTime();

// Milliseconds since boot on CLOCK_BOOTTIME: counts time spent suspended and is never stepped by
// changes of the wall clock, so a span measured on it is the time that really went by.
qint64 elapsedSinceBootMilliseconds();

} // namespace orvane::platform
