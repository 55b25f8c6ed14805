#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// How the programs start the client proper (runner, updater, plug-ins) and the privileged helper.
// Every call site builds its command here so that no caller spells an invocation again.
namespace orvane::client {

enum class RunnerRequest {
    RunNow,             // "-F": run the client's checks once, now
    RemoveAndReport,    // "-FR": remove the client and tell the service
    RemoveWithoutReport // "-FRQ": remove the client quietly
};

struct Command {
    QString program;
    QStringList arguments;
};

// "-F", "-FR" or "-FRQ".
QString runnerFlag(RunnerRequest request);

// The interpreter that runs the runner and the updater: "/usr/bin/python", or the value of
// ORVANE_PYTHON where a layout keeps it elsewhere (a root process starts that one only as
// platform/EnvironmentProgram.h allows).
inline constexpr const char* kInterpreterVariable = "ORVANE_PYTHON";
QString interpreter();

// The runner started directly, as the journal daemon does: RunClient -F.
Command runnerDirect(RunnerRequest request);

// Through the interpreter, as the privileged helper is given it: python RunClient <flag>.
Command runnerThroughInterpreter(RunnerRequest request);

// python Utilities/UpdateClient -F.
Command updaterThroughInterpreter();

// A plug-in's "ProgramArguments" for validation: the first element joined under the plug-ins folder
// and canonicalised (links resolved), the other elements, then "-T". Nothing when there is no first
// element, when it is absolute, or when the canonical program is not an existing file or lies outside the
// plug-ins folder ("../../bin/sh", a link leading out): a descriptor only ever names a program that
// ships in the plug-ins folder. pluginsFolder defaults to the install root's.
std::optional<Command> pluginValidation(const QStringList& programArguments,
                                        const QString& pluginsFolder = QString());

// The privileged helper's argument vector for a command: the program path, then its arguments.
QStringList helperArguments(const Command& command);

// The helper's file name in the preference application's resources.
inline constexpr const char* kHelperName = "kdhelper";

} // namespace orvane::client
