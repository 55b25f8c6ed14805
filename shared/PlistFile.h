#pragma once

#include "PropertyList.h"

// Property-list files as every program reads them: through the platform's bounded reader
// (SafeFiles.h), so a FIFO, a device or a folder planted at the path is refused without blocking,
// and a file larger than kMaxFileBytes is refused by its size before a byte of it is read. Both
// are Unreadable; a missing file (a link to nothing included) is Missing.
namespace orvane::plist {

ReadResult loadFile(const QString& path);

// A file whose root must be a dictionary; any other root is reported as NotPlist.
DictionaryResult loadDictionary(const QString& path);

} // namespace orvane::plist
