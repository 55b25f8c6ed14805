#include "PluginsTabViewController.h"

#include "AlertPresenter.h"
#include "HelperProtocol.h"
#include "Log.h"
#include "MyNumberFormatter.h"
#include "OrvanePref.h"
#include "Paths.h"
#include "PluginSettings.h"
#include "PluginTreeModel.h"
#include "PluginValidation.h"
#include "PrivilegedExecutor.h"
#include "PropertyList.h"
#include "SystemPaths.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <limits>

#include <sys/stat.h>

using namespace orvane;
using namespace orvane::prefpane;
using RowKind = PluginTreeModel::RowKind;

namespace {

constexpr const char* kErrorTitle = "An error has occurred";
constexpr const char* kRemovalFailed =
    "There was an error trying to remove the selected file/folder. Please reload the plugin and try again.";
constexpr const char* kValidationKeyCode = "Code";
constexpr const char* kValidationKeyMessage = "Message";
constexpr const char* kFileName = "FileName";
constexpr int kTrashGap = 8;

// Option rows: the title (with its check box for a "Checkbox" option) on one line, under it the hint
// in dark grey italic, wrapped to the row; the two are centred in the row as one block.
class OptionRowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& given, const QModelIndex& index) const override
    {
        // Rows are forms, not list entries: no focus frame, no current-item frame, no highlight.
        QStyleOptionViewItem option = given;
        option.state &= ~(QStyle::State_HasFocus | QStyle::State_Selected);
        if (!isOptionRow(index)) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        QStyleOptionViewItem titleOption = option;
        initStyleOption(&titleOption, index);
        titleOption.text = index.data(PluginTreeModel::TitleRole).toString();
        titleOption.displayAlignment = Qt::AlignLeft | Qt::AlignVCenter;
        const Layout parts = layout(titleOption, index);
        titleOption.rect = parts.title;
        const QWidget* widget = option.widget;
        QStyle* style = widget ? widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &titleOption, painter, widget);
        if (parts.hint.isEmpty())
            return;
        painter->save();
        painter->setClipRect(option.rect);
        painter->setFont(PluginTreeModel::displayedHintFont());
        painter->setPen(QColor(Qt::darkGray));
        painter->drawText(parts.hint, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
                          index.data(PluginTreeModel::HintRole).toString());
        painter->restore();
    }

    // The check box of a "Checkbox" option answers clicks where it is drawn: on the title line.
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override
    {
        if (!isOptionRow(index))
            return QStyledItemDelegate::editorEvent(event, model, option, index);
        QStyleOptionViewItem titleOption = option;
        initStyleOption(&titleOption, index);
        titleOption.rect = layout(titleOption, index).title;
        return QStyledItemDelegate::editorEvent(event, model, titleOption, index);
    }

private:
    struct Layout {
        QRect title;
        QRect hint;
    };

    static bool isOptionRow(const QModelIndex& index)
    {
        return index.column() == PluginTreeModel::PluginColumn &&
               index.data(PluginTreeModel::RowKindRole).toInt() == static_cast<int>(RowKind::Option);
    }

    static Layout layout(const QStyleOptionViewItem& option, const QModelIndex& index)
    {
        const QWidget* widget = option.widget;
        QStyle* style = widget ? widget->style() : QApplication::style();
        const QRect row = option.rect;
        QStyleOptionViewItem line = option;
        const int indicator = option.features & QStyleOptionViewItem::HasCheckIndicator
                                  ? style->pixelMetric(QStyle::PM_IndicatorHeight, &option, widget)
                                  : 0;
        const int titleHeight = std::max(QFontMetrics(option.font).height(), indicator) + 4;
        line.rect = QRect(row.left(), row.top(), row.width(), titleHeight);
        const QString hint = index.data(PluginTreeModel::HintRole).toString();
        if (hint.isEmpty())
            return {QRect(row.left(), row.top(), row.width(), row.height()), {}};
        // The hint starts where the title's text starts.
        const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
        const int left = style->subElementRect(QStyle::SE_ItemViewItemText, &line, widget).left() + margin;
        const int width = std::max(1, row.right() - left - margin);
        const int hintHeight = QFontMetrics(PluginTreeModel::displayedHintFont())
                                   .boundingRect(QRect(0, 0, width, 100000), Qt::TextWordWrap, hint)
                                   .height();
        const int top = row.top() + std::max(0, (row.height() - titleHeight - hintHeight) / 2);
        return {QRect(row.left(), top, row.width(), titleHeight),
                QRect(left, top + titleHeight, width, row.bottom() - top - titleHeight + 1)};
    }
};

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

