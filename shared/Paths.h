/*
 * Holds the installed layout as relative constants, each with a function that joins it to the root
 * through underRoot(). The root is looked up anew on each call, so a change of the variable moves
 * the paths asked for later, while strings already returned keep the old root. The functions only
 * build text: they neither create a folder nor check that a file exists.
 */
#pragma once

#include <QString>

// Every path of the system under the install root. The root is "/Library/Orvane" unless the
// environment variable ORVANE_ROOT names another folder (other layouts, and every test).
namespace orvane::paths {

// Used as written, without the cleaning an environment value gets, so it must not end in a slash:
// underRoot() would then put two in a row.
inline constexpr const char* kDefaultInstallRoot = "/Library/Orvane";
inline constexpr const char* kInstallRootVariable = "ORVANE_ROOT";

// Locations relative to the install root, kept as written in the installed layout.
inline constexpr const char* kLocalInfo = "ClientData/LocalInfo";
// No relative constant starts with a slash, since underRoot() puts one in. Each must stay within
// Latin-1, which is how underRoot() decodes the bytes.
inline constexpr const char* kLogs = "ClientData/Logs";
inline constexpr const char* kPluginSupport = "PluginSupport";
inline constexpr const char* kPlugins = "Plugins";
inline constexpr const char* kUtilities = "Utilities";
inline constexpr const char* kClientData = "ClientData";
inline constexpr const char* kUpdaterSupport = "Utilities/UpdaterSupport";

// These file constants spell out their folder again instead of taking it from the folder constants
// above, so moving a folder means editing both: changing kLocalInfo alone would leave this file in
// the old place.
inline constexpr const char* kSmartStatus = "ClientData/LocalInfo/SmartStatus.plist";
inline constexpr const char* kFerrowenPid = "ClientData/LocalInfo/Ferrowen.pid";
inline constexpr const char* kJournal = "ClientData/LocalInfo/vestryd.plist";
inline constexpr const char* kLastUnmount = "ClientData/LocalInfo/vestry_lastunmount.plist";
inline constexpr const char* kVestrydPid = "ClientData/LocalInfo/vestryd.pid";
inline constexpr const char* kVestrydEnabled = "ClientData/LocalInfo/vestryd.enabled";
inline constexpr const char* kReachlineEnabled = "ClientData/LocalInfo/rlhelperd.enabled";
inline constexpr const char* kErrorLoggerPid = "ClientData/LocalInfo/orvane_error_logger.pid";
// File names need not resemble their constants: volumeWatchListFile() gives
// PluginSupport/tessock_settings.plist under the root.
inline constexpr const char* kVolumeWatchList = "PluginSupport/tessock_settings.plist";
inline constexpr const char* kFennickPrefs = "PluginSupport/fennick_error_prefs.plist";
inline constexpr const char* kBrallowPrefs = "PluginSupport/brallow_error_prefs.plist";
inline constexpr const char* kClientSettings = "ClientSettings.plist";
inline constexpr const char* kClientSettingsBackup = "ClientData/ClientSettingsBackup.plist";
inline constexpr const char* kClientRunner = "RunClient";
inline constexpr const char* kClientUpdater = "Utilities/UpdateClient";
inline constexpr const char* kUpdateStatus = "Utilities/UpdaterSupport/UpdateStatus.plist";
inline constexpr const char* kReachlineIcon = "Utilities/Reachline.icns";
inline constexpr const char* kTimeMachineSettings = "PluginSupport/quorrin_settings.plist";
inline constexpr const char* kDiskFreeSettings = "PluginSupport/dunmarl_settings.plist";

// The install root in force: ORVANE_ROOT when set and not empty, else the default.
QString installRoot();

// installRoot() + "/" + relative.
QString underRoot(const char* relative);

// The SMART tool's log file of one day; date is "%Y-%m-%d".
QString logFile(const QString& date);

// With ORVANE_ROOT set to "/tmp/t/" this gives "/tmp/t/ClientData/LocalInfo"; with it unset or
// empty, "/Library/Orvane/ClientData/LocalInfo".
inline QString localInfoFolder()
{
    return underRoot(kLocalInfo);
}
// logFile() starts from this folder, so the daily logs move with kLogs.
inline QString logsFolder()
{
    return underRoot(kLogs);
}
inline QString pluginSupportFolder()
{
    return underRoot(kPluginSupport);
}
inline QString pluginsFolder()
{
    return underRoot(kPlugins);
}
inline QString smartStatusFile()
{
    return underRoot(kSmartStatus);
}
inline QString ferrowenPidFile()
{
    return underRoot(kFerrowenPid);
}
inline QString journalFile()
{
    return underRoot(kJournal);
}
inline QString lastUnmountFile()
{
    return underRoot(kLastUnmount);
}
inline QString vestrydPidFile()
{
    return underRoot(kVestrydPid);
}
inline QString vestrydEnableFile()
{
    return underRoot(kVestrydEnabled);
}
inline QString reachlineEnableFile()
{
    return underRoot(kReachlineEnabled);
}
inline QString errorLoggerPidFile()
{
    return underRoot(kErrorLoggerPid);
}
inline QString volumeWatchListFile()
{
    return underRoot(kVolumeWatchList);
}
inline QString fennickPrefsFile()
{
    return underRoot(kFennickPrefs);
}
inline QString brallowPrefsFile()
{
    return underRoot(kBrallowPrefs);
}
inline QString clientSettingsFile()
{
    return underRoot(kClientSettings);
}
inline QString clientSettingsBackupFile()
{
    return underRoot(kClientSettingsBackup);
}
inline QString clientRunner()
{
    return underRoot(kClientRunner);
}
inline QString clientUpdater()
{
    return underRoot(kClientUpdater);
}
inline QString updateStatusFile()
{
    return underRoot(kUpdateStatus);
}
inline QString reachlineIconFile()
{
    return underRoot(kReachlineIcon);
}
inline QString clientDataFolder()
{
    return underRoot(kClientData);
}
inline QString utilitiesFolder()
{
    return underRoot(kUtilities);
}
// updateStatusFile() lies in this folder but does not call this function; the two agree only
// because kUpdateStatus begins with the text of kUpdaterSupport.
inline QString updaterSupportFolder()
{
    return underRoot(kUpdaterSupport);
}
inline QString timeMachineSettingsFile()
{
    return underRoot(kTimeMachineSettings);
}
inline QString diskFreeSettingsFile()
{
    return underRoot(kDiskFreeSettings);
}

} // namespace orvane::paths
