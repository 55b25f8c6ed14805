/*
 * Tests how plug-in descriptors are found, checked and run. Helpers write descriptor and settings
 * plists below a TempRoot, and load() reads them back through loadPlugins, so the loading tests
 * work on real files, while the tables in between feed values straight to the parsing and storage
 * functions. The validation fixture adds executable shell scripts and takes them through
 * prepareValidation, the process runner and interpretFirstLine, in that order. Files have to be in
 * place before a load or a check, and a test that wants other permissions or owners changes them
 * after plugin(), which sets its own.
 */
#include "PluginDescriptor.h"
#include "FirstLineRunner.h"
#include "Paths.h"
#include "PlistFile.h"
#include "PluginSettings.h"
#include "PluginValidation.h"
#include "PropertyList.h"
#include "TestSupport.h"

#include <QFileInfo>

#include <unistd.h>

using namespace orvane;
using namespace orvane::prefpane;

namespace {

// Builds one entry of PluginOptions that is complete: type, title, path and key. The kind sits one
// level down, under Type in the SettingType dictionary. Tests that need a broken option take a
// complete one and then remove or replace a single key.
QVariantMap option(const QString& type, const QString& title, const QString& path, const QString& key,
                   const QVariant& value = {})
{
    QVariantMap settingType{{QStringLiteral("Type"), type}};
    // An invalid QVariant, the default, means no Value key at all; a valid one is written even
    // when it is false or 0.
    if (value.isValid())
        settingType.insert(QStringLiteral("Value"), value);
    return {{QStringLiteral("SettingType"), settingType},
            {QStringLiteral("SettingTitle"), title},
            {QStringLiteral("SettingStoragePath"), path},
            {QStringLiteral("SettingStorageKey"), key}};
}

// fileName is relative to Plugins, has no extension and may hold folders: "sub/deeper/zeta"
// becomes Plugins/sub/deeper/zeta.plist, with the folders made first. It is independent of name,
// which goes into PluginName. ASSERT_TRUE compiles only in a function that returns void, so the
// helper has to stay one.
void writeDescriptor(const TempRoot& root, const QString& fileName, const QString& name,
                     const QVariantList& options, const QStringList& program = {})
{
    const QString path = root.path(QStringLiteral("Plugins/") + fileName + QStringLiteral(".plist"));
    QDir().mkpath(QFileInfo(path).path());
    QVariantMap descriptor{{QStringLiteral("PluginName"), name}, {QStringLiteral("PluginOptions"), options}};
    // An empty list leaves the key out instead of writing an empty array, which gives a descriptor
    // that names no program.
    if (!program.isEmpty())
        descriptor.insert(QStringLiteral("ProgramArguments"), program);
    ASSERT_TRUE(plist::writeFile(path, descriptor));
}

// Writes the settings file that belongs to a descriptor: the same fileName with "_settings" added.
// Each call replaces the whole file, so other stored values have to come in through more and not
// from an earlier call.
void makeVisible(const TempRoot& root, const QString& fileName, const QVariant& visible = true,
                 const QVariantMap& more = {})
{
    const QString path =
        root.path(QStringLiteral("PluginSupport/") + fileName + QStringLiteral("_settings.plist"));
    QDir().mkpath(QFileInfo(path).path());
    QVariantMap values = more;
    // An invalid QVariant still writes the file, but without PrefPaneVisibility, which is a
    // different case from having no settings file. If more holds the key too, visible wins,
    // because insert overwrites.
    if (visible.isValid())
        values.insert(QStringLiteral("PrefPaneVisibility"), visible);
    ASSERT_TRUE(plist::writeFile(path, values));
}

// The reader handed to loadPlugins, which reads the file in this process. It keeps a missing file
// apart from one that exists but cannot be read: every error other than Missing becomes
// Unreadable, with an empty dictionary.
SettingsRead directReader(const QString& path)
{
    const plist::DictionaryResult read = plist::loadDictionary(path);
    if (read.ok())
        return {SettingsRead::Status::Ok, read.value};
    return {read.error == plist::ReadError::Missing ? SettingsRead::Status::Missing
                                                    : SettingsRead::Status::Unreadable,
            {}};
}

// Takes its folders from paths and not as arguments, so the test's TempRoot has to exist before
// this is called.
QList<PluginRecord> load()
{
    return loadPlugins(paths::pluginsFolder(), paths::pluginSupportFolder(), directReader);
}

QStringList names(const QList<PluginRecord>& plugins)
{
    QStringList list;
    for (const PluginRecord& record : plugins)
        list.append(record.name);
    return list;
}

} // namespace

