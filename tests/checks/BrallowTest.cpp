/*
 * Tests the daily S.M.A.R.T. check in three ways: in process through brallow::run with a fake
 * inventory, a scripted reader and a settable clock; as the built binary, with the machine
 * described by environment variables; and through the NVMe health reader alone. The fixture gives
 * brallow::run pointers to its own members, so a test changes the disks, the script or the time
 * and runs again. The schedule is kept in the preferences file and carries over between the runs
 * of a test, so a second real check needs a later time or a changed file.
 */
#include "BrallowError.h"
#include "FakeInventory.h"
#include "Paths.h"
#include "PlistFile.h"
#include "PropertyList.h"
#include "TestSupport.h"

#include <QProcess>

#include <sys/stat.h>
#include <unistd.h>

using orvane::platform::MountedVolume;
using orvane::platform::SmartVerdict;
using Result = SmartVerdict::Result;

namespace {

// Answers each disk from a script of verdicts, the last one repeating.
struct ScriptedReader : orvane::platform::SmartVerdictReader {
    // Records the disk before looking for an answer, so retries and disks without a script show up
    // in reads too. Verdicts are used up until one is left, which then repeats: with three
    // NotResponding and one Read, the fourth call and the later ones get Read.
    SmartVerdict read(const QString& disk) override
    {
        reads.append(disk);
        QList<SmartVerdict>& queue = script[disk];
        if (queue.isEmpty())
            return {};
        return queue.size() > 1 ? queue.takeFirst() : queue.first();
    }
    QHash<QString, QList<SmartVerdict>> script;
    QStringList reads;
};

// No time zone is given, so the result is in local time, which is what the schedule's days and
// hours refer to.
QDateTime local(int year, int month, int day, int hour, int minute)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute));
}

} // namespace

