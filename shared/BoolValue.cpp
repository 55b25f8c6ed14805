/*
 * Reads a loosely typed stored value as yes or no by the kind it was stored as, with the caller's
 * default for kinds that have no such reading.
 */
#include "BoolValue.h"

namespace orvane {

bool boolValue(const QVariant& value, bool absent)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return value.toLongLong() != 0 || value.toULongLong() != 0;
    case QMetaType::Double:
        return value.toDouble() != 0.0;
    // QVariant's own toBool would read the text "NO" as true, so texts are scanned by hand: "-007"
    // loses its sign and zeros, and the 7 makes it true.
    case QMetaType::QString: {
        const QString text = value.toString();
        qsizetype i = 0;
        while (i < text.size() && text[i].isSpace())
            ++i;
        if (i < text.size() && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-')))
            ++i;
        while (i < text.size() && text[i] == QLatin1Char('0'))
            ++i;
        // Reached by "", blanks, a lone sign or "000"; it also keeps the index below in range.
        if (i == text.size())
            return false;
        const QChar c = text[i];
        return c == QLatin1Char('Y') || c == QLatin1Char('y') || c == QLatin1Char('T') ||
               c == QLatin1Char('t') || (c >= QLatin1Char('1') && c <= QLatin1Char('9'));
    }
    default:
        return absent;
    }
}

} // namespace orvane
