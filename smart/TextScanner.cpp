/*
 * Walks a cursor through one string and hands out numbers, words and stretches of text. The scan
 * methods skip blanks, read from pos_ and leave it just after what they took, so calls made in
 * column order pick a line apart. The skip methods only move the cursor. Unsuitable input is
 * reported by an empty optional or false.
 */
#include "TextScanner.h"

#include <limits>

namespace {
bool isBlank(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}
// ASCII digits only: QChar::isDigit accepts digits of other scripts, which the subtractions of '0'
// below would turn into wrong values.
bool isDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}
int hexValue(QChar c)
{
    if (isDigit(c))
        return c.unicode() - '0';
    if (c >= QLatin1Char('a') && c <= QLatin1Char('f'))
        return c.unicode() - 'a' + 10;
    if (c >= QLatin1Char('A') && c <= QLatin1Char('F'))
        return c.unicode() - 'A' + 10;
    return -1;
}
} // namespace

void TextScanner::skipBlanks()
{
    while (pos_ < text_.size() && isBlank(text_.at(pos_)))
        ++pos_;
}

bool TextScanner::atEnd()
{
    skipBlanks();
    return pos_ >= text_.size();
}

std::optional<qint64> TextScanner::scanInteger()
{
    // Kept from before the blanks, so a sign without a digit, as in "  -x", gives back the blanks
    // as well.
    const qsizetype start = pos_;
    skipBlanks();
    qsizetype i = pos_;
    bool negative = false;
    if (i < text_.size() && (text_.at(i) == QLatin1Char('-') || text_.at(i) == QLatin1Char('+'))) {
        negative = text_.at(i) == QLatin1Char('-');
        ++i;
    }
    if (i >= text_.size() || !isDigit(text_.at(i))) {
        pos_ = start;
        return std::nullopt;
    }
    // Saturates instead of overflowing, as a huge count must never wrap into a small one.
    quint64 magnitude = 0;
    const quint64 limit = negative ? quint64(std::numeric_limits<qint64>::max()) + 1
                                   : quint64(std::numeric_limits<qint64>::max());
    for (; i < text_.size() && isDigit(text_.at(i)); ++i) {
        const quint64 digit = quint64(text_.at(i).unicode() - '0');
        // Tests before multiplying: after 922337203685477580 a further 7 still fits and gives the
        // maximum, whereas a further 8 on a positive number is clamped. Once at the limit, the
        // value stays there.
        magnitude = magnitude > (limit - digit) / 10 ? limit : magnitude * 10 + digit;
    }
    pos_ = i;
    // The magnitude 2^63 does not fit a positive qint64, so the minimum is returned directly
    // instead of by negation.
    if (negative)
        return magnitude == limit ? std::numeric_limits<qint64>::min() : -qint64(magnitude);
    return qint64(magnitude);
}

std::optional<quint64> TextScanner::scanHex()
{
    const qsizetype start = pos_;
    skipBlanks();
    qsizetype i = pos_;
    // The prefix counts only with a digit after it: "0x1F" gives 31, but "0xg" reads as 0 and
    // stops at the x.
    if (i + 1 < text_.size() && text_.at(i) == QLatin1Char('0') &&
        (text_.at(i + 1) == QLatin1Char('x') || text_.at(i + 1) == QLatin1Char('X')) &&
        i + 2 < text_.size() && hexValue(text_.at(i + 2)) >= 0)
        i += 2;
    if (i >= text_.size() || hexValue(text_.at(i)) < 0) {
        pos_ = start;
        return std::nullopt;
    }
    quint64 value = 0;
    // Above max >> 4 a shift would push out set bits, so a 17th significant digit saturates the
    // value.
    for (; i < text_.size() && hexValue(text_.at(i)) >= 0; ++i)
        value = value > (std::numeric_limits<quint64>::max() >> 4)
                    ? std::numeric_limits<quint64>::max()
                    : (value << 4) | quint64(hexValue(text_.at(i)));
    pos_ = i;
    return value;
}

std::optional<QString> TextScanner::scanToken()
{
    skipBlanks();
    const qsizetype start = pos_;
    while (pos_ < text_.size() && !isBlank(text_.at(pos_)))
        ++pos_;
    if (pos_ == start)
        return std::nullopt;
    return text_.mid(start, pos_ - start);
}

std::optional<QString> TextScanner::scanUpToDigit()
{
    skipBlanks();
    const qsizetype start = pos_;
    while (pos_ < text_.size() && !isDigit(text_.at(pos_)))
        ++pos_;
    if (pos_ == start)
        return std::nullopt;
    // Blanks before the digit stay in the result: "Temp 35" gives "Temp " with its blank.
    return text_.mid(start, pos_ - start);
}

std::optional<QString> TextScanner::scanRest()
{
    skipBlanks();
    if (pos_ >= text_.size())
        return std::nullopt;
    QString rest = text_.mid(pos_);
    pos_ = text_.size();
    return rest;
}

bool TextScanner::skipPast(QStringView marker)
{
    const qsizetype found = text_.indexOf(marker, pos_);
    if (found < 0)
        return false;
    pos_ = found + marker.size();
    return true;
}

// Without a digit the cursor ends up at the end of the text, whereas a failed skipPast leaves it
// in place.
bool TextScanner::skipToDigit()
{
    while (pos_ < text_.size() && !isDigit(text_.at(pos_)))
        ++pos_;
    return pos_ < text_.size();
}

// Text after the number is ignored, so "12abc" gives 12.
std::optional<qint64> leadingInteger(QStringView text)
{
    return TextScanner(text.toString()).scanInteger();
}
