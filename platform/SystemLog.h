#pragma once

#include <QByteArray>
#include <QString>

// The system's log (the systemd journal), apart from a program's standard error.
namespace orvane::platform {

// syslog priorities.
enum class LogPriority { Error = 3, Warning = 4, Notice = 5 };

// Sends one message under identifier; false when the journal could not take it (no journal on
// this machine, for one).
bool sendToSystemLog(LogPriority priority, const QByteArray& identifier, const QString& text);

} // namespace orvane::platform
