// Desktop notifications: gates, identifiers, held-back notices, clicks and the
// records kept for the notices on screen, over the delegate and a fake server.
#include "DelegateTestSupport.h"

#include "Classes/Desktop/ViewControllers/IndependentChatManagerViewController.h"
#include "Classes/Desktop/WindowControllers/DesktopNotificationsController.h"
#include "Classes/Desktop/WindowControllers/MainWindowLayout.h"
#include "Classes/Desktop/WindowControllers/AccountEvents.h"
#include "CoreLogic/ApplicationManager.h"

#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/AccountCounters.h"
#include "CoreLogic/DataModel/AgentChatMessage.h"
#include "CoreLogic/DataModel/AgentContact.h"

#include "support/TestPeer.h"
#include "support/TestSupport.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QSet>
#include <QTest>

namespace wintest {
namespace {

using accounttest::incomingMessage;
using accounttest::makeContact;
using accounttest::makeList;

const QString kBoris = QStringLiteral("boris@zorq.test");
constexpr uint32_t kOffline = 0x1;

class NotificationsTest : public DelegateFixture {
protected:
    // Launches the delegate with every notification bit set and two contacts on the list. Anna has
    // a nickname and boris has none, so notices are titled "Anna" for one and with the bare
    // identifier for the other. The argument chooses between the user-info path and the one that
    // carries pictures.
    DesktopNotificationsController& start(bool notificationCenter = true)
    {
        KelvorMacOSAppDelegate& d = launched({false}, true);
        d.manager().dataHolder().setUseNotificationCenter(notificationCenter);
        d.manager().dataHolder().setAllowedNotifications(0xFFFFFFFF);
        // Otherwise notices about messages are held back rather than posted; the test of held-back
        // notices turns the waiting on again.
        d.events().setWaitForAllOfflineMessages(false);
        Zorq::AgentContact anna = makeContact(kAnna);
        anna.setNickname(QStringLiteral("Anna"));
        list = makeList({anna, makeContact(kBoris)});
        // The connection is given the address of the fixture's list, so the list is a member and
        // not a local of this method.
        d.manager().mainAccountConnection()->setContactList(&list);
        return *d.events().notificationsController();
    }
    // The identifier must be on the list, as the result is used unchecked. The reference is to the
    // list's own entry, so a test that changes the contact's bits changes what later notices go
    // by. It does not survive replacing the list.
    Zorq::AgentContact& contact(const QString& id) { return *list.findContact(id); }
    // A message from the contact, with the account's unread count as it is after filing it.
    bool message(const QString& id, const QString& text, int64_t unread, uint32_t flags = 0)
    {
        AccountConnection* main = delegate().manager().mainAccountConnection();
        // The count has to be in place before the notice is asked for, because the body is made
        // from it: an unread count of 2 with the text "second" gives "2 new messages\nsecond".
        main->counters().write(id, &ContactCounters::unreadChat, unread);
        const std::unique_ptr<Zorq::AgentChatMessage> m = incomingMessage(*main, contact(id), text, flags);
        return delegate().events().notificationsController()->notifyOnContactChatMessage(contact(id), *m);
    }
    QStringList openedChats() { return delegate().mainWindow().chatManagerViewController()->openedChatsContactIds(); }

