#pragma once
// The extended statuses of an account as a grid of icons, six to a row, each
// with its title as tool tip; a click on an icon tells the delegate. The grid
// is a TrackingMatrix, which highlights the cell under the pointer. The
// custom statuses editor hosts it in its icon pop-up. Main thread only.
#include <QImage>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class AccountConnection;
class AgentContactStatus;
class StatusesListViewController;

// The picture of an extended status by its URI, as the catalogue names it;
// null when there is none.
QImage ExtendedStatusImage(const QString& uri);

class StatusesListViewControllerDelegate {
public:
    virtual ~StatusesListViewControllerDelegate() = default;
    virtual void statusesListViewController(StatusesListViewController* controller,
                                            const std::shared_ptr<AgentContactStatus>& status) = 0;
};

// A grid of cells with one highlighted under the pointer; a press on a cell
// reports its index (row-major), also for the empty cells past the last icon.
class TrackingMatrix final : public QWidget {
    Q_OBJECT
public:
    TrackingMatrix(int rows, int columns, QSize cellSize, QWidget* parent = nullptr);

    int rows() const { return _rows; }
    int columns() const { return _columns; }
    QSize cellSize() const { return _cellSize; }
    // The image and tool tip of cell i; cells without one are empty.
    void setCell(int index, const QImage& image, const QString& toolTip);
    bool isCellEmpty(int index) const;
    // -1 while none is.
    int highlightedCell() const { return _highlighted; }
    // Moves the highlight to the cell under the point (matrix coordinates).
    void updateHilightWithPoint(QPoint point);
    // The cell under the point; -1 outside the grid.
    int cellAt(QPoint point) const;
    void setCellSelected(std::function<void(int)> selected) { _selected = std::move(selected); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool event(QEvent* event) override;

private:
    struct Cell {
        QImage image;
        QString toolTip;
    };
    int _rows;
    int _columns;
    QSize _cellSize;
    QList<Cell> _cells;
    int _highlighted = -1;
    std::function<void(int)> _selected;
};

class StatusesListViewController final {
public:
    static constexpr int kColumns = 6;
    static constexpr int kCellSize = 26;
    static constexpr int kImageInset = 5;

    // The account's extended statuses.
    explicit StatusesListViewController(AccountConnection* account);
    // A fixed list of extended statuses.
    explicit StatusesListViewController(QList<std::shared_ptr<AgentContactStatus>> statuses);
    ~StatusesListViewController();

    StatusesListViewControllerDelegate* delegate() const { return _delegate; }
    void setDelegate(StatusesListViewControllerDelegate* delegate) { _delegate = delegate; }
    // A new grid, filled; whoever places it owns it (a parent widget or a
    // QWidgetAction). The controller follows the newest one for updates and
    // clicks, and stops feeding it clicks once the controller is gone.
    [[nodiscard]] std::unique_ptr<TrackingMatrix> makeMatrixView();
    // The newest grid while it lives; null before the first or after it is gone.
    TrackingMatrix* matrixView() const { return _matrixView; }
    int countRowsWithCountCollumns(int columns) const;
    static int arrayIndexWithCollumnIndex(int column, int row) { return column + row * kColumns; }
    void updateMatrixData();
    void cellSelected(int index);

private:
    QList<std::shared_ptr<AgentContactStatus>> statuses() const;

    AccountConnection* _accountConnection = nullptr;
    QList<std::shared_ptr<AgentContactStatus>> _fixedStatuses;
    QPointer<TrackingMatrix> _matrixView;
    StatusesListViewControllerDelegate* _delegate = nullptr;
};
