#include "OVClientSettingsMonitor.h"

#include "ClientSettings.h"
#include "DirectoryEventStream.h"
#include "Log.h"
#include "Paths.h"
#include "PropertyList.h"

#include <QDir>
#include <QFileInfo>

namespace {
constexpr int kLatencyMs = 1000;
}

OVClientSettingsMonitor::OVClientSettingsMonitor(QObject* parent) : QObject(parent)
{
    const QString folder = QFileInfo(orvane::paths::clientSettingsFile()).absolutePath();
    // Changes within the delay are reported together; a folder removed and made again is watched anew.
    stream_ = std::make_unique<DirectoryEventStream>(
        QStringList{folder}, kLatencyMs,
        [this](const QStringList& folders) { sawChangesInDirectories(folders); });
    stream_->start();
    reloadSettings();
}

OVClientSettingsMonitor::~OVClientSettingsMonitor() = default;

void OVClientSettingsMonitor::setLatency(int milliseconds)
{
    stream_->setLatency(milliseconds);
}

QVariant OVClientSettingsMonitor::settingsValueForKey(const QString& key) const
{
    return settings_ ? settings_->value(key) : QVariant();
}

void OVClientSettingsMonitor::notifyDelegateOfClientSettingsChange()
{
    if (delegate_)
        delegate_->clientSettingsDidChange(this);
}

void OVClientSettingsMonitor::sawChangesInDirectories(const QStringList& paths)
{
    const QString folder = QDir::cleanPath(QFileInfo(orvane::paths::clientSettingsFile()).absolutePath());
    bool ours = false;
    for (const QString& path : paths)
        ours = ours || QDir::cleanPath(path) == folder;
    if (!ours)
        return;
    const QFileInfo file(orvane::paths::clientSettingsFile());
    if (!file.exists())
        return;
    const QDateTime modified = file.lastModified();
    // Until one read has succeeded there is no valid date, and the file is read whatever its age.
    if (!lastSettingsChangeDate_.isValid() || modified > lastSettingsChangeDate_)
        reloadSettings();
}

void OVClientSettingsMonitor::reloadSettings()
{
    ++reloads_;
    using Problem = orvane::clientsettings::ReadResult::Problem;
    const QString path = orvane::paths::clientSettingsFile();
    const orvane::clientsettings::ReadResult read = orvane::clientsettings::read(path);
    switch (read.problem) {
    case Problem::Unreadable:
        orvane::log::notice(QStringLiteral("Couldn't read %1: %2").arg(path, read.message));
        break;
    case Problem::NotPropertyList:
        orvane::log::notice(
            QStringLiteral("Couldn't read property list from %1: %2").arg(path, read.message));
        break;
    case Problem::NotDictionary:
        orvane::log::notice(QStringLiteral("Found unexpected contents (not a dictionary) in %1:\n%2")
                                .arg(path, orvane::plist::describe(read.contents)));
        break;
    case Problem::None: {
        settings_ = read.settings;
        const QFileInfo file(path);
        const QDateTime modified = file.lastModified();
        if (modified.isValid()) {
            lastSettingsChangeDate_ = modified;
        } else {
            orvane::log::notice(QStringLiteral("Couldn't get modification date of Client Settings file: %1")
                                    .arg(file.exists() ? QStringLiteral("no date") : QStringLiteral("gone")));
            lastSettingsChangeDate_ = QDateTime::currentDateTime();
        }
        break;
    }
    }
    notifyDelegateOfClientSettingsChange();
}
