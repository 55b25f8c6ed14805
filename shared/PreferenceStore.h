#pragma once

#include <QDateTime>
#include <QString>
#include <QVariantMap>

#include <optional>

// A per-user preference domain: one XML property list "<domain>.plist" in the user's
// configuration folder ($XDG_CONFIG_HOME/orvane, default ~/.config/orvane). Keys are kept exactly
// as given ("/" and "_" included). Unset booleans read false and unset integers 0.
//
// The file is shared with the administrator and with other runs: a write sets only the keys
// this store changed, merged onto the file as it is at that moment under an exclusive lock, so
// edits made meanwhile survive. A file that cannot be parsed is never rewritten: the store then
// serves the defaults for the run and says so in the log.
class PreferenceStore {
public:
    explicit PreferenceStore(const QString& domain);

    static QString folder();
    QString filePath() const { return path_; }

    bool boolForKey(const QString& key) const;
    qint64 integerForKey(const QString& key) const;
    QDateTime dateForKey(const QString& key) const; // invalid when unset or not a date
    QVariant objectForKey(const QString& key) const { return values_.value(key); }
    bool contains(const QString& key) const { return values_.contains(key); }

    void setBool(const QString& key, bool value);
    void setInteger(const QString& key, qint64 value);
    void setDate(const QString& key, const QDateTime& value);
    void removeObjectForKey(const QString& key);

    // Writes pending changes; true when nothing was pending or the write succeeded.
    bool synchronize();

private:
    void set(const QString& key, const std::optional<QVariant>& value);

    QString path_;
    QVariantMap values_;
    // What this run changed: a value set, or nothing for a key removed.
    QMap<QString, std::optional<QVariant>> changes_;
    bool unparsable_ = false; // the file exists but could not be read: it is never rewritten
    bool reportedUnsaved_ = false;
};
