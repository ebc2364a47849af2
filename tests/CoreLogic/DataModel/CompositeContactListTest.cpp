/*
 * Merges the contact lists of several accounts into sorted views and answers lookups by passing
 * them to the account concerned. The composite holds pointers to lists that the tests own, so a
 * change made directly to an account shows in the next query, and clearing the composite leaves
 * the accounts intact. Most tests share a fixture with two accounts whose contacts partly tie,
 * which makes the order of appending visible. The later ones cover groups, ignored contacts,
 * visibility, counts and empty accounts.
 */
#include "CoreLogic/DataModel/CompositeContactList.h"

#include "CoreLogic/DataModel/AgentContactSortComparator.h"

#include "ContactListFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using Zorq::AgentContactList;
using Zorq::CompositeContactList;
using namespace dmtest;

// The account prefix tells the two b@z entries apart, which would otherwise make a wrong tie order
// pass unnoticed.
QStringList fullIds(const Zorq::AgentContacts& contacts)
{
    QStringList out;
    for (const Zorq::AgentContact* c : contacts)
        out << c->accountId() + QLatin1Char('|') + c->getId();
    return out;
}

// Shows the group name in place of its id, again with the account, because both accounts have a
// Friends and a Work group.
QStringList groupIds(const Zorq::AgentContactGroups& groups)
{
    QStringList out;
    for (const Zorq::AgentContactGroup* g : groups)
        out << g->accountId() + QLatin1Char('|') + g->name();
    return out;
}

// Account "2_0" is appended before "1_0": the order of appending, not of the
// ids, decides ties. Both hold "b@z" with the same nickname, status, time and
// contact number.
struct TwoAccounts : ::testing::Test {
    TwoAccounts()
    {
        fill(first, QStringLiteral("2_0"),
             {{"b@z", Kind::Online, {}, 200, "Same"}, {"a@z", Kind::Offline, "2", {}, "Zed"}});
        fill(second, QStringLiteral("1_0"),
             {{"b@z", Kind::Online, {}, 200, "Same"}, {"c@z", Kind::Online, "2", 100, "Abe"}});
        merged.append(&first);
        merged.append(&second);
    }
    // The two lists are declared before the composite that points to them. Members are destroyed
    // in reverse order, so the composite goes first and is never left with dangling pointers.
    AgentContactList first;
    AgentContactList second;
    CompositeContactList merged;
};

// Mode 0 keeps the accounts one after the other. Mode 3 puts time 200 before 100 and the contact
// without a time last, and mode 4 mixes the accounts in id order. Mode 5 lists the Friends members
// before those of Work. Wherever the two b@z entries meet, 2_0 comes first because it was appended
// first.
TEST_F(TwoAccounts, GoldenMergedOrdersWithTies)
{
    const std::pair<uint32_t, QStringList> cases[] = {
        {0, {"2_0|b@z", "2_0|a@z", "1_0|b@z", "1_0|c@z"}},
        {1, {"1_0|c@z", "2_0|b@z", "1_0|b@z", "2_0|a@z"}},
        {2, {"1_0|c@z", "2_0|b@z", "1_0|b@z", "2_0|a@z"}},
        {3, {"2_0|b@z", "1_0|b@z", "1_0|c@z", "2_0|a@z"}},
        {4, {"2_0|a@z", "2_0|b@z", "1_0|b@z", "1_0|c@z"}},
        {5, {"2_0|b@z", "1_0|b@z", "2_0|a@z", "1_0|c@z"}},
    };
    for (const auto& [mode, expected] : cases) {
        const auto contacts = merged.createSortedContacts(nullptr, mode, false);
        EXPECT_EQ(fullIds(*contacts), expected) << mode;
        // The merge fills the list: its indexes must find every entry.
        for (qsizetype i = 0; i < contacts->count(); ++i)
            EXPECT_EQ(contacts->indexOf(*contacts->at(i)), i) << mode;
    }
    // In mode 5 groups of the same name stand together across accounts, whereas mode 0 finishes
    // one account before the next.
    EXPECT_EQ(groupIds(*merged.createSortedGroups(5)),
              QStringList({"2_0|Friends", "1_0|Friends", "2_0|Work", "1_0|Work"}));
    EXPECT_EQ(groupIds(*merged.createSortedGroups(0)),
              QStringList({"2_0|Friends", "2_0|Work", "1_0|Friends", "1_0|Work"}));
}

