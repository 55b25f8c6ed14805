// Feeds arbitrary text to one parsing step of the drive record (chosen at build time by
// FUZZ_STEP), or to a whole update, through an in-memory smartctl. A step may fail with a
// BRException (the update catches it); anything else, or a sanitizer report, is a finding.
#include "BRException.h"
#include "BRSMARTDrive.h"
#include "ChildProcess.h"
#include "Log.h"
#include "PreferenceStore.h"
#include "ReplayRunner.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <cstdint>
#include <memory>

namespace {

struct Environment {
    Environment()
    {
        int argc = 1;
        static char name[] = "fuzz";
        static char* argv[] = {name, nullptr};
        app = std::make_unique<QCoreApplication>(argc, argv);
        qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
        qputenv("XDG_STATE_HOME", home.path().toUtf8());
        store = std::make_unique<PreferenceStore>(QStringLiteral("com.orvane.fuzz"));
    }
    QTemporaryDir home;
    std::unique_ptr<QCoreApplication> app;
    std::unique_ptr<PreferenceStore> store;
    orvane::log::ScopedSink quiet{[](orvane::log::Level, const QString&) {}};
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Environment environment;
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    ReplayRunner runner;
    runner.outputs = input.split('\x01'); // a whole update takes one output per step
    if (input.size() > 0)
        environment.store->setBool(QStringLiteral("DisplayTempInFahrenheit"), input.at(0) & 1);
    BRSMARTDrive drive = BRSMARTDrive::initForCommandLine({&runner, environment.store.get(), nullptr});
    drive.setLocation(QStringLiteral("/dev/sda"));
    drive.setDebugState(true);
    try {
#if FUZZ_STEP == 0
        drive.updateInfo();
#elif FUZZ_STEP == 1
        drive.parseInfo();
#elif FUZZ_STEP == 2
        drive.parseHealth();
#elif FUZZ_STEP == 3
        drive.parseCapabilities();
#elif FUZZ_STEP == 4
        // An NVMe identity first (when the input asks), then the attribute table.
        if (size > 1 && (data[1] & 1)) {
            runner.outputs.prepend("b\nc\nPCI Vendor/Subsystem ID: 0x144d\n");
            drive.parseInfo();
        }
        drive.parseAttributes();
#elif FUZZ_STEP == 5
        drive.parseErrorLog();
#elif FUZZ_STEP == 6
        drive.parseSelftestLog();
#endif
    } catch (const BRException&) {
        // The step's own failure, which the update logs and survives.
    }
    (void)drive.description();
    return 0;
}
