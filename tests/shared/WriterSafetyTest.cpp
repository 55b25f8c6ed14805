// The shared writers under a full disk, planted links and hostile text; the readers under
// hostile documents.

#include "FileFaults.h"
#include "PlistFile.h"
#include "PreferenceStore.h"
#include "PropertyList.h"
#include "SafeFiles.h"
#include "TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QXmlStreamReader>

#include <functional>

using namespace orvane;

namespace {

// One shared writer: replaces the file at path with content built from generation (so that
// each call writes something new); false when it reports failure.
struct Writer {
    const char* name;
    // Must not throw away a failure: the tests rely on false to tell that the old file should
    // still be there.
    std::function<bool(const QString& path, int generation)> write;
};

// Odd generations are small (below Qt's write buffer, like a status file), even ones large.
QVariantMap bulky(int generation)
{
    // Generation 1 gives 700 times 'b' and generation 4 gives 20000 times 'e'. The letter repeats
    // after 26 generations, but the number stored beside it still differs.
    return {{QStringLiteral("generation"), qint64(generation)},
            {QStringLiteral("padding"),
             QString(generation % 2 ? 700 : 20000, QLatin1Char('a' + generation % 26))}};
}

std::vector<Writer> sharedWriters()
{
    // Each test runs over this whole table, so a writer added here is held to the same promises
    // about full disks and planted links.
    return {
        {"property list",
         [](const QString& path, int generation) { return plist::writeFile(path, bulky(generation)); }},
        {"bytes",
         [](const QString& path, int generation) {
             return plist::writeBytesAtomically(path, *plist::toXml(bulky(generation)));
         }},
        {"bytes for an owner",
         [](const QString& path, int generation) {
             // As the preferences helper writes: owner, group and mode given, here the writer's own.
             return platform::replaceFile(path, *plist::toXml(bulky(generation)), geteuid(), getegid(), 0644,
                                          nullptr);
         }},
        {"preference store",
         [](const QString& path, int generation) {
             // The store's file lives in its own folder: point the configuration folder at the
             // folder of path and name the domain after the file.
             const QFileInfo info(path);
             // For X/orvane/target.plist the configuration folder becomes X and the domain
             // "target". The variable is put back right after the constructor, so the store has to
             // settle its file's place while it is being constructed.
             const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
             qputenv("XDG_CONFIG_HOME", QFileInfo(info.absolutePath()).absolutePath().toUtf8());
             PreferenceStore store(info.completeBaseName());
             qputenv("XDG_CONFIG_HOME", saved);
             // The store is given integers only, so the padding text is turned into its length
             // plus the generation: 703 for generation 3, 20004 for generation 4.
             for (auto [key, value] : bulky(generation).asKeyValueRange())
                 store.setInteger(key, value.typeId() == QMetaType::QString
                                           ? value.toString().size() + generation
                                           : value.toLongLong());
             // With integers as values the file would stay tiny, so the bulk goes into a key of
             // 700 or 20000 letters. Without it the store might fit under the size limit and never
             // meet the failure.
             store.setInteger(QStringLiteral("padding ") +
                                  QString(generation % 2 ? 700 : 20000, QLatin1Char('p')),
                              generation);
             return store.synchronize();
         }},
    };
}

// The preference store writes "<domain>.plist" in "<config>/orvane": paths in the tables follow that.
QString writerPath(const QString& folder)
{
    return folder + QStringLiteral("/orvane/target.plist");
}

} // namespace

