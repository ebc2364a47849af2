// The conference window: creating a conference from picked contacts and
// editing the members of one, with the server's answers given by hand.
#include "ContactListFixture.h"
#include "ContactMenuTestSupport.h"

#include "Classes/Desktop/ViewControllers/ConferenceContactsListTableViewController.h"
#include "Classes/Desktop/ViewControllers/ConferenceModifiedMembersViewController.h"
#include "Classes/Desktop/ViewControllers/NewConferenceWindowController.h"
#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/AgentDataHolder.h"
#include "CoreLogic/DataModel/AgentContact.h"
#include "CoreLogic/DataModel/AgentContactList.h"
#include "CoreLogic/DataModel/AgentContacts.h"
#include "CoreLogic/DataModel/GUI/ContactOutlineItemModel.h"
#include "PaneTestSupport.h"

#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

using namespace listtest;
using dmtest::Kind;

// Selects the contact's row in a list; false when the list has none.
bool selectIn(ContactListViewController& list, const QString& id)
{
    // An invalid index is passed on to the view as well, so callers have to check the result, as
    // add() and remove() do.
    const QModelIndex index = findContactRow(*list.model(), id);
    list.listView()->setSelectedItem(index);
    return index.isValid();
}

// Opens the window on the first account and plays both the user and the server. Operations are
// only recorded, in the client's calls and as copies in sent, so the window stays pending until a
// test calls onContactOperationResult() itself.
class ConferenceWindow : public ListFixture {
protected:
    ConferenceWindow()
    {
        // Set before a window is opened, since beginning a conference needs an account that is
        // online.
        client(&account(kFirst)).state = ConnectionState::kStateOnline;
        client(&account(kFirst)).onOperation = [this](const Zorq::AgentContact& record) {
            // A copy, so the record can be examined after the call that delivered it has returned.
            sent.push_back(std::make_unique<Zorq::AgentContact>(record));
        };
    }
    NewConferenceWindowController& open(const QString& conferenceId = {})
    {
        // Assigning here destroys the window of an earlier open(), so a reference returned by that
        // call must not be used any more.
        window = std::make_unique<NewConferenceWindowController>(panetest::context(manager()), &host);
        window->setAccountConnection(&account(kFirst));
        // Without a conference the window stays in addition mode; with one it edits that
        // conference's members.
        if (!conferenceId.isEmpty())
            window->setConference(account(kFirst).contactList()->findContact(conferenceId));
        window->window()->show();
        return *window;
    }
    void add(const QString& id)
    {
        // A failed ASSERT leaves only this helper and not the test that called it, so the test
        // runs on with the contact not added.
        ASSERT_TRUE(selectIn(*window->contactListController(), id)) << id.toStdString();
        window->addContactsAction();
    }
    void remove(const QString& id)
    {
        // Selects in the members list, while add() selects in the contact list: the two hold
        // separate selections.
        ASSERT_TRUE(selectIn(*window->membersController(), id)) << id.toStdString();
        window->removeContactsAction();
    }
    apptest::RecordingClient& firstClient() { return client(&account(kFirst)); }

    std::unique_ptr<NewConferenceWindowController> window;
    std::vector<std::unique_ptr<Zorq::AgentContact>> sent;
    menutest::RecordingServices services;
};

