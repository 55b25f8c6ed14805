/*
 * Feeds prepared smartctl text to BRSMARTDrive and checks both the parsed fields and the verdict
 * drawn from them. The verdict is a health level (1 passed, 2 a problem, 3 failing now) with a
 * list of reasons. Answers are chosen by device and request, such as "A" for attributes or
 * "lerror" for the error log, and have to be set before the drive is read. Limits and remembered
 * counts live in the settings store under the drive's serial number or location. They outlive a
 * drive object, so cases either use a new serial or depend on the order in which they run.
 */
#include "BRException.h"
#include "SmartTestSupport.h"

using namespace brsettings;

class JudgementTest : public DriveFixture {
protected:
    // A drive whose attribute table holds the given lines (and a passing overall health).
    BRSMARTDrive& withAttributes(const QByteArray& rows, const QString& serial = QStringLiteral("SER1"))
    {
        // The serial becomes the prefix of the stored keys, as in SER1_LastErrorCount. A case with
        // a serial of its own therefore starts with no remembered counts.
        answer("sda", "i", withBanner("Serial Number:    " + serial.toUtf8() + "\nATA Version is: ACS-3\n"));
        answer("sda", "H",
               withBanner("=== x ===\nSMART overall-health self-assessment test result: PASSED\n"));
        answer("sda", "A",
               withBanner("=== START ===\nSMART Attributes Data Structure revision number: 16\n"
                          "ID# ATTRIBUTE_NAME          FLAG     VALUE WORST THRESH TYPE      UPDATED  "
                          "WHEN_FAILED RAW_VALUE\n" +
                          rows));
        return drive("none");
    }
    void rerun(BRSMARTDrive& d)
    {
        // Synced before the read because the count a drive is compared with is kept in the store,
        // not in the drive object.
        store->synchronize();
        d.updateInfo();
    }
};

TEST_F(JudgementTest, CapabilitiesFieldsAndTheFailedSelfTestStatus)
{
    BRSMARTDrive& d = drive("hdd");
    d.updateInfo();
    EXPECT_EQ(d.driveOfflineDataStatus(), 0x82u);
    EXPECT_EQ(d.driveSelfTestStatus(), 0);
    EXPECT_EQ(d.driveOfflineDataCollectionTime(), 11280);
    // 0x7b is 0111 1011 in binary. Bit 2 (0x04) is clear, which is why aborting an offline
    // collection is reported as not possible below.
    EXPECT_EQ(d.driveDataCapabilities(), 0x7bu);
    EXPECT_EQ(d.driveSMARTCapabilities(), 3u);
    EXPECT_EQ(d.driveErrorLoggingCapabilities(), 1u);
    EXPECT_TRUE(d.driveGeneralPurposeLogging());
    EXPECT_EQ(d.driveShortSelfTestTime(), 2);
    EXPECT_EQ(d.driveExtendedSelfTestTime(), 116);
    EXPECT_EQ(d.driveConveyanceSelfTestTime(), 5);
    EXPECT_TRUE(d.driveAutoOfflineDataCollectionEnable());
    EXPECT_FALSE(d.driveAbortOfflineCollection());
    EXPECT_EQ(d.driveHealth(), 1);

    struct Case {
        const char* status;
        bool failedTestIsNew;
        int health;
    };
    // The upper four bits of the status byte hold the test result: 121 is 0x79 and gives 7, a
    // failure; 128 is 0x80 and gives 8; 249 is 0xf9 and gives 15, a test still running. Of these
    // values only 121 lowers the verdict, and not when kFailedTestIsNew is set.
    for (const Case& c : {Case{"( 121)", false, 2}, Case{"( 128)", false, 1}, Case{"( 121)", true, 1},
                          Case{"( 249)", false, 1}}) {
        QByteArray c_output = readText(fixtureFolder() + QStringLiteral("/hdd/c"));
        // The search text includes the padding blanks, so it hits the zero status and leaves
        // numbers such as "(   2)" alone.
        c_output.replace("(   0)", c.status);
        store->setBool(kFailedTestIsNew, c.failedTestIsNew);
        answer("sdb", "c", c_output);
        BRSMARTDrive& other = drive("hdd", QStringLiteral("sdb"));
        other.updateInfo();
        EXPECT_EQ(other.driveHealth(), c.health) << c.status << c.failedTestIsNew;
        EXPECT_EQ(other.getFailureReasonsText().value_or(QStringList()).contains("Failed selftest status"),
                  c.health == 2);
        // Drops the changed answer, so the next case starts from the fixture again.
        runner.outputs.remove("sdb");
    }
}

