#pragma once

#include "FileStamp.h"

#include <QHash>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

// Which part of the window a batch of directory events refreshes: each watched file is acted upon
// once per change, judged by its stamp (modification time, inode, size) against the stamp last
// acted upon, and the window's own writes are taken as acted upon when the helper has made them.
class PaneChangeDispatcher {
public:
    // What one batch asks for, in the order the window does it.
    struct Work {
        bool lastUpdateTime = false; // the configuration tab's last-update time
        bool lastRunTime = false;    // the configuration tab's last-run time
        bool clientSettings = false; // the header, then the configuration tab
        bool automount = false;      // the options tab's automount option
        bool timeMachine = false;    // the options tab's Time Machine options
        bool diskFree = false;       // the options tab's boot-volume options
        bool plugins = false;        // the plug-in tab
        bool volumes = false;        // the options tab's volume table
        bool operator==(const Work&) const = default;
    };

    PaneChangeDispatcher();

    // Every watched file back at the start of the epoch: the first change seen of each is newer.
    void reset();
    // The directories the event stream watches, in order ("/Volumes" stands for the mount table).
    static QStringList watchedDirectories();
    static QString volumesEntry();
    // True when the batch may have brought the settings file back (it is replaced by rename).
    static bool mayRecoverSettings(const QStringList& reported);
    // The work a batch asks for (nothing for an empty batch); the changes it reports are acted upon.
    Work changesIn(const QStringList& reported);

    // The window's own write of path, called as it is submitted: the returned function, told whether
    // the write was made, takes the file as written as acted upon, so its directory event is not an
    // outside change (unless an outside change was still pending when it began). It may outlive the
    // dispatcher.
    std::function<void(bool written)> ownWriteOf(const QString& path);

private:
    using Stamps = QHash<QString, orvane::platform::FileStamp>;
    // True (and remembered) when path's stamp differs from the one last acted upon under key.
    bool isNewer(const QString& path, const QString& key = {});

    std::shared_ptr<Stamps> lastChangedDates_;
};