TEST(BrallowSchedule, SameDayAndHourRules)
{
    // There are two reasons to skip: the hour of now is still below hour, or last falls on the
    // same day. 00:59 with hour 1 is skipped even though nothing ever ran; 05:59 with hour 6 is
    // skipped and 06:00 is not, so the hour itself already counts as due. With hour 0 the check is
    // due again right at midnight.
    struct Case {
        QDateTime now;
        QDateTime last;
        int hour;
        bool skip;
    };
    const Case cases[] = {
        {local(2026, 12, 16, 1, 30), brallow::distantPast(), 1, false},
        {local(2026, 12, 16, 0, 59), brallow::distantPast(), 1, true},
        {local(2026, 12, 16, 23, 0), local(2026, 12, 16, 2, 0), 1, true},
        {local(2026, 12, 17, 5, 59), local(2026, 12, 16, 2, 0), 6, true},
        {local(2026, 12, 17, 6, 0), local(2026, 12, 16, 2, 0), 6, false},
        {local(2026, 12, 17, 0, 0), local(2026, 12, 16, 2, 0), 0, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(brallow::skipped(c.now, c.last, c.hour), c.skip) << c.now.toString().toStdString();
}

class BrallowRun : public ::testing::Test {
protected:
    // Describes two disks with one mounted partition each. No labels are set, so the result lines
    // take names from the mount points: / stays as it is and /srv/backup appears as backup.
    BrallowRun()
    {
        inventory.disks = QStringList{"sda", "sdb"};
        inventory.parents = {{"sda1", "sda"}, {"sdb1", "sdb"}};
        inventory.volumes = QList<MountedVolume>{{"sda1", "/", "ext4"}, {"sdb1", "/srv/backup", "ext4"}};
        environment.inventory = &inventory;
        environment.reader = &reader;
        environment.now = [this] { return now; };
        // Adds up the requested milliseconds instead of sleeping; a drive that stays silent would
        // otherwise cost a test five real seconds.
        environment.pause = [this](int ms) { paused += ms; };
    }
    std::pair<int, QByteArray> run()
    {
        QByteArray out;
        const int status = brallow::run(environment, out);
        return {status, out};
    }

    TempRoot root;
    FakeInventory inventory;
    ScriptedReader reader;
    brallow::Environment environment;
    QDateTime now = local(2026, 12, 16, 9, 0);
    int paused = 0;
};

TEST_F(BrallowRun, OneFailingAndOneHealthyDisk)
{
    reader.script = {{"sda", {{Result::Read, true}}}, {"sdb", {{Result::Read, false}}}};
    EXPECT_EQ(run(), std::make_pair(
                         2, QByteArray("Report Disk S.M.A.R.T. Errors: S.M.A.R.T. Error on disk: /dev/sda "
                                       "VolumeName: /")));
    EXPECT_EQ(
        orvane::plist::loadDictionary(orvane::paths::brallowPrefsFile()).value.value(brallow::kLastDateKey),
        now.toUTC());

    // Ten o'clock on the same day: the run is skipped with status 0, although a disk failed an
    // hour before, and the message names the time of the earlier run.
    now = now.addSecs(3600);
    const auto second = run();
    EXPECT_EQ(second.first, 0);
    EXPECT_TRUE(second.second.startsWith("SMART Test Skipped. Last ran 2026-12-16 09:00:00"));
}

TEST_F(BrallowRun, EachOutcomeOfADriveHasItsOwnResult)
{
    // sda is read healthy (or failing), sdb (volume "backup") answers as each row says. A drive that
    // could not be checked has a line of its own and never passes for one without errors; one that
    // speaks no SMART is simply not read.
    const QByteArray noErrors = "No Disk S.M.A.R.T. Errors found";
    const QByteArray sdaFailing =
        "Report Disk S.M.A.R.T. Errors: S.M.A.R.T. Error on disk: /dev/sda VolumeName: /";
    const QByteArray sdbNotChecked = "Could not check disk S.M.A.R.T. status: /dev/sdb VolumeName: backup ";
    struct Case {
        bool sdaFailing;
        SmartVerdict sdb;
        int status;
        QByteArray output;
    };
    // The parts of the output are joined without a line break, so noErrors starts right after the
    // closing bracket. An unchecked drive keeps status 0, a failing one gives 2. A Failed verdict
    // without a text of its own is shown as read failed.
    const Case cases[] = {
        {false, {Result::Read, false}, 0, noErrors},
        {false,
         {Result::Read, true},
         2,
         "Report Disk S.M.A.R.T. Errors: S.M.A.R.T. Error on disk: /dev/sdb VolumeName: backup"},
        {false, {Result::Unsupported, false}, 0, noErrors},
        {false,
         {Result::Failed, false, {}, "Input/output error"},
         0,
         sdbNotChecked + "(Input/output error)" + noErrors},
        {false, {Result::Failed, false}, 0, sdbNotChecked + "(read failed)" + noErrors},
        {false, {Result::NotResponding, false}, 0, sdbNotChecked + "(not responding)" + noErrors},
        // No second report line after a failing disk, but the unchecked drive is still named.
        {true,
         {Result::Failed, false, {}, "Input/output error"},
         2,
         sdaFailing + sdbNotChecked + "(Input/output error)"},
    };
    for (const Case& c : cases) {
        // Without this the second row would find a run from the same day in the file and be
        // skipped.
        QFile::remove(orvane::paths::brallowPrefsFile());
        reader.script = {{"sda", {{Result::Read, c.sdaFailing}}}, {"sdb", {c.sdb}}};
        LogCapture logged;
        EXPECT_EQ(run(), std::make_pair(c.status, c.output)) << c.output.constData();
        if (c.output.contains(sdbNotChecked)) {
            EXPECT_TRUE(logged.contains("Could not check disk /dev/sdb: ")) << c.output.constData();
        }
    }
}

TEST_F(BrallowRun, NoDiskReadable)
{
    // The script is empty, so both disks get the default verdict, which does not count as read.
    // Both sentences are then printed back to back.
    EXPECT_EQ(run(), std::make_pair(
                         0, QByteArray("No Disk S.M.A.R.T. Errors foundNo SMART Enabled Disks available")));
    // An empty list is a mount table that was read and holds nothing, unlike std::nullopt. The
    // clock moves on because today's run is already recorded.
    inventory.volumes = QList<MountedVolume>{};
    now = now.addDays(1);
    EXPECT_EQ(run().second, QByteArray("No Disk S.M.A.R.T. Errors foundNo SMART Enabled Disks available"));
}

TEST_F(BrallowRun, ADriveThatDoesNotRespondIsAskedAgain)
{
    QList<SmartVerdict> busy(3, {Result::NotResponding, false});
    busy.append({Result::Read, false});
    reader.script = {{"sda", busy}, {"sdb", {{Result::NotResponding, false}}}};
    EXPECT_EQ(run(),
              std::make_pair(0, QByteArray("Could not check disk S.M.A.R.T. status: /dev/sdb VolumeName: "
                                           "backup (not responding)No Disk S.M.A.R.T. Errors found")));
    EXPECT_EQ(reader.reads.count("sda"), 4);
    EXPECT_EQ(reader.reads.count("sdb"), 51) << "one try and fifty more";
    // Pauses of 100 ms lie between tries and not after the last: sda takes 4 reads with 3 pauses,
    // sdb is given up after 51 reads with 50, together 5300 ms.
    EXPECT_EQ(paused, (3 + 50) * 100);
}

TEST_F(BrallowRun, ScheduleFileProblems)
{
    LogCapture logged;
    // An hour without a date: the last run counts as long ago, so the skip comes from the hour, 9
    // being below 10.
    orvane::plist::writeFile(orvane::paths::brallowPrefsFile(), QVariantMap{{"brallow_Hour", qint64(10)}});
    EXPECT_TRUE(run().second.startsWith("SMART Test Skipped. Last ran 1970-01-01"))
        << "09:00 is before hour 10";
    EXPECT_TRUE(logged.contains("Warning: preferences existed but no date key"));

    // A text where a date belongs is treated like no previous run, and with no hour stored the
    // default 1 applies, so the check at 09:00 goes ahead.
    orvane::plist::writeFile(orvane::paths::brallowPrefsFile(),
                             QVariantMap{{"SmartCheckLastDate", "yesterday"}});
    EXPECT_FALSE(run().second.startsWith("SMART Test Skipped"));
    EXPECT_TRUE(logged.contains("Warning: preferences existed but no hour key"));

    writeText(orvane::paths::brallowPrefsFile(), "\x00\x01garbage");
    now = now.addDays(1);
    EXPECT_FALSE(run().second.startsWith("SMART Test Skipped"));
    EXPECT_TRUE(orvane::plist::loadDictionary(orvane::paths::brallowPrefsFile()).ok());
}

TEST(BrallowBinary, RunsOnceADay)
{
    TempRoot root;
    QDir().mkpath(root.scratch() + "/sys/block");
    writeText(root.scratch() + "/mountinfo", "");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("ORVANE_SYSFS", root.scratch() + "/sys");
    env.insert("ORVANE_MOUNTINFO", root.scratch() + "/mountinfo");
    // Fixes the clock of both runs, so that midnight cannot fall between them and the real hour
    // does not matter.
    env.insert("ORVANE_NOW", "2026-12-16T09:30:00");
    const auto run = [&] {
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(ORVANE_BRALLOW), {});
        EXPECT_TRUE(process.waitForFinished(10000));
        return std::make_pair(process.exitCode(), process.readAllStandardOutput());
    };
    EXPECT_EQ(run(), std::make_pair(
                         0, QByteArray("No Disk S.M.A.R.T. Errors foundNo SMART Enabled Disks available")));
    // The first process found no disk, yet its run counts for the day, and a separate process
    // learns of it through the preferences file.
    const auto second = run();
    EXPECT_EQ(second.first, 0);
    EXPECT_EQ(second.second, QByteArray("SMART Test Skipped. Last ran 2026-12-16 09:30:00"));
}

// A machine whose data sits on an md RAID1 of a partition of the system disk and a second disk,
// on LVM over LUKS on a third disk and on a whole NVMe drive encrypted, with a disk image opened
// through device-mapper: every physical drive is asked for itself, once, never the volumes.
TEST(BrallowDescribedMachine, AsksThePhysicalDrivesUnderRaidEncryptionAndLvmEachOnce)
{
    TempRoot root;
    const QString sys = root.scratch() + "/sys";
    const QString dev = root.scratch() + "/dev";
    for (const char* partition : {"sda/sda1", "sda/sda2", "sdb/sdb1", "sdc/sdc1"}) {
        QDir().mkpath(sys + "/block/" + partition);
        writeText(sys + "/block/" + partition + "/partition", "1\n");
    }
    // A name under slaves is one layer down, so dm-1 leads through dm-0 to sdc1. mkpath also
    // creates the device folders on the way, such as md0 and dm-3.
    for (const char* slave : {"md0/slaves/sda2", "md0/slaves/sdb1", "dm-0/slaves/sdc1", "dm-1/slaves/dm-0",
                              "dm-2/slaves/nvme0n1", "dm-3/slaves/loop0", "nvme0n1", "loop0"})
        QDir().mkpath(sys + "/block/" + slave);
    QDir().mkpath(dev + "/mapper");
    for (const char* node : {"dm-1", "dm-2"})
        writeText(dev + "/" + node, "");
    ASSERT_TRUE(QFile::link("../dm-1", dev + "/mapper/vg-home"));
    ASSERT_TRUE(QFile::link("../dm-2", dev + "/mapper/cryptdata"));
    const QString mountInfo = root.scratch() + "/mountinfo";
    writeText(mountInfo, "28 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
                         "29 28 9:0 / /srv/raid rw - ext4 /dev/md0 rw\n"
                         "30 28 253:1 / /home rw - ext4 /dev/mapper/vg-home rw\n"
                         "31 28 253:2 / /data rw - xfs /dev/mapper/cryptdata rw\n"
                         "32 28 253:3 / /mnt/image rw - ext4 /dev/dm-3 rw\n");
    const orvane::platform::SysfsDiskInventory inventory({sys, dev, mountInfo});

    ScriptedReader reader;
    // The layers get a healthy verdict too: if one of them were asked instead of its drives, the
    // failing sdb or nvme0n1 would be missed and the expectations below would break.
    for (const char* disk : {"sda", "sdc", "md0", "dm-0", "dm-1", "dm-2", "dm-3", "loop0"})
        reader.script.insert(disk, {{Result::Read, false}});
    reader.script.insert("sdb", {{Result::Read, true}});
    reader.script.insert("nvme0n1", {{Result::Read, true}});
    brallow::Environment environment;
    environment.inventory = &inventory;
    environment.reader = &reader;
    environment.now = [] { return local(2026, 12, 16, 9, 0); };
    QByteArray output;
    EXPECT_EQ(brallow::run(environment, output), 2);
    EXPECT_EQ(output,
              QByteArray("Report Disk S.M.A.R.T. Errors: S.M.A.R.T. Error on disk: /dev/sdb VolumeName: raid"
                         "Report Disk S.M.A.R.T. Errors: S.M.A.R.T. Error on disk: /dev/nvme0n1 "
                         "VolumeName: data"));
    // In the order of the mounts: / gives sda; /srv/raid gives sda again through sda2, which is
    // not repeated, and sdb; /home goes by dm-1, dm-0 and sdc1 to sdc; /data gives nvme0n1. The
    // image on loop0 leads to no physical drive.
    EXPECT_EQ(reader.reads, (QStringList{"sda", "sdb", "sdc", "nvme0n1"}));
}

// Running as root with its folder open to others, the check refuses before it asks any drive or
// writes its schedule, and says so where the client reads its result.
TEST(BrallowBinary, RefusesAnOpenFolderWithoutReportingAFailingDrive)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "the folder checks apply to root";
    TempRoot root;
    ASSERT_EQ(chmod(QFile::encodeName(orvane::paths::pluginSupportFolder()).constData(), 0777), 0);
    QDir().mkpath(root.scratch() + "/sys/block");
    writeText(root.scratch() + "/mountinfo", "");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("ORVANE_SYSFS", root.scratch() + "/sys");
    env.insert("ORVANE_MOUNTINFO", root.scratch() + "/mountinfo");
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(ORVANE_BRALLOW), {});
    ASSERT_TRUE(process.waitForFinished(10000));
    // Status 2 is kept for failing drives, so a refusal ends with 0 and the text alone tells what
    // happened.
    EXPECT_EQ(process.exitCode(), 0);
    EXPECT_EQ(process.readAllStandardOutput(),
              "Could not check for Disk S.M.A.R.T. Errors (refusing to run as root: " +
                  orvane::paths::pluginSupportFolder().toUtf8() + " can be written by others (mode 0777))");
    // No date was stored, so the refusal does not use up the check of the day.
    EXPECT_FALSE(QFileInfo::exists(orvane::paths::brallowPrefsFile()));
}

