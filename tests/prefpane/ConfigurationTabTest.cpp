/*
 * Drives the preference pane's date texts, its configuration tab and the helper requests that
 * start the client's scripts. The tab tests build a PaneHarness, act on the tab's widgets and then
 * read the requests and alerts the harness recorded. The helper tests call handleRequest directly,
 * with ORVANE_PYTHON naming a shell script that writes down how it was started; they wait for its
 * record files, or check that none appeared. Time zone, default locale and environment belong to
 * the whole process, so two small classes change them and put them back. orvane::paths is asked
 * only after a TempRoot or PaneHarness exists.
 */
#include "ClientDateText.h"
#include "ConfigurationTabViewController.h"
#include "Paths.h"
#include "PrefHelper.h"
#include "PrefPaneFixture.h"
#include "PropertyList.h"

#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QTimeZone>
#include <QValidator>

#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace orvane::prefpane;

namespace {

// Another time zone and language for the process while it lives.
class ForeignLocale {
public:
    // The old values are taken in the initializer list, before the body overwrites them.
    ForeignLocale(const char* zone, QLocale locale) : savedZone_(qgetenv("TZ")), savedLocale_(QLocale())
    {
        qputenv("TZ", zone);
        // The C library keeps the zone it last read from TZ, so a changed variable needs this call
        // to take effect.
        tzset();
        QLocale::setDefault(locale);
    }
    ~ForeignLocale()
    {
        // A null array means TZ was not set. Putting back an empty TZ instead would leave the C
        // library on UTC rather than on the machine's own zone.
        if (savedZone_.isNull())
            qunsetenv("TZ");
        else
            qputenv("TZ", savedZone_);
        tzset();
        QLocale::setDefault(savedLocale_);
    }

private:
    // Null when TZ was unset, empty when it was set to nothing; the destructor tells the two
    // apart.
    QByteArray savedZone_;
    QLocale savedLocale_;
};

} // namespace

TEST(ClientDateText, UsEnglishInGmtWhateverTheMachinesZoneAndLanguage)
{
    // The hour is one that the zones below move: 14:05 UTC is 3:05 AM on January 3 in Auckland,
    // 6:05 AM in Los Angeles and 7:35 PM in Kolkata. A text built from local time would show a
    // wrong hour, or even a wrong day.
    const QDateTime date(QDate(2015, 1, 2), QTime(14, 5), QTimeZone::utc());
    const char* zones[] = {"UTC", "Pacific/Auckland", "America/Los_Angeles", "Asia/Kolkata"};
    // British English shares the language but puts the day before the month, so it catches a text
    // that took its order from the default locale; the others change the words as well.
    const QLocale locales[] = {QLocale(QLocale::German, QLocale::Germany), QLocale(QLocale::Japanese),
                               QLocale(QLocale::Arabic, QLocale::Egypt),
                               QLocale(QLocale::English, QLocale::UnitedKingdom)};
    for (const char* zone : zones)
        for (const QLocale& locale : locales) {
            // Lives for one turn of the inner loop, so one pair of zone and language is undone
            // before the next is set.
            ForeignLocale foreign(zone, locale);
            EXPECT_EQ(clientDateText(date), "Friday, January 2, 2015 at 2:05 PM") << zone;
            // The same instant given in local time.
            EXPECT_EQ(clientDateText(date.toLocalTime()), "Friday, January 2, 2015 at 2:05 PM") << zone;
        }
    // The edges of the 12-hour clock: hour 0 reads 12 AM and 12:30 stays 12:30 PM. Seconds are
    // dropped, not rounded: 23:59:59 rounded up would already be January 1, 2027.
    const std::pair<QDateTime, const char*> more[] = {
        {QDateTime(QDate(2014, 3, 4), QTime(0, 0), QTimeZone::utc()), "Tuesday, March 4, 2014 at 12:00 AM"},
        {QDateTime(QDate(2026, 12, 31), QTime(23, 59, 59), QTimeZone::utc()),
         "Thursday, December 31, 2026 at 11:59 PM"},
        {QDateTime(QDate(2015, 7, 9), QTime(12, 30), QTimeZone::utc()), "Thursday, July 9, 2015 at 12:30 PM"},
    };
    for (const auto& [when, text] : more)
        EXPECT_EQ(clientDateText(when), text);
}

