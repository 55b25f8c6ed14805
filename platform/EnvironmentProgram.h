#pragma once

#include "FileDescriptor.h"

#include <QString>

// Programs a variable of the environment may name in place of the usual one (a stand-in in tests, a
// layout that keeps an interpreter elsewhere). "sudo -E" hands a user's environment to root, so a
// root process never lets the environment choose what it runs: it starts such a program only when
// the file passes the trusted-folder rule (TrustedFolders.h: every folder from "/" down and the file
// itself root's alone, links resolved first), and then through the descriptor it checked, so that
// what was checked is what runs. Processes of other users run what their own environment names.
namespace orvane::platform {

struct EnvironmentProgram {
    bool named = false; // the variable is set (and not empty)
    QString value;      // what it names
    QString program;    // what to start: value, or /dev/fd/N for root; empty when refused
    QString refusal;    // why root does not run it
    FileDescriptor fd;  // root: the checked file, open (not close-on-exec) while this object lives

    bool refused() const { return named && program.isEmpty(); }
};

// The program variable names, as the calling process may start it (see above). The descriptor is
// inherited by the children started while the result lives: keep it until they have started.
EnvironmentProgram programFromEnvironment(const char* variable);

} // namespace orvane::platform
