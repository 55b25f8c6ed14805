/*
 * Checks the steps between a smartctl run and the values read from it: splitting output into
 * lines, telling apart the ways a run can fail, reading values out of a line, and choosing the
 * arguments for a request code. The task tests put a ready result into a small runner, so no
 * process is started. The text routines and the argument table are static functions and are called
 * directly.
 */
#include "BRException.h"
#include "BRSMARTDrive.h"
#include "BRTask.h"
#include "SmartTestSupport.h"

TEST(BRTask, SplitsLinesByTheRunnerRule)
{
    struct Case {
        const char* output;
        std::optional<QStringList> lines;
    };
    // Only text ended by a line feed counts, so "b" is lost in "a\nb", and output with no line
    // feed gives no list at all. After a line feed, further line feeds, tabs and carriage returns
    // are skipped up to the first other character; a space is such a character, so "  \tkept"
    // stays whole. Nothing is skipped at the very start, which is why "\nb\n" begins with an empty
    // line.
    const Case cases[] = {
        {"a\n\nb\n\n\nc\n", QStringList{"a", "b", "c"}},
        {"a\nb", QStringList{"a"}},
        {"\nb\n", QStringList{"", "b"}},
        {"first\n  \tkept\n", QStringList{"first", "  \tkept"}},
        {"first\n\tlost tab\n", QStringList{"first", "lost tab"}},
        {"first\n\r\t\rx\r\n", QStringList{"first", "x\r"}},
        {"\n", QStringList{""}},
        {"no line feed at all", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BRTask::splitLines(QString::fromUtf8(c.output)), c.lines) << c.output;
}

namespace {
struct OneShotRunner : orvane::platform::ChildRunner {
    // Returned unchanged by each run until a test replaces it; the task sees the change because it
    // uses this same runner.
    orvane::platform::ChildResult result;
    orvane::platform::ChildResult run(const QString&, const QStringList&) override { return result; }
};
} // namespace

TEST(BRTask, ReportsEveryWayARunCanGoWrong)
{
    OneShotRunner runner;
    BRTask task(runner);

    runner.result = {true, false, 4, "line\nsecond\n"};
    EXPECT_EQ(task.parseCommandLine("x", {}), (QStringList{"line", "second"}))
        << "exit status 4 still gives lines";

    // The bytes ff fe are not valid UTF-8. The explicit length counts 4 + 2 + 6 + 1 = 13 bytes. No
    // lines come back although the error code is 0, so the code alone does not reveal this
    // failure.
    runner.result = {true, false, 0, QByteArray("bad \xff\xfe utf-8\n", 13)};
    EXPECT_FALSE(task.parseCommandLine("x", {}));
    EXPECT_EQ(task.getErrorCode(), 0);

    // Text from a run that ended abnormally is discarded, even though it holds a complete line.
    runner.result = {true, true, -1, "partial\n"};
    EXPECT_FALSE(task.parseCommandLine("x", {}));
    EXPECT_EQ(task.getErrorCode(), -1);

    // Output without a line feed throws, as does a program that did not start, whereas the two
    // failures above return an empty optional.
    runner.result = {true, false, 0, "no line feed"};
    EXPECT_THROW(task.parseCommandLine("x", {}), BRException);

    runner.result = {false, false, 0, {}};
    EXPECT_THROW(task.parseCommandLine("/missing/smartctl", {}), BRException);
}

TEST(BRTask, AMultiByteCharacterIsNeverSplit)
{
    OneShotRunner runner;
    BRTask task(runner);
    // The two bytes of the last character lie at offsets 4095 and 4096, across a 4096-byte
    // boundary. Decoding the output in blocks of that size would break it.
    QByteArray output = QByteArray(4095, 'a') + "\xc3\xa9\n" + "tail\n";
    runner.result = {true, false, 0, output};
    const std::optional<QStringList> lines = task.parseCommandLine("x", {});
    ASSERT_TRUE(lines);
    EXPECT_TRUE(lines->first().endsWith(QChar(0xe9)));
}

TEST(BRTask, RawCaptureGoesToItsFileAndReturnsNothing)
{
    TempRoot root;
    OneShotRunner runner;
    runner.result = {true, false, 0, "raw capture\n"};
    BRTask task(runner);
    const QString path = root.path(QStringLiteral("sda.fwdr"));
    task.setRawDataPath(path);
    // With a raw path set, an empty result is the normal outcome, and the output goes to the file
    // byte for byte.
    EXPECT_FALSE(task.parseCommandLine("x", {}));
    EXPECT_EQ(readText(path), QByteArray("raw capture\n"));
}

TEST(TextRoutines, ReadValuesOrFailTheStep)
{
    EXPECT_EQ(BRSMARTDrive::parseLine("Device Model:     APPLE SSD SM0256F"), "APPLE SSD SM0256F");
    // The value starts after the first colon and the blanks behind it; later colons belong to the
    // value.
    EXPECT_EQ(BRSMARTDrive::parseLine("Label: \t value: with colon"), "value: with colon");
    for (const char* bad : {"Label:", "Label:   \t", "no separator"})
        EXPECT_THROW(BRSMARTDrive::parseLine(QString::fromLatin1(bad)), BRException) << bad;

    struct HexCase {
        const char* line;
        quint32 value;
    };
    for (const HexCase& c : {HexCase{"status:  (0x82)\tOffline", 0x82}, HexCase{"caps: (0x0003)\tSaves", 3},
                             HexCase{"x ( 0x7b) more", 0x7b}, HexCase{"x (zzzzzz)", 0}})
        EXPECT_EQ(BRSMARTDrive::convertStringToHex(QString::fromLatin1(c.line)), c.value) << c.line;
    // Too little text after the parenthesis throws, while unreadable digits such as zzzzzz above
    // just give 0.
    EXPECT_THROW(BRSMARTDrive::convertStringToHex("short (0x1)"), BRException);
    EXPECT_THROW(BRSMARTDrive::convertStringToHex("no parenthesis at all"), BRException);

    struct IntCase {
        const char* line;
        bool paren;
        int value;
    };
    // The flag chooses between the number after the parenthesis and the one at the start of the
    // line. Leading blanks and trailing text are ignored, no number gives 0, and a number that is
    // too large stops at INT32_MAX.
    for (const IntCase& c : {IntCase{"status: ( 121)\tThe", true, 121}, IntCase{"x (   0)\t", true, 0},
                             IntCase{"data collection: \t\t(11280) seconds.", true, 11280},
                             IntCase{"  16", false, 16}, IntCase{" -5 apples", false, -5},
                             IntCase{"none", false, 0}, IntCase{"99999999999999", false, INT32_MAX}})
        EXPECT_EQ(BRSMARTDrive::convertStringToInt(QString::fromLatin1(c.line), c.paren), c.value) << c.line;
}

TEST(Requests, ArgumentsFollowTheRequestCode)
{
    struct Case {
        quint64 code;
        bool permissive;
        QStringList arguments;
    };
    const QString dev = QStringLiteral("/dev/sda");
    // A permissive request puts "-T verypermissive" in front, except for the version request,
    // which takes neither that pair nor a device. The codes 0, 11 and 15 also end up as a version
    // request.
    const Case cases[] = {
        {1, false, {"-H", dev}},
        {2, true, {"-T", "verypermissive", "-i", dev}},
        {5, false, {"-l", "error", dev}},
        {6, true, {"-T", "verypermissive", "-l", "selftest", dev}},
        {8, false, {"-t", "short", dev}},
        {9, true, {"-V"}},
        {10, true, {"-V"}},
        {12, true, {"-s", "on", dev}},
        {14, true, {"-r", "ataioctl,2", "-a", dev}},
        {0, false, {"-V"}},
        {11, false, {"-V"}},
        {15, false, {"-V"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BRSMARTDrive::argumentsFor(c.code, c.permissive, dev), c.arguments) << c.code;
}