TEST(ClientDateText, FromFilesOnlyWhenADateIsThere)
{
    TempRoot root;
    copyFixtureInstallRoot(root.root);
    EXPECT_EQ(clientDateTextFromFile(orvane::paths::clientSettingsFile(), "Date_Client_Run"),
              "Friday, January 2, 2015 at 2:05 PM");
    EXPECT_EQ(clientDateTextFromFile(orvane::paths::updateStatusFile(), "Date_Last_Checked"),
              "Saturday, January 3, 2015 at 9:30 AM");
    // The same file has just given a date for another key, so here it is the missing key that
    // gives nothing; the next line is the missing file.
    EXPECT_EQ(clientDateTextFromFile(orvane::paths::updateStatusFile(), "Date_Client_Run"), std::nullopt);
    EXPECT_EQ(clientDateTextFromFile(root.path("missing.plist"), "Date_Client_Run"), std::nullopt);
    writeText(orvane::paths::updateStatusFile(), "garbage");
    EXPECT_EQ(clientDateTextFromFile(orvane::paths::updateStatusFile(), "Date_Last_Checked"), std::nullopt);
    // A well-formed list with the key present but holding a string: being there is not enough, the
    // value must be a date.
    orvane::plist::writeFile(orvane::paths::updateStatusFile(),
                             QVariantMap{{"Date_Last_Checked", QStringLiteral("yesterday")}});
    EXPECT_EQ(clientDateTextFromFile(orvane::paths::updateStatusFile(), "Date_Last_Checked"), std::nullopt);
}

// ---- the tab in the window

namespace {

ConfigurationTabViewController* tab(PaneHarness& pane)
{
    return pane.window->configurationTabViewController();
}

} // namespace

TEST(ConfigurationTab, TimeTextsUnderAnotherZoneAndLanguageAndTheUpdaterFolder)
{
    // Made before the pane and so destroyed after it: the tab is built, refreshed and taken down
    // under the foreign zone. In Auckland's local time the two texts would read 3:05 AM on January
    // 3 and 10:30 PM.
    ForeignLocale foreign("Pacific/Auckland", QLocale(QLocale::French, QLocale::France));
    PaneHarness pane;
    tab(pane)->refresh();
    EXPECT_EQ(tab(pane)->lastRunClientField()->text(), "Friday, January 2, 2015 at 2:05 PM");
    EXPECT_EQ(tab(pane)->lastRunUpdaterField()->text(), "Saturday, January 3, 2015 at 9:30 AM");
    // isHidden tells whether the widget itself was hidden, so the check does not depend on the
    // window being on screen; isVisible would.
    EXPECT_FALSE(tab(pane)->updateClientNowButton()->isHidden());
    EXPECT_EQ(tab(pane)->removeClientField()->text(), "Removes the client from this computer");

    // An unreadable status file leaves the text as it was.
    writeText(orvane::paths::updateStatusFile(), "broken");
    // Called directly, so the check does not hang on when a change of the file is noticed.
    tab(pane)->updateLastUpdateTime();
    EXPECT_EQ(tab(pane)->lastRunUpdaterField()->text(), "Saturday, January 3, 2015 at 9:30 AM");

    // Without the updater's folder there is nothing to update, whatever the status file says.
    QDir(orvane::paths::utilitiesFolder()).removeRecursively();
    tab(pane)->refresh();
    EXPECT_TRUE(tab(pane)->lastRunUpdaterField()->isHidden());
    EXPECT_TRUE(tab(pane)->updateClientNowButton()->isHidden());
}

TEST(ConfigurationTab, RunButtonFollowsTheClientsPidFile)
{
    PaneHarness pane;
    tab(pane)->refresh();
    QPushButton* run = tab(pane)->runClientButton();
    EXPECT_TRUE(run->isEnabled());
    // A run started by the client's schedule: caught by the one-second look.
    writeText(orvane::paths::errorLoggerPidFile(), "4242\n");
    // Three seconds leave room for about three of the one-second looks, so one late timer does not
    // fail the test.
    EXPECT_TRUE(spinUntil([&] { return !run->isEnabled(); }, 3000));
    // Once the file is seen the tab watches it, and that watch is how its removal brings the
    // button back.
    EXPECT_TRUE(tab(pane)->isWatchingClientPID());
    QFile::remove(orvane::paths::errorLoggerPidFile());
    EXPECT_TRUE(spinUntil([&] { return run->isEnabled(); }));
    // The next appearance is caught again.
    writeText(orvane::paths::errorLoggerPidFile(), "4243\n");
    // Looks at once instead of waiting up to a second for the timer.
    tab(pane)->checkForFile();
    EXPECT_FALSE(run->isEnabled());
    // While locked the button stays off when the file goes.
    pane.window->setUnlocked(false);
    QFile::remove(orvane::paths::errorLoggerPidFile());
    // The locked button is off before and after the file goes, so it cannot show that the removal
    // was handled; the end of the watch can. Without this wait the next check would pass before
    // the tab had noticed anything.
    EXPECT_TRUE(spinUntil([&] { return !tab(pane)->isWatchingClientPID(); }));
    EXPECT_FALSE(run->isEnabled());
    pane.window->setUnlocked(true);
    // The button needs both an unlocked pane and no pid file; unlocking is enough here because the
    // file is already gone.
    EXPECT_TRUE(run->isEnabled());
}

