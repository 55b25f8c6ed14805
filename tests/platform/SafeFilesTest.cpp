// The file operations of the root helper: replacing a file for another owner, and the readers and
// mode setter that must not be led through a planted link or stalled by an odd file. The shared
// writers' full-disk and planted-link cases are in tests/shared/WriterSafetyTest.cpp.
#include "SafeFiles.h"
#include "FileFaults.h"
#include "TestSupport.h"

#include <cerrno>
#include <cstring>
#include <functional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace orvane;

namespace {

struct Owner {
    uid_t user;
    gid_t group;
};

// Uses lstat, so a link would report its own owner rather than its target's. The struct starts
// zeroed: if lstat fails the result is 0:0, which cannot match the ids expected below.
Owner ownerOf(const QString& path)
{
    struct stat info {};
    lstat(QFile::encodeName(path).constData(), &info);
    return {info.st_uid, info.st_gid};
}

// What write (given the pipe's writing end) put into a pipe that a reader drains meanwhile: a pipe
// takes 64 KiB at a time, so a larger write goes on in short ones.
struct PipeRun {
    bool wrote = false;
    QByteArray received;
};

PipeRun throughPipe(const std::function<bool(int)>& write)
{
    PipeRun run;
    int ends[2];
    if (pipe(ends) != 0) {
        ADD_FAILURE() << "no pipe: " << std::strerror(errno);
        return run;
    }
    std::thread reader([&] {
        char buffer[8192];
        ssize_t got;
        while ((got = read(ends[0], buffer, sizeof buffer)) > 0)
            run.received.append(buffer, got);
    });
    run.wrote = write(ends[1]);
    close(ends[1]);
    reader.join();
    close(ends[0]);
    return run;
}

} // namespace

TEST(SafeFiles, ReplacingForAnotherOwnerGivesTheOwnerGroupAndModeAsked)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "giving a file away needs root";
    TempRoot root;
    const QString path = root.path(QStringLiteral("ClientSettings.plist"));
    writeText(path, "old");
    // Set-id bits survive only because the mode is set after the owner.
    for (const mode_t mode : {mode_t(0640), mode_t(02750)}) {
        SCOPED_TRACE(mode);
        QString error;
        ASSERT_TRUE(platform::replaceFile(path, "new", 1234, 2345, mode, &error)) << error.toStdString();
        EXPECT_EQ(readText(path), QByteArray("new"));
        EXPECT_EQ(ownerOf(path).user, uid_t(1234));
        EXPECT_EQ(ownerOf(path).group, gid_t(2345));
        EXPECT_EQ(modeOf(path), mode);
        // Only the target's name may remain, so a temporary file left beside it would fail here.
        EXPECT_EQ(filesIn(root.path(QString())), QStringList{QStringLiteral("ClientSettings.plist")});
    }
}

TEST(SafeFiles, ReplacingForAnOwnerThatCannotBeGivenLeavesTheOldFile)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "root may give a file to anyone";
    TempRoot root;
    const QString path = root.path(QStringLiteral("ClientSettings.plist"));
    writeText(path, "old");
    QString error;
    // Without privileges a process cannot give a file to another user. The group is the caller's
    // own, so the user id is the part that must be refused.
    EXPECT_FALSE(platform::replaceFile(path, "new", geteuid() + 1, getegid(), 0644, &error));
    EXPECT_TRUE(error.contains(QLatin1String("owner")) && error.contains(path)) << error.toStdString();
    EXPECT_EQ(readText(path), QByteArray("old"));
    // A failed replacement must not leave a half-made file behind either.
    EXPECT_EQ(filesIn(root.path(QString())), QStringList{QStringLiteral("ClientSettings.plist")});
}