TEST_F(JudgementTest, CapabilitiesCutShortWarnAndKeepWhatWasFound)
{
    LogCapture log;
    // The text stops after the extended test's heading, before its polling time. The short time
    // already read stays at 2, and the extended one stays at 0.
    answer("sda", "c",
           withBanner("Offline data collection status:  (0x82)\tdone\nShort self-test routine \n"
                      "recommended polling time: \t (   2) minutes.\nExtended self-test routine\n"));
    BRSMARTDrive& d = drive("none");
    d.parseCapabilities();
    EXPECT_EQ(d.driveShortSelfTestTime(), 2);
    EXPECT_EQ(d.driveExtendedSelfTestTime(), 0);
    EXPECT_TRUE(
        log.contains(QStringLiteral("Warning: Capabilities did not return all data. Please rescan.")));
}

TEST_F(JudgementTest, AttributeLinesColumnByColumn)
{
    BRSMARTDrive& d = drive("none");
    const BRSMARTAttribute a = d.parseAttributeLine("194 Temperature_Celsius     0x0022   036   053   000    "
                                                    "Old_age   Always       -       36 (Min/Max 22/53)");
    EXPECT_EQ(a.getIDNumber(), 194);
    EXPECT_EQ(a.getName(), QStringLiteral("Temperature_Celsius"));
    EXPECT_EQ(a.getFlag(), 0x22u);
    EXPECT_EQ(a.getValue(), 36);
    EXPECT_EQ(a.getWorst(), 53);
    EXPECT_EQ(a.getThresh(), 0);
    EXPECT_EQ(a.getType(), QStringLiteral("Old_age"));
    EXPECT_EQ(a.getUpdated(), QStringLiteral("Always"));
    // The WHEN_FAILED column becomes a number: 1 for "-", 2 for FAILING_NOW and 3 for In_the_past.
    // NVMe lines, which have no such column, give 0.
    EXPECT_EQ(a.getFailed(), 1);
    // "36 (Min/Max 22/53)" is split into three numbers; the raw value ends at the first blank.
    EXPECT_EQ(a.getRaw(), 36);
    EXPECT_EQ(a.getMin(), 22);
    EXPECT_EQ(a.getMax(), 53);
    EXPECT_TRUE(a.getTemperatureAvailable());

    // The same drive object now gives other numbers for the same line, so the setting is looked up
    // while a line is parsed.
    store->setBool(kDisplayTempInFahrenheit, true);
    const BRSMARTAttribute f = d.parseAttributeLine("194 Temperature_Celsius     0x0022   036   053   000    "
                                                    "Old_age   Always       -       36 (Min/Max 22/53)");
    EXPECT_EQ(f.getName(), QStringLiteral("Temperature (F)"));
    // Fractions are cut off, not rounded: 36 C is 96.8 F and gives 96, 22 C is 71.6 and gives 71,
    // and 53 C is 127.4 and gives 127.
    EXPECT_EQ(f.getRaw(), 96);
    EXPECT_EQ(f.getMin(), 71);
    EXPECT_EQ(f.getMax(), 127);

    // Columns that are not numbers do not make the line fail. A bad flag becomes 0, a bad value or
    // threshold becomes -1, and the columns after them keep their places. The line also ends
    // before the raw value, which becomes -1.
    const BRSMARTAttribute broken =
        d.parseAttributeLine("  5 Realloc zz xx 100 yy Pre-fail Always FAILING_NOW");
    EXPECT_EQ(broken.getFlag(), 0u);
    EXPECT_EQ(broken.getValue(), -1);
    EXPECT_EQ(broken.getWorst(), 100);
    EXPECT_EQ(broken.getThresh(), -1);
    EXPECT_EQ(broken.getFailed(), 2);
    EXPECT_EQ(broken.getRaw(), -1);

    const BRSMARTAttribute past =
        d.parseAttributeLine("190 Airflow 0x0022 061 045 045 Old_age Always In_the_past 39");
    EXPECT_EQ(past.getFailed(), 3);
}

