/*
 * Paints and feeds the lists of the accounts page. The model keeps no rows: it asks two functions
 * handed to it for the row count and for each row's data. The table view keeps the cells it is
 * given, finds them again by identifier and installs each as its item delegate. A cell has the
 * style draw the background and selection first, then paints the row's picture and text from the
 * model's roles over it. After the rows behind the model change, `reload` has to be called before
 * the view shows them.
 */
#include "AccountsTableView.h"

#include "Platform/Bundle.h"

#include <QApplication>
#include <QPainter>

QImage AccountsPageImage(const QString& name)
{
    // A picture that cannot be loaded gives a null QImage, which is why the cells test isNull
    // before drawing.
    return QImage(Platform::Bundle::mainBundle().pathForImageResource(name, QStringLiteral("Images")));
}

AccountCellBase::AccountCellBase(QString reusableIdentifier, QObject* parent)
    : QStyledItemDelegate(parent), _reusableIdentifier(std::move(reusableIdentifier))
{
}

// The row's selection and background as the style draws them, without text.
void AccountCellBase::drawBackground(QPainter* painter, const QStyleOptionViewItem& option,
                                     const QModelIndex& index) const
{
    QStyleOptionViewItem background = option;
    // This fills in the text and icon from the model, so both can only be cleared after it;
    // otherwise the style would draw them under the cell's own.
    initStyleOption(&background, index);
    background.text.clear();
    background.icon = QIcon();
    QStyle* style = option.widget ? option.widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &background, painter, option.widget);
}

// The picture scaled into a square 3 points inside the row, the text after it.
void AccountCell::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    drawBackground(painter, option, index);

    const QRect frame = option.rect;
    painter->save();
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    const QImage image = index.data(Qt::DecorationRole).value<QImage>();
    // The square grows with the row while the text starts at a fixed 38: a row 34 high gives a
    // side of 28, ending at 33, but from a height of 39 the picture would reach the text.
    if (!image.isNull())
        painter->drawImage(QRect(frame.x() + 5, frame.y() + 3, frame.height() - 6, frame.height() - 6), image);
    const QVariant font = index.data(Qt::FontRole);
    if (font.isValid())
        painter->setFont(font.value<QFont>());
    const bool selected = option.state & QStyle::State_Selected;
    painter->setPen(option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
    // The text stops 22 short of the right edge: in a row 200 wide it runs from 38 to 178, and
    // longer text is elided to that width.
    const QRect text(frame.x() + 38, frame.y() + 8, frame.width() - 60, 18);
    painter->drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
                      painter->fontMetrics().elidedText(index.data().toString(), Qt::ElideRight, text.width()));
    painter->restore();
}

QSize AccountCell::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    return {QStyledItemDelegate::sizeHint(option, index).width(), kRowHeight};
}

AccountTypeCell::AccountTypeCell(QString reusableIdentifier, QObject* parent)
    : AccountCellBase(std::move(reusableIdentifier), parent),
      _separatorImage(AccountsPageImage(QStringLiteral("new-profiles-separator")))
{
}

// The type label centred a little left of the middle, a separator line above the row.
void AccountTypeCell::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    drawBackground(painter, option, index);

    const QRect frame = option.rect;
    painter->save();
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    const QImage image = index.data(Qt::DecorationRole).value<QImage>();
    // With a row 200 wide and a picture 100 wide, x is (200 - 100) / 2 - 15 = 35.
    const QPoint at(frame.x() + (frame.width() - image.width()) / 2 - 15, frame.y() + 8);
    if (!image.isNull())
        painter->drawImage(at, image);
    // The service's name on its bar: a coloured bar alone names nothing.
    const QString name = index.data(Qt::DisplayRole).toString();
    if (!name.isEmpty()) {
        QFont font = option.font;
        font.setBold(true);
        painter->setFont(font);
        painter->setPen(image.isNull() ? option.palette.color(QPalette::Text) : QColor(Qt::white));
        // Without a picture the name is centred in the whole row, in the palette's text colour
        // instead of white.
        const QRect bar = image.isNull() ? frame : QRect(at, image.size());
        painter->drawText(bar, Qt::AlignCenter, name);
    }
    if (!_separatorImage.isNull())
        painter->drawImage(QRect(frame.x(), frame.y(), frame.width() - 5, 1), _separatorImage);
    painter->restore();
}

QSize AccountTypeCell::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    return {QStyledItemDelegate::sizeHint(option, index).width(), kRowHeight};
}

AccountCellBase* AccountsTableView::cellWithReusableIdentifier(const QString& identifier) const
{
    // Searched from the newest, so of two cells with the same identifier the one added last is
    // found.
    for (auto it = _reusableCells.crbegin(); it != _reusableCells.crend(); ++it) {
        if ((*it)->reusableIdentifier() == identifier)
            return *it;
    }
    return nullptr;
}

void AccountsTableView::addReusableCell(AccountCellBase* cell)
{
    _reusableCells.append(cell);
    // The delegate serves the whole view, so the cell added last paints the rows; earlier ones can
    // still be looked up.
    setItemDelegate(cell);
}

void AccountsTableView::selectRow(int row)
{
    if (!model() || !selectionModel())
        return;
    if (row < 0 || row >= model()->rowCount()) {
        // A row out of range, such as -1, deselects; the current index stays, but `selectedRow`
        // reads the selection and so returns -1.
        selectionModel()->clearSelection();
        return;
    }
    const QModelIndex index = model()->index(row, 0);
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
}

int AccountsTableView::selectedRow() const
{
    if (!selectionModel())
        return -1;
    const QModelIndexList rows = selectionModel()->selectedIndexes();
    return rows.isEmpty() ? -1 : rows.first().row();
}

AccountsListModel::AccountsListModel(RowCount rowCount, Data data, QObject* parent)
    : QAbstractListModel(parent), _rowCount(std::move(rowCount)), _data(std::move(data))
{
}

int AccountsListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : _rowCount();
}

QVariant AccountsListModel::data(const QModelIndex& index, int role) const
{
    // Also refuses rows past the end and indexes of another model, so `_data` only sees rows from
    // 0 to the count less one.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    return _data(index.row(), role);
}

void AccountsListModel::reload()
{
    // The empty reset makes attached views ask for the count and data again; it also drops their
    // selection, so a caller that wants to keep it must select the row anew.
    beginResetModel();
    endResetModel();
}
