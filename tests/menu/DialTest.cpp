// The big-text panel's Dial button on a real X server (Xvfb), the panel opened the way a user opens it:
// the menu of the menu's icon in an X11 tray, or the menu a status-notifier host shows, with and without
// a window manager, driven with xdotool.
#include "MenuDesktop.h"
#include "Paths.h"
#include "PrivateBus.h"
#include "PropertyList.h"
#include "TestSupport.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QProcess>
#include <QStandardPaths>

namespace {

// Gives an empty string when the program is not in PATH, which SetUp uses to name the missing
// tool.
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
    // waitForFinished also returns false for a program that never started, so a missing tool, a
    // timeout, a crash and a non-zero exit all give the same empty string. The polling lambdas
    // read that as "not yet" and ask again.
    if (!process.waitForFinished(20000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0)
        return {};
    // Trimming drops the final newline, so a search that finds one window gives its bare id and a
    // newline left inside means several.
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// How the menu is opened: from the icon in an X11 tray, or by a tray that shows the menu exported over
// D-Bus (a status-notifier host: KDE, GNOME's extension, wlroots bars) and sends the choice back.
enum class MenuPath { X11Tray, StatusNotifierHost };

// One combination of desktop and tray; the suite at the end of the file runs the test once for
// each of the four.
struct DialCase {
    bool windowManager;
    MenuPath path;
};

// The ids and labels of the exported menu's top level.
QList<std::pair<int, QString>> exportedItems(QDBusConnection& bus, const QString& service)
{
    // The order a host follows: AboutToShow gives the program the chance to bring the menu up to
    // date before GetLayout reads it. Its reply is not looked at.
    QDBusMessage call =
        QDBusMessage::createMethodCall(service, "/MenuBar", "com.canonical.dbusmenu", "AboutToShow");
    call << 0;
    bus.call(call, QDBus::Block, 10000);
    call = QDBusMessage::createMethodCall(service, "/MenuBar", "com.canonical.dbusmenu", "GetLayout");
    // Parent 0 is the root, depth -1 asks for the whole tree, and an empty list of names asks for
    // every property.
    call << 0 << -1 << QStringList();
    const QDBusMessage reply = bus.call(call, QDBus::Block, 10000);
    QList<std::pair<int, QString>> items;
    // A good reply holds the revision and the layout. Anything else gives an empty list, so a
    // caller that polls tries again.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2)
        return items;
    for (const LayoutEntry& entry : childrenOf(reply.arguments().at(1).value<QDBusArgument>()))
        items.append({entry.id, entry.properties.value("label").toString()});
    return items;
}

// The item the watcher stand-in (python3-dbusmock) was asked to register; empty before it was.
QString registeredItem(QDBusConnection& bus)
{
    // The mock logs the calls made to it; GetCalls hands back that log as an array of time, method
    // name and arguments.
    const QDBusMessage calls =
        bus.call(QDBusMessage::createMethodCall("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                                                "org.freedesktop.DBus.Mock", "GetCalls"),
                 QDBus::Block, 10000);
    if (calls.type() != QDBusMessage::ReplyMessage || calls.arguments().isEmpty())
        return {};
    const QDBusArgument list = calls.arguments().at(0).value<QDBusArgument>(); // a(tsav)
    // A later registration overwrites an earlier one, so the last one logged is returned.
    QString service;
    list.beginArray();
    while (!list.atEnd()) {
        qulonglong when = 0;
        QString method;
        QVariantList arguments;
        list.beginStructure();
        list >> when >> method;
        // The log mixes methods, so the arguments are unpacked before the name is checked; each
        // one is wrapped in a variant.
        list.beginArray();
        while (!list.atEnd()) {
            QDBusVariant argument;
            list >> argument;
            arguments.append(argument.variant());
        }
        list.endArray();
        list.endStructure();
        if (method == "RegisterStatusNotifierItem" && !arguments.isEmpty())
            service = arguments.first().toString();
    }
    list.endArray();
    return service;
}

} // namespace

// The fixture builds the desktop in a fixed order: X server, window manager if asked for, tray.
// Each step is waited for before the next begins, as the later programs need the display or the
// tray to be there. The menu program itself is started by the test.
class DialTest : public ::testing::TestWithParam<DialCase> {
protected:
    void SetUp() override
    {
        // A failed assertion here ends SetUp and GoogleTest skips the test body, but TearDown
        // still runs for whatever was started.
        for (const char* needed : {"Xvfb", "xdotool", "trayer", "xprop", "openbox"})
            ASSERT_FALSE(tool(needed).isEmpty()) << needed << " is missing: run scripts/install-deps";
        // The desktop's telephone handler notes the numbers it is asked to call.
        prepareMenuDesktop(root, "tel", "Dialer", runtime, dialled);
        // Written before the menu program starts. The number given as BigTextDisplay is what the
        // dialled address is made from: "+15550100" is expected back as "tel:+15550100".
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
        // Xvfb writes the number of its display to descriptor 1, its standard output. Waiting for
        // a whole line avoids reading half a number.
        ASSERT_TRUE(spinUntil([&] { return server->canReadLine(); }, 20000)) << "Xvfb gave no display";
        // A line "99" becomes ":99". Until this point display is empty, so start() added no
        // DISPLAY of its own for Xvfb; the programs after it get this one.
        display = QLatin1Char(':') + QString::fromLatin1(server->readLine()).trimmed();
        if (GetParam().windowManager) {
            start(tool("openbox"), {});
            ASSERT_TRUE(spinUntil(
                [&] {
                    // A window manager that follows EWMH sets this property on the root window.
                    // Until then xprop's answer has no "window id" in it.
                    return output(tool("xprop"), {"-root", "_NET_SUPPORTING_WM_CHECK"}, display)
                        .contains("window id");
                },
                20000))
                << "the window manager did not start";
        }
        start(tool("trayer"), {"--edge", "top", "--align", "right", "--width", "10", "--height", "24"});
        // The tray's window must exist before the menu program starts and looks for a tray to put
        // its icon in.
        ASSERT_TRUE(spinUntil([&] { return !xdotool({"search", "--class", "trayer"}).isEmpty(); }, 20000));
    }
    void TearDown() override
    {
        // Last started, first killed, so the X server goes after its clients. Waiting for each end
        // keeps the programs from writing to the test's folders while root removes them.
        for (auto it = processes.rbegin(); it != processes.rend(); ++it) {
            (*it)->kill();
            (*it)->waitForFinished(5000);
        }
    }
    // Starts a program that lives until TearDown. The pointer returned is owned by processes; it
    // stays valid when the vector grows, because only the unique_ptr moves and not the QProcess.
    QProcess* start(const QString& program, const QStringList& arguments,
                    const QMap<QString, QString>& extra = {})
    {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (!display.isEmpty())
            env.insert("DISPLAY", display);
        // Inserted last, so these values win over the inherited environment and over DISPLAY.
        for (auto it = extra.cbegin(); it != extra.cend(); ++it)
            env.insert(it.key(), it.value());
        process->setProcessEnvironment(env);
        process->start(program, arguments);
        // An EXPECT, because ASSERT cannot be used in a function that returns a value. The pointer
        // is returned even when the start failed.
        EXPECT_TRUE(process->waitForStarted()) << program.toStdString();
        processes.push_back(std::move(process));
        return processes.back().get();
    }
    QString xdotool(const QStringList& arguments) { return output(tool("xdotool"), arguments, display); }
    // The visible windows of the menu program.
    QStringList menuWindows()
    {
        // The number of ids tells the state: one is the icon, two are the icon and its open menu.
        // Skipping empty parts makes an empty answer a list of size 0, not 1.
        return xdotool({"search", "--onlyvisible", "--class", "Reachline"}).split('\n', Qt::SkipEmptyParts);
    }

    TempRoot root;
    QString runtime;
    // The file to which the telephone handler's script appends the addresses it is given.
    QString dialled;
    QString display;
    // In the order they were started, which TearDown walks backwards.
    std::vector<std::unique_ptr<QProcess>> processes;
};

// Two ways lead to the panel, and from there the steps are the same: find its window, click the
// button, then look for the dial both in the program's error output and in the handler's file.
TEST_P(DialTest, DialCallsTheNumberOfAPanelOpenedFromTheTraysMenu)
{
    // The data home is where prepareMenuDesktop put the handler's desktop entry; the data dirs
    // point to a folder without entries, so the machine's own applications do not take part.
    QMap<QString, QString> environment{
        {"QT_QPA_PLATFORM", "xcb"},
        {"XDG_RUNTIME_DIR", runtime},
        {"XDG_DATA_HOME", root.scratch() + "/data"},
        {"XDG_DATA_DIRS", root.scratch() + "/none"},
        // No session bus, so no status-notifier watcher: the X11 tray.
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + root.scratch() + "/no-bus"},
        {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + root.scratch() + "/no-bus"}};
    std::unique_ptr<PrivateBus> bus;
    if (GetParam().path == MenuPath::StatusNotifierHost) {
        // The tray's watcher on a session bus of the test's own, on this X display.
        bus = std::make_unique<PrivateBus>(QStringLiteral("dial-sni"));
        ASSERT_TRUE(bus->ok());
        environment.insert("DBUS_SESSION_BUS_ADDRESS", bus->address());
        start(QStringLiteral("/usr/bin/python3"),
              {"-m", "dbusmock", "--session", "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
               "org.kde.StatusNotifierWatcher"},
              {{"DBUS_SESSION_BUS_ADDRESS", bus->address()}});
        // A started process does not yet own its bus name, and AddMethod below needs the name to
        // be served.
        ASSERT_TRUE(spinUntil([&] { return bus->hasOwner("org.kde.StatusNotifierWatcher"); }, 20000))
            << "python3-dbusmock did not serve the watcher: run scripts/install-deps";
        QDBusMessage add =
            QDBusMessage::createMethodCall("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                                           "org.freedesktop.DBus.Mock", "AddMethod");
        // Interface, name, input signature, output signature and code. The method takes one
        // string, returns nothing and runs nothing: the mock just logs the call for registeredItem
        // to find. It is added before the menu program starts, so the registration meets it.
        add << QStringLiteral("org.kde.StatusNotifierWatcher") << QStringLiteral("RegisterStatusNotifierItem")
            << QStringLiteral("s") << QString() << QString();
        const QDBusMessage added = bus->connection().call(add, QDBus::Block, 10000);
        ASSERT_EQ(added.type(), QDBusMessage::ReplyMessage) << added.errorMessage().toStdString();
    }
    QProcess* reachline = start(QStringLiteral(ORVANE_REACHLINE), {}, environment);

    if (GetParam().path == MenuPath::X11Tray) {
        // The icon in the tray, clicked: the menu opens; the keyboard chooses "Call support".
        QString icon;
        ASSERT_TRUE(spinUntil(
            [&] {
                const QStringList windows = menuWindows();
                // value(0) gives an empty string when there is no window yet, where at(0) would be
                // out of range.
                icon = windows.value(0);
                return windows.size() == 1;
            },
            20000))
            << reachline->readAllStandardError().toStdString();
        // The position is relative to the icon's window; button 1 is the left one.
        xdotool({"mousemove", "--window", icon, "8", "8", "click", "1"});
        ASSERT_TRUE(spinUntil([&] { return menuWindows().size() == 2; }, 10000)) << "the menu did not open";
        // Down passes over the separator below the title, so two presses from the top end on "Call
        // support".
        xdotool({"key", "Down", "Down", "Return"});
    } else {
        // The item registers with the watcher; the host reads its exported menu and sends the choice of
        // "Call support" back.
        QString service;
        ASSERT_TRUE(spinUntil(
            [&] {
                service = registeredItem(bus->connection());
                return !service.isEmpty();
            },
            20000))
            << reachline->readAllStandardError().toStdString();
        // 0 is the id of the menu's root, so no entry below it has that id and it can stand for
        // "not found yet".
        int chosen = 0;
        ASSERT_TRUE(spinUntil(
            [&] {
                for (const auto& [id, label] : exportedItems(bus->connection(), service))
                    if (label == "Call support")
                        chosen = id;
                return chosen != 0;
            },
            10000));
        QDBusMessage event =
            QDBusMessage::createMethodCall(service, "/MenuBar", "com.canonical.dbusmenu", "Event");
        // The call's signature is isvu: id, kind of event, data, time. The data must be wrapped to
        // travel as a variant, and 0u keeps the time unsigned; a plain 0 would be sent as a signed
        // integer.
        event << chosen << QStringLiteral("clicked") << QVariant::fromValue(QDBusVariant(0)) << 0u;
        const QDBusMessage sent = bus->connection().call(event, QDBus::Block, 10000);
        ASSERT_EQ(sent.type(), QDBusMessage::ReplyMessage) << sent.errorMessage().toStdString();
    }

    // The panel: its Dial button sits 125 points from its right edge and 3 above its bottom.
    QString panel;
    ASSERT_TRUE(spinUntil(
        [&] {
            panel = xdotool({"search", "--onlyvisible", "--name", "^Big text$"});
            // Exactly one id is accepted, since it is passed to xdotool as a single argument
            // below.
            return !panel.isEmpty() && !panel.contains('\n');
        },
        10000))
        << "no panel";
    int x = 0, y = 0, width = 0, height = 0;
    ASSERT_TRUE(spinUntil(
        [&] {
            const QString geometry = xdotool({"getwindowgeometry", "--shell", panel});
            // The --shell form prints one KEY=value pair a line; what follows the first "=" is the
            // value.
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
            // Holds off until the window has a plausible size, as the click is worked out from its
            // right and lower edges.
            return width > 200 && height > 50;
        },
        10000));
    // The click lands 70 from the right edge and 19 above the bottom. A panel at 300,200 of 600 by
    // 200 is clicked at 830,381.
    xdotool({"mousemove", QString::number(x + width - 125 + 55), QString::number(y + height - 3 - 16),
             "click", "1"});

    // Reading drains the error output, so the pieces are collected here; a message split over two
    // reads is still found.
    QByteArray seen;
    EXPECT_TRUE(spinUntil(
        [&] { return stderrContains(reachline, &seen, "Attempting to dial tel:+15550100"); }, 10000))
        << seen.toStdString();
    // The handler is a separate process that writes in its own time, so the file is polled as
    // well.
    EXPECT_TRUE(spinUntil([&] { return readText(dialled).contains("tel:+15550100"); }, 10000))
        << readText(dialled).toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Desktops, DialTest,
    ::testing::Values(DialCase{false, MenuPath::X11Tray}, DialCase{true, MenuPath::X11Tray},
                      DialCase{false, MenuPath::StatusNotifierHost},
                      DialCase{true, MenuPath::StatusNotifierHost}),
    [](const ::testing::TestParamInfo<DialCase>& info) {
        // GoogleTest wants test names that are unique and made of letters, digits and underscores,
        // such as WithOpenbox_X11Tray.
        return std::string(info.param.windowManager ? "WithOpenbox" : "WithoutWindowManager") +
               (info.param.path == MenuPath::X11Tray ? "_X11Tray" : "_StatusNotifierHost");
    });
