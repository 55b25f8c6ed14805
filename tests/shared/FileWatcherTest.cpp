/*
 * Runs a file watcher against real files in a temporary folder and checks which changes reach its
 * delegate. A test creates a file, starts a watcher on it, changes the file and spins the event
 * loop until the delegate has recorded the notice; where no notice may come, it spins for a fixed
 * time and checks the count. The watcher has three modes: disappearance of the path, deletion of
 * the file only, and writes to whatever file has the path. An armed watcher keeps itself alive, so
 * a test that leaves one armed calls endWatching() before a local delegate goes out of scope.
 */
#include "OVFileWatcher.h"
#include "TestSupport.h"

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

struct RecordingDelegate : OVFileWatcherDelegate {
    void fileHasDisappeared(OVFileWatcher*, const QString& path) override { disappeared.append(path); }
    void fileHasBeenWritten(OVFileWatcher*, const QString& path) override { written.append(path); }
    QStringList disappeared;
    QStringList written;
};

class FileWatcherTest : public ::testing::Test {
protected:
    QString file(const QString& name, const QByteArray& content = "x")
    {
        const QString path = dir.path() + QLatin1Char('/') + name;
        writeText(path, content);
        return path;
    }
    QTemporaryDir dir;
    RecordingDelegate delegate;
};

// The two modes that report through fileHasDisappeared; write mode is started directly by the
// tests that need it.
enum class Mode { Disappearance, DeletionOnly };

// The type of the second argument picks the overload: a bool chooses between disappearance (false)
// and writes (true), while a delegate pointer in that place means deletion only.
std::shared_ptr<OVFileWatcher> watch(const QString& path, Mode mode, OVFileWatcherDelegate* delegate)
{
    return mode == Mode::Disappearance ? OVFileWatcher::initWithPath(path, false, delegate)
                                       : OVFileWatcher::initWithPath(path, delegate);
}

// Takes the file-permission overrides out of this thread's effective capabilities while it lives, so
// a root test run meets "Permission denied" as any user would. The permitted set is kept, so they
// come back afterwards.
class PermissionChecksEnforced {
public:
    PermissionChecksEnforced()
    {
        // Version 3 of the interface splits each capability set into two 32-bit words, hence the
        // arrays of two. The header's pid stays zero, which means the calling thread.
        header_.version = _LINUX_CAPABILITY_VERSION_3;
        // On failure restore_ remains false, so the destructor leaves the capabilities alone.
        if (syscall(SYS_capget, &header_, saved_) != 0)
            return;
        __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
        // The two capabilities are numbers 1 and 2, so the mask is 2 | 4 = 6 and lies wholly in
        // the first word; the second is passed on unchanged.
        reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        restore_ = syscall(SYS_capset, &header_, reduced) == 0;
    }
    // Raising the effective bits again is allowed because they never left the permitted set.
    ~PermissionChecksEnforced()
    {
        if (restore_)
            syscall(SYS_capset, &header_, saved_);
    }

private:
    __user_cap_header_struct header_{};
    __user_cap_data_struct saved_[2]{};
    bool restore_ = false;
};

} // namespace

TEST_F(FileWatcherTest, AMissingPathGivesNoWatcherAndNoLogLine)
{
    // Has to exist before the watchers are requested, so that a line logged by any of the three
    // forms is caught. An absent path is an ordinary answer, unlike the failures in the next test.
    LogCapture log;
    const QString missing = dir.path() + QStringLiteral("/absent");
    EXPECT_EQ(OVFileWatcher::initWithPath(missing, false), nullptr);
    EXPECT_EQ(OVFileWatcher::initWithPath(missing, true), nullptr);
    EXPECT_EQ(OVFileWatcher::initWithPath(missing), nullptr);
    EXPECT_TRUE(log.lines.isEmpty());
}

