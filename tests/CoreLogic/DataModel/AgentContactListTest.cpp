/*
 * Tests a contact list that keeps users, ignored users, removed contacts, temporary conference
 * members and groups apart, and checks how a contact passes between them. Most tests start from a
 * small helper that sets the account id and two groups, add contacts to it, and then look them up
 * by id, contact number or phone. Adding returns the list's own contact, so later checks can
 * compare addresses with what the lookups give. The last two tests load the list from a stored
 * dictionary and check the written form with a Python script.
 */
#include "CoreLogic/DataModel/AgentContactList.h"

#include "CoreLogic/DataModel/AgentContactStatus.h"
#include "CoreLogic/DataModel/DateFunctions.h"

#include "DataModelTestSupport.h"

#include "Platform/PlistValue.h"

#include <gtest/gtest.h>

namespace {

using Zorq::AgentContact;
using Zorq::AgentContactGroup;
using Zorq::AgentContactList;
using dmtest::contact;

const QString kAccount = QStringLiteral("1_0");

// Builds an unattached group. The index is set after the flags because both end up in one stored
// status word with the index in the top byte: index 1 with flags 0 is written as 0x01000000.
AgentContactGroup group(const char* id, const char* name, uint8_t index, uint32_t flags = 0)
{
    AgentContactGroup g;
    g.setId(QString::fromLatin1(id));
    g.setName(QString::fromUtf8(name));
    g.setFlags(flags);
    g.setIndex(index);
    return g;
}

// Groups 1 "Friends" and 2 "Work"; contacts are added by the test.
struct TestList {
    // The account id is set before the groups go in; groups and contacts the list takes or makes
    // later are expected to carry it.
    TestList()
    {
        list.setAccountId(kAccount);
        for (const AgentContactGroup& g : {group("1", "Friends", 1), group("2", "Work", 2)})
            list.addGroup(&g);
    }
    // Returns the list's own contact, not the local one, which is gone when the function ends. The
    // default number is the same on each call, so tests that hold several contacts at once pass
    // their own.
    AgentContact* add(const char* email, const char* groupId = "1", const char* number = "0000000001",
                      uint32_t flags = 0, uint32_t serverFlags = 0)
    {
        auto c = contact(QString::fromLatin1(email), QString::fromLatin1(groupId), QString::fromLatin1(number), flags,
                         serverFlags);
        return list.addOrUpdateContact(c.get());
    }
    // Conferences made here share the number 0000000100 and differ only by id and members, yet the
    // list must hold them as separate contacts.
    AgentContact* addConference(const char* id, const QStringList& members)
    {
        auto c = contact(QString::fromLatin1(id), QStringLiteral("65538"), QStringLiteral("0000000100"),
                         Zorq::kContactFlagConference);
        c->setConferenceMembers(members);
        // Called for its side effect: it makes group 65538 if it is not there yet, so the
        // conference has a group to go into.
        list.getConferencesGroup();
        return list.addOrUpdateContact(c.get());
    }
    // Temporary members live in a collection of their own, apart from users(), and are found with
    // findTmpConferenceContact().
    AgentContact* addTemporaryMember(const char* id)
    {
        auto c = contact(QString::fromLatin1(id), QStringLiteral("1"), QStringLiteral("0"), 0,
                         Zorq::kServerFlagTemporary);
        return list.addTemporaryConferenceContact(*c);
    }
    AgentContactList list;
};

// The helper is a base class rather than the fixture itself, so that a test can also build a fresh
// TestList for each row of a table.
struct ListFixture : ::testing::Test, TestList {
};

TEST_F(ListFixture, SpecialGroupsAreMadeOnDemandAndDropped)
{
    AgentContactGroup* temporary = list.getTemporaryGroup();
    // A second call must hand back the group made by the first, not add another one.
    EXPECT_EQ(list.getTemporaryGroup(), temporary);
    EXPECT_EQ(temporary->name(), QStringLiteral("Not in list"));
    EXPECT_EQ(temporary->flags(), Zorq::kSpecialGroupFlags);
    EXPECT_EQ(temporary->accountId(), kAccount);
    add("t@zorq.zu", "65536", "0000000002", 0, Zorq::kServerFlagTemporary);
    // This was the only contact in the temporary group, so removing it must take the group away as
    // well.
    list.removeContact(QStringLiteral("t@zorq.zu"));
    EXPECT_EQ(list.findTemporaryGroup(), nullptr);
    EXPECT_EQ(list.users().count(), 0);  // a temporary contact is deleted, not marked

    list.getConferencesGroup();
    // Special groups are dropped outright, unlike the ordinary group removed next, which stays
    // behind in the stored form.
    list.removeGroup(QStringLiteral("65538"));
    EXPECT_EQ(list.findConferencesGroup(), nullptr);

    list.removeGroup(QStringLiteral("1"));
    EXPECT_EQ(list.findGroup(QStringLiteral("1")), nullptr);
    // Removing an ordinary group only marks it: findGroup() no longer sees it, but it is still
    // written, with the removed bit in its status. The two stored groups are therefore 1 (marked)
    // and 2; the special groups made above have left nothing.
    const Platform::PlistArray stored = list.toDictionary().value(QStringLiteral("groups")).toArray();
    ASSERT_EQ(stored.size(), 2);
    EXPECT_EQ(stored[0][QStringLiteral("id")].toString(), QStringLiteral("1"));
    EXPECT_EQ(stored[0][QStringLiteral("status")].toUInt64() & Zorq::kGroupFlagRemoved, 1u);
}

TEST_F(ListFixture, GroupIndexes)
{
    // A separate list, because the fixture's own already holds groups 1 and 2.
    AgentContactList l;
    for (const AgentContactGroup& g : {group("1", "a", 1), group("2", "b", 2), group("5", "e", 5)})
        l.addGroup(&g);
    l.getPhoneContactsGroup();
    // Groups 3 and 9 arrive after 5 and after the phone contacts group, so appending would give
    // the wrong order.
    const AgentContactGroup three = group("3", "c", 3);
    const AgentContactGroup nine = group("9", "i", 9);
    l.addGroup(&three);
    l.addGroup(&nine);
    QStringList order;
    for (const AgentContactGroup* g : l.groups())
        order.append(g->id());
    // Ordinary groups stand in order of index, whenever they were added, and the special group
    // follows them: 3 goes before 5, and 9 before 65537.
    EXPECT_EQ(order, (QStringList{"1", "2", "3", "5", "9", "65537"}));
    // The next free index is one above the highest in use, already shifted into the top byte of
    // the flags: 9 + 1 = 10, which is 0x0A, gives 0x0A000000.
    EXPECT_EQ(l.getNextGroupIndexFlags(), 0x0A000000u);
    EXPECT_EQ(l.getDefaultGroup()->id(), QStringLiteral("1"));

    // A group with an empty name is refused, as is a null pointer; both give nullptr instead of a
    // group.
    const AgentContactGroup unnamed = group("4", "", 4);
    EXPECT_EQ(l.addGroup(&unnamed), nullptr);
    EXPECT_EQ(l.addGroup(nullptr), nullptr);

    for (const char* id : {"1", "2", "3", "5", "9"})
        l.removeGroup(QString::fromLatin1(id));
    // Groups marked as removed do not hold on to their indexes, and the phone contacts group does
    // not count either, so numbering starts again at 1, which is 0x01000000.
    EXPECT_EQ(l.getNextGroupIndexFlags(), 0x1000000u);  // only removed ordinary groups
    // The phone contacts group is still in the list but cannot serve as the default.
    EXPECT_EQ(l.getDefaultGroup(), nullptr);
}

TEST_F(ListFixture, RemovedMemberOfAKnownConferenceStaysAsTemporaryMember)
{
    // The visible-list bit is there to be kept and the ignored bit to be dropped when the
    // temporary member is made below.
    add("m@zorq.zu", "1", "0000000002", Zorq::kContactFlagVisibleList | Zorq::kContactFlagIgnored);
    list.restoreIgnoredContact(QStringLiteral("m@zorq.zu"));  // back among the contacts, flag kept
    addConference("conf@chat.zorq.zu", {"m@zorq.zu", "x@zorq.zu"});

    list.removeContact(QStringLiteral("m@zorq.zu"));
    EXPECT_EQ(list.findContact(QStringLiteral("m@zorq.zu")), nullptr);
    // The contact now exists twice: as a removed contact, and as a temporary member so that the
    // conference can still show it.
    ASSERT_NE(list.findRemovedContact(QStringLiteral("m@zorq.zu")), nullptr);
    // Looked up with a capital M, because ids are matched without regard to case.
    const AgentContact* member = list.findTmpConferenceContact(QStringLiteral("M@zorq.zu"));
    ASSERT_NE(member, nullptr);
    ASSERT_NE(member->status(), nullptr);
    // The test never gave the contact a status, so the one with zorqcode 1 comes from the
    // conversion to a temporary member.
    EXPECT_EQ(member->status()->zorqcode(), 1);
    // Of the two bits set at the start only the visible-list one is carried over; the ignored bit
    // must not follow the member.
    EXPECT_EQ(member->flags(), Zorq::kContactFlagVisibleList);
    EXPECT_EQ(member->serverFlags(), Zorq::kServerFlagTemporary);
    EXPECT_TRUE(list.isTemporaryContactId(QStringLiteral("m@zorq.zu")));

    // A contact no conference lists leaves nothing behind.
    add("y@zorq.zu");
    list.removeContact(QStringLiteral("y@zorq.zu"));
    EXPECT_EQ(list.findTmpConferenceContact(QStringLiteral("y@zorq.zu")), nullptr);
}

TEST_F(ListFixture, RemovingAConferenceDropsItsUnusedTemporaryMembers)
{
    // t1 is listed by c1 alone and t2 by both conferences, so removing c1 leaves t1 without a use
    // and t2 with one.
    addConference("c1@chat.zorq.zu", {"t1@zorq.zu", "t2@zorq.zu"});
    addConference("c2@chat.zorq.zu", {"t2@zorq.zu"});
    addTemporaryMember("t1@zorq.zu");
    addTemporaryMember("t2@zorq.zu");

    list.removeContact(QStringLiteral("c1@chat.zorq.zu"));
    EXPECT_EQ(list.findTmpConferenceContact(QStringLiteral("t1@zorq.zu")), nullptr);
    EXPECT_NE(list.findTmpConferenceContact(QStringLiteral("t2@zorq.zu")), nullptr);
    // Refused, because c2 still lists t2.
    EXPECT_FALSE(list.removeTemporaryConferenceContactIfUnused(QStringLiteral("t2@zorq.zu")));
    // The second argument names a conference to leave out of the search, here in another case.
    // Without c2 nothing lists t2, so it is removed.
    EXPECT_TRUE(list.removeTemporaryConferenceContactIfUnused(QStringLiteral("t2@zorq.zu"),
                                                              QStringLiteral("C2@chat.zorq.zu")));
}

TEST_F(ListFixture, IgnoreBitMovesAContactBetweenCollections)
{
    // The contact starts in group 2 in each row. With that group in place it returns there; with 2
    // removed it falls back to the default group 1; with both removed it lands in the temporary
    // group 65536 and becomes temporary.
    const struct {
        const char* what;
        const char* removeGroups[2];  // before restoring
        const char* expectedGroup;
        bool temporary;
    } cases[] = {
        {"own group", {nullptr, nullptr}, "2", false},
        {"default group", {"2", nullptr}, "1", false},
        {"temporary group", {"1", "2"}, "65536", true},
    };
    for (const auto& c : cases) {
        // Each row needs its own list, since the rows remove groups.
        TestList f;
        f.add("a@zorq.zu", "2");
        // The same contact is sent again with the ignored bit, which takes it out of the users and
        // puts it among the ignored ones. The returned pointer is the contact in its new place.
        AgentContact* ignored = f.add("a@zorq.zu", "2", "0000000001", Zorq::kContactFlagIgnored);
        ASSERT_NE(ignored, nullptr) << c.what;
        EXPECT_EQ(f.list.ignoredUsers().indexOfItem(ignored), 0) << c.what;
        EXPECT_EQ(f.list.findContact(QStringLiteral("a@zorq.zu")), nullptr) << c.what;

        for (const char* id : c.removeGroups) {
            if (id)
                f.list.removeGroup(QString::fromLatin1(id));
        }
        // Sending the contact without the bit is what restores it. The record still names group 2,
        // even in the rows where that group has been removed.
        AgentContact* restored = f.add("a@zorq.zu", "2");
        ASSERT_NE(restored, nullptr) << c.what;
        EXPECT_EQ(f.list.findContact(QStringLiteral("a@zorq.zu")), restored) << c.what;
        EXPECT_EQ(f.list.findIgnoredContact(QStringLiteral("a@zorq.zu")), nullptr) << c.what;
        EXPECT_EQ(restored->groupId(), QString::fromLatin1(c.expectedGroup)) << c.what;
        EXPECT_EQ(restored->isTemporary(), c.temporary) << c.what;
    }
}

TEST_F(ListFixture, ServerListReplacementKeepsRunTimeData)
{
    AgentContact* a = add("a@zorq.zu");
    a->setPhonesString(QStringLiteral("111,222"));
    // Index 1 of "111,222" selects 222. The selection is meant to follow this number, not the
    // position.
    a->setSelectedPhoneIndex(1);
    a->contactInfo()->setEmail(QStringLiteral("a@zorq.zu"));
    a->contactInfo()->setFirstName(QStringLiteral("Ann"));
    a->setLastMessageTime(dmtest::utc(2022, 1, 1));
    a->setLatitude(55.7);
    a->setLongitude(37.6);
    a->setLocationDescription(QStringLiteral("Moscow"));
    a->setAllowedNotifications(0x3);
    AgentContact* b = add("b@zorq.zu", "1", "0000000002");
    b->setAllowedNotifications(0x3);

    // The server's list is built separately, with contacts that have no run-time data, and then
    // assigned over the old list.
    AgentContactList server;
    server.setAccountId(kAccount);
    // Only group 1 is given to the server's list, so group 2 must be gone after the assignment,
    // which the count of 1 at the end checks.
    server.addGroup(list.findGroup(QStringLiteral("1")));
    auto fresh = contact(QStringLiteral("a@zorq.zu"));
    // The same phones in the opposite order: 222 moves from index 1 to index 0, and a selection
    // kept by index would now give 111.
    fresh->setPhonesString(QStringLiteral("222,111"));
    fresh->setAuthorizationRequired(true);
    server.addOrUpdateContact(fresh.get());
    auto renamed = contact(QStringLiteral("b2@zorq.zu"), QStringLiteral("1"), QStringLiteral("0000000002"));
    server.addOrUpdateContact(renamed.get());

    list.assign(server);
    // Looked up afresh, because the pointers taken before the assignment may no longer belong to
    // the list.
    const AgentContact* kept = list.findContact(QStringLiteral("a@zorq.zu"));
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->getSelectedPhone(), QStringLiteral("222"));
    EXPECT_EQ(kept->contactInfo()->firstName(), QStringLiteral("Ann"));
    EXPECT_TRUE(kept->authorizationRequired());  // the server's flag, not the stored profile's
    EXPECT_EQ(kept->lastMessageTime(), dmtest::utc(2022, 1, 1));
    EXPECT_EQ(kept->locationDescription(), QStringLiteral("Moscow"));
    EXPECT_EQ(kept->latitude(), 55.7);
    EXPECT_EQ(kept->allowedNotifications(), 0x3u);