TEST_F(JudgementTest, NVMeLines)
{
    BRSMARTDrive& d = drive("none");
    struct Case {
        const char* line;
        int id;
        qint64 raw;
        const char* name;
        const char* value;
    };
    // The comma in "1,234" is removed before the number is read. "100%" stays text, with raw value
    // and id at 0. For the temperature the unit moves into the name, and the id is 194, the same
    // as in an ATA table.
    for (const Case& c :
         {Case{"Power On Hours:                     1,234", 9, 1234, "Power On Hours", "1234"},
          Case{"Available Spare:                    100%", 0, 0, "Available Spare", "100%"},
          Case{"Temperature:                        38 Celsius", 194, 38, "Temperature Celsius", "38"}}) {
        const BRSMARTAttribute a = d.parseNVMeAttributeLine(QLatin1String(c.line));
        EXPECT_EQ(a.getIDNumber(), c.id) << c.line;
        EXPECT_EQ(a.getRaw(), c.raw) << c.line;
        EXPECT_EQ(a.getName(), QLatin1String(c.name)) << c.line;
        EXPECT_EQ(a.nvmeValue(), QLatin1String(c.value)) << c.line;
        EXPECT_EQ(a.getFailed(), 0);
    }
    // A line without a colon cannot be split into name and value, so it throws; callers have to be
    // ready for BRException.
    EXPECT_THROW(d.parseNVMeAttributeLine("no separator"), BRException);
}

TEST_F(JudgementTest, FailingNowAndInThePastReasons)
{
    struct Case {
        const char* row;
        bool ignore190;
        int health;
        std::optional<QString> reason;
    };
    // FAILING_NOW gives health 3 and In_the_past gives 2. Attributes 5, 190 and 197 have wordings
    // of their own, which differ slightly between the two states, while others get "Attribute N
    // failed". An ignored 190 adds no reason and leaves health at 1, even when it is failing now.
    const Case cases[] = {
        {"  5 Reallocated_Sector_Ct 0x0033 036 036 036 Pre-fail Always FAILING_NOW 0", true, 3,
         QStringLiteral("Reallocated bad sector status is failed")},
        {"197 Current_Pending_Sector 0x0012 100 100 000 Old_age Always FAILING_NOW 0", true, 3,
         QStringLiteral("Current bad sectors status is failed")},
        {"197 Current_Pending_Sector 0x0012 100 100 000 Old_age Always In_the_past 0", true, 2,
         QStringLiteral("Current bad sector status failed in the past")},
        {"  7 Seek_Error_Rate 0x000f 077 060 030 Pre-fail Always FAILING_NOW 0", true, 3,
         QStringLiteral("Attribute 7 failed")},
        {"  7 Seek_Error_Rate 0x000f 077 060 030 Pre-fail Always In_the_past 0", true, 2,
         QStringLiteral("Attribute 7 failed in the past")},
        {"190 Airflow_Temperature_Cel 0x0022 061 045 045 Old_age Always FAILING_NOW 39", true, 1,
         std::nullopt},
        {"190 Airflow_Temperature_Cel 0x0022 061 045 045 Old_age Always FAILING_NOW 39", false, 3,
         QStringLiteral("Attribute 190 status is failed")},
        {"190 Airflow_Temperature_Cel 0x0022 061 045 045 Old_age Always In_the_past 39", false, 2,
         QStringLiteral("Attribute 190 status is failed in the past")},
    };
    int device = 0;
    for (const Case& c : cases) {
        store->setBool(kIgnoreAttribute190, c.ignore190);
        // Cleared, and each row gets its own serial from S0 to S7, so neither answers nor stored
        // counts pass from one row to the next.
        runner.outputs.clear();
        BRSMARTDrive& d = withAttributes(QByteArray(c.row) + "\n", QStringLiteral("S%1").arg(device++));
        d.updateInfo();
        EXPECT_EQ(d.driveHealth(), c.health) << c.row;
        // value(0) on an empty list gives an empty string, which is what a row without a reason
        // compares with.
        EXPECT_EQ(d.getFailureReasonsText().value_or(QStringList()).value(0), c.reason.value_or(QString()))
            << c.row;
    }
}

