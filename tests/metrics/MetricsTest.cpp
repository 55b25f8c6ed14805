// The metrics files the disk tools leave for node_exporter's textfile collector: read back with
// Prometheus' own parser and linted with promtool, as a fleet's collector would meet them.
#include "BrallowError.h"
#include "FakeInventory.h"
#include "FennickError.h"
#include "Ferrowen.h"
#include "FileFaults.h"
#include "MetricsText.h"
#include "Paths.h"
#include "PlistFile.h"
#include "PropertyList.h"
#include "TestSupport.h"
#include "TextfileDirectory.h"
#include "smart/SmartTestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTimeZone>

#include <cmath>
#include <cstdlib>
#include <unistd.h>

using orvane::metrics::MetricsText;
using orvane::platform::MountedVolume;
using orvane::platform::TextfileOutcome;

namespace {

// Every sample of a metrics file as 'name{label="value",...} value', labels sorted; the test fails
// when the file does not parse, lacks a HELP or TYPE line or does not pass promtool's lint.
QStringList samples(const QString& path)
{
    // The checks here are EXPECT, not ASSERT, because gtest's ASSERT macros can't be used in a
    // function that returns a value. A failed parse or lint therefore marks the test as failed,
    // but the caller still gets whatever lines were printed.
    QProcess parser;
    parser.start(QStringLiteral(ORVANE_PARSE_METRICS), {path});
    EXPECT_TRUE(parser.waitForFinished(30000));
    EXPECT_EQ(parser.exitCode(), 0) << parser.readAllStandardError().constData();
    // Numbers come back in the parser's own spelling, not as the file has them: a 0 in the file is
    // read back as 0.0. That is why the expected samples in these tests carry a decimal part where
    // formatValue writes none.
    QStringList lines = QString::fromUtf8(parser.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);

    // A missing promtool fails the test instead of skipping it, so the lint can't silently drop
    // out. The parsed lines are still returned, and the caller's comparisons go on.
    const QString promtool = QStandardPaths::findExecutable(QStringLiteral("promtool"));
    EXPECT_FALSE(promtool.isEmpty()) << "promtool is not installed (scripts/install-deps installs it)";
    if (!promtool.isEmpty()) {
        QProcess lint;
        // promtool check metrics takes the metrics on standard input, so the file is redirected
        // there and not passed as an argument.
        lint.setStandardInputFile(path);
        lint.start(promtool, {QStringLiteral("check"), QStringLiteral("metrics")});
        EXPECT_TRUE(lint.waitForFinished(30000));
        EXPECT_EQ(lint.exitCode(), 0) << lint.readAll().constData();
    }
    return lines;
}

QStringList folderEntries(const QString& folder)
{
    // Hidden entries are listed too, so a temporary file with a leading dot left behind by a write
    // shows up as an extra entry. A folder that does not exist gives an empty list, which some
    // callers rely on.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

} // namespace

TEST(MetricsText, LabelValuesAndHelpReadBackAsWritten)
{
    TempRoot root;
    MetricsText text;
    // Backslash and newline are what a HELP line must escape. A raw newline would end the comment
    // line and leave "a second line." to be parsed as a sample.
    text.family(QStringLiteral("orvane_test_value"), MetricsText::Type::Gauge,
                QStringLiteral("A help text with a backslash \\ and\na second line."));
    // Quote, backslash and newline need escaping inside a label value; braces, equals sign and
    // comma are syntax outside the quotes and must pass through unchanged inside them.
    const QString odd[] = {QStringLiteral("plain"),       QStringLiteral("quote \" inside"),
                           QStringLiteral("back\\slash"), QStringLiteral("two\nlines"),
                           QStringLiteral("Ünïcødé 😀"),   QStringLiteral("{braces}=,")};
    double value = 0;
    // The value grows by 1.5 before each call, so the six labels get 1.5, 3.0, 4.5 and so on up to
    // 9.0. A label that came back with another label's value would be noticed.
    for (const QString& label : odd)
        text.sample({{QStringLiteral("serial"), label}}, value += 1.5);
    text.sample({{QStringLiteral("serial"), QString()}}, 1e300);
    const QString path = root.scratch() + QStringLiteral("/odd.prom");
    ASSERT_TRUE(orvane::plist::writeBytesAtomically(path, text.bytes()));

    EXPECT_EQ(samples(path), QStringList({
                                 R"(orvane_test_value{serial="plain"} 1.5)",
                                 R"(orvane_test_value{serial="quote \" inside"} 3.0)",
                                 R"(orvane_test_value{serial="back\\slash"} 4.5)",
                                 R"(orvane_test_value{serial="two\nlines"} 6.0)",
                                 QStringLiteral("orvane_test_value{serial=\"Ünïcødé 😀\"} 7.5"),
                                 R"(orvane_test_value{serial="{braces}=,"} 9.0)",
                                 // an empty label is no label
                                 R"(orvane_test_value{} 1e+300)",
                             }));
}

