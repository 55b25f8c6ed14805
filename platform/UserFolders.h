#pragma once

#include <QString>

// Per-user folders that stand in for the user's Library folders.
namespace orvane::platform {

// $XDG_CONFIG_HOME, else ~/.config (the preference store lives below it, in "orvane/"). Root takes
// an XDG folder only when it and every folder above it are root's alone (no links, writable by
// no one else; a sticky folder such as /tmp allowed above it), else its own home's.
QString userConfigFolder();

// $XDG_STATE_HOME, else ~/.local/state (stands in for ~/Library/Logs).
QString userStateFolder();

// The user's home folder: $HOME, else the password database.
QString homeFolder();

} // namespace orvane::platform
