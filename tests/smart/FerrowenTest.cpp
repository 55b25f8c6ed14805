/*
 * Checks the status entry made from a drive, first in this process and then by running the
 * ferrowen binary. The EntryTest cases fill a BRSMARTDrive from scripted replies and pass it, with
 * a machine model and a journal dictionary, to statusEntry(). The FerrowenRun cases build a small
 * machine out of files, point the binary at it through environment variables, and read back the
 * exit status, the status file and the day's log. Disks, the smartctl wrapper and the settings
 * must therefore be in place before run() is called, because the binary is a separate process that
 * sees just what is on disk and in its environment.
 */
#include "Ferrowen.h"
#include "FileFaults.h"
#include "Paths.h"
#include "PlistFile.h"
#include "PropertyList.h"
#include "SmartTestSupport.h"
#include "TimeZones.h"

#include <QProcess>
#include <QRegularExpression>

#include <sys/socket.h>
#include <sys/un.h>

using EntryTest = DriveFixture;

TEST_F(EntryTest, EveryKeyOfAnEntry)
{
    BRSMARTDrive& d = drive("failing");
    d.updateInfo();
    // The journal maps "Devices" to device names and each name to a list of records. The first
    // record of the list supplies the time, so 501234567.25 is expected and its fraction must
    // survive.
    const QVariantMap journal{
        {"Devices", QVariantMap{{"sda", QVariantList{QVariantMap{{"DAAppearanceTime", 501234567.25}},
                                                     QVariantMap{{"DAAppearanceTime", 601234567.0}}}}}}};
    const QVariantMap entry = statusEntry(d, QStringLiteral("PowerEdge R640"), journal);
    EXPECT_EQ(entry.value("BRHealth"), QStringLiteral("FAILED"));
    EXPECT_EQ(entry.value("BRHealthMessage").toStringList(),
              (QStringList{"Failed selftest status", "Reallocated bad sector status is failed"}));
    EXPECT_EQ(entry.value("BRErrorCount"), qint64(391));
    EXPECT_EQ(entry.value("BRMaxBadSectors"), qint64(2680));
    EXPECT_EQ(entry.value("BRDrivePowerOnHours"), qint64(33617));
    EXPECT_EQ(entry.value("BRUncorrectedErrors"), qint64(391));
    // The last error lies 20 hours before the present reading: 33617 power-on hours less 33597.
    // The two values come from different reports, so mixing them up would show here.
    EXPECT_EQ(entry.value("BRLastErrorPowerOnHours"), qint64(33597));
    EXPECT_EQ(entry.value("BRDriveType"), QStringLiteral("Rotational"));
    EXPECT_EQ(entry.value("BRDriveSerialNumber"), QStringLiteral("Z1E4FAIL"));
    EXPECT_EQ(entry.value("DAAppearanceTime"), 501234567.25) << "the oldest record, unchanged";
}

TEST_F(EntryTest, DefaultsOfADriveThatSaidLittle)
{
    BRSMARTDrive& unsupported = drive("openfail");
    unsupported.updateInfo();
    const QVariantMap entry = statusEntry(unsupported, std::nullopt, {});
    EXPECT_EQ(entry.value("BRHealth"), QStringLiteral("UNSUPPORTED"));
    EXPECT_EQ(entry.value("BRHealthMessage").toStringList(),
              QStringList{"This drive does not support reading SMART data."});
    EXPECT_EQ(entry.value("BRErrorCount"), qint64(0));
    // The number -1 stands for "not known", which differs from a true zero such as the bad sector
    // count of a healthy disk. The error count is the exception and starts at 0.
    for (const char* key :
         {"BRMaxBadSectors", "BRDrivePowerOnHours", "BRUncorrectedErrors", "BRLastErrorPowerOnHours"})
        EXPECT_EQ(entry.value(key), qint64(-1)) << key;
    EXPECT_EQ(entry.value("BRDriveType"), QStringLiteral("SSD")) << "no rotation rate";
    EXPECT_FALSE(entry.contains("BRDriveSerialNumber"));
    EXPECT_FALSE(entry.contains("DAAppearanceTime"));

    // Three journals that hold no usable time: an empty record list, a "Devices" value that is no
    // dictionary, and a record without the key. Each must leave the key out of the entry rather
    // than add an invalid value.
    for (const QVariantMap& journal :
         {QVariantMap{{"Devices", QVariantMap{{"sda", QVariantList{}}}}},
          QVariantMap{{"Devices", QStringLiteral("x")}},
          QVariantMap{{"Devices", QVariantMap{{"sda", QVariantList{QVariantMap{}}}}}}})
        EXPECT_FALSE(statusEntry(unsupported, std::nullopt, journal).contains("DAAppearanceTime"));
}

