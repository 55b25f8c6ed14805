/*
 * Checks the menu's controller, its big-text panel and the shortening of titles inside the test
 * process, with a fake launcher that records what it is asked to open. Settings take the path they
 * take in the program: settle() writes the settings file, a new monitor is handed to the
 * controller, and the menu is rebuilt from it. The tests then read the menu's actions, trigger
 * them, and look at what was opened, alerted or quit. Keyboard modifiers, the alert and quitting
 * go through callbacks that the fixture fills from its own fields, so a test sets a field and then
 * acts.
 */
#include "FakeLaunchServices.h"
#include "MenuTitles.h"
#include "OVMenuBarItemController.h"
#include "Paths.h"
#include "PropertyList.h"
#include "StatusNotifierItem.h"
#include "TestSupport.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QTextBoundaryFinder>

#include <cmath>

// Members are built in the order they are declared: the private folders, the fake launcher, then
// the controller that holds on to that launcher. They go in the opposite order, so the launcher
// outlives the controller.
class MenuTest : public ::testing::Test {
protected:
    MenuTest()
    {
        // Keyed by application id: where the application is, its display name, and the address
        // schemes it opens.
        launch.apps.insert("com.teamviewer.TeamViewer",
                           {"/apps/teamviewer.desktop", "TeamViewer", {"teamviewer10"}});
        launch.apps.insert("org.example.Browser", {"/apps/browser.desktop", "Browser", {"http", "https"}});
        // A callback rather than a value: changing modifiers takes effect the next time the
        // controller asks.
        controller.setModifierSource([this] { return modifiers; });
        // Records the alert as "message|details" and returns at once. The value returned stands
        // for the user's choice to have the application revealed.
        controller.setAlertPresenter([this](const QString& message, const QString& informative) {
            alerts.append(message + QLatin1Char('|') + informative);
            return revealChosen;
        });
        controller.setQuitter([this] { ++quits; });
        // A server address in the first domain is turned into one in the second for the machine's
        // record page; RecordPageAddress has the cases.
        controller.setDomains("keldormonitoring.net", "orvane.com");
    }
    // Settings as the monitor would deliver them.
    void settle(const QVariantMap& settings)
    {
        // The file is replaced as a whole, so nothing from an earlier settle() carries over. It
        // has to be written before the new monitor is made, which is handed to the controller
        // straight away.
        orvane::plist::writeFile(orvane::paths::clientSettingsFile(), settings);
        monitor = std::make_unique<OVClientSettingsMonitor>();
        controller.clientSettingsDidChange(monitor.get());
    }
    QStringList titles()
    {
        // Texts are as the action holds them, so an ampersand in a title appears doubled; a
        // visible separator is "---".
        QStringList out;
        for (QAction* action : controller.menu()->actions())
            if (action->isVisible())
                out << (action->isSeparator() ? QStringLiteral("---") : action->text());
        return out;
    }
    // The items a user sees (the title item's slot is hidden when there is no title).
    QList<QAction*> shownItems()
    {
        // Visible separators are in the list too, and count in its indexes.
        QList<QAction*> out;
        for (QAction* action : controller.menu()->actions())
            if (action->isVisible())
                out.append(action);
        return out;
    }
    // Evaluates one item without building a menu. Placeholders come from the settings of the last
    // settle().
    OVActionEvaluation evaluate(const QVariantMap& item, bool* canAct = nullptr)
    {
        OVActionEvaluation evaluation;
        const bool result = controller.fromMenuItemDictionary(item, &evaluation);
        if (canAct)
            *canAct = result;
        return evaluation;
    }

    TempRoot root;
    FakeLaunchServices launch;
    OVMenuBarItemController controller{launch};
    // Kept here so that the pointer given to the controller stays valid after settle() returns.
    std::unique_ptr<OVClientSettingsMonitor> monitor;
    Qt::KeyboardModifiers modifiers = Qt::NoModifier;
    QStringList alerts;
    // What the alert presenter answers; true makes the controller reveal the application that
    // failed.
    bool revealChosen = false;
    int quits = 0;
};

