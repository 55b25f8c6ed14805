// Something other than a settings file where one belongs: a FIFO (an open that would wait for a
// writer for ever), a sparse gigabyte, a folder. Every program that reads the path meets each of
// them; none may hang, and each treats the path as a file it cannot read.

#include "Paths.h"
#include "PlistFile.h"
#include "PropertyList.h"
#include "TestSupport.h"

#include <QProcess>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

using namespace orvane;

namespace {

enum class Kind { Fifo, Huge, Folder };

constexpr struct {
    Kind kind;
    const char* name;
} kKinds[] = {{Kind::Fifo, "a FIFO"}, {Kind::Huge, "a sparse gigabyte"}, {Kind::Folder, "a folder"}};

void plant(Kind kind, const QString& path)
{
    QDir().mkpath(QFileInfo(path).path());
    switch (kind) {
    case Kind::Fifo:
        ASSERT_EQ(mkfifo(QFile::encodeName(path).constData(), 0644), 0);
        break;
    case Kind::Huge:
        writeText(path, "");
        ASSERT_TRUE(QFile::resize(path, qint64(1) << 30));
        break;
    case Kind::Folder:
        ASSERT_TRUE(QDir().mkpath(path));
        break;
    }
}

// What is at path now, as plant left it or not.
bool stillPlanted(Kind kind, const QString& path)
{
    struct stat info {};
    if (lstat(QFile::encodeName(path).constData(), &info) != 0)
        return false;
    switch (kind) {
    case Kind::Fifo:
        return S_ISFIFO(info.st_mode);
    case Kind::Huge:
        return S_ISREG(info.st_mode) && info.st_size == (qint64(1) << 30);
    case Kind::Folder:
        return S_ISDIR(info.st_mode);
    }
    return false;
}

// One program in an empty machine (one disk, no mounts, an empty kernel log, a service manager
// that does nothing), with its output collected as it comes.
class ProgramRun {
public:
    ProgramRun(const TempRoot& root, const QString& program, const QStringList& arguments,
               const QByteArray& input)
    {
        const QString scratch = root.scratch();
        QProcessEnvironment env;
        prepareEmptyMachine(scratch, env);
        QDir().mkpath(scratch + QStringLiteral("/sys/block/sda"));
        writeText(scratch + QStringLiteral("/sys/block/sda/size"), "2048\n");
        env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"),
                   QStringLiteral("unix:path=") + scratch + QStringLiteral("/no-system-bus"));
        process.setProcessEnvironment(env);
        process.start(program, arguments);
        started = process.waitForStarted();
        process.write(input);
        process.closeWriteChannel();
    }
    ~ProgramRun()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
    }
    // Waits for the condition while collecting the output; false when it does not come in time.
    bool waitFor(const std::function<bool()>& condition, int milliseconds)
    {
        return spinUntil(
            [&] {
                collect();
                return condition();
            },
            milliseconds);
    }
    bool finishesWithin(int milliseconds)
    {
        const bool finished = waitFor([&] { return process.state() == QProcess::NotRunning; }, milliseconds);
        collect();
        return finished;
    }
    void collect()
    {
        output += process.readAllStandardOutput();
        errors += process.readAllStandardError();
    }

    QProcess process;
    bool started = false;
    QByteArray output;
    QByteArray errors;
};

QString binary(const char* program)
{
    return QString::fromUtf8(ORVANE_BINARY_DIR) + QLatin1Char('/') + QLatin1String(program);
}

// A program's stable results with the file absent, for the check tools, which treat an unreadable
// state file as a missing one.
struct Baseline {
    int exitCode = -1;
    QByteArray output;
};

Baseline runWithoutTheFile(const char* program)
{
    TempRoot root;
    ProgramRun run(root, binary(program), {}, {});
    EXPECT_TRUE(run.finishesWithin(20000));
    return {run.process.exitCode(), run.output};
}

} // namespace

