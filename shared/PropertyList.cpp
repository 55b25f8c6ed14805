// Reading a property list: the bytes of a file or a message, measured first (PropertyListBounds),
// parsed by libplist and turned into a Qt value tree, its dates counted from the reference date.
#include "PropertyList.h"
#include "PropertyListBounds.h"

#include "TimeZones.h"

#include <plist/plist.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

namespace orvane::plist {
namespace {

// 1 January 2001 00:00 UTC in Unix seconds.
constexpr qint64 kReferenceEpoch = 978307200;

struct PlistDeleter {
    void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
using Node = std::unique_ptr<void, PlistDeleter>;

QByteArray nodeAsXml(plist_t node)
{
    Node copy(plist_copy(node));
    char* xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(copy.get(), &xml, &length);
    const QByteArray text(xml ? xml : "", xml ? qsizetype(length) : 0);
    free(xml);
    return text;
}

// libplist 2.2 keeps date seconds as a 32-bit count: beyond about 1933 to 2069 it hands out the
// lowest count instead, while its own XML writer still prints the true date. Such a date is
// recovered from that text, so a file read and written again keeps it.
QDateTime readDate(plist_t node)
{
    int32_t seconds = 0, microseconds = 0;
    plist_get_date_val(node, &seconds, &microseconds);
    if (seconds != std::numeric_limits<int32_t>::min())
        return fromReferenceSeconds(double(seconds) + double(microseconds) / 1e6);
    const QByteArray xml = nodeAsXml(node);
    const qsizetype start = xml.indexOf("<date>");
    const qsizetype end = xml.indexOf("</date>");
    if (start < 0 || end < start)
        return {};
    QDateTime date =
        QDateTime::fromString(QString::fromLatin1(xml.mid(start + 6, end - start - 6)), Qt::ISODate);
    return date.isValid() ? date.toUTC() : date;
}

// libplist keeps integers as 64 raw bits and tells a negative number from one above the signed
// range only in its XML output.
QVariant readInteger(plist_t node)
{
    uint64_t value = 0;
    plist_get_uint_val(node, &value);
    if (value <= uint64_t(std::numeric_limits<qint64>::max()) || nodeAsXml(node).contains("<integer>-"))
        return qint64(value);
    return quint64(value);
}

// Text as libplist holds it, in UTF-8. QString::fromUtf8 skips a byte-order mark at the start, which
// in a property list is the text's own first character (U+FEFF): it is kept.
QString textOf(const char* utf8, qsizetype length)
{
    qsizetype marks = 0;
    while (length - 3 * marks >= 3 && memcmp(utf8 + 3 * marks, "\xEF\xBB\xBF", 3) == 0)
        ++marks;
    if (marks == 0)
        return QString::fromUtf8(utf8, length);
    return QString(marks, QChar(0xFEFF)) + QString::fromUtf8(utf8 + 3 * marks, length - 3 * marks);
}

// Whether the XML encoding carries a key as it is. The writer leaves out the control characters
// XML 1.0 cannot hold and replaces the code points it cannot hold at all, which would change the
// key and could make two keys one: such a document is refused as a NUL is.
bool xmlCarries(const QString& key)
{
    const qsizetype length = key.size();
    for (qsizetype i = 0; i < length; ++i) {
        const char16_t c = key.at(i).unicode();
        if (c < 0x20 ? c != u'\t' && c != u'\n' && c != u'\r' : c == 0xFFFE || c == 0xFFFF)
            return false;
        if (QChar::isHighSurrogate(c) && i + 1 < length && QChar::isLowSurrogate(key.at(i + 1).unicode()))
            ++i;
        else if (QChar::isSurrogate(c))
            return false;
    }
    return true;
}

// The value tree of a parsed document; refused when a key cannot be written back as it was read.
struct Converter {
    bool refused = false;

