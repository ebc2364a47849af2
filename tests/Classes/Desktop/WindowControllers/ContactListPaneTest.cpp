// The contact-list pane with its header and status chooser over the
// delegate's recording clients: the status menu's titles and tags, the
// connecting display and the width fit, the account switch menu (also
// during a call), the header's mail counter and collapse, and the zoom frame.
#include "DelegateTestSupport.h"
#include "Classes/Desktop/FakeVOIPSession.h"

#include "Classes/Desktop/ViewControllers/ContactListHeaderCellViewController.h"
#include "Classes/Desktop/ViewControllers/ContactListHeaderViewController.h"
#include "Classes/Desktop/ViewControllers/ContactListNonAuthorizedViewController.h"
#include "Classes/Desktop/ViewControllers/IndependentChatManagerViewController.h"
#include "Classes/Desktop/ViewControllers/ContactListViewController.h"
#include "Classes/Desktop/ViewControllers/IndependentContactListViewController.h"
#include "Classes/Desktop/Views/ContactStatusHolder.h"
#include "Classes/Desktop/Views/OnlineStatusButtonManager.h"
#include "Classes/Desktop/WindowControllers/AccountWindowController.h"
#include "Classes/Desktop/WindowControllers/MainWindowLayout.h"
#include "Classes/Desktop/WindowControllers/AccountWindows.h"
#include "Classes/Desktop/WindowControllers/ChatWindows.h"
#include "CoreLogic/ApplicationManager.h"

#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/AccountCounters.h"
#include "CoreLogic/AccountOwnContact.h"
#include "CoreLogic/AgentDataHolder.h"
#include "CoreLogic/DataModel/AgentContactStatus.h"
#include "CoreLogic/DataModel/ContactFields.h"
#include "CoreLogic/DataModel/CustomOnlineStatusItemInfo.h"
#include "CoreLogic/DataModel/ZorqString.h"
#include "support/TestSupport.h"

#include <QAbstractAnimation>
#include <QAction>
#include <QFontMetricsF>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <cmath>

