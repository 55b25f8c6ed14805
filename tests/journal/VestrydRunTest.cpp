/*
 * Runs the built daemon as a child process and judges it from outside: by its exit code, its
 * output and the files it leaves in a temporary install root. The fixture describes a machine with
 * one disk through environment variables, so no real device is touched. Tests that need a
 * long-lived daemon launch it with start() and steer it with signals or by deleting files, while
 * runToEnd() is for runs expected to exit by themselves. The journal file doubles as the sign of
 * readiness, so a test that starts the daemon again in the same root has to deal with the journal
 * already there.
 */
#include "FileFaults.h"
#include "Paths.h"
#include "PlistFile.h"
#include "PropertyList.h"
#include "TestSupport.h"

#include <QProcess>
#include <QRegularExpression>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The real daemon in a temporary install root, on a described machine, with stand-ins for the
// service manager and the client's runner.
class VestrydRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        sys = root.scratch() + "/sys";
        QDir().mkpath(sys + "/block/sda");
        // The kernel's sysfs gives this size in 512-byte sectors, so 2048 describes a disk of 1
        // MiB.
        writeText(sys + "/block/sda/size", "2048\n");
        // An empty mount table: nothing on the described machine is mounted.
        writeText(root.scratch() + "/mountinfo", "");
        systemctlLog = root.scratch() + "/systemctl.log";
        writeText(root.scratch() + "/systemctl",
                  "#!/bin/sh\necho \"$@\" >> '" + systemctlLog.toUtf8() + "'\n");
        // The script needs the read bit as well as the execute bit, because the shell named in its
        // first line has to open it.
        QFile::setPermissions(root.scratch() + "/systemctl", QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        writeText(orvane::paths::vestrydEnableFile(), "");
    }
    // Runs after a failed assertion too, so a daemon left behind by a test is gone before the
    // fields, and with them the temporary root, are destroyed.
    void TearDown() override
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
    }
    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("ORVANE_SYSFS", sys);
        env.insert("ORVANE_DEVFS", root.scratch() + "/dev");
        env.insert("ORVANE_MOUNTINFO", root.scratch() + "/mountinfo");
        env.insert("ORVANE_SYSTEMCTL", root.scratch() + "/systemctl");
        return env;
    }
    // Returns once a journal file exists. If one is already there the wait ends at once and proves
    // nothing about the new process, so callers either remove the file first or wait for something
    // else afterwards. Arguments reach the daemon unchanged.
    void start(const QStringList& arguments = {})
    {
        process.setProcessEnvironment(environment());
        process.start(QStringLiteral(ORVANE_VESTRYD), arguments);
        ASSERT_TRUE(process.waitForStarted());
        ASSERT_TRUE(spinUntil([&] { return QFileInfo::exists(orvane::paths::journalFile()); }, 5000));
    }
    // Uses a process of its own, so it can run beside the one held in the fixture. The check on
    // the wait is an EXPECT because gtest's ASSERT macros cannot be used in a function that
    // returns a value.
    std::pair<int, QString> runToEnd(const QStringList& arguments = {})
    {
        QProcess other;
        other.setProcessEnvironment(environment());
        other.start(QStringLiteral(ORVANE_VESTRYD), arguments);
        EXPECT_TRUE(other.waitForFinished(10000));
        return {other.exitCode(), QString::fromUtf8(other.readAllStandardError())};
    }
    // Call this only while the process runs: afterwards processId() is 0, and kill() with 0
    // signals the whole process group of the test.
    void signal(int number) { ::kill(pid_t(process.processId()), number); }
    // Reads the file afresh on each call, which is what lets spinUntil poll it. The result maps a
    // device name to its list of records, and is empty while there is no "Devices" entry.
    QVariantMap devices()
    {
        return orvane::plist::loadDictionary(orvane::paths::journalFile()).value.value("Devices").toMap();
    }

    TempRoot root;
    QString sys;
    QString systemctlLog;
    QProcess process;
};

} // namespace