namespace {

// Answers Get Log Page as a test states it.
struct FakeNvmeAdmin : orvane::platform::NvmeAdmin {
    // Keeps the arguments as one text such as nvme0n1 2 512, so a test can compare drive, page and
    // length in one step, and gives the same reply however often it is asked.
    Reply getLogPage(const QString& kernelName, quint8 page, int length) override
    {
        asked.append(QStringLiteral("%1 %2 %3").arg(kernelName).arg(page).arg(length));
        return reply;
    }
    Reply reply;
    QStringList asked;
};

} // namespace

TEST(BrallowNvme, TheCriticalWarningByteDecides)
{
    using orvane::platform::NvmeAdmin;
    using orvane::platform::NvmeHealthReader;
    const auto page = [](quint8 criticalWarning) {
        QByteArray data(512, '\0');
        data[0] = char(criticalWarning);
        data[1] = char(0x3b); // composite temperature, ignored
        return data;
    };
    struct Case {
        NvmeAdmin::Reply reply;
        Result result;
        bool failing;
        QStringList reasons;
    };
    // One bit gives one reason: 0x0c is bits 2 and 3, hence degraded reliability and read-only
    // media, and 0x30 is bits 4 and 5. A reserved bit still makes the drive failing. EBUSY and
    // EAGAIN become NotResponding, which brallow::run tries again, while EACCES, a refusing
    // controller or a missing page give Failed; the 0x01 in the refused page is ignored.
    const Case cases[] = {
        {{0, 0, page(0x00)}, Result::Read, false, {}},
        {{0, 0, page(0x01)}, Result::Read, true, {"available spare below its threshold"}},
        {{0, 0, page(0x0c)},
         Result::Read,
         true,
         {"media placed in read-only mode", "NVM subsystem reliability degraded"}},
        {{0, 0, page(0x02)}, Result::Read, true, {"temperature outside its thresholds"}},
        {{0, 0, page(0x30)},
         Result::Read,
         true,
         {"volatile memory backup device failed", "persistent memory region read-only"}},
        {{0, 0, page(0x80)}, Result::Read, true, {"reserved bit 7"}},
        {{EBUSY, 0, {}}, Result::NotResponding, false, {}},
        {{EAGAIN, 0, {}}, Result::NotResponding, false, {}},
        {{EACCES, 0, {}}, Result::Failed, false, {}},
        {{0, 0x4002, page(0x01)}, Result::Failed, false, {}}, // the controller refused the command
        {{0, 0, {}}, Result::Failed, false, {}},
    };
    for (const Case& c : cases) {
        FakeNvmeAdmin admin;
        admin.reply = c.reply;
        NvmeHealthReader reader(admin);
        const SmartVerdict verdict = reader.read("nvme0n1");
        // One request even for a busy drive: trying again is left to brallow::run and not done in
        // the reader.
        EXPECT_EQ(admin.asked, QStringList{"nvme0n1 2 512"});
        EXPECT_EQ(verdict.result, c.result) << c.reply.error << " " << c.reply.status;
        EXPECT_EQ(verdict.failing, c.failing) << c.reply.error << " " << c.reply.status;
        QStringList expected = c.reasons;
        std::sort(expected.begin(), expected.end());
        QStringList got = verdict.reasons;
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, expected);
    }
}

