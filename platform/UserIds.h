#pragma once

#include <sys/types.h>

// Who owns files and who a process runs as, in the operating system's own numbers.
namespace orvane::platform {

using UserId = uid_t;
using GroupId = gid_t;

// The user this process acts as (its effective user).
UserId effectiveUser();
// True when this process acts as root.
bool runsAsRoot();

} // namespace orvane::platform
