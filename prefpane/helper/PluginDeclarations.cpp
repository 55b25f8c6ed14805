#include "PluginDeclarations.h"

#include "PlistFile.h"
#include "PluginDescriptor.h"
#include "PluginValidation.h"
#include "PropertyList.h"

#include <QDir>

namespace {

// The options of every descriptor root trusts: regular files owned by the trusted owner, in folders
// only it can write, below "<root>/Plugins".
template <typename Keep> QStringList declaredPaths(const HelperContext& context, Keep keep)
{
    using namespace orvane::prefpane;
    const QString folder = QDir::cleanPath(context.installRoot + QStringLiteral("/Plugins"));
    QStringList paths;
    for (const QString& relative : descriptorFiles(folder)) {
        const QString descriptor = folder + QLatin1Char('/') + relative;
        if (!isTrustedPath(descriptor, folder, context.trustedOwner))
            continue;
        const orvane::plist::DictionaryResult read = orvane::plist::loadDictionary(descriptor);
        if (!read.ok())
            continue;
        for (const PluginOption& option : validOptions(read.value)) {
            // Settings files are property lists: a descriptor cannot point the helper at any other file.
            const QString path = QDir::cleanPath(option.storagePath);
            if (!keep(option) || !QDir::isAbsolutePath(path) || !path.endsWith(QLatin1String(".plist")))
                continue;
            if (!paths.contains(path))
                paths.append(path);
        }
    }
    return paths;
}

} // namespace

QStringList declaredPluginStoragePaths(const HelperContext& context)
{
    return declaredPaths(context, [](const orvane::prefpane::PluginOption&) { return true; });
}

QStringList declaredPasswordStoragePaths(const HelperContext& context)
{
    return declaredPaths(context, [](const orvane::prefpane::PluginOption& option) {
        return option.kind == orvane::prefpane::OptionKind::PasswordField;
    });
}
