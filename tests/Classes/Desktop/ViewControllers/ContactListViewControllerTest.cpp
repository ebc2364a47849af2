/*
 * Drives the contact list controller offline, through its view, its public calls and changes of
 * the preferences or contact lists, and compares the outline as text. Tests on GroupedList start
 * with the controller already made, without account rows and with one group collapsed; tests that
 * need another mode use ListFixture and set it before their first list() call. Time moves only
 * when a test advances the fixture's clock or calls a timer's tick itself, and painting is forced
 * with grab(), since avatar requests and blinking start from painted rows. The last test checks
 * the hover card's placement as plain arithmetic.
 */
#include "ContactListFixture.h"

#include "Classes/Desktop/ViewControllers/ContactInfoToolTipWindowController.h"
#include "Classes/Desktop/Views/SplashTimerManager.h"
#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/AccountCounters.h"
#include "CoreLogic/AgentAccountConnectionDelegate.h"
#include "CoreLogic/AgentDataHolder.h"
#include "CoreLogic/DataModel/AgentContact.h"
#include "CoreLogic/DataModel/AgentContacts.h"
#include "CoreLogic/DataModel/GUI/ContactOutlineItemModel.h"

#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

using namespace listtest;
using dmtest::Kind;

QStringList lines(std::initializer_list<const char*> texts)
{
    QStringList out;
    for (const char* t : texts)
        out << QString::fromUtf8(t);
    return out;
}

// The outline GroupedList starts with. The top-level rows are 0 and 1 for the two Friends groups,
// 2 and 3 for Work, 4 for the waiting group and 5 for the conferences; tests address groups by
// these numbers. The second account's Work is listed although it has no contacts.
const QStringList kGrouped = lines({"v <1_0:Friends>", "  bea@z", "  bob@z", "  cat@z", "v <2_1:Friends>", "  bill@z",
                                    "> <1_0:Work>", "  dan@z", "v <2_1:Work>", "v <2_1:Waiting for authorization>",
                                    "  fay@z", "v <1_0:Conferences>", "  conf@z"});

// Groups without accounts; "Work" of the first account collapsed by the user.
class GroupedList : public ListFixture {
protected:
    GroupedList()
    {
        // Set before list(), so the controller is set up in this shape. As list() runs here,
        // picker, conference and beforeSetUp come too late in tests of this class.
        dataHolder().setDivideByAccounts(false);
        ContactListViewController& c = list();
        // Row 2 is <1_0:Work>.
        c.listView()->collapse(c.indexForItem(c.dataHolder().findViewItem(
            c.model()->itemForIndex(c.model()->index(2, 0))->object())));
    }
};

TEST_F(GroupedList, SwitchingTheShapeDuringASearchWaitsUntilItEnds)
{
    ContactListViewController& c = list();
    ASSERT_EQ(shown(), kGrouped);
    c.filterContacts(QStringLiteral("b"));
    const QStringList found = {QStringLiteral("bea@z"), QStringLiteral("bill@z"), QStringLiteral("bob@z")};
    EXPECT_EQ(shown(), found);
    // Three changes, the last undoing the second: the list must end up with accounts and groups,
    // not in a shape from halfway.
    dataHolder().setDivideByAccounts(true);
    dataHolder().setUseContactGroups(false);
    dataHolder().setUseContactGroups(true);
    EXPECT_EQ(shown(), found);

    c.filterContacts(QString());
    // The new shape; the groups as they were before the search.
    EXPECT_EQ(shown(), lines({"> [1_0]", "  v <1_0:Friends>", "    bea@z", "    bob@z", "    cat@z", "  > <1_0:Work>",
                              "    dan@z", "  v <1_0:Conferences>", "    conf@z", "> [2_1]", "  v <2_1:Friends>",
                              "    bill@z", "  v <2_1:Work>", "  v <2_1:Waiting for authorization>", "    fay@z"}));
}

