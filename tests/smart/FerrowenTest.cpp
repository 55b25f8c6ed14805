#include "Ferrowen.h"
#include "Paths.h"
#include "PropertyList.h"
#include "SmartTestSupport.h"

#include <QProcess>
#include <QRegularExpression>

using EntryTest = DriveFixture;

TEST_F(EntryTest, EveryKeyOfAnEntry)
{
    BRSMARTDrive& d = drive("failing");
    d.updateInfo();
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
    for (const char* key :
         {"BRMaxBadSectors", "BRDrivePowerOnHours", "BRUncorrectedErrors", "BRLastErrorPowerOnHours"})
        EXPECT_EQ(entry.value(key), qint64(-1)) << key;
    EXPECT_EQ(entry.value("BRDriveType"), QStringLiteral("SSD")) << "no rotation rate";
    EXPECT_FALSE(entry.contains("BRDriveSerialNumber"));
    EXPECT_FALSE(entry.contains("DAAppearanceTime"));

    for (const QVariantMap& journal :
         {QVariantMap{{"Devices", QVariantMap{{"sda", QVariantList{}}}}},
          QVariantMap{{"Devices", QStringLiteral("x")}},
          QVariantMap{{"Devices", QVariantMap{{"sda", QVariantList{QVariantMap{}}}}}}})
        EXPECT_FALSE(statusEntry(unsupported, std::nullopt, journal).contains("DAAppearanceTime"));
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
    answer("sdc", "A",
           withBanner("ID# ATTRIBUTE_NAME\n197 A 0x0 100 100 0 Old_age Always - 0\n"
                      "198 B 0x0 100 100 0 Old_age Always - 3\n  5 C 0x0 100 100 0 Pre-fail Always - 12\n"));
    BRSMARTDrive& mixed = drive("hdd", "sdc");
    mixed.updateInfo();
    EXPECT_EQ(statusEntry(mixed, std::nullopt, {}).value("BRMaxBadSectors"), qint64(12));
}

TEST_F(EntryTest, TheMacBookAirFalseFailureRule)
{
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
    const Case cases[] = {
        {8, QStringLiteral("MacBookAir6,1"), "UNKNOWN"},
        {7, QStringLiteral("MacBookAir6,1"), "FAILED"},
        {8, std::nullopt, "UNKNOWN"},
        {8, QStringLiteral("MacBookPro11,1"), "FAILED"},
    };
    int n = 0;
    for (const Case& c : cases) {
        const QString device = QStringLiteral("sd%1").arg(QChar('a' + n++));
        answer(device, "A", withBanner(failingRows(c.failing)));
        BRSMARTDrive& d = drive("hdd", device);
        d.updateInfo();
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
        QDir().mkpath(sys + "/block/" + name + "/" + name + "1");
        writeText(sys + "/block/" + name + "/" + name + "1/partition", "1\n");
        QFile info(root.scratch() + "/mountinfo");
        ASSERT_TRUE(info.open(QIODevice::Append));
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
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("ORVANE_SMARTCTL", QStringLiteral(ORVANE_SMARTCTL_STANDIN));
        env.insert("SMARTCTL_STANDIN_DIR", standin);
        env.insert("ORVANE_SYSFS", sys);
        env.insert("ORVANE_DEVFS", root.scratch() + "/dev");
        env.insert("ORVANE_MOUNTINFO", root.scratch() + "/mountinfo");
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(ORVANE_FERROWEN), arguments);
        EXPECT_TRUE(process.waitForFinished(30000));
        return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
                QString::fromUtf8(process.readAllStandardError())};
    }
    QVariantMap status() { return orvane::plist::readDictionary(orvane::paths::smartStatusFile()).value; }
    QString todaysLog()
    {
        return QString::fromUtf8(
            readText(orvane::paths::logFile(QDate::currentDate().toString("yyyy-MM-dd"))));
    }

    TempRoot root;
    QString sys;
    QString standin;
    int mounts = 0;
};

