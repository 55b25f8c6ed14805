// Orvane's start-up as the application does it, ending at the window's first paint: the wall time of
// this process (timed by bench/orvane-startup) bounds the time from process start to first paint.
// With --idle MS it then stays idle that long and prints its resident memory.
#include "OrvanePref.h"
#include "Paths.h"

#include <QApplication>
#include <QFile>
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
    for (int i = 1; i + 1 < argc; ++i)
        if (qstrcmp(argv[i], "--idle") == 0)
            idleMs = atoi(argv[i + 1]);
    OrvanePref::Environment environment;
    environment.executor =
        std::make_unique<InProcessExecutor>(HelperContext::forInstallRoot(orvane::paths::installRoot()));
    OrvanePref window(std::move(environment));
    FirstPaint firstPaint;
    window.installEventFilter(&firstPaint);
    firstPaint.done = [&] {
        if (idleMs < 0) {
            QCoreApplication::quit();
            return;
        }
        QTimer::singleShot(idleMs, [] {
            printResidentMemory("idle window");
            QCoreApplication::quit();
        });
    };
    window.awakeFromNib();
    window.show();
    window.mainViewDidLoad();
    return app.exec();
}