TEST(MetricsText, ValuesAreWrittenExactly)
{
    // The cases cover the edges of a double: 1.0 / 3 needs 16 digits to read back exactly, and
    // 5e-324 is the smallest positive value. 9007199254740993 is 2^53 + 1, which no double holds,
    // so the literal itself already rounds to the 9007199254740992 expected here. A large whole
    // number such as 1734500000 keeps its digits, while 1e20 takes an exponent.
    struct Case {
        double value;
        const char* text;
    } cases[] = {
        {0, "0"},
        {-3, "-3"},
        {1734500000, "1734500000"},
        {0.25, "0.25"},
        {1.0 / 3, "0.3333333333333333"},
        {0.044, "0.044"},
        {5e-324, "5e-324"},
        {9007199254740993.0, "9007199254740992"},
        {1e20, "1e+20"},
        {std::numeric_limits<double>::infinity(), "+Inf"},
        {-std::numeric_limits<double>::infinity(), "-Inf"},
        {std::nan(""), "NaN"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(orvane::metrics::formatValue(c.value), QByteArray(c.text)) << c.text;
        // What is written reads back as the very number.
        if (!std::isnan(c.value)) {
            // NaN is left out above because it compares unequal to itself. The check reads the
            // expected text, which the comparison before it has tied to formatValue's result.
            EXPECT_EQ(std::strtod(c.text, nullptr), c.value) << c.text;
        }
    }
}

// The folder the collector reads: written whole where every folder on the way is safe, nothing
// where there is no such folder, refused (and nothing left) where another user could swap a file.
TEST(TextfileDirectory, WrittenWholeOnlyWhereNoOtherUserCanSwapIt)
{
    TempRoot root;
    const QString base = root.scratch();
    struct Layout {
        const char* name;
        std::function<void(const QString& folder)> make; // builds the layout; folder is where to write
        TextfileOutcome outcome;
        const char* refusal; // part of the error
    } layouts[] = {
        {"a folder of root's", [](const QString& f) { QDir().mkpath(f); }, TextfileOutcome::Written, ""},
        {"no folder", [](const QString&) {}, TextfileOutcome::NoDirectory, ""},
        {"a system account's folder above",
         [](const QString& f) {
             QDir().mkpath(f);
             // QFileInfo(f).path() drops the last part, so the owner changes on the prometheus
             // folder while node-exporter inside it stays root's. The layouts with other owners
             // differ from this one just in the id, which shows that the owner of a parent decides
             // the outcome. An ASSERT in a lambda leaves the lambda, not the test.
             ASSERT_EQ(chown(QFile::encodeName(QFileInfo(f).path()).constData(), 105, 105), 0);
         },
         TextfileOutcome::Written, ""},
        {"nobody's folder above",
         [](const QString& f) {
             QDir().mkpath(f);
             ASSERT_EQ(chown(QFile::encodeName(QFileInfo(f).path()).constData(), 65534, 65534), 0);
         },
         TextfileOutcome::Failed, "belongs to user id 65534"},
        {"a user's folder above",
         [](const QString& f) {
             QDir().mkpath(f);
             ASSERT_EQ(chown(QFile::encodeName(QFileInfo(f).path()).constData(), 1000, 1000), 0);
         },
         TextfileOutcome::Failed, "belongs to user id 1000"},
        {"a folder above others may write",
         [](const QString& f) {
             QDir().mkpath(f);
             // The mode is set with chmod after the folder exists, because the mode given at
             // creation would be cut down by the process's umask.
             ASSERT_EQ(chmod(QFile::encodeName(QFileInfo(f).path()).constData(), 0777), 0);
         },
         TextfileOutcome::Failed, "can be written by others"},
        {"a folder its group may write",
         [](const QString& f) {
             QDir().mkpath(f);
             ASSERT_EQ(chmod(QFile::encodeName(f).constData(), 0775), 0);
         },
         TextfileOutcome::Failed, "can be written by others"},
        {"a folder above its group may write",
         [](const QString& f) {
             QDir().mkpath(f);
             ASSERT_EQ(chmod(QFile::encodeName(QFileInfo(f).path()).constData(), 0775), 0);
         },
         TextfileOutcome::Failed, "can be written by others"},
        {"a link to a folder",
         [base](const QString& f) {
             QDir().mkpath(base + QStringLiteral("/elsewhere"));
             // Just the parent is created, since a link can't be made where a folder of that name
             // already stands. The link's target lies outside the case's own tree, so a write that
             // followed the link would be found there.
             QDir().mkpath(QFileInfo(f).path());
             ASSERT_TRUE(QFile::link(base + QStringLiteral("/elsewhere"), f));
         },
         TextfileOutcome::Failed, "symbolic link"},
    };
    // The layouts above are only lambdas until the loop runs them, so a run without root is
    // skipped before any folder is made or given away.
    if (geteuid() != 0)
        GTEST_SKIP() << "the layouts of other owners need root";
    int n = 0;
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.name);
        // A numbered tree for each layout keeps the owners and modes set for one case out of the
        // next. The first is case1/prometheus/node-exporter below the scratch folder.
        const QString folder = QStringLiteral("%1/case%2/prometheus/node-exporter").arg(base).arg(++n);
        // Taking path() twice goes from node-exporter up to case1, and nothing below that is
        // created. The "no folder" layout thus really has no folder, and the others build the rest
        // themselves.
        QDir().mkpath(QFileInfo(QFileInfo(folder).path()).path());
        layout.make(folder);
        const auto result =
            orvane::platform::writeTextfile(folder, QStringLiteral("orvane_test.prom"), "x 1\n");
        EXPECT_EQ(result.outcome, layout.outcome) << result.error.toStdString();
        EXPECT_TRUE(result.error.contains(QLatin1String(layout.refusal))) << result.error.toStdString();
        const QStringList written = layout.outcome == TextfileOutcome::Written
                                        ? QStringList{QStringLiteral("orvane_test.prom")}
                                        : QStringList{};
        // isDir() follows links, so the link layout has to be excluded by name; its target is
        // checked separately below. Where no folder was made there is nothing to list.
        if (QFileInfo(folder).isDir() && !QFileInfo(folder).isSymLink()) {
            EXPECT_EQ(folderEntries(folder), written);
        }
        // Before the link layout runs, this folder doesn't exist and the list is empty anyway.
        // From then on an entry here would mean the write went through the link.
        EXPECT_TRUE(folderEntries(base + QStringLiteral("/elsewhere")).isEmpty());
    }
}