TEST_F(FerrowenRun, WithoutArgumentsEverythingGoesToTheDaysLog)
{
    addDisk("sda", "hdd", "/");
    addDisk("sdb", "ssd", "/mnt/data");
    addDisk("sdc", "openfail");
    const Result result = run({});
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(result.out.isEmpty());
    EXPECT_TRUE(result.err.isEmpty());
    EXPECT_EQ(status().keys(), (QStringList{"sda", "sdb"}));
    EXPECT_EQ(status().value("sda").toMap().value("BRDriveSerialNumber"), QStringLiteral("WD-WCC6Y3KX1234"));
    EXPECT_TRUE(todaysLog().contains(
        QRegularExpression(R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] \[SMART\] \[\d+\] )",
                           QRegularExpression::MultilineOption)));
    EXPECT_FALSE(QFileInfo::exists(orvane::paths::ferrowenPidFile()));

    const PreferenceStore settings("com.orvane.ferrowen");
    EXPECT_TRUE(settings.boolForKey("IgnoreAttribute190"));
    EXPECT_TRUE(settings.boolForKey("IgnoreAttribute196"));
}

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
    const Result result = run({"-vv", "-d", "disk0"});
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(result.err.contains("plist output: {"));
    EXPECT_EQ(status().keys(), (QStringList{"sda", "sdb"}));
    EXPECT_TRUE(todaysLog().isEmpty());
}

TEST_F(FerrowenRun, OneDriveIsMergedIntoTheExistingFile)
{
    addDisk("sdb", "ssd");
    const QVariantMap kept{{"BRHealth", "PASSED"}, {"Marker", "untouched"}};
    orvane::plist::writeFile(orvane::paths::smartStatusFile(),
                             QVariantMap{{"disk0", kept}, {"sdb", QVariantMap{{"BRHealth", "FAILED"}}}});
    EXPECT_EQ(run({"-d", "sdb"}).status, 0);
    EXPECT_EQ(status().value("disk0").toMap(), kept);
    EXPECT_EQ(status().value("sdb").toMap().value("BRHealth"), QStringLiteral("PASSED"));

    writeText(orvane::paths::smartStatusFile(), "not a plist");
    EXPECT_EQ(run({"-d", "sdb"}).status, 0);
    EXPECT_EQ(status().keys(), QStringList{"sdb"});

    addDisk("sdz", "openfail");
    EXPECT_EQ(run({"-d", "sdz"}).status, 0);
    EXPECT_EQ(status().value("sdz").toMap().value("BRHealth"), QStringLiteral("UNSUPPORTED"));
    EXPECT_EQ(status().value("sdz").toMap().size(), 8);

    const Result missing = run({"-d"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_TRUE(missing.err.contains("Error: -d option requires location argument"));
}

TEST_F(FerrowenRun, NoDriveAtAllLeavesTheFileAlone)
{
    writeText(orvane::paths::smartStatusFile(), "previous");
    EXPECT_EQ(run({}).status, 1);
    EXPECT_TRUE(todaysLog().contains("Ferrowen CLI Version 1.2.7 Build 1C036"));
    EXPECT_TRUE(todaysLog().contains("Exception occured in updating drives. "));
    EXPECT_EQ(readText(orvane::paths::smartStatusFile()), QByteArray("previous"));
}

TEST_F(FerrowenRun, AllDrivesDroppedWritesAnEmptyDictionary)
{
    addDisk("sda", "openfail");
    EXPECT_EQ(run({}).status, 0);
    EXPECT_TRUE(QFileInfo::exists(orvane::paths::smartStatusFile()));
    EXPECT_TRUE(status().isEmpty());
    EXPECT_TRUE(todaysLog().contains("No supported drives found"));
}

TEST_F(FerrowenRun, AMissingStatusFolderIsReported)
{
    addDisk("sda", "hdd");
    QDir(orvane::paths::localInfoFolder()).removeRecursively();
    EXPECT_EQ(run({"-vv"}).status, 1);
    EXPECT_FALSE(QFileInfo::exists(orvane::paths::smartStatusFile()));
}

TEST_F(FerrowenRun, TheDaysLogIsAppended)
{
    addDisk("sda", "hdd", "/"); // an unlabelled root logs a line
    run({});
    const qsizetype first = todaysLog().size();
    run({});
    EXPECT_GT(todaysLog().size(), first);
}