TEST_F(MenuTest, AddressesAreEscapedAndFilesRefused)
{
    struct Case {
        std::optional<QString> in;
        std::optional<QString> out;
    };
    // The text is taken as not yet escaped, so a percent sign is always escaped itself: "%41"
    // becomes "%2541" and not "A". The marks that divide an address (? = & #) stay, a host outside
    // ASCII becomes punycode, and "file" is refused in either case of letters. No address in gives
    // none out.
    const Case cases[] = {
        {"https://example.com/a b?x=1&y=2#top", "https://example.com/a%20b?x=1&y=2#top"},
        {"https://example.com/100%", "https://example.com/100%25"},
        {"https://example.com/%41", "https://example.com/%2541"},
        {"https://example.com/(x)*';+$", "https://example.com/%28x%29%2A%27%3B%2B%24"},
        {"https://example.com/\"<>{}|\\^[]`", "https://example.com/%22%3C%3E%7B%7D%7C%5C%5E%5B%5D%60"},
        {"https://exämple.com/ü", "https://xn--exmple-cua.com/%C3%BC"},
        {"mailto:help@example.com", "mailto:help@example.com"},
        {"file:///etc/passwd", std::nullopt},
        {"FILE:///etc/passwd", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OVMenuBarItemController::URLStringIfValidURLString(c.in), c.out)
            << c.in.value_or("none").toStdString();
}

TEST_F(MenuTest, PlaceholdersInAnyCase)
{
    // Subdomain is deliberately a number, to show what a known name with a value of the wrong type
    // gives.
    settle({{"KeldorID", "K-7"}, {"Asset_ID", "A-1"}, {"ClientGroup", "Sales"}, {"Subdomain", 42}});
    struct Case {
        const char* in;
        const char* out;
    };
    // Case and the spaces inside the braces do not matter, and some values have two names:
    // Asset_ID or AssetID, Group or ClientGroup. A known name without a text value becomes empty,
    // while an unknown one is left as written.
    for (const Case& c : {Case{"{{KeldorID}}/{{ keldorid }}/{{KELDORID}}", "K-7/K-7/K-7"},
                          Case{"{{Asset_ID}} {{ AssetID }} {{assetid}}", "A-1 A-1 A-1"},
                          Case{"{{ Group }}-{{clientgroup}}", "Sales-Sales"},
                          Case{"x{{Subdomain}}y", "xy"}, // not a text: empty
                          Case{"{{ Unknown }}", "{{ Unknown }}"}})
        EXPECT_EQ(controller.replaceMarkupVariables(QLatin1String(c.in)), QLatin1String(c.out)) << c.in;
}

TEST_F(MenuTest, RecordPageAddress)
{
    struct Case {
        QVariantMap settings;
        std::optional<QString> address;
    };
    // KeldorID wins over ClientID when both are set, and without either, or without a server,
    // there is no address. The domain is swapped only at a whole label: "eu.keldormonitoring.net"
    // becomes "eu.orvane.com", but "notkeldormonitoring.net" merely ends in the same letters and
    // is kept.
    const Case cases[] = {
        {{{"Server_Address", "eu.keldormonitoring.net"}, {"KeldorID", "K1"}, {"ClientID", "C1"}},
         QStringLiteral("https://eu.orvane.com/clients/K1")},
        {{{"Server_Address", "keldormonitoring.net"}, {"ClientID", "C1"}},
         QStringLiteral("https://orvane.com/clients/C1")},
        {{{"Server_Address", "notkeldormonitoring.net"}, {"ClientID", "C1"}},
         QStringLiteral("https://notkeldormonitoring.net/clients/C1")},
        {{{"Server_Address", "rmm.example.org"}}, std::nullopt},
        {{{"KeldorID", "K1"}}, std::nullopt},
    };
    for (const Case& c : cases) {
        settle(c.settings);
        EXPECT_EQ(controller.showMachineRecordURLString(), c.address);
    }
}

TEST_F(MenuTest, EvaluationOfActionItems)
{
    settle({{"KeldorID", "K-7"}});
    // canAct is the function's own result; the other fields are what it left in the evaluation. An
    // item that cannot act may still have a title, as the refused file address does.
    struct Case {
        const char* name;
        QVariantMap item;
        bool canAct;
        std::optional<QString> title;
        std::optional<QString> url;
        QString application;
    };
    // An application that is not found gives way to AlternateURL, even when the item's own URL is
    // invalid; without an alternate the item cannot act. A missing title is made up from the
    // address and the application's name. In the "alternates table" case TeamViewerQS is not
    // installed but TeamViewer is: that is enough to act, and the evaluation keeps the id that was
    // asked for.
    const Case cases[] = {
        {"page",
         {{"Title", "Help for {{KeldorID}}"}, {"URL", "https://help.example.com/?id={{KeldorID}}"}},
         true,
         "Help for K-7",
         "https://help.example.com/?id=K-7",
         ""},
        {"panel only",
         {{"Title", "Call us"}, {"BigText", true}, {"BigTextDisplay", "+1 555 0100"}},
         true,
         "Call us",
         std::nullopt,
         ""},
        {"file address",
         {{"Title", "Secrets"}, {"URL", "file:///etc/shadow"}},
         false,
         "Secrets",
         std::nullopt,
         ""},
        {"no handler", {{"Title", "Odd"}, {"URL", "gopher://x"}}, false, std::nullopt, std::nullopt, ""},
        {"missing app, alternate url",
         {{"Application", "com.example.Missing"}, {"AlternateURL", "https://get.example.com/{{KeldorID}}"}},
         true,
         "Open https://get.example.com/K-7",
         "https://get.example.com/K-7",
         ""},
        {"missing app, alternate title",
         {{"Application", "com.example.Missing"},
          {"AlternateTitle", "Get it"},
          {"AlternateURL", "https://get.example.com"}},
         true,
         "Get it",
         "https://get.example.com",
         ""},
        {"missing app, invalid url, alternate",
         {{"Application", "com.example.Missing"},
          {"URL", "file:///x"},
          {"AlternateURL", "https://get.example.com"}},
         true,
         "Open https://get.example.com",
         "https://get.example.com",
         ""},
        {"missing app, no alternate",
         {{"Title", "Remote"}, {"Application", "com.example.Missing"}},
         false,
         std::nullopt,
         std::nullopt,
         ""},
        {"app opens url",
         {{"URL", "https://x.example.com"}, {"Application", "org.example.Browser"}},
         true,
         "Open https://x.example.com in Browser",
         "https://x.example.com",
         "org.example.Browser"},
        {"app alone",
         {{"Application", "org.example.Browser"}},
         true,
         "Open Browser",
         std::nullopt,
         "org.example.Browser"},
        {"alternates table",
         {{"Title", "Remote"}, {"Application", "com.teamviewer.TeamViewerQS"}},
         true,
         "Remote",
         std::nullopt,
         "com.teamviewer.TeamViewerQS"},
        {"url without title",
         {{"URL", "mailto:help@example.com"}},
         true,
         "Open mailto:help@example.com",
         "mailto:help@example.com",
         ""},
        {"title only", {{"Title", "Nothing"}}, true, "Nothing", std::nullopt, ""},
        {"wrong types", {{"Title", 7}, {"URL", QVariantList{}}}, false, std::nullopt, std::nullopt, ""},
    };
    for (const Case& c : cases) {
        bool canAct = false;
        const OVActionEvaluation e = evaluate(c.item, &canAct);
        EXPECT_EQ(canAct, c.canAct) << c.name;
        EXPECT_EQ(e.title, c.title) << c.name;
        // Compared in encoded form, because QUrl's readable form may show escapes decoded.
        EXPECT_EQ(e.url ? std::optional<QString>(QString::fromLatin1(e.url->toEncoded())) : std::nullopt,
                  c.url)
            << c.name;
        EXPECT_EQ(e.application, c.application) << c.name;
    }
    // An application that is not installed is named after the last part of its id.
    EXPECT_EQ(controller.applicationNameWithBundleIdentifier("com.example.Missing"), "Missing");
}

TEST_F(MenuTest, TheMenuFollowsTheSettingsAndTheModifiers)
{
    // Between "Help" and "Number" stand an empty map, a text that is no item, and a refused
    // address. Together they leave a single separator; the other one divides the title from the
    // items.
    settle({{"Branding_Reachline_Title", "Acme Support"},
            {"Branding_Reachline_URL", "https://support.example.com"},
            {"Server_Address", "keldormonitoring.net"},
            {"KeldorID", "K1"},
            {"Branding_Reachline_Items",
             QVariantList{QVariantMap{{"Title", "Help"}, {"URL", "https://help.example.com"}}, QVariantMap{},
                          QStringLiteral("junk"), QVariantMap{{"Title", "Bad"}, {"URL", "file:///x"}},
                          QVariantMap{{"Title", "Number"}, {"BigText", true}, {"BigTextDisplay", "555"}}}}});
    EXPECT_EQ(titles(), (QStringList{"Acme Support", "---", "Help", "---", "Number"}));
    for (QAction* action : controller.menu()->actions())
        EXPECT_TRUE(action->isEnabled()) << action->text().toStdString();

    modifiers = Qt::AltModifier | Qt::ControlModifier;
    // Shows the effect of the held keys on the first item, which turns into the quit item while
    // Alt and Ctrl are both down.
    controller.menuNeedsUpdate(controller.menu());
    EXPECT_EQ(titles().first(), QStringLiteral("Quit the Reachline"));
    controller.menu()->actions().first()->trigger();
    EXPECT_EQ(quits, 1);

    modifiers = Qt::NoModifier;
    controller.menuNeedsUpdate(controller.menu());
    controller.menu()->actions().first()->trigger();
    // The modifiers change here without a menu update: the title item asks for them when it is
    // triggered. Alt alone or Ctrl alone opens the machine's record page, no modifier opens the
    // title's own address, and so does Ctrl with Shift.
    modifiers = Qt::AltModifier;
    controller.menu()->actions().first()->trigger();
    modifiers = Qt::ControlModifier;
    controller.menu()->actions().first()->trigger();
    modifiers = Qt::ControlModifier | Qt::ShiftModifier;
    controller.menu()->actions().first()->trigger();
    // Must hold before the four are indexed. It also shows that the quit item opened nothing.
    ASSERT_EQ(launch.opened.size(), 4);
    EXPECT_EQ(launch.opened[0].first, QUrl("https://support.example.com"));
    EXPECT_EQ(launch.opened[1].first, QUrl("https://orvane.com/clients/K1"));
    EXPECT_EQ(launch.opened[2].first, QUrl("https://orvane.com/clients/K1"));
    EXPECT_EQ(launch.opened[3].first, QUrl("https://support.example.com"));

    settle({{"Branding_Reachline_Items",
             QVariantList{QVariantMap{{"Title", "Only"}, {"URL", "https://x.example.com"}}}}});
    EXPECT_EQ(titles(), QStringList{"Only"}) << "no title: no title item and no separator";
    EXPECT_TRUE(controller.statusItemShouldBeVisible());
    // These settings have neither title nor items, so the menu ends up empty as well.
    settle({{"Branding_Reachline_Visibility", false}, {"Branding_Reachline_Template_Ready", false}});
    EXPECT_FALSE(controller.statusItemShouldBeVisible());
    EXPECT_FALSE(controller.statusItemShouldBeTemplate());
    EXPECT_TRUE(titles().isEmpty());
}

TEST_F(MenuTest, ChoosingItemsOpensShowsAndReports)
{
    settle(
        {{"Branding_Reachline_Items",
          QVariantList{
              QVariantMap{{"Title", "Web"}, {"URL", "https://help.example.com"}},
              QVariantMap{
                  {"Title", "Number"}, {"BigText", true}, {"BigTextDisplay", "555 0100"}, {"Dialer", true}},
              QVariantMap{{"URL", "https://x.example.com"}, {"Application", "org.example.Browser"}}}}});
    // There is no title here, so the indexes below are those of the items in the settings.
    QList<QAction*> items = shownItems();
    ASSERT_EQ(items.size(), 3);
    items[0]->trigger();
    // The second half of the pair is the application's location; empty leaves the choice to the
    // desktop.
    EXPECT_EQ(launch.opened.last(), std::make_pair(QUrl("https://help.example.com"), QString()));
    EXPECT_TRUE(alerts.isEmpty());

    items[1]->trigger();
    ASSERT_NE(controller.bigTextWindow(), nullptr);
    EXPECT_EQ(controller.bigTextWindow()->view()->bigText(), QStringLiteral("555 0100"));
    // The button is there because the item sets Dialer.
    EXPECT_NE(controller.bigTextWindow()->view()->dialButton(), nullptr);
    // A click on the panel dismisses it, and the controller lets go of it within the call: no
    // event loop runs before the next line.
    controller.bigTextWindow()->mouseDown();
    EXPECT_EQ(controller.bigTextWindow(), nullptr);

    // From here on the fake launcher refuses, so the remaining choices end in alerts.
    launch.openStatus = orvane::platform::LaunchServices::kLaunchFailed;
    revealChosen = true;
    items[2]->trigger();
    ASSERT_EQ(alerts.size(), 1);
    // With an address and an application the alert names both, and the application by its
    // location, not its id.
    EXPECT_TRUE(alerts[0].startsWith(
        "Couldn't open that with that.|The Reachline encountered an error when trying to "
        "open:\n\n\thttps://x.example.com\n\nwith the application located at:\n\n\t"
        "/apps/browser.desktop\n\nPlease tell your administrator."));
    EXPECT_TRUE(alerts[0].endsWith("\t-10810: it would not\n"));
    // Follows from revealChosen: the failed application's location is shown to the user.
    EXPECT_EQ(launch.revealed, QStringList{"/apps/browser.desktop"});

    // No application this time, so both the headline and the text leave it out.
    items[0]->trigger();
    EXPECT_TRUE(
        alerts.last().startsWith("Couldn't open that.|The Reachline encountered an error when trying to open:"
                                 "\n\n\thttps://help.example.com\n\nPlease tell"));
}

// Choosing a panel item while a panel is on screen replaces it: every choice, the same item or
// another, leaves its own panel on screen and key; the panel it replaced can no longer dismiss anything.
TEST_F(MenuTest, EveryBigTextChoiceShowsAPanel)
{
    settle({{"Branding_Reachline_Items",
             QVariantList{QVariantMap{{"Title", "Number"}, {"BigText", true}, {"BigTextDisplay", "555"}},
                          QVariantMap{{"Title", "Code"}, {"BigText", true}, {"BigTextDisplay", "K-7"}}}}});
    const QList<QAction*> items = shownItems();
    ASSERT_EQ(items.size(), 2);
    // A window the controller did not open, used below to show that dismissal goes by which window
    // is reporting.
    OVBigTextWindow stray("elsewhere", false);
    // The same item twice, then the other, then back: each step replaces a panel that is still on
    // screen.
    for (const int choice : {0, 0, 1, 0}) {
        items[choice]->trigger();
        // Fetched again after every trigger, since the previous pointer belongs to the panel that
        // was replaced.
        OVBigTextWindow* panel = controller.bigTextWindow();
        ASSERT_NE(panel, nullptr) << "choice " << choice;
        EXPECT_TRUE(spinUntil([&] { return QGuiApplication::focusWindow() == panel->windowHandle(); }))
            << "choice " << choice;
        // Leaves time for a late event of the replaced panel, such as its loss of focus, which
        // must not take the new panel down.
        spinFor(50);
        ASSERT_EQ(controller.bigTextWindow(), panel) << "choice " << choice;
        EXPECT_TRUE(panel->isVisible());
        EXPECT_EQ(panel->view()->bigText(), QString(choice ? "K-7" : "555"));
        controller.bigTextWindowDismissed(&stray);
        EXPECT_EQ(controller.bigTextWindow(), panel) << "a window that is not the panel dismisses nothing";
    }
    controller.bigTextWindow()->mouseDown();
    EXPECT_EQ(controller.bigTextWindow(), nullptr);
}

// An item that names its application only by name is shown when that application is found, and it
// can be chosen: it launches the application.
TEST_F(MenuTest, AnItemNamingItsApplicationOnlyByNameIsEnabled)
{
    // "Browser" is the display name of an application the fixture installed; nothing is called
    // "Nowhere", so that item is left out even though it has a title.
    settle({{"Branding_Reachline_Items",
             QVariantList{QVariantMap{{"Title", "Browse"}, {"ApplicationName", "Browser"}},
                          QVariantMap{{"Title", "Missing"}, {"ApplicationName", "Nowhere"}}}}});
    const QList<QAction*> items = shownItems();
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items[0]->text(), QStringLiteral("Browse"));
    EXPECT_TRUE(items[0]->isEnabled());
    items[0]->trigger();
    ASSERT_EQ(launch.opened.size(), 1);
    // The name has been resolved: the launcher receives the location and not the name.
    EXPECT_EQ(launch.opened[0].second, QStringLiteral("/apps/browser.desktop"));
    EXPECT_TRUE(alerts.isEmpty());
}

