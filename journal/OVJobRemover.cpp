#include "OVJobRemover.h"

#include "Log.h"
#include "ServiceControl.h"

#include <cstdlib>

void OVJobRemover::fileHasDisappeared(OVFileWatcher*, const QString&)
{
    // Not awaited: stopping the service would wait for this very process.
    if (QString error; !orvane::platform::stopSystemService(jobName_, &error) && !error.isEmpty())
        orvane::log::error(QStringLiteral("Not stopping %1: %2").arg(jobName_, error));
    std::exit(0);
}
