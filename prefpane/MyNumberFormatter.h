#pragma once

#include <QValidator>

// The whole-number rule of the application's number fields: while typing, only the empty text or
// a whole number within [minimum, maximum] is accepted (a refused keystroke leaves the field as
// it was). An emptied field stands for the default value, so a field never stores a number
// outside its range.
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

    // While typing.
    State validate(QString& input, int& position) const override;
    bool isPartialStringValid(const QString& text) const;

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
