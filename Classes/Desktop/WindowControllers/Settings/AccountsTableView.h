#pragma once
// The two lists of the accounts page and what draws their rows. A list keeps
// a pool of row painters by identifier; one painter serves every row of its
// list. AccountCell draws a profile row (picture and login, 34 high),
// AccountTypeCell a row of the type list (type label and separator, 46 high).
// AccountsListModel is a plain list model whose rows the page describes.
#include <QAbstractListModel>
#include <QImage>
#include <QListView>
#include <QStyledItemDelegate>

#include <functional>

// An image of the resources' "Images" folder; null when missing.
QImage AccountsPageImage(const QString& name);

class AccountCellBase : public QStyledItemDelegate {
    Q_OBJECT
public:
    AccountCellBase(QString reusableIdentifier, QObject* parent);
    const QString& reusableIdentifier() const { return _reusableIdentifier; }

protected:
    void drawBackground(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const;

private:
    QString _reusableIdentifier;
};

class AccountCell final : public AccountCellBase {
    Q_OBJECT
public:
    static constexpr int kRowHeight = 34;
    using AccountCellBase::AccountCellBase;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

class AccountTypeCell final : public AccountCellBase {
    Q_OBJECT
public:
    static constexpr int kRowHeight = 46;
    AccountTypeCell(QString reusableIdentifier, QObject* parent);
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    QImage _separatorImage;
};

class AccountsTableView final : public QListView {
    Q_OBJECT
public:
    using QListView::QListView;
    // The most recently added painter with the identifier; null when none.
    AccountCellBase* cellWithReusableIdentifier(const QString& identifier) const;
    // The painter joins the pool and draws the list's rows.
    void addReusableCell(AccountCellBase* cell);
    // Selects the row (none for -1) without a click.
    void selectRow(int row);
    int selectedRow() const;

private:
    QList<AccountCellBase*> _reusableCells;
};

class AccountsListModel final : public QAbstractListModel {
    Q_OBJECT
public:
    using RowCount = std::function<int()>;
    using Data = std::function<QVariant(int row, int role)>;
    AccountsListModel(RowCount rowCount, Data data, QObject* parent);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    // The rows changed as a whole.
    void reload();

private:
    RowCount _rowCount;
    Data _data;
};
