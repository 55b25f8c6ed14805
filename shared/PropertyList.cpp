#include "PropertyList.h"

#include <QFile>
#include <QFileInfo>

#include "SafeFiles.h"
#include "TimeZones.h"

#include <plist/plist.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace orvane::plist {
namespace {

// 1 January 2001 00:00 UTC in Unix seconds.
constexpr qint64 kReferenceEpoch = 978307200;

struct PlistDeleter {
    void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
using Node = std::unique_ptr<void, PlistDeleter>;

constexpr int kMaxDepth = kMaxNestingDepth;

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

QVariant toVariant(plist_t node, int depth);

// libplist reads a key only as a C string (plist_get_string_ptr gives nothing for a key node) and
// asserts when the key's length and its C-string length differ, so a key holding a NUL would abort
// the program: withinBounds refuses every document with such a key, in both encodings, before
// libplist parses it. The iteration asks for the value alone and takes its key node from it.
QVariant dictionaryToVariant(plist_t node, int depth)
{
    QVariantMap map;
    plist_dict_iter iter = nullptr;
    plist_dict_new_iter(node, &iter);
    for (;;) {
        plist_t value = nullptr;
        plist_dict_next_item(node, iter, nullptr, &value);
        if (!value)
            break;
        const plist_t keyNode = plist_dict_item_get_key(value);
        if (plist_get_node_type(keyNode) != PLIST_KEY)
            continue;
        char* key = nullptr;
        plist_get_key_val(keyNode, &key);
        map.insert(QString::fromUtf8(key ? key : ""), toVariant(value, depth + 1));
        free(key);
    }
    free(iter);
    return map;
}

QVariant toVariant(plist_t node, int depth)
{
    // libplist's parsers recurse once per level and bound nothing: readBytes hands them only
    // documents whose nesting was measured first (withinBounds). This keeps the conversion
    // bounded on its own as well.
    if (!node || depth > kMaxDepth)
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
        return value ? QString::fromUtf8(value, qsizetype(length)) : QString();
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
            list.append(toVariant(plist_array_get_item(node, i), depth + 1));
        return list;
    }
    case PLIST_DICT:
        return dictionaryToVariant(node, depth);
    default:
        return {};
    }
}

bool looksLikePlist(const QByteArray& bytes)
{
    if (bytes.startsWith("bplist00"))
        return true;
    // libplist's XML parser accepts some text that is no property list at all; require the
    // document element. XML cannot carry a NUL anywhere; libplist keeps one inside a string or
    // key and then fails its own assertions on it.
    return bytes.contains("<plist") && !bytes.contains('\0');
}

// ---- bounds measured before libplist sees a document

// The nesting depth of an XML document's elements, measured without recursion; -1 when a
// comment, section or tag never ends. Markup declarations, comments, CDATA sections and
// processing instructions nest nothing.
int xmlElementDepth(const QByteArray& bytes)
{
    const char* p = bytes.constData();
    const char* const end = p + bytes.size();
    const auto skipPast = [&](const char* from, const char* token) -> const char* {
        const qsizetype at = QByteArrayView(from, end - from).indexOf(QByteArrayView(token));
        return at < 0 ? nullptr : from + at + qstrlen(token);
    };
    int depth = 0, deepest = 0;
    while (p < end) {
        const char* open = static_cast<const char*>(memchr(p, '<', size_t(end - p)));
        if (!open)
            break;
        const QByteArrayView rest(open, end - open);
        if (rest.startsWith("<!--")) {
            p = skipPast(open + 4, "-->");
        } else if (rest.startsWith("<![CDATA[")) {
            p = skipPast(open + 9, "]]>");
        } else if (rest.startsWith("<?")) {
            p = skipPast(open + 2, "?>");
        } else if (rest.startsWith("<!")) {
            // A document type declaration, with an internal subset in brackets at most.
            const char* q = open + 2;
            int brackets = 0;
            for (; q < end; ++q) {
                if (*q == '[')
                    ++brackets;
                else if (*q == ']')
                    --brackets;
                else if (*q == '>' && brackets <= 0)
                    break;
            }
            p = q < end ? q + 1 : nullptr;
        } else {
            // A start or end tag; quoted attribute values may hold '>'.
            const char* q = open + 1;
            char quote = 0;
            for (; q < end; ++q) {
                if (quote) {
                    if (*q == quote)
                        quote = 0;
                } else if (*q == '"' || *q == '\'') {
                    quote = *q;
                } else if (*q == '>') {
                    break;
                }
            }
            if (q >= end)
                return -1;
            if (open[1] == '/')
                --depth;
            else if (q[-1] != '/')
                deepest = std::max(deepest, ++depth);
            p = q + 1;
        }
        if (!p)
            return -1;
    }
    return deepest;
}

