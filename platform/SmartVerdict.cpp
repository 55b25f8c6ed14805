#include "SmartVerdict.h"

#include <QFile>
#include <QRegularExpression>

#include <cerrno>
#include <cstddef> // atasmart.h uses size_t without including it
#include <cstring>
#include <fcntl.h>
#include <linux/nvme_ioctl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atasmart.h>

namespace orvane::platform {
namespace {

// What an errno says about a drive that was asked: busy, no SMART device at all, or a SMART device
// that could not be read.
SmartVerdict failed(int errorNumber)
{
    SmartVerdict verdict;
    switch (errorNumber) {
    case EAGAIN:
    case EBUSY:
        verdict.result = SmartVerdict::Result::NotResponding;
        break;
    case ENOTSUP:
#if EOPNOTSUPP != ENOTSUP
    case EOPNOTSUPP:
#endif
    case ENOTTY:
    case ENODEV:
    case ENXIO:
    case EINVAL:
    case ENOSYS:
    case ENOMEDIUM:
        verdict.result = SmartVerdict::Result::Unsupported;
        break;
    default:
        verdict.result = SmartVerdict::Result::Failed;
        break;
    }
    verdict.error = QString::fromLocal8Bit(strerror(errorNumber));
    return verdict;
}

// One ATA SMART command without data through SCSI ATA PASS-THROUGH (16), as the kernel's SCSI
// layer offers for SATA disks. Best effort: a drive or bridge that refuses it is still read.
void smartCommand(const QByteArray& device, unsigned char feature, unsigned char sectorCount)
{
    const int fd = open(device.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    unsigned char cdb[16] = {};
    cdb[0] = 0x85;        // ATA PASS-THROUGH (16)
    cdb[1] = 3 << 1;      // protocol: non-data
    cdb[2] = 0x20;        // check condition off, no transfer
    cdb[4] = feature;     // features
    cdb[6] = sectorCount; // sector count
    cdb[10] = 0x4f;       // LBA mid: SMART signature
    cdb[12] = 0xc2;       // LBA high: SMART signature
    cdb[14] = 0xb0;       // command: SMART
    unsigned char sense[32] = {};
    sg_io_hdr_t io = {};
    io.interface_id = 'S';
    io.cmd_len = sizeof cdb;
    io.cmdp = cdb;
    io.dxfer_direction = SG_DXFER_NONE;
    io.sbp = sense;
    io.mx_sb_len = sizeof sense;
    io.timeout = 5000;
    ioctl(fd, SG_IO, &io);
    close(fd);
}

} // namespace

SmartVerdict AtaSmartReader::read(const QString& kernelName)
{
    const QByteArray device = QFile::encodeName(QStringLiteral("/dev/") + kernelName);
    SkDisk* disk = nullptr;
    if (sk_disk_open(device.constData(), &disk) < 0)
        return failed(errno);

    SkBool available = false;
    if (sk_disk_smart_is_available(disk, &available) < 0 || !available) {
        const int error = available ? errno : ENOTSUP;
        sk_disk_free(disk);
        return failed(error);
    }
    smartCommand(device, 0xd8, 0);    // SMART ENABLE OPERATIONS
    smartCommand(device, 0xd2, 0xf1); // SMART ENABLE ATTRIBUTE AUTOSAVE

    // Only the status command: the verdict needs nothing else, and a drive that refuses the attribute
    // data read may still answer it.
    SkBool good = false;
    if (sk_disk_smart_status(disk, &good) < 0) {
        const int error = errno;
        sk_disk_free(disk);
        return failed(error);
    }
    sk_disk_free(disk);
    SmartVerdict verdict;
    verdict.result = SmartVerdict::Result::Read;
    verdict.failing = !good;
    if (verdict.failing)
        verdict.reasons.append(QStringLiteral("SMART status: threshold exceeded"));
    return verdict;
}

NvmeAdmin::Reply NvmeIoctlAdmin::getLogPage(const QString& kernelName, quint8 page, int length)
{
    Reply reply;
    const QByteArray device = QFile::encodeName(QStringLiteral("/dev/") + kernelName);
    const int fd = open(device.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        reply.error = errno;
        return reply;
    }
    reply.data = QByteArray(length, '\0');
    nvme_admin_cmd command = {};
    command.opcode = 0x02;      // Get Log Page
    command.nsid = 0xffffffffu; // the controller as a whole
    command.addr = quint64(reinterpret_cast<quintptr>(reply.data.data()));
    command.data_len = quint32(length);
    command.cdw10 = page | (quint32(length / 4 - 1) << 16); // log page identifier, dwords wanted - 1
    command.timeout_ms = 5000;
    const int result = ioctl(fd, NVME_IOCTL_ADMIN_CMD, &command);
    reply.error = result < 0 ? errno : 0;
    reply.status = result > 0 ? quint16(result) : 0;
    close(fd);
    return reply;
}

QStringList NvmeHealthReader::criticalWarnings(quint8 byte)
{
    static const char* const names[8] = {
        "available spare below its threshold",
        "temperature outside its thresholds",
        "NVM subsystem reliability degraded",
        "media placed in read-only mode",
        "volatile memory backup device failed",
        "persistent memory region read-only",
        "reserved bit 6",
        "reserved bit 7",
    };
    QStringList set;
    for (int bit = 0; bit < 8; ++bit)
        if (byte & (1u << bit))
            set.append(QString::fromLatin1(names[bit]));
    return set;
}

SmartVerdict NvmeHealthReader::read(const QString& kernelName)
{
    const NvmeAdmin::Reply reply = admin_.getLogPage(kernelName, kHealthLogPage, kHealthLogLength);
    if (reply.error != 0)
        return failed(reply.error);
    SmartVerdict verdict;
    if (reply.status != 0 || reply.data.size() < 1) {
        // The health log is mandatory: a controller that refuses it cannot be checked.
        verdict.result = SmartVerdict::Result::Failed;
        verdict.error = reply.status != 0
                            ? QStringLiteral("the controller refused its health log (status 0x%1)")
                                  .arg(reply.status, 4, 16, QLatin1Char('0'))
                            : QStringLiteral("the controller returned no health log");
        return verdict;
    }
    const auto criticalWarning = quint8(reply.data.at(0));
    verdict.result = SmartVerdict::Result::Read;
    verdict.failing = criticalWarning != 0;
    verdict.reasons = criticalWarnings(criticalWarning);
    return verdict;
}

QString smartDeviceOf(const QString& kernelName)
{
    static const QRegularExpression nvmeNamespace(QStringLiteral("^(nvme\\d+)n\\d+$"));
    if (const QRegularExpressionMatch match = nvmeNamespace.match(kernelName); match.hasMatch())
        return match.captured(1);
    return kernelName;
}

SmartVerdict DriveSmartReader::read(const QString& kernelName)
{
    return kernelName.startsWith(QLatin1String("nvme")) ? nvme_.read(kernelName) : ata_.read(kernelName);
}

} // namespace orvane::platform
