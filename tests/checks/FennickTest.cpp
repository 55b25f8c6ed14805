/*
 * Tests the check for disk I/O errors at rising depth: the rule that finds a device in a line, the
 * scan that picks candidate lines from a buffer, the list of disks and volumes, and whole runs
 * over a log file or the systemd journal, in process and as the built binary. A run turns matching
 * lines into devices, devices into whole disks, and prints a count per disk with its volume names.
 * How far it has read is kept in the preferences file, so many tests call check() once to set the
 * position, then add lines and check again.
 */
#include "FakeInventory.h"
#include "FennickError.h"
#include "Paths.h"
#include "PlistFile.h"
#include "PropertyList.h"
#include "TestSupport.h"

#include <QProcess>

#include <csignal>
#include <sys/resource.h>

using orvane::platform::MountedVolume;

TEST(FennickLineRule, TheFormsTheKernelPrints)
{
    // device is the name as the kernel printed it, so sdb1 stays a partition here; tracing it to
    // sdb is done later by the run. std::nullopt means that the line does not count. A phrase
    // without a device is not enough, as the row about an error that happened somewhere shows.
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
        {"I/O error", std::nullopt},                                          // shorter than 10 characters
        {"x I/O err", std::nullopt},                                          // no phrase
        {"kernel: some I/O error happened somewhere", std::nullopt},          // no device
        {QByteArray("kernel: I/O error, dev sdb \xff\xfe, sector 1"), "sdb"}, // not UTF-8 around it
        {"kernel: usb 1-1: device descriptor read/64, error -71", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fennick::ioErrorDevice(c.line), c.device) << c.line.constData();
}

namespace {

// A line with its device and the name of the form it must match, form being one of those in
// fennick::ioErrorForms(). The device is not necessarily a word of the line: the NVMe path
// nvme0c0n1 has to come out as nvme0n1.
struct RealLine {
    QByteArray line;
    QString device;
    QString form;
};

// One real line per form the kernel prints, as the journal keeps it (no "kernel:" prefix) or as a
// syslog daemon writes it; every form of the table has at least one.
const RealLine kRealLines[] = {
    {"I/O error, dev sdb, sector 2048 op 0x0:(READ) flags 0x80700 phys_seg 1 prio class 2", "sdb",
     "block layer I/O error"},
    {"Dec 16 09:00:01 host kernel: [ 12.3] blk_update_request: I/O error, dev sdc, sector 77 op "
     "0x1:(WRITE) "
     "flags 0x800 phys_seg 1 prio class 0",
     "sdc", "block layer I/O error"},
    {"critical medium error, dev sdb, sector 16345 op 0x0:(READ) flags 0x0 phys_seg 1 prio class 2", "sdb",
     "block layer medium error"},
    {"critical target error, dev sdd, sector 8 op 0x1:(WRITE) flags 0x800 phys_seg 1 prio class 2", "sdd",
     "block layer target error"},
    {"critical space allocation error, dev dm-3, sector 5222400 op 0x1:(WRITE) flags 0x4000 phys_seg 256 "
     "prio class 2",
     "dm-3", "block layer space allocation error"},
    {"Buffer I/O error on dev sdb1, logical block 0, async page read", "sdb1", "buffer cache I/O error"},
    {"kernel: Buffer I/O error on device mmcblk0p1, logical block 3", "mmcblk0p1", "buffer cache I/O error"},
    {"sd 2:0:0:0: [sdb] tag#12 Sense Key : Medium Error [current]", "sdb", "SCSI medium error"},
    {"sd 0:0:0:0: [sda] tag#3 Sense Key : Hardware Error [current] [descriptor]", "sda",
     "SCSI hardware error"},
    {"XFS (sdb1): metadata I/O error in \"xfs_btree_read_buf_block.constprop.0+0x95/0xd0 [xfs]\" at "
     "daddr "
     "0x1d8c0 len 8 error 5",
     "sdb1", "XFS metadata I/O error"},
    {"XFS (nvme0n1p3): log I/O error -5", "nvme0n1p3", "XFS log I/O error"},
    {"EXT4-fs error (device sdb1) in ext4_reserve_inode_write:5741: IO failure", "sdb1", "ext4 I/O failure"},
    {"EXT4-fs error (device sdb1): __ext4_get_inode_loc_noinmem:4441: inode #2: block 1059: comm ls: "
     "unable to read itable block",
     "sdb1", "ext4 unreadable inode table"},
    {"EXT4-fs error (device sdb1): ext4_read_block_bitmap_nowait:483: comm kworker/u8:2: Cannot read "
     "block "
     "bitmap - block_group = 3, block_bitmap = 1027",
     "sdb1", "ext4 unreadable bitmap"},
    {"EXT4-fs error (device sdb1): __ext4_find_entry:1658: inode #2: comm ls: reading directory lblock 0",
     "sdb1", "ext4 unreadable directory"},
    {"EXT4-fs (sdb1): I/O error while writing superblock", "sdb1", "ext4 superblock write error"},
    {"BTRFS error (device sdb1): bdev /dev/sdb1 errs: wr 0, rd 1, flush 0, corrupt 0, gen 0", "sdb1",
     "btrfs device error"},
    // NVMe: with the kernel's status names, and without them ("I/O Cmd", "I/O Error").
    {"nvme0n1: Read(0x2) @ LBA 2048, 8 blocks, Data Transfer Error (sct 0x0 / sc 0x4) ", "nvme0n1",
     "NVMe data transfer error"},
    {"nvme0n1: I/O Cmd(0x2) @ LBA 2048, 8 blocks, I/O Error (sct 0x0 / sc 0x4) ", "nvme0n1",
     "NVMe data transfer error"},
    {"nvme0c0n1: Write(0x1) @ LBA 512, 1 blocks, Write Fault (sct 0x2 / sc 0x80) MORE DNR ", "nvme0n1",
     "NVMe write fault"},
    {"nvme1n1: Read(0x2) @ LBA 1953523056, 8 blocks, Unrecovered Read Error (sct 0x2 / sc 0x81) DNR ",
     "nvme1n1", "NVMe unrecovered read error"},
    {"nvme0n1: I/O Cmd(0x2) @ LBA 0, 8 blocks, I/O Error (sct 0x2 / sc 0x81) DNR", "nvme0n1",
     "NVMe unrecovered read error"},
    {"nvme0n1: Read(0x2) @ LBA 64, 8 blocks, End-to-end Guard Check Error (sct 0x2 / sc 0x82) DNR ",
     "nvme0n1", "NVMe end-to-end guard check error"},
    {"nvme0n1: Read(0x2) @ LBA 64, 8 blocks, End-to-end Application Tag Check Error (sct 0x2 / sc 0x83) "
     "DNR ",
     "nvme0n1", "NVMe end-to-end application tag check error"},
    {"nvme2n1: I/O Cmd(0x1) @ LBA 64, 8 blocks, I/O Error (sct 0x2 / sc 0x84) DNR ", "nvme2n1",
     "NVMe end-to-end reference tag check error"},
    {"EXT4-fs warning (device sda2): ext4_end_bio:343: I/O error 10 writing to inode 12 starting block "
     "8193)",
     "sda2", "I/O error naming its device in brackets"},
    {"kernel: nvme0n1: I/O error on read", "nvme0n1", "device: I/O error"},
};

// Lines that look alike but report no I/O error on a disk.
const QByteArray kLookAlikes[] = {
    "BTRFS info (device sdb1): bdev /dev/sdb1 errs: wr 0, rd 1, flush 0, corrupt 0, gen 0", // at mount
    "nvme0: Admin Cmd(0x6), I/O Error (sct 0x0 / sc 0x2)",                                  // controller
    "sd 2:0:0:0: [sdb] tag#0 Sense Key : Not Ready [current]",
    "EXT4-fs error (device sda1): ext4_lookup:1855: inode #1234: comm ls: deleted inode referenced: 5678",
    "timeout error, dev sdb, sector 8 op 0x0:(READ) flags 0x0 phys_seg 1 prio class 2",
    "e1000e 0000:00:19.0 eth0: Detected Hardware Unit Hang: TDH <0> error",
    // NVMe statuses that are no fault of the medium: commands the drive does not support or refuses.
    "nvme0n1: Write Zeroes(0x8) @ LBA 0, 256 blocks, Invalid Field in Command (sct 0x0 / sc 0x2) DNR ",
    "nvme0n1: I/O Cmd(0x9) @ LBA 0, 1 blocks, I/O Error (sct 0x0 / sc 0x2) DNR ",
    "nvme0n1: Verify(0xc) @ LBA 0, 8 blocks, Invalid Command Opcode (sct 0x0 / sc 0x1) DNR ",
    "nvme0n1: Read(0x2) @ LBA 999999999, 8 blocks, LBA Out of Range (sct 0x0 / sc 0x80) DNR ",
    "nvme0n1: Compare(0x5) @ LBA 8, 1 blocks, Compare Failure (sct 0x2 / sc 0x85) DNR ",
    "nvme0n1: Write(0x1) @ LBA 8, 1 blocks, Access Denied (sct 0x2 / sc 0x86) DNR ",
    "nvme0n1: Read(0x2) @ LBA 8, 1 blocks, Deallocated or Unwritten Logical Block (sct 0x2 / sc 0x87) DNR ",
    "nvme0n1: Read(0x2) @ LBA 0, 1 blocks, Unknown (sct 0x3 / sc 0x75) DNR ",
    "nvme0n1: Read(0x2), Invalid Command Opcode (sct 0x0 / sc 0x1) DNR cdw10=0x0 cdw11=0x0 cdw12=0x1",
    // Floods of laptops: firmware table faults and corrected PCIe link errors.
    "ACPI Error: Aborting method \\_SB.PCI0.XHC.RHUB.HS11._PLD due to previous error (AE_NOT_FOUND) "
    "(20220331/psparse-529)",
    "pcieport 0000:00:1c.5: AER: Corrected error received: 0000:00:1c.5",
    "pcieport 0000:00:1c.5: PCIe Bus Error: severity=Corrected, type=Physical Layer, (Receiver ID)",
    "pcieport 0000:00:1c.5:   device [8086:a33c] error status/mask=00000001/00002000",
};

} // namespace

