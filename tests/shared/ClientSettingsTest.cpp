/*
 * Checks how client settings are read, how stored values become yes-or-no answers, and how
 * commands for the client's programs are built. The rules for headers, identifiers and booleans
 * are tested on values in memory, largely as tables of input and expected answer. Tests that need
 * files create a TempRoot first, since the paths under test resolve inside it. Commands are only
 * compared as program and arguments; none is started.
 */
#include "ClientSettings.h"
#include "BoolValue.h"
#include "ClientProper.h"
#include "Paths.h"
#include "PropertyList.h"
#include "TestSupport.h"

#include <QFileInfo>

using namespace orvane;
namespace cs = orvane::clientsettings;

TEST(ClientSettings, ARootOtherThanADictionaryIsUnreadable)
{
    TempRoot root;
    const QString path = paths::clientSettingsFile();
    // Stops the test before it writes if the path does not lie under the temporary root, so that a
    // real settings file is not overwritten.
    ASSERT_TRUE(path.startsWith(root.root));
    // An array is a valid property list, so the write succeeds; it is the read that must yield no
    // settings, just as for the missing file below.
    ASSERT_TRUE(plist::writeFile(path, QVariantList{QStringLiteral("x")}));
    EXPECT_FALSE(cs::read(path).settings);
    ASSERT_TRUE(plist::writeFile(path, QVariantMap{{QStringLiteral("KeldorID"), QStringLiteral("7")}}));
    EXPECT_TRUE(cs::read(path).settings);
    EXPECT_FALSE(cs::read(root.path(QStringLiteral("missing.plist"))).settings);
}

TEST(ClientSettings, HeaderUsesTheMainFileThenTheBackup)
{
    const QVariantMap main{{QStringLiteral("Client_Version"), QStringLiteral("2.0")}};
    const QVariantMap backup{{QStringLiteral("Client_Version"), QStringLiteral("1.0")}};
    // An empty dictionary counts the same as no dictionary: empty main settings fall through to
    // the backup, and two empty ones give Neither.
    const QVariantMap empty;
    using Source = cs::HeaderSource;
    EXPECT_EQ(cs::headerSource(main, backup), Source::Main);
    EXPECT_EQ(cs::headerSource(main, std::nullopt), Source::Main);
    EXPECT_EQ(cs::headerSource(empty, backup), Source::Backup);
    EXPECT_EQ(cs::headerSource(std::nullopt, backup), Source::Backup);
    EXPECT_EQ(cs::headerSource(empty, empty), Source::Neither);
    EXPECT_EQ(cs::headerSource(std::nullopt, std::nullopt), Source::Neither);
}

