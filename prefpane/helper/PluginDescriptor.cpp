/*
 * Finds plug-in descriptors below a folder and turns them into sorted records, keeping only
 * options that are complete and of a known kind. loadPlugins drives this: descriptorFiles lists
 * the files, validOptions filters the options, pluginVisibleInPrefPane consults a separate
 * settings file, and stored checkbox and path values are read last. Settings come through the
 * caller's reader, while descriptors are loaded directly. Malformed entries are skipped without a
 * report, so one bad descriptor does not stop the others.
 */
#include "PluginDescriptor.h"

#include "PlistFile.h"
#include "PropertyList.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

#include <algorithm>

namespace orvane::prefpane {

namespace {

// A missing key and a value of another type both give an empty string; toString alone would turn a
// number into text.
QString text(const QVariantMap& map, const char* key)
{
    const QVariant value = map.value(QLatin1String(key));
    return value.typeId() == QMetaType::QString ? value.toString() : QString();
}

// Only the type is tested, so an empty string counts as present.
bool hasText(const QVariantMap& map, const char* key)
{
    return map.value(QLatin1String(key)).typeId() == QMetaType::QString;
}

bool startsWithFolder(const QString& path, const QString& folder)
{
    if (folder.isEmpty())
        return false;
    // The slash keeps sibling folders out: "/opt/a" becomes "/opt/a/", which "/opt/ab/x.plist"
    // does not start with, and neither does "/opt/a" itself.
    const QString prefix = QDir::cleanPath(folder) + QLatin1Char('/');
    return path.startsWith(prefix, Qt::CaseInsensitive);
}

} // namespace

std::optional<OptionKind> optionKindNamed(const QString& type)
{
    for (const OptionKindName& entry : kOptionKinds)
        if (type == QLatin1String(entry.name))
            return entry.kind;
    return std::nullopt;
}

bool pluginIsValidType(const QString& type)
{
    return optionKindNamed(type).has_value();
}

bool pluginHasRequiredKeys(const QVariantMap& option)
{
    using namespace pluginkeys;
    const QVariant settingType = option.value(QLatin1String(kSettingType));
    if (settingType.typeId() != QMetaType::QVariantMap)
        return false;
    // The type has to be a string here, but whether it names a known kind is left to validOptions.
    return hasText(option, kSettingStorageKey) && hasText(option, kSettingStoragePath) &&
           hasText(option, kSettingTitle) && hasText(settingType.toMap(), kType);
}

QList<PluginOption> validOptions(const QVariantMap& descriptor)
{
    using namespace pluginkeys;
    QList<PluginOption> options;
    const QVariant list = descriptor.value(QLatin1String(kPluginOptions));
    if (list.typeId() != QMetaType::QVariantList)
        return options;
    for (const QVariant& entry : list.toList()) {
        if (entry.typeId() != QMetaType::QVariantMap)
            continue;
        const QVariantMap dictionary = entry.toMap();
        if (!pluginHasRequiredKeys(dictionary))
            continue;
        const QVariantMap settingType = dictionary.value(QLatin1String(kSettingType)).toMap();
        const std::optional<OptionKind> kind = optionKindNamed(text(settingType, kType));
        if (!kind)
            continue;
        PluginOption option;
        option.kind = *kind;
        option.value = settingType.value(QLatin1String(kValue));
        option.title = text(dictionary, kSettingTitle);
        option.hint = text(dictionary, kSettingTitleHint);
        option.storagePath = text(dictionary, kSettingStoragePath);
        option.storageKey = text(dictionary, kSettingStorageKey);
        const QString url = text(dictionary, kSettingDetailsURL);
        if (url.startsWith(QLatin1String("http"), Qt::CaseInsensitive))
            option.detailsURL = url;
        options.append(option);
    }
    return options;
}

QStringList descriptorFiles(const QString& pluginsFolder)
{
    QStringList found;
    const QDir base(pluginsFolder);
    // Without FollowSymlinks the iterator does not descend into linked folders; NoSymLinks leaves
    // linked files out.
    QDirIterator it(pluginsFolder, {QStringLiteral("*.plist")}, QDir::Files | QDir::NoSymLinks | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        // Qt matches name filters without regard to case by default, so "A.PLIST" gets this far
        // and is dropped by the suffix test. descriptorFileName relies on the lower-case ending.
        if (info.isSymLink() || !info.isFile() || info.suffix() != QLatin1String("plist"))
            continue;
        found.append(base.relativeFilePath(path));
    }
    // The iterator promises no order; sorting makes the result repeatable and settles the order of
    // equally named plug-ins in loadPlugins.
    found.sort();
    return found;
}

QString descriptorFileName(const QString& relativePath)
{
    const QString extension = QStringLiteral(".plist");
    // Subfolders stay in the name: "sub/a.plist" becomes "sub/a", so its visibility file is looked
    // up under "sub" too.
    return relativePath.endsWith(extension) ? relativePath.chopped(extension.size()) : relativePath;
}

bool pluginVisibleInPrefPane(const QString& fileName, const QString& pluginSupportFolder,
                             const SettingsReader& reader)
{
    const SettingsRead visibility =
        reader(pluginSupportFolder + QLatin1Char('/') + fileName + QLatin1String(kVisibilitySuffix));
    // Plug-ins are hidden by default: an unreadable settings file, a missing key or a value that
    // is not a real boolean, such as the integer 1, all give false.
    if (!visibility.ok())
        return false;
    const QVariant visible = visibility.values.value(QLatin1String(pluginkeys::kPrefPaneVisibility));
    return visible.typeId() == QMetaType::Bool && visible.toBool();
}

QList<PluginRecord> loadPlugins(const QString& pluginsFolder, const QString& pluginSupportFolder,
                                const SettingsReader& reader)
{
    using namespace pluginkeys;
    QList<PluginRecord> plugins;
    for (const QString& relative : descriptorFiles(pluginsFolder)) {
        const plist::DictionaryResult descriptor =
            plist::loadDictionary(pluginsFolder + QLatin1Char('/') + relative);
        if (!descriptor.ok() || !hasText(descriptor.value, kPluginName))
            continue;
        PluginRecord record;
        record.options = validOptions(descriptor.value);
        // Tested before the visibility check, which saves a call to the reader for plug-ins with
        // nothing to show.
        if (record.options.isEmpty())
            continue;
        record.fileName = descriptorFileName(relative);
        if (!pluginVisibleInPrefPane(record.fileName, pluginSupportFolder, reader))
            continue;
        record.name = text(descriptor.value, kPluginName);
        const QVariant arguments = descriptor.value.value(QLatin1String(kProgramArguments));
        // Elements are converted, not filtered, so each argument keeps its position.
        if (arguments.typeId() == QMetaType::QVariantList)
            for (const QVariant& argument : arguments.toList())
                record.programArguments.append(argument.toString());
        for (PluginOption& option : record.options) {
            const bool dictionaryKind = option.kind == OptionKind::Checkboxes;
            const bool arrayKind =
                option.kind == OptionKind::FileArray || option.kind == OptionKind::FolderArray;
            // Only these kinds have their stored value read here; for other kinds the reader is
            // not called.
            if (!dictionaryKind && !arrayKind)
                continue;
            const SettingsRead stored = reader(option.storagePath);
            // An unreadable settings file leaves the option in the record, just without stored
            // values.
            if (!stored.ok())
                continue;
            const QVariant value = stored.values.value(option.storageKey);
            if (dictionaryKind && value.typeId() == QMetaType::QVariantMap)
                option.checkboxes = value.toMap();
            if (arrayKind && value.typeId() == QMetaType::QVariantList) {
                QStringList paths;
                for (const QVariant& entry : value.toList())
                    if (entry.typeId() == QMetaType::QString)
                        paths.append(entry.toString());
                option.pathArray = paths;
            }
        }
        plugins.append(record);
    }
    // Names compare by character code, so "Zip" comes before "alpha"; equal names keep the path
    // order from descriptorFiles.
    std::stable_sort(plugins.begin(), plugins.end(),
                     [](const PluginRecord& a, const PluginRecord& b) { return a.name < b.name; });
    return plugins;
}

bool canICreateDestinationPlist(const QString& path, const QString& installRoot, const QString& rootHome)
{
    if (!QDir::isAbsolutePath(path))
        return false;
    // Cleaned before the prefix test, so with an install root of "/opt/a", "/opt/a/../b/x.plist"
    // is judged as "/opt/b/x.plist" and does not match.
    const QString clean = QDir::cleanPath(path);
    return startsWithFolder(clean, installRoot) || startsWithFolder(clean, rootHome);
}

} // namespace orvane::prefpane