TEST_F(FileWatcherTest, APathThatCannotBeOpenedIsLoggedWithTheSystemError)
{
    const QString unreadable = file(QStringLiteral("unreadable"));
    ASSERT_EQ(chmod(QFile::encodeName(unreadable).constData(), 0), 0);
    const QString lockedFolder = dir.path() + QStringLiteral("/locked");
    ASSERT_TRUE(QDir().mkpath(lockedFolder));
    // The file is created before its folder loses its permissions; afterwards an ordinary user
    // could no longer create it.
    writeText(lockedFolder + QStringLiteral("/inside"), "x");
    ASSERT_EQ(chmod(QFile::encodeName(lockedFolder).constData(), 0), 0);

    struct Case {
        QString path;
        const char* message;
    };
    // Three ways to fail other than absence: a plain file used as a folder, a file without read
    // permission, and a folder that cannot be searched. The message names only the last part of
    // the path.
    const Case cases[] = {
        {file(QStringLiteral("plain")) + QStringLiteral("/child"),
         "OVFileWatcher: Could not open the file 'child' to monitor its existence: Not a directory"},
        {unreadable,
         "OVFileWatcher: Could not open the file 'unreadable' to monitor its existence: Permission denied"},
        {lockedFolder + QStringLiteral("/inside"),
         "OVFileWatcher: Could not open the file 'inside' to monitor its existence: Permission denied"},
    };
    // Starts only after the files have been set up, and lasts to the end of the test.
    PermissionChecksEnforced enforced;
    for (const Case& c : cases) {
        // 0 is disappearance mode, 1 is write mode and 2 is the form without a flag. Each attempt
        // has its own log capture, so exactly one line is expected each time.
        for (int mode = 0; mode < 3; ++mode) {
            LogCapture log;
            const auto watcher = mode == 2 ? OVFileWatcher::initWithPath(c.path)
                                           : OVFileWatcher::initWithPath(c.path, mode == 1);
            EXPECT_EQ(watcher, nullptr);
            EXPECT_EQ(log.lines, QStringList{QString::fromUtf8(c.message)}) << mode;
        }
    }
    // Gives the folder its permissions back, so that an ordinary user's run can delete the
    // temporary directory.
    chmod(QFile::encodeName(lockedFolder).constData(), 0700);
}

TEST_F(FileWatcherTest, DeletionNotifiesOnceInBothModes)
{
    for (Mode mode : {Mode::Disappearance, Mode::DeletionOnly}) {
        RecordingDelegate recorder;
        const QString path = file(QStringLiteral("control"));
        auto watcher = watch(path, mode, &recorder);
        ASSERT_NE(watcher, nullptr);
        ASSERT_TRUE(QFile::remove(path));
        ASSERT_TRUE(spinUntil([&] { return !recorder.disappeared.isEmpty(); }));
        EXPECT_EQ(recorder.disappeared, QStringList{path});

        // The first deletion ends the watch: a new file under the same name can come and go
        // without a second notice.
        writeText(path, "again");
        QFile::remove(path);
        spinFor(150);
        EXPECT_EQ(recorder.disappeared.size(), 1);
        watcher->endWatching();
    }
}

TEST_F(FileWatcherTest, DeletionIsSeenAtOnceEvenWhileTheFileIsHeldOpen)
{
    const QString path = file(QStringLiteral("held"));
    QFile holder(path);
    ASSERT_TRUE(holder.open(QIODevice::ReadOnly));
    for (Mode mode : {Mode::Disappearance, Mode::DeletionOnly}) {
        writeText(path, "x");
        RecordingDelegate recorder;
        auto watcher = watch(path, mode, &recorder);
        ASSERT_NE(watcher, nullptr);
        QFile::remove(path);
        EXPECT_TRUE(spinUntil([&] { return recorder.disappeared.size() == 1; }));
    }
}

TEST_F(FileWatcherTest, RenameNotifiesOnlyInDisappearanceMode)
{
    struct Case {
        Mode mode;
        int expected;
    };
    for (const Case& c : {Case{Mode::Disappearance, 1}, Case{Mode::DeletionOnly, 0}}) {
        RecordingDelegate recorder;
        const QString path = file(QStringLiteral("renamed"));
        auto watcher = watch(path, c.mode, &recorder);
        ASSERT_NE(watcher, nullptr);
        ASSERT_TRUE(QFile::rename(path, path + QStringLiteral(".moved")));
        // A fixed wait, since one of the two modes expects no notice and there would be nothing to
        // wait for.
        spinFor(200);
        EXPECT_EQ(recorder.disappeared.size(), c.expected);
        // Comes after the count is checked, because in deletion-only mode removing the moved file
        // is a real deletion of the watched one.
        QFile::remove(path + QStringLiteral(".moved"));
        watcher->endWatching();
    }
}

TEST_F(FileWatcherTest, DeletionOnlyModeFollowsTheFileNotTheName)
{
    // The watched file is renamed away and another file takes its name: deleting that other file
    // is no deletion of the watched one; deleting the watched file under its new name is.
    for (bool sameFolder : {true, false}) {
        RecordingDelegate recorder;
        const QString path = file(QStringLiteral("control"));
        // In the second pass the file also leaves its folder, so events from the original folder
        // alone would not show its later deletion.
        const QString elsewhere =
            sameFolder ? path + QStringLiteral(".moved") : dir.path() + QStringLiteral("/sub/control");
        QDir().mkpath(dir.path() + QStringLiteral("/sub"));
        auto watcher = OVFileWatcher::initWithPath(path, &recorder);
        ASSERT_NE(watcher, nullptr);
        ASSERT_TRUE(QFile::rename(path, elsewhere));
        writeText(path, "impostor");
        // Lets the watcher deal with the rename and the newcomer before the newcomer is deleted.
        spinFor(50);
        ASSERT_TRUE(QFile::remove(path));
        spinFor(200);
        EXPECT_TRUE(recorder.disappeared.isEmpty()) << sameFolder;

        ASSERT_TRUE(QFile::remove(elsewhere));
        EXPECT_TRUE(spinUntil([&] { return recorder.disappeared.size() == 1; })) << sameFolder;
        // The notice carries the path the watch was started with, not the name under which the
        // file was deleted.
        EXPECT_EQ(recorder.disappeared, QStringList{path});
    }
}

