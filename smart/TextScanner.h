#pragma once

#include <QString>

#include <optional>

// Reads a line left to right, skipping blanks and tabs before each item (the way the report
// parsers walk smartctl's columns). A failed read consumes nothing.
class TextScanner {
public:
    explicit TextScanner(QString text, qsizetype position = 0) : text_(std::move(text)), pos_(position) {}

    std::optional<qint64> scanInteger();    // optional sign, decimal digits
    std::optional<quint64> scanHex();       // optional "0x"/"0X", hexadecimal digits
    std::optional<QString> scanToken();     // up to the next blank or tab
    std::optional<QString> scanUpToDigit(); // up to the next decimal digit or the end
    std::optional<QString> scanRest();      // everything left, blanks before it skipped
    bool skipPast(QStringView marker);      // moves just after the next occurrence
    bool skipToDigit();                     // moves to the next decimal digit
    void skipCharacter()
    {
        if (pos_ < text_.size())
            ++pos_;
    }
    bool atEnd();

    qsizetype position() const { return pos_; }
    const QString& text() const { return text_; }

private:
    void skipBlanks();

    QString text_;
    qsizetype pos_;
};

// Leading decimal integer of text (blanks skipped, optional sign); nothing when none.
std::optional<qint64> leadingInteger(QStringView text);
