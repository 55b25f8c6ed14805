/*
 * Keeps a program started as root from writing into folders that another user could change:
 * prepareRootProgram fixes the file mask, then, under effective uid 0, has unsafeFolder test the
 * folders in turn and passes back the first reason.
 */
#include "RootProgram.h"

#include "Log.h"
#include "Paths.h"
#include "TrustedFolders.h"

#include <QDir>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

namespace orvane {

QString unsafeFolder(const QStringList& foldersWritten)
{
    const platform::FolderTrust trust{0, QFileInfo(paths::installRoot()).absoluteFilePath()};
    for (const QString& written : foldersWritten) {
        const QString reason = platform::untrustedFolder(QFileInfo(written).absoluteFilePath(), trust);
        if (!reason.isEmpty())
            return reason;
    }
    return {};
}

bool prepareRootProgram(const QStringList& foldersWritten, QString* reason)
{
    // Comes before the uid test, so files created by an ordinary user get the same modes.
    umask(022);
    if (geteuid() != 0)
        return true;
    const QString unsafe = unsafeFolder(foldersWritten);
    if (unsafe.isEmpty())
        return true;
    if (reason)
        *reason = unsafe;
    log::error(QStringLiteral("Refusing to run as root: %1. Make it belong to root and writable by root "
                              "alone (chown root, chmod go-w).")
                   .arg(unsafe));
    return false;
}

} // namespace orvane
