// The plug-in tab: wires the outline, its model, the rows' controls and the settings files, keeps the
// outline as the user left it across refreshes, and runs the rows' actions.
#include "PluginsTabViewController.h"

#include "AlertPresenter.h"
#include "HelperProtocol.h"
#include "Log.h"
#include "OrvanePref.h"
#include "Paths.h"
#include "PlistFile.h"
#include "PluginRowWidgets.h"
#include "PluginSettings.h"
#include "PluginSettingsSource.h"
#include "PluginTreeModel.h"
#include "PluginValidation.h"
#include "PrivilegedExecutor.h"
#include "PropertyList.h"
#include "SystemPaths.h"

#include <QApplication>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

using namespace orvane;
using namespace orvane::prefpane;
using RowKind = PluginTreeModel::RowKind;

namespace {

constexpr const char* kErrorTitle = "An error has occurred";
constexpr const char* kRemovalFailed =
    "There was an error trying to remove the selected file/folder. Please reload the plugin and try again.";
// These two keys are read from the map in a successful validation reply; kFileName below goes the
// other way, into the request.
constexpr const char* kValidationKeyCode = "Code";
constexpr const char* kValidationKeyMessage = "Message";
constexpr const char* kFileName = "FileName";

} // namespace

// ---- the tab

PluginsTabViewController::PluginsTabViewController(OrvanePref* keldorPrefPane, QWidget* parent)
    : QWidget(parent), keldorPrefPane_(keldorPrefPane)
{
    // source_ reaches the pane through these three callbacks alone. They ask the pane anew on each
    // call, so a change of the lock or of the executor's readiness counts from the next call on,
    // with no need to build source_ again.
    PluginSettingsSource::Helper helper;
    helper.canRead = [this] {
        return keldorPrefPane_->isUnlocked() && keldorPrefPane_->executor().isReady();
    };
    helper.submit = [this](const QVariantMap& request, PluginSettingsSource::Done done) {
        keldorPrefPane_->executor().submit(request, std::move(done));
    };
    helper.setKeys = [this](const QString& path, const QVariantMap& set, PluginSettingsSource::Done done) {
        keldorPrefPane_->setPlistFile(path, set, {}, std::move(done));
    };
    // source_ and model_ must exist before the PluginRowWidgets object, which is handed both by
    // reference.
    source_ =
        std::make_unique<PluginSettingsSource>(std::move(helper), QString::fromLatin1(platform::kRootHome));
    model_ = new PluginTreeModel(this);
    rowWidgets_ = new PluginRowWidgets(*this, *model_, *source_);
    pluginsTable_ = new PluginOutlineView(this);
    pluginsTable_->setAccessibleName(tr("Plug-ins"));
    pluginsTable_->setItemDelegate(new OptionRowDelegate(pluginsTable_));
    pluginsTable_->setModel(model_);
    // This moves the branch arrows into the plug-in column, but QTreeView still keys expansion to
    // column 0. That is why the code below asks isExpanded and setExpanded with
    // siblingAtColumn(0), while the rows' controls sit on PluginColumn indexes.
    pluginsTable_->setTreePosition(PluginTreeModel::PluginColumn);
    pluginsTable_->header()->setStretchLastSection(true);
    pluginsTable_->header()->setSectionResizeMode(PluginTreeModel::EnabledColumn,
                                                  QHeaderView::ResizeToContents);
    // The selection is not highlighted: rows are forms, not list entries.
    pluginsTable_->setStyleSheet(
        QStringLiteral("QTreeView { outline: 0; } QTreeView::item:selected { background: transparent; }"));
    // Row height follows the outline's font: a font 16 pixels high gives a base row of 26.
    model_->setBaseRowHeight(QFontMetrics(pluginsTable_->font()).height() + 10);
    model_->setStoredValue([this](const PluginOption& option) { return storedValue(option); });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(pluginsTable_);

    // A rebuild keeps the outline as the user left it: expansion, scroll position, current row, focus.
    connect(model_, &PluginTreeModel::modelAboutToBeReset, this, [this] { saveViewState(); });
    // The outline made its own connection to modelReset in setModel above. Slots run in the order
    // they were connected, so it has already dropped the old rows' controls when this runs.
    // Connecting before setModel would install controls that the outline's reset then throws away.
    connect(model_, &PluginTreeModel::modelReset, this, [this] {
        installRowWidgets();
        restoreViewState();
        logOptionsNotShown();
    });
    // Rows that come into view (a plug-in opened) get their controls then, not before.
    connect(pluginsTable_, &PluginOutlineView::rowsLaidOut, this, [this] { installRowWidgets(); });
    // This signal comes for focus changes anywhere in the application, so the slot has to be
    // cheap: it returns at once unless a rebuild is waiting.
    connect(qApp, &QApplication::focusChanged, this, [this] { editingMayHaveEnded(); });
    connect(model_, &PluginTreeModel::pluginEnabledChanged, this,
            &PluginsTabViewController::setPluginEnabled);
    connect(model_, &PluginTreeModel::checkboxOptionChanged, this,
            &PluginsTabViewController::setCheckboxOption);
    connect(model_, &PluginTreeModel::checkboxEntryChanged, this,
            &PluginsTabViewController::setCheckboxEntry);
    connect(pluginsTable_, &QTreeView::expanded, this, &PluginsTabViewController::itemExpanded);
    // Everything that writes waits for the lock: locked, the controls show greyed out.
    unlocked_ = keldorPrefPane_->isUnlocked();
    // unlockedChanged reports changes only, so the state at construction is read and passed on by
    // hand.
    model_->setWritable(unlocked_);
    connect(keldorPrefPane_, &OrvanePref::unlockedChanged, this, &PluginsTabViewController::lockChanged);

    // open() returns at once and the path arrives later through fileSelected, which a cancelled
    // dialog does not emit. Callers must therefore not hold plain model indexes or node pointers
    // across the call; they keep a QPersistentModelIndex and look the row up again.
    chooser_ = [](QWidget* parent, ChooserMode mode, const QString& start,
                  std::function<void(const QString&)> chosen) {
        auto* dialog = new QFileDialog(parent ? parent->window() : nullptr);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setWindowModality(Qt::WindowModal);
        dialog->setFileMode(mode == ChooserMode::File ? QFileDialog::ExistingFile : QFileDialog::Directory);
        if (mode == ChooserMode::Folder)
            dialog->setOption(QFileDialog::ShowDirsOnly);
        dialog->setDirectory(start);
        QObject::connect(dialog, &QFileDialog::fileSelected, dialog,
                         [chosen](const QString& path) { chosen(path); });
        dialog->open();
    };
    openUrl_ = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
}

