/*
 * Checks the Options tab of the preference pane from the bottom up: first the number validator,
 * the hour conversion, the pid-file check and the volume list as separate objects, then the tab
 * inside a window, and last the helper verb that replaces the list file. File paths come from
 * orvane::paths, and a TempRoot or a pane is created before the files are touched. Edits made in
 * the tab are judged by the requests that the pane harness recorded, while the helper tests call
 * handleRequest and look at the real file. The list, model and tab tests expect the same seven
 * merged volumes, so a change to the fixture moves row numbers and counts in several tests.
 */
#include "ManualRunHour.h"
#include "MyNumberFormatter.h"
#include "OptionsTabViewController.h"
#include "Paths.h"
#include "PlistFile.h"
#include "PrefHelper.h"
#include "PrefPaneFixture.h"
#include "ProcessTable.h"
#include "PropertyList.h"
#include "SystemPaths.h"
#include "VestrydCheck.h"
#include "VolumeList.h"
#include "VolumeTableModel.h"

#include <QBrush>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QValidator>

#include <QFont>
#include <atomic>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace orvane::prefpane;

// ---- MyNumberFormatter

TEST(MyNumberFormatter, AcceptsWhileTypingOnlyTheEmptyTextOrAWholeNumberInRange)
{
    struct Case {
        int minimum, maximum;
        const char* text;
        bool accepted;
    };
    // The rows sit just inside and just outside each range. "3.0", "1e2" and " 5" have a number in
    // them but are not plain digits, so they are refused, and the last text has more digits than a
    // 64-bit integer can hold, so the range check must not depend on a wrapped value.
    const Case cases[] = {
        {1, 12, "", true},     {1, 12, "1", true},   {1, 12, "12", true},
        {1, 12, "0", false},   {1, 12, "13", false}, {1, 12, "3.", false},
        {1, 12, "3.0", false}, {1, 12, "x", false},  {1, 12, "-1", false},
        {0, 99, "0", true},    {0, 99, "99", true},  {0, 99, "100", false},
        {1, 60, "61", false},  {1, 60, "60", true},  {1, 6, "7", false},
        {1, 99, "1e2", false}, {1, 99, " 5", false}, {1, 99, "99999999999999999999", false},
    };
    for (const Case& c : cases) {
        MyNumberFormatter formatter(c.minimum, c.maximum, 1);
        QString text = QString::fromLatin1(c.text);
        int position = 0;
        // Comparing with Acceptable puts Intermediate and Invalid together as "not accepted"; the
        // next test tells the two apart.
        EXPECT_EQ(formatter.validate(text, position) == QValidator::Acceptable, c.accepted)
            << c.minimum << ".." << c.maximum << " \"" << c.text << "\"";
        // isEmpty() reports on the text last given to validate(), so it has to be asked after that
        // call. It follows refused texts too.
        EXPECT_EQ(formatter.isEmpty(), text.isEmpty());
    }
}

// A range whose lowest value is above 1 cannot refuse the first digit of its two-digit numbers: the
// start of a number in range is accepted while typing and the range is checked when the edit ends.
TEST(MyNumberFormatter, AcceptsTheStartOfANumberInRangeAndHoldsTheRangeWhenTheEditEnds)
{
    using State = QValidator::State;
    struct Case {
        int minimum, maximum;
        const char* text;
        State state;
        const char* fixed; // what ending the edit on the text leaves
    };
    // Traced for 5 to 50: "1" is below the minimum but 15 begins with it, so it is Intermediate
    // and ends as 5. Nothing in range begins with "0", so that is Invalid at once, and "05" is
    // refused although its value would fit. For -10 to -2, "-1" can still become -10; left as it
    // is, it lies above the range and ends at the nearer bound, -2.
    const Case cases[] = {
        {5, 50, "1", State::Intermediate, "5"},
        {5, 50, "15", State::Acceptable, "15"},
        {5, 50, "2", State::Intermediate, "5"},
        {5, 50, "20", State::Acceptable, "20"},
        {5, 50, "4", State::Intermediate, "5"},
        {5, 50, "45", State::Acceptable, "45"},
        {5, 50, "5", State::Acceptable, "5"},
        {5, 50, "51", State::Invalid, "51"},
        {5, 50, "0", State::Invalid, "0"},
        {5, 50, "05", State::Invalid, "05"},
        {5, 50, "500", State::Invalid, "500"},
        {60, 600, "6", State::Intermediate, "60"},
        {100, 100, "10", State::Intermediate, "100"},
        {1, 12, "13", State::Invalid, "13"},
        {-10, -2, "-", State::Intermediate, "-10"},
        {-10, -2, "-1", State::Intermediate, "-2"},
        {-10, -2, "-5", State::Acceptable, "-5"},
        {-10, -2, "-11", State::Invalid, "-11"},
        {0, 99, "-1", State::Invalid, "-1"},
    };
    for (const Case& c : cases) {
        // The default equals the minimum here, so a lone "-" that ends as -10 fits both.
        MyNumberFormatter formatter(c.minimum, c.maximum, c.minimum);
        QString text = QString::fromLatin1(c.text);
        int position = int(text.size());
        EXPECT_EQ(formatter.validate(text, position), c.state)
            << c.minimum << ".." << c.maximum << " " << c.text;
        // fixup() changes the text in place, so validate() has to see it first. Only the
        // Intermediate rows expect a different text afterwards; Acceptable and Invalid ones come
        // back unchanged.
        formatter.fixup(text);
        EXPECT_EQ(text, QString::fromLatin1(c.fixed)) << c.minimum << ".." << c.maximum << " " << c.text;
    }
}

