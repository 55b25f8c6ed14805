// Orvane's start-up as the application does it, ending at the window's first paint: the wall time of
// this process (timed by bench/orvane-startup) bounds the time from process start to first paint.
// --unlock then opens the lock (the in-process helper) and ends when the tabs have been refreshed
// after unlocking; --open-plugins then opens every plug-in of the plug-in tab and ends when the
// outline has been painted. With --idle MS it then stays idle that long and prints its resident
// memory.
#include "OrvanePref.h"
#include "Paths.h"
#include "PluginsTabViewController.h"

#include <QApplication>
#include <QFile>
#include <QTabWidget>
#include <QTimer>

#include <cstdio>
#include <functional>

namespace {
class FirstPaint : public QObject {
public:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && !painted) {
            painted = true;
            QTimer::singleShot(0, [this] { done(); });
        }
        return false;
    }
    bool painted = false;
    std::function<void()> done;
};

void printResidentMemory(const char* when)
{
    QFile status(QStringLiteral("/proc/self/status"));
    status.open(QIODevice::ReadOnly);
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS"))
            fprintf(stderr, "%s: %s\n", when, line.simplified().constData());
}
} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    int idleMs = -1;
    bool unlock = false;
    bool openPlugins = false;
    for (int i = 1; i < argc; ++i) {
        if (qstrcmp(argv[i], "--idle") == 0 && i + 1 < argc)
            idleMs = atoi(argv[++i]);
        else if (qstrcmp(argv[i], "--unlock") == 0)
            unlock = true;
        else if (qstrcmp(argv[i], "--open-plugins") == 0)
            openPlugins = unlock = true;
    }
    OrvanePref::Environment environment;
    environment.executor =
        std::make_unique<InProcessExecutor>(HelperContext::forInstallRoot(orvane::paths::installRoot()));
    OrvanePref window(std::move(environment));
    PluginsTabViewController* plugins = window.pluginsTabViewController();
    FirstPaint firstPaint;
    const auto end = [&] {
        if (idleMs < 0) {
            QCoreApplication::quit();
            return;
        }
        QTimer::singleShot(idleMs, [] {
            printResidentMemory("idle window");
            QCoreApplication::quit();
        });
    };
    const auto opened = [&] {
        if (!openPlugins)
            return end();
        // The caution prompt is the guard's: the tab is shown directly.
        window.tabView()->setCurrentIndex(2);
        plugins->pluginsTable()->expandAll();
        plugins->pluginsTable()->repaint();
        end();
    };
    QObject::connect(plugins, &PluginsTabViewController::refreshed, &window, [&] {
        if (unlock && window.isUnlocked()) {
            unlock = false;
            QTimer::singleShot(0, opened);
        }
    });
    window.installEventFilter(&firstPaint);
    firstPaint.done = [&] {
        if (!unlock)
            return end();
        window.openLock();
    };
    window.awakeFromNib();
    window.show();
    window.mainViewDidLoad();
    return app.exec();
}
