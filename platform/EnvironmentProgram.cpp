#include "EnvironmentProgram.h"

#include "TrustedFolders.h"

#include <QDir>
#include <QFileInfo>

#include <fcntl.h>
#include <unistd.h>

namespace orvane::platform {

namespace {

EnvironmentProgram trustedProgramAt(const QString& path)
{
    EnvironmentProgram result;
    result.named = !path.isEmpty();
    result.value = path;
    if (!result.named || geteuid() != 0) {
        result.program = path;
        return result;
    }
    if (!QDir::isAbsolutePath(path)) {
        result.refusal = QStringLiteral("%1 is not an absolute path.").arg(path);
        return result;
    }
    // Links resolved first: what is checked is the file itself and the folders that hold it. The
    // folder that holds it is the top, so a sticky folder such as /tmp may lie above it.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    if (canonical.isEmpty()) {
        result.refusal = QStringLiteral("%1 was not found.").arg(path);
        return result;
    }
    TrustedProgram trusted = openTrustedProgram(canonical, {0, QFileInfo(canonical).path()});
    if (!trusted.ok()) {
        result.refusal = trusted.refusal;
        return result;
    }
    // Children inherit it: the kernel and a script's interpreter read it as /dev/fd/N.
    const int flags = fcntl(trusted.fd.get(), F_GETFD);
    if (flags < 0 || fcntl(trusted.fd.get(), F_SETFD, flags & ~FD_CLOEXEC) != 0) {
        result.refusal = QStringLiteral("%1 could not be kept open for its start.").arg(canonical);
        return result;
    }
    result.fd = std::move(trusted.fd);
    result.program = descriptorPath(result.fd.get());
    return result;
}

} // namespace

EnvironmentProgram programFromEnvironment(const char* variable)
{
    EnvironmentProgram result = trustedProgramAt(qEnvironmentVariable(variable));
    if (result.refused())
        result.refusal = QStringLiteral("%1 names %2, which root does not run: %3")
                             .arg(QLatin1String(variable), result.value, result.refusal);
    return result;
}

} // namespace orvane::platform