    Zorq::AgentContactList list;
};

// A chat has one notice, replaced as its messages come, offline or live: the
// count and the latest text, or the count and the time when texts are not shown.
TEST_F(NotificationsTest, MessagesOfAChatShareOneNoticeWithTheCountAndTheLatestText)
{
    start();
    EXPECT_TRUE(message(kAnna, QStringLiteral("first"), 1, kOffline));
    EXPECT_TRUE(message(kAnna, QStringLiteral("second"), 2));
    EXPECT_TRUE(message(kAnna, QStringLiteral("third"), 3, kOffline));
    EXPECT_TRUE(message(kBoris, QStringLiteral("hello"), 1));
    const QString fullId = QStringLiteral("1_0|") + kAnna;
    // The bridge keeps every post in posts, but in shown only the notices still on screen. Four
    // posts under two identifiers therefore leave two shown, and two records.
    ASSERT_EQ(bridge->posts.size(), 4);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(bridge->posts[i].identifier, fullId);
    // A count of 1 is left out and the text stands alone; from 2 on, the count comes first and
    // only the newest text follows.
    EXPECT_EQ(bridge->texts().mid(0, 3), (QStringList{QStringLiteral("Anna|first"), QStringLiteral("Anna|2 new messages\nsecond"),
                                                      QStringLiteral("Anna|3 new messages\nthird")}));
    EXPECT_EQ(bridge->shown.size(), 2);
    EXPECT_EQ(delegate().events().notificationsController()->queuedRecordCount(), 2);

    delegate().manager().dataHolder().setShowChatMsgTextInNotifications(false);
    message(kAnna, QStringLiteral("secret"), 4);
    // Only the beginning is compared, since the time at the end varies.
    EXPECT_TRUE(bridge->posts.last().body.startsWith(QStringLiteral("4 new messages, the last at ")))
        << bridge->posts.last().body.toStdString();
    EXPECT_FALSE(bridge->posts.last().body.contains(QStringLiteral("secret")));
    // The notice without text still replaces anna's earlier one instead of adding a third.
    EXPECT_EQ(bridge->shown.size(), 2);
}

TEST_F(NotificationsTest, HeldBackNoticesShowOnlyTheLatestPerContact)
{
    DesktopNotificationsController& n = start();
    delegate().events().setWaitForAllOfflineMessages(true);
    // A held-back message reports false, the same answer as for a refused one; only the later
    // firing tells them apart.
    EXPECT_FALSE(message(kAnna, QStringLiteral("one"), 1));
    // The clock moves on between anna's two messages, so that one of them is clearly the later.
    clock.advance(0.01);
    EXPECT_FALSE(message(kAnna, QStringLiteral("two"), 2));
    EXPECT_FALSE(message(kBoris, QStringLiteral("gone"), 1));
    EXPECT_TRUE(bridge->posts.isEmpty());
    // The new list is built from anna's entry in the old one before the assignment replaces it.
    // From here on contact(kBoris) must not be called.
    list = makeList({contact(kAnna)});  // boris left the list meanwhile
    delegate().manager().mainAccountConnection()->setContactList(&list);
    n.fireUnseenNoticesAboutMessages();
    // Three messages were held back and one notice comes out: anna's first gave way to her second,
    // and boris's was dropped because he is no longer on the list.
    EXPECT_EQ(bridge->texts(), QStringList{QStringLiteral("Anna|2 new messages\ntwo")});
    EXPECT_EQ(n.heldBackNoticeCount(), 0);
    EXPECT_EQ(n.queuedRecordCount(), 1);  // the shown notice's only
}

TEST_F(NotificationsTest, ConferenceMessagesNeedTheirOwnBit)
{
    start();
    // Clears a single bit of the full mask, giving 0xFFFFFFBF. The message flagged as a conference
    // one is refused, while a direct one from the same contact still passes.
    delegate().manager().dataHolder().setAllowedNotifications(0xFFFFFFFF & ~0x40u);
    EXPECT_FALSE(message(kAnna, QStringLiteral("in the conference"), 1, 0x400000));
    EXPECT_TRUE(message(kAnna, QStringLiteral("direct"), 1));
    // The contact has a mask of its own beside the general one, and a message needs its bit in
    // both: the general mask is unchanged here, yet the next message is refused.
    contact(kAnna).removeAllowedNotifications(0x20);
    EXPECT_FALSE(message(kAnna, QStringLiteral("muted"), 1));
    EXPECT_EQ(bridge->posts.size(), 1);
}

TEST_F(NotificationsTest, TextFollowsThePreferenceAndFileTransfersAndCallsSayWhatTheyAre)
{
    start();
    delegate().manager().dataHolder().setShowChatMsgTextInNotifications(false);
    message(kAnna, QStringLiteral("secret"), 1);
    clock.advance(0.01);
    // The unread count stays at 1, so no count hides the wording under test. The file's name must
    // not appear either, as texts are switched off.
    message(kAnna, QStringLiteral("file.zip"), 1, 0x800000);
    // The end of a call says which call it was, with its length.
    AccountConnection* main = delegate().manager().mainAccountConnection();
    const std::unique_ptr<Zorq::AgentChatMessage> call = incomingMessage(*main, contact(kAnna), QStringLiteral("00:07"));
    // The mark has to be set before the notice is asked for, so this message is built by hand
    // instead of going through message(). The counter keeps the 1 written above.
    call->setIsCallRecord(true);
    clock.advance(0.01);
    delegate().events().notificationsController()->notifyOnContactChatMessage(contact(kAnna), *call);
    // The length of the call is shown even with texts switched off, unlike the message's text and
    // the file's name.
    EXPECT_EQ(bridge->texts(), (QStringList{QStringLiteral("Anna|New message"), QStringLiteral("Anna|Download the file"),
                                            QStringLiteral("Anna|Incoming call: 00:07")}));
}

// A stranger's messages held back until the user accepts them (anti-spam "ask
// first") show nothing of their text, alone or counted; taken like any other
// message (anti-spam "usual"), or once accepted, they show it.
TEST_F(NotificationsTest, AHeldBackStrangersTextStaysOutOfTheNotice)
{
    start();
    AgentDataHolder& prefs = delegate().manager().dataHolder();
    // The case rests on these two preferences as they stand after the launch, so it stops here if
    // they differ.
    ASSERT_TRUE(prefs.allowTmpContactsMessages() && prefs.confirmTmpContactsMessages());
    contact(kBoris).setMessagesConfirmed(false);
    const auto shown = [&] { return bridge->posts.last().title + u'|' + bridge->posts.last().body; };
    message(kBoris, QStringLiteral("buy now"), 1);
    // Showing texts is not switched off in this test: the plain wording comes from the contact
    // being unconfirmed. The title is the identifier, as boris has no nickname.
    EXPECT_EQ(shown(), kBoris + QStringLiteral("|New message"));
    clock.advance(0.01);
    message(kBoris, QStringLiteral("cheap pills"), 2);
    EXPECT_TRUE(shown().startsWith(kBoris + QStringLiteral("|2 new messages, the last at "))) << shown().toStdString();
    // With the confirmation no longer asked for, the text shows although the contact is still
    // unconfirmed.
    prefs.setConfirmTmpContactsMessages(false);
    clock.advance(0.01);
    message(kBoris, QStringLiteral("usual"), 1);
    EXPECT_EQ(bridge->posts.last().body, QStringLiteral("usual"));
    // The preference is back on, so the next text can show only because the contact is now
    // confirmed.
    prefs.setConfirmTmpContactsMessages(true);
    contact(kBoris).setMessagesConfirmed(true);
    clock.advance(0.01);
    message(kBoris, QStringLiteral("accepted"), 1);
    EXPECT_EQ(bridge->posts.last().body, QStringLiteral("accepted"));
}

// Both paths: a click brings the contact's chat forward and drops the record.
class NotificationClickTest : public NotificationsTest, public testing::WithParamInterface<bool> {};

TEST_P(NotificationClickTest, ClickOpensTheContactsChat)
{
    // The parameter is the notification centre preference, so the same click is followed on both
    // paths.
    DesktopNotificationsController& n = start(GetParam());
    message(kAnna, QStringLiteral("hi"), 1);
    ASSERT_EQ(n.queuedRecordCount(), 1);
    EXPECT_EQ(bridge->posts[0].iconPng.isEmpty(), GetParam());  // pictures only without the user-info path
    EXPECT_TRUE(openedChats().isEmpty());
    // The click carries the identifier alone, so the contact has to be found again from what was
    // kept for the notice.
    bridge->click(bridge->posts[0].identifier);
    EXPECT_EQ(openedChats(), QStringList{kAnna});
    EXPECT_EQ(n.queuedRecordCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(Paths, NotificationClickTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "UserInfo" : "Pictures");
                         });

TEST_F(NotificationsTest, RecordsLeaveWithTheirNoticeAndStayBounded)
{
    DesktopNotificationsController& n = start();
    message(kAnna, QStringLiteral("hi"), 1);
    // A notice that goes away by itself takes its record along, just as a clicked one does.
    bridge->expire(bridge->posts[0].identifier);
    EXPECT_EQ(n.queuedRecordCount(), 0);
    // A server that never reports closing cannot make the records grow (each alert is a notice of its own).
    for (int i = 0; i < 200; ++i)
        n.notifyOnNewAlert(contact(kAnna), QStringLiteral("title"), QStringLiteral("a%1").arg(i), QUrl(), QString());
    // The 200 alerts must outnumber the limit for this to hold: the records stop growing at
    // queueLimit, whatever is still on screen.
    EXPECT_EQ(n.queuedRecordCount(), DesktopNotificationsSettings().queueLimit);
}

TEST_F(NotificationsTest, StatusChangeReplacesTheOnlineNotice)
{
    DesktopNotificationsController& n = start(false);
    EXPECT_TRUE(n.notifyOnContactBecameOnline(contact(kAnna)));
    EXPECT_TRUE(n.notifyOnContactChangedStatus(contact(kAnna)));
    ASSERT_EQ(bridge->posts.size(), 2);
    // The prefix keeps this notice apart from the chat's, whose identifier is "1_0|" and the
    // contact. Both can be on screen at once, and a message does not replace an online notice.
    EXPECT_EQ(bridge->posts[1].identifier, QStringLiteral("on_1_0|") + kAnna);
    EXPECT_EQ(bridge->shown.size(), 1);
    EXPECT_EQ(n.queuedRecordCount(), 1);  // one record, reused
    // Taking this bit from the contact alone is enough to refuse the notice, though the general
    // mask still has it.
    contact(kAnna).removeAllowedNotifications(0x4);
    EXPECT_FALSE(n.notifyOnContactBecameOnline(contact(kAnna)));
}

TEST_F(NotificationsTest, ClosingAContactsNoticesLeavesOthersAlone)
{
    DesktopNotificationsController& n = start();
    n.notifyOnContactBecameOnline(contact(kAnna));
    message(kAnna, QStringLiteral("hi"), 1);
    message(kBoris, QStringLiteral("hello"), 1);
    n.deleteNotificationsFromContact(contact(kAnna));
    // Posts 0 and 1 are anna's online and chat notices, which have different identifiers and must
    // both go; post 2 is boris's.
    EXPECT_EQ(bridge->shownIdentifiers(), QStringList{bridge->posts[2].identifier});
}

// Alert links act only as the application's own commands or as web and mail links.
struct AlertLinkCase {
    const char* name;
    const char* followUrl;
    // Whether a click must pass the address on to the application's links.
    bool opened;
};

// The test framework finds this by the argument's type and prints the case's name on a failure,
// instead of the bytes of the struct.
void PrintTo(const AlertLinkCase& c, std::ostream* os)
{
    *os << c.name;
}

class AlertLinkTest : public NotificationsTest, public testing::WithParamInterface<AlertLinkCase> {};

TEST_P(AlertLinkTest, ClickOpensOnlySafeLinks)
{
    const AlertLinkCase c = GetParam();
    DesktopNotificationsController& n = start();
    // The address is put into the attribute as it is, without escaping, so a new case must not
    // contain a quote or a bare ampersand.
    const QByteArray xml = QByteArrayLiteral("<alert contact=\"anna@zorq.test\" follow_url=\"") + c.followUrl +
                           QByteArrayLiteral("\" provider_avatar=\"static:file:///etc/hostname\"><text>hi</text></alert>");
    // The alert itself is accepted and shown in all four cases; the scheme matters only at the
    // click.
    ASSERT_TRUE(n.notifyWithXml(xml, list));
    ASSERT_EQ(bridge->posts.size(), 1);
    bridge->click(bridge->posts[0].identifier);
    const std::optional<KeyValuePair>& clicked = delegate().manager().links().lastClickedUrl();
    // Both halves are compared at once: for a refused scheme it is enough that no address was
    // recorded or that it is not this one.
    EXPECT_EQ(clicked.has_value() && clicked->value().toString() == QLatin1String(c.followUrl), c.opened);
}

INSTANTIATE_TEST_SUITE_P(Schemes, AlertLinkTest,
                         testing::Values(AlertLinkCase{"Https", "https://druvo.zorq.zu/anna", true},
                                         AlertLinkCase{"Mailto", "mailto:anna@zorq.test", true},
                                         AlertLinkCase{"File", "file:///etc/passwd", false},
                                         AlertLinkCase{"Script", "javascript:alert(1)", false}),
                         caseName<AlertLinkCase>);

TEST_F(NotificationsTest, AlertIconsLoadOnlyFromTheWeb)
{
    // On the user-info path the icon is left empty, so the check on the picture needs the other
    // path.
    DesktopNotificationsController& n = start(false);
    const QByteArray xml = QByteArrayLiteral(
        "<alert contact=\"anna@zorq.test\" follow_url=\"https://druvo.zorq.zu/a\" "
        "provider_avatar=\"static:file:///etc/hostname\"><text>hi</text></alert>");
    ASSERT_TRUE(n.notifyWithXml(xml, list));
    // The contact's picture instead: no download was started for the file.
    ASSERT_EQ(bridge->posts.size(), 1);
    EXPECT_FALSE(bridge->posts[0].iconPng.isEmpty());
}

TEST(AvatarSize, NarrowPicturesAreScaledUpSquare)
{
    QImage image(30, 20, QImage::Format_ARGB32);
    image.fill(Qt::red);
    // 72 dots per inch in dots per metre: 72 / 0.0254 is about 2834.6, rounded to 2835. A pixel is
    // then about one point, so sizes in points and in pixels can be compared directly.
    image.setDotsPerMeterX(qRound(72 / 0.0254));
    image.setDotsPerMeterY(qRound(72 / 0.0254));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    const QImage scaled = QImage::fromData(DesktopNotificationsController::convertAvatarImageData(png));
    // 30 by 20 becomes a square, so the proportions are not kept, and 67.5 comes out as 68 whole
    // pixels.
    EXPECT_EQ(scaled.width(), 68);  // 67.5 points
    EXPECT_EQ(scaled.height(), 68);

    const QImage wide = image.scaled(45, 45);
    QByteArray widePng;
    QBuffer wideBuffer(&widePng);
    wideBuffer.open(QIODevice::WriteOnly);
    wide.save(&wideBuffer, "PNG");
    // A picture already wide enough comes back byte for byte, and so do bytes that are no picture
    // at all, so a caller gets its input back rather than an empty result.
    EXPECT_EQ(DesktopNotificationsController::convertAvatarImageData(widePng), widePng);
    EXPECT_EQ(DesktopNotificationsController::convertAvatarImageData("not a picture"), QByteArray("not a picture"));
}

}  // namespace
}  // namespace wintest