PluginsTabViewController::~PluginsTabViewController()
{
    // The outline outlives this part of the tab and lays itself out as it closes.
    disconnect(pluginsTable_, nullptr, this, nullptr);
    // The lambdas were connected with this as their context object, so naming this as the receiver
    // drops them along with the member slots. The model is a child object as well, deleted by the
    // base class after source_ and the other members are gone.
    disconnect(model_, nullptr, this, nullptr);
}

void PluginsTabViewController::setRootHome(const QString& rootHome)
{
    source_->setRootHome(rootHome);
}

QVariant PluginsTabViewController::storedValue(const PluginOption& option)
{
    return source_->storedValue(option);
}

// Before the first show only a flag is set, so several calls in that time end in a single load.
// refreshed() is still emitted, so a listener waiting for the refresh is not left hanging; it must
// not take the signal as proof that rows exist.
void PluginsTabViewController::refreshWhenShown()
{
    if (shown_) {
        refresh();
        return;
    }
    refreshWhenShown_ = true;
    emit refreshed();
}

// shown_ is not reset when the tab is hidden again: after the first show, refreshWhenShown() loads
// at once even if another tab is in front. A later show loads nothing unless a refresh is still
// pending.
void PluginsTabViewController::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    shown_ = true;
    if (refreshWhenShown_)
        refresh();
}

// The list is loaded in up to two passes: at once with what can be read now, then again when
// readRootFiles calls back. refreshed() does not wait for an answer that comes later, so values
// from root's files may change in the rows after the signal. If source_ reports itself current for
// this lock state, nothing is read.
void PluginsTabViewController::refresh()
{
    refreshWhenShown_ = false;
    const bool unlocked = keldorPrefPane_->isUnlocked();
    if (source_->isCurrent(unlocked)) {
        emit refreshed();
        return;
    }
    source_->beginRefresh(unlocked);
    loadPlugins();
    source_->readRootFiles([this] { loadPlugins(); });
    emit refreshed();
}

// The disabled list has to be loaded before applyLoaded, which passes blacklistPlugins_ to the
// model together with the records.
void PluginsTabViewController::loadPlugins()
{
    QList<PluginRecord> plugins = source_->load(keldorPrefPane_->isUnlocked());
    loadBlacklistPlugins();
    applyLoaded(std::move(plugins));
}

