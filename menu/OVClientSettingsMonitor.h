#pragma once

// The client settings as the support menu sees them: read at once, read again when the file got newer.

#include <QDateTime>
#include <QObject>
#include <QVariantMap>

#include <memory>
#include <optional>

class DirectoryEventStream;

class OVClientSettingsMonitor;

class OVClientSettingsMonitorDelegate {
public:
    virtual ~OVClientSettingsMonitorDelegate() = default;
    virtual void clientSettingsDidChange(OVClientSettingsMonitor* monitor) = 0;
};

// Holds the client settings: reads them at once, watches the install folder, and reads them again
// when the file's modification date moved forward (changes coalesced over one second).
class OVClientSettingsMonitor : public QObject {
    Q_OBJECT
public:
    explicit OVClientSettingsMonitor(QObject* parent = nullptr);
    ~OVClientSettingsMonitor() override;

    OVClientSettingsMonitorDelegate* delegate() const { return delegate_; }
    void setDelegate(OVClientSettingsMonitorDelegate* delegate) { delegate_ = delegate; }
    const std::optional<QVariantMap>& settings() const { return settings_; }
    QDateTime lastSettingsChangeDate() const { return lastSettingsChangeDate_; }

    QVariant settingsValueForKey(const QString& key) const;
    void notifyDelegateOfClientSettingsChange();
    void reloadSettings();
    // The folders the event source reported as changed.
    void sawChangesInDirectories(const QStringList& paths);

    // The coalescing delay (1.0 s; shortened by tests).
    void setLatency(int milliseconds);
    int reloads() const { return reloads_; }

private:
    std::optional<QVariantMap> settings_;
    QDateTime lastSettingsChangeDate_;
    OVClientSettingsMonitorDelegate* delegate_ = nullptr;
    std::unique_ptr<DirectoryEventStream> stream_;
    int reloads_ = 0;
};
