// Where a spawned program's standard streams go, and whether it leads a session of its own.
#include "Spawn.h"
#include "TestSupport.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

using orvane::platform::SpawnOptions;
using orvane::platform::spawnProgram;

namespace {

struct SpawnRun {
    pid_t pid = -1;
    QByteArray output;
};

SpawnRun runShell(const QByteArray& script, SpawnOptions options)
{
    SpawnRun run;
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
        return run;
    options.outputFd = ends[1];
    run.pid =
        spawnProgram(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QString::fromUtf8(script)}, options);
    close(ends[1]);
    char buffer[4096];
    ssize_t got;
    while ((got = read(ends[0], buffer, sizeof buffer)) > 0)
        run.output.append(buffer, got);
    close(ends[0]);
    int status = 0;
    if (run.pid > 0)
        waitpid(run.pid, &status, 0);
    return run;
}

} // namespace

TEST(Spawn, StreamsAndSessionAreAsTheOptionsSay)
{
    // The session id is the sixth field of /proc/<pid>/stat.
    const QByteArray script = "echo out; echo err >&2; read line || echo 'no input';"
                              "set -- $(cut -d' ' -f6 /proc/$$/stat); [ \"$1\" = $$ ] && echo leader";
    struct Case {
        const char* name;
        SpawnOptions options;
        QByteArray output;
    };
    const Case cases[] = {
        {"error with output, own session",
         {.inputFromNull = true, .newSession = true},
         "out\nerr\nno input\nleader\n"},
        {"error discarded", {.errorToOutput = false, .inputFromNull = true}, "out\nno input\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SpawnRun run = runShell(script, c.options);
        EXPECT_GT(run.pid, 0);
        EXPECT_EQ(run.output, c.output);
    }
    EXPECT_EQ(spawnProgram(QStringLiteral("/nonexistent/program"), {}), -1);
}
