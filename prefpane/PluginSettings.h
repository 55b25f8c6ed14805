#pragma once

#include "PluginDescriptor.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

// The value rules of the plug-in options: number ranges, path arrays, check boxes, text limits.
namespace orvane::prefpane {

// A "NumberPicker" range "low-high[,step]" and the numbers its combo box offers.
struct NumberRange {
    bool valid = false;
    qint64 low = 0;
    qint64 high = 0;
    qint64 step = 1;
    QList<qint64> offered; // low, low + step, … up to high (included when reached exactly), capped
};

// At most this many numbers are offered; typed entries are still checked against the whole range.
inline constexpr int kNumberListCap = 1000;

// An unusable range (not two whole numbers at "-", a step that is not above 0, low above high) offers
// nothing and logs why.
NumberRange parseNumberRange(const QVariant& value);

// `sortArrays:`: "Add a new entry" first, then the paths sorted without regard to case.
void sortArrays(QStringList& entries);

// The row that adds a path: its text, in lower case, begins with "add a new".
bool isAddEntry(const QString& entry);

// Adding a path to a stored array: the new array, or the error text when it is already there.
struct PathArrayChange {
    QStringList entries;
    QString error;
};
PathArrayChange addToPathArray(const QStringList& entries, const QString& path);
// Removing a path: every equal entry goes.
QStringList removeFromPathArray(const QStringList& entries, const QString& path);

// "Checkbox": the stored boolean for the box's state ("Positive" stores it, "Negative" its opposite);
// nothing (and a log line) for any other "Value".
std::optional<bool> checkboxStoredValue(const QVariant& typeValue, bool ticked);
// Whether the box shows ticked for a stored value.
bool checkboxTicked(const QVariant& typeValue, const QVariant& stored);

// The most characters a text, user-name or password field takes; nothing = no limit. A limit is a
// "Value" number above 0, for every one of the three kinds.
std::optional<int> textLengthLimit(const QVariant& typeValue);

} // namespace orvane::prefpane
