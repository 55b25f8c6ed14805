// Property lists made to hurt the reader: nesting that would exhaust the stack, references that
// expand to astronomically many values, cycles, and values beyond libplist's own ranges.

#include "HostileDocuments.h"
#include "Paths.h"
#include "PlistFile.h"
#include "PropertyList.h"
#include "TestSupport.h"
#include "TimeZones.h"

#include <QDeadlineTimer>
#include <QProcess>

#include <plist/plist.h>

#include <unistd.h>

using namespace orvane;
using namespace hostile;

namespace {

// Builds count lists inside one another from the innermost outwards: it starts with an empty list
// and wraps it count - 1 times. nestedValue(1) is therefore the empty list itself and
// nestedValue(3) is [[[]]], the same way of counting levels that the bound checks below rely on.
QVariant nestedValue(int count)
{
    QVariant value = QVariantList{};
    for (int i = 1; i < count; ++i)
        value = QVariantList{value};
    return value;
}

} // namespace

TEST(HostileDocument, TooDeepTooBigOrCyclicIsNotAPropertyList)
{
    // Each level refers `fan` times to the next, down to a string: a few small objects stand
    // for a huge tree.
    const auto fanning = [](int levels, quint32 fan, const QByteArray& leaf) {
        std::vector<QByteArray> objects;
        for (int i = 0; i < levels; ++i)
            objects.push_back(binaryArray(std::vector<quint32>(fan, quint32(i + 1))));
        objects.push_back(leaf);
        return binaryPlist(objects);
    };
    QByteArray page("\x4F\x12", 2);
    appendBigEndian(page, 4096, 4);
    page += QByteArray(4096, 'd');

    struct Case {
        const char* name;
        QByteArray bytes;
    };
    const Case cases[] = {
        {"xml arrays 100000 deep", nestedXml(100000)},
        {"xml dictionaries 100000 deep", nestedXml(100000, "<dict><key>k</key>", "</dict>")},
        {"xml one level too deep", nestedXml(plist::kMaxNestingDepth + 2)},
        {"unclosed xml comment", "<plist version=\"1.0\"><array><!-- </array></plist>"},
        {"binary arrays 100000 deep", nestedBinary(100000)},
        {"binary one level too deep", nestedBinary(plist::kMaxNestingDepth + 2)},
        {"binary doubling references", fanning(63, 2, binaryString("x"))},
        {"binary too many values", fanning(12, 4, binaryString("x"))},
        {"binary too much text", fanning(20, 2, page)},
        {"binary array holding itself", binaryPlist({binaryArray({0})})},
        {"binary cycle of two", binaryPlist({binaryArray({1}), binaryArray({0})})},
        {"binary reference out of range", binaryPlist({binaryArray({7})})},
        {"binary count beyond the file",
         binaryPlist({QByteArray("\xAF\x13\x7f\xff\xff\xff\xff\xff\xff\xff", 10)})},
        {"binary UTF-16 count that wraps when doubled",
         binaryPlist({QByteArray("\x6F\x13\x80\x00\x00\x00\x00\x00\x00\x08", 10) + QByteArray(16, 'a')})},
        {"binary dictionary count that wraps when doubled",
         binaryPlist({QByteArray("\xDF\x13\x80\x00\x00\x00\x00\x00\x00\x01", 10) + QByteArray(8, '\0'),
                      binaryString("k")})},
        {"binary offset table beyond the file",
         [] {
             QByteArray bytes = binaryPlist({binaryArray({})});
             bytes[bytes.size() - 1] = char(0xff);
             return bytes;
         }()},
        {"xml NUL inside a string", withNul("<plist version=\"1.0\"><string>a@b</string></plist>")},
        {"xml NUL inside a key",
         withNul("<plist version=\"1.0\"><dict><key>a@b</key><true/></dict></plist>")},
        {"xml NUL inside data", withNul("<plist version=\"1.0\"><data>AA@A</data></plist>")},
        {"binary NUL inside a UTF-16 key", binaryOf({{QStringLiteral(u"a\0é"), QStringLiteral("x")}})},
        {"binary NUL inside an ASCII key", binaryOf({{QStringLiteral(u"a\0b"), QStringLiteral("x")}})},
        {"binary NUL inside a UTF-16 string", binaryPlist({binaryUtf16String(QStringLiteral(u"a\0é"))})},
        {"binary NUL inside an ASCII string", binaryPlist({binaryString(QByteArray("a\0b", 3))})},
        {"binary NUL inside a string shared by two arrays",
         binaryPlist({binaryArray({1, 2}), binaryArray({2}), binaryString(QByteArray("\0", 1))})},
        {"xml keys that would be one when written",
         "<plist version=\"1.0\"><dict><key>a&#1;</key><true/><key>a&#2;</key><false/></dict></plist>"},
        {"xml key holding a raw control character",
         "<plist version=\"1.0\"><dict><key>a\x1f</key><true/></dict></plist>"},
        {"binary key holding a control character",
         binaryOf({{QStringLiteral("\x1flevel"), QStringLiteral("x")}})},
        {"binary key holding U+FFFF", binaryOf({{QStringLiteral(u"a\uFFFF"), QStringLiteral("x")}})},
        {"larger than the file bound",
         "<plist version=\"1.0\"><array/>" + QByteArray(plist::kMaxFileBytes, ' ') + "</plist>"},
    };
    for (const Case& c : cases) {
        const plist::ReadResult read = plist::readBytes(c.bytes);
        EXPECT_EQ(read.error, plist::ReadError::NotPlist) << c.name;
    }
}

