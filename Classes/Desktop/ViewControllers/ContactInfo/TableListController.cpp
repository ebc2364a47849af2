/*
 * Feeds a one-column table from a list of QVariant entries and reports a pressed row's entry to
 * the pick handler. The nested model keeps no rows of its own: it reads the controller's array and
 * text accessor live, so both are changed only inside a model reset. The table is built on first
 * request, and its column is painted by one shared cell that is set up afresh for each row. Hover
 * comes from the table, which calls back into the controller on a press.
 */
#include "TableListController.h"

#include "TrackingTableView.h"

#include "Classes/Desktop/Views/TableCells.h"

#include <QAbstractTableModel>
#include <QHeaderView>
#include <QMenu>
#include <QWidgetAction>

class TableListController::Model final : public QAbstractTableModel {
    Q_OBJECT
public:
    // Being a child of the controller, the model lives until the base QObject destructor, after
    // the controller's own members are gone.
    explicit Model(TableListController& owner) : QAbstractTableModel(&owner), _owner(owner) {}

    int rowCount(const QModelIndex& parent) const override
    {
        return parent.isValid() ? 0 : int(_owner._dataArray.size());
    }
    int columnCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : 1; }
    QVariant data(const QModelIndex& index, int role) const override
    {
        // Past this check the index belongs to this model and its row exists in the present array.
        if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
            return {};
        if (role == Qt::DisplayRole || role == Qt::ToolTipRole)
            return _owner.objectValueForRow(index.row());
        return {};
    }
    // The change must run between begin and end, so that attached views drop their old indexes
    // before they ask for the new rows.
    void reset(const std::function<void()>& change)
    {
        beginResetModel();
        change();
        endResetModel();
    }

private:
    TableListController& _owner;
};

TableListController::TableListController(const QRect& viewFrame, const QList<QVariant>& dataArray, QObject* parent)
    : QObject(parent), _tableFrame(viewFrame), _dataArray(dataArray), _model(new Model(*this))
{
}

TableListController::~TableListController()
{
    // The table goes first, cut off from hook and model, because both lead back to members that
    // are about to be destroyed.
    if (_tableView) {
        _tableView->setShouldSelectRow({});
        _tableView->setModel(nullptr);
        _tableView.reset();
    }
}

QAbstractItemModel* TableListController::model() const
{
    return _model;
}

TrackingTableView* TableListController::table()
{
    if (_tableView)
        return _tableView;
    _tableView.reset(new TrackingTableView);
    _tableView->setObjectName(QStringLiteral("TableListController"));
    _tableView->resize(_tableFrame.size());
    _tableView->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    _tableView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _tableView->setFocusPolicy(Qt::NoFocus);
    _tableView->setFrameShape(QFrame::NoFrame);
    _tableView->setSelectionMode(QAbstractItemView::SingleSelection);
    _tableView->setSelectionBehavior(QAbstractItemView::SelectRows);
    _tableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    _tableView->setShowGrid(false);
    _tableView->horizontalHeader()->hide();
    _tableView->verticalHeader()->hide();
    _tableView->horizontalHeader()->setSectionsMovable(false);
    _tableView->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    _tableView->setModel(_model);
    // The lambda captures this, which is why the destructor clears the hook.
    _tableView->setShouldSelectRow([this](int row) { shouldSelectRow(row); });
    // Needs _tableView already set, as it installs the cell on it.
    usingNeedCellTypeForColumn();
    return _tableView;
}

QWidgetAction* TableListController::menuAction(QMenu* menu)
{
    // Each call hands out the same cached table.
    auto* action = new QWidgetAction(menu);
    action->setDefaultWidget(table());
    return action;
}

void TableListController::setDataArray(const QList<QVariant>& entries)
{
    _model->reset([&] { _dataArray = entries; });
}

void TableListController::setStringValue(StringValue accessor)
{
    // A new accessor can alter the text of every row, hence a full reset although the entries
    // stay.
    _model->reset([&] { _stringValue = std::move(accessor); });
}

void TableListController::setIsWithImage(bool withImage)
{
    _isWithImage = withImage;
    // Before the table exists the flag alone is kept; table() picks the matching cell later.
    if (_tableView)
        usingNeedCellTypeForColumn();
}

QString TableListController::objectValueForRow(int row) const
{
    if (row < 0 || row >= _dataArray.size())
        return {};
    const QVariant& entry = _dataArray.at(row);
    return _stringValue ? _stringValue(entry) : entry.toString();
}

void TableListController::usingNeedCellTypeForColumn()
{
    // A view does not own its delegate, so the old cell is deleted here, and only once the new one
    // is installed; the view thus never points to a deleted cell.
    SelectableCell* previous = _cell;
    if (_isWithImage)
        _cell = new ImageAndTextCell(this);
    else
        _cell = new SelectableCell(this);
    _cell->setWillDisplayCell([this](SelectableCell& cell, const QModelIndex& index) { willDisplayCell(cell, index.row()); });
    _tableView->setItemDelegateForColumn(0, _cell);
    delete previous;
    _tableView->viewport()->update();
}

void TableListController::shouldSelectRow(int row)
{
    if (_pickHandler && row >= 0 && row < _dataArray.size())
        _pickHandler(this, _dataArray.at(row), row);
}

void TableListController::willDisplayCell(SelectableCell& cell, int row)
{
    const bool hovered = _tableView && row == _tableView->mouseOverRow();
    // One cell serves all rows, so the highlight is written for unhovered rows too, or it would
    // carry over from the row painted before.
    cell.setIsSelected(hovered);
    auto* imageCell = dynamic_cast<ImageAndTextCell*>(&cell);
    if (imageCell)
        imageCell->setDrawsBackground(hovered);
    if (_isWithImage && imageCell && _imageForEntry && row >= 0 && row < _dataArray.size())
        imageCell->setImage(_imageForEntry(this, _dataArray.at(row)));
    if (_rowPaintHook)
        _rowPaintHook(row, hovered);
}

#include "TableListController.moc"