TEST_F(EntryTest, OnlyANumberOrADateIsCopiedAsTheAppearanceTime)
{
    BRSMARTDrive& d = drive("hdd");
    d.updateInfo();
    // The loop wraps the first list 600 more times, so the number ends up inside 601 lists. Such a
    // value must be dropped, as the entry still has to pass through the property list writer
    // below.
    QVariant deep = QVariantList{1.0};
    for (int i = 0; i < 600; ++i)
        deep = QVariantList{deep};
    const QDateTime date = QDateTime(QDate(2024, 3, 9), QTime(10, 0), orvane::kUtc);
    struct Case {
        QVariant value;
        bool copied;
    };
    // Doubles, integers and dates are taken over with their type. The string of digits and the
    // boolean are refused although QVariant could convert both to a number, so the rule looks at
    // the stored type and not at convertibility.
    const Case cases[] = {
        {501234567.25, true}, {qint64(501234567), true},
        {date, true},         {QStringLiteral("501234567"), false},
        {true, false},        {QVariantMap{{"DAAppearanceTime", 1.0}}, false},
        {deep, false},        {QByteArray("\x01"), false},
    };
    for (const Case& c : cases) {
        const QVariantMap journal{
            {"Devices", QVariantMap{{"sda", QVariantList{QVariantMap{{"DAAppearanceTime", c.value}}}}}}};
        const QVariantMap entry = statusEntry(d, std::nullopt, journal);
        EXPECT_EQ(entry.contains("DAAppearanceTime"), c.copied) << c.value.typeName();
        if (c.copied) {
            EXPECT_EQ(entry.value("DAAppearanceTime"), c.value);
        }
        EXPECT_TRUE(orvane::plist::toXml(entry)) << "the entry can always be written";
    }
}

TEST_F(EntryTest, DriveTypesAndBadSectorMaximum)
{
    inventory.sizes.insert("nvme0n1", 1000);
    struct Case {
        const char* kind;
        const char* device;
        const char* type;
        qint64 maxBad;
    };
    // A drive with 7200 rpm is Rotational and one reporting "Solid State Device" is SSD. The NVMe
    // kind gives Unknown, and it also keeps -1 for bad sectors, where the two ATA kinds report a
    // real 0.
    for (const Case& c : {Case{"hdd", "sda", "Rotational", 0}, Case{"ssd", "sdb", "SSD", 0},
                          Case{"nvme", "nvme0n1", "Unknown", -1}}) {
        BRSMARTDrive& d = drive(QLatin1String(c.kind), QLatin1String(c.device));
        d.updateInfo();
        const QVariantMap entry = statusEntry(d, std::nullopt, {});
        EXPECT_EQ(entry.value("BRDriveType"), QLatin1String(c.type)) << c.kind;
        EXPECT_EQ(entry.value("BRMaxBadSectors"), c.maxBad) << c.kind;
        EXPECT_EQ(entry.value("BRHealth"), QStringLiteral("PASSED")) << c.kind;
        EXPECT_EQ(entry.value("BRHealthMessage").toStringList(), QStringList{"No problems found"});
    }
    // The raw values of attributes 197, 198 and 5 are 0, 3 and 12, and the entry holds the
    // largest, 12. It is neither their sum, 15, nor the value of the first matching row.
    answer("sdc", "A",
           withBanner("ID# ATTRIBUTE_NAME\n197 A 0x0 100 100 0 Old_age Always - 0\n"
                      "198 B 0x0 100 100 0 Old_age Always - 3\n  5 C 0x0 100 100 0 Pre-fail Always - 12\n"));
    BRSMARTDrive& mixed = drive("hdd", "sdc");
    mixed.updateInfo();
    EXPECT_EQ(statusEntry(mixed, std::nullopt, {}).value("BRMaxBadSectors"), qint64(12));
}

TEST_F(EntryTest, TheMacBookAirFalseFailureRule)
{
    // Builds an attribute table with the given number of failing rows, each with value 001 under
    // threshold 010. The list has ten ids, so count must not exceed 10. None of them is 190 or
    // 196, the two attributes that have ignore settings.
    const auto failingRows = [](int count) {
        const int ids[] = {1, 5, 9, 12, 192, 194, 197, 199, 174, 175};
        QByteArray rows = "ID# ATTRIBUTE_NAME\n";
        for (int i = 0; i < count; ++i)
            rows += QByteArray::number(ids[i]) + " Attr 0x0 001 001 010 Pre-fail Always FAILING_NOW 0\n";
        return rows;
    };
    struct Case {
        int failing;
        std::optional<QString> model;
        const char* health;
    };
    // Eight failing rows on a MacBookAir turn the verdict into UNKNOWN, and so do eight rows when
    // the model is not known. Seven rows, or eight on another model, stay FAILED. The cases sit on
    // both sides of the limit so that a shift by one is noticed.
    const Case cases[] = {
        {8, QStringLiteral("MacBookAir6,1"), "UNKNOWN"},
        {7, QStringLiteral("MacBookAir6,1"), "FAILED"},
        {8, std::nullopt, "UNKNOWN"},
        {8, QStringLiteral("MacBookPro11,1"), "FAILED"},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Each case gets its own device, sda to sdd, so that neither the scripted table nor the
        // record of one case reaches the next.
        const QString device = QStringLiteral("sd%1").arg(QChar('a' + n++));
        answer(device, "A", withBanner(failingRows(c.failing)));
        BRSMARTDrive& d = drive("hdd", device);
        d.updateInfo();
        // The drive's own verdict is 3 in all four cases. The rule is applied later, in
        // statusEntry(), and changes the entry's health word.
        ASSERT_EQ(d.driveHealth(), 3);
        const QVariantMap entry = statusEntry(d, c.model, {});
        EXPECT_EQ(entry.value("BRHealth"), QLatin1String(c.health)) << c.failing;
        if (QLatin1String(c.health) == QLatin1String("UNKNOWN")) {
            EXPECT_EQ(entry.value("BRHealthMessage").toStringList(),
                      QStringList{"This drive is the MacBookAir type that erroneously reports failing.."});
        }
    }
}

