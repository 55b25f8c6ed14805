/*
 * Loads client settings and answers questions about them. Only the read touches the disk; it
 * yields either a dictionary or a problem with a message. The other two functions work on
 * dictionaries already loaded, choosing which file to show and which identifier names the machine.
 */
#include "ClientSettings.h"

#include "PlistFile.h"
#include "PropertyList.h"

namespace orvane::clientsettings {

ReadResult read(const QString& path)
{
    const plist::ReadResult file = plist::loadFile(path);
    ReadResult result;
    if (!file.ok()) {
        result.message = file.message;
        // Every load error but NotPlist is reported as Unreadable.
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

HeaderSource headerSource(const std::optional<QVariantMap>& main, const std::optional<QVariantMap>& backup)
{
    // An empty dictionary counts the same as a file that could not be read, so the backup gets its
    // turn.
    if (main && !main->isEmpty())
        return HeaderSource::Main;
    if (backup && !backup->isEmpty())
        return HeaderSource::Backup;
    return HeaderSource::Neither;
}

std::optional<QString> machineIdentifier(const QVariantMap& settings)
{
    // The order is the precedence, and the first key present ends the search: KeldorID 42 or ""
    // beside ClientID "abc" gives nothing.
    for (const char* key : {kKeldorID, kClientID}) {
        const QVariant value = settings.value(QLatin1String(key));
        if (value.isValid())
            return value.typeId() == QMetaType::QString && !value.toString().isEmpty()
                       ? std::optional<QString>(value.toString())
                       : std::nullopt;
    }
    return std::nullopt;
}

} // namespace orvane::clientsettings
