#pragma once

#include <QLocale>
#include <QString>

// The tool's localizable strings (tables "Attributes" and "Main"). No translations ship, so a
// lookup gives the default text, or the key itself where no default is given.
inline QString localizedString(const QString& key, const char* /*table*/,
                               const QString& defaultText = QString())
{
    return defaultText.isEmpty() ? key : defaultText;
}

// Whether the first of the user's preferred languages is French (the report widens its name column).
inline bool preferredLocalizationIsFrench()
{
    const QStringList languages = QLocale::system().uiLanguages();
    return !languages.isEmpty() && languages.first().startsWith(QLatin1String("fr"));
}
