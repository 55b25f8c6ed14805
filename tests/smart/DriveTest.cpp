/*
 * Drives BRSMARTDrive in this process against scripted smartctl replies, then checks what it
 * parsed, which error it kept and which command lines it asked for. The fixture supplies the
 * replies per device and request: drive() picks a prepared kind, answer() scripts one request, and
 * runner.calls records the argument lists in order. Most tests call a single parse step so that
 * its effect stands alone, while updateInfo() runs the whole sequence. The last test carries a
 * finished record on into statusEntry(), where the parsed state becomes a health word.
 */
#include "Ferrowen.h"
#include "SmartTestSupport.h"

#include <unistd.h>

using DriveTest = DriveFixture;

TEST_F(DriveTest, IdentityOfEachDriveKind)
{
    // The nvme0n1 capacity expected below matches this size: 500107862016 bytes divided by 10^9
    // gives 500.1 GB. The two ATA kinds expect capacities with other rounding, 1.00 TB and 500 GB.
    inventory.sizes.insert(QStringLiteral("nvme0n1"), 500107862016ULL);
    struct Case {
        const char* kind;
        const char* device;
        const char* model;
        const char* serial;
        const char* capacity;
        const char* rotation;
        std::optional<QString> ata;
        bool nvme;
    };
    const Case cases[] = {
        {"hdd", "sda", "WDC WD10EZEX-08WN4A0", "WD-WCC6Y3KX1234", "1.00 TB", "7200 rpm", QStringLiteral("3"),
         false},
        {"ssd", "sdb", "Samsung SSD 860 EVO 500GB", "S3Z2NB0K123456A", "500 GB", "Solid State Device",
         QStringLiteral("4"), false},
        {"nvme", "nvme0n1", "Samsung SSD 970 EVO Plus 500GB", "S4EVNX0N987654B", "500.1 GB", "NVMe SSD",
         std::nullopt, true},
    };
    for (const Case& c : cases) {
        BRSMARTDrive& d = drive(QLatin1String(c.kind), QLatin1String(c.device));
        d.parseInfo();
        EXPECT_EQ(d.driveModel(), QLatin1String(c.model)) << c.kind;
        EXPECT_EQ(d.driveSerialNumber(), QLatin1String(c.serial)) << c.kind;
        EXPECT_EQ(d.driveCapacity(), QLatin1String(c.capacity)) << c.kind;
        EXPECT_EQ(d.driveRotationRate(), QLatin1String(c.rotation)) << c.kind;
        EXPECT_EQ(d.driveATAVersion(), c.ata) << c.kind;
        EXPECT_EQ(d.driveIsNVMe(), c.nvme) << c.kind;
        EXPECT_TRUE(d.smartSupported()) << c.kind;
    }
}

// With two Serial Number lines the earlier one wins. The values are also cut down: "ATA8-ACS
// T13/1699-D revision 4c" becomes "8", and the capacity is the text inside the brackets, "500 GB".
// A label that does not occur, here the rotation rate, leaves its optional empty instead of
// holding an empty string.
TEST_F(DriveTest, IdentityLabelsTakeTheFirstLineThatHasThem)
{
    answer("sda", "i",
           withBanner("Device Model:      APPLE SSD SM0256F\n"
                      "Serial Number:    FIRST\n"
                      "Serial Number:    SECOND\n"
                      "ATA Version is:   ATA8-ACS T13/1699-D revision 4c\n"
                      "SATA Version is:  SATA 2.6, 3.0 Gb/s\n"
                      "User Capacity:    500,107,862,016 bytes [500 GB]\n"));
    BRSMARTDrive& d = drive("none");
    d.parseInfo();
    EXPECT_EQ(d.driveModel(), QStringLiteral("APPLE SSD SM0256F"));
    EXPECT_EQ(d.driveSerialNumber(), QStringLiteral("FIRST"));
    EXPECT_EQ(d.driveATAVersion(), QStringLiteral("8"));
    EXPECT_EQ(d.driveSATAVersion(), QStringLiteral("SATA 2.6, 3.0 Gb/s"));
    EXPECT_EQ(d.driveCapacity(), QStringLiteral("500 GB"));
    EXPECT_FALSE(d.driveRotationRate());
}

