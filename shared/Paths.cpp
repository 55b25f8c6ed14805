/*
 * Joins the install root, taken from the environment or the built-in default, to relative parts as
 * text alone.
 */
#include "Paths.h"

#include <QDir>

namespace orvane::paths {

QString installRoot()
{
    const QString fromEnvironment = qEnvironmentVariable(kInstallRootVariable);
    if (fromEnvironment.isEmpty())
        return QString::fromLatin1(kDefaultInstallRoot);
    // Cleaning drops a trailing slash, so the one underRoot() adds stays single.
    return QDir::cleanPath(fromEnvironment);
}

QString underRoot(const char* relative)
{
    return installRoot() + QLatin1Char('/') + QString::fromLatin1(relative);
}

QString logFile(const QString& date)
{
    return logsFolder() + QLatin1Char('/') + date + QStringLiteral(".log");
}

} // namespace orvane::paths