TEST_F(FileWatcherTest, DeletionOnlyModeStillSeesTheNameDeletedAfterAnotherFileWasRenamedOver)
{
    // A rename over the watched name replaces the file: the old file is gone, and the watch does
    // not carry over to the newcomer.
    RecordingDelegate recorder;
    const QString path = file(QStringLiteral("control"));
    auto watcher = OVFileWatcher::initWithPath(path, &recorder);
    ASSERT_NE(watcher, nullptr);
    const QString other = file(QStringLiteral("control.new"));
    // The system call replaces an existing target in one step, whereas QFile::rename() refuses
    // when the new name is taken.
    ASSERT_EQ(::rename(QFile::encodeName(other).constData(), QFile::encodeName(path).constData()), 0);
    EXPECT_TRUE(spinUntil([&] { return recorder.disappeared.size() == 1; }));
    QFile::remove(path);
    spinFor(100);
    EXPECT_EQ(recorder.disappeared.size(), 1);
}

TEST_F(FileWatcherTest, AddingAHardLinkNotifiesNothing)
{
    for (Mode mode : {Mode::Disappearance, Mode::DeletionOnly}) {
        RecordingDelegate recorder;
        const QString path = file(QStringLiteral("linked"));
        auto watcher = watch(path, mode, &recorder);
        ASSERT_NE(watcher, nullptr);
        ASSERT_EQ(link(QFile::encodeName(path).constData(),
                       QFile::encodeName(path + QStringLiteral(".2")).constData()),
                  0);
        // The new link raises the file's link count from 1 to 2 while the watched name stays, so
        // neither mode may report anything.
        spinFor(150);
        EXPECT_TRUE(recorder.disappeared.isEmpty());
        // Removing the watched name while the other link keeps the file alive is a deletion.
        QFile::remove(path);
        EXPECT_TRUE(spinUntil([&] { return recorder.disappeared.size() == 1; }));
        // The second name must be gone before the next pass, as link() fails when its target name
        // exists.
        QFile::remove(path + QStringLiteral(".2"));
    }
}

TEST_F(FileWatcherTest, AFolderReportsItsDeletionAndItsRename)
{
    for (bool rename : {false, true}) {
        RecordingDelegate recorder;
        const QString folder = dir.path() + QStringLiteral("/folder");
        ASSERT_TRUE(QDir().mkpath(folder));
        auto watcher = OVFileWatcher::initWithPath(folder, false, &recorder);
        ASSERT_NE(watcher, nullptr);
        if (rename)
            ASSERT_TRUE(QDir().rename(folder, folder + QStringLiteral(".old")));
        else
            ASSERT_TRUE(QDir().rmdir(folder));
        EXPECT_TRUE(spinUntil([&] { return recorder.disappeared.size() == 1; })) << rename;
        QDir(folder + QStringLiteral(".old")).removeRecursively();
    }
}

TEST_F(FileWatcherTest, WriteModeReportsWritesAndFollowsThePath)
{
    const QString path = file(QStringLiteral("list.plist"), "one");
    auto watcher = OVFileWatcher::initWithPath(path, true, &delegate);
    ASSERT_NE(watcher, nullptr);

    {
        QFile f(path);
        // Append mode leaves the old content in place, and the flush splits the text into two
        // writes. How many notices that makes is left open, so only the first one's path is
        // checked.
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write("two");
        f.flush();
        f.write("three");
    }
    ASSERT_TRUE(spinUntil([&] { return !delegate.written.isEmpty(); }));
    EXPECT_EQ(delegate.written.first(), path);

    // A plain copy over the file truncates and writes in place: reported.
    const int before = int(delegate.written.size());
    writeText(path, "rewritten");
    EXPECT_TRUE(spinUntil([&] { return delegate.written.size() > before; }));
    watcher->endWatching();
}

