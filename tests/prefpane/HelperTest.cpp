// The helper's verbs and write rules, run as the test's own user (which stands for root), and the
// helper binary as root.
#include "HelperProtocol.h"
#include "HostileDocuments.h"
#include "PlistFile.h"
#include "PluginFixtures.h"
#include "PrefHelper.h"
#include "PrivilegedExecutor.h"
#include "PropertyList.h"
#include "TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>

#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

using namespace orvane::prefhelper;

namespace {

// Values chosen to be hard to carry through a rewrite: the integer is 2^64 - 1, above what a
// signed 64-bit number holds, and the real has more digits than a double needs. Tests search for
// pieces of this text and compare whole files with it, so a change here must be matched in their
// expectations.
const QByteArray kSettingsXml = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>Client_Version</key>
	<string>1.2.7</string>
	<key>Run_Interval</key>
	<integer>18446744073709551615</integer>
	<key>Ratio</key>
	<real>0.1000000000000000055511151231257827</real>
	<key>Date_Client_Run</key>
	<date>2024-02-29T23:59:58Z</date>
	<key>Blob</key>
	<data>AAECAwQ=</data>
	<key>Nested</key>
	<dict>
		<key>Flag</key>
		<true/>
	</dict>
</dict>
</plist>
)";

// Folders as an installed layout has them: writable by their owner only.
void tighten(const QString& root)
{
    // The iterator yields only what lies below root, so root itself needs its own call. The modes
    // are set outright because a umask such as 002 would leave new folders at 0775, and the helper
    // refuses folders that their group may write.
    chmod(QFile::encodeName(root).constData(), 0755);
    QDirIterator folders(root, QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (folders.hasNext())
        chmod(QFile::encodeName(folders.next()).constData(), 0755);
}

// Reads the mode of the name itself, so a symbolic link is never followed to its target. The mask
// 07777 keeps the permission bits together with set-user-id, set-group-id and sticky, so an
// unexpected special bit also fails a comparison.
mode_t modeOf(const QString& path)
{
    // Zeroed first because the result of lstat is not checked: for a path that does not exist the
    // function then returns 0, which the tests use to say that a file is absent.
    struct stat info {};
    lstat(QFile::encodeName(path).constData(), &info);
    return info.st_mode & 07777;
}

// Runs handleRequest inside the test process on a temporary install root. The context names the
// test's own user and group as the trusted ones, so the ownership rules can be met without being
// root. Each test starts with a tightened layout and a ClientSettings.plist that holds
// kSettingsXml.
class HelperFixture : public ::testing::Test {
protected:
    HelperFixture()
    {
        context = HelperContext::forInstallRoot(root.root);
        // These overrides must come after forInstallRoot, whose assignment replaces the whole
        // context. Without them the folders made by the test's user would be judged against the
        // owner that forInstallRoot chose.
        context.trustedOwner = getuid();
        context.trustedGroup = getgid();
        // Root's home is moved into the scratch folder, so no request handled with this context
        // works on the home of the account that runs the tests.
        context.rootHome = root.scratch() + QStringLiteral("/roothome");
        QDir().mkpath(context.rootHome);
        QFile::setPermissions(context.rootHome,
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QDir().mkpath(QFileInfo(context.automountFile).path());
        // Tightening comes after the folders are made, as mkpath gives them modes that depend on
        // the umask. The automount file's folder gets a call of its own and so need not lie below
        // the install root.
        tighten(root.root);
        tighten(QFileInfo(context.automountFile).path());
        settings = root.path(QStringLiteral("ClientSettings.plist"));
        writeText(settings, kSettingsXml);
    }

    // Sends a SetKeys request through the fixture's own context. Remove is sent even when it is
    // empty. A test that needs another context, or a Set or Remove of the wrong type, has to call
    // handleRequest itself.
    HelperReply setKeys(const QString& path, const QVariantMap& set, const QStringList& remove = {})
    {
        return handleRequest(request(kSetKeys, {{QLatin1String(kPath), path},
                                                {QLatin1String(kSet), set},
                                                {QLatin1String(kRemove), remove}}),
                             context);
    }

    TempRoot root;
    HelperContext context;
    QString settings;
};

} // namespace

// One key is added and one removed in a single request, then the file is examined twice: as text,
// to see how the untouched values are spelled, and parsed, to see what they mean.
TEST_F(HelperFixture, SetKeysChangesOnlyTheGivenKeysAndKeepsTheRestExactly)
{
    const HelperReply reply =
        setKeys(settings, {{QStringLiteral("ClientGroup"), QStringLiteral("Lab")}}, {QStringLiteral("Blob")});
    ASSERT_TRUE(reply.ok()) << reply.message.toStdString();
    // The raw bytes are kept because a parsed value could hide a change: an integer rewritten as a
    // real, or a date as a string, might still convert to the expected result.
    const QByteArray written = readText(settings);
    // Values the request did not name keep their encoding, type and precision.
    EXPECT_TRUE(written.contains("<integer>18446744073709551615</integer>"));
    // Only the start is compared, as a writer may print the same double with fewer digits. The
    // exact value is checked below after parsing: the long decimal in kSettingsXml is nearest to
    // the same double as the literal 0.1.
    EXPECT_TRUE(written.contains("<real>0.1"));
    EXPECT_TRUE(written.contains("<date>2024-02-29T23:59:58Z</date>"));
    EXPECT_TRUE(written.contains("<true/>"));
    const QVariantMap now = orvane::plist::loadDictionary(settings).value;
    EXPECT_EQ(now.value(QStringLiteral("ClientGroup")).toString(), QStringLiteral("Lab"));
    EXPECT_FALSE(now.contains(QStringLiteral("Blob")));
    EXPECT_EQ(now.value(QStringLiteral("Ratio")).toDouble(), 0.1);
    EXPECT_EQ(now.value(QStringLiteral("Client_Version")).toString(), QStringLiteral("1.2.7"));
}

TEST_F(HelperFixture, SetKeysReadsTheFileAgainSoAnotherWritersChangeSurvives)
{
    // The application's copy is stale: the client changed Client_Version meanwhile.
    writeText(settings, QByteArray(kSettingsXml).replace("1.2.7", "1.3.0"));
    // The request names Run_Interval alone. If the helper wrote back an older picture of the file,
    // Client_Version would return to 1.2.7; reading afresh keeps 1.3.0 and changes only the
    // interval to 15.
    ASSERT_TRUE(setKeys(settings, {{QStringLiteral("Run_Interval"), qint64(15)}}).ok());
    const QVariantMap now = orvane::plist::loadDictionary(settings).value;
    EXPECT_EQ(now.value(QStringLiteral("Client_Version")).toString(), QStringLiteral("1.3.0"));
    EXPECT_EQ(now.value(QStringLiteral("Run_Interval")).toLongLong(), 15);
}

TEST_F(HelperFixture, ExistingModeIsKeptAndNewFilesAre0644)
{
    // Owner read and write plus group read make 0640, a mode that is neither the 0644 of new files
    // nor the 0600 of private ones, so the check below can only pass if the mode was carried over.
    ASSERT_TRUE(QFile::setPermissions(settings, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                    QFileDevice::ReadGroup));
    ASSERT_TRUE(setKeys(settings, {{QStringLiteral("A"), true}}).ok());
    EXPECT_EQ(modeOf(settings), mode_t(0640));

    // The folder sub does not exist yet, so this covers both creations at once: the folder comes
    // out as 0755 and the file in it as 0644.
    const QString fresh = root.path(QStringLiteral("PluginSupport/sub/new_settings.plist"));
    const HelperReply created = setKeys(fresh, {{QStringLiteral("B"), qint64(2)}});
    ASSERT_TRUE(created.ok()) << created.message.toStdString();
    EXPECT_EQ(modeOf(fresh), mode_t(0644));
    EXPECT_EQ(modeOf(QFileInfo(fresh).path()), mode_t(0755));
    EXPECT_EQ(orvane::plist::loadDictionary(fresh).value.value(QStringLiteral("B")).toLongLong(), 2);

    // The automount file is named by the context and not by a place under PluginSupport; the
    // helper has to accept it as a path of its own.
    const QString automount = context.automountFile;
    ASSERT_TRUE(setKeys(automount, {{QStringLiteral("AutomountDisksWithoutUserLogin"), true}}).ok());
    const QString inRootHome = context.rootHome + QStringLiteral("/Library/x/settings.plist");
    // Root's home is allowed for creation only for a declared storage path, which this is not.
    EXPECT_EQ(setKeys(inRootHome, {{QStringLiteral("C"), 1}}).status, kRefused);
}

// Each refused request must leave no trace: not in the named file, not in a link's target, and not
// as a leftover beside them.
TEST_F(HelperFixture, RefusedWritesLeaveEverythingAsItWas)
{
    // The folder behind the links holds a valid dictionary that the test's user may write. A
    // helper that followed either link would succeed, so the refusal has to come from noticing the
    // link.
    const QString outside = root.scratch() + QStringLiteral("/outside");
    QDir().mkpath(outside);
    writeText(outside + QStringLiteral("/target.plist"), kSettingsXml);
    const QString support = root.path(QStringLiteral("PluginSupport"));
    ASSERT_TRUE(QFile::link(outside, support + QStringLiteral("/linked")));
    ASSERT_TRUE(
        QFile::link(outside + QStringLiteral("/target.plist"), support + QStringLiteral("/evil.plist")));
    // This parses as a property list but its root is an array, which has no keys to set. The
    // garbage file below does not parse at all. Both must be refused and not replaced by a new
    // dictionary.
    writeText(support + QStringLiteral("/array.plist"),
              "<?xml version=\"1.0\"?><plist version=\"1.0\"><array><string>x</string></array></plist>");
    writeText(support + QStringLiteral("/garbage.plist"), "this is not a property list");
    QDir().mkpath(support + QStringLiteral("/folder.plist"));
    QDir().mkpath(root.path(QStringLiteral("PluginSupport/open")));
    // The mode is 0707: the owner is the trusted one, yet others may write. Only the write bit for
    // others separates this folder from an acceptable one.
    QFile::setPermissions(root.path(QStringLiteral("PluginSupport/open")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                              QFileDevice::WriteOther | QFileDevice::ReadOther | QFileDevice::ExeOther);

    // The path is a QVariant so that a case can send no path or a number. Both are expected as
    // kRefused, the answer for a path that is not allowed, and not as kBadRequest.
    struct Case {
        const char* name;
        QVariant path;
        int status;
    };
    const Case cases[] = {
        {"relative path", QStringLiteral("ClientSettings.plist"), kRefused},
        {"no path", QVariant(), kRefused},
        {"path is not text", QVariant(qint64(3)), kRefused},
        {"dot-dot component", root.path(QStringLiteral("PluginSupport/../ClientSettings.plist")), kRefused},
        {"not on the allow-list", root.path(QStringLiteral("ClientData/ClientSettingsBackup.plist")),
         kRefused},
        {"system file", QStringLiteral("/etc/passwd"), kRefused},
        {"not a plist name", root.path(QStringLiteral("PluginSupport/notes.txt")), kRefused},
        {"link in a folder component", support + QStringLiteral("/linked/target.plist"), kRefused},
        {"link as the file", support + QStringLiteral("/evil.plist"), kRefused},
        {"root is not a dictionary", support + QStringLiteral("/array.plist"), kRefused},
        {"not a property list", support + QStringLiteral("/garbage.plist"), kRefused},
        {"a folder", support + QStringLiteral("/folder.plist"), kRefused},
        {"folder writable by others", support + QStringLiteral("/open/x.plist"), kRefused},
    };
    // Taken after all the links, files and folders above are in place, so they belong to the
    // expected listing. Hidden and System are included so that a dot file or a dangling link left
    // by a refused write would show up.
    const QStringList before = QDir(support).entryList(QDir::AllEntries | QDir::Hidden | QDir::System);
    const QByteArray outsideBefore = readText(outside + QStringLiteral("/target.plist"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Read before the request and compared afterwards. For the link cases the read goes
        // through the link, so a write that reached the target would be noticed as well.
        const QByteArray was =
            c.path.typeId() == QMetaType::QString ? readText(c.path.toString()) : QByteArray();
        const HelperReply reply = handleRequest(
            request(kSetKeys, {{QLatin1String(kPath), c.path}, {QLatin1String(kSet), QVariantMap{{"K", 1}}}}),
            context);
        EXPECT_EQ(reply.status, c.status) << reply.message.toStdString();
        // A refusal must carry a text, as the status alone does not say which rule was broken.
        EXPECT_FALSE(reply.message.isEmpty());
        if (c.path.typeId() == QMetaType::QString) {
            EXPECT_EQ(readText(c.path.toString()), was);
        }
    }
    EXPECT_EQ(readText(outside + QStringLiteral("/target.plist")), outsideBefore);
    // An unchanged listing shows that no folder, temporary file or new settings file was left
    // behind in PluginSupport.
    EXPECT_EQ(QDir(support).entryList(QDir::AllEntries | QDir::Hidden | QDir::System), before);
}

TEST_F(HelperFixture, UnreadableExistingFileIsRefused)
{
    // Permission bits do not stop root from reading, so the condition this test needs cannot be
    // made when it runs as root.
    if (geteuid() == 0)
        GTEST_SKIP() << "root reads every file";
    // The mode becomes 0200: the file can be written but not read. If the helper took an
    // unreadable file for an absent one, it would write a new dictionary holding only A and lose
    // the rest.
    ASSERT_TRUE(QFile::setPermissions(settings, QFileDevice::WriteOwner));
    EXPECT_EQ(setKeys(settings, {{QStringLiteral("A"), 1}}).status, kRefused);
    // Read permission has to come back before the test itself can compare the content.
    QFile::setPermissions(settings, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    EXPECT_EQ(readText(settings), kSettingsXml);
}

TEST_F(HelperFixture, AnExistingFileTooDeepOrHoldingANulIsRefusedAndLeftAsItIs)
{
    // Read with the bounds every reader has: libplist recursing through the first two would run
    // out of stack, and a NUL inside XML text fails its assertions.
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    // Both nesting cases go 150000 levels deep. In XML one level costs 18 bytes to open and 7 to
    // close, about 3.75 million bytes in all, which is why the size is checked against the message
    // limit below.
    const Case cases[] = {
        {"xml dictionaries 150000 deep", hostile::nestedXml(150000, "<dict><key>k</key>", "</dict>")},
        {"binary arrays 150000 deep", hostile::nestedBinary(150000)},
        {"xml NUL inside a string",
         hostile::withNul("<plist version=\"1.0\"><dict><key>A</key><string>a@b</string></dict></plist>")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The content must stay within the size limit, so that the file is turned down for its
        // depth or its NUL and not for its length.
        ASSERT_LE(c.bytes.size(), kMaxMessageBytes);
        writeText(settings, c.bytes);
        const HelperReply reply = setKeys(settings, {{QStringLiteral("A"), 1}});
        EXPECT_EQ(reply.status, kRefused);
        // The status alone would not prove much, as kRefused also answers a bad path or folder.
        // The text pins the refusal to the content of the file.
        EXPECT_TRUE(reply.message.contains(QLatin1String("is not a property-list dictionary")))
            << reply.message.toStdString();
        EXPECT_EQ(readText(settings), c.bytes);
    }
}

// Separates requests of the wrong shape, answered with kBadRequest, from well-formed ones that ask
// for something not allowed, answered with kRefused. The first covers a verb that is absent, not
// text or unknown, and Set or Remove of the wrong type.
TEST_F(HelperFixture, MalformedRequestsAreBadRequests)
{
    struct Case {
        const char* name;
        // A complete request map, because the first three cases leave out or falsify the verb
        // itself, which the request builder would fill in.
        QVariantMap request;
    };
    const Case cases[] = {
        {"no verb", {{QStringLiteral("Path"), settings}}},
        {"verb not text", {{QStringLiteral("Verb"), qint64(1)}}},
        {"unknown verb", {{QStringLiteral("Verb"), QStringLiteral("RunAnything")}}},
        {"set not a dictionary",
         request(kSetKeys, {{QLatin1String(kPath), settings}, {QLatin1String(kSet), 3}})},
        {"remove not a list",
         request(kSetKeys, {{QLatin1String(kPath), settings}, {QLatin1String(kRemove), 3}})},
        {"key set and removed",
         request(kSetKeys, {{QLatin1String(kPath), settings},
                            {QLatin1String(kSet), QVariantMap{{QStringLiteral("A"), 1}}},
                            {QLatin1String(kRemove), QStringList{QStringLiteral("A")}}})},
    };
    // In the last case A is both set and removed. Either order of applying the two would silently
    // drop one wish, so the request counts as contradictory and nothing is written.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(handleRequest(c.request, context).status, kBadRequest);
    }
    EXPECT_EQ(readText(settings), kSettingsXml);
}

TEST_F(HelperFixture, ReadDictionaryFollowsTheSameRules)
{
    const HelperReply read =
        handleRequest(request(kReadDictionary, {{QLatin1String(kPath), settings}}), context);
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(read.value.toMap().value(QStringLiteral("Client_Version")).toString(), QStringLiteral("1.2.7"));
    // An absent file on an allowed path is a success with an invalid value. A caller can thus tell
    // "there is no such file yet" from a refusal and from an empty dictionary.
    const HelperReply missing = handleRequest(
        request(kReadDictionary,
                {{QLatin1String(kPath), root.path(QStringLiteral("PluginSupport/none.plist"))}}),
        context);
    EXPECT_TRUE(missing.ok());
    EXPECT_FALSE(missing.value.isValid());
    // The allow-list holds for reading too, so the helper cannot be used to show a file that only
    // root may read.
    EXPECT_EQ(handleRequest(request(kReadDictionary, {{QLatin1String(kPath), QStringLiteral("/etc/shadow")}}),
                            context)
                  .status,
              kRefused);
}

TEST_F(HelperFixture, FixPermissionsAndCheckFilesCoverTheMaintainedFiles)
{
    // Three files are set up at 0600: one that does not parse, the valid client settings, and a
    // valid one outside that is reachable only by a link. The first two should be opened to 0644,
    // the third should stay.
    const QString broken = root.path(QStringLiteral("PluginSupport/broken.plist"));
    writeText(broken, "garbage");
    QFile::setPermissions(broken, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QFile::setPermissions(settings, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const QString outside = root.scratch() + QStringLiteral("/private.plist");
    writeText(outside, kSettingsXml);
    QFile::setPermissions(outside, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QFile::link(outside, root.path(QStringLiteral("PluginSupport/link.plist")));

    const HelperReply fixed = handleRequest(request(kFixPermissions), context);
    ASSERT_TRUE(fixed.ok()) << fixed.message.toStdString();
    EXPECT_EQ(modeOf(settings), mode_t(0644));
    // Permissions are repaired without regard to the content, so the file that does not parse is
    // opened up like the others.
    EXPECT_EQ(modeOf(broken), mode_t(0644));
    EXPECT_EQ(modeOf(outside), mode_t(0600)); // a link is not followed

    const HelperReply checked = handleRequest(request(kCheckFiles), context);
    ASSERT_TRUE(checked.ok());
    const QVariantList problems = checked.value.toList();
    // Exactly one problem: the client settings parse, and the link is not listed as a damaged
    // file. Each entry is a map whose Path names the file.
    ASSERT_EQ(problems.size(), 1);
    EXPECT_EQ(problems.first().toMap().value(QStringLiteral("Path")).toString(), broken);
}

// What another user could have put in place is neither changed nor read: a maintained folder that is
// a link or lies under a folder others may change, and a file with another name elsewhere.
TEST_F(HelperFixture, FixPermissionsAndCheckFilesLeaveAloneWhatTheyCannotTrust)
{
    struct Case {
        const char* name;
        bool needsRoot;
        std::function<QString(const QString& secret)> plant; // returns what the reply must name
    };
    // Shared by the cases: the first replaces this folder by a link, the last fills it with a
    // copy. It is also looked into after every case, so the steps at the end of the loop must
    // clear it.
    const QString updaterSupport = root.path(QStringLiteral("Utilities/UpdaterSupport"));
    const Case cases[] = {
        {"updater support folder replaced by a link to a root-only folder", false,
         [&](const QString& secret) {
             // The real folder has to go first, as a link cannot be made under a name that is in
             // use.
             QDir(updaterSupport).removeRecursively();
             EXPECT_TRUE(QFile::link(QFileInfo(secret).path(), updaterSupport));
             return updaterSupport + QStringLiteral(" is a symbolic link");
         }},
        {"a hard link to a root-only file", false,
         [&](const QString& secret) {
             const QString name = root.path(QStringLiteral("PluginSupport/hard.plist"));
             // A hard link is a second name for the same file, so a chmod through hard.plist would
             // change the mode of the secret too. Nothing in the name shows it; the link count of
             // 2 does.
             EXPECT_EQ(link(QFile::encodeName(secret).constData(), QFile::encodeName(name).constData()), 0);
             return name + QStringLiteral(" has 2 hard links");
         }},
        {"updater support under a folder a user owns", true,
         [&](const QString& secret) {
             QDir().mkpath(updaterSupport);
             QFile::copy(secret, updaterSupport + QStringLiteral("/copy.plist"));
             chmod(QFile::encodeName(updaterSupport + QStringLiteral("/copy.plist")).constData(), 0600);
             // The file and its folder are left as they are; only the folder above changes hands.
             // Its owner could rename UpdaterSupport and put another in its place, so everything
             // below it must be left alone.
             EXPECT_EQ(
                 chown(QFile::encodeName(root.path(QStringLiteral("Utilities"))).constData(), 65534, 65534),
                 0);
             return root.path(QStringLiteral("Utilities")) + QStringLiteral(" belongs to user id 65534");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Giving a folder to another user takes root, so an ordinary run passes over this case and
        // still covers the rest.
        if (c.needsRoot && geteuid() != 0)
            continue;
        // The hash of the case's name gives every case a private folder of its own, so nothing an
        // earlier case left there takes part.
        const QString privateFolder = root.scratch() + QStringLiteral("/private-") +
                                      QString::number(qHash(QString::fromLatin1(c.name)));
        QDir().mkpath(privateFolder);
        chmod(QFile::encodeName(privateFolder).constData(), 0700);
        const QString secret = privateFolder + QStringLiteral("/secret.plist");
        // The content is deliberately no property list: if CheckFiles read it through any of the
        // planted names, it would be reported as a problem and the empty list expected below would
        // fail.
        writeText(secret, "not a property list, and private");
        chmod(QFile::encodeName(secret).constData(), 0600);
        // Planting has to wait until the secret exists with its final mode, since the cases link
        // to it or copy it. The returned text is what both replies must contain.
        const QString named = c.plant(secret);

        const HelperReply fixed = handleRequest(request(kFixPermissions), context);
        // Something left alone does not fail the whole request: the reply is a success, and its
        // message says what was passed over and why.
        EXPECT_TRUE(fixed.ok()) << fixed.message.toStdString();
        EXPECT_TRUE(fixed.message.contains(named)) << fixed.message.toStdString();
        EXPECT_EQ(modeOf(secret), mode_t(0600));
        // Only the root case makes copy.plist, which must keep 0600. In the other cases there is
        // no such file, and modeOf answers 0.
        EXPECT_EQ(modeOf(updaterSupport + QStringLiteral("/copy.plist")) & 0777, c.needsRoot ? 0600 : 0);

        const HelperReply checked = handleRequest(request(kCheckFiles), context);
        ASSERT_TRUE(checked.ok());
        EXPECT_TRUE(checked.message.contains(named)) << checked.message.toStdString();
        EXPECT_EQ(checked.value.toList(), QVariantList()) << "nothing behind them was read";

        // Back to an installed layout for the next case.
        ASSERT_EQ(
            chown(QFile::encodeName(root.path(QStringLiteral("Utilities"))).constData(), getuid(), getgid()),
            0);
        QFile::remove(root.path(QStringLiteral("PluginSupport/hard.plist")));
        // The order matters: if the name is a link, this removes the link alone, and the recursive
        // removal then finds nothing. Done the other way round, the removal could empty the folder
        // the link points to. For a real folder this line fails and the next one does the work.
        QFile::remove(updaterSupport);
        QDir(updaterSupport).removeRecursively();
    }
}

// Reading and writing alike, the install root must be no link and lie under folders only root may
// change.
TEST_F(HelperFixture, AnInstallRootOthersCouldSwapIsRefused)
{
    // The function gets the case's own copy of the context, so it can either change the install
    // root in it or change the folders on disk.
    struct Case {
        const char* name;
        bool needsRoot;
        std::function<QString(HelperContext&)> spoil; // returns the folder the refusal names
    };
    const Case cases[] = {
        {"install root is a link", false,
         [&](HelperContext& used) {
             const QString linked = root.scratch() + QStringLiteral("/linked-root");
             EXPECT_TRUE(QFile::link(root.root, linked));
             // The context itself names the link as the install root, so the settings path below
             // it has an allowed form and only the check of the root can turn it down.
             used.installRoot = linked;
             return linked + QStringLiteral(" is a symbolic link");
         }},
        {"install root under a folder its group may change", false,
         [&](HelperContext&) {
             // The scratch folder lies above the install root. With 0770 its group could rename
             // the root and put another in its place, even though the root itself is still 0755.
             chmod(QFile::encodeName(root.scratch()).constData(), 0770);
             return root.scratch() + QStringLiteral(" can be written by others");
         }},
        {"install root under a folder a user owns", true,
         [&](HelperContext&) {
             EXPECT_EQ(chown(QFile::encodeName(root.scratch()).constData(), 65534, 65534), 0);
             return root.scratch() + QStringLiteral(" belongs to user id 65534");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && geteuid() != 0)
            continue;
        // A fresh copy for every case, so an install root replaced by one case does not carry over
        // into the next.
        HelperContext used = context;
        const QString named = c.spoil(used);
        const QString path = used.installRoot + QStringLiteral("/ClientSettings.plist");
        const HelperReply read =
            handleRequest(request(kReadDictionary, {{QLatin1String(kPath), path}}), used);
        EXPECT_EQ(read.status, kRefused);
        // The message must name the folder at fault, which shows that the refusal came from the
        // spoilt root and not from another rule that also answers kRefused.
        EXPECT_TRUE(read.message.contains(named)) << read.message.toStdString();
        const HelperReply written = handleRequest(
            request(kSetKeys, {{QLatin1String(kPath), path}, {QLatin1String(kSet), QVariantMap{{"K", 1}}}}),
            used);
        EXPECT_EQ(written.status, kRefused);
        EXPECT_TRUE(written.message.contains(named)) << written.message.toStdString();
        // In the link case the requested path leads to this very file, so a write that went
        // through the link would show here.
        EXPECT_EQ(readText(settings), kSettingsXml);

        // Mode and owner are put back, as the scratch folder is shared by all cases. Without root
        // the chown hands the folder to the user and group it should already have, which is
        // permitted.
        chmod(QFile::encodeName(root.scratch()).constData(), 0700);
        ASSERT_EQ(chown(QFile::encodeName(root.scratch()).constData(), getuid(), getgid()), 0);
    }
}

// A settings file whose folders are missing: each is made in the folder above it and nothing
// another user planted on the way is followed, even with the install root right in /tmp.
TEST_F(HelperFixture, SetKeysMakesMissingFoldersWithoutFollowingAPlantedLink)
{
    // Stands for /tmp: mode 01777 lets everyone create entries, while the sticky bit keeps users
    // from removing or renaming those of others.
    const QString sticky = root.scratch() + QStringLiteral("/sticky");
    QDir().mkpath(sticky);
    ASSERT_EQ(chmod(QFile::encodeName(sticky).constData(), 01777), 0);
    // The target of both planted links. Anything that appears in it shows that a link was followed
    // while folders were being made.
    const QString rootOnly = root.scratch() + QStringLiteral("/root-only");
    QDir().mkpath(rootOnly);
    ASSERT_EQ(chmod(QFile::encodeName(rootOnly).constData(), 0700), 0);
    // Hidden entries count too, so a temporary file with a leading dot would also be found.
    const auto nothingIn = [&](const QString& folder) {
        return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty();
    };
    // A second context with its install root inside the sticky folder. That root does not exist
    // yet, so the helper has to make it before it can write the settings file.
    HelperContext inSticky = context;
    inSticky.installRoot = sticky + QStringLiteral("/orvane");
    const QString settingsThere = inSticky.installRoot + QStringLiteral("/ClientSettings.plist");

    // A link where the install root is to be made, and one where a folder below it is to be made.
    ASSERT_TRUE(QFile::link(rootOnly, inSticky.installRoot));
    // The same path is asked for under two contexts. For the fixture's own it lies outside the
    // install root; for inSticky it is the settings file, and the planted link stands where the
    // root should be made. Both must fail.
    EXPECT_FALSE(setKeys(settingsThere, {{QStringLiteral("K"), 1}}).ok());
    EXPECT_FALSE(handleRequest(request(kSetKeys, {{QLatin1String(kPath), settingsThere},
                                                  {QLatin1String(kSet), QVariantMap{{"K", 1}}}}),
                               inSticky)
                     .ok());
    EXPECT_TRUE(nothingIn(rootOnly));
    ASSERT_TRUE(QFile::remove(inSticky.installRoot));
    ASSERT_TRUE(QFile::link(rootOnly, root.path(QStringLiteral("PluginSupport/New"))));
    // Two parts matter here: New is a link, and Deeper does not exist. A helper that followed New
    // would make Deeper inside the root-only folder, which the check after this one would find.
    const HelperReply below =
        setKeys(root.path(QStringLiteral("PluginSupport/New/Deeper/x.plist")), {{"K", 1}});
    EXPECT_EQ(below.status, kRefused) << below.message.toStdString();
    EXPECT_TRUE(nothingIn(rootOnly));

    // Nothing planted: the install root and the folders below it are made, owner-only writable.
    const HelperReply made = handleRequest(request(kSetKeys, {{QLatin1String(kPath), settingsThere},
                                                              {QLatin1String(kSet), QVariantMap{{"K", 1}}}}),
                                           inSticky);
    ASSERT_TRUE(made.ok()) << made.message.toStdString();
    // The mode comes from the helper and not from the parent: the sticky folder is open to all,
    // the install root made in it is 0755.
    EXPECT_EQ(modeOf(inSticky.installRoot), mode_t(0755));
    EXPECT_EQ(orvane::plist::loadDictionary(settingsThere).value.value(QStringLiteral("K")).toLongLong(), 1);
    // Two folder levels are absent here, so making only the last one would not be enough.
    const QString deeper = root.path(QStringLiteral("PluginSupport/Made/Deeper/x.plist"));
    ASSERT_TRUE(setKeys(deeper, {{QStringLiteral("K"), 2}}).ok());
    EXPECT_EQ(modeOf(root.path(QStringLiteral("PluginSupport/Made"))), mode_t(0755));
    EXPECT_EQ(modeOf(deeper), mode_t(0644));
}

// A plug-in runs as root with a fixed environment, nothing of the helper's own.
TEST_F(HelperFixture, ValidatePluginGivesThePluginAFixedEnvironment)
{
    // The plug-in prints the code 0, a comma, and then its environment as the message, sorted and
    // on one line. PWD, SHLVL and _ are filtered out because a shell sets them itself. Each line
    // end becomes a space, hence the trailing space in the expected text.
    pluginfixtures::writePlugin(root.root, QStringLiteral("envprobe"), QStringLiteral("Environment probe"),
                                {},
                                "printf '0,'; env | grep -v -e '^PWD=' -e '^SHLVL=' -e '^_=' | sort | "
                                "tr '\\n' ' '; echo");
    // The request is handled in this process, so the variable belongs to the helper's own
    // environment for the duration of the call. A plug-in that inherited it would print it.
    qputenv("ORVANE_TEST_SECRET", "leak");
    const HelperReply reply = handleRequest(
        request(kValidatePlugin, {{QStringLiteral("FileName"), QStringLiteral("envprobe")}}), context);
    // Taken out again before any assertion can leave the test, so later tests do not see it.
    qunsetenv("ORVANE_TEST_SECRET");
    ASSERT_TRUE(reply.ok()) << reply.message.toStdString();
    const QVariantMap verdict = reply.value.toMap();
    EXPECT_EQ(verdict.value(QStringLiteral("Code")).toInt(), 0);
    // The whole text is compared, so one variable too many fails the test just as one too few
    // does. HOME is the context's root home and not the home of the user running the test.
    EXPECT_EQ(verdict.value(QStringLiteral("Message")).toString(),
              QStringLiteral("HOME=%1 LANG=C.UTF-8 ORVANE_ROOT=%2 PATH=/usr/sbin:/usr/bin:/sbin:/bin ")
                  .arg(context.rootHome, root.root));
}

// Files holding a password field's value are root's alone; every other settings file is readable.
TEST_F(HelperFixture, PasswordFilesAreKeptForRootAlone)
{
    using pluginfixtures::option;
    // Three settings files with different claims on them: one named by a password field, one by a
    // text field, and one by a password field whose descriptor others may write.
    const QString secrets = pluginfixtures::settingsFile(root.root, QStringLiteral("probe"));
    const QString plain = root.path(QStringLiteral("PluginSupport/plain.plist"));
    const QString claimed = root.path(QStringLiteral("PluginSupport/claimed.plist"));
    pluginfixtures::writePlugin(
        root.root, QStringLiteral("probe"), QStringLiteral("Probe"),
        {option(QStringLiteral("PasswordField"), QStringLiteral("Password"), secrets, QStringLiteral("Pw"),
                20),
         option(QStringLiteral("TextField"), QStringLiteral("Server"), plain, QStringLiteral("Server"))});
    // A descriptor others may change does not decide how root keeps files.
    pluginfixtures::writePlugin(root.root, QStringLiteral("loose"), QStringLiteral("Loose"),
                                {option(QStringLiteral("PasswordField"), QStringLiteral("Password"), claimed,
                                        QStringLiteral("Pw"), 20)});
    // Called once the plug-ins are written, so that any folder made for them is tightened as well.
    // It touches folders only; the descriptor's own mode is loosened in the next step.
    tighten(root.root);
    // With 0666 anyone could edit this descriptor, so its password field must not count. The file
    // it claims is then treated as an ordinary one and goes from 0600 to 0644.
    chmod(QFile::encodeName(root.path(QStringLiteral("Plugins/loose.plist"))).constData(), 0666);

    struct Case {
        const char* name;
        QString file;
        mode_t before;
        mode_t after;
    };
    const Case cases[] = {
        {"password file readable by all", secrets, 0644, 0600},
        {"password file already private", secrets, 0600, 0600},
        {"settings without a password", plain, 0600, 0644},
        {"password claimed by an untrusted descriptor", claimed, 0600, 0644},
        {"client settings", settings, 0640, 0644},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Written before the chmod, because a newly created file takes its mode from the umask.
        // The chmod then gives every case a known start.
        writeText(c.file, kSettingsXml);
        chmod(QFile::encodeName(c.file).constData(), c.before);
        const HelperReply fixed = handleRequest(request(kFixPermissions), context);
        ASSERT_TRUE(fixed.ok()) << fixed.message.toStdString();
        EXPECT_EQ(modeOf(c.file), c.after);
        // The reply lists the files whose mode was changed. The password file that starts at 0600
        // needs no change and must therefore be absent from the list, while 0644 to 0600 must be
        // in it.
        EXPECT_EQ(fixed.value.toStringList().contains(c.file), c.before != c.after);
    }

    // Writing a password creates its file for root alone, and takes an existing one away from others.
    QFile::remove(secrets);
    // The file was just removed, so this is a creation: it comes out as 0600 where another new
    // settings file gets 0644.
    ASSERT_TRUE(setKeys(secrets, {{QStringLiteral("Pw"), QStringLiteral("secret")}}).ok());
    EXPECT_EQ(modeOf(secrets), mode_t(0600));
    // An existing file normally keeps its mode on a write. A password file is the exception:
    // opened to 0644 here, it must be back at 0600 after the write.
    chmod(QFile::encodeName(secrets).constData(), 0644);
    ASSERT_TRUE(setKeys(secrets, {{QStringLiteral("Pw"), QStringLiteral("other")}}).ok());
    EXPECT_EQ(modeOf(secrets), mode_t(0600));
    QFile::remove(plain);
    ASSERT_TRUE(setKeys(plain, {{QStringLiteral("Server"), QStringLiteral("mon")}}).ok());
    EXPECT_EQ(modeOf(plain), mode_t(0644));
}

namespace {

// A descriptor of one option, in the binary encoding: its type's text as ASCII or as UTF-16.
QByteArray binaryDescriptor(const QString& type, const QString& path, bool wideType)
{
    using namespace hostile;
    // Only the text of the type varies between the two forms. Several keys and the path are UTF-16
    // in both, so a reader has to cope with a mixture in any case.
    const QByteArray typeObject = wideType ? binaryUtf16String(type) : binaryString(type.toLatin1());
    // An object's place in this list is its number, and dictionaries and arrays refer to others by
    // it. In {1, 3}, {2, 4} key 1 goes with value 2 and key 3 with value 4. The type is reached
    // from 5 by key 6 to dictionary 7, then by key 8 to text 9. Inserting an object shifts every
    // later number.
    return binaryPlist({
        binaryDictionary({1, 3}, {2, 4}),                        // 0: the descriptor
        binaryString("PluginName"),                              // 1
        binaryString("Probe"),                                   // 2
        binaryUtf16String(QStringLiteral("PluginOptions")),      // 3
        binaryArray({5}),                                        // 4
        binaryDictionary({6, 10, 12, 14}, {7, 11, 13, 15}),      // 5: the option
        binaryString("SettingType"),                             // 6
        binaryDictionary({8}, {9}),                              // 7
        binaryString("Type"),                                    // 8
        typeObject,                                              // 9
        binaryString("SettingTitle"),                            // 10
        binaryString("Password"),                                // 11
        binaryUtf16String(QStringLiteral("SettingStoragePath")), // 12
        binaryUtf16String(path),                                 // 13
        binaryUtf16String(QStringLiteral("SettingStorageKey")),  // 14
        binaryString("Pw"),                                      // 15
    });
}

// Sets access and modification time alike, with no fraction of a second, so repeated calls give
// identical stamps. A failed assertion leaves only this function, not the test that called it.
void setModificationTime(const QString& path, time_t seconds)
{
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

} // namespace

// However a descriptor spells a password field's type, its settings file is kept for root alone.
TEST_F(HelperFixture, PasswordFilesAreFoundInEveryEncodingOfTheDescriptor)
{
    using pluginfixtures::option;
    const QString secrets = pluginfixtures::settingsFile(root.root, QStringLiteral("probe"));
    const QString descriptor = root.path(QStringLiteral("Plugins/probe.plist"));
    // Builds a descriptor with a single option on the same settings file. Type and title are
    // separate parameters, so the word PasswordField can be put in the title of a field that is no
    // password.
    const auto xml = [&](const QString& type, const QString& title) {
        return *orvane::plist::toXml(
            QVariantMap{{QStringLiteral("PluginName"), QStringLiteral("Probe")},
                        {QStringLiteral("PluginOptions"),
                         QVariantList{option(type, title, secrets, QStringLiteral("Pw"), 20)}}});
    };
    const QByteArray plainXml = xml(QStringLiteral("PasswordField"), QStringLiteral("Password"));
    struct Case {
        const char* name;
        QByteArray bytes;
        mode_t after;
    };
    // The cases rule out a plain search for the word in the file. Number 70 stands for F and
    // hexadecimal 50 for P, so those spellings do not contain PasswordField as bytes, nor does
    // UTF-16. The text field titled PasswordField does contain it and must still count as an
    // ordinary field.
    const Case cases[] = {
        {"XML", plainXml, 0600},
        {"XML, type by a character reference",
         QByteArray(plainXml).replace("<string>PasswordField<", "<string>Password&#70;ield<"), 0600},
        {"XML, type by a hexadecimal reference",
         QByteArray(plainXml).replace("<string>PasswordField<", "<string>&#x50;asswordField<"), 0600},
        {"binary, type in ASCII", binaryDescriptor(QStringLiteral("PasswordField"), secrets, false), 0600},
        {"binary, type in UTF-16", binaryDescriptor(QStringLiteral("PasswordField"), secrets, true), 0600},
        {"XML, a text field", xml(QStringLiteral("TextField"), QStringLiteral("Password")), 0644},
        {"XML, a text field titled PasswordField",
         xml(QStringLiteral("TextField"), QStringLiteral("PasswordField")), 0644},
        {"binary, a text field", binaryDescriptor(QStringLiteral("TextField"), secrets, true), 0644},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // No plug-in is written with the fixture helpers here, so the folder of the descriptor has
        // to be made by the test.
        QDir().mkpath(QFileInfo(descriptor).path());
        writeText(descriptor, c.bytes);
        // The descriptor must not be writable by others, or its password field would be
        // disregarded and the 0600 cases would fail for the wrong reason.
        chmod(QFile::encodeName(descriptor).constData(), 0644);
        writeText(secrets, kSettingsXml);
        // Every case starts from the opposite of the mode it expects, so it can pass only if the
        // helper changed the file.
        chmod(QFile::encodeName(secrets).constData(), c.after == 0600 ? 0644 : 0600);
        const HelperReply fixed = handleRequest(request(kFixPermissions), context);
        ASSERT_TRUE(fixed.ok()) << fixed.message.toStdString();
        EXPECT_EQ(modeOf(secrets), c.after);
    }
}

// A descriptor whose declarations were read before is read again once it changed, even when its
// modification time was set back to what it was.
TEST_F(HelperFixture, AChangedDescriptorIsReadAgain)
{
    using pluginfixtures::option;
    const QString secrets = pluginfixtures::settingsFile(root.root, QStringLiteral("probe"));
    const QString descriptor = root.path(QStringLiteral("Plugins/probe.plist"));
    // Computed once, so all four versions of the descriptor carry the same modification time and
    // that time alone cannot reveal a change.
    const time_t anHourAgo = time(nullptr) - 3600;
    writeText(secrets, kSettingsXml);
    chmod(QFile::encodeName(secrets).constData(), 0644);
    // The kinds alternate so that both directions are met: a field that becomes a password must
    // close the file, and one that stops being a password must open it again.
    const char* const kinds[] = {"TextField", "PasswordField", "TextField", "PasswordField"};
    for (const char* kind : kinds) {
        SCOPED_TRACE(kind);
        pluginfixtures::writePlugin(
            root.root, QStringLiteral("probe"), QStringLiteral("Probe"),
            {option(QLatin1String(kind), QStringLiteral("Secret"), secrets, QStringLiteral("Pw"), 20)});
        // Must follow the write, which sets the modification time to the present.
        setModificationTime(descriptor, anHourAgo);
        const mode_t wanted = qstrcmp(kind, "PasswordField") == 0 ? 0600 : 0644;
        // Asked twice: the second answer comes from what the first read.
        for (int round = 0; round < 2; ++round) {
            const HelperReply fixed = handleRequest(request(kFixPermissions), context);
            ASSERT_TRUE(fixed.ok()) << fixed.message.toStdString();
            EXPECT_EQ(modeOf(secrets), wanted);
            // 0640 differs from both wanted modes, so the second round has to set the mode again.
            // It is also the starting point for the write after the loop.
            chmod(QFile::encodeName(secrets).constData(), 0640);
        }
        // A write keeps a password from others as well.
        ASSERT_TRUE(setKeys(secrets, {{QStringLiteral("Pw"), QStringLiteral("secret")}}).ok());
        // From 0640 a password file is narrowed to 0600, while an ordinary file keeps its existing
        // mode. An expectation of 0644 would be wrong here, as that is the mode for new files and
        // for FixPermissions.
        EXPECT_EQ(modeOf(secrets), wanted == 0600 ? mode_t(0600) : mode_t(0640));
    }
}

TEST(HelperFraming, FramesAreCutFromAnyPiecesAndOversizedOnesBreakTheStream)
{
    const QVariantMap message = request(kHello, {{QStringLiteral("Data"), QByteArray(1000, 'x')}});
    // Two frames back to back, so the reader must stop at the end of the first and keep the second
    // apart.
    const QByteArray frame = *encodeFrame(message) + *encodeFrame(request(kCheckFiles));
    FrameReader reader;
    QVariantMap got;
    QString error;
    QList<QVariantMap> messages;
    // Feeding single bytes tries every possible cut, including those inside the length in front of
    // a frame. The reader has to ask for more until the last byte of a frame is there.
    for (char byte : frame) {
        reader.append(QByteArray(1, byte));
        while (reader.next(&got, &error) == FrameReader::State::Message)
            messages.append(got);
    }
    ASSERT_EQ(messages.size(), 2);
    EXPECT_EQ(messages.at(0), message);
    EXPECT_EQ(messages.at(1).value(QLatin1String(kVerb)).toString(), QLatin1String(kCheckFiles));

    struct Case {
        const char* name;
        QByteArray bytes;
    };
    // A frame starts with its length in four bytes, highest first. 00400001 is 4194305, one more
    // than 4 MiB, and is refused after 16 bytes without waiting for the rest. 00000005 fits the
    // five bytes that follow, but they are no property list.
    const Case broken[] = {
        {"longer than 4 MiB", QByteArray::fromHex("00400001") + QByteArray(16, 'x')},
        {"not a plist", QByteArray::fromHex("00000005") + "hello"},
    };
    for (const Case& c : broken) {
        SCOPED_TRACE(c.name);
        // A new reader for each case, so the broken stream of one has no bearing on the next.
        FrameReader bad;
        bad.append(c.bytes);
        EXPECT_EQ(bad.next(&got, &error), FrameReader::State::Broken);
        EXPECT_FALSE(error.isEmpty());
    }
}

// A reply must survive the way through a property list with status, text and value. Where the
// status is absent, or is the text "0" and not a number, it must not read as success.
TEST(HelperReplyPlist, StatusTravelsAndAMissingStatusIsNoSuccess)
{
    const HelperReply reply{kRefused, QStringLiteral("no"), QVariant(qint64(4))};
    const HelperReply back = HelperReply::fromPlist(reply.toPlist());
    EXPECT_EQ(back.status, kRefused);
    EXPECT_EQ(back.message, QStringLiteral("no"));
    EXPECT_EQ(back.value.toLongLong(), 4);
    EXPECT_FALSE(HelperReply::fromPlist({}).ok());
    EXPECT_FALSE(HelperReply::fromPlist({{QStringLiteral("Status"), QStringLiteral("0")}}).ok());
}

// ---- the binary, as root

namespace {

// Starts the built helper as a process of its own, with requests on its standard input and replies
// on its standard output. The temporary root is made by root here, so the helper's real ownership
// rules apply and no context stands in for them.
class HelperBinary : public ::testing::Test {
protected:
    // The skip sits in SetUp because googletest then leaves out the test body. In a function that
    // the test calls, it would end only that function.
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "the helper binary's ownership rules need root";
        tighten(root.root);
        settings = root.path(QStringLiteral("ClientSettings.plist"));
        writeText(settings, kSettingsXml);
    }

    // Runs the helper to its end: all input is written at once, the input is closed so that a
    // serving helper sees the end, and up to ten seconds are allowed. The returned process remains
    // owned by the fixture and is valid until the test is over.
    QProcess* run(const QStringList& arguments, const QByteArray& input, const QStringList& environment = {})
    {
        auto* process = new QProcess;
        process->setProgram(QStringLiteral(ORVANE_PREFHELPER));
        process->setArguments(arguments);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Split at the first equals sign only, so a value may contain further ones: A=b=c gives
        // the name A and the value b=c. Entries replace variables of the same name from the test's
        // environment.
        for (const QString& entry : environment)
            env.insert(entry.section(QLatin1Char('='), 0, 0), entry.section(QLatin1Char('='), 1));
        process->setProcessEnvironment(env);
        process->start();
        process->write(input);
        process->closeWriteChannel();
        process->waitForFinished(10000);
        processes_.emplace_back(process);
        return process;
    }

    // The replies a served conversation wrote, in order, up to the first that is not a whole message.
    static QList<HelperReply> repliesOf(QProcess* helper)
    {
        // Reading takes the output out of the process, so a second call for the same helper would
        // find nothing.
        FrameReader reader;
        reader.append(helper->readAllStandardOutput());
        QList<HelperReply> replies;
        QVariantMap message;
        QString error;
        while (reader.next(&message, &error) == FrameReader::State::Message)
            replies.append(HelperReply::fromPlist(message));
        return replies;
    }

    TempRoot root;
    QString settings;
    std::vector<std::unique_ptr<QProcess>> processes_;
};

} // namespace

TEST_F(HelperBinary, OneShotCreatesRootOwned0644Files)
{
    const QString fresh = root.path(QStringLiteral("PluginSupport/fresh_settings.plist"));
    // One-shot mode takes a bare message and answers with one, both without the length in front
    // that served conversations use.
    const QByteArray input =
        *encodeMessage(request(kSetKeys, {{QLatin1String(kPath), fresh},
                                          {QLatin1String(kSet), QVariantMap{{QStringLiteral("On"), true}}}}));
    QProcess* helper = run({QStringLiteral("--one-shot"), QStringLiteral("--root"), root.root}, input);
    ASSERT_EQ(helper->exitCode(), 0) << helper->readAllStandardError().toStdString();
    const HelperReply reply = HelperReply::fromPlist(*decodeMessage(helper->readAllStandardOutput()));
    EXPECT_TRUE(reply.ok()) << reply.message.toStdString();
    struct stat info {};
    ASSERT_EQ(lstat(QFile::encodeName(fresh).constData(), &info), 0);
    // Here the owner is really root, which the in-process tests cannot show as they use their own
    // user's ids.
    EXPECT_EQ(info.st_uid, 0u);
    EXPECT_EQ(info.st_gid, 0u);
    EXPECT_EQ(info.st_mode & 07777, mode_t(0644));
}

// pkexec sets PKEXEC_UID to the id of the user who called it. Under it the caller must not choose
// the install root, since the helper would then apply its path rules to a tree of the caller's
// choice.
TEST_F(HelperBinary, RootOptionIsRefusedUnderPkexec)
{
    const QByteArray input =
        *encodeMessage(request(kSetKeys, {{QLatin1String(kPath), settings},
                                          {QLatin1String(kSet), QVariantMap{{QStringLiteral("X"), 1}}}}));
    // The arguments are those of the one-shot test above, so the variable is what turns the run
    // into a refusal.
    QProcess* helper = run({QStringLiteral("--one-shot"), QStringLiteral("--root"), root.root}, input,
                           {QStringLiteral("PKEXEC_UID=1000")});
    EXPECT_EQ(helper->exitCode(), 77);
    // The helper gives up before it answers: there is an exit code of 77 but no reply, not even
    // one with a refusal status.
    EXPECT_TRUE(helper->readAllStandardOutput().isEmpty());
    EXPECT_EQ(readText(settings), kSettingsXml);
}

TEST_F(HelperBinary, ServeAnswersFramedRequestsInOrderUntilInputEnds)
{
    // All three frames are in the pipe before the first is answered. Their replies carry no
    // request number that is checked here, so the order alone tells which reply belongs to which
    // request.
    const QByteArray input =
        *encodeFrame(request(kHello)) +
        *encodeFrame(
            request(kSetKeys, {{QLatin1String(kPath), settings},
                               {QLatin1String(kSet), QVariantMap{{QStringLiteral("ClientGroup"), "G"}}}})) +
        *encodeFrame(request(kReadDictionary, {{QLatin1String(kPath), QStringLiteral("/etc/shadow")}}));
    QProcess* helper = run({QStringLiteral("--serve"), QStringLiteral("--root"), root.root}, input);
    EXPECT_EQ(helper->exitCode(), 0);
    const QList<HelperReply> replies = repliesOf(helper);
    ASSERT_EQ(replies.size(), 3);
    // The greeting reports the install root in use, which shows that the --root option took
    // effect.
    EXPECT_EQ(replies.at(0).value.toMap().value(QStringLiteral("InstallRoot")).toString(), root.root);
    EXPECT_TRUE(replies.at(1).ok());
    EXPECT_EQ(replies.at(2).status, kRefused);
    EXPECT_EQ(orvane::plist::loadDictionary(settings).value.value(QStringLiteral("ClientGroup")).toString(),
              QStringLiteral("G"));
}

// The helper cuts requests with the application's frame reader: a frame whose bytes are no
// property-list dictionary is answered as a bad request and the conversation goes on; a frame longer
// than any message ends it, as the next frame's start cannot be found.
TEST_F(HelperBinary, ServeAnswersAnUndecodableRequestAndEndsOnAnOversizedFrame)
{
    // The announced length of 5 is true, so the reader knows where this frame ends although it
    // cannot decode it. The greeting after it starts 9 bytes further on and must be answered as
    // usual.
    const QByteArray garbage = QByteArray::fromHex("00000005") + "hello";
    const QByteArray input = *encodeFrame(request(kHello)) + garbage + *encodeFrame(request(kHello));
    QProcess* helper = run({QStringLiteral("--serve"), QStringLiteral("--root"), root.root}, input);
    EXPECT_EQ(helper->exitCode(), 0);
    const QList<HelperReply> replies = repliesOf(helper);
    ASSERT_EQ(replies.size(), 3);
    EXPECT_TRUE(replies.at(0).ok());
    EXPECT_EQ(replies.at(1).status, kBadRequest);
    EXPECT_TRUE(replies.at(2).ok());

    // The length is one byte over the limit and the 64 bytes after it are only a fragment, so the
    // helper must end on the length alone and not wait for more.
    const QByteArray oversized =
        *encodeFrame(request(kHello)) + QByteArray::fromHex("00400001") + QByteArray(64, 'x');
    helper = run({QStringLiteral("--serve"), QStringLiteral("--root"), root.root}, oversized);
    // The same code as for the refused root option, and unlike the 0 of a conversation that ends
    // with its input.
    EXPECT_EQ(helper->exitCode(), 77);
    const QList<HelperReply> answered = repliesOf(helper);
    ASSERT_FALSE(answered.isEmpty()) << "answered up to the oversized frame";
    EXPECT_TRUE(answered.at(0).ok());
}

TEST_F(HelperBinary, DirectExecutorUnlocksWritesAndReportsTheHelpersEnd)
{
    // The command is the helper itself in serve mode and not pkexec, so no password dialog is
    // needed while the executor's own handling of the process stays under test.
    PkexecExecutor executor({QStringLiteral(ORVANE_PREFHELPER),
                             {QStringLiteral("--serve"), QStringLiteral("--root"), root.root}});
    bool ready = false;
    QObject::connect(&executor, &PrivilegedExecutor::ready, [&] { ready = true; });
    executor.start();
    EXPECT_TRUE(executor.isStarting());
    // Readiness arrives as a signal, so the event loop has to run while waiting; a plain sleep
    // would never see it.
    ASSERT_TRUE(spinUntil([&] { return ready; }, 10000));

    QList<int> order;
    // Submitted without waiting in between, so the executor has to match each reply with its own
    // callback. All three write the same key, and the 2 left in the file at the end shows that the
    // last request was also carried out last.
    for (int i = 0; i < 3; ++i) {
        executor.submit(
            request(kSetKeys, {{QLatin1String(kPath), settings},
                               {QLatin1String(kSet), QVariantMap{{QStringLiteral("N"), qint64(i)}}}}),
            [&order, i](const HelperReply& reply) {
                // Only successful replies are recorded, so a failed write leaves the list short
                // and the wait below runs into its limit.
                if (reply.ok())
                    order.append(i);
            });
    }
    ASSERT_TRUE(spinUntil([&] { return order.size() == 3; }, 10000));
    EXPECT_EQ(order, (QList<int>{0, 1, 2}));
    EXPECT_EQ(orvane::plist::loadDictionary(settings).value.value(QStringLiteral("N")).toLongLong(), 2);

    QString ended;
    QObject::connect(&executor, &PrivilegedExecutor::helperEnded,
                     [&](const QString& reason) { ended = reason; });
    // The helper is killed behind the executor's back.
    ASSERT_GT(executor.processId(), 0);
    // The id must be checked first: kill with 0 would signal the whole process group, the test
    // included. SIGKILL cannot be caught, so the helper has no chance to say goodbye and the
    // executor must notice the end by itself.
    kill(pid_t(executor.processId()), SIGKILL);
    ASSERT_TRUE(spinUntil([&] { return !ended.isEmpty(); }, 10000));
    EXPECT_FALSE(executor.isReady());
    // Declared outside the callback, which may run only once the event loop turns again and writes
    // its result here by reference.
    HelperReply late;
    bool answered = false;
    executor.submit(request(kHello), [&](const HelperReply& reply) {
        late = reply;
        answered = true;
    });
    // A request made after the helper's end must still be answered, with kUnavailable, so a caller
    // that waits for its callback is not left hanging.
    ASSERT_TRUE(spinUntil([&] { return answered; }));
    EXPECT_EQ(late.status, kUnavailable);
}
