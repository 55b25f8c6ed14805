/*
 * Runs real shell scripts through ProcessRunner and compares the reported result with what each
 * script did, both when a limit stops it and when it ends by itself. Scripts that start a
 * background process write its pid to a scratch file, and the test then looks that pid up in
 * /proc, so this needs Linux. Rows of a case table differ mainly in script and limits.
 */
#include "ChildProcess.h"
#include "TestSupport.h"

#include <QElapsedTimer>

#include <csignal>

using orvane::platform::ChildLimits;
using orvane::platform::ChildResult;
using orvane::platform::ProcessRunner;

namespace {

ChildResult runShell(const QByteArray& script, const ChildLimits& limits)
{
    ProcessRunner runner;
    runner.setLimits(limits);
    return runner.run(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QString::fromUtf8(script)});
}

// Whether a process is gone: no entry, or only a zombie waiting for its reaper.
bool gone(const QString& pid)
{
    // The state letter follows the command name, which stands in parentheses, so a zombie shows as
    // ") Z ". An entry that reads as empty counts as gone.
    const QByteArray state = readText(QStringLiteral("/proc/%1/stat").arg(pid));
    return state.isEmpty() || state.contains(") Z ");
}

} // namespace

TEST(ProcessRunner, LimitsStopARunAndEverythingItStarted)
{
    TempRoot root;
    const QString pids = root.scratch() + QStringLiteral("/pids");
    struct Case {
        const char* what;
        QByteArray script;
        ChildLimits limits;
        bool deadlinePassed;
        bool outputCut;
    };
    // $! is the pid of the background sleep, and wait keeps the shell running beside it. In the
    // second row a deadline of 0 must not stop the run; only the 1 MiB output cap may.
    const Case cases[] = {
        {"hangs", "sleep 30 & echo $! > " + pids.toUtf8() + "; wait", {300, 0}, true, false},
        {"prints for ever", "yes", {0, 1 << 20}, false, true},
        {"hangs after printing",
         "echo partial; sleep 30 & echo $! > " + pids.toUtf8() + "; wait",
         {300, 1 << 20},
         true,
         false},
    };
    for (const Case& c : cases) {
        // The "yes" script writes no pid, so a leftover file would make its round check the
        // previous round's process.
        QFile::remove(pids);
        const ChildResult result = runShell(c.script, c.limits);
        EXPECT_TRUE(result.started) << c.what;
        EXPECT_EQ(result.deadlinePassed, c.deadlinePassed) << c.what;
        EXPECT_EQ(result.outputCut, c.outputCut) << c.what;
        EXPECT_EQ(result.exitStatus, -SIGKILL) << c.what;
        EXPECT_TRUE(result.output.isEmpty()) << c.what << ": the output of a stopped run is dropped";
        const QString grandchild = QString::fromUtf8(readText(pids)).trimmed();
        if (!grandchild.isEmpty()) {
            // Polled, because a killed process may take a moment to disappear.
            EXPECT_TRUE(spinUntil([&] { return gone(grandchild); })) << c.what << ": its child lives on";
        }
    }
}

TEST(ProcessRunner, ARunWithinItsLimitsIsUntouched)
{
    struct Case {
        const char* what;
        ChildLimits limits;
    };
    for (const Case& c : {Case{"no limits", {}}, Case{"limits", {5000, 1 << 20}}}) {
        // The doubled backslashes leave \n for the shell's printf to expand, giving four bytes,
        // far below the cap in the second row.
        const ChildResult result = runShell("printf 'a\\nb\\n'; exit 4", c.limits);
        EXPECT_TRUE(result.started) << c.what;
        EXPECT_FALSE(result.deadlinePassed || result.outputCut) << c.what;
        EXPECT_EQ(result.exitStatus, 4) << c.what;
        EXPECT_EQ(result.output, QByteArray("a\nb\n")) << c.what;

        // $$ is the shell's own pid, so the run dies from SIGTERM, signal 15, and must report -15.
        const ChildResult killed = runShell("kill -TERM $$", c.limits);
        EXPECT_TRUE(killed.crashed) << c.what;
        EXPECT_EQ(killed.exitStatus, -SIGTERM) << c.what << ": minus the signal number";
    }
}
