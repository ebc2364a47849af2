// The delegate's reactions to account events: sounds, chats opened in the
// background, notifications, the unread badge, the mailbox and connection errors.
#include "DelegateTestSupport.h"

#include "Classes/Desktop/ViewControllers/IndependentChatManagerViewController.h"
#include "Classes/Desktop/WindowControllers/DesktopNotificationsController.h"
#include "Classes/Desktop/WindowControllers/MainWindowLayout.h"
#include "Classes/Desktop/WindowControllers/AccountEvents.h"
#include "CoreLogic/ApplicationManager.h"

#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/AccountCounters.h"
#include "CoreLogic/SoundManager.h"
#include "CoreLogic/DataModel/AgentChatMessage.h"
#include "CoreLogic/DataModel/AgentContactInfo.h"
#include "CoreLogic/DataModel/AgentContactStatus.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDateTime>
#include <QWidget>

#include <algorithm>

namespace wintest {
namespace {

using accounttest::incomingMessage;
using accounttest::makeContact;
using accounttest::makeList;

class AccountEventsTest : public DelegateFixture {
protected:
    KelvorMacOSAppDelegate& start()
    {
        KelvorMacOSAppDelegate& d = launched({false}, true);
        list = makeList({makeContact(kAnna)});
        d.manager().mainAccountConnection()->setContactList(&list);
        return d;
    }
    Zorq::AgentContact& anna() { return *list.findContact(kAnna); }

