// Writing a property list: the XML encoding of a Qt value tree, and the atomic replacement of a
// file with it.
#include "PropertyList.h"

#include "SafeFiles.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <utility>

namespace orvane::plist {
namespace {

// The XML encoding is written directly: the journal's tens of thousands of records make a
// round through libplist's node tree the dominant cost of a write. Text, numbers and dates go
// straight into the output buffer, without a temporary string per value.
class XmlEncoder {
public:
    // With pieces, each EncodedElements met is appended to them as a piece of its own, after what
    // was written before it; what follows starts a new buffer.
    explicit XmlEncoder(QByteArray& out, QList<QByteArray>* pieces = nullptr)
        : out_(out), pieces_(pieces), used_(out.size()), buffer_(out.data()), capacity_(out.size())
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

    void cutPiece(const QByteArray& shared)
    {
        out_.truncate(used_);
        pieces_->append(std::exchange(out_, QByteArray()));
        pieces_->append(shared);
        out_.resize(4096);
        used_ = 0;
        buffer_ = out_.data();
        capacity_ = out_.size();
    }

    QByteArray& out_;
    QList<QByteArray>* pieces_;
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
    if (depth > kMaxNestingDepth) {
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
        if (pieces_)
            cutPiece(encoded->xml);
        else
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

constexpr char kXmlHeader[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                              "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                              "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                              "<plist version=\"1.0\">\n";
constexpr char kXmlFooter[] = "</plist>\n";

} // namespace

std::optional<QByteArray> toXml(const QVariant& root, QString* error, qsizetype sizeHint)
{
    QByteArray out = kXmlHeader;
    out.reserve(std::max<qsizetype>(1 << 16, sizeHint));
    if (!XmlEncoder(out).value(root, 0, error))
        return std::nullopt;
    out += kXmlFooter;
    return out;
}

std::optional<QList<QByteArray>> toXmlPieces(const QVariant& root, QString* error)
{
    QList<QByteArray> pieces;
    QByteArray out = kXmlHeader;
    out.reserve(1 << 16);
    {
        XmlEncoder encoder(out, &pieces);
        if (!encoder.value(root, 0, error))
            return std::nullopt;
    }
    out += kXmlFooter;
    pieces.append(std::move(out));
    return pieces;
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

bool writePiecesAtomically(const QString& path, const QList<QByteArray>& pieces, QString* error)
{
    QList<QByteArrayView> views;
    views.reserve(pieces.size());
    for (const QByteArray& piece : pieces)
        views.append(piece);
    return platform::replaceFileWithPieces(path, views, error);
}

bool writeFile(const QString& path, const QVariant& root, QString* error)
{
    const std::optional<QByteArray> xml = toXml(root, error);
    if (!xml)
        return false;
    return writeBytesAtomically(path, *xml, error);
}

} // namespace orvane::plist
