#pragma once

#include <QtGlobal>

#include <cmath>
#include <limits>

namespace orvane {

// A real truncated toward zero into a 64-bit integer, held at the bounds (NaN gives 0): values read
// from files may be anything, and a plain conversion outside the range is undefined.
inline qint64 truncateToInt64(double value)
{
    if (std::isnan(value))
        return 0;
    if (value >= 9223372036854775807.0)
        return std::numeric_limits<qint64>::max();
    if (value <= -9223372036854775808.0)
        return std::numeric_limits<qint64>::min();
    return qint64(value);
}

} // namespace orvane
