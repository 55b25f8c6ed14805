#pragma once

// The measure a document passes before the reader hands it to libplist (PropertyListBounds.cpp);
// inside orvane_shared only.
#include <QByteArray>

namespace orvane::plist::bounds {

// Whether libplist may be handed these bytes: a binary property list, or XML with a <plist>
// element and no NUL; no bigger than kMaxFileBytes, nested no deeper than kMaxNestingDepth, and
// expanding to no more than kMaxTreeNodes values and kMaxTreePayload bytes of text and data; no
// string or key holding a NUL.
bool mayParse(const QByteArray& bytes);

} // namespace orvane::plist::bounds
