/*
 * Ties a line edit to one stored number in both directions: a stored value goes through the
 * formatter into showStoredText, while a finished edit goes through storedValueForString into the
 * field and then into the store, if there is one.
 */
#include "NumberField.h"

#include "KDDefaultsController.h"
#include "MyNumberFormatter.h"
#include "StoredValueEdit.h"

#include <QLineEdit>

void showNumberField(QLineEdit* field, const MyNumberFormatter* formatter, const KDDefaultsController* store,
                     const QString& key)
{
    if (!store)
        return;
    showNumberFieldValue(field, formatter, store->value(key));
}

void showNumberFieldValue(QLineEdit* field, const MyNumberFormatter* formatter, const QVariant& value)
{
    orvane::prefpane::showStoredText(field,
                                     value.isValid() ? formatter->stringForObjectValue(value) : QString());
}

void bindNumberField(QLineEdit* field, MyNumberFormatter* formatter,
                     std::function<KDDefaultsController*()> store, const QString& key)
{
    field->setValidator(formatter);
    field->setAlignment(Qt::AlignRight);
    orvane::prefpane::abandonEditOnEscape(
        field, [field, formatter, store, key] { showNumberField(field, formatter, store(), key); });
    QObject::connect(field, &QLineEdit::editingFinished, field, [field, formatter, store, key] {
        if (!field->isModified())
            return;
        // Cleared before the store is looked up, so a repeated editingFinished for the same text
        // (Return, then leaving the field) stops at the check above.
        field->setModified(false);
        KDDefaultsController* target = store();
        if (!target)
            return;
        // An emptied field stores the default: never a number outside the field's range.
        const qint64 stored = formatter->storedValueForString(field->text());
        field->setText(QString::number(stored));
        // The field has its final text by now; a number equal to the stored one causes no write.
        if (target->value(key) == QVariant(stored))
            return;
        target->setValue(key, stored);
    });
}