void PluginsTabViewController::applyLoaded(QList<PluginRecord> plugins)
{
    // With the same rows only the values change, so the controls, the focus and the typed text
    // stay. An empty model does not take this path: a first load that finds no plug-ins still goes
    // through setPlugins.
    if (model_->hasSameRows(plugins) && !model_->plugins().isEmpty()) {
        model_->updateValues(std::move(plugins), blacklistPlugins_);
        updateRowWidgets(QModelIndex());
        return;
    }
    if (isEditing()) {
        // Never under the user's hands: the rows are rebuilt once the edit has ended.
        rebuildPending_ = true;
        // The list just loaded is dropped here. refresh() returns early while source_ counts as
        // current, so source_ is invalidated to make the refresh that follows the edit read the
        // files again.
        source_->invalidate();
        return;
    }
    rebuildPending_ = false;
    model_->setPlugins(std::move(plugins), blacklistPlugins_);
}

// An edit is under way in two cases: the focus is in a text field or combo box of the outline, or
// some field holds text that differs from its "shownText" property. The second case covers a field
// that was left before its text was stored: shown "80", typed "8080". A field without the property
// counts as shown empty, so code that fills a field must set the property to the same text.
bool PluginsTabViewController::isEditing() const
{
    QWidget* viewport = pluginsTable_->viewport();
    const QWidget* focus = QApplication::focusWidget();
    if (focus && viewport->isAncestorOf(focus) &&
        (qobject_cast<const QLineEdit*>(focus) || qobject_cast<const QComboBox*>(focus)))
        return true;
    for (const QLineEdit* field : viewport->findChildren<QLineEdit*>())
        if (field->text() != field->property("shownText").toString())
            return true;
    return false;
}

// Reached on focus changes and after an option has been written. The test is repeated when the
// timer fires, because the focus may by then have settled in another field, as when the user tabs
// from one to the next; the rebuild then goes on waiting.
void PluginsTabViewController::editingMayHaveEnded()
{
    if (!rebuildPending_ || isEditing())
        return;
    // After the focus change has been delivered everywhere.
    QTimer::singleShot(0, this, [this] {
        if (rebuildPending_ && !isEditing())
            refresh();
    });
}

// Refreshes the rows below parent, not parent's own control. Rows without a control, such as those
// in a plug-in not opened yet, pass a null widget to update().
void PluginsTabViewController::updateRowWidgets(const QModelIndex& parent)
{
    for (int row = 0; row < model_->rowCount(parent); ++row) {
        const QModelIndex index = model_->index(row, PluginTreeModel::PluginColumn, parent);
        rowWidgets_->update(pluginsTable_->indexWidget(index), index);
        updateRowWidgets(index);
    }
}

// Builds a name for a row from its content rather than its position, so that state saved under it
// finds the row again after plug-ins were added or removed above it. Parts are joined with the
// control character 0x1f: file "Foo" with option key "port" and title "Port" gives Foo, port,
// Port. Rows under an option add their kind and text, so a path row whose path changed counts as a
// new row. Rows with equal content share one key.
QString PluginsTabViewController::rowKey(const QModelIndex& index) const
{
    const PluginTreeModel::Node* node = model_->node(index);
    if (!node || node->plugin < 0 || node->plugin >= model_->plugins().size())
        return {};
    const PluginRecord& record = model_->plugins().at(node->plugin);
    QString key = record.fileName;
    if (node->kind == RowKind::Plugin)
        return key;
    // This returns before options.at(), so the option number of a NotShown row is not used.
    if (node->kind == RowKind::NotShown)
        return key + QChar(0x1f) + QString::number(int(node->kind));
    const PluginOption& option = record.options.at(node->option);
    key += QChar(0x1f) + option.storageKey + QChar(0x1f) + option.title;
    if (node->kind == RowKind::Option)
        return key;
    return key + QChar(0x1f) + QString::number(int(node->kind)) + QChar(0x1f) + model_->entryText(index);
}

// Has to run before the model drops its rows, since it reads the old nodes and the text still
// standing in the old controls. The walk goes into closed rows too, because the outline remembers
// the expansion of rows inside them.
void PluginsTabViewController::saveViewState()
{
    savedView_ = {};
    savedView_.scroll = pluginsTable_->verticalScrollBar()->value();
    const QModelIndex current = pluginsTable_->currentIndex();
    savedView_.current =
        current.isValid() ? rowKey(current.siblingAtColumn(PluginTreeModel::PluginColumn)) : QString();
    // The focus can be on the outline itself, in which case the current row stands for it, or on a
    // control inside a row's holder, which the walk below finds. Focus elsewhere leaves
    // savedView_.focused empty.
    QWidget* focus = QApplication::focusWidget();
    if (focus == pluginsTable_)
        savedView_.focused = savedView_.current;
    std::function<void(const QModelIndex&)> walk = [&](const QModelIndex& parent) {
        for (int row = 0; row < model_->rowCount(parent); ++row) {
            const QModelIndex index = model_->index(row, PluginTreeModel::PluginColumn, parent);
            const QString key = rowKey(index);
            // The outline keeps its expansion on the first column's indexes.
            if (pluginsTable_->isExpanded(index.siblingAtColumn(0)))
                savedView_.expanded.insert(key);
            if (QWidget* holder = pluginsTable_->indexWidget(index)) {
                if (focus && holder->isAncestorOf(focus))
                    savedView_.focused = key;
                // Only text that has not been stored is kept. A field that still shows its stored
                // value is left out, so that after the rebuild it shows what the file holds now.
                if (auto* field = holder->findChild<QLineEdit*>();
                    field && field->text() != field->property("shownText").toString())
                    savedView_.uncommitted.insert(
                        key,
                        {field->text(), field->property("shownText").toString(), field->cursorPosition()});
            }
            walk(index);
        }
    };
    walk(QModelIndex());
}

