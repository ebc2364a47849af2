// The contact and conference menus: which items each kind of contact gets,
// enabled and checked, by the account's state and the preferences; the
// separators; the sub-menus; the commands and their confirmations.
#include "ContactListFixture.h"
#include "ContactMenuTestSupport.h"


#include "Classes/Desktop/ViewControllers/ContactMenuProcessor.h"
#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/AccountContacts.h"
#include "CoreLogic/AgentDataHolder.h"
#include "CoreLogic/DataModel/AgentContact.h"
#include "CoreLogic/DataModel/AgentContactList.h"
#include "PaneTestSupport.h"

#include <QCheckBox>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>
#include <QUrlQuery>

#include <gtest/gtest.h>

namespace {

using namespace listtest;
using dmtest::Kind;

// The visible items of a menu: tags, "-" for a separator; a disabled item
// gets "!", a checked one "*"; sub-menu items in brackets after their item.
QString render(const QMenu& menu, bool withSubMenus)
{
    QStringList out;
    for (const QAction* item : menu.actions()) {
        // Hidden items are dropped before the separator test, so a hidden separator leaves no
        // dash, while two visible ones in a row show as two dashes.
        if (!item->isVisible())
            continue;
        if (item->isSeparator()) {
            out << QStringLiteral("-");
            continue;
        }
        // A positive tag stands for the item, which keeps the expectations free of titles; an item
        // without one, such as a group or a placeholder, shows its title. Data that is no number
        // reads as 0 and so falls back to the title too.
        QString text = item->data().toInt() > 0 ? item->data().toString() : item->text();
        if (!item->isEnabled())
            text += u'!';
        if (item->isChecked())
            text += u'*';
        // The inner call passes false, so sub-menus open one level deep only.
        if (withSubMenus && item->menu())
            text += u'[' + render(*item->menu(), false) + u']';
        out << text;
    }
    return out.join(u' ');
}

// Two accounts, both online, with one processor between them. The first account has a contact of
// nearly every kind, the second an OSCAR contact and an unauthorized one. A test picks the contact
// with contactMenu(), which also fills the sub-menus that subMenu() then hands out.
class ContactMenuTest : public ListFixture {
protected:
    ContactMenuTest()
    {
        // Built by hand and not with setList(), because the call feature, the number and the
        // temporary member are put in before the account gets the list. Tests look contacts up
        // again through the account, as this local list ends with the constructor.
        Zorq::AgentContactList first;
        dmtest::fill(first, kFirst,
                     {{"bob@z", Kind::Online, "1", {}, "Bob"},
                      {"dan@z", Kind::Online, "2", {}, "Dan"},
                      {"79001", Kind::Phone, {}, {}, "Phone"},
                      {"tmp@z", Kind::Temporary, {}, {}, "Tmp"},
                      {"conf@z", Kind::Conference, {}, {}, "Chat", {"bob@z", "ann@z"}},
                      {"old@z", Kind::Conference, {}, {}, "Old", {"bob@z"}}});
        // The call feature is what separates bob from dan: only bob's menu has 501 and 502.
        first.findContact(QStringLiteral("bob@z"))->setFeatureFlags(Zorq::kFeatureCallsA);
        first.findContact(QStringLiteral("tmp@z"))->setContactNumber(QStringLiteral("-3"));
        // ann is a member of conf@z without being a contact in her own right, so she is looked up
        // together with that parent conference.
        Zorq::AgentContact ann;
        ann.setEmail(QStringLiteral("ann@z"));
        ann.setAccountId(kFirst);
        ann.setNickname(QStringLiteral("Ann"));
        first.addTemporaryConferenceContact(ann);
        account(kFirst).setContactList(&first);
        setList(kSecond, {{"123456", Kind::Online, "1", {}, "Icq"}, {"fay@z", Kind::NotAuthorized, {}, {}, "Fay"}});
        online(kFirst, true);
        online(kSecond, true);
    }

