#include "ClientDateText.h"

#include "PlistFile.h"
#include "PropertyList.h"

#include <QLocale>
#include <QTimeZone>

namespace orvane::prefpane {

QString clientDateText(const QDateTime& date)
{
    // Fixed patterns rather than the locale's "long"/"short" styles: those follow the CLDR data of
    // the Qt build, these read the same everywhere.
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    const QDateTime gmt = date.toTimeZone(QTimeZone::utc());
    return QStringLiteral("%1 at %2")
        .arg(english.toString(gmt.date(), QStringLiteral("dddd, MMMM d, yyyy")),
             english.toString(gmt.time(), QStringLiteral("h:mm AP")));
}

std::optional<QString> clientDateTextFromFile(const QString& path, const char* key)
{
    const plist::DictionaryResult read = plist::loadDictionary(path);
    if (!read.ok())
        return std::nullopt;
    const QVariant value = read.value.value(QString::fromLatin1(key));
    if (value.typeId() != QMetaType::QDateTime || !value.toDateTime().isValid())
        return std::nullopt;
    return clientDateText(value.toDateTime());
}

} // namespace orvane::prefpane