TEST(TextfileDirectory, ReplacesTheFileWholeAndLeavesNothingElse)
{
    TempRoot root;
    QDir().mkpath(root.textfiles);
    // The texts are 4, 8 and 0 bytes long. The empty one after the longest would show old bytes
    // left by writing in place, and also that empty text still leaves a file rather than removing
    // it.
    for (const QByteArray& text : {QByteArray("a 1\n"), QByteArray("b 2\nc 3\n"), QByteArray()}) {
        ASSERT_EQ(
            orvane::platform::writeTextfile(root.textfiles, QStringLiteral("orvane_x.prom"), text).outcome,
            TextfileOutcome::Written);
        QFile file(root.textfiles + QStringLiteral("/orvane_x.prom"));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), text);
        // The mask keeps three bits and expects just the read bit for others: a collector running
        // under another account can read the file, while neither the group nor others can change
        // it.
        EXPECT_EQ(file.permissions() & (QFile::WriteGroup | QFile::WriteOther | QFile::ReadOther),
                  QFile::ReadOther);
        EXPECT_EQ(folderEntries(root.textfiles), QStringList{QStringLiteral("orvane_x.prom")});
    }
}

// A link planted at the file is replaced, never followed. A write that fails (a file limit reached, the
// disk full) leaves the file that was there byte for byte, and nothing beside it.
TEST(TextfileDirectory, APlantedLinkIsReplacedAndAFailedWriteKeepsTheOldFile)
{
    TempRoot root;
    QDir().mkpath(root.textfiles);
    const QString name = QStringLiteral("orvane_x.prom");
    const QString target = root.textfiles + u'/' + name;
    const QString victim = root.scratch() + QStringLiteral("/victim");
    writeText(victim, "not the collector's\n");
    // QFile::link takes the existing file first and the name of the link second, so the name about
    // to be written now points at the victim.
    ASSERT_TRUE(QFile::link(victim, target));
    ASSERT_EQ(orvane::platform::writeTextfile(root.textfiles, name, "a 1\n").outcome,
              TextfileOutcome::Written);
    // All three checks are needed: the name is now a plain file, it holds the new text, and the
    // victim kept its own. Writing through the link would also have made the second one pass.
    EXPECT_FALSE(QFileInfo(target).isSymLink());
    EXPECT_EQ(readText(target), QByteArray("a 1\n"));
    EXPECT_EQ(readText(victim), QByteArray("not the collector's\n"));

    const QByteArray large(256 * 1024, 'x');
    {
        // The limit lives just for this block, so it no longer applies to the writes further down.
        // 4096 bytes are far less than the 262144 to be written, so the write breaks off partway.
        FileSizeLimit limit(4096);
        const auto result = orvane::platform::writeTextfile(root.textfiles, name, large);
        EXPECT_EQ(result.outcome, TextfileOutcome::Failed);
        EXPECT_TRUE(result.error.contains(target)) << result.error.toStdString();
    }
    EXPECT_EQ(readText(target), QByteArray("a 1\n"));
    EXPECT_EQ(folderEntries(root.textfiles), QStringList{name});

    // The small disk is mounted over the folder and hides the file written before, so a new old
    // file, "b 2", is written to it before it is filled. Without root the mount is not expected to
    // work; with root a failed mount is an error.
    TinyDisk disk(root.textfiles, 128);
    if (!disk.mounted()) {
        EXPECT_NE(geteuid(), 0u) << "root could not mount a small disk";
        return; // a full disk needs root; the file limit above ran
    }
    ASSERT_EQ(orvane::platform::writeTextfile(root.textfiles, name, "b 2\n").outcome,
              TextfileOutcome::Written);
    disk.fill();
    const auto full = orvane::platform::writeTextfile(root.textfiles, name, large);
    EXPECT_EQ(full.outcome, TextfileOutcome::Failed);
    EXPECT_TRUE(full.error.contains(QLatin1String("No space left on device"))) << full.error.toStdString();
    EXPECT_EQ(readText(target), QByteArray("b 2\n"));
    // The filler file that takes up the space is the one extra entry allowed. It comes first
    // because the listing is sorted by name; a partly written temporary file would be a third
    // entry.
    EXPECT_EQ(folderEntries(root.textfiles), (QStringList{QStringLiteral(".filler"), name}));
}