// The order matters: rows are opened, given controls, then given back their typed text and focus,
// and the scroll position comes last, once the height of the content is settled.
void PluginsTabViewController::restoreViewState()
{
    // Making a row current would scroll to it and open the plug-ins above it.
    const bool autoScroll = pluginsTable_->hasAutoScroll();
    pluginsTable_->setAutoScroll(false);
    // The rows open first, so that the rows shown have their controls for the typing and focus kept.
    const std::function<void(const QModelIndex&)> expand = [&](const QModelIndex& parent) {
        for (int row = 0; row < model_->rowCount(parent); ++row) {
            const QModelIndex index = model_->index(row, PluginTreeModel::PluginColumn, parent);
            if (savedView_.expanded.contains(rowKey(index)))
                pluginsTable_->setExpanded(index.siblingAtColumn(0), true);
            expand(index);
        }
    };
    expand(QModelIndex());
    installRowWidgets();
    restoreViewState(QModelIndex());
    pluginsTable_->setAutoScroll(autoScroll);
    // A scroll bar clamps its value to its range, and the range is updated by the layout. Without
    // laying out now, a saved position of 340 could be cut down to the old maximum.
    pluginsTable_->doItemsLayout();
    pluginsTable_->verticalScrollBar()->setValue(savedView_.scroll);
    if (savedView_.focused.isEmpty() && pluginsTable_->viewport()->isAncestorOf(QApplication::focusWidget()))
        pluginsTable_->setFocus(); // the focused row went: the focus stays in the outline
    savedView_ = {};
}

// Walks the new rows and hands back what was saved under the same key. A row whose key is not
// found again loses its saved state.
void PluginsTabViewController::restoreViewState(const QModelIndex& parent)
{
    for (int row = 0; row < model_->rowCount(parent); ++row) {
        const QModelIndex index = model_->index(row, PluginTreeModel::PluginColumn, parent);
        const QString key = rowKey(index);
        // rowKey() gives an empty string for a row it cannot name, so an empty saved key must not
        // be compared. NoUpdate makes the row current without selecting it.
        if (!savedView_.current.isEmpty() && key == savedView_.current)
            pluginsTable_->selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
        QWidget* holder = pluginsTable_->indexWidget(index);
        // The old shownText is put back with the typed text, so that the two still differ and
        // isEditing() goes on treating the text as not stored. The cursor is set after setText,
        // which moves it to the end.
        if (holder && savedView_.uncommitted.contains(key)) {
            if (auto* field = holder->findChild<QLineEdit*>()) {
                const ViewState::Typed typed = savedView_.uncommitted.value(key);
                field->setText(typed.text);
                field->setProperty("shownText", typed.shown);
                field->setCursorPosition(typed.cursor);
            }
        }
        if (!savedView_.focused.isEmpty() && key == savedView_.focused) {
            if (holder) {
                // A text field is preferred, otherwise the first widget found in the holder. If
                // that turns out to be an inner part of a combo box, the combo box itself takes
                // the focus. A row that has no control leaves the focus with the outline.
                QWidget* target = holder->findChild<QLineEdit*>();
                if (!target)
                    target = holder->findChild<QWidget*>();
                if (target) {
                    if (auto* box = qobject_cast<QComboBox*>(target->parentWidget()))
                        target = box;
                    target->setFocus();
                }
            } else {
                pluginsTable_->setFocus();
            }
        }
        restoreViewState(index);
    }
}

// If the settings cannot be read, the list in memory stays as it was. If they can be read but lack
// the key, the list becomes empty.
void PluginsTabViewController::loadBlacklistPlugins()
{
    const plist::DictionaryResult settings = plist::loadDictionary(paths::clientSettingsFile());
    if (!settings.ok())
        return;
    blacklistPlugins_.clear();
    for (const QVariant& entry : settings.value.value(QLatin1String(pluginkeys::kPluginsDisabled)).toList())
        blacklistPlugins_.append(entry.toString());
}