TEST_F(DriveTest, AnUnreadableIdentityLineStopsOnlyTheIdentityStep)
{
    LogCapture log;
    // The serial label has no value after it, which ends parseInfo() at that line. The model read
    // before it stays, the firmware after it is not reached, and updateInfo() still goes on to
    // health and attributes, which come from the hdd answers.
    answer("sda", "i", withBanner("Device Model:     KEPT\nSerial Number:\nFirmware Version: LOST\n"));
    BRSMARTDrive& d = drive("hdd");
    d.updateInfo();
    EXPECT_EQ(d.driveModel(), QStringLiteral("KEPT"));
    EXPECT_FALSE(d.driveFirmwareVersion());
    EXPECT_TRUE(log.contains(QStringLiteral("Exception occured in parseInfo- NSRangeException: ")));
    EXPECT_EQ(d.driveHealth(), 1) << "the later steps still ran";
    EXPECT_EQ(d.drivePowerOnHours(), 8812);
}

TEST_F(DriveTest, SmartDisabledIsSwitchedOnOncePerLine)
{
    BRSMARTDrive& d = drive("disabled");
    d.parseInfo();
    int enables = 0;
    // Each comparison adds 0 or 1, so enables counts the calls whose first two arguments are "-s
    // on". Comparing just those two leaves the device path and any further arguments out of the
    // match.
    for (const QStringList& call : runner.calls)
        enables += call.mid(0, 2) == QStringList{"-s", "on"};
    EXPECT_EQ(enables, 1);
}

TEST_F(DriveTest, OverallHealthFromTheResultLine)
{
    struct Case {
        QByteArray body;
        int health;
    };
    // The verdict codes are 1 for PASSED, 3 for FAILED! and 0 for everything else, including an
    // unfamiliar word, a report without the result line and a report that ends after its header.
    const Case cases[] = {
        {"=== START ===\nSMART overall-health self-assessment test result: PASSED\n", 1},
        {"=== START ===\nSMART overall-health self-assessment test result: FAILED!\n", 3},
        {"=== START ===\nSMART overall-health self-assessment test result: UNKNOWN\n", 0},
        {"=== START ===\nno verdict here\n", 0},
        {"=== START ===\n", 0},
    };
    for (const Case& c : cases) {
        answer("sda", "H", withBanner(c.body));
        BRSMARTDrive& d = drive("none");
        d.parseHealth();
        EXPECT_EQ(d.driveHealth(), c.health) << c.body.constData();
    }
}

TEST_F(DriveTest, ErrorLinesOnlyCountInTheirPlace)
{
    struct Case {
        QByteArray output;
        bool supported;
        std::optional<QString> error;
    };
    const QByteArray openFailure = "Smartctl open device: /dev/sda failed: No such device\n";
    // Position decides whether a line counts as an error. The open failure directly after the
    // banner makes the drive unsupported, but the same text after two "===" lines is passed over
    // and the output is returned. A failed mandatory command is still recognised after one such
    // line. Output of a single line has nothing to quote, so the error becomes "unknown error".
    const Case cases[] = {
        {withBanner(openFailure), false, QString::fromLatin1(openFailure.trimmed())},
        {withBanner("=== one ===\n=== two ===\n" + openFailure + "Model Family: X\n"), true, std::nullopt},
        {withBanner("Read Device Identity Failed: Device Read Identity Failed\n"), false,
         QStringLiteral("Read Device Identity Failed: Device Read Identity Failed")},
        {withBanner("=== x ===\nA mandatory SMART command failed: exiting.\n"), false,
         QStringLiteral("A mandatory SMART command failed: exiting.")},
        {"one line\n", false, QStringLiteral("unknown error")},
        {withBanner(
             "/dev/vda: Unable to detect device type\nPlease specify device type with the -d option.\n"),
         false, QStringLiteral("/dev/vda: Unable to detect device type")},
    };
    for (const Case& c : cases) {
        answer("sda", "i", c.output);
        BRSMARTDrive& d = drive("none");
        d.setArgumentCode(kRequestIdentity);
        const std::optional<QStringList> lines = d.runSMARTbinary(false);
        EXPECT_EQ(lines.has_value(), c.supported) << c.output.constData();
        EXPECT_EQ(d.smartSupported(), c.supported) << c.output.constData();
        EXPECT_EQ(d.smartError(), c.error) << c.output.constData();
    }
}

