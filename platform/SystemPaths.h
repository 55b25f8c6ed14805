#pragma once

#include <QString>

// Operating-system paths the preferences application and its helper use. With the default install
// root they are the real system's; with another root (ORVANE_ROOT, every test) they move beside it,
// so that "<root>/../etc/orvane/…" stands for "/etc/orvane/…".
namespace orvane::platform {

inline constexpr const char* kSystemSettingsFolder = "/etc/orvane";
inline constexpr const char* kAutomountFile = "/etc/orvane/autodiskmount.plist";
// Root's home: where the helper may create files outside the install root.
inline constexpr const char* kRootHome = "/root";
// The mount table; a change in it stands for a change under the volumes folder.
inline constexpr const char* kMountTable = "/proc/self/mounts";

// The system settings folder and the automount file for an install root.
QString systemSettingsFolderFor(const QString& installRoot);
QString automountFileFor(const QString& installRoot);

} // namespace orvane::platform
