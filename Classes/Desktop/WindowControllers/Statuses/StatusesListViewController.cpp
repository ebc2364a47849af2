/*
 * Fills a grid of status icons and turns a click on one into a call to the delegate. The
 * controller reads its list, from the account or from the fixed copy, each time it needs it, sizes
 * a TrackingMatrix from the count and fills the cells in row-major order. The matrix knows
 * indexes, not statuses: it reports the index under a release of the left button, and the
 * controller looks that index up in the list as it is at that moment. Both sides rely on the same
 * numbering, column plus row times the column count.
 */
#include "StatusesListViewController.h"

#include "Classes/Desktop/Views/ContactStatusHolder.h"

#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/DataModel/AgentContactStatus.h"
#include "CoreLogic/DataModel/BundleImages.h"
#include "CoreLogic/DataModel/ContactFields.h"
#include "CoreLogic/DataModel/DataModelServices.h"
#include "CoreLogic/DataModel/ImageUtils.h"

#include <QDir>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

QImage ExtendedStatusImage(const QString& uri)
{
    // The path is either an absolute file path, loaded from disk, or the name of a bundle image;
    // an empty one gives a null image, which callers test for.
    const QString path = Zorq::dataModelServices().extendedStatusImagePath(uri, false);
    if (path.isEmpty())
        return {};
    return QDir::isAbsolutePath(path) ? QImage(path) : Zorq::ImageNamed(path);
}

// ---- TrackingMatrix ----

TrackingMatrix::TrackingMatrix(int rows, int columns, QSize cellSize, QWidget* parent)
    : QWidget(parent), _rows(rows), _columns(columns), _cellSize(cellSize), _cells(rows * columns)
{
    // Without tracking, Qt sends move events only while a button is held, and the highlight would
    // not follow a hovering pointer.
    setMouseTracking(true);
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(columns * cellSize.width(), rows * cellSize.height());
}

void TrackingMatrix::setCell(int index, const QImage& image, const QString& toolTip)
{
    if (index < 0 || index >= _cells.size())
        return;
    _cells[index] = {image, toolTip};
    update();
}

bool TrackingMatrix::isCellEmpty(int index) const
{
    return index < 0 || index >= _cells.size() || (_cells[index].image.isNull() && _cells[index].toolTip.isEmpty());
}

// Negative coordinates are refused before the division, which rounds towards zero and would put x
// = -5 in column 0. With cells of 26 by 26 and six columns, the point (60, 30) is column 2, row 1,
// so index 8.
int TrackingMatrix::cellAt(QPoint point) const
{
    if (point.x() < 0 || point.y() < 0 || _cellSize.isEmpty())
        return -1;
    const int column = point.x() / _cellSize.width();
    const int row = point.y() / _cellSize.height();
    if (column >= _columns || row >= _rows)
        return -1;
    return column + row * _columns;
}

void TrackingMatrix::updateHilightWithPoint(QPoint point)
{
    // Moves within one cell end here, so a repaint is asked for when the highlight changes and not
    // on every pixel.
    const int cell = cellAt(point);
    if (cell == _highlighted)
        return;
    _highlighted = cell;
    update();
}

void TrackingMatrix::mouseMoveEvent(QMouseEvent* event)
{
    updateHilightWithPoint(event->position().toPoint());
    QWidget::mouseMoveEvent(event);
}

void TrackingMatrix::leaveEvent(QEvent* event)
{
    if (_highlighted >= 0) {
        _highlighted = -1;
        update();
    }
    QWidget::leaveEvent(event);
}

void TrackingMatrix::mouseReleaseEvent(QMouseEvent* event)
{
    // The cell under the release counts, not the one pressed; another button or a release outside
    // the grid gives -1 and reports nothing.
    const int cell = event->button() == Qt::LeftButton ? cellAt(event->position().toPoint()) : -1;
    if (cell >= 0 && _selected)
        _selected(cell);
    QWidget::mouseReleaseEvent(event);
}