// Each writer first puts down a good file, then has to fail while replacing it. The small
// generation 3 can sit in a buffer until it is flushed, while the large generation 4 fails during
// the writing itself, so errors at both moments must be noticed.
TEST(WriterSafety, AFullDiskLeavesTheOldFileByteIdenticalAndIsReported)
{
    LogCapture log;
    for (const Writer& writer : sharedWriters()) {
        SCOPED_TRACE(writer.name);
        TempRoot root;

        // Through the file-size limit: every write beyond 256 bytes fails.
        for (int generation : {3, 4}) {
            const QString path = writerPath(root.scratch() + QStringLiteral("/limit"));
            QDir().mkpath(QFileInfo(path).absolutePath());
            ASSERT_TRUE(writer.write(path, 1));
            const QByteArray before = readText(path);
            {
                // The inner block ends the limit before the file is read back and before the next
                // pass writes generation 1, which is itself larger than 256 bytes.
                FileSizeLimit limit(256);
                EXPECT_FALSE(writer.write(path, generation)) << generation;
            }
            EXPECT_EQ(readText(path), before);
            // A temporary file left behind by the failed attempt would show up as a second name
            // here.
            EXPECT_EQ(filesIn(QFileInfo(path).absolutePath()), QStringList{QStringLiteral("target.plist")});
        }

        // On a real file system that runs out of space.
        for (int generation : {3, 4}) {
            const QString mountPoint = root.scratch() + QStringLiteral("/tiny");
            TinyDisk disk(mountPoint);
            // Leaving here ends only the loop over generations; the next writer still gets its
            // turn with the size limit.
            if (!disk.mounted())
                break; // needs root: the file-size limit above still ran
            const QString path = writerPath(mountPoint);
            QDir().mkpath(QFileInfo(path).absolutePath());
            ASSERT_TRUE(writer.write(path, 1));
            const QByteArray before = readText(path);
            // The disk is filled only after the first version is on it, so the replacement finds
            // no room while the old file is already complete.
            disk.fill();
            EXPECT_FALSE(writer.write(path, generation)) << generation;
            EXPECT_EQ(readText(path), before);
            EXPECT_EQ(filesIn(QFileInfo(path).absolutePath()), QStringList{QStringLiteral("target.plist")});
        }
    }
}

TEST(WriterSafety, AFailedWriteSaysWhatFailed)
{
    TempRoot root;
    const QString path = root.path(QStringLiteral("status.plist"));
    ASSERT_TRUE(plist::writeFile(path, bulky(1)));
    QString error;
    {
        // The limit affects only the second write; generation 2 carries 20000 letters of padding
        // and cannot fit into 1024 bytes.
        FileSizeLimit limit(1024);
        EXPECT_FALSE(plist::writeFile(path, bulky(2), &error));
    }
    EXPECT_TRUE(error.contains(path)) << error.toStdString();
    // The system's text for EFBIG is "File too large", so this holds only if the message passes on
    // the reason the system gave.
    EXPECT_TRUE(error.contains(QLatin1String("large"))) << error.toStdString(); // EFBIG
}

// Replacing by rename swaps the directory entry, so the link itself goes and whatever it pointed
// to is left alone. Opening the path for writing would follow the link instead and overwrite the
// sentinel, or create the file that the dangling link names.
TEST(WriterSafety, APlantedLinkIsReplacedAndItsTargetNeverWritten)
{
    LogCapture log;
    for (const Writer& writer : sharedWriters()) {
        SCOPED_TRACE(writer.name);
        TempRoot root;
        const QString path = writerPath(root.scratch() + QStringLiteral("/folder"));
        QDir().mkpath(QFileInfo(path).absolutePath());
        const QString sentinel = root.scratch() + QStringLiteral("/sentinel");
        // A property list, so that the preference store reads it through the link and goes on.
        const QByteArray sentinelBytes =
            *plist::toXml(QVariantMap{{QStringLiteral("root's own file"), true}});
        writeText(sentinel, sentinelBytes);
        const QString dangling = root.scratch() + QStringLiteral("/created-through-link");

        struct Plant {
            const char* name;
            QString target;
        };
        for (const Plant& plant : {Plant{"to a file", sentinel}, Plant{"dangling", dangling}}) {
            SCOPED_TRACE(plant.name);
            // On the second pass this removes the regular file that the first pass left, because a
            // link cannot be made over an existing name.
            QFile::remove(path);
            ASSERT_TRUE(QFile::link(plant.target, path));
            EXPECT_TRUE(writer.write(path, 3));
            EXPECT_FALSE(QFileInfo(path).isSymLink());
            EXPECT_TRUE(plist::loadDictionary(path).ok());
            EXPECT_EQ(readText(sentinel), sentinelBytes);
            // The capture spans all writers and both plants, so a message logged by an earlier
            // pass also fails here.
            EXPECT_TRUE(log.lines.isEmpty()) << log.lines.join('\n').toStdString();
            EXPECT_FALSE(QFileInfo::exists(dangling));
        }
    }
}