// ---- the outline

PluginOutlineView::PluginOutlineView(QWidget* parent) : QTreeView(parent)
{
    setUniformRowHeights(false);
    setExpandsOnDoubleClick(false);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setAllColumnsShowFocus(false);
}

void PluginOutlineView::drawBranches(QPainter* painter, const QRect& rect, const QModelIndex& index) const
{
    // Only the plug-in rows show the disclosure indicator; deeper rows open with their plug-in.
    if (!index.parent().isValid())
        QTreeView::drawBranches(painter, rect, index);
}

// ---- the tab

PluginsTabViewController::PluginsTabViewController(OrvanePref* keldorPrefPane, QWidget* parent)
    : QWidget(parent), keldorPrefPane_(keldorPrefPane), rootHome_(QString::fromLatin1(platform::kRootHome))
{
    model_ = new PluginTreeModel(this);
    pluginsTable_ = new PluginOutlineView(this);
    pluginsTable_->setAccessibleName(tr("Plug-ins"));
    pluginsTable_->setItemDelegate(new OptionRowDelegate(pluginsTable_));
    pluginsTable_->setModel(model_);
    pluginsTable_->setTreePosition(PluginTreeModel::PluginColumn);
    pluginsTable_->header()->setStretchLastSection(true);
    pluginsTable_->header()->setSectionResizeMode(PluginTreeModel::EnabledColumn,
                                                  QHeaderView::ResizeToContents);
    // The selection is not highlighted: rows are forms, not list entries.
    pluginsTable_->setStyleSheet(
        QStringLiteral("QTreeView { outline: 0; } QTreeView::item:selected { background: transparent; }"));
    model_->setBaseRowHeight(QFontMetrics(pluginsTable_->font()).height() + 10);
    model_->setStoredValue([this](const PluginOption& option) { return storedValue(option); });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(pluginsTable_);

    // A rebuild keeps the outline as the user left it: expansion, scroll position, current row, focus.
    connect(model_, &PluginTreeModel::modelAboutToBeReset, this, [this] { saveViewState(); });
    connect(model_, &PluginTreeModel::modelReset, this, [this] {
        installRowWidgets();
        restoreViewState();
    });
    connect(qApp, &QApplication::focusChanged, this, [this] { editingMayHaveEnded(); });
    connect(model_, &PluginTreeModel::pluginEnabledChanged, this,
            &PluginsTabViewController::setPluginEnabled);
    connect(model_, &PluginTreeModel::checkboxOptionChanged, this,
            &PluginsTabViewController::setCheckboxOption);
    connect(model_, &PluginTreeModel::checkboxEntryChanged, this,
            &PluginsTabViewController::setCheckboxEntry);
    connect(pluginsTable_, &QTreeView::expanded, this, &PluginsTabViewController::itemExpanded);
    // Everything that writes waits for the lock: locked, the controls show greyed out.
    model_->setWritable(keldorPrefPane_->isUnlocked());
    connect(keldorPrefPane_, &OrvanePref::unlockedChanged, this, &PluginsTabViewController::lockChanged);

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

PluginsTabViewController::~PluginsTabViewController() = default;

bool PluginsTabViewController::isUnderRootHome(const QString& path) const
{
    return QDir::cleanPath(path).startsWith(QDir::cleanPath(rootHome_) + QLatin1Char('/'),
                                            Qt::CaseInsensitive);
}

SettingsRead PluginsTabViewController::readSettings(const QString& path)
{
    // The one reader of settings files: directly when this user may read the file, else the helper's
    // copy (files below root's home, files kept at 0600 because they hold passwords).
    if (!stamps_.contains(path))
        stamps_.insert(path, stampOf(path));
    if (rootReads_.contains(path))
        return rootReads_.value(path);
    if (isUnderRootHome(path)) {
        rootReadsWanted_.insert(path);
        return {SettingsRead::Status::Missing, {}};
    }
    const plist::DictionaryResult read = plist::readDictionary(path);
    if (read.ok())
        return {SettingsRead::Status::Ok, read.value};
    if (read.error == plist::ReadError::Missing)
        return {SettingsRead::Status::Missing, {}};
    const QFileInfo info(path);
    if (info.exists() && !info.isReadable())
        rootReadsWanted_.insert(path);
    return {SettingsRead::Status::Unreadable, {}};
}

QVariant PluginsTabViewController::storedValue(const PluginOption& option)
{
    const SettingsRead read = readSettings(option.storagePath);
    return read.ok() ? read.values.value(option.storageKey) : QVariant();
}

PluginsTabViewController::FileStamp PluginsTabViewController::stampOf(const QString& path)
{
    struct stat info {};
    if (stat(QFile::encodeName(path).constData(), &info) != 0)
        return {};
    return {qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec, quint64(info.st_ino),
            qint64(info.st_size)};
}

bool PluginsTabViewController::filesChangedSinceLoad() const
{
    if (descriptorFiles(paths::pluginsFolder()) != descriptors_)
        return true;
    for (auto it = stamps_.cbegin(); it != stamps_.cend(); ++it)
        if (stampOf(it.key()) != it.value())
            return true;
    return false;
}

void PluginsTabViewController::refresh()
{
    const bool unlocked = keldorPrefPane_->isUnlocked();
    // Files only root can read cannot be stamped here: they are asked for again.
    if (stampsValid_ && unlocked == loadedUnlocked_ && rootReads_.isEmpty() && !filesChangedSinceLoad()) {
        emit refreshed();
        return;
    }
    ++generation_;
    if (unlocked != loadedUnlocked_)
        rootReads_.clear(); // locked, they are not shown; unlocked, they are read anew
    rootReadsWanted_.clear();
    loadPlugins();
    // Values held from root's files stay shown until the helper gives them again.
    for (auto it = rootReads_.cbegin(); it != rootReads_.cend(); ++it)
        rootReadsWanted_.insert(it.key());
    readRootFilesThenReload();
    emit refreshed();
}

void PluginsTabViewController::loadPlugins()
{
    // Stamped before reading: a change made while reading shows as a change next time.
    stamps_.clear();
    descriptors_ = descriptorFiles(paths::pluginsFolder());
    for (const QString& descriptor : descriptors_) {
        const QString path = paths::pluginsFolder() + QLatin1Char('/') + descriptor;
        stamps_.insert(path, stampOf(path));
    }
    stamps_.insert(paths::clientSettingsFile(), stampOf(paths::clientSettingsFile()));
    loadedUnlocked_ = keldorPrefPane_->isUnlocked();
    stampsValid_ = true;
    QList<PluginRecord> plugins =
        prefpane::loadPlugins(paths::pluginsFolder(), paths::pluginSupportFolder(),
                              [this](const QString& path) { return readSettings(path); });
    loadBlacklistPlugins();
    applyLoaded(std::move(plugins));
}

void PluginsTabViewController::applyLoaded(QList<PluginRecord> plugins)
{
    if (model_->hasSameRows(plugins) && !model_->plugins().isEmpty()) {
        model_->updateValues(std::move(plugins), blacklistPlugins_);
        updateRowWidgets(QModelIndex());
        return;
    }
    if (isEditing()) {
        // Never under the user's hands: the rows are rebuilt once the edit has ended.
        rebuildPending_ = true;
        stampsValid_ = false;
        return;
    }
    rebuildPending_ = false;
    model_->setPlugins(std::move(plugins), blacklistPlugins_);
}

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

void PluginsTabViewController::updateRowWidgets(const QModelIndex& parent)
{
    for (int row = 0; row < model_->rowCount(parent); ++row) {
        const QModelIndex index = model_->index(row, PluginTreeModel::PluginColumn, parent);
        updateRowWidget(index);
        updateRowWidgets(index);
    }
}

void PluginsTabViewController::updateRowWidget(const QModelIndex& index)
{
    const PluginTreeModel::Node* node = model_->node(index);
    const PluginOption* option = model_->option(index);
    QWidget* holder = pluginsTable_->indexWidget(index);
    if (!node || !option || !holder || node->kind != RowKind::Editor)
        return;
    const QVariant stored = storedValue(*option);
    switch (option->kind) {
    case OptionKind::FilePicker:
    case OptionKind::FolderPicker:
        if (auto* button = holder->findChild<QPushButton*>())
            button->setText(stored.toString());
        break;
    case OptionKind::PopUpMenu:
        if (auto* menu = holder->findChild<QComboBox*>(); menu && !menu->view()->isVisible()) {
            const int chosen = stored.toInt();
            menu->setCurrentIndex(chosen >= 0 && chosen < menu->count() ? chosen : 0);
        }
        break;
    case OptionKind::TextField:
    case OptionKind::UsernameField:
    case OptionKind::PasswordField:
        if (auto* field = holder->findChild<QLineEdit*>()) {
            field->setProperty("storedText", stored.toString());
            showStoredText(field);
        }
        break;
    case OptionKind::NumberPicker:
        if (auto* box = holder->findChild<QComboBox*>(); box && box->isEditable()) {
            const NumberRange range = parseNumberRange(option->value);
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

void PluginsTabViewController::showStoredText(QLineEdit* field, bool evenWithFocus)
{
    const QString stored = field->property("storedText").toString();
    if (field->text() != field->property("shownText").toString())
        return; // uncommitted: the edit wins until it is committed or abandoned
    QWidget* focus = QApplication::focusWidget();
    const bool focused = focus && (focus == field || focus->isAncestorOf(field));
    if (focused && !evenWithFocus)
        return; // shown when the field is left
    if (field->text() != stored) {
        if (auto* box = qobject_cast<QComboBox*>(field->parentWidget())) {
            // A stored number the list does not offer is shown all the same.
            if (const int offered = box->findText(stored); offered >= 0)
                box->setCurrentIndex(offered);
            box->setEditText(stored);
        } else {
            field->setText(stored);
        }
    }
    field->setProperty("shownText", stored);
}

bool PluginsTabViewController::eventFilter(QObject* watched, QEvent* event)
{
    // An editable combo box has the focus for its line edit and hands it its keys.
    auto* field = qobject_cast<QLineEdit*>(watched);
    if (auto* box = qobject_cast<QComboBox*>(watched))
        field = box->lineEdit();
    if (!field)
        return QWidget::eventFilter(watched, event);
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        // Abandoned: the field shows what is stored, an outside change included.
        field->setProperty("shownText", field->text());
        showStoredText(field, true);
        return true;
    }
    if (event->type() == QEvent::FocusOut) {
        // Left without a commit (an unchanged field, or a number not stored): the stored value shows.
        QTimer::singleShot(0, field, [this, field] {
            QWidget* focus = QApplication::focusWidget();
            if (focus && (focus == field || focus->isAncestorOf(field)))
                return;
            if (qobject_cast<QComboBox*>(field->parentWidget()) &&
                field->text() != field->property("storedText").toString())
                field->setProperty("shownText", field->text()); // a number left unstored: abandoned
            showStoredText(field);
        });
    }
    return QWidget::eventFilter(watched, event);
}

QString PluginsTabViewController::rowKey(const QModelIndex& index) const
{
    const PluginTreeModel::Node* node = model_->node(index);
    if (!node || node->plugin < 0 || node->plugin >= model_->plugins().size())
        return {};
    const PluginRecord& record = model_->plugins().at(node->plugin);
    QString key = record.fileName;
    if (node->kind == RowKind::Plugin)
        return key;
    const PluginOption& option = record.options.at(node->option);
    key += QChar(0x1f) + option.storageKey + QChar(0x1f) + option.title;
    if (node->kind == RowKind::Option)
        return key;
    return key + QChar(0x1f) + QString::number(int(node->kind)) + QChar(0x1f) + model_->entryText(index);
}

void PluginsTabViewController::saveViewState()
{
    savedView_ = {};
    savedView_.scroll = pluginsTable_->verticalScrollBar()->value();
    const QModelIndex current = pluginsTable_->currentIndex();
    savedView_.current =
        current.isValid() ? rowKey(current.siblingAtColumn(PluginTreeModel::PluginColumn)) : QString();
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

void PluginsTabViewController::restoreViewState()
{
    // Making a row current would scroll to it and open the plug-ins above it.
    const bool autoScroll = pluginsTable_->hasAutoScroll();
    pluginsTable_->setAutoScroll(false);
    restoreViewState(QModelIndex());
    pluginsTable_->setAutoScroll(autoScroll);
    pluginsTable_->doItemsLayout();
    pluginsTable_->verticalScrollBar()->setValue(savedView_.scroll);
    if (savedView_.focused.isEmpty() && pluginsTable_->viewport()->isAncestorOf(QApplication::focusWidget()))
        pluginsTable_->setFocus(); // the focused row went: the focus stays in the outline
    savedView_ = {};
}

void PluginsTabViewController::restoreViewState(const QModelIndex& parent)
{
    for (int row = 0; row < model_->rowCount(parent); ++row) {
        const QModelIndex index = model_->index(row, PluginTreeModel::PluginColumn, parent);
        const QString key = rowKey(index);
        if (savedView_.expanded.contains(key))
            pluginsTable_->setExpanded(index.siblingAtColumn(0), true);
        if (!savedView_.current.isEmpty() && key == savedView_.current)
            pluginsTable_->selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
        QWidget* holder = pluginsTable_->indexWidget(index);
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

void PluginsTabViewController::readRootFilesThenReload()
{
    if (rootReadsWanted_.isEmpty())
        return;
    PrivilegedExecutor& executor = keldorPrefPane_->executor();
    if (!keldorPrefPane_->isUnlocked() || !executor.isReady())
        return;
    const QStringList wanted(rootReadsWanted_.begin(), rootReadsWanted_.end());
    rootReadsWanted_.clear();
    auto left = std::make_shared<int>(wanted.size());
    const quint64 generation = generation_;
    for (const QString& path : wanted) {
        using namespace orvane::prefhelper;
        executor.submit(request(kReadDictionary, {{QLatin1String(kPath), path}}),
                        [this, path, left, generation](const HelperReply& reply) {
                            if (generation != generation_)
                                return;
                            SettingsRead read;
                            if (reply.ok() && reply.value.typeId() == QMetaType::QVariantMap)
                                read = {SettingsRead::Status::Ok, reply.value.toMap()};
                            else
                                read.status = QFileInfo::exists(path) ? SettingsRead::Status::Unreadable
                                                                      : SettingsRead::Status::Missing;
                            rootReads_.insert(path, read);
                            if (--*left == 0) {
                                loadPlugins();
                                rootReadsWanted_.clear();
                            }
                        });
    }
}

void PluginsTabViewController::loadBlacklistPlugins()
{
    const plist::DictionaryResult settings = plist::readDictionary(paths::clientSettingsFile());
    if (!settings.ok())
        return;
    blacklistPlugins_.clear();
    for (const QVariant& entry : settings.value.value(QLatin1String(pluginkeys::kPluginsDisabled)).toList())
        blacklistPlugins_.append(entry.toString());
}

void PluginsTabViewController::saveBlacklistPlugins(const QStringList& previous)
{
    const plist::DictionaryResult settings = plist::readDictionary(paths::clientSettingsFile());
    if (!settings.ok()) {
        log::warning(QStringLiteral("The disabled plug-ins were not saved: %1").arg(settings.message));
        blacklistPlugins_ = previous;
        model_->setBlacklist(blacklistPlugins_);
        displayError(QStringLiteral("The client settings cannot be read; the plug-in was left as it was."));
        return;
    }
    writeKey(paths::clientSettingsFile(), QLatin1String(pluginkeys::kPluginsDisabled), blacklistPlugins_,
             [this, previous](bool written) {
                 if (!written) {
                     blacklistPlugins_ = previous;
                     model_->setBlacklist(blacklistPlugins_);
                 }
             });
}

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

void PluginsTabViewController::writeKey(const QString& path, const QString& key, const QVariant& value,
                                        std::function<void(bool)> after)
{
    const SettingsRead current = readSettings(path);
    if (current.status == SettingsRead::Status::Unreadable) {
        // An existing file that cannot be read is never replaced by a file holding one key.
        log::warning(QStringLiteral("Settings file %1 cannot be read; it was not changed").arg(path));
        displayError(QStringLiteral("The settings file %1 cannot be read, so it was not changed.").arg(path));
        if (after)
            after(false);
        return;
    }
    if (current.status == SettingsRead::Status::Missing && !isUnderRootHome(path) &&
        !canICreateDestinationPlist(path, paths::installRoot(), rootHome_)) {
        log::warning(QStringLiteral("Cannot create file, not in the Orvane Directory."));
        if (after)
            after(false);
        return;
    }
    keldorPrefPane_->setPlistFile(
        path, {{key, value}}, {}, [this, path, key, value, after](const HelperReply& reply) {
            // The window's own write is no outside change: the file as the helper left it is the
            // file the rows show.
            if (reply.ok() && stamps_.contains(path))
                stamps_.insert(path, stampOf(path));
            if (reply.ok() && rootReads_.contains(path)) {
                SettingsRead& cached = rootReads_[path];
                cached.status = SettingsRead::Status::Ok;
                cached.values.insert(key, value);
            }
            if (!reply.ok()) {
                AlertSpec alertSpec;
                alertSpec.message = tr("The change could not be saved.");
                alertSpec.informative = QStringLiteral("%1\n%2").arg(path, reply.message);
                keldorPrefPane_->alerts().show(alertSpec, window(), {});
            }
            if (after)
                after(reply.ok());
        });
}

void PluginsTabViewController::storeOptionValue(int plugin, int option, const QVariant& value)
{
    const PluginOption& o = model_->plugins()[plugin].options[option];
    writeKey(o.storagePath, o.storageKey, value, [this, plugin, option](bool) {
        if (plugin >= model_->plugins().size() || option >= model_->plugins()[plugin].options.size())
            return;
        // Written or not, the row shows what the file holds now, in the editor the user left.
        model_->storedValueChanged(plugin, option);
        updateRowWidgets(model_->optionIndex(plugin, option));
        editingMayHaveEnded();
    });
}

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
    QVariantMap states = *o.checkboxes;
    states.insert(name, ticked);
    writeKey(o.storagePath, o.storageKey, states, [this, plugin, option, states](bool written) {
        if (written)
            model_->setCheckboxes(plugin, option, states);
        else
            model_->storedValueChanged(plugin, option);
    });
}

void PluginsTabViewController::itemExpanded(const QModelIndex& index)
{
    if (!index.parent().isValid())
        pluginsTable_->expandRecursively(index);
}

// ---- the rows' controls

void PluginsTabViewController::installRowWidgets()
{
    installRowWidgets(QModelIndex());
    // Tab goes from the outline through its rows' controls, top to bottom, then on to the lock.
    QWidget* previous = pluginsTable_;
    const std::function<void(const QModelIndex&)> chain = [&](const QModelIndex& parent) {
        for (int row = 0; row < model_->rowCount(parent); ++row) {
            const QModelIndex index = model_->index(row, PluginTreeModel::PluginColumn, parent);
            if (QWidget* widget = pluginsTable_->indexWidget(index)) {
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

void PluginsTabViewController::installRowWidgets(const QModelIndex& parent)
{
    for (int row = 0; row < model_->rowCount(parent); ++row) {
        const QModelIndex index = model_->index(row, PluginTreeModel::PluginColumn, parent);
        if (QWidget* widget = rowWidget(index))
            pluginsTable_->setIndexWidget(index, widget);
        installRowWidgets(index);
    }
}

void PluginsTabViewController::lockChanged(bool unlocked)
{
    model_->setWritable(unlocked);
    applyLock(QModelIndex(), unlocked);
}

void PluginsTabViewController::applyLock(const QModelIndex& parent, bool unlocked)
{
    for (int row = 0; row < model_->rowCount(parent); ++row) {
        const QModelIndex index = model_->index(row, PluginTreeModel::PluginColumn, parent);
        lockRowWidget(pluginsTable_->indexWidget(index), index, unlocked);
        applyLock(index, unlocked);
    }
}

// Links only open a web page; every other control writes or runs the plug-in.
void PluginsTabViewController::lockRowWidget(QWidget* widget, const QModelIndex& index, bool unlocked)
{
    if (widget && model_->node(index)->kind != RowKind::Link)
        widget->setEnabled(unlocked);
}

QWidget* PluginsTabViewController::rowWidget(const QModelIndex& index)
{
    QWidget* widget = makeRowWidget(index);
    // A row's control is announced by its option's title and hint; the test button keeps its own.
    const PluginOption* option = model_->option(index);
    if (widget && option && model_->node(index)->kind == RowKind::Editor &&
        option->kind != OptionKind::PluginValidation) {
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
    lockRowWidget(widget, index, keldorPrefPane_->isUnlocked());
    return widget;
}

QWidget* PluginsTabViewController::makeRowWidget(const QModelIndex& index)
{
    const PluginTreeModel::Node* node = model_->node(index);
    const PluginOption* option = model_->option(index);
    if (!node || !option)
        return nullptr;
    const QPersistentModelIndex row(index);
    const int plugin = node->plugin;
    const int optionNumber = node->option;
    const QString entry = model_->entryText(index);

    if (node->kind == RowKind::Link) {
        auto* link = new QPushButton(entry);
        link->setFlat(true);
        link->setCursor(Qt::PointingHandCursor);
        link->setStyleSheet(QStringLiteral("QPushButton { color: blue; text-decoration: underline; "
                                           "font-size: %1pt; border: none; text-align: left; }")
                                .arg(PluginTreeModel::desktopPointSize(13)));
        connect(link, &QPushButton::clicked, this, [this, row] { myOpenURL(row); });
        return inRow(link);
    }
    if (node->kind == RowKind::Path) {
        auto* button = new QPushButton(QStringLiteral(" %1").arg(entry));
        if (isAddEntry(entry)) {
            button->setIcon(style()->standardIcon(
                option->kind == OptionKind::FileArray ? QStyle::SP_FileIcon : QStyle::SP_DirIcon));
            connect(button, &QPushButton::clicked, this, [this, row, option] {
                if (model_->option(row)->kind == OptionKind::FileArray)
                    addToFileArray(row);
                else
                    addToFolderArray(row);
            });
        } else {
            // The trash icon on the right, a few pixels clear of the path.
            const int size = style()->pixelMetric(QStyle::PM_ButtonIconSize, nullptr, button);
            QPixmap trash(size + kTrashGap, size);
            trash.fill(Qt::transparent);
            QPainter painter(&trash);
            painter.drawPixmap(kTrashGap, 0, style()->standardIcon(QStyle::SP_TrashIcon).pixmap(size, size));
            painter.end();
            button->setIcon(QIcon(trash));
            button->setIconSize(trash.size());
            button->setLayoutDirection(Qt::RightToLeft);
            connect(button, &QPushButton::clicked, this, [this, row] { removeFromFileFolderArray(row); });
        }
        return inRow(button);
    }
    if (node->kind != RowKind::Editor)
        return nullptr;

    const QVariant stored = storedValue(*option);
    switch (option->kind) {
    case OptionKind::FilePicker:
    case OptionKind::FolderPicker: {
        const bool file = option->kind == OptionKind::FilePicker;
        auto* button = new QPushButton(stored.toString());
        button->setIcon(style()->standardIcon(file ? QStyle::SP_FileIcon : QStyle::SP_DirIcon));
        button->setMinimumWidth(220);
        connect(button, &QPushButton::clicked, this, [this, row, file] {
            if (file)
                getNewFile(row);
            else
                getNewDirectory(row);
        });
        return inRow(button);
    }
    case OptionKind::PopUpMenu: {
        auto* menu = new QComboBox;
        for (const QVariant& title : option->value.toList())
            menu->addItem(title.toString());
        const int chosen = stored.toInt();
        menu->setCurrentIndex(chosen >= 0 && chosen < menu->count() ? chosen : 0);
        connect(menu, &QComboBox::activated, this,
                [this, plugin, optionNumber](int item) { storeOptionValue(plugin, optionNumber, item); });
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
        if (const std::optional<int> limit = textLengthLimit(option->value))
            field->setMaxLength(*limit);
        // "storedText": what the file holds as last read or written; "shownText": what the window
        // last put in the field. Text that differs from the shown text is the user's, uncommitted.
        field->setProperty("storedText", stored.toString());
        field->setProperty("shownText", stored.toString());
        field->installEventFilter(this);
        connect(field, &QLineEdit::editingFinished, this, [this, field, plugin, optionNumber] {
            const QString text = field->text();
            if (text == field->property("shownText").toString())
                return;
            field->setProperty("shownText", text);
            if (text == field->property("storedText").toString())
                return;
            field->setProperty("storedText", text);
            storeOptionValue(plugin, optionNumber, text);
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
        if (!range.valid) {
            box->setEnabled(false);
            return inRow(box);
        }
        // Typing outside the range is refused as it is typed.
        const auto toInt = [](qint64 value) {
            return int(
                std::clamp<qint64>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
        };
        box->setValidator(new MyNumberFormatter(toInt(range.low), toInt(range.high), toInt(range.low), box));
        const qint64 current = stored.isValid() ? stored.toLongLong() : range.low;
        box->setCurrentIndex(box->findText(QString::number(current)));
        box->setEditText(QString::number(current));
        box->setProperty("storedNumber", current);
        QLineEdit* edit = box->lineEdit();
        edit->setProperty("storedText", QString::number(current));
        edit->setProperty("shownText", QString::number(current));
        edit->installEventFilter(this);
        box->installEventFilter(this);
        auto commit = [this, box, edit, range, plugin, optionNumber]() {
            const qint64 stored = box->property("storedNumber").toLongLong();
            bool ok = false;
            const qint64 number = box->currentText().toLongLong(&ok);
            if (!ok || number < range.low || number > range.high) {
                // Nothing to store (an emptied field): the stored number shows again.
                edit->setProperty("shownText", edit->text());
                showStoredText(edit, true);
                return;
            }
            edit->setProperty("shownText", box->currentText());
            if (number == stored)
                return;
            box->setProperty("storedNumber", number);
            edit->setProperty("storedText", QString::number(number));
            storeOptionValue(plugin, optionNumber, number);
        };
        connect(box, &QComboBox::activated, this, commit);
        connect(edit, &QLineEdit::editingFinished, this, commit);
        return inRow(box);
    }
    case OptionKind::PluginValidation: {
        auto* button = new QPushButton(QStringLiteral("Test Settings"));
        button->setEnabled(!validating_);
        connect(button, &QPushButton::clicked, this, [this, row] { runPluginValidation(row); });
        return inRow(button);
    }
    default:
        return nullptr;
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
    const QString start = mode == ChooserMode::File ? QFileInfo(current).path() : current;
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
    keldorPrefPane_->alerts().show(alertSpec, window(), [this](int button, bool) {
        if (button == 0)
            doRemoveFromFileFolderArray();
        else
            removeFileFolderArrayCell_ = QPersistentModelIndex();
    });
}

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
    const SettingsRead file = readSettings(option->storagePath);
    if (!file.ok())
        return fail("Cannot initialize dict");
    const QVariant list = file.values.value(option->storageKey);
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
    if (!record || validating_)
        return;
    validating_ = true;
    for (QPushButton* button : pluginsTable_->findChildren<QPushButton*>())
        if (button->text() == QLatin1String("Test Settings"))
            button->setEnabled(false);
    using namespace orvane::prefhelper;
    const QVariantMap request =
        prefhelper::request(kValidatePlugin, {{QLatin1String(kFileName), record->fileName}});
    // Asynchronous: the window keeps repainting while the plug-in runs (up to its time limit).
    keldorPrefPane_->executor().submit(request, [this](const HelperReply& reply) {
        validating_ = false;
        for (QPushButton* button : pluginsTable_->findChildren<QPushButton*>())
            if (button->text() == QLatin1String("Test Settings"))
                button->setEnabled(true);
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
        keldorPrefPane_->alerts().show(alertSpec, window(), {});
        pluginsTable_->clearSelection();
        emit validationFinished(code == 0, message);
    });
}