namespace {

using wintest::DelegateFixture;
using wintest::Layout;

// The defaulted comparison looks at title and tag together, so EXPECT_EQ can compare a whole menu
// with an expected vector in one step.
struct Item {
    QString title;
    int tag;
    bool operator==(const Item&) const = default;
};

// GoogleTest finds this by the type's namespace when a comparison fails. The tag is printed in hex
// because its bytes carry separate meanings: ff0002 is readable where 16711682 is not.
void PrintTo(const Item& item, std::ostream* os)
{
    *os << item.title.toStdString() << "|" << std::hex << item.tag;
}

// Visible entries with a tag: separators and the editor's entry are left out.
std::vector<Item> dump(const QMenu& menu)
{
    std::vector<Item> items;
    // Visibility is not looked at here, so the hidden "Fake item" comes out too, with its tag -1.
    // An action without data has an invalid QVariant and is skipped.
    for (QAction* action : menu.actions()) {
        if (!action->isSeparator() && action->data().isValid())
            items.push_back({action->text(), action->data().toInt()});
    }
    return items;
}

// The title goes through the same localisation as the menu, so the expectations hold in whatever
// language the tests run. The looked-up status is dereferenced unchecked: pass only codes that
// have a standard status.
QString statusTitle(int zorqcode)
{
    return LocalizedStatusTitle(*AgentContactStatus::standardStatusForZorqCode(zorqcode, 0));
}

class ContactListPaneTest : public DelegateFixture {
protected:
    // These helpers walk from the delegate's main window at each call instead of keeping pointers.
    // The tests use them after launched().
    IndependentContactListViewController& pane() { return *delegate().mainWindow().contactListViewController(); }
    ContactListHeaderCellViewController& cell() { return *pane().headerViewController()->mainCellController(); }
    OnlineStatusButtonManager& statusManager() { return *cell().onlineStatusButtonManager(); }
};

TEST_F(ContactListPaneTest, StatusMenuListsStandardStatusesThenAccountsByPosition)
{
    // Positions 0, 1 (no login: no item, but it keeps its number) and 2.
    makeConnectionFolder(QStringLiteral("acc"), QStringLiteral("1_1"));
    // This account sits at position 2 although it is only the second one listed, which lets the
    // test tell a position from a row number.
    makeConnectionFolder(QStringLiteral("acc"), QStringLiteral("1_2"), QStringLiteral("third@zorq.test"));
    launched(Layout{}, true);
    OnlineStatusButtonManager& manager = statusManager();
    manager.update();

    const QList<QAction*> top = manager.menu()->actions();
    EXPECT_EQ(top[0]->text(), QStringLiteral("Fake item"));
    EXPECT_FALSE(top[0]->isVisible());
    // A standard status has its own code as the tag, in the menu order 1, 2, 3, 5, 0. An account
    // has 0xFF0000 plus its position, so the account without a login leaves a gap: 0xFF0000 is
    // followed by 0xFF0002.
    const std::vector<Item> expected = {
        {QStringLiteral("Fake item"), -1},
        {statusTitle(1), 1}, {statusTitle(2), 2}, {statusTitle(3), 3}, {statusTitle(5), 5}, {statusTitle(0), 0},
        {QStringLiteral("user@zorq.test"), 0xFF0000},
        {QStringLiteral("third@zorq.test"), 0xFF0002},
    };
    EXPECT_EQ(dump(*manager.menu()), expected);

    // The accounts close the menu, so with two of them listed the first is next to last.
    QAction* first = top[top.size() - 2];
    QAction* third = top.last();
    EXPECT_TRUE(first->font().bold());
    EXPECT_FALSE(third->font().bold());
    // The third account's statuses carry its position in the second byte.
    for (const Item& item : dump(*third->menu()))
        EXPECT_EQ(item.tag & 0xFFFF00, 0xFF0200) << item.title.toStdString();
    // The editor's entry carries no data and dump leaves it out, so it is checked by its title and
    // its place at the end.
    EXPECT_EQ(third->menu()->actions().last()->text(), Zorq::loc(QStringLiteral("MyStatusesMenuItemTitle")));
}

TEST_F(ContactListPaneTest, CustomStatusesInTheAccountSubmenu)
{
    KelvorMacOSAppDelegate& d = launched(Layout{}, true);
    AccountConnection* main = d.manager().mainAccountConnection();
    // The maps have the keys a custom status is read from: "on" decides whether it is offered,
    // "uri" identifies it and "title" is what the menu shows.
    CustomOnlineStatusItemInfo titled(QVariantMap{{"on", true}, {"uri", "status_14"}, {"title", "Music"}});
    CustomOnlineStatusItemInfo off(QVariantMap{{"on", false}, {"uri", "status_7"}, {"title", "Walk"}});
    CustomOnlineStatusItemInfo home(QVariantMap{{"on", true}, {"uri", "status_5"}, {"title", "Home"}});
    main->ownContact().setCustomOnlineStatuses({titled, off, home});
    // The menu is brought up to date after the statuses are set and before the submenu is fetched,
    // so that the submenu read below reflects them.
    statusManager().update();

    // With a single stored account, the last top-level entry is that account's.
    QMenu* submenu = statusManager().menu()->actions().last()->menu();
    QStringList customs;
    for (const Item& item : dump(*submenu)) {
        // The custom statuses of the account at position 0 share this one tag: 0xFF, then the
        // position 00, then 0xFF in the low byte where a standard status has its code. Only the
        // titles tell them apart.
        if (item.tag == 0xFF00FF)
            customs << item.title;
    }
    // The disabled one is not listed.
    EXPECT_EQ(customs, (QStringList{"Music", "Home"}));
}

TEST_F(ContactListPaneTest, ConnectingDisplayAndWidthFitKeepTheRightEdge)
{
    launched(Layout{}, true);
    OnlineStatusButtonManager& manager = statusManager();
    // The chosen status is set first because the connecting display keeps its title: the loop
    // below expects the text of code 1 in each state.
    manager.setCurrentOnlineStatus(AgentContactStatus::standardStatusForZorqCode(1, 0));
    // For all three states on the way to online the shown tag is -1, the one the hidden "Fake
    // item" has, so no real status counts as shown. The button keeps the chosen status's title,
    // and the tooltip tells of the connecting.
    for (ConnectionState state :
         {ConnectionState::kStateRedirect, ConnectionState::kStateConnecting, ConnectionState::kStateLoggingIn}) {
        manager.updateWithConnectionState(state);
        EXPECT_EQ(manager.shownTag(), -1) << int(state);
        EXPECT_EQ(manager.onlineStatusButton()->text(), statusTitle(1));
        EXPECT_EQ(manager.onlineStatusButton()->toolTip(), Zorq::loc(QStringLiteral("InfoTextConnecting")));
    }
    // Once online, the tag of the status chosen before the connecting display is back, without
    // choosing it again.
    manager.updateWithConnectionState(ConnectionState::kStateOnline);
    EXPECT_EQ(manager.shownTag(), 1);

    // A title 40 wide in the button's font gives 40 + 1 + 50.
    QToolButton& button = *manager.onlineStatusButton();
    // The font is stretched so that the expected width does not depend on the fonts of the
    // machine.
    QFont font = button.font();
    const QString title = button.text();
    const double plain = QFontMetricsF(font).horizontalAdvance(title);
    // The missing width is shared out over the characters. A title that is 30 wide with 5
    // characters gets (39.5 - 30) / 5 = 1.9 each and ends up 39.5 wide. Aiming at 39.5 instead of
    // 40 leaves room for small rounding errors on both sides before the value is rounded up.
    font.setLetterSpacing(QFont::AbsoluteSpacing, (39.5 - plain) / title.length());
    button.setFont(font);
    // The geometry expected below is worked out from 40, so the test stops here if the font did
    // not take the spacing as intended.
    ASSERT_EQ(std::ceil(QFontMetricsF(font).horizontalAdvance(title)), 40.0);
    // The geometry is given before the fit is switched on, as the right edge to be kept is taken
    // from it: 200 + 120 = 320.
    button.setGeometry(200, 10, 120, 22);
    manager.setAdjustsButtonWidthToTitle(true);
    // The width is 40 + 1 + 50 = 91 and the left edge moves to 320 - 91 = 229. Top and height stay
    // as they were.
    EXPECT_EQ(button.geometry(), QRect(229, 10, 91, 22));
}

TEST_F(ContactListPaneTest, EditedOrDisabledCurrentCustomStatusIsAppliedAgain)
{
    KelvorMacOSAppDelegate& d = launched(Layout{}, true);
    AccountConnection* main = d.manager().mainAccountConnection();
    CustomOnlineStatusItemInfo music(QVariantMap{{"on", true}, {"uri", "status_14"}, {"title", "Music"}});
    main->ownContact().setCustomOnlineStatuses({music});
    // The account is online before the status is chosen, so that what follows is about a status in
    // use and not one waiting for a connection.
    mainClientOf(d).reach(ConnectionState::kStateOnline);
    OnlineStatusButtonManager& manager = statusManager();
    // Index 0 is the place of "Music" in the list of custom statuses set above.
    manager.setStatusIndex(0);
    // Choosing the status may itself have reached the client. Those calls are dropped so that the
    // next check sees only what the edit causes.
    mainClientOf(d).calls.clear();

    music.setTitle(QStringLiteral("Loud music"));
    main->ownContact().setCustomOnlineStatuses({music});
    // Comparing the whole list shows that the new title led to one call and no more, still for
    // status_14 at index 0.
    EXPECT_EQ(mainClientOf(d).calls, QStringList{"status:6:status_14:0:persistent=1"});

    // A current status that is switched off cannot stay chosen: the account goes back to the
    // standard status with code 1, and the index becomes -1, which stands for no custom status.
    music.setEnabled(false);
    main->ownContact().setCustomOnlineStatuses({music});
    // The calls were not cleared after the edit, so the second one belongs to the disabling. The
    // size is asserted first because last() must not be called on an empty list.
    ASSERT_EQ(mainClientOf(d).calls.size(), 2);
    EXPECT_EQ(mainClientOf(d).calls.last(), "status:1:status_online:-1:persistent=1");
    EXPECT_EQ(manager.statusIndex(), -1);
}

TEST_F(ContactListPaneTest, SwitchMenuListsStoredAccountsWithTheCurrentDisabled)
{
    makeConnectionFolder(QStringLiteral("acc2"), QStringLiteral("1_0"), QStringLiteral("second@zorq.test"));
    // This folder has no login, and the expected list below does not contain it: an account is
    // offered for switching only with a login.
    makeConnectionFolder(QStringLiteral("acc3"), QStringLiteral("1_0"));
    launched(Layout{}, true);
    QMenu* menu = pane().changeAccountMenu();
    QStringList listed;
    QStringList enabled;
    for (QAction* action : menu->actions()) {
        // The accounts stand before the first separator. What follows are other commands, which
        // must not be counted as accounts.
        if (action->isSeparator())
            break;
        listed << action->text();
        if (action->isEnabled())
            enabled << action->text();
    }
    // The order of the accounts is not part of this test, so the names are sorted before they are
    // compared.
    listed.sort();
    EXPECT_EQ(listed, (QStringList{"second@zorq.test", "user@zorq.test"}));
    // The current account is listed but cannot be picked, which leaves only the second one
    // enabled.
    EXPECT_EQ(enabled, QStringList{"second@zorq.test"});
    EXPECT_EQ(menu->actions().last()->text(), Zorq::loc(QStringLiteral("OptMenuItem21_2Caption")));
}

TEST_F(ContactListPaneTest, SwitchDuringACallWaitsForTheCallToEnd)
{
    makeConnectionFolder(QStringLiteral("acc2"), QStringLiteral("1_0"), QStringLiteral("second@zorq.test"));
    // The fake session exists before the launch, and its state is driven by hand below.
    FakeVOIPSession call;
    KelvorMacOSAppDelegate& d = launched(Layout{}, true);
    // A hang-up ends in EndedLocally, a peer's in EndedByPeer, a plain end in Idle: each lets the switch go on.
    for (CallState endState : {CallState::EndedLocally, CallState::EndedByPeer, CallState::Idle}) {
        SCOPED_TRACE(int(endState));
        // Each round starts from the account the last one ended with, so the three rounds switch
        // acc to acc2, back to acc, and to acc2 again. No relaunch is needed between them.
        const QString from = d.manager().mainAccountConnection()->accountId();
        const QString to = from == "acc" ? QStringLiteral("acc2") : QStringLiteral("acc");
        call.setState(CallState::MediaFlowing);
        // The calls are cleared after the state is set, so that only what the switch itself asks
        // of the session is compared.
        call.calls.clear();
        pane().changeAccountAction(to);
        // The switch asks for the call to be stopped but leaves the main account alone: until the
        // session reports an end, the old account must stay, as the next check shows.
        EXPECT_EQ(call.calls, QStringList{"stopCall"});
        EXPECT_EQ(d.manager().mainAccountConnection()->accountId(), from);
        // The new state alone completes the switch, within this call: the account is compared
        // right after it without waiting.
        call.setState(endState);
        EXPECT_EQ(d.manager().mainAccountConnection()->accountId(), to);
        // The remembered target is emptied once it is used, so the next round starts with no
        // switch pending.
        EXPECT_TRUE(pane().accountToSwitchTo().isEmpty());
    }
}

TEST_F(ContactListPaneTest, HeaderMailCounterFollowsTheUnreadCount)
{
    KelvorMacOSAppDelegate& d = launched(Layout{}, true);
    AccountConnection* main = d.manager().mainAccountConnection();
    // Before the first login the header shows the signed-out state.
    EXPECT_EQ(cell().nickButton()->text(), Zorq::loc(QStringLiteral("EnterNegCaption")));
    EXPECT_FALSE(cell().inboxButton()->isEnabled());
    // Reaching the online state enables the inbox button, with no other action on the header.
    mainClientOf(d).reach(ConnectionState::kStateOnline);
    EXPECT_TRUE(cell().inboxButton()->isEnabled());
    // Zero and one have texts of their own. From two on, the number takes the place of %d in a
    // common text, which the expected value does by hand.
    const struct {
        int64_t count;
        QString text;
    } cases[] = {
        {0, Zorq::loc(QStringLiteral("MailCLHCaption"))},
        {1, Zorq::loc(QStringLiteral("UnreadEmailsCnt1Title"))},
        {2, Zorq::loc(QStringLiteral("UnreadEmailsCntMultipleTitle")).replace("%d", "2")},
    };
    // Starting from 5 makes the first case a real change: the text for zero has to replace another
    // one and cannot merely be left over from the start.
    main->setUnreadEmailCount(5);
    for (const auto& c : cases) {
        main->setUnreadEmailCount(c.count);
        EXPECT_EQ(cell().unreadEmailsInfoTextView()->text(), c.text) << c.count;
    }
    // Going offline shows the offline item.
    mainClientOf(d).reach(ConnectionState::kStateFailed);
    // Tag 0 is the offline entry of the status menu, so a failed connection is shown as offline
    // and no longer as connecting.
    EXPECT_EQ(statusManager().shownTag(), 0);
}

TEST_F(ContactListPaneTest, CollapsedPreferenceCollapsesAtLaunchWithoutAnimation)
{
    // The preference is written before the launch, since the header takes its first state from it
    // while being set up.
    delegate().manager().dataHolder().setIsContactListHeaderCollapsed(true);
    launched(Layout{}, true);
    EXPECT_TRUE(cell().isCollapsed());
    // No height change is running right after the launch: the header comes up collapsed instead of
    // folding before the user's eyes.
    EXPECT_FALSE(cell().isChangingHeight());
}

TEST_F(ContactListPaneTest, ClickDuringACollapseDoesNothing)
{
    KelvorMacOSAppDelegate& d = launched(Layout{}, true);
    ASSERT_FALSE(cell().isCollapsed());
    // The nick button starts the collapse. The header reports a changing height at once, which the
    // next line relies on.
    cell().nickButton()->click();
    EXPECT_TRUE(cell().isChangingHeight());
    // One click follows immediately and another some 50 ms later, so the collapse is disturbed
    // both at its start and on its way.
    cell().nickButton()->click();
    QTest::qWait(50);
    cell().nickButton()->click();
    ASSERT_TRUE(zztest::waitFor([this] { return !cell().isChangingHeight(); }, 3000));
    EXPECT_TRUE(cell().isCollapsed());
    // The outcome is also stored in the preferences, where the next launch reads it.
    EXPECT_TRUE(d.manager().dataHolder().isContactListHeaderCollapsed());
    // Another click afterwards expands again.
    cell().nickButton()->click();
    ASSERT_TRUE(zztest::waitFor([this] { return !cell().isChangingHeight(); }, 3000));
    EXPECT_FALSE(cell().isCollapsed());
}

TEST_F(ContactListPaneTest, PanelGivesWayToTheListOnceTheMainAccountIsOnlineAndComesBackAfterASwitch)
{
    makeConnectionFolder(QStringLiteral("acc2"), QStringLiteral("1_0"), QStringLiteral("second@zorq.test"));
    KelvorMacOSAppDelegate& d = launched(Layout{}, true);
    // Before the first sign-in only the panel exists. The list's view is not merely hidden, it has
    // not been made.
    ASSERT_NE(pane().nonAuthViewController(), nullptr);
    EXPECT_EQ(pane().contactListView(), nullptr);
    mainClientOf(d).reach(ConnectionState::kStateConnecting);
    // Connecting does not count as authorized, so the panel has to stay until the account is
    // really online.
    EXPECT_FALSE(pane().wasAuthorized());
    mainClientOf(d).reach(ConnectionState::kStateOnline);
    EXPECT_TRUE(pane().isExchanging());
    // The exchange is animated. Only when it is over is the panel gone, so the pointers are
    // checked after this wait.
    ASSERT_TRUE(zztest::waitFor([this] { return !pane().isExchanging(); }, 3000));
    EXPECT_EQ(pane().nonAuthViewController(), nullptr);
    ASSERT_NE(pane().contactListView(), nullptr);
    // The list fills the main view except for the lowest pixel row: in a view 300 by 500 it is 300
    // by 499.
    EXPECT_EQ(pane().contactListView()->geometry(), pane().mainView()->rect().adjusted(0, 0, 0, -1));
    // Offline again, the list stays.
    mainClientOf(d).reach(ConnectionState::kStateFailed);
    // A lost connection does not undo the sign-in. Only a change of the main account brings the
    // panel back.
    EXPECT_TRUE(pane().isContactListShown());

    // Another main account has not been online here: the panel slides back.
    pane().changeAccountAction(QStringLiteral("acc2"));
    // The account changes at once while the panel is still sliding, which is why these two checks
    // come before the wait.
    EXPECT_EQ(d.manager().mainAccountConnection()->accountId(), QStringLiteral("acc2"));
    EXPECT_FALSE(pane().wasAuthorized());
    ASSERT_TRUE(zztest::waitFor([this] { return !pane().isExchanging(); }, 3000));
    // The exchange ran the other way: the panel has been made again and the list's view is gone.
    EXPECT_NE(pane().nonAuthViewController(), nullptr);
    EXPECT_EQ(pane().contactListView(), nullptr);
    EXPECT_EQ(cell().nickButton()->text(), Zorq::loc(QStringLiteral("EnterNegCaption")));
}

// The list shown after signing in (again after a lost connection, at any
// moment) opens the chats of what came unread behind the one in front: none
// comes forward, and the keyboard stays where the user types.
TEST_F(ContactListPaneTest, UnreadChatsOpenBehindTheOneInFrontAtSignIn)
{
    KelvorMacOSAppDelegate& d = launched(Layout{}, true);
    const QString anna = QStringLiteral("anna@zorq.test");
    const QString boris = QStringLiteral("boris@zorq.test");
    const Zorq::AgentContactList list = accounttest::makeList({accounttest::makeContact(anna), accounttest::makeContact(boris)});
    AccountConnection* main = d.manager().mainAccountConnection();
    main->setContactList(&list);
    // Anna's chat is opened by the user before the sign-in and is therefore the one in front.
    d.chats().openChatForContact(accounttest::makeContact(anna), Desktop::ShowCause::UserAsked, false);
    // The unread message is written to the counters before the account comes online, as the list
    // looks for unread chats when it is shown.
    main->counters().write(boris, &ContactCounters::unreadChat, 1);
    mainClientOf(d).reach(ConnectionState::kStateOnline);
    ASSERT_TRUE(zztest::waitFor([this] { return !pane().isExchanging(); }, 3000));
    IndependentChatManagerViewController& chats = *d.mainWindow().chatManagerViewController();
    // Boris comes second: his chat was added behind, and anna's was neither closed nor moved.
    EXPECT_EQ(chats.openedChatsContactIds(), (QStringList{anna, boris}));
    ASSERT_TRUE(chats.selectedDialog());
    EXPECT_EQ(IndependentChatManagerViewController::contactIdOfDialog(*chats.selectedDialog()), anna);
}

// Animations advanced by the test's hand: it acts in the middle of one.
class ManualAnimationDriver final : public QAnimationDriver {
public:
    // Once installed, the driver replaces Qt's own timing for animations. Make it before the first
    // animation starts, and let it live until the test ends.
    ManualAnimationDriver() { install(); }
    ~ManualAnimationDriver() override { uninstall(); }
    // Qt reads the animation time from here, so without step() every running animation stands
    // still, however long the test waits.
    qint64 elapsed() const override { return _elapsed; }
    void step(qint64 ms)
    {
        // The time moves first: advance() makes the animations read elapsed(), and in the other
        // order they would lag one step behind.
        _elapsed += ms;
        advance();
    }

private:
    qint64 _elapsed = 0;
};

struct SlideFocusCase {
    const char* name;
    bool classicLayout;
    // The user clicks into the list's filter while the list slides in after
    // the sign-in: the keyboard stays there. Else the list takes it.
    bool clickFilter;
};

// The pane's fixture with a parameter, so the helpers above also work in the cases of this suite.
class ListSlideFocus : public ContactListPaneTest, public testing::WithParamInterface<SlideFocusCase> {};

TEST_P(ListSlideFocus, TheListTakesTheKeyboardUnlessTheUserPutItInTheList)
{
    const SlideFocusCase& c = GetParam();
    // It is declared before the launch so that the slide started by the sign-in already follows
    // the manual time.
    ManualAnimationDriver animations;
    KelvorMacOSAppDelegate& d = launched(Layout{c.classicLayout}, true);
    const Zorq::AgentContactList contacts = accounttest::makeList({accounttest::makeContact(wintest::kAnna)});
    d.manager().mainAccountConnection()->setContactList(&contacts);
    mainClientOf(d).reach(ConnectionState::kStateOnline);
    // Half of the list in view, the panel leaving.
    ASSERT_TRUE(zztest::waitFor([&] {
        // Each poll moves the animations 10 ms on. The list comes in from the right, so its x
        // falls towards 0; in a view 290 wide the wait ends at 145 or less.
        animations.step(10);
        const QWidget* list = pane().contactListView();
        return list && list->isVisible() && list->x() <= pane().mainView()->width() / 2;
    }, wintest::kWaitMs));
    // The click has to fall into the slide. If the exchange were over already, the test would pass
    // without checking anything of interest.
    ASSERT_TRUE(pane().isExchanging());
    QLineEdit* filter = pane().listController()->searchField();
    if (c.clickFilter)
        QTest::mouseClick(filter, Qt::LeftButton);
    // The remaining slide is played to its end, because the keyboard could still be moved when the
    // exchange finishes.
    ASSERT_TRUE(zztest::waitFor([&] {
        animations.step(10);
        return !pane().isExchanging();
    }, wintest::kWaitMs));

    // The window's keyboard, whether the window is active or not.
    const QWidget* focus = pane().window()->focusWidget();
    const QWidget* list = pane().contactListView();
    ASSERT_TRUE(focus);
    // After a click the filter itself must have kept the keyboard. Without one, the list or any
    // widget inside it will do.
    if (c.clickFilter)
        EXPECT_EQ(focus, filter) << focus->metaObject()->className();
    else
        EXPECT_TRUE(focus == list || list->isAncestorOf(focus)) << focus->metaObject()->className();
}

// The names become part of the test names, where GoogleTest allows only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(States, ListSlideFocus,
                         testing::Values(SlideFocusCase{"SingleWindow", false, false},
                                         SlideFocusCase{"SingleWindowFilterClicked", false, true},
                                         SlideFocusCase{"ClassicFilterClicked", true, true}),
                         wintest::caseName<SlideFocusCase>);