// A launch the desktop took on but that failed afterwards gets the alert of a refused one.
TEST_F(MenuTest, ALaunchThatFailsLaterIsReported)
{
    LogCapture log;
    // Reports a failure to the controller with no open() before it, so the alert is built entirely
    // from the address, location and reason that come with the report.
    launch.failLater(QUrl("https://x.example.com"), "/apps/browser.desktop",
                     "the program ended at once with status 127");
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_TRUE(alerts[0].startsWith(
        "Couldn't open that with that.|The Reachline encountered an error when trying to "
        "open:\n\n\thttps://x.example.com\n\nwith the application located at:\n\n\t"
        "/apps/browser.desktop\n\nPlease tell your administrator."))
        << alerts[0].toStdString();
    EXPECT_TRUE(alerts[0].endsWith("\t-10810: the program ended at once with status 127\n"));
    EXPECT_TRUE(log.contains("Couldn't open https://x.example.com /apps/browser.desktop: -10810"));
    // With an empty address the alert changes its wording and speaks of the application alone.
    launch.failLater(QUrl(), "/apps/browser.desktop", "gone");
    EXPECT_TRUE(
        alerts.last().startsWith("Couldn't open that.|The Reachline encountered an error when trying to open "
                                 "the application located at:"));
}

// The tray item's title and tool tip are bounded as the menu's title item is.
TEST_F(MenuTest, TheTrayItemsTitleIsBounded)
{
    // 100,000 characters, cut to 64: the start, an ellipsis and the end.
    settle({{"Branding_Reachline_Title", QString(50000, 'a') + QString(50000, 'b')}});
    ASSERT_NE(controller.notifierItem(), nullptr);
    const QString title = controller.notifierItem()->title();
    EXPECT_EQ(title.size(), 64);
    EXPECT_TRUE(title.startsWith("aaa") && title.endsWith("bbb") && title.contains(QChar(0x2026)));
}

