#pragma once

#include "EnvironmentProgram.h"

#include <QString>
#include <QStringList>

namespace orvane::platform {

// The service manager's names of the system's services.
inline constexpr const char* kVestrydService = "com.orvane.vestryd.service";
inline constexpr const char* kReachlineUserService = "com.orvane.rlhelperd.service";
// Starts the menu's service while its control file exists; stopped with it, or it starts the menu again.
inline constexpr const char* kReachlineUserPath = "com.orvane.rlhelperd.path";

// Asks systemd to stop a system service without waiting ("systemctl stop --no-block NAME"). The
// systemctl used is ORVANE_SYSTEMCTL when set (tests; for root only a trusted file, see
// EnvironmentProgram.h), else "systemctl" from /usr/bin or /bin. False when it could not be started.
bool stopSystemService(const QString& name, QString* error = nullptr);

// The same for the calling user's session ("systemctl --user stop --no-block NAME").
bool stopUserService(const QString& name);

// The systemctl to start (see above); keep it while starting it.
EnvironmentProgram systemctlProgram();

// Whether the calling user's service manager has any of the units active ("systemctl --user
// is-active"); false when there is no user service manager to ask.
bool userUnitActive(const QStringList& names);

// The main process of a service of the calling user's service manager ("systemctl --user show
// --property=MainPID --value NAME"); 0 when it runs none or there is no manager to ask.
qint64 userServiceMainPid(const QString& name);

// Whether systemd is the init system: /run/systemd/system is a folder (sd_booted's test).
// ORVANE_SYSTEMD_BOOTED set to 0 or 1 decides instead (tests).
bool systemdIsInit();

// ORVANE_SYSTEMD_RUN when set (tests; for root only a trusted file), else "systemd-run" from
// /usr/bin or /bin.
EnvironmentProgram systemdRunProgram();

// The command that starts program as a transient service of its own: not awaited (--no-block),
// collected when it ends even if it failed (--collect), under a unit name made from unitPrefix and
// unique to this call. ORVANE_ROOT is passed on when set, since a transient service starts with
// systemd's environment, not the caller's.
QStringList transientServiceArguments(const QString& unitPrefix, const QString& program,
                                      const QStringList& arguments);

// Starts a program outside the calling service, without waiting for it: under systemd as its own
// transient service, so it has none of the caller's sandbox and does not end when the caller's
// service stops or restarts; elsewhere as a detached child in a session of its own. False when it
// could not be started (with the reason in error when it is a refused program).
bool startOutsideService(const QString& unitPrefix, const QString& program, const QStringList& arguments,
                         QString* error = nullptr);

} // namespace orvane::platform
