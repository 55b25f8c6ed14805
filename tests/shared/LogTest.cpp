// The logger under two threads at once, as in the preferences window run as root, whose
// in-process helper logs from a thread of its own.

#include "Log.h"
#include "TestSupport.h"

#include <QRegularExpression>
#include <QSet>
#include <QTemporaryFile>

#include <cerrno>
#include <latch>
#include <thread>

#include <unistd.h>

using namespace orvane;

namespace {

// Runs body on two threads that start together; each gets its own letter.
template <typename Body> void onTwoThreads(Body body)
{
    std::latch start(2);
    const auto run = [&](char thread) {
        start.arrive_and_wait();
        body(thread);
    };
    std::thread a(run, 'a');
    std::thread b(run, 'b');
    a.join();
    b.join();
}

QString text(char thread, int line)
{
    return QStringLiteral("thread %1 line %2").arg(QLatin1Char(thread)).arg(line);
}

} // namespace

TEST(Log, TwoThreadsLogEveryMessageWholeToStandardErrorAndSyslog)
{
    constexpr int kLines = 20; // each also goes to the machine's syslog
    QTemporaryFile capture;
    ASSERT_TRUE(capture.open());
    fflush(stderr);
    const int saved = dup(STDERR_FILENO);
    ASSERT_GE(saved, 0);
    ASSERT_GE(dup2(capture.handle(), STDERR_FILENO), 0);
    // A new name closes the syslog connection: both threads find it closed and open it.
    log::setProgramName(QStringLiteral("orvane-log-test"));
    log::setSyslogEnabled(true);
    onTwoThreads([](char thread) {
        for (int i = 0; i < kLines; ++i)
            log::notice(text(thread, i));
    });
    log::setSyslogEnabled(false);
    log::setProgramName(QString::fromLocal8Bit(program_invocation_short_name));
    fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);

    capture.seek(0);
    const QStringList lines =
        QString::fromUtf8(capture.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const QRegularExpression shape(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} orvane-log-test\\[%1\\] (.*)$")
            .arg(getpid()));
    QSet<QString> seen;
    for (const QString& line : lines) {
        const QRegularExpressionMatch match = shape.match(line);
        ASSERT_TRUE(match.hasMatch()) << line.toStdString();
        seen.insert(match.captured(1));
    }
    EXPECT_EQ(lines.size(), 2 * kLines);
    for (char thread : {'a', 'b'})
        for (int i = 0; i < kLines; ++i)
            EXPECT_TRUE(seen.contains(text(thread, i))) << text(thread, i).toStdString();
}

TEST(Log, TwoThreadsReachOneSinkOneMessageAtATime)
{
    constexpr int kLines = 2000;
    LogCapture capture; // a plain list: the logger serialises the calls
    onTwoThreads([](char thread) {
        for (int i = 0; i < kLines; ++i)
            log::warning(text(thread, i));
    });
    ASSERT_EQ(capture.lines.size(), 2 * kLines);
    const QSet<QString> seen(capture.lines.cbegin(), capture.lines.cend());
    EXPECT_EQ(seen.size(), 2 * kLines);
    EXPECT_TRUE(seen.contains(text('a', kLines - 1)) && seen.contains(text('b', kLines - 1)));
}
