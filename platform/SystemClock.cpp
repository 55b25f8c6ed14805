/*
 * Reads the kernel's clocks, taking the boot time from /proc/stat first and deriving it from two
 * clock readings only when no btime line there parses.
 */
#include "SystemClock.h"

#include <QFile>

#include <ctime>

namespace orvane::platform {

std::optional<double> bootTime()
{
    QFile stat(QStringLiteral("/proc/stat"));
    if (stat.open(QIODevice::ReadOnly)) {
        while (!stat.atEnd()) {
            const QByteArray line = stat.readLine();
            if (line.startsWith("btime ")) {
                bool ok = false;
                const qint64 seconds = line.mid(6).trimmed().toLongLong(&ok);
                if (ok)
                    return double(seconds);
            }
        }
    }
    timespec real{}, boot{};
    if (clock_gettime(CLOCK_REALTIME, &real) != 0 || clock_gettime(CLOCK_BOOTTIME, &boot) != 0)
        return std::nullopt;
    // The nanosecond difference may be negative and still adds up: 100.2 s minus 40.7 s is 60 +
    // (-0.5) = 59.5.
    return double(real.tv_sec - boot.tv_sec) + double(real.tv_nsec - boot.tv_nsec) / 1e9;
}

qint64 elapsedSinceBootMilliseconds()
{
    timespec boot{};
    clock_gettime(CLOCK_BOOTTIME, &boot);
    return qint64(boot.tv_sec) * 1000 + boot.tv_nsec / 1000000;
}

} // namespace orvane::platform
