/*
 * Keeps the client settings property list in memory and tells one delegate after each attempt to
 * read it. Folder events start a single-shot timer, whose timeout passes through
 * sawChangesInDirectories; that compares modification dates and calls reloadSettings when the file
 * is newer. A read that fails keeps the previous settings and date, yet the delegate is still
 * told.
 */
#include "OVClientSettingsMonitor.h"

#include "FileEvents.h"
#include "Log.h"
#include "Paths.h"
#include "PropertyList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/inotify.h>

OVClientSettingsMonitor::OVClientSettingsMonitor(QObject* parent) : QObject(parent)
{
    latency_.setSingleShot(true);
    latency_.setInterval(1000);
    // The folder is watched, not the file itself, so a file created later or moved into place is
    // noticed too.
    const QString folder = QFileInfo(orvane::paths::clientSettingsFile()).absolutePath();
    connect(&latency_, &QTimer::timeout, this, [this, folder] { sawChangesInDirectories({folder}); });
    int error = 0;
    stream_ = orvane::platform::FileEvents::create(&error);
    if (stream_ && stream_->addWatch(folder,
                                     IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_MOVED_TO |
                                         IN_MOVED_FROM | IN_CLOSE_WRITE | IN_ONLYDIR,
                                     &error) >= 0)
        stream_->setCallback([this](const orvane::platform::FileEvents::Event&) {
            // A running timer is not restarted: events at 0, 400 and 900 ms give one check at 1000
            // ms, and a steady stream of writes cannot put the check off.
            if (!latency_.isActive())
                latency_.start(); // changes within the delay are reported together
        });
    // No delegate can be set yet, so this first read notifies nobody; an owner can call
    // notifyDelegateOfClientSettingsChange after setDelegate.
    reloadSettings();
}

OVClientSettingsMonitor::~OVClientSettingsMonitor() = default;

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
    const QString path = orvane::paths::clientSettingsFile();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        orvane::log::notice(QStringLiteral("Couldn't read %1: %2").arg(path, file.errorString()));
    } else {
        const orvane::plist::ReadResult read = orvane::plist::readBytes(file.readAll());
        if (!read.ok()) {
            orvane::log::notice(
                QStringLiteral("Couldn't read property list from %1: %2").arg(path, read.message));
        } else if (read.value.typeId() != QMetaType::QVariantMap) {
            orvane::log::notice(QStringLiteral("Found unexpected contents (not a dictionary) in %1:\n%2")
                                    .arg(path, orvane::plist::describe(read.value)));
        } else {
            settings_ = read.value.toMap();
            const QDateTime modified = QFileInfo(path).lastModified();
            if (modified.isValid()) {
                lastSettingsChangeDate_ = modified;
            } else {
                orvane::log::notice(
                    QStringLiteral("Couldn't get modification date of Client Settings file: %1")
                        .arg(file.errorString()));
                // The present time stands in for the missing date, so a later change still
                // compares as newer.
                lastSettingsChangeDate_ = QDateTime::currentDateTime();
            }
        }
    }
    notifyDelegateOfClientSettingsChange();
}
