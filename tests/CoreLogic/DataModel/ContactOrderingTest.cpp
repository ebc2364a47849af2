/*
 * Checks the order of contacts and groups, both by calling the comparators directly and through
 * the views and insert positions of a contact list. Contact orders come from a table of people
 * with a mode, a grouped switch and the expected ids, run through one sorting helper. A second
 * test tries the presence modes on each triple of a mixed set, since sorting and bisection both
 * rely on a consistent comparator. The remaining tests cover group order and the place where a new
 * contact would be inserted into a sorted view.
 */
#include "CoreLogic/DataModel/AgentContactSortComparator.h"

#include "CoreLogic/DataModel/AgentContactList.h"

#include "ContactListFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

using Zorq::AgentContact;
using Zorq::AgentContactList;
using Zorq::AgentContactSortComparator;
using namespace dmtest;

const QString kOrderingAccount = QStringLiteral("1_0");

// The ids of the people sorted by the comparator. Contact numbers count down,
// so that mode 5 reverses the given order.
QStringList sortedIds(const std::vector<Person>& people, uint32_t mode, bool grouped)
{
    // The contacts are owned here while the sort moves plain pointers. Growing this vector moves
    // the unique_ptrs but not the contacts, so the pointers in the other vector stay valid.
    std::vector<std::unique_ptr<AgentContact>> owned;
    std::vector<const AgentContact*> order;
    // Three people get the numbers 3, 2 and 1, so a, b, c comes out of mode 5 as c, b, a.
    int number = int(people.size());
    for (const Person& p : people) {
        owned.push_back(makeContact(p, number--));
        owned.back()->setAccountId(kOrderingAccount);
        order.push_back(owned.back().get());
    }
    // The sort has to be stable: in modes 0 and 7 the comparator is expected to put nobody first,
    // and only a stable sort then returns the given order.
    std::stable_sort(order.begin(), order.end(), AgentContactSortComparator(mode, grouped));
    QStringList ids;
    for (const AgentContact* c : order)
        ids << c->getId();
    return ids;
}

// One row of the table; the name is printed when the row fails. The people are given in an order
// other than the expected one, except where keeping the order is the point.
struct OrderCase {
    const char* name;
    uint32_t mode;
    bool grouped;
    std::vector<Person> people;
    QStringList expected;
};

TEST(ContactOrderingTest, GoldenOrders)
{
    const std::vector<OrderCase> cases = {
        {"online, offline, phone, not authorized", 2, false,
         {{"b", Kind::Offline}, {"c", Kind::NotAuthorized}, {"79160000001", Kind::Phone}, {"d", Kind::Online}},
         {"d", "b", "79160000001", "c"}},
        {"the same in the grouped view", 2, true,
         {{"b", Kind::Offline}, {"c", Kind::NotAuthorized}, {"79160000001", Kind::Phone}, {"d", Kind::Online}},
         {"d", "b", "79160000001", "c"}},
        {"no status counts as offline", 2, false,
         {{"b", Kind::NoStatus}, {"a", Kind::Offline}, {"c", Kind::Extended}}, {"c", "a", "b"}},
        {"online, then a conference without status, then offline", 2, false,
         {{"f", Kind::Offline}, {"a-conf", Kind::Conference}, {"o", Kind::Online}}, {"o", "a-conf", "f"}},
        {"grouped view: a conference without status is offline", 2, true,
         {{"f", Kind::Offline}, {"a-conf", Kind::Conference}, {"o", Kind::Online}}, {"o", "a-conf", "f"}},
        {"grouped view: a conference without status sorts by nickname among offline", 2, true,
         {{"b", Kind::Offline}, {"c-conf", Kind::Conference}, {"a", Kind::Offline}}, {"a", "b", "c-conf"}},
        {"outside the grouped view an online contact goes before an online conference", 2, false,
         {{"a-conf", Kind::ConferenceOnline}, {"z", Kind::Online}}, {"z", "a-conf"}},
        {"in the grouped view an online conference sorts by nickname", 2, true,
         {{"z", Kind::Online}, {"a-conf", Kind::ConferenceOnline}}, {"a-conf", "z"}},
        {"not authorized before temporary", 2, false,
         {{"a", Kind::Temporary}, {"b", Kind::NotAuthorized}}, {"b", "a"}},
        {"a present contact not authorized: after online, before offline and phone", 2, false,
         {{"79160000001", Kind::Phone}, {"f", Kind::Offline}, {"n", Kind::NotAuthorizedOnline}, {"o", Kind::Online}},
         {"o", "n", "f", "79160000001"}},
        {"mode 3: latest message first whatever the nicknames", 3, false,
         {{"a", Kind::Online, {}, 10}, {"b", Kind::Online, {}, 20}}, {"b", "a"}},
        {"mode 3: equal times by nickname", 3, false,
         {{"b", Kind::Online, {}, 10}, {"a", Kind::Online, {}, 10}}, {"a", "b"}},
        {"mode 3: presence before time", 3, false,
         {{"a", Kind::Offline, {}, 30}, {"b", Kind::Online, {}, 10}}, {"b", "a"}},
        {"mode 3: phone contacts by nickname only", 3, false,
         {{"79160000002", Kind::Phone, {}, 10, "a"}, {"79160000001", Kind::Phone, {}, 20, "b"}},
         {"79160000002", "79160000001"}},
        {"mode 1: case-sensitive code-unit order", 1, false,
         {{"b", Kind::Online}, {"B", Kind::Offline}, {"a", Kind::Temporary}},
         {"B", "a", "b"}},
        {"mode 4: by id", 4, false,
         {{"b@zorq.zu", Kind::Online, {}, {}, "a"}, {"a@zorq.zu", Kind::Offline, {}, {}, "b"}},
         {"a@zorq.zu", "b@zorq.zu"}},
        {"mode 5: by contact number", 5, false,
         {{"a", Kind::Online}, {"b", Kind::Online}, {"c", Kind::Offline}}, {"c", "b", "a"}},
        {"mode 0 keeps the order", 0, false,
         {{"c", Kind::Offline}, {"a", Kind::Online}, {"b", Kind::Temporary}}, {"c", "a", "b"}},
        {"modes above 5 keep the order", 7, true,
         {{"c", Kind::Offline}, {"a", Kind::Online}, {"b", Kind::Temporary}}, {"c", "a", "b"}},
    };
    for (const OrderCase& c : cases)
        EXPECT_EQ(sortedIds(c.people, c.mode, c.grouped), c.expected) << c.name;
}

