#include "DiskInventory.h"
#include "FennickError.h"
#include "Log.h"
#include "SystemFiles.h"

#include <cstdio>

int main()
{
    orvane::log::setProgramName(QStringLiteral("fennick_error"));
    orvane::log::setStandardErrorEnabled(false); // standard output carries the result alone
    const orvane::platform::SysfsDiskInventory inventory;
    QByteArray output;
    const int status = fennick::run({&inventory, orvane::platform::kernelLogCandidates()}, output);
    fwrite(output.constData(), 1, size_t(output.size()), stdout);
    return status;
}