TEST_F(TwoAccounts, FlatMergeKeepsTheGroupedViewOrderOfItsParts)
{
    // A conference without status is offline in the accounts' sorted parts;
    // the merge and the re-insertion of a changed contact order it the same way.
    addPeople(first, {{"c-conf", Kind::Conference}, {"a-off", Kind::Offline}});
    addPeople(second, {{"b-off", Kind::Offline}});
    const auto contacts = merged.createSortedContacts(nullptr, 2, false);
    // The comparator is built with true as its second argument to match the grouped view. A merge
    // using another order than its already sorted parts would interleave them wrongly and fail
    // here.
    EXPECT_TRUE(std::is_sorted(contacts->begin(), contacts->end(), Zorq::AgentContactSortComparator(2, true)))
        << fullIds(*contacts).join(QLatin1Char(' ')).toStdString();
    // The probe is in neither account. As a conference without status it ranks with the offline
    // contacts and sorts after the whole list, so the insert position is the count; for an empty
    // list it is 0.
    const auto probe = makeContact({"d-conf", Kind::Conference});
    EXPECT_EQ(CompositeContactList::sortedInsertIndex(*contacts, *probe, 2), contacts->count());
    EXPECT_EQ(CompositeContactList::sortedInsertIndex(Zorq::AgentContacts(), *probe, 2), 0);
}

TEST_F(TwoAccounts, GroupsAndIgnoredContacts)
{
    const Zorq::AgentContactGroup* work = second.findGroup(QStringLiteral("2"));
    // Both accounts have a group "2", but the group passed in belongs to 1_0, so a@z of 2_0 must
    // not appear.
    EXPECT_EQ(fullIds(*merged.createSortedContacts(work, 2, false)), QStringList({"1_0|c@z"}));
    const std::vector<const Zorq::AgentContactGroup*> groups = {work, second.findGroup(QStringLiteral("1"))};
    EXPECT_EQ(fullIds(*merged.createSortedContactsOfGroups(&groups, 1, false)), QStringList({"1_0|c@z", "1_0|b@z"}));
    // A null pointer for the groups means no filter and gives the four contacts of both accounts,
    // unlike a list of groups that match nothing, which gives an empty result.
    EXPECT_EQ(merged.createSortedContactsOfGroups(nullptr, 1, false)->count(), 4);

    AgentContactList gone;
    fill(gone, QStringLiteral("9_0"), {{"g@z", Kind::Online}});
    // The account 9_0 was never appended. The result is an empty list and not null, so callers can
    // use it without a check.
    const auto absent = merged.createSortedContacts(gone.findGroup(QStringLiteral("1")), 2, false);
    ASSERT_NE(absent, nullptr);
    EXPECT_TRUE(absent->isEmpty());
    const std::vector<const Zorq::AgentContactGroup*> absentGroups = {gone.findGroup(QStringLiteral("1"))};
    EXPECT_TRUE(merged.createSortedContactsOfGroups(&absentGroups, 2, false)->isEmpty());

    // Ignored contacts join the contacts; phone contacts never do, ignored or not.
    addPeople(first, {{"79160000001", Kind::Phone}, {"i@z", Kind::Online, {}, {}, "Ida"}});
    addPeople(second, {{"79160000002", Kind::Phone}});
    // Works on a copy, which the test still owns after passing a plain pointer to
    // addOrUpdateContact(); the stored contact changes through that call alone.
    auto ignored = std::make_unique<Zorq::AgentContact>(*first.findContact(QStringLiteral("i@z")));
    ignored->setFlags(Zorq::kContactFlagIgnored);
    first.addOrUpdateContact(ignored.get());
    auto ignoredPhone = std::make_unique<Zorq::AgentContact>(*second.findContact(QStringLiteral("79160000002")));
    // Both flags are set together so that the contact stays a phone contact while being ignored.
    ignoredPhone->setFlags(Zorq::kContactFlagIgnored | Zorq::kContactFlagPhone);
    second.addOrUpdateContact(ignoredPhone.get());
    // The list of ignored contacts does include the phone one. The combined view below drops it,
    // and places Ida between Abe and Same.
    EXPECT_EQ(fullIds(*merged.createSortedIgnoredContacts(1)), QStringList({"1_0|79160000002", "2_0|i@z"}));
    EXPECT_EQ(fullIds(*merged.createSortedContactsWithIgnored(1, false)),
              QStringList({"1_0|c@z", "2_0|i@z", "2_0|b@z", "1_0|b@z", "2_0|a@z"}));
}

