// The daemon on real devices: a loop image with two GPT partitions, an ext4 file system labelled
// BACKUP<pid> and an unlabelled one (named after its mount point, "usbstick<pid>"), is attached, mounted,
// unmounted and detached while vestryd runs. Both are watched; the unlabelled one with a threshold
// of 50,000 minutes (beyond what one 32-bit millisecond timer holds) and the threshold minute
// shortened to 0.02 ms for the daemon, so it is due one second after its unmount. Needs root and
// loop devices; skipped otherwise.
#include "Paths.h"
#include "PlistFile.h"
#include "PropertyList.h"
#include "TestSupport.h"

#include <QProcess>

#include <csignal>
#include <unistd.h>

namespace {

// Runs a program to its end, waiting at most 30 seconds, and hands back its standard output
// followed by its standard error. The caller has to look at status to tell a result from an error
// message, since both arrive in the same string.
QString run(const QString& program, const QStringList& arguments, int* status = nullptr)
{
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(30000);
    // A process killed by a signal counts as -1, so a check against 0 cannot mistake a crash for
    // success.
    if (status)
        *status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError()).trimmed();
}

// "command -v" is built into the shell, hence the detour through sh. It prints something only for
// a tool it finds, so empty output means missing. The name goes into the command unquoted and must
// be a plain word.
bool available(const char* tool)
{
    return !run("sh", {"-c", QStringLiteral("command -v %1").arg(tool)}).isEmpty();
}

class LoopDevice : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root to attach loop devices";
        for (const char* tool : {"losetup", "partx", "sfdisk", "mkfs.ext4", "mount", "umount"})
            if (!available(tool))
                GTEST_SKIP() << tool << " is not installed";
        if (!QFileInfo::exists("/dev/loop-control"))
            GTEST_SKIP() << "no loop devices on this machine";
        image = root.scratch() + "/disk.img";
        // The daemon sees every disk of the machine and a watch follows a volume by its name alone:
        // names of this process's own keep another run's volumes beside it out of its watches.
        backupName = QStringLiteral("BACKUP%1").arg(getpid());
        stickName = QStringLiteral("usbstick%1").arg(getpid());
        mountPoint = root.scratch() + "/mnt/" + backupName;
        stickPoint = root.scratch() + "/mnt/" + stickName;
        QDir().mkpath(mountPoint);
        QDir().mkpath(stickPoint);
        int status = 0;
        run("truncate", {"-s", "64M", image}, &status);
        QProcess sfdisk;
        sfdisk.start("sfdisk", {"--quiet", image});
        sfdisk.waitForStarted();
        sfdisk.write("label: gpt\nstart=2048, size=61440, type=0FC63DAF-8483-4772-8E79-3D69D8477DE4\n"
                     "start=63488, size=61440, type=0FC63DAF-8483-4772-8E79-3D69D8477DE4\n");
        sfdisk.closeWriteChannel();
        sfdisk.waitForFinished();
        ASSERT_EQ(sfdisk.exitCode(), 0) << sfdisk.readAllStandardError().constData();
        // The file system goes in at the partition's offset before the image is attached, so the
        // first probe of the partition already finds it.
        run("mkfs.ext4", {"-q", "-F", "-L", backupName, "-E", "offset=1048576", image, "30M"}, &status);
        ASSERT_EQ(status, 0);
        run("mkfs.ext4", {"-q", "-F", "-E", "offset=32505856", image, "30M"}, &status);
        ASSERT_EQ(status, 0);

        writeText(orvane::paths::vestrydEnableFile(), "");
        runnerLog = root.scratch() + "/runner.log";
        writeText(orvane::paths::clientRunner(), "#!/bin/sh\necho \"$@\" >> '" + runnerLog.toUtf8() + "'\n");
        QFile::setPermissions(orvane::paths::clientRunner(), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        orvane::plist::writeFile(orvane::paths::volumeWatchListFile(),
                                 QVariantList{QVariantMap{{"VolumeName", backupName},
                                                          {"VolumePath", mountPoint},
                                                          {"MonitorPresence", true},
                                                          {"PresenceThreshold", 0}},
                                              QVariantMap{{"VolumeName", stickName},
                                                          {"VolumePath", stickPoint},
                                                          {"MonitorPresence", true},
                                                          {"PresenceThreshold", 50000}}});
    }
    void TearDown() override
    {
        for (const QString& point : mounted)
            run("umount", {point});
        if (!loop.isEmpty()) {
            run("partx", {"-d", loop});
            run("losetup", {"-d", loop});
        }
        if (!other.isEmpty())
            run("losetup", {"-d", other});
        if (daemon.state() != QProcess::NotRunning) {
            ::kill(pid_t(daemon.processId()), SIGTERM);
            daemon.waitForFinished(5000);
        }
    }
    // Starts the daemon, waits for its first journal, then attaches the image and has its partitions
    // read; loop is the attached device.
    void startDaemonAndAttachTheImage()
    {
        daemon.start(QStringLiteral(ORVANE_VESTRYD), {});
        ASSERT_TRUE(daemon.waitForStarted());
        ASSERT_TRUE(spinUntil([&] { return QFileInfo::exists(orvane::paths::journalFile()); }, 5000));
        int status = 0;
        loop = run("losetup", {"--find", "--show", image}, &status);
        ASSERT_EQ(status, 0) << loop.toStdString();
        run("partx", {"-a", loop}, &status);
    }
    QVariantList column(const QString& name)
    {
        return orvane::plist::loadDictionary(orvane::paths::journalFile())
            .value.value("Devices")
            .toMap()
            .value(name)
            .toList();
    }
    QVariantMap newest(const QString& name)
    {
        const QVariantList records = column(name);
        return records.isEmpty() ? QVariantMap() : records.last().toMap();
    }

    TempRoot root;
    QString image, backupName, stickName, mountPoint, stickPoint, runnerLog, loop, other;
    QStringList mounted;
    QProcess daemon;
};

} // namespace

