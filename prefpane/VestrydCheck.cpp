#include "VestrydCheck.h"

#include "MyNumberFormatter.h"
#include "ProcessTable.h"

#include <QFile>

namespace orvane::prefpane {

bool isVestryPIDRunning(const QString& pidFile, const platform::ProcessTable& processes)
{
    QFile file(pidFile);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // A pid file is a few digits; anything much longer is not one.
    const QByteArray text = file.read(64);
    if (text.isEmpty())
        return false;
    for (const char c : text)
        if (static_cast<unsigned char>(c) > 0x7f)
            return false;
    const qint64 pid = MyNumberFormatter::leadingWholeNumber(QString::fromLatin1(text));
    if (pid <= 0)
        return false;
    return processes.processName(pid) == QStringLiteral("vestryd");
}

} // namespace orvane::prefpane
