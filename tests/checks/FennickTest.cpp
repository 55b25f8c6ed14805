#include "FakeInventory.h"
#include "FennickError.h"
#include "Paths.h"
#include "PropertyList.h"
#include "TestSupport.h"

#include <QProcess>

using orvane::platform::MountedVolume;

TEST(FennickLineRule, TheFormsTheKernelPrints)
{
    struct Case {
        QByteArray line;
        std::optional<QString> device;
    };
    const Case cases[] = {
        {"Dec 16 09:00:01 host kernel: [ 12.3] I/O error, dev sdb, sector 2048 op 0x0:(READ) flags 0x0",
         "sdb"},
        {"Dec 16 09:00:01 host kernel: blk_update_request: I/O error, dev nvme0n1, sector 77", "nvme0n1"},
        {"kernel: Buffer I/O error on dev sdb1, logical block 0, async page read", "sdb1"},
        {"kernel: EXT4-fs warning (device sda2): ext4_end_bio:343: I/O error 10 writing to inode 12", "sda2"},
        {"kernel: nvme0n1: I/O error on read", "nvme0n1"},
        {"kernel: Buffer I/O error on device mmcblk0p1, logical block 3", "mmcblk0p1"},
        {"I/O error", std::nullopt},                                 // shorter than 10 characters
        {"x I/O err", std::nullopt},                                 // no phrase
        {"kernel: some I/O error happened somewhere", std::nullopt}, // no device
        {QByteArray("kernel: I/O error, dev sdb \xff\xfe, sector 1"), std::nullopt}, // not UTF-8
        {"kernel: usb 1-1: device descriptor read/64, error -71", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fennick::ioErrorDevice(c.line), c.device) << c.line.constData();
}

TEST(FennickDiskList, VolumesPerDiskAndLogicalVolumeMembers)
{
    FakeInventory inventory;
    inventory.disks = QStringList{"sda", "sdb", "sdc", "sdd", "dm-0"};
    inventory.parents = {{"sda1", "sda"}, {"sda2", "sda"}, {"sdb1", "sdb"}, {"sdc1", "sdc"}, {"sdd1", "sdd"}};
    inventory.labels = {{"sda2", "Data"}, {"dm-0", "vault"}};
    inventory.removable = {"sdd"};
    inventory.slaveMap = {{"dm-0", {"sdb1", "sdc1"}}};
    inventory.serials = {{"sdb", "SER-B"}, {"sdc", "SER-C"}};
    inventory.volumes = QList<MountedVolume>{{"sda1", "/", "ext4"},
                                             {"sda2", "/srv/data", "ext4"},
                                             {"dm-0", "/srv/vault", "ext4"},
                                             {"sdd1", "/media/stick", "vfat"},
                                             {"loop0", "/snap/core/1", "squashfs"}};
    inventory.parents.insert("loop0", "loop0");

    const std::optional<QList<DiskEntry>> list = buildListOfHarddisks(inventory, true);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 4);
    EXPECT_EQ(list->at(0).disk, "sda");
    EXPECT_EQ(list->at(0).name, "/, Data");
    EXPECT_EQ(list->at(1).disk, "dm-0");
    EXPECT_EQ(list->at(1).name, "vault");
    EXPECT_EQ(list->at(2).disk, "sdb");
    EXPECT_EQ(list->at(2).name, "vault (SER-B)");
    EXPECT_TRUE(list->at(2).member);
    EXPECT_EQ(list->at(3).name, "vault (SER-C)");

    const std::optional<QList<DiskEntry>> withoutMembers = buildListOfHarddisks(inventory, false);
    EXPECT_EQ(withoutMembers->size(), 2);

    EXPECT_EQ(wholeDiskByName("nvme0n1p2"), "nvme0n1");
    EXPECT_EQ(wholeDiskByName("mmcblk0p1"), "mmcblk0");
    EXPECT_EQ(wholeDiskByName("sdb1"), "sdb");
    EXPECT_EQ(wholeDiskByName("nvme0n1"), "nvme0n1");
}