// The small disk is mounted over the folder that SetUp already filled, which hides the first
// enable file. The second one must be written before fill(), while there is still room. The final
// listing also rules out any other leftover file.
TEST_F(VestrydRun, OnAFullDiskItLeavesNoEmptyPidFileAndFailsSoThatItIsStartedAgain)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "a full disk needs root";
    TinyDisk disk(orvane::paths::localInfoFolder());
    ASSERT_TRUE(disk.mounted());
    writeText(orvane::paths::vestrydEnableFile(), ""); // it lives in the folder the disk covers
    disk.fill();
    const auto [status, err] = runToEnd();
    EXPECT_EQ(status, 73) << err.toStdString();
    EXPECT_TRUE(err.contains("Could not exclusively open PID file: No space left on device"))
        << err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(orvane::paths::vestrydPidFile()));
    EXPECT_EQ(filesIn(orvane::paths::localInfoFolder()), QStringList{"vestryd.enabled"});
}

TEST_F(VestrydRun, RefusesToStartWithoutItsEnableFile)
{
    QFile::remove(orvane::paths::vestrydEnableFile());
    const auto [status, err] = runToEnd();
    // A missing enable file counts as an ordinary end with status 0, unlike the full disk, which
    // gives 73.
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(err.contains("File " + orvane::paths::vestrydEnableFile() + " not found; exiting"));
    EXPECT_FALSE(QFileInfo::exists(orvane::paths::vestrydPidFile()));
}

// Under a unit, standard error is the journal's stream (JOURNAL_STREAM names it): each message is
// written there once, with its priority, and not to syslog as well. Elsewhere it is a dated line.
TEST_F(VestrydRun, UnderTheJournalAMessageCarriesItsPriorityInsteadOfADate)
{
    // Without the enable file the daemon writes one message and exits, which gives a short, known
    // output to compare.
    QFile::remove(orvane::paths::vestrydEnableFile());
    const QString err = root.scratch() + "/stderr";
    const QString other = root.scratch() + "/other";
    writeText(other, "");
    // Builds the "device:inode" form in which systemd names the stream in JOURNAL_STREAM.
    const auto streamOf = [](const QString& file) {
        struct stat status {};
        EXPECT_EQ(stat(QFile::encodeName(file).constData(), &status), 0);
        return QString("%1:%2").arg(quint64(status.st_dev)).arg(quint64(status.st_ino));
    };
    const QString message = "File " + orvane::paths::vestrydEnableFile() + " not found; exiting";
    struct Case {
        const char* name;
        bool journal;
    };
    for (const Case& c : {Case{"standard error is the journal", true}, Case{"another stream is", false}}) {
        SCOPED_TRACE(c.name);
        // The file must exist before streamOf() can stat it. QProcess then truncates it in place
        // when it opens it, so the inode put in the environment is still that of standard error.
        writeText(err, "");
        QProcessEnvironment env = environment();
        env.insert("JOURNAL_STREAM", streamOf(c.journal ? err : other));
        QProcess run;
        run.setProcessEnvironment(env);
        run.setStandardErrorFile(err);
        run.start(QStringLiteral(ORVANE_VESTRYD));
        ASSERT_TRUE(run.waitForFinished(10000));
        EXPECT_EQ(run.exitCode(), 0);
        const QString written = QString::fromUtf8(readText(err));
        // The whole text is compared, so a date or a second copy of the message would fail. In
        // syslog numbering 5 is the priority "notice".
        if (c.journal)
            EXPECT_EQ(written.toStdString(), ("<5>" + message + "\n").toStdString());
        else
            EXPECT_TRUE(QRegularExpression("^\\d{4}-\\d\\d-\\d\\d [\\d:.]+ vestryd\\[\\d+\\] " +
                                           QRegularExpression::escape(message) + "\n$")
                            .match(written)
                            .hasMatch())
                << written.toStdString();
    }
}