    const AgentContact* dropped = list.findContact(QStringLiteral("b2@zorq.zu"));
    ASSERT_NE(dropped, nullptr);
    EXPECT_EQ(dropped->allowedNotifications(), 0xFFFFFFFFu);
    EXPECT_EQ(list.groups().count(), 1);
}

TEST_F(ListFixture, UpdateReportsMovesAndChanges)
{
    add("a@zorq.zu", "1", "0000000001");
    // The rows run in order against one held contact, so each starts from what the row before
    // left. The third changes only the group, since the nickname is already Ann. The last changes
    // only the number, and that too is reported as a move.
    const struct {
        const char* what;
        const char* group;
        const char* number;
        const char* nickname;
        bool moved;
        bool changed;
    } cases[] = {
        {"same", "1", "0000000001", "a@zorq.zu", false, false},
        {"nickname", "1", "0000000001", "Ann", false, true},
        {"group", "2", "0000000001", "Ann", true, true},
        {"number", "2", "0000000007", "Ann", true, true},
    };
    for (const auto& c : cases) {
        auto update = contact(QStringLiteral("a@zorq.zu"), QString::fromLatin1(c.group), QString::fromLatin1(c.number));
        // The held contact was stamped with this account id, so the update carries it as well and
        // differs only in what the row names.
        update->setAccountId(kAccount);
        update->setNickname(QString::fromLatin1(c.nickname));
        bool changed = false;
        EXPECT_EQ(list.updateContact(*update, &changed), c.moved) << c.what;
        EXPECT_EQ(changed, c.changed) << c.what;
    }
    auto absent = contact(QStringLiteral("nobody@zorq.zu"));
    // An unknown contact is not added and reports no move. The output pointer may be left out.
    EXPECT_FALSE(list.updateContact(*absent));
}

