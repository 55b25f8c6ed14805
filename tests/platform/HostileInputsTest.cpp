// What another user can put in a root program's way: a FIFO, a folder or a huge file where a
// settings file belongs, a link planted where a folder is about to be made, a program named by an
// environment that "sudo -E" handed over.
#include "EnvironmentProgram.h"
#include "SafeFiles.h"
#include "Spawn.h"
#include "TestSupport.h"
#include "TrustedFolders.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace orvane;

namespace {

// Opens the FIFO for writing after a while, so that a reader blocked in open (or in read) is let go:
// the test then fails on blocked instead of hanging.
class FifoWatchdog {
public:
    explicit FifoWatchdog(const QString& fifo) : fifo_(QFile::encodeName(fifo))
    {
        thread_ = std::thread([this] {
            for (int waited = 0; waited < 5000 && !done_; waited += 10)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (done_)
                return;
            blocked = true;
            const int fd = ::open(fifo_.constData(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0)
                ::close(fd);
        });
    }
    ~FifoWatchdog()
    {
        done_ = true;
        thread_.join();
    }
    std::atomic<bool> blocked{false};

private:
    QByteArray fifo_;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

mode_t modeOf(const QString& path)
{
    struct stat info {};
    lstat(QFile::encodeName(path).constData(), &info);
    return info.st_mode & 07777;
}

// Runs program (with no arguments) and waits for it: its exit status, or -1.
int runToEnd(const QString& program)
{
    const pid_t pid = platform::spawnProgram(program, {});
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

} // namespace

TEST(HostileInputs, TheBoundedReaderRefusesWhatIsNoRegularFileOfABoundedSizeWithoutBlocking)
{
    TempRoot root;
    const QString fifo = root.path(QStringLiteral("fifo.plist"));
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0644), 0);
    // A sparse gigabyte: the reader must measure it, not read it.
    const QString huge = root.path(QStringLiteral("huge.plist"));
    writeText(huge, "");
    ASSERT_TRUE(QFile::resize(huge, qint64(1) << 30));
    const QString plain = root.path(QStringLiteral("plain.plist"));
    writeText(plain, "plain");
    const QString linked = root.path(QStringLiteral("linked.plist"));
    ASSERT_TRUE(QFile::link(plain, linked));
    const QString dangling = root.path(QStringLiteral("dangling.plist"));
    ASSERT_TRUE(QFile::link(root.path(QStringLiteral("nothing")), dangling));

