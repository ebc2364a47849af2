// The application's tray item over a fake tray: shown with the members and
// hidden with them, the unread count in its tool tip, hiding and showing the
// application; and the custom statuses editor opened through the window
// table, whose saved edit of the current custom status reaches the
// own-protocol test server.
#include "DelegateTestSupport.h"
#include "QebTestSupport.h"

#include "Classes/Desktop/ViewControllers/ContactListHeaderCellViewController.h"
#include "Classes/Desktop/ViewControllers/ContactListHeaderViewController.h"
#include "Classes/Desktop/ViewControllers/IndependentContactListViewController.h"
#include "Classes/Desktop/Views/OnlineStatusButtonManager.h"
#include "Classes/Desktop/WindowControllers/AccountEvents.h"
#include "Classes/Desktop/WindowControllers/AccountWindowController.h"
#include "Classes/Desktop/WindowControllers/Statuses/CustomStatusViewController.h"
#include "Classes/Desktop/WindowControllers/Statuses/CustomStatusesWindowController.h"
#include "Classes/Desktop/WindowControllers/Statuses/StatusBarItemController.h"
#include "Classes/Desktop/WindowControllers/TrayItem.h"
#include "Classes/Desktop/WindowControllers/MainWindowLayout.h"
#include "Classes/Desktop/WindowControllers/AccountWindows.h"
#include "CoreLogic/ApplicationManager.h"

#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/AccountCounters.h"
#include "CoreLogic/AccountOwnContact.h"
#include "CoreLogic/AgentDataHolder.h"
#include "CoreLogic/DataModel/AgentContactInfo.h"
#include "CoreLogic/DataModel/AgentContactStatus.h"
#include "CoreLogic/DataModel/CustomOnlineStatusItemInfo.h"
#include "CoreLogic/DataModel/ZorqString.h"
#include "CoreLogic/QebCommunicationManager.h"
#include "CoreLogic/QebCommunicationManagerSettings.h"
#include "ImClient/VeskServer.h"
#include "support/TestSupport.h"

#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QJsonDocument>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <functional>

namespace {

using wintest::DelegateFixture;
using wintest::Layout;

using wintest::kWaitMs;

// Stands in for the desktop's tray and writes what it is told into a State the test owns. The test
// can so still read the State once the controller has dropped the tray, as it does after
// applicationWillTerminate(). Only a reference is kept, so the State must outlive the tray.
struct FakeTray final : StatusTray {
    struct State {
        QString toolTip;
        bool shown = false;
        bool available = true;
        // The tray made last, set by the constructor, so that a test can play a click on it. It is
        // not cleared when that tray dies: use it only while the controller lives.
        StatusTray* item = nullptr;
        // "title|text" of the item's messages.
        QStringList messages;
    };
    explicit FakeTray(State& state) : state(state) { state.item = this; }
    void setIcon(const QString&) override {}
    void setToolTip(const QString& text) override { state.toolTip = text; }
    void setMenu(QMenu*) override {}
    void show() override { state.shown = true; }
    void hide() override { state.shown = false; }
    bool isAvailable() const override { return state.available; }
    // The title and text are joined with a bar, so a test can pin the whole title by checking for
    // "title|" at the start.
    bool showMessage(const QString& title, const QString& text) override
    {
        state.messages << title + u'|' + text;
        return true;
    }
    State& state;
};

// Launches the application with the fake tray in place of the desktop's, all its state landing in
// the one member below.
class StatusBarDelegateTest : public DelegateFixture {
protected:
    // The default settings are shared by the whole process. Clearing them in the destructor also
    // covers a test that an ASSERT ended early; otherwise the next test would inherit ports of a
    // server that is gone.
    ~StatusBarDelegateTest() override { QebCommunicationManager::setDefaultSettings({}); }

    // The factory has to be set before launched(), since the tests expect the item to exist once
    // the launch is over. It captures the fixture, so a tray made later writes to the same State.
    KelvorMacOSAppDelegate& launchedWithTray(bool withLogin = true)
    {
        delegate().trayItem().setTrayFactory([this] { return std::make_unique<FakeTray>(tray); });
        return launched(Layout{}, withLogin);
    }