TEST_F(TwoAccounts, VisibilityListsAndCounts)
{
    for (AgentContactList* list : {&first, &second}) {
        auto c = std::make_unique<Zorq::AgentContact>(*list->findContact(QStringLiteral("b@z")));
        c->setFlags(Zorq::kContactFlagVisibleList);
        list->addOrUpdateContact(c.get());
    }
    // The two entries tie in this mode as well, so the appending order decides again.
    EXPECT_EQ(fullIds(*merged.createSortedVisibleListContacts(1, false)), QStringList({"2_0|b@z", "1_0|b@z"}));
    EXPECT_TRUE(merged.createSortedInvisibleListContacts(1, false)->isEmpty());

    const Zorq::AgentContactGroup& friends = *second.findGroup(QStringLiteral("1"));
    // Counts stay within the account of the group: the Friends group of 2_0 also holds a b@z, yet
    // the result is 1. The server contact count further down covers both accounts, 2 + 2.
    EXPECT_EQ(merged.groupContactCount(friends), 1);
    EXPECT_EQ(merged.groupOnlineContactCount(*first.findGroup(QStringLiteral("2"))), 0);
    EXPECT_EQ(merged.groupStatusOnlineContactCount(friends), 1);
    EXPECT_EQ(merged.countServerContacts(), 4);
}