TEST(PlantedFile, TheOneShotToolsEndAndTreatThePathAsAFileTheyCannotRead)
{
    struct Reader {
        const char* name;
        const char* program;
        QString file;  // relative to the install root, "~/" the home
        bool replaced; // a check tool starts its state anew and writes it where it can
        // What it prints when its state cannot be written back (a folder is in the way); empty:
        // the same as without the file.
        QByteArray unsaved = {};
    };
    const Reader readers[] = {
        {"ferrowen preferences", "smart/ferrowen",
         QStringLiteral("~/.config/orvane/com.orvane.ferrowen.plist"), false},
        {"fennick_error position file", "checks/fennick_error/fennick_error",
         QString::fromLatin1(paths::kFennickPrefs), true,
         "Could not check for Disk I/O Errors (position not saved)"},
        {"brallow_error schedule file", "checks/brallow_error/brallow_error",
         QString::fromLatin1(paths::kBrallowPrefs), true},
    };
    for (const Reader& reader : readers) {
        SCOPED_TRACE(reader.name);
        if (!QFileInfo::exists(binary(reader.program)))
            FAIL() << reader.program << " was not built";
        const Baseline baseline = runWithoutTheFile(reader.program);
        for (const auto& kind : kKinds) {
            SCOPED_TRACE(kind.name);
            TempRoot root;
            const QString file = reader.file.startsWith(QLatin1String("~/")) ? root.home + reader.file.mid(1)
                                                                             : root.path(reader.file);
            plant(kind.kind, file);
            ProgramRun run(root, binary(reader.program), {}, {});
            ASSERT_TRUE(run.started);
            ASSERT_TRUE(run.finishesWithin(20000)) << "it hangs on " << kind.name;
            EXPECT_EQ(run.process.exitStatus(), QProcess::NormalExit) << run.errors.toStdString();
            if (kind.kind == Kind::Folder && !reader.unsaved.isEmpty()) {
                EXPECT_EQ(run.process.exitCode(), 2) << run.errors.toStdString();
                EXPECT_EQ(run.output, reader.unsaved);
            } else {
                EXPECT_EQ(run.process.exitCode(), baseline.exitCode) << run.errors.toStdString();
                EXPECT_EQ(run.output, baseline.output);
            }
            // A folder cannot be replaced by a file; anything else a check tool replaces.
            if (reader.replaced && kind.kind != Kind::Folder)
                EXPECT_TRUE(plist::loadDictionary(file).ok());
            else
                EXPECT_TRUE(stillPlanted(kind.kind, file));
        }
    }
}

TEST(PlantedFile, TheJournalDaemonRunsOnStopsOnSigtermAndSetsTheJournalAside)
{
    const QString vestryd = binary("journal/vestryd");
    if (!QFileInfo::exists(vestryd))
        FAIL() << "vestryd was not built";
    struct Reader {
        const char* name;
        QString file;
        bool setAside; // the journal is kept beside the new one; the watch list is left as it is
    };
    const Reader readers[] = {
        {"journal", QString::fromLatin1(paths::kJournal), true},
        {"watch list", QString::fromLatin1(paths::kVolumeWatchList), false},
    };
    for (const Reader& reader : readers) {
        SCOPED_TRACE(reader.name);
        for (const auto& kind : kKinds) {
            SCOPED_TRACE(kind.name);
            TempRoot root;
            writeText(paths::vestrydEnableFile(), "");
            const QString file = root.path(reader.file);
            plant(kind.kind, file);
            ProgramRun run(root, vestryd, {}, {});
            ASSERT_TRUE(run.started);
            // Running: the disk's appearance reaches a journal file, a regular one.
            ASSERT_TRUE(run.waitFor(
                [] {
                    return QFileInfo(paths::journalFile()).isFile() &&
                           plist::loadDictionary(paths::journalFile()).ok();
                },
                20000))
                << "it does not reach its run loop; " << run.errors.toStdString();
            if (reader.setAside) {
                EXPECT_TRUE(run.errors.contains("could not read existing device node journal file"))
                    << run.errors.toStdString();
            }
            ::kill(pid_t(run.process.processId()), SIGTERM);
            ASSERT_TRUE(run.finishesWithin(10000)) << "SIGTERM was not served";
            EXPECT_EQ(run.process.exitStatus(), QProcess::NormalExit);
            EXPECT_EQ(run.process.exitCode(), 0) << run.errors.toStdString(); // the later write succeeded
            EXPECT_FALSE(QFileInfo::exists(paths::vestrydPidFile()));
            if (reader.setAside) {
                const QStringList aside = QDir(paths::localInfoFolder())
                                              .entryList({QStringLiteral("vestryd.plist.bad-*")},
                                                         QDir::AllEntries | QDir::System | QDir::Hidden);
                ASSERT_EQ(aside.size(), 1);
                EXPECT_TRUE(
                    stillPlanted(kind.kind, paths::localInfoFolder() + QLatin1Char('/') + aside.first()));
            } else {
                EXPECT_TRUE(stillPlanted(kind.kind, file));
            }
        }
    }
}

