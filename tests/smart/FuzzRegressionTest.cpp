// Inputs the fuzzers once broke a step with, replayed through every step the way the harness feeds
// them (outputs separated by \x01; the first byte sets Fahrenheit, the second an NVMe identity).
#include "BRException.h"
#include "ReplayRunner.h"
#include "SmartTestSupport.h"

// Passes when no step crashes or throws something other than BRException; no parsed value is
// compared.
TEST(FuzzRegressions, EveryStepSurvivesTheFoundInputs)
{
    TempRoot root;
    LogCapture quiet;
    PreferenceStore store(QStringLiteral("com.orvane.ferrowen"));
    const QDir folder(QStringLiteral(ORVANE_SMART_FUZZ_REGRESSIONS));
    const QStringList inputs = folder.entryList(QDir::Files);
    // An empty folder would let the loops pass without replaying anything.
    ASSERT_FALSE(inputs.isEmpty());
    for (const QString& name : inputs) {
        const QByteArray input = readText(folder.filePath(name));
        for (bool fahrenheit : {false, true}) {
            store.setBool(QStringLiteral("DisplayTempInFahrenheit"), fahrenheit);
            // Indexes steps[] below. Steps 1 and 4 both start with parseInfo, but 4 goes on to
            // parseAttributes with the same drive.
            for (int step = 0; step <= 6; ++step) {
                ReplayRunner runner;
                runner.outputs = input.split('\x01');
                // The extra output in front gives parseInfo an NVMe identity.
                if (step == 4)
                    runner.outputs.prepend("b\nc\nPCI Vendor/Subsystem ID: 0x144d\n");
                // Runner and drive are new for each step, so nothing parsed earlier carries over;
                // the settings store is shared.
                BRSMARTDrive drive = BRSMARTDrive::initForCommandLine({&runner, &store, nullptr});
                drive.setLocation(QStringLiteral("/dev/sda"));
                drive.setDebugState(true);
                void (BRSMARTDrive::*steps[])() = {
                    &BRSMARTDrive::updateInfo,        &BRSMARTDrive::parseInfo, &BRSMARTDrive::parseHealth,
                    &BRSMARTDrive::parseCapabilities, &BRSMARTDrive::parseInfo, &BRSMARTDrive::parseErrorLog,
                    &BRSMARTDrive::parseSelftestLog};
                // Refusing malformed input with BRException is allowed. description() runs
                // afterwards in either case, so it has to cope with a half-filled drive.
                try {
                    (drive.*steps[step])();
                    if (step == 4)
                        drive.parseAttributes();
                } catch (const BRException&) {
                }
                (void)drive.description();
            }
        }
        SUCCEED() << name.toStdString();
    }
}
