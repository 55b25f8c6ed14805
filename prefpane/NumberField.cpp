/*
 * Moves numbers between line edits and a settings store. The show functions fill a field from a
 * value, and bindNumberField() stores a finished edit; the field's modified flag tells typing by
 * the user from text set by the program.
 */
#include "NumberField.h"

#include "KDDefaultsController.h"
#include "MyNumberFormatter.h"

#include <QLineEdit>

void showNumberField(QLineEdit* field, const MyNumberFormatter* formatter, const KDDefaultsController* store,
                     const QString& key)
{
    if (!store || (field->hasFocus() && field->isModified()))
        return;
    showNumberFieldValue(field, formatter, store->value(key));
}

void showNumberFieldValue(QLineEdit* field, const MyNumberFormatter* formatter, const QVariant& value)
{
    if (field->hasFocus() && field->isModified())
        return;
    field->setText(value.isValid() ? formatter->stringForObjectValue(value) : QString());
    field->setModified(false);
}

void bindNumberField(QLineEdit* field, MyNumberFormatter* formatter,
                     std::function<KDDefaultsController*()> store, const QString& key)
{
    field->setValidator(formatter);
    field->setAlignment(Qt::AlignRight);
    QObject::connect(field, &QLineEdit::editingFinished, field, [field, formatter, store, key] {
        if (!field->isModified())
            return;
        // Cleared first, so that pressing Return and then leaving the field does not store the
        // same edit twice.
        field->setModified(false);
        KDDefaultsController* target = store();
        if (!target)
            return;
        // An emptied field stores the default: never a number outside the field's range.
        const qint64 stored = formatter->storedValueForString(field->text());
        field->setText(QString::number(stored));
        // Retyping the number already stored causes no write.
        if (target->value(key) == QVariant(stored))
            return;
        target->setValue(key, stored);
    });
}
