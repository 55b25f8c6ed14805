#pragma once

#include <QStyledItemDelegate>
#include <QTreeView>

// How the plug-in tab's outline draws its rows: only top rows show a disclosure indicator, and an
// option row shows its title over its hint.
class PluginOutlineView : public QTreeView {
    Q_OBJECT
public:
    explicit PluginOutlineView(QWidget* parent = nullptr);

signals:
    // The rows shown have been laid out anew (a plug-in opened or closed, the rows replaced): rows
    // that have just come into view may need their controls.
    void rowsLaidOut();

protected:
    void drawBranches(QPainter* painter, const QRect& rect, const QModelIndex& index) const override;
    void updateGeometries() override;
};

// Option rows: the title (with its check box for a "Checkbox" option) on one line, under it the hint
// in dark grey italic, wrapped to the row; the two are centred in the row as one block. The row that
// stands for the options a plug-in does not show is drawn in grey italic.
class OptionRowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& given, const QModelIndex& index) const override;
    // The check box of a "Checkbox" option answers clicks where it is drawn: on the title line.
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

private:
    struct Layout {
        QRect title;
        QRect hint;
    };
    static bool isOptionRow(const QModelIndex& index);
    static Layout layout(const QStyleOptionViewItem& option, const QModelIndex& index);
};
