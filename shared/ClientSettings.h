#pragma once

#include <QString>
#include <QVariantMap>

#include <optional>

// Keys of the client's main settings file (ClientSettings.plist) and of its backup.
namespace orvane::clientsettings {

inline constexpr const char* kServerAddress = "Server_Address";
inline constexpr const char* kKeldorID = "KeldorID";
inline constexpr const char* kClientID = "ClientID";
inline constexpr const char* kClientGroup = "ClientGroup";
inline constexpr const char* kAssetID = "Asset_ID";
inline constexpr const char* kSubdomain = "Subdomain";
inline constexpr const char* kClientVersion = "Client_Version";
inline constexpr const char* kSupportAddress = "Support_Address";
inline constexpr const char* kPrefPaneGreeting = "Branding_PrefPane_Greeting";
inline constexpr const char* kDateClientRun = "Date_Client_Run";
inline constexpr const char* kReachlineTitle = "Branding_Reachline_Title";
inline constexpr const char* kReachlineURL = "Branding_Reachline_URL";
inline constexpr const char* kReachlineItems = "Branding_Reachline_Items";
inline constexpr const char* kReachlineTemplateReady = "Branding_Reachline_Template_Ready";
inline constexpr const char* kReachlineVisibility = "Branding_Reachline_Visibility";
inline constexpr const char* kPluginsDisabled = "PluginsDisabled";
// Bound to the preference application's run-interval field: hours between client runs (1 to 6).
inline constexpr const char* kRunInterval = "Run_Interval";

struct ReadResult {
    std::optional<QVariantMap> settings; // nothing when unreadable, not a plist or not a dictionary
    QString message;
    // Why there are no settings, for readers that say so in their own words.
    enum class Problem { None, Unreadable, NotPropertyList, NotDictionary } problem = Problem::None;
    QVariant contents; // what the file held, when it was a property list but not a dictionary
};

// Reads a settings file through the bounded property-list reader; a root other than a dictionary
// counts as unreadable.
ReadResult read(const QString& path);

// Which file the preferences application's header shows: the main file when it holds at least one
// key, else the backup when it does, else neither.
enum class HeaderSource { Main, Backup, Neither };
HeaderSource headerSource(const std::optional<QVariantMap>& main, const std::optional<QVariantMap>& backup);

// "KeldorID" when present, else "ClientID"; nothing when the one taken is not a non-empty text (a
// "KeldorID" of another kind does not fall back to "ClientID": it is present).
std::optional<QString> machineIdentifier(const QVariantMap& settings);

} // namespace orvane::clientsettings
