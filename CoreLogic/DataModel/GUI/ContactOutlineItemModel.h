#pragma once
// The contact-list tree as a Qt item model, for the outline views: one column,
// an index per row object of the tree. Rebuilds reset the model; a re-filed
// contact becomes a row insertion, removal, move or change, so views keep
// their selection and expansion.
#include "CoreLogic/DataModel/GUI/ContactOutlineListViewDataHolder.h"

#include <QAbstractItemModel>

class ContactOutlineItemModel : public QAbstractItemModel, private ContactOutlineListViewDataHolder::Observer {
    Q_OBJECT

public:
    enum Role {
        ObjectTypeRole = Qt::UserRole + 1,  // ContactListViewDataItemObjectType
        PackedObjectIdRole,                 // ContactListViewDataItem::packedObjectId
    };

    explicit ContactOutlineItemModel(QObject* parent = nullptr);
    ~ContactOutlineItemModel() override;

    // The switches live on the holder; its rebuilds and changes reach the model.
    ContactOutlineListViewDataHolder& holder() { return _holder; }
    const ContactOutlineListViewDataHolder& holder() const { return _holder; }

    // The row object of an index; null for the root.
    ContactListViewDataItem* itemForIndex(const QModelIndex& index) const;
    // The index of the row showing a parent object (a group or an account
    // list); the root for null or none.
    QModelIndex indexForObject(const void* object) const;

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    // Display: a contact's nickname, a group's name, an account's login.
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    void treeWillRebuild() override;
    void treeRebuilt() override;
    void contactWillBeInserted(const void* key, qsizetype position) override;
    void contactInserted() override;
    void contactWillBeRemoved(const void* key, qsizetype position) override;
    void contactRemoved() override;
    void contactWillMove(const void* fromKey, qsizetype from, const void* toKey, qsizetype to) override;
    void contactMoved() override;
    void contactChanged(const void* key, qsizetype position) override;

    QModelIndex indexOfChild(qsizetype row, const QModelIndex& parent) const;
    int rowInParent(const ContactListViewDataItem& item) const;

    // The holder changes rows as it answers; the model's reads stay const.
    mutable ContactOutlineListViewDataHolder _holder;
    bool _moving = false;
    QPersistentModelIndex _movedParent;
    qsizetype _movedTo = -1;
};