TEST_F(DriveTest, EveryDeviceAccessFailureOfSmartctlMakesTheDriveUnsupported)
{
    // The forms smartctl prints on the third line when it cannot reach a device; each one ends
    // the run with that line as the error, so the scan drops the drive as unsupported.
    const char* const forms[] = {
        "Smartctl open device: /dev/sda failed: Permission denied",
        "Read Device Identity Failed: Device Read Identity Failed",
        "/dev/sda: Unable to detect device type",
        "/dev/sda: Unknown USB bridge [0x152d:0x0578 (0x214)]",
        "/dev/sda: Unsupported USB bridge [0x0bc2:0x2300 (0x100)]",
        "/dev/sda: USB bridge [0x0480:0xa007 (0x100)] type is ambiguous: 'sat' or 'usbjmicron'",
        "/dev/sda: requires option '-d cciss,N'",
        "/dev/sda: Neither ATA, SCSI nor NVMe device",
        "/dev/sda: NVMe devices are not supported in this version of smartmontools",
    };
    for (const char* form : forms) {
        answer("sda", "i",
               withBanner(QByteArray(form) + "\nPlease specify device type with the -d option.\n\n"
                                             "Use smartctl -h to get a usage summary\n"));
        BRSMARTDrive& d = drive("none");
        d.setArgumentCode(kRequestIdentity);
        // An unsupported drive shows in three places at once: no lines are returned,
        // smartSupported() is false, and smartError() holds the device line alone, without the
        // advice that follows it.
        EXPECT_FALSE(d.runSMARTbinary(false)) << form;
        EXPECT_FALSE(d.smartSupported()) << form;
        EXPECT_EQ(d.smartError(), QLatin1String(form));
    }
}

// The first identity request is ambiguous, so it is sent again with "-T verypermissive" in front.
// That second reply yields the serial number, and the mode is then switched off, which is why the
// later health request goes out without the extra arguments.
TEST_F(DriveTest, AmbiguousSupportRetriesOncePermissivelyAndResets)
{
    BRSMARTDrive& d = drive("ambiguous");
    d.parseInfo();
    EXPECT_EQ(d.driveSerialNumber(), QStringLiteral("WD-AMBIG000001"));
    ASSERT_GE(runner.calls.size(), 2);
    EXPECT_EQ(runner.calls.at(0), (QStringList{"-i", "/dev/sda"}));
    EXPECT_EQ(runner.calls.at(1), (QStringList{"-T", "verypermissive", "-i", "/dev/sda"}));
    EXPECT_FALSE(d.runsVeryPermissive());
    d.parseHealth();
    EXPECT_EQ(runner.calls.last(), (QStringList{"-H", "/dev/sda"}));
}

TEST_F(DriveTest, AmbiguousSupportThatStaysAmbiguousKeepsThePermissiveMode)
{
    LogCapture log;
    BRSMARTDrive& d = drive("ambiguous");
    // The key "vp.i" answers the permissive form of the identity request. With a bare banner here
    // the retry settles nothing, so the drive ends up unsupported and the mode stays on for the
    // health request below.
    runner.outputs["sda"]["vp.i"] = "banner only\n";
    d.parseInfo();
    EXPECT_FALSE(d.smartSupported());
    EXPECT_TRUE(log.contains(QStringLiteral(
        "smartctl returned error message: SMART support is ambiguous but SMART cannot be enabled.")));
    EXPECT_TRUE(d.runsVeryPermissive());
    d.parseHealth();
    EXPECT_EQ(runner.calls.last(), (QStringList{"-T", "verypermissive", "-H", "/dev/sda"}));
}

