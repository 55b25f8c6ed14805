#include "PluginTreeModel.h"

#include "BoolValue.h"
#include "PluginSettings.h"

#include <QFontMetricsF>
#include <QLocale>
#include <QSize>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>

using namespace orvane::prefpane;

namespace {

// Hints at least this wide (in points, at the hint font) take three rows; narrower ones two.
constexpr int kCheckboxThreeRowWidth = 458;
// Applies to options other than "Checkbox" ones. rowHeight() rounds the hint's width down before
// comparing, so 473.9 still takes two rows and 474 takes three.
constexpr int kOptionThreeRowWidth = 474;

// A "Checkbox" option is ticked on its own row, and the list kinds get one row per entry, so they
// need no editor row. Through the default branch a kind not named here gets one; a new kind
// without a control has to be added to the cases above it.
bool hasEditorRow(OptionKind kind)
{
    switch (kind) {
    case OptionKind::Checkbox:
    case OptionKind::Checkboxes:
    case OptionKind::FileArray:
    case OptionKind::FolderArray:
    case OptionKind::DisplayOnly:
        return false;
    default:
        return true;
    }
}

} // namespace

PluginTreeModel::PluginTreeModel(QObject* parent) : QAbstractItemModel(parent) {}

// The size is fixed so that the two width limits above mean the same on every desktop; drawing
// uses displayedHintFont(), which follows the desktop's text size.
QFont PluginTreeModel::hintFont()
{
    QFont font;
    font.setPointSize(11);
    font.setItalic(true);
    return font;
}

qreal PluginTreeModel::desktopPointSize(qreal designPoints)
{
    constexpr qreal kDesignTextPoints = 13;
    const qreal text = QFont().pointSizeF();
    // A font set in pixels reports a point size of -1; the design size is then used unscaled. With
    // 10 pt desktop text, 13 becomes 10 and 11 becomes about 8.5.
    return text > 0 ? designPoints * text / kDesignTextPoints : designPoints;
}

QFont PluginTreeModel::displayedHintFont()
{
    QFont font;
    font.setPointSizeF(desktopPointSize(11));
    font.setItalic(true);
    return font;
}

void PluginTreeModel::setPlugins(QList<PluginRecord> plugins, QStringList blacklist)
{
    beginResetModel();
    plugins_ = std::move(plugins);
    blacklist_ = std::move(blacklist);
    // Has to follow the two moves, since it reads plugins_, and has to stay inside the reset,
    // since it frees the nodes that older indexes point to.
    rebuild();
    endResetModel();
}

// Compares, position by position, what decides the rows and their controls. The same plug-ins in
// another order do not match, because nodes refer to records by position.
bool PluginTreeModel::hasSameRows(const QList<PluginRecord>& plugins) const
{
    const auto checkboxNames = [](const PluginOption& option) {
        // Names without their states: {A: on, B: off} matches {A: off, B: off}, but not {A: on}.
        // An option with no map at all stays distinct from one with an empty map.
        return option.checkboxes ? std::optional<QStringList>(option.checkboxes->keys()) : std::nullopt;
    };
    if (plugins.size() != plugins_.size())
        return false;
    for (qsizetype p = 0; p < plugins.size(); ++p) {
        const PluginRecord& now = plugins.at(p);
        const PluginRecord& held = plugins_.at(p);
        // The option counts are compared before the loop below, which indexes both lists with the
        // same number.
        if (now.fileName != held.fileName || now.name != held.name ||
            now.options.size() != held.options.size())
            return false;
        for (qsizetype o = 0; o < now.options.size(); ++o) {
            const PluginOption& a = now.options.at(o);
            const PluginOption& b = held.options.at(o);
            if (a.kind != b.kind || a.value != b.value || a.title != b.title || a.hint != b.hint ||
                a.storagePath != b.storagePath || a.storageKey != b.storageKey ||
                a.detailsURL != b.detailsURL || checkboxNames(a) != checkboxNames(b) ||
                a.pathArray != b.pathArray)
                return false;
        }
    }
    return true;
}

