#pragma once

#include <QString>

namespace orvane::platform {

// A drive's own SMART verdict, as its firmware reports it.
struct SmartVerdict {
    enum class Result { Read, NotResponding, Failed };
    Result result = Result::Failed;
    bool failing = false; // meaningful when read
};

class SmartVerdictReader {
public:
    virtual ~SmartVerdictReader() = default;
    // kernelName is a whole disk ("sda").
    virtual SmartVerdict read(const QString& kernelName) = 0;
};

// libatasmart: SMART available, data read, status asked. SMART operations and attribute autosave
// are switched on first where the drive allows it. A drive that cannot be opened or spoken to over
// ATA (NVMe, virtio, bridges without pass-through) is not read; EAGAIN and EBUSY mean the drive is
// busy or asleep.
class AtaSmartReader : public SmartVerdictReader {
public:
    SmartVerdict read(const QString& kernelName) override;
};

} // namespace orvane::platform
