/*
 * Checks, shows and reads whole numbers for text fields. validate() judges the text while it is
 * typed, and storedValueForString() turns the finished text into a number within the range. Both
 * directions rest on leadingWholeNumber(), which accepts more than validate() does, such as "12
 * days".
 */
#include "MyNumberFormatter.h"

#include <algorithm>
#include <limits>

MyNumberFormatter::MyNumberFormatter(QObject* parent) : QValidator(parent) {}

MyNumberFormatter::MyNumberFormatter(int minimum, int maximum, int defaultValue, QObject* parent)
    : QValidator(parent), minimum_(minimum), maximum_(maximum), defaultValue_(defaultValue)
{
}

bool MyNumberFormatter::isPartialStringValid(const QString& text) const
{
    // Kept even though the method is const, because stringForObjectValue() later shows the default
    // when this flag is set.
    isEmpty_ = text.isEmpty();
    if (isEmpty_)
        return true;
    // Digits only (a sign for the rare negative minimum): no spaces, decimals or exponents.
    for (qsizetype i = 0; i < text.size(); ++i)
        if (!text.at(i).isDigit() && !(i == 0 && text.at(i) == QLatin1Char('-') && text.size() > 1))
            return false;
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    return ok && value >= minimum_ && value <= maximum_;
}

QValidator::State MyNumberFormatter::validate(QString& input, int&) const
{
    // There is no Intermediate answer, so with a range of 1 to 60 typing "6" is accepted and a
    // following "1" is refused.
    return isPartialStringValid(input) ? Acceptable : Invalid;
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
    if (text.trimmed().isEmpty())
        return defaultValue_;
    // With a range of 1 to 60, "75" gives 60 and "0" gives 1.
    return int(std::clamp<qint64>(leadingWholeNumber(text), minimum_, maximum_));
}
