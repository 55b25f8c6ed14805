#pragma once

// How the support menu's titles are shown: shortened to a bound, and marked for menus.

#include <QString>

namespace orvane::menu {

// Titles longer than this (in UTF-16 units) are shortened in the middle, so one long title cannot make
// a screen-wide menu or tray tool tip.
inline constexpr qsizetype kMaxTitleLength = 64;

// A title as the desktop shows it anywhere (menu items, the tray item's title and tool tip): when
// longer than the bound, its start and end around "…", cut only between whole characters (grapheme
// clusters: an emoji sequence, a flag or a letter with its accents stays whole or goes whole), so the
// result is never longer than the bound.
QString shortenedTitle(const QString& title);

// What a menu item shows for a title: shortened, "&" kept as itself rather than read as the mnemonic
// marker.
QString menuText(const QString& title);

} // namespace orvane::menu
