#pragma once

// Property lists made by hand, for the tests of every reader: binary documents object by object,
// documents nested to any depth, and raw NUL bytes where XML cannot have them.

#include <QByteArray>
#include <QString>
#include <QVariantMap>

#include <vector>

namespace hostile {

inline void appendBigEndian(QByteArray& out, quint64 value, int size)
{
    for (int i = size - 1; i >= 0; --i)
        out.append(char((value >> (8 * i)) & 0xff));
}

// A binary property list of the given encoded objects (references and offsets 4 bytes wide).
inline QByteArray binaryPlist(const std::vector<QByteArray>& objects, quint64 top = 0)
{
    QByteArray out("bplist00");
    std::vector<quint64> offsets;
    for (const QByteArray& object : objects) {
        offsets.push_back(quint64(out.size()));
        out += object;
    }
    const quint64 table = quint64(out.size());
    for (quint64 offset : offsets)
        appendBigEndian(out, offset, 4);
    out += QByteArray(6, '\0');
    out += char(4); // offset size
    out += char(4); // reference size
    appendBigEndian(out, objects.size(), 8);
    appendBigEndian(out, top, 8);
    appendBigEndian(out, table, 8);
    return out;
}

inline QByteArray binaryArray(const std::vector<quint32>& references)
{
    QByteArray out;
    if (references.size() < 15) {
        out += char(0xA0 | references.size());
    } else {
        out += char(0xAF);
        out += char(0x12);
        appendBigEndian(out, references.size(), 4);
    }
    for (quint32 reference : references)
        appendBigEndian(out, reference, 4);
    return out;
}

inline QByteArray binaryString(const QByteArray& text)
{
    return char(0x50 | text.size()) + text;
}

// A string object as the binary encoding stores text with a character beyond ASCII: UTF-16 units,
// big-endian.
inline QByteArray binaryUtf16String(const QString& text)
{
    QByteArray out;
    if (text.size() < 15) {
        out += char(0x60 | text.size());
    } else {
        out += char(0x6F);
        out += char(0x12);
        appendBigEndian(out, quint64(text.size()), 4);
    }
    for (const QChar c : text)
        appendBigEndian(out, c.unicode(), 2);
    return out;
}

inline QByteArray binaryDictionary(const std::vector<quint32>& keys, const std::vector<quint32>& values)
{
    QByteArray out(1, char(0xD0 | keys.size()));
    for (quint32 reference : keys)
        appendBigEndian(out, reference, 4);
    for (quint32 reference : values)
        appendBigEndian(out, reference, 4);
    return out;
}

// A dictionary of strings and dictionaries (fewer than 15 entries each) in the binary encoding, text
// stored as ASCII where it is ASCII and as UTF-16 otherwise; a NUL is kept wherever it is.
inline QByteArray binaryOf(const QVariantMap& map)
{
    std::vector<QByteArray> objects;
    const auto text = [&objects](const QString& value) {
        bool ascii = true;
        for (const QChar c : value)
            ascii = ascii && c.unicode() < 0x80;
        objects.push_back(ascii ? binaryString(value.toLatin1()) : binaryUtf16String(value));
        return quint32(objects.size() - 1);
    };
    const auto add = [&](const auto& self, const QVariantMap& dictionary) -> quint32 {
        const quint32 at = quint32(objects.size());
        objects.emplace_back();
        std::vector<quint32> keys, values;
        for (auto it = dictionary.cbegin(); it != dictionary.cend(); ++it) {
            keys.push_back(text(it.key()));
            values.push_back(it.value().typeId() == QMetaType::QVariantMap ? self(self, it.value().toMap())
                                                                           : text(it.value().toString()));
        }
        objects[at] = binaryDictionary(keys, values);
        return at;
    };
    add(add, map);
    return binaryPlist(objects);
}

// The same dictionary as XML, its text written as it is: a NUL stays a raw NUL byte.
inline QByteArray xmlOf(const QVariantMap& map)
{
    const auto add = [](const auto& self, const QVariantMap& dictionary) -> QByteArray {
        QByteArray out = "<dict>";
        for (auto it = dictionary.cbegin(); it != dictionary.cend(); ++it) {
            out += "<key>" + it.key().toUtf8() + "</key>";
            out += it.value().typeId() == QMetaType::QVariantMap
                       ? self(self, it.value().toMap())
                       : "<string>" + it.value().toString().toUtf8() + "</string>";
        }
        return out + "</dict>";
    };
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">" + add(add, map) +
           "</plist>\n";
}

// count arrays, each holding the next; the innermost is empty.
inline QByteArray nestedBinary(int count)
{
    std::vector<QByteArray> objects;
    objects.reserve(size_t(count));
    for (int i = 0; i + 1 < count; ++i)
        objects.push_back(binaryArray({quint32(i + 1)}));
    objects.push_back(binaryArray({}));
    return binaryPlist(objects);
}

inline QByteArray nestedXml(int count, const QByteArray& open = "<array>",
                            const QByteArray& close = "</array>")
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">" + open.repeated(count) +
           close.repeated(count) + "</plist>\n";
}

// text with each '@' made a NUL byte.
inline QByteArray withNul(QByteArray text)
{
    return text.replace('@', '\0');
}

} // namespace hostile