TEST_F(VestrydRun, OneInstanceAtATime)
{
    start();
    const QByteArray pid = readText(orvane::paths::vestrydPidFile());
    EXPECT_EQ(pid, QByteArray::number(process.processId()) + "\n");
    // The fixture makes no watch list, so this empty dictionary was created by the daemon during
    // its start.
    EXPECT_EQ(orvane::plist::loadFile(orvane::paths::volumeWatchListFile()).value, QVariant(QVariantMap()));
    const auto [status, err] = runToEnd();
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(err.contains("Detected already running vestryd process; exiting"));
    EXPECT_EQ(readText(orvane::paths::vestrydPidFile()), pid);
}

TEST_F(VestrydRun, SignalsTrimAndEnd)
{
    // The journal begins with a disk, sdz, that the described machine lacks. The daemon has to
    // close that record as disappeared when it starts.
    orvane::plist::writeFile(
        orvane::paths::journalFile(),
        QVariantMap{{"Devices", QVariantMap{{"sdz", QVariantList{QVariantMap{{"DAMediaBSDName", "sdz"}}}}}}});
    // The unknown argument must not keep the daemon from starting. As the journal was written
    // beforehand, start() does not wait here, hence the poll for sda that follows.
    start({"--bogus", "--verbose"});
    ASSERT_TRUE(spinUntil([&] { return devices().contains("sda"); }, 5000));
    EXPECT_TRUE(
        devices().value("sdz").toList().last().toMap().contains("com.orvane.vestryd.DisappearedDate"));

    // The default action of SIGUSR1 ends a process, so staying alive shows it is handled. The trim
    // drops the vanished sdz entirely but leaves the one record of sda, which is still present.
    signal(SIGUSR1);
    signal(SIGUSR1);
    ASSERT_TRUE(spinUntil([&] { return !devices().contains("sdz"); }, 5000));
    EXPECT_EQ(devices().value("sda").toList().size(), 1);
    EXPECT_EQ(process.state(), QProcess::Running);

    signal(SIGTERM);
    ASSERT_TRUE(process.waitForFinished(5000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);
    EXPECT_FALSE(QFileInfo::exists(orvane::paths::vestrydPidFile()));
    EXPECT_TRUE(process.readAllStandardOutput().contains("<key>vestrydVersion</key>")) << "--verbose mirrors";
}

TEST_F(VestrydRun, AnUnreadableJournalIsKeptAsideAndAStopWritesWhatIsPending)
{
    writeText(orvane::paths::journalFile(), "not a plist");
    process.setProcessEnvironment(environment());
    process.start(QStringLiteral(ORVANE_VESTRYD), {"--clean"});
    ASSERT_TRUE(spinUntil([&] { return devices().contains("sda"); }, 5000)) << "--clean replaces the file";
    signal(SIGINT);
    ASSERT_TRUE(process.waitForFinished(5000));
    EXPECT_EQ(process.exitCode(), 0);

    writeText(orvane::paths::journalFile(), "not a plist");
    // The environment set for the first run still applies. start() would not help, since the
    // unusable journal already satisfies its wait.
    process.start(QStringLiteral(ORVANE_VESTRYD), {});
    ASSERT_TRUE(process.waitForStarted());
    // Inside the one-second write delay: the journal was read (and kept aside), the disk reported.
    ASSERT_TRUE(spinUntil([&] { return !QFileInfo::exists(orvane::paths::journalFile()); }, 5000));
    // Leaves time for the disk to be noticed while staying well inside the write delay, so that
    // the stop finds a write pending.
    spinFor(100);
    signal(SIGTERM);
    ASSERT_TRUE(process.waitForFinished(5000));
    EXPECT_EQ(process.exitCode(), 0) << "the pending write was made at the stop, and succeeded";
    EXPECT_TRUE(devices().contains("sda")) << "nothing dropped at the stop";
    // The folder has been through both runs, so a count of one also means that the run with
    // --clean kept no copy.
    const QStringList kept = QDir(orvane::paths::localInfoFolder()).entryList({"vestryd.plist.bad-*"});
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(readText(orvane::paths::localInfoFolder() + "/" + kept.first()), QByteArray("not a plist"));
    EXPECT_TRUE(
        process.readAllStandardError().contains("kept the device node journal file it could not use"));
}

TEST_F(VestrydRun, DeletingTheEnableFileRemovesTheService)
{
    start();
    QFile::remove(orvane::paths::vestrydEnableFile());
    ASSERT_TRUE(process.waitForFinished(5000));
    EXPECT_EQ(process.exitCode(), 0);
    EXPECT_FALSE(QFileInfo::exists(orvane::paths::vestrydPidFile()));
    ASSERT_TRUE(spinUntil([&] { return QFileInfo::exists(systemctlLog); }, 3000));
    EXPECT_EQ(readText(systemctlLog), QByteArray("stop --no-block com.orvane.vestryd.service\n"));
}

TEST_F(VestrydRun, AKilledDaemonsPidFileDoesNotBlockTheNextStart)
{
    // What a restart after a crash does: the file is still there, but nobody holds it.
    start();
    // SIGKILL cannot be caught, so the daemon gets no chance to remove its PID file.
    signal(SIGKILL);
    ASSERT_TRUE(process.waitForFinished(5000));
    ASSERT_TRUE(QFileInfo::exists(orvane::paths::vestrydPidFile()));
    // Otherwise the next start() would be satisfied by the killed daemon's journal.
    QFile::remove(orvane::paths::journalFile());

    start();
    spinFor(200);
    EXPECT_EQ(process.state(), QProcess::Running);
    EXPECT_EQ(readText(orvane::paths::vestrydPidFile()), QByteArray::number(process.processId()) + "\n");
    signal(SIGTERM);
    ASSERT_TRUE(process.waitForFinished(5000));
    EXPECT_TRUE(process.readAllStandardError().contains("Detected leftover PID file from previous vestryd"));
}

TEST_F(VestrydRun, AnInheritedIgnoredSigintStillEndsIt)
{
    // A script's "vestryd &" starts it with SIGINT ignored.
    process.setProcessEnvironment(environment());
    // An ignored signal stays ignored across exec. Because exec also replaces the shell,
    // processId() is the daemon's own and signal() reaches it directly.
    process.start("sh", {"-c", QStringLiteral("trap '' INT; exec '%1'").arg(ORVANE_VESTRYD)});
    ASSERT_TRUE(process.waitForStarted());
    ASSERT_TRUE(spinUntil([&] { return QFileInfo::exists(orvane::paths::journalFile()); }, 5000));
    signal(SIGINT);
    ASSERT_TRUE(process.waitForFinished(5000)) << "SIGINT was discarded";
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);
    EXPECT_FALSE(QFileInfo::exists(orvane::paths::vestrydPidFile()));
}