TEST_F(DriveTest, ASmartctlThatCannotStartLeavesTheRecordAsItWas)
{
    LogCapture log;
    runner.notStarting = true;
    BRSMARTDrive& d = drive("hdd");
    d.updateInfo();
    EXPECT_FALSE(d.smartSupported());
    EXPECT_TRUE(
        log.contains(QStringLiteral("Exception occured in runSMARTBinary- NSInvalidArgumentException: ")));
    // A process that does not start is kept apart from a drive without SMART: smartSupported() is
    // false in both cases, but here couldNotCheckReason() is set as well, and it names the first
    // request, -i.
    ASSERT_TRUE(d.couldNotCheckReason());
    EXPECT_TRUE(d.couldNotCheckReason()->startsWith(QStringLiteral("smartctl -i gave no report")));
    EXPECT_TRUE(log.contains(QStringLiteral("Could not check /dev/sda: smartctl -i gave no report")));
}

TEST_F(DriveTest, RawCaptureOnlyWhenItsFolderExists)
{
    BRSMARTDrive& d = drive("hdd");
    // The folder is absent at this point. The call must neither fail nor create it, since the
    // folder's existence is what turns the capture on.
    d.saveRawData();
    const QString folder = root.home + QStringLiteral("/.local/state/Ferrowen");
    EXPECT_FALSE(QFileInfo::exists(folder));
    QDir().mkpath(folder);
    d.saveRawData();
    EXPECT_TRUE(readText(folder + QStringLiteral("/sda.fwdr")).contains("REPLAY-IOCTL"));
    EXPECT_EQ(runner.calls.last(), (QStringList{"-r", "ataioctl,2", "-a", "/dev/sda"}));

    // Root writes no capture into a folder another user owns.
    if (geteuid() != 0)
        return;
    // The capture written above has to go first, otherwise the check below would find the old file
    // and could not tell whether a new one was written. Changing the owner needs root, hence the
    // early return for other users.
    QFile::remove(folder + QStringLiteral("/sda.fwdr"));
    ASSERT_EQ(chown(QFile::encodeName(folder).constData(), 65534, 65534), 0);
    LogCapture log;
    d.saveRawData();
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/sda.fwdr")));
    EXPECT_TRUE(log.contains(QStringLiteral("No raw capture for /dev/sda: ") + folder +
                             QStringLiteral(" belongs to user id 65534")));
}

TEST_F(DriveTest, GarbageOutputIsNeverJudgedPassed)
{
    // Whatever smartctl prints, the update ends and the drive's entry is complete; output that is no
    // report never makes a drive PASSED: without a report it could not be checked, without a health
    // line its verdict is unknown, and a reply too short to be a report is smartctl's word that the
    // drive cannot be reached.
    struct Case {
        QByteArray output;
        const char* health;
    };
    const Case cases[] = {
        {"", "UNREADABLE"},
        {"one line", "UNREADABLE"},
        {QByteArray("\xff\xfe\x00garbage\n", 11), "UNREADABLE"},
        {"\n", "UNSUPPORTED"},
        {withBanner(QByteArray(200000, 'x') + "\n"), "UNKNOWN"},
        {withBanner("ID# ATTRIBUTE_NAME\n:\n: \n(\n((((((((\n#\n# \nError \nError 1\n"), "UNKNOWN"},
        {withBanner("Offline data collection\n"), "UNKNOWN"},
    };
    for (const Case& c : cases) {
        // Every request gets the same reply, so no later step can repair what the first one
        // lacked.
        for (const char* key : {"i", "H", "c", "A", "lerror", "lselftest"})
            answer("sda", QLatin1String(key), c.output);
        BRSMARTDrive& d = drive("none");
        d.updateInfo();
        EXPECT_FALSE(d.description().isEmpty());
        const QVariantMap entry = statusEntry(d, std::nullopt, {});
        EXPECT_EQ(entry.value("BRHealth"), QLatin1String(c.health)) << c.output.left(40).toStdString();
        // Eight is the size of an entry without the optional keys: health, message, error count,
        // bad sectors, power-on hours, uncorrected errors, hours at the last error and drive type.
        // The serial number and the appearance time are added only when known.
        EXPECT_EQ(entry.size(), 8) << c.output.left(40).toStdString();
        if (QLatin1String(c.health) == QLatin1String("UNREADABLE")) {
            EXPECT_TRUE(d.couldNotCheckReason()->startsWith(QLatin1String("smartctl -i ")))
                << "the first request that failed is named";
        }
    }
}