    FakeTray::State tray;
};

TEST_F(StatusBarDelegateTest, TrayLivesWithTheMembersAndShowsTheUnreadCount)
{
    KelvorMacOSAppDelegate& d = launchedWithTray();
    StatusBarItemController* controller = d.trayItem().controller();
    ASSERT_NE(controller, nullptr);
    EXPECT_TRUE(tray.shown);
    // With nothing unread the tool tip is the bare title, with no number after it.
    EXPECT_EQ(tray.toolTip, Zorq::loc(QStringLiteral("ApplicationTitle")));

    AccountConnection* main = d.manager().mainAccountConnection();
    Zorq::AgentContactList list = accounttest::makeList({accounttest::makeContact(QStringLiteral("c@zorq.test"))});
    main->setContactList(&list);
    // The contact's raw counter is set to 2, yet the tool tip below must end in ": 1", so the
    // number shown is not the raw message counter. The write comes first because the update call
    // on the next line works from it.
    main->counters().write(QStringLiteral("c@zorq.test"), &ContactCounters::unreadChat, 2);
    main->counters().updateContactUnreadChatMessages(QStringLiteral("c@zorq.test"));
    EXPECT_TRUE(tray.toolTip.endsWith(QStringLiteral(": 1"))) << tray.toolTip.toStdString();

    // Hide takes every window away until show brings the main window back.
    d.mainWindow().window()->show();
    // Triggering the action takes the same path as a click in the menu. The window and the stored
    // hidden flag are checked together, since one could change without the other.
    controller->hideAppMenuItem()->trigger();
    EXPECT_FALSE(d.mainWindow().window()->isVisible());
    EXPECT_TRUE(d.manager().dataHolder().isApplicationHidden());
    controller->showAppMenuItem()->trigger();
    EXPECT_TRUE(d.mainWindow().window()->isVisible());
    EXPECT_FALSE(d.manager().dataHolder().isApplicationHidden());

    // A minimized window comes back from Show and from a left click on the item.
    for (const auto& show : std::vector<std::function<void()>>{[&] { controller->showAppMenuItem()->trigger(); },
                                                               [&] { tray.item->activated(); }}) {
        // Each round minimizes the window again, so the second route does not profit from the
        // first. Qt counts a minimized window as visible, which is why isMinimized() is checked as
        // well as isVisible().
        d.mainWindow().window()->showMinimized();
        ASSERT_TRUE(d.mainWindow().window()->isMinimized());
        show();
        EXPECT_FALSE(d.mainWindow().window()->isMinimized());
        EXPECT_TRUE(d.mainWindow().window()->isVisible());
    }

    // From here on the local controller pointer must not be used: the tray item has let its
    // controller go.
    d.applicationWillTerminate();
    EXPECT_FALSE(tray.shown);
    EXPECT_EQ(d.trayItem().controller(), nullptr);
}

// A birthday reminder that comes up below the window the user works in
// reaches the user: as a desktop notice, else (no notification server) as
// the tray item's message; with no tray either the reminder itself stays up,
// brought in front.
TEST_F(StatusBarDelegateTest, ABirthdayReminderBelowTheUsersWindowReachesTheUser)
{
    // The two flags say which ways of telling the user exist; the two numbers are how many desktop
    // notices and tray messages must come of it. With no server but a tray, the expected result is
    // 0 notices and 1 message.
    struct Case {
        const char* name;
        bool server;
        bool tray;
        int notices;
        int messages;
    };
    for (const Case& c :
         {Case{"notice", true, true, 1, 0}, Case{"tray", false, true, 0, 1}, Case{"neither", false, false, 0, 0}}) {
        SCOPED_TRACE(c.name);
        // Each row gets a new delegate. The State is cleared after that, so messages and the item
        // pointer of the last row cannot count in this one.
        resetDelegate();
        tray = {};
        tray.available = c.tray;
        // The factory belongs to the delegate just replaced, so it is set again. The tray's and
        // the server's availability are also settled before the launch.
        delegate().trayItem().setTrayFactory([this] { return std::make_unique<FakeTray>(tray); });
        bridge->running = c.server;
        KelvorMacOSAppDelegate& d = launched(Layout{}, true);
        AccountConnection* main = d.manager().mainAccountConnection();
        Zorq::AgentContact anna = accounttest::makeContact(QStringLiteral("anna@zorq.test"));
        anna.setNickname(QStringLiteral("Anna"));
        // All 32 bits are set, so no kind of notification is masked out for this contact.
        anna.setAllowedNotifications(0xFFFFFFFF);
        Zorq::AgentContactInfo profile;
        profile.setEmail(anna.getId());
        const QDate today = QDate::currentDate();
        // The day is capped at 28 because 1990 had no 29 February and QDate would be invalid. On
        // the 31st of a month the birthday is thus the 28th, which does no harm: the reminder is
        // called directly below.
        profile.setBirthday(Platform::Date::fromTimeIntervalSince1970(
            double(QDateTime(QDate(1990, today.month(), std::min(today.day(), 28)), QTime(0, 0), Qt::UTC)
                       .toSecsSinceEpoch())));
        anna.setContactInfo(&profile);
        Zorq::AgentContactList list = accounttest::makeList({anna});
        main->setContactList(&list);
        QWidget* window = d.mainWindow().window();
        window->show();
        // The main window is made the active one, so the reminder has a window to come up below.
        // Without the assertion after it, the last check of the round could pass for the wrong
        // reason.
        QApplication::setActiveWindow(window);
        ASSERT_EQ(QApplication::activeWindow(), window);

        d.events().notifyOnContactBirthDay(*list.findContact(anna.getId()));
        EXPECT_EQ(bridge->posts.size(), c.notices);
        // Fatal on purpose, as the first message is read by index below.
        ASSERT_EQ(tray.messages.size(), c.messages);
        if (c.messages) {
            EXPECT_TRUE(tray.messages[0].startsWith(Zorq::loc(QStringLiteral("BirthdayCaption")) + u'|'))
                << tray.messages[0].toStdString();
        }
        // The keyboard stays where the user was.
        EXPECT_EQ(QApplication::activeWindow(), window);
    }
}

TEST_F(StatusBarDelegateTest, SavedEditOfTheCurrentCustomStatusReachesTheServer)
{
    // The client type and the settings are in place before the launch that signs the account in.
    // The server starts before the settings are made, because they need its ports.
    QebCommunicationManager::registerClientType();
    imctest::VeskServer server;
    ASSERT_TRUE(server.start({"--login", "user@zorq.test", "--password", "pw", "--session", "ack,clist:login"}));
    QebCommunicationManager::setDefaultSettings(qebtest::testSettings(server.redirectPort(0), server.redirectPort(1)));
    KelvorMacOSAppDelegate& d = launchedWithTray();
    network.report(true);
    AccountConnection* main = d.manager().mainAccountConnection();
    ASSERT_TRUE(zztest::waitFor([&] { return main->communicationManager()->connectionState() == ConnectionState::kStateOnline; }, kWaitMs));

    // The first custom status, chosen in the header's menu, is the current status.
    OnlineStatusButtonManager& header =
        *d.mainWindow().contactListViewController()->headerViewController()->mainCellController()->onlineStatusButtonManager();
    // The first entry of an account's submenu that matches.
    const auto submenuEntry = [](OnlineStatusButtonManager& chooser, const std::function<bool(QAction*)>& matches) {
        // The menu is brought up to date before it is walked, so entries for the present account
        // and statuses are there. Only one level of submenus is searched; an action without a
        // submenu gives an empty list and is passed over.
        chooser.update();
        for (QAction* item : chooser.menu()->actions()) {
            for (QAction* entry : item->menu() ? item->menu()->actions() : QList<QAction*>()) {
                if (matches(entry))
                    return entry;
            }
        }
        // The cast gives this return the same type as the one above; a lambda without a declared
        // return type needs them to agree.
        return static_cast<QAction*>(nullptr);
    };
    QAction* custom = submenuEntry(header, [](QAction* entry) {
        return entry->data().toInt() == OnlineStatusButtonManager::kCustomStatusTagMark;
    });
    ASSERT_NE(custom, nullptr);
    const QString uri = header.representedCustomUri(custom);
    custom->trigger();
    // Reads the URI from the newest packet of this kind. Before the first packet it gives a null
    // string, so the wait below simply goes on.
    const auto lastUri = [&] {
        const std::vector<QJsonObject> packets = server.packets(0x1022);
        return packets.empty() ? QString() : packets.back().value("fields").toObject().value("spec_status_uri").toString();
    };
    ASSERT_TRUE(zztest::waitFor([&] { return lastUri() == uri; }, kWaitMs));

    // "My statuses…" in the tray item's status menu opens the editor.
    ASSERT_NE(d.trayItem().controller(), nullptr);
    QAction* myStatuses = submenuEntry(*d.trayItem().controller()->onlineStatusButtonManager(), [](QAction* entry) {
        return entry->text() == Zorq::loc(QStringLiteral("MyStatusesMenuItemTitle"));
    });
    ASSERT_NE(myStatuses, nullptr);
    myStatuses->trigger();
    AccountWindowController* opened =
        d.windows().findWindowControllerForAccount(main->accountConnectionId(), AccountWindows::kCustomStatusesWindow);
    ASSERT_NE(opened, nullptr);
    // The cast gives null if the table holds another kind of window under this name, hence the
    // check before it is used.
    auto* window = dynamic_cast<CustomStatusesWindowController*>(opened->window());
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    // Rows are made from the last status up: the first status's row is the last made.
    CustomStatusViewController& first = *window->statusesViewControllers().back();
    first.statusMessageTextField()->setText(QStringLiteral("Edited"));
    // The count is taken before the click. The edit keeps the status's URI, so waiting for
    // lastUri() again would succeed at once on the old packet.
    const size_t before = server.packets(0x1022).size();
    QTest::mouseClick(window->saveButton(), Qt::LeftButton);
    // The list is checked without waiting: saving changes the account's own contact within the
    // click, before the server hears of it. Index 0 here is the row that was last in the window.
    EXPECT_EQ(main->ownContact().customOnlineStatuses().value(0).title(), QStringLiteral("Edited"));
    ASSERT_TRUE(zztest::waitFor([&] { return server.packets(0x1022).size() > before; }, kWaitMs));
    const QJsonObject fields = server.packets(0x1022).back().value("fields").toObject();
    EXPECT_EQ(fields.value("spec_status_uri").toString(), uri);
    EXPECT_EQ(fields.value("status").toInt(), 4) << QJsonDocument(fields).toJson().toStdString();
    // The whole JSON text is searched, so the test does not depend on which field carries the
    // title.
    EXPECT_TRUE(QJsonDocument(fields).toJson().contains("Edited")) << QJsonDocument(fields).toJson().toStdString();
}

}  // namespace
