#include "UserFolders.h"

#include <QDir>

#include <pwd.h>
#include <unistd.h>

namespace orvane::platform {

QString homeFolder()
{
    QString home = qEnvironmentVariable("HOME");
    if (!home.isEmpty())
        return QDir::cleanPath(home);
    if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir)
        return QString::fromLocal8Bit(entry->pw_dir);
    return QStringLiteral("/");
}

static QString xdgFolder(const char* variable, const char* fallbackUnderHome)
{
    const QString value = qEnvironmentVariable(variable);
    // The XDG rules ignore relative values.
    if (!value.isEmpty() && QDir::isAbsolutePath(value))
        return QDir::cleanPath(value);
    return homeFolder() + QLatin1Char('/') + QLatin1String(fallbackUnderHome);
}

QString userConfigFolder()
{
    return xdgFolder("XDG_CONFIG_HOME", ".config");
}

QString userStateFolder()
{
    return xdgFolder("XDG_STATE_HOME", ".local/state");
}

} // namespace orvane::platform