TEST(MyNumberFormatter, DisplayAndStoredValues)
{
    MyNumberFormatter presence(1, 60, 1);
    EXPECT_EQ(presence.minimum(), 1);
    EXPECT_EQ(presence.stringForObjectValue(qint64(30)), "30");
    // Fractions are cut off, not rounded: 7.9 shows as 7.
    EXPECT_EQ(presence.stringForObjectValue(7.9), "7");
    // A value that is not a number shows as an empty field rather than as 0.
    EXPECT_EQ(presence.stringForObjectValue(QStringLiteral("text")), "");
    // An emptied field shows and stores the default, never 0 (a presence threshold of 0 would make
    // the daemon run the client at once after every unmount).
    QString empty;
    int position = 0;
    // validate() is what tells the formatter that the field was emptied, so it runs before the
    // value 0 is formatted.
    presence.validate(empty, position);
    EXPECT_EQ(presence.stringForObjectValue(qint64(0)), "1");
    EXPECT_EQ(presence.storedValueForString(""), 1);
    EXPECT_EQ(presence.storedValueForString("0"), 1);
    // The stored value is held to the range at both ends: 500 becomes 60, and 0 becomes 1.
    EXPECT_EQ(presence.storedValueForString("500"), 60);
    EXPECT_EQ(presence.storedValueForString("45"), 45);
    // objectValueForString() is the plain conversion without the range: the empty text gives 0
    // although the minimum is 1, and "12abc" gives its leading digits. Code that stores a value
    // needs storedValueForString() instead.
    EXPECT_EQ(presence.objectValueForString(""), 0);
    EXPECT_EQ(presence.objectValueForString("12abc"), 12);

    // Without arguments the formatter takes 0 to 99 with the default 0, so 0 is a legal value
    // there, unlike in the presence field above.
    const MyNumberFormatter fresh;
    EXPECT_EQ(fresh.minimum(), 0);
    EXPECT_EQ(fresh.maximum(), 99);
    EXPECT_EQ(fresh.defaultValue(), 0);
}

// ---- Backups sheet: the 12-hour clock

TEST(ManualRunHour, StoredHoursShowOnATwelveHourClock)
{
    // The flag is true for PM. Hour 0 is 12 AM and hour 12 is 12 PM; from 13 on, 12 is taken off,
    // so 15 shows as 3 PM. Values outside 0 to 23, here 24, -3 and 99, show as 12 AM.
    const std::pair<qint64, ClockHour> cases[] = {
        {0, {12, false}}, {1, {1, false}},  {11, {11, false}}, {12, {12, true}},  {13, {1, true}},
        {15, {3, true}},  {23, {11, true}}, {24, {12, false}}, {-3, {12, false}}, {99, {12, false}},
    };
    for (const auto& [stored, shown] : cases)
        EXPECT_EQ(clockHourForStoredHour(stored), shown) << stored;
}

TEST(ManualRunHour, ClockHoursStoreAsTwentyFourHours)
{
    struct Case {
        int hour;
        bool pm;
        int stored;
    };
    // Twelve is the special case: 12 AM stores 0 and 12 PM stores 12, while other PM hours add 12,
    // so 3 PM stores 15.
    const Case cases[] = {{12, false, 0}, {12, true, 12}, {3, true, 15},
                          {3, false, 3},  {11, true, 23}, {1, false, 1}};
    for (const Case& c : cases) {
        EXPECT_EQ(storedHourForClockHour(c.hour, c.pm), c.stored) << c.hour << (c.pm ? " PM" : " AM");
        // Converting back must give the same clock hour, or opening and accepting the sheet
        // unchanged would move the stored time.
        EXPECT_EQ(clockHourForStoredHour(c.stored), (ClockHour{c.hour, c.pm}));
    }
    // The hour may be stored as text or as a number; the backup sheet writes text. A missing or
    // unreadable value counts as 0, which is midnight.
    EXPECT_EQ(storedHourValue(QStringLiteral("14")), 14);
    EXPECT_EQ(storedHourValue(qint64(7)), 7);
    EXPECT_EQ(storedHourValue(QVariant()), 0);
    EXPECT_EQ(storedHourValue(QStringLiteral("soon")), 0);
}

// ---- Daemon check

namespace {

// A process table held in memory, so that the pid-file parsing can be tested without real
// processes. A pid that is not in the map is reported as not running.
class TableOf : public orvane::platform::ProcessTable {
public:
    std::optional<QString> processName(qint64 pid) const override
    {
        if (auto it = names.find(pid); it != names.end())
            return it->second;
        return std::nullopt;
    }
    std::map<qint64, QString> names;
};

} // namespace

