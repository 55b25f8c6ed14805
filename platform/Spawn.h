#pragma once

#include <QString>
#include <QStringList>

#include <sys/types.h>

namespace orvane::platform {

// Starts a program with posix_spawn: an empty signal mask and default dispositions for every
// signal, whatever this process blocks or ignores. outputFd, when not -1, becomes the child's
// standard output and standard error. newProcessGroup makes the child lead a process group of its
// own. The child's pid, or -1 when it could not start.
pid_t spawnProgram(const QString& program, const QStringList& arguments, int outputFd, bool newSession,
                   bool newProcessGroup = false);

} // namespace orvane::platform