TEST(FennickLineRule, EveryFormOfTheKernelWithARealLine)
{
    // Collects the forms the lines have matched. The loop over ioErrorForms() then fails for a
    // form without a line, so a new form has to come with an example in kRealLines.
    QSet<QString> covered;
    for (const RealLine& c : kRealLines) {
        const std::optional<fennick::IoErrorMatch> match = fennick::matchIoError(c.line);
        ASSERT_TRUE(match) << c.line.constData();
        EXPECT_EQ(match->device, c.device) << c.line.constData();
        EXPECT_EQ(match->form, c.form) << c.line.constData();
        covered.insert(match->form);
    }
    for (const fennick::IoErrorForm& form : fennick::ioErrorForms())
        EXPECT_TRUE(covered.contains(QString::fromLatin1(form.name))) << "no line for " << form.name;

    // These come close on purpose: a BTRFS line at info level instead of error, an admin command
    // of the controller nvme0 without a namespace, or the NVMe status 0x2 / 0x85 next to the
    // accepted 0x2 / 0x84.
    for (const QByteArray& line : kLookAlikes)
        EXPECT_FALSE(fennick::matchIoError(line)) << line.constData();
}

// The scan looks at a line only when it holds a string that decides; wherever such a line lies
// (the scan compares 32 or 16 bytes at once, and the last bytes of a buffer one at a time), it is
// reported once, whole, without its line break.
TEST(FennickLineRule, TheScanReportsEachCandidateLineOnceWhereverItLies)
{
    // Holds no deciding string, so it can fill the space before and behind a real line without
    // being reported itself.
    const QByteArray flood = "pcieport 0000:00:1c.5: AER: Corrected error received: 0000:00:1c.5";
    // What may follow a line: the end of the buffer, the kinds of line break, and a cut-off piece
    // of another line. The NUL byte is built by count, since a literal starting with that byte
    // would be read as empty text.
    const QByteArray tails[] = {"", "\n", "\r\n" + flood, "\n" + flood + "\n" + flood.left(20),
                                QByteArray(1, '\0') + flood};
    for (const fennick::ScanWidth width : {fennick::ScanWidth::Widest, fennick::ScanWidth::Sixteen}) {
        for (const RealLine& real : kRealLines) {
            // Moves the start of the line: 0 for an empty prefix, otherwise before + 1 because of
            // the line break, so 2 to 40. The positions 2 to 33 already cover each offset within a
            // block of 32 bytes.
            for (int before = 0; before < 40; ++before) {
                for (const QByteArray& tail : tails) {
                    const QByteArray buffer = flood.left(before) + (before ? "\n" : "") + real.line + tail;
                    QList<QByteArray> found;
                    fennick::forEachCandidateLine(
                        buffer, [&](QByteArrayView line) { found.append(line.toByteArray()); }, width);
                    EXPECT_EQ(found, QList<QByteArray>{real.line}) << buffer.constData();
                }
            }
        }
        // Without a candidate the callback must stay unused: in an empty buffer, in one byte,
        // between bare line breaks and in a flood line.
        for (const QByteArray& buffer : {QByteArray(), QByteArray("I"), QByteArray("\n\n"), flood})
            fennick::forEachCandidateLine(
                buffer, [&](QByteArrayView line) { ADD_FAILURE() << line.toByteArray().constData(); }, width);
    }
}

// A log mixing floods, look-alikes and every form (at every position of the scan's blocks, with
// every line break) counts through the scan exactly what the forms count when every line is tried.
TEST(FennickLineRule, TheScanCountsWhatEveryLineTriedCounts)
{
    const QByteArray breaks[] = {"\n", "\r\n", QByteArray(1, '\0')};
    QByteArray log;
    // 33 shifts move each line through the offsets of a 32-byte block, and shift % 3 takes the
    // line breaks in turn: LF for 0, CR LF for 1, NUL for 2.
    for (int shift = 0; shift < 33; ++shift) {
        for (const RealLine& real : kRealLines) {
            log += QByteArray(shift, '.') + ' ' + real.line + breaks[shift % 3];
            for (const QByteArray& other : kLookAlikes)
                log += other + '\n';
        }
    }
    log += kRealLines[0].line; // the last line has no break

    // The reference count, made without the scan: the log is cut at LF, CR and NUL, and the rule
    // is tried on each piece. The CR of a CR LF pair leaves an empty piece behind, which names no
    // device.
    QHash<QString, int> everyLine;
    for (const QByteArray& line : log.split('\n'))
        for (const QByteArray& part : line.split('\r'))
            for (const QByteArray& piece : part.split('\0'))
                if (const std::optional<QString> device = fennick::ioErrorDevice(piece))
                    ++everyLine[*device];
    int total = 0;
    for (int count : std::as_const(everyLine))
        total += count;
    // One hit per shift and real line, plus the line without a break at the end. This guards the
    // reference itself: were it too low, an equally blind scan would pass the comparison below.
    EXPECT_EQ(total, 33 * int(std::size(kRealLines)) + 1);
    for (const fennick::ScanWidth width : {fennick::ScanWidth::Widest, fennick::ScanWidth::Sixteen}) {
        QHash<QString, int> scanned;
        fennick::forEachCandidateLine(
            log,
            [&](QByteArrayView line) {
                // The scan offers candidates and the rule has the last word, so a look-alike may
                // be offered here without harm.
                if (const std::optional<QString> device = fennick::ioErrorDevice(line))
                    ++scanned[*device];
            },
            width);
        EXPECT_EQ(scanned, everyLine);
    }
}

