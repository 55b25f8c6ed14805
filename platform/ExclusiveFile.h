#pragma once

#include <QByteArray>
#include <QString>

namespace orvane::platform {

// Puts a new file holding bytes at path, only when nothing is there: not a file, not a symbolic
// link (dangling or not). The bytes go to a fresh temporary file in the same folder (O_EXCL,
// O_NOFOLLOW, mode 0644, synced), which is then hard-linked to path, so readers see the whole file
// or none and nothing is ever written through a link. False with errno in errorNumber otherwise
// (EEXIST when something is at path).
bool createFileExclusively(const QString& path, const QByteArray& bytes, int* errorNumber = nullptr);

} // namespace orvane::platform
