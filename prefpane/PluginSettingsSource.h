#pragma once

#include "FileStamp.h"
#include "HelperProtocol.h"
#include "PluginDescriptor.h"

#include <QHash>
#include <QSet>
#include <QStringList>

#include <functional>
#include <optional>

// The plug-in tab's files, without a window: reads of settings files (directly, or the helper's
// copies of files only root can read), the stamps that tell a refresh whether anything changed since
// the last load, and the write of one key through the privileged helper.
class PluginSettingsSource {
public:
    using Done = std::function<void(const HelperReply&)>;
    // How the source reaches the helper: the window's executor and store writer, a test's own.
    struct Helper {
        std::function<bool()> canRead; // the lock is open and the helper is ready
        std::function<void(const QVariantMap& request, Done done)> submit;
        std::function<void(const QString& path, const QVariantMap& set, Done done)> setKeys;
    };
    enum class WriteRefusal {
        None,               // submitted: done gets the helper's reply
        Unreadable,         // the file exists but cannot be read: it is never replaced by one key
        OutsideInstallRoot, // the file is missing and may not be created there
    };

    PluginSettingsSource(Helper helper, QString rootHome);

    // Root's home: settings files below it are read through the helper (tests move it).
    void setRootHome(const QString& rootHome) { rootHome_ = rootHome; }
    const QString& rootHome() const { return rootHome_; }
    bool isUnderRootHome(const QString& path) const;

    // The one reader of settings files: directly when this user may read the file, else the helper's
    // copy (files below root's home, files kept at 0600 because they hold passwords); a file that
    // cannot be read directly is asked of the helper by the next readRootFiles(). A file read before
    // and unchanged since is not parsed again.
    orvane::prefpane::SettingsRead read(const QString& path);
    // The stored value of an option, as its settings file holds it now.
    QVariant storedValue(const orvane::prefpane::PluginOption& option);

    // True when the last load still holds: the lock is as it was then, no file only root can read is
    // shown, and no descriptor, client settings or settings file read since has changed.
    bool isCurrent(bool unlocked) const;
    // A refresh that will load: the helper's copies are dropped when the lock changed (locked, they
    // are not shown; unlocked, they are read anew), and kept to be asked again otherwise.
    void beginRefresh(bool unlocked);
    // Stamps the descriptors and the client settings (before reading them: a change while reading
    // shows as a change next time), then loads the plug-in list.
    QList<orvane::prefpane::PluginRecord> load(bool unlocked);
    // The next isCurrent() is false (a rebuild is waiting).
    void invalidate() { stampsValid_ = false; }
    // Asks the helper for the files the load could not read itself, once the lock is open; arrived is
    // called when the last copy is in (unless another refresh began meanwhile).
    void readRootFiles(std::function<void()> arrived);

    // Writes key = value into path (only that key; the helper keeps the others). A refusal is logged
    // and returned at once, without done.
    WriteRefusal writeKey(const QString& path, const QString& key, const QVariant& value, Done done);

private:
    struct Parsed {
        std::optional<orvane::platform::FileStamp> stamp;
        orvane::prefpane::SettingsRead read;
    };
    bool filesChangedSinceLoad() const;

    Helper helper_;
    QString rootHome_;
    // Settings files only root can read, as the helper last gave them.
    QHash<QString, orvane::prefpane::SettingsRead> rootReads_;
    QSet<QString> rootReadsWanted_;
    QHash<QString, Parsed> parsed_;
    quint64 generation_ = 0;
    // The files the last load read, as they were then; the window's own writes update their stamps
    // when the helper replies, so a refresh after them finds nothing changed.
    QHash<QString, std::optional<orvane::platform::FileStamp>> stamps_;
    QStringList descriptors_;
    bool stampsValid_ = false;
    bool loadedUnlocked_ = false;
    bool neededRoot_ = false; // the last load met a file only root can read
};