class FennickRun : public ::testing::Test {
protected:
    FennickRun()
    {
        inventory.disks = QStringList{"sda", "sdb"};
        inventory.parents = {{"sda1", "sda"}, {"sdb1", "sdb"}, {"sdb2", "sdb"}};
        inventory.volumes =
            QList<MountedVolume>{{"sda1", "/", "ext4"}, {"sdb1", "/home", "ext4"}, {"sdb2", "/var", "ext4"}};
        log = root.path("kern.log");
        writeText(log, "Dec 16 08:00:00 host kernel: boot\n");
    }
    void append(const QByteArray& bytes)
    {
        QFile file(log);
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write(bytes);
    }
    std::pair<int, QByteArray> check(qsizetype chunk = 8 << 20)
    {
        QByteArray out;
        const int status = fennick::run({&inventory, {log}, chunk}, out);
        return {status, out};
    }
    qint64 position()
    {
        return orvane::plist::readDictionary(orvane::paths::fennickPrefsFile())
            .value.value(fennick::kFilesizeKey)
            .toLongLong();
    }

    TempRoot root;
    FakeInventory inventory;
    QString log;
};

TEST_F(FennickRun, FirstRunLooksAtNothingOlderThanItself)
{
    append("Dec 16 08:00:01 host kernel: I/O error, dev sdb, sector 1\n");
    EXPECT_EQ(check(), std::make_pair(0, QByteArray("No Recent Disk I/O Errors found")));
    EXPECT_EQ(position(), QFileInfo(log).size());
}

TEST_F(FennickRun, CountsWhatWasAppendedPerDisk)
{
    check();
    append("kernel: I/O error, dev sdb, sector 8\nkernel: Buffer I/O error on dev sdb2, logical block 1\n"
           "kernel: I/O error, dev sdz, sector 8\nkernel: EXT4-fs error (device sda1): I/O error\n");
    EXPECT_EQ(check(), std::make_pair(0, QByteArray("/dev/sda: /: 1\n/dev/sdb: home, var: 2\n")));
    EXPECT_EQ(check().second, QByteArray("No Recent Disk I/O Errors found")) << "nothing new";
}

TEST_F(FennickRun, AShrunkLogIsReadFromItsStart)
{
    append(QByteArray(4096, 'x') + "\n");
    check();
    writeText(log, "kernel: I/O error, dev sda, sector 1\n");
    EXPECT_EQ(check().second, QByteArray("/dev/sda: /: 1\n"));
}

TEST_F(FennickRun, LinesAcrossChunkBoundariesCountOnce)
{
    check();
    QByteArray appended;
    for (int i = 0; i < 50; ++i)
        appended += "Dec 16 kernel: [" + QByteArray::number(i) + "] I/O error, dev sdb, sector " +
                    QByteArray::number(i) + (i % 2 ? "\r\n" : "\n") + "noise line without the phrase\n";
    append(appended);
    for (qsizetype chunk : {qsizetype(1), qsizetype(7), qsizetype(64), qsizetype(1 << 20)}) {
        orvane::plist::writeFile(
            orvane::paths::fennickPrefsFile(),
            QVariantMap{{fennick::kFilesizeKey, qint64(QFileInfo(log).size() - appended.size())}});
        EXPECT_EQ(check(chunk).second, QByteArray("/dev/sdb: home, var: 50\n")) << chunk;
    }
}

TEST_F(FennickRun, AnOverlongLineCountsOnceAndMemoryStaysBounded)
{
    check();
    const QByteArray longLine = "kernel: I/O error, dev sda, sector 1 " + QByteArray(300 * 1024, 'x') + "\n";
    append(longLine + "kernel: I/O error, dev sdb, sector 2\n");
    for (qsizetype chunk : {qsizetype(4096), qsizetype(100 * 1024), qsizetype(8 << 20)}) {
        orvane::plist::writeFile(orvane::paths::fennickPrefsFile(),
                                 QVariantMap{{fennick::kFilesizeKey, qint64(QFileInfo(log).size() - longLine.size() - 37)}});
        EXPECT_EQ(check(chunk).second, QByteArray("/dev/sda: /: 1\n/dev/sdb: home, var: 1\n")) << chunk;
    }
}

