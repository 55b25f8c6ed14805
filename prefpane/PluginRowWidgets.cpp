// Making the plug-in rows' controls, naming them for screen readers and showing stored values in them.
#include "PluginRowWidgets.h"

#include "MyNumberFormatter.h"
#include "PluginSettings.h"
#include "PluginSettingsSource.h"
#include "PluginTreeModel.h"
#include "PluginsTabViewController.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <limits>

using namespace orvane::prefpane;
using RowKind = PluginTreeModel::RowKind;

namespace {

// Transparent columns put to the left of the trash icon inside its own pixmap.
constexpr int kTrashGap = 8;

// Wraps a control in a plain holder, which is what the view gets. The layout makes the control a
// direct child of the holder, and make() and update() rely on that to find it again. The holder
// itself has no parent, so the caller must give it one or delete it.
QWidget* inRow(QWidget* control, bool stretch = true)
{
    auto* holder = new QWidget;
    auto* layout = new QHBoxLayout(holder);
    layout->setContentsMargins(2, 1, 2, 1);
    layout->addWidget(control, 0, Qt::AlignVCenter);
    if (stretch)
        layout->addStretch(1);
    holder->setAutoFillBackground(false);
    return holder;
}

} // namespace

// The tab is the parent, so this object is deleted with it. The model and the source are held by
// reference and must stay alive as long as rows are made or updated.
PluginRowWidgets::PluginRowWidgets(PluginsTabViewController& tab, PluginTreeModel& model,
                                   PluginSettingsSource& source)
    : QObject(&tab), tab_(tab), model_(model), source_(source)
{
}

QWidget* PluginRowWidgets::make(const QModelIndex& index, bool unlocked)
{
    QWidget* widget = makeControl(index);
    // A row's control is announced by its option's title and hint; the test button keeps its own.
    const PluginOption* option = model_.option(index);
    // The node needs no check of its own: makeControl() gives a widget only when both node and
    // option exist.
    if (widget && option && model_.node(index)->kind == RowKind::Editor &&
        option->kind != OptionKind::PluginValidation) {
        // Direct children only, so the line edit inside an editable combo box is not named a
        // second time.
        for (QWidget* control : widget->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            control->setAccessibleName(option->title);
            // Screen readers on Linux read a pop-up's value as its name: its description names it.
            const bool readByValue = qobject_cast<QComboBox*>(control) != nullptr;
            control->setAccessibleDescription(readByValue && !option->hint.isEmpty()
                                                  ? QStringLiteral("%1. %2").arg(option->title, option->hint)
                                              : readByValue ? option->title
                                                            : option->hint);
        }
    }
    lock(widget, index, unlocked);
    return widget;
}

// Enables the holder, not the control in it. A control that was disabled for its own reason, such
// as a number box with an unusable range, stays disabled when the lock opens, because Qt keeps a
// child's explicit setting. A null holder, from a row without a control, is ignored.
void PluginRowWidgets::lock(QWidget* holder, const QModelIndex& index, bool unlocked)
{
    if (holder && model_.node(index)->kind != RowKind::Link)
        holder->setEnabled(unlocked);
}