TEST(HostileDocument, TextBeyondAsciiAndDataHoldingNulAreReadAsTheyAre)
{
    const QString text = QStringLiteral(u"é\U0001F600\t");
    const plist::ReadResult read = plist::readBytes(binaryOf({{text, text}}));
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(read.value.toMap(), (QVariantMap{{text, text}}));
    // A byte-order mark that starts a text is the text's first character, in both encodings.
    const QString marked = QStringLiteral(u"\uFEFF\uFEFFa");
    const QVariantMap withMarks{{marked, marked}};
    EXPECT_EQ(plist::readBytes(binaryOf(withMarks)).value.toMap(), withMarks);
    EXPECT_EQ(plist::readBytes(*plist::toXml(withMarks)).value.toMap(), withMarks);
    // In a value, a control character is read; the XML writer leaves it out.
    const QString control = QStringLiteral("a\x01b");
    EXPECT_EQ(plist::readBytes(binaryOf({{text, control}})).value.toMap().value(text), QVariant(control));
    QByteArray data("\x44", 1); // data of four bytes
    data += QByteArray("a\0\0b", 4);
    EXPECT_EQ(plist::readBytes(binaryPlist({data})).value, QVariant(QByteArray("a\0\0b", 4)));
}

TEST(HostileDocument, NestingUpToTheBoundIsReadAndWritten)
{
    TempRoot root;
    const int deepest = plist::kMaxNestingDepth + 1; // the root and kMaxNestingDepth levels inside it
    const QString path = root.path(QStringLiteral("deep.plist"));
    ASSERT_TRUE(plist::writeFile(path, nestedValue(deepest)));
    EXPECT_TRUE(plist::loadFile(path).ok());
    EXPECT_TRUE(plist::readBytes(nestedXml(deepest)).ok());
    EXPECT_TRUE(plist::readBytes(nestedBinary(deepest)).ok());
    // Shared references within the bounds are fine: libplist builds each one.
    EXPECT_TRUE(
        plist::readBytes(binaryPlist({binaryArray({1, 1, 1}), binaryArray({2, 2}), binaryString("x")})).ok());
    // Comments, sections and declarations nest nothing.
    EXPECT_TRUE(
        plist::readBytes("<?xml version=\"1.0\"?>\n<!DOCTYPE plist [ <!ENTITY x \"<array>\"> ]>\n"
                         "<plist version=\"1.0\"><array><!-- <array> --><string><![CDATA[<array>]]></string>"
                         "</array></plist>")
            .ok());

    QString error;
    EXPECT_FALSE(plist::writeFile(path, nestedValue(deepest + 1), &error));
    EXPECT_TRUE(error.contains(QLatin1String("nested"))) << error.toStdString();
}

