#pragma once

// Settings keys the menu reads (values are keys of the client settings).
inline constexpr const char* OVMenuBarItemVisibilityKey = "Branding_Reachline_Visibility";
inline constexpr const char* OVMenuBarItemTemplateKey = "Branding_Reachline_Template_Ready";
inline constexpr const char* OVMenuBarItemTitleKey = "Branding_Reachline_Title";
inline constexpr const char* OVMenuBarItemTitleURLKey = "Branding_Reachline_URL";
inline constexpr const char* OVMenuBarItemContentsKey = "Branding_Reachline_Items";
inline constexpr const char* OVShowMachineRecordServerAddressKey = "Server_Address";
inline constexpr const char* OVShowMachineRecordClientIDKey = "KeldorID";
inline constexpr const char* OVShowMachineRecordClientIDPossibleSuccessorKey = "ClientID";
inline constexpr const char* OVVariableReplacementKeldorIDKey = "KeldorID";
inline constexpr const char* OVVariableReplacementAssetIDKey = "Asset_ID";
inline constexpr const char* OVVariableReplacementClientGroupKey = "ClientGroup";
inline constexpr const char* OVVariableReplacementSubdomainKey = "Subdomain";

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

// The record-page rewrite: a server in the service's own domain is shown on the product's web domain.
// Both are settings of the menu's preference domain (keys below), with these defaults.
inline constexpr const char* kReachlinePreferenceDomain = "com.orvane.reachline";
inline constexpr const char* kServiceDomainKey = "ServiceDomain";
inline constexpr const char* kProductDomainKey = "ProductDomain";
inline constexpr const char* kDefaultServiceDomain = "keldormonitoring.net";
inline constexpr const char* kDefaultProductDomain = "orvane.com";
