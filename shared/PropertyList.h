#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QVariant>

#include <optional>

// Property lists as Qt value trees: dictionaries are QVariantMap (keys kept exactly), arrays
// QVariantList, strings QString, integers qint64 (quint64 above the signed range), reals double,
// booleans bool, dates QDateTime in UTC and data QByteArray. Reads accept the XML and the binary
// encodings; writes produce XML and replace the target atomically.
namespace orvane::plist {

enum class ReadError {
    None,
    Missing,    // the file does not exist
    Unreadable, // it exists but cannot be read
    NotPlist,   // it was read but does not hold a property list (or not of the wanted shape)
};

struct ReadResult {
    QVariant value;
    ReadError error = ReadError::None;
    QString message; // for the log: "could not read …", "not a plist …"

    bool ok() const { return error == ReadError::None; }
};

ReadResult readBytes(const QByteArray& bytes);
ReadResult readFile(const QString& path);

// A file whose root must be a dictionary; any other root is reported as NotPlist.
struct DictionaryResult {
    QVariantMap value;
    ReadError error = ReadError::None;
    QString message;

    bool ok() const { return error == ReadError::None; }
};
DictionaryResult readDictionary(const QString& path);

// XML encoding of a value tree; nothing when the tree holds a value no property list can carry.
std::optional<QByteArray> toXml(const QVariant& root, QString* error = nullptr);

// Writes root as an XML property list through a temporary file in the target's folder that is
// flushed and renamed over the target: the target is the old file or the new one, never torn.
bool writeFile(const QString& path, const QVariant& root, QString* error = nullptr);

// Replaces path atomically with bytes (same guarantee as writeFile).
bool writeBytesAtomically(const QString& path, const QByteArray& bytes, QString* error = nullptr);

// Property-list dates count seconds from 1 January 2001 00:00 UTC.
double toReferenceSeconds(const QDateTime& date);
QDateTime fromReferenceSeconds(double seconds);

// Readable one-value-per-line rendering, for log lines.
QString describe(const QVariant& value);

} // namespace orvane::plist
