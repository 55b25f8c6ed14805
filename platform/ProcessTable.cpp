/*
 * Reads a process's name from /proc afresh on each call, as an id can pass to another process.
 */
#include "ProcessTable.h"

#include <QFile>

namespace orvane::platform {

std::optional<QString> ProcProcessTable::processName(qint64 pid) const
{
    if (pid <= 0)
        return std::nullopt;
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    if (!comm.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray name = comm.readAll();
    // The kernel adds one newline; only that one is dropped.
    if (name.endsWith('\n'))
        name.chop(1);
    return QString::fromUtf8(name);
}

} // namespace orvane::platform