// Wraps one option at a time in a descriptor and counts what validOptions lets through, 1 or 0.
// Each spoiled option differs from a complete one in a single key, so a wrong count points at that
// key.
TEST(PluginDescriptors, OptionValidityTable)
{
    const QString path = QStringLiteral("/Library/Orvane/PluginSupport/p_settings.plist");
    struct Case {
        const char* what;
        QVariantMap option;
        bool valid;
    };
    QVariantMap noTitle = option(QStringLiteral("TextField"), QStringLiteral("T"), path, QStringLiteral("k"));
    noTitle.remove(QStringLiteral("SettingTitle"));
    QVariantMap noKey = option(QStringLiteral("DisplayOnly"), QStringLiteral("T"), path, QStringLiteral("k"));
    noKey.remove(QStringLiteral("SettingStorageKey"));
    QVariantMap noPath =
        option(QStringLiteral("PluginValidation"), QStringLiteral("T"), path, QStringLiteral("k"));
    noPath.remove(QStringLiteral("SettingStoragePath"));
    QVariantMap typeNotDictionary =
        option(QStringLiteral("TextField"), QStringLiteral("T"), path, QStringLiteral("k"));
    typeNotDictionary.insert(QStringLiteral("SettingType"), QStringLiteral("TextField"));
    QVariantMap titleNotText =
        option(QStringLiteral("TextField"), QStringLiteral("T"), path, QStringLiteral("k"));
    // QVariant could convert the integer to the text "5"; the case holds that only a real string
    // counts as a title.
    titleNotText.insert(QStringLiteral("SettingTitle"), 5);
    const Case cases[] = {
        {"every kind by name",
         option(QStringLiteral("NumberPicker"), QStringLiteral("T"), path, QStringLiteral("k")), true},
        {"kinds are case-sensitive",
         option(QStringLiteral("textfield"), QStringLiteral("T"), path, QStringLiteral("k")), false},
        {"unknown kind", option(QStringLiteral("Slider"), QStringLiteral("T"), path, QStringLiteral("k")),
         false},
        {"no title", noTitle, false},
        {"no key, even for a kind that stores nothing", noKey, false},
        {"no path, even for a test run", noPath, false},
        {"setting type not a dictionary", typeNotDictionary, false},
        {"title not a text", titleNotText, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QVariantMap descriptor{{QStringLiteral("PluginOptions"), QVariantList{c.option}}};
        EXPECT_EQ(validOptions(descriptor).size(), c.valid ? 1 : 0);
    }
    // The table tries one valid kind; this loop covers the others by name, so a kind added to
    // kOptionKinds is tested without a change here.
    for (const OptionKindName& kind : kOptionKinds)
        EXPECT_TRUE(pluginIsValidType(QLatin1String(kind.name))) << kind.name;
}

// To be listed, a plug-in needs a readable descriptor, at least one valid option and a settings
// file in which PrefPaneVisibility is the boolean true. Three plug-ins here meet all of this; the
// others each miss one condition and are otherwise complete, so that nothing else can explain
// their absence.
TEST(PluginDescriptors, LoadingListsVisibleDescriptorsSortedCaseSensitively)
{
    TempRoot root;
    const QString settings = root.path(QStringLiteral("PluginSupport/shared.plist"));
    const QVariantMap good =
        option(QStringLiteral("TextField"), QStringLiteral("Name"), settings, QStringLiteral("k"));
    QVariantMap untitled = good;
    untitled.remove(QStringLiteral("SettingTitle"));
    const QVariantMap unknown =
        option(QStringLiteral("Slider"), QStringLiteral("S"), settings, QStringLiteral("s"));

    writeDescriptor(root, QStringLiteral("alpha"), QStringLiteral("alpha"), {good});
    makeVisible(root, QStringLiteral("alpha"));
    // One unknown option does not cost the plug-in its place: it is listed with the valid option
    // alone. Its file name differs from the plug-in name in folder and case, so the checks below
    // can tell the two apart.
    writeDescriptor(root, QStringLiteral("sub/deeper/zeta"), QStringLiteral("Zeta"), {unknown, good});
    makeVisible(root, QStringLiteral("sub/deeper/zeta"));
    writeDescriptor(root, QStringLiteral("Middle"), QStringLiteral("Middle"), {good});
    makeVisible(root, QStringLiteral("Middle"));
    writeDescriptor(root, QStringLiteral("untitled"), QStringLiteral("Untitled"), {untitled, unknown});
    makeVisible(root, QStringLiteral("untitled"));
    writeDescriptor(root, QStringLiteral("empty"), QStringLiteral("Empty"), {});
    makeVisible(root, QStringLiteral("empty"));
    writeDescriptor(root, QStringLiteral("hidden"), QStringLiteral("Hidden"), {good});
    makeVisible(root, QStringLiteral("hidden"), false);
    writeDescriptor(root, QStringLiteral("novisibility"), QStringLiteral("NoVisibility"), {good});
    writeDescriptor(root, QStringLiteral("notbool"), QStringLiteral("NotBool"), {good});
    // QVariant converts the text "yes" to true, so this plug-in stays out only if the loader looks
    // at the type of the value.
    makeVisible(root, QStringLiteral("notbool"), QStringLiteral("yes"));
    writeDescriptor(root, QStringLiteral("nokey"), QStringLiteral("NoKey"), {good});
    makeVisible(root, QStringLiteral("nokey"), QVariant());
    writeText(root.path(QStringLiteral("Plugins/broken.plist")), "not a property list");
    makeVisible(root, QStringLiteral("broken"));
    writeText(root.path(QStringLiteral("Plugins/readme.txt")), "text");
    // Links are neither listed nor followed, whether to a descriptor or to a folder of them.
    QDir().mkpath(root.scratch() + QStringLiteral("/elsewhere"));
    ASSERT_TRUE(plist::writeFile(root.scratch() + QStringLiteral("/elsewhere/linked.plist"),
                                 QVariantMap{{QStringLiteral("PluginName"), QStringLiteral("Linked")},
                                             {QStringLiteral("PluginOptions"), QVariantList{good}}}));
    // The linked descriptor would be listed if it lay in Plugins itself. Both names it could get,
    // "linked" and "folder/linked", are made visible, so that only the links keep it out.
    makeVisible(root, QStringLiteral("linked"));
    makeVisible(root, QStringLiteral("folder/linked"));
    QFile::link(root.scratch() + QStringLiteral("/elsewhere/linked.plist"),
                root.path(QStringLiteral("Plugins/linked.plist")));
    QFile::link(root.scratch() + QStringLiteral("/elsewhere"), root.path(QStringLiteral("Plugins/folder")));

    // By character code M (77) comes before Z (90) and Z before a (97). A sort that ignores case
    // would put alpha first, and so would the order in which the files were written.
    const QList<PluginRecord> plugins = load();
    EXPECT_EQ(names(plugins),
              (QStringList{QStringLiteral("Middle"), QStringLiteral("Zeta"), QStringLiteral("alpha")}));
    // Asserted and not just expected, because plugins[1] is read next.
    ASSERT_EQ(plugins.size(), 3);
    EXPECT_EQ(plugins[1].fileName, QStringLiteral("sub/deeper/zeta"));
    ASSERT_EQ(plugins[1].options.size(), 1);
    EXPECT_EQ(plugins[1].options[0].kind, OptionKind::TextField);
    EXPECT_TRUE(plugins[1].programArguments.isEmpty());
}

// The three options share one settings file and are told apart by their storage key. Days and
// Folders have a stored value there. Files has none, so its pathArray stays an empty optional,
// which is not the same as an empty list.
TEST(PluginDescriptors, LoadingReadsStoredCheckboxesAndPathArrays)
{
    TempRoot root;
    const QString settings = root.path(QStringLiteral("PluginSupport/probe_settings.plist"));
    QVariantMap checkboxes =
        option(QStringLiteral("Checkboxes"), QStringLiteral("Days"), settings, QStringLiteral("Days"));
    // A scheme in capitals still counts as a web address, and the address is kept as written.
    checkboxes.insert(QStringLiteral("SettingDetailsURL"), QStringLiteral("HTTPS://example.org/days"));
    QVariantMap folders =
        option(QStringLiteral("FolderArray"), QStringLiteral("Folders"), settings, QStringLiteral("Folders"));
    folders.insert(QStringLiteral("SettingDetailsURL"), QStringLiteral("javascript:alert(1)"));
    const QVariantMap absent =
        option(QStringLiteral("FileArray"), QStringLiteral("Files"), settings, QStringLiteral("Files"));
    writeDescriptor(root, QStringLiteral("probe"), QStringLiteral("Probe"), {checkboxes, folders, absent},
                    {QStringLiteral("probe.sh"), QStringLiteral("--quiet")});
    makeVisible(root, QStringLiteral("probe"), true,
                {{QStringLiteral("Days"),
                  QVariantMap{{QStringLiteral("Monday"), true}, {QStringLiteral("Sunday"), false}}},
                 {QStringLiteral("Folders"),
                  QVariantList{QStringLiteral("Add a new entry"), QStringLiteral("/srv")}}});

    const QList<PluginRecord> plugins = load();
    ASSERT_EQ(plugins.size(), 1);
    const PluginRecord& probe = plugins[0];
    EXPECT_EQ(probe.programArguments, (QStringList{QStringLiteral("probe.sh"), QStringLiteral("--quiet")}));
    ASSERT_EQ(probe.options.size(), 3);
    ASSERT_TRUE(probe.options[0].checkboxes);
    EXPECT_EQ(probe.options[0].checkboxes->value(QStringLiteral("Monday")), QVariant(true));
    EXPECT_EQ(probe.options[0].detailsURL, QStringLiteral("HTTPS://example.org/days"));
    ASSERT_TRUE(probe.options[1].pathArray);
    EXPECT_EQ(*probe.options[1].pathArray,
              (QStringList{QStringLiteral("Add a new entry"), QStringLiteral("/srv")}));
    EXPECT_TRUE(probe.options[1].detailsURL.isEmpty()) << "only web addresses become links";
    EXPECT_FALSE(probe.options[2].pathArray);
}

TEST(PluginDescriptors, NumberPickerTable)
{
    struct Case {
        const char* value;
        bool valid;
        QList<qint64> offered; // the first numbers offered
        qsizetype count;
        // Part of the message that must be logged; a null pointer means that nothing may be logged
        // at all.
        const char* logged;
    };
    // The upper bound belongs to the range if a step lands on it: 1-10,3 gives 1, 4, 7, 10, while
    // 1-9,3 stops at 7 because 10 is past the end. Without a step, the step is 1. 0-60,5 gives 60
    // / 5 + 1 = 13 numbers. A range beyond the cap stays valid and is cut short. In the last case
    // the next number would be 4294967294, too large for a signed 32-bit integer, and the list
    // must still end after two.
    const Case cases[] = {
        {"1-10,3", true, {1, 4, 7, 10}, 4, nullptr},
        {"1-9,3", true, {1, 4, 7}, 3, nullptr},
        {"0-60,5", true, {0, 5, 10}, 13, nullptr},
        {"1-10", true, {1, 2, 3}, 10, nullptr},
        {"7-7", true, {7}, 1, nullptr},
        {"5", false, {}, 0, "Need 2 components for Number Range"},
        {"1-10,0", false, {}, 0, "offers no numbers"},
        {"1-10,-2", false, {}, 0, "offers no numbers"},
        {"10-1", false, {}, 0, "offers no numbers"},
        {"a-b", false, {}, 0, "not made of whole numbers"},
        {"0-2000000000", true, {0, 1, 2}, kNumberListCap, "offers its first 1000 numbers"},
        {"0-2147483647,2147483647", true, {0, 2147483647}, 2, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        LogCapture log;
        const NumberRange range = parseNumberRange(QString::fromLatin1(c.value));
        EXPECT_EQ(range.valid, c.valid);
        EXPECT_EQ(range.offered.size(), c.count);
        // Only as many numbers as the case lists are compared, so long ranges need no full
        // listing; the count above covers the rest. For an invalid range both sides are empty.
        EXPECT_EQ(range.offered.mid(0, c.offered.size()), c.offered);
        if (c.logged)
            EXPECT_TRUE(log.contains(QString::fromLatin1(c.logged)))
                << log.lines.join(QLatin1Char('\n')).toStdString();
        else
            EXPECT_TRUE(log.lines.isEmpty());
    }
}

TEST(PluginDescriptors, PathArraysKeepTheAddRowFirstAndSortWithoutCase)
{
    // The add row is an ordinary string stored in the array together with the paths, so every
    // operation has to keep it, and keep it first.
    const QString add = QStringLiteral("Add a new entry");
    const QStringList stored{add, QStringLiteral("/Users/a"), QStringLiteral("/Users/B")};
    const PathArrayChange added = addToPathArray(stored, QStringLiteral("/Users/c"));
    EXPECT_TRUE(added.error.isEmpty());
    // Ignoring case, a, B, c is in order; by character code /Users/B would come before /Users/a.
    EXPECT_EQ(added.entries, (QStringList{add, QStringLiteral("/Users/a"), QStringLiteral("/Users/B"),
                                          QStringLiteral("/Users/c")}));
    // A duplicate gives a message and returns the list as it was, so entries can be used in both
    // cases.
    const PathArrayChange again = addToPathArray(added.entries, QStringLiteral("/Users/a"));
    EXPECT_EQ(again.error, QStringLiteral("/Users/a already exists in the list."));
    EXPECT_EQ(again.entries, added.entries);
    // Removal goes by value and takes every match: both /x entries disappear.
    EXPECT_EQ(
        removeFromPathArray({add, QStringLiteral("/x"), QStringLiteral("/Users/B"), QStringLiteral("/x")},
                            QStringLiteral("/x")),
        (QStringList{add, QStringLiteral("/Users/B")}));
    // The slash (47) comes before the letter A (65), so a plain sort would put both paths ahead of
    // the add row. It needs a rule of its own.
    QStringList unsorted{QStringLiteral("/b"), add, QStringLiteral("/A")};
    sortArrays(unsorted);
    EXPECT_EQ(unsorted, (QStringList{add, QStringLiteral("/A"), QStringLiteral("/b")}));
    // The add row is recognised by how its text begins, whatever the case. An absolute path begins
    // with a slash, so one that holds the same words is not taken for it.
    EXPECT_TRUE(isAddEntry(QStringLiteral("ADD A NEW folder")));
    EXPECT_FALSE(isAddEntry(QStringLiteral("/add a new")));
}

TEST(PluginDescriptors, CheckboxSenseAndTextLimits)
{
    // checkboxStoredValue goes from the box to the file, checkboxTicked from the file to the box.
    // For Negative both invert: ticked stores false, and a stored false shows ticked. A word that
    // is neither gives no value to store.
    EXPECT_EQ(checkboxStoredValue(QStringLiteral("Positive"), true), std::optional<bool>(true));
    EXPECT_EQ(checkboxStoredValue(QStringLiteral("Negative"), true), std::optional<bool>(false));
    {
        LogCapture log;
        EXPECT_EQ(checkboxStoredValue(QStringLiteral("Sideways"), true), std::nullopt);
        EXPECT_TRUE(log.contains(QStringLiteral("Value is neither Postive or Negative for a checkbox")));
    }
    EXPECT_TRUE(checkboxTicked(QStringLiteral("Negative"), false));
    EXPECT_FALSE(checkboxTicked(QStringLiteral("Negative"), true));
    EXPECT_TRUE(checkboxTicked(QStringLiteral("Positive"), true));
    // Only a positive number is a limit. A missing value, 0 and a negative number all give
    // nullopt, so that a 0 cannot produce a field that takes no text.
    EXPECT_EQ(textLengthLimit(8), std::optional<int>(8));
    EXPECT_EQ(textLengthLimit(QVariant()), std::nullopt);
    EXPECT_EQ(textLengthLimit(0), std::nullopt);
    EXPECT_EQ(textLengthLimit(-3), std::nullopt);
}

TEST(PluginDescriptors, CreationRule)
{
    const QString root = QStringLiteral("/Library/Orvane");
    const QString home = QStringLiteral("/root");
    struct Case {
        const char* path;
        bool allowed;
    };
    // Letter case is ignored, but the match has to end at a folder boundary, or /Library/OrvaneX
    // would pass for /Library/Orvane. Going by the beginning of the text is not enough either:
    // /Library/Orvane/../../etc/new.plist starts with the install root and leads to
    // /etc/new.plist. A relative path is refused.
    const Case cases[] = {
        {"/Library/Orvane/PluginSupport/new.plist", true},
        {"/library/orvane/PluginSupport/new.plist", true},
        {"/root/Library/Preferences/x.plist", true},
        {"/tmp/new.plist", false},
        {"/Library/OrvaneX/new.plist", false},
        {"/Library/Orvane/../../etc/new.plist", false},
        {"/root/../etc/x.plist", false},
        {"PluginSupport/new.plist", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(canICreateDestinationPlist(QString::fromLatin1(c.path), root, home), c.allowed) << c.path;
}

// Validation runs with shell-script plug-ins.
class PluginValidationRun : public ::testing::Test {
protected:
    // Writes a script and the descriptor that names it. The permissions are set in full, so they
    // do not depend on the umask. Write access for group and others has to stay out, because
    // prepareValidation refuses such a program.
    void plugin(const QString& fileName, const QByteArray& script, const QStringList& extraArguments = {})
    {
        const QString program = fileName + QStringLiteral(".sh");
        const QString path = root.path(QStringLiteral("Plugins/") + program);
        QDir().mkpath(QFileInfo(path).path());
        writeText(path, "#!/bin/sh\n" + script);
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                        QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                        QFile::ExeOther);
        // The program is the first entry of ProgramArguments, given relative to the plug-ins
        // folder; its own arguments follow.
        QStringList arguments{program};
        arguments.append(extraArguments);
        descriptor(fileName, arguments);
    }
    // Also called without plugin(), for descriptors whose program is absent or lies elsewhere.
    void descriptor(const QString& fileName, const QStringList& arguments)
    {
        writeDescriptor(root, fileName, fileName,
                        {option(QStringLiteral("PluginValidation"), QStringLiteral("Test"),
                                root.path(QStringLiteral("PluginSupport/x.plist")), QStringLiteral("x"))},
                        arguments);
    }
    // The expected owner is the user who runs the tests, since that user creates the files. With a
    // fixed owner of 0 the tests would pass only as root.
    ValidationSetup setup() const
    {
        return {paths::pluginsFolder(), std::chrono::milliseconds(3000), getuid()};
    }
    // Takes a request through its three steps: check it, run the program, read the first line. The
    // time limit comes from the argument and not from setup(), so a test can shorten it. EXPECT is
    // used because ASSERT does not compile in a function that returns a value.
    ValidationOutcome run(const QString& fileName,
                          std::chrono::milliseconds limit = std::chrono::milliseconds(3000))
    {
        const ValidationRequestCheck check = prepareValidation(fileName, setup());
        EXPECT_TRUE(check.refusal.isEmpty()) << check.refusal.toStdString();
        platform::ProcessFirstLineRunner runner;
        return interpretFirstLine(runner.run(check.program, check.arguments, limit));
    }

    TempRoot root;
};

TEST_F(PluginValidationRun, OutcomesOfShellScriptPlugins)
{
    struct Case {
        const char* name;
        QByteArray script;
        int code;
        QString message;
    };
    // One line of 80,003 bytes: the three of "0,x" and then 40,000 times the letter é, whose two
    // UTF-8 bytes are 303 and 251 in octal.
    const QByteArray longLine =
        "printf '0,x'; i=0; while [ $i -lt 40000 ]; do printf '\\303\\251'; i=$((i+1)); done; echo";
    // The result comes from the first line of standard output, as number, comma, message, and not
    // from the exit status: "badcode" exits with 0 and still gives 2. A line of another form
    // becomes the message as a whole, so a lone "0" is unreadable and no success. Standard error
    // and later lines are ignored, the line may arrive in pieces, and the end of the output ends
    // it too. The "flag" case shows that -T follows the descriptor's own arguments.
    const Case cases[] = {
        {"good", "echo '0,Settings OK'", 0, QStringLiteral("Settings OK")},
        {"badcode", "echo '2,Password missing'", 2, QStringLiteral("Password missing")},
        {"silent", "exit 0", kValidationSilent, QStringLiteral("Error running plugin")},
        {"traceback", "echo 'Traceback (most recent call last):' ; echo '  File x' ; exit 1",
         kValidationUnreadable, QStringLiteral("Traceback (most recent call last):")},
        {"noise", "echo 'warning: slow disk' >&2; echo '0,Fine'", 0, QStringLiteral("Fine")},
        {"flag", "[ \"$1\" = -q ] && [ \"$2\" = -T ] && echo '0,got -q -T' || echo \"1,got $*\"", 0,
         QStringLiteral("got -q -T")},
        {"slowwriter", "printf '0,Sett'; sleep 0.3; printf 'ings OK\\r\\n'; echo '1,second line'", 0,
         QStringLiteral("Settings OK")},
        {"nolinebreak", "printf '3,Unfinished'", 3, QStringLiteral("Unfinished")},
        {"leadingzero", "echo '0'", kValidationUnreadable, QStringLiteral("0")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        plugin(QString::fromLatin1(c.name), c.script,
               QString::fromLatin1(c.name) == QLatin1String("flag") ? QStringList{QStringLiteral("-q")}
                                                                    : QStringList{});
        const ValidationOutcome outcome = run(QString::fromLatin1(c.name));
        EXPECT_EQ(outcome.code, c.code);
        EXPECT_EQ(outcome.message, c.message);
        EXPECT_EQ(outcome.succeeded(), c.code == 0);
    }

    plugin(QStringLiteral("long"), longLine);
    const ValidationOutcome outcome = run(QStringLiteral("long"));
    // Cutting the line must not cost the result, since the code stands at its start. Of 65,536
    // bytes "0,x" takes 3, which leaves 65,533: room for 32,766 letters of two bytes and one odd
    // byte.
    EXPECT_EQ(outcome.code, 0);
    // After "0,x" the 64 KiB cap falls inside a two-byte character, which is dropped whole.
    EXPECT_EQ(outcome.message, QStringLiteral("x") + QString(32766, QChar(0xE9)));
}

TEST_F(PluginValidationRun, AHungPluginIsKilledWithItsChildrenAfterTheLimit)
{
    const QString marker = root.scratch() + QStringLiteral("/still-running");
    // The background child sleeps for 1 s and then makes the marker, while the script itself waits
    // 30 s. The limit of 300 ms ends the run before either is done.
    plugin(QStringLiteral("hung"), "(sleep 1; touch '" + marker.toUtf8() + "') & sleep 30");
    const ValidationOutcome outcome = run(QStringLiteral("hung"), std::chrono::milliseconds(300));
    EXPECT_EQ(outcome.code, kValidationTimedOut);
    EXPECT_EQ(outcome.message, QStringLiteral("The plug-in did not answer in time."));
    // 300 + 1500 ms is well past the child's 1 s, so a surviving child would have made the marker
    // by now. A wait that ended too early would pass even with the child alive.
    spinFor(1500);
    EXPECT_FALSE(QFile::exists(marker)) << "the plug-in's own child outlived the limit";
}

TEST_F(PluginValidationRun, RefusedProgramsAndNamesRunNothing)
{
    // The programs named in this test would create the marker if they ran, so its absence at the
    // end shows that checking a request starts nothing.
    const QString marker = root.scratch() + QStringLiteral("/ran");
    const QString touch = QStringLiteral("touch ") + marker;
    descriptor(QStringLiteral("absolute"), {QStringLiteral("/bin/sh"), QStringLiteral("-c"), touch});
    descriptor(QStringLiteral("escaping"), {QStringLiteral("../../bin/sh"), QStringLiteral("-c"), touch});
    descriptor(QStringLiteral("deep/escaping"),
               {QStringLiteral("../../../../../../../../bin/sh"), QStringLiteral("-c"), touch});
    descriptor(QStringLiteral("noprogram"), {});
    plugin(QStringLiteral("groupwritable"), "touch '" + marker.toUtf8() + "'");
    // Has to follow plugin(), which sets the permissions itself. This plug-in and the next two
    // differ from an accepted one by a single write bit: on the program, on the descriptor, and on
    // the folder that holds both.
    QFile::setPermissions(root.path(QStringLiteral("Plugins/groupwritable.sh")),
                          QFile::permissions(root.path(QStringLiteral("Plugins/groupwritable.sh"))) |
                              QFile::WriteGroup);
    plugin(QStringLiteral("writabledescriptor"), "touch '" + marker.toUtf8() + "'");
    QFile::setPermissions(root.path(QStringLiteral("Plugins/writabledescriptor.plist")),
                          QFile::permissions(root.path(QStringLiteral("Plugins/writabledescriptor.plist"))) |
                              QFile::WriteOther);
    plugin(QStringLiteral("inner/probe"), "touch '" + marker.toUtf8() + "'");
    QFile::setPermissions(root.path(QStringLiteral("Plugins/inner")),
                          QFile::permissions(root.path(QStringLiteral("Plugins/inner"))) | QFile::WriteOther);

    // The first seven have a descriptor. From "missing" on the name itself is at issue: no such
    // descriptor, a path that leaves the folder and comes back, an absolute path, a dot component,
    // and no name at all.
    const char* refused[] = {"absolute",    "escaping",      "deep/escaping",
                             "noprogram",   "groupwritable", "writabledescriptor",
                             "inner/probe", "missing",       "../Plugins/absolute",
                             "/etc/passwd", "sub/./x",       ""};
    for (const char* name : refused) {
        const ValidationRequestCheck check = prepareValidation(QString::fromLatin1(name), setup());
        EXPECT_FALSE(check.refusal.isEmpty()) << name;
        // A refusal also leaves the program empty, so a caller that overlooks the refusal has
        // nothing to start.
        EXPECT_TRUE(check.program.isEmpty()) << name;
    }
    EXPECT_FALSE(QFile::exists(marker));
}

TEST_F(PluginValidationRun, ProgramsOfAnotherOwnerAreRefused)
{
    // As root, setup() expects owner 0, so files given to another user id no longer match.
    if (getuid() != 0)
        GTEST_SKIP() << "changing a file's owner needs root";
    plugin(QStringLiteral("foreign"), "echo '0,ok'");
    ASSERT_EQ(
        ::chown(QFile::encodeName(root.path(QStringLiteral("Plugins/foreign.sh"))).constData(), 65534, 65534),
        0);
    EXPECT_FALSE(prepareValidation(QStringLiteral("foreign"), setup()).refusal.isEmpty());
    EXPECT_FALSE(isTrustedPath(root.path(QStringLiteral("Plugins/foreign.sh")), paths::pluginsFolder(), 0));

    // A plug-ins folder inside an install root a user owns: the user could swap it after the check.
    plugin(QStringLiteral("held"), "echo '0,ok'");
    // Accepted first, so that the refusal after the next chown can only come from the owner of the
    // install root. That chown is not recursive: the script and its folder keep owner 0, and the
    // check has to look at the folders above them.
    ASSERT_TRUE(prepareValidation(QStringLiteral("held"), setup()).refusal.isEmpty());
    ASSERT_EQ(::chown(QFile::encodeName(root.root).constData(), 65534, 65534), 0);
    EXPECT_FALSE(prepareValidation(QStringLiteral("held"), setup()).refusal.isEmpty());
    EXPECT_FALSE(isTrustedPath(root.path(QStringLiteral("Plugins/held.sh")), paths::pluginsFolder(), 0));
}

TEST_F(PluginValidationRun, ARefusalSaysWhetherTheProgramIsMissingOrOutside)
{
    // The first two name programs inside the plug-ins folder that are not there, the third a
    // program outside it. The refusal quotes the program as the descriptor gives it, subfolder
    // included.
    descriptor(QStringLiteral("gone"), {QStringLiteral("gone.sh")});
    descriptor(QStringLiteral("sub/gone"), {QStringLiteral("sub/gone.sh")});
    descriptor(QStringLiteral("escaping"), {QStringLiteral("../../bin/sh")});
    struct Case {
        const char* name;
        const char* refusal;
    };
    const Case cases[] = {
        {"gone", "The plug-in's program \"gone.sh\" does not exist in the plug-ins folder."},
        {"sub/gone", "The plug-in's program \"sub/gone.sh\" does not exist in the plug-ins folder."},
        {"escaping", "The plug-in's program \"../../bin/sh\" is not inside the plug-ins folder."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(prepareValidation(QString::fromLatin1(c.name), setup()).refusal,
                  QString::fromUtf8(c.refusal))
            << c.name;
}
