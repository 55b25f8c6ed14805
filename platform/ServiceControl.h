#pragma once

#include <QString>

namespace orvane::platform {

// The service manager's names of the system's services.
inline constexpr const char* kVestrydService = "com.orvane.vestryd.service";
inline constexpr const char* kReachlineUserService = "com.orvane.rlhelperd.service";
// Starts the menu's service while its control file exists; stopped with it, or it starts the menu again.
inline constexpr const char* kReachlineUserPath = "com.orvane.rlhelperd.path";

// Asks systemd to stop a system service without waiting ("systemctl stop --no-block NAME"). The
// systemctl used is ORVANE_SYSTEMCTL when set (tests), else "systemctl" from /usr/bin or /bin.
bool stopSystemService(const QString& name);

// The same for the calling user's session ("systemctl --user stop --no-block NAME").
bool stopUserService(const QString& name);

QString systemctlPath();

} // namespace orvane::platform