    void online(const QString& accountId, bool on)
    {
        // Writes the state field directly, so a test calls this before it prepares the menu that
        // should reflect it.
        client(&account(accountId)).state = on ? ConnectionState::kStateOnline : ConnectionState::kStateIdle;
    }

    // The contact menu as it opens for the contact.
    QString contactMenu(const QString& accountId, const QString& id, const QString& parentConference = {},
                        bool membersMode = false, bool withSubMenus = false)
    {
        // All four settings are written on each call, with the defaults clearing the parent
        // conference and the picker mode, so nothing is carried over from an earlier contact in
        // the same test. Preparing comes last because it works from these settings.
        processor.setAccountConnection(&account(accountId));
        processor.setContactId(id);
        processor.setParentConferenceId(parentConference);
        processor.setIsConferenceMembersMode(membersMode);
        processor.prepareContactMenu(*processor.contactMenu());
        return render(*processor.contactMenu(), withSubMenus);
    }
    QMenu* subMenu(int tag)
    {
        // Looks through the top level of the menu as last prepared, hidden items included. The
        // result is null for an unknown tag or an item without a sub-menu, and the tests use it
        // unchecked, so contactMenu() has to run first.
        for (QAction* item : processor.contactMenu()->actions()) {
            if (item->data().toInt() == tag)
                return item->menu();
        }
        return nullptr;
    }