// The caller has already changed blacklistPlugins_ and the model; previous is the list from before
// that change. Each failure path here has to put it back in both places, or the tick would show a
// state that the file does not hold.
void PluginsTabViewController::saveBlacklistPlugins(const QStringList& previous)
{
    const plist::DictionaryResult settings = plist::loadDictionary(paths::clientSettingsFile());
    if (!settings.ok()) {
        log::warning(QStringLiteral("The disabled plug-ins were not saved: %1").arg(settings.message));
        blacklistPlugins_ = previous;
        model_->setBlacklist(blacklistPlugins_);
        displayError(QStringLiteral("The client settings cannot be read; the plug-in was left as it was."));
        return;
    }
    // The list is written whole under its key. writeKey reports a refusal through this callback as
    // well, so a refused write is rolled back in the same way.
    writeKey(paths::clientSettingsFile(), QLatin1String(pluginkeys::kPluginsDisabled), blacklistPlugins_,
             [this, previous](bool written) {
                 if (!written) {
                     blacklistPlugins_ = previous;
                     model_->setBlacklist(blacklistPlugins_);
                 }
             });
}

// The row changes at once and the write follows; saveBlacklistPlugins gets the old list to undo
// the change if the write fails. List entries are file names with the suffix, while the record's
// fileName lacks it, so the suffix is added before comparing. plugin must be a valid position in
// the model's list.
void PluginsTabViewController::setPluginEnabled(int plugin, bool enabled)
{
    const QString entry = model_->plugins()[plugin].fileName + QLatin1String(kPluginSuffix);
    const QStringList previous = blacklistPlugins_;
    if (enabled)
        blacklistPlugins_.removeAll(entry); // every equal entry: a plug-in listed twice is enabled at once
    else
        blacklistPlugins_.append(entry);
    model_->setBlacklist(blacklistPlugins_);
    saveBlacklistPlugins(previous);
}

// On a refusal, after(false) runs before this method returns; otherwise after runs when the
// helper's reply arrives. Callers must be ready for both, and can rely on after(false) to undo
// what they showed. after may be empty. A failed write has already been reported to the user when
// after is called.
void PluginsTabViewController::writeKey(const QString& path, const QString& key, const QVariant& value,
                                        std::function<void(bool)> after)
{
    const PluginSettingsSource::WriteRefusal refusal =
        source_->writeKey(path, key, value, [this, path, after](const HelperReply& reply) {
            if (!reply.ok()) {
                AlertSpec alertSpec;
                alertSpec.message = tr("The change could not be saved.");
                alertSpec.informative = QStringLiteral("%1\n%2").arg(path, reply.message);
                keldorPrefPane_->alerts().show(alertSpec, window(), {});
            }
            if (after)
                after(reply.ok());
        });
    // Only the Unreadable refusal is explained to the user here; any other kind reaches the caller
    // as after(false) and nothing more.
    if (refusal == PluginSettingsSource::WriteRefusal::None)
        return;
    // An existing file that cannot be read is never replaced by a file holding one key.
    if (refusal == PluginSettingsSource::WriteRefusal::Unreadable)
        displayError(QStringLiteral("The settings file %1 cannot be read, so it was not changed.").arg(path));
    if (after)
        after(false);
}

// The callback keeps the two numbers, not the reference o, because the model's list may have been
// replaced by the time the reply comes. For the same reason it checks the numbers against the
// present list first.
void PluginsTabViewController::storeOptionValue(int plugin, int option, const QVariant& value)
{
    const PluginOption& o = model_->plugins()[plugin].options[option];
    writeKey(o.storagePath, o.storageKey, value, [this, plugin, option](bool) {
        if (plugin >= model_->plugins().size() || option >= model_->plugins()[plugin].options.size())
            return;
        // Written or not, the row shows what the file holds now, in the editor the user left.
        model_->storedValueChanged(plugin, option);
        // The option's index is passed as the parent, so the rows below the option are the ones
        // brought up to date.
        updateRowWidgets(model_->optionIndex(plugin, option));
        // When the user left the field its text still differed from shownText, so the focus change
        // could not release a waiting rebuild. The write may have brought the two in line with no
        // further focus change to come, so the question is asked again here.
        editingMayHaveEnded();
    });
}

// The tick is not written as it stands: checkboxStoredValue works out the boolean from the
// option's value and the tick. Without a result, nothing is written. Success or failure makes no
// difference afterwards, as the row reads the stored value again either way.
void PluginsTabViewController::setCheckboxOption(int plugin, int option, bool ticked)
{
    const PluginOption& o = model_->plugins()[plugin].options[option];
    const std::optional<bool> stored = checkboxStoredValue(o.value, ticked);
    if (!stored)
        return;
    writeKey(o.storagePath, o.storageKey, *stored,
             [this, plugin, option](bool) { model_->storedValueChanged(plugin, option); });
}

