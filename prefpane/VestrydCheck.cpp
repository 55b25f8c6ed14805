#include "VestrydCheck.h"

#include "MyNumberFormatter.h"
#include "ProcessTable.h"
#include "SafeFiles.h"

namespace orvane::prefpane {

bool isVestryPIDRunning(const QString& pidFile, const platform::ProcessTable& processes)
{
    // A pid file is a few digits; anything much longer is not one, and what is not a regular file
    // (a FIFO would block the window's once-a-second check) is not read at all.
    const QByteArray text = platform::readBoundedFile(pidFile, 64).bytes.value_or(QByteArray());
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
