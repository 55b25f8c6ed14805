/*
 * Derives the system settings paths from the install root, comparing and returning cleaned paths.
 */
#include "SystemPaths.h"

#include <QDir>

namespace orvane::platform {

namespace {
bool isDefaultRoot(const QString& installRoot)
{
    return QDir::cleanPath(installRoot) == QLatin1String("/Library/Orvane");
}
} // namespace

QString systemSettingsFolderFor(const QString& installRoot)
{
    if (isDefaultRoot(installRoot))
        return QString::fromLatin1(kSystemSettingsFolder);
    // The ".." drops the root's last component: /opt/x gives /opt/etc/orvane.
    return QDir::cleanPath(installRoot + QStringLiteral("/../etc/orvane"));
}

QString automountFileFor(const QString& installRoot)
{
    return systemSettingsFolderFor(installRoot) + QStringLiteral("/autodiskmount.plist");
}

} // namespace orvane::platform
