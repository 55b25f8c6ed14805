// The property-list reader's fuzz bed in every test run: the property lists among the test fixtures
// and a few seeds of every value type, each in both encodings, the inputs that once broke the reader,
// and a fixed series of mutations of the seeds (the libFuzzer harness explores further; see
// docs/fuzzing.md). Each input must leave the reader whole; what it reads must go through the XML
// writer and back unchanged.
#include "PropertyListFuzzBed.h"
#include "SeedMutations.h"
#include "TestSupport.h"

#include <QDir>
#include <QDirIterator>

#include <plist/plist.h>

#include <random>

using orvane::plist::fuzzing::exercise;
using orvane::plist::fuzzing::Outcome;

namespace {

struct Seed {
    QString name;
    QByteArray bytes;
};

// The binary encoding libplist makes of an XML document.
QByteArray binaryForm(const QByteArray& xml)
{
    plist_t node = nullptr;
    plist_from_xml(xml.constData(), uint32_t(xml.size()), &node);
    if (!node)
        return {};
    char* binary = nullptr;
    uint32_t length = 0;
    plist_to_bin(node, &binary, &length);
    plist_free(node);
    QByteArray bytes(binary, qsizetype(length));
    free(binary);
    return bytes;
}

// Every property list under the fixtures and the seed folder, with its binary form beside it.
QList<Seed> seeds()
{
    QList<Seed> seeds;
    const auto add = [&seeds](const QString& path) {
        const QByteArray xml = readText(path);
        seeds.append({path, xml});
        if (!xml.startsWith("bplist00"))
            seeds.append({path + QStringLiteral(" (binary)"), binaryForm(xml)});
    };
    QDirIterator fixtures(QStringLiteral(ORVANE_TESTS_DIR), {QStringLiteral("*.plist")}, QDir::Files,
                          QDirIterator::Subdirectories);
    while (fixtures.hasNext()) {
        const QString path = fixtures.next();
        if (path.contains(QLatin1String("/fixtures/")))
            add(path);
    }
    const QDir folder(QStringLiteral(ORVANE_PLIST_FUZZ) + QStringLiteral("/seeds"));
    for (const QString& name : folder.entryList(QDir::Files, QDir::Name))
        add(folder.filePath(name));
    return seeds;
}

QList<QByteArray> bytesOf(const QList<Seed>& seeds)
{
    QList<QByteArray> bytes;
    for (const Seed& seed : seeds)
        bytes.append(seed.bytes);
    return bytes;
}

// Pieces a mutation may put in: the marks of both encodings, and values at the edges.
const QList<QByteArray> kTokens =
    seedmutations::plistMarkTokens() + QList<QByteArray>{"<plist version=\"1.0\">",
                                                         "</plist>",
                                                         "&amp;",
                                                         "&#x10FFFF;",
                                                         "&#xD800;",
                                                         "&#0;",
                                                         "&lt;",
                                                         "<![CDATA[",
                                                         "]]>",
                                                         "<!--",
                                                         "-->",
                                                         "<!DOCTYPE plist [",
                                                         "18446744073709551616",
                                                         "-9223372036854775809",
                                                         "1e400",
                                                         "nan",
                                                         "+infinity",
                                                         "99999-12-31T23:59:59Z",
                                                         "0000-01-01T00:00:00Z",
                                                         "bplist00",
                                                         QByteArray("\x00", 1),
                                                         QByteArray("\x00\x00", 2),
                                                         "\xff\xff\xff\xff",
                                                         "\xd1",
                                                         "\xdf\x10\x40",
                                                         QByteArray("\xa2\x00\x01", 3),
                                                         "\x6f\x10\x20",
                                                         QByteArray("\x62\xd8\x00\x00\x61", 5),
                                                         "\x5f\x10\x7f",
                                                         "\x13\x7f\xff\xff\xff\xff\xff\xff\xff",
                                                         "\x33\x7f\xef\xff\xff\xff\xff\xff\xff",
                                                         QByteArray("\x80\x00", 2),
                                                         "\x4f\x13\x7f\xff\xff\xff\xff\xff\xff\xff",
                                                         "\xff\xfe",
                                                         "\xc3",
                                                         "\xed\xa0\x80"};

} // namespace

TEST(PropertyListFuzz, TheSeedsGoThroughTheWriterAndBackInBothEncodings)
{
    LogCapture quiet;
    const QList<Seed> all = seeds();
    ASSERT_GE(all.size(), 20);
    for (const Seed& seed : all) {
        SCOPED_TRACE(seed.name.toStdString());
        const Outcome outcome = exercise(seed.bytes);
        EXPECT_TRUE(outcome.read);
        EXPECT_TRUE(outcome.written);
        EXPECT_EQ(outcome.broken, QString());
    }
}

TEST(PropertyListFuzz, TheFoundInputsLeaveTheReaderWhole)
{
    LogCapture quiet;
    const QDir folder(QStringLiteral(ORVANE_PLIST_FUZZ) + QStringLiteral("/regressions"));
    const QStringList names = folder.entryList(QDir::Files, QDir::Name);
    ASSERT_FALSE(names.isEmpty());
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_EQ(exercise(readText(folder.filePath(name))).broken, QString());
    }
}

TEST(PropertyListFuzz, AFixedSeriesOfMutatedDocumentsLeavesTheReaderWhole)
{
    LogCapture quiet;
    const QList<QByteArray> inputs = bytesOf(seeds());
    ASSERT_FALSE(inputs.isEmpty());
    std::mt19937 random(20270103);
    int read = 0;
    for (int i = 0; i < 20000; ++i) {
        const QByteArray input =
            seedmutations::mutate(inputs.at(int(random() % quint64(inputs.size()))), inputs, kTokens, random);
        const Outcome outcome = exercise(input);
        ASSERT_EQ(outcome.broken, QString()) << input.toBase64().constData();
        read += outcome.read;
    }
    // Mutations that the reader still takes as property lists reach the conversion and the writer.
    EXPECT_GT(read, 1000);
}
