#include "LaunchServices.h"
#include "TestSupport.h"

// GIO reads the desktop entries of a private data folder; the defaults come from mimeapps.list.
TEST(LaunchServices, DesktopEntriesStandInForBundles)
{
    TempRoot root;
    const QString data = root.scratch() + "/data";
    QDir().mkpath(data + "/applications");
    QDir().mkpath(root.home + "/.config");
    writeText(data + "/applications/com.example.Viewer.desktop",
              "[Desktop Entry]\nType=Application\nName=Viewer\nExec=/bin/true %u\n"
              "MimeType=x-scheme-handler/viewer;text/html;\n");
    writeText(root.home + "/.config/mimeapps.list",
              "[Default Applications]\nx-scheme-handler/viewer=com.example.Viewer.desktop\n");
    qputenv("XDG_DATA_HOME", data.toUtf8());
    qputenv("XDG_DATA_DIRS", (root.scratch() + "/none").toUtf8());

    auto launch = orvane::platform::createLaunchServices();
    QString location;
    ASSERT_EQ(launch->findApplication("com.example.Viewer", {}, &location), 0);
    EXPECT_EQ(location, data + "/applications/com.example.Viewer.desktop");
    EXPECT_EQ(launch->displayName(location), QStringLiteral("Viewer"));
    EXPECT_EQ(launch->findApplication("com.example.Missing", {}, &location), -10814);
    QString byName;
    EXPECT_EQ(launch->findApplication({}, "Viewer.app", &byName), 0);
    EXPECT_EQ(byName, location);

    EXPECT_TRUE(launch->applicationCanOpen(location, QUrl("viewer://item/1")));
    EXPECT_TRUE(launch->applicationCanOpen(location, QUrl("https://example.com")));
    EXPECT_FALSE(launch->applicationCanOpen(location, QUrl("mailto:x@example.com")));
    EXPECT_TRUE(launch->hasDefaultApplication(QUrl("viewer://item/1")));
    EXPECT_FALSE(launch->hasDefaultApplication(QUrl("nothing-handles-this://x")));
    EXPECT_EQ(launch->open(QUrl("viewer://item/1"), location, nullptr), 0);
    QString description;
    EXPECT_NE(launch->open(QUrl("nothing-handles-this://x"), {}, &description), 0);
    EXPECT_FALSE(description.isEmpty());
}
