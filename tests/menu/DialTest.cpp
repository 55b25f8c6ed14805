// The big-text panel's Dial button on a real X server (Xvfb), the panel opened the way a user opens it:
// the menu of the menu's icon in an X11 tray, with and without a window manager, driven with xdotool.
#include "Paths.h"
#include "PropertyList.h"
#include "TestSupport.h"

#include <QProcess>
#include <QStandardPaths>

namespace {

QString tool(const char* name)
{
    return QStandardPaths::findExecutable(QLatin1String(name));
}

// A program's standard output, or nothing when it failed.
QString output(const QString& program, const QStringList& arguments, const QString& display)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", display);
    process.setProcessEnvironment(env);
    process.start(program, arguments);
    if (!process.waitForFinished(20000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0)
        return {};
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

} // namespace

class DialTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        for (const char* needed : {"Xvfb", "xdotool", "trayer", "xprop", "openbox"})
            ASSERT_FALSE(tool(needed).isEmpty()) << needed << " is missing: run scripts/install-deps";
        runtime = root.scratch() + "/run";
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime,
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        writeText(orvane::paths::reachlineEnableFile(), "");
        // The desktop's telephone handler notes the numbers it is asked to call.
        dialled = root.scratch() + "/dialled";
        const QString dialer = root.scratch() + "/dialer";
        writeText(dialer, "#!/bin/sh\necho \"$1\" >> '" + dialled.toUtf8() + "'\n");
        QFile::setPermissions(dialer,
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QDir().mkpath(root.scratch() + "/data/applications");
        QDir().mkpath(root.home + "/.config");
        writeText(root.scratch() + "/data/applications/org.example.Dialer.desktop",
                  "[Desktop Entry]\nType=Application\nName=Dialer\nExec=" + dialer.toUtf8() +
                      " %u\nMimeType=x-scheme-handler/tel;\n");
        writeText(root.home + "/.config/mimeapps.list",
                  "[Default Applications]\nx-scheme-handler/tel=org.example.Dialer.desktop\n");
        orvane::plist::writeFile(
            orvane::paths::clientSettingsFile(),
            QVariantMap{{"Branding_Reachline_Title", "Acme IT Support"},
                        {"Branding_Reachline_Items", QVariantList{QVariantMap{{"Title", "Call support"},
                                                                              {"BigText", true},
                                                                              {"BigTextDisplay", "+15550100"},
                                                                              {"Dialer", true}}}}});
        // An X server on a display it picks itself: no number is assumed free.
        QProcess* server = start(
            tool("Xvfb"), {"-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset"});
        ASSERT_TRUE(spinUntil([&] { return server->canReadLine(); }, 20000)) << "Xvfb gave no display";
        display = QLatin1Char(':') + QString::fromLatin1(server->readLine()).trimmed();
        if (GetParam()) {
            start(tool("openbox"), {});
            ASSERT_TRUE(spinUntil(
                [&] {
                    return output(tool("xprop"), {"-root", "_NET_SUPPORTING_WM_CHECK"}, display)
                        .contains("window id");
                },
                20000))
                << "the window manager did not start";
        }
        start(tool("trayer"), {"--edge", "top", "--align", "right", "--width", "10", "--height", "24"});
        ASSERT_TRUE(spinUntil([&] { return !xdotool({"search", "--class", "trayer"}).isEmpty(); }, 20000));
    }
    void TearDown() override
    {
        for (auto it = processes.rbegin(); it != processes.rend(); ++it) {
            (*it)->kill();
            (*it)->waitForFinished(5000);
        }
    }
    QProcess* start(const QString& program, const QStringList& arguments,
                    const QMap<QString, QString>& extra = {})
    {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (!display.isEmpty())
            env.insert("DISPLAY", display);
        for (auto it = extra.cbegin(); it != extra.cend(); ++it)
            env.insert(it.key(), it.value());
        process->setProcessEnvironment(env);
        process->start(program, arguments);
        EXPECT_TRUE(process->waitForStarted()) << program.toStdString();
        processes.push_back(std::move(process));
        return processes.back().get();
    }
    QString xdotool(const QStringList& arguments) { return output(tool("xdotool"), arguments, display); }
    // The visible windows of the menu program.
    QStringList menuWindows()
    {
        return xdotool({"search", "--onlyvisible", "--class", "Reachline"}).split('\n', Qt::SkipEmptyParts);
    }
    static bool stderrContains(QProcess* process, QByteArray* seen, const QByteArray& text)
    {
        *seen += process->readAllStandardError();
        return seen->contains(text);
    }

    TempRoot root;
    QString runtime;
    QString dialled;
    QString display;
    std::vector<std::unique_ptr<QProcess>> processes;
};

TEST_P(DialTest, DialCallsTheNumberOfAPanelOpenedFromTheTraysMenu)
{
    QMap<QString, QString> environment{
        {"QT_QPA_PLATFORM", "xcb"},
        {"XDG_RUNTIME_DIR", runtime},
        {"XDG_DATA_HOME", root.scratch() + "/data"},
        {"XDG_DATA_DIRS", root.scratch() + "/none"},
        // No session bus, so no status-notifier watcher: the X11 tray.
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + root.scratch() + "/no-bus"},
        {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + root.scratch() + "/no-bus"}};
    QProcess* reachline = start(QStringLiteral(ORVANE_REACHLINE), {}, environment);

    // The icon in the tray, clicked: the menu opens; the keyboard chooses "Call support".
    QString icon;
    ASSERT_TRUE(spinUntil(
        [&] {
            const QStringList windows = menuWindows();
            icon = windows.value(0);
            return windows.size() == 1;
        },
        20000))
        << reachline->readAllStandardError().toStdString();
    xdotool({"mousemove", "--window", icon, "8", "8", "click", "1"});
    ASSERT_TRUE(spinUntil([&] { return menuWindows().size() == 2; }, 10000)) << "the menu did not open";
    xdotool({"key", "Down", "Down", "Return"});

    // The panel: its Dial button sits 125 points from its right edge and 3 above its bottom.
    QString panel;
    ASSERT_TRUE(spinUntil(
        [&] {
            panel = xdotool({"search", "--onlyvisible", "--name", "^Big text$"});
            return !panel.isEmpty() && !panel.contains('\n');
        },
        10000))
        << "no panel";
    int x = 0, y = 0, width = 0, height = 0;
    ASSERT_TRUE(spinUntil(
        [&] {
            const QString geometry = xdotool({"getwindowgeometry", "--shell", panel});
            for (const QString& line : geometry.split('\n')) {
                const QString value = line.section('=', 1);
                if (line.startsWith("X="))
                    x = value.toInt();
                else if (line.startsWith("Y="))
                    y = value.toInt();
                else if (line.startsWith("WIDTH="))
                    width = value.toInt();
                else if (line.startsWith("HEIGHT="))
                    height = value.toInt();
            }
            return width > 200 && height > 50;
        },
        10000));
    xdotool({"mousemove", QString::number(x + width - 125 + 55), QString::number(y + height - 3 - 16),
             "click", "1"});

    QByteArray seen;
    EXPECT_TRUE(spinUntil(
        [&] { return stderrContains(reachline, &seen, "Attempting to dial tel:+15550100"); }, 10000))
        << seen.toStdString();
    EXPECT_TRUE(spinUntil([&] { return readText(dialled).contains("tel:+15550100"); }, 10000))
        << readText(dialled).toStdString();
}

INSTANTIATE_TEST_SUITE_P(WindowManager, DialTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "WithOpenbox" : "WithoutWindowManager";
                         });
