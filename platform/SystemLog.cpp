/*
 * Hands one message to the systemd journal as UTF-8 fields; the closing nullptr ends the variable
 * argument list of sd_journal_send.
 */
#include "SystemLog.h"

#include <systemd/sd-journal.h>

namespace orvane::platform {

bool sendToSystemLog(LogPriority priority, const QByteArray& identifier, const QString& text)
{
    const QByteArray message = text.toUtf8();
    return sd_journal_send("MESSAGE=%s", message.constData(), "PRIORITY=%i", int(priority),
                           "SYSLOG_IDENTIFIER=%s", identifier.constData(), nullptr) == 0;
}

} // namespace orvane::platform
