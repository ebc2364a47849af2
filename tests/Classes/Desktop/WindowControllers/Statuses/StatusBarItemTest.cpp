// The tray item over the core's recording clients and a fake tray: the
// status choices for every account or one, the icon by status, showing once,
// the menu's captions and check marks, show and hide, and the tool tip.
#include "ApplicationManagerTestSupport.h"

#include "Classes/Desktop/Views/OnlineStatusButtonManager.h"
#include "Classes/Desktop/WindowControllers/Statuses/StatusBarItemController.h"

#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/DataModel/AgentContact.h"
#include "CoreLogic/DataModel/AgentContactStatus.h"
#include "CoreLogic/DataModel/BundleImages.h"
#include "CoreLogic/DataModel/ZorqString.h"

#include <QAction>
#include <QMenu>

namespace {

using apptest::ManagerFixture;
using apptest::RecordingClient;

// The controller owns the tray and may destroy it at will, so what the tray was told is kept in a
// State outside it. The State must outlive each tray, and its made counter tells how many were
// built.
struct FakeTray final : StatusTray {
    struct State {
        QString icon;
        QString toolTip;
        QMenu* menu = nullptr;
        bool shown = false;
        int made = 0;
    };
    explicit FakeTray(State& state) : state(state) { ++state.made; }
    void setIcon(const QString& name) override { state.icon = name; }
    void setToolTip(const QString& text) override { state.toolTip = text; }
    void setMenu(QMenu* menu) override { state.menu = menu; }
    void show() override { state.shown = true; }
    void hide() override { state.shown = false; }
    bool isAvailable() const override { return true; }
    State& state;
};

// All calls go into one list, so a test can check their order across different methods and also
// that nothing else was called.
struct RecordingHost final : StatusBarItemHost {
    void beginWork() override { calls << QStringLiteral("beginWork"); }
    void showApplication() override { calls << QStringLiteral("show"); }
    void hideApplication() override { calls << QStringLiteral("hide"); }
    void flushDataHolders() override { calls << QStringLiteral("flush"); }
    void openChatsForAllUnreadMessages() override { calls << QStringLiteral("unread"); }
    void openCustomStatusWindowForAccount(AccountConnection* account) override
    {
        calls << QStringLiteral("statuses ") + account->accountConnectionId();
    }
    void quit() override { calls << QStringLiteral("quit"); }
    QStringList calls;
};

class StatusBarItemTest : public ManagerFixture {
protected:
    // Built on first use, so a test can set up the manager and its accounts before the controller
    // exists. The controller gets a factory and not a tray, which lets made show when a tray is
    // really created.
    StatusBarItemController& controller()
    {
        if (!_controller)
            _controller = std::make_unique<StatusBarItemController>(
                host, [this] { return std::make_unique<FakeTray>(tray); });
        return *_controller;
    }
    // Needs an item that is shown: the controller returns null here once the item is hidden again,
    // so call showStatusItem(true) with a main account first.
    OnlineStatusButtonManager& chooser() { return *controller().onlineStatusButtonManager(); }

    // The status of that zorqcode at the top of the status menu.
    QAction* topEntry(int zorqcode)
    {
        for (QAction* action : chooser().menu()->actions()) {
            // Entries with a submenu are accounts and are passed over. The isValid() check matters
            // for zorqcode 0, because an invalid QVariant also converts to 0 and a separator would
            // pass for the offline entry.
            if (!action->menu() && action->data().isValid() && action->data().toInt() == zorqcode)
                return action;
        }
        return nullptr;
    }
    // The status of that zorqcode in the submenu of account k.
    QAction* accountEntry(int k, int zorqcode)
    {
        for (QAction* item : chooser().menu()->actions()) {
            // An account's entry carries its position combined with the mark bits, so its tag is
            // not mistaken for a bare zorqcode.
            if (!item->menu() || item->data().toInt() != (k | OnlineStatusButtonManager::kAccountTagMark))
                continue;
            for (QAction* entry : item->menu()->actions()) {
                // Entries in a submenu are matched through the status they stand for and not by
                // their data. Those that stand for no status are skipped.
                const auto status = chooser().representedStatus(entry);
                if (status && status->zorqcode() == zorqcode)
                    return entry;
            }
        }
        return nullptr;
    }

