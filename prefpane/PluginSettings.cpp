/*
 * Checks the loosely typed values that plug-in descriptors and settings files hold and turns them
 * into what the controls need, and back again for storing. The functions keep no state and write
 * no files: they take values and return new ones, apart from the sort, which changes its list in
 * place. Unusable input comes back as an invalid range, an empty optional or an error text, which
 * the caller has to test before using the result. The path arrays keep their adding entry first,
 * and the sort restores that after an addition.
 */
#include "PluginSettings.h"

#include "BoolValue.h"
#include "Log.h"

#include <algorithm>

namespace orvane::prefpane {

namespace {

std::optional<qint64> wholeNumber(const QString& text)
{
    bool ok = false;
    const qint64 number = text.trimmed().toLongLong(&ok);
    // Ranges stay within 32 bits, as the stored integers of the plug-ins do.
    if (!ok || number < INT32_MIN || number > INT32_MAX)
        return std::nullopt;
    return number;
}

} // namespace

NumberRange parseNumberRange(const QVariant& value)
{
    NumberRange range;
    const QString text = value.toString();
    const QStringList stepParts = text.split(QLatin1Char(','));
    // "0-100,5" gives the bounds 0 and 100 and the step 5. A minus sign is a separator too:
    // "-5-10" falls into three parts and is refused, so bounds are not negative.
    const QStringList bounds = stepParts.first().split(QLatin1Char('-'));
    if (bounds.size() != 2) {
        log::warning(QStringLiteral("Need 2 components for Number Range"));
        return range;
    }
    const std::optional<qint64> low = wholeNumber(bounds[0]);
    const std::optional<qint64> high = wholeNumber(bounds[1]);
    // The step of 1 holds only when none is given. An unreadable one, as in "0-10,x", refuses the
    // range.
    std::optional<qint64> step = qint64(1);
    if (stepParts.size() > 1)
        step = wholeNumber(stepParts[1]);
    if (!low || !high || !step || stepParts.size() > 2) {
        log::warning(QStringLiteral("Number Range \"%1\" is not made of whole numbers").arg(text));
        return range;
    }
    if (*step <= 0 || *low > *high) {
        log::warning(QStringLiteral("Number Range \"%1\" offers no numbers: the step must be above 0 and "
                                    "the lowest number not above the highest")
                         .arg(text));
        return range;
    }
    range.valid = true;
    range.low = *low;
    range.high = *high;
    range.step = *step;
    // "0-10,4" offers 0, 4 and 8; 10 is not offered but can still be typed. The 64-bit counter
    // cannot overflow, as bounds and step fit in 32 bits.
    for (qint64 number = *low; number <= *high && range.offered.size() < kNumberListCap; number += *step)
        range.offered.append(number);
    // A full list alone does not mean numbers were left out: "0-999" fills it exactly, while
    // "0-1000" has one more and is logged.
    if (range.offered.size() == kNumberListCap && range.offered.last() + *step <= *high)
        log::notice(QStringLiteral("Number Range \"%1\" offers its first %2 numbers; others can be typed")
                        .arg(text)
                        .arg(kNumberListCap));
    return range;
}

bool isAddEntry(const QString& entry)
{
    return entry.toLower().startsWith(QLatin1String("add a new"));
}

void sortArrays(QStringList& entries)
{
    // Taken out before sorting and put back in front, so it stands there once, even if it was
    // missing or doubled.
    entries.removeAll(QLatin1String(kAddANewEntry));
    std::stable_sort(entries.begin(), entries.end(), [](const QString& a, const QString& b) {
        return QString::compare(a, b, Qt::CaseInsensitive) < 0;
    });
    entries.prepend(QLatin1String(kAddANewEntry));
}

PathArrayChange addToPathArray(const QStringList& entries, const QString& path)
{
    PathArrayChange change;
    // The comparison heeds case, unlike the sort: two paths that differ only in case can both be
    // listed.
    if (entries.contains(path)) {
        change.entries = entries;
        change.error = QStringLiteral("%1 already exists in the list.").arg(path);
        return change;
    }
    change.entries = entries;
    change.entries.append(path);
    sortArrays(change.entries);
    return change;
}

QStringList removeFromPathArray(const QStringList& entries, const QString& path)
{
    QStringList left = entries;
    left.removeAll(path);
    return left;
}

std::optional<bool> checkboxStoredValue(const QVariant& typeValue, bool ticked)
{
    const QString sense = typeValue.toString();
    if (sense == QLatin1String("Positive"))
        return ticked;
    if (sense == QLatin1String("Negative"))
        return !ticked;
    log::warning(
        QStringLiteral("You should not be here.  Value is neither Postive or Negative for a checkbox"));
    return std::nullopt;
}

bool checkboxTicked(const QVariant& typeValue, const QVariant& stored)
{
    const bool value = boolValue(stored, false);
    // Undoes checkboxStoredValue(): a ticked "Negative" box stores false, and false shows it
    // ticked again.
    return typeValue.toString() == QLatin1String("Negative") ? !value : value;
}

std::optional<int> textLengthLimit(const QVariant& typeValue)
{
    bool ok = false;
    const qint64 limit = typeValue.toLongLong(&ok);
    if (!ok || limit <= 0)
        return std::nullopt;
    // A limit above the int range, such as 3000000000, is cut to 2147483647 instead of wrapping
    // round.
    return static_cast<int>(std::min<qint64>(limit, INT32_MAX));
}

} // namespace orvane::prefpane
