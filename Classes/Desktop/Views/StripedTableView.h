#pragma once
// A table with alternating row colours: rows 0, 2, 4 ... in the line colour,
// the others white, each painted the row's height without the spacing below it.
#include <QColor>
#include <QTableView>

class StripedTableView final : public QTableView {
    Q_OBJECT
public:
    explicit StripedTableView(QWidget* parent = nullptr);

    const QColor& lineColor() const { return _lineColor; }
    void setLineColor(const QColor& color);
    // A row's own height and the spacing below it: the rows' pitch is their sum.
    int rowHeight() const { return _rowHeight; }
    void setRowHeight(int height);
    int intercellSpacingHeight() const { return _intercellSpacingHeight; }
    void setIntercellSpacingHeight(int spacing);
    float rowPitch() const { return float(_rowHeight) + float(_intercellSpacingHeight); }

    // The stripes within `clip` of the content (y-down from the first row).
    void highlightSelectionInClipRect(QPainter& painter, const QRectF& clip, const QRectF& visible) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void applyPitch();

    QColor _lineColor;
    int _rowHeight = 17;
    int _intercellSpacingHeight = 3;
};

// The rows in the table's viewport: (first row, count); (0, 0) when there are none.
std::pair<int, int> VisibleRange(const QTableView& table);
