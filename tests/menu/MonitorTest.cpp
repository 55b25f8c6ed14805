/*
 * Runs OVClientSettingsMonitor against a settings file in a temporary root and checks when it
 * reloads and what it keeps. Two tests change the disk, wait, and count the notifications through
 * a delegate. The other calls reloadSettings and sawChangesInDirectories itself, so its failed
 * reads happen at once instead of after a wait.
 */
#include "OVClientSettingsMonitor.h"
#include "Paths.h"
#include "PropertyList.h"
#include "TestSupport.h"

#include <utime.h>

namespace {
struct Counter : OVClientSettingsMonitorDelegate {
    void clientSettingsDidChange(OVClientSettingsMonitor*) override { ++count; }
    int count = 0;
};

// Sets access and modification time alike, in whole seconds, which is all utimbuf holds.
void setModified(const QString& path, const QDateTime& when)
{
    utimbuf times{when.toSecsSinceEpoch(), when.toSecsSinceEpoch()};
    utime(QFile::encodeName(path).constData(), &times);
}
} // namespace

TEST(ClientSettingsMonitor, ReloadsOnceWhenTheFileGetsNewer)
{
    TempRoot root;
    const QString path = orvane::paths::clientSettingsFile();
    orvane::plist::writeFile(path, QVariantMap{{"KeldorID", "one"}});
    // Dated 100 seconds back so that the write of "two" below is plainly newer, even where file
    // times are compared in whole seconds.
    setModified(path, QDateTime::currentDateTime().addSecs(-100));
    OVClientSettingsMonitor monitor;
    monitor.setLatency(200);
    Counter counter;
    monitor.setDelegate(&counter);
    EXPECT_EQ(monitor.settingsValueForKey("KeldorID"), QStringLiteral("one"));

    writeText(root.path("Other.txt"), "unrelated");
    // Twice the latency set above, so a delayed notification would have arrived by now.
    spinFor(400);
    EXPECT_EQ(counter.count, 0) << "another file of the folder";

    orvane::plist::writeFile(path, QVariantMap{{"KeldorID", "two"}});
    writeText(root.path("Other.txt"), "and again");
    ASSERT_TRUE(spinUntil([&] { return counter.count == 1; }));
    // spinUntil returns at the first notification; this wait would let a second one, from the
    // neighbouring write, show up.
    spinFor(400);
    EXPECT_EQ(counter.count, 1);
    EXPECT_EQ(monitor.settingsValueForKey("KeldorID"), QStringLiteral("two"));

    writeText(root.path("Utilities/inner.txt"), "a subfolder is not the folder");
    spinFor(400);
    EXPECT_EQ(counter.count, 1);
}

TEST(ClientSettingsMonitor, FailedReadsKeepTheLastSettings)
{
    TempRoot root;
    LogCapture log;
    const QString path = orvane::paths::clientSettingsFile();
    OVClientSettingsMonitor monitor;
    EXPECT_FALSE(monitor.settings());
    EXPECT_TRUE(log.contains("Couldn't read " + path + ": "));

    orvane::plist::writeFile(path, QVariantMap{{"KeldorID", "kept"}});
    monitor.reloadSettings();
    struct Case {
        QByteArray content;
        const char* message;
    };
    // One content does not parse at all, the other is a well-formed list where a dictionary is
    // needed. Each has its own message, and both must leave "kept" in place.
    for (const Case& c :
         {Case{"garbage", "Couldn't read property list from "},
          Case{*orvane::plist::toXml(QVariantList{1}), "Found unexpected contents (not a dictionary) in "}}) {
        writeText(path, c.content);
        monitor.reloadSettings();
        EXPECT_TRUE(log.contains(QLatin1String(c.message))) << c.message;
        EXPECT_EQ(monitor.settingsValueForKey("KeldorID"), QStringLiteral("kept"));
    }
    QFile::remove(path);
    // Reports the folder by hand, with a trailing slash, after the file is gone: a missing file
    // must not clear the settings either.
    monitor.sawChangesInDirectories({orvane::paths::installRoot() + "/"});
    EXPECT_EQ(monitor.settingsValueForKey("KeldorID"), QStringLiteral("kept"));
}

// The install folder removed and made again (a reinstall), again and again: the monitor watches each
// new folder, and the settings file put there with it is read.
TEST(ClientSettingsMonitor, FollowsTheInstallFolderWhenItIsMadeAgain)
{
    TempRoot root;
    const QString folder = orvane::paths::installRoot();
    const QString path = orvane::paths::clientSettingsFile();
    OVClientSettingsMonitor monitor;
    monitor.setLatency(100);
    Counter counter;
    monitor.setDelegate(&counter);
    EXPECT_FALSE(monitor.settings());

    for (const char* value : {"first", "second"}) {
        ASSERT_TRUE(QDir(folder).removeRecursively()) << value;
        // Made with its settings at once, before the monitor can have armed the new folder.
        ASSERT_TRUE(QDir().mkpath(folder)) << value;
        orvane::plist::writeFile(path, QVariantMap{{"KeldorID", value}});
        EXPECT_TRUE(
            spinUntil([&] { return monitor.settingsValueForKey("KeldorID") == QString(value); }, 5000))
            << value;
    }
    // One notification for each of the two values: the failed first read and the removals of the
    // folder add none.
    EXPECT_EQ(counter.count, 2);
}
