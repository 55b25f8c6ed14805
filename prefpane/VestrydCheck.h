#pragma once

#include <QString>

namespace orvane::platform {
class ProcessTable;
}

namespace orvane::prefpane {

// Whether the journal daemon runs: its pid file (ASCII text) starts with a process id above 0 and
// that process is a live "vestryd". A pid of 0, of a process that ended or of another program
// counts as not running.
bool isVestryPIDRunning(const QString& pidFile, const platform::ProcessTable& processes);

} // namespace orvane::prefpane
