#include "OVDeviceNodeJournalUpdater.h"
#include "OVDriveMonitor.h"
#include "Paths.h"
#include "PidLock.h"
#include "PlistFile.h"
#include "PropertyList.h"
#include "TestSupport.h"
#include "TimeZones.h"
#include "Vestryd.h"

#include <QPoint>
#include <QUrl>
#include <QUuid>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace journalkeys;
using orvane::platform::DADisk;

namespace {

// The name is inserted last, so it replaces any DAMediaBSDName already in the description and the
// two cannot disagree.
DADisk disk(const QString& name, QVariantMap description = {})
{
    description.insert("DAMediaBSDName", name);
    return {name, description};
}

// Leaving the path out produces a description without DAVolumePath, which is how these tests
// report a volume that is not mounted.
DADisk volume(const QString& name, const QString& label, const QString& path = {})
{
    QVariantMap description{{"DAVolumeName", label}, {"DAVolumeKind", "hfs"}};
    if (!path.isEmpty())
        description.insert("DAVolumePath", path);
    return disk(name, description);
}

QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class JournalTest : public ::testing::Test {
protected:
    JournalTest()
    {
        updater.setWriteDelay(30);
        updater.setMinuteLength(20);
    }
    QList<QVariantMap> column(const QString& name) { return updater.journal().value(name); }
    QVariantMap written() { return orvane::plist::loadDictionary(orvane::paths::journalFile()).value; }
    void mount(const QString& name, const QString& label, const QString& path)
    {
        updater.diskDescriptionChanged(volume(name, label, path), {"DAVolumePath"});
    }
    void unmount(const QString& name, const QString& label)
    {
        updater.diskDescriptionChanged(volume(name, label), {"DAVolumePath"});
    }

    // Declared ahead of the updater so that it is constructed first and destroyed last; the launch
    // list likewise outlives the updater whose callback appends to it.
    TempRoot root;
    QStringList launched;
    // Takes the place of starting a process: program and arguments are joined with spaces into one
    // string, so a client launch reads as the runner path followed by " -F".
    OVDeviceNodeJournalUpdater updater{{}, [this](const QString& program, const QStringList& arguments) {
                                           launched.append(program + QLatin1Char(' ') + arguments.join(' '));
                                           return true;
                                       }};
};

TEST_F(JournalTest, ADiskThatAppearsMountedIsRecordedAsMounted)
{
    updater.diskAppeared(volume("disk2s1", "Backup", "/Volumes/Backup"));
    updater.diskAppeared(disk("disk10s1", {{"DAVolumePath", "/Volumes/Other"}, {"DAAppearanceTime", 0.0}}));
    updater.diskAppeared(disk("disk1"));
    const QVariantMap record = column("disk2s1").first();
    EXPECT_TRUE(record.contains(kAppearedDate));
    EXPECT_TRUE(record.contains(kMountedDate));
    EXPECT_TRUE(record.contains(kEntryDate));
    EXPECT_EQ(column("disk10s1").first().value(kAppearedDate),
              QDateTime(QDate(2001, 1, 1), QTime(0, 0), orvane::kUtc))
        << "from DAAppearanceTime";
    ASSERT_TRUE(spinUntil([&] { return updater.writesDone() == 1; }));
    const QVariantMap file = written();
    EXPECT_EQ(file.value(kVersion), QStringLiteral("201803121"));
    EXPECT_EQ(file.value(kMountedDevices).toStringList(), (QStringList{"disk2s1", "disk10s1"}));
    EXPECT_EQ(file.value(kCoreStoragePresent), false);
    EXPECT_EQ(file.value(kDevices).toMap().size(), 3);
}

TEST_F(JournalTest, UnmountAndRemountMakeASecondRecord)
{
    updater.diskAppeared(volume("disk2s1", "Backup", "/Volumes/Backup"));
    unmount("disk2s1", "Backup");
    EXPECT_EQ(column("disk2s1").size(), 1);
    EXPECT_TRUE(column("disk2s1").last().contains(kUnmountedDate));
    EXPECT_FALSE(updater.currentlyMountedDeviceIdentifiers().contains("disk2s1"));

    mount("disk2s1", "Backup", "/Volumes/Backup");
    ASSERT_EQ(column("disk2s1").size(), 2);
    // Older records are kept as the file has them: dates to the whole second.
    EXPECT_EQ(column("disk2s1").last().value(kAppearedDate).toDateTime().toSecsSinceEpoch(),
              column("disk2s1").first().value(kAppearedDate).toDateTime().toSecsSinceEpoch());
    EXPECT_TRUE(column("disk2s1").last().contains(kMountedDate));
    EXPECT_FALSE(column("disk2s1").last().contains(kUnmountedDate));
}

TEST_F(JournalTest, RepeatedAndUnknownUnmountsAreLogged)
{
    LogCapture log;
    updater.diskAppeared(volume("disk2s1", "Backup", "/Volumes/Backup"));
    updater.diskUnmounted(volume("disk2s1", "Backup"));
    // Kept for comparison: the repeated unmount must leave the whole record as it was, including
    // the first unmount date, and only add a log line.
    const QVariantMap before = column("disk2s1").last();
    updater.diskUnmounted(volume("disk2s1", "Backup"));
    EXPECT_EQ(column("disk2s1").last(), before);
    EXPECT_TRUE(
        log.contains(QString::fromUtf8("#KeldorMonitoring #vestryd: Volume on disk2s1 is already on file as "
                                       "unmounted (at ")));
    EXPECT_TRUE(log.contains(QString::fromUtf8("but has just unmounted again(!) at ")));
    EXPECT_TRUE(log.lines.last().endsWith(QString::fromUtf8("\u2014changing nothing")));

    // An unmount for an identifier with no record still creates one. It holds the unmount and
    // entry dates, but no appearance or mount date, since neither event was seen.
    updater.diskUnmounted(volume("disk5s1", "Stranger"));
    EXPECT_TRUE(
        log.contains("#KeldorMonitoring #vestryd: Volume on disk5s1 ((null)) has just been unmounted, but we "
                     "didn't already know about it or didn't know it was mounted"));
    const QVariantMap record = column("disk5s1").last();
    EXPECT_TRUE(record.contains(kUnmountedDate));
    EXPECT_TRUE(record.contains(kEntryDate));
    EXPECT_FALSE(record.contains(kAppearedDate));
    EXPECT_FALSE(record.contains(kMountedDate));

    // disk2s1 is on file as unmounted at this point, so the first call is an ordinary mount and
    // the second one is the repeat that gets logged.
    updater.diskMounted(volume("disk2s1", "Backup", "/Volumes/Backup"));
    updater.diskMounted(volume("disk2s1", "Backup", "/Volumes/Backup"));
    EXPECT_TRUE(log.lines.last().contains("is already on file as mounted (at "));
}

// No unmount is reported before the disk vanishes, so the disappearance has to close the mount as
// well. Comparing the two dates for equality requires one timestamp to be used for both.
TEST_F(JournalTest, APulledOutDiskGetsBothDatesAtOnce)
{
    updater.diskAppeared(volume("disk3s1", "Stick", "/Volumes/Stick"));
    updater.diskDisappeared(volume("disk3s1", "Stick", "/Volumes/Stick"));
    const QVariantMap record = column("disk3s1").last();
    EXPECT_EQ(record.value(kUnmountedDate), record.value(kDisappearedDate));
    EXPECT_TRUE(updater.currentDeviceIdentifiers().isEmpty());
    EXPECT_TRUE(updater.currentlyMountedDeviceIdentifiers().isEmpty());

    // With no description at all, the record still gets its DAMediaBSDName from the disk's own
    // name.
    updater.diskDisappeared({"disk9", std::nullopt});
    EXPECT_EQ(column("disk9").last().value("DAMediaBSDName"), QStringLiteral("disk9"));
}

TEST_F(JournalTest, RenamingAMountedVolumeChangesItsNewestRecord)
{
    updater.diskAppeared(volume("disk2s1", "Old", "/Volumes/Old"));
    // Only the name is listed as changed and the path stays the same, so this is neither a mount
    // nor an unmount and must not append a record.
    updater.diskDescriptionChanged(volume("disk2s1", "New", "/Volumes/Old"), {"DAVolumeName"});
    ASSERT_EQ(column("disk2s1").size(), 1);
    EXPECT_EQ(column("disk2s1").last().value("DAVolumeName"), QStringLiteral("New"));
}

// The 300 events arrive back to back, before the delayed write gets a chance to run, and must be
// gathered into one write. The 200 ms wait leaves room for surplus writes to show up in the count.
TEST_F(JournalTest, ABurstOfEventsGivesOneWrite)
{
    for (int i = 0; i < 300; ++i)
        updater.diskAppeared(disk(QStringLiteral("disk%1").arg(i)));
    spinFor(200);
    EXPECT_EQ(updater.writesDone(), 1);
}

// Before the trim disk2s1 has two records, one closed by the unmount and one open, and disk4 has
// only a closed one. Afterwards disk4's key is gone entirely and disk2s1 keeps just the open
// record.
TEST_F(JournalTest, TrimKeepsTheNewestRecordOfPresentDisks)
{
    LogCapture log;
    updater.diskAppeared(volume("disk2s1", "Backup", "/Volumes/Backup"));
    unmount("disk2s1", "Backup");
    mount("disk2s1", "Backup", "/Volumes/Backup");
    updater.diskAppeared(disk("disk4"));
    updater.diskDisappeared(disk("disk4"));
    updater.trimJournal();
    EXPECT_EQ(updater.journal().keys(), QStringList{"disk2s1"});
    EXPECT_EQ(column("disk2s1").size(), 1);
    EXPECT_FALSE(column("disk2s1").last().contains(kUnmountedDate));
    EXPECT_TRUE(updater.writePending());
}

TEST_F(JournalTest, DescriptionsAreMadePropertyListSafe)
{
    // Given in lower case and with braces on purpose: the converted text must be upper case
    // without braces.
    const QUuid uuid = QUuid::fromString(QStringLiteral("{53746f72-6167-11aa-aa11-00306543ecac}"));
    const QVariantMap safe = OVDeviceNodeJournalUpdater::plistSafeDictionaryFromDictionary(
        {{"uuid", uuid},
         {"file", QUrl::fromLocalFile("/Volumes/Backup/")},
         {"web", QUrl("https://example.com/a b")},
         {"emptyString", QString("")},
         {"emptyList", QVariantList{}},
         {"emptyMap", QVariantMap{}},
         {"number", qint64(7)}});
    EXPECT_EQ(safe.value("uuid"), QStringLiteral("53746F72-6167-11AA-AA11-00306543ECAC"));
    // A file URL turns into a plain path and loses its trailing slash, whereas other URLs stay
    // URLs with special characters percent-encoded.
    EXPECT_EQ(safe.value("file"), QStringLiteral("/Volumes/Backup"));
    EXPECT_EQ(safe.value("web"), QStringLiteral("https://example.com/a%20b"));
    // An empty string, list and map all become the word "empty", so a reader of the journal cannot
    // tell afterwards which of the three it was.
    for (const char* key : {"emptyString", "emptyList", "emptyMap"})
        EXPECT_EQ(safe.value(key), QStringLiteral("empty")) << key;
    EXPECT_EQ(safe.value("number"), qint64(7));

    // The comparison is case-sensitive. The upper-case form that the conversion above yields is
    // recognised, the same identifier in lower case is not, and an invalid QVariant gives false.
    // Changing the case in only one of the two places would make them disagree.
    EXPECT_TRUE(OVDeviceNodeJournalUpdater::checkCoreStoragePresent(
        QStringLiteral("53746F72-6167-11AA-AA11-00306543ECAC")));
    EXPECT_FALSE(OVDeviceNodeJournalUpdater::checkCoreStoragePresent(
        QStringLiteral("53746f72-6167-11aa-aa11-00306543ecac")));
    EXPECT_FALSE(OVDeviceNodeJournalUpdater::checkCoreStoragePresent(QVariant()));
}

// Letters are compared as text and runs of digits by value, and a name sorts before longer names
// that begin with it: disk2, disk2s1, disk2s10, then disk10s1. sda10 still precedes sdb because
// the letters decide first.
TEST_F(JournalTest, DeviceIdentifiersSortNumerically)
{
    QStringList names{"disk10s1", "disk2s1", "disk2", "sdb", "sda10", "sda2", "disk2s10"};
    std::sort(names.begin(), names.end(), OVDeviceNodeJournalUpdater::compareDeviceIdentifiers);
    EXPECT_EQ(names, (QStringList{"disk2", "disk2s1", "disk2s10", "disk10s1", "sda2", "sda10", "sdb"}));
}

TEST_F(JournalTest, AnExistingJournalIsContinuedAndAbsentDisksClosed)
{
    // disk1 has a record without dates and disk7 one that is still mounted, as if the daemon had
    // stopped while both were attached.
    orvane::plist::writeFile(
        orvane::paths::journalFile(),
        QVariantMap{
            {kDevices, QVariantMap{{"disk1", QVariantList{QVariantMap{{"DAMediaBSDName", "disk1"}}}},
                                   {"disk7", QVariantList{QVariantMap{
                                                 {"DAMediaBSDName", "disk7"},
                                                 {kMountedDate, QDateTime::currentDateTimeUtc()}}}}}}});
    updater.loadExistingJournal();
    EXPECT_EQ(updater.recommendedExitStatus(), 0);
    // Only disk1 is reported as present. This has to happen between loading and writing, because
    // by the end of the write a loaded disk that was not seen again, here disk7, has been given
    // unmount and disappearance dates.
    updater.diskAppeared(disk("disk1"));
    updater.writeJournalToFile();
    // The loaded record is kept and the new appearance is appended after it, so history from
    // before the restart survives.
    EXPECT_EQ(column("disk1").size(), 2);
    EXPECT_FALSE(column("disk1").last().contains(kDisappearedDate));
    const QVariantMap closed = column("disk7").last();
    EXPECT_TRUE(closed.contains(kUnmountedDate));
    EXPECT_TRUE(closed.contains(kDisappearedDate));
}

// Older records are kept as the XML they are written as: the file must be what encoding the whole
// journal as one tree gives, byte for byte, for a journal read from a file and for one grown by
// events (records closed, remounted, trimmed and a record no property list can carry).
TEST_F(JournalTest, TheFileIsTheEncodingOfTheWholeJournal)
{
    const QDateTime date = QDateTime::fromSecsSinceEpoch(1797000000, Qt::UTC);
    QVariantMap devices;
    for (int device = 0; device < 30; ++device) {
        QVariantList column;
        for (int record = 0; record < device % 4; ++record)
            column.append(
                QVariantMap{{"DAMediaBSDName", QStringLiteral("disk%1").arg(device)},
                            {"DAVolumeName", QStringLiteral("Ba<ck>up & \u00e9 %1").arg(record)},
                            {"DAMediaSize", qint64(500107862016)},
                            {"DAAppearanceTime", 819100000.25 + record},
                            {"Nested", QVariantMap{{"List", QVariantList{1, true, QByteArray("x")}}}},
                            {kEntryDate, date},
                            {kDisappearedDate, date}});
        devices.insert(QStringLiteral("disk%1").arg(device), column);
    }
    const QVariantMap tree{{kVersion, kVersionValue},
                           {kDevices, devices},
                           {kMountedDevices, QVariantList()},
                           {kCoreStoragePresent, false}};
    const QByteArray original = *orvane::plist::toXml(tree);
    writeText(orvane::paths::journalFile(), original);
    updater.loadExistingJournal();
    updater.writeJournalToFile();
    EXPECT_EQ(fileBytes(orvane::paths::journalFile()), original);

    const auto encodesToItself = [] {
        const QByteArray file = fileBytes(orvane::paths::journalFile());
        const orvane::plist::ReadResult read = orvane::plist::readBytes(file);
        return read.ok() && orvane::plist::toXml(read.value) == file;
    };
    for (int round = 0; round < 3; ++round) {
        updater.diskAppeared(volume("disk3", "Backup", "/Volumes/Backup"));
        unmount("disk3", "Backup");
        mount("disk3", "Backup", "/Volumes/Backup");
        updater.diskDisappeared(disk("disk3"));
        updater.diskAppeared(disk("disk40"));
    }
    updater.writeJournalToFile();
    EXPECT_TRUE(encodesToItself());
    EXPECT_EQ(column("disk3").size(), 3 + 3 * 2);
    EXPECT_EQ(column("disk40").size(), 3);

    // A record no property list can carry fails every write, older or not, until trimmed away.
    updater.diskAppeared(disk("disk41", {{"Where", QPoint(1, 2)}}));
    updater.diskAppeared(disk("disk41"));
    const QByteArray before = fileBytes(orvane::paths::journalFile());
    updater.writeJournalToFile();
    EXPECT_EQ(updater.recommendedExitStatus(), kExProtocol);
    EXPECT_EQ(fileBytes(orvane::paths::journalFile()), before);
    updater.trimJournal();
    updater.writeJournalToFile();
    EXPECT_EQ(updater.recommendedExitStatus(), kExOK);
    EXPECT_TRUE(encodesToItself());
    EXPECT_EQ(updater.journal().keys(), QStringList({"disk40", "disk41"}));
}

// A journal that does not exist is a normal first start with status 0. Content that cannot be
// parsed or has the wrong shape gives 65, and a path that cannot be read as a file gives 66.
TEST_F(JournalTest, LoaderStatuses)
{
    struct Case {
        const char* name;
        // Puts the journal path into the state under test; it receives the path because the cases
        // are captureless lambdas.
        std::function<void(const QString&)> make;
        int status;
    };
    const QString path = orvane::paths::journalFile();
    const Case cases[] = {
        {"missing", [](const QString&) {}, 0},
        {"garbage", [](const QString& p) { writeText(p, "\x01\x02garbage"); }, 65},
        {"truncated",
         [](const QString& p) { writeText(p, "<?xml version=\"1.0\"?><plist><dict><key>Devices"); }, 65},
        {"array root", [](const QString& p) { orvane::plist::writeFile(p, QVariantList{}); }, 65},
        {"devices not a dict",
         [](const QString& p) {
             orvane::plist::writeFile(p, QVariantMap{{"Devices", "x"}});
         },
         65},
        {"column not an array",
         [](const QString& p) {
             orvane::plist::writeFile(p, QVariantMap{{"Devices", QVariantMap{{"d", "x"}}}});
         },
         65},
        {"unreadable", [](const QString& p) { QDir().mkpath(p); }, 66},
    };
    const QDir folder(orvane::paths::localInfoFolder());
    const QStringList asideFilter{QStringLiteral("vestryd.plist.bad-*")};
    for (const Case& c : cases) {
        // The previous case may have left a file or a folder at the path, so both kinds of removal
        // are tried and the one that does not apply does nothing. Copies set aside earlier are
        // cleared too, otherwise the later count of exactly one would include them.
        QFile::remove(path);
        QDir(path).removeRecursively();
        for (const QString& aside : folder.entryList(asideFilter, QDir::AllEntries | QDir::System)) {
            QFile::remove(folder.filePath(aside));
            QDir(folder.filePath(aside)).removeRecursively();
        }
        c.make(path);
        const QByteArray before = readText(path);
        LogCapture log;
        // Exit status and journal belong to the updater object, so each case gets a new one
        // instead of inheriting the previous result.
        OVDeviceNodeJournalUpdater fresh;
        fresh.loadExistingJournal();
        EXPECT_EQ(fresh.recommendedExitStatus(), c.status) << c.name;
        EXPECT_TRUE(fresh.journal().isEmpty()) << c.name;
        if (c.status == 0) {
            EXPECT_TRUE(log.lines.isEmpty()) << c.name;
            continue;
        }
        // What could not be used is kept beside the journal, and both facts are logged.
        const QStringList kept = folder.entryList(asideFilter, QDir::AllEntries | QDir::System);
        // Asserted rather than expected because the lines below take the first entry, which an
        // empty list does not have.
        ASSERT_EQ(kept.size(), 1) << c.name;
        EXPECT_FALSE(QFileInfo::exists(path)) << c.name;
        EXPECT_EQ(readText(folder.filePath(kept.first())), before) << c.name;
        EXPECT_TRUE(log.contains("kept the device node journal file it could not use as " +
                                 folder.filePath(kept.first())))
            << c.name;
        // The path is a folder in this case, so reading it fails with EISDIR. The expected number
        // and text are built from the platform's own errno and strerror, which keeps the test
        // independent of their values and wording.
        if (c.status == 66) {
            EXPECT_TRUE(log.contains("could not read existing device node journal file: NSPOSIXErrorDomain " +
                                     QString::number(EISDIR) + ": " +
                                     QString::fromLocal8Bit(strerror(EISDIR))))
                << log.lines.join('\n').toStdString();
        }
    }
}

TEST_F(JournalTest, WriteFailuresSetTheirStatusAndKeepTheLastGoodFile)
{
    LogCapture log;
    // A QPoint has no property list form, and it sits inside a nested map, out of sight of a check
    // of top-level values. The write fails as a whole: status 76, the journal dumped to the log
    // and no file created.
    updater.diskAppeared(disk("disk1", {{"nested", QVariantMap{{"point", QPoint(1, 2)}}}}));
    updater.writeJournalToFile();
    EXPECT_EQ(updater.recommendedExitStatus(), 76);
    EXPECT_TRUE(log.contains("#KeldorMonitoring #vestryd device node journal array follows:"));
    EXPECT_FALSE(QFileInfo::exists(orvane::paths::journalFile()));

    OVDeviceNodeJournalUpdater other;
    other.diskAppeared(disk("disk1"));
    QDir().mkpath(orvane::paths::journalFile()); // a folder where the file belongs
    other.writeJournalToFile();
    EXPECT_EQ(other.recommendedExitStatus(), 73);
    // Once the obstacle is gone, the next successful write sets the status back to 0, so the
    // status describes the latest write and does not stick after a failure.
    QDir(orvane::paths::journalFile()).removeRecursively();
    other.writeJournalToFile();
    EXPECT_EQ(other.recommendedExitStatus(), 0);
}

// ---- presence watch

class PresenceTest : public JournalTest {
protected:
    void watch(const QVariantList& elements)
    {
        orvane::plist::writeFile(orvane::paths::volumeWatchListFile(), elements);
        monitor.parsePlist();
    }
    static QVariantMap element(const QString& name, const QString& path, bool on, const QVariant& minutes)
    {
        return {{"VolumeName", name},
                {"VolumePath", path},
                {"MonitorPresence", on},
                {"PresenceThreshold", minutes}};
    }
    QVariantMap lastUnmounts()
    {
        return orvane::plist::loadDictionary(orvane::paths::lastUnmountFile()).value;
    }
    // The last-unmount record a daemon that was stopped an hour ago left behind.
    static void unmountedAnHourAgo(const QString& name, const QString& disk)
    {
        orvane::plist::writeFile(
            orvane::paths::lastUnmountFile(),
            QVariantMap{
                {name, QVariantMap{{"DAMediaBSDName", disk},
                                   {kUnmountedDate, QDateTime::currentDateTimeUtc().addSecs(-3600)}}}});
    }