// Call it only when hasSameRows() is true for the list: the nodes are kept, and with fewer
// plug-ins or options their positions would point past the end.
void PluginTreeModel::updateValues(QList<PluginRecord> plugins, QStringList blacklist)
{
    plugins_ = std::move(plugins);
    blacklist_ = std::move(blacklist);
    // The node tree depends only on the rows, which are the same.
    std::function<void(const QModelIndex&)> changed = [&](const QModelIndex& parent) {
        const int rows = rowCount(parent);
        if (rows == 0)
            return;
        // One dataChanged can cover only rows with the same parent, so the lambda emits once per
        // parent and then calls itself for each row's children.
        emit dataChanged(index(0, EnabledColumn, parent), index(rows - 1, PluginColumn, parent));
        for (int row = 0; row < rows; ++row)
            changed(index(row, PluginColumn, parent));
    };
    changed(QModelIndex());
}

void PluginTreeModel::setBlacklist(QStringList blacklist)
{
    blacklist_ = std::move(blacklist);
    // With no plug-ins the last row would be -1 and the range would have no valid end.
    if (!plugins_.isEmpty())
        emit dataChanged(pluginIndex(0, EnabledColumn), pluginIndex(plugins_.size() - 1, EnabledColumn),
                         {Qt::CheckStateRole});
}

void PluginTreeModel::setBaseRowHeight(int height)
{
    baseRowHeight_ = height;
    // An empty reset makes the views ask for every size hint again. Without rows there is nothing
    // to measure again.
    if (!roots_.empty()) {
        beginResetModel();
        endResetModel();
    }
}

void PluginTreeModel::rebuild()
{
    roots_.clear();
    for (int p = 0; p < plugins_.size(); ++p) {
        auto pluginNode = std::make_unique<Node>();
        pluginNode->kind = RowKind::Plugin;
        pluginNode->plugin = p;
        const int options = int(plugins_[p].options.size());
        for (int o = 0; o < std::min(options, kShownOptionsPerPlugin); ++o) {
            auto optionNode = std::make_unique<Node>();
            optionNode->kind = RowKind::Option;
            optionNode->plugin = p;
            optionNode->option = o;
            optionNode->parent = pluginNode.get();
            buildOptionChildren(optionNode.get());
            pluginNode->children.push_back(std::move(optionNode));
        }
        if (options > kShownOptionsPerPlugin) {
            auto notShown = std::make_unique<Node>();
            notShown->kind = RowKind::NotShown;
            notShown->plugin = p;
            notShown->entry = options - kShownOptionsPerPlugin;
            notShown->parent = pluginNode.get();
            pluginNode->children.push_back(std::move(notShown));
        }
        roots_.push_back(std::move(pluginNode));
    }
}

// Fixes the order under an option: entries first, then the editor, then the link. A folder array
// with three paths and a details address gets rows 0 to 2 for the paths and row 3 for the link. An
// entry kind whose map or array is absent gets no entry rows.
void PluginTreeModel::buildOptionChildren(Node* optionNode)
{
    const PluginOption& option = plugins_[optionNode->plugin].options[optionNode->option];
    auto add = [optionNode](RowKind kind, int entry) {
        auto child = std::make_unique<Node>();
        child->kind = kind;
        child->plugin = optionNode->plugin;
        child->option = optionNode->option;
        child->entry = entry;
        child->parent = optionNode;
        optionNode->children.push_back(std::move(child));
    };
    optionNode->children.clear();
    if (option.kind == OptionKind::Checkboxes && option.checkboxes)
        for (int i = 0; i < option.checkboxes->size(); ++i)
            add(RowKind::Checkbox, i);
    if ((option.kind == OptionKind::FileArray || option.kind == OptionKind::FolderArray) && option.pathArray)
        for (int i = 0; i < option.pathArray->size(); ++i)
            add(RowKind::Path, i);
    if (hasEditorRow(option.kind))
        add(RowKind::Editor, -1);
    if (!option.detailsURL.isEmpty())
        add(RowKind::Link, -1);
}

