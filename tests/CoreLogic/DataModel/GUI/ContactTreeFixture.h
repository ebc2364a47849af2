#pragma once
// Two accounts behind fake application-core services, and the contact-list
// tree written out one row a line ("  " per level): an account as
// "[<account>]", a group as "<<account>:<group id>>", a contact as its full id.
//
// Account 1_0 (appended first, own contact ann@z): groups 1 and 2; Bob and
// Cat (offline) in 1, Dan in 2, a phone contact, the conference conf@z with
// members bob, ann, tmp (a temporary conference contact) and cat.
// Account 2_0 (own contact eve@z): groups 1 and 2; its own Bob in 1, Fay not
// authorized.
#include "CoreLogic/DataModel/CompositeContactList.h"
#include "CoreLogic/DataModel/GUI/ContactOutlineListViewDataHolder.h"
#include "CoreLogic/DataModel/GUI/ContactTreeServices.h"
#include "CoreLogic/DataModel/System/KeyboardLanguageUtils.h"

#include "CoreLogic/DataModel/ContactListFixtures.h"

#include <gtest/gtest.h>

namespace treetest {

using namespace dmtest;

inline const QString kFirst = QStringLiteral("1_0");
inline const QString kSecond = QStringLiteral("2_0");

class FakeServices final : public ContactTreeServices {
public:
    const Zorq::CompositeContactList* compositeContactList() const override { return &merged; }
    const Zorq::AgentContactList* accountContactList(const QString& id) const override
    {
        return merged.findContactList(id);
    }
    QString ownContactId(const QString& id) const override
    {
        return id == kFirst ? QStringLiteral("ann@z") : id == kSecond ? QStringLiteral("eve@z") : QString();
    }
    QString accountTitle(const QString& id) const override
    {
        return merged.findContactList(id) ? ownContactId(id) : QString();
    }

    Zorq::CompositeContactList merged;
};

class TreeFixture : public ::testing::Test {
protected:
    TreeFixture()
    {
        fill(first, kFirst,
             {{"bob@z", Kind::Online, {}, {}, "Bob"},
              {"cat@z", Kind::Offline, {}, {}, "Cat"},
              {"dan@z", Kind::Online, "2", {}, "Dan"},
              {"79160000001", Kind::Phone, {}, {}, "Phone"},
              {"conf@z", Kind::Conference, {}, {}, "Chat", {"bob@z", "ann@z", "tmp@z", "cat@z"}}});
        for (const char* id : {"tmp@z", "ann@z"}) {
            auto member = makeContact({QString::fromLatin1(id), Kind::Online});
            member->setServerFlags(Zorq::kServerFlagTemporary);
            first.addTemporaryConferenceContact(*member);
        }
        fill(second, kSecond, {{"bob@z", Kind::Online, {}, {}, "Bob"}, {"fay@z", Kind::NotAuthorized, {}, {}, "Fay"}});
        services.merged.append(&first);
        services.merged.append(&second);
        setContactTreeServices(&services);
        // No re-typings unless a test asks for layouts.
        KeyboardLanguageUtils::setLayoutsProvider([] { return QStringList{QStringLiteral("us")}; });
    }
    ~TreeFixture() override
    {
        setContactTreeServices(nullptr);
        KeyboardLanguageUtils::setLayoutsProvider({});
    }

    Zorq::AgentContact& live(const QString& account, const char* id)
    {
        return *(account == kFirst ? first : second).findContact(QString::fromLatin1(id));
    }

    Zorq::AgentContactList first;
    Zorq::AgentContactList second;
    FakeServices services;
};

inline QString rowText(const ContactListViewDataItem& item)
{
    switch (item.objectType()) {
    case kContactListViewDataItemContactList:
        return QLatin1Char('[') + item.objectId() + QLatin1Char(']');
    case kContactListViewDataItemGroup: {
        const Zorq::AgentContactGroup* g = item.objectAsContactGroup();
        return QLatin1Char('<') + g->accountId() + QLatin1Char(':') + g->id() + QLatin1Char('>');
    }
    case kContactListViewDataItemContact:
        return item.objectId();
    }
    return {};
}

// Walks the whole tree through the data-source questions (making every row).
inline void render(ContactOutlineListViewDataHolder& holder, const ContactListViewDataItem* parent, int depth,
                   QStringList& out)
{
    const int n = holder.numberOfChildrenOfItem(parent);
    for (int i = 0; i < n; ++i) {
        const ContactListViewDataItem* item = holder.child(i, parent);
        out << QString(depth * 2, QLatin1Char(' ')) + rowText(*item);
        if (holder.isItemExpandable(item))
            render(holder, item, depth + 1, out);
    }
}

inline QStringList render(ContactOutlineListViewDataHolder& holder)
{
    QStringList out;
    render(holder, nullptr, 0, out);
    return out;
}

}  // namespace treetest