TEST(FennickDiskList, VolumesPerDiskAndLogicalVolumeMembers)
{
    FakeInventory inventory;
    // sdb and sdc carry the logical volume dm-0, sdd is removable, and loop0 is mounted but is no
    // listed disk. Expected in the list are sda, dm-0 and the two members of dm-0.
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

    // With members, dm-0 gets an entry of its own, followed by the drives below it; their names
    // are made of the volume's name and their serial number in brackets, and member is set.
    const std::optional<QList<DiskEntry>> list = buildListOfHarddisks(inventory, LogicalVolumes::WithMembers);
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

    // As the SMART check asks them: the drives themselves, the volume's name on each.
    QStringList drives;
    // AsDisks leaves dm-0 out and gives its two drives the plain name vault, without serials,
    // which suits a check that asks the drives themselves.
    const std::optional<QList<DiskEntry>> asDisks = buildListOfHarddisks(inventory, LogicalVolumes::AsDisks);
    ASSERT_TRUE(asDisks);
    for (const DiskEntry& entry : *asDisks)
        drives.append(entry.disk + QLatin1Char(' ') + entry.name);
    EXPECT_EQ(drives, (QStringList{"sda /, Data", "sdb vault", "sdc vault"}));

    // Works on the name alone. After a digit the partition is set off by a p, so nvme0n1p2 becomes
    // nvme0n1, while the 1 at the end of nvme0n1 belongs to the disk and stays.
    EXPECT_EQ(wholeDiskByName("nvme0n1p2"), "nvme0n1");
    EXPECT_EQ(wholeDiskByName("mmcblk0p1"), "mmcblk0");
    EXPECT_EQ(wholeDiskByName("sdb1"), "sdb");
    EXPECT_EQ(wholeDiskByName("nvme0n1"), "nvme0n1");
}

TEST(FennickDiskList, MembersThroughNestedLayersEachOnceAndVanishedOnesByName)
{
    // LVM (dm-1) on a RAID of two partitions (md0) and on an encrypted partition of one of the same
    // disks (dm-0), and on a partition the system no longer lists (sdd3).
    FakeInventory inventory;
    inventory.disks = QStringList{"sda", "sdb", "sdc", "sdd", "md0", "dm-0", "dm-1"};
    inventory.parents = {{"sda1", "sda"}, {"sdb1", "sdb"}, {"sdb2", "sdb"}, {"sdc1", "sdc"}};
    // Two ways lead from dm-1 to sdb, by md0 over sdb1 and by dm-0 over sdb2, and it is listed
    // once. sdd3 has no entry in parents, so its disk sdd is found by cutting the name.
    inventory.slaveMap = {{"dm-1", {"md0", "dm-0", "sdd3"}}, {"md0", {"sdb1", "sdc1"}}, {"dm-0", {"sdb2"}}};
    inventory.serials = {{"sdb", "SER-B"}, {"sdc", "SER-C"}, {"sdd", "SER-D"}};
    inventory.volumes = QList<MountedVolume>{{"dm-1", "/srv/pool", "ext4"}};

    const std::optional<QList<DiskEntry>> list = buildListOfHarddisks(inventory, LogicalVolumes::WithMembers);
    ASSERT_TRUE(list);
    QStringList names;
    for (const DiskEntry& entry : *list)
        names.append(entry.disk + QLatin1Char(' ') + entry.name);
    // md0 and dm-0 are passed through and get no entries, and sda has no mounted volume, so it is
    // absent too.
    EXPECT_EQ(names, (QStringList{"dm-1 pool", "sdb pool (SER-B)", "sdc pool (SER-C)", "sdd pool (SER-D)"}));
}

class FennickRun : public ::testing::Test {
protected:
    // Two volumes on sdb show that a count belongs to the disk and lists both names, as in home,
    // var. The log starts with a harmless line, so the first position is above zero.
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
    // chunk is how many bytes are read at a time, 8 MiB unless a test makes it small to break
    // lines across reads. The environment is built anew per call, so the position passes from call
    // to call through the preferences file.
    std::pair<int, QByteArray> check(qsizetype chunk = 8 << 20)
    {
        QByteArray out;
        const int status = fennick::run({&inventory, {log}, chunk}, out);
        return {status, out};
    }
    qint64 position()
    {
        return orvane::plist::loadDictionary(orvane::paths::fennickPrefsFile())
            .value.value(fennick::kFilesizeKey)
            .toLongLong();
    }

    TempRoot root;
    FakeInventory inventory;
    QString log;
};

TEST_F(FennickRun, FirstRunLooksAtNothingOlderThanItself)
{
    // Already in the log when the check runs for the first time, so it is passed over: the
    // position goes straight to the end of the file.
    append("Dec 16 08:00:01 host kernel: I/O error, dev sdb, sector 1\n");
    EXPECT_EQ(check(), std::make_pair(0, QByteArray("No Recent Disk I/O Errors found")));
    EXPECT_EQ(position(), QFileInfo(log).size());
}

TEST_F(FennickRun, CountsWhatWasAppendedPerDisk)
{
    // Its result is of no interest; it sets the position to the end of the log, and what follows
    // counts as new.
    check();
    // sdb and its partition sdb2 add up to 2 on one disk. sdz is not in the inventory and is
    // dropped without a word in the output.
    append("Dec 16 09:00:01 host kernel: I/O error, dev sdb, sector 8\nDec 16 09:00:01 host kernel: Buffer "
           "I/O error on dev sdb2, logical block 1\n"
           "Dec 16 09:00:01 host kernel: I/O error, dev sdz, sector 8\nDec 16 09:00:01 host kernel: EXT4-fs "
           "error (device sda1): I/O error\n");
    // Errors found are still status 0; 2 is kept for a check that could not be done.
    EXPECT_EQ(check(), std::make_pair(0, QByteArray("/dev/sda: /: 1\n/dev/sdb: home, var: 2\n")));
    EXPECT_EQ(check().second, QByteArray("No Recent Disk I/O Errors found")) << "nothing new";
}

TEST_F(FennickRun, EachDeviceIsLookedUpOncePerRun)
{
    check();
    QByteArray lines;
    for (int i = 0; i < 500; ++i)
        lines += "Dec 16 09:00:01 host kernel: I/O error, dev sdb, sector " + QByteArray::number(i) +
                 "\nDec 16 09:00:01 host kernel: XFS (sda): metadata I/O error in \"xfs_trans_read_buf_map\" "
                 "at daddr 0x" +
                 QByteArray::number(i, 16) + " len 8 error 5\n";
    append(lines);
    // The first check may have asked as well. From here on 1000 lines name two devices, and one
    // lookup each shows that the answer is remembered within a run.
    inventory.wholeDiskAsked.clear();
    EXPECT_EQ(check().second, QByteArray("/dev/sda: /: 500\n/dev/sdb: home, var: 500\n"));
    EXPECT_EQ(inventory.wholeDiskAsked.value("sdb"), 1);
    EXPECT_EQ(inventory.wholeDiskAsked.value("sda"), 1);
}

TEST_F(FennickRun, AShrunkLogIsReadFromItsStart)
{
    append(QByteArray(4096, 'x') + "\n");
    check();
    // The saved offset lies beyond 4096, while the new file is some 60 bytes long. An offset past
    // the end tells that the old content is gone, so reading starts at 0.
    writeText(log, "Dec 16 09:00:01 host kernel: I/O error, dev sda, sector 1\n");
    EXPECT_EQ(check().second, QByteArray("/dev/sda: /: 1\n"));
}

