/*
 * Checks the text that a drive's description() builds from stored smartctl outputs. The drive
 * tests take one from the fixture, call updateInfo() to read the runner's answers in, and compare
 * the report; without that call only the starting state is printed. The last test fills attribute
 * and log entries by hand, because their column layout needs no drive.
 */
#include "SmartTestSupport.h"

using ReportTest = DriveFixture;

TEST_F(ReportTest, AnUnsupportedDriveEndsAfterItsError)
{
    BRSMARTDrive& d = drive("openfail");
    // A comma and a space follow each name, the last one too, so the list ends in "disk0s2, ".
    // With no names, an empty line takes the place of the partitions line, as the second report
    // shows.
    d.addPartitionName("disk0s1");
    d.addPartitionName("disk0s2");
    d.updateInfo();
    // The error is text from the stored output, which is why it names /dev/sdz while the drive is
    // at /dev/sda.
    EXPECT_EQ(
        d.description(),
        QStringLiteral("location: /dev/sda\npartition count: 2\npartitions: disk0s1, disk0s2, \n"
                       "SMART Support: Unsupported\n"
                       "Last SMART Error: Smartctl open device: /dev/sdz failed: No such device or address"));
    BRSMARTDrive& fresh = drive("none", QStringLiteral("sdq"));
    EXPECT_EQ(fresh.description(), QStringLiteral("location: /dev/sdq\npartition count: 0\n\n"
                                                  "SMART Support: Unsupported\nLast SMART Error: *not set*"));
}

TEST_F(ReportTest, AFullReportLaysOutEveryTable)
{
    // Builds a table row from its column widths: the number padded to 3 plus 3 spaces puts the
    // name at column 6, and the name padded to 39 puts the rest at column 45. leftJustified() does
    // not cut, so a longer name would shift the rest.
    const auto row = [](const char* id, const char* name, const char* rest) {
        return QString::fromLatin1(id).leftJustified(3) + QStringLiteral("   ") +
               QString::fromLatin1(name).leftJustified(39) + QString::fromLatin1(rest);
    };
    BRSMARTDrive& d = drive("failing");
    d.updateInfo();
    const QStringList lines = d.description().split(QLatin1Char('\n'));
    // Each block is a run of adjacent report lines, and the gaps between blocks are not checked.
    // Two rows show how the failure column follows the numbers: attribute 5 has value 36 at
    // threshold 36 and is FAILING NOW, while 190 has value 61 above threshold 45 but a worst value
    // of 45, so it failed In the past.
    const QStringList expected[] = {
        {"SMART Support: Supported", "Last SMART Error: *not set*",
         "Model Family: Seagate Barracuda 7200.14 (AF)"},
        {"Health: Failed", "Overall Health: PASSED", "Offline Data Status: 82", "Self Test Status: 121",
         "Offline Data Collection Time: 11280", "Data Collection Capabilities: 7B"},
        {"Attribute Count: 23", "Attributes:",
         "ID#   ATTRIBUTE NAME                         FLAG       VALUE   WORST   THRESH  TYPE         "
         "UPDATED     "
         "FAILED    RAW VALUE",
         row("1", "Raw_Read_Error_Rate",
             "0x000F     098     082     006     Pre-fail     Always      Never     61873216")},
        {row("5", "Reallocated_Sector_Ct",
             "0x0033     036     036     036     Pre-fail     Always      FAILING NOW     2680")},
        {row("190", "Airflow_Temperature_Cel",
             "0x0022     061     045     045     Old_age      Always      In the past     39 (Lifetime "
             "Min/Max 25/55)")},
        {"Error Log Version: 1", "Error Count: 391",
         "Error Log: ", "Error 391 occured at disk power-on lifetime: 33597 hours",
         "  When the command that caused the error occurred, the device was active or idle.",
         "  After command completion occurred, registers were:", "  ER ST SC SN CL CH DH",
         "  -- -- -- -- -- -- --", "  40 51 00 FF FF FF 0F", "  Error: Uncorrectable Error",
         "  Commands leading to the command that caused the error were:",
         "  CR FR SC SN CL CH DH DC   Powered_Up_Time  Command/Feature_Name",
         "  -- -- -- -- -- -- -- --  ----------------  --------------------",
         "  60 00 08 FF FF FF 4F 00      1d+03:29:05.219  READ FPDMA QUEUED"},
        {"  Error: Interface CRC error, Command Aborted"},
        {"  Error: Uncorrectable Error  with 8 sectors at LBA = C4982E"},
        {"Self Test Log Revision: 1", "Self Test Log Count: 4", "Self Test Log:", "",
         "Num  Test_Description    Status                   Remaining  LifeTime(hours)  LBA_of_first_error",
         "# 1  Extended offline    Completed: read failure        90%     33600         12884014",
         "# 2  Short offline       Interrupted (host reset)        10%     33590         -"},
    };
    for (const QStringList& block : expected) {
        const qsizetype at = lines.indexOf(block.first());
        // A missing first line gives -1, and the assertion ends the test before mid() uses it as a
        // position.
        ASSERT_GE(at, 0) << block.first().toStdString();
        EXPECT_EQ(lines.mid(at, block.size()), block) << block.first().toStdString();
    }
}