    // The tray state and the host are declared before _controller. Members are destroyed in
    // reverse order, so both are still there while the controller and its tray go away.
    FakeTray::State tray;
    RecordingHost host;

private:
    std::unique_ptr<StatusBarItemController> _controller;
};

int ownZorqcode(AccountConnection* account)
{
    const auto status = account->selfContact()->status();
    // -1 stands for no status at all, which keeps it apart from 0, the offline code.
    return status ? status->zorqcode() : -1;
}

// The text a recording client notes when a status is sent to it. For zorqcode 2 it is "status:2:",
// then the uri of the standard status, then ":-1:persistent=1".
QString statusCall(int zorqcode)
{
    return QStringLiteral("status:%1:%2:-1:persistent=1")
        .arg(zorqcode)
        .arg(AgentContactStatus::standardStatusForZorqCode(zorqcode, 0)->uri());
}

// One choice in the menu for two accounts: the states they start in, the entry picked, and what
// each client, the host and the stored statuses must show afterwards. A stored value of -1 means
// that status is not checked.
struct ChoiceCase {
    std::string name;
    ConnectionState mainState;
    ConnectionState secondState;
    int account;  // -1: the top of the menu, else the account's position
    int zorqcode;
    QStringList mainCalls;
    QStringList secondCalls;
    QStringList hostCalls;
    int mainStored;  // the own status stored, -1 for none
    int secondStored;
    // The clients may stop, but neither starts: their calls are not compared.
    bool onlyNoStart = false;
};

// GoogleTest finds this by the argument's type and prints the name in messages, where it would
// otherwise dump the bytes of the struct.
void PrintTo(const ChoiceCase& c, std::ostream* os)
{
    *os << c.name;
}

class StatusBarChoiceTest : public StatusBarItemTest, public testing::WithParamInterface<ChoiceCase> {};

TEST_P(StatusBarChoiceTest, AppliesOrStoresAndStarts)
{
    const ChoiceCase& c = GetParam();
    apptest::RecordingManager& app = startedManager({QStringLiteral("1_0"), QStringLiteral("2_0")});
    ASSERT_EQ(app.accountConnections().size(), 2);
    AccountConnection* main = app.accountConnections()[0];
    AccountConnection* second = app.accountConnections()[1];
    // The expected calls are written for the first account being the main one, as only its start
    // goes through the host.
    ASSERT_TRUE(main->isMainConnection());
    // The states are reached before the item is shown, so the menu is built over accounts already
    // in them.
    client(main).reach(c.mainState);
    client(second).reach(c.secondState);
    controller().showStatusItem(true);
    // Reaching the states and showing the item may leave calls of their own. Clearing the lists
    // here means that only those caused by the trigger are compared.
    client(main).calls.clear();
    client(second).calls.clear();

    QAction* entry = c.account < 0 ? topEntry(c.zorqcode) : accountEntry(c.account, c.zorqcode);
    ASSERT_NE(entry, nullptr);
    entry->trigger();

    // For these cases only the absence of a start matters, so other calls such as a stop do not
    // fail the test.
    if (c.onlyNoStart) {
        EXPECT_FALSE(client(main).calls.contains(QStringLiteral("start")));
        EXPECT_FALSE(client(second).calls.contains(QStringLiteral("start")));
    } else {
        EXPECT_EQ(client(main).calls, c.mainCalls);
        EXPECT_EQ(client(second).calls, c.secondCalls);
    }
    EXPECT_EQ(host.calls, c.hostCalls);
    if (c.mainStored >= 0) {
        EXPECT_EQ(ownZorqcode(main), c.mainStored);
    }
    if (c.secondStored >= 0) {
        EXPECT_EQ(ownZorqcode(second), c.secondStored);
    }
}

using enum ConnectionState;

// The fields follow the order in ChoiceCase. A started secondary account shows as "start" in its
// own list, but the main one shows as "beginWork" in the host's: in DndAtTopWithOneFailed the main
// client gets no call, the host gets beginWork and 3 is stored, while the online second account is
// sent 3 directly. The names become part of the test names, so they must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Choices, StatusBarChoiceTest,
    testing::Values(
        // Away at the top with one account offline: the online one is told, the other stores it and starts.
        ChoiceCase{"AwayAtTopWithOneOffline", kStateOnline, kStateIdle, -1, 2, {statusCall(2)}, {"start"}, {}, -1, 2},
        // All online: every account changes at once.
        ChoiceCase{"AwayAtTopAllOnline", kStateOnline, kStateOnline, -1, 2, {statusCall(2)}, {statusCall(2)}, {}, -1, -1},
        // A failed account also counts as one to start; the main one starts through the delegate.
        ChoiceCase{"DndAtTopWithOneFailed", kStateFailed, kStateOnline, -1, 3, {}, {statusCall(3)}, {"beginWork"}, 3, -1},
        // Offline at the top never starts anything.
        ChoiceCase{"OfflineAtTopWithOneIdle", kStateOnline, kStateIdle, -1, 0, {}, {}, {}, -1, -1, true},
        // A status in an idle secondary account's submenu: stored, and only that account starts.
        ChoiceCase{"StatusOfIdleSecondary", kStateOnline, kStateIdle, 1, 3, {}, {"start"}, {}, -1, 3},
        // The main account idle: stored, and the delegate begins work.
        ChoiceCase{"StatusOfIdleMain", kStateIdle, kStateOnline, 0, 2, {}, {}, {"beginWork"}, 2, -1},
        // An online account's submenu changes that account only.
        ChoiceCase{"StatusOfOnlineSecondary", kStateOnline, kStateOnline, 1, 2, {}, {statusCall(2)}, {}, -1, -1}),
    [](const testing::TestParamInfo<ChoiceCase>& info) { return info.param.name; });