// ---- the real binary against a described machine and the smartctl stand-in

class FerrowenRun : public ::testing::Test {
protected:
    // The machine starts with no disks and an empty mount table. The empty file matters because
    // ORVANE_MOUNTINFO points to it even in tests that mount nothing.
    void SetUp() override
    {
        sys = root.scratch() + "/sys";
        standin = root.scratch() + "/standin";
        QDir().mkpath(standin);
        QDir().mkpath(sys + "/block");
        writeText(root.scratch() + "/mountinfo", "");
    }
    // A whole disk answered by a fixture kind, optionally with one mounted partition.
    void addDisk(const QString& name, const QString& kind, const QString& mountPoint = {})
    {
        QDir().mkpath(sys + "/block/" + name);
        QFile::link(fixtureFolder() + "/" + kind, standin + "/" + name);
        if (mountPoint.isEmpty())
            return;
        // A partition is a folder inside its disk's folder that contains a file named "partition",
        // as in sysfs. The mount line below then refers to the partition and not to the disk.
        QDir().mkpath(sys + "/block/" + name + "/" + name + "1");
        writeText(sys + "/block/" + name + "/" + name + "1/partition", "1\n");
        QFile info(root.scratch() + "/mountinfo");
        ASSERT_TRUE(info.open(QIODevice::Append));
        // The counter serves as mount id and as minor device number, which keeps both distinct for
        // each mount. The first call with sda and "/" writes "1 1 8:1 / / rw,relatime - ext4
        // /dev/sda1 rw".
        info.write(QStringLiteral("%1 1 8:%1 / %2 rw,relatime - ext4 /dev/%3 rw\n")
                       .arg(++mounts)
                       .arg(mountPoint, name + "1")
                       .toUtf8());
    }
    struct Result {
        int status;
        QString out;
        QString err;
    };
    Result run(const QStringList& arguments)
    {
        QProcess process;
        // Starting from this process's environment passes on whatever is already set for the test,
        // and the variables below are then added or replaced.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("ORVANE_SMARTCTL", smartctl);
        env.insert("SMARTCTL_STANDIN_DIR", standin);
        env.insert("ORVANE_SYSFS", sys);
        env.insert("ORVANE_DEVFS", root.scratch() + "/dev");
        env.insert("ORVANE_MOUNTINFO", root.scratch() + "/mountinfo");
        process.setProcessEnvironment(env);
        if (wrapper.isEmpty())
            process.start(QStringLiteral(ORVANE_FERROWEN), arguments);
        else
            process.start(wrapper.first(), wrapper.mid(1) + QStringList{ORVANE_FERROWEN} + arguments);
        // The wait is limited to 30 seconds, so the deadlines a test sets for smartctl have to add
        // up to less. EXPECT is used because an ASSERT cannot return from a function that has a
        // result.
        EXPECT_TRUE(process.waitForFinished(30000));
        return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
                QString::fromUtf8(process.readAllStandardError())};
    }
    // The file is loaded again on each call, so a value taken after a second run() shows that
    // run's result.
    QVariantMap status() { return orvane::plist::loadDictionary(orvane::paths::smartStatusFile()).value; }
    QString todaysLog()
    {
        return QString::fromUtf8(
            readText(orvane::paths::logFile(QDate::currentDate().toString("yyyy-MM-dd"))));
    }

    // Another stand-in in front of the usual one: its shell text runs first, with the device name
    // in $name.
    void wrapStandin(const QByteArray& script)
    {
        smartctl = root.scratch() + "/smartctl";
        writeText(smartctl, "#!/bin/sh\nfor last; do :; done\nname=${last##*/}\n" + script + "\nexec " +
                                QByteArray(ORVANE_SMARTCTL_STANDIN) + " \"$@\"\n");
        // The file needs the execute permission to be started. Write access stays with the owner,
        // which also matters for root, who runs no smartctl that others could change.
        QFile::setPermissions(smartctl,
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    void setSmartctlTimeout(double seconds)
    {
        // The settings file is written directly, so the value is on disk before the binary starts.
        // A later call replaces the whole dictionary and with it any other setting of this domain.
        ASSERT_TRUE(QDir().mkpath(PreferenceStore::folder()));
        ASSERT_TRUE(orvane::plist::writeFile(PreferenceStore("com.orvane.ferrowen").filePath(),
                                             QVariantMap{{"SmartctlTimeout", seconds}}));
    }
    QStringList smartctlCalls()
    {
        return QString::fromUtf8(readText(standin + "/calls.log")).split('\n', Qt::SkipEmptyParts);
    }

    TempRoot root;
    QString sys;
    QString standin;
    QString smartctl = QStringLiteral(ORVANE_SMARTCTL_STANDIN);
    // Counts the mounts added so far; addDisk() raises it before use, so the first mount is number
    // 1.
    int mounts = 0;
    QStringList wrapper; // a program that runs ferrowen, followed by its arguments
};

TEST_F(FerrowenRun, WithoutArgumentsEverythingGoesToTheDaysLog)
{
    addDisk("sda", "hdd", "/");
    addDisk("sdb", "ssd", "/mnt/data");
    addDisk("sdc", "openfail");
    // A smartctl that prints nothing for sdd: logged on every request, and the drive is kept as one
    // that could not be checked.
    QDir().mkpath(sys + "/block/sdd");
    // A real, empty folder takes the place of the fixture link, so there is no reply to give for
    // any request.
    QDir().mkpath(standin + "/sdd");
    const Result result = run({});
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(result.out.isEmpty());
    EXPECT_TRUE(result.err.isEmpty());
    // sdc is missing because smartctl cannot open it, which makes it unsupported, while sdd stays
    // because nothing was learned about it. The keys come out in sorted order, as QMap keeps them.
    EXPECT_EQ(status().keys(), (QStringList{"sda", "sdb", "sdd"}));
    EXPECT_EQ(status().value("sdd").toMap().value("BRHealth"), QStringLiteral("UNREADABLE"));
    EXPECT_EQ(status().value("sda").toMap().value("BRDriveSerialNumber"), QStringLiteral("WD-WCC6Y3KX1234"));
    EXPECT_TRUE(todaysLog().contains(
        QRegularExpression(R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] \[SMART\] \[\d+\] )",
                           QRegularExpression::MultilineOption)));
    // An ordinary run removes its pid file at the end, unlike a run with -v.
    EXPECT_FALSE(QFileInfo::exists(orvane::paths::ferrowenPidFile()));

    const PreferenceStore settings("com.orvane.ferrowen");
    // The test has set neither of the two settings, so finding them on shows that they are on
    // without any choice by the user.
    EXPECT_TRUE(settings.boolForKey("IgnoreAttribute190"));
    EXPECT_TRUE(settings.boolForKey("IgnoreAttribute196"));
}

