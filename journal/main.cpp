#include "Log.h"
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
    return vestrydMain(QCoreApplication::arguments());
}