// Changing a held contact's id or contact number in place must re-key the
// lookups, or the contact can no longer be found under its new keys.
TEST_F(ListFixture, ChangedIdsAndNumbersAreReKeyed)
{
    // The phone contact has no phones yet, so its id is its contact number until the update below
    // gives it some.
    add("p", "65537", "0000000005", Zorq::kContactFlagPhone);
    list.getPhoneContactsGroup();
    auto phone = contact(QStringLiteral("p"), QStringLiteral("65537"), QStringLiteral("0000000005"),
                         Zorq::kContactFlagPhone);
    phone->setPhonesString(QStringLiteral("111"));
    // The update changes the id from 0000000005 to 111, so the held contact has to be filed under
    // the new key.
    list.updateContact(*phone);
    ASSERT_NE(list.findContact(QStringLiteral("111")), nullptr);

    phone->setPhonesString(QStringLiteral("999"));  // found through its contact number
    ASSERT_NE(list.findSameContact(*phone), nullptr);
    list.updateContact(*phone);
    EXPECT_NE(list.findContact(QStringLiteral("999")), nullptr);
    // The old key must go as well, or the contact would still answer to a phone it no longer has.
    EXPECT_EQ(list.findContact(QStringLiteral("111")), nullptr);

    AgentContact* a = add("a@zorq.zu", "1", "0000000009");
    EXPECT_TRUE(list.setMessagesConfirmed(QStringLiteral("a@zorq.zu"), false));
    // Leaving messages unconfirmed is expressed by the contact number -1, so this call changes a
    // lookup key.
    EXPECT_EQ(a->contactNumber(), QStringLiteral("-1"));
    // The index found by number is compared with the index found by pointer, which shows that the
    // new key leads to this very contact.
    EXPECT_EQ(list.users().indexOfContactNumber(QStringLiteral("-1"), kAccount), list.users().indexOfItem(a));
    EXPECT_EQ(list.users().indexOfContactNumber(QStringLiteral("0000000009"), kAccount), -1);
    EXPECT_FALSE(list.setMessagesConfirmed(QStringLiteral("nobody"), true));

    list.setAccountId(QStringLiteral("2_0"));  // stamping re-keys too
    // The same pointer comes back: stamping a new account id changes the contact in place and does
    // not replace it.
    EXPECT_EQ(list.findContact(QStringLiteral("a@zorq.zu")), a);
    EXPECT_EQ(a->accountId(), QStringLiteral("2_0"));
}