// fennick_error's counter: every I/O error line counted once, over runs that find nothing, a rotated
// log and a run that could not check; it never falls.
class FennickMetrics : public ::testing::Test {
protected:
    FennickMetrics()
    {
        // Two disks with one mounted partition each, so an error on one can be checked against an
        // unchanged count on the other. The members are declared below but are already built when
        // this body runs.
        inventory.disks = QStringList{"sda", "sdb"};
        inventory.parents = {{"sda1", "sda"}, {"sdb1", "sdb"}};
        inventory.volumes = QList<MountedVolume>{{"sda1", "/", "ext4"}, {"sdb1", "/home", "ext4"}};
        log = root.path("kern.log");
        write("Dec 16 08:00:00 host kernel: boot\n", QIODevice::WriteOnly);
        QDir().mkpath(root.textfiles);
    }
    // Appending is the default and stands for the kernel logging on. Passing WriteOnly truncates
    // the file first, which is how the tests imitate a rotated log.
    void write(const QByteArray& bytes, QIODevice::OpenMode mode = QIODevice::Append)
    {
        QFile file(log);
        ASSERT_TRUE(file.open(mode));
        file.write(bytes);
    }
    int check()
    {
        QByteArray out;
        // The environment is built anew for each run, so a position or count that survives from
        // one check to the next has to come from what the previous run stored, not from this
        // object.
        fennick::Environment environment{&inventory, {log}};
        environment.now = [this] { return now; };
        return fennick::run(environment, out);
    }
    QStringList metrics() { return samples(root.textfiles + QStringLiteral("/orvane_fennick_error.prom")); }

    TempRoot root;
    FakeInventory inventory;
    QString log;
    // A fixed start that the tests move forward by hand, so the timestamps they expect can be
    // computed exactly. The lambda in check() reads it at the time of the call.
    QDateTime now = QDateTime::fromSecsSinceEpoch(1797000000, QTimeZone::utc());
};