TEST(VestrydCheck, RunningOnlyForALiveVestrydUnderThePid)
{
    TempRoot root;
    TableOf table;
    table.names = {{412, "vestryd"}, {77, "bash"}};
    const QString pidFile = orvane::paths::vestrydPidFile();
    EXPECT_FALSE(isVestryPIDRunning(pidFile, table)) << "no pid file";
    // Whitespace around the number is ignored. 77 is alive under another name and 413 is not in
    // the table, so both fail. In the last row two non-ASCII bytes stand between 4 and 12;
    // skipping them would wrongly give 412. Its literal is split because a hex escape would
    // otherwise take the digits 1 and 2 as part of itself.
    const std::pair<QByteArray, bool> cases[] = {
        {"412\n", true},
        {"412", true},
        {"  412\n", true},
        {"77\n", false},
        {"413\n", false},
        {"0\n", false},
        {"-412\n", false},
        {"", false},
        {"pid\n", false},
        {"4\xc3\xa9"
         "12",
         false},
    };
    for (const auto& [content, running] : cases) {
        writeText(pidFile, content);
        EXPECT_EQ(isVestryPIDRunning(pidFile, table), running) << content.toStdString();
    }

    // A FIFO in its place is not read (an open would wait for a writer, and the window checks every
    // second): a writer that comes only after a while tells a blocked check from a quick answer.
    QFile::remove(pidFile);
    ASSERT_EQ(mkfifo(QFile::encodeName(pidFile).constData(), 0644), 0);
    std::atomic<bool> answered{false}, blocked{false};
    // Looks every 10 ms whether the check has answered and leaves as soon as it has. After about 5
    // seconds without an answer it opens the FIFO itself, so that a blocked check is released and
    // the test fails instead of hanging.
    std::thread writer([&] {
        for (int waited = 0; waited < 5000 && !answered; waited += 10)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (answered)
            return;
        // Set before the open, because the open lets the blocked check go on in the main thread.
        blocked = true;
        // With O_NONBLOCK, opening for writing fails at once when no reader waits, so this thread
        // cannot get stuck in its turn.
        const int fd = ::open(QFile::encodeName(pidFile).constData(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0)
            ::close(fd);
    });
    EXPECT_FALSE(isVestryPIDRunning(pidFile, table));
    // Has to come before the join: otherwise the writer would wait out its full time and report a
    // block that did not happen.
    answered = true;
    writer.join();
    // Read after the join, when the writer can no longer change it.
    EXPECT_FALSE(blocked) << "the check waited on the FIFO";
}

// The same check against real processes: a running one named vestryd, the same pid after its end,
// and a live process with another name.
TEST(VestrydCheck, AgainstTheKernelsProcessTable)
{
    TempRoot root;
    const orvane::platform::ProcProcessTable processes;
    const QString pidFile = orvane::paths::vestrydPidFile();
    {
        // The inner scope sets the lifetime of the process: it ends at the closing brace, while
        // the pid file stays behind with its number.
        FakeVestrydProcess daemon(root.scratch());
        // A process that failed to start has to stop the test here, as its pid would make the
        // later checks meaningless.
        ASSERT_GT(daemon.pid(), 0);
        writeText(pidFile, QByteArray::number(daemon.pid()) + "\n");
        EXPECT_TRUE(isVestryPIDRunning(pidFile, processes));
    }
    // The same pid once the process ended: a stale pid file.
    EXPECT_FALSE(isVestryPIDRunning(pidFile, processes));
    // A live process of another program.
    writeText(pidFile, QByteArray::number(QCoreApplication::applicationPid()) + "\n");
    // The pid is that of the test program itself, which is certainly alive, so only the name can
    // make the check fail.
    EXPECT_FALSE(isVestryPIDRunning(pidFile, processes));
    writeText(pidFile, "0\n");
    EXPECT_FALSE(isVestryPIDRunning(pidFile, processes));
}

// ---- Volume list

namespace {

// Builds the list as the tab sees it: the journal is set first because mergeJournal() works from
// it, then the watch list is read, then both are merged. The files come from the fixture install
// root copied into the temporary root.
VolumeList fixtureList(const TempRoot& root)
{
    copyFixtureInstallRoot(root.root);
    VolumeList list;
    list.setJournal(orvane::plist::loadDictionary(orvane::paths::journalFile()).value);
    list.setEntries(VolumeList::readEntries(orvane::paths::volumeWatchListFile()));
    list.mergeJournal();
    return list;
}

// Gives one "name|path" text per entry in list order, so that a single comparison checks names,
// paths and sorting. The path is needed to tell the two volumes named Photos apart.
QStringList namesAndPaths(const VolumeList& list)
{
    QStringList out;
    for (const QVariantMap& entry : list.entries())
        out << VolumeList::nameOf(entry) + QLatin1Char('|') + VolumeList::pathOf(entry);
    return out;
}

} // namespace

TEST(VolumeList, MergesTheJournalIntoTheWatchList)
{
    TempRoot root;
    const VolumeList list = fixtureList(root);
    // "/" and kinds outside the watchable set (cd9660, none) never appear; a volume that is not
    // mounted gets no new entry; "/media/Travel" took the mounted volume's name; sorted without
    // regard to case.
    EXPECT_EQ(namesAndPaths(list),
              (QStringList{"archive|/media/archive", "Backup|/media/Backup", "Old Stick|/media/Old Stick",
                           "Photos|/media/Photos", "Photos|/media/Photos1", "Travel|/media/Travel",
                           "zeta|/media/zeta"}));
    // New entries carry the defaults; kept entries keep their values.
    EXPECT_EQ(list.entries()[1], VolumeList::newEntry("Backup", "/media/Backup"));
    // Backup was not in the watch list, so it carries the values a new entry starts with: 5, 90
    // and no presence watch.
    EXPECT_EQ(list.entries()[1].value("PresenceThreshold").toInt(), 5);
    EXPECT_EQ(list.entries()[1].value("UsageThreshold").toInt(), 90);
    EXPECT_FALSE(list.entries()[1].value("MonitorPresence").toBool());
    // Row 5 is Travel, which was in the watch list: the merge changed its name but left its
    // threshold of 30 and its presence watch alone.
    EXPECT_EQ(list.entries()[5].value("PresenceThreshold").toInt(), 30);
    EXPECT_TRUE(list.entries()[5].value("MonitorPresence").toBool());
    // The merge happens in memory only.
    EXPECT_EQ(VolumeList::readEntries(orvane::paths::volumeWatchListFile()).size(), 3);
}

TEST(VolumeList, PresenceDuplicatesAndIds)
{
    TempRoot root;
    const VolumeList list = fixtureList(root);
    struct Case {
        const char* name;
        const char* path;
        const char* id;
        bool present, duplicate;
    };
    // A device id does not make a volume present: archive and Ghost have one and are still
    // missing. Two volumes count as duplicates when they share a name under different paths, and
    // then both are marked. A volume the journal does not know gives an empty id.
    const Case cases[] = {
        {"Backup", "/media/Backup", "sdb1", true, false},
        {"Photos", "/media/Photos", "sdc1", true, true},
        {"Photos", "/media/Photos1", "sdd1", true, true},
        {"archive", "/media/archive", "sdf1", false, false},
        {"Old Stick", "/media/Old Stick", "", false, false},
        {"Old name", "/media/Old name", "", false, false},
        {"Ghost", "/media/Ghost", "sdj1", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(list.volumeIdForName(c.name, c.path), QString::fromLatin1(c.id)) << c.name;
        EXPECT_EQ(list.isVolumePresent(c.name, c.path), c.present) << c.name;
        EXPECT_EQ(list.isVolumeDuplicate(c.name, c.path), c.duplicate) << c.name << c.path;
    }
    EXPECT_TRUE(VolumeList::isRootOrNetworkVolume("/"));
    EXPECT_FALSE(VolumeList::isRootOrNetworkVolume("/media/Backup"));
    // Kinds are compared exactly, so "EXT4" in capitals is refused just like an empty kind.
    for (const char* kind :
         {"hfs", "msdos", "acfs", "exfat", "ext4", "xfs", "btrfs", "f2fs", "ntfs", "ext2", "ext3"})
        EXPECT_TRUE(VolumeList::showVolumeType(kind)) << kind;
    for (const char* kind : {"nfs", "cd9660", "smbfs", "", "EXT4", "tmpfs"})
        EXPECT_FALSE(VolumeList::showVolumeType(kind)) << kind;
}

TEST(VolumeList, UnreadableListFilesGiveAnEmptyList)
{
    TempRoot root;
    const QString file = orvane::paths::volumeWatchListFile();
    // No file has been written yet; a missing file and a damaged one give the same result.
    EXPECT_TRUE(VolumeList::readEntries(file).isEmpty());
    writeText(file, "not a plist");
    EXPECT_TRUE(VolumeList::readEntries(file).isEmpty());
    orvane::plist::writeFile(file, QVariantMap()); // the daemon's empty placeholder
    EXPECT_TRUE(VolumeList::readEntries(file).isEmpty());
    // A list element that is not a dictionary is dropped on its own, and the valid entry next to
    // it is kept.
    orvane::plist::writeFile(file,
                             QVariantList{QStringLiteral("junk"), VolumeList::newEntry("A", "/media/A")});
    EXPECT_EQ(VolumeList::readEntries(file).size(), 1);
}

TEST(VolumeTableModel, MarksDuplicatesAndMissingVolumes)
{
    TempRoot root;
    // The model works on this very object, not on a copy: the entry appended further down shows up
    // after reload(). The list therefore has to outlive the model.
    VolumeList list = fixtureList(root);
    VolumeTableModel model(list);
    // A locked model greys its rows, so the colours for missing and duplicate volumes can only be
    // told apart when it is unlocked.
    model.setUnlocked(true);
    ASSERT_EQ(model.rowCount(), 7);
    const auto text = [&](int row) { return model.data(model.index(row, 0), Qt::DisplayRole).toString(); };
    // A row without a colour of its own gives a default brush here, which reads as black. For such
    // a row the role itself has to be checked with isValid(), as is done for Backup.
    const auto colour = [&](int row) {
        return model.data(model.index(row, 0), Qt::ForegroundRole).value<QBrush>().color();
    };
    const auto italic = [&](int row) {
        return model.data(model.index(row, 0), Qt::FontRole).value<QFont>().italic();
    };
    // archive is red because its presence is watched, and Old Stick is dark grey because it is
    // not; duplicates are red as well. Backup is present and unique, so it gets no suffix, no
    // italics and no colour.
    EXPECT_EQ(text(0), "archive (Missing)");
    EXPECT_EQ(colour(0), QColor(Qt::red)) << "missing and watched";
    EXPECT_EQ(text(2), "Old Stick (Missing)");
    EXPECT_EQ(colour(2), QColor(Qt::darkGray)) << "missing, not watched";
    EXPECT_EQ(text(3), "Photos (Duplicate)");
    EXPECT_EQ(text(4), "Photos (Duplicate)");
    EXPECT_EQ(colour(3), QColor(Qt::red));
    EXPECT_TRUE(italic(0) && italic(2) && italic(3));
    EXPECT_EQ(text(1), "Backup");
    EXPECT_FALSE(italic(1));
    EXPECT_FALSE(model.data(model.index(1, 0), Qt::ForegroundRole).isValid());
    EXPECT_EQ(model.data(model.index(1, 0), Qt::ToolTipRole).toString(), "/media/Backup");
    // Locking takes effect on the next data() call, without a reload, and gives even an ordinary
    // row a colour.
    model.setUnlocked(false);
    EXPECT_EQ(colour(1), QColor(Qt::gray));

    // Both duplicate and missing.
    list.entries().append(VolumeList::newEntry("Photos", "/media/Photos2"));
    // The model does not notice changes made straight to the list, so it has to be told. The new
    // entry keeps its place at the end, in row 7, as reload() does not sort.
    model.reload();
    EXPECT_EQ(text(7), "Photos (Duplicate, Missing)");

    // Columns are named by the entry keys they show. Column 1 then gives archive's usage
    // threshold, and the path tool tip is not offered there.
    model.setColumns({"VolumeName", "UsageThreshold"});
    EXPECT_EQ(model.data(model.index(0, 1), Qt::DisplayRole).toInt(), 80);
    EXPECT_FALSE(model.data(model.index(0, 1), Qt::ToolTipRole).isValid());
}

// ---- the tab in the window

namespace {

OptionsTabViewController* tab(PaneHarness& pane)
{
    return pane.window->optionsTabViewController();
}

QString rowText(PaneHarness& pane, int row)
{
    QAbstractItemModel* model = tab(pane)->volumesTable()->model();
    return model->data(model->index(row, 0), Qt::DisplayRole).toString();
}

// Searches by the text shown, so a suffix such as " (Missing)" is part of the name to look for.
// The first match wins, which for "Photos (Duplicate)" is /media/Photos; -1 means that no row
// matches.
int rowNamed(PaneHarness& pane, const QString& text)
{
    for (int row = 0; row < tab(pane)->volumesTable()->model()->rowCount(); ++row)
        if (rowText(pane, row) == text)
            return row;
    return -1;
}

// The pane with a live "vestryd" under the daemon's pid file.
class RunningDaemonPane : public PaneHarness {
public:
    // The base class is built before the members, so the temporary root exists when the process is
    // started from it. On destruction the order is reversed and the process goes before the root.
    RunningDaemonPane() : daemon(root.scratch())
    {
        // The window may already exist when this file appears, so the tests call refresh() before
        // they look at the tab.
        writeText(orvane::paths::vestrydPidFile(), QByteArray::number(daemon.pid()) + "\n");
    }
    FakeVestrydProcess daemon;
};

// Entries of the latest write request, or an empty list when nothing has been written. A test that
// expects a write should check the size before it indexes the result.
QVariantList lastWrittenList(PaneHarness& pane)
{
    const QList<QVariantMap> writes = pane.requestsOf("WriteVolumeList");
    return writes.isEmpty() ? QVariantList() : writes.last().value("Entries").toList();
}

} // namespace

TEST(OptionsTab, VolumeTableFromTheJournal)
{
    RunningDaemonPane pane;
    tab(pane)->refresh();
    QTableView* table = tab(pane)->volumesTable();
    EXPECT_TRUE(table->isEnabled());
    ASSERT_EQ(table->model()->rowCount(), 7);
    // A refresh selects the first row by itself, yet the text field still holds the prompt; the
    // loop below checks that selecting a row hides it and shows the options.
    EXPECT_EQ(tab(pane)->selectedRow(), 0);
    EXPECT_EQ(rowText(pane, 0), "archive (Missing)");
    EXPECT_EQ(rowText(pane, 3), "Photos (Duplicate)");
    EXPECT_EQ(tab(pane)->defaultTextField()->text(),
              "Select a volume to configure alerts based on presence and/or free space.");
    // Nothing is written by looking.
    EXPECT_TRUE(pane.requestsOf("WriteVolumeList").isEmpty());

    struct Case {
        const char* row;
        bool purge, options;
        const char* path;
    };
    // Purging is offered for missing volumes, editing for those with a unique name. The duplicate
    // Photos allows neither, even though it is present.
    const Case cases[] = {
        {"archive (Missing)", true, true, "/media/archive"},
        {"Backup", false, true, "/media/Backup"},
        {"Photos (Duplicate)", false, false, "/media/Photos"},
        {"Old Stick (Missing)", true, true, "/media/Old Stick"},
    };
    for (const Case& c : cases) {
        const int row = rowNamed(pane, QString::fromLatin1(c.row));
        ASSERT_GE(row, 0) << c.row;
        tab(pane)->selectRow(row);
        EXPECT_EQ(tab(pane)->purgeButton()->isEnabled(), c.purge) << c.row;
        EXPECT_EQ(tab(pane)->monitorPresenceCheckbox()->isEnabled(), c.options) << c.row;
        EXPECT_EQ(tab(pane)->monitorUsageThresholdTextField()->isEnabled(), c.options) << c.row;
        EXPECT_EQ(tab(pane)->volumeOptionPathButton()->text(), QString::fromLatin1(c.path));
        EXPECT_FALSE(tab(pane)->monitorPresenceCheckbox()->isHidden());
        EXPECT_TRUE(tab(pane)->defaultTextField()->isHidden());
    }
    // archive comes from the watch list, so the fields must show its stored values and not the
    // defaults 5 and 90.
    tab(pane)->selectRow(0);
    EXPECT_TRUE(tab(pane)->monitorPresenceCheckbox()->isChecked());
    EXPECT_EQ(tab(pane)->monitorPresenceThresholdTextField()->text(), "15");
    EXPECT_EQ(tab(pane)->monitorUsageThresholdTextField()->text(), "80");

    // Locked: nothing can be purged or edited, and the units grey out with their fields.
    const auto unitLabels = [&] {
        QList<QLabel*> found;
        for (QLabel* label : tab(pane)->findChildren<QLabel*>())
            if (label->text() == QLatin1String("%") || label->text() == QLatin1String("days"))
                found.append(label);
        return found;
    };
    // The number is pinned because an empty result would let both loops over the labels pass
    // without checking anything.
    ASSERT_EQ(unitLabels().size(), 2);
    for (QLabel* label : unitLabels())
        EXPECT_TRUE(label->isEnabled()) << label->text().toStdString();
    // No refresh follows: the window has to pass the lock on to the tab by itself.
    pane.window->setUnlocked(false);
    EXPECT_FALSE(table->isEnabled());
    EXPECT_FALSE(tab(pane)->purgeButton()->isEnabled());
    EXPECT_FALSE(tab(pane)->monitorPresenceCheckbox()->isEnabled());
    EXPECT_FALSE(tab(pane)->bootVolumeFullTextField()->isEnabled());
    for (QLabel* label : unitLabels())
        EXPECT_FALSE(label->isEnabled()) << label->text().toStdString();
}

TEST(OptionsTab, SelectionSurvivesRefreshingTheVolumesButNotAFullRefresh)
{
    RunningDaemonPane pane;
    tab(pane)->refresh();
    const int travel = rowNamed(pane, "Travel");
    ASSERT_GE(travel, 0);
    tab(pane)->selectRow(travel);
    // A volume mounted meanwhile sorts in front of the selection.
    QVariantMap journal = orvane::plist::loadDictionary(orvane::paths::journalFile()).value;
    // toMap() and toList() give copies, so each changed part has to be put back into the journal
    // before the journal is written.
    QVariantMap devices = journal.value("Devices").toMap();
    devices.insert("sdk1", QVariantList{QVariantMap{{"DAVolumeName", "Alpha"},
                                                    {"DAVolumePath", "/media/Alpha"},
                                                    {"DAVolumeKind", "f2fs"}}});
    journal.insert("Devices", devices);
    QVariantList mounted = journal.value("CurrentlyMountedVolumeDevices").toList();
    // Being listed under Devices is not enough: a volume gets a new row only when its device is
    // also among the mounted ones.
    mounted.append("sdk1");
    journal.insert("CurrentlyMountedVolumeDevices", mounted);
    ASSERT_TRUE(orvane::plist::writeFile(orvane::paths::journalFile(), journal));
    // Alpha takes row 0 and pushes Travel from row 5 to row 6, so the selection has to be found
    // again by volume and not by row number.
    tab(pane)->refreshVolumes();
    EXPECT_EQ(rowText(pane, 0), "Alpha");
    EXPECT_EQ(rowText(pane, tab(pane)->selectedRow()), "Travel");
    // A full refresh starts over at row 0, which is now Alpha.
    tab(pane)->refresh();
    EXPECT_EQ(tab(pane)->selectedRow(), 0);
}

TEST(OptionsTab, DaemonNotRunningDisablesTheTableAndKeepsItsRows)
{
    RunningDaemonPane pane;
    // Fills the table while the daemon is alive; these are the rows that must still be there
    // later.
    tab(pane)->refresh();
    ASSERT_EQ(tab(pane)->volumesTable()->model()->rowCount(), 7);
    // The pid is read while the process still runs, so that the first case holds a number that
    // used to be valid.
    const std::pair<const char*, QByteArray> cases[] = {
        {"stale pid", QByteArray::number(pane.daemon.pid()) + "\n"},
        {"pid 0", "0\n"},
        {"another program", QByteArray::number(QCoreApplication::applicationPid())},
    };
    pane.daemon.process.kill();
    // Waiting also collects the ended child. Until then the kernel keeps its pid and name listed,
    // and the stale pid could still look alive.
    pane.daemon.process.waitForFinished();
    for (const auto& [what, content] : cases) {
        writeText(orvane::paths::vestrydPidFile(), content);
        EXPECT_FALSE(tab(pane)->isVestryPIDRunning()) << what;
        tab(pane)->refreshVolumes();
        EXPECT_FALSE(tab(pane)->volumesTable()->isEnabled()) << what;
        EXPECT_EQ(tab(pane)->defaultTextField()->text(),
                  "An error has been detected. Please contact support, mentioning \"ReasonCode 412\"");
        EXPECT_FALSE(tab(pane)->defaultTextField()->isHidden());
        EXPECT_EQ(tab(pane)->volumesTable()->model()->rowCount(), 7) << what;
    }
}

TEST(OptionsTab, EditsWriteTheWholeListAndThresholdsStayInRange)
{
    RunningDaemonPane pane;
    tab(pane)->refresh();
    const int backup = rowNamed(pane, "Backup");
    tab(pane)->selectRow(backup);
    QLineEdit* presence = tab(pane)->monitorPresenceThresholdTextField();
    EXPECT_EQ(presence->text(), "5");

    // The empty text stores 1, the lowest value, and not the 5 shown before; 60 is the upper end
    // of the range.
    const std::pair<const char*, qint64> cases[] = {{"", 1}, {"45", 45}, {"60", 60}};
    for (const auto& [typed, stored] : cases) {
        presence->setText(QString::fromLatin1(typed));
        // setText() clears the modified mark and does not emit editingFinished, so both are
        // supplied by hand, and in this order, to act like a user's edit.
        presence->setModified(true);
        emit presence->editingFinished();
        const QVariantList list = lastWrittenList(pane);
        // The file held three entries; a write carries all seven rows, so the entries added by the
        // merge are stored with the first edit.
        ASSERT_EQ(list.size(), 7) << "new entries are written along";
        EXPECT_EQ(list[backup].toMap().value("PresenceThreshold"), QVariant(stored)) << typed;
        EXPECT_EQ(presence->text(), QString::number(stored));
    }
    QString text = QStringLiteral("61");
    int position = 0;
    // An Invalid text cannot be typed into the field at all, so 61 does not get as far as being
    // stored.
    EXPECT_EQ(presence->validator()->validate(text, position), QValidator::Invalid);

    // Emptying the usage field stores nothing: the previous threshold stays (a stored 1 % would alert
    // almost always), shows again, and the list is still written.
    QLineEdit* usage = tab(pane)->monitorUsageThresholdTextField();
    // Taken from the last write, so the presence edits above must already have happened.
    const qint64 previous = lastWrittenList(pane)[backup].toMap().value("UsageThreshold").toLongLong();
    // The second empty row expects 75 and not the first value, so the field falls back to the
    // latest stored threshold.
    const std::pair<const char*, qint64> usageCases[] = {{"", previous}, {"75", 75}, {"", 75}, {"99", 99}};
    for (const auto& [typed, stored] : usageCases) {
        // Counted before each edit, since an emptied field leaves the value as it was and only the
        // count shows that a write took place.
        const qsizetype writesBefore = pane.requestsOf("WriteVolumeList").size();
        usage->setText(QString::fromLatin1(typed));
        usage->setModified(true);
        emit usage->editingFinished();
        EXPECT_EQ(pane.requestsOf("WriteVolumeList").size(), writesBefore + 1) << typed;
        EXPECT_EQ(lastWrittenList(pane)[backup].toMap().value("UsageThreshold"), QVariant(stored)) << typed;
        EXPECT_EQ(usage->text(), QString::number(stored)) << typed;
    }

    // Backup starts with both watches off, so a single click has to switch each one on.
    tab(pane)->monitorPresenceCheckbox()->click();
    EXPECT_TRUE(lastWrittenList(pane)[backup].toMap().value("MonitorPresence").toBool());
    // Writing the list must not move the selection, or the next click would change another volume.
    EXPECT_EQ(tab(pane)->selectedRow(), backup);
    tab(pane)->monitorUsageCheckbox()->click();
    EXPECT_TRUE(lastWrittenList(pane)[backup].toMap().value("MonitorUsage").toBool());
}

TEST(OptionsTab, PurgeRemovesOnlyAMissingVolume)
{
    RunningDaemonPane pane;
    tab(pane)->refresh();
    tab(pane)->selectRow(rowNamed(pane, "Backup"));
    EXPECT_FALSE(tab(pane)->purgeButton()->isEnabled());
    tab(pane)->selectRow(rowNamed(pane, "Old Stick (Missing)"));
    ASSERT_TRUE(tab(pane)->purgeButton()->isEnabled());
    tab(pane)->purgeButton()->click();
    const QVariantList list = lastWrittenList(pane);
    // One of the seven rows is gone and the other six are written back, as a purge also sends the
    // whole list.
    ASSERT_EQ(list.size(), 6);
    for (const QVariant& entry : list)
        EXPECT_NE(entry.toMap().value("VolumeName").toString(), "Old Stick");
}

TEST(OptionsTab, BackupSheetMapsTheTwelveHourClock)
{
    RunningDaemonPane pane;
    tab(pane)->refresh();
    tab(pane)->advancedButtonAction(); // the sheet is filled as it opens
    // The stored time is three in the afternoon, shown as 3 with index 1. In the AM/PM box index 0
    // is AM and index 1 is PM.
    EXPECT_EQ(tab(pane)->timeOfDayTextField()->text(), "3");
    EXPECT_EQ(tab(pane)->amPmButton()->currentIndex(), 1);
    EXPECT_EQ(tab(pane)->manuallyTriggerTextField()->text(), "7");
    EXPECT_TRUE(tab(pane)->timeMachineRemovalWarning()->isChecked());

    struct Case {
        const char* hour;
        int amPm;
        const char* stored;
    };
    // The stored hours are expected as text, not as numbers: 12 AM as "0" and 3 PM as "15".
    const Case cases[] = {{"12", 0, "0"}, {"12", 1, "12"}, {"3", 1, "15"}, {"9", 0, "9"}};
    for (const Case& c : cases) {
        // Accepting closes the sheet, so each round opens it again and fills it from the start.
        tab(pane)->advancedButtonAction();
        EXPECT_TRUE(tab(pane)->timeMachineAdvancedWindow()->isVisible());
        tab(pane)->timeOfDayTextField()->setText(QString::fromLatin1(c.hour));
        tab(pane)->amPmButton()->setCurrentIndex(c.amPm);
        // The emptied field of days is stored as 0, unlike the usage threshold, which keeps its
        // previous value.
        tab(pane)->manuallyTriggerTextField()->setText("");
        tab(pane)->timeMachineRemovalWarning()->setChecked(false);
        tab(pane)->acceptSheet();
        EXPECT_FALSE(tab(pane)->timeMachineAdvancedWindow()->isVisible());
        // Collects the keys of all requests for this file, later ones over earlier ones, so the
        // test does not depend on whether the sheet sends its settings in one request or in
        // several.
        QVariantMap written;
        for (const QVariantMap& request : pane.requestsOf("SetKeys"))
            if (request.value("Path").toString() == orvane::paths::timeMachineSettingsFile())
                for (auto [key, value] : request.value("Set").toMap().asKeyValueRange())
                    written.insert(key, value);
        EXPECT_EQ(written.value("Manual_Run_Hour"), QVariant(QString::fromLatin1(c.stored)))
            << c.hour << c.amPm;
        EXPECT_EQ(written.value("Days_Until_Manual_Run"), QVariant(qint64(0)));
        EXPECT_EQ(written.value("Enable_On_Removal"), QVariant(false));
    }
    // A stored "0" shows as 12 AM; cancelling changes nothing.
    orvane::plist::writeFile(orvane::paths::timeMachineSettingsFile(), QVariantMap{{"Manual_Run_Hour", "0"}});
    // Earlier rounds have already written, so cancelling is checked against this count and not
    // against zero.
    const qsizetype writes = pane.requestsOf("SetKeys").size();
    tab(pane)->advancedButtonAction();
    EXPECT_EQ(tab(pane)->timeOfDayTextField()->text(), "12");
    EXPECT_EQ(tab(pane)->amPmButton()->currentIndex(), 0);
    tab(pane)->cancelSheet();
    EXPECT_EQ(pane.requestsOf("SetKeys").size(), writes);
}

TEST(OptionsTab, WarningLabelsToggleAndTheOtherSettingsShow)
{
    RunningDaemonPane pane;
    tab(pane)->refresh();
    EXPECT_TRUE(tab(pane)->bootVolumeWarningCheckbox()->isChecked());
    EXPECT_EQ(tab(pane)->bootVolumeFullTextField()->text(), "85");
    EXPECT_EQ(tab(pane)->timeMachineInactiveTextField()->text(), "14");
    // No automount file: off.
    EXPECT_FALSE(tab(pane)->automountCheckbox()->isChecked());
    EXPECT_EQ(tab(pane)->timeMachineToolTip(), "");

    // The button next to the label acts on its checkbox: the warning was on, so one click switches
    // it off and writes that.
    tab(pane)->bootVolumeWarningTrailingButton()->click();
    // This is a copy, so its size stays fixed and serves as the base for counting the later
    // requests.
    const QList<QVariantMap> writes = pane.requestsOf("SetKeys");
    ASSERT_FALSE(writes.isEmpty());
    EXPECT_EQ(writes.last().value("Path").toString(), orvane::paths::diskFreeSettingsFile());
    EXPECT_EQ(writes.last().value("Set").toMap().value("Plugin_Enabled"), QVariant(false));
    tab(pane)->timeMachineWarningTrailingButton()->click();
    EXPECT_EQ(pane.requestsOf("SetKeys").last().value("Set").toMap().value("Warning_Enabled"),
              QVariant(false));
    // The Advanced button has no checkbox paired with it, so nothing may be written: the count
    // below is one higher because of the Time Machine click alone.
    tab(pane)->toggleCheckboxButtonPairing(tab(pane)->advancedButton());
    EXPECT_EQ(pane.requestsOf("SetKeys").size(), writes.size() + 1);

    QLineEdit* full = tab(pane)->bootVolumeFullTextField();
    // Here the emptied field stores the lowest value, 1, whereas the usage threshold of a volume
    // keeps its old value.
    full->setText("");
    full->setModified(true);
    emit full->editingFinished();
    EXPECT_EQ(pane.requestsOf("SetKeys").last().value("Set").toMap().value("Percent_Full_Threshold"),
              QVariant(qint64(1)));

    // The tool tip was empty while the settings file existed; with the file gone, refreshing this
    // part alone has to bring up the message.
    QFile::remove(orvane::paths::timeMachineSettingsFile());
    tab(pane)->refreshTimeMachine();
    EXPECT_EQ(tab(pane)->timeMachineToolTip(),
              "Backup reporting has been disabled. Contact support for details.");
}

// ---- the helper's volume-list verb

TEST(ClientVerbs, WriteVolumeListReplacesTheFileWhole)
{
    TempRoot root;
    const HelperContext context = HelperContext::forInstallRoot(root.root);
    const QString file = orvane::paths::volumeWatchListFile();
    // The file has to exist beforehand, so that there is an inode to compare with after the write.
    orvane::plist::writeFile(file, QVariantMap());
    struct stat before;
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &before), 0);

    const QVariantList entries{VolumeList::newEntry("Backup", "/media/Backup"),
                               VolumeList::newEntry("Photos", "/media/Photos")};
    const HelperReply reply = handleRequest({{"Verb", "WriteVolumeList"}, {"Entries", entries}}, context);
    ASSERT_TRUE(reply.ok()) << reply.message.toStdString();
    EXPECT_EQ(orvane::plist::loadFile(file).value, QVariant(entries));
    struct stat after;
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &after), 0);
    // A new inode means that a reader which has the old file open still sees the complete old list
    // and not a half-written one.
    EXPECT_NE(before.st_ino, after.st_ino) << "replaced by rename, never rewritten in place";
    EXPECT_EQ(after.st_mode & 0777, 0644u);

    const QByteArray kept = readText(file);
    QVariantMap badThreshold = VolumeList::newEntry("X", "/media/X");
    badThreshold.insert("PresenceThreshold", "5; rm");
    // In order: no value, a dictionary instead of a list, an element that is not a dictionary, an
    // entry without a path, a threshold given as text, and a switch given as text.
    const QVariant refused[] = {
        QVariant(),
        QVariantMap(),
        QVariantList{QStringLiteral("x")},
        QVariantList{QVariantMap{{"VolumeName", "X"}}},
        QVariantList{badThreshold},
        QVariantList{QVariantMap{{"VolumeName", "X"}, {"VolumePath", "/x"}, {"MonitorPresence", "yes"}}}};
    for (const QVariant& value : refused) {
        EXPECT_EQ(handleRequest({{"Verb", "WriteVolumeList"}, {"Entries", value}}, context).status,
                  orvane::prefhelper::kBadRequest);
        // A refused request must leave the file byte for byte as it was, so the entries have to be
        // checked before anything is written.
        EXPECT_EQ(readText(file), kept);
    }
}

