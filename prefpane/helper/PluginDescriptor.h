#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <optional>

// Plug-in descriptors: the property lists under the plug-ins folder that name a plug-in, tell how to
// run it and declare its options. Read by the preferences application (its plug-in list) and by the
// privileged helper (validation runs, the files it may write); neither trusts the other's reading.
namespace orvane::prefpane {

enum class OptionKind {
    Checkbox,
    Checkboxes,
    FilePicker,
    FolderPicker,
    FileArray,
    FolderArray,
    NumberPicker,
    PopUpMenu,
    TextField,
    UsernameField,
    PasswordField,
    DisplayOnly,
    PluginValidation,
};

struct OptionKindName {
    OptionKind kind;
    const char* name;
};

// The 13 kinds, by their "Type" text.
inline constexpr OptionKindName kOptionKinds[] = {
    {OptionKind::Checkbox, "Checkbox"},
    {OptionKind::Checkboxes, "Checkboxes"},
    {OptionKind::FilePicker, "FilePicker"},
    {OptionKind::FolderPicker, "FolderPicker"},
    {OptionKind::FileArray, "FileArray"},
    {OptionKind::FolderArray, "FolderArray"},
    {OptionKind::NumberPicker, "NumberPicker"},
    {OptionKind::PopUpMenu, "PopUpMenu"},
    {OptionKind::TextField, "TextField"},
    {OptionKind::UsernameField, "UsernameField"},
    {OptionKind::PasswordField, "PasswordField"},
    {OptionKind::DisplayOnly, "DisplayOnly"},
    {OptionKind::PluginValidation, "PluginValidation"},
};

namespace pluginkeys {
inline constexpr const char* kPluginName = "PluginName";
inline constexpr const char* kProgramArguments = "ProgramArguments";
inline constexpr const char* kPluginOptions = "PluginOptions";
inline constexpr const char* kSettingType = "SettingType";
inline constexpr const char* kType = "Type";
inline constexpr const char* kValue = "Value";
inline constexpr const char* kSettingTitle = "SettingTitle";
inline constexpr const char* kSettingTitleHint = "SettingTitleHint";
inline constexpr const char* kSettingStoragePath = "SettingStoragePath";
inline constexpr const char* kSettingStorageKey = "SettingStorageKey";
inline constexpr const char* kSettingDetailsURL = "SettingDetailsURL";
inline constexpr const char* kPrefPaneVisibility = "PrefPaneVisibility";
inline constexpr const char* kPluginsDisabled = "PluginsDisabled";
} // namespace pluginkeys

// The first entry of every stored path array: the row that adds a path.
inline constexpr const char* kAddANewEntry = "Add a new entry";
inline constexpr const char* kPluginSuffix = ".plugin";
inline constexpr const char* kVisibilitySuffix = "_settings.plist";

std::optional<OptionKind> optionKindNamed(const QString& type);

// `pluginIsValidType:`: one of the 13 kinds.
bool pluginIsValidType(const QString& type);
// `pluginHasRequiredKeys:`: storage key, storage path, title, setting type and its "Type", all texts
// (the setting type a dictionary), even for kinds that store nothing.
bool pluginHasRequiredKeys(const QVariantMap& option);

struct PluginOption {
    OptionKind kind = OptionKind::DisplayOnly;
    QVariant value; // the kind's "Value" parameter
    QString title;
    QString hint;
    QString storagePath;
    QString storageKey;
    QString detailsURL; // only a web address ("http…", any case); otherwise empty
    // "CheckboxesDictionary": the stored check-box states, when the settings file held them.
    std::optional<QVariantMap> checkboxes;
    // "FileFolderArray": the stored path array, when the settings file held one.
    std::optional<QStringList> pathArray;
};

struct PluginRecord {
    QString name; // "PluginName"
    QStringList programArguments;
    QList<PluginOption> options; // the valid ones, in descriptor order
    QString fileName;            // "PluginFileName": path under the plug-ins folder without ".plist"
};

// The valid options of a descriptor's dictionary, without stored values.
QList<PluginOption> validOptions(const QVariantMap& descriptor);

// Descriptor files under the plug-ins folder: every regular "*.plist" file, subfolders included, links
// neither listed nor followed; relative paths with extension, in a stable order.
QStringList descriptorFiles(const QString& pluginsFolder);

// "sub/probe.plist" → "sub/probe".
QString descriptorFileName(const QString& relativePath);

// A settings file as the loaders see it.
struct SettingsRead {
    enum class Status { Ok, Missing, Unreadable };
    Status status = Status::Missing;
    QVariantMap values;
    bool ok() const { return status == Status::Ok; }
};
using SettingsReader = std::function<SettingsRead(const QString& path)>;

// "PluginSupport/<file name>_settings.plist" holds "PrefPaneVisibility" = true.
bool pluginVisibleInPrefPane(const QString& fileName, const QString& pluginSupportFolder,
                             const SettingsReader& reader);

// `loadPlugins`: every listed plug-in (readable descriptor, a valid option, visible), with the stored
// check-box dictionaries and path arrays read through reader, sorted by a plain case-sensitive
// comparison of the names.
QList<PluginRecord> loadPlugins(const QString& pluginsFolder, const QString& pluginSupportFolder,
                                const SettingsReader& reader);

// The starting value of a settings file for the creation rule: a path that begins with the install
// root or root's home folder (any case, after "." and ".." are resolved).
bool canICreateDestinationPlist(const QString& path, const QString& installRoot, const QString& rootHome);

} // namespace orvane::prefpane