TEST_F(FennickMetrics, TheCounterGrowsWithEveryNewErrorAndNeverFalls)
{
    const QByteArray sdaError = "Dec 16 09:00:01 host kernel: I/O error, dev sda, sector 8\n";
    const QByteArray sdbError = "Dec 16 09:00:01 host kernel: I/O error, dev sdb, sector 9\n";
    // The steps build on one another. The error before the first run sets no count; the second
    // step adds two for sda and one for sdb. The truncated log brings one more sdb line and none
    // for sda, giving 2 and 2. With the log gone the run returns 2 and success drops to 0, but the
    // counts stay; the log's return with one sda line makes it 3.
    struct Step {
        const char* what;
        std::function<void()> act;
        int status;
        const char* sda; // the counters after the step
        const char* sdb;
        const char* success;
    } steps[] = {
        {"a first run looks at nothing older than itself", [&] { write(sdaError); }, 0, "0.0", "0.0", "1.0"},
        {"new errors", [&] { write(sdaError + sdaError + sdbError); }, 0, "2.0", "1.0", "1.0"},
        {"nothing new", [] {}, 0, "2.0", "1.0", "1.0"},
        {"a log truncated by a rotation, then written again",
         [&] { write("Dec 17 00:00:00 host kernel: boot\n" + sdbError, QIODevice::WriteOnly); }, 0, "2.0",
         "2.0", "1.0"},
        {"a log that cannot be read", [&] { QFile::remove(log); }, 2, "2.0", "2.0", "0.0"},
        {"the log back with one error", [&] { write(sdaError, QIODevice::WriteOnly); }, 0, "3.0", "2.0",
         "1.0"},
    };
    for (Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        // Six steps of an hour take the clock from 1797000000 to 1797021600, the last success
        // expected after the loop. The failed fifth run was at 1797018000.
        now = now.addSecs(3600);
        // An ASSERT, because the later steps' counts mean nothing once a run has gone wrong.
        ASSERT_EQ(check(), step.status);
        const QStringList lines = metrics();
        EXPECT_TRUE(
            lines.contains(QStringLiteral(R"(orvane_disk_io_errors_total{disk="sda"} %1)").arg(step.sda)))
            << lines.join(u'\n').toStdString();
        EXPECT_TRUE(
            lines.contains(QStringLiteral(R"(orvane_disk_io_errors_total{disk="sdb"} %1)").arg(step.sdb)));
        EXPECT_TRUE(lines.contains(QStringLiteral("orvane_disk_io_check_success{} %1").arg(step.success)));
    }
    // The last success is the last run that read the log, not the failed one.
    EXPECT_TRUE(metrics().contains(QStringLiteral("orvane_disk_io_check_last_success_timestamp_seconds{} %1")
                                       .arg(double(now.toSecsSinceEpoch()), 0, 'f', 1)));
}

TEST_F(FennickMetrics, NoCollectorFolderNoFileAndTheSameResult)
{
    QDir(root.textfiles).removeRecursively();
    QByteArray out;
    EXPECT_EQ(fennick::run({&inventory, {log}}, out), 0);
    EXPECT_EQ(out, QByteArray("No Recent Disk I/O Errors found"));
    // The folder's absence means no collector is wanted here, so the run must not create it as a
    // side effect.
    EXPECT_FALSE(QFileInfo::exists(root.textfiles));
}

