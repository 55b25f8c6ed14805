/*
 * Checks which drives a scan finds, how their volumes are named, and which drives remain once
 * SMART data has been read. A test fills the fixture's inventory with disks, parents, labels and
 * mounted volumes, then scans to build the drive list. Where SMART answers matter, it also loads
 * the runner with output per device and calls updateDrives, after which the list may be shorter.
 * Inventory, runner and settings store belong to the fixture, so a later scan in the same test
 * sees whatever an earlier step left there.
 */
#include "BRSMARTScanner.h"
#include "PlistFile.h"
#include "PropertyList.h"
#include "SmartTestSupport.h"

using orvane::platform::MountedVolume;

class ScannerTest : public DriveFixture {
protected:
    // A failed scan is recorded with EXPECT because the ASSERT macros return without a value and
    // cannot be used in a function that returns one. The caller therefore still gets a scanner and
    // carries on.
    BRSMARTScanner scan()
    {
        BRSMARTScanner scanner = BRSMARTScanner::initForCommandLine(context());
        EXPECT_TRUE(scanner.scanForDrives());
        return scanner;
    }
    // Keeps the scanner's own order, so comparisons against this list check the sequence of drives
    // as well as their presence.
    static QStringList locations(BRSMARTScanner& scanner)
    {
        QStringList out;
        for (const auto& drive : scanner.getDrives())
            out << drive->driveLocation();
        return out;
    }
};

TEST_F(ScannerTest, DrivesAndTheirVolumes)
{
    LogCapture log;
    inventory.disks = QStringList{"nvme0n1", "sda", "sdb"};
    // sdc1 has a parent that is absent from the disk list. The expected /dev/sdc can therefore
    // come only from the mounted volume.
    inventory.parents = {{"sda1", "sda"}, {"sda2", "sda"}, {"sdb1", "sdb"}, {"sdc1", "sdc"}};
    inventory.labels = {{"sdb1", "Backup Disk"}};
    inventory.volumes = QList<MountedVolume>{{"sda1", "/", "ext4"},
                                             {"sda2", "/home", "ext4"},
                                             {"sdb1", "/mnt/backup", "ext4"},
                                             {"sdc1", "/media/user/USB STICK", "vfat"}};
    BRSMARTScanner scanner = scan();
    EXPECT_EQ(locations(scanner), (QStringList{"/dev/nvme0n1", "/dev/sda", "/dev/sdb", "/dev/sdc"}));
    const auto& drives = scanner.getDrives();
    EXPECT_EQ(drives[0]->partitionNames(), QStringList{});
    // Without a label a volume takes the last part of its mount point, so /home gives "home". The
    // root has no such part and becomes "unknown".
    EXPECT_EQ(drives[1]->partitionNames(), (QStringList{"unknown", "home"}));
    // The label wins over the mount point, which would have given "backup".
    EXPECT_EQ(drives[2]->partitionNames(), QStringList{"Backup Disk"});
    EXPECT_EQ(drives[3]->partitionNames(), QStringList{"USB STICK"});
    EXPECT_TRUE(log.lines.isEmpty()) << "an unlabelled root is the ordinary case: debug only";

    // The capture is still empty here, so the message expected below must come from this scanner.
    BRSMARTScanner debugging = BRSMARTScanner::initForCommandLine(context());
    debugging.setOutputDebugMessages(true);
    ASSERT_TRUE(debugging.scanForDrives());
    EXPECT_TRUE(log.contains(QStringLiteral("Error: could not find root volume name from ls")));

    inventory.labels.insert("sda1", "System");
    BRSMARTScanner labelled = scan();
    EXPECT_EQ(labelled.getDrives()[1]->partitionNames().first(), QStringLiteral("System"));
}

TEST_F(ScannerTest, AListingThatFailsFailsTheScan)
{
    LogCapture log;
    // nullopt stands for a listing that failed, as distinct from an empty list, which is a valid
    // answer.
    inventory.disks = std::nullopt;
    EXPECT_FALSE(BRSMARTScanner::initForCommandLine(context()).scanForDrives());
    EXPECT_TRUE(log.contains(QStringLiteral("ls returned error code: ")));
    // With the disk listing working again, the second failure can come only from the volumes.
    inventory.disks = QStringList{"sda"};
    inventory.volumes = std::nullopt;
    EXPECT_FALSE(BRSMARTScanner::initForCommandLine(context()).scanForDrives());
    EXPECT_TRUE(log.contains(QStringLiteral("df returned error code: ")));
}

TEST_F(ScannerTest, UnsupportedDrivesAreDroppedUnlessShownButUnreadableOnesStay)
{
    // sdc's smartctl prints bytes that are not text: the drive could not be checked, which is not
    // the same as not supporting SMART.
    inventory.disks = QStringList{"sda", "sdb", "sdc"};
    runner.loadKind("sda", "openfail");
    runner.loadKind("sdb", "ssd");
    answer("sdc", "i", QByteArray("\xff\xfe\x80\n\n\n", 6));
    runner.loadKind("sdc", "hdd");
    for (bool show : {false, true}) {
        store->setBool(brsettings::kShowUnsupportedDrives, show);
        BRSMARTScanner scanner = scan();
        scanner.updateDrives();
        EXPECT_EQ(locations(scanner), show ? QStringList({"/dev/sda", "/dev/sdb", "/dev/sdc"})
                                           : QStringList({"/dev/sdb", "/dev/sdc"}));
    }
}

