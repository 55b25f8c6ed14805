#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace orvane::platform {

// A drive's own SMART verdict, as its firmware reports it.
struct SmartVerdict {
    enum class Result {
        Read,          // the drive gave its verdict
        NotResponding, // busy or asleep: worth asking again
        Unsupported,   // the device speaks no SMART (virtio, a bridge without pass-through, no SMART)
        Failed,        // a SMART drive whose verdict could not be read (an I/O error, access refused)
    };
    Result result = Result::Unsupported;
    bool failing = false;     // meaningful when read
    QStringList reasons = {}; // what the drive reported when failing, for the debug log
    QString error = {};       // why it was not read
};

// The device whose verdict a disk shares: an NVMe namespace's controller ("nvme0n2" → "nvme0"; its
// health log is the controller's), any other disk itself.
QString smartDeviceOf(const QString& kernelName);

class SmartVerdictReader {
public:
    virtual ~SmartVerdictReader() = default;
    // kernelName is a whole disk ("sda", "nvme0n1").
    virtual SmartVerdict read(const QString& kernelName) = 0;
};

// libatasmart: SMART available, then only the status command (a drive that refuses the attribute data
// read still gives its verdict). SMART operations and attribute autosave are switched on first where
// the drive allows it. A drive that cannot be opened or spoken to over ATA (virtio, bridges without
// pass-through) is not read; EAGAIN and EBUSY mean the drive is busy or asleep.
class AtaSmartReader : public SmartVerdictReader {
public:
    SmartVerdict read(const QString& kernelName) override;
};

// The one NVMe admin command the verdict needs: Get Log Page of the whole controller.
class NvmeAdmin {
public:
    struct Reply {
        int error = 0;      // errno of the call, 0 when it was delivered
        quint16 status = 0; // the controller's status field, 0 when the command succeeded
        QByteArray data;
    };
    virtual ~NvmeAdmin() = default;
    virtual Reply getLogPage(const QString& kernelName, quint8 page, int length) = 0;
};

// Through the kernel's NVMe admin ioctl on /dev/<kernelName>.
class NvmeIoctlAdmin : public NvmeAdmin {
public:
    Reply getLogPage(const QString& kernelName, quint8 page, int length) override;
};

// The critical-warning byte of the SMART / health information log page (02h): any bit set means the
// drive reports a failing condition; the bits are named in reasons.
class NvmeHealthReader : public SmartVerdictReader {
public:
    explicit NvmeHealthReader(NvmeAdmin& admin) : admin_(admin) {}
    SmartVerdict read(const QString& kernelName) override;

    static constexpr quint8 kHealthLogPage = 0x02;
    static constexpr int kHealthLogLength = 512;
    // The names of the bits set in a critical-warning byte, lowest first.
    static QStringList criticalWarnings(quint8 byte);

private:
    NvmeAdmin& admin_;
};

// NVMe namespaces ("nvme0n1") through nvme, every other disk through ata.
class DriveSmartReader : public SmartVerdictReader {
public:
    DriveSmartReader(SmartVerdictReader& ata, SmartVerdictReader& nvme) : ata_(ata), nvme_(nvme) {}
    SmartVerdict read(const QString& kernelName) override;

private:
    SmartVerdictReader& ata_;
    SmartVerdictReader& nvme_;
};

} // namespace orvane::platform