    // The updater is a member of the base fixture, not a heap object, so the shared pointer gets a
    // deleter that does nothing. Base members are destroyed after those of this class, so the
    // updater outlives the monitor that uses it.
    std::shared_ptr<OVDeviceNodeJournalUpdater> shared{&updater, [](OVDeviceNodeJournalUpdater*) {}};
    OVDriveMonitor monitor{shared};
};

TEST_F(PresenceTest, AVolumeMissingTooLongRunsTheClientOnce)
{
    LogCapture log;
    watch({element("Backup", "/Volumes/Backup", true, 2)});
    updater.diskAppeared(volume("disk2s1", "Backup", "/Volumes/Backup"));
    unmount("disk2s1", "Backup");
    // The last-unmount entry must already be on disk here, before any waiting, and is keyed by
    // volume name with the device identifier inside.
    EXPECT_EQ(lastUnmounts().value("Backup").toMap().value("DAMediaBSDName"), QStringLiteral("disk2s1"));
    ASSERT_TRUE(spinUntil([&] { return launched.size() == 1; }));
    // The threshold was 2 test minutes, or 40 ms, so another 100 ms would be enough for a repeated
    // launch to appear.
    spinFor(100);
    EXPECT_EQ(launched, QStringList{orvane::paths::clientRunner() + " -F"});
    EXPECT_TRUE(log.contains("Drive missing for too long... alerting..."));
}

TEST_F(PresenceTest, RemountingAtTheWatchedPathCancels)
{
    watch({element("Backup", "/Volumes/Backup", true, "5 minutes")});
    updater.diskAppeared(volume("disk2s1", "Backup", "/Volumes/Backup"));
    unmount("disk2s1", "Backup");
    mount("disk2s1", "Backup", "/Volumes/Backup");
    EXPECT_FALSE(lastUnmounts().contains("Backup"));
    // Five test minutes are 100 ms, so 200 ms without a launch shows the timer was cancelled and
    // not merely still running.
    spinFor(200);
    EXPECT_TRUE(launched.isEmpty());

    unmount("disk2s1", "Backup");
    // Same device and same name, but not the watched path, so the volume still counts as missing
    // and the second timer runs out.
    mount("disk2s1", "Backup", "/Volumes/Elsewhere");
    EXPECT_TRUE(spinUntil([&] { return launched.size() == 1; })) << "another path does not cancel";
}

// The second unmount starts its own timer instead of replacing the first. A threshold of 0 still
// goes through a timer, which is why both can be counted before either has fired.
TEST_F(PresenceTest, TwoUnmountsRunTheClientTwice)
{
    watch({element("Backup", "/Volumes/Backup", true, 0)});
    updater.diskAppeared(volume("disk2s1", "Backup", "/Volumes/Backup"));
    unmount("disk2s1", "Backup");
    unmount("disk2s1", "Backup");
    EXPECT_EQ(updater.runningTimerCount("Backup"), 2);
    EXPECT_TRUE(spinUntil([&] { return launched.size() == 2; }));
}

TEST_F(PresenceTest, SwitchingOffCancelsButDeletingDoesNot)
{
    watch({element("Backup", "/Volumes/Backup", true, 3)});
    updater.diskAppeared(volume("disk2s1", "Backup", "/Volumes/Backup"));
    unmount("disk2s1", "Backup");
    // Turning MonitorPresence off cancels the timer already running; its 60 ms would otherwise end
    // well within the 150 ms wait.
    watch({element("Backup", "/Volumes/Backup", false, 3)});
    spinFor(150);
    EXPECT_TRUE(launched.isEmpty());

    watch({element("Backup", "/Volumes/Backup", true, 3)});
    mount("disk2s1", "Backup", "/Volumes/Backup");
    unmount("disk2s1", "Backup");
    // Dropping the entry from the list is not the same as switching it off: the timer started by
    // the unmount just before keeps running and still launches the client.
    watch({});
    EXPECT_TRUE(spinUntil([&] { return launched.size() == 1; }));
}

TEST_F(PresenceTest, APulledOutDiskAndIgnoredElementsStartNothing)
{
    // Of the three elements only the first sets up a watch. The second has no MonitorPresence key
    // and the third is not a dictionary; both are passed over without upsetting the rest of the
    // list.
    watch({element("Backup", "/Volumes/Backup", true, 0),
           QVariantMap{{"VolumeName", "Other"}, {"VolumePath", "/Volumes/Other"}, {"PresenceThreshold", 0}},
           QVariant(QStringLiteral("not a dictionary"))});
    updater.diskAppeared(volume("disk2s1", "Backup", "/Volumes/Backup"));
    // The disk vanishes with no unmount reported first. Unlike an unmount this starts no timer,
    // even with a threshold of 0.
    updater.diskDisappeared(volume("disk2s1", "Backup", "/Volumes/Backup"));
    updater.diskAppeared(volume("disk3s1", "Other", "/Volumes/Other"));
    unmount("disk3s1", "Other");
    spinFor(100);
    EXPECT_TRUE(launched.isEmpty());

    orvane::plist::writeFile(orvane::paths::volumeWatchListFile(), QVariantMap{});
    monitor.parsePlist(); // an empty dictionary is a list without watches
}

TEST_F(PresenceTest, AVolumeAlreadyMissingAtLoadIsAlertedOncePerAbsence)
{
    unmountedAnHourAgo("Backup", "disk2s1");
    watch({element("Backup", "/Volumes/Backup", true, 5)});
    EXPECT_TRUE(spinUntil([&] { return launched.size() == 1; }));
    EXPECT_TRUE(lastUnmounts().value("Backup").toMap().contains(kAlertedDate)) << "remembered";

    // The list rewritten, and a restart (a fresh updater): the same absence is not alerted again.
    watch({element("Backup", "/Volumes/Backup", true, 5)});
    // Shares nothing with the fixture's updater except the files on disk, so the alert date stored
    // there is the only thing that can hold back a second launch. It appends to the same list,
    // where an unwanted launch would show.
    OVDeviceNodeJournalUpdater restarted{{}, [this](const QString& program, const QStringList&) {
                                             launched.append(program);
                                             return true;
                                         }};
    restarted.setMinuteLength(20);
    restarted.modifyWatchPresenceForDriveName("Backup", "/Volumes/Backup", true, 5);
    spinFor(200);
    EXPECT_EQ(launched.size(), 1);

    // A new absence is a new count.
    updater.diskAppeared(volume("disk2s1", "Backup", "/Volumes/Backup"));
    EXPECT_FALSE(lastUnmounts().contains("Backup")) << "back at its watched path";
    unmount("disk2s1", "Backup");
    EXPECT_TRUE(spinUntil([&] { return launched.size() == 2; }));
}

TEST_F(PresenceTest, AVolumeBackWhileTheDaemonWasDownLosesItsStaleRecord)
{
    unmountedAnHourAgo("Backup", "disk2s1");
    watch({element("Backup", "/Volumes/Backup", true, 5)});
    // Must be checked before any waiting: the hour of absence is already over the threshold, so
    // the timer would fire as soon as it got the chance.
    EXPECT_EQ(updater.runningTimerCount("Backup"), 1);
    // What a start reports first: every present disk, this one already mounted.
    updater.diskAppeared(volume("disk2s1", "Backup", "/Volumes/Backup"));
    EXPECT_FALSE(lastUnmounts().contains("Backup"));
    // The appearance has to cancel the timer as well as remove the entry, since a timer left
    // running would alert for a volume that is present.
    EXPECT_EQ(updater.runningTimerCount("Backup"), 0);
    spinFor(150);
    EXPECT_TRUE(launched.isEmpty());
}

TEST_F(PresenceTest, AnUnlabelledVolumeIsAlertedUnderTheNameItHadWhileMounted)
{
    // Named after its mount point while mounted; the unmount report carries no name at all.
    watch({element("usbstick", "/media/usbstick", true, 1)});
    updater.diskAppeared(disk("sdb1", {{"DAVolumeName", "usbstick"}, {"DAVolumePath", "/media/usbstick"}}));
    // Both keys are listed as changed and the new description has neither. The journal must keep
    // the old name, because the last-unmount entry and the watch are looked up by it; taking over
    // the missing name would lose the alert.
    updater.diskDescriptionChanged(disk("sdb1"), {"DAVolumePath", "DAVolumeName"});
    EXPECT_EQ(column("sdb1").last().value("DAVolumeName"), QStringLiteral("usbstick"));
    EXPECT_EQ(lastUnmounts().value("usbstick").toMap().value("DAMediaBSDName"), QStringLiteral("sdb1"));
    EXPECT_TRUE(spinUntil([&] { return launched.size() == 1; }));
}

TEST_F(PresenceTest, AThresholdBeyondWhatOneTimerHoldsWaitsForItsDeadline)
{
    // 50,000 minutes is more than 2^31 ms: the old single timer fired after 24.86 days. Real
    // minutes here, on an injected clock that the test moves; the timer checks it every 5 ms.
    qint64 clock = 1'000'000;
    // The callback reads the local variable by reference, so adding to it moves the updater's time
    // forward.
    updater.setClock([&] { return clock; });
    updater.setLongestTimerStep(5);
    // At 60,000 ms per minute the deadline is 50,000 × 60,000 = 3,000,000,000 ms after the
    // unmount, beyond the 32-bit maximum of 2,147,483,647.
    updater.setMinuteLength(60'000);
    watch({element("Archive", "/Volumes/Archive", true, 50000)});
    updater.diskAppeared(volume("disk4s1", "Archive", "/Volumes/Archive"));
    unmount("disk4s1", "Archive");
    clock += qint64(INT32_MAX) + 1000; // past the largest 32-bit millisecond count
    spinFor(60);
    EXPECT_TRUE(launched.isEmpty()) << "not at 24.86 days";
    // Takes back the earlier step, so the total moved is exactly 49,999 × 60,000 = 2,999,940,000
    // ms. The last 60,000 ms added below reach the deadline.
    clock += qint64(49'999) * 60'000 - qint64(INT32_MAX) - 1000; // one minute short
    spinFor(60);
    EXPECT_TRUE(launched.isEmpty());
    clock += 60'000;
    EXPECT_TRUE(spinUntil([&] { return launched.size() == 1; })) << "at 50,000 minutes";
}

TEST(VestrydPidFile, AFileNobodyHoldsIsTakenOverAndAHeldOneRefuses)
{
    TempRoot root;
    LogCapture log;
    const QString path = orvane::paths::vestrydPidFile();
    // Left by a daemon killed with -9 a moment ago: no lock on it, whatever its age.
    writeText(path, "123\n");
    ASSERT_EQ(chmod(QFile::encodeName(path).constData(), 0666), 0);
    orvane::platform::FileDescriptor fd;
    ASSERT_TRUE(takePidFile(path, fd));
    EXPECT_TRUE(log.contains("Detected leftover PID file from previous vestryd process 123"));
    EXPECT_EQ(readText(path), QByteArray::number(getpid()) + "\n");
    struct stat info {};
    ASSERT_EQ(stat(QFile::encodeName(path).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u);
    EXPECT_TRUE(orvane::platform::pidFileIsHeld(path));

    // Held (another open file description counts as another process for flock).
    orvane::platform::FileDescriptor second;
    EXPECT_FALSE(takePidFile(path, second));
    EXPECT_TRUE(log.contains("Detected already running vestryd process; exiting"));
    EXPECT_EQ(readText(path), QByteArray::number(getpid()) + "\n") << "left untouched";
    fd.close();
    EXPECT_FALSE(orvane::platform::pidFileIsHeld(path));
    ASSERT_TRUE(takePidFile(path, second)) << "released: taken over";
}

TEST(VestrydPidFile, APlantedLinkIsNotFollowed)
{
    TempRoot root;
    LogCapture log;
    const QString sentinel = root.scratch() + "/sentinel";
    writeText(sentinel, "keep me");
    for (const QString& target : {sentinel, root.scratch() + "/absent"}) {
        QFile::remove(orvane::paths::vestrydPidFile());
        ASSERT_TRUE(QFile::link(target, orvane::paths::vestrydPidFile()));
        orvane::platform::FileDescriptor fd;
        EXPECT_FALSE(takePidFile(orvane::paths::vestrydPidFile(), fd));
        EXPECT_TRUE(log.contains("Could not exclusively open PID file: "));
    }
    EXPECT_EQ(readText(sentinel), QByteArray("keep me"));
    EXPECT_FALSE(QFileInfo::exists(root.scratch() + "/absent"));
}

TEST(VestrydRunner, UnderSystemdTheRunnerIsATransientServiceElseADetachedChild)
{
    // A stand-in systemd-run and a stand-in runner, each recording its arguments.
    TempRoot root;
    const QString standIn = root.scratch() + "/systemd-run";
    const QString recorded = root.scratch() + "/systemd-run.args";
    // Writes one argument per line, so the test can split them again without confusing spaces
    // inside an argument with separators.
    writeText(standIn, "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > '" + recorded.toUtf8() + "'\n");
    const QString runnerRecord = root.scratch() + "/runner.args";
    writeText(orvane::paths::clientRunner(), "#!/bin/sh\necho \"$@\" > '" + runnerRecord.toUtf8() + "'\n");
    for (const QString& script : {standIn, orvane::paths::clientRunner()})
        QFile::setPermissions(script, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    qputenv("ORVANE_SYSTEMD_RUN", standIn.toUtf8());
    // A failed ASSERT returns from the test at once, so the variables are unset by a destructor;
    // otherwise they would leak into later tests in the same process.
    struct Restore {
        ~Restore()
        {
            qunsetenv("ORVANE_SYSTEMD_RUN");
            qunsetenv("ORVANE_SYSTEMD_BOOTED");
        }
    } restore;

    qputenv("ORVANE_SYSTEMD_BOOTED", "1");
    // Built without a launcher callback, so the real launch code runs here.
    OVDeviceNodeJournalUpdater updater;
    updater.alertForDriveMissing("Backup");
    // Waits for the last argument and not just for the file, since the script may still be writing
    // when the file first appears.
    ASSERT_TRUE(spinUntil([&] { return readText(recorded).endsWith("-F\n"); }, 5000));
    const QStringList arguments = QString::fromUtf8(readText(recorded)).split('\n', Qt::SkipEmptyParts);
    ASSERT_GE(arguments.size(), 6);
    EXPECT_EQ(arguments.mid(0, 3), (QStringList{"--no-block", "--collect", "--quiet"}));
    EXPECT_TRUE(arguments.at(3).startsWith("--unit=com.orvane.RunClient-")) << arguments.at(3).toStdString();
    EXPECT_TRUE(arguments.at(3).endsWith(".service"));
    // A transient service does not inherit the daemon's environment, so the root has to be handed
    // over explicitly or the runner would look in a different place.
    EXPECT_TRUE(arguments.contains("--setenv=ORVANE_ROOT=" + root.root)) << "the install root goes along";
    // The "--" ends systemd-run's own options, so what follows is taken as the command and its -F
    // is not read as an option.
    EXPECT_EQ(arguments.mid(arguments.size() - 3), (QStringList{"--", orvane::paths::clientRunner(), "-F"}));
    EXPECT_FALSE(QFileInfo::exists(runnerRecord)) << "systemd starts the runner, not the daemon";

    // Removed so that the check at the end can show the second launch bypassed systemd-run. The
    // same updater is reused, so the booted setting is read for each launch.
    QFile::remove(recorded);
    qputenv("ORVANE_SYSTEMD_BOOTED", "0");
    updater.alertForDriveMissing("Backup");
    ASSERT_TRUE(spinUntil([&] { return readText(runnerRecord) == "-F\n"; }, 5000));
    EXPECT_FALSE(QFileInfo::exists(recorded));
}

// The daemon starts the runner as root by its path: a runner another user could have put in place or
// changed is never started, and the log says why.
TEST(VestrydRunner, ARunnerAnotherUserCouldChangeIsNotStarted)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "ownership needs root";
    struct Case {
        const char* name;
        std::function<QString(const TempRoot&)> spoil; // returns what the log must name
    };
    // The three cases spoil the runner file, the install root and the folder above it, so the
    // check has to cover the whole way up and not only the file. The log must name the exact path
    // at fault.
    const Case cases[] = {
        {"runner belongs to a user",
         [](const TempRoot&) {
             EXPECT_EQ(chown(QFile::encodeName(orvane::paths::clientRunner()).constData(), 65534, 65534), 0);
             return orvane::paths::clientRunner() + " is not owned by the administrator";
         }},
        {"install root writable by others",
         [](const TempRoot& root) {
             EXPECT_EQ(chmod(QFile::encodeName(root.root).constData(), 0777), 0);
             return root.root + " can be written by others";
         }},
        {"install root lies in a user's folder",
         [](const TempRoot& root) {
             EXPECT_EQ(chown(QFile::encodeName(root.scratch()).constData(), 65534, 65534), 0);
             return root.scratch() + " belongs to user id 65534";
         }},
    };
    struct Restore {
        ~Restore()
        {
            qunsetenv("ORVANE_SYSTEMD_RUN");
            qunsetenv("ORVANE_SYSTEMD_BOOTED");
        }
    } restore;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own tree, so the ownership or mode changed by one cannot cause the
        // refusal expected of the next.
        TempRoot root;
        const QString standIn = root.scratch() + "/systemd-run";
        const QString recorded = root.scratch() + "/systemd-run.args";
        writeText(standIn, "#!/bin/sh\necho \"$@\" > '" + recorded.toUtf8() + "'\n");
        const QString runnerRecord = root.scratch() + "/runner.args";
        writeText(orvane::paths::clientRunner(),
                  "#!/bin/sh\necho \"$@\" > '" + runnerRecord.toUtf8() + "'\n");
        // Group and others get no write permission, which leaves the change made by spoil as the
        // only reason to refuse.
        for (const QString& script : {standIn, orvane::paths::clientRunner()})
            QFile::setPermissions(script, QFileDevice::ReadOwner | QFileDevice::ExeOwner |
                                              QFileDevice::ReadOther | QFileDevice::ExeOther);
        qputenv("ORVANE_SYSTEMD_RUN", standIn.toUtf8());
        const QString named = c.spoil(root);
        OVDeviceNodeJournalUpdater updater;
        // Both ways of starting, through systemd and as a detached child, must refuse. The log
        // capture is created anew for each, so each has to give its own reason.
        for (const char* booted : {"1", "0"}) {
            qputenv("ORVANE_SYSTEMD_BOOTED", booted);
            LogCapture log;
            updater.alertForDriveMissing("Backup");
            EXPECT_TRUE(log.contains("Not starting " + orvane::paths::clientRunner() + ": " + named))
                << log.lines.join('\n').toStdString();
        }
        // A launched script would run in another process and need a moment to write its record, so
        // checking at once could miss it.
        spinFor(200);
        EXPECT_FALSE(QFileInfo::exists(recorded));
        EXPECT_FALSE(QFileInfo::exists(runnerRecord));
    }
}