namespace wintest {
namespace {

// Alert pictures from the web: the wait picture first, then the loaded one
// under the same identifier; one load serves every alert with that address.
TEST_F(NotificationsTest, AlertIconShowsWhenLoadedAndOneLoadServesAll)
{
    zztest::TestPeer peer;
    QFile::copy(zztest::sourceDir() + QStringLiteral("/Resources/Images/ErrorBigMac.png"), peer.filePath(QStringLiteral("icon.png")));
    QFile routes(peer.filePath(QStringLiteral("routes.json")));
    ASSERT_TRUE(routes.open(QIODevice::WriteOnly));
    routes.write(R"({"/icon.png": {"file": "icon.png", "delay": 0.3}})");
    // Closing writes the routes out before the server is started with this file.
    routes.close();
    const int port = peer.start(QStringLiteral("avatar_server.py"), {QStringLiteral("--routes"), routes.fileName()})
                         .value(QStringLiteral("port"))
                         .toInt();
    // A missing or unreadable port turns into 0, so this also catches a server that did not come
    // up.
    ASSERT_GT(port, 0);

    DesktopNotificationsController& n = start(false);
    const QByteArray xml = QStringLiteral("<alert contact=\"anna@zorq.test\" follow_url=\"https://druvo.zorq.zu/a\" "
                                          "provider_avatar=\"static:http://127.0.0.1:%1/icon.png\"><text>hi</text></alert>")
                               .arg(port)
                               .toUtf8();
    ASSERT_TRUE(n.notifyWithXml(xml, list));
    // The second alert has the same address and arrives while the first load is still under way,
    // as the route has a delay. It must join that load and not start another.
    ASSERT_TRUE(n.notifyWithXml(xml, list));
    ASSERT_EQ(bridge->posts.size(), 2);
    QFile wait(zztest::sourceDir() + QStringLiteral("/Resources/Images/wait_photo.png"));
    ASSERT_TRUE(wait.open(QIODevice::ReadOnly));
    EXPECT_EQ(bridge->posts[0].iconPng, wait.readAll());

    // Two posts with the wait picture and two more once the loaded one arrives.
    ASSERT_TRUE(zztest::waitFor([&] { return bridge->posts.size() == 4; }, 20000));
    QFile icon(peer.filePath(QStringLiteral("icon.png")));
    ASSERT_TRUE(icon.open(QIODevice::ReadOnly));
    const QByteArray loaded = icon.readAll();
    // Compared as sets, since the order in which the two notices are posted again does not matter.
    const QSet<QString> first{bridge->posts[0].identifier, bridge->posts[1].identifier};
    EXPECT_EQ((QSet<QString>{bridge->posts[2].identifier, bridge->posts[3].identifier}), first);
    EXPECT_EQ(bridge->posts[2].iconPng, loaded);
    EXPECT_EQ(bridge->posts[3].iconPng, loaded);
    // One logged request for two alerts shows that the load was shared.
    EXPECT_EQ(peer.loggedEvents().size(), 1u);
}

}  // namespace
}  // namespace wintest