TEST(PlantedFile, TheMenuRunsOnWithoutSettingsAndEndsWithItsControlFile)
{
    const QString reachline = binary("menu/Reachline");
    if (!QFileInfo::exists(reachline))
        FAIL() << "Reachline was not built";
    for (const auto& kind : kKinds) {
        SCOPED_TRACE(kind.name);
        TempRoot root;
        writeText(paths::reachlineEnableFile(), "");
        const QString file = paths::clientSettingsFile();
        plant(kind.kind, file);
        ProgramRun run(root, reachline, {}, {});
        ASSERT_TRUE(run.started);
        const QByteArray message = "Couldn't read " + QFile::encodeName(file) + ": ";
        ASSERT_TRUE(run.waitFor([&] { return run.errors.contains(message); }, 20000))
            << "no read failure reported; " << run.errors.toStdString();
        QFile::remove(paths::reachlineEnableFile());
        ASSERT_TRUE(run.finishesWithin(10000)) << "its run loop does not serve the control file";
        EXPECT_EQ(run.process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(run.process.exitCode(), 0) << run.errors.toStdString();
        EXPECT_TRUE(stillPlanted(kind.kind, file));
    }
}

TEST(PlantedFile, TheHelperRefusesToChangeTheFileAndLeavesIt)
{
    const QString helper = binary("prefpane/orvane-prefhelper");
    if (!QFileInfo::exists(helper))
        FAIL() << "the helper was not built";
    if (geteuid() != 0)
        GTEST_SKIP() << "the helper serves root alone";
    for (const auto& kind : kKinds) {
        SCOPED_TRACE(kind.name);
        TempRoot root;
        const QString file = paths::clientSettingsFile();
        plant(kind.kind, file);
        const QByteArray request = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                                   "<key>Verb</key><string>SetKeys</string><key>Path</key><string>" +
                                   QFile::encodeName(file) +
                                   "</string><key>Set</key><dict><key>K</key><string>v</string></dict>"
                                   "</dict></plist>\n";
        ProgramRun run(root, helper, {QStringLiteral("--one-shot"), QStringLiteral("--root"), root.root},
                       request);
        ASSERT_TRUE(run.started);
        ASSERT_TRUE(run.finishesWithin(20000)) << "it hangs on " << kind.name;
        EXPECT_EQ(run.process.exitStatus(), QProcess::NormalExit);
        const plist::ReadResult reply = plist::readBytes(run.output);
        ASSERT_TRUE(reply.ok()) << run.output.toStdString();
        const QString message = reply.value.toMap().value(QStringLiteral("Message")).toString();
        EXPECT_TRUE((message.contains(file) && message.contains(QLatin1String("left as it is"))) ||
                    message.contains(QLatin1String("not a regular file")))
            << message.toStdString();
        EXPECT_TRUE(stillPlanted(kind.kind, file));
    }
}
