#include "FirstLineRunner.h"
#include "Spawn.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

namespace orvane::platform {

namespace {

using Clock = std::chrono::steady_clock;

// After its line, a program gets this long to end on its own before its group is killed.
constexpr std::chrono::milliseconds kGraceAfterLine{2000};

// Waits for the child until the deadline; true when it ended (and was reaped).
bool reapBefore(pid_t pid, Clock::time_point deadline)
{
    for (;;) {
        int status = 0;
        const pid_t got = waitpid(pid, &status, WNOHANG);
        if (got == pid || (got < 0 && errno != EINTR))
            return true;
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void killGroupAndReap(pid_t pid)
{
    // The child leads its own session and group: its descendants go with it.
    kill(-pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

} // namespace

QByteArray cutOnUtf8Boundary(const QByteArray& bytes, qsizetype cap)
{
    if (bytes.size() <= cap)
        return bytes;
    qsizetype end = cap;
    // Step back over continuation bytes to the lead byte of the character that straddles the cap.
    qsizetype lead = end;
    while (lead > 0 && (static_cast<unsigned char>(bytes[lead]) & 0xC0) == 0x80)
        --lead;
    end = lead;
    return bytes.left(end);
}

FirstLineResult ProcessFirstLineRunner::run(const QString& program, const QStringList& arguments,
                                            std::chrono::milliseconds limit)
{
    FirstLineResult result;
    int pipeEnds[2];
    if (pipe2(pipeEnds, O_CLOEXEC) != 0)
        return result;
    const pid_t pid = spawnProgram(program, arguments,
                                   {.outputFd = pipeEnds[1],
                                    .errorToOutput = false,
                                    .inputFromNull = true,
                                    .newSession = true,
                                    .environment = environment_ ? &*environment_ : nullptr});
    close(pipeEnds[1]);
    if (pid < 0) {
        close(pipeEnds[0]);
        return result;
    }

    const Clock::time_point deadline = Clock::now() + limit;
    QByteArray output;
    bool ended = false;    // end of output reached
    bool complete = false; // a line break or the cap was reached
    char buffer[8192];
    while (!ended && !complete) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            break;
        pollfd watched{pipeEnds[0], POLLIN, 0};
        const int ready = poll(&watched, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
        if (ready < 0 && errno != EINTR)
            break;
        if (ready <= 0)
            continue;
        const ssize_t got = read(pipeEnds[0], buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            ended = true;
            break;
        }
        if (got == 0) {
            ended = true;
            break;
        }
        output.append(buffer, got);
        const qsizetype lineEnd = output.indexOf('\n');
        if (lineEnd >= 0 && lineEnd <= kLineCap) {
            output.truncate(lineEnd);
            complete = true;
        } else if (output.size() > kLineCap) {
            // One extra byte tells whether the cap cut a character.
            output = cutOnUtf8Boundary(output, kLineCap);
            complete = true;
        }
    }
    close(pipeEnds[0]);

    if (!ended && !complete) {
        killGroupAndReap(pid);
        result.outcome = FirstLineResult::Outcome::TimedOut;
        return result;
    }
    const Clock::time_point graceEnd = std::min(deadline, Clock::now() + kGraceAfterLine);
    if (!reapBefore(pid, graceEnd))
        killGroupAndReap(pid);

    if (output.endsWith('\r'))
        output.chop(1);
    if (ended && output.isEmpty() && !complete) {
        result.outcome = FirstLineResult::Outcome::Silent;
        return result;
    }
    result.outcome = FirstLineResult::Outcome::Line;
    result.line = output;
    return result;
}

} // namespace orvane::platform