TEST_F(FennickRun, LinesAcrossChunkBoundariesCountOnce)
{
    check();
    QByteArray appended;
    // Fifty errors with LF and CR LF in turn, each followed by a line of noise. With a chunk of
    // one byte a CR and its LF arrive in different reads and must still be one break.
    for (int i = 0; i < 50; ++i)
        appended += "Dec 16 09:00:01 host kernel: [" + QByteArray::number(i) +
                    "] I/O error, dev sdb, sector " + QByteArray::number(i) + (i % 2 ? "\r\n" : "\n") +
                    "noise line without the phrase\n";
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
    // 300 KiB, more than the two smaller chunks below. The device stands near the start, so the
    // line can be counted from its beginning, and the rest must neither count again nor swallow
    // the short line after it.
    const QByteArray longLine =
        "Dec 16 09:00:01 host kernel: I/O error, dev sda, sector 1 " + QByteArray(300 * 1024, 'x') + "\n";
    const QByteArray shortLine = "Dec 16 09:00:01 host kernel: I/O error, dev sdb, sector 2\n";
    append(longLine + shortLine);
    for (qsizetype chunk : {qsizetype(4096), qsizetype(100 * 1024), qsizetype(8 << 20)}) {
        orvane::plist::writeFile(
            orvane::paths::fennickPrefsFile(),
            QVariantMap{
                {fennick::kFilesizeKey, qint64(QFileInfo(log).size() - longLine.size() - shortLine.size())}});
        EXPECT_EQ(check(chunk).second, QByteArray("/dev/sda: /: 1\n/dev/sdb: home, var: 1\n")) << chunk;
    }
}

TEST_F(FennickRun, PositionFileProblems)
{
    LogCapture logged;
    // A file without the key is not a first run: the log is read from its start, and the older
    // error counts. Keys that mean nothing to the check must survive the saving.
    orvane::plist::writeFile(orvane::paths::fennickPrefsFile(), QVariantMap{{"Other", "kept"}});
    append("Dec 16 09:00:01 host kernel: I/O error, dev sda, sector 1\n");
    EXPECT_EQ(check().second, QByteArray("/dev/sda: /: 1\n")) << "no key: read from the start";
    EXPECT_TRUE(logged.contains("Warning: preferences existed but no filesize key"));
    EXPECT_EQ(logged.levels.first(), orvane::log::Level::Warning);
    EXPECT_EQ(orvane::plist::loadDictionary(orvane::paths::fennickPrefsFile()).value.value("Other"), "kept");

    orvane::plist::writeFile(orvane::paths::fennickPrefsFile(),
                             QVariantMap{{fennick::kFilesizeKey, "twelve"}});
    EXPECT_EQ(check().first, 0);

    // A file that cannot be parsed is handled like a first run: the check starts at the end, so
    // the error still in the log is not reported, and a new position is saved.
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
    // Neither failure may leave a position behind, since a saved one would pass for a finished
    // check.
    EXPECT_FALSE(QFileInfo::exists(orvane::paths::fennickPrefsFile()));
}

TEST_F(FennickRun, TheLogMayBeNamedInThePositionFile)
{
    const QString other = root.path("other.log");
    writeText(other, "Dec 16 09:00:01 host kernel: I/O error, dev sda, sector 1\n");
    // The named file takes the place of the candidates. Its offset 0 is a real position and not a
    // first run, so the line already there counts.
    orvane::plist::writeFile(orvane::paths::fennickPrefsFile(),
                             QVariantMap{{fennick::kFilesizeKey, qint64(0)}, {fennick::kLogFileKey, other}});
    EXPECT_EQ(check().second, QByteArray("/dev/sda: /: 1\n"));
}

namespace {

// The tool itself, run against a described machine: one disk sda with its root partition mounted
// on /, and a kernel log of its own.
class DescribedMachine {
public:
    DescribedMachine()
    {
        const QString sys = root.scratch() + "/sys";
        QDir().mkpath(sys + "/block/sda/sda1");
        writeText(sys + "/block/sda/sda1/partition", "1\n");
        writeText(root.scratch() + "/mountinfo", "28 1 8:1 / / rw - ext4 /dev/sda1 rw\n");
        writeText(log, "start\n");
        env.insert("ORVANE_SYSFS", sys);
        env.insert("ORVANE_DEVFS", root.scratch() + "/dev");
        env.insert("ORVANE_MOUNTINFO", root.scratch() + "/mountinfo");
        env.insert("ORVANE_KERNEL_LOG", log);
    }

    // Exit status and standard output of one run, with the given limit on the size of files it writes.
    std::pair<int, QByteArray> run(rlim_t fileSizeLimit = RLIM_INFINITY)
    {
        QProcess process;
        process.setProcessEnvironment(env);
        // Runs in the child between fork and exec, where little more than plain system calls is
        // allowed. Both the ignored signal and the limit stay in force after exec. Standard output
        // is a pipe, to which the file size limit does not apply, so the tool can still report.
        process.setChildProcessModifier([fileSizeLimit] {
            signal(SIGXFSZ, SIG_IGN); // a write past the limit fails with EFBIG instead
            const rlimit limit{fileSizeLimit, fileSizeLimit};
            setrlimit(RLIMIT_FSIZE, &limit);
        });
        process.start(QStringLiteral(ORVANE_FENNICK), {});
        EXPECT_TRUE(process.waitForFinished(10000));
        return std::make_pair(process.exitCode(), process.readAllStandardOutput());
    }

    void logIOError()
    {
        QFile file(log);
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write("Dec 16 09:00:01 host kernel: Buffer I/O error on dev sda1, logical block 9\n");
    }

    // The order of these members matters: log needs root, and env copies the environment after
    // root has been made, so anything root adds there reaches the tool.
    TempRoot root;
    const QString log = root.path("kern.log");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
};

} // namespace

TEST(FennickBinary, RunsAgainstADescribedMachine)
{
    DescribedMachine machine;
    EXPECT_EQ(machine.run(), std::make_pair(0, QByteArray("No Recent Disk I/O Errors found")));
    machine.logIOError();
    EXPECT_EQ(machine.run(), std::make_pair(0, QByteArray("/dev/sda: /: 1\n")));
}

TEST_F(FennickRun, ANameCannotForgeAResultLine)
{
    // A line feed, a Unicode line separator and a carriage return, which a reader of the result
    // may take for line ends. Each becomes one question mark, so the forged part stays inside the
    // name.
    inventory.labels = {{"sdb1", "home\n/dev/sda: forged: 99"}, {"sdb2", QStringLiteral("var\u2028x\r")}};
    check();
    append("Dec 16 09:00:01 host kernel: I/O error, dev sdb, sector 8\n");
    const QByteArray out = check().second;
    EXPECT_EQ(out, QByteArray("/dev/sdb: home?/dev/sda: forged: 99, var?x?: 1\n"));
    EXPECT_EQ(out.count('\n'), 1);
}