TEST_F(StatusBarItemTest, IconByStatus)
{
    const struct {
        int zorqcode;
        const char* image;
    } cases[] = {
        {0, "status-offline-for-menu-bar.png"},   {1, "status-online-for-menu-bar.png"},
        {2, "status-away-for-menu-bar.png"},      {3, "status-dnd-for-menu-bar.png"},
        {5, "status-invisible-for-menu-bar.png"}, {6, "status-online-for-menu-bar.png"},
    };
    // Codes 1 and 6 share the online image; the other codes listed have one each.
    for (const auto& c : cases)
        EXPECT_EQ(StatusBarItemController::statusImageName(c.zorqcode), QString::fromLatin1(c.image)) << c.zorqcode;
    // Every icon is in the bundle.
    for (const auto& c : cases)
        EXPECT_FALSE(Zorq::ImageNamed(QString::fromLatin1(c.image)).isNull()) << c.image;

    startedManager();
    controller().showStatusItem(true);
    // No status was chosen and the recording client reports offline, so that is the icon to start
    // with.
    EXPECT_EQ(tray.icon, QStringLiteral("status-offline-for-menu-bar.png"));
}

TEST_F(StatusBarItemTest, ShowsOnceAndOnlyWithAMainAccount)
{
    manager();  // no account yet
    controller().showStatusItem(true);
    EXPECT_FALSE(controller().isShown());
    // Without a main account the factory must not even be called, so the count is checked as well
    // as isShown().
    EXPECT_EQ(tray.made, 0);

    startedManager();
    controller().showStatusItem(true);
    // The second call must find the item already there. Building another tray would raise made to
    // 2.
    controller().showStatusItem(true);
    EXPECT_EQ(tray.made, 1);
    EXPECT_TRUE(tray.shown);
    EXPECT_EQ(tray.menu, controller().statusBarMenu());
    EXPECT_EQ(controller().onlineStatusMenuItem()->menu(), chooser().menu());

    controller().showStatusItem(false);
    EXPECT_FALSE(tray.shown);
    // Hiding drops the status chooser and takes its menu off the menu item. chooser() must not be
    // used from here on, since it would dereference null.
    EXPECT_EQ(controller().onlineStatusButtonManager(), nullptr);
    EXPECT_EQ(controller().onlineStatusMenuItem()->menu(), nullptr);
}