TEST_F(BrallowRun, NvmeDrivesAreAskedThroughTheHealthLogAndOtherDisksThroughAta)
{
    inventory.disks = QStringList{"sda", "nvme0n1"};
    inventory.parents = {{"sda1", "sda"}, {"nvme0n1p2", "nvme0n1"}};
    inventory.volumes = QList<MountedVolume>{{"sda1", "/", "ext4"}, {"nvme0n1p2", "/srv", "ext4"}};
    FakeNvmeAdmin admin;
    QByteArray health(512, '\0');
    health[0] = char(0x04);
    admin.reply = {0, 0, health};
    orvane::platform::NvmeHealthReader nvme(admin);
    reader.script = {{"sda", {{Result::Read, false}}}};
    orvane::platform::DriveSmartReader drives(reader, nvme);
    environment.reader = &drives;
    LogCapture logged;
    EXPECT_EQ(run(), std::make_pair(2, QByteArray("Report Disk S.M.A.R.T. Errors: S.M.A.R.T. Error on disk: "
                                                  "/dev/nvme0n1 VolumeName: srv")));
    // The scripted reader sees sda alone, which shows that the NVMe drive went the other way. The
    // reason for the failure goes to the log and not into the result line.
    EXPECT_EQ(reader.reads, QStringList{"sda"});
    EXPECT_TRUE(logged.contains("disk nvme0n1 reports: NVM subsystem reliability degraded"));
}