TEST(ClientSettings, MachineIdentifierPrefersKeldorID)
{
    struct Case {
        QVariantMap settings;
        // With neither key present the answer is nullopt, not an empty text.
        std::optional<QString> expected;
    };
    const Case cases[] = {
        {{{"KeldorID", "K1"}, {"ClientID", "C1"}}, QStringLiteral("K1")},
        {{{"ClientID", "C1"}}, QStringLiteral("C1")},
        {{}, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cs::machineIdentifier(c.settings), c.expected);
}

// Only an absent KeldorID lets ClientID through. One that is present but a number or empty ends
// the search, so 42 beside "C1" gives nothing, not "C1".
TEST(ClientSettings, MachineIdentifierOfAnotherKindIsNoIdentifier)
{
    // The menu and the preference application take the same identifier from the same file.
    EXPECT_EQ(cs::machineIdentifier({{"KeldorID", 42}, {"ClientID", "C1"}}), std::nullopt);
    EXPECT_EQ(cs::machineIdentifier({{"KeldorID", ""}, {"ClientID", "C1"}}), std::nullopt);
}

// Every program reads a stored yes-or-no by one rule, whoever wrote the value.
TEST(BoolValue, StoredValuesReadAsTheClientsToolsReadThem)
{
    struct Case {
        QVariant value;
        bool expected;
    };
    // Numbers are true unless zero, so 0.5 is not cut down to 0. In numeric text, spaces, a sign
    // and leading zeros do not count: " +01" comes down to 1 and is true, "  -000" to nothing and
    // is false. Unknown words such as "maybe" are false even though the default here is true.
    const Case cases[] = {
        {QVariant(), true}, // absent
        {true, true},
        {false, false},
        {QVariant(qint64(0)), false},
        {QVariant(qint64(2)), true},
        {QVariant(quint64(1) << 63), true},
        {0.0, false},
        {0.5, true},
        {"YES", true},
        {"yes", true},
        {"true", true},
        {"T", true},
        {" +01", true},
        {"NO", false},
        {"no", false},
        {"false", false},
        {"0", false},
        {"", false},
        {"  -000", false},
        {"maybe", false},
        {QVariantList{false}, true}, // another kind: as absent
        {QVariantMap{}, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(boolValue(c.value, true), c.expected) << c.value.toString().toStdString();
        // Values that carry their own answer are read again with the opposite default, which must
        // change nothing. Absent values, lists and maps are left out because they follow the
        // default.
        if (c.value.isValid() && c.value.typeId() != QMetaType::QVariantList &&
            c.value.typeId() != QMetaType::QVariantMap) {
            EXPECT_EQ(boolValue(c.value, false), c.expected) << c.value.toString().toStdString();
        }
    }
    EXPECT_FALSE(boolValue(QVariant(), false));
    EXPECT_FALSE(boolValue(QVariantList{}, false));
}

TEST(ClientProper, InvocationsAreBuiltInOnePlace)
{
    TempRoot root;
    // The variable could otherwise change the interpreter, and the lists below expect
    // /usr/bin/python.
    qunsetenv("ORVANE_PYTHON");
    const client::Command direct = client::runnerDirect(client::RunnerRequest::RunNow);
    EXPECT_EQ(direct.program, root.path(QStringLiteral("RunClient")));
    EXPECT_EQ(direct.arguments, QStringList{QStringLiteral("-F")});

    const client::Command removal =
        client::runnerThroughInterpreter(client::RunnerRequest::RemoveWithoutReport);
    // helperArguments() flattens a command into one list with the program first, so the
    // interpreter comes before the script and its flags.
    EXPECT_EQ(client::helperArguments(removal),
              (QStringList{QStringLiteral("/usr/bin/python"), root.path(QStringLiteral("RunClient")),
                           QStringLiteral("-FRQ")}));
    EXPECT_EQ(client::helperArguments(client::updaterThroughInterpreter()),
              (QStringList{QStringLiteral("/usr/bin/python"),
                           root.path(QStringLiteral("Utilities/UpdateClient")), QStringLiteral("-F")}));
    QDir().mkpath(root.path(QStringLiteral("Plugins/check")));
    writeText(root.path(QStringLiteral("Plugins/check/run.sh")), "#!/bin/sh\n");
    // The first entry names the program relative to the plug-ins folder; the rest are passed on in
    // order, with -T added at the end.
    const std::optional<client::Command> validation =
        client::pluginValidation({QStringLiteral("check/run.sh"), QStringLiteral("--quiet")});
    ASSERT_TRUE(validation);
    // The program comes back with links resolved, so the expected path is resolved too; the
    // temporary root may itself be reached through a link.
    EXPECT_EQ(validation->program,
              QFileInfo(root.path(QStringLiteral("Plugins/check/run.sh"))).canonicalFilePath());
    EXPECT_EQ(validation->arguments, (QStringList{QStringLiteral("--quiet"), QStringLiteral("-T")}));
}

// The program of a validation run is always a file inside the plug-ins folder: a descriptor naming
// "/bin/sh" or stepping out with ".." or through a link gets nothing to run.
TEST(ClientProper, PluginValidationProgramStaysInsideThePluginsFolder)
{
    TempRoot root;
    QDir().mkpath(root.path(QStringLiteral("Plugins/sub")));
    writeText(root.path(QStringLiteral("Plugins/sub/probe.sh")), "#!/bin/sh\n");
    writeText(root.scratch() + QStringLiteral("/outside.sh"), "#!/bin/sh\n");
    QFile::link(root.scratch() + QStringLiteral("/outside.sh"), root.path(QStringLiteral("Plugins/out.sh")));
    QFile::link(QStringLiteral("sub/probe.sh"), root.path(QStringLiteral("Plugins/in.sh")));
    // Taken only after the file exists: canonicalFilePath() returns an empty text for a missing
    // file, and an empty program in the table below means refusal.
    const QString probe = QFileInfo(root.path(QStringLiteral("Plugins/sub/probe.sh"))).canonicalFilePath();

    struct Case {
        QStringList arguments;
        QString program; // empty: refused
    };
    // What counts is where the path ends up, not how it is spelt: "sub/../sub/probe.sh" and the
    // inner link both resolve to the probe and are accepted. A folder, an empty name and an empty
    // list give no program.
    const Case cases[] = {
        {{QStringLiteral("sub/probe.sh"), QStringLiteral("-c"), QStringLiteral("id")}, probe},
        {{QStringLiteral("sub/../sub/probe.sh")}, probe},
        {{QStringLiteral("in.sh")}, probe},
        {{QStringLiteral("/bin/sh"), QStringLiteral("-c"), QStringLiteral("id")}, {}},
        {{QStringLiteral("../../bin/sh"), QStringLiteral("-c"), QStringLiteral("id")}, {}},
        {{QStringLiteral("../../../../../../../../bin/sh")}, {}},
        {{QStringLiteral("out.sh")}, {}},
        {{QStringLiteral("missing.sh")}, {}},
        {{QStringLiteral("sub")}, {}},
        {{QString()}, {}},
        {{}, {}},
    };
    for (const Case& c : cases) {
        const std::optional<client::Command> command = client::pluginValidation(c.arguments);
        SCOPED_TRACE(c.arguments.join(QLatin1Char(' ')).toStdString());
        if (c.program.isEmpty()) {
            EXPECT_FALSE(command);
            continue;
        }
        ASSERT_TRUE(command);
        EXPECT_EQ(command->program, c.program);
        // Drops the program's own name: {"sub/probe.sh", "-c", "id"} must give the arguments
        // {"-c", "id", "-T"}.
        QStringList expected = c.arguments.mid(1);
        expected.append(QStringLiteral("-T"));
        EXPECT_EQ(command->arguments, expected);
    }
}
