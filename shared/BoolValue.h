#pragma once

#include <QVariant>

// The one rule by which every program reads a stored value as yes or no, whatever wrote it (the
// client's tools, an administrator's editor, the preferences application):
//   - a boolean is itself;
//   - a number is true when it is not zero;
//   - a text is true when, after leading blanks, an optional sign and leading zeros, it starts with
//     "Y", "y", "T", "t" or a digit 1-9 ("YES", "true", "1", " +02"); every other text is false
//     ("NO", "false", "0", "", "maybe");
//   - a value that is absent, or of another kind (array, dictionary, date, data), reads as absent.
namespace orvane {

bool boolValue(const QVariant& value, bool absent);

} // namespace orvane