TEST_F(BrallowRun, AStoredHourOfAnotherNumberTypeIsKept)
{
    // A real number 6.0 instead of an integer. At 05:59, a day after the last run, the skip proves
    // that 6 was read: with the default 1 the check would have gone ahead.
    orvane::plist::writeFile(
        orvane::paths::brallowPrefsFile(),
        QVariantMap{{"SmartCheckLastDate", local(2026, 12, 15, 9, 0).toUTC()}, {"brallow_Hour", 6.0}});
    LogCapture logged;
    now = local(2026, 12, 16, 5, 59);
    EXPECT_TRUE(run().second.startsWith("SMART Test Skipped")) << "before hour 6";
    EXPECT_FALSE(logged.contains("no hour key"));
    EXPECT_EQ(orvane::plist::loadDictionary(orvane::paths::brallowPrefsFile()).value.value("brallow_Hour"),
              QVariant(6.0));
    now = local(2026, 12, 16, 6, 0);
    EXPECT_FALSE(run().second.startsWith("SMART Test Skipped"));
}

TEST_F(BrallowRun, ANameCannotForgeAResultLine)
{
    // The line break in the label becomes two question marks, one per character, so the forged
    // sentence stays within the line about sda. sdb has no script and adds nothing.
    inventory.labels = {{"sda1", "sys\r\nNo Disk S.M.A.R.T. Errors found"}};
    reader.script = {{"sda", {{Result::Read, true}}}};
    EXPECT_EQ(run().second, QByteArray("Report Disk S.M.A.R.T. Errors: S.M.A.R.T. Error on disk: /dev/sda "
                                       "VolumeName: sys??No Disk S.M.A.R.T. Errors found"));
}