TEST(SafeFiles, ReadersAndTheModeSetterRefuseLinksAndOddFiles)
{
    TempRoot root;
    const QString target = root.scratch() + QStringLiteral("/target");
    writeText(target, "root's own");
    // The starting mode matters: a setter that followed the link would turn 0600 into 0644, which
    // the check after the loop would catch.
    ASSERT_EQ(chmod(QFile::encodeName(target).constData(), 0600), 0);
    const QString link = root.path(QStringLiteral("link.plist"));
    ASSERT_TRUE(QFile::link(target, link));
    const QString fifo = root.path(QStringLiteral("fifo.plist"));
    // Nothing ever opens this FIFO for writing, so a plain blocking open for reading would hang
    // the test instead of failing it.
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0644), 0);
    const QString large = root.path(QStringLiteral("large.plist"));
    // Twice the 1024-byte cap passed to the reader below. The cap concerns reading only, so
    // setting the mode of this file still succeeds.
    writeText(large, QByteArray(2048, 'x'));
    const QString plain = root.path(QStringLiteral("plain.plist"));
    writeText(plain, "plain");

    struct Case {
        const char* name;
        QString path;
        // nullopt means refused, which is distinct from an empty byte array for an empty file.
        std::optional<QByteArray> read; // what readRegularFile gives
        bool modeSet;                   // whether setRegularFileMode succeeds
    };
    const Case cases[] = {
        {"link to a file", link, std::nullopt, false},
        {"FIFO", fifo, std::nullopt, false},
        {"folder", root.path(QStringLiteral("Plugins")), std::nullopt, false},
        {"missing", root.path(QStringLiteral("missing.plist")), std::nullopt, false},
        {"larger than the cap", large, std::nullopt, true},
        {"plain file", plain, QByteArray("plain"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QString error;
        EXPECT_EQ(platform::readRegularFile(c.path, 1024, &error), c.read);
        // An error text must be present exactly when the call fails.
        EXPECT_EQ(error.isEmpty(), c.read.has_value()) << error.toStdString();
        // Cleared so that a message from the read cannot be taken for one from the mode setter.
        error.clear();
        EXPECT_EQ(platform::setRegularFileMode(c.path, 0644, &error), c.modeSet);
        EXPECT_EQ(error.isEmpty(), c.modeSet) << error.toStdString();
    }
    EXPECT_EQ(modeOf(target), mode_t(0600));
    EXPECT_EQ(modeOf(plain), mode_t(0644));

    // The status describes the link itself: it exists and is a symlink, although its target is a
    // regular file.
    const platform::LinkStatus linked = platform::linkStatus(link);
    EXPECT_TRUE(linked.exists && linked.isSymlink);
    EXPECT_FALSE(linked.isRegular);
    const platform::LinkStatus missing = platform::linkStatus(root.path(QStringLiteral("missing.plist")));
    EXPECT_FALSE(missing.exists);
    // The error number lets a caller tell a missing path from one that could not be examined.
    EXPECT_EQ(missing.errorNumber, ENOENT);
}

TEST(SafeFiles, NewFoldersGetTheirModeWhateverTheUmask)
{
    TempRoot root;
    const QString folder = root.path(QStringLiteral("PluginSupport/New"));
    // With this mask a bare mkdir asking for 0755 would yield 0700. The mask belongs to the whole
    // process, so it is put back before the assertion, which may leave the test early.
    const mode_t saved = umask(077);
    QString error;
    const bool made = platform::makeDirectory(folder, 0755, geteuid(), getegid(), &error);
    umask(saved);
    ASSERT_TRUE(made) << error.toStdString();
    EXPECT_EQ(modeOf(folder), mode_t(0755));
    EXPECT_TRUE(platform::linkStatus(folder).isDirectory);
    // A folder that already exists is a failure, not a silent success, and the message must name
    // it.
    EXPECT_FALSE(platform::makeDirectory(folder, 0755, geteuid(), getegid(), &error));
    EXPECT_TRUE(error.contains(folder)) << error.toStdString();
}

TEST(SafeFiles, WriteAllGoesOnAfterShortWritesAndReportsTheWriteThatFails)
{
    // More than a pipe takes at a time: the rest goes in further writes.
    const QByteArray bytes(1 << 20, 'p');
    const PipeRun run = throughPipe([&](int fd) { return platform::writeAll(fd, bytes); });
    EXPECT_TRUE(run.wrote);
    EXPECT_EQ(run.received, bytes);

    // Beyond the file-size limit the first write comes up short and the next one fails.
    TempRoot root;
    QFile file(root.path(QStringLiteral("limited")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    errno = 0;
    {
        FileSizeLimit limit(1000);
        EXPECT_FALSE(platform::writeAll(file.handle(), QByteArray(4096, 'f')));
        EXPECT_EQ(errno, EFBIG);
    }
    file.close();
    EXPECT_EQ(readText(file.fileName()).size(), 1000);
}

TEST(SafeFiles, PiecesAreWrittenWholeAndInOrder)
{
    // More pieces than one gathered write takes (1024), empty ones among them, through a pipe's
    // short writes: what arrives is the pieces one after the other.
    QList<QByteArray> parts;
    QList<QByteArrayView> pieces;
    QByteArray joined;
    for (int i = 0; i < 3000; ++i)
        parts.append(QByteArray(i % 701, char('a' + i % 26)));
    for (const QByteArray& part : parts) {
        pieces.append(part);
        joined += part;
    }
    const PipeRun run = throughPipe([&](int fd) { return platform::writeAll(fd, pieces); });
    EXPECT_TRUE(run.wrote);
    EXPECT_EQ(run.received, joined);

    // A file replaced by pieces holds them; one that cannot take them all keeps its old content.
    TempRoot root;
    const QString path = root.path(QStringLiteral("replaced"));
    writeText(path, "old");
    ASSERT_TRUE(platform::replaceFileWithPieces(path, pieces));
    EXPECT_EQ(readText(path), joined);
    writeText(path, "old");
    QString error;
    {
        FileSizeLimit limit(1000);
        EXPECT_FALSE(platform::replaceFileWithPieces(path, pieces, &error));
    }
    EXPECT_EQ(readText(path), QByteArray("old"));
    EXPECT_FALSE(error.isEmpty());
}