TEST(WriterSafety, FilesEndWithMode0644WhateverWasThere)
{
    TempRoot root;
    const QString path = root.path(QStringLiteral("status.plist"));
    writeText(path, "old");
    // The old file is writable by everyone and the umask is cleared below, so neither can supply
    // the expected 0644 by chance: a writer that copied the old mode, or created its file with
    // 0666, would be caught.
    ASSERT_EQ(chmod(QFile::encodeName(path).constData(), 0666), 0);
    const mode_t saved = umask(0);
    const bool written = plist::writeFile(path, QVariantMap{});
    // Restored before the assertion, which may leave the test, since the umask belongs to the
    // whole process and would carry over into later tests.
    umask(saved);
    ASSERT_TRUE(written);
    EXPECT_EQ(modeOf(path), mode_t(0644));
}

TEST(WriterSafety, AppendingRefusesALinkAndOddFiles)
{
    TempRoot root;
    const QString sentinel = root.scratch() + QStringLiteral("/sentinel");
    writeText(sentinel, "keep\n");
    const QString link = root.path(QStringLiteral("ClientData/Logs/day.log"));
    ASSERT_TRUE(QFile::link(sentinel, link));
    QString error;
    // The link points to an ordinary file that could be appended to, so the refusal must come from
    // the link itself.
    EXPECT_EQ(platform::openForAppend(link, &error), -1);
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(readText(sentinel), QByteArray("keep\n"));

    // A FIFO would block the opener; a folder cannot be appended to.
    const QString fifo = root.path(QStringLiteral("ClientData/Logs/fifo.log"));
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0644), 0);
    EXPECT_EQ(platform::openForAppend(fifo), -1);
    EXPECT_EQ(platform::openForAppend(root.path(QStringLiteral("Plugins"))), -1);

    const QString plain = root.path(QStringLiteral("ClientData/Logs/plain.log"));
    // The file does not exist yet; opening for append has to create it.
    const int fd = platform::openForAppend(plain);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(write(fd, "line\n", 5), 5);
    close(fd);
    EXPECT_EQ(readText(plain), QByteArray("line\n"));
    // Unlike the replacing writers, appending lets the umask narrow the mode of a new file: 022
    // leaves 0644, 077 leaves 0600. The umask can be read here only by setting it, so the lambda
    // sets 0 and puts the old value straight back.
    EXPECT_EQ(
        modeOf(plain), mode_t(0644) & ~[] {
            const mode_t mask = umask(0);
            umask(mask);
            return mask;
        }());
}