// Beginning needs three things at once: a name, a member and an account that is online. The steps
// take them away one at a time and put each back before the next.
TEST_F(ConferenceWindow, NoBeginWithoutAMember)
{
    NewConferenceWindowController& w = open();
    ASSERT_TRUE(w.additionMode());
    EXPECT_EQ(w.conferenceNameTextField()->text(), "Conference 1");
    EXPECT_FALSE(w.beginConferenceButton()->isEnabled());
    EXPECT_EQ(w.membersInfoLabel()->text(), "No members yet");
    // A new name alone must not enable the button while there are no members.
    w.conferenceNameTextField()->setText(QStringLiteral("Ours"));
    EXPECT_FALSE(w.beginConferenceButton()->isEnabled());

    add(QStringLiteral("bob@z"));
    EXPECT_TRUE(w.beginConferenceButton()->isEnabled());
    EXPECT_EQ(w.membersInfoLabel()->text(), "Members: 1");
    EXPECT_FALSE(w.addContactsButton()->isEnabled()) << "bob is a member already";
    w.conferenceNameTextField()->clear();
    EXPECT_FALSE(w.beginConferenceButton()->isEnabled());
    w.conferenceNameTextField()->setText(QStringLiteral("Ours"));
    // The window is already open, so this checks that it reacts to the account going offline and
    // not just to its state at opening.
    firstClient().reach(ConnectionState::kStateIdle);
    EXPECT_FALSE(w.beginConferenceButton()->isEnabled());
    firstClient().reach(ConnectionState::kStateOnline);

    remove(QStringLiteral("bob@z"));
    EXPECT_FALSE(w.beginConferenceButton()->isEnabled());
    // Called directly, past the disabled button, to show that the action itself refuses to send
    // anything without members.
    w.startConferenceAction();
    EXPECT_TRUE(firstClient().calls.isEmpty());
}

TEST_F(ConferenceWindow, DefaultNameFollowsTheHighestTrailingNumber)
{
    // The highest number that counts is 7, so the next name gets 8. The 3 is lower, the 9 belongs
    // to a conference marked as removed, and the 12 to a person.
    setList(kFirst, {{"c3@z", Kind::Conference, {}, {}, "Chat 3"},
                     {"plain@z", Kind::Conference, {}, {}, "Plain"},
                     {"gone@z", Kind::Conference, {}, {}, "Gone 9"},
                     {"person@z", Kind::Online, "1", {}, "Someone 12"}});
    Zorq::AgentContactList& first = *account(kFirst).contactList();
    Zorq::AgentContact* gone = first.findContact(QStringLiteral("gone@z"));
    gone->setFlags(gone->flags() | Zorq::kContactFlagRemoved);
    // The other account's conferences count too, although the window belongs to the first account;
    // otherwise the result would be 4.
    setList(kSecond, {{"c7@z", Kind::Conference, {}, {}, "Talk 7"}});
    EXPECT_EQ(open().getNextConferenceName(), "Conference 8");
}

// The people picked follow the server's list: a renamed one shows so, one
// gone from it leaves the members and the note names it. Offline the note
// says the window waits, and a list then takes nobody out.
TEST_F(ConferenceWindow, PickedPeopleFollowTheServersList)
{
    NewConferenceWindowController& w = open();
    add(QStringLiteral("bob@z"));
    add(QStringLiteral("dan@z"));
    EXPECT_FALSE(w.changeNote()->isVisibleTo(w.window()));

    // One new list does three things: bob is missing, dan has a new name, and bea is new. bea must
    // not become a member just by appearing.
    setList(kFirst, {{"dan@z", Kind::Online, "2", {}, "Daniel"}, {"bea@z", Kind::Online, "1", {}, "Bea"}});
    EXPECT_EQ(w.membersController()->currentConferenceMemberIds(), QStringList({"dan@z"}));
    EXPECT_EQ(w.membersController()->addedConferenceMembers()->at(0)->nickname(), "Daniel");
    EXPECT_TRUE(w.changeNote()->isVisibleTo(w.window()));
    // bob is no longer in the list at this point, so the note has to use the name known from
    // before.
    EXPECT_TRUE(w.changeNote()->text().contains(QStringLiteral("Bob"))) << w.changeNote()->text().toStdString();

    firstClient().reach(ConnectionState::kStateIdle);
    EXPECT_TRUE(w.changeNote()->text().contains(QStringLiteral("offline"))) << w.changeNote()->text().toStdString();
    // dan is missing from this list but stays a member, because it arrives while the account is
    // offline.
    setList(kFirst, {{"bea@z", Kind::Online, "1", {}, "Bea"}});
    EXPECT_EQ(w.membersController()->currentConferenceMemberIds(), QStringList({"dan@z"}));
    firstClient().reach(ConnectionState::kStateOnline);
    EXPECT_FALSE(w.changeNote()->text().contains(QStringLiteral("offline"))) << w.changeNote()->text().toStdString();
}