TEST_F(ScannerTest, DrivesWithOneSerialNumberAreMerged)
{
    struct Case {
        QList<MountedVolume> volumes;
        QStringList survivors;
        QStringList names;
    };
    // sda and sdb answer alike and count as one drive. With both mounted, sda survives with names
    // a and b. With neither mounted, sdb survives. With only sda mounted, sdb still survives but
    // takes over the name "a". sdc answers differently and stays in every case.
    const Case cases[] = {
        {{{"sda1", "/a", "ext4"}, {"sdb1", "/b", "ext4"}}, {"/dev/sda", "/dev/sdc"}, {"a", "b"}},
        {{}, {"/dev/sdb", "/dev/sdc"}, {}},
        {{{"sda1", "/a", "ext4"}}, {"/dev/sdb", "/dev/sdc"}, {"a"}},
    };
    inventory.disks = QStringList{"sda", "sdb", "sdc"};
    inventory.parents = {{"sda1", "sda"}, {"sdb1", "sdb"}};
    runner.loadKind("sda", "hdd");
    runner.loadKind("sdb", "hdd");
    runner.loadKind("sdc", "ssd");
    for (const Case& c : cases) {
        inventory.volumes = c.volumes;
        BRSMARTScanner scanner = scan();
        scanner.updateDrives();
        EXPECT_EQ(locations(scanner), c.survivors);
        // The merged drive is at the front because sdc comes last in the list.
        EXPECT_EQ(scanner.getDrives().front()->partitionNames(), c.names);
    }
}

TEST_F(ScannerTest, VirtualDevicesAreNeverDrivesAndLogicalVolumesNameTheirDisks)
{
    // A described machine: the root file system on LVM over sda3 (dm-0), /home on LVM over an
    // encrypted sdb1 (dm-2 on dm-1), a RAID of sdc1 and sdd1 (md0), snap packages on loop devices,
    // and a dm device over a loop file.
    inventory.disks = QStringList{"sda", "sdb", "sdc", "sdd"};
    // The dm, md and loop devices are their own parents, so this map alone never leads from them
    // to a disk; the slave map below has to.
    inventory.parents = {{"sda1", "sda"},  {"sda3", "sda"},  {"sdb1", "sdb"},    {"sdc1", "sdc"},
                         {"sdd1", "sdd"},  {"dm-0", "dm-0"}, {"dm-1", "dm-1"},   {"dm-2", "dm-2"},
                         {"dm-3", "dm-3"}, {"md0", "md0"},   {"loop0", "loop0"}, {"loop1", "loop1"}};
    // dm-2 takes two steps: dm-1, then sdb1, whose parent is sdb. md0 leads to two disks, while
    // dm-3 ends at loop1 and so reaches none.
    inventory.slaveMap = {{"dm-0", {"sda3"}},
                          {"dm-1", {"sdb1"}},
                          {"dm-2", {"dm-1"}},
                          {"md0", {"sdc1", "sdd1"}},
                          {"dm-3", {"loop1"}}};
    inventory.labels = {{"dm-0", "System"}, {"md0", "Mirror"}};
    inventory.volumes = QList<MountedVolume>{
        {"dm-0", "/", "ext4"},   {"sda1", "/boot/efi", "vfat"},         {"dm-2", "/home", "ext4"},
        {"md0", "/srv", "ext4"}, {"loop0", "/snap/core/1", "squashfs"}, {"dm-3", "/mnt/image", "ext4"}};
    for (const char* disk : {"sda", "sdb", "sdc", "sdd"})
        runner.loadKind(QLatin1String(disk), "hdd");
    // Showing unsupported drives rules out that filter as the reason a virtual device is missing
    // from the list.
    store->setBool(brsettings::kShowUnsupportedDrives, true);

    BRSMARTScanner scanner = scan();
    EXPECT_EQ(locations(scanner), (QStringList{"/dev/sda", "/dev/sdb", "/dev/sdc", "/dev/sdd"}));
    const auto& drives = scanner.getDrives();
    EXPECT_EQ(drives[0]->partitionNames(), (QStringList{"System", "efi"}));
    EXPECT_EQ(drives[1]->partitionNames(), QStringList{"home"});
    // A volume spread over two disks is named on both.
    EXPECT_EQ(drives[2]->partitionNames(), QStringList{"Mirror"});
    EXPECT_EQ(drives[3]->partitionNames(), QStringList{"Mirror"});

    scanner.updateDrives();
    EXPECT_EQ(scanner.getDrives().size(), 1u) << "one serial number: the drives were merged";
    // The device is the last argument of each call, so this covers every command run so far,
    // including any for a device that never appeared in the list.
    for (const QStringList& call : runner.calls) {
        const QString device = call.last();
        EXPECT_FALSE(device.contains("loop") || device.contains("dm-") || device.contains("md"))
            << device.toStdString();
    }
}

TEST_F(ScannerTest, RememberedCountsReachTheFileAsEachDriveIsJudged)
{
    // Nothing else synchronises the store here: a run stopped now keeps what was judged.
    inventory.disks = QStringList{"sda", "sdb"};
    runner.loadKind("sda", "hdd");
    runner.loadKind("sdb", "failing");
    BRSMARTScanner scanner = scan();
    scanner.updateDrives();
    // Reads the file back separately, since asking the store would not show that anything had been
    // written.
    const orvane::plist::DictionaryResult saved = orvane::plist::loadDictionary(store->filePath());
    ASSERT_TRUE(saved.ok()) << saved.message.toStdString();
    for (auto it = saved.value.cbegin(); it != saved.value.cend(); ++it)
        EXPECT_EQ(store->objectForKey(it.key()), it.value()) << it.key().toStdString();
    // The loop above would also pass on an empty dictionary, so the size is checked too.
    EXPECT_GE(saved.value.size(), 2);
}
