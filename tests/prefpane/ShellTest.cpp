// The window: header, error states, tab guard, lock and the directory-event steps.
#include "DirectoryEventStream.h"
#include "MyTabViewController.h"
#include "OVFileWatcher.h"
#include "OrvanePref.h"
#include "PlistFile.h"
#include "PrefHelper.h"
#include "PrefPaneFixture.h"
#include "PrivilegedExecutor.h"
#include "PropertyList.h"
#include "RecordingAlertPresenter.h"
#include "RecordingExecutor.h"
#include "TestSupport.h"

#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>

#include <unistd.h>

using namespace orvane::prefhelper;

namespace {

// The raw pointers executor and alerts refer to objects handed over to the window, so they are
// good only as long as that window lives, and another makeWindow() replaces them. Tests keep the
// window in a local variable, so it goes before the fixture members its callbacks use.
class ShellFixture : public ::testing::Test {
protected:
    // With start false the two loading calls are left to the test, which can then set up a log
    // capture before the window reads anything.
    std::unique_ptr<OrvanePref> makeWindow(bool start = true)
    {
        auto executor = std::make_unique<RecordingExecutor>();
        auto alerts = std::make_unique<RecordingAlertPresenter>();
        // Taken before the moves below, which leave the local pointers null. The locals hide the
        // members of the same name, hence the explicit this.
        this->executor = executor.get();
        this->alerts = alerts.get();
        OrvanePref::Environment environment;
        environment.executor = std::move(executor);
        environment.alerts = std::move(alerts);
        // The delays are short to keep the tests quick, but the waits in the tests depend on them:
        // spinFor(350) only proves that no lock came because it outlasts the 250 ms set here.
        environment.coalescingDelayMs = 30;
        environment.settingsLockDelayMs = 250;
        environment.watchMountTable = false;
        // Reads the member on each call, so a test can change the pressed keys after the window
        // has been built.
        environment.modifiers = [this] { return modifiers; };
        environment.openUrl = [this](const QUrl& url) {
            opened.append(url);
            return true;
        };
        environment.relaunch = [this] { ++relaunches; };
        auto window = std::make_unique<OrvanePref>(std::move(environment));
        if (start) {
            window->awakeFromNib();
            window->mainViewDidLoad();
        }
        return window;
    }
    // A failed ASSERT leaves only this function, not the test that called it; the test goes on
    // with the failure recorded.
    void writeSettings(const QVariantMap& values, const char* file = "ClientSettings.plist")
    {
        ASSERT_TRUE(orvane::plist::writeFile(root.path(QLatin1String(file)), values));
    }
    // Sends a real mouse click to the middle of the tab instead of calling setCurrentIndex(), so
    // the switch takes the user's path through the tab bar, where it can be refused.
    void clickTab(OrvanePref& window, int index)
    {
        QTabBar* bar = window.tabView()->tabBar();
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(index).center());
    }

    TempRoot root;
    RecordingExecutor* executor = nullptr;
    RecordingAlertPresenter* alerts = nullptr;
    Qt::KeyboardModifiers modifiers = Qt::NoModifier;
    QList<QUrl> opened;
    int relaunches = 0;
};

} // namespace

