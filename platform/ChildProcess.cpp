#include "ChildProcess.h"

#include "Spawn.h"

#include <QDeadlineTimer>
#include <QFile>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace orvane::platform {
namespace {

// How long a killed child may take to go. One stuck in an uninterruptible disk wait (what a dying
// disk does to smartctl) cannot go at all: it is left to be reaped by init after this process ends.
constexpr int kKilledChildGraceMilliseconds = 2000;

void recordStatus(ChildResult& result, int status)
{
    if (WIFSIGNALED(status)) {
        result.crashed = true;
        result.exitStatus = -WTERMSIG(status);
    } else {
        result.exitStatus = WEXITSTATUS(status);
    }
}

// A descriptor that becomes readable when the child ends; -1 where the kernel has none.
int openProcessDescriptor(pid_t pid)
{
#ifdef SYS_pidfd_open
    return int(syscall(SYS_pidfd_open, pid, 0));
#else
    Q_UNUSED(pid);
    return -1;
#endif
}

// Waits at most timeout (-1: for ever) for the child to end; true once it was reaped.
bool reapWithin(pid_t pid, int processFd, int timeoutMilliseconds, int* status)
{
    QDeadlineTimer deadline(timeoutMilliseconds < 0 ? QDeadlineTimer::Forever
                                                    : QDeadlineTimer(timeoutMilliseconds));
    for (;;) {
        const pid_t done = waitpid(pid, status, WNOHANG);
        if (done == pid)
            return true;
        if (done < 0 && errno != EINTR)
            return false;
        if (deadline.hasExpired())
            return false;
        if (processFd >= 0) {
            pollfd ready{processFd, POLLIN, 0};
            poll(&ready, 1, int(std::min<qint64>(deadline.remainingTime(), INT_MAX)));
        } else {
            usleep(2000);
        }
    }
}

ChildResult collectUnbounded(pid_t pid, int outputFd, ChildResult result)
{
    char buffer[65536];
    for (;;) {
        const ssize_t got = read(outputFd, buffer, sizeof buffer);
        if (got > 0) {
            result.output.append(buffer, got);
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        break;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    recordStatus(result, status);
    return result;
}

ChildResult collectBounded(pid_t pid, int outputFd, const ChildLimits& limits, ChildResult result)
{
    const QDeadlineTimer deadline = limits.deadlineMilliseconds > 0
                                        ? QDeadlineTimer(limits.deadlineMilliseconds)
                                        : QDeadlineTimer(QDeadlineTimer::Forever);
    const int processFd = openProcessDescriptor(pid);
    bool outputOpen = true;
    bool reaped = false;
    int status = 0;
    char buffer[65536];

    while ((outputOpen || !reaped) && !result.outputCut) {
        if (deadline.hasExpired()) {
            result.deadlinePassed = true;
            break;
        }
        pollfd watched[2];
        nfds_t count = 0;
        if (outputOpen)
            watched[count++] = {outputFd, POLLIN, 0};
        if (!reaped && processFd >= 0)
            watched[count++] = {processFd, POLLIN, 0};
        qint64 wait = deadline.remainingTime(); // -1 for ever
        if (!reaped && processFd < 0 && !outputOpen)
            wait = wait < 0 ? 2 : std::min<qint64>(wait, 2); // no process descriptor: look again soon
        if (poll(watched, count, int(std::min<qint64>(wait, INT_MAX))) < 0 && errno != EINTR)
            break;

        if (outputOpen) {
            const ssize_t got = read(outputFd, buffer, sizeof buffer);
            if (got > 0) {
                const qint64 room = limits.outputLimit > 0 ? limits.outputLimit - result.output.size() : got;
                result.output.append(buffer, qsizetype(std::min<qint64>(got, room)));
                result.outputCut = got > room;
            } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                outputOpen = false;
            }
        }
        if (!reaped) {
            const pid_t done = waitpid(pid, &status, WNOHANG);
            reaped = done == pid || (done < 0 && errno == ECHILD);
        }
    }

    if (result.deadlinePassed || result.outputCut) {
        // The child and everything it started share its process group.
        kill(-pid, SIGKILL);
        if (!reaped)
            reaped = reapWithin(pid, processFd, kKilledChildGraceMilliseconds, &status);
        result.output.clear();
        result.crashed = true;
        result.exitStatus = -SIGKILL;
    } else {
        recordStatus(result, status);
    }
    if (processFd >= 0)
        close(processFd);
    return result;
}

} // namespace

ChildResult ProcessRunner::run(const QString& program, const QStringList& arguments)
{
    // posix_spawn rather than QProcess: a child start costs a fraction of a millisecond, and the
    // child gets a clean signal mask and default dispositions whatever this process blocks or ignores.
    ChildResult result;
    const bool bounded = limits_.deadlineMilliseconds > 0 || limits_.outputLimit > 0;
    int pipeEnds[2];
    if (pipe2(pipeEnds, O_CLOEXEC) != 0)
        return result;

    // A bounded child leads its own process group, so that it can be stopped with all it started.
    const pid_t pid = spawnProgram(program, arguments, {.outputFd = pipeEnds[1], .newProcessGroup = bounded});
    close(pipeEnds[1]);
    if (pid < 0) {
        close(pipeEnds[0]);
        return result;
    }
    result.started = true;
    if (bounded)
        fcntl(pipeEnds[0], F_SETFL, fcntl(pipeEnds[0], F_GETFL) | O_NONBLOCK);
    result = bounded ? collectBounded(pid, pipeEnds[0], limits_, std::move(result))
                     : collectUnbounded(pid, pipeEnds[0], std::move(result));
    close(pipeEnds[0]);
    return result;
}

} // namespace orvane::platform
