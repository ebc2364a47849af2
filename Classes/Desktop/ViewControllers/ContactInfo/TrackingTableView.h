#pragma once
// A one-column table that knows which row the mouse is over and repaints only
// the row the mouse leaves and the row it enters; leaving the view repaints
// the hovered row and forgets it.
#include <QTableView>

#include <functional>

class TrackingTableView final : public QTableView {
    Q_OBJECT
public:
    explicit TrackingTableView(QWidget* parent = nullptr);

    bool mouseOverView() const { return _mouseOverView; }
    // -1 for none.
    int mouseOverRow() const { return _mouseOverRow; }
    int lastOverRow() const { return _lastOverRow; }
    // Asked on a press over a row, before the selection changes.
    void setShouldSelectRow(std::function<void(int row)> hook) { _shouldSelectRow = std::move(hook); }

protected:
    bool viewportEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void mouseMovedTo(const QPoint& position);
    void mouseExited();
    void redrawRow(int row);

    bool _mouseOverView = false;
    int _mouseOverRow = -1;
    int _lastOverRow = -1;
    std::function<void(int)> _shouldSelectRow;
};
