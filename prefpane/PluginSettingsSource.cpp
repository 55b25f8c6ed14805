// The plug-in tab's reads, stamps and writes of its files, apart from the window.
#include "PluginSettingsSource.h"

#include "Log.h"
#include "Paths.h"
#include "PlistFile.h"
#include "ProcessMemory.h"
#include "PropertyList.h"

#include <QDir>
#include <QFileInfo>

#include <memory>

using namespace orvane;
using namespace orvane::prefpane;
using orvane::platform::fileStamp;

PluginSettingsSource::PluginSettingsSource(Helper helper, QString rootHome)
    : helper_(std::move(helper)), rootHome_(std::move(rootHome))
{
}

bool PluginSettingsSource::isUnderRootHome(const QString& path) const
{
    // The slash after the home keeps siblings out: with "/root" as the home, "/root/a" matches and
    // "/rooted/a" does not. Cleaning both paths first resolves ".." parts and doubled slashes.
    return QDir::cleanPath(path).startsWith(QDir::cleanPath(rootHome_) + QLatin1Char('/'),
                                            Qt::CaseInsensitive);
}

SettingsRead PluginSettingsSource::read(const QString& path)
{
    // Taken before the file is parsed. If the file changes in between, the older stamp no longer
    // matches and the change is noticed later.
    const std::optional<platform::FileStamp> stamp = fileStamp(path);
    // The first stamp since the load is kept. Replacing it on later reads would hide a change from
    // filesChangedSinceLoad().
    if (!stamps_.contains(path))
        stamps_.insert(path, stamp);
    // A copy the helper delivered goes before anything read here, and it is held without regard to
    // stamps.
    if (rootReads_.contains(path))
        return rootReads_.value(path);
    // Reported as missing for now, though it may exist. The path is noted for readRootFiles(), and
    // the flag tells isCurrent() that the lock matters.
    if (isUnderRootHome(path)) {
        neededRoot_ = true;
        rootReadsWanted_.insert(path);
        return {SettingsRead::Status::Missing, {}};
    }
    // Many options share one file: it is parsed once for as long as it stays as it is.
    if (const auto held = parsed_.constFind(path); held != parsed_.cend() && stamp && held->stamp == stamp)
        return held->read;
    SettingsRead result;
    const plist::DictionaryResult read = plist::loadDictionary(path);
    if (read.ok()) {
        result = {SettingsRead::Status::Ok, read.value};
    } else if (read.error == plist::ReadError::Missing) {
        result = {SettingsRead::Status::Missing, {}};
    } else {
        const QFileInfo info(path);
        // A file that exists but may not be read is worth asking the helper for. One that is
        // readable but damaged is not: its content would be the same for root.
        if (info.exists() && !info.isReadable()) {
            neededRoot_ = true;
            rootReadsWanted_.insert(path);
        }
        result = {SettingsRead::Status::Unreadable, {}};
    }
    if (stamp && result.status != SettingsRead::Status::Missing)
        parsed_.insert(path, {stamp, result});
    else
        parsed_.remove(path);
    return result;
}

QVariant PluginSettingsSource::storedValue(const PluginOption& option)
{
    const SettingsRead settings = read(option.storagePath);
    // A missing file, an unreadable one and an absent key all give an invalid value, so callers
    // supply their own default.
    return settings.ok() ? settings.values.value(option.storageKey) : QVariant();
}

bool PluginSettingsSource::filesChangedSinceLoad() const
{
    // Finds plug-ins that were added or removed; the stamps below find changes in files already
    // known. A file that had no stamp and now has one counts as changed too.
    if (descriptorFiles(paths::pluginsFolder()) != descriptors_)
        return true;
    for (auto it = stamps_.cbegin(); it != stamps_.cend(); ++it)
        if (fileStamp(it.key()) != it.value())
            return true;
    return false;
}

bool PluginSettingsSource::isCurrent(bool unlocked) const
{
    // Files only root can read cannot be stamped here: they are asked for again. The lock matters
    // only when the last load met such files: with none, opening it shows nothing new.
    return stampsValid_ && (unlocked == loadedUnlocked_ || !neededRoot_) && rootReads_.isEmpty() &&
           !filesChangedSinceLoad();
}

// Runs before load(), which overwrites the lock state compared here and adds to the list of wanted
// files that is reset here. readRootFiles() comes after both.
void PluginSettingsSource::beginRefresh(bool unlocked)
{
    // Makes the replies still under way for an earlier refresh count as stale.
    ++generation_;
    if (unlocked != loadedUnlocked_)
        rootReads_.clear();
    // Values held from root's files stay shown until the helper gives them again.
    rootReadsWanted_.clear();
    // read() returns early for a path already held and would not note it again, so the held paths
    // are put on the list here.
    for (auto it = rootReads_.cbegin(); it != rootReads_.cend(); ++it)
        rootReadsWanted_.insert(it.key());
}

