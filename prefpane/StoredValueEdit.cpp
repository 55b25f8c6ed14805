// Editing a field that shows a stored value: when a refresh may fill it, and how Escape abandons it.
#include "StoredValueEdit.h"

#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>

namespace orvane::prefpane {

namespace {

// Lives as the field's child: the filter goes with the field.
class EscapeAbandons : public QObject {
public:
    EscapeAbandons(QLineEdit* field, std::function<void()> restore)
        : QObject(field), field_(field), restore_(std::move(restore))
    {
        field->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const bool escape =
            (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride) &&
            static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape &&
            static_cast<QKeyEvent*>(event)->modifiers() == Qt::NoModifier;
        if (watched != field_ || !escape || !field_->isModified())
            return false;
        if (event->type() == QEvent::ShortcutOverride) {
            event->accept(); // the key is the field's: no dialog or shortcut takes it first
            return true;
        }
        field_->setModified(false);
        restore_();
        field_->setModified(false);
        return true;
    }

private:
    QLineEdit* field_;
    std::function<void()> restore_;
};

} // namespace

bool isBeingEdited(const QLineEdit* field)
{
    return field->hasFocus() && field->isModified();
}

bool showStoredText(QLineEdit* field, const QString& text)
{
    if (isBeingEdited(field))
        return false;
    if (field->text() != text)
        field->setText(text);
    field->setModified(false);
    return true;
}

void abandonEditOnEscape(QLineEdit* field, std::function<void()> restore)
{
    new EscapeAbandons(field, std::move(restore));
}

} // namespace orvane::prefpane
