/*
 * Runs the SMART check once as a root program: it first has the plugin support folder vetted, then
 * connects the real disk inventory and the ATA and NVMe readers to brallow::run(), and passes its
 * text to standard output and its status to the caller. A refused start prints the reason and
 * touches no disk.
 */
#include "BrallowError.h"
#include "DiskInventory.h"
#include "Log.h"
#include "Paths.h"
#include "RootProgram.h"

#include <cstdio>

int main()
{
    orvane::log::setProgramName(QStringLiteral("brallow_error"));
    if (QString unsafe; !orvane::prepareRootProgram({orvane::paths::pluginSupportFolder()}, &unsafe)) {
        const QByteArray output = brallow::couldNotCheck(unsafe);
        fwrite(output.constData(), 1, size_t(output.size()), stdout);
        return brallow::kCouldNotCheckStatus;
    }
    orvane::log::setStandardErrorEnabled(false); // standard output carries the result alone
    // The environment keeps plain pointers to inventory and reader, so these locals have to live
    // until run() returns.
    const orvane::platform::SysfsDiskInventory inventory;
    orvane::platform::AtaSmartReader ata;
    orvane::platform::NvmeIoctlAdmin nvmeAdmin;
    orvane::platform::NvmeHealthReader nvme(nvmeAdmin);
    orvane::platform::DriveSmartReader reader(ata, nvme);
    brallow::Environment environment;
    environment.inventory = &inventory;
    environment.reader = &reader;
    if (const QByteArray fixed = qgetenv("ORVANE_NOW"); !fixed.isEmpty()) {
        // A fixed local time, for demonstrations and tests of the schedule.
        const QDateTime at = QDateTime::fromString(QString::fromLatin1(fixed), Qt::ISODate);
        environment.now = [at] { return at; };
    }
    QByteArray output;
    const int status = brallow::run(environment, output);
    fwrite(output.constData(), 1, size_t(output.size()), stdout);
    return status;
}
