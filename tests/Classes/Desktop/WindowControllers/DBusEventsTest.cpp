// The delegate against dbusmock's notification server, screen saver and
// logind on private buses: what reaches the server, and what the accounts do
// when the session's state changes.
#include "DelegateTestSupport.h"
#include "PrivateBus.h"

#include "Classes/Desktop/ViewControllers/IndependentChatManagerViewController.h"
#include "Classes/Desktop/WindowControllers/DesktopNotificationsController.h"
#include "Classes/Desktop/WindowControllers/SystemEventsHandler.h"
#include "Classes/Desktop/WindowControllers/MainWindowLayout.h"
#include "Classes/Desktop/WindowControllers/AccountEvents.h"
#include "CoreLogic/ApplicationManager.h"

#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/AccountCounters.h"
#include "CoreLogic/DataModel/AgentChatMessage.h"
#include "CoreLogic/DataModel/AgentContact.h"
#include "CoreLogic/DataModel/AgentContactStatus.h"
#include "support/TestSupport.h"

#include <QDBusArgument>
#include <QTest>

namespace wintest {
namespace {

using accounttest::incomingMessage;
using accounttest::makeContact;
using accounttest::makeList;

const QString kNotifications = QStringLiteral("org.freedesktop.Notifications");
const QString kNotificationsPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kLogin = QStringLiteral("org.freedesktop.login1");
const QString kLoginPath = QStringLiteral("/org/freedesktop/login1");
const QString kMock = QStringLiteral("org.freedesktop.DBus.Mock");

// The parts of a Notify call the tests look at. A replacesId of 0 asks for a new notice, any other
// value replaces the one with that id.
struct Notice {
    uint replacesId;
    QString summary;
    QString body;
};

// Runs the delegate against a mock notification server on a private bus. The server's log of
// Notify calls is what the tests read back.
class DBusNotificationsTest : public DelegateFixture {
protected:
    void SetUp() override
    {
        // Without the tools the test is skipped, not failed. Skipping in SetUp also keeps the test
        // body from running.
        if (!PrivateBus::toolsPresent())
            GTEST_SKIP() << "dbus-daemon or python3-dbusmock missing";
        ASSERT_TRUE(bus.startTemplate(QStringLiteral("notification_daemon"), kNotifications));
        // The template's CloseNotification takes a signed id; the protocol's is unsigned.
        bus.call(kNotifications, kNotificationsPath, kMock, QStringLiteral("AddMethod"),
                 {kNotifications, QStringLiteral("CloseNotification"), QStringLiteral("u"), QString(),
                  QStringLiteral("self.EmitSignal('', 'NotificationClosed', 'uu', [args[0], 3])")});
        // The address has to be known before the launch, because the delegate connects to the
        // server while starting.
        notificationBusAddress = bus.address();
        KelvorMacOSAppDelegate& d = launched({false}, true);
        // All kinds of notices are allowed except the one with bit 0x40, which is for conference
        // messages. One test relies on this, another sets the bit again.
        d.manager().dataHolder().setAllowedNotifications(0xFFFFFFFF & ~0x40u);
        Zorq::AgentContact anna = makeContact(kAnna);
        anna.setNickname(QStringLiteral("Anna"));
        list = makeList({anna});
        d.manager().mainAccountConnection()->setContactList(&list);
    }

    // The contact in the list is handed out, not a copy. The list must hold kAnna, as the result
    // is dereferenced unchecked.
    Zorq::AgentContact& anna() { return *list.findContact(kAnna); }
    // The account files a message: the delegate hears of it as it does from a session.
    void receive(const QString& text, int64_t unread, uint32_t flags = 0)
    {
        AccountConnection* main = delegate().manager().mainAccountConnection();
        // The counter is written before the message is announced, since the notice takes its
        // number from it: with 2 unread, the body begins with "2 new messages".
        main->counters().write(kAnna, &ContactCounters::unreadChat, unread);
        std::unique_ptr<Zorq::AgentChatMessage> m = incomingMessage(*main, anna(), text, flags);
        delegate().manager().onChatMessageCame(main, &anna(), m.get());
        delegate().manager().onChatMessageProcessed(main, &anna(), m.get());
        // The test clock moves only by hand. At 0.01 s per message, a burst of 150 takes 1.5 s of
        // it.
        clock.advance(0.01);
    }
    // Each call asks the mock for its whole log, so the result grows during a test and indexes
    // stay valid.
    std::vector<Notice> notices()
    {
        std::vector<Notice> out;
        // The arguments of Notify by position: 1 is the id to replace, 3 the summary and 4 the
        // body. A missing argument gives an empty value instead of a crash.
        for (const QVariantList& args : bus.methodCalls(kNotifications, kNotificationsPath, QStringLiteral("Notify")))
            out.push_back({args.value(1).toUInt(), args.value(3).toString(), args.value(4).toString()});
        return out;
    }

