#include "ServiceControl.h"

#include "ChildProcess.h"
#include "Signals.h"

#include <QDateTime>
#include <QFileInfo>
#include <QStringList>

#include <unistd.h>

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

bool systemdIsInit()
{
    const QString configured = qEnvironmentVariable("ORVANE_SYSTEMD_BOOTED");
    if (!configured.isEmpty())
        return configured != QLatin1String("0");
    return QFileInfo(QStringLiteral("/run/systemd/system")).isDir();
}

QString systemdRunPath()
{
    if (const QString configured = qEnvironmentVariable("ORVANE_SYSTEMD_RUN"); !configured.isEmpty())
        return configured;
    for (const char* candidate : {"/usr/bin/systemd-run", "/bin/systemd-run"})
        if (QFileInfo(QLatin1String(candidate)).isExecutable())
            return QLatin1String(candidate);
    return QStringLiteral("/usr/bin/systemd-run");
}

QStringList transientServiceArguments(const QString& unitPrefix, const QString& program,
                                      const QStringList& arguments)
{
    static int started = 0;
    const QString unit = QStringLiteral("%1-%2-%3-%4.service")
                             .arg(unitPrefix)
                             .arg(QDateTime::currentMSecsSinceEpoch())
                             .arg(getpid())
                             .arg(++started);
    QStringList command{QStringLiteral("--no-block"), QStringLiteral("--collect"), QStringLiteral("--quiet"),
                        QStringLiteral("--unit=") + unit};
    if (const QString root = qEnvironmentVariable("ORVANE_ROOT"); !root.isEmpty())
        command.append(QStringLiteral("--setenv=ORVANE_ROOT=") + root);
    command.append(QStringLiteral("--"));
    command.append(program);
    command.append(arguments);
    return command;
}

bool startOutsideService(const QString& unitPrefix, const QString& program, const QStringList& arguments)
{
    if (systemdIsInit())
        return startDetached(systemdRunPath(), transientServiceArguments(unitPrefix, program, arguments));
    return startDetached(program, arguments);
}

bool userUnitActive(const QStringList& names)
{
    ProcessRunner runner;
    runner.setLimits({10000, 64 * 1024});
    const ChildResult result =
        runner.run(systemctlPath(), QStringList{QStringLiteral("--user"), QStringLiteral("is-active"),
                                                QStringLiteral("--quiet")} +
                                        names);
    return result.started && !result.crashed && !result.deadlinePassed && result.exitStatus == 0;
}

qint64 userServiceMainPid(const QString& name)
{
    ProcessRunner runner;
    runner.setLimits({10000, 64 * 1024});
    const ChildResult result =
        runner.run(systemctlPath(), {QStringLiteral("--user"), QStringLiteral("show"),
                                     QStringLiteral("--property=MainPID"), QStringLiteral("--value"), name});
    if (!result.started || result.crashed || result.deadlinePassed || result.exitStatus != 0)
        return 0;
    bool ok = false;
    const qint64 pid = QString::fromLatin1(result.output).trimmed().toLongLong(&ok);
    return ok && pid > 0 ? pid : 0;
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
