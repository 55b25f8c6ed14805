#pragma once

#include <QString>

namespace orvane::platform {

// A login session as the login manager (logind, on the system bus) knows it, and the display its
// programs show on. A program started by the user's service manager belongs to no session itself:
// it counts as part of the user's session on its X display where logind knows one, else of its
// user's graphical ("display") session, as logind's "auto" does.
struct LoginSession {
    QString objectPath; // logind's object for the session; empty when logind does not know one
    QString id;         // logind's name for it ("3", "c2"); empty likewise
    QString display;    // $WAYLAND_DISPLAY, else $DISPLAY, of the process; empty when neither is set

    // This process: logind's session of this process, else the one $XDG_SESSION_ID names, else the
    // user's session on its X display, else its user's display session.
    static LoginSession ofThisProcess();
    // Another process of this user: its own session, else the user's session on its X display, else
    // its user's display session; its display from its environment.
    static LoginSession ofProcess(qint64 pid);
    // The session this user's service manager runs its programs for when nothing tells their display:
    // the user's display session as logind names it; no display known. Empty when logind does not say.
    static LoginSession ofUserServices();

    // Whether two are one session: by logind's id when both have one, else by display when both have
    // one; true when nothing tells them apart.
    bool isSameAs(const LoginSession& other) const;

    // A name for this session's files: the id, else the display, else empty; characters other than
    // letters, digits, ".", "_" and "-" become "_".
    QString name() const;
};

} // namespace orvane::platform