QWidget* PluginRowWidgets::makeControl(const QModelIndex& index)
{
    const PluginTreeModel::Node* node = model_.node(index);
    const PluginOption* option = model_.option(index);
    if (!node || !option)
        return nullptr;
    // The click comes later, when rows may have been inserted or removed above. A persistent index
    // moves with its row, where a plain one could point to another.
    const QPersistentModelIndex row(index);
    const int plugin = node->plugin;
    const int optionNumber = node->option;
    const QString entry = model_.entryText(index);
    QStyle* style = tab_.style();
    PluginsTabViewController* tab = &tab_;

    if (node->kind == RowKind::Link) {
        auto* link = new QPushButton(entry);
        link->setFlat(true);
        link->setCursor(Qt::PointingHandCursor);
        link->setStyleSheet(QStringLiteral("QPushButton { color: blue; text-decoration: underline; "
                                           "font-size: %1pt; border: none; text-align: left; }")
                                .arg(PluginTreeModel::desktopPointSize(13)));
        connect(link, &QPushButton::clicked, tab, [tab, row] { tab->myOpenURL(row); });
        return inRow(link);
    }
    if (node->kind == RowKind::Path) {
        auto* button = new QPushButton(QStringLiteral(" %1").arg(entry));
        // Path rows come in two sorts, told apart by their text alone: the entry that adds a path,
        // and a stored path whose button removes it.
        if (isAddEntry(entry)) {
            button->setIcon(style->standardIcon(option->kind == OptionKind::FileArray ? QStyle::SP_FileIcon
                                                                                      : QStyle::SP_DirIcon));
            connect(button, &QPushButton::clicked, tab, [this, tab, row] {
                // The option is looked up again at the click through the persistent index, so no
                // pointer into the model is kept between events.
                if (model_.option(row)->kind == OptionKind::FileArray)
                    tab->addToFileArray(row);
                else
                    tab->addToFolderArray(row);
            });
        } else {
            // The trash icon on the right, a few pixels clear of the path.
            const int size = style->pixelMetric(QStyle::PM_ButtonIconSize, nullptr, button);
            // With an icon size of 16 the pixmap is 24 by 16 and the icon starts at x = 8. The
            // right-to-left direction set below moves the icon behind the text, so the empty
            // columns fall between path and icon.
            QPixmap trash(size + kTrashGap, size);
            trash.fill(Qt::transparent);
            QPainter painter(&trash);
            painter.drawPixmap(kTrashGap, 0, style->standardIcon(QStyle::SP_TrashIcon).pixmap(size, size));
            // The painter must let go of the pixmap before it is copied into an icon.
            painter.end();
            button->setIcon(QIcon(trash));
            // Without this the wider pixmap would be scaled down to the button's usual square icon
            // size.
            button->setIconSize(trash.size());
            button->setLayoutDirection(Qt::RightToLeft);
            connect(button, &QPushButton::clicked, tab, [tab, row] { tab->removeFromFileFolderArray(row); });
        }
        return inRow(button);
    }
    if (node->kind != RowKind::Editor)
        return nullptr;

    // An option with nothing stored gives an invalid value, which reads below as an empty text or
    // as 0. The number picker tests for it and takes its lowest number instead.
    const QVariant stored = source_.storedValue(*option);
    switch (option->kind) {
    case OptionKind::FilePicker:
    case OptionKind::FolderPicker: {
        const bool file = option->kind == OptionKind::FilePicker;
        auto* button = new QPushButton(stored.toString());
        button->setIcon(style->standardIcon(file ? QStyle::SP_FileIcon : QStyle::SP_DirIcon));
        button->setMinimumWidth(220);
        connect(button, &QPushButton::clicked, tab, [tab, row, file] {
            if (file)
                tab->getNewFile(row);
            else
                tab->getNewDirectory(row);
        });
        return inRow(button);
    }
    case OptionKind::PopUpMenu: {
        auto* menu = new QComboBox;
        for (const QVariant& title : option->value.toList())
            menu->addItem(title.toString());
        // The stored value is the item's position, not its title. A position outside the list
        // falls back to the first item: with three titles, a stored 5 or -1 shows item 0.
        const int chosen = stored.toInt();
        menu->setCurrentIndex(chosen >= 0 && chosen < menu->count() ? chosen : 0);
        // activated() comes from the user's choice and not from setCurrentIndex(), so showing a
        // stored value in update() does not write it back.
        connect(menu, &QComboBox::activated, tab,
                [tab, plugin, optionNumber](int item) { tab->storeOptionValue(plugin, optionNumber, item); });
        return inRow(menu);
    }
    case OptionKind::TextField:
    case OptionKind::UsernameField:
    case OptionKind::PasswordField: {
        auto* field = new QLineEdit(stored.toString());
        field->setMinimumWidth(260);
        if (option->kind == OptionKind::PasswordField) {
            field->setEchoMode(QLineEdit::Password);
            field->setPlaceholderText(QStringLiteral("Click to enter password"));
        } else {
            field->setPlaceholderText(option->kind == OptionKind::TextField
                                          ? QStringLiteral("Click to enter text")
                                          : QStringLiteral("Click to enter username"));
        }
        // Without a usable limit the field keeps Qt's own maximum length.
        if (const std::optional<int> limit = textLengthLimit(option->value))
            field->setMaxLength(*limit);
        field->setProperty("storedText", stored.toString());
        field->setProperty("shownText", stored.toString());
        // The filter handles Escape and the loss of focus, which editingFinished does not cover
        // fully: it says nothing of an abandoned edit.
        field->installEventFilter(this);
        // editingFinished comes on Return and again when the field is left. With "abc" stored and
        // "abd" typed, Return stores "abd" and sets both properties to it; on leaving, the text
        // equals the shown text and nothing is written twice.
        connect(field, &QLineEdit::editingFinished, tab, [tab, field, plugin, optionNumber] {
            const QString text = field->text();
            if (text == field->property("shownText").toString())
                return;
            field->setProperty("shownText", text);
            // Reached when the file changed outside to the very text the user typed: the edit
            // counts as committed, but there is nothing to write.
            if (text == field->property("storedText").toString())
                return;
            field->setProperty("storedText", text);
            tab->storeOptionValue(plugin, optionNumber, text);
        });
        return inRow(field);
    }
    case OptionKind::NumberPicker: {
        const NumberRange range = parseNumberRange(option->value);
        auto* box = new QComboBox;
        box->setEditable(true);
        box->setInsertPolicy(QComboBox::NoInsert);
        // No completion: "4" and Return would store the offered 40, a number the user did not type.
        box->setCompleter(nullptr);
        box->setMinimumWidth(120);
        for (qint64 number : range.offered)
            box->addItem(QString::number(number));
        // With an unusable range the box gets no validator, filter or commit, so nothing can be
        // stored from it.
        if (!range.valid) {
            box->setEnabled(false);
            return inRow(box);
        }
        // Typing outside the range is refused as it is typed.
        const auto toInt = [](qint64 value) {
            // The validator takes plain ints. parseNumberRange() already keeps its bounds within
            // 32 bits, so the clamp leaves them as they are.
            return int(
                std::clamp<qint64>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
        };
        box->setValidator(new MyNumberFormatter(toInt(range.low), toInt(range.high), toInt(range.low), box));
        const qint64 current = stored.isValid() ? stored.toLongLong() : range.low;
        // findText() gives -1 for a number that is not offered, such as 7 in "0-10,5", and that
        // clears the text. The edit text must therefore be set after the index.
        box->setCurrentIndex(box->findText(QString::number(current)));
        box->setEditText(QString::number(current));
        box->setProperty("storedNumber", current);
        QLineEdit* edit = box->lineEdit();
        edit->setProperty("storedText", QString::number(current));
        edit->setProperty("shownText", QString::number(current));
        edit->installEventFilter(this);
        box->installEventFilter(this);
        // Serves both a choice from the list and a finished edit. It keeps its own copy of the
        // range, since the option may be gone by the time it runs.
        auto commit = [tab, box, edit, range, plugin, optionNumber]() {
            const qint64 stored = box->property("storedNumber").toLongLong();
            bool ok = false;
            const qint64 number = box->currentText().toLongLong(&ok);
            if (!ok || number < range.low || number > range.high) {
                // Nothing to store (an emptied field): the stored number shows again.
                edit->setProperty("shownText", edit->text());
                // Marking the present text as shown makes it count as given up, so
                // showStoredText() may replace it. The focus is overridden because Return leaves
                // it in the field.
                showStoredText(edit, true);
                return;
            }
            edit->setProperty("shownText", box->currentText());
            // Compared as numbers, not as text: "007" over a stored 7 writes nothing, and the
            // field goes back to "7" when it is left. A choice followed by editingFinished also
            // ends here the second time.
            if (number == stored)
                return;
            // The number, its text and the shown text must move together. A stale one would make
            // the next commit write again or make a later refresh take the field for edited.
            box->setProperty("storedNumber", number);
            edit->setProperty("storedText", QString::number(number));
            tab->storeOptionValue(plugin, optionNumber, number);
        };
        connect(box, &QComboBox::activated, tab, commit);
        connect(edit, &QLineEdit::editingFinished, tab, commit);
        return inRow(box);
    }
    case OptionKind::PluginValidation: {
        auto* button = new QPushButton(QStringLiteral("Test Settings"));
        // This is the state when the button is made. update() does not touch the test button.
        button->setEnabled(!tab_.isValidating());
        connect(button, &QPushButton::clicked, tab, [tab, row] { tab->runPluginValidation(row); });
        return inRow(button);
    }
    default:
        return nullptr;
    }
}

// Refreshes an existing control instead of making a new one, so focus, cursor and half-typed text
// survive. The control is found by its type inside the holder.
void PluginRowWidgets::update(QWidget* holder, const QModelIndex& index)
{
    const PluginTreeModel::Node* node = model_.node(index);
    const PluginOption* option = model_.option(index);
    if (!node || !option || !holder || node->kind != RowKind::Editor)
        return;
    const QVariant stored = source_.storedValue(*option);
    switch (option->kind) {
    case OptionKind::FilePicker:
    case OptionKind::FolderPicker:
        if (auto* button = holder->findChild<QPushButton*>())
            button->setText(stored.toString());
        break;
    case OptionKind::PopUpMenu:
        // While the list is open it is left alone, or the selection would move under the user's
        // pointer.
        if (auto* menu = holder->findChild<QComboBox*>(); menu && !menu->view()->isVisible()) {
            const int chosen = stored.toInt();
            menu->setCurrentIndex(chosen >= 0 && chosen < menu->count() ? chosen : 0);
        }
        break;
    case OptionKind::TextField:
    case OptionKind::UsernameField:
    case OptionKind::PasswordField:
        if (auto* field = holder->findChild<QLineEdit*>()) {
            // Recorded even if showStoredText() then declines to show it. Escape or leaving the
            // field can so bring up the newer value later.
            field->setProperty("storedText", stored.toString());
            showStoredText(field);
        }
        break;
    case OptionKind::NumberPicker:
        if (auto* box = holder->findChild<QComboBox*>(); box && box->isEditable()) {
            const NumberRange range = parseNumberRange(option->value);
            // The same fallback as in makeControl(): with nothing stored, the lowest number is
            // shown.
            const qint64 current = stored.isValid() ? stored.toLongLong() : range.low;
            box->setProperty("storedNumber", current);
            box->lineEdit()->setProperty("storedText", QString::number(current));
            showStoredText(box->lineEdit());
        }
        break;
    default:
        break;
    }
}

// Puts the stored text in the field unless that would disturb the user. Say the field shows "10"
// and the file now holds "20": an untouched field without focus changes to "20", while one where
// "15" was typed keeps "15", since its text differs from the shown text.
void PluginRowWidgets::showStoredText(QLineEdit* field, bool evenWithFocus)
{
    const QString stored = field->property("storedText").toString();
    if (field->text() != field->property("shownText").toString())
        return; // uncommitted: the edit wins until it is committed or abandoned
    QWidget* focus = QApplication::focusWidget();
    // For a number field the combo box may hold the focus on behalf of its line edit, so an
    // ancestor with the focus counts too.
    const bool focused = focus && (focus == field || focus->isAncestorOf(field));
    if (focused && !evenWithFocus)
        return; // shown when the field is left
    if (field->text() != stored) {
        // The line edit of an editable combo box has that box as its parent; a plain field has the
        // holder, so the cast fails there.
        if (auto* box = qobject_cast<QComboBox*>(field->parentWidget())) {
            // A stored number the list does not offer is shown all the same.
            if (const int offered = box->findText(stored); offered >= 0)
                box->setCurrentIndex(offered);
            // Set after the index, which would otherwise replace the text with that of its item.
            // Neither call emits activated(), so nothing is stored.
            box->setEditText(stored);
        } else {
            field->setText(stored);
        }
    }
    // Also done when the text was already right, so that the field counts as unedited from here
    // on.
    field->setProperty("shownText", stored);
}

bool PluginRowWidgets::eventFilter(QObject* watched, QEvent* event)
{
    // An editable combo box has the focus for its line edit and hands it its keys.
    auto* field = qobject_cast<QLineEdit*>(watched);
    if (auto* box = qobject_cast<QComboBox*>(watched))
        field = box->lineEdit();
    if (!field)
        return QObject::eventFilter(watched, event);
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        // Abandoned: the field shows what is stored, an outside change included.
        field->setProperty("shownText", field->text());
        // The focus is still in the field, so it has to be overridden here.
        showStoredText(field, true);
        // The key is used up here. Passed on, it could also close a dialog around the field.
        return true;
    }
    // The filter runs before the field handles its own focus loss, and that handling is what emits
    // editingFinished. The zero timer waits until a commit has gone through, so new text is not
    // thrown away. With the field as context, the call is dropped if the field is deleted first.
    if (event->type() == QEvent::FocusOut) {
        // Left without a commit (an unchanged field, or a number not stored): the stored value shows.
        QTimer::singleShot(0, field, [field] {
            // The focus may have come back by now, for instance from the box's own list; the edit
            // then simply goes on.
            QWidget* focus = QApplication::focusWidget();
            if (focus && (focus == field || focus->isAncestorOf(field)))
                return;
            // Applies to number fields alone. If text and stored text still differ after the
            // commit had its chance, the entry was refused or is another spelling of the same
            // number.
            if (qobject_cast<QComboBox*>(field->parentWidget()) &&
                field->text() != field->property("storedText").toString())
                field->setProperty("shownText", field->text()); // a number left unstored: abandoned
            showStoredText(field);
        });
    }
    // The focus event must go on to the widget, or the field would not finish its edit.
    return QObject::eventFilter(watched, event);
}
