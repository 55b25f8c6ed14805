/*
 * Holds one domain's preferences in memory and carries changes back to its file. The constructor
 * fills values_, the getters read from there, and the setters go through set(), which updates
 * values_ at once and records the key in changes_. Nothing reaches the disk until synchronize(),
 * which reads the file again under a lock, applies changes_ and adopts the result as values_. Once
 * unparsable_ is set, it stays set and pending changes are no longer saved.
 */
#include "PreferenceStore.h"

#include "BoolValue.h"
#include "Log.h"
#include "Numbers.h"
#include "PlistFile.h"
#include "PropertyList.h"
#include "SafeFiles.h"
#include "TrustedFolders.h"
#include "UserFolders.h"

#include <QDir>

#include <unistd.h>

PreferenceStore::PreferenceStore(const QString& domain)
    : path_(folder() + QLatin1Char('/') + domain + QStringLiteral(".plist"))
{
    // Root takes its preferences only from a folder no other user can change: the configuration
    // folder was checked when it was chosen (UserFolders.h), and "orvane" inside it is checked here.
    if (geteuid() == 0) {
        const QString refusal =
            orvane::platform::untrustedFolder(folder(), {0, orvane::platform::userConfigFolder()});
        if (!refusal.isEmpty()) {
            // The file has not been opened at this point; the flag is set so that synchronize()
            // will not write into this folder either.
            unparsable_ = true;
            orvane::log::warning(QStringLiteral("Preferences %1 ignored: %2; the defaults are used and the "
                                                "file is left as it is")
                                     .arg(path_, refusal));
            return;
        }
    }
    const orvane::plist::DictionaryResult read = orvane::plist::loadDictionary(path_);
    // A missing file leaves the store empty but writable, so synchronize() can create it.
    if (read.ok()) {
        values_ = read.value;
    } else if (read.error != orvane::plist::ReadError::Missing) {
        unparsable_ = true;
        orvane::log::warning(
            QStringLiteral("Preferences %1 ignored: %2; the defaults are used and the file is "
                           "left as it is")
                .arg(path_, read.message));
    }
}

QString PreferenceStore::folder()
{
    return orvane::platform::userConfigFolder() + QStringLiteral("/orvane");
}

bool PreferenceStore::boolForKey(const QString& key) const
{
    // Administrators write YES/true/1 as text too.
    return orvane::boolValue(values_.value(key), false);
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
        // The whole text must be a decimal integer: " 42 " gives 42, while "42x" and "4.5" give 0.
        return value.toString().trimmed().toLongLong();
    default:
        return 0;
    }
}

QDateTime PreferenceStore::dateForKey(const QString& key) const
{
    const QVariant value = values_.value(key);
    // QVariant would convert ISO text to a date by itself; the type check keeps text out.
    return value.typeId() == QMetaType::QDateTime ? value.toDateTime() : QDateTime();
}

void PreferenceStore::set(const QString& key, const std::optional<QVariant>& value)
{
    // Setting an equal value or removing an absent key records nothing, so synchronize() leaves
    // that key as another run may have written it.
    if (value ? values_.contains(key) && values_.value(key) == *value : !values_.contains(key))
        return;
    if (value)
        values_.insert(key, *value);
    else
        values_.remove(key);
    // The last change to a key wins: setting 5 and then removing it leaves nullopt, which becomes
    // a removal in the file.
    changes_.insert(key, value);
}

void PreferenceStore::setBool(const QString& key, bool value)
{
    set(key, QVariant(value));
}
void PreferenceStore::setInteger(const QString& key, qint64 value)
{
    set(key, QVariant(value));
}
void PreferenceStore::setDate(const QString& key, const QDateTime& value)
{
    set(key, QVariant(value.toUTC()));
}

void PreferenceStore::removeObjectForKey(const QString& key)
{
    set(key, std::nullopt);
}

bool PreferenceStore::synchronize()
{
    if (changes_.isEmpty())
        return true;
    if (unparsable_) {
        if (!reportedUnsaved_)
            orvane::log::warning(
                QStringLiteral("Preferences not saved: %1 could not be read and is left as it is")
                    .arg(path_));
        reportedUnsaved_ = true;
        return false;
    }
    // The lock file lies in this folder, so the folder has to come first.
    QDir().mkpath(folder());
    // Other runs and the administrator may have changed the file since it was read: the
    // changes of this run go onto the file as it is now, under a lock that overlapping runs share.
    const orvane::platform::FileLock lock(path_ + QStringLiteral(".lock"));
    if (!lock.locked()) {
        orvane::log::warning(QStringLiteral("Preferences not saved: %1").arg(lock.error()));
        return false;
    }
    // The lock is held until return, covering read, merge and write; otherwise two runs could read
    // the same state and the later write would drop the earlier one's keys.
    const orvane::plist::DictionaryResult current = orvane::plist::loadDictionary(path_);
    if (!current.ok() && current.error != orvane::plist::ReadError::Missing) {
        unparsable_ = reportedUnsaved_ = true;
        orvane::log::warning(
            QStringLiteral("Preferences not saved: %1; the file is left as it is").arg(current.message));
        return false;
    }
    // Empty when the file is missing. With {a: 1, b: 2} on disk and only b changed to 3, the
    // result is {a: 1, b: 3}, whatever values_ holds for a.
    QVariantMap merged = current.value;
    for (auto it = changes_.cbegin(); it != changes_.cend(); ++it) {
        if (it.value())
            merged.insert(it.key(), *it.value());
        else
            merged.remove(it.key());
    }
    QString error;
    if (!orvane::plist::writeFile(path_, merged, &error)) {
        orvane::log::warning(QStringLiteral("Preferences not saved: %1").arg(error));
        return false;
    }
    // From here the getters also see what other runs wrote. The failure returns above skip this
    // and keep changes_ pending.
    values_ = merged;
    changes_.clear();
    return true;
}
