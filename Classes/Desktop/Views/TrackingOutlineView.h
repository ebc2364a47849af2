#pragma once
// The outline of every contact list: a tree view that knows the row under the
// pointer and tells its delegate when the pointer enters or leaves a row, turns
// Return and Enter into the double action and typed letters into a delegate
// call, and saves and restores the vertical scroll position. Rows are drawn
// over the whole width by the item delegate, which also draws the selection.
#include <QPersistentModelIndex>
#include <QTreeView>

#include <functional>

class TrackingOutlineView;

class TrackingOutlineViewDelegate {
public:
    virtual ~TrackingOutlineViewDelegate() = default;
    virtual void mouseEnteredToItem(TrackingOutlineView* view, const QModelIndex& item) {}
    virtual void mouseExitedFromItem(TrackingOutlineView* view, const QModelIndex& item) {}
    // The typed characters; answers whether it took them.
    virtual bool didAlphaNumericKeyPressed(TrackingOutlineView* view, const QString& characters) { return false; }
};

class TrackingOutlineView final : public QTreeView {
    Q_OBJECT
public:
    explicit TrackingOutlineView(QWidget* parent = nullptr);
    ~TrackingOutlineView() override;

    // A reset of the model forgets the pointed item before and re-checks it after.
    void setModel(QAbstractItemModel* model) override;

    // Not owned; null for none.
    void setTrackingDelegate(TrackingOutlineViewDelegate* delegate) { _trackingDelegate = delegate; }
    TrackingOutlineViewDelegate* trackingDelegate() const { return _trackingDelegate; }
    // Run on double click, and on Return or Enter while a row is selected.
    void setDoubleAction(std::function<void()> action) { _doubleAction = std::move(action); }
    // Where the pointer is, in global coordinates (tests move it by hand).
    void setPointerLocationProvider(std::function<QPoint()> provider) { _pointerLocation = std::move(provider); }

    QModelIndex pointedItem() const { return _pointedItem; }
    // The selected row, invalid when none is selected.
    QModelIndex selectedItem() const;
    // Forgets the pointed item; selects exactly that row and scrolls it into
    // view (nothing for an invalid item); then re-checks the pointed item.
    void setSelectedItem(const QModelIndex& item);
    int scrollPosition() const;
    void setScrollPosition(int position);
    // The rows inside the viewport, top to bottom.
    QList<QModelIndex> visibleItems() const;
    // The item's row, or the whole view for an invalid item.
    void requestItemRedraw(const QModelIndex& item);
    // `viewportPoint` in viewport coordinates.
    void checkPointedItem(const QPoint& viewportPoint);
    // Drags belong to the list's editing; nothing starts one yet.
    bool isDragging() const { return false; }
    bool isDragStarting() const { return false; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void scrollContentsBy(int dx, int dy) override;

private:
    void setPointedItem(const QModelIndex& item);
    void recheckPointedItem();

    TrackingOutlineViewDelegate* _trackingDelegate = nullptr;
    std::function<void()> _doubleAction;
    std::function<QPoint()> _pointerLocation;
    QPersistentModelIndex _pointedItem;
    QMetaObject::Connection _aboutToReset;
    QMetaObject::Connection _reset;
};