quint64 bigEndian(const uchar* p, int size)
{
    quint64 value = 0;
    for (int i = 0; i < size; ++i)
        value = (value << 8) | p[i];
    return value;
}

// Whether a binary string object's text (count bytes, or count big-endian UTF-16 units when wide)
// holds U+0000. Text with a NUL is refused in both encodings, as XML 1.0 cannot carry it at all:
// libplist keeps the NUL inside the string, asserts when a dictionary key holds one, and the XML
// writer could not write such a key or string back as it was read.
bool holdsNul(const uchar* text, quint64 count, bool wide)
{
    if (!wide)
        return memchr(text, 0, size_t(count)) != nullptr;
    for (quint64 i = 0; i < count; ++i)
        if (text[2 * i] == 0 && text[2 * i + 1] == 0)
            return true;
    return false;
}

// Walks a binary property list's object graph without recursion and measures the tree libplist
// would build from it: an object referred to twice is built twice, so a small file can stand for
// a huge tree. False when the graph is malformed, has a cycle, a string holding a NUL, or the tree
// is too deep or big.
bool binaryWithinBounds(const QByteArray& bytes)
{
    const auto* data = reinterpret_cast<const uchar*>(bytes.constData());
    const quint64 size = quint64(bytes.size());
    constexpr quint64 kHeader = 8, kTrailer = 32;
    if (size < kHeader + kTrailer + 1)
        return false;
    const uchar* trailer = data + size - kTrailer;
    const int offsetSize = trailer[6];
    const int referenceSize = trailer[7];
    const quint64 objectCount = bigEndian(trailer + 8, 8);
    const quint64 topObject = bigEndian(trailer + 16, 8);
    const quint64 tableOffset = bigEndian(trailer + 24, 8);
    if (offsetSize < 1 || offsetSize > 8 || referenceSize < 1 || referenceSize > 8 || objectCount == 0 ||
        objectCount > kMaxTreeNodes || topObject >= objectCount || tableOffset < kHeader ||
        tableOffset >= size - kTrailer || objectCount > (size - kTrailer - tableOffset) / quint64(offsetSize))
        return false;

    struct Object {
        quint64 firstReference = 0; // position of the first child reference
        quint64 children = 0;
        quint64 payload = 0; // bytes of text or data
    };
    // Reads the object header at index; false when it does not fit the file.
    const auto parse = [&](quint64 index, Object& object) {
        const quint64 offset = bigEndian(data + tableOffset + index * quint64(offsetSize), offsetSize);
        if (offset < kHeader || offset >= tableOffset)
            return false;
        const uchar marker = data[offset];
        const int type = marker >> 4;
        quint64 count = marker & 0x0f;
        quint64 position = offset + 1;
        const bool counted = type == 0x4 || type == 0x5 || type == 0x6 || type == 0x7 || type == 0xA ||
                             type == 0xB || type == 0xC || type == 0xD;
        if (counted && count == 0x0f) {
            if (position >= tableOffset || (data[position] >> 4) != 0x1)
                return false;
            const int countSize = 1 << (data[position] & 0x0f);
            if (countSize > 8 || position + 1 + quint64(countSize) > tableOffset)
                return false;
            count = bigEndian(data + position + 1, countSize);
            position += 1 + quint64(countSize);
        }
        object = {};
        switch (type) {
        case 0x4:
        case 0x5:
        case 0x7:
            object.payload = count;
            break;
        case 0x6:
            object.payload = count * 2;
            break;
        case 0xA:
        case 0xB:
        case 0xC:
            object.children = count;
            break;
        case 0xD:
            object.children = count * 2;
            break;
        default:
            break;
        }
        if (object.payload > tableOffset || object.children > tableOffset ||
            position + object.payload > tableOffset ||
            position + object.children * quint64(referenceSize) > tableOffset)
            return false;
        if ((type == 0x5 || type == 0x6 || type == 0x7) && holdsNul(data + position, count, type == 0x6))
            return false;
        object.firstReference = position;
        return true;
    };

    enum : quint8 { Unseen, Open, Done };
    std::vector<quint8> state(objectCount, Unseen);
    // Measured size of the tree below each finished object, saturating past the bounds.
    std::vector<quint32> nodes(objectCount, 0);
    std::vector<quint32> payload(objectCount, 0);
    std::vector<quint16> height(objectCount, 0); // levels below the object
    struct Frame {
        quint64 index;
        Object object;
        quint64 next = 0; // next child to visit
        quint64 nodes = 1;
        quint64 payload = 0;
        quint64 height = 0;
    };
    std::vector<Frame> stack;
    Frame root{topObject, {}};
    if (!parse(topObject, root.object))
        return false;
    root.payload = root.object.payload;
    state[topObject] = Open;
    stack.push_back(root);
    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (frame.next == frame.object.children) {
            if (frame.nodes > kMaxTreeNodes || frame.payload > kMaxTreePayload)
                return false;
            state[frame.index] = Done;
            nodes[frame.index] = quint32(frame.nodes);
            payload[frame.index] = quint32(frame.payload);
            height[frame.index] = quint16(frame.height);
            const Frame finished = frame;
            stack.pop_back();
            if (!stack.empty()) {
                stack.back().nodes += finished.nodes;
                stack.back().payload += finished.payload;
                stack.back().height = std::max(stack.back().height, finished.height + 1);
            }
            continue;
        }
        const quint64 child = bigEndian(
            data + frame.object.firstReference + frame.next * quint64(referenceSize), referenceSize);
        ++frame.next;
        if (child >= objectCount || state[child] == Open)
            return false;
        if (state[child] == Done) {
            // Built again here, at this depth.
            frame.nodes += nodes[child];
            frame.payload += payload[child];
            frame.height = std::max(frame.height, quint64(height[child]) + 1);
            if (frame.nodes > kMaxTreeNodes || frame.payload > kMaxTreePayload ||
                stack.size() + height[child] > size_t(kMaxDepth))
                return false;
            continue;
        }
        // A new object one level deeper: the root is depth 0, a container's children one more.
        if (stack.size() > size_t(kMaxDepth))
            return false;
        Frame next{child, {}};
        if (!parse(child, next.object))
            return false;
        next.payload = next.object.payload;
        state[child] = Open;
        stack.push_back(next);
    }
    return true;
}

