#include "ExclusiveFile.h"
#include "SafeFiles.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvane::platform {

bool createFileExclusively(const QString& path, const QByteArray& bytes, int* errorNumber)
{
    const auto fail = [&](int error) {
        if (errorNumber)
            *errorNumber = error;
        return false;
    };
    const QByteArray target = QFile::encodeName(path);
    QByteArray temporary = QFile::encodeName(QFileInfo(path).absolutePath()) + "/." +
                           QFile::encodeName(QFileInfo(path).fileName()) + ".XXXXXX";
    // mkostemp opens with O_CREAT|O_EXCL (which never follows a link), mode 0600.
    const int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return fail(errno);
    int error = 0;
    if (!writeAll(fd, bytes))
        error = errno;
    if (error == 0 && (fchmod(fd, 0644) != 0 || fsync(fd) != 0))
        error = errno;
    if (close(fd) != 0 && error == 0)
        error = errno;
    // link() fails with EEXIST on anything at the target, a dangling link included.
    if (error == 0 && link(temporary.constData(), target.constData()) != 0)
        error = errno;
    unlink(temporary.constData());
    if (error != 0)
        return fail(error);
    return true;
}

} // namespace orvane::platform
