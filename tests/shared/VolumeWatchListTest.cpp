// The volume-watch list as its three users see it: the preferences application reads and writes
// whole entries, its helper refuses malformed lists, the journal daemon takes the presence watches.
#include "VolumeWatchList.h"
#include "PropertyList.h"
#include "TestSupport.h"

using namespace orvane;
namespace vw = orvane::volumewatch;

TEST(VolumeWatchList, WhatIsNoArrayOfDictionariesHoldsNoEntries)
{
    TempRoot root;
    const QString file = root.path(QStringLiteral("PluginSupport/tessock_settings.plist"));
    EXPECT_TRUE(vw::readEntries(file).isEmpty()) << "missing";
    ASSERT_TRUE(plist::writeFile(file, QVariantMap{})); // as the daemon creates it
    EXPECT_TRUE(vw::readEntries(file).isEmpty());
    writeText(file, "not a plist");
    EXPECT_TRUE(vw::readEntries(file).isEmpty());
    ASSERT_TRUE(plist::writeFile(file, QVariantList{QStringLiteral("junk"), vw::newEntry("A", "/media/A"),
                                                    QVariantList{}, vw::newEntry("B", "/media/B")}));
    const QList<QVariantMap> entries = vw::readEntries(file);
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(vw::nameOf(entries[0]), QStringLiteral("A"));
    EXPECT_EQ(vw::pathOf(entries[1]), QStringLiteral("/media/B"));
}

// The daemon watches what the application wrote, read by the same yes-or-no rule: a "NO" written by
// an editor switches the watch off, and entries lacking a name, a path or a threshold are no watches.
TEST(VolumeWatchList, PresenceWatchesAreTheEntriesWithAPresenceSwitch)
{
    QVariantMap on = vw::newEntry("Backup", "/media/Backup");
    on.insert(vw::kMonitorPresence, true);
    on.insert(vw::kPresenceThreshold, qint64(12));
    QVariantMap textNo = vw::newEntry("Photos", "/media/Photos");
    textNo.insert(vw::kMonitorPresence, QStringLiteral("NO"));
    QVariantMap noSwitch = vw::newEntry("Music", "/media/Music");
    noSwitch.remove(vw::kMonitorPresence);
    QVariantMap noThreshold = vw::newEntry("Films", "/media/Films");
    noThreshold.remove(vw::kPresenceThreshold);
    QVariantMap pathNotText = vw::newEntry("Old", "/media/Old");
    pathNotText.insert(vw::kVolumePath, qint64(3));

    const QList<vw::PresenceWatch> watches =
        vw::presenceWatches({on, textNo, noSwitch, noThreshold, pathNotText});
    ASSERT_EQ(watches.size(), 2);
    EXPECT_EQ(watches[0].name, QStringLiteral("Backup"));
    EXPECT_EQ(watches[0].path, QStringLiteral("/media/Backup"));
    EXPECT_TRUE(watches[0].enabled);
    EXPECT_EQ(watches[0].minutes, QVariant(qint64(12)));
    EXPECT_EQ(watches[1].name, QStringLiteral("Photos"));
    EXPECT_FALSE(watches[1].enabled);
}

TEST(VolumeWatchList, OnlyWellFormedListsAreEncoded)
{
    const QVariantMap good = vw::newEntry("Backup", "/media/Backup");
    QVariantMap textSwitch = good;
    textSwitch.insert(vw::kMonitorUsage, QStringLiteral("YES"));
    QVariantMap realThreshold = good;
    realThreshold.insert(vw::kUsageThreshold, 0.5);
    QVariantMap noName = good;
    noName.remove(vw::kVolumeName);
    struct Case {
        QVariantList list;
        bool accepted;
    };
    const Case cases[] = {
        {{}, true},
        {{good, good}, true},
        {{good, QStringLiteral("x")}, false},
        {{textSwitch}, false},
        {{realThreshold}, false},
        {{noName}, false},
        {QVariantList(vw::kMaxEntries + 1, good), false},
    };
    for (const Case& c : cases) {
        QString error;
        const std::optional<QByteArray> bytes = vw::encode(c.list, &error);
        EXPECT_EQ(bytes.has_value(), c.accepted) << error.toStdString();
        EXPECT_EQ(vw::problemOf(c.list).has_value(), !c.accepted);
        if (bytes) {
            EXPECT_EQ(plist::readBytes(*bytes).value, QVariant(c.list));
        }
    }
}