TEST_F(JudgementTest, BadSectorCountsAreRememberedPerDrive)
{
    BRSMARTDrive& d = withAttributes("  5 Reallocated_Sector_Ct 0x0033 100 100 036 Pre-fail Always - 8\n");
    d.updateInfo();
    // Eight sectors are a problem (2) but not a failure (3), because the attribute's own
    // WHEN_FAILED column is still "-".
    EXPECT_EQ(d.driveHealth(), 2);
    EXPECT_EQ(d.reallocatedSectorsFail(), 2);
    EXPECT_EQ(d.getFailureReasonsText(), QStringList{"Too many reallocated bad sectors"});
    EXPECT_EQ(store->integerForKey("SER1_LastReallocatedSectorCount"), 8);

    // From here on a count is compared with the stored one, and only growth is a reason. The
    // stored 8 against a new 8 gives none; 9 against 8 gives one again.
    store->setBool(kRememberBadSectors, true);
    // A new object, so the remembered count can come only from the store.
    BRSMARTDrive& again = drive("none");
    rerun(again);
    EXPECT_EQ(again.driveHealth(), 1) << "same count: no new reason";

    answer("sda", "A",
           withBanner("=== x ===\nID# ATTRIBUTE_NAME\n  5 Reallocated_Sector_Ct 0x0033 100 100 036 Pre-fail "
                      "Always - 9\n"));
    BRSMARTDrive& grown = drive("none");
    rerun(grown);
    EXPECT_EQ(grown.driveHealth(), 2);
    EXPECT_EQ(grown.getFailureReasonsText(), QStringList{"Too many reallocated bad sectors"});
}

TEST_F(JudgementTest, BadSectorThresholdCapAndIgnoredEvents)
{
    struct Case {
        const char* row;
        bool custom;
        int threshold;
        int health;
    };
    // The custom limit itself is still allowed: 5 sectors pass with a limit of 5 and fail with 4.
    // Counts from 1000000 upwards are not judged, so 999999 is the highest that gives a reason.
    // Without a custom limit a count of 0 passes.
    const Case cases[] = {
        {"197 Current_Pending_Sector 0x0012 100 100 000 Old_age Always - 5", true, 5, 1},
        {"197 Current_Pending_Sector 0x0012 100 100 000 Old_age Always - 5", true, 4, 2},
        {"198 Offline_Uncorrectable 0x0010 100 100 000 Old_age Offline - 1000000", false, 0, 1},
        {"198 Offline_Uncorrectable 0x0010 100 100 000 Old_age Offline - 999999", false, 0, 2},
        {"196 Reallocated_Event_Count 0x0032 200 200 000 Old_age Always - 3", false, 0, 1},
        {"  5 Reallocated_Sector_Ct 0x0033 100 100 036 Pre-fail Always - 0", false, 0, 1},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Switched on in all rows, but it matters only for the row with attribute 196, whose count
        // of 3 would otherwise be judged.
        store->setBool(kIgnoreAttribute196, true);
        store->setBool(kCustomBadSectorCount, c.custom);
        store->setInteger(kCustomBadSectorCountValue, c.threshold);
        runner.outputs.clear();
        const QString serial = QStringLiteral("T%1").arg(n++);
        BRSMARTDrive& d = withAttributes(QByteArray(c.row) + "\n", serial);
        d.updateInfo();
        EXPECT_EQ(d.driveHealth(), c.health) << c.row << " threshold " << c.threshold;
    }
    // T2 is the third row and T4 the fifth, as n starts at 0. Storing does not depend on judging,
    // so the capped and the ignored count are both kept.
    EXPECT_EQ(store->integerForKey("T2_LastOfflineSectorCount"), 1000000) << "stored even when not judged";
    EXPECT_EQ(store->integerForKey("T4_LastReallocatedEventCount"), 3);
}

