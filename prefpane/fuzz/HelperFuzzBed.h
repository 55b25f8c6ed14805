#pragma once

#include "PrefHelper.h"

#include <QByteArray>
#include <QTemporaryDir>

#include <optional>

// The root helper's request decoding and verb dispatch over a temporary install root, fed with
// arbitrary bytes: by the libFuzzer harness (FuzzHelper.cpp) and by the test that replays the seeds
// and found inputs and runs a short fixed series of mutations of them in every test run.
namespace orvane::prefhelper::fuzzing {

class HelperFuzzBed {
public:
    HelperFuzzBed();
    ~HelperFuzzBed();
    HelperFuzzBed(const HelperFuzzBed&) = delete;
    HelperFuzzBed& operator=(const HelperFuzzBed&) = delete;

    // One message body: decoded as the helper decodes a request, its installed paths moved into the
    // temporary layout, answered, and the reply encoded. The same bytes are also cut as a frame
    // stream. The layout is set up afresh first, so every input meets the same files. The reply, when
    // the bytes were a request.
    std::optional<HelperReply> run(const QByteArray& input);

    const HelperContext& context() const { return context_; }

private:
    void resetLayout();

    QTemporaryDir dir_;
    HelperContext context_;
    QByteArray savedInterpreter_;
};

} // namespace orvane::prefhelper::fuzzing