    using platform::FileProblem;
    using platform::LinkRule;
    struct Case {
        const char* name;
        QString path;
        LinkRule links;
        FileProblem problem;
        int errorNumber;
    };
    const Case cases[] = {
        {"FIFO", fifo, LinkRule::Follow, FileProblem::NotRegular, EINVAL},
        {"character device", QStringLiteral("/dev/zero"), LinkRule::Follow, FileProblem::NotRegular, EINVAL},
        {"folder", root.path(QStringLiteral("Plugins")), LinkRule::Follow, FileProblem::NotRegular, EISDIR},
        {"a gigabyte", huge, LinkRule::Follow, FileProblem::TooLarge, EFBIG},
        {"missing", root.path(QStringLiteral("missing.plist")), LinkRule::Follow, FileProblem::Missing,
         ENOENT},
        {"link to nothing", dangling, LinkRule::Follow, FileProblem::Missing, ENOENT},
        {"link, refused", linked, LinkRule::Refuse, FileProblem::Unreadable, ELOOP},
        {"link, followed", linked, LinkRule::Follow, FileProblem::None, 0},
        {"plain file", plain, LinkRule::Refuse, FileProblem::None, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FifoWatchdog watchdog(fifo);
        const platform::BoundedRead read = platform::readBoundedFile(c.path, 1024, c.links);
        EXPECT_FALSE(watchdog.blocked) << "the read blocked";
        EXPECT_EQ(read.problem, c.problem) << read.message.toStdString();
        EXPECT_EQ(read.errorNumber, c.errorNumber);
        EXPECT_EQ(read.bytes.has_value(), c.problem == FileProblem::None);
        if (c.problem == FileProblem::TooLarge) {
            // Refused by its size, not after reading past the bound.
            EXPECT_TRUE(read.message.contains(QLatin1String("holds 1073741824 bytes")))
                << read.message.toStdString();
        }
        if (read.bytes)
            EXPECT_EQ(*read.bytes, QByteArray("plain"));
        else
            EXPECT_TRUE(read.message.contains(c.path)) << read.message.toStdString();
    }

    // An entry of a trusted folder is held to the same bound before a byte of it is read.
    const platform::TrustedFolder folder = platform::openTrustedFolder(root.root, {geteuid(), root.root});
    ASSERT_TRUE(folder.ok()) << folder.refusal.toStdString();
    for (const char* name : {"fifo.plist", "huge.plist"}) {
        SCOPED_TRACE(name);
        FifoWatchdog watchdog(fifo);
        QString error;
        EXPECT_FALSE(platform::readEntry(platform::openEntry(folder, QLatin1String(name)), 1024, &error));
        EXPECT_FALSE(watchdog.blocked) << "the read blocked";
        EXPECT_FALSE(error.isEmpty());
    }
    QString error;
    EXPECT_EQ(platform::readEntry(platform::openEntry(folder, QStringLiteral("plain.plist")), 1024, &error),
              QByteArray("plain"))
        << error.toStdString();
}

// The folders on the way to a new file are made one by one in the folder above, through its
// descriptor: what another user plants where a folder is about to be made is never followed.
TEST(HostileInputs, FoldersAreMadeThroughTheFolderAboveAndNoPlantedLinkIsFollowed)
{
    TempRoot root;
    const platform::FolderTrust trust{geteuid(), root.root};
    const QString target = root.path(QStringLiteral("PluginSupport/New/Deeper"));

    // Made with the mode asked for, whatever the umask.
    const mode_t saved = umask(077);
    platform::TrustedFolder made =
        platform::openOrMakeTrustedFolder(target, trust, {0755, geteuid(), getegid()});
    umask(saved);
    ASSERT_TRUE(made.ok()) << made.refusal.toStdString();
    EXPECT_EQ(modeOf(root.path(QStringLiteral("PluginSupport/New"))), mode_t(0755));
    EXPECT_EQ(modeOf(target), mode_t(0755));
    QString error;
    ASSERT_TRUE(platform::replaceFileIn(made.fd.get(), QStringLiteral("x.plist"),
                                        target + QStringLiteral("/x.plist"), "new", geteuid(), getegid(),
                                        0644, &error))
        << error.toStdString();
    EXPECT_EQ(readText(target + QStringLiteral("/x.plist")), QByteArray("new"));

    // Another user's moves at the last moment: a link (to a folder only root may write, or to
    // nothing) or a folder of their own where the folder is about to be made.
    const QString elsewhere = root.scratch() + QStringLiteral("/root-only");
    QDir().mkpath(elsewhere);
    QFile::setPermissions(elsewhere,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    struct Case {
        const char* name;
        QString folder; // to be made, below PluginSupport
        std::function<void(const QString&)> plant;
        bool needsRoot;
    };
    const Case cases[] = {
        {"link to a root-only folder", QStringLiteral("Linked/Deeper"),
         [&](const QString& path) { QFile::link(elsewhere, path); }, false},
        {"link to a folder not yet there", QStringLiteral("Dangling/Deeper"),
         [&](const QString& path) { QFile::link(elsewhere + QStringLiteral("/new"), path); }, false},
        {"link one level down", QStringLiteral("Parent/Linked"),
         [&](const QString& path) {
             if (path.endsWith(QLatin1String("Linked")))
                 QFile::link(elsewhere, path);
         },
         false},
        {"another user's folder", QStringLiteral("Theirs/Deeper"),
         [&](const QString& path) {
             if (path.endsWith(QLatin1String("Theirs"))) {
                 QDir().mkdir(path);
                 EXPECT_EQ(chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
             }
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && geteuid() != 0)
            continue;
        const QString folder = root.path(QStringLiteral("PluginSupport/") + c.folder);
        const platform::TrustedFolder refused = platform::openOrMakeTrustedFolder(
            folder, trust, {0755, geteuid(), getegid(), [&](const QString& path) { c.plant(path); }});
        EXPECT_FALSE(refused.ok());
        EXPECT_FALSE(refused.refusal.isEmpty());
        EXPECT_TRUE(
            QDir(elsewhere).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty())
            << "something was made through the link";
        EXPECT_FALSE(QFileInfo::exists(elsewhere + QStringLiteral("/new")));
    }

    // A folder on the way that another user could change is refused before anything is made.
    const QString open = root.path(QStringLiteral("PluginSupport/Open"));
    QDir().mkpath(open);
    QFile::setPermissions(open, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                    QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther);
    const platform::TrustedFolder below = platform::openOrMakeTrustedFolder(
        open + QStringLiteral("/Mine"), trust, {0755, geteuid(), getegid()});
    EXPECT_FALSE(below.ok());
    EXPECT_TRUE(below.refusal.contains(open)) << below.refusal.toStdString();
    EXPECT_FALSE(QFileInfo::exists(open + QStringLiteral("/Mine")));
}

// Under root, a program the environment names runs only when no other user could have put it
// there or changed it, and then through the descriptor that was checked.
TEST(HostileInputs, RootRunsAProgramTheEnvironmentNamesOnlyFromATrustedFolder)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "the rule is root's; other users run what their environment names";
    TempRoot root;
    const QString marker = root.scratch() + QStringLiteral("/ran");
    const auto standIn = [&](const QString& folder, mode_t folderMode, mode_t fileMode, uid_t owner = 0) {
        QDir().mkpath(folder);
        chmod(QFile::encodeName(folder).constData(), folderMode);
        const QString program = folder + QStringLiteral("/stand-in");
        writeText(program, "#!/bin/sh\necho ran >> '" + marker.toUtf8() + "'\n");
        chmod(QFile::encodeName(program).constData(), fileMode);
        EXPECT_EQ(chown(QFile::encodeName(program).constData(), owner, owner), 0);
        return program;
    };
    const QString trusted = standIn(root.scratch() + QStringLiteral("/trusted"), 0755, 0755);
    const QString linkToTrusted = root.scratch() + QStringLiteral("/trusted-link");
    ASSERT_TRUE(QFile::link(trusted, linkToTrusted));
    // Below a folder everyone may write (as a user's own folder would be to that user).
    const QString openFolder = standIn(root.scratch() + QStringLiteral("/open"), 0777, 0755);
    const QString theirs = standIn(root.scratch() + QStringLiteral("/theirs"), 0755, 0755, 65534);
    const QString groupWritable = standIn(root.scratch() + QStringLiteral("/group"), 0755, 0775);

    struct Case {
        const char* name;
        QString value;
        bool runs;
    };
    const Case cases[] = {
        {"root's own file", trusted, true},
        {"a link to it", linkToTrusted, true},
        {"in a folder others may write", openFolder, false},
        {"another user's file", theirs, false},
        {"a file its group may change", groupWritable, false},
        {"a relative name", QStringLiteral("stand-in"), false},
        {"missing", root.scratch() + QStringLiteral("/missing"), false},
    };
    const QByteArray saved = qgetenv("ORVANE_TEST_PROGRAM");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(marker);
        qputenv("ORVANE_TEST_PROGRAM", c.value.toUtf8());
        const platform::EnvironmentProgram chosen = platform::programFromEnvironment("ORVANE_TEST_PROGRAM");
        EXPECT_TRUE(chosen.named);
        EXPECT_EQ(chosen.refused(), !c.runs) << chosen.refusal.toStdString();
        if (!c.runs) {
            EXPECT_TRUE(chosen.refusal.contains(QLatin1String("ORVANE_TEST_PROGRAM")))
                << chosen.refusal.toStdString();
            EXPECT_FALSE(chosen.fd.valid());
            continue;
        }
        // The checked file itself runs: replacing the path afterwards changes nothing.
        EXPECT_TRUE(chosen.program.startsWith(QLatin1String("/dev/fd/"))) << chosen.program.toStdString();
        const QString swapped = root.scratch() + QStringLiteral("/swapped");
        writeText(swapped, "#!/bin/sh\nexit 3\n");
        chmod(QFile::encodeName(swapped).constData(), 0755);
        ASSERT_EQ(::rename(QFile::encodeName(swapped).constData(), QFile::encodeName(trusted).constData()),
                  0);
        EXPECT_EQ(runToEnd(chosen.program), 0);
        EXPECT_EQ(readText(marker), QByteArray("ran\n"));
        standIn(root.scratch() + QStringLiteral("/trusted"), 0755, 0755);
    }
    if (saved.isNull())
        qunsetenv("ORVANE_TEST_PROGRAM");
    else
        qputenv("ORVANE_TEST_PROGRAM", saved);

    // Nothing named: nothing chosen, and nothing refused.
    const platform::EnvironmentProgram unnamed =
        platform::programFromEnvironment("ORVANE_TEST_UNSET_PROGRAM");
    EXPECT_FALSE(unnamed.named);
    EXPECT_FALSE(unnamed.refused());
}
