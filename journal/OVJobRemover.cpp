#include "OVJobRemover.h"

#include "ServiceControl.h"

#include <cstdlib>

void OVJobRemover::fileHasDisappeared(OVFileWatcher*, const QString&)
{
    // Not awaited: stopping the service would wait for this very process.
    orvane::platform::stopSystemService(jobName_);
    std::exit(0);
}
