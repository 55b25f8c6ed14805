#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QVariant>

#include <optional>

// Property lists as Qt value trees: dictionaries are QVariantMap (keys kept exactly), arrays
// QVariantList, strings QString, integers qint64 (quint64 above the signed range), reals double,
// booleans bool, dates QDateTime in UTC and data QByteArray. Reads accept the XML and the binary
// encodings; writes produce XML and replace the target atomically, never through a link.
namespace orvane::plist {

// What a read accepts. libplist recurses once per nesting level and builds an object once per
// reference to it, so documents are measured before they reach it: deeper or bigger ones are
// reported as not a property list. Writes refuse values nested deeper than the same depth.
constexpr int kMaxNestingDepth = 256;                  // containers inside the root value
constexpr qint64 kMaxFileBytes = 64 * 1024 * 1024;     // bytes of a file or document
constexpr quint64 kMaxTreeNodes = 4'000'000;           // values in the tree a document expands to
constexpr quint64 kMaxTreePayload = 256 * 1024 * 1024; // bytes of text and data in that tree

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

// A document with a NUL in any string or key, or with a key that the XML encoding cannot carry as
// it is (a control character other than tab, line feed and carriage return, U+FFFE, U+FFFF), is
// NotPlist in either encoding: it could not be written back as it was read.
ReadResult readBytes(const QByteArray& bytes);

// A document whose root must be a dictionary (files: plist::loadDictionary in PlistFile.h, the one
// way a program reads a property-list file); any other root is reported as NotPlist.
struct DictionaryResult {
    QVariantMap value;
    ReadError error = ReadError::None;
    QString message;

    bool ok() const { return error == ReadError::None; }
};

// XML encoding of a value tree; nothing when the tree holds a value no property list can carry.
// sizeHint, when known, is about the size of the result: the buffer then grows once at most.
std::optional<QByteArray> toXml(const QVariant& root, QString* error = nullptr, qsizetype sizeHint = 0);

// The same document as pieces whose concatenation is what toXml gives: the XML of each
// EncodedElements in the tree is a piece of its own, shared rather than copied, so a document made
// mostly of them is written out (writePiecesAtomically) without a second copy of it in memory.
std::optional<QList<QByteArray>> toXmlPieces(const QVariant& root, QString* error = nullptr);

// Array elements already in their XML form, for a writer that keeps most of a big document the same
// from one write to the next: inside an array of a tree given to toXml, one of these stands for the
// elements it holds and is copied as it stands. It is only valid at the depth it was encoded for
// (the root value is depth 0); elsewhere the encoding fails.
struct EncodedElements {
    QByteArray xml;
    int depth = 0;
};
// The elements of values encoded for an array at depth (the depth of the elements themselves);
// nothing when one of them holds a value no property list can carry.
std::optional<EncodedElements> encodeElements(const QVariantList& values, int depth,
                                              QString* error = nullptr);

// Writes root as an XML property list through a temporary file in the target's folder that is
// synced and renamed over the target: the target is the old file or the new one, never torn.
// False, with the reason in error, when anything fails (a full disk included); the old file is
// then left byte-identical. A link at path is replaced by the file, its target never written.
// The file ends with mode 0644. Text XML cannot carry is replaced (see appendEscaped).
bool writeFile(const QString& path, const QVariant& root, QString* error = nullptr);

// Replaces path atomically with bytes (same guarantee as writeFile).
bool writeBytesAtomically(const QString& path, const QByteArray& bytes, QString* error = nullptr);

// Replaces path atomically with the pieces one after the other (same guarantee as writeFile).
bool writePiecesAtomically(const QString& path, const QList<QByteArray>& pieces, QString* error = nullptr);

// Property-list dates count seconds from 1 January 2001 00:00 UTC.
double toReferenceSeconds(const QDateTime& date);
QDateTime fromReferenceSeconds(double seconds);

// Readable one-value-per-line rendering, for log lines.
QString describe(const QVariant& value);

} // namespace orvane::plist

Q_DECLARE_METATYPE(orvane::plist::EncodedElements)
