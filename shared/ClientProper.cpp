#include "ClientProper.h"

#include "Paths.h"

#include <QDir>

namespace orvane::client {

QString runnerFlag(RunnerRequest request)
{
    switch (request) {
    case RunnerRequest::RunNow:
        return QStringLiteral("-F");
    case RunnerRequest::RemoveAndReport:
        return QStringLiteral("-FR");
    case RunnerRequest::RemoveWithoutReport:
        return QStringLiteral("-FRQ");
    }
    return QStringLiteral("-F");
}

QString interpreter()
{
    const QString configured = qEnvironmentVariable("ORVANE_PYTHON");
    return configured.isEmpty() ? QStringLiteral("/usr/bin/python") : configured;
}

Command runnerDirect(RunnerRequest request)
{
    return {paths::clientRunner(), {runnerFlag(request)}};
}

Command runnerThroughInterpreter(RunnerRequest request)
{
    return {interpreter(), {paths::clientRunner(), runnerFlag(request)}};
}

Command updaterThroughInterpreter()
{
    return {interpreter(), {paths::clientUpdater(), QStringLiteral("-F")}};
}

Command pluginValidation(const QStringList& programArguments)
{
    Command command;
    if (programArguments.isEmpty())
        return command;
    const QString first = programArguments.first();
    command.program = QDir::isAbsolutePath(first) ? first : paths::pluginsFolder() + QLatin1Char('/') + first;
    command.arguments = programArguments.mid(1);
    command.arguments.append(QStringLiteral("-T"));
    return command;
}

QStringList helperArguments(const Command& command)
{
    QStringList vector{command.program};
    vector.append(command.arguments);
    return vector;
}

} // namespace orvane::client
