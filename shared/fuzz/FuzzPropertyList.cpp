// libFuzzer harness: arbitrary bytes to the property-list reader, and what it reads through the XML
// writer and back (PropertyListFuzzBed.h). A broken round trip aborts, as a crash does.
#include "Log.h"
#include "PropertyListFuzzBed.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const orvane::log::ScopedSink quiet{[](orvane::log::Level, const QString&) {}};
    const orvane::plist::fuzzing::Outcome outcome = orvane::plist::fuzzing::exercise(
        QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size)));
    if (!outcome.broken.isEmpty()) {
        fprintf(stderr, "fuzz_plist: %s\n", outcome.broken.toUtf8().constData());
        abort();
    }
    return 0;
}
