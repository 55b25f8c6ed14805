/*
 * Takes values to property-list bytes and back and compares what returns with what went in. A map
 * covering the supported value kinds is written as XML and read from a file, then read again from
 * a binary copy that libplist makes of the same XML. Other tests feed damaged bytes, absent paths
 * and values that cannot be encoded; they expect an error, and where a file was there before, its
 * old bytes. The last test compares documents built around elements encoded ahead with those made
 * from the whole tree. Tests that touch the disk each make their own TempRoot, so none depends on
 * another having run.
 */
#include "PropertyList.h"
#include "PlistFile.h"
#include "TestSupport.h"
#include "TimeZones.h"

#include <QPoint>

#include <plist/plist.h>

#include <algorithm>

using namespace orvane;

namespace {

// The values sit at edges where a conversion could lose something: 1 << 40 is 1099511627776 and
// needs more than 32 bits, the smallest qint64 has no positive counterpart in that type, and the
// data holds a zero byte and 0xff. "Case" and "case" must stay two keys, and the empty string,
// array and dictionary must come back rather than vanish.
QVariantMap everyType()
{
    // The slash in the key must be kept as plain text and not split into a path.
    QVariantMap nested{{QStringLiteral("inner/key_1"), QVariantList{qint64(1), QStringLiteral("two")}}};
    return {
        {QStringLiteral("string"), QStringLiteral("Grüße – ✓")},
        {QStringLiteral("empty string"), QString()},
        {QStringLiteral("integer"), qint64(42)},
        {QStringLiteral("negative"), qint64(-1)},
        {QStringLiteral("large"), qint64(1) << 40},
        {QStringLiteral("min"), std::numeric_limits<qint64>::min()},
        {QStringLiteral("real"), 1.5},
        {QStringLiteral("true"), true},
        {QStringLiteral("false"), false},
        {QStringLiteral("date"), QDateTime(QDate(2017, 3, 9), QTime(12, 30, 5), orvane::kUtc)},
        {QStringLiteral("data"), QByteArray("\x00\x01\xff", 3)},
        {QStringLiteral("empty array"), QVariantList{}},
        {QStringLiteral("empty dict"), QVariantMap{}},
        {QStringLiteral("nested"), nested},
        {QStringLiteral("Case"), qint64(1)},
        {QStringLiteral("case"), qint64(2)},
    };
}

} // namespace

TEST(PropertyList, RoundTripsEveryTypeThroughAFile)
{
    TempRoot root;
    const QString path = root.path(QStringLiteral("every.plist"));
    const QVariantMap original = everyType();
    ASSERT_TRUE(plist::writeFile(path, original));
    const plist::ReadResult read = plist::loadFile(path);
    ASSERT_TRUE(read.ok()) << read.message.toStdString();
    const QVariantMap back = read.value.toMap();
    // Comparing the keys first catches entries that were lost or added; the loop below looks up
    // only the original keys and would miss an extra one.
    ASSERT_EQ(back.keys(), original.keys());
    for (auto it = original.cbegin(); it != original.cend(); ++it)
        EXPECT_EQ(back.value(it.key()), it.value()) << it.key().toStdString();
    // QDateTime compares equal for the same instant in different zones, so the loop above cannot
    // tell whether the date came back as UTC.
    EXPECT_EQ(back.value(QStringLiteral("date")).toDateTime().timeSpec(), Qt::UTC);
    EXPECT_TRUE(readText(path).startsWith("<?xml"));
}

TEST(PropertyList, ReadsTheBinaryEncoding)
{
    const std::optional<QByteArray> xml = plist::toXml(everyType());
    ASSERT_TRUE(xml);
    // The tests build the binary form with libplist itself, so the reader is checked against an
    // encoding that the project's own writer did not produce.
    plist_t node = nullptr;
    plist_from_xml(xml->constData(), uint32_t(xml->size()), &node);
    ASSERT_NE(node, nullptr);
    char* binary = nullptr;
    uint32_t length = 0;
    plist_to_bin(node, &binary, &length);
    plist_free(node);
    // The bytes are copied here, because the buffer belongs to libplist and is released just below
    // by the call that the configured library offers.
    const QByteArray bytes(binary, length);
#ifdef ORVANE_PLIST_2_3
    plist_mem_free(binary);
#else
    plist_to_bin_free(binary);
#endif

    ASSERT_TRUE(bytes.startsWith("bplist00"));
    const plist::ReadResult read = plist::readBytes(bytes);
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(read.value.toMap(), everyType());
}

