#include "SmartVerdict.h"

#include <QFile>

#include <cerrno>
#include <cstddef> // atasmart.h uses size_t without including it
#include <cstring>
#include <fcntl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atasmart.h>

namespace orvane::platform {
namespace {

SmartVerdict failed(int errorNumber)
{
    SmartVerdict verdict;
    verdict.result = errorNumber == EAGAIN || errorNumber == EBUSY ? SmartVerdict::Result::NotResponding
                                                                   : SmartVerdict::Result::Failed;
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

    SkBool good = false;
    if (sk_disk_smart_read_data(disk) < 0 || sk_disk_smart_status(disk, &good) < 0) {
        const int error = errno;
        sk_disk_free(disk);
        return failed(error);
    }
    sk_disk_free(disk);
    SmartVerdict verdict;
    verdict.result = SmartVerdict::Result::Read;
    verdict.failing = !good;
    return verdict;
}

} // namespace orvane::platform
