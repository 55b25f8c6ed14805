#include "ChildProcess.h"

#include "Spawn.h"

#include <QFile>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace orvane::platform {

ChildResult ProcessRunner::run(const QString& program, const QStringList& arguments)
{
    // posix_spawn rather than QProcess: a child start costs a fraction of a millisecond, and the
    // child gets a clean signal mask and default dispositions whatever this process blocks or ignores.
    ChildResult result;
    int pipeEnds[2];
    if (pipe2(pipeEnds, O_CLOEXEC) != 0)
        return result;

    const pid_t pid = spawnProgram(program, arguments, pipeEnds[1], false);
    close(pipeEnds[1]);
    if (pid < 0) {
        close(pipeEnds[0]);
        return result;
    }
    result.started = true;

    char buffer[65536];
    for (;;) {
        const ssize_t got = read(pipeEnds[0], buffer, sizeof buffer);
        if (got > 0) {
            result.output.append(buffer, got);
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        break;
    }
    close(pipeEnds[0]);

    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFSIGNALED(status)) {
        result.crashed = true;
        result.exitStatus = -WTERMSIG(status);
    } else {
        result.exitStatus = WEXITSTATUS(status);
    }
    return result;
}

} // namespace orvane::platform
