// Drawing the plug-in tab's outline: its disclosure indicators and its option rows.
#include "PluginOutline.h"

#include "PluginTreeModel.h"

#include <QApplication>
#include <QPainter>

#include <algorithm>

using RowKind = PluginTreeModel::RowKind;

PluginOutlineView::PluginOutlineView(QWidget* parent) : QTreeView(parent)
{
    // Option rows vary in height with the length of their wrapped hints. With uniform heights the
    // view would give every row the height of the first.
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

void PluginOutlineView::updateGeometries()
{
    // The base class goes first, so the scroll bars and the header are already set when the signal
    // reaches its listeners.
    QTreeView::updateGeometries();
    // Every change of the rows shown ends here, expandAll() included, which reports no expansion.
    emit rowsLaidOut();
}

void OptionRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& given,
                              const QModelIndex& index) const
{
    // Rows are forms, not list entries: no focus frame, no current-item frame, no highlight.
    QStyleOptionViewItem option = given;
    // The style draws the frame and the highlight from these state flags, so clearing them on the
    // copy is enough for both ways of drawing below.
    option.state &= ~(QStyle::State_HasFocus | QStyle::State_Selected);
    if (index.data(PluginTreeModel::RowKindRole).toInt() == static_cast<int>(RowKind::NotShown)) {
        option.font.setItalic(true);
        option.palette.setColor(QPalette::Text, QColor(Qt::darkGray));
    }
    if (!isOptionRow(index)) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    // initStyleOption() fills in the text, the check state and the feature flags from the model.
    // The title and the alignment must be set after it, or it would overwrite them, and layout()
    // needs the flags to know of a check box.
    QStyleOptionViewItem titleOption = option;
    initStyleOption(&titleOption, index);
    titleOption.text = index.data(PluginTreeModel::TitleRole).toString();
    titleOption.displayAlignment = Qt::AlignLeft | Qt::AlignVCenter;
    const Layout parts = layout(titleOption, index);
    // Narrowed after layout() has measured the whole row. In the other order the block would be
    // centred within the title line.
    titleOption.rect = parts.title;
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &titleOption, painter, widget);
    if (parts.hint.isEmpty())
        return;
    // The painter is shared with the cells drawn next, so the clip, font and pen set for the hint
    // must not outlast it.
    painter->save();
    painter->setClipRect(option.rect);
    painter->setFont(PluginTreeModel::displayedHintFont());
    painter->setPen(QColor(Qt::darkGray));
    painter->drawText(parts.hint, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
                      index.data(PluginTreeModel::HintRole).toString());
    painter->restore();
}

bool OptionRowDelegate::editorEvent(QEvent* event, QAbstractItemModel* model,
                                    const QStyleOptionViewItem& option, const QModelIndex& index)
{
    if (!isOptionRow(index))
        return QStyledItemDelegate::editorEvent(event, model, option, index);
    QStyleOptionViewItem titleOption = option;
    // Needed before layout(), as in paint(): without the check box flag the title line could come
    // out lower in height and the click area would not match what is drawn.
    initStyleOption(&titleOption, index);
    titleOption.rect = layout(titleOption, index).title;
    return QStyledItemDelegate::editorEvent(event, model, titleOption, index);
}

bool OptionRowDelegate::isOptionRow(const QModelIndex& index)
{
    return index.column() == PluginTreeModel::PluginColumn &&
           index.data(PluginTreeModel::RowKindRole).toInt() == static_cast<int>(RowKind::Option);
}

// Splits a row into title line and hint, for painting and for clicks alike. In a row 60 high with
// a title line of 20 and a hint of 30, 10 are left over: the title starts 5 below the top and the
// hint at 25.
OptionRowDelegate::Layout OptionRowDelegate::layout(const QStyleOptionViewItem& option,
                                                    const QModelIndex& index)
{
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    const QRect row = option.rect;
    QStyleOptionViewItem line = option;
    const int indicator = option.features & QStyleOptionViewItem::HasCheckIndicator
                              ? style->pixelMetric(QStyle::PM_IndicatorHeight, &option, widget)
                              : 0;
    // The taller of text and check box decides, plus 4 of spare room: a font height of 16 with a
    // box of 20 gives 24.
    const int titleHeight = std::max(QFontMetrics(option.font).height(), indicator) + 4;
    line.rect = QRect(row.left(), row.top(), row.width(), titleHeight);
    const QString hint = index.data(PluginTreeModel::HintRole).toString();
    // Without a hint the title takes the full row, and the empty hint rectangle makes paint() stop
    // after the title.
    if (hint.isEmpty())
        return {QRect(row.left(), row.top(), row.width(), row.height()), {}};
    // The hint starts where the title's text starts.
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
    const int left = style->subElementRect(QStyle::SE_ItemViewItemText, &line, widget).left() + margin;
    const int width = std::max(1, row.right() - left - margin);
    // The height of 100000 is practically unbounded, so the result covers the hint's wrapped lines
    // in full.
    const int hintHeight = QFontMetrics(PluginTreeModel::displayedHintFont())
                               .boundingRect(QRect(0, 0, width, 100000), Qt::TextWordWrap, hint)
                               .height();
    // In a row too low for both parts the block starts at the top edge instead of above it.
    const int top = row.top() + std::max(0, (row.height() - titleHeight - hintHeight) / 2);
    return {QRect(row.left(), top, row.width(), titleHeight),
            QRect(left, top + titleHeight, width, row.bottom() - top - titleHeight + 1)};
}
