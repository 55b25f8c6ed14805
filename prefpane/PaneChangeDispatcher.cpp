// Directory events to the window's refreshes: which watched file changed, and who shows it.
#include "PaneChangeDispatcher.h"

#include "Paths.h"
#include "SystemPaths.h"

#include <QDir>
#include <QFileInfo>

namespace paths = orvane::paths;
using orvane::platform::FileStamp;
using orvane::platform::fileStamp;

namespace {

constexpr const char* kVolumesEntry = "/Volumes";
// The last-run time's own stamp of the settings file, beside the header's.
constexpr const char* kLastRunStamp = "#last-run";

} // namespace

PaneChangeDispatcher::PaneChangeDispatcher() : lastChangedDates_(std::make_shared<Stamps>()) {}

QString PaneChangeDispatcher::volumesEntry()
{
    return QString::fromLatin1(kVolumesEntry);
}

QStringList PaneChangeDispatcher::watchedDirectories()
{
    return {paths::updaterSupportFolder(), paths::clientDataFolder(),
            paths::installRoot(),          orvane::platform::systemSettingsFolderFor(paths::installRoot()),
            paths::pluginsFolder(),        paths::pluginSupportFolder(),
            paths::localInfoFolder(),      volumesEntry()};
}

void PaneChangeDispatcher::reset()
{
    lastChangedDates_->clear();
    for (const QString& path :
         {paths::updateStatusFile(), paths::clientSettingsFile(),
          orvane::platform::automountFileFor(paths::installRoot()), paths::timeMachineSettingsFile(),
          paths::diskFreeSettingsFile(), paths::journalFile(), paths::volumeWatchListFile()})
        lastChangedDates_->insert(path, FileStamp{});
    lastChangedDates_->insert(paths::clientSettingsFile() + QLatin1String(kLastRunStamp), FileStamp{});
}

bool PaneChangeDispatcher::mayRecoverSettings(const QStringList& reported)
{
    for (const QString& path : reported) {
        const QString folder = path.size() > 1 && path.endsWith(QLatin1Char('/')) ? path.chopped(1) : path;
        if (folder == paths::installRoot() || folder == paths::clientDataFolder())
            return true;
    }
    return false;
}

bool PaneChangeDispatcher::isNewer(const QString& path, const QString& stampKey)
{
    const std::optional<FileStamp> stamp = fileStamp(path);
    if (!stamp)
        return false;
    const QString key = stampKey.isEmpty() ? path : stampKey;
    if (lastChangedDates_->value(key) == *stamp)
        return false;
    lastChangedDates_->insert(key, *stamp);
    return true;
}

PaneChangeDispatcher::Work PaneChangeDispatcher::changesIn(const QStringList& reported)
{
    Work work;
    if (reported.isEmpty())
        return work;
    QStringList directories;
    for (const QString& path : reported)
        directories.append(path.size() > 1 && path.endsWith(QLatin1Char('/')) ? path.chopped(1) : path);
    const auto has = [&directories](const QString& folder) { return directories.contains(folder); };

    const QString settings = paths::clientSettingsFile();
    work.lastUpdateTime = has(paths::updaterSupportFolder()) && isNewer(paths::updateStatusFile());
    // The last-run time keeps its own stamp of the settings file, so that a batch reporting both
    // folders still rebuilds the header below.
    work.lastRunTime =
        has(paths::clientDataFolder()) && isNewer(settings, settings + QLatin1String(kLastRunStamp));
    work.volumes = has(paths::localInfoFolder()) && isNewer(paths::journalFile());
    work.clientSettings = has(paths::installRoot()) && isNewer(settings);
    work.plugins = work.clientSettings;
    const QString root = paths::installRoot();
    work.automount = has(orvane::platform::systemSettingsFolderFor(root)) &&
                     isNewer(orvane::platform::automountFileFor(root));
    if (has(paths::pluginsFolder()))
        work.plugins = true;
    if (has(paths::pluginSupportFolder())) {
        work.plugins = true;
        const QString timeMachine = paths::timeMachineSettingsFile();
        work.timeMachine = !QFileInfo::exists(timeMachine) || isNewer(timeMachine);
        work.diskFree = isNewer(paths::diskFreeSettingsFile());
        if (isNewer(paths::volumeWatchListFile()))
            work.volumes = true;
    }
    if (has(volumesEntry()))
        work.volumes = true;
    return work;
}

std::function<void(bool)> PaneChangeDispatcher::ownWriteOf(const QString& path)
{
    QStringList keys{path};
    if (QDir::cleanPath(path) == QDir::cleanPath(paths::clientSettingsFile()))
        keys.append(path + QLatin1String(kLastRunStamp));
    // Only a file the window has seen as it is: an outside change still on its way is acted upon.
    const std::optional<FileStamp> before = fileStamp(path);
    QStringList seen;
    for (const QString& key : keys) {
        if (!lastChangedDates_->contains(key) || (before && lastChangedDates_->value(key) == *before))
            seen.append(key);
    }
    std::weak_ptr<Stamps> stamps = lastChangedDates_;
    return [stamps, path, seen](bool written) {
        const std::shared_ptr<Stamps> held = stamps.lock();
        if (!held || !written)
            return;
        if (const std::optional<FileStamp> after = fileStamp(path)) {
            for (const QString& key : seen)
                held->insert(key, *after);
        }
    };
}