// Every kind of contact, with two nicknames and two last message times: the
// comparator must be a strict weak ordering for sorting and bisection.
TEST(ContactOrderingTest, PresenceOrderIsAStrictWeakOrderingOverEveryKind)
{
    // Ten kinds, two nicknames and two times make 40 contacts, so the loops below compare 64,000
    // triples for each of the four pairs of mode and grouped.
    std::vector<std::unique_ptr<AgentContact>> all;
    const Kind kinds[] = {Kind::Online,        Kind::Extended,  Kind::Offline,    Kind::NoStatus,
                          Kind::Phone,         Kind::NotAuthorized, Kind::NotAuthorizedOnline,
                          Kind::Temporary,     Kind::Conference,    Kind::ConferenceOnline};
    for (Kind kind : kinds) {
        for (const char* nick : {"a", "b"}) {
            // The id ends in the running count modulo 10, so ids repeat across kinds. They look
            // like phone numbers because for Kind::Phone the id is the phone.
            for (double time : {10.0, 20.0})
                all.push_back(makeContact({QStringLiteral("7916000000%1").arg(all.size() % 10), kind, {}, time,
                                           QString::fromLatin1(nick)}));
        }
    }
    // Modes 2 and 3 are the ones that rank by presence, where several rules meet and a
    // contradiction could slip in.
    for (uint32_t mode : {2u, 3u}) {
        for (bool grouped : {false, true}) {
            const AgentContactSortComparator less(mode, grouped);
            // Two contacts are equivalent when neither goes before the other; they need not be the
            // same contact.
            const auto equivalent = [&](const AgentContact& x, const AgentContact& y) {
                return !less(x, y) && !less(y, x);
            };
            for (const auto& a : all) {
                // No contact may go before itself.
                ASSERT_FALSE(less(*a, *a));
                for (const auto& b : all) {
                    // Two contacts may not each go before the other.
                    ASSERT_FALSE(less(*a, *b) && less(*b, *a));
                    for (const auto& c : all) {
                        if (less(*a, *b) && less(*b, *c)) {
                            ASSERT_TRUE(less(*a, *c)) << mode << grouped;
                        }
                        // Equivalence must carry over too. Mode 3 ignores the time of phone
                        // contacts: if a phone contact shared a rank and nickname with online
                        // contacts of times 10 and 20, it would equal both while they differ from
                        // each other, and bisection could miss its place.
                        if (equivalent(*a, *b) && equivalent(*b, *c)) {
                            ASSERT_TRUE(equivalent(*a, *c)) << mode << grouped;
                        }
                    }
                }
            }
        }
    }
}