bool TrackingMatrix::event(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const int cell = cellAt(help->pos());
        if (cell >= 0 && !_cells[cell].toolTip.isEmpty())
            QToolTip::showText(help->globalPos(), _cells[cell].toolTip, this);
        else
            QToolTip::hideText();
        // Handled in both cases, so an empty cell doesn't pass the request on to the parent
        // widget, which could show its own tip.
        return true;
    }
    return QWidget::event(event);
}

void TrackingMatrix::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    for (int i = 0; i < _cells.size(); ++i) {
        const QRect rect(QPoint((i % _columns) * _cellSize.width(), (i / _columns) * _cellSize.height()), _cellSize);
        // The highlighted icon sits on a dark tile; empty cells never light up.
        if (i == _highlighted && !isCellEmpty(i)) {
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor(0x40, 0x40, 0x40, 0x60));
            painter.drawRoundedRect(rect.adjusted(1, 1, -1, -1), 3, 3);
        }
        if (!_cells[i].image.isNull())
            painter.drawImage(rect.topLeft(), _cells[i].image);
    }
}

// ---- StatusesListViewController ----

StatusesListViewController::StatusesListViewController(AccountConnection* account) : _accountConnection(account) {}

StatusesListViewController::StatusesListViewController(QList<std::shared_ptr<AgentContactStatus>> statuses)
    : _fixedStatuses(std::move(statuses))
{
}

StatusesListViewController::~StatusesListViewController()
{
    // The grid belongs to where it was placed and may outlive this controller.
    if (_matrixView)
        _matrixView->setCellSelected({});
}

QList<std::shared_ptr<AgentContactStatus>> StatusesListViewController::statuses() const
{
    return _accountConnection ? _accountConnection->extStatusList() : _fixedStatuses;
}

// Rounds up so that a partly filled last row is counted: 13 statuses in 6 columns give 18 / 6 = 3
// rows, 12 give 2, and an empty list gives 0.
int StatusesListViewController::countRowsWithCountCollumns(int columns) const
{
    const int count = int(statuses().size());
    return columns > 0 ? (count + columns - 1) / columns : 0;
}

std::unique_ptr<TrackingMatrix> StatusesListViewController::makeMatrixView()
{
    // The previous grid may still be alive with its owner; its callback is removed so that it
    // stops reporting to this controller.
    if (_matrixView)
        _matrixView->setCellSelected({});
    auto grid =
        std::make_unique<TrackingMatrix>(countRowsWithCountCollumns(kColumns), kColumns, QSize(kCellSize, kCellSize));
    grid->setObjectName(QStringLiteral("StatusesMatrix"));
    grid->setCellSelected([this](int index) { cellSelected(index); });
    // Must be set before the fill, since updateMatrixData returns at once without a current grid.
    _matrixView = grid.get();
    updateMatrixData();
    return grid;
}

void StatusesListViewController::updateMatrixData()
{
    if (!_matrixView)
        return;
    const QList<std::shared_ptr<AgentContactStatus>> list = statuses();
    for (int row = 0; row < _matrixView->rows(); ++row) {
        for (int column = 0; column < kColumns; ++column) {
            const int i = arrayIndexWithCollumnIndex(column, row);
            if (i >= list.size())
                continue;
            // The catalogue's picture comes first, the status's own image name second. With
            // neither, the cell keeps its title as tool tip, so it doesn't count as empty.
            QImage image = ExtendedStatusImage(list[i]->uri());
            if (image.isNull())
                image = Zorq::ImageNamed(list[i]->image());
            _matrixView->setCell(i, image.isNull() ? QImage() : ScaledImage(image, kCellSize, kCellSize, kImageInset, kImageInset),
                                 LocalizedStatusTitle(*list[i]));
        }
    }
}

void StatusesListViewController::cellSelected(int index)
{
    const QList<std::shared_ptr<AgentContactStatus>> list = statuses();
    // The last row can have cells past the end of the list, and they report clicks too; those are
    // dropped here.
    if (index < 0 || index >= list.size() || !_delegate)
        return;
    _delegate->statusesListViewController(this, list[index]);
}
