/*
 * Runs one check as root and reports it twice, as text on standard output and as the exit status.
 * prepareRootProgram() has to succeed first; its refusal ends the program with a could-not-check
 * result before the inventory, the logs or the journal are set up.
 */
#include "DiskInventory.h"
#include "FennickError.h"
#include "KernelJournal.h"
#include "Log.h"
#include "Paths.h"
#include "RootProgram.h"
#include "SystemFiles.h"

#include <cstdio>

int main()
{
    orvane::log::setProgramName(QStringLiteral("fennick_error"));
    if (QString unsafe; !orvane::prepareRootProgram({orvane::paths::pluginSupportFolder()}, &unsafe)) {
        const QByteArray output = fennick::couldNotCheck(unsafe);
        fwrite(output.constData(), 1, size_t(output.size()), stdout);
        return fennick::kCouldNotCheckStatus;
    }
    orvane::log::setStandardErrorEnabled(false); // standard output carries the result alone
    const orvane::platform::SysfsDiskInventory inventory;
    const std::unique_ptr<orvane::platform::KernelJournal> journal = orvane::platform::systemKernelJournal();
    // environment is given plain pointers, so inventory and journal must outlive the run() call
    // below.
    fennick::Environment environment;
    environment.inventory = &inventory;
    environment.logCandidates = orvane::platform::kernelLogCandidates();
    environment.journal = journal.get();
    QByteArray output;
    const int status = fennick::run(environment, output);
    fwrite(output.constData(), 1, size_t(output.size()), stdout);
    return status;
}
