/*
 * Exercises the preference store against real plist files in a temporary home: defaults, round
 * trips, unreadable files, merging with other writers, locking, loose types and folder ownership.
 * Each test creates its TempRoot first, because the store's folder lies under that root's home. A
 * store reads its file when it is built, keeps changes in memory and puts them on disk in
 * synchronize(), whose result tells whether the save worked. The tests therefore check both sides,
 * what a store answers and what the file holds afterwards.
 */
#include "PreferenceStore.h"
#include "PlistFile.h"
#include "PropertyList.h"
#include "SafeFiles.h"
#include "TestSupport.h"
#include "TimeZones.h"

#include <atomic>
#include <optional>
#include <thread>
#include <unistd.h>

TEST(PreferenceStore, UnsetValuesReadAsTheDefaults)
{
    TempRoot root;
    PreferenceStore store(QStringLiteral("com.orvane.test"));
    EXPECT_FALSE(store.boolForKey(QStringLiteral("ShowUnsupportedDrives")));
    EXPECT_EQ(store.integerForKey(QStringLiteral("CustomErrorCountValue")), 0);
    // A date has no zero to fall back on, so an unset one comes back as an invalid QDateTime,
    // which callers have to test for.
    EXPECT_FALSE(store.dateForKey(QStringLiteral("/dev/sda_TestEndTime")).isValid());
}

TEST(PreferenceStore, KeepsKeysVerbatimAcrossInstances)
{
    TempRoot root;
    const QDateTime when(QDate(2026, 12, 16), QTime(10, 0), orvane::kUtc);
    {
        // The first store lives in a block of its own, so the second one below can know the values
        // only from the file.
        PreferenceStore store(QStringLiteral("com.orvane.test"));
        store.setBool(QStringLiteral("IgnoreAttribute190"), true);
        store.setInteger(QStringLiteral("WD-123/x_LastErrorCount"), -7);
        store.setDate(QStringLiteral("/dev/sda_TestEndTime"), when);
        // Set and removed before the save: the key must not reach the file at all.
        store.setInteger(QStringLiteral("gone"), 1);
        store.removeObjectForKey(QStringLiteral("gone"));
        ASSERT_TRUE(store.synchronize());
    }
    EXPECT_EQ(PreferenceStore::folder(), root.home + QStringLiteral("/.config/orvane"));
    PreferenceStore again(QStringLiteral("com.orvane.test"));
    EXPECT_EQ(again.filePath(), root.home + QStringLiteral("/.config/orvane/com.orvane.test.plist"));
    EXPECT_TRUE(again.boolForKey(QStringLiteral("IgnoreAttribute190")));
    // The slash in the key is neither a path nor a nesting separator, and the sign survives the
    // file.
    EXPECT_EQ(again.integerForKey(QStringLiteral("WD-123/x_LastErrorCount")), -7);
    EXPECT_EQ(again.dateForKey(QStringLiteral("/dev/sda_TestEndTime")), when);
    EXPECT_FALSE(again.contains(QStringLiteral("gone")));
}

TEST(PreferenceStore, AFileThatCannotBeParsedIsUsedAsDefaultsAndNeverRewritten)
{
    TempRoot root;
    QDir().mkpath(PreferenceStore::folder());
    const QString path = PreferenceStore::folder() + QStringLiteral("/com.orvane.test.plist");
    // The administrator's thresholds with one typo.
    const QByteArray typo = "<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><dict>"
                            "<key>CustomErrorCountValue</key><integer>5</integr></dict></plist>\n";
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    // The first case is well formed up to the wrong closing tag, the second is no XML at all; both
    // must end the same way.
    for (const Case& c : {Case{"typo", typo}, Case{"garbage", "\x01\x02 not a plist"}}) {
        SCOPED_TRACE(c.name);
        writeText(path, c.bytes);
        LogCapture log;
        PreferenceStore store(QStringLiteral("com.orvane.test"));
        // The reason is logged while the store is built, before any value is asked for.
        EXPECT_EQ(log.lines.size(), 1);
        // Not 5, although that number stands before the typo: nothing is taken from a file that
        // parses only in part.
        EXPECT_EQ(store.integerForKey(QStringLiteral("CustomErrorCountValue")), 0);
        // Gives synchronize() a change to save, so its refusal is put to the test.
        store.setBool(QStringLiteral("IgnoreAttribute190"), true);
        EXPECT_FALSE(store.synchronize());
        EXPECT_FALSE(store.synchronize());
        EXPECT_EQ(readText(path), c.bytes);
        EXPECT_EQ(log.lines.size(), 2); // the reason once, and once that nothing was saved
    }
}