// A long title is cut in the middle, counted in UTF-16 units as before, but only between whole
// characters: emoji outside the basic plane, letters with combining accents, family emoji and flags
// are kept whole or left out whole, and what remains is always valid text within the bound.
TEST(MenuTitles, TitlesAreCutBetweenWholeCharacters)
{
    using orvane::menu::shortenedTitle;
    const QString ellipsis(QChar(0x2026));
    const QString grin = QString::fromUtf8("\xF0\x9F\x98\x80"); // 2 units
    const QString accented = QStringLiteral("e\u0301");         // 2 units, decomposed
    // Four people of 2 units each and three joiners of 1 unit make the 11; the whole counts as one
    // character.
    const QString family = QString::fromUtf8("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D"
                                             "\xF0\x9F\x91\xA7\xE2\x80\x8D\xF0\x9F\x91\xA6"); // 11 units
    const QString flag = QString::fromUtf8("\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7");               // 4 units
    struct Case {
        const char* name;
        QString title;
        QString shown;
    };
    // The bound is 64 units. One goes to the ellipsis, 31 to the head and 32 to the tail, and each
    // share takes as many whole characters as fit. Flags of 4 units give 7 in the head (28) and 8
    // in the tail (32); families of 11 give 2 and 2. In the last case the first character alone is
    // 41 units long, more than the head's share, so the head is empty.
    const Case cases[] = {
        {"short enough", QString(64, 'x'), QString(64, 'x')},
        {"plain letters", QString(40, 'a') + QString(40, 'b'),
         QString(31, 'a') + ellipsis + QString(32, 'b')},
        {"emoji", grin.repeated(40), grin.repeated(15) + ellipsis + grin.repeated(16)},
        {"decomposed accents", accented.repeated(40),
         accented.repeated(15) + ellipsis + accented.repeated(16)},
        {"family emoji", family.repeated(8), family.repeated(2) + ellipsis + family.repeated(2)},
        {"flags", flag.repeated(20), flag.repeated(7) + ellipsis + flag.repeated(8)},
        {"one character longer than a share",
         QStringLiteral("a") + QString(40, QChar(0x0301)) + QString(40, 'z'), ellipsis + QString(32, 'z')},
    };
    for (const Case& c : cases) {
        const QString shown = shortenedTitle(c.title);
        EXPECT_EQ(shown, c.shown) << c.name;
        EXPECT_LE(shown.size(), orvane::menu::kMaxTitleLength) << c.name;
        // A surrogate pair cut in half would fail here.
        EXPECT_TRUE(shown.isValidUtf16()) << c.name;
        // Whatever is kept is a whole run of characters from either end.
        const qsizetype cut = shown.indexOf(ellipsis);
        // No ellipsis means the title was short enough and is shown whole.
        if (cut < 0)
            continue;
        // The ellipsis is one unit long, so the tail begins right after it.
        const QString head = shown.left(cut), tail = shown.mid(cut + 1);
        EXPECT_TRUE(c.title.startsWith(head) && c.title.endsWith(tail)) << c.name;
        // The boundaries are looked up in the original title, because a cut inside a character
        // can't be seen in the pieces. For the 80 plain letters the positions are 31 and 80 - 32 =
        // 48. An empty head gives position 0, which is a boundary.
        QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, c.title);
        characters.setPosition(head.size());
        EXPECT_TRUE(characters.isAtBoundary()) << c.name;
        characters.setPosition(c.title.size() - tail.size());
        EXPECT_TRUE(characters.isAtBoundary()) << c.name;
    }
}