TEST(HostileDocument, ValuesBeyondLibplistsRangesSurviveAReadAndAWrite)
{
    // Existing files hold them; reading and writing them again must not change them.
    struct Case {
        const char* xml;
        QVariant value;
    };
    const Case cases[] = {
        {"<date>2100-01-01T00:00:00Z</date>", QDateTime(QDate(2100, 1, 1), QTime(0, 0), orvane::kUtc)},
        {"<date>1900-06-01T12:30:00Z</date>", QDateTime(QDate(1900, 6, 1), QTime(12, 30), orvane::kUtc)},
        {"<date>2069-01-01T00:00:00Z</date>", QDateTime(QDate(2069, 1, 1), QTime(0, 0), orvane::kUtc)},
        {"<integer>18446744073709551615</integer>", QVariant::fromValue(std::numeric_limits<quint64>::max())},
        {"<integer>9223372036854775808</integer>", QVariant::fromValue(quint64(1) << 63)},
        {"<integer>9223372036854775807</integer>", QVariant::fromValue(std::numeric_limits<qint64>::max())},
        {"<integer>-1</integer>", QVariant::fromValue(qint64(-1))},
        {"<integer>-9223372036854775808</integer>", QVariant::fromValue(std::numeric_limits<qint64>::min())},
    };
    TempRoot root;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml);
        const QByteArray xml =
            QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">"
                       "<dict><key>v</key>") +
            c.xml + "</dict></plist>\n";
        const plist::ReadResult read = plist::readBytes(xml);
        ASSERT_TRUE(read.ok());
        EXPECT_EQ(read.value.toMap().value(QStringLiteral("v")), c.value);

        // The binary encoding of the same file.
        plist_t node = nullptr;
        plist_from_xml(xml.constData(), uint32_t(xml.size()), &node);
        ASSERT_NE(node, nullptr);
        char* binary = nullptr;
        uint32_t length = 0;
        plist_to_bin(node, &binary, &length);
        plist_free(node);
        const plist::ReadResult fromBinary = plist::readBytes(QByteArray(binary, length));
        free(binary);
        EXPECT_EQ(fromBinary.value.toMap().value(QStringLiteral("v")), c.value);

        const QString path = root.path(QStringLiteral("again.plist"));
        ASSERT_TRUE(plist::writeFile(path, read.value));
        EXPECT_TRUE(readText(path).contains(c.xml)) << readText(path).toStdString();
        EXPECT_EQ(plist::loadFile(path).value.toMap().value(QStringLiteral("v")), c.value);
    }
}

// A document no reader may be hurt by: a dictionary in one encoding, holding one hostile entry.
struct HostileFile {
    const char* name; // also the test's name: letters, digits and underscores
    QByteArray (*encode)(const QVariantMap&);
    QString key;
    QString value;

    // The file a program reads.
    QByteArray file() const { return encode({{key, value}}); }
    // A request to the preferences helper with the entry among the keys to set.
    QByteArray request() const
    {
        return encode({{QStringLiteral("Verb"), QStringLiteral("SetKeys")},
                       {QStringLiteral("Path"), QStringLiteral("x")},
                       {QStringLiteral("Set"), QVariantMap{{key, value}}}});
    }
};

// A NUL in any text, and a key XML cannot carry as it is, are refused in every encoding, as a file
// that is no property list.
const HostileFile kHostileFiles[] = {
    {"xml_NUL_in_a_string", xmlOf, QStringLiteral("LogFile"), QStringLiteral(u"/var/log/a\0b")},
    {"xml_NUL_in_a_key", xmlOf, QStringLiteral(u"a\0b"), QStringLiteral("x")},
    {"binary_NUL_in_a_UTF16_key", binaryOf, QStringLiteral(u"a\0é"), QStringLiteral("x")},
    {"binary_NUL_in_an_ASCII_key", binaryOf, QStringLiteral(u"a\0b"), QStringLiteral("x")},
    {"binary_NUL_in_a_UTF16_string", binaryOf, QStringLiteral("LogFile"), QStringLiteral(u"/var/log/a\0é")},
    {"binary_NUL_in_an_ASCII_string", binaryOf, QStringLiteral("LogFile"), QStringLiteral(u"/var/log/a\0b")},
    {"binary_control_character_in_a_key", binaryOf, QStringLiteral("\x1fLogFile"), QStringLiteral("x")},
};

class EveryReader : public testing::TestWithParam<HostileFile> {};

