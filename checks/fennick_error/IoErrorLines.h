#pragma once

#include "DiskInventory.h"
#include "DiskList.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <functional>
#include <optional>
#include <span>
#include <vector>

// The kernel's I/O error messages: the forms it prints them in, the quick search for the lines that
// can be one, and their count per disk. Both sources of the check (journal and log file) use it.
namespace fennick {

// One way the kernel reports an I/O error on a block device.
struct IoErrorForm {
    const char* name;    // what the message reports
    const char* trigger; // fixed text every such message holds
    const char* pattern; // finds the device; its captured groups joined give the kernel name
};
std::span<const IoErrorForm> ioErrorForms();

struct IoErrorMatch {
    QString device; // "sdb1", "nvme0n1"
    QString form;   // the form's name
};
// The block device a kernel message reports an I/O error on, and the form it has; nothing for any
// other message. Bytes that are not UTF-8 around the words that decide do not matter.
std::optional<IoErrorMatch> matchIoError(QByteArrayView message);
std::optional<QString> ioErrorDevice(QByteArrayView message);

// A line longer than this is judged on its first part (the device is named near the start).
inline constexpr qsizetype kLongestLine = 64 * 1024;

// Line feed, carriage return and NUL end a line: a log file a crash left holes of zeros in goes on
// after them with lines of its own.
constexpr bool isLineBreak(char c)
{
    return c == '\n' || c == '\r' || c == '\0';
}

// Calls found with each line of buffer (its line break left out) that can be one of the forms,
// in order, each once; the lines without a string every form's message holds are not looked at.
// The scan compares as many bytes at once as the processor can, or sixteen, which every processor
// the programs run on can (tests run both).
enum class ScanWidth { Widest, Sixteen };
void forEachCandidateLine(QByteArrayView buffer, const std::function<void(QByteArrayView)>& found,
                          ScanWidth width = ScanWidth::Widest);

// Counts I/O error messages into the disk list of one run; the disk of each device name is looked
// up once per run (a failing disk can log millions of lines, each lookup walks sysfs).
class IoErrorCounter {
public:
    IoErrorCounter(QList<DiskEntry>& disks, const orvane::platform::DiskInventory& inventory);

    // One kernel message (a line, its break left out).
    void count(QByteArrayView message);
    // Each line of buffer as a kernel message.
    void scan(QByteArrayView buffer);

private:
    struct KnownDevice {
        QByteArray name;
        std::vector<qsizetype> entries; // of disks_
    };
    const KnownDevice& known(QByteArrayView device);

    QList<DiskEntry>& disks_;
    const orvane::platform::DiskInventory& inventory_;
    std::vector<KnownDevice> known_;
    size_t last_ = 0; // the device found last: a failing disk fills the log with its own lines
};

} // namespace fennick