TEST_F(GroupedList, SearchSelectsItsFirstRowAndAnEmptyResultNothing)
{
    struct Case {
        const char* text;
        const char* selected;
    };
    // Search results are in order of id, so "b" selects bea@z ahead of bill@z and bob@z. With no
    // match selectedId() is empty.
    for (const Case& t : {Case{"b", "bea@z"}, Case{"ca", "cat@z"}, Case{"nobody", ""}}) {
        SCOPED_TRACE(t.text);
        list().filterContacts(QString::fromLatin1(t.text));
        EXPECT_EQ(selectedId(), QString::fromLatin1(t.selected));
        list().filterContacts(QString());
    }
}

TEST_F(GroupedList, KeysInTheSearchFieldMoveTheOutlineAndEnterOpensTheChat)
{
    ContactListViewController& c = list();
    c.view()->activateWindow();
    QTest::keyClicks(c.listView(), QStringLiteral("b"));  // a letter in the outline starts a search
    EXPECT_EQ(c.searchField()->text(), QStringLiteral("b"));
    EXPECT_EQ(selectedId(), QStringLiteral("bea@z"));
    QTest::keyClick(c.searchField(), Qt::Key_Down);
    EXPECT_EQ(selectedId(), QStringLiteral("bill@z"));
    // Up goes back to bea@z and Down returns to bill@z, so Enter has to open the row reached by
    // keys, not the first one found.
    QTest::keyClick(c.searchField(), Qt::Key_Up);
    QTest::keyClick(c.searchField(), Qt::Key_Down);
    QTest::keyClick(c.searchField(), Qt::Key_Return);
    // The ":1" is the host's mark for a chat the user asked for.
    EXPECT_EQ(host.opened, QStringList{QStringLiteral("bill@z:1")});
    // Opening ends the search: the whole list returns.
    EXPECT_TRUE(c.searchField()->text().isEmpty());
    EXPECT_EQ(shown(), kGrouped);
}

TEST_F(GroupedList, ShortcutsAreNotTypedIntoTheSearch)
{
    ContactListViewController& c = list();
    QTest::keyClick(c.listView(), Qt::Key_B, Qt::ControlModifier);
    EXPECT_TRUE(c.searchField()->text().isEmpty());
    // Shift makes a capital letter, not a shortcut, so unlike Ctrl+B this one is typed.
    QTest::keyClick(c.listView(), 'B', Qt::ShiftModifier);
    EXPECT_EQ(c.searchField()->text(), QStringLiteral("B"));
}

TEST_F(GroupedList, AContactListChangeDuringASearchKeepsTheFilterAndTheSelection)
{
    ContactListViewController& c = list();
    c.filterContacts(QStringLiteral("b"));
    // Bob is not the first row found. After the change abe@z comes first, so selecting the first
    // result again instead of keeping the selection would be noticed.
    c.listView()->setSelectedItem(rowOf(QStringLiteral("bob@z")));
    setList(kFirst, {{"bob@z", Kind::Online, "1", {}, "Bob"},
                     {"cat@z", Kind::Offline, "1", {}, "Cat"},
                     {"abe@z", Kind::Online, "2", {}, "Abe"}});
    EXPECT_EQ(shown(), QStringList({QStringLiteral("abe@z"), QStringLiteral("bill@z"), QStringLiteral("bob@z")}));
    EXPECT_EQ(selectedId(), QStringLiteral("bob@z"));
    EXPECT_EQ(c.dataHolder().searchCriterion(), QStringLiteral("b"));
}

TEST_F(GroupedList, AContactListChangeKeepsTheSelectionOutsideASearch)
{
    // The selected contact belongs to the first account and the change to the second, yet the
    // outline shows both.
    list().listView()->setSelectedItem(rowOf(QStringLiteral("cat@z")));
    setList(kSecond, {{"bill@z", Kind::Online, "1", {}, "Bill"}});
    EXPECT_EQ(selectedId(), QStringLiteral("cat@z"));
    EXPECT_FALSE(rowOf(QStringLiteral("fay@z")).isValid());
}

