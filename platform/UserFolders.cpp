#include "UserFolders.h"

#include "TrustedFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvane::platform {

QString homeFolder()
{
    // Root takes its own home from the password database: a HOME passed on by "sudo -E" would
    // make root write into the calling user's folders.
    if (geteuid() != 0) {
        const QString home = qEnvironmentVariable("HOME");
        if (!home.isEmpty())
            return QDir::cleanPath(home);
    }
    if (const passwd* entry = getpwuid(geteuid()); entry && entry->pw_dir)
        return QString::fromLocal8Bit(entry->pw_dir);
    return QStringLiteral("/");
}

// Whether root may take folder from the environment: it passes the trusted-folder rule
// (TrustedFolders.h) as its own top, so no other user can plant a link at or below it; above it, a
// sticky folder such as /tmp is allowed. "sudo -E" passes the caller's XDG_* on, /tmp included.
static bool trustedByRoot(const QString& folder)
{
    return openTrustedFolder(folder, {0, folder}).ok();
}

static QString xdgFolder(const char* variable, const char* fallbackUnderHome)
{
    const QString value = qEnvironmentVariable(variable);
    // The XDG rules ignore relative values; a folder of another user is not ours to write in,
    // and root takes only a folder no one else can change (a missing one is not taken).
    if (!value.isEmpty() && QDir::isAbsolutePath(value)) {
        if (geteuid() == 0) {
            if (trustedByRoot(value))
                return QDir::cleanPath(value);
        } else {
            struct stat info {};
            const bool exists = stat(QFile::encodeName(value).constData(), &info) == 0;
            if (!exists || info.st_uid == geteuid())
                return QDir::cleanPath(value);
        }
    }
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
