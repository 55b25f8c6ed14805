// The daemon on real devices: a loop image with a GPT partition holding an ext4 file system
// labelled BACKUP is attached, mounted, unmounted and detached while vestryd runs. Needs root and
// loop devices; skipped otherwise.
#include "Paths.h"
#include "PropertyList.h"
#include "TestSupport.h"

#include <QProcess>

#include <csignal>
#include <unistd.h>

namespace {

QString run(const QString& program, const QStringList& arguments, int* status = nullptr)
{
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(30000);
    if (status)
        *status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError()).trimmed();
}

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
        mountPoint = root.scratch() + "/mnt/BACKUP";
        QDir().mkpath(mountPoint);
        int status = 0;
        run("truncate", {"-s", "64M", image}, &status);
        QProcess sfdisk;
        sfdisk.start("sfdisk", {"--quiet", image});
        sfdisk.waitForStarted();
        sfdisk.write("label: gpt\nstart=2048, type=0FC63DAF-8483-4772-8E79-3D69D8477DE4\n");
        sfdisk.closeWriteChannel();
        sfdisk.waitForFinished();
        ASSERT_EQ(sfdisk.exitCode(), 0) << sfdisk.readAllStandardError().constData();
        // The file system goes in at the partition's offset before the image is attached, so the
        // first probe of the partition already finds it.
        run("mkfs.ext4", {"-q", "-F", "-L", "BACKUP", "-E", "offset=1048576", image, "60M"}, &status);
        ASSERT_EQ(status, 0);

        writeText(orvane::paths::vestrydEnableFile(), "");
        runnerLog = root.scratch() + "/runner.log";
        writeText(orvane::paths::clientRunner(), "#!/bin/sh\necho \"$@\" >> '" + runnerLog.toUtf8() + "'\n");
        QFile::setPermissions(orvane::paths::clientRunner(), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        orvane::plist::writeFile(orvane::paths::volumeWatchListFile(),
                                 QVariantList{QVariantMap{{"VolumeName", "BACKUP"},
                                                          {"VolumePath", mountPoint},
                                                          {"MonitorPresence", true},
                                                          {"PresenceThreshold", 0}}});
    }
    void TearDown() override
    {
        if (!mounted.isEmpty())
            run("umount", {mounted});
        if (!loop.isEmpty()) {
            run("partx", {"-d", loop});
            run("losetup", {"-d", loop});
        }
        if (daemon.state() != QProcess::NotRunning) {
            ::kill(pid_t(daemon.processId()), SIGTERM);
            daemon.waitForFinished(5000);
        }
    }
    QVariantList column(const QString& name)
    {
        return orvane::plist::readDictionary(orvane::paths::journalFile())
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
    QString image, mountPoint, runnerLog, loop, mounted;
    QProcess daemon;
};

} // namespace

TEST_F(LoopDevice, AppearMountUnmountDisappear)
{
    daemon.start(QStringLiteral(ORVANE_VESTRYD), {});
    ASSERT_TRUE(daemon.waitForStarted());
    ASSERT_TRUE(spinUntil([&] { return QFileInfo::exists(orvane::paths::journalFile()); }, 5000));

    int status = 0;
    loop = run("losetup", {"--find", "--show", image}, &status);
    ASSERT_EQ(status, 0) << loop.toStdString();
    run("partx", {"-a", loop}, &status);
    const QString name = QFileInfo(loop).fileName();
    const QString partition = name + "p1";
    ASSERT_TRUE(spinUntil([&] { return !newest(partition).isEmpty(); }, 5000)) << "partition appeared";
    QVariantMap record = newest(partition);
    EXPECT_EQ(record.value("DAVolumeName"), QStringLiteral("BACKUP"));
    EXPECT_EQ(record.value("DAVolumeKind"), QStringLiteral("ext4"));
    EXPECT_EQ(record.value("DAMediaContent"), QStringLiteral("0FC63DAF-8483-4772-8E79-3D69D8477DE4"));
    EXPECT_TRUE(record.contains("com.orvane.vestryd.AppearedDate"));

    run("mount", {"/dev/" + partition, mountPoint}, &status);
    ASSERT_EQ(status, 0);
    mounted = mountPoint;
    ASSERT_TRUE(
        spinUntil([&] { return newest(partition).contains("com.orvane.vestryd.MountedDate"); }, 5000));
    EXPECT_EQ(newest(partition).value("DAVolumePath"), mountPoint);

    run("umount", {mountPoint}, &status);
    mounted.clear();
    ASSERT_TRUE(
        spinUntil([&] { return newest(partition).contains("com.orvane.vestryd.UnmountedDate"); }, 5000));
    ASSERT_TRUE(spinUntil([&] { return QFileInfo::exists(runnerLog); }, 5000)) << "the runner was started";
    spinFor(300);
    EXPECT_EQ(readText(runnerLog), QByteArray("-F\n")) << "once";

    run("partx", {"-d", loop});
    run("losetup", {"-d", loop});
    loop.clear();
    ASSERT_TRUE(
        spinUntil([&] { return newest(partition).contains("com.orvane.vestryd.DisappearedDate"); }, 5000));
    EXPECT_TRUE(spinUntil([&] { return newest(name).contains("com.orvane.vestryd.DisappearedDate"); }, 5000));
}