void PluginsTabViewController::setCheckboxEntry(int plugin, int option, const QString& name, bool ticked)
{
    const PluginOption& o = model_->plugins()[plugin].options[option];
    if (!o.checkboxes)
        return;
    // The entries of such an option share one key, so the complete map is written for a change to
    // one of them: with A true and B false, ticking B writes A true and B true. The change is made
    // on a copy, and the model takes it over only once it has been written.
    QVariantMap states = *o.checkboxes;
    states.insert(name, ticked);
    writeKey(o.storagePath, o.storageKey, states, [this, plugin, option, states](bool written) {
        if (written)
            model_->setCheckboxes(plugin, option, states);
        else
            model_->storedValueChanged(plugin, option);
    });
}

// Opening a plug-in opens everything below it in one go. The parent test limits this to top-level
// rows; opening a row inside a plug-in affects that row alone.
void PluginsTabViewController::itemExpanded(const QModelIndex& index)
{
    if (!index.parent().isValid())
        pluginsTable_->expandRecursively(index);
}

// ---- the rows' controls

void PluginsTabViewController::installRowWidgets()
{
    // Installing a control lays the rows out again, which reports here once more.
    if (installing_)
        return;
    installing_ = true;
    const bool installed = installRowWidgets(QModelIndex());
    installing_ = false;
    // New controls can land between existing ones, so the whole chain is built again, but only if
    // something was added. Layouts that add nothing skip that walk.
    if (installed)
        chainTabOrder();
}

bool PluginsTabViewController::installRowWidgets(const QModelIndex& parent)
{
    // Tells the caller whether any control was added in the subtree. In the recursive line below,
    // the call must stand to the left of the "or": the other way round, the inner rows would be
    // skipped as soon as one control had been installed.
    bool installed = false;
    for (int row = 0; row < model_->rowCount(parent); ++row) {
        const QModelIndex index = model_->index(row, PluginTreeModel::PluginColumn, parent);
        // A row that has a control keeps it, along with the text typed in it. make() may return
        // null for a row that needs none.
        if (!pluginsTable_->indexWidget(index)) {
            if (QWidget* widget = rowWidgets_->make(index, unlocked_)) {
                pluginsTable_->setIndexWidget(index, widget);
                installed = true;
            }
        }
        // Rows inside a closed row are not shown: they get their controls when it opens.
        if (pluginsTable_->isExpanded(index.siblingAtColumn(0)))
            installed = installRowWidgets(index) || installed;
    }
    return installed;
}

void PluginsTabViewController::chainTabOrder()
{
    // Tab goes from the outline through its rows' controls, top to bottom, then on to the lock.
    QWidget* previous = pluginsTable_;
    const std::function<void(const QModelIndex&)> chain = [&](const QModelIndex& parent) {
        for (int row = 0; row < model_->rowCount(parent); ++row) {
            const QModelIndex index = model_->index(row, PluginTreeModel::PluginColumn, parent);
            if (QWidget* widget = pluginsTable_->indexWidget(index)) {
                // Direct children only: the inner parts of a compound control are not chained one
                // by one. Those that do not accept Tab are passed over. A row with a field and a
                // button gives outline, field, button, then the next row's first control, each
                // becoming the predecessor of the next.
                for (QWidget* control : widget->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
                    if (control->focusPolicy() & Qt::TabFocus) {
                        QWidget::setTabOrder(previous, control);
                        previous = control;
                    }
                }
            }
            chain(index);
        }
    };
    chain(QModelIndex());
}

// Three places need the new state: unlocked_ for controls made later, the model for the cells it
// edits itself, and applyLock for the controls that exist already.
void PluginsTabViewController::lockChanged(bool unlocked)
{
    unlocked_ = unlocked;
    model_->setWritable(unlocked);
    applyLock(QModelIndex(), unlocked);
}

// Closed rows are visited as well, because a plug-in that was opened once keeps its controls after
// it is closed. Rows that have none yet pass a null widget to lock().
void PluginsTabViewController::applyLock(const QModelIndex& parent, bool unlocked)
{
    for (int row = 0; row < model_->rowCount(parent); ++row) {
        const QModelIndex index = model_->index(row, PluginTreeModel::PluginColumn, parent);
        rowWidgets_->lock(pluginsTable_->indexWidget(index), index, unlocked);
        applyLock(index, unlocked);
    }
}

// Runs after a rebuild of the rows, not when values are updated in place, so an unchanged list is
// not logged again. For a plug-in within the limit, hidden is zero or negative.
void PluginsTabViewController::logOptionsNotShown() const
{
    for (const PluginRecord& record : model_->plugins()) {
        const int hidden = int(record.options.size()) - PluginTreeModel::kShownOptionsPerPlugin;
        if (hidden > 0)
            log::notice(QStringLiteral("Plug-in %1 declares %2 options; the first %3 are shown, %4 are not")
                            .arg(record.fileName)
                            .arg(record.options.size())
                            .arg(PluginTreeModel::kShownOptionsPerPlugin)
                            .arg(hidden));
    }
}

