#pragma once

#include <QString>

// Per-user folders that stand in for the user's Library folders.
namespace orvane::platform {

// $XDG_CONFIG_HOME, else ~/.config (the preference store lives below it, in "orvane/").
QString userConfigFolder();

// $XDG_STATE_HOME, else ~/.local/state (stands in for ~/Library/Logs).
QString userStateFolder();

// The user's home folder: $HOME, else the password database.
QString homeFolder();

} // namespace orvane::platform