TEST_F(JudgementTest, AFailingNowAttributeStillStoresItsCountButAddsNoCountReason)
{
    BRSMARTDrive& d =
        withAttributes("  5 Reallocated_Sector_Ct 0x0033 036 036 036 Pre-fail Always FAILING_NOW 2680\n");
    d.updateInfo();
    EXPECT_EQ(d.driveHealth(), 3);
    // 3 marks the attribute itself as failing, while 2 stands for a count that is too high. With 3
    // in place the count of 2680 adds no second reason.
    EXPECT_EQ(d.reallocatedSectorsFail(), 3);
    EXPECT_EQ(d.getFailureReasonsText(), QStringList{"Reallocated bad sector status is failed"});
    EXPECT_EQ(store->integerForKey("SER1_LastReallocatedSectorCount"), 2680);
}

TEST_F(JudgementTest, ADriveWithoutSerialRemembersUnderItsLocation)
{
    // Replaces the fixture's identity text, which has a serial number, with one that has none. The
    // location then serves as the key prefix, slashes included.
    answer("sda", "i", withBanner("Device Model: X\n"));
    BRSMARTDrive& d = drive("failing");
    d.updateInfo();
    EXPECT_EQ(store->integerForKey("/dev/sda_LastCurrentSectorCount"), 16);
    EXPECT_EQ(store->integerForKey("/dev/sda_LastErrorCount"), 391);
}

TEST_F(JudgementTest, ErrorLogEntriesAndTruncation)
{
    BRSMARTDrive& d = drive("failing");
    d.updateInfo();
    EXPECT_EQ(d.driveErrorLogVersion(), 1);
    EXPECT_EQ(d.driveTotalErrors(), 391);
    // The drive counts 391 errors in total, but its log text describes only the latest few, so the
    // two numbers are not meant to agree.
    ASSERT_EQ(d.errorLogSize(), 3) << "the entry cut off at the end is dropped";

    const BRSMARTErrorLog first = *d.driveErrorLog(0);
    EXPECT_EQ(first.getNumber(), 391);
    EXPECT_EQ(first.getTime(), 33597);
    EXPECT_EQ(first.getActivity(), QStringLiteral("the device was active or idle."));
    EXPECT_EQ(first.error1Code(), 13);
    // The highest address that fits into 28 bits.
    EXPECT_EQ(first.getLBA(), 0x0fffffff);
    EXPECT_EQ(first.getErrorCommands().size(), 5);
    EXPECT_EQ(first.getLastErrorCommand(), QStringLiteral("READ FPDMA QUEUED"));
    EXPECT_EQ(first.getErrorCommands().at(0).getPowerUpTime(), QStringLiteral("1d+03:29:05.219"));

    // An error can carry two codes at once. Here 5 and 1 are the numbers behind "Interface CRC
    // error" and "Command Aborted".
    const BRSMARTErrorLog second = *d.driveErrorLog(1);
    EXPECT_EQ(second.error1Code(), 5);
    EXPECT_EQ(second.error2Code(), 1);
    EXPECT_EQ(second.getError1(), QStringLiteral("Interface CRC error"));
    EXPECT_EQ(second.getError2(), QStringLiteral("Command Aborted"));
    EXPECT_EQ(second.getSectors(), 0);
    EXPECT_EQ(second.getErrorCommands().size(), 3) << "fewer than five commands";

    const BRSMARTErrorLog third = *d.driveErrorLog(2);
    EXPECT_EQ(third.getNumber(), 389) << "read from the line that stopped the commands before it";
    EXPECT_EQ(third.getRegisterER(), 0x40u);
    EXPECT_EQ(third.getRegisterDH(), 0xe0u);
    EXPECT_EQ(third.getSectors(), 8);
    // 0x00c4982e is 12884014, the same sector that the failed self-test of this fixture reports.
    EXPECT_EQ(third.getLBA(), 0x00c4982e);
    const BRSMARTErrorCommand command = third.getErrorCommands().at(0);
    EXPECT_EQ(command.getRegisterCR(), 0x25u);
    EXPECT_EQ(command.getRegisterSC(), 0x08u);
    EXPECT_EQ(command.getCommand(), QStringLiteral("READ DMA EXT"));

    // An index past the end gives an empty result and no exception, so test it before using the
    // entry.
    EXPECT_FALSE(d.driveErrorLog(3));
    // Taken from entry 0, the newest one, whose time is also 33597.
    EXPECT_EQ(d.driveLastErrorTime(), 33597);
    EXPECT_EQ(d.driveLastErrorType(), QStringLiteral("Uncorrectable Error"));
}

