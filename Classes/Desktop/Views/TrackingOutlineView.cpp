/*
 * Keeps one pointed row in step with the pointer and turns pointer and key input into delegate
 * calls or the double action. Pointer moves, scrolling and model changes lead to setPointedItem,
 * the one place that changes the row and reports it. The row is held as a persistent index, which
 * follows inserted and removed rows. setSelectedItem, setScrollPosition and a model reset clear it
 * first, then recheck it against the pointer's current place.
 */
#include "TrackingOutlineView.h"

#include <QCursor>
#include <QKeyEvent>
#include <QScrollBar>

#include <algorithm>

TrackingOutlineView::TrackingOutlineView(QWidget* parent) : QTreeView(parent)
{
    setHeaderHidden(true);
    setRootIsDecorated(false);
    setIndentation(0);
    setUniformRowHeights(false);
    setExpandsOnDoubleClick(false);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setMouseTracking(true);
    viewport()->setMouseTracking(true);
    connect(this, &QAbstractItemView::doubleClicked, this, [this] {
        if (_doubleAction)
            _doubleAction();
    });
}

TrackingOutlineView::~TrackingOutlineView()
{
    _trackingDelegate = nullptr;
}

void TrackingOutlineView::setModel(QAbstractItemModel* model)
{
    disconnect(_aboutToReset);
    disconnect(_reset);
    // Cleared while the old model is still attached, so the delegate's exit call gets an index it
    // can still read.
    setPointedItem({});
    QTreeView::setModel(model);
    if (!model)
        return;
    // The exit has to be reported here: a reset invalidates persistent indexes, so afterwards the
    // old row could no longer be named.
    _aboutToReset = connect(model, &QAbstractItemModel::modelAboutToBeReset, this, [this] { setPointedItem({}); });
    // After the view's own handling of the reset, which was connected first.
    _reset = connect(model, &QAbstractItemModel::modelReset, this, [this] { recheckPointedItem(); });
}

QModelIndex TrackingOutlineView::selectedItem() const
{
    if (!selectionModel())
        return {};
    const QModelIndexList rows = selectionModel()->selectedRows();
    return rows.isEmpty() ? QModelIndex() : rows.first();
}

void TrackingOutlineView::setSelectedItem(const QModelIndex& item)
{
    setPointedItem({});
    if (item.isValid() && selectionModel()) {
        selectionModel()->setCurrentIndex(item, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        scrollTo(item);
    }
    recheckPointedItem();
}

int TrackingOutlineView::scrollPosition() const
{
    return verticalScrollBar()->value();
}

void TrackingOutlineView::setScrollPosition(int position)
{
    setPointedItem({});
    executeDelayedItemsLayout();  // the range of a freshly reset model
    verticalScrollBar()->setValue(position);  // the bar constrains it
    // setValue reaches scrollContentsBy, and its recheck, only when the value changes; this call
    // covers an unchanged position.
    recheckPointedItem();
}

QList<QModelIndex> TrackingOutlineView::visibleItems() const
{
    QList<QModelIndex> items;
    items.reserve(50);
    const int bottom = viewport()->height();
    // Starts at the row at the top edge and includes one cut by the bottom edge: with height 100
    // and unscrolled 30-pixel rows, tops 0, 30, 60 and 90 are taken and 120 ends the walk.
    for (QModelIndex index = indexAt(QPoint(0, 0)); index.isValid(); index = indexBelow(index)) {
        if (visualRect(index).top() >= bottom)
            break;
        items << index;
    }
    return items;
}

void TrackingOutlineView::requestItemRedraw(const QModelIndex& item)
{
    const QRect rect = item.isValid() ? visualRect(item) : QRect();
    if (rect.isValid())
        viewport()->update(QRect(0, rect.y(), viewport()->width(), rect.height()));
    else
        viewport()->update();
}

void TrackingOutlineView::checkPointedItem(const QPoint& viewportPoint)
{
    const QModelIndex item = viewport()->rect().contains(viewportPoint) ? indexAt(viewportPoint) : QModelIndex();
    const QModelIndex old = _pointedItem;
    if (old.isValid() && old != item)
        requestItemRedraw(old);
    setPointedItem(item);
    if (item.isValid()) {
        if (item == old)
            requestItemRedraw(item);
        else
            viewport()->update();
    }
}

// The new row is stored before either call, so pointedItem() already answers it inside
// mouseExitedFromItem. An unchanged row returns early, so moves within one row are not reported
// again.
void TrackingOutlineView::setPointedItem(const QModelIndex& item)
{
    if (QModelIndex(_pointedItem) == item)
        return;
    const QModelIndex old = _pointedItem;
    _pointedItem = item;
    if (old.isValid() && _trackingDelegate)
        _trackingDelegate->mouseExitedFromItem(this, old);
    if (item.isValid() && _trackingDelegate)
        _trackingDelegate->mouseEnteredToItem(this, item);
}

void TrackingOutlineView::recheckPointedItem()
{
    const QPoint global = _pointerLocation ? _pointerLocation() : QCursor::pos();
    checkPointedItem(viewport()->mapFromGlobal(global));
}

void TrackingOutlineView::keyPressEvent(QKeyEvent* event)
{
    const QString text = event->text();
    const bool isReturn = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (isReturn && _doubleAction && selectedItem().isValid()) {
        _doubleAction();
        event->accept();
        return;
    }
    // Shift (and the keypad flag) may come with a letter; a shortcut may not.
    const Qt::KeyboardModifiers shortcut = Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;
    // all_of is true for an empty range, hence the isEmpty test for keys without text. Shift+A
    // gives "A" and passes; Ctrl+A is stopped by the modifier test below.
    const bool alphanumeric = !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) {
        return c.isLetterOrNumber();
    });
    if (!isReturn && _trackingDelegate && alphanumeric && !(event->modifiers() & shortcut) &&
        _trackingDelegate->didAlphaNumericKeyPressed(this, text)) {
        event->accept();
        return;
    }
    QTreeView::keyPressEvent(event);
}

void TrackingOutlineView::mouseMoveEvent(QMouseEvent* event)
{
    checkPointedItem(event->position().toPoint());
    viewport()->update();
    QTreeView::mouseMoveEvent(event);
}

void TrackingOutlineView::enterEvent(QEnterEvent* event)
{
    // The event's own position is relative to the view, so the global one is mapped into the
    // viewport, as checkPointedItem expects.
    checkPointedItem(viewport()->mapFromGlobal(event->globalPosition().toPoint()));
    QTreeView::enterEvent(event);
}

void TrackingOutlineView::leaveEvent(QEvent* event)
{
    // Copied first, since setPointedItem clears the member and the row still needs a repaint
    // without its hover look.
    const QModelIndex old = _pointedItem;
    setPointedItem({});
    QTreeView::leaveEvent(event);
    if (old.isValid())
        requestItemRedraw(old);
}

void TrackingOutlineView::drawRow(QPainter* painter, const QStyleOptionViewItem& option,
                                  const QModelIndex& index) const
{
    // Full-width rows; the delegate paints selection and hover itself.
    QStyleOptionViewItem row = option;
    row.rect = QRect(0, option.rect.y(), viewport()->width(), option.rect.height());
    itemDelegateForIndex(index)->paint(painter, row, index);
}

void TrackingOutlineView::scrollContentsBy(int dx, int dy)
{
    // The base class moves the rows first, so the recheck finds the row now under a resting
    // pointer.
    QTreeView::scrollContentsBy(dx, dy);
    if (dy)
        recheckPointedItem();
}
