// The readable rendering of a value tree for log lines, one value per line in the old text form of
// property lists ({ key = value; }, ( item, item ), <hex data>).
#include "PropertyList.h"

namespace orvane::plist {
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
