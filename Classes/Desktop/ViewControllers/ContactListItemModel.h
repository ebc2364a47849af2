#pragma once
// The contact outline's model with the list's editing: in-place renaming and
// drag and drop of rows, decided by the list controller.
#include "CoreLogic/DataModel/GUI/ContactOutlineItemModel.h"

class ContactListViewDataItem;

// What the model asks of the list; a null item stands for the root.
class ContactListEditing {
public:
    virtual ~ContactListEditing() = default;
    virtual bool shouldEditItem(const ContactListViewDataItem* item) const = 0;
    virtual void setObjectValue(const QVariant& value, const ContactListViewDataItem* item) = 0;
    // The dragged row's data; null when it cannot be dragged.
    virtual QMimeData* writeItem(const ContactListViewDataItem* item) const = 0;
    virtual Qt::DropAction validateDrop(const QMimeData* data, const ContactListViewDataItem* parent,
                                        int childIndex) const = 0;
    virtual bool acceptDrop(const QMimeData* data, const ContactListViewDataItem* parent, int childIndex) = 0;
};

class ContactListItemModel final : public ContactOutlineItemModel {
    Q_OBJECT
public:
    // The list's own drag type; its data is the row's packed id.
    static constexpr const char* kPasteboardType = "ZorqContactListItemPBoardDataType";

    explicit ContactListItemModel(ContactListEditing& editing, QObject* parent = nullptr);

    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    Qt::DropActions supportedDragActions() const override;
    Qt::DropActions supportedDropActions() const override;
    bool canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                         const QModelIndex& parent) const override;
    bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                      const QModelIndex& parent) override;

private:
    ContactListEditing& _editing;
};