// "sudo -E" hands a user's ORVANE_SMARTCTL to root: a smartctl another user could have put there or
// changed is not run, and the drive is one that could not be checked.
TEST_F(FerrowenRun, RootRunsNoSmartctlFromAFolderOthersMayWrite)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "the rule is root's";
    addDisk("sda", "hdd", "/");
    const QString marker = root.scratch() + "/ran";
    // The marker file appears as soon as the wrapper runs, whatever ferrowen makes of its reply.
    // Its absence is therefore proof that the program was not started.
    wrapStandin("echo ran >> '" + marker.toUtf8() + "'");
    const QString open = root.scratch() + "/open";
    QDir().mkpath(open);
    ASSERT_TRUE(QFile::setPermissions(open, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                                QFileDevice::WriteOther | QFileDevice::ExeOther));
    // The program itself can be written by its owner alone, so the folder is the sole reason for
    // the refusal: whoever may write there could swap the file for another.
    ASSERT_TRUE(QFile::rename(smartctl, open + "/smartctl"));
    smartctl = open + "/smartctl";
    const Result result = run({});
    EXPECT_EQ(result.status, 0) << result.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(marker));
    EXPECT_EQ(status().value("sda").toMap().value("BRHealth"), QStringLiteral("UNREADABLE"));
    EXPECT_TRUE(todaysLog().contains("ORVANE_SMARTCTL names " + smartctl +
                                     ", which root does not run: " + open + " can be written by others"))
        << todaysLog().toStdString();

    // The same stand-in in root's own folder runs.
    ASSERT_TRUE(QFile::setPermissions(open, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                                QFileDevice::ExeOther));
    EXPECT_EQ(run({}).status, 0);
    EXPECT_TRUE(QFileInfo::exists(marker));
    EXPECT_EQ(status().value("sda").toMap().value("BRHealth"), QStringLiteral("PASSED"));
}

// The three lines go to standard error and no drive is examined, so there is no status file
// afterwards. The pid file does remain in this mode.
TEST_F(FerrowenRun, VersionOnly)
{
    const Result result = run({"-v"});
    EXPECT_EQ(result.status, 0);
    const QStringList lines = result.err.split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[0].endsWith("] Ferrowen CLI Version 1.2.7 Build 1C036"));
    EXPECT_TRUE(lines[2].contains("] Complete details at "));
    EXPECT_FALSE(QFileInfo::exists(orvane::paths::smartStatusFile()));
    EXPECT_TRUE(QFileInfo::exists(orvane::paths::ferrowenPidFile())) << "left behind by -v";
}

TEST_F(FerrowenRun, OutputFlagShowsTheDictionaryAndDashDMustComeFirst)
{
    addDisk("sda", "hdd");
    addDisk("sdb", "nvme");
    // With -vv in front, -d is not taken as the request for one drive. The name disk0 matches no
    // disk here, yet the run succeeds and reports both disks. The output flag also moves the
    // messages from the day's log to standard error.
    const Result result = run({"-vv", "-d", "disk0"});
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(result.err.contains("plist output: {"));
    EXPECT_EQ(status().keys(), (QStringList{"sda", "sdb"}));
    EXPECT_TRUE(todaysLog().isEmpty());
}