// An application removed between the menu's opening and the click: the alert says what could not be
// opened (the application where it was found), and the log says so too.
TEST_F(MenuTest, AnApplicationGoneBeforeTheClickIsReported)
{
    LogCapture log;
    settle({{"Branding_Reachline_Items",
             QVariantList{QVariantMap{{"Title", "Remote help"}, {"Application", "com.teamviewer.TeamViewer"}},
                          QVariantMap{{"Title", "Remote page"},
                                      {"URL", "teamviewer10://control"},
                                      {"Application", "com.teamviewer.TeamViewer"}}}}});
    // The items are evaluated while the application is still there; removing it afterwards leaves
    // them in the menu with the location that was found.
    controller.menuWillOpen(controller.menu());
    const QList<QAction*> items = shownItems();
    ASSERT_EQ(items.size(), 2);
    launch.apps.remove("com.teamviewer.TeamViewer");
    items[0]->trigger();
    items[1]->trigger();
    // Neither choice counts as opened: the alerts come from the failed search for the application.
    EXPECT_TRUE(launch.opened.isEmpty());
    ASSERT_EQ(alerts.size(), 2);
    // The item has no address, so the location found earlier is the one thing the alert can name.
    EXPECT_EQ(alerts[0], "Couldn't open that.|The Reachline encountered an error when trying to open the "
                         "application located at:\n\n\t/apps/teamviewer.desktop\n\nPlease tell your "
                         "administrator.\nPlease also tell them that it failed because of the following "
                         "error:\n\n\t-10814: application not found\n");
    EXPECT_TRUE(alerts[1].startsWith("Couldn't open that with that.|The Reachline encountered an error when "
                                     "trying to open:\n\n\tteamviewer10://control\n\nwith the application "
                                     "located at:\n\n\t/apps/teamviewer.desktop"))
        << alerts[1].toStdString();
    EXPECT_TRUE(log.contains("Couldn't open /apps/teamviewer.desktop: -10814: application not found"));
    EXPECT_TRUE(log.contains("Alert: Couldn't open that."));
}

