// Reachline on a desktop's tray and login manager, each on a private bus: a status-notifier watcher
// stand-in on a session bus, logind mocked by python3-dbusmock on a "system" bus.
#include "MenuDesktop.h"
#include "MenuTitles.h"
#include "Paths.h"
#include "PlistFile.h"
#include "PrivateBus.h"
#include "PropertyList.h"
#include "SingleInstance.h"
#include "TestSupport.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QProcess>

#include <sys/stat.h>
#include <unistd.h>

// The tray's watcher, as KDE Plasma, the GNOME AppIndicator extension or a wlroots bar run it.
class WatcherStandIn : public QObject {
    Q_OBJECT
    static constexpr auto kService = "org.kde.StatusNotifierWatcher";
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)
public:
    bool hostRegistered() const { return true; }
    int protocolVersion() const { return 0; }
    QStringList items() const { return items_; }

    QStringList items_;
    QString lastSender;

    // The tray's watcher on the bus, as a desktop's panel offers it.
    bool serve(QDBusConnection connection)
    {
        return connection.registerObject(QStringLiteral("/StatusNotifierWatcher"), this,
                                         QDBusConnection::ExportAllSlots |
                                             QDBusConnection::ExportAllProperties) &&
               connection.registerService(kService);
    }
    // The tray restarting: its watcher's name goes away and comes back.
    bool restart(QDBusConnection connection)
    {
        if (!connection.unregisterService(kService))
            return false;
        spinFor(200);
        return connection.registerService(kService);
    }

public slots:
    void RegisterStatusNotifierItem(const QString& service, const QDBusMessage& message)
    {
        items_.append(service);
        lastSender = message.service();
    }
    void RegisterStatusNotifierHost(const QString&) {}
};

// The exported menu's LayoutUpdated signals, as a host sees them.
class LayoutSignals : public QObject {
    Q_OBJECT
public:
    QList<uint> revisions;
public slots:
    void updated(uint revision, int) { revisions.append(revision); }
};

// The item's change signals, as a host sees them: each makes a host read the item again.
class ItemSignals : public QObject {
    Q_OBJECT
public:
    int icons = 0, titles = 0, toolTips = 0;
    bool listen(QDBusConnection connection, const QString& service)
    {
        bool ok = true;
        for (const auto& [name, slot] : {std::pair{"NewIcon", SLOT(newIcon())},
                                         {"NewTitle", SLOT(newTitle())},
                                         {"NewToolTip", SLOT(newToolTip())}})
            ok = ok && connection.connect(service, "/StatusNotifierItem", "org.kde.StatusNotifierItem",
                                          QLatin1String(name), this, slot);
        return ok;
    }
    std::string counts() const
    {
        return QStringLiteral("icon %1, title %2, tool tip %3")
            .arg(icons)
            .arg(titles)
            .arg(toolTips)
            .toStdString();
    }
public slots:
    void newIcon() { ++icons; }
    void newTitle() { ++titles; }
    void newToolTip() { ++toolTips; }
};

namespace {

QStringList labels(const QList<LayoutEntry>& entries)
{
    QStringList out;
    for (const LayoutEntry& entry : entries)
        out << (entry.properties.value("type").toString() == "separator"
                    ? QStringLiteral("---")
                    : entry.properties.value("label").toString());
    return out;
}

} // namespace

// logind, mocked by python3-dbusmock on a private "system" bus.
class MockLogind {
public:
    static constexpr const char* kManager = "/org/freedesktop/login1";

    static bool available()
    {
        QProcess probe;
        probe.start(QStringLiteral("/usr/bin/python3"), {"-c", "import dbusmock"});
        return probe.waitForFinished(20000) && probe.exitStatus() == QProcess::NormalExit &&
               probe.exitCode() == 0;
    }
    MockLogind() : system_("logind")
    {
        if (!system_.ok())
            return;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DBUS_SYSTEM_BUS_ADDRESS", system_.address());
        process_.setProcessEnvironment(env);
        process_.start(QStringLiteral("/usr/bin/python3"),
                       {"-m", "dbusmock", "--system", "--template", "logind"});
        ok_ = spinUntil([&] { return system_.hasOwner("org.freedesktop.login1"); }, 20000);
    }
    ~MockLogind()
    {
        process_.terminate();
        process_.waitForFinished(5000);
    }
    bool ok() const { return ok_; }
    QString address() const { return system_.address(); }
    QDBusConnection connection() { return system_.connection(); }
    QString errors() { return QString::fromUtf8(process_.readAllStandardError()); }
    // A call on the mock's control interface.
    void mock(const QString& path, const QString& method, const QVariantList& args)
    {
        QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.login1", path,
                                                           "org.freedesktop.DBus.Mock", method);
        call.setArguments(args);
        const QDBusMessage answer = system_.connection().call(call, QDBus::Block, 10000);
        EXPECT_EQ(answer.type(), QDBusMessage::ReplyMessage) << answer.errorMessage().toStdString();
    }
    // GetSessionByPID answers this session for every process but the one given, which is in another.
    void placeProcesses(const QString& session, qint64 exceptPid, const QString& exceptSession)
    {
        mock(kManager, "AddMethod",
             {"org.freedesktop.login1.Manager", "GetSessionByPID", "u", "o",
              QStringLiteral(
                  "ret = dbus.ObjectPath('/org/freedesktop/login1/session/' + ('%1' if args[0] == %2 "
                  "else '%3'))")
                  .arg(exceptSession)
                  .arg(exceptPid)
                  .arg(session)});
    }

