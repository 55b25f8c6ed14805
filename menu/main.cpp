#include "LaunchServices.h"
#include "Log.h"
#include "OVAppDelegate.h"

#include <QApplication>

#include <cstdio>
#include <vector>

#include <unistd.h>

namespace {

// Qt ends a program whose display cannot be reached with an abort and a page of advice. Until the
// application object exists, Qt's messages are held back; a fatal one becomes a single line and an
// exit status of 1.
std::vector<std::pair<QtMsgType, QString>> heldMessages;
QtMessageHandler previousHandler = nullptr;

void startupMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type != QtFatalMsg) {
        heldMessages.emplace_back(type, message);
        return;
    }
    Q_UNUSED(context);
    // The platform's own words on what it could not reach come first, when it said any.
    QString why;
    for (const auto& [heldType, held] : heldMessages)
        if (held.contains(QLatin1String("display"), Qt::CaseInsensitive))
            why = held;
    if (why.isEmpty())
        why = message.section(QLatin1Char('\n'), 0, 0);
    const QByteArray line =
        "Reachline: no display to show the menu on (" + why.simplified().toLocal8Bit() + ")\n";
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, line.constData(), size_t(line.size()));
    _exit(1);
}

bool hasDisplay()
{
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (!platform.isEmpty() && !platform.startsWith("xcb") && !platform.startsWith("wayland"))
        return true; // offscreen, minimal, vnc: no display needed
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

} // namespace

int main(int argc, char** argv)
{
    if (!hasDisplay()) {
        std::fputs("Reachline: no display to show the menu on (neither DISPLAY nor WAYLAND_DISPLAY is set)\n",
                   stderr);
        return 1;
    }
    previousHandler = qInstallMessageHandler(startupMessageHandler);
    QApplication app(argc, argv);
    qInstallMessageHandler(previousHandler);
    for (const auto& [type, message] : heldMessages)
        qt_message_output(type, QMessageLogContext(), message);
    heldMessages.clear();

    QApplication::setApplicationName(QStringLiteral("Reachline"));
    QApplication::setQuitOnLastWindowClosed(false);
    orvane::log::setProgramName(QStringLiteral("Reachline"));
    const std::unique_ptr<orvane::platform::LaunchServices> launchServices =
        orvane::platform::createLaunchServices();
    OVAppDelegate delegate(*launchServices);
    delegate.setStartedByAutostart(QApplication::arguments().contains(QStringLiteral("--autostart")));
    if (!delegate.applicationWillFinishLaunching())
        return 0;
    return QApplication::exec();
}