TEST(WriterSafety, RootProgramsWriteOnlyIntoRootOwnedClosedFolders)
{
    TempRoot root;
    const QString folder = root.path(QStringLiteral("ClientData"));
    chmod(QFile::encodeName(folder).constData(), 0755);
    // An ordinary user owns the folders made here, so the well-kept folder passes only when the
    // tests run as root.
    const bool asRoot = geteuid() == 0;
    QString error;
    EXPECT_EQ(platform::isRootOwnedFolder(folder, &error), asRoot) << error.toStdString();

    struct Case {
        const char* name;
        // Receives a fresh folder with mode 0755 and breaks one condition, so that the refusal can
        // be traced to it.
        std::function<void(const QString&)> spoil;
        const char* reason;
    };
    const Case cases[] = {
        {"group-writable", [](const QString& f) { chmod(QFile::encodeName(f).constData(), 0775); },
         "written by others"},
        {"world-writable", [](const QString& f) { chmod(QFile::encodeName(f).constData(), 0777); },
         "written by others"},
        {"a link",
         [&](const QString& f) {
             // The folder has to go first, because the link takes over its name.
             QDir(f).removeRecursively();
             QFile::link(root.scratch(), f);
         },
         "symbolic link"},
        {"owned by a user",
         [](const QString& f) {
             // The skip returns from this lambda only, so the loop goes on to check the folder. An
             // ordinary user still owns it then, and it is refused all the same.
             if (chown(QFile::encodeName(f).constData(), 1000, 0) != 0)
                 GTEST_SKIP() << "cannot change owners";
         },
         "not root"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString spoiled = root.scratch() + QStringLiteral("/") + QLatin1String(c.name);
        QDir().mkpath(spoiled);
        // Set explicitly because the mode mkpath gives depends on the umask.
        chmod(QFile::encodeName(spoiled).constData(), 0755);
        c.spoil(spoiled);
        EXPECT_FALSE(platform::isRootOwnedFolder(spoiled, &error));
        // For an ordinary user the first three folders have two faults, the spoiled property and
        // the wrong owner. The expected reason is the spoiled one, so those conditions must be
        // tested before the owner. The owner case is matched only as root, where the change of
        // owner can take effect.
        if (asRoot || std::string(c.reason) != "not root") {
            EXPECT_TRUE(error.contains(QLatin1String(c.reason))) << error.toStdString();
        }
    }
}

// ---- hostile text

namespace {

struct HostileString {
    const char* name;
    QString text;
    QString expected; // what every reader must see
};

// The expected texts must differ from one another, because they also become keys of a single
// dictionary and two equal ones would collapse into one entry.
std::vector<HostileString> hostileStrings()
{
    // Together these two units form U+1F600; alone or in reverse order they are not valid text.
    const QChar high(0xD83D), low(0xDE00);
    const QChar replacement(QChar::ReplacementCharacter);
    // Three rules show in the table. What XML cannot hold among the noncharacters and lone
    // surrogates becomes one U+FFFD per unit, so the reversed pair gives two. Control characters
    // other than tab, newline and carriage return are dropped. Everything else arrives unchanged,
    // including carriage returns, which an XML parser would turn into newlines if they were
    // written raw.
    return {
        {"carriage return", QStringLiteral("Backup\rDisk"), QStringLiteral("Backup\rDisk")},
        {"CR LF", QStringLiteral("a\r\nb"), QStringLiteral("a\r\nb")},
        {"U+FFFE", QStringLiteral("x") + QChar(0xFFFE), QStringLiteral("x") + replacement},
        {"U+FFFF", QChar(0xFFFF) + QStringLiteral("y"), replacement + QStringLiteral("y")},
        {"lone high surrogate", QStringLiteral("a") + high + QStringLiteral("b"),
         QStringLiteral("a") + replacement + QStringLiteral("b")},
        {"lone low surrogate", low + QStringLiteral("b"), replacement + QStringLiteral("b")},
        {"reversed pair", QString(low) + high, QString(replacement) + replacement},
        {"pair", QString(high) + low, QString(high) + low},
        {"C0 controls", QStringLiteral("a\x01\x08\x0b\x0c\x1b\x1f") + QChar(0) + QStringLiteral("b"),
         QStringLiteral("ab")},
        {"tab and newline", QStringLiteral("a\tb\nc"), QStringLiteral("a\tb\nc")},
        {"markup", QStringLiteral("</string><key>x</key>]]>&amp;"),
         QStringLiteral("</string><key>x</key>]]>&amp;")},
        {"forged result line", QStringLiteral("disk\nERROR: 0 errors"),
         QStringLiteral("disk\nERROR: 0 errors")},
    };
}

// The strings an independent XML reader finds in a property list, in document order.
QStringList stringsReadByQt(const QByteArray& xml, QString* error)
{
    // Keys and values go into one list, so the result shows that a text arrived but not in which
    // of the two roles.
    QStringList strings;
    QXmlStreamReader reader(xml);
    // The loop also ends at the first parse error, and the strings found until then are still
    // returned.
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement() &&
            (reader.name() == QLatin1String("string") || reader.name() == QLatin1String("key")))
            strings.append(reader.readElementText());
    }
    // The error text is set only on failure, so the caller must pass in an empty string to tell
    // the two outcomes apart.
    if (reader.hasError())
        *error = reader.errorString();
    return strings;
}

} // namespace

