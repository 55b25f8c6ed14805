#include "PreferenceStore.h"
#include "PropertyList.h"
#include "TestSupport.h"

TEST(PreferenceStore, UnsetValuesReadAsTheDefaults)
{
    TempRoot root;
    PreferenceStore store(QStringLiteral("com.orvane.test"));
    EXPECT_FALSE(store.boolForKey(QStringLiteral("ShowUnsupportedDrives")));
    EXPECT_EQ(store.integerForKey(QStringLiteral("CustomErrorCountValue")), 0);
    EXPECT_FALSE(store.dateForKey(QStringLiteral("/dev/sda_TestEndTime")).isValid());
}

TEST(PreferenceStore, KeepsKeysVerbatimAcrossInstances)
{
    TempRoot root;
    const QDateTime when(QDate(2026, 12, 16), QTime(10, 0), Qt::UTC);
    {
        PreferenceStore store(QStringLiteral("com.orvane.test"));
        store.setBool(QStringLiteral("IgnoreAttribute190"), true);
        store.setInteger(QStringLiteral("WD-123/x_LastErrorCount"), -7);
        store.setDate(QStringLiteral("/dev/sda_TestEndTime"), when);
        store.setInteger(QStringLiteral("gone"), 1);
        store.removeObjectForKey(QStringLiteral("gone"));
        ASSERT_TRUE(store.synchronize());
    }
    EXPECT_EQ(PreferenceStore::folder(), root.home + QStringLiteral("/.config/orvane"));
    PreferenceStore again(QStringLiteral("com.orvane.test"));
    EXPECT_EQ(again.filePath(), root.home + QStringLiteral("/.config/orvane/com.orvane.test.plist"));
    EXPECT_TRUE(again.boolForKey(QStringLiteral("IgnoreAttribute190")));
    EXPECT_EQ(again.integerForKey(QStringLiteral("WD-123/x_LastErrorCount")), -7);
    EXPECT_EQ(again.dateForKey(QStringLiteral("/dev/sda_TestEndTime")), when);
    EXPECT_FALSE(again.contains(QStringLiteral("gone")));
}

TEST(PreferenceStore, AGarbageFileIsIgnoredAndReplacedOnTheNextWrite)
{
    TempRoot root;
    QDir().mkpath(PreferenceStore::folder());
    const QString path = PreferenceStore::folder() + QStringLiteral("/com.orvane.test.plist");
    writeText(path, "\x01\x02 not a plist");
    LogCapture log;
    PreferenceStore store(QStringLiteral("com.orvane.test"));
    EXPECT_EQ(log.lines.size(), 1);
    EXPECT_FALSE(store.boolForKey(QStringLiteral("anything")));
    store.setBool(QStringLiteral("ok"), true);
    ASSERT_TRUE(store.synchronize());
    EXPECT_TRUE(orvane::plist::readDictionary(path).ok());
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
    EXPECT_EQ(store.integerForKey(QStringLiteral("realCount")), 3);
    EXPECT_EQ(store.integerForKey(QStringLiteral("list")), 0);
    EXPECT_FALSE(store.boolForKey(QStringLiteral("list")));
}
