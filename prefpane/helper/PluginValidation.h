#pragma once

#include "FirstLineRunner.h"
#include "UserIds.h"

#include <QByteArray>
#include <QString>

#include <chrono>

// The privileged helper's validation run of a plug-in: the helper reads the descriptor itself and
// runs only a trusted program inside the plug-ins folder with "-T".
namespace orvane::prefpane {

// A plug-in answers with one line: a whole number (0 = the settings are good), a comma, a message.
struct ValidationOutcome {
    int code = -2;
    QString message;
    bool succeeded() const { return code == 0; }
};

// Codes of the runs that produced no valid answer (the plug-ins' own codes are 0 and up).
inline constexpr int kValidationNotRun = -1;
inline constexpr int kValidationSilent = -2;
inline constexpr int kValidationTimedOut = -3;
inline constexpr int kValidationUnreadable = -4;

inline constexpr const char* kErrorRunningPlugin = "Error running plugin";
inline constexpr const char* kDidNotAnswerInTime = "The plug-in did not answer in time.";

// The whole line must be "<integer>,<message>"; anything else (a traceback, a bare word) is a failure
// whose message is the line itself.
ValidationOutcome interpretValidationLine(const QByteArray& line);
ValidationOutcome interpretFirstLine(const platform::FirstLineResult& result);

struct ValidationSetup {
    QString pluginsFolder;
    std::chrono::milliseconds limit{60000};
    platform::UserId trustedOwner = 0; // descriptors, programs and their folders belong to this user
};

// Why a validation run was refused; empty when it may run.
struct ValidationRequestCheck {
    QString refusal;
    QString program;
    QStringList arguments;
};

// Checks a plug-in's file name ("sub/probe": the descriptor's path under the plug-ins folder without
// ".plist"), reads its descriptor and builds the run: refused when the name leaves the folder, the
// descriptor or the program is not a regular file owned by the trusted user and writable by it alone
// (folders on the way included), or the program is not inside the plug-ins folder.
ValidationRequestCheck prepareValidation(const QString& fileName, const ValidationSetup& setup);

// True when path lies below the plug-ins folder, every folder from "/" down to it passes the
// trusted-folder rule (TrustedFolders.h, owner trusted besides root) and path itself is no link,
// belongs to root or owner and is writable by nobody else.
bool isTrustedPath(const QString& path, const QString& pluginsFolder, platform::UserId owner);

} // namespace orvane::prefpane