TEST_F(JudgementTest, ErrorTypesInTestOrder)
{
    struct Case {
        const char* description;
        int code;
        const char* display;
    };
    // "MCR" also contains "MC", so a search that tried MC first would give 8 instead of 9. Text
    // with no known code gives 0, shown as "Unknown".
    for (const Case& c :
         {Case{"Error: MCR", 9, "Media Change Request"}, Case{"Error: MC", 8, "Media Changed"},
          Case{"Error: TK0NF", 12, "TracK 0 Not Found"}, Case{"Error: WP", 14, "Write Protected"},
          Case{"Error: CCTO", 3, "Command Timed Out"}, Case{"Error: ???", 0, "Unknown"}}) {
        const int code = BRSMARTErrorLog::parseErrorType(QLatin1String(c.description));
        EXPECT_EQ(code, c.code) << c.description;
        EXPECT_EQ(BRSMARTErrorLog::errorTypeToString(code), QLatin1String(c.display));
    }
    // Numbers outside the table are answered with the same word as code 0.
    EXPECT_EQ(BRSMARTErrorLog::errorTypeToString(99), QStringLiteral("Unknown"));
}

TEST_F(JudgementTest, ErrorCountThresholdAndMemory)
{
    struct Step {
        int count;
        bool custom;
        int threshold;
        bool remember;
        bool reason;
    };
    // The order matters, since each step is compared with the count stored by the one before.
    // Without a custom limit 50 errors pass and 51 do not. A limit of 100 lets 60 pass. With
    // remembering on, 60 after 60 gives no reason, 61 after 60 does, and 61 after 61 does not.
    const Step steps[] = {
        {50, false, 0, false, false}, {51, false, 0, false, true}, {60, true, 100, false, false},
        {60, false, 0, true, false},  {61, false, 0, true, true},  {61, false, 0, true, false},
    };
    for (const Step& s : steps) {
        store->setBool(kCustomErrorCount, s.custom);
        store->setInteger(kCustomErrorCountValue, s.threshold);
        store->setBool(kRememberErrorCount, s.remember);
        runner.outputs.clear();
        answer(
            "sda", "lerror",
            withBanner("SMART Error Log Version: 1\nATA Error Count: " + QByteArray::number(s.count) + "\n"));
        // An empty attribute table, so the error count is the one thing left to judge.
        BRSMARTDrive& d = withAttributes("");
        d.updateInfo();
        EXPECT_EQ(d.driveErrorsFail(), s.reason) << s.count << " remember " << s.remember;
        EXPECT_EQ(d.getFailureReasonsText().value_or(QStringList()).contains("Too many drive errors"),
                  s.reason);
        // Stored in every step, also when no reason was given; otherwise the next comparison would
        // use an old number.
        EXPECT_EQ(store->integerForKey("SER1_LastErrorCount"), s.count);
    }
}