TEST_F(GroupedList, GroupsComeBackExpandedAfterAContactListChange)
{
    ContactListViewController& c = list();
    detachModelTester();
    setList(kSecond, {{"bill@z", Kind::Online, "1", {}, "Bill"}});
    // Asked straight from the view: nothing has walked the rebuilt model yet.
    const QModelIndex top = c.model()->index(0, 0);
    ASSERT_TRUE(top.isValid());
    EXPECT_TRUE(c.listView()->isExpanded(top));
    // Row 1 is Friends of the second account, the one whose list was replaced.
    EXPECT_TRUE(c.listView()->isExpanded(c.model()->index(1, 0)));
}

TEST_F(ListFixture, PickerDoubleClickRunsItsActionInsteadOfAChat)
{
    // Picker mode has to be set before list(), which is why this test is not built on GroupedList.
    picker = &account(kFirst);
    QObject target;
    QStringList calls;
    beforeSetUp = [&](ContactListViewController& c) {
        c.setDidSelectTarget(
            &target, [&] { calls << QStringLiteral("select"); },
            [&](ContactListViewController* sender) {
                calls << QStringLiteral("double:") + sender->selectedContacts()->at(0)->getId();
            });
    };
    ContactListViewController& c = list();
    EXPECT_FALSE(rowOf(QStringLiteral("bill@z")).isValid());  // one account only
    c.filterContacts(QStringLiteral("d"));
    // Filtering selects its first row and may have reported that already; only the calls that
    // follow count.
    calls.clear();
    c.listView()->setSelectedItem(rowOf(QStringLiteral("dan@z")));
    c.doubleClickAction();
    EXPECT_EQ(calls, QStringList{QStringLiteral("double:dan@z")});
    EXPECT_TRUE(host.opened.isEmpty());
    // Opening a chat ends a search, but a pick leaves it in place.
    EXPECT_EQ(c.dataHolder().searchCriterion(), QStringLiteral("d"));
}

TEST_F(GroupedList, ContactRowHeightsFollowShowAvatars)
{
    ContactListViewController& c = list();
    const ContactListViewDataItem* contact = c.model()->itemForIndex(rowOf(QStringLiteral("bob@z")));
    EXPECT_EQ(c.rowHeightForItem(contact), 53);
    EXPECT_EQ(c.rowHeightForItem(c.model()->itemForIndex(c.model()->index(0, 0))), 17);
    // The height is asked for the same item again, so the preference has to take effect without a
    // new list.
    dataHolder().setShowAvatars(false);
    EXPECT_EQ(c.rowHeightForItem(contact), 24);
    // Painting is what would start the wait for avatars; with avatars off it must not.
    c.view()->grab();
    EXPECT_FALSE(c.isAvatarTimerPending());
    EXPECT_EQ(c.listView()->visualRect(rowOf(QStringLiteral("bob@z"))).height(), 24);
}

TEST_F(ListFixture, AvatarsAreAskedOncePerRowPerRebuildAfterTheListRests)
{
    avatars.withoutPhoto = {QStringLiteral("cat@z")};  // known to have no photo: never asked
    dataHolder().setDivideByAccounts(false);
    ContactListViewController& c = list();
    c.view()->grab();
    // The wait is 0.5 from the last painting. The second grab at 0.4 restarts it, so at 0.8 only
    // 0.4 has passed and nothing is asked; at 0.9 the half second is full.
    clock.advance(0.4);
    c.view()->grab();  // still moving: the wait starts again
    clock.advance(0.4);
    EXPECT_TRUE(avatarRequests.isEmpty());
    clock.advance(0.1);
    // In row order, with the avatar type after the colon. Cat is left out as known to have no
    // photo, and the conference is not asked for either. Work is not collapsed here, so dan@z is
    // included.
    const QStringList expected = lines({"bea@z:1", "bob@z:1", "bill@z:1", "dan@z:1", "fay@z:1"});
    EXPECT_EQ(avatarRequests, expected);
    c.view()->grab();
    clock.advance(1);
    EXPECT_EQ(avatarRequests, expected);
    // A rebuild forgets which rows have asked, so the same five requests come a second time.
    c.reloadDataPreservingState();
    c.view()->grab();
    clock.advance(0.5);
    EXPECT_EQ(avatarRequests, expected + expected);
}

