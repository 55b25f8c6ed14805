/*
 * Converts between the stored 24-hour value and a 12-hour clock: loading passes storedHourValue()
 * into clockHourForStoredHour(), and saving returns through storedHourForClockHour().
 */
#include "ManualRunHour.h"

#include "MyNumberFormatter.h"

namespace orvane::prefpane {

ClockHour clockHourForStoredHour(qint64 hour)
{
    if (hour < 0 || hour > 23 || hour == 0)
        return {12, false};
    if (hour < 12)
        return {int(hour), false};
    return {hour == 12 ? 12 : int(hour - 12), true};
}

qint64 storedHourValue(const QVariant& stored)
{
    switch (stored.typeId()) {
    case QMetaType::QString:
        return MyNumberFormatter::leadingWholeNumber(stored.toString());
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::Double:
        // Reading the number as text cuts off a fraction, so a stored 7.9 gives 7.
        return MyNumberFormatter::leadingWholeNumber(stored.toString());
    default:
        return 0;
    }
}

int storedHourForClockHour(int hour, bool pm)
{
    if (hour == 12)
        return pm ? 12 : 0;
    return pm ? hour + 12 : hour;
}

} // namespace orvane::prefpane