TEST_F(ReportTest, NVMeAttributesAndEmptyLogs)
{
    // The size is stored under the same device name that the drive gets. 500107862016 bytes in
    // units of 10^9 give the expected 500.1 GB; units of 2^30 would give 465.8.
    inventory.sizes.insert(QStringLiteral("nvme0n1"), 500107862016ULL);
    BRSMARTDrive& d = drive("nvme", QStringLiteral("nvme0n1"));
    d.updateInfo();
    const QString report = d.description();
    EXPECT_FALSE(report.contains(QLatin1String("ID#   ATTRIBUTE NAME")));
    EXPECT_TRUE(report.contains(QStringLiteral("\n194   ") +
                                QStringLiteral("Temperature Celsius").leftJustified(39) +
                                QStringLiteral("38\n")));
    // The leading line feed ties the 9 to the start of a line, so it cannot match the end of a
    // longer number.
    EXPECT_TRUE(report.contains(QStringLiteral("\n9     ") +
                                QStringLiteral("Power On Hours").leftJustified(39) +
                                QStringLiteral("1234\n")));
    EXPECT_TRUE(report.contains(QStringLiteral("Error Log: \nNo errors logged.\n")));
    EXPECT_TRUE(report.endsWith(QStringLiteral("Self Test Log:\n\nNo self tests logged.\n\n")));
    EXPECT_TRUE(report.contains(QStringLiteral("Capacity: 500.1 GB\n")));
}

TEST_F(ReportTest, EntryLinesKeepTheirColumns)
{
    BRSMARTAttribute unread;
    unread.setIDNumber(7);
    unread.setName("X");
    // Numbers are padded with zeros to three characters and a minus sign uses one of them: -1
    // becomes -01, 5 becomes 005.
    unread.setValue(-1);
    unread.setWorst(5);
    unread.setThresh(100);
    EXPECT_EQ(unread.description(),
              QStringLiteral("7     ") + QStringLiteral("X").leftJustified(39) +
                  QStringLiteral("0x0000     -01     005     100     *not set*     *not set*     0"));
    BRSMARTSelfTestLog blank;
    // An LBA of -1 means that there is no failing address and prints as a dash.
    blank.setLBA(-1);
    EXPECT_EQ(blank.description(),
              QStringLiteral("# 0  Unknown type        Unknown type         0%         0         -"));
    // Without commands the table heading is still printed, so the rule under it ends the entry.
    BRSMARTErrorLog noCommands;
    EXPECT_TRUE(noCommands.description().endsWith(
        QStringLiteral("  -- -- -- -- -- -- -- --  ----------------  --------------------\n")));
}