TEST_F(ListFixture, PhoneLookupsAndCounts)
{
    AgentContact* plain = add("a@zorq.zu", "1", "0000000001");
    // Phones are set directly on held contacts, without telling the list, and the phone lookups
    // still have to find them.
    plain->setPhonesString(QStringLiteral("555"));
    AgentContact* phone = add("p", "65537", "0000000002", Zorq::kContactFlagPhone);
    phone->setPhonesString(QStringLiteral("555"));
    AgentContact* conference = addConference("c@chat.zorq.zu", {"a@zorq.zu"});
    conference->setPhonesString(QStringLiteral("555"));
    add("t@zorq.zu", "65536", "0000000004", 0, Zorq::kServerFlagTemporary);

    // All three contacts have 555. The single lookup prefers the phone contact although the plain
    // one was added first.
    EXPECT_EQ(list.findContactByPhone(QStringLiteral("555")), phone);
    // The full lookup keeps list order and leaves the conference out.
    EXPECT_EQ(list.findContactsByPhone(QStringLiteral("555")), (QList<AgentContact*>{plain, phone}));
    EXPECT_EQ(list.countContacts(), 4);
    EXPECT_EQ(list.countContacts(list.findGroup(QStringLiteral("1"))), 1);
    // Of the four contacts the temporary one does not count, as the server's list does not hold
    // it.
    EXPECT_EQ(list.countServerContacts(), 3);
    EXPECT_EQ(list.lastContactNumber(), QStringLiteral("0000000100"));  // the temporary one is skipped
}