TEST_F(JudgementTest, SelfTestLogEntriesAndTheFailedTestJudgement)
{
    BRSMARTDrive& d = drive("failing");
    d.updateInfo();
    ASSERT_EQ(d.driveTestsCount(), 4u);
    const BRSMARTSelfTestLog first = *d.driveSelfTestLog(0);
    EXPECT_EQ(first.getNumber(), 1);
    EXPECT_EQ(first.getType(), QStringLiteral("Extended offline"));
    EXPECT_EQ(first.getStatus(), QStringLiteral("Completed: read failure"));
    EXPECT_EQ(first.getRemaining(), 90);
    EXPECT_EQ(first.getLifetime(), 33600);
    EXPECT_EQ(first.getLBA(), 12884014);
    // The log shows "-" for a test that met no bad sector, and that becomes -1, so 0 stays usable
    // as a real address.
    EXPECT_EQ(d.driveSelfTestLog(1)->getLBA(), -1);
    EXPECT_EQ(d.driveSelfTestLog(1)->getStatus(), QStringLiteral("Interrupted (host reset)"));
    EXPECT_FALSE(d.driveSelfTestLog(4));
    EXPECT_TRUE(d.driveTestsFail());
    EXPECT_EQ(d.driveLastTestStatus(), QStringLiteral("Completed: read failure"));
    // The time of the first entry, the newest test. It is also what gets stored, for comparison at
    // the next read.
    EXPECT_EQ(d.driveLastTestTime(), 33600);
    EXPECT_EQ(store->integerForKey("Z1E4FAIL_LastTestPowerOnHours"), 33600);
}

TEST_F(JudgementTest, FailedTestIsNewReportsOnlyANewerTest)
{
    // One failed test at 812 hours.
    const QByteArray log = withBanner(
        "SMART Self-test log structure revision number 1\n"
        "Num  Test_Description    Status                  Remaining  LifeTime(hours)  LBA_of_first_error\n"
        "# 1  Short offline       Completed: read failure       90%       812         4096\n");
    // Puts a passed test at 900 hours on top and renumbers the failed one to 2. The replacement
    // ends in "# 2  Short", so the rest of the original line follows on.
    const QByteArray newer = QByteArray(log).replace(
        "# 1  Short",
        "# 1  Short offline       Completed without error       00%       900         -\n# 2  Short");
    struct Run {
        QByteArray output;
        bool failedTestIsNew;
        bool reason;
    };
    // With the setting on, a failure is reported while the newest entry's hours are above the
    // stored ones: 812 with nothing stored, then 900 after 812. Repeating either log gives
    // nothing. With the setting off, the last two runs report the listed failure both times.
    const Run runs[] = {{log, true, true},    {log, true, false},   {newer, true, true},
                        {newer, true, false}, {newer, false, true}, {newer, false, true}};
    for (const Run& run : runs) {
        store->setBool(kFailedTestIsNew, run.failedTestIsNew);
        answer("sda", "lselftest", run.output);
        BRSMARTDrive& d = withAttributes("");
        d.updateInfo();
        EXPECT_EQ(d.driveNewTestFail(), run.reason);
        EXPECT_EQ(d.getFailureReasonsText().value_or(QStringList()).contains("Tests with errors"),
                  run.reason);
        // Cleared at the end, because the self-test answer is set before withAttributes() and
        // would be lost if this came in between.
        runner.outputs.clear();
    }
}

TEST_F(JudgementTest, SelfTestLogEdgeCases)
{
    // A one-word description borrows the first word of the status column.
    const BRSMARTSelfTestLog odd = BRSMARTDrive::parseSelfTestLine(
        "# 3  Offline             Completed without error       00%      8812         -");
    EXPECT_EQ(odd.getType(), QStringLiteral("Offline Completed"));
    EXPECT_EQ(odd.getStatus(), QStringLiteral("without error"));

    answer("sda", "lselftest",
           withBanner("SMART support is: Disabled\nSMART Self-test log structure revision number 1\n"
                      "No self-tests have been logged.  [To run self-tests, use: smartctl -t]\n"));
    BRSMARTDrive& d = withAttributes("");
    d.updateInfo();
    EXPECT_EQ(d.driveTestsCount(), 0u);
    EXPECT_EQ(store->integerForKey(kTestsInProgress), 1);
    EXPECT_TRUE(d.driveSelfTestExecutionInProgress());
    // No test was listed, so there are no hours to remember and the key must not appear, not even
    // as 0.
    EXPECT_FALSE(store->contains("SER1_LastTestPowerOnHours"));
}

