#pragma once
// The visibility column's painter: a pull-down link (blue, dotted underline)
// with the row's choice and, below it, a grey description. A press in the
// pull-down's rectangle asks the owner to open the row's menu there.
#include <QStyledItemDelegate>


// What a row of the visibility column shows.
struct VisibilityCellDataItem {
    QString title;
    QString description;
};
Q_DECLARE_METATYPE(VisibilityCellDataItem)

class VisibilityCell final : public QStyledItemDelegate {
    Q_OBJECT
public:
    // The model's role holding a VisibilityCellDataItem.
    static constexpr int kDataItemRole = Qt::UserRole + 1;
    explicit VisibilityCell(QObject* parent = nullptr);
    // The selected row is filled with the control colour.
    void setSelectedRow(int row) { _selectedRow = row; }

    static QFont titleFont();
    static QFont descriptionFont();
    static QColor titleColor();
    static QColor descriptionColor();
    // The pull-down: the cell's origin, the title's width + 20, height 26.
    static QRect popUpButtonFrameWithCellFrame(const QRect& cellFrame, const QString& title);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    int _selectedRow = -1;
};