TEST_F(ListFixture, ConferenceMembersIgnoreChangesOfTheConferenceButItsData)
{
    // Members mode, set before list() makes the controller. The copy is the conference as it
    // stood, with its first members.
    conference = std::make_unique<Zorq::AgentContact>(*account(kFirst).contactList()->findContact(QStringLiteral("conf@z")));
    ContactListViewController& c = list();
    const QStringList members = shown();
    ASSERT_TRUE(members.contains(QStringLiteral("bob@z")));
    QSignalSpy resets(c.model(), &QAbstractItemModel::modelReset);
    Zorq::AgentContact changed(*conference);
    // The changed copy has other members, so any property that wrongly refreshed the list would
    // show.
    changed.setConferenceMembers({QStringLiteral("dan@z")});
    for (int property : {21, 22, 26, 27, 28}) {
        c.onPropertyChanged(&account(kFirst), property, &changed);
        EXPECT_EQ(resets.count(), 0) << property;
    }
    EXPECT_EQ(shown(), members);
    // This property does reload: one reset, with the members taken from the contact passed in.
    c.onPropertyChanged(&account(kFirst), kAccountPropContact, &changed);
    EXPECT_EQ(resets.count(), 1);
    EXPECT_EQ(shown(), QStringList{QStringLiteral("dan@z")});
}

TEST_F(GroupedList, HoverCardStaysForTheSameContactAndFollowsThePointer)
{
    ContactListViewController& c = list();
    // A fixed screen keeps the card's placement independent of the machine the test runs on.
    c.setScreenGeometryProvider([](const QPoint&) { return QRect(0, 0, 1280, 800); });
    c.toolTipForItem(rowOf(QStringLiteral("bob@z")));
    ContactInfoToolTipWindowController* card = c.toolTipWindowController();
    ASSERT_TRUE(card);
    EXPECT_TRUE(card->isVisible());
    EXPECT_EQ(card->contact()->getId(), QStringLiteral("bob@z"));

    c.toolTipForItem(rowOf(QStringLiteral("bob@z")));
    EXPECT_EQ(c.toolTipWindowController(), card);
    // Leaving the row arms the close; coming back to the contact cancels it.
    card->setPointerLocationProvider([] { return QPoint(-100, -100); });
    QTest::mouseMove(c.listView()->viewport(), c.listView()->visualRect(rowOf(QStringLiteral("bob@z"))).center());
    EXPECT_FALSE(card->isClosePending());
    QTest::mouseMove(c.listView()->viewport(), c.listView()->visualRect(rowOf(QStringLiteral("cat@z"))).center());
    EXPECT_TRUE(card->isClosePending());
    QTest::mouseMove(c.listView()->viewport(), c.listView()->visualRect(rowOf(QStringLiteral("bob@z"))).center());
    EXPECT_FALSE(card->isClosePending());

    c.toolTipForItem(rowOf(QStringLiteral("cat@z")));
    ASSERT_TRUE(c.toolTipWindowController());
    EXPECT_EQ(c.toolTipWindowController()->contact()->getId(), QStringLiteral("cat@z"));

    // Leaving for good: closed half a second later, released a moment after.
    c.toolTipWindowController()->setPointerLocationProvider([] { return QPoint(-100, -100); });
    QTest::mouseMove(c.listView()->viewport(), c.listView()->visualRect(rowOf(QStringLiteral("cat@z"))).center());
    QTest::mouseMove(c.listView()->viewport(), c.listView()->visualRect(rowOf(QStringLiteral("bob@z"))).center());
    // 0.4 is short of the half second, so the card is still up; the further 0.1 reaches it, and
    // the controller then holds no card.
    clock.advance(0.4);
    EXPECT_TRUE(c.toolTipWindowController()->isVisible());
    clock.advance(0.1);
    EXPECT_TRUE(c.toolTipWindowController() == nullptr);
}

