#include "Log.h"
#include "Paths.h"
#include "RootProgram.h"
#include "Signals.h"
#include "Vestryd.h"

#include <QCoreApplication>

#include <sys/stat.h>

int main(int argc, char** argv)
{
    // Before anything else, and so before any thread exists: these signals are only ever read
    // from their descriptors on the main event loop. Blocked first, then taken back from an
    // inherited "ignore": no delivery from here on ends the process or is discarded.
    using namespace orvane::platform;
    blockSignals({kUserSignal1, kInterruptSignal, kTerminationSignal});
    resetIgnoredSignals({kUserSignal1, kInterruptSignal, kTerminationSignal});
    // Files this root daemon makes are 0644 (folders 0755) whatever umask it was started with.
    umask(022);
    orvane::platform::reapChildrenAutomatically();
    QCoreApplication app(argc, argv);
    orvane::log::setProgramName(QStringLiteral("vestryd"));
    if (!orvane::prepareRootProgram({orvane::paths::localInfoFolder(), orvane::paths::pluginSupportFolder()}))
        return 73; // EX_CANTCREAT
    return vestrydMain(QCoreApplication::arguments());
}