private:
    PrivateBus system_;
    QProcess process_;
    bool ok_ = false;
};

class TrayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (PrivateBus::daemonProgram().isEmpty())
            GTEST_SKIP() << "dbus-daemon is not installed";
        // A program that notes what it was asked to open, as the browser of this desktop.
        prepareMenuDesktop(root, "https", "Browser", runtime, opened);
        orvane::plist::writeFile(
            orvane::paths::clientSettingsFile(),
            QVariantMap{
                {"Branding_Reachline_Title", "Acme IT Support"},
                {"KeldorID", "K-7"},
                {"Subdomain", "acme"},
                {"Branding_Reachline_Items",
                 QVariantList{QVariantMap{{"Title", "Help & Support_Desk"},
                                          {"URL", "https://{{Subdomain}}.example.com/?id={{KeldorID}}"}},
                              QVariantMap{},
                              QVariantMap{{"Title", "Call us"}, {"BigText", true}, {"BigTextDisplay", "555"}},
                              QVariantMap{{"Title", "Broken"}, {"URL", "file:///etc/passwd"}}}}});
    }
    void TearDown() override
    {
        for (auto& process : processes) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(5000);
            }
        }
    }
    QProcess* start(const QMap<QString, QString>& extra, const QStringList& arguments = {})
    {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("XDG_RUNTIME_DIR", runtime);
        env.insert("XDG_DATA_HOME", root.scratch() + "/data");
        env.insert("XDG_DATA_DIRS", root.scratch() + "/none");
        env.remove("DBUS_SESSION_BUS_ADDRESS");
        // No login manager unless a test starts one: the machine's own would put every instance into
        // the session the tests run in.
        env.insert("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + root.scratch() + "/no-system-bus");
        env.remove("XDG_SESSION_ID");
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        for (auto it = extra.cbegin(); it != extra.cend(); ++it)
            env.insert(it.key(), it.value());
        process->setProcessEnvironment(env);
        process->start(QStringLiteral(ORVANE_REACHLINE), arguments);
        EXPECT_TRUE(process->waitForStarted());
        processes.push_back(std::move(process));
        return processes.back().get();
    }
    // The menu started on a bus whose tray already runs: the item's service once it registered there.
    QString startRegistered(const PrivateBus& bus, const WatcherStandIn& watcher)
    {
        QProcess* reachline = start({{"DBUS_SESSION_BUS_ADDRESS", bus.address()}});
        if (!spinUntil([&] { return !watcher.items_.isEmpty(); }, 15000)) {
            ADD_FAILURE() << reachline->readAllStandardError().toStdString();
            return {};
        }
        return watcher.items_.first();
    }
    QDBusMessage callMenu(PrivateBus& bus, const QString& service, const QString& method,
                          const QVariantList& args)
    {
        QDBusMessage call =
            QDBusMessage::createMethodCall(service, "/MenuBar", "com.canonical.dbusmenu", method);
        call.setArguments(args);
        return bus.connection().call(call, QDBus::Block, 10000);
    }
    // The item's properties as a host reads them.
    QVariantMap itemProperties(PrivateBus& bus, const QString& service)
    {
        QDBusMessage get = QDBusMessage::createMethodCall(service, "/StatusNotifierItem",
                                                          "org.freedesktop.DBus.Properties", "GetAll");
        get << QStringLiteral("org.kde.StatusNotifierItem");
        const QDBusMessage properties = bus.connection().call(get, QDBus::Block, 10000);
        EXPECT_EQ(properties.type(), QDBusMessage::ReplyMessage) << properties.errorMessage().toStdString();
        if (properties.arguments().isEmpty())
            return {};
        return qdbus_cast<QVariantMap>(properties.arguments().at(0));
    }
    // The title of the item's tool tip ("(sa(iiay)ss)": icon name, images, title, text).
    static QString toolTipTitle(const QVariantMap& item)
    {
        const QDBusArgument tip = item.value("ToolTip").value<QDBusArgument>();
        QString icon, title, text;
        tip.beginStructure();
        tip >> icon;
        tip.beginArray();
        while (!tip.atEnd()) {
            int width = 0, height = 0;
            QByteArray bytes;
            tip.beginStructure();
            tip >> width >> height >> bytes;
            tip.endStructure();
        }
        tip.endArray();
        tip >> title >> text;
        tip.endStructure();
        return title;
    }
    QList<LayoutEntry> layout(PrivateBus& bus, const QString& service, uint* revision = nullptr,
                              bool* changed = nullptr)
    {
        const QDBusMessage shown = callMenu(bus, service, "AboutToShow", {0});
        EXPECT_EQ(shown.type(), QDBusMessage::ReplyMessage) << shown.errorMessage().toStdString();
        if (changed)
            *changed = shown.arguments().value(0).toBool();
        const QDBusMessage reply = callMenu(bus, service, "GetLayout", {0, -1, QStringList()});
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
        if (reply.arguments().size() != 2)
            return {};
        if (revision)
            *revision = reply.arguments().at(0).toUInt();
        return childrenOf(reply.arguments().at(1).value<QDBusArgument>());
    }

    TempRoot root;
    QString runtime;
    QString opened;
    std::vector<std::unique_ptr<QProcess>> processes;
};

