#pragma once

// How the menu reads a text from its settings and menu-item dictionaries.

#include <QString>
#include <QVariant>

#include <optional>

namespace orvane::menu {

// A value that is a text; anything else (absent, a number, an array) is no text, so a caller tells
// a missing title or address from an empty one.
inline std::optional<QString> stringValue(const QVariant& value)
{
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    return value.toString();
}

} // namespace orvane::menu
