#include "MyNumberFormatter.h"

#include <algorithm>
#include <limits>

MyNumberFormatter::MyNumberFormatter(QObject* parent) : QValidator(parent) {}

MyNumberFormatter::MyNumberFormatter(int minimum, int maximum, int defaultValue, QObject* parent)
    : QValidator(parent), minimum_(minimum), maximum_(maximum), defaultValue_(defaultValue)
{
}

namespace {
// Whether appending digits to the prefix (sign, then digits) can reach a number in [low, high].
bool canReach(bool negative, qint64 prefix, qsizetype digits, qint64 low, qint64 high)
{
    // Each appended digit multiplies the magnitude by ten and adds 0 to 9; 18 digits fit a qint64.
    qint64 from = prefix, to = prefix;
    for (qsizetype length = digits;; ++length) {
        const qint64 lowest = negative ? -to : from;
        const qint64 highest = negative ? -from : to;
        if (highest >= low && lowest <= high)
            return true;
        if (length >= 18 || (negative ? highest < low : lowest > high))
            return false; // longer numbers only move further away
        from = from * 10;
        to = to * 10 + 9;
    }
}
} // namespace

QValidator::State MyNumberFormatter::stateFor(const QString& text) const
{
    isEmpty_ = text.isEmpty();
    if (isEmpty_)
        return Acceptable;
    // Digits only (a sign for a negative minimum): no spaces, decimals or exponents.
    const bool negative = text.at(0) == QLatin1Char('-');
    const QStringView digits = QStringView(text).mid(negative ? 1 : 0);
    if (negative && minimum_ >= 0)
        return Invalid;
    if (digits.isEmpty())
        return Intermediate; // a lone sign
    if (digits.size() > 18)
        return Invalid;
    for (QChar c : digits)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return Invalid;
    // No number is written with a leading zero: "05" would store 5 behind the user's back.
    if (digits.size() > 1 && digits.at(0) == QLatin1Char('0'))
        return Invalid;
    const qint64 magnitude = digits.toLongLong();
    const qint64 value = negative ? -magnitude : magnitude;
    if (value >= minimum_ && value <= maximum_)
        return Acceptable;
    if (magnitude == 0)
        return Invalid; // "0" and "-0" start no other number
    return canReach(negative, magnitude, digits.size(), minimum_, maximum_) ? Intermediate : Invalid;
}

QValidator::State MyNumberFormatter::validate(QString& input, int&) const
{
    return stateFor(input);
}

void MyNumberFormatter::fixup(QString& input) const
{
    if (stateFor(input) == Intermediate)
        input = QString::number(storedValueForString(input));
}

QString MyNumberFormatter::stringForObjectValue(const QVariant& value) const
{
    if (isEmpty_)
        return QString::number(defaultValue_);
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
        return QString::number(leadingWholeNumber(value.toString()));
    default:
        return {};
    }
}

qint64 MyNumberFormatter::leadingWholeNumber(const QString& text)
{
    const QString trimmed = text.trimmed();
    qsizetype end = 0;
    if (end < trimmed.size() && (trimmed.at(end) == QLatin1Char('-') || trimmed.at(end) == QLatin1Char('+')))
        ++end;
    const qsizetype digitsStart = end;
    // Stopping at 18 digits keeps the number within qint64, so the conversion cannot overflow.
    while (end < trimmed.size() && trimmed.at(end).isDigit() && end - digitsStart < 18)
        ++end;
    if (end == digitsStart)
        return 0;
    return trimmed.left(end).toLongLong();
}

int MyNumberFormatter::objectValueForString(const QString& text) const
{
    return int(std::clamp<qint64>(leadingWholeNumber(text), std::numeric_limits<int>::min(),
                                  std::numeric_limits<int>::max()));
}

int MyNumberFormatter::storedValueForString(const QString& text) const
{
    if (text.trimmed().isEmpty() || text.trimmed() == QLatin1String("-"))
        return defaultValue_;
    return int(std::clamp<qint64>(leadingWholeNumber(text), minimum_, maximum_));
}