    QVariant convert(plist_t node, int depth);
    QVariant dictionary(plist_t node, int depth);
};

// libplist reads a key only as a C string (plist_get_string_ptr gives nothing for a key node) and
// asserts when the key's length and its C-string length differ, so a key holding a NUL would abort
// the program: bounds::mayParse refuses every document with such a key, in both encodings, before
// libplist parses it. The iteration asks for the value alone and takes its key node from it.
QVariant Converter::dictionary(plist_t node, int depth)
{
    QVariantMap map;
    plist_dict_iter iter = nullptr;
    plist_dict_new_iter(node, &iter);
    for (;;) {
        plist_t item = nullptr;
        plist_dict_next_item(node, iter, nullptr, &item);
        if (!item)
            break;
        const plist_t keyNode = plist_dict_item_get_key(item);
        if (plist_get_node_type(keyNode) != PLIST_KEY)
            continue;
        char* text = nullptr;
        plist_get_key_val(keyNode, &text);
        const QString key = text ? textOf(text, qsizetype(strlen(text))) : QString();
        free(text);
        if (!xmlCarries(key)) {
            refused = true;
            break;
        }
        map.insert(key, convert(item, depth + 1));
    }
    free(iter);
    return map;
}

QVariant Converter::convert(plist_t node, int depth)
{
    // libplist's parsers recurse once per level and bound nothing: readBytes hands them only
    // documents whose nesting was measured first (bounds::mayParse). This keeps the conversion
    // bounded on its own as well.
    if (!node || depth > kMaxNestingDepth)
        return {};
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t value = 0;
        plist_get_bool_val(node, &value);
        return bool(value);
    }
    case PLIST_UINT:
        return readInteger(node);
    case PLIST_UID: {
        uint64_t value = 0;
        plist_get_uid_val(node, &value);
        return quint64(value);
    }
    case PLIST_REAL: {
        double value = 0;
        plist_get_real_val(node, &value);
        return value;
    }
    case PLIST_STRING:
    case PLIST_KEY: {
        // Read with its length: libplist asserts when a string's length and its C-string length
        // differ, and a string holding a NUL would abort the program.
        uint64_t length = 0;
        const char* value = plist_get_string_ptr(node, &length);
        return value ? textOf(value, qsizetype(length)) : QString();
    }
    case PLIST_DATA: {
        char* value = nullptr;
        uint64_t length = 0;
        plist_get_data_val(node, &value, &length);
        QByteArray data(value ? value : "", qsizetype(length));
        free(value);
        return data;
    }
    case PLIST_DATE:
        return readDate(node);
    case PLIST_ARRAY: {
        QVariantList list;
        const uint32_t count = plist_array_get_size(node);
        list.reserve(count);
        for (uint32_t i = 0; i < count; ++i)
            list.append(convert(plist_array_get_item(node, i), depth + 1));
        return list;
    }
    case PLIST_DICT:
        return dictionary(node, depth);
    default:
        return {};
    }
}

} // namespace

ReadResult readBytes(const QByteArray& bytes)
{
    ReadResult result;
    if (bytes.isEmpty() || !bounds::mayParse(bytes)) {
        result.error = ReadError::NotPlist;
        result.message = QStringLiteral("not a plist");
        return result;
    }
    plist_t raw = nullptr;
#ifdef ORVANE_PLIST_2_3
    plist_from_memory(bytes.constData(), uint32_t(bytes.size()), &raw, nullptr);
#else
    plist_from_memory(bytes.constData(), uint32_t(bytes.size()), &raw);
#endif
    Node root(raw);
    if (!root) {
        result.error = ReadError::NotPlist;
        result.message = QStringLiteral("not a plist");
        return result;
    }
    Converter converter;
    result.value = converter.convert(raw, 0);
    if (converter.refused || !result.value.isValid()) {
        result.error = ReadError::NotPlist;
        result.message = QStringLiteral("not a plist");
    }
    return result;
}

double toReferenceSeconds(const QDateTime& date)
{
    return double(date.toMSecsSinceEpoch() - kReferenceEpoch * 1000) / 1000.0;
}

QDateTime fromReferenceSeconds(double seconds)
{
    const auto msecs = qint64(std::llround(seconds * 1000.0)) + kReferenceEpoch * 1000;
    return QDateTime::fromMSecsSinceEpoch(msecs, orvane::kUtc);
}

} // namespace orvane::plist