// The metrics file cannot be written (its folder replaced by a link, its folder open to its group, the
// disk full): the check says and returns what it says without a collector, the position and the counter
// are kept, and the failure is one log line.
TEST_F(FennickMetrics, AFailedWriteIsOneLogLineAndChangesNothingTheCheckSays)
{
    const QByteArray sdaError = "Dec 16 09:00:01 host kernel: I/O error, dev sda, sector 8\n";
    // The first run takes the end of the log as its starting point. Without it, the errors
    // appended in the first case would count as older than the check and not be reported.
    ASSERT_EQ(check(), 0); // the position
    struct Case {
        const char* name;
        std::function<bool()> plant; // false: this case cannot be made here
    };
    const QString elsewhere = root.scratch() + QStringLiteral("/elsewhere");
    // Held outside the loop so that the small disk stays mounted after the lambda that made it
    // returns, until the next reset.
    std::unique_ptr<TinyDisk> disk;
    const Case cases[] = {
        {"no folder", [&] { return QDir(root.textfiles).removeRecursively(); }},
        {"the folder a link",
         [&] { return QDir().mkpath(elsewhere) && QFile::link(elsewhere, root.textfiles); }},
        {"the folder open to its group",
         [&] {
             return QDir().mkpath(root.textfiles) &&
                    chmod(QFile::encodeName(root.textfiles).constData(), 0775) == 0;
         }},
        {"the disk full",
         [&] {
             disk = std::make_unique<TinyDisk>(root.textfiles, 64);
             if (disk->mounted())
                 disk->fill();
             return disk->mounted();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The order matters. The disk goes first, since a mount point can't be removed.
        // QFile::remove then takes away a planted link without touching its target, and merely
        // fails on a real folder. Only then is the folder cleared recursively, which with the link
        // still there would reach into its target.
        disk.reset();
        QFile::remove(root.textfiles);
        QDir(root.textfiles).removeRecursively();
        if (!c.plant()) {
            EXPECT_NE(geteuid(), 0u) << "could not plant";
            continue; // a full disk needs root
        }
        write(sdaError + sdaError);
        now = now.addSecs(3600);
        // This local hides the fixture's log path of the same name, which is why the environment
        // below uses this->log.
        LogCapture log;
        QByteArray out;
        fennick::Environment environment{&inventory, {this->log}};
        environment.now = [this] { return now; };
        EXPECT_EQ(fennick::run(environment, out), 0);
        // Two errors are added per case and two are reported each time. If a failed metrics write
        // kept the position from being saved, the second case would already say 4.
        EXPECT_EQ(out, QByteArray("/dev/sda: /: 2\n"));
        const QStringList metricsLines = log.lines.filter(QStringLiteral("Metrics for node_exporter"));
        // A missing folder is the normal state of a host without a collector and is not logged;
        // the other cases log exactly one line.
        EXPECT_EQ(metricsLines.size(), QLatin1String(c.name) == QLatin1String("no folder") ? 0 : 1)
            << log.lines.join(u'\n').toStdString();
        EXPECT_TRUE(folderEntries(elsewhere).isEmpty());
    }
    // Every error was counted once, in the position file, while no metrics could be written.
    disk.reset();
    QFile::remove(root.textfiles);
    QDir(root.textfiles).removeRecursively();
    QDir().mkpath(root.textfiles);
    now = now.addSecs(3600);
    // Nothing new was logged, so this run's part is to write out the count built up while the file
    // could not be written.
    ASSERT_EQ(check(), 0);
    // Without root the full disk can't be planted and its case adds no errors. The sum is then 2 *
    // 3 = 6.0 instead of 2 * 4 = 8.0.
    const int runs = geteuid() == 0 ? 4 : 3;
    EXPECT_TRUE(metrics().contains(
        QStringLiteral(R"(orvane_disk_io_errors_total{disk="sda"} %1)").arg(double(2 * runs), 0, 'f', 1)))
        << metrics().join(u'\n').toStdString();
}

// ferrowen's judgement as the fleet sees it: every disk of the status file with exactly one health
// state, labelled by disk and serial, each examined disk's model, and the run's time. A run that
// examines one drive leaves every disk's series as they were.
class FerrowenMetrics : public DriveFixture {};

TEST_F(FerrowenMetrics, EachDriveHasOneHealthStateAndTheRunItsTime)
{
    struct Case {
        const char* disk;
        const char* kind; // fixture outputs; empty: smartctl printed bytes that are no report
        const char* state;
    } cases[] = {
        {"sda", "hdd", "passed"},      {"sdb", "ssd", "passed"},       {"sdc", "failing", "failed"},
        {"nvme0n1", "nvme", "passed"}, {"sdd", "", "could_not_check"},
    };
    // The list of disks is optional, so it is given an empty value before the loop appends through
    // it.
    inventory.disks = QStringList{};
    for (const Case& c : cases) {
        inventory.disks->append(QLatin1String(c.disk));
        // A case without a kind gets the same unreadable bytes for the whole list of output keys
        // below, so no single request can still yield a usable report for that disk.
        if (*c.kind)
            runner.loadKind(QLatin1String(c.disk), QLatin1String(c.kind));
        else
            for (const char* key : {"i", "H", "c", "A", "lerror", "lselftest", "raw", "vp.i", "vp.H"})
                runner.outputs[QLatin1String(c.disk)][QLatin1String(key)] =
                    QByteArray("\xff\xfe\x01garbage\n");
    }
    QDir().mkpath(root.textfiles);
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    // The run returns 0 although one drive is failing and another could not be checked; with these
    // arguments the findings are in the files, not in the exit status.
    ASSERT_EQ(ferrowenMain({QStringLiteral("ferrowen"), QStringLiteral("-o")}, {&runner, &inventory}), 0);

    const QStringList lines = samples(root.textfiles + QStringLiteral("/orvane_ferrowen.prom"));
    // The status file comes from the same run, so serials and hours are compared between the two
    // outputs instead of being repeated here from the fixtures.
    const QVariantMap status = orvane::plist::loadDictionary(orvane::paths::smartStatusFile()).value;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.disk);
        const QVariantMap entry = status.value(QLatin1String(c.disk)).toMap();
        ASSERT_FALSE(entry.isEmpty());
        QStringList states;
        // Whatever other states are written for a disk, the one in force ends in 1.0. Two matches
        // would mean contradictory states, and none a disk without a judgement.
        for (const QString& line : lines)
            if (line.startsWith(QLatin1String("orvane_smart_disk_health{")) &&
                line.contains(QStringLiteral("disk=\"%1\"").arg(QLatin1String(c.disk))) &&
                line.endsWith(QLatin1String(" 1.0")))
                states.append(line);
        ASSERT_EQ(states.size(), 1) << lines.join(u'\n').toStdString();
        EXPECT_TRUE(states.first().contains(QStringLiteral("state=\"%1\"").arg(QLatin1String(c.state))))
            << states.first().toStdString();
        const QString serial = entry.value(QStringLiteral("BRDriveSerialNumber")).toString();
        // An entry may have no serial, as when the drive's report was unreadable; there is then no
        // label to look for.
        if (!serial.isEmpty()) {
            EXPECT_TRUE(states.first().contains(QStringLiteral("serial=\"%1\"").arg(serial)));
        }
    }
    // The counts of the status entry, in base units.
    const QVariantMap sda = status.value(QStringLiteral("sda")).toMap();
    // Hours become seconds: 100 hours would have to appear as 360000.0. The pattern is anchored at
    // both ends so that a longer number or another metric with a similar name can't match.
    EXPECT_TRUE(
        lines
            .filter(QRegularExpression(
                QStringLiteral(R"(^orvane_smart_disk_power_on_seconds\{.*disk="sda".*\} )") +
                QString::number(sda.value(QStringLiteral("BRDrivePowerOnHours")).toLongLong() * 3600) +
                QStringLiteral(R"(\.0$)")))
            .size() == 1)
        << lines.join(u'\n').toStdString();
    const QStringList last = lines.filter(QStringLiteral("orvane_smart_last_run_timestamp_seconds{}"));
    ASSERT_EQ(last.size(), 1);
    // The label set is empty, so the first space separates the name from the value, and section 1
    // is the number.
    const double when = last.first().section(u' ', 1).toDouble();
    EXPECT_GE(when, double(before));
    EXPECT_LE(when, double(QDateTime::currentSecsSinceEpoch()));
    EXPECT_EQ(lines.filter(QStringLiteral("orvane_smart_run_duration_seconds{}")).size(), 1);
    EXPECT_EQ(lines
                  .filter(QRegularExpression(
                      QStringLiteral(R"(^orvane_smart_disk_info\{disk="sda",model="[^"]+",serial=.* 1\.0$)")))
                  .size(),
              1)
        << lines.join(u'\n').toStdString();

    // Every disk's series by name and labels, the model's aside.
    const auto series = [](const QStringList& metrics) {
        QStringList names;
        for (const QString& line : metrics)
            if (line.startsWith(QLatin1String("orvane_smart_disk_")) &&
                !line.startsWith(QLatin1String("orvane_smart_disk_info")))
                names.append(line.left(line.lastIndexOf(u' ')));
        names.sort();
        return names;
    };
    // Just sdb is examined now. The other disks keep their series, while the model line is left
    // for sdb alone, which the two checks below confirm.
    ASSERT_EQ(ferrowenMain({QStringLiteral("ferrowen"), QStringLiteral("-d"), QStringLiteral("sdb")},
                           {&runner, &inventory}),
              0);
    const QStringList again = samples(root.textfiles + QStringLiteral("/orvane_ferrowen.prom"));
    EXPECT_EQ(series(again), series(lines));
    EXPECT_EQ(again.filter(QStringLiteral("orvane_smart_disk_info{")).size(), 1)
        << again.join(u'\n').toStdString();
}

// brallow_error: each drive's own verdict, and the time the drives were asked; a skipped day
// leaves the last check's file as it was.
class BrallowMetrics : public ::testing::Test {
protected:
    struct Reader : orvane::platform::SmartVerdictReader {
        // A disk without a prepared verdict gets a default-built one, since QHash::value doesn't
        // fail on a missing key.
        orvane::platform::SmartVerdict read(const QString& disk) override { return verdicts.value(disk); }
        QHash<QString, orvane::platform::SmartVerdict> verdicts;
    };
    BrallowMetrics()
    {
        inventory.disks = QStringList{"sda", "sdb", "sdc", "vda"};
        // sdc and vda get no serial on purpose: their expected samples below have no serial label
        // at all, rather than an empty one.
        inventory.serials = {{"sda", "S-A"}, {"sdb", "S-B"}};
        inventory.parents = {{"sda1", "sda"}, {"sdb1", "sdb"}, {"sdc1", "sdc"}, {"vda1", "vda"}};
        inventory.volumes = QList<MountedVolume>{{"sda1", "/", "ext4"},
                                                 {"sdb1", "/srv", "ext4"},
                                                 {"sdc1", "/data", "xfs"},
                                                 {"vda1", "/boot", "ext4"}};
        environment.inventory = &inventory;
        environment.reader = &reader;
        environment.now = [this] { return now; };
        // Returns at once, so a pause the run asks for costs the test no time.
        environment.pause = [](int) {};
        QDir().mkpath(root.textfiles);
    }
    TempRoot root;
    FakeInventory inventory;
    Reader reader;
    brallow::Environment environment;
    // Local time in the morning, so the hour added later in the test still falls on the same day
    // and the second run counts as a repeat.
    QDateTime now = QDateTime(QDate(2026, 12, 16), QTime(9, 0));
};

TEST_F(BrallowMetrics, EachDrivesVerdictAndTheCheckTime)
{
    using Result = orvane::platform::SmartVerdict::Result;
    // In a verdict that was read, the flag tells a passing drive from a failing one: false for
    // sda, true for sdb. A failed read of sdc and an unsupported vda must each get a state of
    // their own and not pass for healthy.
    reader.verdicts = {{"sda", {Result::Read, false}},
                       {"sdb", {Result::Read, true}},
                       {"sdc", {Result::Failed, false, {}, QStringLiteral("Input/output error")}},
                       {"vda", {Result::Unsupported}}};
    QByteArray out;
    // The run returns 2 for this mix, and the metrics must still be written in full.
    EXPECT_EQ(brallow::run(environment, out), 2);
    const QString path = root.textfiles + QStringLiteral("/orvane_brallow_error.prom");
    const QStringList lines = samples(path);
    const QStringList said =
        lines.filter(QRegularExpression(QStringLiteral(R"(^orvane_drive_smart_verdict\{.* 1\.0$)")));
    EXPECT_EQ(said, QStringList({
                        R"(orvane_drive_smart_verdict{disk="sda",serial="S-A",verdict="passed"} 1.0)",
                        R"(orvane_drive_smart_verdict{disk="sdb",serial="S-B",verdict="failing"} 1.0)",
                        R"(orvane_drive_smart_verdict{disk="sdc",verdict="could_not_check"} 1.0)",
                        R"(orvane_drive_smart_verdict{disk="vda",verdict="unsupported"} 1.0)",
                    }));
    EXPECT_TRUE(lines.contains(QStringLiteral("orvane_drive_smart_verdict_last_check_timestamp_seconds{} %1")
                                   .arg(double(now.toSecsSinceEpoch()), 0, 'f', 1)));

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray checked = file.readAll();
    now = now.addSecs(3600);
    // Emptied so that the check of the opening words looks at the second run's text alone.
    out.clear();
    EXPECT_EQ(brallow::run(environment, out), 0);
    EXPECT_TRUE(out.startsWith("SMART Test Skipped"));
    QFile again(path);
    ASSERT_TRUE(again.open(QIODevice::ReadOnly));
    // Comparing the bytes also covers the timestamp, which must stay at the time of the real check
    // and not move to that of the skipped run.
    EXPECT_EQ(again.readAll(), checked);
}
