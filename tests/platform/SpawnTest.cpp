// Where a spawned program's standard streams go, and whether it leads a session of its own.
#include "Spawn.h"
#include "TestSupport.h"
#include "TrustedFolders.h"

#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using orvane::platform::SpawnOptions;
using orvane::platform::spawnProgram;

namespace {

struct SpawnRun {
    pid_t pid = -1;
    QByteArray output;
};

// The pipe is drained to its end before the child is waited for, so a script that writes more than
// the pipe holds cannot block for good. If the pipe cannot be made, pid stays -1 and the output
// empty.
SpawnRun runShell(const QByteArray& script, SpawnOptions options)
{
    SpawnRun run;
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
        return run;
    options.outputFd = ends[1];
    run.pid =
        spawnProgram(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QString::fromUtf8(script)}, options);
    // read() reports the end only when no write end is left open, so this process has to give up
    // its own before the loop.
    close(ends[1]);
    char buffer[4096];
    ssize_t got;
    while ((got = read(ends[0], buffer, sizeof buffer)) > 0)
        run.output.append(buffer, got);
    close(ends[0]);
    int status = 0;
    // A failed start must skip the wait: waitpid with -1 would wait for any child.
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
    // The first case relies on errorToOutput being on by default. In the second, field six differs
    // from $$, so "leader" is not printed.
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

// A program handed a checked file by descriptor reads that file, whatever was put at its path after
// the check; the descriptor is the one the program inherits.
TEST(SpawnDetached, TheProgramReadsTheCheckedFileThroughItsDescriptor)
{
    TempRoot root;
    const QString script = root.path(QStringLiteral("Utilities/UpdateClient"));
    writeText(script, "# checked\n");
    // Sets the folder's mode explicitly, so the umask of the test run has no say in the check.
    chmod(QFile::encodeName(root.path(QStringLiteral("Utilities"))).constData(), 0755);
    const orvane::platform::TrustedProgram program =
        orvane::platform::openTrustedProgram(script, {geteuid(), root.root});
    ASSERT_TRUE(program.ok()) << program.refusal.toStdString();
    const QString swapped = root.path(QStringLiteral("Utilities/other"));
    writeText(swapped, "# swapped in\n");
    // The rename gives the path a new file, while the descriptor opened before still refers to the
    // old one.
    ASSERT_EQ(rename(QFile::encodeName(swapped).constData(), QFile::encodeName(script).constData()), 0);

    const QString out = root.scratch() + QStringLiteral("/out");
    // The shell takes the argument after the script as $0, here the descriptor's path. The output
    // gets its final name by mv, so the wait below never sees a half-written file.
    const orvane::platform::DetachedStart started = orvane::platform::spawnDetached(
        QStringLiteral("/bin/sh"),
        {QStringLiteral("-c"), QStringLiteral("cat \"$0\" > '%1.tmp' && mv '%1.tmp' '%1'").arg(out),
         orvane::platform::descriptorPath(program.fd.get())},
        {QStringLiteral("PATH=/usr/bin:/bin")}, program.fd.get());
    ASSERT_GT(started.pid, 0) << started.error.toStdString();
    ASSERT_TRUE(spinUntil([&] { return QFileInfo::exists(out); }, 5000));
    EXPECT_EQ(readText(out), "# checked\n");

    // Any other descriptor stays behind.
    const QString leaked = root.scratch() + QStringLiteral("/leaked");
    // Without the last argument the descriptor is not inherited and cat fails. The redirection has
    // already made an empty file, and ";" instead of "&&" still lets mv publish it.
    const orvane::platform::DetachedStart other = orvane::platform::spawnDetached(
        QStringLiteral("/bin/sh"),
        {QStringLiteral("-c"),
         QStringLiteral("cat \"$0\" > '%1.tmp' 2>/dev/null; mv '%1.tmp' '%1'").arg(leaked),
         orvane::platform::descriptorPath(program.fd.get())},
        {QStringLiteral("PATH=/usr/bin:/bin")});
    ASSERT_GT(other.pid, 0) << other.error.toStdString();
    ASSERT_TRUE(spinUntil([&] { return QFileInfo::exists(leaked); }, 5000));
    EXPECT_EQ(readText(leaked), QByteArray());
}