TEST_F(GroupedList, RowsWithUnreadEventsBlinkUntilNoneIsLeft)
{
    QObject* timer = nullptr;
    std::function<void(QObject*)> tick;
    // Takes the place of the real timer: the callback is kept in tick, so the test decides when a
    // blink happens. The object returned belongs to the manager as its child.
    SplashTimerManager splash([&](SplashTimerManager* owner, double, std::function<void(QObject*)> t) {
        tick = std::move(t);
        return timer = new QObject(owner);
    });
    host.splash = &splash;
    ContactListViewController& c = list();
    account(kFirst).counters().write(QStringLiteral("bob@z"), &ContactCounters::unreadChat, 2);
    c.view()->grab();
    ASSERT_TRUE(splash.isRunning());
    // A tick with events still unread keeps the timer going.
    tick(timer);
    EXPECT_TRUE(splash.isRunning());
    account(kFirst).counters().write(QStringLiteral("bob@z"), &ContactCounters::unreadChat, 0);
    // The row is painted with no unread events left before the next tick, and that tick stops the
    // timer.
    c.view()->grab();
    tick(timer);
    EXPECT_FALSE(splash.isRunning());
}

TEST_F(GroupedList, DoubleClickOnAGroupTogglesIt)
{
    ContactListViewController& c = list();
    // GroupedList has collapsed this group, so the first double click expands it and the second
    // collapses it again.
    const QModelIndex work = c.model()->index(2, 0);
    c.listView()->setSelectedItem(work);
    c.doubleClickAction();
    EXPECT_TRUE(c.listView()->isExpanded(work));
    c.doubleClickAction();
    EXPECT_FALSE(c.listView()->isExpanded(work));
    EXPECT_TRUE(host.opened.isEmpty());
}

TEST(HoverCardPlacement, FollowsTheVisibleFrame)
{
    const QSizeF card(200, 100);
    const QRectF screen(0, 20, 1000, 700);  // a top bar of 20
    struct Case {
        const char* name;
        QPointF anchor;
        QRectF list;
        QPointF origin;
        int orientation;
    };
    // The card overlaps the list's edge by 15. On the left x is 400 - 200 + 15 = 215. At the
    // screen's left edge that would be -185, so the card goes right, to 250 - 15 = 235. With the
    // wide list, 900 - 15 = 885 is cut to 1000 - 200 = 800. It is centred on the anchor, 300 - 50
    // = 250, and kept on the screen: 640 becomes 720 - 100 = 620, and -10 becomes 20.
    const Case cases[] = {
        {"room on the left", {500, 300}, {400, 0, 250, 700}, {215, 250}, 3},
        {"list at the left edge", {100, 300}, {0, 0, 250, 700}, {235, 250}, 1},
        {"list as wide as the screen", {100, 300}, {0, 0, 900, 700}, {800, 250}, 1},
        {"near the bottom", {500, 690}, {400, 0, 250, 700}, {215, 620}, 3},
        {"near the top", {500, 40}, {400, 0, 250, 700}, {215, 20}, 3},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        const ContactInfoToolTipPlacement p = PlaceContactInfoToolTip(t.anchor, card, t.list, screen);
        EXPECT_EQ(p.origin, t.origin);
        EXPECT_EQ(p.orientation, t.orientation);
        // The arrow keeps pointing at the anchor when the card was shifted: 50 in the middle, but
        // 690 - 620 = 70 near the bottom and 40 - 20 = 20 near the top.
        EXPECT_EQ(p.arrowY, t.anchor.y() - t.origin.y());
    }
}

}  // namespace
