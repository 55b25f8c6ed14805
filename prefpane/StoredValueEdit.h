#pragma once

#include <QString>

#include <functional>

class QLineEdit;

// The one rule of every control that shows a stored value: a refresh never replaces what the user
// is editing. A field is being edited while it has the focus and holds text the user typed since
// the window last filled it. The edit ends on Return or when the field is left (the owner commits
// on editingFinished) or on Escape, which abandons it: the field shows the stored value again, an
// outside change included.
namespace orvane::prefpane {

bool isBeingEdited(const QLineEdit* field);

// Shows text in the field unless the user is editing it; true when it did. The field counts as
// unedited afterwards.
bool showStoredText(QLineEdit* field, const QString& text);

// Escape in the field, while it is being edited, abandons the edit: restore() is called with the
// field no longer counting as edited, so that it can show the stored value. Escape in a field that
// is not being edited goes on to the window (a sheet closes).
void abandonEditOnEscape(QLineEdit* field, std::function<void()> restore);

} // namespace orvane::prefpane