TEST(WriterSafety, HostileStringsReachIndependentReadersIntact)
{
    // Each string as a value and as a key, the two places a disk label or serial number lands.
    QVariantMap values, keys;
    // The two maps mirror each other: one finds the text by its name, the other finds the name by
    // the text. That lets each failure below be tied to a single case.
    for (const HostileString& hostile : hostileStrings()) {
        values.insert(QLatin1String(hostile.name), hostile.text);
        keys.insert(hostile.text, QLatin1String(hostile.name));
    }
    TempRoot root;
    const QString path = root.path(QStringLiteral("labels.plist"));
    ASSERT_TRUE(plist::writeFile(
        path, QVariantMap{{QStringLiteral("values"), values}, {QStringLiteral("keys"), keys}}));
    const QByteArray xml = readText(path);

    QString error;
    const QStringList strings = stringsReadByQt(xml, &error);
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();

    // Stays empty when python3 is not installed, and the comparisons with it are then left out.
    QJsonObject python;
    if (const QString program = QStandardPaths::findExecutable(QStringLiteral("python3"));
        !program.isEmpty()) {
        QProcess reader;
        // The script turns the keys map around so that both halves can be looked up by case name.
        // json.dumps escapes non-ASCII characters by default, so the encoding of the pipe cannot
        // change the strings.
        reader.start(program, {QStringLiteral("-c"), QStringLiteral(R"(
import json, plistlib, sys
d = plistlib.load(open(sys.argv[1], 'rb'))
sys.stdout.write(json.dumps({'values': d['values'], 'keys': {v: k for k, v in d['keys'].items()}}))
)"),
                               path});
        ASSERT_TRUE(reader.waitForFinished(20000));
        EXPECT_EQ(reader.exitCode(), 0) << reader.readAllStandardError().toStdString();
        python = QJsonDocument::fromJson(reader.readAllStandardOutput()).object();
        EXPECT_FALSE(python.isEmpty());
    }

    const plist::DictionaryResult ours = plist::loadDictionary(path);
    ASSERT_TRUE(ours.ok());
    const QVariantMap ourValues = ours.value.value(QStringLiteral("values")).toMap();
    const QVariantMap ourKeys = ours.value.value(QStringLiteral("keys")).toMap();
    for (const HostileString& hostile : hostileStrings()) {
        SCOPED_TRACE(hostile.name);
        const QString name = QLatin1String(hostile.name);
        EXPECT_TRUE(strings.contains(hostile.expected));
        if (!python.isEmpty()) {
            EXPECT_EQ(python.value(QStringLiteral("values")).toObject().value(name).toString(),
                      hostile.expected);
            EXPECT_EQ(python.value(QStringLiteral("keys")).toObject().value(name).toString(),
                      hostile.expected);
        }
        // The project's own reader has to agree with the independent ones; otherwise a mistake
        // shared by its writer and reader could cancel out unseen.
        EXPECT_EQ(ourValues.value(name).toString(), hostile.expected);
        EXPECT_EQ(ourKeys.value(hostile.expected).toString(), name);
    }
}
