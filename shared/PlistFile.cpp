/*
 * Turns a path into a parsed value in two steps: loadFile maps the outcome of the bounded read and
 * of readBytes to a ReadError, and loadDictionary adds the check of the root's type.
 */
#include "PlistFile.h"

#include "SafeFiles.h"

namespace orvane::plist {

ReadResult loadFile(const QString& path)
{
    platform::BoundedRead file = platform::readBoundedFile(path, kMaxFileBytes);
    if (!file.bytes) {
        ReadResult result;
        result.error =
            file.problem == platform::FileProblem::Missing ? ReadError::Missing : ReadError::Unreadable;
        result.message = file.message;
        return result;
    }
    ReadResult result = readBytes(*file.bytes);
    // readBytes sees only bytes and cannot name the file, while PreferenceStore::synchronize logs
    // this message without adding the path.
    if (!result.ok())
        result.message = QStringLiteral("%1 is not a plist").arg(path);
    return result;
}

DictionaryResult loadDictionary(const QString& path)
{
    const ReadResult read = loadFile(path);
    DictionaryResult result;
    result.error = read.error;
    result.message = read.message;
    if (!read.ok())
        return result;
    if (read.value.typeId() != QMetaType::QVariantMap) {
        result.error = ReadError::NotPlist;
        result.message = QStringLiteral("%1 does not hold a dictionary").arg(path);
        return result;
    }
    result.value = read.value.toMap();
    return result;
}

} // namespace orvane::plist
