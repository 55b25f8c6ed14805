#include "ChildProcess.h"

#include <QProcess>

namespace orvane::platform {

ChildResult ProcessRunner::run(const QString& program, const QStringList& arguments)
{
    ChildResult result;
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setInputChannelMode(QProcess::ForwardedInputChannel);
    process.start(program, arguments, QIODevice::ReadOnly);
    if (!process.waitForStarted(-1))
        return result;
    result.started = true;
    // waitForFinished keeps draining the pipe, so a large output never blocks the child.
    process.waitForFinished(-1);
    result.output = process.readAll();
    result.crashed = process.exitStatus() == QProcess::CrashExit;
    result.exitStatus = result.crashed ? -1 : process.exitCode();
    return result;
}

} // namespace orvane::platform
