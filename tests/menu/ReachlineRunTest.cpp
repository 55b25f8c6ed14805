/*
 * Starts the real program as a child process and judges it from outside, by its exit code, its
 * standard error and the socket in its runtime folder. The fixture supplies a private runtime
 * folder and the control file, and start() cuts the child off from the buses and displays of the
 * machine. Where one instance is to replace another, the test first waits for listening(), so that
 * the older one is surely up. Deleting the control file is how the tests end a running instance in
 * an orderly way.
 */
#include "Paths.h"
#include "TestSupport.h"

#include <QProcess>

class ReachlineRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        runtime = root.scratch() + "/run";
        QDir().mkpath(runtime);
        // Owner-only access, as the XDG rules require of a runtime folder.
        QFile::setPermissions(runtime,
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // An empty file is enough: the program needs it to be there, and ends at once without it.
        writeText(orvane::paths::reachlineEnableFile(), "");
    }
    // Entries of extra are applied last and so override the defaults set here; a null value
    // removes the variable instead of setting it empty. The caller owns the process, and QProcess
    // kills a child still running when it is destroyed, so a test that stops early leaves none
    // behind.
    std::unique_ptr<QProcess> start(const QStringList& arguments = {},
                                    const QMap<QString, QString>& extra = {})
    {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("XDG_RUNTIME_DIR", runtime);
        env.remove("DBUS_SESSION_BUS_ADDRESS");
        // No login manager and no display: the socket is "Reachline.socket".
        env.insert("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + root.scratch() + "/no-system-bus");
        // A session id or a display would become part of the socket's name, and listening() would
        // then look for the wrong file.
        for (const char* name : {"XDG_SESSION_ID", "WAYLAND_DISPLAY", "DISPLAY"})
            env.remove(name);
        for (auto it = extra.cbegin(); it != extra.cend(); ++it) {
            if (it.value().isNull())
                env.remove(it.key());
            else
                env.insert(it.key(), it.value());
        }
        process->setProcessEnvironment(env);
        process->start(QStringLiteral(ORVANE_REACHLINE), arguments);
        EXPECT_TRUE(process->waitForStarted());
        return process;
    }
    // Looks only for the file, not for a program answering on it, so it is also true for the
    // socket of a killed instance.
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
    // Time for the second instance to end by mistake before its state is checked.
    spinFor(300);
    EXPECT_EQ(second->state(), QProcess::Running);
    // Checked again because the first instance's exit may have taken the socket file away.
    ASSERT_TRUE(spinUntil([&] { return listening(); }, 5000));

    ASSERT_TRUE(
        QFile::rename(orvane::paths::reachlineEnableFile(), orvane::paths::reachlineEnableFile() + ".moved"));
    spinFor(300);
    EXPECT_EQ(second->state(), QProcess::Running) << "a rename is not a deletion";
    // The file is deleted under its new name, so the instance has to follow the file itself and
    // not just its old path.
    QFile::remove(orvane::paths::reachlineEnableFile() + ".moved");
    ASSERT_TRUE(second->waitForFinished(10000));
    EXPECT_EQ(second->exitCode(), 0);
}

TEST_F(ReachlineRun, AStaleSocketIsReplaced)
{
    auto first = start();
    ASSERT_TRUE(spinUntil([&] { return listening(); }, 10000));
    // On Unix kill() sends SIGKILL, which gives the program no chance to remove its socket.
    first->kill();
    first->waitForFinished();
    ASSERT_TRUE(listening()) << "a killed instance leaves its socket";
    auto second = start();
    // A fixed wait, because listening() is already true from the stale socket and cannot tell when
    // the second instance is up.
    spinFor(500);
    EXPECT_EQ(second->state(), QProcess::Running);
    QFile::remove(orvane::paths::reachlineEnableFile());
    EXPECT_TRUE(second->waitForFinished(10000));
}

// Without a display the program says so in one line and ends with a failure status, whether no display
// is named or the one named cannot be reached.
TEST_F(ReachlineRun, WithoutADisplayItSaysSoAndFails)
{
    // A display that certainly is no X server: a path of this test's own that is an ordinary file (a
    // display number could be held by any X server on the machine).
    const QString noServer = root.scratch() + "/no-x-server";
    writeText(noServer, "");
    // The null QString() removes the "offscreen" platform set by start(), which leaves no display
    // named at all. The other two name the ordinary file, bare and with a display number.
    const QMap<QString, QString> cases[] = {
        {{"QT_QPA_PLATFORM", QString()}},
        {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", noServer}},
        {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", noServer + ":0"}},
    };
    for (const auto& environment : cases) {
        auto process = start({}, environment);
        ASSERT_TRUE(process->waitForFinished(20000));
        const QByteArray errors = process->readAllStandardError();
        // Qt aborts by itself when no platform plugin can start, which would count as a crash; a
        // normal exit shows that the program handled the case first.
        EXPECT_EQ(process->exitStatus(), QProcess::NormalExit) << errors.toStdString();
        EXPECT_EQ(process->exitCode(), 1) << errors.toStdString();
        // Exactly one line break: a further message, from Qt for example, would fail here.
        EXPECT_EQ(errors.count('\n'), 1) << errors.toStdString();
        EXPECT_TRUE(errors.startsWith("Reachline: no display to show the menu on")) << errors.toStdString();
    }
}

// Started by the autostart entry where the user's service manager runs the menu's units (and nothing
// tells their session from this one), the program leaves the menu to them; elsewhere it runs.
TEST_F(ReachlineRun, TheAutostartEntryGivesWayToTheUserUnits)
{
    const QString systemctl = root.scratch() + "/systemctl";
    const QString asked = root.scratch() + "/asked";
    // Writes a script that appends its arguments to the asked file and exits with the given
    // status. Calling it again replaces the script, so fakeSystemctl(3) changes the answer for
    // programs started later.
    const auto fakeSystemctl = [&](int status) {
        writeText(
            systemctl,
            QStringLiteral("#!/bin/sh\necho \"$*\" >> '%1'\nexit %2\n").arg(asked).arg(status).toUtf8());
        QFile::setPermissions(systemctl,
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    };
    fakeSystemctl(0);
    auto skipped = start({"--autostart"}, {{"ORVANE_SYSTEMCTL", systemctl}});
    ASSERT_TRUE(skipped->waitForFinished(10000));
    EXPECT_EQ(skipped->exitCode(), 0);
    EXPECT_TRUE(skipped->readAllStandardError().contains("the autostart entry is not used"));
    EXPECT_FALSE(listening());
    // Only the start is compared, since the script appends and later calls may follow.
    EXPECT_TRUE(readText(asked).startsWith(
        "--user is-active --quiet com.orvane.rlhelperd.path com.orvane.rlhelperd.service\n"))
        << readText(asked).toStdString();

    fakeSystemctl(3); // inactive, or no user service manager
    auto runs = start({"--autostart"}, {{"ORVANE_SYSTEMCTL", systemctl}});
    EXPECT_TRUE(spinUntil([&] { return listening(); }, 10000));
    EXPECT_EQ(runs->state(), QProcess::Running);
    // Started without --autostart, as the unit would start it, so it takes over from the running
    // menu.
    auto byUnit = start({}, {{"ORVANE_SYSTEMCTL", systemctl}});
    EXPECT_TRUE(runs->waitForFinished(10000)) << "the unit's menu, started later, is the newest";
    QFile::remove(orvane::paths::reachlineEnableFile());
    EXPECT_TRUE(byUnit->waitForFinished(10000));
}