TEST_F(LoopDevice, AppearMountUnmountDisappear)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("ORVANE_VESTRYD_MINUTE_MS", "0.02");
    environment.insert("ORVANE_SYSTEMD_BOOTED", "0"); // the runner as a detached child, here and in CI
    daemon.setProcessEnvironment(environment);
    ASSERT_NO_FATAL_FAILURE(startDaemonAndAttachTheImage());
    int status = 0;
    const QString name = QFileInfo(loop).fileName();
    const QString partition = name + "p1", stick = name + "p2";
    ASSERT_TRUE(spinUntil([&] { return !newest(partition).isEmpty() && !newest(stick).isEmpty(); }, 5000))
        << "partitions appeared";
    QVariantMap record = newest(partition);
    EXPECT_EQ(record.value("DAVolumeName"), backupName);
    EXPECT_EQ(record.value("DAVolumeKind"), QStringLiteral("ext4"));
    EXPECT_EQ(record.value("DAMediaContent"), QStringLiteral("0FC63DAF-8483-4772-8E79-3D69D8477DE4"));
    EXPECT_TRUE(record.contains("com.orvane.vestryd.AppearedDate"));
    EXPECT_FALSE(newest(stick).contains("DAVolumeName")) << "no label, not mounted: no name yet";
    EXPECT_TRUE(spinUntil([&] { return newest(name).value("DAMediaLeaf") == false; }, 5000))
        << "partitions added after the disk appeared";

    for (const auto& [device, point] : {std::pair{partition, mountPoint}, std::pair{stick, stickPoint}}) {
        run("mount", {"/dev/" + device, point}, &status);
        ASSERT_EQ(status, 0);
        mounted.append(point);
    }
    ASSERT_TRUE(spinUntil(
        [&] {
            return newest(partition).contains("com.orvane.vestryd.MountedDate") &&
                   newest(stick).contains("com.orvane.vestryd.MountedDate");
        },
        5000));
    EXPECT_EQ(newest(partition).value("DAVolumePath"), mountPoint);
    EXPECT_EQ(newest(stick).value("DAVolumeName"), stickName);

    run("umount", {mountPoint}, &status);
    mounted.removeAll(mountPoint);
    ASSERT_TRUE(
        spinUntil([&] { return newest(partition).contains("com.orvane.vestryd.UnmountedDate"); }, 5000));
    ASSERT_TRUE(spinUntil([&] { return QFileInfo::exists(runnerLog); }, 5000)) << "the runner was started";
    spinFor(300);
    EXPECT_EQ(readText(runnerLog), QByteArray("-F\n")) << "once";

    // The unlabelled volume: its unmount reaches the watch under the name it had while mounted,
    // and 50,000 minutes of 0.02 ms come due one second later, not before.
    const auto stickRecord = [&] {
        return orvane::plist::loadDictionary(orvane::paths::lastUnmountFile()).value.value(stickName).toMap();
    };
    run("umount", {stickPoint}, &status);
    mounted.removeAll(stickPoint);
    ASSERT_TRUE(spinUntil([&] { return !stickRecord().isEmpty(); }, 5000)) << "recorded at the unmount";
    EXPECT_EQ(readText(runnerLog), QByteArray("-F\n")) << "not due yet";
    EXPECT_EQ(stickRecord().value("DAMediaBSDName"), stick);
    EXPECT_TRUE(spinUntil([&] { return readText(runnerLog) == "-F\n-F\n"; }, 5000)) << "due after a second";
    EXPECT_TRUE(spinUntil([&] { return stickRecord().contains("com.orvane.vestryd.AlertedDate"); }, 2000));
    ASSERT_TRUE(spinUntil([&] { return newest(stick).contains("com.orvane.vestryd.UnmountedDate"); }, 5000));
    EXPECT_EQ(newest(stick).value("DAVolumeName"), stickName);

    run("partx", {"-d", loop});
    run("losetup", {"-d", loop});
    loop.clear();
    ASSERT_TRUE(
        spinUntil([&] { return newest(partition).contains("com.orvane.vestryd.DisappearedDate"); }, 5000));
    EXPECT_TRUE(spinUntil([&] { return newest(name).contains("com.orvane.vestryd.DisappearedDate"); }, 5000));
}

