#pragma once

#include <QValidator>

// The whole-number rule of the application's number fields. While typing, a keystroke is accepted
// when the text is empty, a whole number within [minimum, maximum], or the start of one (typing
// "15" into a 5 to 50 field passes through "1"); anything else is refused and leaves the field as
// it was. The range is checked when the edit ends: fixup() holds a number within it, and an
// emptied field stands for the default value, so a field never stores a number outside its range.
class MyNumberFormatter : public QValidator {
    Q_OBJECT
public:
    explicit MyNumberFormatter(QObject* parent = nullptr);
    MyNumberFormatter(int minimum, int maximum, int defaultValue, QObject* parent = nullptr);

    int minimum() const { return minimum_; }
    int maximum() const { return maximum_; }
    int defaultValue() const { return defaultValue_; }
    void setMinimum(int value) { minimum_ = value; }
    void setMaximum(int value) { maximum_ = value; }
    void setDefaultValue(int value) { defaultValue_ = value; }
    // Whether the last text checked was empty.
    bool isEmpty() const { return isEmpty_; }

    // While typing: Acceptable in range, Intermediate for the start of a number in range.
    State validate(QString& input, int& position) const override;
    bool isPartialStringValid(const QString& text) const { return stateFor(text) != Invalid; }
    State stateFor(const QString& text) const;
    // When the edit ends on a text that is only the start of a number: the number held in range.
    void fixup(QString& input) const override;

    // The text shown for a value: the default while the field is empty; a number's whole value;
    // nothing for anything else.
    QString stringForObjectValue(const QVariant& value) const;

    // The text's leading whole number (0 for an empty text).
    static qint64 leadingWholeNumber(const QString& text);
    int objectValueForString(const QString& text) const;

    // The value a finished edit stores: the default for an empty text, otherwise the number held
    // within [minimum, maximum].
    int storedValueForString(const QString& text) const;

private:
    mutable bool isEmpty_ = false;
    int minimum_ = 0;
    int maximum_ = 99;
    int defaultValue_ = 0;
};