// The item registers with the tray's watcher and its exported menu holds every item of the settings,
// titles as written ("&" and "_" kept), the item that cannot act left out; choosing an item acts.
TEST_F(TrayTest, TheItemRegistersAndExportsEveryMenuItem)
{
    PrivateBus bus("sni-first");
    ASSERT_TRUE(bus.ok());
    WatcherStandIn watcher;
    ASSERT_TRUE(watcher.serve(bus.connection()));

    const QString service = startRegistered(bus, watcher);
    ASSERT_FALSE(service.isEmpty());
    EXPECT_TRUE(service.startsWith("org.kde.StatusNotifierItem-"));

    QDBusMessage get = QDBusMessage::createMethodCall(service, "/StatusNotifierItem",
                                                      "org.freedesktop.DBus.Properties", "GetAll");
    get << QStringLiteral("org.kde.StatusNotifierItem");
    const QDBusMessage properties = bus.connection().call(get, QDBus::Block, 10000);
    ASSERT_EQ(properties.type(), QDBusMessage::ReplyMessage) << properties.errorMessage().toStdString();
    const QVariantMap item = qdbus_cast<QVariantMap>(properties.arguments().at(0));
    EXPECT_EQ(item.value("Title").toString(), QStringLiteral("Acme IT Support"));
    EXPECT_TRUE(item.value("ItemIsMenu").toBool());
    EXPECT_EQ(qdbus_cast<QDBusObjectPath>(item.value("Menu")).path(), QStringLiteral("/MenuBar"));
    const QDBusArgument pixmaps = item.value("IconPixmap").value<QDBusArgument>();
    int images = 0;
    pixmaps.beginArray();
    while (!pixmaps.atEnd()) {
        int width = 0, height = 0;
        QByteArray bytes;
        pixmaps.beginStructure();
        pixmaps >> width >> height >> bytes;
        pixmaps.endStructure();
        EXPECT_EQ(bytes.size(), width * height * 4);
        ++images;
    }
    pixmaps.endArray();
    EXPECT_GE(images, 2);

    const QList<LayoutEntry> entries = layout(bus, service);
    EXPECT_EQ(labels(entries),
              (QStringList{"Acme IT Support", "---", "Help & Support__Desk", "---", "Call us"}));

    // Choosing "Help & Support" opens its address, placeholders filled, with the desktop's browser.
    ASSERT_GE(entries.size(), 3);
    const QDBusMessage clicked =
        callMenu(bus, service, "Event",
                 {entries[2].id, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(0)), 0u});
    EXPECT_EQ(clicked.type(), QDBusMessage::ReplyMessage) << clicked.errorMessage().toStdString();
    EXPECT_TRUE(
        spinUntil([&] { return readText(opened).contains("https://acme.example.com/?id=K-7"); }, 10000))
        << readText(opened).toStdString();

    // A settings change reaches the exported layout.
    orvane::plist::writeFile(orvane::paths::clientSettingsFile(),
                             QVariantMap{{"Branding_Reachline_Items",
                                          QVariantList{QVariantMap{{"Title", "Only"}, {"BigText", true}}}}});
    EXPECT_TRUE(spinUntil([&] { return labels(layout(bus, service)) == QStringList{"Only"}; }, 10000))
        << labels(layout(bus, service)).join('|').toStdString();
}

// Long titles reach the host cut between whole characters: the tray item's title and tool tip and the
// menu's labels hold whole emoji, accented letters, family emoji and flags, never half of one ("?" or a
// replacement mark).
TEST_F(TrayTest, LongTitlesReachTheHostAsWholeCharacters)
{
    const QString grin = QString::fromUtf8("\xF0\x9F\x98\x80");
    const QString accented = QStringLiteral("e\u0301");
    const QString family = QString::fromUtf8("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D"
                                             "\xF0\x9F\x91\xA7\xE2\x80\x8D\xF0\x9F\x91\xA6");
    const QString flag = QString::fromUtf8("\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7");
    const QString title = grin.repeated(40);
    const QString itemTitle = accented.repeated(40);
    const auto panelItem = [](const QString& itemTitle) {
        return QVariantMap{{"Title", itemTitle}, {"BigText", true}, {"BigTextDisplay", "1"}};
    };
    orvane::plist::writeFile(orvane::paths::clientSettingsFile(),
                             QVariantMap{{"Branding_Reachline_Title", title},
                                         {"Branding_Reachline_Items",
                                          QVariantList{panelItem(itemTitle), panelItem(family.repeated(8)),
                                                       panelItem(flag.repeated(20))}}});
    PrivateBus bus("sni-titles");
    ASSERT_TRUE(bus.ok());
    WatcherStandIn watcher;
    ASSERT_TRUE(watcher.serve(bus.connection()));
    const QString service = startRegistered(bus, watcher);
    ASSERT_FALSE(service.isEmpty());

    const QString shownTitle = orvane::menu::shortenedTitle(title);
    EXPECT_EQ(shownTitle, grin.repeated(15) + QChar(0x2026) + grin.repeated(16));
    const QVariantMap item = itemProperties(bus, service);
    EXPECT_EQ(item.value("Title").toString(), shownTitle);
    EXPECT_EQ(toolTipTitle(item), shownTitle);
    const QStringList shown = labels(layout(bus, service));
    EXPECT_EQ(shown,
              (QStringList{shownTitle, "---", accented.repeated(15) + QChar(0x2026) + accented.repeated(16),
                           family.repeated(2) + QChar(0x2026) + family.repeated(2),
                           flag.repeated(7) + QChar(0x2026) + flag.repeated(8)}));
    for (const QString& text : shown + QStringList{item.value("Title").toString(), toolTipTitle(item)}) {
        EXPECT_FALSE(text.contains('?') || text.contains(QChar(0xFFFD))) << text.toStdString();
        EXPECT_TRUE(text.isValidUtf16()) << text.toStdString();
    }
}