    PrivateBus bus;
    Zorq::AgentContactList list;
};

// Posts go out without waiting for the server; each arrives once the event loop runs.
TEST_F(DBusNotificationsTest, MessagesBurstsAndStatusNoticesReachTheServer)
{
    KelvorMacOSAppDelegate& d = delegate();
    // Waits until at least this many notices are there, then 100 ms more, and then wants the exact
    // number. The extra wait is what reveals a notice too many. The comma gives qWait, which
    // returns nothing, a value for the condition.
    const auto settled = [&](size_t count) {
        return zztest::waitFor([&] { return notices().size() >= count; }, kWaitMs) && (QTest::qWait(100), true) &&
               notices().size() == count;
    };
    // Launch holds message notices back for 3 s: only the latest per contact shows.
    receive(QStringLiteral("held one"), 1);
    receive(QStringLiteral("held two"), 2);
    // This waits in real time for a notice that must not come. The test clock stands at 0.02 s,
    // far from the end of the hold.
    QTest::qWait(100);
    EXPECT_TRUE(notices().empty());
    // Moving the test clock past the hold releases the notice without a real wait of three
    // seconds.
    clock.advance(3.0);
    ASSERT_TRUE(settled(1));
    EXPECT_EQ(notices()[0].body, QStringLiteral("2 new messages\nheld two"));
    EXPECT_EQ(notices()[0].summary, QStringLiteral("Anna"));
    EXPECT_EQ(notices()[0].replacesId, 0u);

    // A burst of 150 from one contact: the notice on screen is replaced, never
    // multiplied, and the posts made while the server answered fold into one.
    for (int k = 1; k <= 150; ++k)
        receive(QStringLiteral("m%1").arg(k), 2 + k);
    // The last message is awaited, not a number of notices, as how many are folded together
    // depends on how fast the server answers.
    ASSERT_TRUE(zztest::waitFor([&] { return notices().back().body.endsWith(QStringLiteral("m150")); }, kWaitMs));
    const std::vector<Notice> all = notices();
    // The first notice is the held one from above and does not belong to the burst.
    const std::vector<Notice> burst(all.begin() + 1, all.end());
    EXPECT_LE(burst.size(), 3u);
    // The server gave the first notice the id 1, and each post of the burst has to name it.
    for (const Notice& n : burst)
        EXPECT_EQ(n.replacesId, 1u);
    // The counter ran from 3 to 2 + 150 = 152, and the last post must carry the final number
    // together with the final text.
    EXPECT_EQ(burst.back().body, QStringLiteral("152 new messages\nm150"));

    // Texts are cut to 50 characters, the ellipsis included.
    receive(QString(80, u'y'), 1);
    ASSERT_TRUE(zztest::waitFor([&] { return notices().back().body.startsWith(u'y'); }, kWaitMs));
    // 49 letters and the ellipsis make 50. With one unread message there is no line with a number,
    // so the body starts with the text itself.
    EXPECT_EQ(notices().back().body, QString(49, u'y') + QChar(0x2026));

    // A conference message without its bit shows nothing.
    const size_t before = notices().size();
    // The flag 0x400000 marks the message as one from a conference, whose notices SetUp has
    // switched off.
    receive(QStringLiteral("conference"), 1, 0x400000);
    QTest::qWait(100);
    EXPECT_EQ(notices().size(), before);

    // Notices about status changes are held back after the launch, so they have to be let through
    // before the two calls below can show anything.
    d.events().setIgnoreStatusChangeNotifications(false);
    d.manager().notifyOnContactBecameOnline(anna());
    ASSERT_TRUE(settled(before + 1));
    d.manager().notifyOnContactOnlineStatusChanged(anna());
    ASSERT_TRUE(settled(before + 2));
    // The first status notice is new, and the second takes the place of an earlier one, so a
    // contact's changes do not pile up on screen.
    EXPECT_EQ(notices()[before].replacesId, 0u);
    EXPECT_NE(notices()[before + 1].replacesId, 0u);
}

TEST_F(DBusNotificationsTest, ClickSelectsTheContactsChatAndPeerTextsArriveEscaped)
{
    KelvorMacOSAppDelegate& d = delegate();
    // Ends the hold after the launch, so the notice goes out without moving the test clock.
    d.events().setWaitForAllOfflineMessages(false);
    d.manager().dataHolder().setAllowedNotifications(0xFFFFFFFF);
    // The name holds markup and an ampersand, so the test covers the sender's name as well as the
    // message text.
    auto member = makeContact(QStringLiteral("eve@zorq.test"));
    member.setNickname(QStringLiteral("<img src=x>&Eve"));
    AccountConnection* main = d.manager().mainAccountConnection();
    main->counters().write(kAnna, &ContactCounters::unreadChat, 1);
    std::unique_ptr<Zorq::AgentChatMessage> m = incomingMessage(*main, anna(), QStringLiteral("<b>hi</b>"), 0x400000);
    // The message gets a pointer to the member, which is declared first and so outlives the
    // message.
    m->setConferenceMember(&member);
    d.manager().onChatMessageProcessed(main, &anna(), m.get());
    ASSERT_TRUE(zztest::waitFor([&] { return notices().size() == 1u; }, kWaitMs));
    // The server announces body markup: nothing of the peer's becomes markup.
    EXPECT_EQ(notices()[0].body, QStringLiteral("&lt;img src=x&gt;&amp;Eve: &lt;b&gt;hi&lt;/b&gt;"));

    const std::vector<QVariantList> calls = bus.methodCalls(kNotifications, kNotificationsPath, QStringLiteral("Notify"));
    // No chat is open before the click, so the one found afterwards can only come from it.
    EXPECT_TRUE(d.mainWindow().chatManagerViewController()->openedChatsContactIds().isEmpty());
    // The click is played by the server: 1 is the id of the only notice posted, and "default" is
    // the action for a click on the notice itself.
    bus.emitSignal(kNotifications, kNotificationsPath, kNotifications, QStringLiteral("ActionInvoked"),
                   QStringLiteral("us"), {QVariant::fromValue(uint(1)), QStringLiteral("default")});
    EXPECT_TRUE(zztest::waitFor([&] { return !d.mainWindow().chatManagerViewController()->openedChatsContactIds().isEmpty(); },
                                kWaitMs));
    EXPECT_EQ(d.mainWindow().chatManagerViewController()->openedChatsContactIds(), QStringList{kAnna});
    ASSERT_NE(d.mainWindow().chatManagerViewController()->selectedDialog(), nullptr);
    EXPECT_EQ(IndependentChatManagerViewController::contactIdOfDialog(*d.mainWindow().chatManagerViewController()->selectedDialog()),
              kAnna);
    // Nothing may be left waiting to be posted once the notice has been shown and clicked.
    EXPECT_EQ(d.events().notificationsController()->queuedRecordCount(), 0);
}

// The session's screen saver and logind on two private buses.
class DBusSystemEventsTest : public DelegateFixture {
protected:
    void SetUp() override
    {
        if (!PrivateBus::toolsPresent())
            GTEST_SKIP() << "dbus-daemon or python3-dbusmock missing";
        ASSERT_TRUE(session.startTemplate(QStringLiteral("gnome_screensaver"), QStringLiteral("org.gnome.ScreenSaver")));
        ASSERT_TRUE(system.startTemplate(QStringLiteral("logind"), kLogin, true));
        // The mock starts without sessions. This one, c1, is the session whose object lock()
        // addresses.
        system.call(kLogin, kLoginPath, kMock, QStringLiteral("AddSession"),
                    {QStringLiteral("c1"), QStringLiteral("seat0"), QVariant::fromValue(uint(1000)),
                     QStringLiteral("user"), true});
        // Both addresses are set before the launch, since the delegate starts listening to the
        // buses, and takes its sleep delay, while starting.
        systemEventBuses = Platform::DBusSystemEventsSettings{session.address(), system.address()};
        KelvorMacOSAppDelegate& d = launched({false}, true);
        choose(5);  // invisible
        // The state is written straight into the client and not reached step by step, which leaves
        // the list of recorded calls empty.
        mainClientOf(d).state = ConnectionState::kStateOnline;
    }
    void choose(int code)
    {
        // The status is set on the account's own contact and on the client, so both agree on what
        // the user chose. Clearing the calls afterwards leaves only what the session events cause.
        const auto status = AgentContactStatus::standardStatusForZorqCode(code, 0);
        delegate().manager().mainAccountConnection()->selfContact()->setStatus(status);
        mainClientOf(delegate()).status = status;
        mainClientOf(delegate()).calls.clear();
    }
    // Reads the status the client was last given; -1 means it has none.
    int current() { return mainClientOf(delegate()).status ? mainClientOf(delegate()).status->zorqcode() : -1; }
    void saver(bool active)
    {
        session.call(QStringLiteral("org.gnome.ScreenSaver"), QStringLiteral("/org/gnome/ScreenSaver"),
                     QStringLiteral("org.gnome.ScreenSaver"), QStringLiteral("SetActive"), {active});
    }
    void lock(bool locked)
    {
        system.call(kLogin, QStringLiteral("/org/freedesktop/login1/session/c1"),
                    QStringLiteral("org.freedesktop.login1.Session"), locked ? QStringLiteral("Lock") : QStringLiteral("Unlock"));
    }
    bool waitFor(const std::function<bool()>& condition) { return zztest::waitFor(condition, kWaitMs); }
    // Counts the delays and blocks logind knows of, by asking it. A failed call gives -1, which no
    // check takes for "none left".
    int inhibitors()
    {
        const QVariantList reply = system.call(kLogin, kLoginPath, QStringLiteral("org.freedesktop.login1.Manager"),
                                               QStringLiteral("ListInhibitors"));
        if (reply.isEmpty())
            return -1;
        const QDBusArgument arg = reply.first().value<QDBusArgument>();
        int count = 0;
        arg.beginArray();
        while (!arg.atEnd()) {
            QString what, who, why, mode;
            uint uid = 0, pid = 0;
            arg.beginStructure();
            // Only the number is wanted, but each entry has to be read in full and in this order:
            // four strings, then two unsigned numbers.
            arg >> what >> who >> why >> mode >> uid >> pid;
            arg.endStructure();
            ++count;
        }
        arg.endArray();
        return count;
    }

