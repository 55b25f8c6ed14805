#pragma once

#include <QVariant>

// The backups sheet shows the stored 24-hour "Manual_Run_Hour" on a 12-hour clock.
namespace orvane::prefpane {

struct ClockHour {
    int hour = 12; // 1 to 12
    bool pm = false;
    bool operator==(const ClockHour&) const = default;
};

// 0 → 12 AM, 1–11 → AM, 12 → 12 PM, 13–23 → PM; an hour outside 0–23 shows as 12 AM.
ClockHour clockHourForStoredHour(qint64 hour);

// The stored value ("Manual_Run_Hour" is text, read as a number): its leading whole number, 0 when
// absent or not a number.
qint64 storedHourValue(const QVariant& stored);

// 12 AM → 0, 12 PM → 12, d PM → d + 12, d AM → d.
int storedHourForClockHour(int hour, bool pm);

} // namespace orvane::prefpane
