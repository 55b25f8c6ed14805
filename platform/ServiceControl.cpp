#include "ServiceControl.h"

#include "Signals.h"

#include <QFileInfo>
#include <QStringList>

namespace orvane::platform {

QString systemctlPath()
{
    if (const QString configured = qEnvironmentVariable("ORVANE_SYSTEMCTL"); !configured.isEmpty())
        return configured;
    for (const char* candidate : {"/usr/bin/systemctl", "/bin/systemctl"})
        if (QFileInfo(QLatin1String(candidate)).isExecutable())
            return QLatin1String(candidate);
    return QStringLiteral("/usr/bin/systemctl");
}

bool stopSystemService(const QString& name)
{
    return startDetached(systemctlPath(), {QStringLiteral("stop"), QStringLiteral("--no-block"), name});
}

bool stopUserService(const QString& name)
{
    return startDetached(systemctlPath(), {QStringLiteral("--user"), QStringLiteral("stop"),
                                           QStringLiteral("--no-block"), name});
}

} // namespace orvane::platform