TEST_F(FerrowenRun, OneDriveIsMergedIntoTheExistingFile)
{
    addDisk("sdb", "ssd");
    // disk0 has no disk behind it, so its entry can survive only by being carried over from the
    // old file. The extra key "Marker" shows that the entry is kept whole and not rebuilt from
    // known keys.
    const QVariantMap kept{{"BRHealth", "PASSED"}, {"Marker", "untouched"}};
    orvane::plist::writeFile(orvane::paths::smartStatusFile(),
                             QVariantMap{{"disk0", kept}, {"sdb", QVariantMap{{"BRHealth", "FAILED"}}}});
    EXPECT_EQ(run({"-d", "sdb"}).status, 0);
    EXPECT_EQ(status().value("disk0").toMap(), kept);
    EXPECT_EQ(status().value("sdb").toMap().value("BRHealth"), QStringLiteral("PASSED"));

    // A file that cannot be read as a property list counts as having no entries: the run succeeds
    // and writes a new file with the one drive.
    writeText(orvane::paths::smartStatusFile(), "not a plist");
    EXPECT_EQ(run({"-d", "sdb"}).status, 0);
    EXPECT_EQ(status().keys(), QStringList{"sdb"});

    addDisk("sdz", "openfail");
    EXPECT_EQ(run({"-d", "sdz"}).status, 0);
    // A drive asked for by name keeps its entry even when it is unsupported, whereas the full scan
    // leaves such a drive out.
    EXPECT_EQ(status().value("sdz").toMap().value("BRHealth"), QStringLiteral("UNSUPPORTED"));
    EXPECT_EQ(status().value("sdz").toMap().size(), 8);

    const Result missing = run({"-d"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_TRUE(missing.err.contains("Error: -d option requires location argument"));
}

TEST_F(FerrowenRun, DashDTakesTheLastComponentAndRefusesAnEmptyName)
{
    addDisk("sdb", "ssd");
    struct Case {
        const char* given;
        int status;
    };
    // Trailing slashes are dropped before the last component is taken, so "sdb//" and "/dev/sdb"
    // both give sdb. For "", "/" and "//" nothing is left, and the run fails as if the argument
    // were missing.
    const Case cases[] = {{"sdb/", 0}, {"/dev/sdb", 0}, {"sdb//", 0}, {"", 1}, {"/", 1}, {"//", 1}};
    for (const Case& c : cases) {
        // Removing the file first ties its presence or absence below to this case and not to the
        // one before.
        QFile::remove(orvane::paths::smartStatusFile());
        const Result result = run({"-d", QString::fromUtf8(c.given)});
        EXPECT_EQ(result.status, c.status) << c.given;
        if (c.status == 0) {
            EXPECT_EQ(status().keys(), QStringList{"sdb"}) << c.given;
        } else {
            EXPECT_FALSE(QFileInfo::exists(orvane::paths::smartStatusFile())) << c.given;
            EXPECT_TRUE(result.err.contains("Error: -d option requires location argument")) << c.given;
        }
    }
}

TEST_F(FerrowenRun, VirtualDevicesOfADescribedMachineAreNeverExamined)
{
    // sda carries the root file system through LVM (dm-0 on sda3); snap packages and a disk image
    // are mounted from loop devices, one of them through device-mapper.
    addDisk("sda", "hdd");
    QDir().mkpath(sys + "/block/sda/sda3");
    writeText(sys + "/block/sda/sda3/partition", "3\n");
    for (const char* device : {"dm-0", "dm-1", "loop0", "loop1"})
        QDir().mkpath(sys + "/block/" + device);
    // The slaves folders say what a mapped device rests on: dm-0 leads through sda3 to the disk
    // sda, and dm-1 leads to loop1, behind which there is no disk.
    QDir().mkpath(sys + "/block/dm-0/slaves/sda3");
    QDir().mkpath(sys + "/block/dm-1/slaves/loop1");
    writeText(root.scratch() + "/mountinfo", "21 1 253:0 / / rw - ext4 /dev/dm-0 rw\n"
                                             "22 1 7:0 / /snap/core/1 ro - squashfs /dev/loop0 ro\n"
                                             "23 1 253:1 / /mnt/image rw - ext4 /dev/dm-1 rw\n");
    PreferenceStore settings("com.orvane.ferrowen");
    // With unsupported drives shown, a virtual device that was examined by mistake could not
    // vanish from the result as unsupported. The setting must be synchronized before run(), since
    // the binary reads it from disk.
    settings.setBool("ShowUnsupportedDrives", true);
    ASSERT_TRUE(settings.synchronize());

    EXPECT_EQ(run({}).status, 0);
    EXPECT_EQ(status().keys(), QStringList{"sda"});
    for (const QString& call : smartctlCalls())
        EXPECT_TRUE(call.endsWith("/dev/sda")) << call.toStdString();
    // The loop above also passes when there are no calls at all, so this check is needed to give
    // it meaning.
    EXPECT_FALSE(smartctlCalls().isEmpty());
}

TEST_F(FerrowenRun, AHangingOrEndlessSmartctlIsStoppedAndTheRunGoesOn)
{
    // sdb's smartctl never answers, sdc's never stops printing; each is stopped at its first run
    // (and everything it started with it), and the run goes on with the next drive. The two are
    // run apart: on a busy machine an endless printer may not reach the output limit before a short
    // deadline.
    addDisk("sda", "hdd");
    addDisk("sdb", "hdd");
    const QString pids = root.scratch() + "/pids";
    // For sdb the shell starts a background sleep, records its process id and waits, so there is a
    // child to be stopped along with the shell. For sdc, exec turns the shell itself into the
    // endless printer. Any other name falls through to the normal replies.
    wrapStandin("case $name in\n"
                "  sdb) sleep 60 & echo $! >> " +
                pids.toUtf8() +
                "; wait ;;\n"
                "  sdc) exec yes 'SMART overall-health self-assessment test result: PASSED' ;;\n"
                "esac");
    setSmartctlTimeout(0.5);
    Result result = run({});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(status().value("sda").toMap().value("BRHealth"), QStringLiteral("PASSED"));
    QString log = todaysLog();
    EXPECT_TRUE(log.contains("smartctl did not finish within 0.5 seconds for /dev/sdb")) << log.toStdString();
    EXPECT_EQ(log.count("smartctl did not finish"), 1) << "the drive's other requests were skipped";

    // The stand-in's own child went with it.
    const QStringList started = QString::fromUtf8(readText(pids)).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(started.size(), 1);
    const QByteArray state = readText("/proc/" + started.first() + "/stat");
    // An empty text means the process is gone. State Z is accepted too, because a killed process
    // stays listed until its parent collects it.
    EXPECT_TRUE(state.isEmpty() || state.contains(") Z ")) << state.constData();

    // With sdb's folder gone the second run does not meet the hanging drive again. The log is
    // appended to, so it still holds the first run's message, which is why the second count looks
    // for different words.
    QDir(sys + "/block/sdb").removeRecursively();
    addDisk("sdc", "hdd");
    // Ten minutes is far beyond run()'s 30 seconds, so here the stop can come only from the output
    // limit, 16777216 bytes or 16 MiB.
    setSmartctlTimeout(600);
    result = run({});
    EXPECT_EQ(result.status, 0);
    log = todaysLog();
    EXPECT_TRUE(log.contains("smartctl printed more than 16777216 bytes for /dev/sdc")) << log.toStdString();
    EXPECT_EQ(log.count("smartctl printed more than"), 1) << "the drive's other requests were skipped";
}

TEST_F(FerrowenRun, EveryDriveFoundKeepsAnEntryWhateverSmartctlDoes)
{
    // One drive for each way smartctl can fail to deliver a report, and what the status file then
    // holds for it. A drive smartctl reports it cannot reach (sdm) does not support SMART and is
    // left out as before; every other drive keeps an entry that never says PASSED.
    struct Case {
        const char* disk;
        const char* kind;    // the fixture answering whatever the shell below lets through
        const char* shell;   // run first for this drive ($1 is smartctl's first option)
        const char* health;  // nullptr: no entry
        const char* message; // the start of the entry's last message
        const char* logged;  // a log line naming the drive
    };
    // The first failed request decides the wording: sdb hangs at -i, while sdc passes -i and hangs
    // at -A. sdd hangs in the same place but already has a failed self-test on record, so it is
    // FAILING and not UNREADABLE. A report that arrives as text but has no verdict, as for sdj to
    // sdl, gives UNKNOWN and no "Could not check" message.
    const Case cases[] = {
        {"sda", "hdd", "", "PASSED", "No problems found", nullptr},
        {"sdb", "hdd", "sleep 60 & wait; exit", "UNREADABLE",
         "Could not check this drive: smartctl -i did not finish within 2 seconds",
         "smartctl did not finish within 2 seconds for /dev/sdb"},
        {"sdc", "hdd", "[ \"$1\" = -A ] && { sleep 60 & wait; exit; }", "UNREADABLE",
         "Could not check this drive: smartctl -A did not finish within 2 seconds",
         "smartctl did not finish within 2 seconds for /dev/sdc"},
        {"sdd", "failing", "[ \"$1\" = -A ] && { sleep 60 & wait; exit; }", "FAILING",
         "Could not check this drive: smartctl -A did not finish within 2 seconds",
         "smartctl did not finish within 2 seconds for /dev/sdd"},
        {"sde", "hdd", "printf 'smartctl \\377\\376\\n\\200\\201\\n\\n'; exit 0", "UNREADABLE",
         "Could not check this drive: smartctl -i printed bytes that are not text",
         "Could not check /dev/sde: smartctl -i printed bytes that are not text."},
        {"sdf", "hdd", "head -c 3000 /dev/urandom; exit 0", "UNREADABLE",
         "Could not check this drive: smartctl -i printed bytes that are not text",
         "Could not check /dev/sdf: smartctl -i printed bytes that are not text."},
        {"sdg", "hdd", "kill -SEGV $$", "UNREADABLE",
         "Could not check this drive: smartctl -i was ended by signal 11",
         "Could not check /dev/sdg: smartctl -i was ended by signal 11."},
        {"sdh", "hdd", "exit 0", "UNREADABLE", "Could not check this drive: smartctl -i gave no report",
         "Could not check /dev/sdh: smartctl -i gave no report"},
        {"sdi", "hdd", "[ \"$1\" = -l ] && [ \"$2\" = error ] && { printf 'cut'; exit 0; }", "UNREADABLE",
         "Could not check this drive: smartctl -l error gave no report",
         "Could not check /dev/sdi: smartctl -l error gave no report"},
        // The health report cut after its banner, or without its result line: the verdict is unknown.
        {"sdj", "hdd", "[ \"$1\" = -H ] && { printf 'smartctl 7.3\\nCopyright (C) 2002-22\\n\\n'; exit 0; }",
         "UNKNOWN", "There was a problem finding the health of this drive.", nullptr},
        {"sdk", "hdd",
         "[ \"$1\" = -H ] && { printf 'smartctl 7.3\\nCopyright\\n\\n=== START OF READ SMART DATA SECTION "
         "===\\n'; exit 0; }",
         "UNKNOWN", "There was a problem finding the health of this drive.", nullptr},
        // Text that is no report at all: nothing is found, nothing passes.
        {"sdl", "hdd", "printf 'a\\nb\\nc\\nd\\ne\\n'; exit 0", "UNKNOWN",
         "There was a problem finding the health of this drive.", nullptr},
        {"sdm", "openfail", "", nullptr, nullptr, nullptr},
    };
    QByteArray script = "case $name in\n";
    QStringList expectedKeys;
    for (const Case& c : cases) {
        addDisk(QLatin1String(c.disk), QLatin1String(c.kind));
        // Each drive with a serial number of its own: drives reporting one serial are merged.
        const QString answers = standin + "/" + c.disk;
        // Removing the link leaves the fixture folder it points to untouched. The copies below
        // then go into a real folder that belongs to this disk.
        ASSERT_TRUE(QFile::remove(answers));
        ASSERT_TRUE(QDir().mkpath(answers));
        for (const QFileInfo& file : QDir(fixtureFolder() + "/" + c.kind).entryInfoList(QDir::Files))
            writeText(answers + "/" + file.fileName(),
                      readText(file.filePath())
                          .replace("Serial Number:    ", "Serial Number:    " + QByteArray(c.disk) + "-"));
        script += QByteArray("  ") + c.disk + ") " + c.shell + " ;;\n";
        // The cases are listed in the order of their disk names, so this list matches the sorted
        // keys of the status file without further sorting. A new case must keep that order.
        if (c.health)
            expectedKeys.append(QLatin1String(c.disk));
    }
    wrapStandin(script + "esac");
    // The messages expected above contain "2 seconds", so the two must change together. Three
    // drives hang once each, which costs about 6 seconds even one after another and stays under
    // run()'s limit.
    setSmartctlTimeout(2);

    const Result result = run({});
    EXPECT_EQ(result.status, 0);
    const QVariantMap written = status();
    EXPECT_EQ(written.keys(), expectedKeys);
    const QString log = todaysLog();
    for (const Case& c : cases) {
        if (!c.health)
            continue;
        const QVariantMap entry = written.value(QLatin1String(c.disk)).toMap();
        EXPECT_EQ(entry.value("BRHealth"), QLatin1String(c.health))
            << c.disk << ": " << entry.value("BRHealthMessage").toStringList().join(" | ").toStdString();
        const QStringList messages = entry.value("BRHealthMessage").toStringList();
        // The last message is compared because earlier findings come first: sdd lists "Failed
        // selftest status" before the line about the missing report.
        EXPECT_TRUE(!messages.isEmpty() && messages.last().startsWith(QLatin1String(c.message)))
            << c.disk << ": " << messages.join(" | ").toStdString();
        for (const char* key : {"BRErrorCount", "BRMaxBadSectors", "BRDrivePowerOnHours",
                                "BRUncorrectedErrors", "BRLastErrorPowerOnHours", "BRDriveType"})
            EXPECT_TRUE(entry.contains(key)) << c.disk << " " << key;
        if (c.logged) {
            EXPECT_TRUE(log.contains(QLatin1String(c.logged))) << c.disk;
        }
    }
    // What was read before a report went missing stays in the entry.
    EXPECT_EQ(written.value("sdc").toMap().value("BRDriveSerialNumber"),
              QStringLiteral("sdc-WD-WCC6Y3KX1234"));
    EXPECT_EQ(written.value("sdd").toMap().value("BRHealthMessage").toStringList().first(),
              QStringLiteral("Failed selftest status"));
}

TEST_F(FerrowenRun, AFailedStatusWriteIsLoggedAndFailsTheRun)
{
    addDisk("sda", "hdd");
    // A folder where the file should be: the rename over it fails.
    ASSERT_TRUE(QDir().mkpath(orvane::paths::smartStatusFile()));
    const Result result = run({});
    // The exit status tells the caller of the failure, and the log keeps the data that could not
    // be stored.
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(todaysLog().contains("Erroring writing plist."));
    EXPECT_TRUE(todaysLog().contains("Plist data: "));
    EXPECT_TRUE(QFileInfo(orvane::paths::smartStatusFile()).isDir());
}

TEST_F(FerrowenRun, OnAFullDiskAFailedStatusWriteReachesTheSystemJournal)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "a full disk and a private journal socket need root";
    addDisk("sda", "hdd");
    // The journal's socket is this test's own, in a mount namespace of ferrowen's alone.
    const QByteArray socketPath = QFile::encodeName(root.scratch() + "/journal.socket");
    // The socket is bound before ferrowen starts, so its messages wait in the queue until they are
    // read. SOCK_CLOEXEC keeps the descriptor from being passed on to the programs started below.
    const int journal = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(journal, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The strict comparison leaves room for the closing zero byte, which is already there because
    // the structure starts out zeroed.
    ASSERT_LT(size_t(socketPath.size()), sizeof address.sun_path);
    memcpy(address.sun_path, socketPath.constData(), size_t(socketPath.size()));
    ASSERT_EQ(bind(journal, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    // After "sh -c" and the script, the next argument becomes $0, here the socket path, and the
    // rest becomes "$@", the ferrowen command that run() appends. A fresh tmpfs covers /run, and
    // an empty file is created first because a bind mount needs an existing target.
    wrapper = {"unshare",
               "--mount",
               "--propagation",
               "private",
               "sh",
               "-c",
               "mount -t tmpfs tmpfs /run && mkdir -p /run/systemd/journal && "
               ": > /run/systemd/journal/socket && mount --bind \"$0\" /run/systemd/journal/socket && "
               "exec \"$@\"",
               QString::fromLocal8Bit(socketPath)};
    // Neither the status file nor the day's log can grow.
    TinyDisk status(orvane::paths::localInfoFolder());
    TinyDisk logs(orvane::paths::logsFolder());
    ASSERT_TRUE(status.mounted() && logs.mounted());
    // Both disks are filled once they are mounted. With the log full as well, the message about
    // the failed write cannot land there, and the journal is where it has to appear.
    status.fill();
    logs.fill();

    EXPECT_EQ(run({}).status, 1);
    QByteArray received;
    char datagram[65536];
    // By now ferrowen has ended and its datagrams are queued. MSG_DONTWAIT makes recv fail once
    // the queue is empty, which ends the loop instead of blocking. The newline added after each
    // datagram separates it from the next.
    for (ssize_t size; (size = recv(journal, datagram, sizeof datagram, MSG_DONTWAIT)) > 0;)
        received += QByteArray(datagram, qsizetype(size)) + '\n';
    close(journal);
    EXPECT_TRUE(received.contains("MESSAGE=Erroring writing plist.\n")) << received.constData();
    // Priority 3 is the syslog level for errors.
    EXPECT_TRUE(received.contains("PRIORITY=3\n")) << received.constData();
    EXPECT_TRUE(received.contains("SYSLOG_IDENTIFIER=ferrowen\n")) << received.constData();
    EXPECT_FALSE(QFileInfo::exists(orvane::paths::smartStatusFile()));
}

// Finding no drive is an error, so the old file keeps its content byte for byte, even though
// "previous" is no property list.
TEST_F(FerrowenRun, NoDriveAtAllLeavesTheFileAlone)
{
    writeText(orvane::paths::smartStatusFile(), "previous");
    EXPECT_EQ(run({}).status, 1);
    EXPECT_TRUE(todaysLog().contains("Ferrowen CLI Version 1.2.7 Build 1C036"));
    EXPECT_TRUE(todaysLog().contains("Exception occured in updating drives. "));
    EXPECT_EQ(readText(orvane::paths::smartStatusFile()), QByteArray("previous"));
}

// Here a drive was found and then left out as unsupported. That counts as a successful run, so an
// empty dictionary is written, unlike the case with no drive at all.
TEST_F(FerrowenRun, AllDrivesDroppedWritesAnEmptyDictionary)
{
    addDisk("sda", "openfail");
    EXPECT_EQ(run({}).status, 0);
    EXPECT_TRUE(QFileInfo::exists(orvane::paths::smartStatusFile()));
    EXPECT_TRUE(status().isEmpty());
    EXPECT_TRUE(todaysLog().contains("No supported drives found"));
}

// The run must fail when the folder for the status file is gone; -vv sends the messages to
// standard error.
TEST_F(FerrowenRun, AMissingStatusFolderIsReported)
{
    addDisk("sda", "hdd");
    QDir(orvane::paths::localInfoFolder()).removeRecursively();
    EXPECT_EQ(run({"-vv"}).status, 1);
    EXPECT_FALSE(QFileInfo::exists(orvane::paths::smartStatusFile()));
}

TEST_F(FerrowenRun, TheDaysLogIsAppended)
{
    addDisk("sda", "openfail"); // "No supported drives found" on every run
    run({});
    // The size is taken between two equal runs. A log that was started afresh would come out at
    // about the same size, so strict growth shows that the second run added to the first.
    const qsizetype first = todaysLog().size();
    run({});
    EXPECT_GT(todaysLog().size(), first);
}
