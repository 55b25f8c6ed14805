// A full drive update over a large realistic drive, smartctl's outputs held in memory: the tool's
// own work per drive, next to which one smartctl process start (milliseconds) dominates.
#include "BRSMARTDrive.h"
#include "ChildProcess.h"
#include "Log.h"
#include "PreferenceStore.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QHash>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

// Every canned output begins with this text, whose closing empty line separates it from the
// section that follows.
const QByteArray kBanner = "smartctl 7.3 2022-02-28 r5338 [x86_64-linux-6.1.0-28-amd64] (local build)\n"
                           "Copyright (C) 2002-22, Bruce Allen, Christian Franke, www.smartmontools.org\n\n";

QByteArray identity()
{
    return kBanner +
           "=== START OF INFORMATION SECTION ===\nModel Family:     Seagate Barracuda\n"
           "Device Model:     ST2000DM001\nSerial Number:    Z1E4BENCH\nFirmware Version: CC4H\n"
           "User Capacity:    2,000,398,934,016 bytes [2.00 TB]\nRotation Rate:    7200 rpm\n"
           "ATA Version is:   ACS-2 T13/2015-D revision 3\nSATA Version is:  SATA 3.0, 6.0 Gb/s\n"
           "SMART support is: Available - device has SMART capability.\nSMART support is: Enabled\n";
}

// Builds the -A table from a header and one row per id. BM_UpdateInfo expects
// driveAttributeCount() to return the 30 ids listed here, so a change to the list needs the same
// change there.
QByteArray attributes()
{
    QByteArray out =
        kBanner +
        "=== START OF READ SMART DATA SECTION ===\n"
        "SMART Attributes Data Structure revision number: 10\n"
        "ID# ATTRIBUTE_NAME          FLAG     VALUE WORST THRESH TYPE      UPDATED  WHEN_FAILED RAW_VALUE\n";
    const int ids[] = {1,   3,   4,   5,   7,   9,   10,  12,  183, 184, 187, 188, 189, 190, 191,
                       192, 193, 194, 195, 196, 197, 198, 199, 200, 240, 241, 242, 250, 251, 252};
    // Id 5 gives "  5 Attribute_5" with raw value 35 (5 * 7). Id 194 gets text behind its number,
    // so the reader also meets a raw value that is not a plain integer.
    for (int id : ids)
        out += QByteArray::number(id).rightJustified(3) + " Attribute_" + QByteArray::number(id) +
               "       0x0032   100   100   000    Old_age   Always       -       " +
               (id == 194 ? "36 (Min/Max 22/53)" : QByteArray::number(id * 7)) + "\n";
    return out;
}

// Errors run from 5 at 33595 hours down to 1 at 33591, newest first, each with five commands. The
// count in the header, the loop and the check in BM_UpdateInfo have to agree.
QByteArray errorLog()
{
    QByteArray out = kBanner +
                     "=== START OF READ SMART DATA SECTION ===\nSMART Error Log Version: 1\n"
                     "ATA Error Count: 5\n\tCR = Command Register [HEX]\n\tFR = Features Register [HEX]\n"
                     "\tSC = Sector Count Register [HEX]\n";
    for (int e = 5; e >= 1; --e) {
        // The register bytes match the printed address: SN 2e, CL 98 and CH c4 are its bytes from
        // the lowest up, 0x00c4982e, which is 12884014.
        out += "Error " + QByteArray::number(e) + " occurred at disk power-on lifetime: 3359" +
               QByteArray::number(e) +
               " hours (1399 days + 21 hours)\n"
               "  When the command that caused the error occurred, the device was active or idle.\n\n"
               "  After command completion occurred, registers were:\n  ER ST SC SN CL CH DH\n"
               "  -- -- -- -- -- -- --\n  40 51 08 2e 98 c4 e0  Error: UNC 8 sectors at LBA = 0x00c4982e = "
               "12884014\n\n"
               "  Commands leading to the command that caused the error were:\n"
               "  CR FR SC SN CL CH DH DC   Powered_Up_Time  Command/Feature_Name\n"
               "  -- -- -- -- -- -- -- --  ----------------  --------------------\n";
        for (int c = 0; c < 5; ++c)
            out += "  25 00 08 2e 98 c4 e0 00      00:00:09.18" + QByteArray::number(c) + "  READ DMA EXT\n";
        out += "\n";
    }
    return out;
}

QByteArray selfTestLog()
{
    QByteArray out =
        kBanner +
        "=== START OF READ SMART DATA SECTION ===\n"
        "SMART Self-test log structure revision number 1\n"
        "Num  Test_Description    Status                  Remaining  LifeTime(hours)  LBA_of_first_error\n";
    // Rows run from "# 1" at 33599 hours to "#21" at 33579, so the newest test comes first;
    // BM_UpdateInfo counts on all 21.
    for (int n = 1; n <= 21; ++n)
        out += "#" + QByteArray::number(n).rightJustified(2) +
               "  Short offline       Completed without error       00%     " +
               QByteArray::number(33600 - n) + "         -\n";
    return out;
}

struct MemoryRunner : orvane::platform::ChildRunner {
    QHash<QString, QByteArray> outputs;
    orvane::platform::ChildResult run(const QString&, const QStringList& arguments) override
    {
        orvane::platform::ChildResult result;
        result.started = true;
        // The program name is ignored and the last argument is left out of the key, so a call with
        // -l, error and /dev/sda finds "-l error". Arguments without an entry give empty output
        // from a child that still counts as started.
        result.output = outputs.value(arguments.mid(0, arguments.size() - 1).join(QLatin1Char(' ')));
        return result;
    }
};

void BM_UpdateInfo(benchmark::State& state)
{
    QTemporaryDir home;
    // Both variables are set before the store is built, to point settings and state at the
    // temporary folder instead of the user's own. home is declared first, so it is removed last,
    // after the store is gone.
    qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
    qputenv("XDG_STATE_HOME", home.path().toUtf8());
    orvane::log::ScopedSink quiet([](orvane::log::Level, const QString&) {});
    MemoryRunner runner;
    runner.outputs = {
        {"-i", identity()},
        {"-H", kBanner + "=== x ===\nSMART overall-health self-assessment test result: PASSED\n"},
        {"-c", kBanner + "Offline data collection status:  (0x82)\tdone\n"
                         "Self-test execution status:      (   0)\tok\n"},
        {"-A", attributes()},
        {"-l error", errorLog()},
        {"-l selftest", selfTestLog()}};
    PreferenceStore store(QStringLiteral("com.orvane.bench"));
    // Holds bare pointers, so runner and store have to outlive every drive made from it.
    const BRToolContext context{&runner, &store, nullptr};
    for (auto _ : state) {
        // A new drive in each round keeps readings of the round before out of the timing; the
        // runner and the store are shared by all rounds.
        BRSMARTDrive drive = BRSMARTDrive::initForCommandLine(context);
        drive.setLocation(QStringLiteral("/dev/sda"));
        drive.updateInfo();
        benchmark::DoNotOptimize(drive.driveHealth());
        // An update that missed rows would be faster and pass for a gain, so the row counts of
        // attributes(), errorLog() and selfTestLog() are checked in every round.
        if (drive.driveAttributeCount() != 30 || drive.errorLogSize() != 5 || drive.driveTestsCount() != 21)
            state.SkipWithError("the drive was not read whole");
    }
}
// No iteration count is fixed: the library repeats the loop until it has run long enough to time.
BENCHMARK(BM_UpdateInfo)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Takes the flags the library knows out of argv and lowers argc to match.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
