// The visibility lists against the own-protocol test server: what each choice
// sends, the spinner's count through answers, refusals and connection errors,
// and the list following the account's reports.
#include "ContactWindowsFixture.h"

#include "Classes/Desktop/ViewControllers/ContactInfo/VisibilityListsWindowController.h"
#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/AgentDataHolder.h"
#include "CoreLogic/ApplicationManager.h"
#include "CoreLogic/DataModel/AgentContact.h"
#include "CoreLogic/DataModel/AgentContactList.h"
#include "CoreLogic/DataModel/AgentContacts.h"
#include "ImClient/VeskMessageTypes.h"
#include "support/TestSupport.h"

#include <QAbstractItemModelTester>
#include <QMenu>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

namespace contactwindowstest {
namespace {

// Runs the controller against the fixture's account and server, with a model tester attached
// throughout. A test makes a choice through choose(), which selects the row and calls the action a
// user would trigger, then looks at three traces: the activity count, the modify messages decoded
// by the server and the sheets noted by the host.
class VisibilityListsTest : public ContactWindowsFixture {
protected:
    VisibilityListsTest()
    {
        // Called for its effect, as the result is dropped: the window comes first, then the table
        // and its model are read for the tester.
        lists.window();
        tester = std::make_unique<QAbstractItemModelTester>(lists.tableView()->model(),
                                                            QAbstractItemModelTester::FailureReportingMode::Fatal);
    }
    // The tester must go before the model it watches. Declaring it after lists already gives that
    // order; the reset keeps it if the members are ever rearranged.
    ~VisibilityListsTest() override { tester.reset(); }

    // The index in contacts() is also the table row, which is what lets choose() and the menu test
    // pass it on. Returns -1 when there is no list or the id is not in it.
    int rowOf(const QString& id) const
    {
        const Zorq::AgentContacts* shown = lists.contacts();
        for (qsizetype i = 0; shown && i < shown->count(); ++i) {
            if (shown->at(i)->getId() == id)
                return int(i);
        }
        return -1;
    }
    // Ids in the order shown. No list and an empty list both give an empty result.
    QStringList shownIds() const
    {
        QStringList ids;
        for (qsizetype i = 0; lists.contacts() && i < lists.contacts()->count(); ++i)
            ids << lists.contacts()->at(i)->getId();
        return ids;
    }
    // Selects the contact's row and makes the choice.
    void choose(const QString& id, int choice)
    {
        const int row = rowOf(id);
        // A failed ASSERT leaves only this helper: the test is marked as failed but carries on
        // after the call, without the choice having been made.
        ASSERT_GE(row, 0) << id.toStdString();
        lists.tableView()->selectRow(row);
        // kIgnoring has no case of its own and takes the default branch, as would an unknown
        // value.
        switch (choice) {
        case VisibilityListsWindowController::kUsual: lists.normalVisibleAction(); break;
        case VisibilityListsWindowController::kAlwaysVisible: lists.alwaysVisibleAction(); break;
        case VisibilityListsWindowController::kAlwaysInvisible: lists.alwaysInvisibleAction(); break;
        default: lists.ignoringAction(); break;
        }
    }
    // Returns at once when the count is already 0, so it means something only after a choice has
    // raised it. False after 8 seconds.
    bool settled() { return zztest::waitFor([&] { return lists.countActivity() == 0; }, 8000); }
    // A running total, so tests take it before acting and compare afterwards.
    size_t modifies() const { return decoded(Qeb::VESK_CS_MODIFY_CONTACT).size(); }
    int sheets() const { return int(host.calls.filter(QStringLiteral("sheet:")).size()); }