TEST_F(ConferenceWindow, CreationReachesTheServerWithItsOwner)
{
    // The two rounds differ only in the owner: none when everyone may add contacts, the user's own
    // id when only the user may.
    for (bool onlyI : {false, true}) {
        // Emptied so that exactly one record per round is expected.
        sent.clear();
        NewConferenceWindowController& w = open();
        add(QStringLiteral("bob@z"));
        add(QStringLiteral("dan@z"));
        if (onlyI)
            w.onlyICanAddContactsRadioButton()->click();
        w.conferenceNameTextField()->setText(QStringLiteral("Ours"));
        w.startConferenceAction();
        ASSERT_EQ(sent.size(), 1u);
        const Zorq::AgentContact& record = *sent.front();
        EXPECT_TRUE(record.isConference());
        EXPECT_EQ(record.serverFlags(), 1u);
        EXPECT_EQ(record.nickname(), "Ours");
        // The members go out in the order in which they were picked.
        EXPECT_EQ(record.conferenceMembers(), QStringList({"bob@z", "dan@z"}));
        EXPECT_EQ(record.conferenceOwner(), onlyI ? account(kFirst).selfContact()->getId() : QString());
        // No answer has come yet, so the window shows activity and blocks a second start.
        EXPECT_TRUE(w.isOperationPending());
        EXPECT_TRUE(w.isActivityShown());
        EXPECT_FALSE(w.beginConferenceButton()->isEnabled());
    }

    // A refusal shows the server's text and keeps the window; success opens the chat and closes it.
    NewConferenceWindowController& w = *window;
    // This is the window of the loop's last round, still waiting. An answer is matched by the
    // client it comes from, so one from the second account must change nothing.
    w.onContactOperationResult(&client(&account(kSecond)), QString(), false, QStringLiteral("not ours"));
    EXPECT_TRUE(w.isOperationPending()) << "another account's answer";
    // A refusal ends the waiting but keeps the window with its name and members, which is what
    // lets the next step start again without filling it in anew.
    w.onContactOperationResult(&firstClient(), QString(), false, QStringLiteral("Too many conferences"));
    EXPECT_EQ(services.calls, QStringList({"sheet:The conference could not be changed:Too many conferences:0"}));
    EXPECT_FALSE(w.isOperationPending());
    EXPECT_TRUE(w.window()->isVisible());

    w.startConferenceAction();
    services.calls.clear();
    // The new conference's id comes with the answer, and the chat is opened for that id.
    w.onContactOperationResult(&firstClient(), QStringLiteral("conf@z"), true, QString());
    EXPECT_EQ(services.calls, QStringList({"chat:conf@z:1"}));
    EXPECT_FALSE(w.window()->isVisible());
}