// A mount and a change of another disk waiting together (the daemon stopped while both happen):
// the mount is journalled whichever of the two the daemon reads first.
TEST_F(LoopDevice, AMountIsSeenThoughAnotherDiskChangedMeanwhile)
{
    ASSERT_NO_FATAL_FAILURE(startDaemonAndAttachTheImage());
    int status = 0;
    const QString partition = QFileInfo(loop).fileName() + "p1";
    const QString otherImage = root.scratch() + "/other.img";
    run("truncate", {"-s", "4M", otherImage}, &status);
    other = run("losetup", {"--find", "--show", otherImage}, &status);
    ASSERT_EQ(status, 0) << other.toStdString();
    const QString otherName = QFileInfo(other).fileName();
    ASSERT_TRUE(
        spinUntil([&] { return !newest(partition).isEmpty() && !newest(otherName).isEmpty(); }, 5000));
    spinFor(1500); // the appearances written, nothing pending

    const pid_t pid = pid_t(daemon.processId());
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    run("mount", {"/dev/" + partition, mountPoint}, &status);
    if (status == 0)
        mounted.append(mountPoint);
    writeText("/sys/block/" + otherName + "/uevent", "change");
    if (QFileInfo::exists("/run/udev/control"))
        run("udevadm", {"settle", "--timeout=10"});
    ::kill(pid, SIGCONT);
    ASSERT_EQ(status, 0);
    EXPECT_TRUE(spinUntil(
        [&] {
            return newest(partition).value("DAVolumePath") == mountPoint &&
                   newest(partition).contains("com.orvane.vestryd.MountedDate");
        },
        5000))
        << "the mount reached the journal";
}
