// What a program running as root checks before it writes: the folders it writes into, and the
// user folders it takes from the environment.

#include "RootProgram.h"
#include "FileFaults.h"
#include "Paths.h"
#include "PreferenceStore.h"
#include "TestSupport.h"
#include "UserFolders.h"

#include <QProcess>

#include <pwd.h>

using namespace orvane;

namespace {

// Sets the mode with chmod(), which, unlike the creation of a folder, is not narrowed by the
// umask, so group and world write bits really take effect. A failed assertion leaves only this
// helper; the calling test is marked as failed but goes on.
void setMode(const QString& path, mode_t mode)
{
    ASSERT_EQ(chmod(QFile::encodeName(path).constData(), mode), 0) << path.toStdString();
}

} // namespace

// Starts from an untouched root, which must be accepted, then spoils one folder per case and
// expects a refusal that names the folder and the reason. Some cases spoil a folder above the
// written ones: whoever can change a parent can swap what lies below it.
TEST(RootProgram, RefusesFoldersOthersCanChange)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "the owner checks need root";
    TempRoot root;
    const QStringList written{paths::localInfoFolder(), paths::pluginSupportFolder()};
    // An empty string means that no objection was found; otherwise the text carries the folder and
    // the reason.
    EXPECT_EQ(unsafeFolder(written), QString());
    EXPECT_TRUE(prepareRootProgram(written));

    // spoil receives the folder to damage, and reason is the part of the message that tells this
    // refusal from the others.
    struct Case {
        const char* name;
        QString folder;
        std::function<void(const QString&)> spoil;
        const char* reason;
    };
    const Case cases[] = {
        {"written folder group-writable", paths::localInfoFolder(),
         [](const QString& f) { setMode(f, 0775); }, "written by others"},
        {"folder above world-writable", root.path(QStringLiteral("ClientData")),
         [](const QString& f) { setMode(f, 0777); }, "written by others"},
        {"install root owned by a user", root.root,
         [](const QString& f) { ASSERT_EQ(chown(QFile::encodeName(f).constData(), 1000, 1000), 0); },
         "not root"},
        {"written folder is a link", paths::pluginSupportFolder(),
         [&](const QString& f) {
             // A link cannot be created under a name that is taken, so the real folder has to go
             // first.
             QDir(f).removeRecursively();
             ASSERT_TRUE(QFile::link(root.scratch(), f));
         },
         "symbolic link"},
        // Sticky like /tmp: fine above the install root, not inside it.
        {"sticky folder inside the root", paths::localInfoFolder(),
         [](const QString& f) { setMode(f, 01777); }, "written by others"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempRoot fresh;
        // The table was filled with paths below the outer root. Swapping the prefix points the
        // case at its own fresh root, so damage from one case does not carry over into the next.
        const QString folder = QString(c.folder).replace(root.root, fresh.root);
        c.spoil(folder);
        // Asked for again because the path functions now answer for the fresh root.
        const QStringList written{paths::localInfoFolder(), paths::pluginSupportFolder()};
        const QString reason = unsafeFolder(written);
        EXPECT_TRUE(reason.contains(folder)) << reason.toStdString();
        EXPECT_TRUE(reason.contains(QLatin1String(c.reason))) << reason.toStdString();
        LogCapture log;
        EXPECT_FALSE(prepareRootProgram(written));
        EXPECT_TRUE(log.contains(QStringLiteral("Refusing to run as root")))
            << log.lines.join('\n').toStdString();
    }
    // umask() returns the mask it replaces, so this reads the one in force after the calls above.
    // With 022, a file requested with mode 0666 is created as 0644, without write access for group
    // and others.
    EXPECT_EQ(umask(022), mode_t(022));
}

// Runs the real programs against a root whose folders are open to everyone. Each must report the
// refusal on standard error, end with its own exit status and leave the data, plug-in support and
// log folders empty.
TEST(RootProgram, EveryRootProgramStopsBeforeWritingIntoAnOpenFolder)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "the owner checks need root";
    const QByteArray binaries = QByteArray(ORVANE_BINARY_DIR);
    // result is only the beginning of the expected output, since the reason that follows names a
    // folder that differs from run to run.
    struct Program {
        const char* path;
        QStringList arguments;
        int status;
        QByteArray result; // what the check tools tell the client on standard output
    };
    const Program programs[] = {
        {"smart/ferrowen", {}, 1, {}},
        {"journal/vestryd", {}, 73, {}},
        {"checks/fennick_error/fennick_error",
         {},
         2,
         "Could not check for Disk I/O Errors (refusing to run as root: "},
        // could not check: no drive failing
        {"checks/brallow_error/brallow_error",
         {},
         0,
         "Could not check for Disk S.M.A.R.T. Errors (refusing to run as root: "},
    };
    for (const Program& program : programs) {
        SCOPED_TRACE(program.path);
        const QString binary = QString::fromUtf8(binaries) + QLatin1Char('/') + QLatin1String(program.path);
        if (!QFileInfo::exists(binary))
            continue; // built with its own tests
        TempRoot root;
        // One folder above the data and one that holds plug-in files are opened, so programs that
        // write to different places all find something to refuse.
        setMode(root.path(QStringLiteral("ClientData")), 0777);
        setMode(paths::pluginSupportFolder(), 0777);
        QProcess process;
        process.start(binary, program.arguments);
        ASSERT_TRUE(process.waitForFinished(20000));
        EXPECT_EQ(process.exitCode(), program.status);
        EXPECT_TRUE(process.readAllStandardError().contains("Refusing to run as root"));
        EXPECT_TRUE(process.readAllStandardOutput().startsWith(program.result));
        // The log folder is included because a log file opened before the check would already be a
        // write.
        EXPECT_EQ(filesIn(paths::localInfoFolder()), QStringList());
        EXPECT_EQ(filesIn(paths::pluginSupportFolder()), QStringList());
        EXPECT_EQ(filesIn(paths::logsFolder()), QStringList());
    }
}

