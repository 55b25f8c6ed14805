#pragma once

#include <QString>
#include <QStringList>

#include <sys/types.h>
#include <vector>

namespace orvane::platform {

// How spawnProgram starts a child.
struct SpawnOptions {
    int outputFd = -1;          // when not -1, the child's standard output
    bool errorToOutput = true;  // standard error: with outputFd when set; false: /dev/null
    bool inputFromNull = false; // standard input from /dev/null rather than this process's
    bool newSession = false;
    bool newProcessGroup = false; // the child leads a process group of its own (implied by newSession)
    // When set, exactly these "NAME=value" items are the child's environment; else this process's.
    const QStringList* environment = nullptr;
};

// Starts a program with posix_spawn: an empty signal mask and default dispositions for every
// signal, whatever this process blocks or ignores; streams and session as options say. The
// child's pid, or -1 when it could not start.
pid_t spawnProgram(const QString& program, const QStringList& arguments, const SpawnOptions& options = {});

} // namespace orvane::platform

namespace orvane::platform {

struct DetachedStart {
    pid_t pid = -1; // the program's process id; -1 when it did not start
    QString error;  // why it did not start
};

// Starts a program that outlives the caller and is never awaited: it runs in a session of its own,
// with an empty signal mask, default signal dispositions, exactly the given environment
// ("NAME=value" items), standard input, output and error on /dev/null and no other descriptor of
// the caller. It is started through an intermediate child that ends at once, so init adopts it
// and the caller leaves no zombie behind. Reports whether the program itself was executed.
// inheritedFd, when not -1, is the one descriptor the program keeps, under the same number (a
// script handed to its interpreter as /dev/fd/N).
DetachedStart spawnDetached(const QString& program, const QStringList& arguments,
                            const QStringList& environment, int inheritedFd = -1);
// The same with several such descriptors (an interpreter started as /dev/fd/M on a script at /dev/fd/N).
DetachedStart spawnDetached(const QString& program, const QStringList& arguments,
                            const QStringList& environment, const std::vector<int>& inheritedFds);

} // namespace orvane::platform
