// The root helper's fuzz bed in every test run: the seed requests, the inputs that once broke the
// helper, and a fixed series of mutations of the seeds (the libFuzzer harness explores further; see
// docs/fuzzing.md). Surviving is the test: no crash, no sanitizer report under scripts/test --asan.
#include "HelperFuzzBed.h"
#include "HelperProtocol.h"
#include "SeedMutations.h"
#include "TestSupport.h"

#include <QDir>

#include <random>

using orvane::prefhelper::fuzzing::HelperFuzzBed;

namespace {

QList<QByteArray> inputsIn(const char* folder)
{
    QList<QByteArray> inputs;
    const QDir dir(QStringLiteral(ORVANE_HELPER_FUZZ) + QLatin1Char('/') + QLatin1String(folder));
    for (const QString& name : dir.entryList(QDir::Files, QDir::Name))
        inputs.append(readText(dir.filePath(name)));
    return inputs;
}

// Pieces a mutation may put in besides the property list's own marks (plistMarkTokens): the
// helper's verbs and paths, and values at the edges.
const char* const kTokens[] = {"&amp;",
                               "&#x10FFFF;",
                               "&lt;",
                               "<![CDATA[",
                               "]]>",
                               "<!--",
                               "-->",
                               "18446744073709551616",
                               "-9223372036854775809",
                               "1e400",
                               "nan",
                               "/../",
                               "//",
                               "/Library/Orvane/",
                               "/Library/Orvane/PluginSupport/x.plist",
                               "Verb",
                               "SetKeys",
                               "ReadDictionary",
                               "FixPermissions",
                               "CheckFiles",
                               "RunClient",
                               "RunUpdater",
                               "WriteVolumeList",
                               "ValidatePlugin",
                               "Hello",
                               "bplist00",
                               "\xff\xfe",
                               "\xc3",
                               "\xed\xa0\x80"};

QByteArray mutate(const QByteArray& input, const QList<QByteArray>& seeds, std::mt19937& random)
{
    static const QList<QByteArray> tokens =
        seedmutations::plistMarkTokens() + QList<QByteArray>(std::begin(kTokens), std::end(kTokens));
    return seedmutations::mutate(input, seeds, tokens, random);
}

} // namespace

TEST(HelperFuzz, TheSeedsAndFoundInputsAreAnsweredWithoutHarm)
{
    LogCapture quiet;
    HelperFuzzBed bed;
    const QList<QByteArray> seeds = inputsIn("seeds");
    ASSERT_GE(seeds.size(), 10);
    // The seeds are real requests, and the layout lets the verbs that change files do their work.
    // Refused: the run verbs (no script) and the plug-in verb (no plug-in), so nothing is ever
    // started, and the file in root's home (no plug-in declares it).
    int done = 0;
    for (const QByteArray& seed : seeds) {
        const std::optional<HelperReply> reply = bed.run(seed);
        ASSERT_TRUE(reply.has_value()) << seed.constData();
        done += reply->ok();
    }
    EXPECT_EQ(done, seeds.size() - 4);
    for (const QByteArray& input : inputsIn("regressions"))
        bed.run(input);
}

TEST(HelperFuzz, AFixedSeriesOfMutatedRequestsIsAnsweredWithoutHarm)
{
    LogCapture quiet;
    HelperFuzzBed bed;
    const QList<QByteArray> seeds = inputsIn("seeds");
    ASSERT_FALSE(seeds.isEmpty());
    std::mt19937 random(20261216);
    for (int i = 0; i < 3000; ++i)
        bed.run(mutate(seeds.at(int(random() % quint64(seeds.size()))), seeds, random));
}
