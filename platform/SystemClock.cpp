/*
 * Reads the kernel's boot clock as whole milliseconds.
 */
#include "SystemClock.h"

#include <QFile>

#include <ctime>

namespace orvane::platform {

qint64 elapsedSinceBootMilliseconds()
{
    timespec boot{};
    clock_gettime(CLOCK_BOOTTIME, &boot);
    // Part milliseconds are dropped: 2 s and 1,999,999 ns give 2001.
    return qint64(boot.tv_sec) * 1000 + boot.tv_nsec / 1000000;
}

} // namespace orvane::platform
