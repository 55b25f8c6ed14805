/*
 * Decides whether a path taken from a request may be read or written by the helper. checkPath
 * cleans the text first, then matches it against isAllowListed, then has the folders above it
 * examined with the base that allowedBase picks, and only then looks at the file itself. The order
 * matters, since the allow-list compares plain strings and needs the cleaned form. The outcome is
 * a PathVerdict, and a failed test ends the check with the reason filled in.
 */
#include "WritePolicy.h"

#include "PluginDeclarations.h"
#include "SafeFiles.h"
#include "SystemPaths.h"
#include "TrustedFolders.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>

namespace orvane::prefhelper {

bool isAllowListed(const QString& cleanPath, const HelperContext& context)
{
    if (cleanPath == context.installRoot + QStringLiteral("/ClientSettings.plist") ||
        cleanPath == context.automountFile)
        return true;
    const QString pluginSupport = context.installRoot + QStringLiteral("/PluginSupport/");
    // The 6 is the length of ".plist", so a name must come before the suffix:
    // PluginSupport/a.plist passes, PluginSupport/.plist does not.
    if (cleanPath.startsWith(pluginSupport) && cleanPath.endsWith(QLatin1String(".plist")) &&
        cleanPath.size() > pluginSupport.size() + 6)
        return true;
    // The descriptors are read only for a path the fixed rules do not already allow.
    return declaredPluginStoragePaths(context).contains(cleanPath);
}

QString allowedBase(const QString& cleanPath, const HelperContext& context)
{
    for (const QString& base :
         {context.installRoot, context.rootHome, QFileInfo(context.automountFile).path()}) {
        // The added slash keeps a sibling such as /x/rootOld from matching the base /x/root.
        if (cleanPath.startsWith(base + QLatin1Char('/')))
            return base;
    }
    return QStringLiteral("/");
}

namespace {

bool mayCreateAt(const QString& cleanPath, const HelperContext& context)
{
    return cleanPath.startsWith(context.installRoot + QLatin1Char('/')) ||
           cleanPath.startsWith(context.rootHome + QLatin1Char('/')) || cleanPath == context.automountFile;
}

// Takes the verdict by value, so the path recorded so far stays in the refusal: the raw text
// before cleaning, the cleaned path afterwards.
PathVerdict refuse(PathVerdict verdict, const QString& reason)
{
    verdict.allowed = false;
    verdict.reason = reason;
    return verdict;
}

} // namespace

PathVerdict checkPath(const QVariant& path, Access access, const HelperContext& context)
{
    PathVerdict verdict;
    if (path.typeId() != QMetaType::QString)
        return refuse(verdict, QStringLiteral("The path is missing or not text."));
    const QString given = path.toString();
    verdict.path = given;
    if (!given.startsWith(QLatin1Char('/')) || given.contains(QChar(0)))
        return refuse(verdict, QStringLiteral("%1 is not an absolute path.").arg(given));
    const QStringList components = given.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString& component : components) {
        if (component == QLatin1String("..") || component == QLatin1String("."))
            return refuse(verdict, QStringLiteral("%1 holds a \".\" or \"..\" component.").arg(given));
    }
    // Empty parts were skipped, so "/a//b/" becomes "/a/b".
    const QString clean = QLatin1Char('/') + components.join(QLatin1Char('/'));
    verdict.path = clean;
    if (!isAllowListed(clean, context))
        return refuse(verdict, QStringLiteral("%1 is not a file the preferences may change.").arg(clean));

    // Every folder from "/" down to the file must be one only root can change, for reading as for
    // writing: whoever could change one of them could swap what root reads or writes below it.
    const QString base = allowedBase(clean, context);
    const orvane::platform::TrustedFolder folder = orvane::platform::openTrustedFolder(
        QFileInfo(clean).path(), {context.trustedOwner, base == QLatin1String("/") ? QString() : base});
    if (!folder.refusal.isEmpty())
        return refuse(verdict, folder.refusal + QLatin1Char('.'));
    const bool missingFolder = !folder.missing.isEmpty();
    const orvane::platform::LinkStatus file = orvane::platform::linkStatus(clean);
    if (file.exists) {
        if (file.isSymlink)
            return refuse(verdict, QStringLiteral("%1 is a symbolic link.").arg(clean));
        if (!file.isRegular)
            return refuse(verdict, QStringLiteral("%1 is not a regular file.").arg(clean));
        verdict.exists = true;
    } else if (file.errorNumber != ENOENT && !missingFolder) {
        // With ENOENT, or below a missing folder, the file simply counts as absent; after another
        // error its state is unknown, so it cannot pass.
        return refuse(verdict, QStringLiteral("%1 cannot be examined.").arg(clean));
    }
    // Set for reads too: reading a missing file is allowed, with exists left false. A storage path
    // declared by a plug-in outside the install root and root's home must already exist before it
    // can be written.
    verdict.mayCreate = !verdict.exists && mayCreateAt(clean, context);
    if (access == Access::Write && !verdict.exists && !verdict.mayCreate)
        return refuse(verdict, QStringLiteral("%1 does not exist and may not be created.").arg(clean));
    verdict.allowed = true;
    return verdict;
}

} // namespace orvane::prefhelper