TEST(AgentContactListStoredFormTest, LoadingForcesSpecialGroupTypesAndSkipsBadRecords)
{
    // The first group has no type and the second a wrong one, so both types must come from the
    // ids. The third group has no name, the second contact has no number, and the third is not a
    // dictionary; these records are skipped without failing the load.
    const Platform::PlistDictionary stored{
        {"groups", Platform::PlistArray{Platform::PlistDictionary{{"id", "65537"}, {"name", "Phones"}},
                                        Platform::PlistDictionary{{"id", "65536"}, {"name", "T"}, {"type", 0u}},
                                        Platform::PlistDictionary{{"id", "3"}}}},
        {"contacts", Platform::PlistArray{Platform::PlistDictionary{{"e", "a@zorq.zu"}, {"d", "1"}, {"c", "1"}},
                                          Platform::PlistDictionary{{"e", "no-number@zorq.zu"}, {"d", "1"}},
                                          "not a dictionary"}},
        {"tmpConferenceContacts", Platform::PlistArray{Platform::PlistDictionary{{"e", "t@zorq.zu"}, {"d", "1"}, {"c", "0"}}}},
    };
    AgentContactList list;
    list.setAccountId(kAccount);
    list.fromDictionary(stored);
    EXPECT_EQ(list.accountId(), kAccount);
    ASSERT_EQ(list.groups().count(), 2);
    // The groups keep their stored order, with 65537 before 65536.
    EXPECT_EQ(list.groups().at(0)->type(), Zorq::kGroupTypePhoneContacts);
    EXPECT_EQ(list.groups().at(1)->type(), Zorq::kGroupTypeTemporary);
    EXPECT_EQ(list.users().count(), 1);
    // The stored records name no account; the contact gets the id set on the list before loading.
    EXPECT_EQ(list.findContact(QStringLiteral("A@zorq.zu"))->accountId(), kAccount);
    // The stored record has no server flags, so it is the array it came from that makes the
    // contact temporary.
    EXPECT_TRUE(list.findTmpConferenceContact(QStringLiteral("t@zorq.zu"))->isTemporary());
    EXPECT_EQ(list.ignoredUsers().count(), 0);  // a missing array reads as empty
}