TEST_F(FileWatcherTest, WriteModeFollowsThePathAcrossReplacements)
{
    // An atomic replace (rename over the path), then writes to the new file, then a delete and a
    // fresh create: each is reported, the watcher staying on whatever file has the path.
    const QString path = file(QStringLiteral("list.plist"), "one");
    auto watcher = OVFileWatcher::initWithPath(path, true, &delegate);
    ASSERT_NE(watcher, nullptr);
    const QString other = file(QStringLiteral("list.tmp"), "two");
    ASSERT_EQ(::rename(QFile::encodeName(other).constData(), QFile::encodeName(path).constData()), 0);
    ASSERT_TRUE(spinUntil([&] { return delegate.written.size() == 1; })) << "replaced by rename";
    EXPECT_EQ(delegate.written.first(), path);

    // Leaves time for the watcher to arm itself on the file that now has the path; the next write
    // goes to that file.
    spinFor(50);
    writeText(path, "three");
    ASSERT_TRUE(spinUntil([&] { return delegate.written.size() >= 2; })) << "written after the replace";

    ASSERT_TRUE(QFile::remove(path));
    spinFor(50);
    // Counted after the deletion has settled, so a notice for the deletion, if there is one, is
    // not taken for the creation of the new file.
    const int before = int(delegate.written.size());
    writeText(path, "four");
    EXPECT_TRUE(spinUntil([&] { return delegate.written.size() > before; })) << "created again";
    ASSERT_TRUE(watcher->isArmed());
    watcher->endWatching();
}

TEST_F(FileWatcherTest, WriteModeReArmsOnTheFileThatThenHasThePath)
{
    // The delegate replaces the file by rename when told; the re-arm that follows must pick up the
    // new file, so the next write to the path is seen.
    struct Replacing : RecordingDelegate {
        void fileHasBeenWritten(OVFileWatcher* watcher, const QString& path) override
        {
            RecordingDelegate::fileHasBeenWritten(watcher, path);
            // The base class has already added this notice, so a size of 1 means the first.
            // Without the check, the notice for each replacement would set off another one without
            // end.
            if (written.size() == 1) {
                writeText(path + QStringLiteral(".new"), "replacement");
                ::rename(QFile::encodeName(path + QStringLiteral(".new")).constData(),
                         QFile::encodeName(path).constData());
            }
        }
    } replacing;
    const QString path = file(QStringLiteral("list.plist"), "one");
    auto watcher = OVFileWatcher::initWithPath(path, true, &replacing);
    ASSERT_NE(watcher, nullptr);
    writeText(path, "written");
    ASSERT_TRUE(spinUntil([&] { return replacing.written.size() >= 1; }));
    spinFor(50); // the replacement itself is reported too
    // Taken after the replacement's own notice, so a larger count can only come from a later one.
    const int before = int(replacing.written.size());
    writeText(path, "three");
    EXPECT_TRUE(spinUntil([&] { return replacing.written.size() > before; }));
    watcher->endWatching();
}

TEST_F(FileWatcherTest, AnArmedWatcherOutlivesItsCreatorAndEndWatchingReleasesIt)
{
    const QString path = file(QStringLiteral("orphan"));
    // Does not own the watcher. Once the block below ends, the test holds no owning pointer, and
    // whatever keeps the object alive is the armed watch itself.
    std::weak_ptr<OVFileWatcher> weak;
    {
        auto watcher = OVFileWatcher::initWithPath(path, true, &delegate);
        ASSERT_NE(watcher, nullptr);
        weak = watcher;
    }
    ASSERT_FALSE(weak.expired());
    writeText(path, "written");
    ASSERT_TRUE(spinUntil([&] { return delegate.written.size() == 1; }));
    ASSERT_FALSE(weak.expired()); // re-armed, still alive

    // lock() returns a temporary owner that protects the object during the call and is gone at the
    // end of the statement. If the watch has let go as well, the weak pointer expires at once.
    weak.lock()->endWatching();
    EXPECT_TRUE(weak.expired());
}

TEST_F(FileWatcherTest, ADelegateMayEndTheWatchFromItsCallback)
{
    struct Ending : OVFileWatcherDelegate {
        void fileHasBeenWritten(OVFileWatcher* watcher, const QString&) override
        {
            ++count;
            // Ends the watch from within its own notification, so the usual re-arm must not
            // follow: it would report the second write and keep the watcher alive.
            watcher->endWatching();
        }
        int count = 0;
    } ending;
    const QString path = file(QStringLiteral("once"));
    // The returned owner is dropped at the end of this statement, so from here on only the armed
    // watch holds the watcher.
    std::weak_ptr<OVFileWatcher> weak = OVFileWatcher::initWithPath(path, true, &ending);
    ASSERT_FALSE(weak.expired());
    writeText(path, "a");
    ASSERT_TRUE(spinUntil([&] { return ending.count == 1; }));
    writeText(path, "b");
    // Time enough for a notice about the second write to show up if the watch were still armed.
    spinFor(100);
    EXPECT_EQ(ending.count, 1);
    EXPECT_TRUE(weak.expired());
}
