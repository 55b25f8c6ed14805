#include "Paths.h"
#include "TestSupport.h"

#include <QProcess>

class ReachlineRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        runtime = root.scratch() + "/run";
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime,
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        writeText(orvane::paths::reachlineEnableFile(), "");
    }
    std::unique_ptr<QProcess> start()
    {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("XDG_RUNTIME_DIR", runtime);
        env.remove("DBUS_SESSION_BUS_ADDRESS");
        // No session name: the socket is "Reachline.socket".
        for (const char* name : {"XDG_SESSION_ID", "WAYLAND_DISPLAY", "DISPLAY"})
            env.remove(name);
        process->setProcessEnvironment(env);
        process->start(QStringLiteral(ORVANE_REACHLINE), {});
        EXPECT_TRUE(process->waitForStarted());
        return process;
    }
    bool listening() const { return QFileInfo::exists(runtime + "/Reachline.socket"); }

    TempRoot root;
    QString runtime;
};

TEST_F(ReachlineRun, WithoutItsControlFileItEndsAtOnce)
{
    QFile::remove(orvane::paths::reachlineEnableFile());
    auto process = start();
    ASSERT_TRUE(process->waitForFinished(10000));
    EXPECT_EQ(process->exitCode(), 0);
    EXPECT_TRUE(process->readAllStandardError().contains("does not exist; terminating"));
}

TEST_F(ReachlineRun, TheNewestInstanceWinsAndTheControlFileEndsIt)
{
    auto first = start();
    ASSERT_TRUE(spinUntil([&] { return listening(); }, 10000));
    auto second = start();
    ASSERT_TRUE(first->waitForFinished(10000)) << "the older instance quits";
    EXPECT_EQ(first->exitCode(), 0);
    spinFor(300);
    EXPECT_EQ(second->state(), QProcess::Running);
    ASSERT_TRUE(spinUntil([&] { return listening(); }, 5000));

    ASSERT_TRUE(
        QFile::rename(orvane::paths::reachlineEnableFile(), orvane::paths::reachlineEnableFile() + ".moved"));
    spinFor(300);
    EXPECT_EQ(second->state(), QProcess::Running) << "a rename is not a deletion";
    QFile::remove(orvane::paths::reachlineEnableFile() + ".moved");
    ASSERT_TRUE(second->waitForFinished(10000));
    EXPECT_EQ(second->exitCode(), 0);
}

TEST_F(ReachlineRun, AStaleSocketIsReplaced)
{
    auto first = start();
    ASSERT_TRUE(spinUntil([&] { return listening(); }, 10000));
    first->kill();
    first->waitForFinished();
    ASSERT_TRUE(listening()) << "a killed instance leaves its socket";
    auto second = start();
    spinFor(500);
    EXPECT_EQ(second->state(), QProcess::Running);
    QFile::remove(orvane::paths::reachlineEnableFile());
    EXPECT_TRUE(second->waitForFinished(10000));
}
