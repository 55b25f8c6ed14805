#include "Log.h"
#include "Paths.h"
#include "RootProgram.h"
#include "Signals.h"
#include "Vestryd.h"

#include <QCoreApplication>

#include <csignal>

int main(int argc, char** argv)
{
    // Before anything else, and so before any thread exists: these signals are only ever read
    // from their descriptors on the main event loop.
    orvane::platform::blockSignals({SIGUSR1, SIGINT, SIGTERM});
    orvane::platform::reapChildrenAutomatically();
    QCoreApplication app(argc, argv);
    orvane::log::setProgramName(QStringLiteral("vestryd"));
    if (!orvane::prepareRootProgram({orvane::paths::localInfoFolder(), orvane::paths::pluginSupportFolder()}))
        return 73; // EX_CANTCREAT
    return vestrydMain(QCoreApplication::arguments());
}