TEST(ConfigurationTab, RunNowSendsTheRunnerFlagAndAFailedStartReenablesTheButton)
{
    PaneHarness pane;
    tab(pane)->refresh();
    QPushButton* run = tab(pane)->runClientButton();
    run->click();
    // The button goes off within the click itself, before the helper has answered, so a second
    // click cannot send a second request.
    EXPECT_FALSE(run->isEnabled());
    ASSERT_EQ(pane.requestsOf("RunClient").size(), 1);
    EXPECT_EQ(pane.requestsOf("RunClient")[0].value("Flag").toString(), "-F");
    // Time for the helper's reply to come in: a successful start must not bring the button back by
    // itself.
    spinFor(50);
    EXPECT_FALSE(run->isEnabled()) << "started: waits for the pid file";
    EXPECT_TRUE(pane.alerts->shown.isEmpty());

    // Locking and unlocking must not lose the pending start. With no pid file yet, a rule that
    // looked only at the lock and the file would turn the button on here.
    pane.window->setUnlocked(false);
    pane.window->setUnlocked(true);
    tab(pane)->fileHasDisappeared(nullptr, {}); // not its watcher: ignored
    EXPECT_FALSE(run->isEnabled());

    // A start that fails brings the button back and shows why.
    PaneHarness failing;
    tab(failing)->refresh();
    // Queued after the refresh and before the click, so that it answers the RunClient request. A
    // second harness is used because the first still waits for its pid file.
    failing.executor->scripted.push_back(
        HelperReply::failure(orvane::prefhelper::kFailed, QStringLiteral("/usr/bin/python was not found.")));
    tab(failing)->runClientButton()->click();
    // The failure is delivered through the event loop, so the button is still off right after the
    // click and comes back only while spinning.
    EXPECT_FALSE(tab(failing)->runClientButton()->isEnabled());
    EXPECT_TRUE(spinUntil([&] { return tab(failing)->runClientButton()->isEnabled(); }));
    ASSERT_EQ(failing.alerts->shown.size(), 1);
    EXPECT_EQ(failing.alerts->shown[0].alertSpec.message, "The client could not be started.");
    // The helper's own message is passed on as the alert's smaller text, under the tab's fixed
    // headline.
    EXPECT_TRUE(failing.alerts->shown[0].alertSpec.informative.contains("python"));
}

TEST(ConfigurationTab, UpdateNowWaitsForTheNextStatusOrAFailedStart)
{
    PaneHarness pane;
    tab(pane)->refresh();
    QPushButton* update = tab(pane)->updateClientNowButton();
    update->click();
    ASSERT_EQ(pane.requestsOf("RunUpdater").size(), 1);
    // As with the client, a started updater is not a finished one: the reply alone leaves the
    // button off.
    spinFor(50);
    EXPECT_FALSE(update->isEnabled());
    // A status file without the date changes nothing.
    orvane::plist::writeFile(orvane::paths::updateStatusFile(), QVariantMap{{"Other", 1}});
    tab(pane)->updateLastUpdateTime();
    EXPECT_FALSE(update->isEnabled());
    orvane::plist::writeFile(
        orvane::paths::updateStatusFile(),
        QVariantMap{{"Date_Last_Checked", QDateTime(QDate(2015, 2, 1), QTime(8, 0), QTimeZone::utc())}});
    // A date the tab can read does two things at once: it ends the wait and moves the text.
    tab(pane)->updateLastUpdateTime();
    EXPECT_TRUE(update->isEnabled());
    EXPECT_EQ(tab(pane)->lastRunUpdaterField()->text(), "Sunday, February 1, 2015 at 8:00 AM");

    // The first update has ended, so the button can be clicked again; this time the queued reply
    // makes the start fail, and no status file is needed to bring the button back.
    pane.executor->scripted.push_back(
        HelperReply::failure(orvane::prefhelper::kFailed, QStringLiteral("gone")));
    update->click();
    EXPECT_TRUE(spinUntil([&] { return update->isEnabled(); }));
    EXPECT_EQ(pane.alerts->messages().last(), "The updater could not be started.");
}