// ---- choosers

void PluginsTabViewController::getNewFile(const QModelIndex& row)
{
    chooseForPicker(row, ChooserMode::File);
}

void PluginsTabViewController::getNewDirectory(const QModelIndex& row)
{
    chooseForPicker(row, ChooserMode::Folder);
}

void PluginsTabViewController::chooseForPicker(const QModelIndex& row, ChooserMode mode)
{
    const PluginOption* option = model_->option(row);
    if (!option)
        return;
    const QString current = storedValue(*option).toString();
    // A file chooser has to start in a folder, so the file name is cut off: /etc/app/a.conf starts
    // in /etc/app. A stored folder is used as it is.
    const QString start = mode == ChooserMode::File ? QFileInfo(current).path() : current;
    // The dialog leaves the event loop running, so the rows can be rebuilt while it is open. A
    // model reset makes this index invalid, and the chosen path is then dropped instead of being
    // stored in whatever row took that place.
    const QPersistentModelIndex kept(row);
    chooser_(this, mode, start, [this, kept](const QString& path) {
        const PluginTreeModel::Node* node = model_->node(kept);
        if (!kept.isValid() || !node)
            return;
        storeOptionValue(node->plugin, node->option, path);
    });
}

void PluginsTabViewController::addToFileArray(const QModelIndex& row)
{
    addToArray(row, ChooserMode::File);
}

void PluginsTabViewController::addToFolderArray(const QModelIndex& row)
{
    addToArray(row, ChooserMode::Folder);
}

// The new list is made from the entries in the model when the path is confirmed, not from those
// present when the chooser opened. addToPathArray returns either the new list or an error text;
// with an error, nothing is written.
void PluginsTabViewController::addToArray(const QModelIndex& row, ChooserMode mode)
{
    const QPersistentModelIndex kept(row);
    chooser_(this, mode, QDir::homePath(), [this, kept](const QString& path) {
        const PluginTreeModel::Node* node = model_->node(kept);
        const PluginOption* option = model_->option(kept);
        if (!kept.isValid() || !node || !option || !option->pathArray)
            return;
        const PathArrayChange change = addToPathArray(*option->pathArray, path);
        if (!change.error.isEmpty()) {
            displayError(change.error);
            return;
        }
        // The numbers are copied because the node pointer may no longer be valid when the write is
        // answered. The model shows the new entry only after it has been stored.
        const int plugin = node->plugin;
        const int optionNumber = node->option;
        writeKey(option->storagePath, option->storageKey, change.entries,
                 [this, plugin, optionNumber, entries = change.entries](bool written) {
                     if (written)
                         model_->setPathArray(plugin, optionNumber, entries);
                 });
    });
}

void PluginsTabViewController::removeFromFileFolderArray(const QModelIndex& row)
{
    // The row is remembered across the confirmation alert, as a persistent index so that a rebuild
    // in the meantime makes it invalid. doRemoveFromFileFolderArray checks that again.
    removeFileFolderArrayCell_ = QPersistentModelIndex(row);
    if (!removeFileFolderArrayCell_.isValid()) {
        displayError(QStringLiteral(
            "The selected cell could not be removed. Please reload the plugins and try again."));
        return;
    }
    AlertSpec alertSpec;
    alertSpec.style = AlertSpec::Critical;
    alertSpec.message = QStringLiteral("Please confirm removal.");
    alertSpec.informative = QStringLiteral("This will remove the entry from the array. Are you sure?");
    alertSpec.buttons = {QStringLiteral("Remove"), QStringLiteral("Cancel")};
    alertSpec.defaultButton = 1;
    alertSpec.paneIcon = true;
    // Button numbers follow the order of the list above: 0 is Remove, and any other answer forgets
    // the row.
    keldorPrefPane_->alerts().show(alertSpec, window(), [this](int button, bool) {
        if (button == 0)
            doRemoveFromFileFolderArray();
        else
            removeFileFolderArrayCell_ = QPersistentModelIndex();
    });
}