    PrivateBus session;
    PrivateBus system;
};

TEST_F(DBusSystemEventsTest, SaverAndLockHoldTheAwayUntilBothEnd)
{
    KelvorMacOSAppDelegate& d = delegate();
    // SetUp leaves the account invisible. The away rule is tested from online, the status that
    // must return at the end.
    choose(1);
    // Lock and unlock within a second change nothing.
    lock(true);
    // The lock is noticed once connecting has been paused, and the unlock once it runs again.
    // Waiting for both makes sure that each signal has arrived before the next is sent.
    ASSERT_TRUE(waitFor([&] { return !d.manager().connecting().isActive(); }));
    lock(false);
    ASSERT_TRUE(waitFor([&] { return d.manager().connecting().isActive(); }));
    // The clock goes past the second after which a lock would count, so an away that was still
    // pending would show now.
    clock.advance(1.5);
    EXPECT_EQ(current(), 1);

    saver(true);
    // Unlike a short lock, the screen saver sets the away, code 2, without the test clock being
    // moved.
    ASSERT_TRUE(waitFor([&] { return current() == 2; }));
    lock(true);
    // Either sign proves that the lock has arrived. It must be known before the saver ends, or the
    // end would bring the status back.
    ASSERT_TRUE(waitFor([&] { return d.systemEvents().isLockTimerPending() || !d.manager().connecting().isActive(); }));
    saver(false);
    // The end of the saver gets time to arrive. The status has to stay away, because the lock
    // still holds it.
    QTest::qWait(200);
    EXPECT_EQ(current(), 2);
    // With the second reason gone, the chosen status returns.
    lock(false);
    ASSERT_TRUE(waitFor([&] { return current() == 1; }));
}

TEST_F(DBusSystemEventsTest, SleepGoesOfflineBeforeLettingGoAndWakeRestoresTheChosenStatus)
{
    KelvorMacOSAppDelegate& d = delegate();
    ASSERT_EQ(inhibitors(), 1);  // the delay taken at start
    apptest::RecordingClient& client = mainClientOf(d);
    // The signal with true announces the sleep, and the same signal with false, further down, the
    // waking.
    system.emitSignal(kLogin, kLoginPath, QStringLiteral("org.freedesktop.login1.Manager"),
                      QStringLiteral("PrepareForSleep"), QStringLiteral("b"), {true});
    ASSERT_TRUE(waitFor([&] { return d.systemEvents().isSleeping(); }));
    // For a list, startsWith looks at the first entry: going offline must be the very first call,
    // before the connection is stopped. It is not persistent, so the user's choice survives the
    // sleep.
    EXPECT_TRUE(client.calls.startsWith(QStringLiteral("status:0::-1:persistent=0"))) << client.calls.join(u',').toStdString();
    EXPECT_TRUE(client.calls.contains(QStringLiteral("stop:push=0")));
    // The delay is given back only after the account has gone offline. Until then logind holds the
    // sleep, up to its own limit.
    EXPECT_TRUE(waitFor([&] { return inhibitors() == 0; }));

    // Cleared so that the status found below is known to come from the waking.
    client.calls.clear();
    system.emitSignal(kLogin, kLoginPath, QStringLiteral("org.freedesktop.login1.Manager"),
                      QStringLiteral("PrepareForSleep"), QStringLiteral("b"), {false});
    ASSERT_TRUE(waitFor([&] { return !d.systemEvents().isSleeping(); }));
    // Code 5 is the invisible status chosen in SetUp: waking restores that choice and does not
    // simply go online.
    EXPECT_TRUE(client.calls.contains(QStringLiteral("status:5::-1:persistent=0"))) << client.calls.join(u',').toStdString();
    EXPECT_TRUE(d.manager().connecting().autoStartCommunication());
    EXPECT_EQ(inhibitors(), 1);  // ready for the next sleep
}

}  // namespace
}  // namespace wintest