TEST_F(VestrydRun, TheWatchListItMakesIsNeverWrittenThroughALink)
{
    const QString sentinel = root.scratch() + "/sentinel";
    writeText(sentinel, "keep me");
    const QString list = orvane::paths::volumeWatchListFile();
    // One link leads to an existing file, the other to nothing. The second looks like a missing
    // file to an existence check that follows links, yet creating the list through it would make
    // the target.
    for (const QString& target : {sentinel, root.scratch() + "/absent"}) {
        QFile::remove(list);
        ASSERT_TRUE(QFile::link(target, list));
        QFile::remove(orvane::paths::journalFile());
        start(); // the watch list is made before the journal is written
        signal(SIGTERM);
        ASSERT_TRUE(process.waitForFinished(5000));
        EXPECT_TRUE(QFileInfo(list).isSymLink());
    }
    EXPECT_EQ(readText(sentinel), QByteArray("keep me"));
    EXPECT_FALSE(QFileInfo::exists(root.scratch() + "/absent"));

    QFile::remove(list);
    start();
    // The journal of the last round is still there, so start() returned without waiting and the
    // list needs its own poll.
    ASSERT_TRUE(spinUntil([&] { return QFileInfo::exists(list); }, 5000));
    EXPECT_EQ(orvane::plist::loadFile(list).value, QVariant(QVariantMap())) << "made where nothing was";
    EXPECT_FALSE(QFileInfo(list).isSymLink());
}