TEST_F(ShellFixture, HeaderFollowsTheSettingsThenTheBackup)
{
    struct Case {
        const char* name;
        QVariantMap main;
        QVariantMap backup;
        bool linkVisible;
        QString link;
        QString greeting;
        QString version;
    };
    const Case cases[] = {
        {"mailto address",
         {{"Support_Address", "mailto:help@example.com"},
          {"Client_Version", "2.1"},
          {"Branding_PrefPane_Greeting", "Hi"}},
         {},
         true,
         "help@example.com",
         "Hi",
         "Version 2.1"},
        {"address inside text",
         {{"Support_Address", "Write to mailto:help"}, {"Client_Version", "2"}},
         {},
         true,
         "help",
         "",
         "Version 2"},
        {"plain address",
         {{"Support_Address", "support.example.com"}, {"Client_Version", "3"}},
         {},
         true,
         "support.example.com",
         "",
         "Version 3"},
        {"empty address hides greeting too",
         {{"Support_Address", ""}, {"Branding_PrefPane_Greeting", "Hi"}, {"Client_Version", "4"}},
         {},
         false,
         "",
         "Hi",
         "Version 4"},
        {"backup used when the main file is empty",
         {},
         {{"Support_Address", "https://b.example"}, {"Client_Version", "5"}},
         true,
         "b.example",
         "",
         "Version 5"},
        {"neither", {}, {}, true, "", "", "Error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both files are written anew for each case, so nothing is carried over from the case
        // before. An empty map gives a file without keys, so "neither" is about two files with no
        // settings in them.
        writeSettings(c.main);
        writeSettings(c.backup, "ClientData/ClientSettingsBackup.plist");
        std::unique_ptr<OrvanePref> window = makeWindow();
        // The capture begins after the window has loaded, so the error line looked for below has
        // to come from this refresh and not from start-up.
        LogCapture log;
        window->refreshClientSettings();
        // The window is never shown here, so isVisible() would be false for every case;
        // isVisibleTo() tells whether the button would show along with its window.
        EXPECT_EQ(window->urlButton()->isVisibleTo(window.get()), c.linkVisible);
        // An empty expected link or greeting means that the text is not compared, not that it has
        // to be empty.
        if (!c.link.isEmpty()) {
            EXPECT_EQ(window->urlButton()->text(), c.link);
        }
        if (!c.greeting.isEmpty()) {
            EXPECT_EQ(window->greetingButton()->text(), c.greeting);
        }
        EXPECT_EQ(window->clientVersionButton()->text(), c.version);
        if (c.version == QLatin1String("Error")) {
            EXPECT_TRUE(log.contains(
                QStringLiteral("Neither the ClientSettings.plist nor the BackupClientSettings.plist exist")));
        }
        // Greeting and link sit side by side, centred over the tabs.
        EXPECT_EQ(window->urlButton()->x(),
                  window->greetingButton()->x() + window->greetingButton()->width() + 2);
    }
}

TEST(SupportLinks, OnlyMailAndWebAddressesOpen)
{
    struct Case {
        const char* address;
        const char* opens; // "" = nothing
    };
    const Case cases[] = {
        {"mailto:help", "mailto:help"},
        {"help.example.com", "http://help.example.com"},
        {"https://x.example/a b", "https://x.example/a%20b"},
        {"Write to mailto:help", ""},
        {"javascript:alert(1)", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        const std::optional<QUrl> url = OrvanePref::supportUrl(QString::fromUtf8(c.address));
        // No URL becomes a null QString, which compares equal to the empty text in the table.
        // FullyEncoded makes the space in "a b" visible as "%20".
        EXPECT_EQ(url ? url->toString(QUrl::FullyEncoded) : QString(), QString::fromUtf8(c.opens));
    }
}

// The service domain at the end of the server name is exchanged for the console domain, so
// "eu.keldormonitoring.net" becomes "eu.orvane.com", while "srv.example" stays as it is. If the
// server or the identifier is missing, there is no URL.
TEST(RecordPage, ServerOnTheConsoleDomainAndTheIdentifierEncoded)
{
    struct Case {
        const char* name;
        QVariantMap settings;
        const char* url;
    };
    const Case cases[] = {
        {"service domain moved",
         {{"Server_Address", "eu.keldormonitoring.net"}, {"KeldorID", "42"}},
         "https://eu.orvane.com/computers/42"},
        {"client id used without KeldorID",
         {{"Server_Address", "srv.example"}, {"ClientID", "a/b?c"}},
         "https://srv.example/computers/a%2Fb%3Fc"},
        {"no identifier", {{"Server_Address", "srv.example"}}, ""},
        {"no server", {{"KeldorID", "1"}}, ""},
        {"server that is no host name", {{"Server_Address", "evil.example/x?y"}, {"KeldorID", "1"}}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<QUrl> url = OrvanePref::recordPageUrl(
            c.settings, QStringLiteral("keldormonitoring.net"), QStringLiteral("orvane.com"));
        EXPECT_EQ(url ? url->toString(QUrl::FullyEncoded) : QString(), QString::fromUtf8(c.url));
    }
}

TEST_F(ShellFixture, RecordPageShortcutNeedsControlOrAlt)
{
    writeSettings({{"Server_Address", "srv.example"}, {"KeldorID", "7"}});
    std::unique_ptr<OrvanePref> window = makeWindow();
    // No modifier is held yet, so this click opens nothing. The two clicks after it, one with Alt
    // and one with Control, account for the two URLs expected.
    window->keldorIconButton()->click();
    EXPECT_TRUE(opened.isEmpty());
    modifiers = Qt::AltModifier;
    window->keldorIconButton()->click();
    modifiers = Qt::ControlModifier;
    window->keldorIconButton()->click();
    ASSERT_EQ(opened.size(), 2);
    EXPECT_EQ(opened.first().toString(), QStringLiteral("https://srv.example/computers/7"));

    // Control is still held, so the click passes the modifier check and stops at the missing
    // identifier. No event loop runs between the write and the click, so the click itself has to
    // read the file afresh.
    writeSettings({{"Server_Address", "srv.example"}});
    LogCapture log;
    window->keldorIconButton()->click();
    EXPECT_EQ(opened.size(), 2);
    EXPECT_TRUE(log.contains(QStringLiteral("is/are nil.")));
}

TEST_F(ShellFixture, PluginTabAsksFirstAndNeverSelectsBeforeTheAnswer)
{
    writeSettings({{"Client_Version", "1"}});
    std::unique_ptr<OrvanePref> window = makeWindow();
    window->show();
    // Records each change of tab, so even a brief switch that was taken back would show up; the
    // current index alone would miss it.
    QList<int> selected;
    QObject::connect(window->tabView(), &QTabWidget::currentChanged,
                     [&](int index) { selected.append(index); });

    clickTab(*window, 2);
    ASSERT_EQ(alerts->messages(), QStringList{QStringLiteral("Proceed with caution")});
    EXPECT_EQ(alerts->shown.last().alertSpec.buttons,
              (QStringList{QStringLiteral("Continue"), QStringLiteral("Cancel")}));
    // An index into the buttons above: 1 is Cancel, so pressing Return does not continue.
    EXPECT_EQ(alerts->shown.last().alertSpec.defaultButton, 1);
    EXPECT_TRUE(selected.isEmpty());
    alerts->answer(1); // Cancel
    EXPECT_EQ(window->tabView()->currentIndex(), 0);

    // Cancel is not remembered, so the same click asks again and the count of alerts goes to 2.
    clickTab(*window, 2);
    EXPECT_EQ(alerts->shown.size(), 2);
    EXPECT_TRUE(selected.isEmpty());
    alerts->answer(0); // Continue
    EXPECT_EQ(selected, QList<int>{2});

    // One Continue is enough for this window: going to tab 1 and back to 2 leaves the count of
    // alerts at 2.
    clickTab(*window, 1);
    clickTab(*window, 2);
    EXPECT_EQ(alerts->shown.size(), 2);
    EXPECT_EQ(window->tabView()->currentIndex(), 2);
}

TEST_F(ShellFixture, MissingSettingsRefuseEveryTabSwitch)
{
    // No settings file is written, so the window has its read error from the start, but without an
    // alert: the message list checked below holds only the one from the click.
    std::unique_ptr<OrvanePref> window = makeWindow();
    EXPECT_TRUE(window->clientSettingsReadError());
    window->show();
    // The pane's own flag only, until the file disappears while loaded.
    window->tabViewController()->setClientSettingsReadError(true);
    clickTab(*window, 1);
    EXPECT_EQ(window->tabView()->currentIndex(), 0);
    EXPECT_EQ(alerts->messages(), QStringList{QStringLiteral("Error Reading Settings")});
    // Closing the lock in this state repeats the alert.
    window->setUnlocked(false);
    // The window was never unlocked, yet the call still raises the alert, bringing the count from
    // 1 to 2.
    EXPECT_EQ(alerts->shown.size(), 2);
}

TEST_F(ShellFixture, UninstalledWindowCannotUnlockNorSwitch)
{
    // The folder goes before the window is built, and loading is put off until the capture is in
    // place, because the "Could not open" line is logged while loading.
    QDir(root.root).removeRecursively();
    std::unique_ptr<OrvanePref> window = makeWindow(false);
    LogCapture log;
    window->awakeFromNib();
    window->mainViewDidLoad();
    EXPECT_TRUE(window->isUninstalled());
    EXPECT_EQ(alerts->messages(), QStringList{QStringLiteral("Orvane Error")});
    EXPECT_TRUE(log.contains(QStringLiteral("Could not open")));
    window->lockButton()->click();
    EXPECT_FALSE(window->isUnlocked());
    // The refusal comes before the executor is asked, so the user would not be made to
    // authenticate for a folder that is gone.
    EXPECT_EQ(executor->starts, 0);
    EXPECT_EQ(alerts->messages().last(), QStringLiteral("Orvane Removed"));
    EXPECT_EQ(alerts->shown.last().alertSpec.informative,
              QStringLiteral(
                  "The Orvane has been removed. Please choose another pane or quit System Preferences."));
}

TEST_F(ShellFixture, InstallFolderRemovedWhileOpenLocksAndRefuses)
{
    writeSettings({{"Client_Version", "1"}});
    std::unique_ptr<OrvanePref> window = makeWindow();
    window->show();
    window->openLock();
    ASSERT_TRUE(spinUntil([&] { return window->isUnlocked(); }));
    QDir(root.root).removeRecursively();
    // The removal is noticed from the event loop, not in the call that deletes the folder, so the
    // test has to wait for it.
    ASSERT_TRUE(spinUntil([&] { return window->isUninstalled(); }));
    EXPECT_FALSE(window->isUnlocked());
    // At least one stop is required, not exactly one, since closing the lock may reach the
    // executor by more than one path.
    EXPECT_GE(executor->stops, 1);
    EXPECT_EQ(alerts->messages().last(), QStringLiteral("Orvane Removed"));
    // The removal alert and the one from the click have the same title, so only the count shows
    // that the click raised an alert of its own.
    const qsizetype shown = alerts->shown.size();
    clickTab(*window, 1);
    EXPECT_EQ(window->tabView()->currentIndex(), 0);
    EXPECT_EQ(alerts->shown.size(), shown + 1);
    EXPECT_EQ(alerts->messages().last(), QStringLiteral("Orvane Removed"));
}

TEST_F(ShellFixture, DeletedSettingsLockLaterAndARenamedReplacementRecovers)
{
    writeSettings({{"Support_Address", "a.example"}, {"Client_Version", "1"}});
    std::unique_ptr<OrvanePref> window = makeWindow();
    window->show();
    window->openLock();
    ASSERT_TRUE(spinUntil([&] { return window->isUnlocked(); }));

    // Replaced the way writers replace files: a new file renamed over the old one.
    const QString settings = root.path(QStringLiteral("ClientSettings.plist"));
    // The new file is written in the same folder because rename() cannot cross file systems. The
    // swap is atomic: a reader of the path finds either the old file or the new one, whole.
    ASSERT_TRUE(
        orvane::plist::writeFile(root.path(QStringLiteral("next.plist")),
                                 QVariantMap{{"Support_Address", "b.example"}, {"Client_Version", "2"}}));
    ASSERT_EQ(::rename(QFile::encodeName(root.path(QStringLiteral("next.plist"))).constData(),
                       QFile::encodeName(settings).constData()),
              0);
    ASSERT_TRUE(
        spinUntil([&] { return window->clientVersionButton()->text() == QStringLiteral("Version 2"); }));
    EXPECT_FALSE(window->clientSettingsReadError());
    EXPECT_FALSE(window->tabViewController()->clientSettingsReadError());
    // The rename takes the old file away, which could start the 250 ms lock delay. Waiting 350 ms
    // lets such a delay run out, so a lock that was not called off would be caught by the next
    // check.
    spinFor(350); // past the lock delay
    EXPECT_TRUE(window->isUnlocked());
    EXPECT_EQ(window->urlButton()->text(), QStringLiteral("b.example"));

    // Deleted for good: the window locks itself after the delay and tells why.
    QFile::remove(settings);
    ASSERT_TRUE(spinUntil([&] { return !window->isUnlocked(); }));
    EXPECT_TRUE(window->clientSettingsReadError());
    EXPECT_EQ(alerts->messages().last(), QStringLiteral("Error Reading Settings"));
    clickTab(*window, 1);
    EXPECT_EQ(window->tabView()->currentIndex(), 0);
}

TEST_F(ShellFixture, LockGoesThroughTheExecutorAndFollowsItsOutcome)
{
    writeSettings({{"Client_Version", "1"}});
    std::unique_ptr<OrvanePref> window = makeWindow();
    QList<bool> changes;
    QObject::connect(window.get(), &OrvanePref::unlockedChanged, [&](bool on) { changes.append(on); });
    // Keeps each start open until finishStart(), so the label and the disabled button can be
    // checked in between. Each of the three attempts then ends in a different way.
    executor->holdStart = true;

    window->lockButton()->click();
    EXPECT_EQ(window->lockLabel()->text(), QStringLiteral("Authenticating…"));
    EXPECT_FALSE(window->lockButton()->isEnabled());
    executor->finishStart(false, PrivilegedExecutor::StartFailure::Dismissed);
    EXPECT_FALSE(window->isUnlocked());
    EXPECT_TRUE(alerts->shown.isEmpty()); // a dismissed dialog is quiet

    window->lockButton()->click();
    executor->finishStart(false, PrivilegedExecutor::StartFailure::Refused);
    EXPECT_FALSE(window->isUnlocked());
    EXPECT_EQ(alerts->shown.size(), 1);

    window->lockButton()->click();
    executor->finishStart(true);
    EXPECT_TRUE(window->isUnlocked());
    // One entry only: the dismissed and the refused attempt changed nothing and so must not have
    // sent the signal.
    EXPECT_EQ(changes, QList<bool>{true});
    // Unlocking by itself sends two requests, one to fix permissions and one to check files. A
    // further request sent on unlocking would have to be added to this count.
    ASSERT_TRUE(spinUntil([&] { return executor->requests.size() == 2; }));
    EXPECT_EQ(executor->requestsOf(kFixPermissions).size(), 1);
    EXPECT_EQ(executor->requestsOf(kCheckFiles).size(), 1);
    EXPECT_EQ(window->lockLabel()->text(), QStringLiteral("Click the lock to prevent further changes."));

    // The helper ending on its own, unlike a lock closed by the user, has to be explained: the
    // window locks and the count of alerts goes from 1 to 2.
    executor->end(QStringLiteral("killed"));
    EXPECT_FALSE(window->isUnlocked());
    EXPECT_EQ(alerts->shown.size(), 2);
    EXPECT_EQ(changes, (QList<bool>{true, false}));

    window->openLock();
    executor->finishStart(true);
    window->lockButton()->click();
    EXPECT_FALSE(window->isUnlocked());
    EXPECT_GE(executor->stops, 1);
}

TEST_F(ShellFixture, WritesWhileLockedFailWithoutReachingTheHelper)
{
    writeSettings({{"Client_Version", "1"}});
    std::unique_ptr<OrvanePref> window = makeWindow();
    HelperReply reply;
    bool answered = false;
    window->setPlistFile(root.path(QStringLiteral("ClientSettings.plist")), {{"A", 1}}, {},
                         [&](const HelperReply& r) {
                             reply = r;
                             answered = true;
                         });
    ASSERT_TRUE(spinUntil([&] { return answered; }));
    EXPECT_EQ(reply.status, kUnavailable);
    // RecordingExecutor logs a request before it looks at whether it is ready. An empty list
    // therefore means that the write was never submitted, not that it was submitted and refused.
    EXPECT_TRUE(executor->requestsOf(kSetKeys).isEmpty());
}

TEST_F(ShellFixture, SettingsChangesRebuildTheHeaderOnceEvenWithTheDataFolderInTheBatch)
{
    writeSettings({{"Support_Address", "a.example"}, {"Client_Version", "1"}});
    std::unique_ptr<OrvanePref> window = makeWindow();
    writeSettings({{"Support_Address", "b.example"}, {"Client_Version", "2"}});
    // Called directly, so the result can be checked at once without waiting for file events. The
    // data folder comes first in the batch and must not keep the change in the root from being
    // handled.
    window->sawChangesInDirectories({root.path(QStringLiteral("ClientData/")), root.root});
    EXPECT_EQ(window->clientVersionButton()->text(), QStringLiteral("Version 2"));
    // Nothing newer: the header is left alone (a stale title stays as it is).
    window->clientVersionButton()->setText(QStringLiteral("untouched"));
    window->sawChangesInDirectories({root.root});
    EXPECT_EQ(window->clientVersionButton()->text(), QStringLiteral("untouched"));
    // A batch without folders has to be accepted as well; there is nothing to check beyond the
    // call returning.
    window->sawChangesInDirectories({});
}

namespace {

// The helper's logic in-process, whose replies can be held back: the test decides whether the
// window hears of its write before or after the file watcher has seen the rename.
class GatedExecutor : public PrivilegedExecutor {
public:
    explicit GatedExecutor(const HelperContext& context) : inner_(context)
    {
        // The window is connected to this object and not to inner_, so the outcome of a start has
        // to be passed on or the window would wait for it forever.
        connect(&inner_, &PrivilegedExecutor::ready, this, &PrivilegedExecutor::ready);
        connect(&inner_, &PrivilegedExecutor::startFailed, this, &PrivilegedExecutor::startFailed);
    }
    void submit(const QVariantMap& request, Done done) override
    {
        // Only the reply is gated. The request goes to the helper's logic at once, so the file is
        // replaced even while the window has not heard of it.
        inner_.submit(request, [this, done](const HelperReply& reply) {
            if (hold) {
                // Keeps copies of the callback and the reply, because the reference passed in need
                // not outlive this call.
                held.emplace_back([done, reply] {
                    if (done)
                        done(reply);
                });
                return;
            }
            if (done)
                done(reply);
        });
    }
    bool isReady() const override { return inner_.isReady(); }
    void start() override { inner_.start(); }
    void stop() override { inner_.stop(); }
    void release()
    {
        // The gate opens first and the list is moved out before the replies run. A callback that
        // submits again is then answered directly and cannot add to the list being walked.
        hold = false;
        std::vector<std::function<void()>> replies = std::move(held);
        for (const std::function<void()>& reply : replies)
            reply();
    }

    bool hold = false;
    std::vector<std::function<void()>> held;

private:
    InProcessExecutor inner_;
};

// Gives a second watcher, independent of the window's own, a flag to set, so the test knows when
// the rename has become visible to watchers.
struct DisappearanceSeen : OVFileWatcherDelegate {
    void fileHasDisappeared(OVFileWatcher*, const QString&) override { seen = true; }
    bool seen = false;
};

} // namespace

// The helper replaces the client settings by rename. The window's own write (here the group) is no
// disappearance of the file, whichever the window hears of first: the watcher's report of the old
// file going or the helper's reply. A tab switch right after it is allowed, the window does not
// lock itself, and the watcher follows the new file.
TEST(OwnSettingsWrites, NeitherRefuseATabSwitchNorLockTheWindow)
{
    for (const bool replyAfterTheReport : {false, true}) {
        SCOPED_TRACE(replyAfterTheReport ? "reply held until the rename was seen" : "reply as it came");
        TempRoot root;
        const QString settings = root.path(QStringLiteral("ClientSettings.plist"));
        ASSERT_TRUE(orvane::plist::writeFile(settings,
                                             QVariantMap{{"ClientGroup", "first"}, {"Client_Version", "1"}}));
        HelperContext context = HelperContext::forInstallRoot(root.root);
        context.trustedOwner = getuid();
        auto executor = std::make_unique<GatedExecutor>(context);
        GatedExecutor* gated = executor.get();
        auto alertsOwned = std::make_unique<RecordingAlertPresenter>();
        RecordingAlertPresenter* alerts = alertsOwned.get();
        OrvanePref::Environment environment;
        environment.executor = std::move(executor);
        environment.alerts = std::move(alertsOwned);
        environment.settingsLockDelayMs = 250; // the event stream keeps its real 1.0 s latency
        environment.watchMountTable = false;
        OrvanePref window(std::move(environment));
        window.awakeFromNib();
        window.mainViewDidLoad();
        window.show();
        window.openLock();
        ASSERT_TRUE(spinUntil([&] { return window.isUnlocked(); }));
        QTabBar* bar = window.tabView()->tabBar();
        const auto clickTab = [&](int index) {
            QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(index).center());
        };

        DisappearanceSeen rename;
        std::shared_ptr<OVFileWatcher> beside = OVFileWatcher::initWithPath(settings, false, &rename);
        ASSERT_TRUE(beside);
        gated->hold = replyAfterTheReport;
        bool replied = false;
        window.keldor()->setValue(QStringLiteral("ClientGroup"), QStringLiteral("second"),
                                  [&](const HelperReply& reply) { replied = reply.ok(); });
        if (replyAfterTheReport) {
            ASSERT_TRUE(spinUntil([&] { return rename.seen; }));
            spinFor(50); // the window's own watcher reads its event in the same turn or the next
            clickTab(1);
            EXPECT_EQ(window.tabView()->currentIndex(), 1) << "refused while the write was out";
            gated->release();
        }
        ASSERT_TRUE(spinUntil([&] { return replied; }));
        const int other = 1 - window.tabView()->currentIndex();
        clickTab(other);
        EXPECT_EQ(window.tabView()->currentIndex(), other) << "refused right after the write returned";
        spinFor(400); // past the lock delay, before the event stream could mend anything
        EXPECT_TRUE(window.isUnlocked());
        EXPECT_FALSE(window.clientSettingsReadError());
        EXPECT_FALSE(window.tabViewController()->clientSettingsReadError());
        EXPECT_FALSE(alerts->messages().contains(QStringLiteral("Error Reading Settings")));
        EXPECT_EQ(orvane::plist::loadDictionary(settings).value.value("ClientGroup"), QVariant("second"));
        clickTab(1 - other);
        EXPECT_EQ(window.tabView()->currentIndex(), 1 - other);

        // Watched on the new file: its deletion is seen.
        beside->endWatching();
        QFile::remove(settings);
        EXPECT_TRUE(spinUntil([&] { return window.clientSettingsReadError(); }));
    }
}

// Closing the lock while the window's own write is out: the helper's reply never comes, and a later
// deletion of the settings file is still seen.
TEST(OwnSettingsWrites, ALockClosedBeforeTheReplyLeavesTheWatcherWorking)
{
    TempRoot root;
    const QString settings = root.path(QStringLiteral("ClientSettings.plist"));
    ASSERT_TRUE(orvane::plist::writeFile(settings, QVariantMap{{"ClientGroup", "first"}}));
    HelperContext context = HelperContext::forInstallRoot(root.root);
    context.trustedOwner = getuid();
    auto executor = std::make_unique<GatedExecutor>(context);
    GatedExecutor* gated = executor.get();
    OrvanePref::Environment environment;
    environment.executor = std::move(executor);
    environment.alerts = std::make_unique<RecordingAlertPresenter>();
    environment.watchMountTable = false;
    OrvanePref window(std::move(environment));
    window.awakeFromNib();
    window.mainViewDidLoad();
    window.openLock();
    ASSERT_TRUE(spinUntil([&] { return window.isUnlocked(); }));
    DisappearanceSeen rename;
    std::shared_ptr<OVFileWatcher> beside = OVFileWatcher::initWithPath(settings, false, &rename);
    ASSERT_TRUE(beside);
    gated->hold = true;
    window.keldor()->setValue(QStringLiteral("ClientGroup"), QStringLiteral("second"));
    ASSERT_TRUE(spinUntil([&] { return rename.seen; }));
    spinFor(50);
    // The gate is not released in this test, so the window closes its lock without having heard
    // the outcome of its write. Whatever it put off until the reply must not keep it from noticing
    // the deletion below.
    window.closeLock();
    EXPECT_FALSE(window.clientSettingsReadError()) << "the new file is there";
    QFile::remove(settings);
    EXPECT_TRUE(spinUntil([&] { return window.clientSettingsReadError(); }));
    beside->endWatching();
}

TEST(DirectoryEvents, BatchesChangesAndArmsFoldersThatAppearLater)
{
    TempRoot root;
    const QString late = root.path(QStringLiteral("Utilities/UpdaterSupport"));
    QList<QStringList> batches;
    DirectoryEventStream stream(
        {late, root.root, root.path(QStringLiteral("PluginSupport")), QStringLiteral("/Volumes")}, 40,
        [&](const QStringList& folders) { batches.append(folders); }, QStringLiteral("/Volumes"));
    stream.start();
    // Only the root and PluginSupport are armed. The late folder does not exist yet, and
    // "/Volumes", also named in the last argument, is not armed but reported by hand further down.
    EXPECT_EQ(stream.armedDirectories().size(), 2);
    writeText(root.path(QStringLiteral("PluginSupport/a.plist")), "x");
    writeText(root.path(QStringLiteral("PluginSupport/b.plist")), "y");
    writeText(root.path(QStringLiteral("ClientSettings.plist")), "z");
    ASSERT_TRUE(spinUntil([&] { return !batches.isEmpty(); }));
    // Outlasts the 40 ms in which changes are gathered, so a second batch from the same three
    // writes would have arrived and failed the count.
    spinFor(60);
    ASSERT_EQ(batches.size(), 1);
    // Three writes touch two folders, and each folder is named once. The root stands first
    // although PluginSupport was written to first.
    EXPECT_EQ(batches.first(), (QStringList{root.root, root.path(QStringLiteral("PluginSupport"))}));

    QDir().mkpath(late);
    ASSERT_TRUE(spinUntil([&] { return stream.armedDirectories().contains(late); }));
    // Creating the folder can itself bring a batch, so earlier ones are dropped; the wait below
    // then looks for a batch that names the late folder.
    batches.clear();
    writeText(late + QStringLiteral("/UpdateStatus.plist"), "u");
    ASSERT_TRUE(spinUntil([&] { return !batches.isEmpty() && batches.last().contains(late); }));

    batches.clear();
    // report() feeds a folder in without a change on disk, and it arrives through the same
    // callback as the others.
    stream.report(QStringLiteral("/Volumes"));
    ASSERT_TRUE(spinUntil([&] { return !batches.isEmpty(); }));
    EXPECT_EQ(batches.first(), QStringList{QStringLiteral("/Volumes")});
}

// `Orvane --grab` over the fixture install root: one picture per tab, the plug-in tab with its tree
// expanded (the window grows to hold it).
TEST(Grab, WritesEveryTabAndThePluginTreeExpanded)
{
    TempRoot root;
    copyFixtureInstallRoot(root.root);
    const QString folder = root.scratch() + QStringLiteral("/pictures");
    QProcess grab;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Lets the child process draw its window without a display, so the test can run in a session
    // that has none.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    grab.setProcessEnvironment(environment);
    grab.start(QStringLiteral(ORVANE_ORVANE), {QStringLiteral("--grab"), folder});
    ASSERT_TRUE(grab.waitForFinished(60000));
    // Checked only after the process has finished, as the exit code means nothing before that. On
    // failure the child's error output goes into the test's message.
    ASSERT_EQ(grab.exitCode(), 0) << grab.readAllStandardError().toStdString();
    const QImage configuration(folder + QStringLiteral("/orvane-configuration.png"));
    const QImage options(folder + QStringLiteral("/orvane-options.png"));
    const QImage plugins(folder + QStringLiteral("/orvane-plugins.png"));
    // QImage does not throw for a file that is missing or unreadable; it stays null, so this is
    // the check that the picture was written.
    ASSERT_FALSE(configuration.isNull());
    ASSERT_FALSE(options.isNull());
    ASSERT_FALSE(plugins.isNull());
    // Three plug-ins with 15 options and their entries do not fit the window as it opens.
    EXPECT_GT(plugins.height(), configuration.height() + 400);
}

// A greeting of 200 characters and a long address: each is cut to the room between the icon and the
// window's edge, with its whole text in its tool tip; the link keeps half the room and stays inside.
TEST_F(ShellFixture, LongHeaderTextsAreCutWithTheirWholeTextInATooltip)
{
    const QString greeting =
        QStringLiteral("For help with this computer, its disks and its backups, ").repeated(4).left(200);
    const QString address = QStringLiteral("support-desk-of-the-organisation@a-long-domain-name.example.com");
    struct Case {
        const char* name;
        QString greeting;
        QString address;
        bool greetingCut;
        bool linkCut;
    };
    const Case cases[] = {
        {"short texts stay whole", QStringLiteral("Hi"), QStringLiteral("mailto:help@example.com"), false,
         false},
        {"long greeting", greeting, QStringLiteral("mailto:help@example.com"), true, false},
        {"long greeting and address", greeting, QStringLiteral("mailto:") + address.repeated(2), true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeSettings({{"Support_Address", c.address}, {"Branding_PrefPane_Greeting", c.greeting}});
        std::unique_ptr<OrvanePref> window = makeWindow();
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        QPushButton* shownGreeting = window->greetingButton();
        QPushButton* link = window->urlButton();
        EXPECT_EQ(shownGreeting->text() != c.greeting, c.greetingCut);
        EXPECT_EQ(shownGreeting->toolTip(), c.greetingCut ? c.greeting : QString());
        EXPECT_EQ(link->toolTip().isEmpty(), !c.linkCut);
        if (c.greetingCut) {
            EXPECT_TRUE(shownGreeting->text().endsWith(QChar(0x2026)));
        }
        // Nothing covers the icon, and the link ends inside the window, beside the greeting.
        EXPECT_GT(shownGreeting->x(), window->keldorIconButton()->geometry().right());
        EXPECT_LE(link->geometry().right(), window->width());
        EXPECT_EQ(link->x(), shownGreeting->x() + shownGreeting->width() + 2);
        EXPECT_GE(link->width(), 40);
        EXPECT_EQ(window->width(), 720);
    }
}

// However small the screen (or large the text), the window fits it: the lock stays in view.
TEST_F(ShellFixture, TheWindowFitsItsScreen)
{
    writeSettings({{"Support_Address", "mailto:help@example.com"}});
    std::unique_ptr<OrvanePref> window = makeWindow();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    const QRect screen = window->screen()->availableGeometry();
    EXPECT_LE(window->width(), screen.width());
    EXPECT_LE(window->height(), screen.height());
    // The tabs scroll rather than hold the window at their own size.
    EXPECT_LE(window->minimumSizeHint().height(), 300);
    EXPECT_LE(window->minimumSizeHint().width(), 400);
    EXPECT_TRUE(window->rect().contains(window->lockButton()->geometry()));
}

// Unlocking where pkexec is not installed says so, not how the system call failed.
TEST(Unlocking, AMissingPkexecIsNamedAsSuch)
{
    const QString missing = QDir::tempPath() + QStringLiteral("/no-such-folder-%1/pkexec").arg(getpid());
    PkexecExecutor executor({missing, {QStringLiteral("--serve")}});
    QString reason;
    QObject::connect(&executor, &PrivilegedExecutor::startFailed,
                     [&](PrivilegedExecutor::StartFailure, const QString& why) { reason = why; });
    executor.start();
    ASSERT_TRUE(spinUntil([&] { return !reason.isEmpty(); }));
    EXPECT_TRUE(reason.contains(QStringLiteral("Unlocking needs pkexec, which is not installed")))
        << reason.toStdString();
    EXPECT_FALSE(reason.contains(QStringLiteral("execvp"))) << reason.toStdString();
    EXPECT_FALSE(executor.isStarting());
}

// An alert is wide enough for its title, however short its text.
TEST(Alerts, TitlesAreNotCut)
{
    MessageBoxAlertPresenter presenter;
    AlertSpec alertSpec;
    alertSpec.message = QStringLiteral("Plugin Validation Succeeded");
    alertSpec.informative = QStringLiteral("OK");
    presenter.show(alertSpec, nullptr, {});
    QMessageBox* box = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* shown = qobject_cast<QMessageBox*>(top); shown && shown->isVisible())
                box = shown;
        return box != nullptr;
    }));
    EXPECT_EQ(box->windowTitle(), alertSpec.message);
    EXPECT_GE(box->width(), MessageBoxAlertPresenter::titleRoom(alertSpec.message));
    box->close();
}