TEST_F(ContactListPaneTest, SignedOutPanelSignsInThroughItsOwnLinkOnly)
{
    // Launched without a stored login, the application opens the login window by itself, and the
    // lookup below has to find it.
    KelvorMacOSAppDelegate& d = launched(Layout{}, false);
    ContactListNonAuthorizedViewController& panel = *pane().nonAuthViewController();
    AccountWindowController* login = d.windows().findWindowControllerForAccount(
        QStringLiteral("1_0"), QString::fromLatin1(AccountWindows::kLoginWindow));
    ASSERT_NE(login, nullptr);
    // The window is closed and its deferred deletion carried out at once. Otherwise the last check
    // could find this old window instead of a newly opened one.
    login->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The pages open in the browser; the own link begins work, which asks for the login again.
    EXPECT_FALSE(panel.didHyperlinkClick(panel.registerLabel(), panel.registerLabel()->hyperLinkUrl()));
    // Only the end of the path is compared, so the host the page lives on does not matter here.
    EXPECT_TRUE(panel.registerLabel()->hyperLinkUrl().path().endsWith(QStringLiteral("/cgi-bin/signup")));
    EXPECT_EQ(panel.supportLabel()->hyperLinkUrl().query(), QStringLiteral("lang=ru"));
    // The result is true for the link the panel handles itself and false for a page. QUrl lowers
    // the case of the scheme, so the capitals make no difference.
    EXPECT_TRUE(panel.didHyperlinkClick(panel.loginLabel(), QUrl(QStringLiteral("ZORQ://login"))));
    EXPECT_NE(d.windows().findWindowControllerForAccount(QStringLiteral("1_0"), QString::fromLatin1(AccountWindows::kLoginWindow)),
              nullptr);
}

