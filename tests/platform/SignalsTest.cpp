/*
 * Sends real signals to the test process to see how SignalEvents reports them, and starts a shell
 * to see which signal mask a detached child inherits.
 */
#include "Signals.h"
#include "TestSupport.h"

#include <csignal>
#include <unistd.h>

TEST(SignalEvents, DeliveriesBeforeAReadCoalesceAndLaterOnesFireAgain)
{
    // Blocking comes first: an unblocked SIGUSR2 would by default end the process. While blocked,
    // a second one merges with the one pending.
    ASSERT_TRUE(orvane::platform::blockSignals({SIGUSR2}));
    int error = 0;
    auto events = orvane::platform::SignalEvents::create(SIGUSR2, &error);
    ASSERT_NE(events, nullptr) << error;
    int fired = 0;
    events->setCallback([&] { ++fired; });
    kill(getpid(), SIGUSR2);
    kill(getpid(), SIGUSR2);
    ASSERT_TRUE(spinUntil([&] { return fired >= 1; }));
    // Keeps spinning so that a wrong second callback has time to show.
    spinFor(100);
    EXPECT_EQ(fired, 1);
    kill(getpid(), SIGUSR2);
    EXPECT_TRUE(spinUntil([&] { return fired == 2; }));
}

TEST(StartDetached, ChildrenGetACleanSignalMask)
{
    TempRoot root;
    // A mask passes through fork and exec, so the child would inherit these unless it is reset.
    ASSERT_TRUE(orvane::platform::blockSignals({SIGUSR2, SIGTERM}));
    const QString out = root.path("mask.txt");
    // The rename makes the file appear only once complete, so the poll below cannot read it
    // half-written.
    ASSERT_TRUE(orvane::platform::startDetached(
        "/bin/sh",
        {"-c", QStringLiteral("grep SigBlk /proc/self/status > '%1.tmp' && mv '%1.tmp' '%1'").arg(out)}));
    ASSERT_TRUE(spinUntil([&] { return QFileInfo::exists(out); }, 5000));
    EXPECT_EQ(readText(out).simplified(), QByteArray("SigBlk: 0000000000000000"));
    EXPECT_FALSE(orvane::platform::startDetached("/no/such/program", {}));
}