TEST_F(ConferenceWindow, EditingMembers)
{
    // Without changes begin closes at once.
    NewConferenceWindowController& w = open(QStringLiteral("conf@z"));
    ASSERT_FALSE(w.additionMode());
    EXPECT_FALSE(w.conferenceNameTextField()->isEnabled());
    EXPECT_EQ(w.membersController()->currentConferenceMemberIds(), QStringList({"bob@z", "ann@z"}));
    // Unlike in creation, the button is enabled from the start, since beginning without changes
    // simply closes the window.
    EXPECT_TRUE(w.beginConferenceButton()->isEnabled());
    w.startConferenceAction();
    EXPECT_TRUE(firstClient().calls.isEmpty());
    EXPECT_FALSE(w.window()->isVisible());

    // A member removed and added back is only taken off the removed list.
    NewConferenceWindowController& again = open(QStringLiteral("conf@z"));
    remove(QStringLiteral("bob@z"));
    EXPECT_EQ(again.membersController()->currentConferenceMemberIds(), QStringList({"ann@z"}));
    add(QStringLiteral("bob@z"));
    // Both lists are empty again, so the round trip leaves nothing to send. If bob were put on the
    // added list instead, the server would be asked to add someone who is already a member.
    EXPECT_EQ(again.membersController()->removedConferenceMembers()->count(), 0);
    EXPECT_EQ(again.membersController()->addedConferenceMembers()->count(), 0);

    // Additions and removals: both answers count, and a failing second one is shown.
    remove(QStringLiteral("bob@z"));
    add(QStringLiteral("dan@z"));
    again.startConferenceAction();
    // Additions and removals go out as two operations, 4 and then 5, even though the removal was
    // made first here.
    EXPECT_EQ(firstClient().calls, QStringList({"op:4:conf@z:flags=80:group=65538", "op:5:conf@z:flags=80:group=65538"}));
    // Two operations are open, so the first answer leaves one outstanding and the window must not
    // close yet.
    again.onContactOperationResult(&firstClient(), QStringLiteral("conf@z"), true, QString());
    EXPECT_TRUE(again.isOperationPending());
    EXPECT_TRUE(again.window()->isVisible());
    // The second answer ends the waiting. One failure is enough to keep the window open, although
    // the first operation succeeded.
    again.onContactOperationResult(&firstClient(), QStringLiteral("conf@z"), false, QStringLiteral("Not the owner"));
    EXPECT_FALSE(again.isOperationPending());
    EXPECT_TRUE(again.window()->isVisible());
    EXPECT_EQ(services.calls, QStringList({"sheet:The conference could not be changed:Not the owner:0"}));

    // Leaving the online state abandons the operation; a late answer is ignored.
    again.startConferenceAction();
    // Connecting is enough to abandon the operation; the account need not be fully offline.
    firstClient().reach(ConnectionState::kStateConnecting);
    EXPECT_FALSE(again.isOperationPending());
    EXPECT_FALSE(again.isActivityShown());
    again.onContactOperationResult(&firstClient(), QStringLiteral("conf@z"), false, QStringLiteral("late"));
    // Still the one message from before: the late refusal came when nothing was pending and added
    // no second one.
    EXPECT_EQ(services.calls.size(), 1);
}

TEST_F(ConferenceWindow, ContactTableKeepsCopiesAndFollowsTheList)
{
    // The table is used on its own here, without the conference window, so awakeFromNib() has to
    // be called by hand before anything else.
    ConferenceContactsListTableViewController table(manager());
    table.awakeFromNib();
    int selections = 0;
    QObject target;
    table.setSelectionDidChangeTarget(&target, [&] { ++selections; });

    const Zorq::AgentContactList& first = *account(kFirst).contactList();
    Zorq::AgentContacts picked(false);
    // Four entries of which two remain: the conference is left out and the second bob is dropped.
    for (const char* id : {"bob@z", "dan@z", "conf@z", "bob@z"})
        picked.add(first.findContact(QString::fromLatin1(id)));
    table.addContacts(picked);
    EXPECT_EQ(dmtest::ids(*table.contacts()), QStringList({"bob@z", "dan@z"})) << "no conference, no twice";
    EXPECT_NE(table.contacts()->at(0), first.findContact(QStringLiteral("bob@z"))) << "copies";

    table.view()->resize(300, 400);
    table.view()->show();
    // Row 1 is dan, as bob holds row 0.
    table.tableView()->selectionModel()->select(table.tableView()->model()->index(1, 0),
                                                QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // Exactly one notice for one selection; filling the table before it gave none.
    EXPECT_EQ(selections, 1);
    EXPECT_EQ(dmtest::ids(*table.selectedContacts()), QStringList({"dan@z"}));

    // A contact the merged list no longer holds leaves the table.
    setList(kFirst, {{"bob@z", Kind::Online, "1", {}, "Bob"}});
    // dan was selected and is dropped all the same, while bob stays because the new list still has
    // him.
    EXPECT_EQ(dmtest::ids(*table.contacts()), QStringList({"bob@z"}));
    // The argument is the list's own object and not the table's copy, so the match cannot be by
    // address.
    table.removeContact(*account(kFirst).contactList()->findContact(QStringLiteral("bob@z")));
    EXPECT_EQ(table.countContacts(), 0);
    // Null is kept apart from empty: after the removal above the table had a collection with no
    // contacts, now it has none at all.
    table.setContacts(nullptr);
    EXPECT_FALSE(table.contacts());
}

}  // namespace
