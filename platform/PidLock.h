#pragma once

#include "FileDescriptor.h"

#include <QString>

#include <sys/types.h>

namespace orvane::platform {

// A pid file held with an exclusive flock for the life of the process: the file names the process,
// and the lock, not the file's existence, tells that it runs. A file nobody holds is left by a
// process that ended without removing it (crash, kill -9, power loss) and is taken over.
struct PidLock {
    enum class Outcome {
        Taken,         // the file was new or empty
        TakenOver,     // a file nobody held, left by an earlier process, now names this one
        HeldByAnother, // a running process holds it
        Failed,        // it could not be opened, locked or written (errorNumber tells why)
    };
    Outcome outcome = Outcome::Failed;
    int fd = -1;           // the held file (close-on-exec); closing it releases the lock
    int errorNumber = 0;   // errno of a failure
    QString previousOwner; // the process named in a file taken over
};

// Opens path without following a symbolic link, locks it and writes "<pid>\n" (mode 0644, synced).
// A file this call created is removed again when the write fails (a full disk).
// A file replaced or removed between open and lock is opened again; one that is not a plain file
// with a single link is refused (ELOOP-like: errorNumber EPERM).
PidLock lockPidFile(const QString& path, pid_t pid);
// The same for the calling process.
PidLock lockPidFile(const QString& path);

// Keeps a held pid file until the process exits (a return from main or exit(), not a crash, which
// the lock covers), and then removes it while still locked before releasing it: a newer instance
// that opened the file meanwhile finds it gone once it holds the lock, and takes the path again.
// One file per process; a second call replaces the first.
void removePidFileAtExit(const QString& path, FileDescriptor held);

// True when some process holds the pid file's lock (the file exists and its lock is taken).
bool pidFileIsHeld(const QString& path);

} // namespace orvane::platform
