#include "PropertyList.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <plist/plist.h>

#include <cmath>
#include <cstdio>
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

QVariant toVariant(plist_t node, int depth);

QVariant dictionaryToVariant(plist_t node, int depth)
{
    QVariantMap map;
    plist_dict_iter iter = nullptr;
    plist_dict_new_iter(node, &iter);
    for (;;) {
        char* key = nullptr;
        plist_t value = nullptr;
        plist_dict_next_item(node, iter, &key, &value);
        if (!value) {
            free(key);
            break;
        }
        map.insert(QString::fromUtf8(key), toVariant(value, depth + 1));
        free(key);
    }
    free(iter);
    return map;
}

QVariant toVariant(plist_t node, int depth)
{
    // libplist's parsers bound nesting themselves; this keeps the conversion bounded as well.
    if (!node || depth > 512)
        return {};
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t value = 0;
        plist_get_bool_val(node, &value);
        return bool(value);
    }
    case PLIST_UINT: {
        // libplist keeps integers as 64 raw bits: negative numbers in two's complement.
        uint64_t value = 0;
        plist_get_uint_val(node, &value);
        return qint64(value);
    }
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
        char* value = nullptr;
        plist_get_string_val(node, &value);
        QString text = QString::fromUtf8(value ? value : "");
        free(value);
        return text;
    }
    case PLIST_DATA: {
        char* value = nullptr;
        uint64_t length = 0;
        plist_get_data_val(node, &value, &length);
        QByteArray data(value ? value : "", qsizetype(length));
        free(value);
        return data;
    }
    case PLIST_DATE: {
        int32_t seconds = 0, microseconds = 0;
        plist_get_date_val(node, &seconds, &microseconds);
        return fromReferenceSeconds(double(seconds) + double(microseconds) / 1e6);
    }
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
    // document element.
    return bytes.contains("<plist");
}

} // namespace

ReadResult readBytes(const QByteArray& bytes)
{
    ReadResult result;
    if (bytes.isEmpty() || bytes.size() > std::numeric_limits<uint32_t>::max() || !looksLikePlist(bytes)) {
        result.error = ReadError::NotPlist;
        result.message = QStringLiteral("not a plist");
        return result;
    }
    plist_t raw = nullptr;
    plist_from_memory(bytes.constData(), uint32_t(bytes.size()), &raw);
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
    if (!file.exists()) {
        result.error = ReadError::Missing;
        result.message = QStringLiteral("could not read %1: no such file").arg(path);
        return result;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        result.error = ReadError::Unreadable;
        result.message = QStringLiteral("could not read %1: %2").arg(path, file.errorString());
        return result;
    }
    const QByteArray bytes = file.readAll();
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
// round through libplist's node tree the dominant cost of a write.
void appendEscaped(QByteArray& out, const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    bool plain = true;
    for (const char c : utf8)
        if (c == '&' || c == '<' || c == '>' ||
            (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r'))
            plain = false;
    if (plain) {
        out += utf8;
        return;
    }
    for (const char c : utf8) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        default:
            // Characters XML 1.0 cannot carry at all are left out.
            if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r')
                break;
            out += c;
        }
    }
}

bool appendValue(QByteArray& out, const QVariant& value, int depth, QString* error)
{
    if (depth > 512) {
        if (error)
            *error = QStringLiteral("value nested too deeply");
        return false;
    }
    out.append(depth, '\t');
    switch (value.typeId()) {
    case QMetaType::Bool:
        out += value.toBool() ? "<true/>\n" : "<false/>\n";
        return true;
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::Char:
    case QMetaType::SChar:
        out += "<integer>";
        out += QByteArray::number(value.toLongLong());
        out += "</integer>\n";
        return true;
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
    case QMetaType::UShort:
    case QMetaType::UChar: {
        const quint64 unsignedValue = value.toULongLong();
        if (unsignedValue > quint64(std::numeric_limits<qint64>::max())) {
            if (error)
                *error = QStringLiteral("integer %1 is beyond the signed 64-bit range").arg(unsignedValue);
            return false;
        }
        out += "<integer>";
        out += QByteArray::number(unsignedValue);
        out += "</integer>\n";
        return true;
    }
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = value.toDouble();
        QByteArray text = std::isnan(d)   ? QByteArray("nan")
                          : std::isinf(d) ? QByteArray(d > 0 ? "+infinity" : "-infinity")
                                          : QByteArray::number(d, 'g', 17);
        out += "<real>";
        out += text;
        out += "</real>\n";
        return true;
    }
    case QMetaType::QString:
        out += "<string>";
        appendEscaped(out, value.toString());
        out += "</string>\n";
        return true;
    case QMetaType::QByteArray:
        out += "<data>";
        out += value.toByteArray().toBase64();
        out += "</data>\n";
        return true;
    case QMetaType::QDateTime: {
        const QDateTime date = value.toDateTime();
        const double seconds = std::floor(toReferenceSeconds(date));
        // Readers keep 32-bit seconds around 2001: roughly 1933 to 2069.
        if (!date.isValid() || seconds < double(std::numeric_limits<int32_t>::min()) ||
            seconds > double(std::numeric_limits<int32_t>::max())) {
            if (error)
                *error = QStringLiteral("date %1 is out of range").arg(date.toString(Qt::ISODate));
            return false;
        }
        const QDateTime utc = date.toUTC();
        const QDate day = utc.date();
        const QTime time = utc.time();
        char text[32];
        const int length = snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", day.year(),
                                    day.month(), day.day(), time.hour(), time.minute(), time.second());
        out += "<date>";
        out.append(text, length);
        out += "</date>\n";
        return true;
    }
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        const QVariantList list = value.toList();
        if (list.isEmpty()) {
            out += "<array/>\n";
            return true;
        }
        out += "<array>\n";
        for (const QVariant& item : list)
            if (!appendValue(out, item, depth + 1, error))
                return false;
        out.append(depth, '\t');
        out += "</array>\n";
        return true;
    }
    case QMetaType::QVariantMap: {
        const QVariantMap map = value.toMap();
        if (map.isEmpty()) {
            out += "<dict/>\n";
            return true;
        }
        out += "<dict>\n";
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            out.append(depth + 1, '\t');
            out += "<key>";
            appendEscaped(out, it.key());
            out += "</key>\n";
            if (!appendValue(out, it.value(), depth + 1, error))
                return false;
        }
        out.append(depth, '\t');
        out += "</dict>\n";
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

std::optional<QByteArray> toXml(const QVariant& root, QString* error)
{
    QByteArray out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                     "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                     "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                     "<plist version=\"1.0\">\n";
    out.reserve(1 << 16);
    if (!appendValue(out, root, 0, error))
        return std::nullopt;
    out += "</plist>\n";
    return out;
}

bool writeBytesAtomically(const QString& path, const QByteArray& bytes, QString* error)
{
    // QSaveFile writes a temporary file beside the target, flushes it to disk and renames it
    // over the target on commit; on any failure the temporary file is removed.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        if (error)
            *error = QStringLiteral("could not write %1: %2").arg(path, file.errorString());
        file.cancelWriting();
        return false;
    }
    return true;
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
    return QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC);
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
