#pragma once
// One row of the contact-list tree: an account's contact list, a group or a
// contact, with the object of its parent row and a text id that outlives
// rebuilds (the outline stores selection and expansion by it). The row
// borrows its object from the tree that made it.
#include <QString>

#include <cstdint>

namespace Zorq {
class AgentContact;
class AgentContactGroup;
class AgentContactList;
}  // namespace Zorq

enum ContactListViewDataItemObjectType : uint32_t {
    kContactListViewDataItemContactList = 0,
    kContactListViewDataItemGroup = 1,
    kContactListViewDataItemContact = 2,
};

class ContactListViewDataItem final {
public:
    // The parent's type tells the typed parent views what the parent object is.
    ContactListViewDataItem(const void* object, ContactListViewDataItemObjectType type, const void* parentObject,
                            ContactListViewDataItemObjectType parentType)
        : _object(object), _objType(type), _parentObject(parentObject), _parentType(parentType)
    {
    }
    ContactListViewDataItem(const ContactListViewDataItem&) = delete;
    ContactListViewDataItem& operator=(const ContactListViewDataItem&) = delete;

    const void* object() const { return _object; }
    ContactListViewDataItemObjectType objectType() const { return _objType; }
    const void* parentObject() const { return _parentObject; }
    ContactListViewDataItemObjectType parentType() const { return _parentType; }
    void setParentObject(const void* parentObject, ContactListViewDataItemObjectType parentType)
    {
        _parentObject = parentObject;
        _parentType = parentType;
    }
    // Free for the outline's own marking.
    bool flag() const { return _flag; }
    void setFlag(bool flag) { _flag = flag; }
    bool isExpandable() const { return _objType != kContactListViewDataItemContact; }

    // The account connection id of a list; "<account>|<group id>" of a group;
    // "<account>|<contact id>" of a contact; null without an object.
    QString objectId() const;
    // "<type>|<objectId>".
    QString packedObjectId() const;
    // The number before the first "|"; 2 without one.
    static uint32_t objectTypeFromPackedObjectId(const QString& packedId);
    // The text after the first "|"; null without one.
    static QString objectIdFromPackedObjectId(const QString& packedId);

    // The object (or parent) as what it is; asking for the wrong kind is a
    // programming error: it is reported and answers null.
    const Zorq::AgentContactList* objectAsContactList() const;
    const Zorq::AgentContactGroup* objectAsContactGroup() const;
    const Zorq::AgentContact* objectAsContact() const;
    // Null when the parent is of the other kind or there is none.
    const Zorq::AgentContactList* parentAsContactList() const;
    const Zorq::AgentContactGroup* parentAsContactGroup() const;

private:
    const void* _object = nullptr;
    ContactListViewDataItemObjectType _objType = kContactListViewDataItemContact;
    const void* _parentObject = nullptr;
    ContactListViewDataItemObjectType _parentType = kContactListViewDataItemContactList;
    bool _flag = false;
};