// A log file as the system rotates, truncates and replaces it, and the file the check falls back to.
TEST_F(FennickRun, RotationTruncationAndFallback)
{
    const QByteArray sdaError = "Dec 16 09:00:01 host kernel: I/O error, dev sda, sector 1\n";
    const QByteArray sdbError = "Dec 16 09:00:01 host kernel: I/O error, dev sdb, sector 2\n";
    // The steps build on each other: each starts from the files and the position the one before
    // left, so they cannot be reordered or run alone. The lambdas work on the locals above by
    // reference.
    struct Step {
        const char* what;
        std::function<void()> change;
        QByteArray expected;
    };
    const QString rotated = log + ".1";
    const QString other = root.path("syslog");
    QStringList candidates{log};
    const Step steps[] = {
        {"first run", [] {}, "No Recent Disk I/O Errors found"},
        {"appended", [&] { append(sdaError); }, "/dev/sda: /: 1\n"},
        {"rotated by rename: the old file's rest, then the new file from its start",
         [&] {
             // Two errors are written after the last check and before the renaming. They now lie
             // in kern.log.1 behind the saved offset, and the run has to finish that file first,
             // then read the new one from 0: 2 for sda, 1 for sdb.
             append(sdaError + sdaError);
             QFile::rename(log, rotated);
             writeText(log, sdbError);
         },
         "/dev/sda: /: 2\n/dev/sdb: home, var: 1\n"},
        {"rotated with a date, no .1",
         [&] {
             // With the old .1 removed, the rest has to be found under the dated name.
             append(sdbError);
             QFile::remove(rotated);
             QFile::rename(log, log + "-20261216");
             writeText(log, sdaError);
         },
         "/dev/sda: /: 1\n/dev/sdb: home, var: 1\n"},
        {"truncated in place and written again",
         [&] { writeText(log, "Dec 16 09:00:01 host kernel: I/O error, dev sdb\n"); },
         "/dev/sdb: home, var: 1\n"},
        {"truncated and grown past the old offset",
         [&] { writeText(log, sdbError + QByteArray(200, 'x') + "\n" + sdaError); },
         "/dev/sda: /: 1\n/dev/sdb: home, var: 1\n"},
        {"replaced by a new file, the old one gone",
         [&] {
             QFile::remove(log);
             writeText(log, sdaError);
         },
         "/dev/sda: /: 1\n"},
        {"half a line is left for the next run",
         [&] { append("Dec 16 09:00:01 host kernel: I/O error, dev sd"); },
         "No Recent Disk I/O Errors found"},
        {"and counted once finished", [&] { append("b, sector 9\n"); }, "/dev/sdb: home, var: 1\n"},
        {"missing: falls back to another file from its end, without the first file's offset",
         [&] {
             // These two errors are older than the first look at this file, so they do not count.
             // The offset saved for kern.log says nothing about syslog and must not be applied to
             // it.
             writeText(other, QByteArray(10, 'y') + "\n" + sdbError + sdbError);
             QFile::rename(log, root.path("kern.log.away"));
             candidates = {log, other};
         },
         "No Recent Disk I/O Errors found"},
        {"the fallback's new lines count",
         [&] {
             QFile f(other);
             f.open(QIODevice::Append);
             f.write(sdaError);
         },
         "/dev/sda: /: 1\n"},
        {"the first file returns: looked at from its end",
         [&] { QFile::rename(root.path("kern.log.away"), log); }, "No Recent Disk I/O Errors found"},
    };
    for (const Step& step : steps) {
        step.change();
        QByteArray out;
        EXPECT_EQ(fennick::run({&inventory, candidates}, out), 0) << step.what;
        EXPECT_EQ(out, step.expected) << step.what;
    }
}

// The edges of a kernel log file, in the order a system meets them: the shapes syslog daemons
// write the kernel's lines in, other programs' lines that look like them, bytes that are not text
// around a line, and a rotation that copies the log and truncates it. A line the kernel logged
// counts whatever bytes surround it; no other program's line counts.
TEST_F(FennickRun, LogEdges)
{
    const QByteArray sdaError = "Dec 16 09:00:01 host kernel: I/O error, dev sda, sector 1\n";
    const QByteArray sdbError = "Dec 16 09:00:02 host kernel: I/O error, dev sdb, sector 2\n";
    const QString copy = log + ".1";
    const QString olderCopy = log + ".2";
    struct Step {
        const char* what;
        std::function<void()> change;
        QByteArray expected;
    };
    const Step steps[] = {
        {"first run", [] {}, "No Recent Disk I/O Errors found"},
        {"traditional time stamps, the day padded, with and without the kernel's own",
         [&] {
             // Three shapes of the traditional stamp: a day of two digits, a day padded with a
             // space, and seconds with a fraction. The lines for sdb1 and sdb make 2 for sdb.
             append("Dec 16 09:00:01 host kernel: I/O error, dev sda, sector 8 op 0x0:(READ)\n"
                    "Dec  6 09:00:01 host kernel: [  123.456789] Buffer I/O error on dev sdb1, logical "
                    "block 0\n"
                    "Dec 16 09:00:01.250 host kernel: [ 5.0] sd 2:0:0:0: [sdb] tag#1 Sense Key : Medium "
                    "Error [current]\n");
         },
         "/dev/sda: /: 1\n/dev/sdb: home, var: 2\n"},
        {"RFC 3339 time stamps: fraction and offset, Z, negative offset, none of them",
         [&] {
             // The last line is a valid error too, but nvme0n1 is not in this inventory, so it
             // adds nothing to the output. The sdb2 and sdb lines make the 2.
             append("2026-12-18T10:00:00.123456+00:00 host kernel: I/O error, dev sda, sector 1\n"
                    "2026-12-18T10:00:00Z host.example.org kernel: [    7.000001] XFS (sdb2): metadata "
                    "I/O error in \"xfs_trans_read_buf_map\" at daddr 0x1 len 8 error 5\n"
                    "2026-12-18T05:00:00-05:00 10.0.0.2 kernel: critical medium error, dev sdb, sector 9\n"
                    "2026-12-18T10:00:00+01:00 host kernel: nvme0n1: I/O error on read\n");
         },
         "/dev/sda: /: 1\n/dev/sdb: home, var: 2\n"},
        {"other programs' lines and lines of no known shape",
         [&] {
             // Wanted is a known time stamp, a host and the word kernel with its colon, set off by
             // single spaces. A process number, a second space, a missing zone or text before the
             // stamp disqualifies a line. The bare kernel prefix, which the line rule above
             // accepts, is refused here, so a run demands more of a file's line than the rule
             // does.
             append("Dec 16 09:00:01 host root: I/O error, dev sda, sector 1\n" // logger
                    "Dec 16 09:00:01 host myapp[123]: Buffer I/O error on dev sda1, logical block 1\n"
                    "Dec 16 09:00:01 host myapp: kernel: I/O error, dev sda, sector 1\n"
                    "Dec 16 09:00:01 kernel myapp: I/O error, dev sda, sector 1\n" // a host named so
                    "Dec 16 09:00:01 host kernel[0]: I/O error, dev sda, sector 1\n"
                    "Dec 16 09:00:01 host kernel:I/O error, dev sda, sector 1\n"
                    "Dec 16 09:00:01 host kernelx: I/O error, dev sda, sector 1\n"
                    "Dec 16 09:00:01 host  kernel: I/O error, dev sda, sector 1\n"
                    "kernel: I/O error, dev sda, sector 1\n"
                    "2026-12-18T10:00:00 host kernel: I/O error, dev sda, sector 1\n" // no zone
                    "16 Dec 09:00:01 host kernel: I/O error, dev sda, sector 1\n"
                    "x Dec 16 09:00:01 host kernel: I/O error, dev sda, sector 1\n");
         },
         "No Recent Disk I/O Errors found"},
        {"bytes that are not UTF-8 in the line and around it",
         [&] {
             // The broken bytes stand inside an error line, on a line of their own and in a
             // program name. The three errors still count, two for sda and one for sdb.
             append("Dec 16 09:00:01 host kernel: I/O error, dev sdb \xff\xfe, sector 1\n"
                    "\xc3\x28\xa0\n" +
                    sdaError +
                    "Dec 16 09:00:01 host kernel: EXT4-fs warning (device sda1): comm \xe9t\xe9: "
                    "I/O error 10 writing to inode 12\n");
         },
         "/dev/sda: /: 2\n/dev/sdb: home, var: 1\n"},
        {"after a long run of NUL bytes (a hole a crash left), and between two",
         [&] { append(QByteArray(200 * 1024, '\0') + sdaError + QByteArray(10, '\0') + sdbError); },
         "/dev/sda: /: 1\n/dev/sdb: home, var: 1\n"},
        {"carriage returns as line breaks",
         [&] { append("Dec 16 09:00:01 host kernel: I/O error, dev sda, sector 1\r" + sdbError); },
         "/dev/sda: /: 1\n/dev/sdb: home, var: 1\n"},
        {"copied and truncated: what was appended before the copy counts, then the new lines",
         [&] {
             // After the copy and the rewriting, the old lines exist in kern.log.1 alone, so the
             // two sda errors have to be taken from there behind the saved offset, and the new log
             // is read from 0.
             append(sdaError + sdaError);
             ASSERT_TRUE(QFile::copy(log, copy));
             writeText(log, sdbError);
         },
         "/dev/sda: /: 2\n/dev/sdb: home, var: 1\n"},
        {"copied and truncated, written past the old offset again, an older copy beside it",
         [&] {
             // The new log is over 300 bytes and so longer than the saved offset, which is the
             // length of one line; size alone does not show the truncation. The sdb error is found
             // in the copy, and the older copy .2 must not be counted again.
             append(sdbError);
             ASSERT_TRUE(QFile::rename(copy, olderCopy));
             ASSERT_TRUE(QFile::copy(log, copy));
             writeText(log, QByteArray(300, 'x') + "\n" + sdaError);
         },
         "/dev/sda: /: 1\n/dev/sdb: home, var: 1\n"},
        {"copied and truncated with nothing new in between",
         [&] {
             // QFile::copy does not overwrite, so the last copy has to go first. The copy ends at
             // the saved position, so it holds nothing new.
             ASSERT_TRUE(QFile::remove(copy));
             ASSERT_TRUE(QFile::copy(log, copy));
             writeText(log, "");
         },
         "No Recent Disk I/O Errors found"},
        {"and written again", [&] { append(sdbError); }, "/dev/sdb: home, var: 1\n"},
    };
    for (const Step& step : steps) {
        step.change();
        EXPECT_EQ(check(), std::make_pair(0, step.expected)) << step.what;
    }
}

