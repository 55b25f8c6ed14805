#pragma once

#include <QFile>
#include <QString>

namespace orvane::platform {

// The text of a small sysfs attribute file, blanks around it removed; empty when unreadable.
inline QString readSysfsText(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.read(4096)).trimmed();
}

} // namespace orvane::platform