TEST(PropertyList, ReferenceDatesConvertExactly)
{
    struct Case {
        double seconds;
        QDateTime date;
    };
    // The second case is the distance between 1970 and 2001: 31 years with 8 leap days make 11323
    // days, times 86400 is 978307200 seconds, negative because the date lies before the reference.
    // The third is 5911 days and 43817.5 seconds, which gives 12:10:17 and 500 milliseconds.
    const Case cases[] = {
        {0.0, QDateTime(QDate(2001, 1, 1), QTime(0, 0), orvane::kUtc)},
        {-978307200.0, QDateTime(QDate(1970, 1, 1), QTime(0, 0), orvane::kUtc)},
        {510754217.5, QDateTime(QDate(2017, 3, 9), QTime(12, 10, 17, 500), orvane::kUtc)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(plist::fromReferenceSeconds(c.seconds), c.date) << c.seconds;
        EXPECT_DOUBLE_EQ(plist::toReferenceSeconds(c.date), c.seconds);
    }
}

TEST(PropertyList, BadInputIsReportedNotCrashed)
{
    TempRoot root;
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    // The lengths are passed where a literal holds a zero byte or is cut short on purpose, since a
    // plain C string would end at the first zero. An empty file exists and can be read, so it
    // counts as not a plist and not as missing.
    const Case cases[] = {
        {"empty", QByteArray()},
        {"text", QByteArray("hello, world\n")},
        {"truncated xml", plist::toXml(everyType())->left(200)},
        {"binary garbage", QByteArray("bplist00\xff\xfe\x00\x01garbage", 19)},
        {"truncated binary", QByteArray("bplist00\xd1\x01\x02", 11)},
        {"random bytes", QByteArray("\x13\x37\xc0\xff\xee", 5)},
    };
    for (const Case& c : cases) {
        const QString path = root.path(QString::fromLatin1(c.name));
        writeText(path, c.bytes);
        const plist::ReadResult read = plist::loadFile(path);
        EXPECT_EQ(read.error, plist::ReadError::NotPlist) << c.name;
        EXPECT_TRUE(read.message.contains(QLatin1String("not a plist"))) << c.name;
    }
}

TEST(PropertyList, TellsMissingUnreadableAndWrongRootApart)
{
    TempRoot root;
    EXPECT_EQ(plist::loadFile(root.path(QStringLiteral("absent.plist"))).error, plist::ReadError::Missing);
    // A folder exists but cannot be read as a file.
    EXPECT_EQ(plist::loadFile(root.path(QStringLiteral("Plugins"))).error, plist::ReadError::Unreadable);

    // An array is a valid root for loadFile, while loadDictionary must turn it down with the same
    // error that damaged bytes get.
    const QString arrayRoot = root.path(QStringLiteral("array.plist"));
    ASSERT_TRUE(plist::writeFile(arrayRoot, QVariantList{qint64(1)}));
    EXPECT_TRUE(plist::loadFile(arrayRoot).ok());
    const plist::DictionaryResult asDictionary = plist::loadDictionary(arrayRoot);
    EXPECT_EQ(asDictionary.error, plist::ReadError::NotPlist);
}

TEST(PropertyList, AFailedWriteLeavesTheOriginalIntact)
{
    TempRoot root;
    const QString path = root.path(QStringLiteral("keep.plist"));
    ASSERT_TRUE(plist::writeFile(path, QVariantMap{{QStringLiteral("a"), qint64(1)}}));
    const QByteArray before = readText(path);

    QString error;
    // A QPoint has no property-list counterpart, so the encoding fails before there is any content
    // to put in place of the old file.
    const QVariantMap unwritable{{QStringLiteral("bad"), QVariant::fromValue(QPoint(1, 2))}};
    EXPECT_FALSE(plist::writeFile(path, unwritable, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(readText(path), before);
    // No temporary file is left beside the target.
    EXPECT_EQ(QDir(root.root).entryList(QDir::Files), QStringList{QStringLiteral("keep.plist")});

    // The writer does not create absent parent folders; it reports the failure.
    EXPECT_FALSE(
        plist::writeFile(root.path(QStringLiteral("no/such/folder/x.plist")), QVariantMap{}, &error));
}

TEST(PropertyList, WritingReplacesTheFileByRename)
{
    // A reader holding the old file keeps seeing it whole: the new content arrives as a new inode.
    TempRoot root;
    const QString path = root.path(QStringLiteral("swap.plist"));
    ASSERT_TRUE(plist::writeFile(path, QVariantMap{{QStringLiteral("v"), qint64(1)}}));
    // Opened before the second write, this handle stays on the old inode. A writer that truncated
    // the file in place would change what it reads below.
    QFile old(path);
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    ASSERT_TRUE(plist::writeFile(path, QVariantMap{{QStringLiteral("v"), qint64(2)}}));
    const plist::ReadResult oldContent = plist::readBytes(old.readAll());
    EXPECT_EQ(oldContent.value.toMap().value(QStringLiteral("v")), qint64(1));
    EXPECT_EQ(plist::loadFile(path).value.toMap().value(QStringLiteral("v")), qint64(2));
}

// Elements encoded ahead stand for themselves inside an array: the document is the one the whole
// tree gives; met at another depth they fail the encoding rather than make a malformed file.
TEST(PropertyList, ElementsEncodedAheadAreCopiedWhereTheyBelong)
{
    const QVariantList records{QVariantMap{{"a", 1}, {"b", QVariantList{"x & y", 2.5}}}, QString("t"),
                               QDateTime::fromSecsSinceEpoch(1797000000, Qt::UTC)};
    const QVariantMap whole{{"Devices", QVariantMap{{"d", records + QVariantList{true}}}}};
    // The 3 is the depth at which the elements will stand: inside the root dictionary, the
    // "Devices" dictionary and the "d" array. The trailing true in the split tree checks that an
    // ordinary element can follow the ready-made ones in the same array.
    const std::optional<orvane::plist::EncodedElements> ahead = orvane::plist::encodeElements(records, 3);
    ASSERT_TRUE(ahead);
    const QVariantMap split{{"Devices", QVariantMap{{"d", QVariantList{QVariant::fromValue(*ahead), true}}}}};
    EXPECT_EQ(orvane::plist::toXml(split), orvane::plist::toXml(whole));

    // As pieces: the same document, with the elements encoded ahead as a piece of their own, shared
    // and not copied; written out, the file holds that document.
    const std::optional<QList<QByteArray>> pieces = orvane::plist::toXmlPieces(split);
    ASSERT_TRUE(pieces);
    EXPECT_EQ(pieces->join(), *orvane::plist::toXml(whole));
    // Equal data pointers prove that the piece shares its buffer with the encoded elements;
    // comparing contents would also pass for a copy.
    EXPECT_TRUE(std::any_of(pieces->cbegin(), pieces->cend(), [&](const QByteArray& piece) {
        return piece.constData() == ahead->xml.constData();
    }));
    TempRoot root;
    ASSERT_TRUE(orvane::plist::writePiecesAtomically(root.path(QStringLiteral("pieces.plist")), *pieces));
    EXPECT_EQ(readText(root.path(QStringLiteral("pieces.plist"))), *orvane::plist::toXml(whole));
    EXPECT_FALSE(orvane::plist::toXmlPieces(QVariantList{QVariant::fromValue(*ahead)}));

    // Here the array is the root, so its elements stand at depth 1 and the block made for depth 3
    // must be refused.
    QString error;
    EXPECT_FALSE(orvane::plist::toXml(QVariantList{QVariant::fromValue(*ahead)}, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(orvane::plist::encodeElements({QVariant::fromValue(QPoint(1, 2))}, 1));
}
