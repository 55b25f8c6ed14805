// Stamps of files, from the file system's own record of them.
#include "FileStamp.h"

#include <QFile>

#include <sys/stat.h>

namespace orvane::platform {

std::optional<FileStamp> fileStamp(const QString& path)
{
    struct stat info {};
    if (stat(QFile::encodeName(path).constData(), &info) != 0)
        return std::nullopt;
    return FileStamp{qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec, quint64(info.st_ino),
                     qint64(info.st_size)};
}

} // namespace orvane::platform
