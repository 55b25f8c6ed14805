// The process's own user, from the kernel.
#include "UserIds.h"

#include <unistd.h>

namespace orvane::platform {

UserId effectiveUser()
{
    return ::geteuid();
}

bool runsAsRoot()
{
    return effectiveUser() == 0;
}

} // namespace orvane::platform
