#include "ClientSettings.h"
#include "ClientProper.h"
#include "Paths.h"
#include "PropertyList.h"
#include "TestSupport.h"

using namespace orvane;
namespace cs = orvane::clientsettings;

TEST(ClientSettings, ARootOtherThanADictionaryIsUnreadable)
{
    TempRoot root;
    const QString path = paths::clientSettingsFile();
    ASSERT_TRUE(path.startsWith(root.root));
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
    const QVariantMap empty;
    EXPECT_EQ(cs::headerSource(main, backup), main);
    EXPECT_EQ(cs::headerSource(empty, backup), backup);
    EXPECT_EQ(cs::headerSource(std::nullopt, backup), backup);
    EXPECT_FALSE(cs::headerSource(empty, empty));
    EXPECT_FALSE(cs::headerSource(std::nullopt, std::nullopt));
}

TEST(ClientSettings, MachineIdentifierPrefersKeldorID)
{
    struct Case {
        QVariantMap settings;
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

TEST(ClientProper, InvocationsAreBuiltInOnePlace)
{
    TempRoot root;
    qunsetenv("ORVANE_PYTHON");
    const client::Command direct = client::runnerDirect(client::RunnerRequest::RunNow);
    EXPECT_EQ(direct.program, root.path(QStringLiteral("RunClient")));
    EXPECT_EQ(direct.arguments, QStringList{QStringLiteral("-F")});

    const client::Command removal =
        client::runnerThroughInterpreter(client::RunnerRequest::RemoveWithoutReport);
    EXPECT_EQ(client::helperArguments(removal),
              (QStringList{QStringLiteral("/usr/bin/python"), root.path(QStringLiteral("RunClient")),
                           QStringLiteral("-FRQ")}));
    EXPECT_EQ(client::helperArguments(client::updaterThroughInterpreter()),
              (QStringList{QStringLiteral("/usr/bin/python"),
                           root.path(QStringLiteral("Utilities/UpdateClient")), QStringLiteral("-F")}));
    const client::Command validation =
        client::pluginValidation({QStringLiteral("check/run.sh"), QStringLiteral("--quiet")});
    EXPECT_EQ(validation.program, root.path(QStringLiteral("Plugins/check/run.sh")));
    EXPECT_EQ(validation.arguments, (QStringList{QStringLiteral("--quiet"), QStringLiteral("-T")}));
}
