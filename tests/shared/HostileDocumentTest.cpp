// Property lists made to hurt the reader: nesting that would exhaust the stack, references that
// expand to astronomically many values, cycles, and values beyond libplist's own ranges.

#include "PropertyList.h"
#include "TestSupport.h"

#include <plist/plist.h>

using namespace orvane;

namespace {

void appendBigEndian(QByteArray& out, quint64 value, int size)
{
    for (int i = size - 1; i >= 0; --i)
        out.append(char((value >> (8 * i)) & 0xff));
}

// A binary property list of the given encoded objects (references and offsets 4 bytes wide).
QByteArray binaryPlist(const std::vector<QByteArray>& objects, quint64 top = 0)
{
    QByteArray out("bplist00");
    std::vector<quint64> offsets;
    for (const QByteArray& object : objects) {
        offsets.push_back(quint64(out.size()));
        out += object;
    }
    const quint64 table = quint64(out.size());
    for (quint64 offset : offsets)
        appendBigEndian(out, offset, 4);
    out += QByteArray(6, '\0');
    out += char(4); // offset size
    out += char(4); // reference size
    appendBigEndian(out, objects.size(), 8);
    appendBigEndian(out, top, 8);
    appendBigEndian(out, table, 8);
    return out;
}

QByteArray binaryArray(const std::vector<quint32>& references)
{
    QByteArray out;
    if (references.size() < 15) {
        out += char(0xA0 | references.size());
    } else {
        out += char(0xAF);
        out += char(0x12);
        appendBigEndian(out, references.size(), 4);
    }
    for (quint32 reference : references)
        appendBigEndian(out, reference, 4);
    return out;
}

QByteArray binaryString(const QByteArray& text)
{
    return char(0x50 | text.size()) + text;
}

// count arrays, each holding the next; the innermost is empty.
QByteArray nestedBinary(int count)
{
    std::vector<QByteArray> objects;
    objects.reserve(size_t(count));
    for (int i = 0; i + 1 < count; ++i)
        objects.push_back(binaryArray({quint32(i + 1)}));
    objects.push_back(binaryArray({}));
    return binaryPlist(objects);
}

QByteArray nestedXml(int count, const QByteArray& open = "<array>", const QByteArray& close = "</array>")
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">" + open.repeated(count) +
           close.repeated(count) + "</plist>\n";
}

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
        {"binary offset table beyond the file",
         [] {
             QByteArray bytes = binaryPlist({binaryArray({})});
             bytes[bytes.size() - 1] = char(0xff);
             return bytes;
         }()},
        {"larger than the file bound",
         "<plist version=\"1.0\"><array/>" + QByteArray(plist::kMaxFileBytes, ' ') + "</plist>"},
    };
    for (const Case& c : cases) {
        const plist::ReadResult read = plist::readBytes(c.bytes);
        EXPECT_EQ(read.error, plist::ReadError::NotPlist) << c.name;
    }
}

TEST(HostileDocument, NestingUpToTheBoundIsReadAndWritten)
{
    TempRoot root;
    const int deepest = plist::kMaxNestingDepth + 1; // the root and kMaxNestingDepth levels inside it
    const QString path = root.path(QStringLiteral("deep.plist"));
    ASSERT_TRUE(plist::writeFile(path, nestedValue(deepest)));
    EXPECT_TRUE(plist::readFile(path).ok());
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
        {"<date>2100-01-01T00:00:00Z</date>", QDateTime(QDate(2100, 1, 1), QTime(0, 0), Qt::UTC)},
        {"<date>1900-06-01T12:30:00Z</date>", QDateTime(QDate(1900, 6, 1), QTime(12, 30), Qt::UTC)},
        {"<date>2069-01-01T00:00:00Z</date>", QDateTime(QDate(2069, 1, 1), QTime(0, 0), Qt::UTC)},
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
        EXPECT_EQ(plist::readFile(path).value.toMap().value(QStringLiteral("v")), c.value);
    }
}
