#pragma once

#include <optional>

namespace orvane::platform {

// When the system last booted, in seconds since 1970: "btime" of /proc/stat, else the real-time
// clock minus the boot-time clock. Nothing when neither can be read.
std::optional<double> bootTime();

} // namespace orvane::platform