// The names must be those already held, since the nodes are not rebuilt and find a name by its
// position among the map's sorted keys.
void PluginTreeModel::setCheckboxes(int plugin, int option, const QVariantMap& states)
{
    plugins_[plugin].options[option].checkboxes = states;
    const QModelIndex parent = optionIndex(plugin, option);
    const int rows = rowCount(parent);
    if (rows > 0)
        emit dataChanged(index(0, PluginColumn, parent), index(rows - 1, PluginColumn, parent));
}

void PluginTreeModel::setPathArray(int plugin, int option, const QStringList& entries)
{
    // The rows of the option change in number: the whole outline is reloaded.
    beginResetModel();
    plugins_[plugin].options[option].pathArray = entries;
    rebuild();
    endResetModel();
}

// The model keeps no stored value for a "Checkbox" option. The signal makes the view call data()
// again, which asks the storedValue_ function.
void PluginTreeModel::storedValueChanged(int plugin, int option)
{
    const QModelIndex changed = optionIndex(plugin, option);
    emit dataChanged(changed, changed);
}

const PluginTreeModel::Node* PluginTreeModel::node(const QModelIndex& index) const
{
    return index.isValid() ? static_cast<const Node*>(index.internalPointer()) : nullptr;
}

const PluginRecord* PluginTreeModel::plugin(const QModelIndex& index) const
{
    const Node* n = node(index);
    return n ? &plugins_[n->plugin] : nullptr;
}

// Gives the owning option for editor, entry and link rows too, and null for a plug-in row, whose
// option number is -1. The pointer leads into plugins_ and must not be kept once the list is
// replaced.
const PluginOption* PluginTreeModel::option(const QModelIndex& index) const
{
    const Node* n = node(index);
    return n && n->option >= 0 ? &plugins_[n->plugin].options[n->option] : nullptr;
}

QString PluginTreeModel::entryText(const QModelIndex& index) const
{
    const Node* n = node(index);
    if (n && n->kind == RowKind::NotShown)
        return QStringLiteral("… %1 more %2 not shown (a plug-in shows at most %3)")
            .arg(QLocale().toString(n->entry),
                 n->entry == 1 ? QStringLiteral("option") : QStringLiteral("options"))
            .arg(kShownOptionsPerPlugin);
    const PluginOption* o = option(index);
    if (!n || !o)
        return {};
    if (n->kind == RowKind::Checkbox && o->checkboxes)
        return o->checkboxes->keys().value(n->entry);
    if (n->kind == RowKind::Path && o->pathArray)
        return o->pathArray->value(n->entry);
    if (n->kind == RowKind::Link)
        return o->detailsURL;
    if (n->kind == RowKind::Editor)
        return o->storageKey;
    return {};
}

QModelIndex PluginTreeModel::pluginIndex(int plugin, int column) const
{
    return index(plugin, column);
}

QModelIndex PluginTreeModel::optionIndex(int plugin, int option) const
{
    if (option >= kShownOptionsPerPlugin)
        return {};
    return index(option, PluginColumn, pluginIndex(plugin));
}

bool PluginTreeModel::isItemPluginOption(const QModelIndex& index) const
{
    const Node* n = node(index);
    return n && n->kind == RowKind::Option;
}

bool PluginTreeModel::isItemPluginOptionOfType(const QModelIndex& index, OptionKind kind) const
{
    // The first test also guarantees that option() is not null, so their order matters.
    return isItemPluginOption(index) && option(index)->kind == kind;
}

bool PluginTreeModel::isItemSubOption(const QModelIndex& index) const
{
    const Node* n = node(index);
    return n && (n->kind == RowKind::Editor || n->kind == RowKind::Checkbox || n->kind == RowKind::Path);
}

bool PluginTreeModel::isItemSubOptionOfType(const QModelIndex& index, OptionKind kind) const
{
    return isItemSubOption(index) && option(index)->kind == kind;
}

bool PluginTreeModel::isItemURL(const QModelIndex& index) const
{
    const Node* n = node(index);
    return n && n->kind == RowKind::Link;
}

bool PluginTreeModel::isItemExpandable(const QModelIndex& index) const
{
    const Node* n = node(index);
    return n && (n->kind == RowKind::Plugin || n->kind == RowKind::Option) && !n->children.empty();
}

