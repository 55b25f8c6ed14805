#pragma once

#include <QStringList>

// The start of every program that may run as root and writes under the install root.
namespace orvane {

// Sets the file-creation mask to 022 (files 0644, folders 0755). Running as root, it then makes
// sure that no other user can change the folders the program writes into: each of them and
// every folder above it must, where it exists, pass the trusted-folder rule (TrustedFolders.h;
// the install root is the top, so a sticky folder such as /tmp may lie above it). Otherwise
// the reason is logged (and given in reason) and false returned: main then ends without checking.
bool prepareRootProgram(const QStringList& foldersWritten, QString* reason = nullptr);

// The same check for any user id: the first folder that fails, with the reason, or nothing.
QString unsafeFolder(const QStringList& foldersWritten);

} // namespace orvane
