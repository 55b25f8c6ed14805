#include "PreferenceStore.h"

#include "Log.h"
#include "Numbers.h"
#include "PropertyList.h"
#include "UserFolders.h"

#include <QDir>

PreferenceStore::PreferenceStore(const QString& domain)
    : path_(folder() + QLatin1Char('/') + domain + QStringLiteral(".plist"))
{
    const orvane::plist::DictionaryResult read = orvane::plist::readDictionary(path_);
    if (read.ok())
        values_ = read.value;
    else if (read.error != orvane::plist::ReadError::Missing)
        orvane::log::warning(QStringLiteral("Preferences %1 ignored: %2").arg(path_, read.message));
}

QString PreferenceStore::folder()
{
    return orvane::platform::userConfigFolder() + QStringLiteral("/orvane");
}

bool PreferenceStore::boolForKey(const QString& key) const
{
    const QVariant value = values_.value(key);
    switch (value.typeId()) {
    case QMetaType::Bool:
    case QMetaType::LongLong:
    case QMetaType::Double:
        return value.toBool();
    case QMetaType::QString: {
        // Administrators write YES/true/1 as text too.
        const QString text = value.toString().trimmed().toLower();
        return text == QLatin1String("yes") || text == QLatin1String("true") || text.toLongLong() != 0;
    }
    default:
        return false;
    }
}

qint64 PreferenceStore::integerForKey(const QString& key) const
{
    const QVariant value = values_.value(key);
    switch (value.typeId()) {
    case QMetaType::Bool:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return value.toLongLong();
    case QMetaType::Double:
        return orvane::truncateToInt64(value.toDouble());
    case QMetaType::QString:
        return value.toString().trimmed().toLongLong();
    default:
        return 0;
    }
}

QDateTime PreferenceStore::dateForKey(const QString& key) const
{
    const QVariant value = values_.value(key);
    return value.typeId() == QMetaType::QDateTime ? value.toDateTime() : QDateTime();
}

void PreferenceStore::set(const QString& key, const QVariant& value)
{
    if (values_.value(key) == value && values_.contains(key))
        return;
    values_.insert(key, value);
    dirty_ = true;
}

void PreferenceStore::setBool(const QString& key, bool value)
{
    set(key, value);
}
void PreferenceStore::setInteger(const QString& key, qint64 value)
{
    set(key, value);
}
void PreferenceStore::setDate(const QString& key, const QDateTime& value)
{
    set(key, value.toUTC());
}

void PreferenceStore::removeObjectForKey(const QString& key)
{
    if (values_.remove(key) > 0)
        dirty_ = true;
}

bool PreferenceStore::synchronize()
{
    if (!dirty_)
        return true;
    QDir().mkpath(folder());
    QString error;
    if (!orvane::plist::writeFile(path_, values_, &error)) {
        orvane::log::warning(QStringLiteral("Preferences not saved: %1").arg(error));
        return false;
    }
    dirty_ = false;
    return true;
}