TEST(ConfigurationTab, RemoveAsksFirstAndSendsTheRemovalFlag)
{
    // button is an index into the alert's buttons, 0 for Uninstall and 1 for Cancel; report is the
    // state of the check box when the alert is answered.
    struct Case {
        int button;
        bool report;
        const char* flag; // nothing sent when null
    };
    // Cancel sends nothing, however the box stands. Uninstall sends -FR with the box ticked, and
    // -FRQ, with the added Q, when it is cleared.
    const Case cases[] = {{1, true, nullptr}, {1, false, nullptr}, {0, true, "-FR"}, {0, false, "-FRQ"}};
    for (const Case& c : cases) {
        // A new harness for each case, so the counts of alerts and requests below start from zero.
        PaneHarness pane;
        tab(pane)->refresh();
        tab(pane)->removeClientButton()->click();
        ASSERT_EQ(pane.alerts->shown.size(), 1);
        const AlertSpec& alertSpec = pane.alerts->shown[0].alertSpec;
        EXPECT_EQ(alertSpec.message, "Please confirm removal.");
        EXPECT_EQ(alertSpec.informative,
                  "This will permanently remove the client software and report its removal.");
        EXPECT_EQ(alertSpec.buttons, (QStringList{"Uninstall", "Cancel"}));
        // Index 1 is Cancel: the default answer removes nothing.
        EXPECT_EQ(alertSpec.defaultButton, 1);
        EXPECT_EQ(alertSpec.style, AlertSpec::Critical);
        EXPECT_EQ(alertSpec.accessoryCheckBox, "Allow client to report removal.");
        EXPECT_TRUE(alertSpec.accessoryChecked);
        pane.alerts->answer(c.button, c.report);
        // Read without spinning the event loop, so the request must have been sent by the time
        // answer() returns.
        const QList<QVariantMap> sent = pane.requestsOf("RunClient");
        if (!c.flag) {
            EXPECT_TRUE(sent.isEmpty());
        } else {
            ASSERT_EQ(sent.size(), 1);
            EXPECT_EQ(sent[0].value("Flag").toString(), QString::fromLatin1(c.flag));
        }
    }
}

TEST(ConfigurationTab, RunIntervalStoresOnlyNumbersInItsRange)
{
    PaneHarness pane;
    tab(pane)->refresh();
    QLineEdit* field = tab(pane)->runIntervalTextField();
    EXPECT_EQ(field->text(), "2");
    // Empty text is stored as 1, the low end of the range. Starting from 2, the field goes to 1, 6
    // and 3, so each entry is a real change and must cause one write.
    const std::pair<const char*, qint64> cases[] = {{"", 1}, {"6", 6}, {"3", 3}};
    for (const auto& [typed, stored] : cases) {
        const qsizetype before = pane.requestsOf("SetKeys").size();
        field->setText(QString::fromLatin1(typed));
        // setText clears the modified mark and does not emit editingFinished, so both are supplied
        // by hand to look like a user's typing.
        field->setModified(true);
        emit field->editingFinished();
        const QList<QVariantMap> writes = pane.requestsOf("SetKeys");
        ASSERT_EQ(writes.size(), before + 1) << typed;
        EXPECT_EQ(writes.last().value("Set").toMap().value("Run_Interval"), QVariant(stored)) << typed;
        EXPECT_EQ(field->text(), QString::number(stored));
        // Lets the reply to this write arrive before the next edit.
        spinFor(20);
    }
    // Typing refuses what lies outside 1 to 6.
    QString text = QStringLiteral("7");
    int position = 0;
    // Invalid is the answer that makes QLineEdit drop a keystroke; Intermediate would let the 7
    // stand until editing ended. validate takes text and position by reference, hence the two
    // variables.
    EXPECT_EQ(field->validator()->validate(text, position), QValidator::Invalid);

    // Locked, the field and its unit grey out together.
    QLabel* unit = nullptr;
    for (QLabel* label : tab(pane)->findChildren<QLabel*>())
        if (label->text().startsWith(QLatin1String("hours")))
            unit = label;
    // The label is found by the start of its text, so a reworded unit stops the test here instead
    // of following a null pointer below.
    ASSERT_TRUE(unit);
    EXPECT_TRUE(unit->isEnabled());
    pane.window->setUnlocked(false);
    EXPECT_FALSE(field->isEnabled());
    EXPECT_FALSE(unit->isEnabled());
}

// ---- the helper's client verbs

