#include "ClientSettings.h"

#include "PropertyList.h"

namespace orvane::clientsettings {

ReadResult read(const QString& path)
{
    const plist::ReadResult file = plist::readFile(path);
    ReadResult result;
    if (!file.ok()) {
        result.message = file.message;
        result.problem = file.error == plist::ReadError::NotPlist ? ReadResult::Problem::NotPropertyList
                                                                  : ReadResult::Problem::Unreadable;
    } else if (file.value.typeId() != QMetaType::QVariantMap) {
        result.message = QStringLiteral("%1 does not hold a dictionary").arg(path);
        result.problem = ReadResult::Problem::NotDictionary;
        result.contents = file.value;
    } else {
        result.settings = file.value.toMap();
    }
    return result;
}

std::optional<QVariantMap> headerSource(const std::optional<QVariantMap>& main,
                                        const std::optional<QVariantMap>& backup)
{
    if (main && !main->isEmpty())
        return main;
    if (backup && !backup->isEmpty())
        return backup;
    return std::nullopt;
}

std::optional<QString> machineIdentifier(const QVariantMap& settings)
{
    for (const char* key : {kKeldorID, kClientID}) {
        const QVariant value = settings.value(QLatin1String(key));
        if (value.isValid())
            return value.typeId() == QMetaType::QString && !value.toString().isEmpty()
                       ? std::optional<QString>(value.toString())
                       : std::nullopt;
    }
    return std::nullopt;
}

bool boolValue(const QVariant& value, bool absent)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return value.toLongLong() != 0 || value.toULongLong() != 0;
    case QMetaType::Double:
        return value.toDouble() != 0.0;
    case QMetaType::QString: {
        const QString text = value.toString();
        qsizetype i = 0;
        while (i < text.size() && text[i].isSpace())
            ++i;
        if (i < text.size() && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-')))
            ++i;
        while (i < text.size() && text[i] == QLatin1Char('0'))
            ++i;
        if (i == text.size())
            return false;
        const QChar c = text[i];
        return c == QLatin1Char('Y') || c == QLatin1Char('y') || c == QLatin1Char('T') ||
               c == QLatin1Char('t') || (c >= QLatin1Char('1') && c <= QLatin1Char('9'));
    }
    default:
        return absent;
    }
}

bool flagDefaultingToTrue(const QVariantMap& settings, const char* key)
{
    return boolValue(settings.value(QLatin1String(key)), true);
}

} // namespace orvane::clientsettings