TEST(ContactOrderingTest, GroupOrder)
{
    AgentContactList list;
    list.setAccountId(kOrderingAccount);
    // The temporary group is made before the ordinary ones, to show that addGroup still files
    // those ahead of it. The getters make a special group on first use, so the order of these
    // calls is the order mode 0 shows later.
    list.getTemporaryGroup();
    // Added as 3, 1, 2, so that G1, G2, G3 can only come from filing by index.
    for (const auto& [id, index] : {std::pair{"3", 3}, {"1", 1}, {"2", 2}}) {
        const auto g = makeGroup(QString::fromLatin1(id), QStringLiteral("G") + QString::fromLatin1(id), uint8_t(index));
        list.addGroup(&g);
    }
    list.getPhoneContactsGroup();
    list.getConferencesGroup();
    list.getWaitAuthorizationGroup();
    // These second calls return the groups already made; each name appears once in the views
    // below. Taking the names from the list keeps the test free of their wording.
    const QString temporary = list.getTemporaryGroup()->name();
    const QString phone = list.getPhoneContactsGroup()->name();
    const QString conferences = list.getConferencesGroup()->name();
    const QString waiting = list.getWaitAuthorizationGroup()->name();

    // Mode 5 sorts ordinary groups by index and puts the special ones after them in a fixed order,
    // regardless of when they were made: the temporary group came first and is shown last.
    EXPECT_EQ(names(*list.createSortedGroups(5)),
              QStringList({"G1", "G2", "G3", phone, waiting, conferences, temporary}));
    // Mode 0 keeps the list order: ordinary groups were filed by index
    // before the special groups made so far.
    EXPECT_EQ(names(*list.createSortedGroups(0)),
              QStringList({"G1", "G2", "G3", temporary, phone, conferences, waiting}));
    // A view made after the removal must no longer hold the group.
    list.removeGroup(QStringLiteral("2"));
    EXPECT_FALSE(names(*list.createSortedGroups(5)).contains(QStringLiteral("G2")));
}

TEST(ContactOrderingTest, GroupOrderInOtherModesIsByNameDescending)
{
    // Name and index run opposite ways here. Mode 1 puts B first, as descending names do; mode 5
    // puts B first because its index 1 is below A's 2. Mode 0 puts neither first, which leaves
    // groups in list order.
    const auto a = makeGroup(QStringLiteral("1"), QStringLiteral("A"), 2);
    const auto b = makeGroup(QStringLiteral("2"), QStringLiteral("B"), 1);
    EXPECT_TRUE(Zorq::AgentContactGroupSortComparator(1)(b, a));
    EXPECT_FALSE(Zorq::AgentContactGroupSortComparator(0)(b, a));
    EXPECT_TRUE(Zorq::AgentContactGroupSortComparator(5)(b, a));
}

TEST(ContactOrderingTest, InsertIndexIsTheFirstOfEqualEntries)
{
    // "b1" and "b2" share the nickname "b" and the offline status, so they are equal to the
    // comparator and keep the order in which they were added.
    AgentContactList list;
    fill(list, kOrderingAccount,
         {{"a", Kind::Online}, {"b1", Kind::Offline, {}, {}, "b"}, {"b2", Kind::Offline, {}, {}, "b"},
          {"c", Kind::Offline}});
    const auto sorted = list.createSortedContacts(nullptr, 2, false);
    // The positions below mean something only for exactly this layout, so the test stops here if
    // it differs.
    ASSERT_EQ(ids(*sorted), QStringList({"a", "b1", "b2", "c"}));
    const auto probe = makeContact({"b3", Kind::Offline, {}, {}, "b"});
    // The probe equals "b1" and "b2", at 1 and 2, and gets the place before both. Its id "b3"
    // plays no part.
    EXPECT_EQ(AgentContactList::sortedInsertIndex(*sorted, *probe, 2), 1);
    EXPECT_EQ(AgentContactList::sortedInsertIndex(Zorq::AgentContacts(), *probe, 2), 0);

    // A conference without status is present outside the grouped view only.
    const auto conference = makeContact({"conf", Kind::Conference});
    EXPECT_EQ(AgentContactList::sortedInsertIndex(*sorted, *conference, 2), 1);
    // As an offline contact the conference sorts by nickname, and "conf" comes after "c", so the
    // place is 4, the end of the view. The view was sorted outside the grouped mode, but without
    // conferences in it the order holds for both comparators, as bisection requires.
    EXPECT_EQ(Zorq::SortedInsertIndex(*sorted, *conference, AgentContactSortComparator(2, true)), 4);
}

}  // namespace