TEST(PreferenceStore, WritesOnlyItsOwnChangesOntoTheFileAsItIsNow)
{
    TempRoot root;
    QDir().mkpath(PreferenceStore::folder());
    const QString path = PreferenceStore::folder() + QStringLiteral("/com.orvane.test.plist");
    ASSERT_TRUE(
        orvane::plist::writeFile(path, QVariantMap{{QStringLiteral("CustomErrorCountValue"), qint64(5)},
                                                   {QStringLiteral("old_LastErrorCount"), qint64(1)}}));
    // Both stores load the file here and hold 5 for the threshold; neither sees the 9 written next
    // until it saves.
    PreferenceStore first(QStringLiteral("com.orvane.test"));
    PreferenceStore overlapping(QStringLiteral("com.orvane.test"));

    // Meanwhile the administrator changes a threshold and adds a key.
    ASSERT_TRUE(
        orvane::plist::writeFile(path, QVariantMap{{QStringLiteral("CustomErrorCountValue"), qint64(9)},
                                                   {QStringLiteral("old_LastErrorCount"), qint64(1)},
                                                   {QStringLiteral("ShowUnsupportedDrives"), true}}));
    first.setInteger(QStringLiteral("A_LastErrorCount"), 3);
    first.removeObjectForKey(QStringLiteral("old_LastErrorCount"));
    // Setting a value the store already holds changes nothing.
    first.setInteger(QStringLiteral("CustomErrorCountValue"), 5);
    ASSERT_TRUE(first.synchronize());
    // This store loaded the file before the first one saved. Writing its whole memory would lose
    // A_LastErrorCount and bring old_LastErrorCount back; only its one change may go onto the
    // current file.
    overlapping.setInteger(QStringLiteral("B_LastErrorCount"), 4);
    ASSERT_TRUE(overlapping.synchronize());

    const QVariantMap expected{{QStringLiteral("CustomErrorCountValue"), qint64(9)},
                               {QStringLiteral("ShowUnsupportedDrives"), true},
                               {QStringLiteral("A_LastErrorCount"), qint64(3)},
                               {QStringLiteral("B_LastErrorCount"), qint64(4)}};
    // Compares the whole map, so a removed key that came back fails the test just as a lost one
    // does.
    EXPECT_EQ(orvane::plist::loadDictionary(path).value, expected);
    // After a write the store sees what the file holds.
    EXPECT_EQ(overlapping.integerForKey(QStringLiteral("A_LastErrorCount")), 3);
    EXPECT_EQ(overlapping.integerForKey(QStringLiteral("CustomErrorCountValue")), 9);
}

