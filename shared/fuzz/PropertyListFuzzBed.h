#pragma once

#include <QByteArray>
#include <QString>

// The property-list reader fed with arbitrary bytes, in either encoding: by the libFuzzer harness
// (FuzzPropertyList.cpp) and by the test that replays the seeds and found inputs and a fixed series
// of mutations of them in every test run (tests/shared/PropertyListFuzzTest.cpp).
namespace orvane::plist::fuzzing {

struct Outcome {
    bool read = false;    // the bytes were taken as a property list
    bool written = false; // and the value tree it gave had an XML form
    QString broken;       // empty unless the round trip through the XML form failed
};

// Reads input; a value read is rendered for the log and written as XML, which must read back and
// write again to the very same XML. Crashing, hanging or a sanitizer report is a finding too.
Outcome exercise(const QByteArray& input);

} // namespace orvane::plist::fuzzing