TEST_F(FennickRun, PositionFileProblems)
{
    LogCapture logged;
    orvane::plist::writeFile(orvane::paths::fennickPrefsFile(), QVariantMap{{"Other", "kept"}});
    append("kernel: I/O error, dev sda, sector 1\n");
    EXPECT_EQ(check().second, QByteArray("/dev/sda: /: 1\n")) << "no key: read from the start";
    EXPECT_TRUE(logged.contains("Warning: preferences existed but no filesize key"));
    EXPECT_EQ(logged.levels.first(), orvane::log::Level::Warning);
    EXPECT_EQ(orvane::plist::readDictionary(orvane::paths::fennickPrefsFile()).value.value("Other"), "kept");

    orvane::plist::writeFile(orvane::paths::fennickPrefsFile(),
                             QVariantMap{{fennick::kFilesizeKey, "twelve"}});
    EXPECT_EQ(check().first, 0);

    writeText(orvane::paths::fennickPrefsFile(), "garbage");
    EXPECT_EQ(check().second, QByteArray("No Recent Disk I/O Errors found"));
    EXPECT_EQ(position(), QFileInfo(log).size());
}

TEST_F(FennickRun, AnUnreadableLogOrMountTable)
{
    QFile::remove(log);
    EXPECT_EQ(check(),
              std::make_pair(2, QByteArray("Could not check for Disk I/O Errors (logfile unreadable)")));
    writeText(log, "x\n");
    inventory.volumes = std::nullopt;
    EXPECT_EQ(check(), std::make_pair(2, QByteArray("Could not check for Disk I/O Errors")));
    EXPECT_FALSE(QFileInfo::exists(orvane::paths::fennickPrefsFile()));
}

TEST_F(FennickRun, TheLogMayBeNamedInThePositionFile)
{
    const QString other = root.path("other.log");
    writeText(other, "kernel: I/O error, dev sda, sector 1\n");
    orvane::plist::writeFile(orvane::paths::fennickPrefsFile(),
                             QVariantMap{{fennick::kFilesizeKey, qint64(0)}, {fennick::kLogFileKey, other}});
    EXPECT_EQ(check().second, QByteArray("/dev/sda: /: 1\n"));
}

TEST(FennickBinary, RunsAgainstADescribedMachine)
{
    TempRoot root;
    const QString sys = root.scratch() + "/sys";
    QDir().mkpath(sys + "/block/sda/sda1");
    writeText(sys + "/block/sda/sda1/partition", "1\n");
    writeText(root.scratch() + "/mountinfo", "28 1 8:1 / / rw - ext4 /dev/sda1 rw\n");
    const QString log = root.path("kern.log");
    writeText(log, "start\n");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("ORVANE_SYSFS", sys);
    env.insert("ORVANE_DEVFS", root.scratch() + "/dev");
    env.insert("ORVANE_MOUNTINFO", root.scratch() + "/mountinfo");
    env.insert("ORVANE_KERNEL_LOG", log);
    const auto run = [&] {
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(ORVANE_FENNICK), {});
        EXPECT_TRUE(process.waitForFinished(10000));
        return std::make_pair(process.exitCode(), process.readAllStandardOutput());
    };
    EXPECT_EQ(run(), std::make_pair(0, QByteArray("No Recent Disk I/O Errors found")));
    QFile file(log);
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write("Dec 16 kernel: Buffer I/O error on dev sda1, logical block 9\n");
    file.close();
    EXPECT_EQ(run(), std::make_pair(0, QByteArray("/dev/sda: /: 1\n")));
}