TEST_F(StatusBarItemTest, OpeningTheMenusSetsCaptionsAndChecksEachAccountsStatus)
{
    startedManager({QStringLiteral("1_0"), QStringLiteral("2_0")});
    controller().showStatusItem(true);
    QMenu& menu = *controller().statusBarMenu();
    // A wrong caption is planted first, to prove that opening the menu sets the texts anew and
    // does not just keep those from its creation.
    controller().showAppMenuItem()->setText(QStringLiteral("stale"));
    // Emitting the signal runs what opening the menu would run, without putting a popup on the
    // screen.
    emit menu.aboutToShow();
    const QList<QAction*> items = menu.actions();
    // The captions are numbered without the separators at 2, 4 and 6: position 3, for example, is
    // the third caption, StatusBarMenuItem3.
    const int positions[] = {0, 1, 3, 5, 7};
    for (int n = 0; n < 5; ++n)
        EXPECT_EQ(items[positions[n]]->text(), Zorq::loc(QStringLiteral("StatusBarMenuItem%1").arg(n + 1)));
    EXPECT_TRUE(items[2]->isSeparator() && items[4]->isSeparator() && items[6]->isSeparator());

    // The recording clients report offline: that entry alone is checked in each submenu.
    emit chooser().menu()->aboutToShow();
    for (int k : {0, 1}) {
        QAction* offline = accountEntry(k, 0);
        ASSERT_NE(offline, nullptr);
        EXPECT_TRUE(offline->isChecked()) << k;
        EXPECT_FALSE(accountEntry(k, 1)->isChecked()) << k;
    }
    // Both accounts are offline, so the entry for all of them at the top is checked too.
    EXPECT_TRUE(topEntry(0)->isChecked());

    // "My statuses…", last in an account's submenu, asks for that account's editor.
    for (QAction* item : chooser().menu()->actions()) {
        // Only the submenu tagged with position 1 is triggered, so the host must be asked once,
        // with the id of the second account.
        if (item->menu() && item->data().toInt() == (1 | OnlineStatusButtonManager::kAccountTagMark))
            item->menu()->actions().last()->trigger();
    }
    EXPECT_EQ(host.calls, QStringList{"statuses " + manager().accountConnections()[1]->accountConnectionId()});
}

TEST_F(StatusBarItemTest, ShowHideAndTheUnreadToolTip)
{
    startedManager();
    controller().showStatusItem(true);
    controller().hideAppMenuItem()->trigger();
    controller().showAppMenuItem()->trigger();
    // The order counts: the flush has to come after the hide and before the application is shown
    // again.
    EXPECT_EQ(host.calls, (QStringList{"hide", "flush", "show"}));
    EXPECT_EQ(controller().showAppMenuItem()->text(), Zorq::loc(QStringLiteral("ShowAppMenuItemCaption")));

    const QString title = Zorq::loc(QStringLiteral("ApplicationTitle"));
    // With nothing unread the tool tip is the bare title. The number is added after a colon, and a
    // null badge must bring back exactly this text.
    EXPECT_EQ(tray.toolTip, title);
    controller().setUnreadBadge(QStringLiteral("3"));
    EXPECT_TRUE(tray.toolTip.startsWith(title));
    EXPECT_TRUE(tray.toolTip.contains(QStringLiteral(": 3"))) << tray.toolTip.toStdString();
    controller().setUnreadBadge(QString());
    EXPECT_EQ(tray.toolTip, title);
}

TEST_F(StatusBarItemTest, FailedMainConnectionShowsOffline)
{
    startedManager();
    controller().showStatusItem(true);
    AccountConnection* main = manager().mainAccountConnection();
    chooser().setCurrentOnlineStatus(AgentContactStatus::standardStatusForZorqCode(2, 0));
    // Makes sure the chooser has really left offline, so that the 0 expected after the failure is
    // a change and not the starting value.
    EXPECT_EQ(chooser().shownTag(), 2);
    client(main).reach(ConnectionState::kStateFailed);
    EXPECT_EQ(chooser().shownTag(), 0);
    EXPECT_EQ(tray.icon, QStringLiteral("status-offline-for-menu-bar.png"));
}

}  // namespace
