/*
 * Supplies candidate log paths and tells files apart by device and inode, read from an open stream
 * or a name.
 */
#include "SystemFiles.h"

#include <QFile>

#include <sys/stat.h>

namespace orvane::platform {

QStringList kernelLogCandidates()
{
    // A configured name replaces the whole list, so the usual logs are then not tried.
    if (const QString configured = qEnvironmentVariable("ORVANE_KERNEL_LOG"); !configured.isEmpty())
        return {configured};
    return {QStringLiteral("/var/log/kern.log"), QStringLiteral("/var/log/syslog"),
            QStringLiteral("/var/log/messages")};
}

std::optional<FileIdentity> fileIdentity(FILE* file)
{
    struct stat info = {};
    if (!file || fstat(fileno(file), &info) != 0)
        return std::nullopt;
    return FileIdentity{quint64(info.st_dev), quint64(info.st_ino)};
}

std::optional<FileIdentity> fileIdentity(const QString& path)
{
    // stat follows a link, so the identity is that of its target.
    struct stat info = {};
    if (stat(QFile::encodeName(path).constData(), &info) != 0)
        return std::nullopt;
    return FileIdentity{quint64(info.st_dev), quint64(info.st_ino)};
}

} // namespace orvane::platform