// The host is told of a new icon, title or tool tip only when that one changed: a failed read, or a
// change the tray item does not show, tells it nothing.
TEST_F(TrayTest, TheItemAnnouncesOnlyWhatChanged)
{
    PrivateBus bus("sni-signals");
    ASSERT_TRUE(bus.ok());
    WatcherStandIn watcher;
    ASSERT_TRUE(watcher.serve(bus.connection()));
    QProcess* reachline = start({{"DBUS_SESSION_BUS_ADDRESS", bus.address()}});
    ASSERT_TRUE(spinUntil([&] { return !watcher.items_.isEmpty(); }, 15000))
        << reachline->readAllStandardError().toStdString();
    const QString service = watcher.items_.first();
    ItemSignals item;
    ASSERT_TRUE(item.listen(bus.connection(), service));
    LayoutSignals layoutUpdates;
    ASSERT_TRUE(bus.connection().connect(service, "/MenuBar", "com.canonical.dbusmenu", "LayoutUpdated",
                                         &layoutUpdates, SLOT(updated(uint, int))));
    QVariantMap settings = orvane::plist::loadDictionary(orvane::paths::clientSettingsFile()).value;
    QByteArray seen;
    layout(bus, service); // the host holds a layout: changes to it are announced from now on

    // A failed read: the menu keeps its settings, the host hears nothing.
    writeText(orvane::paths::clientSettingsFile(), "not a property list");
    ASSERT_TRUE(spinUntil(
        [&] { return stderrContains(reachline, &seen, "Couldn't read property list from"); }, 15000))
        << seen.toStdString();

    // A change the item does not show (the client's version) with one that only the menu shows.
    settings.insert("Client_Version", "9.9");
    QVariantList items = settings.value("Branding_Reachline_Items").toList();
    items.append(QVariantMap{{"Title", "Added"}, {"BigText", true}});
    settings.insert("Branding_Reachline_Items", items);
    orvane::plist::writeFile(orvane::paths::clientSettingsFile(), settings);
    ASSERT_TRUE(spinUntil([&] { return !layoutUpdates.revisions.isEmpty(); }, 15000));
    spinFor(300);
    EXPECT_EQ(item.icons + item.titles + item.toolTips, 0) << item.counts();

    // The image drawn differently: only the icon.
    settings.insert("Branding_Reachline_Template_Ready", false);
    orvane::plist::writeFile(orvane::paths::clientSettingsFile(), settings);
    ASSERT_TRUE(spinUntil([&] { return item.icons > 0; }, 15000)) << item.counts();

    // A new title: the title and the tool tip that shows it.
    settings.insert("Branding_Reachline_Title", "Acme Help Desk");
    orvane::plist::writeFile(orvane::paths::clientSettingsFile(), settings);
    ASSERT_TRUE(spinUntil([&] { return item.titles > 0 && item.toolTips > 0; }, 15000)) << item.counts();
    spinFor(300);
    EXPECT_EQ(item.icons, 1) << item.counts();
    EXPECT_EQ(item.titles, 1) << item.counts();
    EXPECT_EQ(item.toolTips, 1) << item.counts();
    EXPECT_EQ(itemProperties(bus, service).value("Title").toString(), QStringLiteral("Acme Help Desk"));
}

// An application that goes away between the menu's opening and the click: the click shows the alert
// and the log says what could not be opened.
TEST_F(TrayTest, AnApplicationGoneBeforeTheClickIsReported)
{
    const QString program = root.scratch() + "/remote-helper";
    writeText(program, "#!/bin/sh\nexit 0\n");
    QFile::setPermissions(program, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString entry = root.scratch() + "/data/applications/org.example.RemoteHelper.desktop";
    writeText(entry, "[Desktop Entry]\nType=Application\nName=Remote Helper\nTryExec=" + program.toUtf8() +
                         "\nExec=" + program.toUtf8() + "\n");
    orvane::plist::writeFile(
        orvane::paths::clientSettingsFile(),
        QVariantMap{{"Branding_Reachline_Items",
                     QVariantList{QVariantMap{{"Title", "Remote help"},
                                              {"Application", "org.example.RemoteHelper"}}}}});
    PrivateBus bus("sni-gone");
    ASSERT_TRUE(bus.ok());
    WatcherStandIn watcher;
    ASSERT_TRUE(watcher.serve(bus.connection()));
    QProcess* reachline = start({{"DBUS_SESSION_BUS_ADDRESS", bus.address()}});
    ASSERT_TRUE(spinUntil([&] { return !watcher.items_.isEmpty(); }, 15000))
        << reachline->readAllStandardError().toStdString();
    const QString service = watcher.items_.first();
    const QList<LayoutEntry> entries = layout(bus, service);
    ASSERT_EQ(labels(entries), QStringList{"Remote help"});

    // Uninstalled while the menu is open.
    ASSERT_TRUE(QFile::remove(entry));
    ASSERT_TRUE(QFile::remove(program));
    const QDBusMessage clicked =
        callMenu(bus, service, "Event",
                 {entries[0].id, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(0)), 0u});
    EXPECT_EQ(clicked.type(), QDBusMessage::ReplyMessage) << clicked.errorMessage().toStdString();
    QByteArray seen;
    EXPECT_TRUE(
        spinUntil([&] { return stderrContains(reachline, &seen, "Alert: Couldn't open that."); }, 10000))
        << seen.toStdString();
    EXPECT_TRUE(
        seen.contains("Couldn't open " + QFile::encodeName(entry) + ": -10814: application not found"))
        << seen.toStdString();
    EXPECT_EQ(reachline->state(), QProcess::Running);
}

