#include "RootProgram.h"

#include "Log.h"
#include "Paths.h"
#include "SafeFiles.h"

#include <QDir>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

namespace orvane {

QString unsafeFolder(const QStringList& foldersWritten)
{
    const QString root = QDir::cleanPath(QFileInfo(paths::installRoot()).absoluteFilePath());
    for (const QString& written : foldersWritten) {
        QString folder = QDir::cleanPath(QFileInfo(written).absoluteFilePath());
        for (;;) {
            if (QFileInfo::exists(folder) || QFileInfo(folder).isSymLink()) {
                QString reason;
                const bool insideRoot = folder == root || folder.startsWith(root + QLatin1Char('/'));
                if (!platform::isRootOwnedFolder(folder, &reason) &&
                    (insideRoot || !platform::isStickyRootFolder(folder)))
                    return reason;
            }
            if (folder == QLatin1String("/"))
                break;
            folder = QFileInfo(folder).path();
        }
    }
    return {};
}

bool prepareRootProgram(const QStringList& foldersWritten, QString* reason)
{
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