TEST(AgentContactListStoredFormTest, PythonReadsWhatTheCodecWrites)
{
    AgentContactList list;
    list.setAccountId(kAccount);
    const AgentContactGroup friends = group("1", "Друзья", 1);
    list.addGroup(&friends);

    auto a = contact(QStringLiteral("a@zorq.zu"), QStringLiteral("1"), QStringLiteral("0000000001"));
    a->setNickname(QStringLiteral("Анна"));
    a->setServerFlags(Zorq::kServerFlagNotAuthorized);
    a->setPhonesString(QStringLiteral("79161234567"));
    a->setUserAgent(QStringLiteral("client=\"zorqwin\""));
    a->contactInfo()->setEmail(QStringLiteral("a@zorq.zu"));
    // A birthday before 1970 is a negative Unix time, which the writer and both readers have to
    // handle.
    a->contactInfo()->setBirthday(DateFromDayString(QStringLiteral("1920-03-04")));
    a->contactInfo()->setBirthDayOfMonth(4);
    a->contactInfo()->setBirthMonth(3);
    a->contactInfo()->setSex(2);
    // The quarter second checks that fractions survive; Python must see 250000 microseconds.
    a->contactInfo()->setUpdateTime(dmtest::utc(2024, 1, 2, 3, 4, 5).addingTimeInterval(0.25));
    list.addOrUpdateContact(a.get());
    auto conf = contact(QStringLiteral("c@chat.zorq.zu"), QStringLiteral("65538"), QStringLiteral("0000000002"),
                        Zorq::kContactFlagConference);
    conf->setConferenceMembers({"a@zorq.zu", "b@zorq.zu"});
    conf->setConferenceOwner(QStringLiteral("a@zorq.zu"));
    list.addOrUpdateContact(conf.get());
    auto ignored = contact(QStringLiteral("i@zorq.zu"), QStringLiteral("1"), QStringLiteral("0000000003"),
                           Zorq::kContactFlagIgnored);
    list.addOrUpdateContact(ignored.get());

    const Platform::PlistDictionary d = list.toDictionary();
    // The script sees the dictionary as data, and most asserts carry the value at hand as their
    // message. Some keys are written only when there is something to store: a has s, p, ci and a,
    // while the conference has none of these but has cm and co.
    EXPECT_EQ(dmtest::checkWithPython(d, QStringLiteral(R"(
assert set(data) == {"groups", "contacts", "ignoredContacts", "tmpConferenceContacts"}, sorted(data)
g = data["groups"][0]
assert g == {"status": 0x01000000, "type": 0, "id": "1", "name": "Друзья"}, g
a, c = data["contacts"]
assert set(a) == {"f", "d", "c", "e", "n", "s", "p", "i", "ci", "a"}, sorted(a)
assert a["n"] == "Анна" and a["s"] == 1 and a["p"] == ["79161234567"] and a["i"] == 0, a
assert all(isinstance(a[k], int) for k in ("f", "s", "i")), a
ci = a["ci"]
assert set(ci) == {"e", "cs", "cd", "cm", "cb", "ct"}, sorted(ci)
assert ci["cb"] == datetime.datetime(1920, 3, 4), ci["cb"]
assert ci["ct"] == datetime.datetime(2024, 1, 2, 3, 4, 5, 250000), ci["ct"]
assert set(c) == {"f", "d", "c", "e", "n", "i", "cm", "co"}, sorted(c)
assert c["cm"] == ["a@zorq.zu", "b@zorq.zu"] and c["co"] == "a@zorq.zu", c
assert data["ignoredContacts"][0]["f"] == 0x10
assert data["tmpConferenceContacts"] == []
)")),
              "ok");

    // The account id is not among the stored keys, so the second list needs it set by hand.
    // Writing that list again must give an equal dictionary, which shows that nothing is lost or
    // added on the way.
    AgentContactList back;
    back.setAccountId(kAccount);
    back.fromDictionary(d);
    EXPECT_EQ(back.toDictionary(), d);
    EXPECT_EQ(back.findContact(QStringLiteral("a@zorq.zu"))->contactInfo()->birthday(),
              DateFromDayString(QStringLiteral("1920-03-04")));
}

}  // namespace
