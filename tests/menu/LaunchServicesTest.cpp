#include "LaunchServices.h"
#include "TestSupport.h"

// GIO reads the desktop entries of a private data folder; the defaults come from mimeapps.list. GLib
// reads the XDG folders once per process, so every entry the tests need is written before the first
// lookup, into one folder for the whole suite.
class LaunchServices : public ::testing::Test {
protected:
    struct Entry {
        const char* name;
        QByteArray exec;
        int status;              // of launching it
        bool failsLater = false; // started, but the program ends at once with an error
    };
    static void SetUpTestSuite()
    {
        folder = new QTemporaryDir;
        const QString data = folder->path() + "/data";
        QDir().mkpath(data + "/applications");
        QDir().mkpath(folder->path() + "/config");
        writeText(data + "/applications/com.example.Viewer.desktop",
                  "[Desktop Entry]\nType=Application\nName=Viewer\nExec=/bin/true %u\n"
                  "MimeType=x-scheme-handler/viewer;text/html;\n");
        writeText(folder->path() + "/not-executable", "#!/bin/sh\n");
        // Programs that exist and may be run, but do not start.
        for (const auto& [name, text] :
             {std::pair<const char*, QByteArray>{"bad-interpreter", "#!/nonexistent/sh\n"},
              {"fails-at-once", "#!/bin/sh\nexit 3\n"}}) {
            writeText(folder->path() + "/" + name, text);
            QFile::setPermissions(folder->path() + "/" + name,
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        }
        QByteArray defaults = "[Default Applications]\nx-scheme-handler/viewer=com.example.Viewer.desktop\n";
        for (const Entry& e : entries()) {
            writeText(data + "/applications/" + id(e) + ".desktop",
                      "[Desktop Entry]\nType=Application\nName=" + QByteArray(e.name) + "\nExec=" + e.exec +
                          "\nMimeType=x-scheme-handler/" + scheme(e).toUtf8() + ";\n");
            defaults += "x-scheme-handler/" + scheme(e).toUtf8() + "=" + id(e).toUtf8() + ".desktop\n";
        }
        writeText(folder->path() + "/config/mimeapps.list", defaults);
    }
    static void TearDownTestSuite()
    {
        delete folder;
        folder = nullptr;
    }
    void SetUp() override
    {
        qputenv("XDG_DATA_HOME", (folder->path() + "/data").toUtf8());
        qputenv("XDG_CONFIG_HOME", (folder->path() + "/config").toUtf8());
        qputenv("XDG_DATA_DIRS", (folder->path() + "/none").toUtf8());
    }
    static QList<Entry> entries()
    {
        return {
            {"runs", "/bin/true %u", 0},
            {"in PATH", "true %u", 0},
            {"missing", "/nonexistent/program %u", -10810},
            {"missing in PATH", "orvane-no-such-program %u", -10810},
            {"not executable", (folder->path() + "/not-executable %u").toUtf8(), -10810},
            {"bad interpreter", (folder->path() + "/bad-interpreter %u").toUtf8(), 0, true},
            {"fails at once", (folder->path() + "/fails-at-once %u").toUtf8(), 0, true},
        };
    }
    static QString id(const Entry& e)
    {
        return QStringLiteral("com.example.%1").arg(QString::fromLatin1(e.name).remove(' '));
    }
    static QString scheme(const Entry& e) { return id(e).section('.', -1).toLower(); }

    TempRoot root;
    static QTemporaryDir* folder;
};
QTemporaryDir* LaunchServices::folder = nullptr;

TEST_F(LaunchServices, DesktopEntriesStandInForBundles)
{
    SetUp(); // after TempRoot moved the XDG folders
    const QString data = folder->path() + "/data";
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

// An application whose program cannot start must be reported, so the user sees the alert.
TEST_F(LaunchServices, AProgramThatCannotStartIsALaunchFailure)
{
    SetUp();
    auto launch = orvane::platform::createLaunchServices();
    for (const Entry& e : entries()) {
        QString location;
        if (launch->findApplication(id(e), {}, &location) != 0) {
            // GIO itself hides some entries whose program is missing: then it is not found at all.
            EXPECT_NE(e.status, 0) << e.name;
            continue;
        }
        QString description;
        EXPECT_EQ(launch->open(QUrl(), location, &description), e.status) << e.name;
        EXPECT_EQ(launch->open(QUrl(scheme(e) + QStringLiteral("://x")), {}, &description), e.status)
            << e.name << " as the default application";
        if (e.status != 0) {
            EXPECT_TRUE(description.contains("cannot be found or is not executable"))
                << description.toStdString();
        }
    }
}

// A program that exists but cannot start is only seen failing after the launch was handed over: the
// failure arrives later, with what was launched; a program that starts is no failure.
TEST_F(LaunchServices, AProgramThatEndsAtOnceIsALaterLaunchFailure)
{
    SetUp();
    auto launch = orvane::platform::createLaunchServices();
    QStringList failed;
    launch->setLaunchFailureHandler(
        [&](const QUrl& url, const QString& location, int status, const QString& why) {
            failed << QStringLiteral("%1|%2|%3|%4")
                          .arg(url.toString(), QFileInfo(location).fileName())
                          .arg(status)
                          .arg(why);
        });
    // What failed, by its address and application: the two children may end in either order.
    QMap<QString, QString> expected;
    for (const Entry& e : entries()) {
        QString location;
        if (e.status != 0 || launch->findApplication(id(e), {}, &location) != 0)
            continue;
        QString description;
        EXPECT_EQ(launch->open(QUrl(scheme(e) + QStringLiteral("://x")), location, &description), 0)
            << e.name;
        if (e.failsLater)
            expected.insert(QStringLiteral("%1://x|%2.desktop|-10810").arg(scheme(e), id(e)), e.name);
    }
    ASSERT_EQ(expected.size(), 2);
    EXPECT_TRUE(spinUntil([&] { return failed.size() >= expected.size(); }, 10000))
        << failed.join('\n').toStdString();
    spinFor(300);
    ASSERT_EQ(failed.size(), expected.size()) << failed.join('\n').toStdString();
    QMap<QString, QString> seen; // what failed → its report
    for (const QString& report : std::as_const(failed))
        seen.insert(report.section('|', 0, 2), report);
    EXPECT_EQ(seen.keys(), expected.keys()) << failed.join('\n').toStdString();
    for (const QString& report : std::as_const(seen))
        EXPECT_TRUE(report.contains("ended at once")) << report.toStdString();
    const QString failsAtOnce = seen.value(expected.key("fails at once"));
    EXPECT_TRUE(failsAtOnce.contains("status 3")) << failsAtOnce.toStdString();
}