// Started before the tray (the usual race at login), the item appears once a watcher does.
TEST_F(TrayTest, TheItemRegistersWhenAWatcherAppearsLater)
{
    PrivateBus bus("sni-later");
    ASSERT_TRUE(bus.ok());
    QProcess* reachline = start({{"DBUS_SESSION_BUS_ADDRESS", bus.address()}});
    QByteArray seen;
    ASSERT_TRUE(spinUntil(
        [&] { return stderrContains(reachline, &seen, "the menu appears when a tray starts"); }, 15000))
        << seen.toStdString();

    WatcherStandIn watcher;
    ASSERT_TRUE(watcher.serve(bus.connection()));
    ASSERT_TRUE(spinUntil([&] { return !watcher.items_.isEmpty(); }, 10000));
    EXPECT_EQ(labels(layout(bus, watcher.items_.first())).first(), QStringLiteral("Acme IT Support"));

    // A tray that restarts gets the item again from its new watcher.
    watcher.items_.clear();
    ASSERT_TRUE(watcher.restart(bus.connection()));
    EXPECT_TRUE(spinUntil([&] { return !watcher.items_.isEmpty(); }, 10000));
}

// The session rule on logind (mocked on a private bus): when this session becomes active again and the
// item should be visible but is in no tray, the menu ends; another session's change does not end it.
TEST_F(TrayTest, TheSessionRuleFollowsThisSessionOnLogind)
{
    if (!MockLogind::available())
        GTEST_SKIP() << "python3-dbusmock is not installed";
    MockLogind logind;
    ASSERT_TRUE(logind.ok()) << logind.errors().toStdString();
    const auto mock = [&](const QString& path, const QString& method, const QVariantList& args) {
        logind.mock(path, method, args);
    };
    const uint uid = getuid();
    mock("/org/freedesktop/login1", "AddSession", {"c7", "seat0", uid, "user", false});
    mock("/org/freedesktop/login1", "AddSession", {"c8", "seat0", uid, "user", false});

    QProcess* reachline = start({{"DBUS_SYSTEM_BUS_ADDRESS", logind.address()}, {"XDG_SESSION_ID", "c7"}});
    QByteArray seen;
    ASSERT_TRUE(spinUntil(
        [&] {
            return stderrContains(reachline, &seen,
                                  "Watching the login session /org/freedesktop/login1/session/c7");
        },
        15000))
        << seen.toStdString();

    mock("/org/freedesktop/login1/session/c8", "UpdateProperties",
         {"org.freedesktop.login1.Session", QVariantMap{{"Active", true}}});
    spinFor(500);
    EXPECT_EQ(reachline->state(), QProcess::Running) << "another session became active";

    mock("/org/freedesktop/login1/session/c7", "UpdateProperties",
         {"org.freedesktop.login1.Session", QVariantMap{{"Active", true}}});
    EXPECT_TRUE(reachline->waitForFinished(10000)) << "this session became active without its item in a tray";
    EXPECT_EQ(reachline->exitCode(), 0);
}

// Newest wins within a session: a second session of the same user keeps its own menu. Without a login
// manager the display tells the sessions apart (a session id nobody can confirm counts for nothing).
TEST_F(TrayTest, NewestWinsPerSession)
{
    QProcess* first = start({{"DISPLAY", ":4.0"}, {"XDG_SESSION_ID", "c1"}});
    ASSERT_TRUE(spinUntil([&] { return QFileInfo::exists(runtime + "/Reachline-_4.socket"); }, 10000));
    QProcess* other = start({{"DISPLAY", ":5"}});
    ASSERT_TRUE(spinUntil([&] { return QFileInfo::exists(runtime + "/Reachline-_5.socket"); }, 10000));
    spinFor(300);
    EXPECT_EQ(first->state(), QProcess::Running) << "another session's menu does not end this one";
    QProcess* newer = start({{"DISPLAY", ":4"}});
    EXPECT_TRUE(first->waitForFinished(10000)) << "the newer menu of the same session ends the older";
    spinFor(300);
    EXPECT_EQ(newer->state(), QProcess::Running);
    EXPECT_EQ(other->state(), QProcess::Running);
}

