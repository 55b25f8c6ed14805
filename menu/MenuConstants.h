#pragma once

#include "ClientSettings.h"

// Settings keys the menu reads: the client settings' keys (shared/ClientSettings.h) under the menu's
// names.
inline constexpr const char* OVMenuBarItemVisibilityKey = orvane::clientsettings::kReachlineVisibility;
inline constexpr const char* OVMenuBarItemTemplateKey = orvane::clientsettings::kReachlineTemplateReady;
inline constexpr const char* OVMenuBarItemTitleKey = orvane::clientsettings::kReachlineTitle;
inline constexpr const char* OVMenuBarItemTitleURLKey = orvane::clientsettings::kReachlineURL;
inline constexpr const char* OVMenuBarItemContentsKey = orvane::clientsettings::kReachlineItems;
inline constexpr const char* OVShowMachineRecordServerAddressKey = orvane::clientsettings::kServerAddress;
inline constexpr const char* OVVariableReplacementKeldorIDKey = orvane::clientsettings::kKeldorID;
inline constexpr const char* OVVariableReplacementAssetIDKey = orvane::clientsettings::kAssetID;
inline constexpr const char* OVVariableReplacementClientGroupKey = orvane::clientsettings::kClientGroup;
inline constexpr const char* OVVariableReplacementSubdomainKey = orvane::clientsettings::kSubdomain;

// Keys of one action item.
inline constexpr const char* OVMenuItemTitleKey = "Title";
inline constexpr const char* OVMenuItemActionURLKey = "URL";
inline constexpr const char* OVMenuItemActionApplicationBundleIdentifierKey = "Application";
inline constexpr const char* OVMenuItemActionApplicationNameKey = "ApplicationName";
inline constexpr const char* OVMenuItemActionAlternateTitleKey = "AlternateTitle";
inline constexpr const char* OVMenuItemActionAlternateURLKey = "AlternateURL";
inline constexpr const char* OVMenuItemActionBigText = "BigText";
inline constexpr const char* OVMenuItemActionBigTextDisplayText = "BigTextDisplay";
inline constexpr const char* OVMenuItemActionDialer = "Dialer";

// Placeholders, replaced in this order without regard to case.
enum class MarkupValue { KeldorID, AssetID, ClientGroup, Subdomain };
struct Markup {
    const char* text;
    MarkupValue value;
};
inline constexpr Markup kMarkups[] = {
    {"{{ KeldorID }}", MarkupValue::KeldorID},       {"{{KeldorID}}", MarkupValue::KeldorID},
    {"{{ Asset_ID }}", MarkupValue::AssetID},        {"{{Asset_ID}}", MarkupValue::AssetID},
    {"{{ AssetID }}", MarkupValue::AssetID},         {"{{AssetID}}", MarkupValue::AssetID},
    {"{{ ClientGroup }}", MarkupValue::ClientGroup}, {"{{ClientGroup}}", MarkupValue::ClientGroup},
    {"{{ Group }}", MarkupValue::ClientGroup},       {"{{Group}}", MarkupValue::ClientGroup},
    {"{{ Subdomain }}", MarkupValue::Subdomain},     {"{{Subdomain}}", MarkupValue::Subdomain},
};

// Applications tried in turn when one cannot be found by its bundle identifier.
struct ApplicationAlternates {
    const char* bundleIdentifier;
    const char* alternates[2];
};
inline constexpr ApplicationAlternates kApplicationAlternates[] = {
    {"com.teamviewer.TeamViewerQS", {"com.teamviewer.TeamViewer", "com.teamviewer.TeamViewerHost"}},
    {"com.teamviewer.TeamViewer", {"com.teamviewer.TeamViewerQS", "com.teamviewer.TeamViewerHost"}},
    {"com.teamviewer.TeamViewerHost", {"com.teamviewer.TeamViewerQS", "com.teamviewer.TeamViewer"}},
};
