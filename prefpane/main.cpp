// Orvane: the preferences application of the client.
#include "Log.h"
#include "MyTabViewController.h"
#include "OrvanePref.h"
#include "Paths.h"
#include "PluginsTabViewController.h"
#include "SingleInstance.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QScrollBar>
#include <QTabWidget>
#include <QTimer>

#include <unistd.h>

namespace {

std::unique_ptr<PrivilegedExecutor> makeExecutor()
{
    // Already root: no prompt, the helper's logic runs in this process.
    if (geteuid() == 0)
        return std::make_unique<InProcessExecutor>(
            HelperContext::forInstallRoot(orvane::paths::installRoot()));
    return std::make_unique<PkexecExecutor>(PkexecExecutor::defaultLaunch());
}

// Shows the plug-in tab with every plug-in expanded, the window tall enough for the whole tree.
void expandPluginTab(OrvanePref& window)
{
    QTreeView* table = window.pluginsTabViewController()->pluginsTable();
    table->expandAll();
    constexpr int kTallest = 4000;
    // Growing the window changes the layout, so the scroll range is measured again after each
    // resize, three times at most. Events are processed first, or the scroll bar could still
    // report the range from before the expansion or resize.
    for (int pass = 0; pass < 3; ++pass) {
        QCoreApplication::processEvents();
        const int hidden = table->verticalScrollBar()->maximum();
        if (hidden <= 0 || window.height() >= kTallest)
            break;
        // Grows by the remaining scroll range up to the cap: height 600 with range 250 gives 850,
        // while 3900 with 300 stops at 4000.
        window.resize(window.width(), std::min(kTallest, window.height() + hidden));
    }
    QCoreApplication::processEvents();
}

// Writes one picture per tab of the window as the install root makes it.
int grab(OrvanePref& window, const QString& folder)
{
    QDir().mkpath(folder);
    const char* names[] = {"configuration", "options", "plugins"};
    int status = 0;
    // The second bound keeps the index inside names, which has three entries, should the window
    // hold more tabs.
    for (int index = 0; index < window.tabView()->count() && index < 3; ++index) {
        window.tabView()->setCurrentIndex(index);
        QCoreApplication::processEvents();
        if (index == MyTabViewController::kPluginTabIndex)
            expandPluginTab(window);
        const QString file = QStringLiteral("%1/orvane-%2.png").arg(folder, QLatin1String(names[index]));
        // A failed save is logged and turns the exit status to 1, but the remaining tabs are still
        // written.
        if (!window.grab().save(file)) {
            orvane::log::error(QStringLiteral("Could not write %1").arg(file));
            status = 1;
        }
    }
    return status;
}

} // namespace

int main(int argc, char** argv)
{
    // This has to happen before QApplication is constructed, because its constructor loads the
    // platform plug-in. A QT_QPA_PLATFORM that is already set is kept.
    for (int i = 1; i < argc; ++i) {
        if (qstrcmp(argv[i], "--grab") == 0 && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Orvane"));
    QApplication::setDesktopFileName(QStringLiteral("com.orvane.Orvane"));
    orvane::log::setProgramName(QStringLiteral("Orvane"));

    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption grabOption(QStringLiteral("grab"),
                                        QStringLiteral("Write one PNG per tab into DIR and quit."),
                                        QStringLiteral("DIR"));
    parser.addOption(grabOption);
    parser.process(app);

    OrvanePref::Environment environment;
    const bool grabbing = parser.isSet(grabOption);
    // Grabbing uses the in-process executor whatever the user id, so writing pictures does not go
    // through pkexec and its prompt.
    environment.executor = grabbing ? std::unique_ptr<PrivilegedExecutor>(std::make_unique<InProcessExecutor>(
                                          HelperContext::forInstallRoot(orvane::paths::installRoot())))
                                    : makeExecutor();
    environment.alerts = std::make_unique<MessageBoxAlertPresenter>();

    // Declared at this level so that it lives until the event loop ends. It stays null while
    // grabbing, so a picture run does not ask a running instance to quit.
    std::unique_ptr<orvane::platform::SingleInstance> instance;
    if (!grabbing) {
        // One instance per user, whatever the session.
        instance = std::make_unique<orvane::platform::SingleInstance>(QStringLiteral("Orvane"), QString());
        instance->setQuitRequested([] { QCoreApplication::quit(); });
        instance->quitOthersAndListen(5000);
    }

    OrvanePref window(std::move(environment));
    window.awakeFromNib();
    window.show();
    window.mainViewDidLoad();
    // The event loop is not entered on this way out, which is why grab processes events itself
    // after each tab change.
    if (grabbing)
        return grab(window, parser.value(grabOption));
    return app.exec();
}
