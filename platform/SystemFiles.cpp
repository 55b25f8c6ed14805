#include "SystemFiles.h"

namespace orvane::platform {

QStringList kernelLogCandidates()
{
    if (const QString configured = qEnvironmentVariable("ORVANE_KERNEL_LOG"); !configured.isEmpty())
        return {configured};
    return {QStringLiteral("/var/log/kern.log"), QStringLiteral("/var/log/syslog"),
            QStringLiteral("/var/log/messages")};
}

} // namespace orvane::platform