    Zorq::AgentContactList list;
};

struct SoundCase {
    const char* name;
    uint32_t messageFlags;
    uint32_t contactFlags;
    uint32_t contactMask;
    uint32_t allowed;  // the preference's bits
    bool own;
    QList<int> sounds;
    bool chatOpened;
};

void PrintTo(const SoundCase& c, std::ostream* os)
{
    *os << c.name;
}

class MessageSoundTest : public AccountEventsTest, public testing::WithParamInterface<SoundCase> {};

TEST_P(MessageSoundTest, PlaysTheKindsSoundAndOpensTheChatOnlyWhenAllowed)
{
    const SoundCase c = GetParam();
    KelvorMacOSAppDelegate& d = start();
    d.manager().dataHolder().setAllowedNotifications(c.allowed);
    anna().setFlags(c.contactFlags);
    anna().setAllowedNotifications(c.contactMask);
    AccountConnection* main = d.manager().mainAccountConnection();
    std::unique_ptr<Zorq::AgentChatMessage> message = incomingMessage(*main, anna(), QStringLiteral("hi"), c.messageFlags);
    if (c.own)
        message->setContact(main->selfContact());

    d.manager().onChatMessageCame(main, &anna(), message.get());
    EXPECT_EQ(sounds, c.sounds);
    EXPECT_EQ(d.mainWindow().chatManagerViewController()->openedChatsContactIds().contains(kAnna), c.chatOpened);
}

constexpr uint32_t kAll = 0xFFFFFFFF;
constexpr uint32_t kConferenceMessage = 0x400000;

INSTANTIATE_TEST_SUITE_P(
    Kinds, MessageSoundTest,
    testing::Values(SoundCase{"Plain", 0, 0, kAll, kAll, false, {SoundManager::kMessageSound}, true},
                    SoundCase{"Conference", kConferenceMessage, 0x80, kAll, kAll, false,
                              {SoundManager::kConferenceMessageSound}, true},
                    SoundCase{"ConferenceWithoutItsBit", kConferenceMessage, 0x80, kAll, kAll & ~0x40u, false, {}, false},
                    SoundCase{"ContactWithoutMessageBit", 0, 0, kAll & ~0x20u, kAll, false, {}, false},
                    SoundCase{"Own", 0, 0, kAll, kAll, true, {SoundManager::kOutgoingMessageSound}, false},
                    SoundCase{"WakeUp", 0x4000, 0, kAll, kAll, false, {}, false},
                    SoundCase{"Internal", 0x1000000, 0, kAll, kAll, false, {}, false},
                    SoundCase{"AuthRequest", 0x8, 0, kAll, kAll, false, {}, false}),
    caseName<SoundCase>);

// Messages to a window out of sight open their chats on later turns of the
// event loop, one chat per turn and each once; a window in sight opens it at once.
TEST_F(AccountEventsTest, MessagesToAWindowOutOfSightOpenTheirChatsOnePerTurn)
{
    KelvorMacOSAppDelegate& d = start();
    const QString petr = QStringLiteral("petr@zorq.test");
    const QString ivan = QStringLiteral("ivan@zorq.test");
    list = makeList({makeContact(kAnna), makeContact(petr), makeContact(ivan)});
    AccountConnection* main = d.manager().mainAccountConnection();
    main->setContactList(&list);
    const auto came = [&](const QString& id) {
        Zorq::AgentContact& from = *list.findContact(id);
        const std::unique_ptr<Zorq::AgentChatMessage> message = incomingMessage(*main, from, QStringLiteral("hi"));
        d.manager().onChatMessageCame(main, &from, message.get());
    };
    const auto opened = [&] { return d.mainWindow().chatManagerViewController()->openedChatsContactIds(); };

    d.mainWindow().window()->showMinimized();
    came(kAnna);
    came(petr);
    came(kAnna);
    EXPECT_TRUE(opened().isEmpty());
    wintest::nextChatOpenTurn();
    EXPECT_EQ(opened(), QStringList{kAnna});
    wintest::nextChatOpenTurn();
    EXPECT_EQ(opened(), (QStringList{kAnna, petr}));
    wintest::nextChatOpenTurn();
    EXPECT_EQ(opened(), (QStringList{kAnna, petr}));

    d.mainWindow().window()->showNormal();
    came(ivan);
    EXPECT_EQ(opened(), (QStringList{kAnna, petr, ivan}));
}

TEST_F(AccountEventsTest, FiledMessageShowsANotificationWithTheNicknameAndTheTextCut)
{
    KelvorMacOSAppDelegate& d = start();
    d.events().setWaitForAllOfflineMessages(false);
    anna().setNickname(QStringLiteral("Anna"));
    AccountConnection* main = d.manager().mainAccountConnection();
    main->counters().write(kAnna, &ContactCounters::unreadChat, 1);
    const QString text = QString(60, u'x');
    std::unique_ptr<Zorq::AgentChatMessage> message = incomingMessage(*main, anna(), text);
    d.manager().onChatMessageProcessed(main, &anna(), message.get());
    ASSERT_EQ(bridge->posts.size(), 1);
    EXPECT_EQ(bridge->posts[0].title, QStringLiteral("Anna"));
    EXPECT_EQ(bridge->posts[0].body.size(), DesktopNotificationsController::kMessageTextLength);

    // Nothing unread (already read in the open chat): no notice.
    main->counters().write(kAnna, &ContactCounters::unreadChat, 0);
    d.manager().onChatMessageProcessed(main, &anna(), message.get());
    EXPECT_EQ(bridge->posts.size(), 1);
}

// A birthday reminder that comes up below the window the user works in
// reaches the user as a desktop notice, birthday notices turned off or not.
TEST_F(AccountEventsTest, ABirthdayReminderBelowTheUsersWindowComesAsANotice)
{
    KelvorMacOSAppDelegate& d = start();
    d.manager().dataHolder().setAllowedNotifications(kAll & ~0x400u);
    anna().setNickname(QStringLiteral("Anna"));
    anna().setAllowedNotifications(kAll);
    Zorq::AgentContactInfo profile;
    profile.setEmail(kAnna);
    const QDate today = QDate::currentDate();
    profile.setBirthday(Platform::Date::fromTimeIntervalSince1970(double(
        QDateTime(QDate(1990, today.month(), std::min(today.day(), 28)), QTime(0, 0), Qt::UTC).toSecsSinceEpoch())));
    anna().setContactInfo(&profile);
    QWidget* window = d.mainWindow().window();
    window->show();
    QApplication::setActiveWindow(window);
    ASSERT_EQ(QApplication::activeWindow(), window);

    d.events().notifyOnContactBirthDay(anna());
    ASSERT_EQ(bridge->posts.size(), 1) << "the reminder went below the main window unannounced";
    EXPECT_EQ(bridge->posts[0].title, QStringLiteral("Anna"));
}

TEST_F(AccountEventsTest, BadgeCountsContactsWithUnreadMessagesOrRequests)
{
    KelvorMacOSAppDelegate& d = start();
    AccountConnection* main = d.manager().mainAccountConnection();
    QList<Zorq::AgentContact> contacts;
    for (int i = 0; i < 5; ++i)
        contacts << makeContact(QStringLiteral("c%1@zorq.test").arg(i));
    list = makeList(contacts);
    main->setContactList(&list);
    EXPECT_TRUE(d.events().unreadBadge().isEmpty());
    // The account reports each change to its listeners.
    const auto setUnread = [main](int i, int64_t messages, int64_t requests) {
        const QString id = QStringLiteral("c%1@zorq.test").arg(i);
        main->counters().write(id, &ContactCounters::unreadChat, messages);
        main->counters().write(id, &ContactCounters::unreadAuth, requests);
        main->counters().updateContactUnreadChatMessages(id);
        main->counters().updateContactUnreadAuthRequests(id);
    };
    for (int i = 0; i < 5; ++i)
        setUnread(i, i < 3 ? 2 : 0, i < 3 ? 0 : 1);
    EXPECT_EQ(d.events().unreadBadge(), QStringLiteral("5"));
    EXPECT_TRUE(d.mainWindow().window()->windowTitle().startsWith(QStringLiteral("(5) ")));
    for (int i = 0; i < 5; ++i)
        setUnread(i, 0, 0);
    EXPECT_TRUE(d.events().unreadBadge().isEmpty());
    EXPECT_FALSE(d.mainWindow().window()->windowTitle().startsWith(u'('));
}

TEST_F(AccountEventsTest, MailboxStateIsToldOnceAndEachNewLetterAgain)
{
    KelvorMacOSAppDelegate& d = start();
    const QString id = d.manager().mainAccountConnection()->accountConnectionId();
    d.manager().setUnreadEmailsCount(4, id, true, QString(), QString(), QString());
    d.manager().setUnreadEmailsCount(4, id, true, QString(), QString(), QString());
    EXPECT_EQ(bridge->posts.size(), 1);
    EXPECT_EQ(sounds, QList<int>{SoundManager::kLetterSound});
    d.manager().setUnreadEmailsCount(5, id, true, QStringLiteral("boris@zorq.test"), QStringLiteral("Hello"), QStringLiteral("m1"));
    ASSERT_EQ(bridge->posts.size(), 2);
    // Both share one identifier: the letter replaces the mailbox notice.
    EXPECT_EQ(bridge->posts[0].identifier, bridge->posts[1].identifier);
    EXPECT_EQ(bridge->posts[1].body, QStringLiteral("boris@zorq.test\n\nHello"));
    d.manager().setUnreadEmailsCount(0, id, true, QString(), QString(), QString());
    EXPECT_EQ(bridge->posts.size(), 2);
}

// An error of an online client is never shown; one of a connecting client
// shows 2 s later, as an alert or, with its login window open, in that window.
struct ErrorCase {
    const char* name;
    ConnectionState state;
    bool shown;
};

void PrintTo(const ErrorCase& c, std::ostream* os)
{
    *os << c.name;
}

class ConnectionErrorTest : public AccountEventsTest, public testing::WithParamInterface<ErrorCase> {};

TEST_P(ConnectionErrorTest, ShowsOnlyErrorsOfAConnectingClientAfterTwoSeconds)
{
    const ErrorCase c = GetParam();
    KelvorMacOSAppDelegate& d = start();
    network.report(true);
    apptest::RecordingClient& client = mainClientOf(d);
    client.state = c.state;
    bool handled = false;
    d.manager().onConnectionError(&client, QStringLiteral("refused"), handled);
    clock.advance(1.9);
    EXPECT_TRUE(bridge->posts.isEmpty());
    clock.advance(0.2);
    EXPECT_EQ(bridge->texts().contains(QStringLiteral("Error|refused")), c.shown) << bridge->texts().join(u',').toStdString();
    EXPECT_EQ(sounds.contains(SoundManager::kErrorSound), c.shown);
}

INSTANTIATE_TEST_SUITE_P(States, ConnectionErrorTest,
                         testing::Values(ErrorCase{"Online", ConnectionState::kStateOnline, false},
                                         ErrorCase{"Connecting", ConnectionState::kStateConnecting, true},
                                         ErrorCase{"LoggingIn", ConnectionState::kStateLoggingIn, true}),
                         caseName<ErrorCase>);

TEST_F(AccountEventsTest, StatusNoticesWaitForTheStartAndReplaceTheOnlineNotice)
{
    KelvorMacOSAppDelegate& d = start();
    d.manager().dataHolder().setAllowedNotifications(kAll);
    anna().setNickname(QStringLiteral("Anna"));
    d.manager().notifyOnContactBecameOnline(anna());  // still ignored right after launch
    EXPECT_TRUE(bridge->posts.isEmpty());
    d.events().setIgnoreStatusChangeNotifications(false);
    d.manager().notifyOnContactBecameOnline(anna());
    anna().setStatus(AgentContactStatus::standardStatusForZorqCode(2, 0));
    d.manager().notifyOnContactOnlineStatusChanged(anna());
    ASSERT_EQ(bridge->posts.size(), 2);
    EXPECT_EQ(bridge->posts[0].identifier, QStringLiteral("on_1_0|") + kAnna);
    EXPECT_EQ(bridge->posts[1].identifier, bridge->posts[0].identifier);
    EXPECT_EQ(bridge->shown.size(), 1);
}

}  // namespace
}  // namespace wintest