// With a base height of 22, an option whose hint measures 500 gets 66, one whose hint measures 200
// gets 44, and one without a hint 22. Menu, number and validation editors get 33.
int PluginTreeModel::rowHeight(const QModelIndex& index) const
{
    const Node* n = node(index);
    const PluginOption* o = option(index);
    if (!n || !o)
        return baseRowHeight_;
    if (n->kind == RowKind::Option) {
        if (o->hint.isEmpty())
            return baseRowHeight_;
        const int width = static_cast<int>(std::floor(QFontMetricsF(hintFont()).horizontalAdvance(o->hint)));
        const int threeRows = o->kind == OptionKind::Checkbox ? kCheckboxThreeRowWidth : kOptionThreeRowWidth;
        if (width >= threeRows)
            return 3 * baseRowHeight_;
        return width > 0 ? 2 * baseRowHeight_ : baseRowHeight_;
    }
    if (n->kind == RowKind::Editor &&
        (o->kind == OptionKind::PopUpMenu || o->kind == OptionKind::PluginValidation ||
         o->kind == OptionKind::NumberPicker))
        return static_cast<int>(std::lround(1.5 * baseRowHeight_));
    return baseRowHeight_;
}

QModelIndex PluginTreeModel::indexOf(const Node* n, int column) const
{
    if (!n)
        return {};
    const auto& siblings = n->parent ? n->parent->children : roots_;
    // A node does not store its own row, so it is searched among its siblings; the cost grows with
    // their number.
    for (size_t row = 0; row < siblings.size(); ++row)
        if (siblings[row].get() == n)
            return createIndex(static_cast<int>(row), column, const_cast<Node*>(n));
    return {};
}

QModelIndex PluginTreeModel::index(int row, int column, const QModelIndex& parent) const
{
    if (column < 0 || column > PluginColumn || row < 0)
        return {};
    // The parent's column is not looked at: an index in either column leads to the same children,
    // and the tab relies on this when it walks the rows by PluginColumn.
    const Node* p = node(parent);
    const auto& children = p ? p->children : roots_;
    if (row >= static_cast<int>(children.size()))
        return {};
    return createIndex(row, column, children[row].get());
}

QModelIndex PluginTreeModel::parent(const QModelIndex& child) const
{
    const Node* n = node(child);
    // Parents are column 0, as the views expect.
    return n && n->parent ? indexOf(n->parent, EnabledColumn) : QModelIndex();
}

int PluginTreeModel::rowCount(const QModelIndex& parent) const
{
    if (!parent.isValid())
        return static_cast<int>(roots_.size());
    return static_cast<int>(node(parent)->children.size());
}

int PluginTreeModel::columnCount(const QModelIndex&) const
{
    return 2;
}

bool PluginTreeModel::hasChildren(const QModelIndex& parent) const
{
    return rowCount(parent) > 0;
}