    VisibilityListsWindowController lists{host};
    std::unique_ptr<QAbstractItemModelTester> tester;
};

TEST_F(VisibilityListsTest, ChoicesSendTheChangedFlags)
{
    // The cases share one account and their order matters: igor must still be ignored in the first
    // case for that choice to change nothing, and the third case then takes those bits away.
    struct Case {
        const char* name;
        const char* id;
        int choice;
        int sentFlags;  // -1: nothing is sent
    };
    const Case cases[] = {
        {"the checked entry", "igor@zorq.test", VisibilityListsWindowController::kIgnoring, -1},
        {"a stranger made usual leaves the list", "stranger@zorq.test", VisibilityListsWindowController::kUsual, 0x1},
        {"an ignored contact made usual loses its bits", "igor@zorq.test", VisibilityListsWindowController::kUsual, 0},
        {"always visible", "ivan@zorq.test", VisibilityListsWindowController::kAlwaysVisible, 0x8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = modifies();
        choose(QString::fromLatin1(c.id), c.choice);
        if (c.sentFlags < 0) {
            EXPECT_EQ(lists.countActivity(), 0);
            // A message that should not exist cannot be waited for, so the test allows 200 ms for
            // one to arrive and then compares the totals.
            QTest::qWait(200);
            EXPECT_EQ(modifies(), before);
            continue;
        }
        EXPECT_TRUE(lists.isActivityShown());
        // Asks for the message after those already counted: with before at 0 it is message 1.
        // Earlier cases therefore cannot satisfy a later one.
        const QJsonObject modify = nth(Qeb::VESK_CS_MODIFY_CONTACT, before + 1);
        EXPECT_EQ(modify["contact"].toString(), QString::fromLatin1(c.id));
        // The mask 0x3D leaves out bit 0x2 and everything above 0x20, so those may vary: 0x8 and
        // 0xA both compare as 0x8.
        EXPECT_EQ(modify["flags"].toInt() & 0x3D, c.sentFlags);
        // Also keeps the cases apart, since the next one must start with no answer outstanding.
        EXPECT_TRUE(settled());
        EXPECT_FALSE(lists.isActivityShown());
    }
    EXPECT_EQ(sheets(), 0);
}

TEST_F(VisibilityListsTest, TheSpinnerCountsEveryAnswerAndARefusalShowsOneSheet)
{
    choose(QStringLiteral("ivan@zorq.test"), VisibilityListsWindowController::kAlwaysInvisible);
    choose(QStringLiteral("refuse@zorq.test"), VisibilityListsWindowController::kIgnoring);
    // Both choices are made without waiting between them, so the count is 2. The accepted change
    // and the refused one must each take one off, or settled() would run into its limit.
    EXPECT_EQ(lists.countActivity(), 2);
    EXPECT_TRUE(lists.isActivityShown());
    ASSERT_TRUE(settled());
    EXPECT_FALSE(lists.isActivityShown());
    EXPECT_EQ(lists.pendingCount(), 0);
    // The refusal accounts for this one sheet; the accepted change adds none.
    EXPECT_EQ(sheets(), 1);

    // With nothing waiting a connection error shows nothing.
    bool handled = false;
    // Nothing is pending here, so the total stays at the one sheet left by the refusal.
    lists.onConnectionError(account->communicationManager(), QStringLiteral("lost"), handled);
    EXPECT_EQ(sheets(), 1);
}

TEST_F(VisibilityListsTest, AConnectionErrorDropsTheWaitingChangesOfItsAccount)
{
    choose(QStringLiteral("ivan@zorq.test"), VisibilityListsWindowController::kAlwaysVisible);
    // Makes sure there is a change to drop; without it the checks after the error would pass for
    // nothing.
    ASSERT_EQ(lists.pendingCount(), 1);
    bool handled = false;
    // The error is reported by a direct call and the connection itself is left alone, so the
    // server can still answer the change that has just been dropped.
    lists.onConnectionError(account->communicationManager(), QStringLiteral("lost"), handled);
    EXPECT_EQ(sheets(), 1);
    EXPECT_EQ(lists.pendingCount(), 0);
    EXPECT_EQ(lists.countActivity(), 0);
    EXPECT_FALSE(lists.isActivityShown());
    // The late answer changes nothing.
    QTest::qWait(400);
    // The error already brought the count to 0; an answer counted a second time would take it to
    // -1.
    EXPECT_EQ(lists.countActivity(), 0);
    EXPECT_EQ(sheets(), 1);
}

TEST_F(VisibilityListsTest, ALocallyHeldContactIsNotWaitedFor)
{
    Zorq::AgentContact* ivan = contact(QStringLiteral("ivan@zorq.test"));
    // Adds the flag to those the record has and leaves the others. It is set directly on the
    // account's record, so the list is rebuilt below to take it in.
    ivan->setServerFlags(ivan->serverFlags() | Zorq::kServerFlagTemporary);
    ASSERT_TRUE(account->contactList()->isTemporaryContactId(ivan->getId()));
    lists.updateDatasWithSourseIndex(VisibilityListsWindowController::kAll);
    // Whether temporary contacts are listed is not what is tested here; without a row there is
    // nothing to choose, so the test is skipped and does not fail.
    if (rowOf(ivan->getId()) < 0)
        GTEST_SKIP() << "temporary contacts are not listed";
    const size_t before = modifies();
    choose(ivan->getId(), VisibilityListsWindowController::kAlwaysVisible);
    EXPECT_EQ(lists.countActivity(), 0);
    EXPECT_FALSE(lists.isActivityShown());
    // The flag is in the account's own record as soon as the choice returns, with no answer to
    // wait for.
    EXPECT_TRUE(account->contactList()->findContact(ivan->getId())->flags() & Zorq::kContactFlagVisibleList);
    EXPECT_EQ(modifies(), before);
}

TEST_F(VisibilityListsTest, TheListFollowsTheAccountsReports)
{
    lists.updateDatasWithSourseIndex(VisibilityListsWindowController::kVisible);
    ASSERT_TRUE(shownIds().isEmpty());
    // Reports a changed copy and leaves the account's record as it is. That difference is what the
    // end of the test relies on: a rebuild from the account finds none of the reported flags.
    const auto report = [&](const QString& id, uint32_t flags, uint32_t serverFlags = 0) {
        // Ignored contacts are looked up separately, so an id that contact() does not find is
        // tried there.
        const Zorq::AgentContact* record = contact(id) ? contact(id) : account->contactList()->findIgnoredContact(id);
        ASSERT_TRUE(record) << id.toStdString();
        Zorq::AgentContact copy(*record);
        copy.setFlags(flags);
        copy.setServerFlags(copy.serverFlags() | serverFlags);
        lists.onPropertyChanged(account, kAccountPropContact, &copy);
    };
    struct Case {
        const char* name;
        const char* id;
        uint32_t flags;
        uint32_t serverFlags;
        QStringList shown;
    };
    // Each case starts from the list the one before left behind. igor's 0x18 is 0x8 with 0x10, and
    // the 0x8 is enough to list it. It lands after ivan although its id comes first
    // alphabetically, so the order is not by id. The last three cases carry 0x8 too and must leave
    // the list unchanged.
    const Case cases[] = {
        {"gaining 0x8 inserts", "ivan@zorq.test", 0x8, 0, {"ivan@zorq.test"}},
        {"in sorted place", "igor@zorq.test", 0x18, 0, {"ivan@zorq.test", "igor@zorq.test"}},
        {"losing it removes", "ivan@zorq.test", 0, 0, {"igor@zorq.test"}},
        {"an unauthorized contact is never added", "nadia@zorq.test", 0x8, 0, {"igor@zorq.test"}},
        {"nor a phone contact", "refuse@zorq.test", 0x8 | Zorq::kContactFlagPhone, 0, {"igor@zorq.test"}},
        {"nor a conference", "refuse@zorq.test", 0x8 | Zorq::kContactFlagConference, 0, {"igor@zorq.test"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        report(QString::fromLatin1(c.id), c.flags, c.serverFlags);
        EXPECT_EQ(shownIds(), c.shown);
    }
    // A list replaced rebuilds the filter from the account.
    lists.onPropertyChanged(account, kAccountPropContactList, account->contactList());
    EXPECT_TRUE(shownIds().isEmpty());
}

TEST_F(VisibilityListsTest, PhotosAreAskedOnlyWithAvatarsOn)
{
    // Off comes first: a timer started by the pass with avatars on could still be running and
    // would spoil the check for off.
    for (const bool avatars : {false, true}) {
        SCOPED_TRACE(avatars);
        manager().dataHolder().setShowAvatars(avatars);
        lists.window()->show();
        // grab() draws the rows at once, so the timer can be checked without waiting for a paint
        // event.
        lists.tableView()->viewport()->grab();
        EXPECT_EQ(lists.isAvatarsTimerActive(), avatars);
    }
}

TEST_F(VisibilityListsTest, ARowMenuIsCheckedByTheRowAndClosesWhenTheListChanges)
{
    lists.window()->show();
    const int row = rowOf(QStringLiteral("igor@zorq.test"));
    ASSERT_GE(row, 0);
    lists.openMenuForRow(row);
    QMenu* menu = lists.currentTrackingMenu();
    ASSERT_TRUE(menu);
    QList<int> checked;
    // Each checked item carries its choice as a number in its data. Collecting them all also
    // catches a second item checked by mistake.
    for (QAction* item : menu->actions()) {
        if (item->isChecked())
            checked << item->data().toInt();
    }
    EXPECT_EQ(checked, QList<int>{VisibilityListsWindowController::kIgnoring});
    lists.updateDatasWithSourseIndex(VisibilityListsWindowController::kIgnored);
    // The list is replaced while the menu is open. The menu was built for a row number, which may
    // stand for another contact afterwards, so it must not outlive the change.
    lists.onPropertyChanged(account, kAccountPropContactList, account->contactList());
    EXPECT_FALSE(lists.currentTrackingMenu());
}

}  // namespace
}  // namespace contactwindowstest
