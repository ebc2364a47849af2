// Adding and authorizing contacts against the own-protocol test server: the
// add flow's alerts and sheet, and the addition window's requests.
#include "ContactWindowsFixture.h"

#include "Classes/Desktop/ViewControllers/ContactInfo/ContactAdditionRequestWindowController.h"
#include "Classes/Desktop/ViewControllers/ContactInfo/ManagerOfAdditionTheContact.h"
#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/AccountProfiles.h"
#include "CoreLogic/DataModel/AgentContact.h"
#include "CoreLogic/DataModel/AgentContactInfo.h"
#include "ImClient/VeskMessageTypes.h"
#include "Platform/Localized.h"
#include "support/TestSupport.h"

#include <QAction>
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace contactwindowstest {
namespace {

using Platform::loc;

// Turns the manager's callbacks into strings in the order they arrive, so one list comparison
// shows which callbacks came, how often and with what value: success is "1", failure is "0", an
// opened chat is "chat".
class SpyManagerDelegate final : public ManagerOfAdditionTheContactDelegate {
public:
    void managerOfAdditionTheContact(ManagerOfAdditionTheContact*, bool success) override
    {
        results << QString::number(success);
    }
    void managerOfAdditionTheContactDidOpenChatWindow(ManagerOfAdditionTheContact*) override
    {
        results << QStringLiteral("chat");
    }
    QStringList results;
};

// An empty list means the window has not reported an end yet. The tests wait on that, then compare
// the whole list, so a second report would fail them too.
class SpyWindowDelegate final : public ContactAdditionRequestWindowControllerDelegate {
public:
    void contactAdditionRequestWindowController(ContactAdditionRequestWindowController*, bool sent) override
    {
        ends << sent;
    }
    QList<bool> ends;
};

class AdditionTest : public ContactWindowsFixture {
protected:
    // Without a nickname the field is left unset rather than set to an empty string. The result is
    // a value, so callers that hand its address to a window keep it in a local first.
    Zorq::AgentContactInfo profile(const QString& id, const QString& nick = {}) const
    {
        Zorq::AgentContactInfo info;
        info.setEmail(id);
        if (!nick.isEmpty())
            info.setNickname(nick);
        info.setAccountId(account->accountConnectionId());
        return info;
    }
    // The account's last search held these people.
    void searchFound(const QStringList& ids)
    {
        Zorq::AgentContactInfos infos;
        for (const QString& id : ids)
            infos.append(new Zorq::AgentContactInfo(profile(id)));
        account->profiles().setContactInfos(&infos);
    }
    // As a member it outlives the managers and windows that the test bodies create as locals on
    // top of it.
    QWidget parent;
};

// Each row prepares the account's lists, starts the flow and leaves the loop body in one of three
// ways: the sheet after an alert that went stale, the sheet at once, or an alert answered with the
// row's button.
TEST_F(AdditionTest, TheFlowFollowsTheListsOfTheAccount)
{
    parent.show();
    struct Case {
        const char* name;
        const char* id;
        QStringList search;
        const char* alertText;  // null: the sheet opens
        const char* button;
        QStringList results;
        QStringList hostCalls;
        // When set, the button must also send a contact modification with the 0x30 bits cleared.
        bool restores;
        // The server takes the person out of the list (or off the ignore
        // list) while the alert is up: the button then offers the sheet.
        bool removedMeanwhile = false;
        // The person is held only here, as a stranger who wrote.
        bool temporary = false;
    };
    const Case cases[] = {
        {"listed, open the chat",
         "ivan@zorq.test",
         {},
         "ContactsSearchResultsAddingExisting",
         "OpenChatWithContactButtonTitle",
         {"chat"},
         {"chat:ivan@zorq.test:1:0"},
         false},
        {"listed, cancel",
         "ivan@zorq.test",
         {},
         "ContactsSearchResultsAddingExisting",
         "CancelButtonTitle",
         {"0"},
         {},
         false},
        {"ignored among the profiles",
         "igor@zorq.test",
         {"igor@zorq.test"},
         "ContactsSearchResultsAddingIgnored",
         "YesButtonTitle",
         {"1"},
         {},
         true},
        {"ignored, not among the profiles",
         "igor@zorq.test",
         {},
         "ContactsSearchResultsAddingIgnored",
         "CancelButtonTitle",
         {"0"},
         {},
         false},
        {"new", "olga@zorq.test", {}, nullptr, nullptr, {}, {}, false},
        {"listed, removed before Open chat",
         "ivan@zorq.test",
         {},
         "ContactsSearchResultsAddingExisting",
         "OpenChatWithContactButtonTitle",
         {},
         {},
         false,
         true},
        {"ignored, removed before Yes",
         "igor@zorq.test",
         {"igor@zorq.test"},
         "ContactsSearchResultsAddingIgnored",
         "YesButtonTitle",
         {},
         {},
         false,
         true},
        {"a stranger who wrote", "olga@zorq.test", {}, nullptr, nullptr, {}, {}, false, false, true},
    };
    // A copy by value, taken before the first row changes the account. Rows that remove a person
    // or add a stranger therefore do not affect the rows after them.
    const Zorq::AgentContactList listed = *account->contactList();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        searchFound(c.search);
        Zorq::AgentContactList list = listed;
        // The stranger is in the account's list, but in its temporary group and with the temporary
        // flag. The row still expects the sheet, so being in the list is not enough to count as
        // already added.
        if (c.temporary) {
            Zorq::AgentContact stranger;
            stranger.setAccountId(account->accountConnectionId());
            stranger.setEmail(QString::fromLatin1(c.id));
            stranger.setGroupId(list.getTemporaryGroup()->id());
            stranger.setServerFlags(Zorq::kServerFlagTemporary);
            list.addOrUpdateContact(&stranger);
        }
        account->setContactList(&list);
        // The host belongs to the fixture and is shared by the rows, so its log is emptied here.
        // The spy is created anew for each row and needs no reset.
        host.calls.clear();
        // Earlier rows may already have sent modifications, so the checks work from this count.
        // With 1 recorded before the row, a restore has to appear as number 2, and a row that
        // sends nothing has to leave the count at 1.
        const size_t modifies = decoded(Qeb::VESK_CS_MODIFY_CONTACT).size();
        SpyManagerDelegate spy;
        // Declared after the spy, so it is destroyed first and its delegate pointer stays valid
        // for its whole life, also when a row ends with continue.
        ManagerOfAdditionTheContact manager(host, account, profile(QString::fromLatin1(c.id)), &parent);
        manager.setDelegate(&spy);
        manager.tryAddContact();
        if (c.alertText && c.removedMeanwhile) {
            ASSERT_TRUE(manager.alert());
            // The list is replaced after the alert is up and before the click. The button can
            // therefore pass only if its handler looks the person up again instead of relying on
            // what was true when the alert opened.
            Zorq::AgentContactList left = listed;
            left.removeContact(QString::fromLatin1(c.id));
            account->setContactList(&left);
            click(manager.alert(), loc(c.button));
            EXPECT_TRUE(zztest::waitFor([&] { return manager.additionWindow() != nullptr; }, 5000))
                << "the button did nothing";
            // A failed EXPECT does not stop the test, so this check prevents a null dereference
            // below and lets the remaining rows run. The ASSERT on the alert, by contrast, ends
            // the whole test.
            if (!manager.additionWindow())
                continue;
            EXPECT_TRUE(manager.additionWindow()->window()->isVisible());
            EXPECT_EQ(spy.results, c.results);
            EXPECT_EQ(host.calls, c.hostCalls);
            // With the person already off the ignore list there is nothing to restore, so Yes must
            // not send a modification. The row also expects no delegate result yet, because the
            // sheet is still open.
            EXPECT_EQ(decoded(Qeb::VESK_CS_MODIFY_CONTACT).size(), modifies);
            manager.additionWindow()->window()->hide();
            continue;
        }
        if (!c.alertText) {
            EXPECT_TRUE(manager.additionWindow())
                << "the alert instead: " << (manager.alert() ? manager.alert()->text().toStdString() : "");
            if (!manager.additionWindow())
                continue;
            EXPECT_TRUE(manager.additionWindow()->window()->isVisible());
            // Window modality blocks the parent the sheet belongs to, not the whole application.
            EXPECT_EQ(manager.additionWindow()->window()->windowModality(), Qt::WindowModal);
            EXPECT_FALSE(manager.alert());
            continue;
        }
        ASSERT_TRUE(manager.alert());
        // Compares just the part of the localized text before the %@ placeholder, since the alert
        // has something else in its place. A text such as "Add %@ now?" would give "Add ", and a
        // text without a placeholder is compared whole.
        const QString shown = loc(c.alertText).section(QStringLiteral("%@"), 0, 0);
        EXPECT_TRUE(manager.alert()->text().startsWith(shown)) << manager.alert()->text().toStdString();
        click(manager.alert(), loc(c.button));
        EXPECT_EQ(spy.results, c.results);
        EXPECT_EQ(host.calls, c.hostCalls);
        if (c.restores) {
            const QJsonObject modify = nth(Qeb::VESK_CS_MODIFY_CONTACT, modifies + 1);
            EXPECT_EQ(modify["contact"].toString(), QStringLiteral("igor@zorq.test"));
            // Both bits of the mask must be clear while the others are free: 0x01 would pass, 0x31
            // would fail because 0x31 & 0x30 is 0x30.
            EXPECT_EQ(modify["flags"].toInt() & 0x30, 0);
        }
    }
}

// The same window goes through a refused empty name and then an accepted blank one, so the first
// attempt must leave it open and usable.
TEST_F(AdditionTest, TheWindowSendsWhatTheUserTyped)
{
    parent.show();
    SpyWindowDelegate spy;
    ContactAdditionRequestWindowController window(host);
    window.setDelegate(&spy);
    const Zorq::AgentContactInfo olga = profile(QStringLiteral("olga@zorq.test"), QStringLiteral("Оля"));
    window.setContactInfo(&olga);
    window.showForWindow(&parent);
    // A new person goes to the default group; one account: no account row.
    ASSERT_TRUE(window.displayedGroupItem());
    EXPECT_EQ(window.groupsButton()->text(), QStringLiteral("Друзья"));
    // isVisibleTo asks whether the label would show along with its window, so a row hidden on
    // purpose is told apart from one whose window is simply not on screen.
    EXPECT_FALSE(window.accountIdLabel()->isVisibleTo(window.window()));
    EXPECT_TRUE(window.offerFriendshipButton()->isVisibleTo(window.window()));

    // An empty name: the alert, nothing sent.
    window.userNameTextField()->clear();
    window.requestAuthorButton()->click();
    EXPECT_EQ(host.calls, QStringList{QStringLiteral("alert:") + loc("ErrorNickNameIsEmpty")});
    // Gives a wrongly sent request time to arrive. Without the pause the check for an empty list
    // could pass too early.
    QTest::qWait(100);
    EXPECT_TRUE(decoded(Qeb::VESK_CS_ADD_CONTACT).empty());

    // Blanks: listed under the id, and the window ends when the list has the contact.
    window.userNameTextField()->setText(QStringLiteral("   "));
    window.requestAuthorButton()->click();
    const QJsonObject add = nth(Qeb::VESK_CS_ADD_CONTACT, 1);
    EXPECT_EQ(add["contact"].toString(), QStringLiteral("olga@zorq.test"));
    EXPECT_EQ(add["name"].toString(), QStringLiteral("olga@zorq.test"));
    ASSERT_TRUE(zztest::waitFor([&] { return !spy.ends.isEmpty(); }, 5000));
    EXPECT_EQ(spy.ends, QList<bool>{true});
    EXPECT_FALSE(window.window()->isVisible());
}

// The second pass clicks the same button in the same window, which proves that a refusal leaves it
// ready for another try.
TEST_F(AdditionTest, RefusalsShowASheetEachAndKeepTheWindow)
{
    parent.show();
    ContactAdditionRequestWindowController window(host);
    const Zorq::AgentContactInfo exists = profile(QStringLiteral("exists1@zorq.test"));
    window.setContactInfo(&exists);
    window.showForWindow(&parent);
    for (int attempt = 1; attempt <= 2; ++attempt) {
        window.requestAuthorButton()->click();
        nth(Qeb::VESK_CS_ADD_CONTACT, size_t(attempt));
        // The host's log is not cleared between passes, so its size must equal the attempt number:
        // 1 after the first refusal, 2 after the second. A refusal that showed two sheets would
        // break the count.
        ASSERT_TRUE(zztest::waitFor([&] { return host.calls.size() == attempt; }, 5000));
        EXPECT_TRUE(host.calls.last().startsWith(QStringLiteral("sheet:"))) << host.calls.last().toStdString();
        EXPECT_TRUE(host.calls.last().endsWith(QStringLiteral(":0")));
        EXPECT_TRUE(window.window()->isVisible());
        // The next pass clicks the request button again, so the busy state has to be over once the
        // sheet has been shown.
        EXPECT_FALSE(window.isBusy());
    }
}

TEST_F(AdditionTest, AuthorizationAsksAndModifiesOnlyWhatChanged)
{
    parent.show();
    // A copy, so both rows open the window with the same name and group even if the account's own
    // contact changes in between.
    const Zorq::AgentContact nadia(*contact(QStringLiteral("nadia@zorq.test")));
    struct Case {
        const char* name;
        // Null leaves the name as the window filled it in, which is the case where no modification
        // may follow.
        const char* typed;
        bool modifies;
    };
    for (const Case& c : {Case{"unchanged", nullptr, false}, Case{"renamed", "Надежда", true}}) {
        SCOPED_TRACE(c.name);
        SpyWindowDelegate spy;
        ContactAdditionRequestWindowController window(host);
        window.setDelegate(&spy);
        window.setContact(&nadia);
        window.showForWindow(&parent);
        ASSERT_TRUE(window.isAuthRequestView());
        EXPECT_EQ(window.groupsButton()->text(), QStringLiteral("Работа"));  // the contact's own group
        // Both counts are taken before the click because messages from the previous row remain
        // recorded; the row's own request is the one after them.
        const size_t requests = decoded(Qeb::VESK_CS_MESSAGE).size();
        const size_t modifies = decoded(Qeb::VESK_CS_MODIFY_CONTACT).size();
        if (c.typed)
            window.userNameTextField()->setText(QString::fromUtf8(c.typed));
        window.requestAuthorButton()->click();
        const QJsonObject request = nth(Qeb::VESK_CS_MESSAGE, requests + 1);
        EXPECT_EQ(request["to"].toString(), QStringLiteral("nadia@zorq.test"));
        // Just the 0x8 bit is required; other flags may be set as well.
        EXPECT_EQ(request["flags"].toInt() & 0x8, 0x8);
        if (c.modifies) {
            EXPECT_EQ(nth(Qeb::VESK_CS_MODIFY_CONTACT, modifies + 1)["name"].toString(), QString::fromUtf8(c.typed));
        } else {
            EXPECT_EQ(spy.ends, QList<bool>{true});
            // Leaves time for an unwanted modification to show up before the count is compared
            // with the one taken before the click.
            QTest::qWait(100);
            EXPECT_EQ(decoded(Qeb::VESK_CS_MODIFY_CONTACT).size(), modifies);
        }
    }
}

TEST_F(AdditionTest, AnOscarContactHasNoOfferOfFriendship)
{
    ContactAdditionRequestWindowController window(host);
    const Zorq::AgentContactInfo number = profile(QStringLiteral("123456789"));
    window.setContactInfo(&number);
    window.showWindow();
    EXPECT_FALSE(window.offerFriendshipButton()->isVisibleTo(window.window()));
}

}  // namespace
}  // namespace contactwindowstest
