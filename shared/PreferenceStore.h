#pragma once

#include <QDateTime>
#include <QString>
#include <QVariantMap>

// A per-user preference domain: one XML property list "<domain>.plist" in the user's
// configuration folder ($XDG_CONFIG_HOME/orvane, default ~/.config/orvane). Keys are kept exactly
// as given ("/" and "_" included). Unset booleans read false and unset integers 0.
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

    // Writes pending changes atomically; true when nothing was pending or the write succeeded.
    bool synchronize();

private:
    void set(const QString& key, const QVariant& value);

    QString path_;
    QVariantMap values_;
    bool dirty_ = false;
};
