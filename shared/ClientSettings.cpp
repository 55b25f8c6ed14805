#include "ClientSettings.h"

#include "PropertyList.h"

namespace orvane::clientsettings {

ReadResult read(const QString& path)
{
    const plist::DictionaryResult dictionary = plist::readDictionary(path);
    ReadResult result;
    if (dictionary.ok())
        result.settings = dictionary.value;
    else
        result.message = dictionary.message;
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

bool flagDefaultingToTrue(const QVariantMap& settings, const char* key)
{
    const QVariant value = settings.value(QLatin1String(key));
    if (value.typeId() == QMetaType::Bool || value.typeId() == QMetaType::LongLong)
        return value.toBool();
    return true;
}

} // namespace orvane::clientsettings