// The frame is computed from its three arguments alone, so no application has to be launched.
TEST(ContactListZoom, DocksToTheEdgeOnTheSideOfTheWindowCentre)
{
    const QRect screen(0, 0, 1280, 800);
    const QRect second(1280, 0, 1024, 768);
    // The width is 290 or the minimum if that is larger; the window's own 300 or 280 plays no
    // part. Height and top come from the default frame. In the third case the window's centre, 490
    // + 150 = 640, is the screen's too, and the right side wins. On the second screen the right
    // edge is 1280 + 1024 = 2304, so the window starts at 2304 - 290 = 2014.
    const struct {
        const char* name;
        QRect window;
        int minimumWidth;
        QRect defaultFrame;
        QRect zoomed;
    } cases[] = {
        {"right half", {900, 100, 300, 400}, 0, screen, {990, 0, 290, 800}},
        {"left half", {100, 100, 300, 400}, 0, screen, {0, 0, 290, 800}},
        {"centre counts as right", {490, 100, 300, 400}, 0, screen, {990, 0, 290, 800}},
        {"wider minimum", {100, 100, 300, 400}, 320, screen, {0, 0, 320, 800}},
        {"second screen", {2000, 50, 280, 500}, 0, second, {2014, 0, 290, 768}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IndependentContactListViewController::standardFrame(c.window, c.minimumWidth, c.defaultFrame), c.zoomed)
            << c.name;
}

}  // namespace
