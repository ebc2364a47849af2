/*
 * Builds one contact list in a fixture and compares the views and counts made from it with id
 * lists written out by hand. The constructor fills the list, then changes single contacts by
 * copying them, adding a flag and handing the copy back, so each test starts from the same
 * finished state. The tests then vary the group, the sort mode, the only-online switch and the
 * filter. A contact missing from an expected list matters as much as the order of those present.
 */
#include "CoreLogic/DataModel/AgentContactList.h"

#include "ContactListFixtures.h"

#include <gtest/gtest.h>

namespace {

using Zorq::AgentContactList;
using namespace dmtest;

const QString kViewsAccount = QStringLiteral("1_0");
const QString kPhone = QStringLiteral("79160000001");

// One contact of every kind; "r" is marked removed, "i" ignored; "o", "f"
// and the conference are on the visible list, "x" on the invisible one.
struct ViewsFixture : ::testing::Test {
    // The order of the people counts: it gives the contact numbers 1 to 10 and is the order that
    // mode 0 is expected to return. The conference names its members by id only, so it can come
    // before "r" and "self", and can name "nobody", who is not added at all.
    ViewsFixture()
    {
        fill(list, kViewsAccount,
             {{"o", Kind::Online}, {"x", Kind::Extended, "2"}, {"f", Kind::Offline, "2"}, {kPhone, Kind::Phone},
              {"conf", Kind::Conference, {}, {}, {}, {"o", "self", "tmp", "r", "nobody", "f"}},
              {"n", Kind::NotAuthorized}, {"t", Kind::Temporary}, {"r", Kind::Online}, {"self", Kind::Online},
              {"i", Kind::Online}});
        setFlag("r", Zorq::kContactFlagRemoved);
        setFlag("i", Zorq::kContactFlagIgnored);
        // "t" and the phone contact go on the visible list too, so that the visible-list view has
        // special-group contacts to leave out.
        for (const char* id : {"o", "f", "conf", "t"})
            setFlag(id, Zorq::kContactFlagVisibleList);
        setFlag(kPhone.toLatin1().constData(), Zorq::kContactFlagVisibleList);
        setFlag("x", Zorq::kContactFlagInvisibleList);
        // "tmp" gets its temporary flag after makeContact, because Kind::Temporary would leave it
        // without a status. It enters through addTemporaryConferenceContact alone, and the tests
        // expect it among the conference members but in no other view or count.
        auto member = makeContact({"tmp", Kind::Online});
        member->setServerFlags(Zorq::kServerFlagTemporary);
        list.addTemporaryConferenceContact(*member);
    }
    // The id must already be in the list, since the result of findContact is dereferenced. The
    // flag is OR-ed in because setFlags replaces the whole value: without that, "conf" would lose
    // its conference flag and the phone contact its phone flag.
    void setFlag(const char* id, uint32_t flag)
    {
        auto c = std::make_unique<Zorq::AgentContact>(*list.findContact(QString::fromLatin1(id)));
        c->setFlags(c->flags() | flag);
        list.addOrUpdateContact(c.get());
    }
    AgentContactList list;
};

TEST_F(ViewsFixture, SortedContacts)
{
    // Mode 2 goes by presence, then nickname: "x" with its extended status sorts among the online
    // ones, "conf" follows them, then come offline, phone, not authorized and temporary. "r" and
    // "i" are left out.
    EXPECT_EQ(ids(*list.createSortedContacts(nullptr, 2, false)),
              QStringList({"o", "self", "x", "conf", "f", kPhone, "n", "t"}));
    // Only online keeps phone contacts, conferences and temporary contacts.
    EXPECT_EQ(ids(*list.createSortedContacts(nullptr, 2, true)), QStringList({"o", "self", "x", "conf", kPhone, "t"}));
    EXPECT_EQ(ids(*list.createSortedContacts(list.findGroup(QStringLiteral("2")), 1, false)), QStringList({"f", "x"}));
    EXPECT_EQ(ids(*list.createSortedContacts(list.findConferencesGroup(), 2, true)), QStringList({"conf"}));
    // Mode 0 gives the order of the fixture's list, less "r" and "i".
    EXPECT_EQ(ids(*list.createSortedContacts(nullptr, 0, false)),
              QStringList({"o", "x", "f", kPhone, "conf", "n", "t", "self"}));
    // The filter works on top of the usual exclusions: it drops "self", "conf" and the phone
    // contact for their longer ids, but does not bring back "r" or "i". The ordinary view below
    // also loses "n" and "t".
    const Zorq::ContactFilter shortIds = [](const Zorq::AgentContact& c) { return c.getId().size() == 1; };
    EXPECT_EQ(ids(*list.createSortedContacts(nullptr, 2, false, shortIds)), QStringList({"o", "x", "f", "n", "t"}));
    EXPECT_EQ(ids(*list.createSortedOrdinaryContacts(nullptr, 1, false, shortIds)), QStringList({"f", "o", "x"}));
}

TEST_F(ViewsFixture, ViewsHoldIndexedCopies)
{
    const auto view = list.createSortedContacts(nullptr, 2, false);
    // Looking up "O" must find "o": ids match without regard to case, within the given account.
    const qsizetype at = view->indexOfId(QStringLiteral("O"), kViewsAccount);
    ASSERT_EQ(view->at(at)->getId(), QStringLiteral("o"));
    // A change made through the view must stay in the view; the list's own contact keeps its
    // nickname.
    view->at(at)->setNickname(QStringLiteral("changed"));
    EXPECT_EQ(list.findContact(QStringLiteral("o"))->nickname(), QStringLiteral("o"));
    EXPECT_NE(view->at(at), list.findContact(QStringLiteral("o")));
}

TEST_F(ViewsFixture, OrdinaryIgnoredAndVisibilityViews)
{
    EXPECT_EQ(ids(*list.createSortedOrdinaryContacts(nullptr, 1, false)), QStringList({"f", "o", "self", "x"}));
    // Only "f" goes when just online contacts are asked for; "x" stays, as an extended status
    // counts as online.
    EXPECT_EQ(ids(*list.createSortedOrdinaryContacts(nullptr, 1, true)), QStringList({"o", "self", "x"}));
    EXPECT_EQ(ids(*list.createSortedOrdinaryContacts(list.findGroup(QStringLiteral("2")), 1, false)),
              QStringList({"f", "x"}));
    EXPECT_EQ(ids(*list.createSortedIgnoredContacts(1)), QStringList({"i"}));
    // The temporary contact and the phone contact are special-group contacts;
    // a conference is shown all the same.
    EXPECT_EQ(ids(*list.createSortedVisibleListContacts(1, false)), QStringList({"conf", "f", "o"}));
    // "f" drops out as offline, while "conf" stays although it has no status.
    EXPECT_EQ(ids(*list.createSortedVisibleListContacts(1, true)), QStringList({"conf", "o"}));
    EXPECT_EQ(ids(*list.createSortedInvisibleListContacts(1, false)), QStringList({"x"}));
}

TEST_F(ViewsFixture, ConferenceMembers)
{
    const Zorq::AgentContact& conference = *list.findContact(QStringLiteral("conf"));
    // Skips the given id, takes the temporary member, leaves out the removed
    // member and the unknown one; outside the grouped view.
    EXPECT_EQ(ids(*list.createSortedConferenceMembers(conference, QStringLiteral("self"), 2, false)),
              QStringList({"o", "tmp", "f"}));
    // With a null id nobody is skipped, so "self" appears. Mode 0 keeps the order of the member
    // list, and only-online removes "f".
    EXPECT_EQ(ids(*list.createSortedConferenceMembers(conference, QString(), 0, true)),
              QStringList({"o", "self", "tmp"}));
    // This conference is not in the list; its members are read from the contact passed in. Having
    // none gives an empty view, not a null one.
    const auto noMembers = makeContact({"empty", Kind::Conference});
    EXPECT_TRUE(list.createSortedConferenceMembers(*noMembers, QString(), 2, false)->isEmpty());
}

TEST_F(ViewsFixture, Counts)
{
    // Online, extended, self, phone and conference; the extended status is
    // online but not plainly so.
    EXPECT_EQ(list.countOnlineContacts(), 5);
    // "x" makes the difference between 5 and 4. "t" is not counted, though the only-online view
    // keeps it, and neither are "r", "i" and "tmp", though their status is online.
    EXPECT_EQ(list.countExactlyOnlineContacts(), 4);
    EXPECT_EQ(list.countOnlineContacts(list.findGroup(QStringLiteral("2"))), 1);
    EXPECT_EQ(list.countExactlyOnlineContacts(list.findGroup(QStringLiteral("2"))), 0);
    EXPECT_EQ(list.countOnlineContacts(list.findWaitAuthorizationGroup()), 0);
}

}  // namespace
