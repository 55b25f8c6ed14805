#include "LaunchServices.h"
#include "Log.h"
#include "OVAppDelegate.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Reachline"));
    QApplication::setQuitOnLastWindowClosed(false);
    orvane::log::setProgramName(QStringLiteral("Reachline"));
    const std::unique_ptr<orvane::platform::LaunchServices> launchServices =
        orvane::platform::createLaunchServices();
    OVAppDelegate delegate(*launchServices);
    if (!delegate.applicationWillFinishLaunching())
        return 0;
    return QApplication::exec();
}