QVariant PluginTreeModel::data(const QModelIndex& index, int role) const
{
    const Node* n = node(index);
    if (!n)
        return {};
    const PluginRecord& record = plugins_[n->plugin];
    const PluginOption* o = option(index);
    if (role == RowKindRole)
        return static_cast<int>(n->kind);
    if (role == OptionKindRole)
        return o ? QVariant(static_cast<int>(o->kind)) : QVariant();
    if (role == Qt::SizeHintRole)
        return QSize(-1, rowHeight(index));

    if (index.column() == EnabledColumn) {
        if (n->kind == RowKind::Plugin && role == Qt::CheckStateRole)
            return isPluginBlacklisted(record.fileName + QLatin1String(kPluginSuffix)) ? Qt::Unchecked
                                                                                       : Qt::Checked;
        if (n->kind == RowKind::Plugin && role == Qt::AccessibleTextRole)
            return tr("Enable %1").arg(record.name);
        return {};
    }

    switch (n->kind) {
    case RowKind::Plugin:
        if (role == Qt::DisplayRole)
            return QStringLiteral(" %1").arg(record.name);
        if (role == Qt::FontRole) {
            QFont bold;
            bold.setBold(true);
            return bold;
        }
        return {};
    case RowKind::Option:
        if (role == Qt::DisplayRole)
            return o->hint.isEmpty() ? o->title : QStringLiteral("%1\n%2").arg(o->title, o->hint);
        if (role == TitleRole)
            return o->title;
        if (role == HintRole)
            return o->hint;
        if (role == Qt::CheckStateRole && o->kind == OptionKind::Checkbox)
            return checkboxTicked(o->value, storedValue_ ? storedValue_(*o) : QVariant()) ? Qt::Checked
                                                                                          : Qt::Unchecked;
        return {};
    case RowKind::Checkbox:
        if (role == Qt::DisplayRole)
            return entryText(index);
        if (role == Qt::CheckStateRole)
            return orvane::boolValue(o->checkboxes->value(entryText(index)), false) ? Qt::Checked
                                                                                    : Qt::Unchecked;
        return {};
    case RowKind::Editor:
        // Drawn by the row's own control, announced by the option's title (the storage key means
        // nothing to the user).
        if (role == Qt::AccessibleTextRole)
            return o->title;
        if (role == Qt::AccessibleDescriptionRole)
            return o->hint;
        return {};
    case RowKind::Path:
    case RowKind::Link:
        // Drawn by the row's own control.
        if (role == Qt::AccessibleTextRole || role == Qt::ToolTipRole)
            return entryText(index);
        return {};
    case RowKind::NotShown:
        if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
            return entryText(index);
        if (role == Qt::ToolTipRole)
            return tr("%1 declares %2 options; the first %3 are shown.")
                .arg(record.name)
                .arg(record.options.size())
                .arg(kShownOptionsPerPlugin);
        return {};
    }
    return {};
}

void PluginTreeModel::setWritable(bool writable)
{
    if (writable_ == writable)
        return;
    writable_ = writable;
    // The check boxes' flags change everywhere.
    emit layoutAboutToBeChanged();
    emit layoutChanged();
}

// Returns true once the request has been signalled, before anything is written. Whoever handles
// the signal must bring the new state back to the model, or the box keeps its old look.
bool PluginTreeModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    const Node* n = node(index);
    if (!n || role != Qt::CheckStateRole || !writable_)
        return false;
    // A partly checked value counts as unticked.
    const bool ticked = value.toInt() == Qt::Checked;
    if (index.column() == EnabledColumn && n->kind == RowKind::Plugin) {
        emit pluginEnabledChanged(n->plugin, ticked);
        return true;
    }
    if (index.column() != PluginColumn)
        return false;
    if (n->kind == RowKind::Option && option(index)->kind == OptionKind::Checkbox) {
        emit checkboxOptionChanged(n->plugin, n->option, ticked);
        return true;
    }
    if (n->kind == RowKind::Checkbox) {
        emit checkboxEntryChanged(n->plugin, n->option, entryText(index), ticked);
        return true;
    }
    return false;
}

Qt::ItemFlags PluginTreeModel::flags(const QModelIndex& index) const
{
    const Node* n = node(index);
    if (!n)
        return Qt::NoItemFlags;
    // Locked, a check box shows greyed out, as a disabled control does.
    const Qt::ItemFlags checkable =
        writable_ ? Qt::ItemIsEnabled | Qt::ItemIsUserCheckable : Qt::ItemFlags(Qt::NoItemFlags);
    if (index.column() == EnabledColumn)
        return n->kind == RowKind::Plugin ? checkable : Qt::ItemIsEnabled;
    switch (n->kind) {
    case RowKind::Option:
        return option(index)->kind == OptionKind::Checkbox ? checkable : Qt::ItemIsEnabled;
    case RowKind::Checkbox:
        return checkable | Qt::ItemIsEditable;
    case RowKind::Editor:
    case RowKind::Path:
        return Qt::ItemIsEnabled | Qt::ItemIsEditable;
    case RowKind::Plugin:
    case RowKind::Link:
    case RowKind::NotShown:
        break;
    }
    return Qt::ItemIsEnabled;
}

QVariant PluginTreeModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    return section == EnabledColumn ? QStringLiteral("Enabled") : QStringLiteral("Plugin");
}