// Compares the folders chosen by a root process with the password database entry of uid 0. HOME is
// ignored in favour of that entry, and XDG_CONFIG_HOME counts only if it is absolute, exists and
// belongs to root.
TEST(UserFolders, RootIgnoresAHomeAndFoldersItDoesNotOwn)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "root's rules need root";
    TempRoot root;
    const QString rootHome = QString::fromLocal8Bit(getpwuid(0)->pw_dir);
    // "sudo -E": the calling user's HOME and XDG folders.
    const QString user = root.scratch() + QStringLiteral("/user");
    QDir().mkpath(user + QStringLiteral("/.config"));
    // Only .config changes its owner. The folder above stays with root, and HOME pointing there is
    // still not used.
    ASSERT_EQ(chown(QFile::encodeName(user + QStringLiteral("/.config")).constData(), 1000, 1000), 0);
    qputenv("HOME", user.toUtf8());
    EXPECT_EQ(platform::homeFolder(), rootHome);

    struct Case {
        const char* name;
        QString value;
        QString expected;
    };
    const Case cases[] = {
        {"owned by root", root.home + QStringLiteral("/.config"), root.home + QStringLiteral("/.config")},
        {"owned by a user", user + QStringLiteral("/.config"), rootHome + QStringLiteral("/.config")},
        {"missing", user + QStringLiteral("/absent"), rootHome + QStringLiteral("/.config")},
        {"relative", QStringLiteral("relative/.config"), rootHome + QStringLiteral("/.config")},
    };
    // The variable is changed between calls within one process, so the folder must be worked out
    // anew on each call and not remembered.
    for (const Case& c : cases) {
        qputenv("XDG_CONFIG_HOME", c.value.toUtf8());
        EXPECT_EQ(platform::userConfigFolder(), c.expected) << c.name;
    }
}

// Ownership alone is not enough: every folder on the way and the kind of each entry matter as
// well. A refused value falls back to the default below root's own home, separately for
// configuration and state.
TEST(UserFolders, RootTakesNoXdgFolderOthersCanChange)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "root's rules need root";
    TempRoot root;
    const QString rootHome = QString::fromLocal8Bit(getpwuid(0)->pw_dir);
    // A folder like /tmp (root's, sticky, writable by all) where a user planted the links
    // "orvane" and "Ferrowen" to folders of the user's choosing.
    const QString open = root.scratch() + QStringLiteral("/open");
    const QString chosen = root.scratch() + QStringLiteral("/chosen");
    QDir().mkpath(open);
    QDir().mkpath(chosen);
    // In a sticky folder anyone may create entries, but only the owner of an entry, the owner of
    // the folder or root may rename or remove it. That is why the folder itself is refused while a
    // folder of root's inside it is accepted.
    setMode(open, 01777);
    ASSERT_TRUE(QFile::link(chosen, open + QStringLiteral("/orvane")));
    ASSERT_TRUE(QFile::link(chosen, open + QStringLiteral("/Ferrowen")));
    // Root's own folder below the sticky one is safe; below a user's folder or through a link not.
    const QString safe = open + QStringLiteral("/root-only");
    QDir().mkpath(safe + QStringLiteral("/inner"));
    // Set explicitly so that the accepted case does not depend on the umask of the test run.
    setMode(safe, 0755);
    const QString user = root.scratch() + QStringLiteral("/user");
    QDir().mkpath(user + QStringLiteral("/inner"));
    // Only the outer folder changes hands. The inner one still belongs to root, but the owner of
    // the outer folder could rename it and put another in its place.
    ASSERT_EQ(chown(QFile::encodeName(user).constData(), 1000, 1000), 0);
    const QString link = root.scratch() + QStringLiteral("/link");
    // The target is the very folder that is accepted under its direct path, so the two link cases
    // can fail only because of the link.
    ASSERT_TRUE(QFile::link(safe, link));

    struct Case {
        const char* name;
        QString value;
        bool taken;
    };
    const Case cases[] = {
        {"sticky folder writable by all", open, false},
        {"root's folder below a sticky one", safe, true},
        {"group-writable", root.home, false},
        {"root's folder below a user's", user + QStringLiteral("/inner"), false},
        {"link to root's folder", link, false},
        {"root's folder through a link", link + QStringLiteral("/inner"), false},
    };
    // Done after the table is built and before the loop, so that root.home is group-writable when
    // its case runs.
    setMode(root.home, 0775);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qputenv("XDG_CONFIG_HOME", c.value.toUtf8());
        qputenv("XDG_STATE_HOME", c.value.toUtf8());
        EXPECT_EQ(platform::userConfigFolder(),
                  c.taken ? QDir::cleanPath(c.value) : rootHome + QStringLiteral("/.config"));
        EXPECT_EQ(platform::userStateFolder(),
                  c.taken ? QDir::cleanPath(c.value) : rootHome + QStringLiteral("/.local/state"));
    }
    // The preference store of a root program is not where the planted link points.
    qputenv("XDG_CONFIG_HOME", open.toUtf8());
    // Ties the rule to its purpose: the open folder contains a link named "orvane", and a store
    // that took the variable at its word would save through it into the chosen folder.
    EXPECT_EQ(PreferenceStore::folder(), rootHome + QStringLiteral("/.config/orvane"));
}