TEST_P(EveryReader, SurvivesTheDocument)
{
    // Each program meets the file (or the request): it goes on without crashing and leaves the file
    // for a person to look at.
    const HostileFile& document = GetParam();
    const QByteArray hostile = document.file();
    ASSERT_EQ(plist::readBytes(hostile).error, plist::ReadError::NotPlist);
    const QByteArray binaries = QByteArray(ORVANE_BINARY_DIR);
    enum class End { Exits, KeepsRunning };
    // What becomes of the file: left as it is, replaced by a fresh one (a check tool starts its
    // state anew, as with any unreadable state file) or set aside (the journal daemon).
    enum class File { Kept, Replaced, SetAside };
    // How the helper gets its request: unframed (--one-shot) or as one frame of a conversation.
    enum class Request { None, Unframed, Framed };
    struct Case {
        const char* name;
        const char* program;
        QStringList arguments;
        QString file; // planted with the document, relative to the install root ("~/" the home)
        End end;
        File after = File::Kept;
        Request request = Request::None; // the document as the request, or one naming the file
    };
    const QString setKeys =
        QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">"
                       "<dict><key>Verb</key><string>SetKeys</string>"
                       "<key>Path</key><string>%1</string>"
                       "<key>Set</key><dict><key>K</key><string>v</string></dict>"
                       "</dict></plist>\n");
    const Case cases[] = {
        {"ferrowen preferences",
         "smart/ferrowen",
         {},
         "~/.config/orvane/com.orvane.ferrowen.plist",
         End::Exits},
        {"fennick_error preferences",
         "checks/fennick_error/fennick_error",
         {},
         QString::fromLatin1(paths::kFennickPrefs),
         End::Exits,
         File::Replaced},
        {"brallow_error preferences",
         "checks/brallow_error/brallow_error",
         {},
         QString::fromLatin1(paths::kBrallowPrefs),
         End::Exits,
         File::Replaced},
        {"vestryd journal",
         "journal/vestryd",
         {},
         QString::fromLatin1(paths::kJournal),
         End::KeepsRunning,
         File::SetAside},
        {"vestryd watch list",
         "journal/vestryd",
         {},
         QString::fromLatin1(paths::kVolumeWatchList),
         End::KeepsRunning},
        {"Reachline client settings",
         "menu/Reachline",
         {},
         QString::fromLatin1(paths::kClientSettings),
         End::KeepsRunning},
        {"helper request",
         "prefpane/orvane-prefhelper",
         {"--one-shot", "--root"},
         {},
         End::Exits,
         File::Kept,
         Request::Unframed},
        {"helper request frame",
         "prefpane/orvane-prefhelper",
         {"--serve", "--root"},
         {},
         End::Exits,
         File::Kept,
         Request::Framed},
        {"helper existing file under SetKeys",
         "prefpane/orvane-prefhelper",
         {"--one-shot", "--root"},
         QString::fromLatin1(paths::kClientSettings),
         End::Exits,
         File::Kept,
         Request::Unframed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString binary = QString::fromUtf8(binaries) + QLatin1Char('/') + QLatin1String(c.program);
        if (!QFileInfo::exists(binary) || (c.request != Request::None && geteuid() != 0))
            continue; // built with its own tests; the helper serves root alone
        TempRoot root;
        writeText(paths::vestrydEnableFile(), "");
        writeText(paths::reachlineEnableFile(), "");
        const QString file = c.file.startsWith(QLatin1String("~/")) ? root.home + c.file.mid(1)
                             : c.file.isEmpty()                     ? QString()
                                                                    : root.path(c.file);
        if (!file.isEmpty()) {
            QDir().mkpath(QFileInfo(file).path());
            writeText(file, hostile);
        }
        const QString scratch = root.scratch();
        QProcessEnvironment env;
        prepareEmptyMachine(scratch, env);
        QStringList arguments = c.arguments;
        QByteArray input;
        if (c.request != Request::None) {
            arguments.append(root.root);
            input = file.isEmpty() ? document.request() : setKeys.arg(file).toUtf8();
        }
        if (c.request == Request::Framed) {
            QByteArray frame;
            appendBigEndian(frame, quint64(input.size()), 4);
            input.prepend(frame);
        }

        QProcess process;
        process.setProcessEnvironment(env);
        process.start(binary, arguments);
        ASSERT_TRUE(process.waitForStarted());
        process.write(input);
        process.closeWriteChannel();
        const auto asideFiles = [] {
            return QDir(paths::localInfoFolder())
                .entryList({QStringLiteral("vestryd.plist.bad-*")}, QDir::Files);
        };
        if (c.end == End::Exits) {
            ASSERT_TRUE(process.waitForFinished(20000));
        } else if (c.after == File::SetAside) {
            // Until the daemon has set the journal aside; a crash ends it before.
            QDeadlineTimer deadline(20000);
            while (asideFiles().isEmpty() && !deadline.hasExpired() && !process.waitForFinished(50)) {
            }
        } else {
            // Long enough to read its files at start; a crash ends it before this.
            process.waitForFinished(1500);
        }
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << process.readAllStandardError().toStdString();
        if (c.end == End::KeepsRunning) {
            EXPECT_EQ(process.state(), QProcess::Running) << process.readAllStandardError().toStdString();
            process.terminate();
            if (!process.waitForFinished(5000)) {
                process.kill();
                process.waitForFinished();
            }
        }
        if (file.isEmpty())
            continue;
        switch (c.after) {
        case File::Kept:
            EXPECT_EQ(readText(file), hostile);
            break;
        case File::Replaced:
            EXPECT_TRUE(plist::loadDictionary(file).ok());
            break;
        case File::SetAside: {
            const QStringList aside = asideFiles();
            ASSERT_EQ(aside.size(), 1);
            EXPECT_EQ(readText(paths::localInfoFolder() + QLatin1Char('/') + aside.first()), hostile);
            break;
        }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(HostileFiles, EveryReader, testing::ValuesIn(kHostileFiles),
                         [](const testing::TestParamInfo<HostileFile>& info) { return info.param.name; });