// A host holds the ids of the layout it read. Opening the menu again with nothing changed keeps every
// id and announces nothing; after a change, an id the host still holds reaches the same item.
TEST_F(TrayTest, MenuIdsStayWhileTheirItemsDo)
{
    PrivateBus bus("sni-ids");
    ASSERT_TRUE(bus.ok());
    WatcherStandIn watcher;
    ASSERT_TRUE(watcher.serve(bus.connection()));
    const QString service = startRegistered(bus, watcher);
    ASSERT_FALSE(service.isEmpty());
    LayoutSignals updates;
    ASSERT_TRUE(bus.connection().connect(service, "/MenuBar", "com.canonical.dbusmenu", "LayoutUpdated",
                                         &updates, SLOT(updated(uint, int))));
    const auto ids = [](const QList<LayoutEntry>& entries) {
        QList<int> out;
        for (const LayoutEntry& entry : entries)
            out << entry.id;
        return out;
    };

    uint revision = 0;
    const QList<LayoutEntry> first = layout(bus, service, &revision);
    ASSERT_EQ(labels(first),
              (QStringList{"Acme IT Support", "---", "Help & Support__Desk", "---", "Call us"}));
    spinFor(200);
    updates.revisions.clear();
    for (int opening = 0; opening < 3; ++opening) {
        uint again = 0;
        bool changed = true;
        EXPECT_EQ(ids(layout(bus, service, &again, &changed)), ids(first)) << "opening " << opening;
        EXPECT_FALSE(changed) << "opening " << opening;
        EXPECT_EQ(again, revision) << "opening " << opening;
    }
    spinFor(300);
    EXPECT_TRUE(updates.revisions.isEmpty()) << "nothing changed, nothing announced";

    // An item is added above "Help & Support_Desk": a new revision is announced, and the host, still
    // holding the old layout, chooses "Help & Support_Desk" by its old id.
    orvane::plist::writeFile(
        orvane::paths::clientSettingsFile(),
        QVariantMap{
            {"Branding_Reachline_Title", "Acme IT Support"},
            {"KeldorID", "K-7"},
            {"Subdomain", "acme"},
            {"Branding_Reachline_Items",
             QVariantList{QVariantMap{{"Title", "Status page"}, {"URL", "https://status.example.com"}},
                          QVariantMap{{"Title", "Help & Support_Desk"},
                                      {"URL", "https://{{Subdomain}}.example.com/?id={{KeldorID}}"}},
                          QVariantMap{},
                          QVariantMap{{"Title", "Call us"}, {"BigText", true}, {"BigTextDisplay", "555"}}}}});
    ASSERT_TRUE(spinUntil([&] { return !updates.revisions.isEmpty(); }, 10000));
    EXPECT_GT(updates.revisions.last(), revision);
    const QDBusMessage clicked =
        callMenu(bus, service, "Event",
                 {first[2].id, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(0)), 0u});
    EXPECT_EQ(clicked.type(), QDBusMessage::ReplyMessage) << clicked.errorMessage().toStdString();
    EXPECT_TRUE(
        spinUntil([&] { return readText(opened).contains("https://acme.example.com/?id=K-7"); }, 10000))
        << readText(opened).toStdString();
    EXPECT_FALSE(readText(opened).contains("status.example.com"))
        << "the item now at its place is not chosen";

    uint changedRevision = 0;
    const QList<LayoutEntry> second = layout(bus, service, &changedRevision);
    EXPECT_EQ(labels(second), (QStringList{"Acme IT Support", "---", "Status page", "Help & Support__Desk",
                                           "---", "Call us"}));
    EXPECT_EQ(changedRevision, updates.revisions.last());
    EXPECT_EQ(second[0].id, first[0].id) << "the title item stayed where it was";
}

// One menu per login session, whatever started it: the user's service manager starts it without a
// session id, the desktop's autostart with one; logind puts both in one session, and the newer ends
// the older. The item goes only into a tray of its own session.
TEST_F(TrayTest, OneMenuPerLoginSessionWhateverStartedIt)
{
    if (!MockLogind::available())
        GTEST_SKIP() << "python3-dbusmock is not installed";
    MockLogind logind;
    ASSERT_TRUE(logind.ok()) << logind.errors().toStdString();
    const uint uid = getuid();
    logind.mock(MockLogind::kManager, "AddSession", {"c7", "seat0", uid, "user", true});
    logind.mock(MockLogind::kManager, "AddSession", {"c8", "seat0", uid, "user", false});
    // Every process is in c7, except this test's own: it holds the tray's watcher, in c8.
    logind.placeProcesses("c7", QCoreApplication::applicationPid(), "c8");

    PrivateBus bus("sni-sessions");
    ASSERT_TRUE(bus.ok());
    WatcherStandIn watcher;
    ASSERT_TRUE(watcher.serve(bus.connection()));
    const QMap<QString, QString> buses{{"DBUS_SYSTEM_BUS_ADDRESS", logind.address()},
                                       {"DBUS_SESSION_BUS_ADDRESS", bus.address()},
                                       {"DISPLAY", ":7"}};

    QProcess* byUnit = start(buses);
    QByteArray seen;
    ASSERT_TRUE(spinUntil(
        [&] { return stderrContains(byUnit, &seen, "belongs to another login session (c8)"); }, 15000))
        << seen.toStdString();
    EXPECT_TRUE(QFileInfo::exists(runtime + "/Reachline-c7.socket"));
    EXPECT_TRUE(watcher.items_.isEmpty()) << "another session's tray";

    QMap<QString, QString> withId = buses;
    withId.insert("XDG_SESSION_ID", "c7");
    withId.insert("DISPLAY", ":8"); // the session's own id wins over a display seen differently
    QProcess* byAutostart = start(withId);
    EXPECT_TRUE(byUnit->waitForFinished(10000)) << "two menus in one session";
    spinFor(300);
    EXPECT_EQ(byAutostart->state(), QProcess::Running);

    // The tray of this session: the item registers with it.
    logind.placeProcesses("c7", 0, "c7");
    ASSERT_TRUE(watcher.restart(bus.connection()));
    EXPECT_TRUE(spinUntil([&] { return watcher.items_.size() == 1; }, 10000));
    spinFor(300);
    EXPECT_EQ(watcher.items_.size(), 1);
}

