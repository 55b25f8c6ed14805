#pragma once

#include "PluginDescriptor.h"

#include <QAbstractItemModel>
#include <QFont>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

// The plug-in tab's tree: one top row per plug-in, under it one row per option, under each option the
// rows that edit its value, list its entries or link to its details page. Two columns: "Enabled"
// (0) and "Plugin" (1, the tree). The model only answers and reports; the tab writes the files.
class PluginTreeModel : public QAbstractItemModel {
    Q_OBJECT
public:
    // NotShown: the last row of a plug-in that declares more options than one plug-in shows.
    enum class RowKind { Plugin, Option, Editor, Checkbox, Path, Link, NotShown };
    enum Column { EnabledColumn = 0, PluginColumn = 1 };
    enum Role {
        RowKindRole = Qt::UserRole + 1,
        TitleRole,     // option rows: the title
        HintRole,      // option rows: the hint
        OptionKindRole // option and sub-option rows: the option's kind (int of OptionKind)
    };

    // The most options one plug-in shows: a descriptor is written by whoever wrote the plug-in, and
    // each option is a row with its own controls. The rest are counted in the NotShown row.
    static constexpr int kShownOptionsPerPlugin = 200;

    // A row's place in the plug-in list.
    struct Node {
        RowKind kind = RowKind::Plugin;
        int plugin = -1;
        int option = -1;
        int entry = -1; // check-box name or path index; NotShown: the number of options not shown
        Node* parent = nullptr;
        std::vector<std::unique_ptr<Node>> children;
    };

    explicit PluginTreeModel(QObject* parent = nullptr);

    // Replaces the list (a reset). checkboxesTicked and the stored values are read by the tab.
    void setPlugins(QList<orvane::prefpane::PluginRecord> plugins, QStringList blacklist);
    const QList<orvane::prefpane::PluginRecord>& plugins() const { return plugins_; }
    // True when plugins gives the same rows as the list held: only stored values and check-box
    // states may differ.
    bool hasSameRows(const QList<orvane::prefpane::PluginRecord>& plugins) const;
    // Takes a list with the same rows without a reset: the rows, their editors and the outline's
    // expansion stay; every row is reported changed.
    void updateValues(QList<orvane::prefpane::PluginRecord> plugins, QStringList blacklist);
    void setBlacklist(QStringList blacklist);
    const QStringList& blacklist() const { return blacklist_; }

    // Where "Checkbox" options take their stored value from (the settings file's value under the key).
    using StoredValue = std::function<QVariant(const orvane::prefpane::PluginOption&)>;
    void setStoredValue(StoredValue storedValue) { storedValue_ = std::move(storedValue); }

    // Whether the check boxes may be changed (the pane is unlocked); locked, they show greyed out.
    void setWritable(bool writable);
    bool isWritable() const { return writable_; }

    // The outline's row height; the rows are multiples of it.
    void setBaseRowHeight(int height);
    int baseRowHeight() const { return baseRowHeight_; }
    int rowHeight(const QModelIndex& index) const;

    // In-memory copies updated after a write.
    void setCheckboxes(int plugin, int option, const QVariantMap& states);
    void setPathArray(int plugin, int option, const QStringList& entries);
    void storedValueChanged(int plugin, int option);

    const Node* node(const QModelIndex& index) const;
    const orvane::prefpane::PluginRecord* plugin(const QModelIndex& index) const;
    const orvane::prefpane::PluginOption* option(const QModelIndex& index) const;
    // Check-box name or path of an entry row; the text of the NotShown row.
    QString entryText(const QModelIndex& index) const;
    QModelIndex pluginIndex(int plugin, int column = PluginColumn) const;
    QModelIndex optionIndex(int plugin, int option) const;

    // The predicates of the rows.
    bool isItemPluginOption(const QModelIndex& index) const;
    bool isItemPluginOptionOfType(const QModelIndex& index, orvane::prefpane::OptionKind kind) const;
    bool isItemSubOption(const QModelIndex& index) const;
    bool isItemSubOptionOfType(const QModelIndex& index, orvane::prefpane::OptionKind kind) const;
    bool isItemURL(const QModelIndex& index) const;
    bool isItemExpandable(const QModelIndex& index) const;
    bool isPluginBlacklisted(const QString& entry) const { return blacklist_.contains(entry); }

    // The font the row-height rule measures hints in: italic 11 pt, the rule's own unit.
    static QFont hintFont();
    // Sizes given for a desktop whose text is 13 pt, scaled to this desktop's text: hints are drawn
    // at 11/13 of the text size, links at the text size, so a hint stays smaller than its title.
    static qreal desktopPointSize(qreal designPoints);
    static QFont displayedHintFont();

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    bool hasChildren(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

signals:
    // The user ticked or unticked a plug-in's "Enabled" box.
    void pluginEnabledChanged(int plugin, bool enabled);
    // The user clicked a "Checkbox" option's box.
    void checkboxOptionChanged(int plugin, int option, bool ticked);
    // The user clicked one box of a "Checkboxes" option.
    void checkboxEntryChanged(int plugin, int option, const QString& name, bool ticked);

private:
    void rebuild();
    void buildOptionChildren(Node* optionNode);
    QModelIndex indexOf(const Node* node, int column) const;

    QList<orvane::prefpane::PluginRecord> plugins_;
    QStringList blacklist_;
    StoredValue storedValue_;
    std::vector<std::unique_ptr<Node>> roots_;
    int baseRowHeight_ = 22;
    bool writable_ = true;
};