// What a user sees in the menu for titles and addresses written in the settings.
TEST_F(MenuTest, WhatTheMenuShows)
{
    struct Case {
        const char* name;
        QVariantMap item;
        QString shown; // the item's text in the menu ("" = no item)
        bool enabled;
        std::optional<QString> url;
    };
    // 180 units. Head and tail take 31 and 32, less than the 40 letters at either end, so no "b"
    // is left.
    const QString longTitle = QString(40, 'a') + QString(100, 'b') + QString(40, 'c');
    // A single "&" in an action's text would mark a keyboard shortcut, so it is doubled for
    // display while the address keeps one. Placeholders are filled in before the address is
    // parsed, which lets one stand in the host. BigText as text is read for its meaning: "NO"
    // leaves an item with nothing to do, which is shown but disabled.
    const Case cases[] = {
        {"placeholder in the host",
         {{"Title", "Portal"}, {"URL", "https://{{Subdomain}}.example.com/{{ keldorid }}"}},
         "Portal",
         true,
         "https://acme.example.com/K-7"},
        {"ampersand in the title",
         {{"Title", "Help & Support"}, {"URL", "https://help.example.com/?x=1&y=2"}},
         "Help && Support",
         true,
         "https://help.example.com/?x=1&y=2"},
        {"ampersand in a made-up title",
         {{"URL", "https://help.example.com/?x=1&y=2"}},
         "Open https://help.example.com/?x=1&&y=2",
         true,
         "https://help.example.com/?x=1&y=2"},
        {"long title",
         {{"Title", longTitle}, {"BigText", true}},
         QString(31, 'a') + QChar(0x2026) + QString(32, 'c'),
         true,
         std::nullopt},
        {"BigText written as text NO", {{"Title", "Panel"}, {"BigText", "NO"}}, "Panel", false, std::nullopt},
        {"BigText written as text YES",
         {{"Title", "Panel"}, {"BigText", "YES"}},
         "Panel",
         true,
         std::nullopt},
    };
    for (const Case& c : cases) {
        settle(
            {{"KeldorID", "K-7"}, {"Subdomain", "acme"}, {"Branding_Reachline_Items", QVariantList{c.item}}});
        // No title in these settings, so the one visible action is the item under test.
        QList<QAction*> items = shownItems();
        ASSERT_EQ(items.size(), 1) << c.name;
        EXPECT_EQ(items[0]->text(), c.shown) << c.name;
        EXPECT_EQ(items[0]->isEnabled(), c.enabled) << c.name;
        // The action's text does not give away its address, so the item is evaluated once more to
        // check it.
        const OVActionEvaluation e = evaluate(c.item);
        EXPECT_EQ(e.url ? std::optional<QString>(QString::fromLatin1(e.url->toEncoded())) : std::nullopt,
                  c.url)
            << c.name;
    }
    settle({{"Branding_Reachline_Title", "Tom & Jerry IT"}});
    // A title without items has no separator below it.
    EXPECT_EQ(titles(), QStringList{"Tom && Jerry IT"});
}