// The daemon follows the list the helper replaces: a presence watch switched on through the helper
// reaches a running vestryd, which alerts for a volume missing longer than the threshold.
TEST(ClientVerbs, ARunningVestrydFollowsAVolumeListWrittenThroughTheHelper)
{
    TempRoot root;
    const QString sys = root.scratch() + "/sys";
    QDir().mkpath(sys + "/block/sda");
    writeText(sys + "/block/sda/size", "2048\n");
    // An empty mount table means that nothing is mounted, so Backup counts as missing for the
    // whole test.
    writeText(root.scratch() + "/mountinfo", "");
    writeText(root.scratch() + "/systemctl", "#!/bin/sh\nexit 0\n");
    QFile::setPermissions(root.scratch() + "/systemctl", QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    writeText(orvane::paths::vestrydEnableFile(), "");
    const QString alerted = root.scratch() + "/runner-ran";
    // The runner writes its arguments to a file. That the file exists shows that the client was
    // started, and its content shows how.
    writeText(orvane::paths::clientRunner(), "#!/bin/sh\necho \"$@\" > '" + alerted.toUtf8() + "'\n");
    QFile::setPermissions(orvane::paths::clientRunner(), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    // The volume went away an hour ago.
    orvane::plist::writeFile(
        orvane::paths::lastUnmountFile(),
        QVariantMap{{"Backup", QVariantMap{{"com.orvane.vestryd.UnmountedDate",
                                            QDateTime::currentDateTimeUtc().addSecs(-3600)}}}});

    // A failed ASSERT leaves the test at once, so the destructor stops the process. It is declared
    // after the root and so goes first, before the directories it works in.
    struct Daemon : QProcess {
        ~Daemon()
        {
            kill();
            waitForFinished();
        }
    } daemon;
    // Starts from the environment of the test, so that settings already made there reach the
    // daemon, and adds the paths of the faked system files.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("ORVANE_SYSFS", sys);
    env.insert("ORVANE_DEVFS", root.scratch() + "/dev");
    env.insert("ORVANE_MOUNTINFO", root.scratch() + "/mountinfo");
    env.insert("ORVANE_SYSTEMCTL", root.scratch() + "/systemctl");
    env.insert("ORVANE_SYSTEMD_BOOTED", "0"); // the runner is started directly, not as a unit
    daemon.setProcessEnvironment(env);
    daemon.start(QStringLiteral(ORVANE_VESTRYD), {});
    ASSERT_TRUE(daemon.waitForStarted());
    // The journal appearing is taken as the sign that the daemon is up. Writing the list earlier
    // would only test that it reads the file at startup.
    ASSERT_TRUE(spinUntil([] { return QFileInfo::exists(orvane::paths::journalFile()); }, 5000));
    // Gives an unwanted alert time to happen before its absence is checked.
    spinFor(200);
    EXPECT_FALSE(QFileInfo::exists(alerted)) << "nothing is watched yet";

    QVariantMap entry = VolumeList::newEntry("Backup", "/media/Backup");
    // A new entry has its presence watch off. With the watch on and the threshold at its lowest
    // value, the unmount of an hour ago is long enough to alert.
    entry.insert("MonitorPresence", true);
    entry.insert("PresenceThreshold", qint64(1));
    // The request is handled inside the test process, so the daemon can learn of the change only
    // from the replaced file.
    const HelperReply reply = handleRequest({{"Verb", "WriteVolumeList"}, {"Entries", QVariantList{entry}}},
                                            HelperContext::forInstallRoot(root.root));
    ASSERT_TRUE(reply.ok()) << reply.message.toStdString();
    const bool ran = spinUntil([&] { return QFileInfo::exists(alerted); }, 5000);
    // The result is kept in a variable so that the daemon can be stopped first; its error output
    // is then complete for the failure message.
    daemon.terminate();
    daemon.waitForFinished(5000);
    EXPECT_TRUE(ran) << "vestryd did not pick up the new list: "
                     << QString::fromUtf8(daemon.readAllStandardError()).toStdString();
    EXPECT_EQ(readText(alerted), "-F\n");
}

// A volume mounted deep down: its path is cut in the middle (the volume's own folder stays), whole in
// the tool tip, and the window keeps its width.
TEST(OptionsTab, ALongMountPathLeavesTheWindowsWidth)
{
    RunningDaemonPane pane;
    const QString file = orvane::paths::volumeWatchListFile();
    const QString deep =
        QStringLiteral("/media/backups/offsite/archive-2026/a-folder-with-a-long-name-for-the-"
                       "mount/and-another-one-below-it/and-a-third/Old Stick");
    QFile read(file);
    ASSERT_TRUE(read.open(QIODevice::ReadOnly));
    QByteArray bytes = read.readAll();
    // Only the path changes in the stored file. It still ends in the folder "Old Stick", and the
    // volume keeps its name, so the row can be found as before.
    bytes.replace("/media/Old Stick", deep.toUtf8());
    writeText(file, bytes);
    pane.window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(pane.window.get()));
    // Measured after the window is on screen and before the long path is loaded, so it is the
    // width that must not change.
    const int width = pane.window->width();
    // The tab has to be the visible page, or its layout would not be worked out and the position
    // checked at the end would mean nothing.
    pane.window->tabView()->setCurrentIndex(1);
    tab(pane)->refresh();
    const int row = rowNamed(pane, QStringLiteral("Old Stick (Missing)"));
    ASSERT_GE(row, 0);
    tab(pane)->selectRow(row);
    // Lets the event loop run so that pending layout work is done before texts and positions are
    // read.
    spinFor(30);
    QPushButton* path = tab(pane)->volumeOptionPathButton();
    EXPECT_EQ(path->toolTip(), deep);
    EXPECT_NE(path->text(), deep);
    EXPECT_TRUE(path->text().endsWith(QStringLiteral("/Old Stick"))) << path->text().toStdString();
    // The character is the single ellipsis sign, not three dots.
    EXPECT_TRUE(path->text().contains(QChar(0x2026)));
    EXPECT_EQ(pane.window->width(), width);
    // Shortening the text is not enough by itself: the button must also end within its parent.
    EXPECT_LE(path->geometry().right(), path->parentWidget()->width());
}