namespace {

// A stand-in interpreter that records how it was started.
QString writeStandInInterpreter(const TempRoot& root)
{
    // A prefix rather than a file: the script adds .zero, .env, .session, .script, .ran and .args,
    // and the tests add the same endings.
    const QString record = root.scratch() + "/record";
    const QString script = root.scratch() + "/python";
    // The order matters. The arguments are written last, under a temporary name, and then moved
    // into place, so once .args exists it is complete and so are the other records. .ran is
    // appended to and keeps the text of each script run, while the rest hold the latest run only.
    // The sixth field of /proc/PID/stat is the session id, which is why five are skipped.
    writeText(script, "#!/bin/sh\n"
                      "echo \"$0\" > '" +
                          record.toUtf8() +
                          ".zero'\n"
                          "env > '" +
                          record.toUtf8() +
                          ".env'\n"
                          "read -r _ _ _ _ _ sid _ < /proc/$$/stat\n"
                          "echo \"$$ $sid\" > '" +
                          record.toUtf8() +
                          ".session'\n"
                          "cat \"$1\" > '" +
                          record.toUtf8() +
                          ".script'\n"
                          "cat \"$1\" >> '" +
                          record.toUtf8() +
                          ".ran'\n"
                          "printf '%s\\n' \"$@\" > '" +
                          record.toUtf8() +
                          ".args.tmp'\n"
                          "mv '" +
                          record.toUtf8() + ".args.tmp' '" + record.toUtf8() + ".args'\n");
    // It is started as a program, so it needs the execute bit; nobody but the owner may write it,
    // since root refuses an interpreter that others could change.
    QFile::setPermissions(script, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return record;
}

// Names the interpreter for the helper while it lives, and sets ORVANE_TEST_SECRET, a variable
// that must not reach the started script.
class InterpreterOverride {
public:
    explicit InterpreterOverride(const QString& path) : saved_(qgetenv("ORVANE_PYTHON"))
    {
        qputenv("ORVANE_PYTHON", path.toUtf8());
        qputenv("ORVANE_TEST_SECRET", "leak");
    }
    ~InterpreterOverride()
    {
        if (saved_.isNull())
            qunsetenv("ORVANE_PYTHON");
        else
            qputenv("ORVANE_PYTHON", saved_);
        qunsetenv("ORVANE_TEST_SECRET");
    }

private:
    // Overrides may nest: an inner one saves the outer one's path here and gives it back when it
    // goes.
    QByteArray saved_;
};

} // namespace

TEST(ClientVerbs, RunClientStartsTheRunnerDetachedWithACleanEnvironment)
{
    TempRoot root;
    const QString record = writeStandInInterpreter(root);
    InterpreterOverride interpreter(root.scratch() + "/python");
    writeText(orvane::paths::clientRunner(), "# the client's runner\n");
    QFile::setPermissions(orvane::paths::clientRunner(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                             QFileDevice::ReadGroup | QFileDevice::ReadOther);
    HelperContext context = HelperContext::forInstallRoot(root.root);
    // The test's files belong to whoever runs it, so that user is made the accepted owner and the
    // test works without root.
    context.trustedOwner = geteuid();

    for (const char* flag : {"-F", "-FR", "-FRQ"}) {
        // Without this the wait below would end at once on the record of the previous flag.
        QFile::remove(record + ".args");
        const HelperReply reply =
            handleRequest({{"Verb", "RunClient"}, {"Flag", QString::fromLatin1(flag)}}, context);
        ASSERT_TRUE(reply.ok()) << reply.message.toStdString();
        // The reply carries the pid of the started process, compared below with the one the script
        // reports for itself.
        const qint64 pid = reply.value.toLongLong();
        EXPECT_GT(pid, 0);
        ASSERT_TRUE(spinUntil([&] { return QFileInfo::exists(record + ".args"); }, 5000)) << flag;
        // The interpreter is given the descriptor of the file checked, never its path.
        const QList<QByteArray> arguments = readText(record + ".args").split('\n');
        // Two arguments, one to a line: "/dev/fd/N\n-F\n" splits into three pieces, the last one
        // empty.
        ASSERT_EQ(arguments.size(), 3);
        EXPECT_TRUE(arguments[0].startsWith("/dev/fd/")) << arguments[0].constData();
        EXPECT_EQ(arguments[1], QByteArray(flag));
        EXPECT_EQ(readText(record + ".script"), "# the client's runner\n");
        // A session of its own, not the helper's.
        const QList<QByteArray> session = readText(record + ".session").trimmed().split(' ');
        ASSERT_EQ(session.size(), 2);
        // The pid in the reply is the interpreter itself, not a process in between that has
        // already ended.
        EXPECT_EQ(session[0].toLongLong(), pid);
        EXPECT_NE(session[1].toLongLong(), qint64(::getsid(0)));
        // Text that is no number converts to 0, which the comparison above would let through.
        EXPECT_NE(session[1].toLongLong(), 0);
    }
    // InterpreterOverride put the secret and ORVANE_PYTHON into this process, so their absence
    // shows that the script's environment is not simply inherited. The newline in the patterns
    // pins the end of each value.
    const QByteArray environment = readText(record + ".env");
    EXPECT_TRUE(environment.contains("ORVANE_ROOT=" + root.root.toUtf8() + "\n"));
    EXPECT_TRUE(environment.contains("HOME=/root\n"));
    EXPECT_TRUE(environment.contains("PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin\n"));
    EXPECT_FALSE(environment.contains("ORVANE_TEST_SECRET"));
    EXPECT_FALSE(environment.contains("ORVANE_PYTHON"));

    // Only the runner's own flags are passed on.
    for (const char* flag : {"-X", "", "-F; rm -rf /", "--help"}) {
        // "-F; rm -rf /" begins with an allowed flag, so the whole text has to match. The status
        // is kBadRequest, not kFailed: the request itself is turned down.
        const HelperReply reply =
            handleRequest({{"Verb", "RunClient"}, {"Flag", QString::fromLatin1(flag)}}, context);
        EXPECT_EQ(reply.status, orvane::prefhelper::kBadRequest) << flag;
    }
    // A number in place of the text is refused as well, not converted.
    EXPECT_EQ(handleRequest({{"Verb", "RunClient"}, {"Flag", qint64(1)}}, context).status,
              orvane::prefhelper::kBadRequest);
}

// "sudo -E" hands a user's ORVANE_PYTHON to root: only an interpreter no other user could have put
// there or changed is started, and then through the descriptor checked.
TEST(ClientVerbs, AnInterpreterTheEnvironmentNamesRunsOnlyWhenRootsAlone)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "the rule is root's";
    TempRoot root;
    const QString record = writeStandInInterpreter(root);
    writeText(orvane::paths::clientRunner(), "# the client's runner\n");
    QFile::setPermissions(orvane::paths::clientRunner(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    HelperContext context = HelperContext::forInstallRoot(root.root);
    context.trustedOwner = 0;
    const QVariantMap run{{"Verb", "RunClient"}, {"Flag", "-F"}};

    // In a folder every user may write, as a user's own folder is to that user.
    const QString open = root.scratch() + "/open";
    QDir().mkpath(open);
    // Set with chmod because the umask would take bits away from a folder just made.
    ASSERT_EQ(chmod(QFile::encodeName(open).constData(), 0777), 0);
    // The copy keeps the script's content and permissions, so what differs from the accepted one
    // further down is the folder it lies in.
    ASSERT_TRUE(QFile::copy(root.scratch() + "/python", open + "/python"));
    {
        InterpreterOverride interpreter(open + "/python");
        const HelperReply reply = handleRequest(run, context);
        EXPECT_EQ(reply.status, orvane::prefhelper::kFailed);
        EXPECT_TRUE(reply.message.contains("ORVANE_PYTHON")) << reply.message.toStdString();
        // The refusal names the folder and not the script, whose own mode is fine.
        EXPECT_TRUE(reply.message.contains(open + " can be written by others"))
            << reply.message.toStdString();
        // A script started by mistake would need a moment to leave its record; looking at once
        // would prove nothing.
        spinFor(200);
        EXPECT_FALSE(QFileInfo::exists(record + ".args"));
    }
    // Root's own: it runs, as the file that was checked.
    InterpreterOverride interpreter(root.scratch() + "/python");
    const HelperReply reply = handleRequest(run, context);
    ASSERT_TRUE(reply.ok()) << reply.message.toStdString();
    ASSERT_TRUE(spinUntil([&] { return QFileInfo::exists(record + ".args"); }, 5000));
    // $0 is the path the script was started by, so it shows whether the interpreter itself went
    // through its descriptor. .zero is written before .args and is therefore complete.
    EXPECT_TRUE(readText(record + ".zero").startsWith("/dev/fd/")) << readText(record + ".zero").constData();
}

TEST(ClientVerbs, NothingStartsThatOthersCouldHaveChanged)
{
    TempRoot root;
    const QString record = writeStandInInterpreter(root);
    InterpreterOverride interpreter(root.scratch() + "/python");
    HelperContext context = HelperContext::forInstallRoot(root.root);
    context.trustedOwner = geteuid();
    const QVariantMap run{{"Verb", "RunClient"}, {"Flag", "-F"}};

    // The runner has not been written yet: a missing script is a failed start with its own
    // message, not a bad request.
    HelperReply reply = handleRequest(run, context);
    EXPECT_EQ(reply.status, orvane::prefhelper::kFailed);
    EXPECT_TRUE(reply.message.contains("not found")) << reply.message.toStdString();

    writeText(orvane::paths::clientRunner(), "# runner\n");
    QFile::setPermissions(orvane::paths::clientRunner(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                             QFileDevice::WriteOther |
                                                             QFileDevice::ReadOther);
    reply = handleRequest(run, context);
    EXPECT_EQ(reply.status, orvane::prefhelper::kFailed);
    EXPECT_TRUE(reply.message.contains("other users")) << reply.message.toStdString();

    // The old file has to go first, since a link cannot be made over an existing name. The file it
    // then points to is the test user's own, so the link is what gets refused.
    QFile::remove(orvane::paths::clientRunner());
    writeText(root.scratch() + "/elsewhere", "# runner\n");
    QFile::link(root.scratch() + "/elsewhere", orvane::paths::clientRunner());
    EXPECT_EQ(handleRequest(run, context).status, orvane::prefhelper::kFailed);

    // The updater is held to the same rule; a missing interpreter is a failed start.
    EXPECT_EQ(handleRequest({{"Verb", "RunUpdater"}}, context).status, orvane::prefhelper::kFailed);
    writeText(orvane::paths::clientUpdater(), "# updater\n");
    QFile::setPermissions(orvane::paths::clientUpdater(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // The updater's script is now acceptable, so the missing interpreter is what is left to fail.
    // This override lies inside the first one and replaces its path until the test ends.
    InterpreterOverride missing(root.scratch() + "/no-python");
    reply = handleRequest({{"Verb", "RunUpdater"}}, context);
    EXPECT_EQ(reply.status, orvane::prefhelper::kFailed);
    EXPECT_TRUE(reply.message.contains("interpreter")) << reply.message.toStdString();
    spinFor(100);
    // No step of this test removes the record, so this one look covers each of the requests above.
    EXPECT_FALSE(QFileInfo::exists(record + ".args"));
}

TEST(ClientVerbs, RunUpdaterStartsTheUpdaterWithItsFlag)
{
    TempRoot root;
    const QString record = writeStandInInterpreter(root);
    InterpreterOverride interpreter(root.scratch() + "/python");
    writeText(orvane::paths::clientUpdater(), "# updater\n");
    QFile::setPermissions(orvane::paths::clientUpdater(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    HelperContext context = HelperContext::forInstallRoot(root.root);
    context.trustedOwner = geteuid();
    // The request carries no flag, yet the script receives -F: for the updater the helper supplies
    // it.
    const HelperReply reply = handleRequest({{"Verb", "RunUpdater"}}, context);
    ASSERT_TRUE(reply.ok()) << reply.message.toStdString();
    ASSERT_TRUE(spinUntil([&] { return QFileInfo::exists(record + ".args"); }, 5000));
    const QList<QByteArray> arguments = readText(record + ".args").split('\n');
    ASSERT_EQ(arguments.size(), 3);
    EXPECT_TRUE(arguments[0].startsWith("/dev/fd/")) << arguments[0].constData();
    EXPECT_EQ(arguments[1], "-F");
    EXPECT_EQ(readText(record + ".script"), "# updater\n");
}

namespace {

// The client's scripts as the administrator installed them.
void installClientScripts()
{
    // Both scripts are present, with modes the helper accepts, so that the tests below are refused
    // for the folder and not for a missing or writable script.
    for (const QString& script : {orvane::paths::clientRunner(), orvane::paths::clientUpdater()}) {
        writeText(script, "# the administrator's script\n");
        QFile::setPermissions(script, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                          QFileDevice::ReadGroup | QFileDevice::ReadOther);
    }
}

// lchown changes the name given, not what a link points to. A failed ASSERT leaves only this
// function; the calling test goes on.
void setOwner(const QString& path, uid_t owner)
{
    ASSERT_EQ(lchown(QFile::encodeName(path).constData(), owner, owner), 0) << path.toStdString();
}

void setMode(const QString& path, mode_t mode)
{
    ASSERT_EQ(chmod(QFile::encodeName(path).constData(), mode), 0) << path.toStdString();
}

// The same number is spelled out in the refusals expected below ("user id 65534"), so the two
// change together.
constexpr uid_t kUser = 65534; // nobody: an ordinary user who must never run anything as root

} // namespace

TEST(ClientVerbs, NothingStartsFromAFolderAnotherUserCouldChange)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "ownership needs root";
    struct Case {
        const char* name;
        const char* verb;
        std::function<QString(const TempRoot&)> spoil; // returns the folder the refusal must name
        const char* reason;
    };
    const Case cases[] = {
        {"updater's folder belongs to a user", "RunUpdater",
         [](const TempRoot& root) {
             // Only the folder changes hands; the script in it stays root's, but the folder's
             // owner could replace it.
             setOwner(root.path("Utilities"), kUser);
             return root.path("Utilities");
         },
         "belongs to user id 65534"},
        {"install root belongs to a user", "RunClient",
         [](const TempRoot& root) {
             setOwner(root.root, kUser);
             return root.root;
         },
         "belongs to user id 65534"},
        {"install root lies in a user's folder", "RunClient",
         [](const TempRoot& root) {
             // The folder above the install root counts too: its owner could rename the whole root
             // and put another in its place.
             setOwner(root.scratch(), kUser);
             return root.scratch();
         },
         "belongs to user id 65534"},
        {"updater's folder writable by its group", "RunUpdater",
         [](const TempRoot& root) {
             // Write permission for the group is enough to count as written by others, though the
             // folder stays root's.
             setMode(root.path("Utilities"), 0775);
             return root.path("Utilities");
         },
         "written by others"},
        {"sticky folder inside the install root", "RunUpdater",
         [](const TempRoot& root) {
             // The sticky bit keeps users from renaming or removing what is not theirs, but they
             // may still add entries, and the folder is refused like any other that others can
             // write.
             setMode(root.path("Utilities"), 01777);
             return root.path("Utilities");
         },
         "written by others"},
        {"updater's folder is a link to a root-owned folder", "RunUpdater",
         [](const TempRoot& root) {
             // The folder is moved as it is, with its owner, mode and scripts, so the link in its
             // place is the one thing to refuse.
             QDir().rename(root.path("Utilities"), root.scratch() + "/utilities-elsewhere");
             QFile::link(root.scratch() + "/utilities-elsewhere", root.path("Utilities"));
             return root.path("Utilities");
         },
         "symbolic link"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new root for each case, since spoil leaves owners and modes changed.
        TempRoot root;
        const QString record = writeStandInInterpreter(root);
        InterpreterOverride interpreter(root.scratch() + "/python");
        installClientScripts();
        const QString folder = c.spoil(root);
        const HelperReply reply =
            handleRequest({{"Verb", c.verb}, {"Flag", "-F"}}, HelperContext::forInstallRoot(root.root));
        EXPECT_EQ(reply.status, orvane::prefhelper::kFailed);
        // The space after the name matters: the install root's path is also the beginning of each
        // path below it, and without the space a refusal naming Utilities would pass for one
        // naming the root.
        EXPECT_TRUE(reply.message.contains(folder + " ")) << reply.message.toStdString();
        EXPECT_TRUE(reply.message.contains(c.reason)) << reply.message.toStdString();
        spinFor(100);
        EXPECT_FALSE(QFileInfo::exists(record + ".ran"));
    }
}

// A user who may change a folder on the way swaps their own script with the administrator's as fast
// as they can: whatever the timing, nothing of theirs runs as root (and nothing runs at all).
TEST(ClientVerbs, AScriptSwappedInByAUserNeverRunsAsRoot)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "ownership needs root";
    struct Case {
        const char* name;
        const char* folder; // the user's folder, below the install root
        const char* script; // the script's name in it
        const char* verb;
    };
    const Case cases[] = {
        {"updater's folder", "Utilities", "UpdateClient", "RunUpdater"},
        {"install root", "", "RunClient", "RunClient"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempRoot root;
        const QString record = writeStandInInterpreter(root);
        InterpreterOverride interpreter(root.scratch() + "/python");
        installClientScripts();
        // An empty folder in the case stands for the install root itself.
        const QString folder = QString(c.folder).isEmpty() ? root.root : root.path(c.folder);
        writeText(folder + "/mine", "# the user's script\n");
        setOwner(folder + "/mine", kUser);
        // Owning the folder is what lets the user exchange names in it, although the
        // administrator's script remains root's file.
        setOwner(folder, kUser);

        // Opened while still root and inherited over the fork, so the child needs no right to pass
        // through the folders above once it has given root up.
        const int folderFd = open(QFile::encodeName(folder).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(folderFd, 0);
        const pid_t swapper = fork();
        ASSERT_GE(swapper, 0);
        // Groups go first and the user id last, because without root the process could no longer
        // change its groups. _exit leaves without running the destructors and exit handlers the
        // child shares with the test, which would clean up under the parent.
        if (swapper == 0) {
            // The user's own process: exchanges the two names for as long as it lives.
            if (setgroups(0, nullptr) != 0 || setresgid(kUser, kUser, kUser) != 0 ||
                setresuid(kUser, kUser, kUser) != 0)
                _exit(1);
            // RENAME_EXCHANGE swaps the two names in one step, so both exist at any moment: a
            // request meets one script or the other, never a gap that would fail as not found.
            for (;;)
                renameat2(folderFd, c.script, folderFd, "mine", RENAME_EXCHANGE);
        }
        close(folderFd);
        // Forty requests fall at different moments of the swapping. The answer must be the same
        // each time, because it rests on the folder's owner and not on which script lies there
        // just then.
        for (int i = 0; i < 40; ++i) {
            const HelperReply reply =
                handleRequest({{"Verb", c.verb}, {"Flag", "-F"}}, HelperContext::forInstallRoot(root.root));
            EXPECT_EQ(reply.status, orvane::prefhelper::kFailed);
            EXPECT_TRUE(reply.message.contains(folder + " belongs to user id 65534"))
                << reply.message.toStdString();
        }
        kill(swapper, SIGKILL);
        int status = 0;
        waitpid(swapper, &status, 0);
        // Ended by the signal means the child was still swapping. An exit status of 1 would mean
        // it could not become the user, and the loop above would have tested nothing.
        EXPECT_TRUE(WIFSIGNALED(status)) << "the swapper ran as the user until it was stopped";
        spinFor(300);
        // .ran is appended to, so a single run among the forty would still show. The phrase looked
        // for occurs in the user's script and not in the administrator's.
        EXPECT_FALSE(readText(record + ".ran").contains("user's")) << "the user's script ran as root";
    }
}