TEST_F(FennickRun, StoredNumbersOfAnotherTypeAreRead)
{
    check();
    const qint64 size = QFileInfo(log).size();
    append("Dec 16 09:00:01 host kernel: I/O error, dev sda, sector 1\n");
    QVariantMap prefs = orvane::plist::loadDictionary(orvane::paths::fennickPrefsFile()).value;
    // The same offset as a real number instead of an integer. The other entries are kept as they
    // were saved, so just the type of this one changes.
    prefs.insert(fennick::kFilesizeKey, double(size));
    orvane::plist::writeFile(orvane::paths::fennickPrefsFile(), prefs);
    LogCapture logged;
    EXPECT_EQ(check().second, QByteArray("/dev/sda: /: 1\n"));
    EXPECT_FALSE(logged.contains("no filesize key"));
}

TEST_F(FennickRun, APositionThatCannotBeSavedIsAFailure)
{
    check();
    append("Dec 16 09:00:01 host kernel: I/O error, dev sda, sector 1\n");
    // Removed after the first check, so the log can be read but the new position has no place to
    // go.
    QDir(orvane::paths::underRoot(orvane::paths::kPluginSupport)).removeRecursively();
    LogCapture logged;
    // The error found is not printed. Since the position stays behind, the same line will be read
    // again, and reporting it now would count it twice.
    EXPECT_EQ(check(),
              std::make_pair(2, QByteArray("Could not check for Disk I/O Errors (position not saved)")));
    EXPECT_TRUE(logged.contains("could not save"));
}

// The position file on a full disk: the write fails, the run says so and the old file stays.
TEST(FennickBinary, AFullDiskLeavesThePositionFileAsItWas)
{
    DescribedMachine machine;
    EXPECT_EQ(machine.run().first, 0);
    const QByteArray before = readText(orvane::paths::fennickPrefsFile());
    ASSERT_FALSE(before.isEmpty());
    machine.logIOError();
    // A limit of 64 bytes stands in for the full disk: the position file needs more than that, so
    // writing it fails.
    EXPECT_EQ(machine.run(64),
              std::make_pair(2, QByteArray("Could not check for Disk I/O Errors (position not saved)")));
    EXPECT_EQ(readText(orvane::paths::fennickPrefsFile()), before);
    EXPECT_EQ(machine.run(), std::make_pair(0, QByteArray("/dev/sda: /: 1\n"))) << "counted once saved";
}

namespace {

// Journal files made the way journald's remote receiver makes them, from export-format text.
class JournalMaker {
public:
    static QString tool()
    {
        for (const char* path :
             {"/lib/systemd/systemd-journal-remote", "/usr/lib/systemd/systemd-journal-remote"})
            if (QFileInfo(QString::fromLatin1(path)).isExecutable())
                return QString::fromLatin1(path);
        return {};
    }
    // Filled by position in the tests: a text alone is a kernel message of the default boot and
    // machine, a second value such as syslog makes it a program's message, and a third or fourth
    // changes the boot or the machine.
    struct Entry {
        QByteArray message;
        QByteArray transport = "kernel";
        QByteArray boot = "0123456789abcdef0123456789abcdef";
        QByteArray machine = "5ca1ab1e5ca1ab1e5ca1ab1e5ca1ab1e";
    };
    // Appends the entries to file (created when missing), with times after every earlier entry.
    bool write(const QString& file, const QList<Entry>& entries)
    {
        QByteArray text;
        for (const Entry& entry : entries) {
            // Counted up before use, so the first entry of a new maker is at tick 1 and later
            // calls go on from there. The times of one maker rise until setClock is used.
            ++clock_;
            // A tick is a millisecond, while the journal's times are microseconds. The base is
            // 2025-12-16 08:00 UTC, so tick 2 is 08:00:00.002, the time a warning further down
            // must name. An empty line ends an entry.
            text += "__REALTIME_TIMESTAMP=" + QByteArray::number(1765872000000000LL + clock_ * 1000) + "\n" +
                    "__MONOTONIC_TIMESTAMP=" + QByteArray::number(clock_ * 1000) +
                    "\n_BOOT_ID=" + entry.boot + "\n_MACHINE_ID=" + entry.machine +
                    "\n_TRANSPORT=" + entry.transport + "\nPRIORITY=3\nMESSAGE=" + entry.message + "\n\n";
        }
        QDir().mkpath(QFileInfo(file).path());
        const QString input = file + ".export";
        writeText(input, text);
        QProcess process;
        process.start(tool(), {QStringLiteral("-o"), file, input});
        const bool ok = process.waitForFinished(20000) && process.exitCode() == 0;
        // Removed on failure as well, since it lies in the journal folder the check reads.
        QFile::remove(input);
        return ok;
    }
    // The next entry is written at tick + 1 (one tick is a millisecond).
    void setClock(qint64 tick) { clock_ = tick; }

private:
    qint64 clock_ = 0;
};

} // namespace

