// libFuzzer harness: arbitrary bytes as a request to the root helper (HelperFuzzBed.h). Any crash,
// hang or sanitizer report is a finding.
#include "HelperFuzzBed.h"
#include "Log.h"

#include <QCoreApplication>

#include <cstdint>
#include <memory>

namespace {

struct Environment {
    Environment()
    {
        int argc = 1;
        static char name[] = "fuzz_helper";
        static char* argv[] = {name, nullptr};
        app = std::make_unique<QCoreApplication>(argc, argv);
        bed = std::make_unique<orvane::prefhelper::fuzzing::HelperFuzzBed>();
    }
    std::unique_ptr<QCoreApplication> app;
    orvane::log::ScopedSink quiet{[](orvane::log::Level, const QString&) {}};
    std::unique_ptr<orvane::prefhelper::fuzzing::HelperFuzzBed> bed;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Environment environment;
    environment.bed->run(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    return 0;
}