// The user's service manager runs one menu, in the session its process is counted in. Another
// graphical session of the same user (a remote one) gets its own from the autostart entry; in the
// units' own session the entry gives way.
TEST_F(TrayTest, TheAutostartEntryServesTheSessionsTheUnitsDoNot)
{
    if (!MockLogind::available())
        GTEST_SKIP() << "python3-dbusmock is not installed";
    MockLogind logind;
    ASSERT_TRUE(logind.ok()) << logind.errors().toStdString();
    const uint uid = getuid();
    logind.mock(MockLogind::kManager, "AddSession", {"c7", "seat0", uid, "user", true});
    logind.mock(MockLogind::kManager, "AddSession", {"c8", "seat0", uid, "user", false});
    // The units' menu: this test's process stands for it, in session c8; every other process is in c7.
    const qint64 unitsMenu = QCoreApplication::applicationPid();
    logind.placeProcesses("c7", unitsMenu, "c8");
    const QString systemctl = root.scratch() + "/systemctl";
    writeText(systemctl, QStringLiteral("#!/bin/sh\ncase \"$*\" in\n*is-active*) exit 0 ;;\n"
                                        "*MainPID*) echo %1 ;;\nesac\nexit 0\n")
                             .arg(unitsMenu)
                             .toUtf8());
    QFile::setPermissions(systemctl,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QMap<QString, QString> environment{{"DBUS_SYSTEM_BUS_ADDRESS", logind.address()},
                                             {"ORVANE_SYSTEMCTL", systemctl}};

    QProcess* remote = start(environment, {"--autostart"});
    QByteArray seen;
    EXPECT_TRUE(spinUntil(
        [&] { return stderrContains(remote, &seen, "this session (c7) gets its own menu"); }, 15000))
        << seen.toStdString();
    EXPECT_TRUE(spinUntil([&] { return QFileInfo::exists(runtime + "/Reachline-c7.socket"); }, 10000));
    EXPECT_EQ(remote->state(), QProcess::Running);

    // The units' menu in this very session: the entry gives way.
    logind.placeProcesses("c7", 0, "c7");
    QProcess* local = start(environment, {"--autostart"});
    ASSERT_TRUE(local->waitForFinished(15000));
    EXPECT_EQ(local->exitCode(), 0);
    EXPECT_TRUE(local->readAllStandardError().contains("the autostart entry is not used"));
    spinFor(300);
    EXPECT_EQ(remote->state(), QProcess::Running) << "the other session's menu stays";
}

// The user's service manager runs its programs in no login session. Its menu belongs to the session
// it shows on, which is not always logind's display session of the user: a later session (a remote
// one) may have given the manager its display before the menu was started. Every graphical session
// then has exactly one menu: the units' one where it shows, the autostart entry's one elsewhere.
TEST_F(TrayTest, TheUnitsMenuBelongsToTheSessionItShowsOn)
{
    if (!MockLogind::available())
        GTEST_SKIP() << "python3-dbusmock is not installed";
    MockLogind logind;
    ASSERT_TRUE(logind.ok()) << logind.errors().toStdString();
    const uint uid = getuid();
    const QString sessions = QStringLiteral("/org/freedesktop/login1/session/");
    logind.mock(MockLogind::kManager, "AddSession", {"c7", "seat0", uid, "user", true});
    logind.mock(MockLogind::kManager, "AddSession", {"c8", "seat0", uid, "user", false});
    logind.mock(sessions + "c7", "UpdateProperties",
                {"org.freedesktop.login1.Session", QVariantMap{{"Display", ":7"}}});
    logind.mock(sessions + "c8", "UpdateProperties",
                {"org.freedesktop.login1.Session", QVariantMap{{"Display", ":8.0"}, {"Remote", true}}});
    // c7, the local session, is the user's display session, as logind elects it.
    QDBusArgument display;
    display.beginStructure();
    display << QStringLiteral("c7") << QDBusObjectPath(sessions + "c7");
    display.endStructure();
    const QString user = QStringLiteral("/org/freedesktop/login1/user/%1").arg(uid);
    // Set as a property (the mock's UpdateProperties cannot announce a structure).
    QDBusMessage set = QDBusMessage::createMethodCall("org.freedesktop.login1", user,
                                                      "org.freedesktop.DBus.Properties", "Set");
    set << QStringLiteral("org.freedesktop.login1.User") << QStringLiteral("Display")
        << QVariant::fromValue(QDBusVariant(QVariant::fromValue(display)));
    const QDBusMessage setAnswer = logind.connection().call(set, QDBus::Block, 10000);
    ASSERT_EQ(setAnswer.type(), QDBusMessage::ReplyMessage) << setAnswer.errorMessage().toStdString();
    // As logind answers for programs of the user's service manager: no session, but a user. The
    // autostart entry's programs name their session.
    logind.mock(
        MockLogind::kManager, "AddMethod",
        {"org.freedesktop.login1.Manager", "GetSessionByPID", "u", "o",
         "raise dbus.exceptions.DBusException('PID %d does not belong to any known session' % args[0], "
         "name='org.freedesktop.login1.NoSessionForPID')"});
    for (const char* method : {"GetUserByPID", "GetUser"})
        logind.mock(MockLogind::kManager, "AddMethod",
                    {"org.freedesktop.login1.Manager", method, "u", "o",
                     QStringLiteral("ret = dbus.ObjectPath('%1')").arg(user)});
    logind.mock(MockLogind::kManager, "AddMethod",
                {"org.freedesktop.login1.Manager", "GetSession", "s", "o",
                 QStringLiteral("ret = dbus.ObjectPath('%1' + ('c7' if args[0] == 'auto' else args[0]))")
                     .arg(sessions)});
    const QMap<QString, QString> bus{{"DBUS_SYSTEM_BUS_ADDRESS", logind.address()}};

    // The units' menu, given the remote session's display.
    QMap<QString, QString> unitEnvironment = bus;
    unitEnvironment.insert("DISPLAY", ":8");
    QProcess* units = start(unitEnvironment);
    QByteArray seen;
    ASSERT_TRUE(spinUntil([&] { return QFileInfo::exists(runtime + "/Reachline-c8.socket"); }, 15000))
        << stderrContains(units, &seen, "") << seen.toStdString();
    EXPECT_FALSE(QFileInfo::exists(runtime + "/Reachline-c7.socket"));

    // The user's service manager runs it.
    const QString systemctl = root.scratch() + "/systemctl";
    writeText(systemctl, QStringLiteral("#!/bin/sh\ncase \"$*\" in\n*is-active*) exit 0 ;;\n"
                                        "*MainPID*) echo %1 ;;\nesac\nexit 0\n")
                             .arg(units->processId())
                             .toUtf8());
    QFile::setPermissions(systemctl,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QMap<QString, QString> local = bus;
    local.insert("ORVANE_SYSTEMCTL", systemctl);
    QMap<QString, QString> remote = local;
    local.insert("XDG_SESSION_ID", "c7");
    local.insert("DISPLAY", ":7");
    remote.insert("XDG_SESSION_ID", "c8");
    remote.insert("DISPLAY", ":8");

    // The local session's autostart entry starts a menu there: the units' menu is not on its display.
    QProcess* own = start(local, {"--autostart"});
    QByteArray said;
    EXPECT_TRUE(
        spinUntil([&] { return stderrContains(own, &said, "this session (c7) gets its own menu"); }, 15000))
        << said.toStdString();
    EXPECT_FALSE(said.contains("in this session")) << said.toStdString();
    EXPECT_TRUE(spinUntil([&] { return QFileInfo::exists(runtime + "/Reachline-c7.socket"); }, 10000));

    // The remote session's entry gives way to the units' menu on its display.
    QProcess* givesWay = start(remote, {"--autostart"});
    ASSERT_TRUE(givesWay->waitForFinished(15000));
    EXPECT_EQ(givesWay->exitCode(), 0);
    EXPECT_TRUE(givesWay->readAllStandardError().contains("the autostart entry is not used"));
    spinFor(300);
    EXPECT_EQ(units->state(), QProcess::Running) << "the units' menu stays in its session";
    EXPECT_EQ(own->state(), QProcess::Running) << "the local session keeps its own menu";
}

// Without a runtime folder the socket goes into a private folder under /tmp; a folder someone else
// made there first (another owner, open to others, or a link) is refused.
TEST(SingleInstanceFolder, ASquattedFolderIsRefused)
{
    TempRoot root;
    const QString base = root.scratch();
    const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");
    qunsetenv("XDG_RUNTIME_DIR");
    const QString folder = QStringLiteral("%1/Reachline-%2").arg(base).arg(getuid());
    using orvane::platform::SingleInstance;
    {
        SingleInstance fresh("Reachline", "c1", base);
        EXPECT_EQ(fresh.socketPath(), folder + "/Reachline-c1.socket");
        struct stat status {};
        ASSERT_EQ(lstat(QFile::encodeName(folder).constData(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, 0700u);
        EXPECT_TRUE(fresh.quitOthersAndListen(1000));
    }
    QDir(folder).removeRecursively();

    struct Case {
        const char* name;
        std::function<bool()> plant;
    };
    const QString elsewhere = base + "/elsewhere";
    const Case cases[] = {
        {"open to others",
         [&] { return QDir().mkpath(folder) && chmod(QFile::encodeName(folder), 0777) == 0; }},
        {"a link to a folder of ours",
         [&] {
             return QDir().mkpath(elsewhere) && chmod(QFile::encodeName(elsewhere), 0700) == 0 &&
                    QFile::link(elsewhere, folder);
         }},
        {"a file", [&] { return QFile(folder).open(QIODevice::WriteOnly); }},
        {"another owner",
         [&] {
             return getuid() == 0 && QDir().mkpath(folder) && chmod(QFile::encodeName(folder), 0700) == 0 &&
                    chown(QFile::encodeName(folder), 65534, 65534) == 0;
         }},
    };
    for (const Case& c : cases) {
        QFile::remove(folder);
        QDir(folder).removeRecursively();
        if (!c.plant()) {
            EXPECT_STREQ(c.name, "another owner") << "could not plant";
            continue; // another owner needs root
        }
        SingleInstance squatted("Reachline", "c1", base);
        EXPECT_TRUE(squatted.socketPath().isEmpty()) << c.name;
        EXPECT_FALSE(squatted.quitOthersAndListen(1000)) << c.name;
        EXPECT_TRUE(squatted.problem().contains(folder)) << c.name;
        EXPECT_FALSE(QFileInfo::exists(elsewhere + "/Reachline-c1.socket")) << c.name;
    }
    if (!savedRuntime.isNull())
        qputenv("XDG_RUNTIME_DIR", savedRuntime);
}

#include "TrayTest.moc"