// Whether libplist may be handed these bytes: bounded in size, depth and expanded tree.
bool withinBounds(const QByteArray& bytes)
{
    if (bytes.size() > kMaxFileBytes)
        return false;
    if (bytes.startsWith("bplist00"))
        return binaryWithinBounds(bytes);
    // The <plist> element holds the root value: one element more than the value's nesting.
    const int depth = xmlElementDepth(bytes);
    return depth >= 0 && depth <= kMaxDepth + 2;
}

} // namespace

ReadResult readBytes(const QByteArray& bytes)
{
    ReadResult result;
    if (bytes.isEmpty() || !looksLikePlist(bytes) || !withinBounds(bytes)) {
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
    result.value = toVariant(raw, 0);
    if (!result.value.isValid()) {
        result.error = ReadError::NotPlist;
        result.message = QStringLiteral("not a plist");
    }
    return result;
}

ReadResult readFile(const QString& path)
{
    ReadResult result;
    QFile file(path);
    if (!QFileInfo(path).exists()) { // a link to nothing included
        result.error = ReadError::Missing;
        result.message = QStringLiteral("could not read %1: no such file").arg(path);
        return result;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        result.error = ReadError::Unreadable;
        result.message = QStringLiteral("could not read %1: %2").arg(path, file.errorString());
        return result;
    }
    // Read one byte past the bound so that a larger file is recognised as such.
    const QByteArray bytes = file.read(kMaxFileBytes + 1);
    if (file.error() != QFileDevice::NoError) {
        result.error = ReadError::Unreadable;
        result.message = QStringLiteral("could not read %1: %2").arg(path, file.errorString());
        return result;
    }
    result = readBytes(bytes);
    if (!result.ok())
        result.message = QStringLiteral("%1 is not a plist").arg(path);
    return result;
}

DictionaryResult readDictionary(const QString& path)
{
    ReadResult read = readFile(path);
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

namespace {

// The XML encoding is written directly: the journal's tens of thousands of records make a
// round through libplist's node tree the dominant cost of a write. Text, numbers and dates go
// straight into the output buffer, without a temporary string per value.
class XmlEncoder {
public:
    explicit XmlEncoder(QByteArray& out)
        : out_(out), used_(out.size()), buffer_(out.data()), capacity_(out.size())
    {
    }
    ~XmlEncoder() { out_.truncate(used_); }

    bool value(const QVariant& value, int depth, QString* error);

private:
    // The buffer grows by doubling and is written through a plain pointer; its size is cut to
    // what was written at the end.
    char* reserve(qsizetype length)
    {
        if (used_ + length > capacity_) [[unlikely]]
            grow(length);
        return buffer_ + used_;
    }
    void grow(qsizetype length)
    {
        out_.resize(std::max(capacity_ * 2, used_ + length + 4096));
        buffer_ = out_.data();
        capacity_ = out_.size();
    }
    void raw(const char* text, qsizetype length)
    {
        memcpy(reserve(length), text, size_t(length));
        used_ += length;
    }
    template <qsizetype N> void literal(const char (&text)[N]) { raw(text, N - 1); }
    void tabs(int count);
    void escaped(const QString& text);
    template <typename Number> void number(Number value);
    void real(double value);
    bool date(const QDateTime& date, QString* error);

    QByteArray& out_;
    qsizetype used_;
    char* buffer_;
    qsizetype capacity_;
};

void XmlEncoder::tabs(int count)
{
    static constexpr char kTabs[] = "\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t";
    constexpr int kRun = sizeof kTabs - 1;
    for (; count > kRun; count -= kRun)
        raw(kTabs, kRun);
    raw(kTabs, count);
}

// Text is made fit for any XML 1.0 reader: control characters other than tab and line feed are
// left out, a carriage return is written as a character reference (a raw one reads back as a
// line feed), and the code points XML cannot carry at all (U+FFFE, U+FFFF, a surrogate without
// its partner) become U+FFFD.
void XmlEncoder::escaped(const QString& text)
{
    const char16_t* units = reinterpret_cast<const char16_t*>(text.constData());
    const qsizetype length = text.size();
    // At most five bytes per UTF-16 unit ("&#13;", "&amp;").
    char* const begin = reserve(length * 5);
    char* p = begin;
    const auto put = [&p](const char* text, int count) {
        memcpy(p, text, size_t(count));
        p += count;
    };
    const auto utf8 = [&p](char32_t c) {
        if (c < 0x800) {
            *p++ = char(0xC0 | (c >> 6));
        } else if (c < 0x10000) {
            *p++ = char(0xE0 | (c >> 12));
            *p++ = char(0x80 | ((c >> 6) & 0x3F));
        } else {
            *p++ = char(0xF0 | (c >> 18));
            *p++ = char(0x80 | ((c >> 12) & 0x3F));
            *p++ = char(0x80 | ((c >> 6) & 0x3F));
        }
        *p++ = char(0x80 | (c & 0x3F));
    };
    const auto plain = [](char16_t c) {
        return c >= 0x20 && c < 0x80 && c != u'&' && c != u'<' && c != u'>';
    };
    for (qsizetype i = 0; i < length; ++i) {
        const char16_t c = units[i];
        if (plain(c)) {
            *p++ = char(c); // most of any text
        } else if (c == u'&') {
            put("&amp;", 5);
        } else if (c == u'<') {
            put("&lt;", 4);
        } else if (c == u'>') {
            put("&gt;", 4);
        } else if (c < 0x20) {
            if (c == u'\t' || c == u'\n')
                *p++ = char(c);
            else if (c == u'\r')
                put("&#13;", 5);
        } else if (c < 0xD800 || (c > 0xDFFF && c < 0xFFFE)) {
            utf8(c);
        } else if (QChar::isHighSurrogate(c) && i + 1 < length && QChar::isLowSurrogate(units[i + 1])) {
            utf8(QChar::surrogateToUcs4(c, units[++i]));
        } else {
            utf8(QChar::ReplacementCharacter);
        }
    }
    used_ += p - begin;
}

template <typename Number> void XmlEncoder::number(Number value)
{
    char text[24];
    const auto [end, failure] = std::to_chars(text, text + sizeof text, value);
    raw(text, end - text);
}

// Seventeen significant digits give every double back exactly.
void XmlEncoder::real(double value)
{
    if (std::isnan(value)) {
        literal("nan");
    } else if (std::isinf(value)) {
        if (value > 0)
            literal("+infinity");
        else
            literal("-infinity");
    } else {
        char text[32];
        const auto [end, failure] =
            std::to_chars(text, text + sizeof text, value, std::chars_format::general, 17);
        raw(text, end - text);
    }
}

bool XmlEncoder::date(const QDateTime& date, QString* error)
{
    // Any date with a four-digit year: dates beyond libplist's 32-bit seconds (1933 to 2069) are
    // read back exactly all the same (see readDate). Whole seconds, as the format has them.
    using namespace std::chrono;
    // 0001-01-01T00:00:00Z and 9999-12-31T23:59:59.999Z in milliseconds since 1970.
    constexpr qint64 kFirst = -62135596800000, kLast = 253402300799999;
    const qint64 msecs = date.isValid() ? date.toMSecsSinceEpoch() : 0;
    if (!date.isValid() || msecs < kFirst || msecs > kLast) {
        if (error)
            *error = QStringLiteral("date %1 is out of range").arg(date.toString(Qt::ISODate));
        return false;
    }
    const sys_seconds seconds = floor<std::chrono::seconds>(sys_time<milliseconds>(milliseconds(msecs)));
    const sys_days day = floor<days>(seconds);
    const year_month_day ymd(day);
    const int year = int(ymd.year());
    const hh_mm_ss<std::chrono::seconds> time(seconds - day);
    char text[] = "0000-00-00T00:00:00Z";
    const auto two = [&text](int at, int value) {
        text[at] = char('0' + value / 10);
        text[at + 1] = char('0' + value % 10);
    };
    two(0, year / 100);
    two(2, year % 100);
    two(5, int(unsigned(ymd.month())));
    two(8, int(unsigned(ymd.day())));
    two(11, int(time.hours().count()));
    two(14, int(time.minutes().count()));
    two(17, int(time.seconds().count()));
    raw(text, sizeof text - 1);
    return true;
}

bool XmlEncoder::value(const QVariant& value, int depth, QString* error)
{
    if (depth > kMaxDepth) {
        if (error)
            *error = QStringLiteral("value nested too deeply");
        return false;
    }
    if (value.metaType() == QMetaType::fromType<EncodedElements>()) {
        const auto* encoded = static_cast<const EncodedElements*>(value.constData());
        if (encoded->depth != depth) {
            if (error)
                *error = QStringLiteral("elements encoded for depth %1 met at depth %2")
                             .arg(encoded->depth)
                             .arg(depth);
            return false;
        }
        raw(encoded->xml.constData(), encoded->xml.size());
        return true;
    }
    tabs(depth);
    switch (value.typeId()) {
    case QMetaType::Bool:
        if (value.toBool())
            literal("<true/>\n");
        else
            literal("<false/>\n");
        return true;
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::Char:
    case QMetaType::SChar:
        literal("<integer>");
        number(value.toLongLong());
        literal("</integer>\n");
        return true;
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
    case QMetaType::UShort:
    case QMetaType::UChar:
        // Values above the signed range are kept as they are: readers take them as unsigned.
        literal("<integer>");
        number(value.toULongLong());
        literal("</integer>\n");
        return true;
    case QMetaType::Double:
    case QMetaType::Float:
        literal("<real>");
        real(value.toDouble());
        literal("</real>\n");
        return true;
    case QMetaType::QString:
        literal("<string>");
        escaped(*static_cast<const QString*>(value.constData()));
        literal("</string>\n");
        return true;
    case QMetaType::QByteArray: {
        literal("<data>");
        const QByteArray base64 = static_cast<const QByteArray*>(value.constData())->toBase64();
        raw(base64.constData(), base64.size());
        literal("</data>\n");
        return true;
    }
    case QMetaType::QDateTime:
        literal("<date>");
        if (!date(*static_cast<const QDateTime*>(value.constData()), error))
            return false;
        literal("</date>\n");
        return true;
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        const QVariantList list = value.toList();
        if (list.isEmpty()) {
            literal("<array/>\n");
            return true;
        }
        literal("<array>\n");
        for (const QVariant& item : list)
            if (!this->value(item, depth + 1, error))
                return false;
        tabs(depth);
        literal("</array>\n");
        return true;
    }
    case QMetaType::QVariantMap: {
        const QVariantMap& map = *static_cast<const QVariantMap*>(value.constData());
        if (map.isEmpty()) {
            literal("<dict/>\n");
            return true;
        }
        literal("<dict>\n");
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            tabs(depth + 1);
            literal("<key>");
            escaped(it.key());
            literal("</key>\n");
            if (!this->value(it.value(), depth + 1, error))
                return false;
        }
        tabs(depth);
        literal("</dict>\n");
        return true;
    }
    default:
        if (error)
            *error = QStringLiteral("a value of type %1 has no property-list form")
                         .arg(QString::fromLatin1(value.typeName() ? value.typeName() : "invalid"));
        return false;
    }
}

} // namespace

