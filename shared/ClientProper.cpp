/*
 * Builds the program and argument lists for starting the client's runner, updater and plug-ins;
 * nothing here starts a process. The runner forms share one flag mapping, and the interpreter
 * forms share one lookup. Plug-in validation alone consults the file system and can yield no
 * command. Commands stay split into program and arguments until they are flattened for the helper.
 */
#include "ClientProper.h"

#include "Paths.h"

#include <QDir>
#include <QFileInfo>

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
    // A value outside the enumerators falls back to a plain run, never to a removal.
    return QStringLiteral("-F");
}

QString interpreter()
{
    const QString configured = qEnvironmentVariable(kInterpreterVariable);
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

std::optional<Command> pluginValidation(const QStringList& programArguments, const QString& pluginsFolder)
{
    if (programArguments.isEmpty())
        return std::nullopt;
    const QString first = programArguments.first();
    if (first.isEmpty() || QDir::isAbsolutePath(first))
        return std::nullopt;
    // canonicalFilePath is empty for a path that does not exist, so a missing plug-ins folder ends
    // at the next test.
    const QString folder =
        QFileInfo(pluginsFolder.isEmpty() ? paths::pluginsFolder() : pluginsFolder).canonicalFilePath();
    if (folder.isEmpty())
        return std::nullopt;
    // Canonical on both sides: ".." steps and links are resolved before the containment test.
    const QString program = QFileInfo(folder + QLatin1Char('/') + first).canonicalFilePath();
    // The added slash matters: with the folder "/a/plugins", a bare prefix test would also accept
    // "/a/plugins-old/x".
    if (program.isEmpty() || !program.startsWith(folder + QLatin1Char('/')) || !QFileInfo(program).isFile())
        return std::nullopt;
    Command command;
    // The resolved path is what gets started, so it is the same one that was tested.
    command.program = program;
    // From "check", "-v" this leaves "-v", then "-T" at the end.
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