// The remembered row is taken out of the member first, so that no exit below leaves it behind for
// a later run. The failure paths here log their own reason but show the user the same general
// text.
void PluginsTabViewController::doRemoveFromFileFolderArray()
{
    const QPersistentModelIndex kept = removeFileFolderArrayCell_;
    removeFileFolderArrayCell_ = QPersistentModelIndex();
    auto fail = [this](const char* logged) {
        log::warning(QLatin1String(logged));
        displayError(QLatin1String(kRemovalFailed));
    };
    if (!kept.isValid())
        return fail("removeFileFolderArrayCell == nil)");
    // The entry is the row's own path, never a title read back from its button.
    const QString path = model_->entryText(kept);
    if (path.isEmpty())
        return fail("Cannot initialize removeTitle");
    const PluginTreeModel::Node* node = model_->node(kept);
    const PluginOption* option = model_->option(kept);
    if (!node || !option || node->kind != RowKind::Path)
        return fail("Cannot initialize parent");
    if (option->storagePath.isEmpty())
        return fail("Cannot initialize destination");
    // The list is read again from the file instead of taken from the model, so entries that
    // something else added to it in the meantime are kept. With /a, /b and /c in the file and the
    // row /b chosen, /a and /c are written.
    const SettingsRead file = source_->read(option->storagePath);
    if (!file.ok())
        return fail("Cannot initialize dict");
    const QVariant list = file.values.value(option->storageKey);
    // A missing key gives an invalid variant, which fails here as well, so removal does not create
    // a list where there was none.
    if (list.typeId() != QMetaType::QVariantList)
        return fail("Cannot initialize list");
    QStringList entries;
    for (const QVariant& entry : list.toList())
        entries.append(entry.toString());
    entries = removeFromPathArray(entries, path);
    const int plugin = node->plugin;
    const int optionNumber = node->option;
    writeKey(option->storagePath, option->storageKey, entries,
             [this, plugin, optionNumber, entries](bool written) {
                 if (written)
                     model_->setPathArray(plugin, optionNumber, entries);
             });
}

// An entry with another scheme, such as file or mailto, or with none at all, is ignored without a
// message.
void PluginsTabViewController::myOpenURL(const QModelIndex& row)
{
    const QUrl url(model_->entryText(row));
    // Only web addresses leave the window.
    if (url.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) != 0 &&
        url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0)
        return;
    openUrl_(url);
}

void PluginsTabViewController::displayError(const QString& text)
{
    AlertSpec alertSpec;
    alertSpec.style = AlertSpec::Warning;
    alertSpec.message = QLatin1String(kErrorTitle);
    alertSpec.informative = text;
    alertSpec.buttons = {QStringLiteral("Ok")};
    alertSpec.paneIcon = true;
    keldorPrefPane_->alerts().show(alertSpec, window(), {});
}

// ---- validation

void PluginsTabViewController::runPluginValidation(const QModelIndex& row)
{
    const PluginRecord* record = model_->plugin(row);
    // One validation runs at a time: validating_ stays set until the reply arrives, and further
    // calls return at once.
    if (!record || validating_)
        return;
    validating_ = true;
    // The buttons are found by their label, so this text has to match the one they were created
    // with; a changed or translated label would leave them enabled.
    for (QPushButton* button : pluginsTable_->findChildren<QPushButton*>())
        if (button->text() == QLatin1String("Test Settings"))
            button->setEnabled(false);
    using namespace orvane::prefhelper;
    const QVariantMap request =
        prefhelper::request(kValidatePlugin, {{QLatin1String(kFileName), record->fileName}});
    // Asynchronous: the window keeps repainting while the plug-in runs (up to its time limit).
    keldorPrefPane_->executor().submit(request, [this](const HelperReply& reply) {
        validating_ = false;
        // The buttons are searched for again rather than kept from before the run, because a
        // rebuild in between replaces them.
        for (QPushButton* button : pluginsTable_->findChildren<QPushButton*>())
            if (button->text() == QLatin1String("Test Settings"))
                button->setEnabled(true);
        // Code 0 is shown as success and any other as failure. The start value stays if the
        // helper's reply failed, in which case the helper's own message is shown; a reply without
        // a code gets the same value, with the message it carries.
        int code = kValidationNotRun;
        QString message = reply.message;
        if (reply.ok()) {
            const QVariantMap value = reply.value.toMap();
            code = value.value(QLatin1String(kValidationKeyCode), kValidationNotRun).toInt();
            message = value.value(QLatin1String(kValidationKeyMessage)).toString();
        }
        AlertSpec alertSpec;
        alertSpec.message = QStringLiteral("Plugin Validation %1")
                                .arg(code == 0 ? QStringLiteral("Succeeded") : QStringLiteral("Failed"));
        alertSpec.informative = message;
        alertSpec.style = code == 0 ? AlertSpec::Informational : AlertSpec::Critical;
        alertSpec.buttons = {QStringLiteral("OK")};
        alertSpec.paneIcon = true;
        keldorPrefPane_->alerts().show(alertSpec, window(), {});
        pluginsTable_->clearSelection();
        emit validationFinished(code == 0, message);
    });
}