TEST_F(TwoAccounts, LookupsForwardToTheAccount)
{
    const QString a1 = QStringLiteral("1_0");
    EXPECT_EQ(merged.findContactList(a1), &second);
    EXPECT_EQ(merged.findContactList(QStringLiteral("1_1")), nullptr);
    // Comparing pointers proves that the account's own object comes back, not a copy, and that the
    // id lookup ignores case here too.
    EXPECT_EQ(merged.findContact(QStringLiteral("B@Z"), a1), second.findContact(QStringLiteral("b@z")));
    EXPECT_EQ(merged.findContact(QStringLiteral("c@z"), QStringLiteral("2_0")), nullptr);
    EXPECT_EQ(merged.findStoredContact(*second.findContact(QStringLiteral("c@z"))),
              second.findContact(QStringLiteral("c@z")));
    EXPECT_TRUE(merged.containsContactWithId(QStringLiteral("a@z")));
    EXPECT_FALSE(merged.containsContactWithId(QStringLiteral("x@z")));

    EXPECT_EQ(merged.findRemovedContact(QStringLiteral("c@z"), a1), nullptr);
    // The contact is removed from the account behind the composite's back. It then moves from the
    // normal lookup to the removed one, with no refresh in between.
    second.removeContact(QStringLiteral("c@z"));
    EXPECT_NE(merged.findRemovedContact(QStringLiteral("c@z"), a1), nullptr);
    EXPECT_EQ(merged.findContact(QStringLiteral("c@z"), a1), nullptr);

    EXPECT_EQ(merged.findGroup(QStringLiteral("2"), a1), second.findGroup(QStringLiteral("2")));
    EXPECT_EQ(merged.findGroupOfContact(*second.findContact(QStringLiteral("b@z"))), second.findGroup(QStringLiteral("1")));
    EXPECT_EQ(merged.getDefaultGroup(a1), second.findGroup(QStringLiteral("1")));
    EXPECT_TRUE(merged.isSpecialGroupId(QStringLiteral("65535"), a1));
    EXPECT_FALSE(merged.isSpecialGroupId(QStringLiteral("65534"), a1));
    // An unknown account answers false even for an id that is special elsewhere, and the phone
    // lookup at the end likewise returns an empty list.
    EXPECT_FALSE(merged.isSpecialGroupId(QStringLiteral("65535"), QStringLiteral("7_0")));
    EXPECT_TRUE(merged.isWaitAuthorizationGroupId(QStringLiteral("65535"), a1));
    EXPECT_TRUE(merged.isTemporaryGroupId(QStringLiteral("65536"), a1));
    EXPECT_TRUE(merged.isPhoneContactsGroupId(QStringLiteral("65537"), a1));

    addPeople(second, {{"t@z", Kind::Temporary}, {"79160000003", Kind::Phone}});
    EXPECT_TRUE(merged.isContactIdInTemporaryGroup(QStringLiteral("t@z"), a1));
    EXPECT_FALSE(merged.isContactInTemporaryGroup(*second.findContact(QStringLiteral("b@z"))));
    EXPECT_TRUE(merged.isTemporaryGroup(*second.findTemporaryGroup()));
    EXPECT_EQ(merged.findContactByPhone(QStringLiteral("79160000003"), a1)->getId(), QStringLiteral("79160000003"));
    EXPECT_EQ(merged.findContactsByPhone(QStringLiteral("79160000003"), a1).size(), 1);
    EXPECT_TRUE(merged.findContactsByPhone(QStringLiteral("79160000003"), QStringLiteral("7_0")).isEmpty());
}

// Emptiness depends on groups and contacts but not on temporary conference members: an account
// with nothing but such a member counts as empty and adds nothing to the merged view, while one
// group without contacts is enough to make the composite non-empty.
TEST_F(TwoAccounts, EmptyAccountsAndClearing)
{
    AgentContactList groupsOnly;
    groupsOnly.setAccountId(QStringLiteral("3_0"));
    const auto g = makeGroup(QStringLiteral("1"), QStringLiteral("Lonely"), 1);
    groupsOnly.addGroup(&g);
    AgentContactList membersOnly;
    membersOnly.setAccountId(QStringLiteral("4_0"));
    membersOnly.addTemporaryConferenceContact(*makeContact({"m@z", Kind::Online}));

    CompositeContactList other;
    other.append(&membersOnly);
    EXPECT_TRUE(other.isEmpty());
    EXPECT_TRUE(other.createSortedContacts(nullptr, 2, false)->isEmpty());
    other.append(&groupsOnly);
    EXPECT_FALSE(other.isEmpty());
    EXPECT_EQ(groupIds(*other.createSortedGroups(5)), QStringList({"3_0|Lonely"}));

    // Clearing forgets the accounts, so lookups that worked before give null and the sorted views
    // come back empty.
    merged.clear();
    EXPECT_TRUE(merged.isEmpty());
    EXPECT_EQ(merged.findContact(QStringLiteral("b@z"), QStringLiteral("1_0")), nullptr);
    EXPECT_TRUE(merged.createSortedContacts(nullptr, 2, false)->isEmpty());
    EXPECT_TRUE(merged.createSortedGroups(5)->isEmpty());
    EXPECT_NE(second.findContact(QStringLiteral("b@z")), nullptr);  // the accounts' lists live on
}

}  // namespace