QList<PluginRecord> PluginSettingsSource::load(bool unlocked)
{
    // The stamps and flags are reset before loadPlugins() runs, because the read() calls it makes
    // fill them anew.
    stamps_.clear();
    descriptors_ = descriptorFiles(paths::pluginsFolder());
    for (const QString& descriptor : descriptors_) {
        const QString path = paths::pluginsFolder() + QLatin1Char('/') + descriptor;
        // Stamped before the descriptors are parsed, so that a change during the load is still
        // seen afterwards.
        stamps_.insert(path, fileStamp(path));
    }
    // Stamped here whether or not an option reads it, so a change in it alone also makes the load
    // out of date.
    stamps_.insert(paths::clientSettingsFile(), fileStamp(paths::clientSettingsFile()));
    loadedUnlocked_ = unlocked;
    neededRoot_ = false;
    stampsValid_ = true;
    QList<PluginRecord> plugins = prefpane::loadPlugins(paths::pluginsFolder(), paths::pluginSupportFolder(),
                                                        [this](const QString& path) { return read(path); });
    // A big descriptor is parsed into far more than the list keeps of it.
    platform::returnFreeMemory();
    return plugins;
}

void PluginSettingsSource::readRootFiles(std::function<void()> arrived)
{
    // When the helper cannot read yet, the list is kept and a later call can still ask for it.
    if (rootReadsWanted_.isEmpty() || !helper_.canRead || !helper_.canRead())
        return;
    const QStringList wanted(rootReadsWanted_.begin(), rootReadsWanted_.end());
    rootReadsWanted_.clear();
    // Shared by the callbacks of this round: with three files wanted, the third reply brings it to
    // 0 and calls arrived() once.
    auto left = std::make_shared<int>(int(wanted.size()));
    const quint64 generation = generation_;
    for (const QString& path : wanted) {
        using namespace orvane::prefhelper;
        helper_.submit(request(kReadDictionary, {{QLatin1String(kPath), path}}),
                       [this, path, left, generation, arrived](const HelperReply& reply) {
                           // A stale reply is neither kept nor counted, so arrived() is not called
                           // for a round that a newer refresh has replaced.
                           if (generation != generation_)
                               return;
                           SettingsRead copy;
                           if (reply.ok() && reply.value.typeId() == QMetaType::QVariantMap)
                               copy = {SettingsRead::Status::Ok, reply.value.toMap()};
                           else
                               copy.status = QFileInfo::exists(path) ? SettingsRead::Status::Unreadable
                                                                     : SettingsRead::Status::Missing;
                           rootReads_.insert(path, copy);
                           if (--*left == 0) {
                               arrived();
                               // Reads made during arrived() may note paths again; dropping them
                               // keeps one round from leading straight to the next.
                               rootReadsWanted_.clear();
                           }
                       });
    }
}

PluginSettingsSource::WriteRefusal PluginSettingsSource::writeKey(const QString& path, const QString& key,
                                                                  const QVariant& value, Done done)
{
    // Read first to decide whether writing is allowed. On a refusal the helper is not called and
    // neither is done, so the caller must act on the returned value.
    const SettingsRead current = read(path);
    if (current.status == SettingsRead::Status::Unreadable) {
        log::warning(QStringLiteral("Settings file %1 cannot be read; it was not changed").arg(path));
        return WriteRefusal::Unreadable;
    }
    // Under root's home, missing may just mean not read yet, so the rule for creating files is not
    // applied there.
    if (current.status == SettingsRead::Status::Missing && !isUnderRootHome(path) &&
        !canICreateDestinationPlist(path, paths::installRoot(), rootHome_)) {
        log::warning(QStringLiteral("Cannot create file, not in the Orvane Directory."));
        return WriteRefusal::OutsideInstallRoot;
    }
    helper_.setKeys(path, {{key, value}}, [this, path, key, value, done](const HelperReply& reply) {
        // The window's own write is no outside change: the file as the helper left it is the file
        // the rows show.
        if (reply.ok() && stamps_.contains(path))
            stamps_.insert(path, fileStamp(path));
        // The held copy goes before the file in read(), so the new value must be put into it, or
        // the row would show the old one until the helper reads the file again.
        if (reply.ok() && rootReads_.contains(path)) {
            SettingsRead& cached = rootReads_[path];
            cached.status = SettingsRead::Status::Ok;
            cached.values.insert(key, value);
        }
        if (done)
            done(reply);
    });
    // Means that the write was handed to the helper, not that it succeeded; the outcome comes
    // through done.
    return WriteRefusal::None;
}
