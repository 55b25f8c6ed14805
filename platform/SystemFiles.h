#pragma once

#include <QStringList>

// Files of the operating system that the programs read, in the order they are tried.
namespace orvane::platform {

// The kernel's log as the system keeps it in a file: the first readable of these. ORVANE_KERNEL_LOG
// names another file (tests, unusual layouts).
QStringList kernelLogCandidates();

} // namespace orvane::platform
