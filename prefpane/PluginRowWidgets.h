#pragma once

#include <QObject>
#include <QPersistentModelIndex>

class PluginSettingsSource;
class PluginTreeModel;
class PluginsTabViewController;
class QLineEdit;
class QWidget;

// The controls of the plug-in tab's rows: which control a row shows (a picker's button, a menu, a
// text or number field, the test button, a path entry, a link), its screen-reader names, how it
// follows the lock, and how it shows a stored value without replacing what the user is typing.
class PluginRowWidgets : public QObject {
    Q_OBJECT
public:
    PluginRowWidgets(PluginsTabViewController& tab, PluginTreeModel& model, PluginSettingsSource& source);

    // The control of a row, or nullptr for rows drawn by the outline itself; enabled as the lock is.
    QWidget* make(const QModelIndex& index, bool unlocked);
    // Shows the option's stored value in the row's control (holder: what make() gave).
    void update(QWidget* holder, const QModelIndex& index);
    // Links only open a web page; every other control writes or runs the plug-in.
    void lock(QWidget* holder, const QModelIndex& index, bool unlocked);

    // A field shows its stored text unless it holds uncommitted text or has the focus. "storedText":
    // what the file holds as last read or written; "shownText": what the window last put in the
    // field. Text that differs from the shown text is the user's, uncommitted.
    static void showStoredText(QLineEdit* field, bool evenWithFocus = false);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* makeControl(const QModelIndex& index);

    PluginsTabViewController& tab_;
    PluginTreeModel& model_;
    PluginSettingsSource& source_;
};
