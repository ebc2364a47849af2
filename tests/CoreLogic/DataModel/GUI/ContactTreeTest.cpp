/*
 * Checks the contact tree kept by ContactOutlineListViewDataHolder, and the row items it hands
 * out, by writing the tree as text lines and comparing them. A holder is given its switches first;
 * updateData or filterContacts then builds the tree from the lists behind the services, and rows
 * come into being as child() asks for them. The tree shows copies of the contacts, so the tests
 * edit a live contact and then call checkChangedContact to bring the change in. Look-ups that
 * return rows find only those already made, which is why many tests call render before them.
 */
#include "ContactTreeFixture.h"

#include "CoreLogic/DataModel/GUI/ContactListViewDataItem.h"
#include "CoreLogic/DataModel/System/KeyboardLanguageUtils.h"

#include <gtest/gtest.h>

namespace {

using namespace treetest;

TEST(ContactListViewDataItemTest, PackedIds)
{
    // Only the first bar separates type from id; later bars belong to the id, as in "2|x|y", which
    // gives type 2 and "x|y".
    EXPECT_EQ(ContactListViewDataItem::objectTypeFromPackedObjectId(QStringLiteral("2|x|y")), 2u);
    EXPECT_EQ(ContactListViewDataItem::objectIdFromPackedObjectId(QStringLiteral("2|x|y")), QStringLiteral("x|y"));
    EXPECT_EQ(ContactListViewDataItem::objectTypeFromPackedObjectId(QStringLiteral("1|5_0|3")), 1u);
    // Without a bar the type falls back to 2, the contact type, and the null id is what shows that
    // the text was no packed id.
    EXPECT_EQ(ContactListViewDataItem::objectTypeFromPackedObjectId(QStringLiteral("x")), 2u);
    EXPECT_TRUE(ContactListViewDataItem::objectIdFromPackedObjectId(QStringLiteral("x")).isNull());

    Zorq::AgentContactList list;
    fill(list, kFirst, {{"bob@z", Kind::Online}});
    // A row is made from an object and its type, then the parent object and its type. A top row
    // has a null parent but still names a parent type.
    const ContactListViewDataItem listRow(&list, kContactListViewDataItemContactList, nullptr,
                                          kContactListViewDataItemContactList);
    const ContactListViewDataItem groupRow(list.findGroup(QStringLiteral("2")), kContactListViewDataItemGroup, &list,
                                           kContactListViewDataItemContactList);
    const ContactListViewDataItem contactRow(list.findContact(QStringLiteral("bob@z")),
                                             kContactListViewDataItemContact, list.findGroup(QStringLiteral("1")),
                                             kContactListViewDataItemGroup);
    // The part after the type is the object's full id: the account alone, account and group id, or
    // account and contact id. The account keeps equal ids of two accounts apart.
    EXPECT_EQ(listRow.packedObjectId(), QStringLiteral("0|1_0"));
    EXPECT_EQ(groupRow.packedObjectId(), QStringLiteral("1|1_0|2"));
    EXPECT_EQ(contactRow.packedObjectId(), QStringLiteral("2|1_0|bob@z"));
    // A row without an object is allowed and answers a null id.
    EXPECT_TRUE(ContactListViewDataItem(nullptr, kContactListViewDataItemContact, nullptr,
                                        kContactListViewDataItemContactList)
                    .objectId()
                    .isNull());
    EXPECT_FALSE(contactRow.isExpandable());
    EXPECT_TRUE(groupRow.isExpandable());

    EXPECT_EQ(groupRow.parentAsContactList(), &list);
    EXPECT_EQ(contactRow.parentAsContactGroup(), list.findGroup(QStringLiteral("1")));
    EXPECT_EQ(contactRow.parentAsContactList(), nullptr);  // its parent is a group
    // The wrong kind is reported and answers null rather than a mistyped pointer.
    EXPECT_EQ(contactRow.objectAsContactGroup(), nullptr);
    EXPECT_EQ(groupRow.objectAsContact(), nullptr);
    // The parent type matches here, but a top row has no parent object to give.
    EXPECT_EQ(listRow.parentAsContactList(), nullptr);
    EXPECT_EQ(groupRow.parentAsContactGroup(), nullptr);
    EXPECT_EQ(listRow.objectAsContactList(), &list);
}

TEST_F(TreeFixture, ShapesOfTheTree)
{
    // Groups of different accounts are never merged, even with equal ids: undivided, <1_0:1> and
    // <2_0:1> are neighbours, each with its own contacts. Groups without contacts, such as
    // <2_0:2>, are listed too. In the flat list both Bobs and Dan, who are online, come before
    // Cat, who is not.
    const struct {
        bool groups;
        bool divided;
        QStringList tree;
    } cases[] = {
        {false, false,
         {"1_0|bob@z", "2_0|bob@z", "1_0|dan@z", "1_0|cat@z", "1_0|conf@z", "1_0|79160000001", "2_0|fay@z"}},
        {false, true,
         {"[1_0]", "  1_0|bob@z", "  1_0|dan@z", "  1_0|cat@z", "  1_0|conf@z", "  1_0|79160000001", "[2_0]",
          "  2_0|bob@z", "  2_0|fay@z"}},
        {true, false,
         {"<1_0:1>", "  1_0|bob@z", "  1_0|cat@z", "<2_0:1>", "  2_0|bob@z", "<1_0:2>", "  1_0|dan@z", "<2_0:2>",
          "<1_0:65537>", "  1_0|79160000001", "<2_0:65535>", "  2_0|fay@z", "<1_0:65538>", "  1_0|conf@z"}},
        {true, true,
         {"[1_0]", "  <1_0:1>", "    1_0|bob@z", "    1_0|cat@z", "  <1_0:2>", "    1_0|dan@z", "  <1_0:65537>",
          "    1_0|79160000001", "  <1_0:65538>", "    1_0|conf@z", "[2_0]", "  <2_0:1>", "    2_0|bob@z",
          "  <2_0:2>", "  <2_0:65535>", "    2_0|fay@z"}},
    };
    for (const auto& c : cases) {
        // A fresh holder for each shape, with the switches set before updateData, which builds the
        // rows from them.
        ContactOutlineListViewDataHolder holder;
        holder.setUseContactGroups(c.groups);
        holder.setDivideByAccounts(c.divided);
        holder.updateData();
        EXPECT_EQ(render(holder), c.tree) << c.groups << c.divided;
        EXPECT_FALSE(holder.isEmpty());
    }
}

TEST_F(TreeFixture, SortOrderAndOnlineSwitch)
{
    ContactOutlineListViewDataHolder holder;
    // The order without any switch set; the expected trees of the test above are in this order.
    EXPECT_EQ(holder.contactsSortOrder(), 2u);
    holder.setUseLastMsgTimeSort(true);
    EXPECT_EQ(holder.contactsSortOrder(), 3u);
    // The message time lifts Dan above both Bobs, who come before him in the default order.
    live(kFirst, "dan@z").setLastMessageTime(Platform::Date::fromTimeIntervalSinceReferenceDate(100));
    holder.setOnlyOnlineContacts(true);
    holder.updateData();
    // Cat and Fay are left out, while the conference and the phone contact stay although only
    // online contacts are asked for.
    EXPECT_EQ(render(holder), QStringList({"1_0|dan@z", "1_0|bob@z", "2_0|bob@z", "1_0|conf@z", "1_0|79160000001"}));

    holder.setUseAlphaSort(true);
    // The message-time switch is still on, so alphabetical order takes precedence when both are
    // set.
    EXPECT_EQ(holder.contactsSortOrder(), 1u);
    holder.setOnlyOnlineContacts(false);
    EXPECT_EQ(render(holder).size(), 5);  // a switch alone changes nothing
    holder.updateData();
    // Sorted by nickname with no regard to status: offline Cat comes before Dan, conf@z is placed
    // as "Chat" and the phone number as "Phone".
    EXPECT_EQ(render(holder), QStringList({"1_0|bob@z", "2_0|bob@z", "1_0|cat@z", "1_0|conf@z", "1_0|dan@z",
                                           "2_0|fay@z", "1_0|79160000001"}));
}

TEST_F(TreeFixture, NoServicesGiveAnEmptyTree)
{
    // Takes away the services that the fixture's constructor had set; the holder must cope with
    // having none, both before and after a rebuild.
    setContactTreeServices(nullptr);
    ContactOutlineListViewDataHolder holder;
    EXPECT_EQ(holder.numberOfChildrenOfItem(nullptr), 0);  // before any rebuild
    holder.setUseContactGroups(true);
    holder.updateData();
    EXPECT_TRUE(render(holder).isEmpty());
    // With no filter set, isEmpty tells the truth about the rows; the filtering test shows that it
    // answers false while a filter is on.
    EXPECT_TRUE(holder.isEmpty());
}

TEST_F(TreeFixture, OneAccountPicker)
{
    ContactOutlineListViewDataHolder holder;
    // Limits the tree to one account, so the division by accounts requested on the next line is
    // not in force after the rebuild.
    holder.setParentAccountConnection(kFirst);
    holder.setDivideByAccounts(true);
    holder.updateData();
    EXPECT_FALSE(holder.divideByAccounts());
    // Ordinary contacts only: no phone contact, no conference.
    EXPECT_EQ(render(holder), QStringList({"1_0|bob@z", "1_0|dan@z", "1_0|cat@z"}));

    // An account id that the services do not know gives an empty tree, not the contacts of all
    // accounts.
    holder.setParentAccountConnection(QStringLiteral("9_0"));  // gone
    holder.updateData();
    EXPECT_TRUE(render(holder).isEmpty());
}

TEST_F(TreeFixture, ConferenceMemberPicker)
{
    // A copy of the live conference. It is declared before the holder that gets a pointer to it,
    // and so outlives it.
    const Zorq::AgentContact conference(live(kFirst, "conf@z"));
    ContactOutlineListViewDataHolder holder;
    holder.setParentConference(&conference);
    holder.setDivideByAccounts(true);
    // The lists of added and removed members are there only after updateData; until then this
    // pointer is null and must not be used.
    EXPECT_EQ(holder.addedConferenceMembers(), nullptr);
    holder.updateData();
    EXPECT_FALSE(holder.divideByAccounts());
    // The account's own contact is a member but not shown.
    EXPECT_EQ(render(holder), QStringList({"1_0|bob@z", "1_0|tmp@z", "1_0|cat@z"}));

    // The tree is the members plus the added less the removed: bob, tmp and cat, with dan in and
    // cat out, give bob, dan and tmp. Both lists survive the rebuild that applies them.
    holder.removedConferenceMembers()->add(new Zorq::AgentContact(live(kFirst, "cat@z")));
    holder.addedConferenceMembers()->add(new Zorq::AgentContact(live(kFirst, "dan@z")));
    holder.updateData();
    EXPECT_EQ(render(holder), QStringList({"1_0|bob@z", "1_0|dan@z", "1_0|tmp@z"}));

    // Changes follow the same rules: a removed member stays out, an added
    // one is re-filed, the own contact never comes in.
    EXPECT_FALSE(holder.checkChangedContact(live(kFirst, "cat@z")).moved);
    live(kFirst, "dan@z").setNickname(QStringLiteral("Aaron"));
    // Dan is no member of the conference itself, but having been added he is treated as one;
    // "Aaron" moves him ahead of Bob.
    EXPECT_TRUE(holder.checkChangedContact(live(kFirst, "dan@z")).moved);
    // ann@z is a member kept among the temporary conference contacts, so she is looked up there
    // and not with live().
    EXPECT_FALSE(holder.checkChangedContact(*first.findTmpConferenceContact(QStringLiteral("ann@z"))).moved);
    EXPECT_EQ(render(holder), QStringList({"1_0|dan@z", "1_0|bob@z", "1_0|tmp@z"}));
    holder.filterContacts(QStringLiteral("da"));
    // Dan is now called Aaron, so "da" finds him by his id.
    EXPECT_EQ(render(holder), QStringList({"1_0|dan@z"}));
}

TEST_F(TreeFixture, Filtering)
{
    // Replaces the fixture's single layout, because re-typing needs a second one; the fixture's
    // destructor clears the provider.
    KeyboardLanguageUtils::setLayoutsProvider([] { return QStringList{QStringLiteral("us"), QStringLiteral("ru")}; });
    live(kSecond, "fay@z").setNickname(QStringLiteral("\u0444\u0430\u0439"));  // "фай", typed as "afq" on us keys
    ContactOutlineListViewDataHolder holder;
    holder.setUseContactGroups(true);
    const struct {
        const char* text;
        QStringList contacts;
    } cases[] = {
        {"B", {"1_0|bob@z", "2_0|bob@z"}},
        {"CAT@", {"1_0|cat@z"}},              // the id, ignoring case
        {"conf", {}},                          // a conference matches by its nickname only
        {"hat", {"1_0|conf@z"}},
        {"91600", {"1_0|79160000001"}},       // a phone contact by its phones
        {"afq", {"2_0|fay@z"}},               // re-typed through the other layout
        {"zzz", {}},
    };
    // No updateData is called: filterContacts builds the tree itself. Each text is applied to all
    // contacts, not to the previous result, or "CAT@" would find nothing after "B".
    for (const auto& c : cases) {
        holder.filterContacts(QString::fromLatin1(c.text));
        EXPECT_TRUE(holder.isFiltered());
        EXPECT_FALSE(holder.isEmpty());  // while filtered, even with no match
        QStringList contacts;
        for (const QString& line : render(holder)) {
            // With groups on and no accounts, contact lines are the indented ones; this leaves out
            // the group lines, which are there whatever the filter.
            if (line.startsWith(QLatin1String("  ")))
                contacts << line.trimmed();
        }
        EXPECT_EQ(contacts, c.contacts) << c.text;
        // Four groups of account 1_0 and three of 2_0, also when none of their contacts match.
        EXPECT_EQ(holder.numberOfChildrenOfItem(nullptr), 7);  // groups stay
    }
    holder.filterContacts(QString());
    EXPECT_FALSE(holder.isFiltered());
    // Lifting the filter leaves a null criterion, and the tree is whole again: 7 groups and 7
    // contacts make 14 lines.
    EXPECT_TRUE(holder.searchCriterion().isNull());
    EXPECT_EQ(render(holder).size(), 14);
}

TEST_F(TreeFixture, ChildRowsAreCachedPerObject)
{
    ContactOutlineListViewDataHolder holder;
    holder.setUseContactGroups(true);
    holder.setDivideByAccounts(true);
    holder.updateData();
    // Rows are reached from the top down: a null parent asks for the top level, and each row
    // returned is the parent for the next question.
    ContactListViewDataItem* account = holder.child(0, nullptr);
    ContactListViewDataItem* group = holder.child(0, account);
    ContactListViewDataItem* bob = holder.child(0, group);
    ASSERT_NE(bob, nullptr);
    EXPECT_EQ(bob->objectId(), QStringLiteral("1_0|bob@z"));
    // A row refers to its parent by the object shown there, not by the parent's row.
    EXPECT_EQ(bob->parentObject(), group->object());
    // Asking again gives the same row, its parent set by the asking row.
    bob->setParentObject(nullptr, kContactListViewDataItemContactList);
    EXPECT_EQ(holder.child(0, group), bob);
    EXPECT_EQ(bob->parentObject(), group->object());
    EXPECT_EQ(bob->parentAsContactGroup(), group->objectAsContactGroup());
    // The group shows Bob and Cat, so 2 is the first index past the end; such an index answers
    // null, as does a negative one.
    EXPECT_EQ(holder.child(2, group), nullptr);  // past the end
    EXPECT_EQ(holder.child(-1, group), nullptr);
    EXPECT_EQ(holder.child(5, nullptr), nullptr);
    EXPECT_EQ(holder.child(0, bob), nullptr);  // below a contact
    EXPECT_EQ(holder.numberOfChildrenOfItem(bob), 0);
    EXPECT_TRUE(holder.isValidItemObject(bob));

    holder.updateData();
    // After a rebuild the old pointer serves only as a key for this question and must not be
    // followed; rows have to be fetched again.
    EXPECT_FALSE(holder.isValidItemObject(bob));  // a rebuild drops every row
}

TEST_F(TreeFixture, LookUps)
{
    ContactOutlineListViewDataHolder holder;
    holder.setUseContactGroups(true);
    holder.setDivideByAccounts(true);
    holder.updateData();
    // The tree is built, but this look-up searches the rows made so far; the render call below
    // makes them all.
    EXPECT_EQ(holder.firstGroupViewItem(), nullptr);  // no rows made yet
    render(holder);

    EXPECT_EQ(holder.contactListWithAccountId(kSecond), &second);
    EXPECT_EQ(holder.contactListWithAccountId(QStringLiteral("9_0")), nullptr);
    // A full id here is the account and the group id, without the type number that a packed id
    // starts with.
    const Zorq::AgentContactGroup* work = holder.contactGroupWithFullId(QStringLiteral("2_0|2"));
    ASSERT_NE(work, nullptr);
    EXPECT_EQ(work->accountId(), kSecond);
    EXPECT_EQ(holder.contactGroupWithFullId(QString()), nullptr);
    const Zorq::AgentContact* bob = holder.contactWithFullId(QStringLiteral("2_0|bob@z"));
    ASSERT_NE(bob, nullptr);
    // Because the tree holds copies, an edit of the live contact does not show until
    // checkChangedContact is called.
    EXPECT_NE(bob, &live(kSecond, "bob@z"));  // a copy
    // Cat exists, but in the other account: the account part has to match as well.
    EXPECT_EQ(holder.contactWithFullId(QStringLiteral("2_0|cat@z")), nullptr);
    EXPECT_EQ(holder.contactWithFullId(QStringLiteral("nobar")), nullptr);

    // The live contact finds its copy's row; the live group a shown group
    // with the same account, name and index.
    EXPECT_EQ(holder.findContactViewItem(live(kSecond, "bob@z")), holder.findViewItem(bob));
    EXPECT_EQ(holder.findContactGroupViewItem(*second.findGroup(QStringLiteral("2"))), holder.findViewItem(work));
    EXPECT_EQ(holder.findContactGroupViewItem(*second.getWaitAuthorizationGroup())->objectId(),
              QStringLiteral("2_0|65535"));
    EXPECT_EQ(holder.firstGroupViewItem()->objectId(), QStringLiteral("1_0|1"));
    // Groups 1 and 2 and the two that hold the phone contact and the conference.
    EXPECT_EQ(holder.findContactListGroups(&first)->count(), 4);

    const auto position = holder.findCachedContact(live(kFirst, "cat@z"));
    EXPECT_TRUE(ContactOutlineListViewDataHolder::isValidContactPos(position));
    // The position counts within the parent, from 0: Cat comes after Bob in group 1.
    EXPECT_EQ(position.position, 1);
    EXPECT_EQ(holder.findContactParent(live(kFirst, "cat@z")), holder.contactGroupWithFullId(QStringLiteral("1_0|1")));

    // The vector starts with a stray entry, so the size checked below also proves that the call
    // clears it first.
    std::vector<std::pair<ContactListViewDataItemObjectType, std::string>> parents = {{kContactListViewDataItemContact, "x"}};
    holder.fillParentItemsList(parents);
    ASSERT_EQ(parents.size(), 2u + 4u + 3u);  // accounts and groups, in the order they were made
    // render goes depth first, so an account's row is made before its groups and the first
    // account's before the second's.
    EXPECT_EQ(parents[0], std::make_pair(kContactListViewDataItemContactList, std::string("1_0")));
    EXPECT_EQ(parents[1], std::make_pair(kContactListViewDataItemGroup, std::string("1_0|1")));

    QStringList siblings;
    for (const ContactListViewDataItem* item : holder.siblingItemsForItem(holder.findViewItem(work)))
        siblings << item->objectId();
    // The siblings include the row asked about and stop at its own account.
    EXPECT_EQ(siblings, QStringList({"2_0|1", "2_0|2", "2_0|65535"}));

    // Not divided: no account lists to find.
    holder.setDivideByAccounts(false);
    holder.updateData();
    // Each look-up needs its level in the tree: without accounts there is no list to find, and
    // without groups no group, while contacts are found in every shape.
    EXPECT_EQ(holder.contactListWithAccountId(kSecond), nullptr);
    holder.setUseContactGroups(false);
    holder.updateData();
    EXPECT_EQ(holder.contactGroupWithFullId(QStringLiteral("2_0|2")), nullptr);
    EXPECT_NE(holder.contactWithFullId(QStringLiteral("2_0|bob@z")), nullptr);
}

TEST_F(TreeFixture, FirstGroupComesFromTheFirstAccountOnly)
{
    Zorq::AgentContactList bare;
    bare.setAccountId(QStringLiteral("0_0"));
    addPeople(bare, {{"x@z", Kind::Online, QStringLiteral("7")}});  // a contact, no group
    // The account without groups has to come first. Account 1_0 has groups and their rows are
    // made, so the null below shows that the search does not go on to it.
    services.merged.clear();
    services.merged.append(&bare);
    services.merged.append(&first);
    ContactOutlineListViewDataHolder holder;
    holder.setUseContactGroups(true);
    holder.setDivideByAccounts(true);
    holder.updateData();
    render(holder);
    EXPECT_EQ(holder.firstGroupViewItem(), nullptr);
}

TEST_F(TreeFixture, CheckChangedContact)
{
    ContactOutlineListViewDataHolder holder;
    holder.setUseContactGroups(true);
    holder.setOnlyOnlineContacts(true);
    // Before a rebuild there is no tree to change: nothing moves and no parent is named.
    EXPECT_FALSE(holder.checkChangedContact(live(kFirst, "dan@z")).moved);  // before any rebuild
    EXPECT_EQ(holder.checkChangedContact(live(kFirst, "dan@z")).parent, nullptr);
    holder.updateData();
    render(holder);
    // These two rows are used to the end of the test. That works because updateData is not called
    // again, and re-filing contacts leaves the group rows alone.
    const ContactListViewDataItem* friends = holder.findViewItem(holder.contactGroupWithFullId(QStringLiteral("1_0|1")));
    const ContactListViewDataItem* work = holder.findViewItem(holder.contactGroupWithFullId(QStringLiteral("1_0|2")));
    ContactListViewDataItem* danRow = holder.findContactViewItem(live(kFirst, "dan@z"));
    ASSERT_NE(danRow, nullptr);

    // Gone offline with only online contacts shown: copy and row go.
    live(kFirst, "dan@z").setStatus(statusWithZorqCode(0));
    auto result = holder.checkChangedContact(live(kFirst, "dan@z"));
    // The result names the row whose children changed and whether the contact changed its place,
    // came in or went out.
    EXPECT_EQ(result.parent, work);
    EXPECT_TRUE(result.moved);
    // The removed row is gone for good; a contact that returns has to be looked up anew.
    EXPECT_FALSE(holder.isValidItemObject(danRow));
    EXPECT_EQ(holder.findContactViewItem(live(kFirst, "dan@z")), nullptr);
    // A group that loses its last contact stays in the tree with no children.
    EXPECT_EQ(holder.numberOfChildrenOfItem(work), 0);

    // Back online: filed again.
    live(kFirst, "dan@z").setStatus(statusWithZorqCode(1));
    result = holder.checkChangedContact(live(kFirst, "dan@z"));
    EXPECT_EQ(result.parent, work);
    EXPECT_TRUE(result.moved);
    // The edit is made on the live contact each time; the holder compares it with its own tree and
    // decides whether to file, move or drop.
    EXPECT_EQ(holder.numberOfChildrenOfItem(work), 1);

    // A change that keeps the place: same row, not moved.
    ContactListViewDataItem* bobRow = holder.findContactViewItem(live(kFirst, "bob@z"));
    live(kFirst, "bob@z").setNickname(QStringLiteral("Bobby"));
    result = holder.checkChangedContact(live(kFirst, "bob@z"));
    EXPECT_EQ(result.parent, friends);
    EXPECT_FALSE(result.moved);
    // The row object is the same while its copy has taken on the new nickname, so a view may keep
    // its pointer.
    EXPECT_EQ(holder.findContactViewItem(live(kFirst, "bob@z")), bobRow);
    EXPECT_EQ(bobRow->objectAsContact()->nickname(), QStringLiteral("Bobby"));

    // A new contact of the other account comes in at its sorted place.
    addPeople(second, {{"abe@z", Kind::Online, {}, {}, "Abe"}});
    // Abe is in the live list but not yet in the tree, which was built earlier; the same call
    // files him, ahead of Bob.
    result = holder.checkChangedContact(live(kSecond, "abe@z"));
    EXPECT_TRUE(result.moved);
    const Zorq::AgentContactGroup* secondFriends = holder.contactGroupWithFullId(QStringLiteral("2_0|1"));
    EXPECT_EQ(result.parent, holder.findViewItem(secondFriends));
    EXPECT_EQ(holder.child(0, holder.findViewItem(secondFriends))->objectId(), QStringLiteral("2_0|abe@z"));

    // Moved to another group: re-filed there, not shown twice.
    live(kFirst, "bob@z").setGroupId(QStringLiteral("2"));
    result = holder.checkChangedContact(live(kFirst, "bob@z"));
    // Two groups changed, the old and the new, so no single parent is named and only `moved`
    // reports the change.
    EXPECT_EQ(result.parent, nullptr);
    EXPECT_TRUE(result.moved);
    // The row is not made again but given its new parent, so pointers to it stay good across the
    // move.
    EXPECT_EQ(bobRow->parentObject(), work->object());
    QStringList tree = render(holder);
    // One line in all: the contact has left <1_0:1> and is filed in <1_0:2>, where "Bobby" comes
    // before Dan.
    EXPECT_EQ(tree.count(QStringLiteral("  1_0|bob@z")), 1);
    EXPECT_EQ(tree.mid(tree.indexOf(QStringLiteral("<1_0:2>")), 3),
              QStringList({"<1_0:2>", "  1_0|bob@z", "  1_0|dan@z"}));

    // A temporary contact standing for a conference member stays out.
    auto twin = makeContact({"tmp@z", Kind::Online});
    twin->setAccountId(kFirst);
    twin->setServerFlags(Zorq::kServerFlagTemporary);
    // The account and the temporary flag are what mark it: tmp@z is already among the account's
    // temporary conference contacts, and the tree must not list it as an ordinary one.
    EXPECT_FALSE(holder.checkChangedContact(*twin).moved);
}

// A contact whose group the list lacks (a group dropped, a number beyond the
// list's groups) is shown and counted under the account's default group, the
// ordinary group with the lowest id, and changes of it find their row there.
TEST_F(TreeFixture, ContactsOfAMissingGroupAreShownUnderTheDefaultGroup)
{
    // Eve names group 9, which the list does not have, and Dan below has no group id at all; both
    // cases lead to the default group.
    addPeople(first, {{"eve@z", Kind::Online, "9", {}, "Eve"}});
    live(kFirst, "dan@z").setGroupId(QString());
    const Zorq::AgentContactGroup* friends = first.findGroup(QStringLiteral("1"));
    const Zorq::AgentContactGroup* work = first.findGroup(QStringLiteral("2"));
    // Bob, Cat, Dan and Eve make 4, and without Cat, who is offline, 3. Group 2 drops to 0 because
    // Dan was its only contact.
    EXPECT_EQ(first.countContacts(friends), 4);
    EXPECT_EQ(first.countOnlineContacts(friends), 3);
    EXPECT_EQ(first.countContacts(work), 0);
    EXPECT_TRUE(first.isShownInGroup(*friends, live(kFirst, "eve@z")));
    EXPECT_FALSE(first.isShownInGroup(*work, live(kFirst, "eve@z")));

    ContactOutlineListViewDataHolder holder;
    holder.setUseContactGroups(true);
    holder.setDivideByAccounts(true);
    holder.updateData();
    QStringList tree = render(holder);
    // The lists' counts and the tree have to agree: the four contacts counted above are the four
    // lines under the group.
    EXPECT_EQ(tree.mid(tree.indexOf(QStringLiteral("  <1_0:1>")), 5),
              QStringList({"  <1_0:1>", "    1_0|bob@z", "    1_0|dan@z", "    1_0|eve@z", "    1_0|cat@z"}));

    live(kFirst, "eve@z").setNickname(QStringLiteral("Evelyn"));
    const auto result = holder.checkChangedContact(live(kFirst, "eve@z"));
    // The parent is the group where Eve is shown, not the one she names; "Evelyn" still sorts
    // after Dan, so she keeps her place.
    EXPECT_EQ(result.parent, holder.findViewItem(holder.contactGroupWithFullId(QStringLiteral("1_0|1"))));
    EXPECT_FALSE(result.moved);
}

TEST_F(TreeFixture, CheckChangedContactWhileFiltered)
{
    ContactOutlineListViewDataHolder holder;
    holder.setUseAlphaSort(true);
    // Matched by nickname or id, Cat, Chat, Dan and Fay contain an "a". No groups are in use, so
    // the matches form one flat list.
    holder.filterContacts(QStringLiteral("a"));
    EXPECT_EQ(render(holder), QStringList({"1_0|cat@z", "1_0|conf@z", "1_0|dan@z", "2_0|fay@z"}));
    // A contact that does not match the filter is left as it is.
    live(kFirst, "bob@z").setNickname(QStringLiteral("Bobby"));
    // "Bobby" has no "a" either, so he must not slip into the filtered list through a change.
    EXPECT_FALSE(holder.checkChangedContact(live(kFirst, "bob@z")).moved);
    // One that matches moves within the flat list: its row stays.
    const ContactListViewDataItem* danRow = holder.child(2, nullptr);
    live(kFirst, "dan@z").setNickname(QStringLiteral("Aaron"));
    const auto result = holder.checkChangedContact(live(kFirst, "dan@z"));
    EXPECT_TRUE(result.moved);
    // A flat list has no parent row, so null here means the top level; `moved` tells it apart from
    // a change that did nothing.
    EXPECT_EQ(result.parent, nullptr);
    EXPECT_EQ(holder.child(0, nullptr), danRow);
    EXPECT_EQ(render(holder), QStringList({"1_0|dan@z", "1_0|cat@z", "1_0|conf@z", "2_0|fay@z"}));
    // updateData drops the filter from the tree but keeps the text.
    holder.updateData();
    EXPECT_EQ(render(holder).size(), 7);
    // This answers from the text kept, not from the tree, which shows all seven contacts again
    // until filterContacts is called.
    EXPECT_TRUE(holder.isFiltered());
}

TEST_F(TreeFixture, InsertContact)
{
    ContactOutlineListViewDataHolder holder;
    // The result is the position among the siblings, or -1 when the contact could not be placed.
    EXPECT_EQ(holder.insertContact(makeContact({"x@z", Kind::Online})), -1);  // no tree yet
    holder.setUseContactGroups(true);
    holder.updateData();
    auto copy = makeContact({"abe@z", Kind::Online, {}, {}, "Abe"});
    // The account is set by hand because it decides where the copy goes; with an account the tree
    // does not have, as further down, the insertion fails.
    copy->setAccountId(kFirst);
    EXPECT_EQ(holder.insertContact(std::move(copy)), 0);
    // Its group is not in the list: it goes under the default group.
    auto stray = makeContact({"x@z", Kind::Online, QStringLiteral("42")});
    stray->setAccountId(kFirst);
    // Position 2 comes after Abe and Bob but before Cat: x@z is online and she is not.
    EXPECT_EQ(holder.insertContact(std::move(stray)), 2);
    auto other = makeContact({"y@z", Kind::Online, QStringLiteral("1")});  // an account the tree lacks
    other->setAccountId(QStringLiteral("9_0"));
    EXPECT_EQ(holder.insertContact(std::move(other)), -1);
    // Four lines reach just up to Cat, and y@z, which was refused, appears in none of them.
    EXPECT_EQ(render(holder).mid(0, 4), QStringList({"<1_0:1>", "  1_0|abe@z", "  1_0|bob@z", "  1_0|x@z"}));
}

}  // namespace