std::optional<QByteArray> toXml(const QVariant& root, QString* error, qsizetype sizeHint)
{
    QByteArray out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                     "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                     "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                     "<plist version=\"1.0\">\n";
    out.reserve(std::max<qsizetype>(1 << 16, sizeHint));
    if (!XmlEncoder(out).value(root, 0, error))
        return std::nullopt;
    out += "</plist>\n";
    return out;
}

std::optional<EncodedElements> encodeElements(const QVariantList& values, int depth, QString* error)
{
    EncodedElements encoded{QByteArray(), depth};
    {
        XmlEncoder encoder(encoded.xml);
        for (const QVariant& value : values)
            if (!encoder.value(value, depth, error))
                return std::nullopt;
    }
    return encoded;
}

bool writeBytesAtomically(const QString& path, const QByteArray& bytes, QString* error)
{
    return platform::replaceFile(path, bytes, error);
}

bool writeFile(const QString& path, const QVariant& root, QString* error)
{
    const std::optional<QByteArray> xml = toXml(root, error);
    if (!xml)
        return false;
    return writeBytesAtomically(path, *xml, error);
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

namespace {
void describeInto(const QVariant& value, QString& out, int indent)
{
    const QString pad(indent * 4, QLatin1Char(' '));
    switch (value.typeId()) {
    case QMetaType::QVariantMap: {
        const QVariantMap map = value.toMap();
        out += QStringLiteral("{\n");
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            out += pad + QStringLiteral("    ") + it.key() + QStringLiteral(" = ");
            describeInto(it.value(), out, indent + 1);
            out += QStringLiteral(";\n");
        }
        out += pad + QLatin1Char('}');
        break;
    }
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        const QVariantList list = value.toList();
        out += QStringLiteral("(\n");
        for (qsizetype i = 0; i < list.size(); ++i) {
            out += pad + QStringLiteral("    ");
            describeInto(list.at(i), out, indent + 1);
            out += i + 1 < list.size() ? QStringLiteral(",\n") : QStringLiteral("\n");
        }
        out += pad + QLatin1Char(')');
        break;
    }
    case QMetaType::QString:
        out += QLatin1Char('"') + value.toString() + QLatin1Char('"');
        break;
    case QMetaType::QDateTime:
        out += value.toDateTime().toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss +0000"));
        break;
    case QMetaType::QByteArray:
        out += QLatin1Char('<') + QString::fromLatin1(value.toByteArray().toHex()) + QLatin1Char('>');
        break;
    default:
        if (value.metaType() == QMetaType::fromType<EncodedElements>())
            out += QString::fromUtf8(static_cast<const EncodedElements*>(value.constData())->xml).trimmed();
        else
            out += value.toString();
    }
}
} // namespace

QString describe(const QVariant& value)
{
    QString out;
    describeInto(value, out, 0);
    return out;
}

} // namespace orvane::plist