TEST_F(BrallowRun, AnHourNoClockShowsIsHeldToTheDefault)
{
    // The last run was yesterday; now is 00:30 or 09:00. An hour outside 0 to 23 would stop the check
    // for ever (24, 25) or is no hour at all: the default 1 holds, with a warning, and the stored value
    // is left for the administrator to mend.
    struct Case {
        double hour;
        int nowHour;
        bool skipped;
        bool warned;
    };
    // At 00:30 a rejected hour falls back to 1 and the run is skipped, as for 1000 and -1; at
    // 09:00 it goes ahead. 23.9 is cut to 23, a valid hour, so it is skipped without a warning. 0
    // is valid as well and lets the check run at 00:30.
    const Case cases[] = {
        {24, 9, false, true}, {25, 9, false, true}, {1000, 0, true, true}, {-1, 0, true, true},
        {-1, 9, false, true}, {23, 9, true, false}, {0, 0, false, false},  {23.9, 9, true, false},
    };
    for (const Case& c : cases) {
        orvane::plist::writeFile(
            orvane::paths::brallowPrefsFile(),
            QVariantMap{
                {"SmartCheckLastDate", local(2026, 12, 15, 9, 0).toUTC()},
                {"brallow_Hour", qint64(c.hour) == c.hour ? QVariant(qint64(c.hour)) : QVariant(c.hour)}});
        now = local(2026, 12, 16, c.nowHour, 30);
        LogCapture logged;
        EXPECT_EQ(run().second.startsWith("SMART Test Skipped"), c.skipped) << c.hour << " at " << c.nowHour;
        EXPECT_EQ(logged.contains(QStringLiteral("Warning: brallow_Hour %1 is not an hour from 0 to 23; the "
                                                 "default 1 is used")
                                      .arg(qint64(c.hour))),
                  c.warned)
            << c.hour;
        EXPECT_EQ(orvane::plist::loadDictionary(orvane::paths::brallowPrefsFile())
                      .value.value("brallow_Hour")
                      .toDouble(),
                  c.hour);
    }
}