TEST(PreferenceStore, AWriteWaitsForTheLockOfAnotherRun)
{
    TempRoot root;
    PreferenceStore store(QStringLiteral("com.orvane.test"));
    store.setInteger(QStringLiteral("count"), 1);
    // The lock file sits beside the plist, so the folder has to exist before the test can take the
    // lock; the store has saved nothing yet.
    QDir().mkpath(PreferenceStore::folder());
    const QString path = store.filePath();
    // The optional lets the test release the lock in mid-scope with reset(). The name, the plist's
    // path plus ".lock", has to be the one the store itself locks.
    std::optional<orvane::platform::FileLock> held(std::in_place, path + QStringLiteral(".lock"));
    ASSERT_TRUE(held->locked());
    // Atomic because this thread reads it while the writer may be setting it.
    std::atomic<bool> done = false;
    std::thread writer([&] {
        store.synchronize();
        done = true;
    });
    // Time for the writer to get as far as the lock; after it, neither the flag nor the file may
    // have appeared.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(done);
    EXPECT_FALSE(QFileInfo::exists(path));
    // Must come before join(): the writer waits for this lock, so joining first would never
    // return.
    held.reset();
    writer.join();
    EXPECT_TRUE(done);
    EXPECT_EQ(orvane::plist::loadDictionary(path).value.value(QStringLiteral("count")), qint64(1));
}

TEST(PreferenceStore, AdministratorsMayWriteTypesLoosely)
{
    TempRoot root;
    QDir().mkpath(PreferenceStore::folder());
    orvane::plist::writeFile(PreferenceStore::folder() + QStringLiteral("/com.orvane.test.plist"),
                             QVariantMap{{QStringLiteral("flag"), QStringLiteral("YES")},
                                         {QStringLiteral("count"), QStringLiteral(" 12 ")},
                                         {QStringLiteral("realCount"), 3.9},
                                         {QStringLiteral("list"), QVariantList{}}});
    PreferenceStore store(QStringLiteral("com.orvane.test"));
    EXPECT_TRUE(store.boolForKey(QStringLiteral("flag")));
    EXPECT_EQ(store.integerForKey(QStringLiteral("count")), 12);
    // The fraction is cut off; rounding 3.9 would give 4.
    EXPECT_EQ(store.integerForKey(QStringLiteral("realCount")), 3);
    // A list has no reading as a number or a flag, so both getters give their defaults.
    EXPECT_EQ(store.integerForKey(QStringLiteral("list")), 0);
    EXPECT_FALSE(store.boolForKey(QStringLiteral("list")));
}

// Root takes its preferences only from a folder no other user can change: a user's "orvane" folder
// inside root's configuration folder could hold a link to any file root then reads or replaces.
TEST(PreferenceStore, RootIgnoresAPreferenceFolderAnotherUserOwns)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "the rule is root's";
    TempRoot root;
    const QString folder = PreferenceStore::folder();
    QDir().mkpath(folder);
    const QString file = folder + QStringLiteral("/com.orvane.test.plist");
    // The value is true because the default is false: the answer alone then shows whether the file
    // was read or ignored.
    ASSERT_TRUE(orvane::plist::writeFile(file, QVariantMap{{QStringLiteral("IgnoreAttribute190"), true}}));
    const QByteArray before = readText(file);
    // Only the folder changes hands. The file stays root's, so a refusal can come from the
    // folder's owner alone.
    ASSERT_EQ(chown(QFile::encodeName(folder).constData(), 65534, 65534), 0);
    {
        LogCapture log;
        PreferenceStore store(QStringLiteral("com.orvane.test"));
        EXPECT_FALSE(store.boolForKey(QStringLiteral("IgnoreAttribute190")));
        ASSERT_FALSE(log.lines.isEmpty());
        EXPECT_TRUE(log.lines.first().contains(folder + QStringLiteral(" belongs to user id 65534")))
            << log.lines.first().toStdString();
        // The opposite of what the file holds, so a save that went through would show in the byte
        // comparison below.
        store.setBool(QStringLiteral("IgnoreAttribute190"), false);
        EXPECT_FALSE(store.synchronize());
    }
    EXPECT_EQ(readText(file), before);

    // Root's own folder again: the file is read.
    ASSERT_EQ(chown(QFile::encodeName(folder).constData(), 0, 0), 0);
    // A new store is built, since the earlier one met the folder while it belonged to the other
    // user.
    PreferenceStore store(QStringLiteral("com.orvane.test"));
    EXPECT_TRUE(store.boolForKey(QStringLiteral("IgnoreAttribute190")));
}