    // Registered before the processor takes it.
    menutest::RecordingServices services;
    // Declared after the services, so it is also destroyed before them and never outlives the
    // recorder.
    ContactMenuProcessor processor{panetest::context(manager())};
};

// Compares whole menus, so a surplus item, a wrong order or a stray separator fails as surely as a
// missing item. What several tags do can be read from CommandsReachTheWindowsAndTheServer: 10
// opens the chat, 11 the SMS chat, 13 sends a file, 20 opens the archive, 30 the contact's
// details, 501 and 502 place calls.
TEST_F(ContactMenuTest, EachKindOfContactGetsItsItems)
{
    struct Case {
        const char* name;
        QString account;
        QString id;
        QString parentConference;
        bool membersMode;
        const char* items;
    };
    // The parent conference changes the outcome for the same person: bob on his own has 50, while
    // bob as a member of conf@z loses it and gains 56. For ann the picker mode takes 56 away and
    // leaves 57.
    const Case cases[] = {
        {"ordinary, calls", kFirst, "bob@z", {}, false,
         "10 11 12 14 20 30 13 50 31 - 40 41 - 501 502 53 54 55"},
        {"ordinary, no calls", kFirst, "dan@z", {}, false, "10 11 12 14 20 30 13 50 31 - 40 41 - 53 54 55"},
        {"phone: SMS but no chat", kFirst, "79001", {}, false, "11 20 30 - 53 54 55"},
        {"conference", kFirst, "conf@z", {}, false, "10 11 20 30 - 53 54 55"},
        {"temporary, negative number", kFirst, "tmp@z", {}, false, "10 11 30 - 52 - 53 54 55"},
        {"OSCAR: no mail, invitation or calls", kSecond, "123456", {}, false,
         "10 11 14 20 30 13 50 - 40 41 - 53 54 55"},
        {"unauthorized", kSecond, "fay@z", {}, false, "10 11 20 30 - 51 - 53 54 55"},
        {"conference member in the list", kFirst, "bob@z", "conf@z", false,
         "10 11 12 14 20 30 13 31 - 40 41 - 501 502 56 53 54 55"},
        {"temporary conference member", kFirst, "ann@z", "conf@z", false, "30 - 56 57"},
        {"temporary member in a member picker", kFirst, "ann@z", "conf@z", true, "30 - 57"},
    };
    // The rows share one processor and one menu, so each also proves that nothing is left from the
    // row before.
    for (const Case& c : cases)
        EXPECT_EQ(contactMenu(c.account, c.id, c.parentConference, c.membersMode), QString::fromLatin1(c.items))
            << c.name;
}

TEST_F(ContactMenuTest, OfflineEveryItemButTheArchiveIsDisabled)
{
    // Has to come before the menu is prepared, since preparing is what enables and disables the
    // items.
    online(kFirst, false);
    // The same items in the same order as for bob online: being offline hides nothing, it only
    // disables.
    EXPECT_EQ(contactMenu(kFirst, "bob@z"),
              "10! 11! 12! 14! 20 30! 13! 50! 31! - 40! 41! - 501! 502! 53! 54! 55!");
    // The account is still the one set by contactMenu(); only the contact changes.
    processor.setContactId(QStringLiteral("conf@z"));
    processor.prepareConferenceMenu(*processor.conferenceMenu());
    // The conference menu has its own numbering: 11 is the item that stays enabled here, while in
    // the contact menu 11 is the SMS chat.
    EXPECT_EQ(render(*processor.conferenceMenu(), false), "10! 11 12! 13! 14! 15!");
}

TEST_F(ContactMenuTest, NotificationAndVisibilityItemsFollowThePreferencesAndTheContact)
{
    AgentDataHolder& prefs = dataHolder();
    // Clearing this bit in the preferences is what disables 401 below, whatever the contact itself
    // allows.
    prefs.setAllowedNotifications(0xFFFFFFFF & ~0x4u);  // no "comes online" anywhere
    prefs.setNotifyAboutNewChatMsg(false);
    prefs.setNotifyAboutNewContactBlogMsg(true);
    Zorq::AgentContact* bob = account(kFirst).contactList()->findContact(QStringLiteral("bob@z"));
    // The contact's own mask gives the check marks and the preferences decide what is enabled. The
    // two are independent, which is why 403 comes out both checked and disabled.
    bob->setAllowedNotifications(0x400 | 0x20 | 0x100);
    // Added to the flags already there, so the contact's other flags survive; it puts the check
    // mark on 410.
    bob->setFlags(bob->flags() | Zorq::kContactFlagVisibleList);
    contactMenu(kFirst, "bob@z");
    EXPECT_EQ(render(*subMenu(ContactMenuProcessor::kNotifications), false), "400* 401! 402 403!* 404 405* 406 407");
    EXPECT_EQ(render(*subMenu(ContactMenuProcessor::kVisibility), false), "410* 411 - 412");

    // A temporary conference member counts as on both lists, though the items are left out.
    contactMenu(kFirst, "ann@z", "conf@z");
    // The visibility item is hidden for ann but still among the menu's actions, so subMenu() finds
    // it. Its first entry is 410, which is prepared by hand here to read its check mark.
    QAction* visible = subMenu(ContactMenuProcessor::kVisibility)->actions().first();
    processor.prepareContactContextMenu(*processor.managedContact(), visible);
    EXPECT_TRUE(visible->isChecked());
}

TEST_F(ContactMenuTest, SubMenusListTargetsOrTheirPlaceholders)
{
    contactMenu(kFirst, "bob@z");
    // bob's own group is not offered as a target, which leaves only Work.
    EXPECT_EQ(render(*subMenu(ContactMenuProcessor::kMoveToGroup), false), "Work");
    EXPECT_EQ(render(*subMenu(ContactMenuProcessor::kInviteToConference), false), "Chat Old");
    // Inside a conference, that conference is not offered.
    contactMenu(kFirst, "dan@z", "old@z");
    EXPECT_EQ(render(*subMenu(ContactMenuProcessor::kInviteToConference), false), "Chat");

    // An account with only special groups and no conference: the placeholders, disabled.
    Zorq::AgentContactList only;
    // Replaces the second account's list as a whole, so the contacts from the fixture are gone for
    // the rest of this test.
    only.setAccountId(kSecond);
    dmtest::addPeople(only, {{"solo@z", Kind::Online, "1", {}, "Solo"}});
    account(kSecond).setContactList(&only);
    contactMenu(kSecond, "solo@z");
    EXPECT_EQ(render(*subMenu(ContactMenuProcessor::kMoveToGroup), false), "No other groups!");
    EXPECT_EQ(render(*subMenu(ContactMenuProcessor::kInviteToConference), false), "No conferences!");

    // Choosing a group moves the contact; inviting adds it to the conference.
    contactMenu(kFirst, "bob@z");
    // The menu was prepared again for bob just above, because the last one belonged to the other
    // account and held only placeholders.
    subMenu(ContactMenuProcessor::kMoveToGroup)->actions().first()->trigger();
    subMenu(ContactMenuProcessor::kInviteToConference)->actions().first()->trigger();
    const QStringList calls = client(&account(kFirst)).calls;
    // The contact is sent with its new group: bob goes from group 1 to group 2, which is Work.
    EXPECT_TRUE(calls.contains(QStringLiteral("op:1:bob@z:flags=0:group=2"))) << calls.join(u'\n').toStdString();
    // The record sent is the conference, not the invited person. Chat is the first entry of "Chat
    // Old", hence conf@z.
    EXPECT_TRUE(calls.contains(QStringLiteral("op:4:conf@z:flags=80:group=65538")))
        << calls.join(u'\n').toStdString();
}

TEST_F(ContactMenuTest, RemoveExtraSeparators)
{
    struct Case {
        const char* items;  // "-" a separator, "x" a hidden item
        const char* shown;
    };
    // A hidden item counts as absent. In "a - x - b" the two separators therefore meet and one of
    // them goes, giving "a - b"; in "x - a" the separator turns out to be the leading one and goes
    // as well.
    const Case cases[] = {
        {"- a - - b -", "a - b"},
        {"a x - b", "a - b"},
        {"a - x", "a"},
        {"- - -", ""},
        {"a - x - b", "a - b"},
        {"x - a", "a"},
    };
    for (const Case& c : cases) {
        QMenu menu;
        for (const QString& word : QString::fromLatin1(c.items).split(u' ')) {
            if (word == QLatin1String("-"))
                menu.addSeparator();
            else
                menu.addAction(word)->setVisible(word != QLatin1String("x"));
        }
        // A static call on a plain menu, so the rule is tested apart from any contact or account.
        ContactMenuProcessor::removeExtraSeparators(menu);
        EXPECT_EQ(render(menu, false), QString::fromLatin1(c.shown)) << c.items;
    }
}

TEST_F(ContactMenuTest, CommandsReachTheWindowsAndTheServer)
{
    // Starts with all bits set, so that 401 is enabled and its effect shows as a single cleared
    // bit at the end.
    dataHolder().setAllowedNotifications(0xFFFFFFFF);
    // Calls go to the application, which places them in the contact's chat.
    contactMenu(kFirst, "bob@z");
    // The outer loop goes by tag, so the recorded order is that of this list and not of the menu,
    // where 13 stands after 30.
    for (int tag : {10, 11, 13, 20, 30, 501, 502}) {
        for (QAction* item : processor.contactMenu()->actions()) {
            if (item->data().toInt() == tag)
                item->trigger();
        }
    }
    // The final digit after a call tells voice from video: 501 gives 0 and 502 gives 1. The 1
    // after the chat means that the user asked for it.
    EXPECT_EQ(services.calls, QStringList({"chat:bob@z:1", "sms:bob@z", "file:bob@z", "archive:bob@z", "info:bob@z",
                                           "call:bob@z:0", "call:bob@z:1"}));
    // Emptied so that the next comparison sees only what the sub-menus cause.
    services.calls.clear();

    subMenu(ContactMenuProcessor::kVisibility)->actions().at(1)->trigger();  // always invisible
    // Index 3 is item 412, since the separator takes up index 2.
    subMenu(ContactMenuProcessor::kVisibility)->actions().at(3)->trigger();  // not there yet
    // Index 1 is item 401, the one tied to bit 0x4.
    subMenu(ContactMenuProcessor::kNotifications)->actions().at(1)->trigger();
    // Group 1 is where bob already was: the visibility change sends his record without moving him.
    EXPECT_TRUE(client(&account(kFirst)).calls.contains(QStringLiteral("op:1:bob@z:flags=4:group=1")));
    EXPECT_EQ(services.calls, QStringList({"sheet:Visible Location:Still not implemented.:0"}));
    EXPECT_EQ(account(kFirst).contactList()->findContact(QStringLiteral("bob@z"))->allowedNotifications(),
              0xFFFFFFFF & ~0x4u);
}

TEST_F(ContactMenuTest, PagesCarryTheIdAsOneQueryValue)
{
    // An id with characters that have a meaning in a URL. Left as they are, "&" would start a
    // second lang parameter and "#" would cut off the rest as a fragment; encoded they become %26
    // and %23, and the page's own lang=ru stays the only one.
    const QString id = QStringLiteral("a&lang=en#x@z");
    EXPECT_EQ(ContactMenuProcessor::webMailUrl(QStringLiteral("http://mail.test/cgi-bin"), id).toString(QUrl::FullyEncoded),
              "http://mail.test/cgi-bin/sentmsg?To=a%26lang%3Den%23x%40z&lang=ru");
    const QUrl invite = ContactMenuProcessor::invitationUrl(QStringLiteral("http://net.test"), id);
    EXPECT_EQ(invite.toString(QUrl::FullyEncoded), "http://net.test/my/invitation?single=1&email=a%26lang%3Den%23x%40z");
    // Reading the value back must return the id unchanged, so it is encoded exactly once.
    EXPECT_EQ(QUrlQuery(invite).queryItemValue(QStringLiteral("email"), QUrl::FullyDecoded), id);

    contactMenu(kFirst, "bob@z");
    for (QAction* item : processor.contactMenu()->actions()) {
        if (item->data().toInt() == ContactMenuProcessor::kMail)
            item->trigger();
    }
    // Fatal on failure, because the next check dereferences the value.
    ASSERT_TRUE(manager().links().lastClickedUrl());
    // Only the end is compared, as the test does not set the server part of the address.
    EXPECT_TRUE(
        manager().links().lastClickedUrl()->value().toString().endsWith(QStringLiteral("/sentmsg?To=bob%40z&lang=ru")));
}

// Each row opens the question for a contact, sets the check box, presses one button and then looks
// at the operation sent and at the history setting.
TEST_F(ContactMenuTest, DeletionAsksAndTheBoxDecidesAboutTheHistory)
{
    struct Case {
        const char* id;
        bool check;
        QMessageBox::ButtonRole answer;
        const char* call;
        bool keepsHistory;
    };
    // A null call means that nothing may be sent. Deleting shows as one added flag: dan goes out
    // with 1, and the conference, otherwise sent with 80, goes out with 81. The third row ticks
    // the box but answers no, and the history setting must stay as it was.
    const Case cases[] = {
        {"dan@z", true, QMessageBox::YesRole, "op:1:dan@z:flags=1:group=2", false},
        {"dan@z", false, QMessageBox::YesRole, "op:1:dan@z:flags=1:group=2", true},
        {"dan@z", true, QMessageBox::NoRole, nullptr, true},
        {"conf@z", false, QMessageBox::YesRole, "op:1:conf@z:flags=81:group=65538", true},
    };
    for (const Case& c : cases) {
        client(&account(kFirst)).calls.clear();
        // Restored for each row, because the first row turns it off and the box would then not
        // start from the same default.
        account(kFirst).contacts().setDontClearUserChatHistoryOnDeletion(true);
        contactMenu(kFirst, c.id);
        // Returns with the question still open, so the box can be examined and answered from here.
        processor.confirmContactDeletion(*processor.managedContact());
        QMessageBox* box = processor.pendingAlert();
        ASSERT_TRUE(box);
        EXPECT_EQ(box->text(), QString::fromLatin1(QByteArray(c.id) == "conf@z" ? "Leave the conference?"
                                                                               : "Delete the contact?"));
        ASSERT_TRUE(box->checkBox());
        EXPECT_FALSE(box->checkBox()->isChecked()) << "the list keeps history by default";
        box->checkBox()->setChecked(c.check);
        // The button is found by role, because a message box arranges its buttons differently from
        // platform to platform.
        for (QAbstractButton* button : box->buttons()) {
            if (box->buttonRole(button) == c.answer)
                button->click();
        }
        const QStringList calls = client(&account(kFirst)).calls;
        EXPECT_EQ(calls, c.call ? QStringList{QString::fromLatin1(c.call)} : QStringList()) << c.id;
        EXPECT_EQ(account(kFirst).contacts().dontClearUserChatHistoryOnDeletion(), c.keepsHistory) << c.id;
    }
}

TEST_F(ContactMenuTest, OnlyTheOwnerChangesTheMembers)
{
    // This points into the account's own list, so the changes to it below are seen by the
    // processor without setting anything again.
    Zorq::AgentContact* conf = account(kFirst).contactList()->findContact(QStringLiteral("conf@z"));
    processor.setAccountConnection(&account(kFirst));
    processor.setParentConferenceId(QStringLiteral("conf@z"));
    processor.setContactId(QStringLiteral("bob@z"));

    EXPECT_TRUE(processor.confirmAbilityConferenceMembersChanging()) << "no owner";
    conf->setConferenceOwner(account(kFirst).selfContact()->getId());
    EXPECT_TRUE(processor.confirmAbilityConferenceMembersChanging()) << "owned by this user";

    // dan is in the contact list, so the message uses his nickname; the stranger below is not, so
    // the message falls back to the id.
    conf->setConferenceOwner(QStringLiteral("dan@z"));
    EXPECT_FALSE(processor.confirmAbilityConferenceMembersChanging());
    conf->setConferenceOwner(QStringLiteral("stranger@z"));
    EXPECT_FALSE(processor.confirmAbilityConferenceMembersChanging());
    // The owner is still the stranger, yet the message changes: a conference that is gone is
    // reported ahead of the question of who owns it.
    conf->setServerFlags(conf->serverFlags() | 0x10000);
    EXPECT_FALSE(processor.confirmAbilityConferenceMembersChanging());
    // Three refusals give three messages in order, which also shows that the two permitted checks
    // before them stayed silent.
    EXPECT_EQ(services.calls,
              QStringList({"sheet:The members cannot be changed:Only Dan, who owns the conference, can change its "
                           "members.:0",
                           "sheet:The members cannot be changed:Only stranger@z, who owns the conference, can change "
                           "its members.:0",
                           "sheet:The members cannot be changed:The conference Chat no longer exists:0"}));

    // Removing the member asks nothing and removes nothing when refused.
    client(&account(kFirst)).calls.clear();
    processor.confirmContactConferenceRemoval(*processor.managedContact());
    EXPECT_FALSE(processor.pendingAlert());
    // Both obstacles are lifted, the server flag and the foreign owner; either one left in place
    // would refuse the removal again.
    conf->setServerFlags(0);
    conf->setConferenceOwner(QString());
    processor.confirmContactConferenceRemoval(*processor.managedContact());
    ASSERT_TRUE(processor.pendingAlert());
    processor.pendingAlert()->buttons().first()->click();
    // As with an invitation, the operation names the conference and not the member, with code 5 in
    // place of 4.
    EXPECT_EQ(client(&account(kFirst)).calls, QStringList({"op:5:conf@z:flags=80:group=65538"}));
}

}  // namespace
