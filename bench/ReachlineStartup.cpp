// Reachline's start-up as the application does it, ending as soon as the menu is built from the
// settings: the wall time of this process (timed by bench/reachline-startup) bounds the time from
// process start to the menu, and its resident memory at that moment is printed. With a status-notifier
// watcher on the session bus, the item's registration with it is part of the start-up.
#include "LaunchServices.h"
#include "OVAppDelegate.h"

#include <QApplication>
#include <QFile>
#include <QMenu>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    const auto launchServices = orvane::platform::createLaunchServices();
    OVAppDelegate delegate(*launchServices);
    if (!delegate.applicationWillFinishLaunching())
        return 1;
    const int items = int(delegate.menuBarItemController()->menu()->actions().size());
    QFile status(QStringLiteral("/proc/self/status"));
    status.open(QIODevice::ReadOnly);
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS"))
            fprintf(stderr, "menu items: %d; in a tray: %s; %s\n", items,
                    delegate.menuBarItemController()->hasStatusItem() ? "yes" : "no",
                    line.simplified().constData());
    return 0;
}
