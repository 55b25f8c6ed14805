#pragma once

#include <QString>
#include <QVariant>

#include <functional>

class KDDefaultsController;
class MyNumberFormatter;
class QLineEdit;

// Ties a number field with its formatter to one key of a store: the field shows the stored value
// after every refresh, and a finished edit (Return or leaving the field, not each keystroke)
// stores the formatter's value for the text; Escape abandons it. The store is looked up on each use, since
// owners replace invalid stores.
void bindNumberField(QLineEdit* field, MyNumberFormatter* formatter,
                     std::function<KDDefaultsController*()> store, const QString& key);

// Shows the store's value under key in the field (empty when the key is absent); leaves a field the
// user is editing alone.
void showNumberField(QLineEdit* field, const MyNumberFormatter* formatter, const KDDefaultsController* store,
                     const QString& key);
void showNumberFieldValue(QLineEdit* field, const MyNumberFormatter* formatter, const QVariant& value);
