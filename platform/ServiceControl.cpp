#include "ServiceControl.h"

#include "ChildProcess.h"
#include "Signals.h"

#include <QDateTime>
#include <QFileInfo>
#include <QStringList>

#include <unistd.h>

namespace orvane::platform {

namespace {

// The variable's program, or the first of the usual places that holds one.
EnvironmentProgram chosenOrUsual(const char* variable, const char* const (&usual)[2])
{
    EnvironmentProgram chosen = programFromEnvironment(variable);
    if (chosen.named)
        return chosen;
    chosen.program = QLatin1String(usual[0]);
    for (const char* candidate : usual)
        if (QFileInfo(QLatin1String(candidate)).isExecutable()) {
            chosen.program = QLatin1String(candidate);
            break;
        }
    return chosen;
}

constexpr const char* kSystemctl[] = {"/usr/bin/systemctl", "/bin/systemctl"};
constexpr const char* kSystemdRun[] = {"/usr/bin/systemd-run", "/bin/systemd-run"};

bool startDetachedProgram(const EnvironmentProgram& program, const QStringList& arguments,
                          QString* error = nullptr)
{
    if (program.refused()) {
        if (error)
            *error = program.refusal;
        return false;
    }
    return startDetached(program.program, arguments);
}

} // namespace

EnvironmentProgram systemctlProgram()
{
    return chosenOrUsual("ORVANE_SYSTEMCTL", kSystemctl);
}

bool systemdIsInit()
{
    const QString configured = qEnvironmentVariable("ORVANE_SYSTEMD_BOOTED");
    if (!configured.isEmpty())
        return configured != QLatin1String("0");
    return QFileInfo(QStringLiteral("/run/systemd/system")).isDir();
}

EnvironmentProgram systemdRunProgram()
{
    return chosenOrUsual("ORVANE_SYSTEMD_RUN", kSystemdRun);
}

QStringList transientServiceArguments(const QString& unitPrefix, const QString& program,
                                      const QStringList& arguments)
{
    static int started = 0;
    // Time, process id and a counter together keep names apart: two calls in the same millisecond
    // by process 812 end in -812-1.service and -812-2.service.
    const QString unit = QStringLiteral("%1-%2-%3-%4.service")
                             .arg(unitPrefix)
                             .arg(QDateTime::currentMSecsSinceEpoch())
                             .arg(getpid())
                             .arg(++started);
    QStringList command{QStringLiteral("--no-block"), QStringLiteral("--collect"), QStringLiteral("--quiet"),
                        QStringLiteral("--unit=") + unit};
    if (const QString root = qEnvironmentVariable("ORVANE_ROOT"); !root.isEmpty())
        command.append(QStringLiteral("--setenv=ORVANE_ROOT=") + root);
    // Ends systemd-run's own options, so an argument of the program that begins with a dash is not
    // taken for one.
    command.append(QStringLiteral("--"));
    command.append(program);
    command.append(arguments);
    return command;
}

bool startOutsideService(const QString& unitPrefix, const QString& program, const QStringList& arguments,
                         QString* error)
{
    if (systemdIsInit())
        return startDetachedProgram(systemdRunProgram(),
                                    transientServiceArguments(unitPrefix, program, arguments), error);
    return startDetached(program, arguments);
}

bool userUnitActive(const QStringList& names)
{
    ProcessRunner runner;
    runner.setLimits({10000, 64 * 1024});
    const EnvironmentProgram systemctl = systemctlProgram();
    if (systemctl.refused())
        return false;
    const ChildResult result =
        runner.run(systemctl.program, QStringList{QStringLiteral("--user"), QStringLiteral("is-active"),
                                                  QStringLiteral("--quiet")} +
                                          names);
    return result.started && !result.crashed && !result.deadlinePassed && result.exitStatus == 0;
}

qint64 userServiceMainPid(const QString& name)
{
    ProcessRunner runner;
    runner.setLimits({10000, 64 * 1024});
    const EnvironmentProgram systemctl = systemctlProgram();
    if (systemctl.refused())
        return 0;
    const ChildResult result = runner.run(
        systemctl.program, {QStringLiteral("--user"), QStringLiteral("show"),
                            QStringLiteral("--property=MainPID"), QStringLiteral("--value"), name});
    if (!result.started || result.crashed || result.deadlinePassed || result.exitStatus != 0)
        return 0;
    bool ok = false;
    const qint64 pid = QString::fromLatin1(result.output).trimmed().toLongLong(&ok);
    return ok && pid > 0 ? pid : 0;
}

bool stopSystemService(const QString& name, QString* error)
{
    return startDetachedProgram(systemctlProgram(),
                                {QStringLiteral("stop"), QStringLiteral("--no-block"), name}, error);
}

bool stopUserService(const QString& name)
{
    return startDetachedProgram(systemctlProgram(), {QStringLiteral("--user"), QStringLiteral("stop"),
                                                     QStringLiteral("--no-block"), name});
}

} // namespace orvane::platform