class FennickJournal : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (JournalMaker::tool().isEmpty())
            GTEST_SKIP() << "systemd-journal-remote is not installed (scripts/install-deps installs it)";
        inventory.disks = QStringList{"sda", "sdb"};
        inventory.parents = {{"sda1", "sda"}, {"sdb1", "sdb"}};
        inventory.volumes = QList<MountedVolume>{{"sda1", "/", "ext4"}, {"sdb1", "/home", "ext4"}};
        folder = root.scratch() + "/journal";
        journal = orvane::platform::journalInDirectory(folder);
    }
    std::pair<int, QByteArray> check()
    {
        fennick::Environment environment;
        environment.inventory = &inventory;
        // A log file that does not exist, so counts come from the journal unless the preferences
        // name a file.
        environment.logCandidates = {root.path("no-such.log")};
        environment.journal = journal.get();
        QByteArray out;
        const int status = fennick::run(environment, out);
        return {status, out};
    }
    QVariant cursor() const
    {
        return orvane::plist::loadDictionary(orvane::paths::fennickPrefsFile())
            .value.value(fennick::kJournalCursorKey);
    }

    TempRoot root;
    FakeInventory inventory;
    QString folder;
    std::unique_ptr<orvane::platform::KernelJournal> journal;
    JournalMaker maker;
};

TEST_F(FennickJournal, FirstRunStartsAtTheEndThenCountsNewKernelMessagesOfEveryBoot)
{
    const QString file = folder + "/system.journal";
    ASSERT_TRUE(
        maker.write(file, {{"I/O error, dev sdb, sector 1 op 0x0:(READ) flags 0x0 phys_seg 1 prio class 2"},
                           {"EXT4-fs (sda1): mounted filesystem"}}));
    EXPECT_EQ(check(), std::make_pair(0, QByteArray("No Recent Disk I/O Errors found")));
    EXPECT_FALSE(cursor().toString().isEmpty());

    // The second entry has the wording of an error but the transport syslog, so it must not count.
    // The third comes from another boot, and a cursor taken in the earlier boot must not hide it.
    ASSERT_TRUE(maker.write(
        file, {{"Buffer I/O error on dev sda1, logical block 0, async page read"},
               {"I/O error, dev sdb, sector 1 (logged by a program, not the kernel)", "syslog"},
               {"critical medium error, dev sdb, sector 9 op 0x0:(READ) flags 0x0 phys_seg 1 prio class 2",
                "kernel", "fedcba9876543210fedcba9876543210"}})); // after a reboot
    EXPECT_EQ(check(), std::make_pair(0, QByteArray("/dev/sda: /: 1\n/dev/sdb: home: 1\n")));
    EXPECT_EQ(check(), std::make_pair(0, QByteArray("No Recent Disk I/O Errors found"))) << "nothing new";
}

TEST_F(FennickJournal, AnEmptyJournalIsReadFromItsStartNextTime)
{
    const QString file = folder + "/system.journal";
    // There is no kernel message to place a cursor on. The next run must then read from the start
    // and not jump to the end as a first run does, or the error logged in between would be lost.
    ASSERT_TRUE(maker.write(file, {{"a message from a program", "syslog"}}));
    EXPECT_EQ(check().first, 0);
    EXPECT_EQ(cursor(), QVariant(QString()));
    ASSERT_TRUE(
        maker.write(file, {{"nvme0n1: I/O Cmd(0x2) @ LBA 0, 8 blocks, I/O Error (sct 0x2 / sc 0x81) DNR"}}));
    inventory.disks->append("nvme0n1");
    inventory.volumes->append({"nvme0n1", "/srv", "xfs"});
    EXPECT_EQ(check().second, QByteArray("/dev/nvme0n1: srv: 1\n"));
}

namespace {

const QByteArray kSdaError = "I/O error, dev sda, sector 5 op 0x1:(WRITE) flags 0x0 phys_seg 1 prio class 2";
const QByteArray kSdbError = "I/O error, dev sdb, sector 7 op 0x0:(READ) flags 0x0 phys_seg 1 prio class 2";

} // namespace

// Two files whose sequence numbers come from different sources (systemd-journal-remote gives each
// file its own), with messages logged at the same instants: sd-journal does not find a cursor on
// such an instant again (the seek lands on the other file's message), and journalctl
// --after-cursor shows the same.
TEST_F(FennickJournal, FilesWithDifferentSequenceIdsCountEveryMessageOnce)
{
    // Has its own clock, also starting at 0, so the first messages of both files carry the same
    // time.
    JournalMaker other;
    const QString a = folder + "/a.journal";
    const QString b = folder + "/b.journal";
    ASSERT_TRUE(maker.write(a, {{"EXT4-fs (sda1): mounted filesystem"}}));
    ASSERT_TRUE(other.write(b, {{"EXT4-fs (sdb1): mounted filesystem"}}));
    LogCapture logged;
    EXPECT_EQ(check(), std::make_pair(0, QByteArray("No Recent Disk I/O Errors found")));

    struct Round {
        QList<JournalMaker::Entry> toA, toB;
        QByteArray expected;
    };
    // The rounds put new messages in both files, in one, in both with different numbers, and in
    // none; the last would show a message counted a second time.
    const Round rounds[] = {
        {{{kSdaError}}, {{kSdbError}}, "/dev/sda: /: 1\n/dev/sdb: home: 1\n"},
        {{}, {{kSdbError}, {kSdbError}}, "/dev/sdb: home: 2\n"},
        {{{kSdaError}, {kSdaError}}, {{kSdbError}}, "/dev/sda: /: 2\n/dev/sdb: home: 1\n"},
        {{}, {}, "No Recent Disk I/O Errors found"},
    };
    qint64 tick = 0;
    for (const Round& round : rounds) {
        // Both files' next messages start at the same instant, after everything before.
        tick += 10;
        // Both write their next entry at tick + 1, which is 11 in the first round. No round has
        // more than two entries per file, so a step of 10 keeps a round later than the one before.
        maker.setClock(tick);
        other.setClock(tick);
        ASSERT_TRUE(round.toA.isEmpty() || maker.write(a, round.toA));
        ASSERT_TRUE(round.toB.isEmpty() || other.write(b, round.toB));
        EXPECT_EQ(check(), std::make_pair(0, round.expected)) << "round at " << tick;
    }
    EXPECT_TRUE(logged.contains("Warning: the journal position was not found again"))
        << "the cursor on a shared instant is not found by seeking it";
}

TEST_F(FennickJournal, AVacuumedCursorIsFoundAgainByItsTimeInTheSameRun)
{
    const QString old = folder + "/system@0001.journal";
    // Two messages at ticks 1 and 2, and the cursor lands on the second. The sda error counts as
    // old here.
    ASSERT_TRUE(maker.write(old, {{kSdaError}, {"EXT4-fs (sda1): mounted filesystem"}}));
    check();
    ASSERT_FALSE(cursor().toString().isEmpty());

    // The file holding the cursor's message is vacuumed. The file left holds a message from before
    // the position (counted by an earlier check) and one from after it.
    QFile::remove(old);
    // The new maker's clock starts over, so kSdbError gets tick 1, before the position at tick 2,
    // and kSdaError gets tick 11 after setClock(10). Reading on from the time of the lost cursor
    // counts just the second.
    JournalMaker left;
    ASSERT_TRUE(left.write(folder + "/system.journal", {{kSdbError}}));
    left.setClock(10);
    ASSERT_TRUE(left.write(folder + "/system.journal", {{kSdaError}}));
    LogCapture logged;
    EXPECT_EQ(check(), std::make_pair(0, QByteArray("/dev/sda: /: 1\n")));
    EXPECT_TRUE(logged.contains("Warning: the journal position was not found again: "));
    EXPECT_TRUE(logged.contains("; read from the first kernel message after 2025-12-16T08:00:00.002Z"));
    EXPECT_EQ(check(), std::make_pair(0, QByteArray("No Recent Disk I/O Errors found")));
}