TEST_F(MenuTest, TheNumberOfItemsIsBounded)
{
    LogCapture log;
    QVariantList many;
    // Ten times the bound of 500, which leaves the 4500 that the log line counts. Every item names
    // an application, so each one costs lookups.
    for (int i = 0; i < 5000; ++i)
        many.append(
            QVariantMap{{"Title", QStringLiteral("Item %1").arg(i)}, {"Application", "org.example.Browser"}});
    settle({{"Branding_Reachline_Items", many}});
    EXPECT_EQ(shownItems().size(), OVMenuBarItemController::kMaxActionItems);
    EXPECT_TRUE(log.contains("4500 after the first 500 are ignored"));
    // Each item is evaluated with a fixed number of lookups: the work grows with the items, no faster.
    const qsizetype perBuild = launch.lookups.size();
    launch.lookups.clear();
    // Qt emits this signal when a menu is about to open; here it sets off the same work without
    // showing anything. Opening may cost up to twice the first count, which is itself at most 4
    // lookups an item, or 2000.
    emit controller.menu()->aboutToShow();
    EXPECT_LE(launch.lookups.size(), 2 * perBuild);
    EXPECT_LE(perBuild, 4 * OVMenuBarItemController::kMaxActionItems);
}

// Pressing and releasing Alt with Ctrl while the menu is open switches the title item and its
// alternate; the menu stays open and the event goes no further.
TEST_F(MenuTest, ModifierKeysSwitchTheAlternatesOfAnOpenMenu)
{
    settle({{"Branding_Reachline_Title", "Acme Support"},
            {"Branding_Reachline_Items", QVariantList{QVariantMap{{"Title", "Help"}, {"BigText", true}}}}});
    QMenu* menu = controller.menu();
    ASSERT_EQ(titles().first(), QStringLiteral("Acme Support"));
    // sendEvent delivers before it returns, so the titles can be read on the next line. The held
    // keys travel in the event; the fixture's own modifiers stay empty for the whole test, so the
    // switch has to come from the event.
    const auto send = [&](QEvent::Type type, int key, Qt::KeyboardModifiers held) {
        QKeyEvent event(type, key, held);
        return QCoreApplication::sendEvent(menu, &event) && event.isAccepted();
    };
    send(QEvent::KeyPress, Qt::Key_Control, Qt::ControlModifier);
    EXPECT_EQ(titles().first(), QStringLiteral("Acme Support")) << "Ctrl alone";
    send(QEvent::KeyPress, Qt::Key_Alt, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(titles(), (QStringList{"Quit the Reachline", "---", "Help"}));
    // The release event no longer carries Alt, and that is enough to bring the title item back.
    send(QEvent::KeyRelease, Qt::Key_Alt, Qt::ControlModifier);
    EXPECT_EQ(titles(), (QStringList{"Acme Support", "---", "Help"}));
    // Alt alone, as a platform reports it before the modifier state changes: nothing switches.
    send(QEvent::KeyRelease, Qt::Key_Control, Qt::ControlModifier);
    send(QEvent::KeyPress, Qt::Key_Alt, Qt::NoModifier);
    EXPECT_EQ(titles().first(), QStringLiteral("Acme Support"));
    // The first action is the title item again, so triggering it must not quit.
    menu->actions().first()->trigger();
    EXPECT_EQ(quits, 0);
}

TEST_F(MenuTest, AnUnreadableInstalledImageFallsBackToTheDrawnOne)
{
    // The length is given because the data contains zero bytes, at the first of which a plain C
    // string would end.
    writeText(orvane::paths::reachlineIconFile(), QByteArray("icns\0\0\0\x10garbage", 16));
    LogCapture log;
    // A second controller, built after the bad file is in place; the fixture's own was built
    // before it existed.
    OVMenuBarItemController withBadImage(launch);
    EXPECT_TRUE(log.contains("Couldn't read the menu-bar image"));
    EXPECT_FALSE(withBadImage.menuBarItemImage().pixmap(16, 16).isNull());
}

namespace {
// Relative luminance as WCAG defines it, from 0 for black to 1 for white.
double luminance(QColor c)
{
    const auto channel = [](double v) {
        // Brings 0 to 255 down to 0 to 1, then undoes the sRGB curve, which is linear close to
        // black.
        v /= 255.0;
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) + 0.0722 * channel(c.blue());
}
// The WCAG contrast ratio. The lighter colour is put on top, so the order of the arguments does
// not matter; it runs from 1 for equal colours to 1.05 / 0.05 = 21 for black on white.
double contrast(QColor a, QColor b)
{
    const double x = luminance(a), y = luminance(b);
    return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}
} // namespace

// The template image over a white and over a dark panel: a good share of its pixels stand out (at
// least 4.5:1, the contrast asked of text) on both.
TEST_F(MenuTest, TheTemplateImageIsLegibleOnLightAndDarkPanels)
{
    // Empty settings: the template image is what the controller uses unless told otherwise.
    settle({});
    ASSERT_TRUE(controller.statusItemShouldBeTemplate());
    for (const QColor panel : {QColor(Qt::white), QColor(0xEE, 0xEE, 0xEE), QColor(0x20, 0x20, 0x20),
                               QColor(Qt::black), QColor(0x3C, 0x3C, 0x3C)}) {
        for (int side : {16, 22, 32}) {
            // Without an alpha channel the image holds the colours after blending with the panel,
            // which is what a user sees.
            QImage image(side, side, QImage::Format_RGB32);
            image.fill(panel);
            QPainter painter(&image);
            painter.drawPixmap(0, 0, controller.statusImage().pixmap(side, side));
            // Painting must be finished before the pixels are read.
            painter.end();
            int covered = 0, legible = 0;
            for (int y = 0; y < side; ++y) {
                for (int x = 0; x < side; ++x) {
                    const QColor pixel = image.pixelColor(x, y);
                    // A pixel equal to the panel counts as not drawn, which includes parts of the
                    // image that happen to have the panel's colour.
                    if (pixel == panel)
                        continue;
                    ++covered;
                    legible += contrast(pixel, panel) >= 4.5;
                }
            }
            // Guards the share below against an almost empty image: at 16 by 16 more than 32
            // pixels must differ from the panel, at 22 more than 60, at 32 more than 128.
            ASSERT_GT(covered, side * side / 8) << side;
            // More than a third of the drawn pixels must stand out. The rest may be soft edges, or
            // the part of the image meant for the opposite kind of panel.
            EXPECT_GT(legible, covered / 3) << panel.name().toStdString() << " at " << side;
        }
    }
}