TEST_F(BrallowRun, AMissingScheduleFolderIsCreatedOrTheToolSaysItCannotKeepItsSchedule)
{
    QDir(orvane::paths::pluginSupportFolder()).removeRecursively();
    EXPECT_FALSE(run().second.startsWith("SMART Test Skipped"));
    EXPECT_TRUE(QFileInfo(orvane::paths::pluginSupportFolder()).isDir());
    EXPECT_TRUE(run().second.startsWith("SMART Test Skipped")) << "the schedule was kept";

    // Something that is no folder stands in its place: nothing can be kept, and that is said.
    QDir(orvane::paths::pluginSupportFolder()).removeRecursively();
    // A plain file of that name cannot serve as the folder. The check itself still goes ahead, and
    // just the saving is reported as impossible.
    writeText(orvane::paths::pluginSupportFolder(), "");
    LogCapture logged;
    EXPECT_FALSE(run().second.startsWith("SMART Test Skipped"));
    EXPECT_TRUE(logged.contains("Error: cannot keep the schedule, the check runs again at the next call"));
}

TEST_F(BrallowRun, EachNvmeControllerIsAskedOnceForAllItsNamespaces)
{
    inventory.disks = QStringList{"nvme0n1", "nvme0n2", "nvme1n1"};
    inventory.parents = {{"nvme0n1p1", "nvme0n1"}, {"nvme0n2p1", "nvme0n2"}, {"nvme1n1p1", "nvme1n1"}};
    inventory.volumes = QList<MountedVolume>{
        {"nvme0n1p1", "/", "ext4"}, {"nvme0n2p1", "/srv/scratch", "ext4"}, {"nvme1n1p1", "/home", "ext4"}};
    // nvme0n2 has no script on purpose: its line in the result has to come from the answer given
    // for nvme0n1, since both are namespaces of nvme0.
    reader.script = {{"nvme0n1", {{Result::Read, true}}}, {"nvme1n1", {{Result::Read, false}}}};
    EXPECT_EQ(run(), std::make_pair(2, QByteArray("Report Disk S.M.A.R.T. Errors: S.M.A.R.T. Error on disk: "
                                                  "/dev/nvme0n1 VolumeName: /"
                                                  "Report Disk S.M.A.R.T. Errors: S.M.A.R.T. Error on disk: "
                                                  "/dev/nvme0n2 VolumeName: scratch")));
    EXPECT_EQ(reader.reads, (QStringList{"nvme0n1", "nvme1n1"}));
    // The namespace part n3 is cut off and the controller number is kept whole, so nvme12 is not
    // mixed up with nvme1.
    EXPECT_EQ(orvane::platform::smartDeviceOf("nvme12n3"), QStringLiteral("nvme12"));
    EXPECT_EQ(orvane::platform::smartDeviceOf("sda"), QStringLiteral("sda"));
}