// A position file that came along on a cloned disk image: the other machine's errors are not this
// machine's, and this machine's older errors are not recent.
TEST_F(FennickJournal, APositionFromAnotherMachineStartsAtTheJournalsEnd)
{
    ASSERT_TRUE(maker.write(folder + "/system.journal", {{"EXT4-fs (sda1): mounted filesystem"}}));
    check();
    EXPECT_EQ(orvane::plist::loadDictionary(orvane::paths::fennickPrefsFile())
                  .value.value(fennick::kJournalMachineKey),
              QVariant(QString("5ca1ab1e5ca1ab1e5ca1ab1e5ca1ab1e")));

    QDir(folder).removeRecursively();
    const QByteArray boot = "00112233445566778899aabbccddeeff";
    const QByteArray here = "0ddba11c0ddba11c0ddba11c0ddba11c";
    JournalMaker thisMachine;
    thisMachine.setClock(10); // logged after the other machine's position
    ASSERT_TRUE(thisMachine.write(folder + "/system.journal", {{kSdaError, "kernel", boot, here}}));
    LogCapture logged;
    // By time alone the sda error at tick 11 would count as new. The machine number kept with the
    // cursor prevents that, and the run starts at the end instead.
    EXPECT_EQ(check(), std::make_pair(0, QByteArray("No Recent Disk I/O Errors found")));
    EXPECT_TRUE(logged.contains("Warning: the journal position does not belong to " + folder +
                                " (it was taken on another machine (5ca1ab1e5ca1ab1e5ca1ab1e5ca1ab1e)); "
                                "starting at its end"));
    ASSERT_TRUE(thisMachine.write(folder + "/system.journal", {{kSdbError, "kernel", boot, here}}));
    EXPECT_EQ(check(), std::make_pair(0, QByteArray("/dev/sdb: home: 1\n")));
}

// Position files written before the cursor's parts were kept hold the cursor alone.
TEST_F(FennickJournal, ACursorKeptAloneIsFoundByWhatItNames)
{
    struct Case {
        const char* what;
        bool vacuumed;
        QByteArray bootAfter;
        QByteArray expected;
        const char* logged;
    };
    const QByteArray sameBoot = JournalMaker::Entry().boot;
    // With the cursor's message gone, its boot can still tell where to go on, and the sda error
    // counts. When the boot is gone too there is nothing to compare with, so the run starts at the
    // end and the error is passed over.
    const Case cases[] = {
        {"its message still there", false, sameBoot, "/dev/sda: /: 1\n", nullptr},
        {"vacuumed, its boot still in the journal", true, sameBoot, "/dev/sda: /: 1\n",
         "was not found again"},
        {"vacuumed with its boot", true, "ffeeddccbbaa99887766554433221100",
         "No Recent Disk I/O Errors found", "nothing of its machine or boot is in"},
    };
    for (const Case& c : cases) {
        QDir(folder).removeRecursively();
        QFile::remove(orvane::paths::fennickPrefsFile());
        JournalMaker journalMaker;
        const QString old = folder + "/system@0001.journal";
        ASSERT_TRUE(journalMaker.write(old, {{"EXT4-fs (sda1): mounted filesystem"}}));
        check();
        // Overwrites the file with the cursor alone; the argument is read before the write, so it
        // still comes from the full file.
        orvane::plist::writeFile(orvane::paths::fennickPrefsFile(),
                                 QVariantMap{{fennick::kJournalCursorKey, cursor()}});
        if (c.vacuumed)
            QFile::remove(old);
        ASSERT_TRUE(journalMaker.write(folder + "/system.journal",
                                       {{"EXT4-fs (sdb1): mounted filesystem", "kernel", c.bootAfter},
                                        {kSdaError, "kernel", c.bootAfter}}));
        LogCapture logged;
        EXPECT_EQ(check(), std::make_pair(0, c.expected)) << c.what;
        if (c.logged) {
            EXPECT_TRUE(logged.contains(c.logged)) << c.what;
        } else {
            EXPECT_TRUE(logged.lines.isEmpty()) << c.what;
        }
        EXPECT_FALSE(orvane::plist::loadDictionary(orvane::paths::fennickPrefsFile())
                         .value.value(fennick::kJournalRealtimeKey)
                         .isNull())
            << c.what << ": the parts are kept from now on";
    }
}

TEST_F(FennickJournal, AnUnreadableJournalKeepsThePosition)
{
    ASSERT_TRUE(maker.write(folder + "/system.journal", {{"EXT4-fs (sda1): mounted filesystem"}}));
    check();
    const QByteArray before = readText(orvane::paths::fennickPrefsFile());
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    // The folder is there but its one file is no journal, so the check fails with status 2. The
    // position must stay as it was, byte for byte, so that a later check with a readable journal
    // can go on from it.
    writeText(folder + "/system.journal", "not a journal");
    LogCapture logged;
    EXPECT_EQ(check(), std::make_pair(2, QByteArray("Could not check for Disk I/O Errors")));
    EXPECT_TRUE(logged.contains("Warning: skipping I/O-Error check"));
    EXPECT_EQ(readText(orvane::paths::fennickPrefsFile()), before);
}

TEST_F(FennickJournal, ANamedLogFileWinsOverTheJournal)
{
    // The journal names sda and the file sdb, so the result tells which of them was read.
    ASSERT_TRUE(maker.write(folder + "/system.journal", {{"I/O error, dev sda, sector 1"}}));
    const QString file = root.path("kern.log");
    writeText(file, "Dec 16 09:00:01 host kernel: I/O error, dev sdb, sector 1\n");
    orvane::plist::writeFile(orvane::paths::fennickPrefsFile(),
                             QVariantMap{{fennick::kFilesizeKey, qint64(0)}, {fennick::kLogFileKey, file}});
    EXPECT_EQ(check().second, QByteArray("/dev/sdb: home: 1\n"));
}

TEST(FennickBinary, ReadsTheJournalNamedByTheEnvironment)
{
    if (JournalMaker::tool().isEmpty())
        GTEST_SKIP() << "systemd-journal-remote is not installed";
    TempRoot root;
    const QString sys = root.scratch() + "/sys";
    QDir().mkpath(sys + "/block/sda/sda1");
    writeText(sys + "/block/sda/sda1/partition", "1\n");
    writeText(root.scratch() + "/mountinfo", "28 1 8:1 / / rw - ext4 /dev/sda1 rw\n");
    const QString folder = root.scratch() + "/journal";
    JournalMaker maker;
    ASSERT_TRUE(maker.write(folder + "/system.journal", {{"EXT4-fs (sda1): mounted filesystem"}}));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("ORVANE_SYSFS", sys);
    env.insert("ORVANE_DEVFS", root.scratch() + "/dev");
    env.insert("ORVANE_MOUNTINFO", root.scratch() + "/mountinfo");
    env.insert("ORVANE_JOURNAL_DIR", folder);
    // A log file inherited from the environment of the tests could otherwise be read in place of
    // the journal.
    env.remove("ORVANE_KERNEL_LOG");
    const auto run = [&] {
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(ORVANE_FENNICK), {});
        EXPECT_TRUE(process.waitForFinished(10000));
        return std::make_pair(process.exitCode(), process.readAllStandardOutput());
    };
    EXPECT_EQ(run(), std::make_pair(0, QByteArray("No Recent Disk I/O Errors found")));
    // One message names the disk and the other its partition; both go to sda, which gives 2.
    ASSERT_TRUE(
        maker.write(folder + "/system.journal",
                    {{"sd 0:0:0:0: [sda] tag#7 Sense Key : Medium Error [current]"},
                     {"XFS (sda1): metadata I/O error in \"xfs_da_read_buf+0xd0/0x110 [xfs]\" at daddr "
                      "0x2a8 len 8 error 5"}}));
    EXPECT_EQ(run(), std::make_pair(0, QByteArray("/dev/sda: /: 2\n")));
}