TEST_F(JudgementTest, SelfTestControl)
{
    // Capabilities that allow aborting (bit 2), so a running test is counted.
    answer("sda", "c", readText(fixtureFolder() + QStringLiteral("/hdd/c")).replace("(0x7b)", "(0x7f)"));
    BRSMARTDrive& d = drive("hdd");
    // Has to come before the test is started: it supplies the permission to abort and the two
    // minutes from which the end time is worked out. No identity is read, so the keys below begin
    // with the location.
    d.parseCapabilities();
    ASSERT_TRUE(d.driveAbortOfflineCollection());
    answer("sda", "tshort", withBanner("=== x ===\nTesting has begun.\n"));
    // Taken before the start. Two minutes are 120 seconds, and the checks allow one second either
    // way.
    const QDateTime before = QDateTime::currentDateTimeUtc();
    EXPECT_EQ(d.runSelfTest(kRequestShortSelfTest), 1u);
    const QDateTime end = store->dateForKey("/dev/sda_TestEndTime");
    EXPECT_GE(before.secsTo(end), 119);
    EXPECT_LE(before.secsTo(end), 121);
    EXPECT_EQ(store->integerForKey("/dev/sda_TestRunTime"), 2);
    EXPECT_EQ(store->integerForKey("/dev/sda_TestType"), 8);
    EXPECT_EQ(store->integerForKey(kTestsInProgress), 1);
    EXPECT_TRUE(d.driveSelfTestExecutionInProgress());

    answer("sda", "tlong", withBanner("=== x ===\nCan't start self-test without aborting current test\n"));
    // The reply text decides the result: 1 when the request was accepted, 3 when another test is
    // already running, and 2 when the text is not recognised, as in the last check.
    EXPECT_EQ(d.runSelfTest(kRequestLongSelfTest), 3u);
    answer("sda", "X", withBanner("=== x ===\nSelf-testing aborted!\n"));
    EXPECT_EQ(d.stopSelfTest(), 1u);
    // Stopping has to remove the stored end time as well as lower the counter, or the drive would
    // still look busy.
    EXPECT_FALSE(store->contains("/dev/sda_TestEndTime"));
    EXPECT_EQ(store->integerForKey(kTestsInProgress), 0);
    EXPECT_FALSE(d.driveSelfTestExecutionInProgress());
    // A second stop is accepted like the first, but there is no running test left to take off the
    // counter.
    EXPECT_EQ(d.stopSelfTest(), 1u);
    EXPECT_EQ(store->integerForKey(kTestsInProgress), 0) << "never below zero";
    answer("sda", "X", withBanner("=== x ===\nnothing expected\n"));
    EXPECT_EQ(d.runSelfTest(kRequestAbortSelfTest), 2u);
}

TEST_F(JudgementTest, HealthOnlyRisesAcrossTheSteps)
{
    BRSMARTDrive& d = drive("failing");
    d.updateInfo();
    // The self-test status alone would give 2; the failing attribute then raises it to 3, and no
    // later step brings it down.
    EXPECT_EQ(d.driveHealth(), 3);
    // FAILING_NOW keeps its reason; the later rules add nothing once the drive failed.
    const QStringList reasons = d.getFailureReasonsText().value_or(QStringList());
    // The fixture also has 391 drive errors, well over the usual limit of 50, and a failed
    // self-test in its log. On a drive that had not failed yet, each of these would add a text of
    // its own.
    EXPECT_EQ(reasons, (QStringList{"Failed selftest status", "Reallocated bad sector status is failed"}));
}
