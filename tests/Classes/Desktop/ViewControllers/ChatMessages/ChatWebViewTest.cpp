// The chat's message list in a real web view on the offscreen platform:
// pages, appends, colours and the typing line as the page shows them, hostile
// texts staying text, every link command (clicked and script-driven) reaching
// the recording services while the page stays, and a page above 3 MB.
#include "ChatMessagesTestSupport.h"

#include "Classes/Desktop/ViewControllers/ChatMessages/ChatDialogWebView.h"
#include "Classes/Desktop/ViewControllers/ChatMessages/ChatInfoPanelViewController.h"
#include "Classes/Desktop/ViewControllers/ChatMessages/ChatMessagesListViewController.h"
#include "Classes/Desktop/ViewHelpers/ChatPageScript.h"

#include "CoreLogic/AccountCounters.h"
#include "CoreLogic/AccountHistory.h"
#include "CoreLogic/DataModel/ZorqString.h"
#include "Platform/StringFormat.h"
#include "support/PageAnswer.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QWebEnginePage>

#include <gtest/gtest.h>

namespace {

using namespace chattest;
using Desktop::ChatDialogWebView;
using Desktop::ChatMessagesListViewController;

// Runs the event loop until `done` holds or `ms` pass.
bool waitFor(const std::function<bool()>& done, int ms = 20000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < zztest::limitMs(ms))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// What a page expression evaluates to, as text. Generous, as for the page
// itself: a busy machine lays out a large page slowly, and the answer waits.
QString evaluate(ChatDialogWebView& view, const QString& expression)
{
    return zztest::pageAnswer(*view.page(), expression, 90000);
}

class PhoneRecorder final : public Desktop::ChatMessagesListViewControllerDelegate {
public:
    void chatMessagesListViewDidClickPhoneNumber(ChatMessagesListViewController*, const QString& phone) override
    {
        phones << phone;
    }
    QStringList phones;
};

class ChatWebViewTest : public ChatMessagesFixture {
protected:
    ChatWebViewTest() { AgentDataHolder::shared().setLoadChatHistoryToDialog(true); }

    // The list shown, its first page loaded.
    void open(ChatMessagesListViewController& list)
    {
        list.setContact(&peer);
        list.setDelegate(&phones);
        list.resize(480, 360);
        list.show();
        list.awake();
        // Generous: a large page on a busy machine takes its time.
        ASSERT_TRUE(waitFor([&] { return list.historyWasLoaded() && !list.isLoading(); }, 90000));
    }
    int blocks(ChatMessagesListViewController& list)
    {
        return evaluate(*list.messagesView(), QStringLiteral("document.getElementsByClassName('zorqChatItemBlockParent').length"))
            .toInt();
    }

    PhoneRecorder phones;
};

const QString kNickname = QStringLiteral("\"><script>window.zorqHacked=1</script>");
const QStringList kHostileTexts = {
    QStringLiteral("');window.zorqHacked=1;//"),
    QStringLiteral("<img src=x onerror=window.zorqHacked=1>"),
    QStringLiteral("\"><script>window.zorqHacked=1</script> http://evil.test/a.png"),
};

TEST_F(ChatWebViewTest, PageAppendsColoursAndHostileText)
{
    peer.setNickname(kNickname);
    setContacts({peer});
    for (int k = 0; k < 17; ++k)
        say(QStringLiteral("message %1").arg(k));
    for (const QString& text : kHostileTexts)
        say(text);
    ChatMessagesListViewController list(context());
    open(list);
    ChatDialogWebView& view = *list.messagesView();
    EXPECT_EQ(blocks(list), 20);

    // Hostile nicknames and texts read back as text; nothing ran, loaded or navigated.
    const QString text = evaluate(view, QStringLiteral("document.getElementById('zorqChatItems').textContent"));
    for (const QString& hostile : kHostileTexts)
        EXPECT_TRUE(text.contains(hostile)) << hostile.toStdString();
    EXPECT_TRUE(text.contains(kNickname));
    EXPECT_EQ(evaluate(view, QStringLiteral("typeof window.zorqHacked")), QStringLiteral("undefined"));
    EXPECT_EQ(evaluate(view, QStringLiteral("document.images.length")), QStringLiteral("0"));
    EXPECT_TRUE(ChatDialogWebView::blockedRequests().isEmpty()) << ChatDialogWebView::blockedRequests().join(' ').toStdString();
    EXPECT_TRUE(services.takeCalls().isEmpty());

    // A new message is appended by script, a follow-up replaces the last block.
    say(QStringLiteral("fresh news"));
    EXPECT_TRUE(waitFor([&] { return blocks(list) == 21; })) << blocks(list);
    followUp(QStringLiteral("and a follow-up"), [&](const Zorq::AgentChatMessage& child) { list.addMessage(child); });
    EXPECT_TRUE(waitFor([&] {
        return evaluate(view, QStringLiteral("var i = document.getElementsByClassName('zorqChatItemBlockParent');"
                                             "i[i.length - 1].textContent"))
            .contains(QStringLiteral("and a follow-up"));
    }));
    EXPECT_EQ(blocks(list), 21);

    // The typing line and the background colour, read back as pixels.
    list.setToPlaceholderText(QStringLiteral("Peer is typing"));
    EXPECT_TRUE(waitFor([&] {
        return evaluate(view, QStringLiteral("document.getElementById('zorqPlaceholder').textContent")) ==
               QStringLiteral("Peer is typing");
    }));
    list.changeBgColor(Color::calibratedRgb(1.0, 0.0, 0.0));
    const auto redShare = [&] {
        const QImage image = view.grab().toImage();
        int red = 0;
        for (int y = 0; y < image.height(); y += 4)
            for (int x = 0; x < image.width(); x += 4)
                red += image.pixel(x, y) == qRgb(255, 0, 0);
        return double(red) / ((image.height() / 4) * (image.width() / 4));
    };
    EXPECT_TRUE(waitFor([&] { return redShare() > 0.5; })) << redShare();

    // Scrolled away, new messages leave the view for 60 s; then they scroll it again.
    const auto position = [&] { return evaluate(view, QStringLiteral("currentScrollPos()")).toInt(); };
    view.runScript(Desktop::ChatPageScript::scrollMessagesToPosition(0));
    list.decidePolicyForNavigation(QUrl(QStringLiteral("zorq://chatonscroll/0")));
    services.clock += 30;
    say(QStringLiteral("while reading"));
    EXPECT_TRUE(waitFor([&] { return blocks(list) == 22; }));
    QCoreApplication::processEvents();
    waitFor([] { return false; }, 700);
    EXPECT_EQ(position(), 0);
    services.clock += 61;  // past the hold, counted from the page's own report too
    say(QStringLiteral("after a minute"));
    EXPECT_TRUE(waitFor([&] { return position() > 0; })) << position();
}

// Calls made before the page's script is there (the typing line as a chat
// opens, messages during a reload) wait for the page and run once it is ready,
// in order: none is lost and none fails in the page.
TEST_F(ChatWebViewTest, CallsBeforeThePageIsReadyWaitForIt)
{
    setContacts({peer});
    for (int k = 0; k < 3; ++k)
        say(QStringLiteral("message %1").arg(k));
    const qsizetype errorsBefore = ChatDialogWebView::scriptErrors().size();
    ChatMessagesListViewController list(context());
    list.setContact(&peer);
    list.setToPlaceholderText(QStringLiteral("Peer is typing"));
    list.changeBgColor(Color::calibratedRgb(0.0, 0.0, 1.0));
    list.changeBgColor(Color::calibratedRgb(1.0, 1.0, 0.0));  // the latest colour wins
    list.scrollMessagesToBottom();
    open(list);
    ChatDialogWebView& view = *list.messagesView();
    EXPECT_TRUE(waitFor([&] {
        return evaluate(view, QStringLiteral("document.getElementById('zorqPlaceholder').textContent")) ==
               QStringLiteral("Peer is typing");
    }));
    EXPECT_EQ(evaluate(view, QStringLiteral("document.body.style.backgroundColor")), QStringLiteral("rgb(255, 255, 0)"));

    // Messages arriving while a new page loads are all on it afterwards.
    list.reloadMessages();
    for (int k = 0; k < 5; ++k)
        say(QStringLiteral("during the reload %1").arg(k));
    EXPECT_TRUE(waitFor([&] { return !list.isLoading() && blocks(list) == 8; })) << blocks(list);
    waitFor([] { return false; }, 700);  // the delayed appends and scrolls
    EXPECT_EQ(blocks(list), 8);
    EXPECT_EQ(ChatDialogWebView::scriptErrors().mid(errorsBefore), QStringList());
}

// Each command once from a clicked link and once from the page script: the
// services hear it, or nothing for what must be refused, and the page stays.
TEST_F(ChatWebViewTest, LinkPolicyKeepsThePage)
{
    peer.setServerFlags(Zorq::kServerFlagTemporary);
    setContacts({peer});
    for (int k = 0; k < 4; ++k)
        say(QStringLiteral("line %1").arg(k));
    say(QStringLiteral("http://files.example/get/Ab1"), Zorq::kMessageFlagFileTransfer);  // index 4
    say(QStringLiteral("line 5"));
    ChatMessagesListViewController list(context());
    open(list);
    ChatDialogWebView& view = *list.messagesView();
    ASSERT_TRUE(list.infoPanel());
    view.runScript(QStringLiteral("window.zorqMarker = 7;"));
    services.confirmAnswer = false;
    const QString spamQuestion =
        Platform::StringWithFormat(Zorq::loc(QStringLiteral("ChatSpamConfirmMessage")), QStringLiteral("Peer"));
    const QString callQuestion =
        Platform::StringWithFormat(Zorq::loc(QStringLiteral("ChatCallConfirmMessage")), QStringLiteral("Peer"));

    const struct {
        const char* url;
        QString expected;  // empty: refused
    } cases[] = {
        {"zorq://file/cancelUpload/i=2", QStringLiteral("cancelUpload peer@zorq.test 2")},
        {"zorq://file/cancelDownload/i=3", QStringLiteral("cancelDownload peer@zorq.test 3")},
        {"zorq://file/performDownload/id=4/evil.test/get/zzz", QStringLiteral("download 4 http://files.example/get/Ab1")},
        {"zorq://file/resendFile/message=00005%2Fetc%2Fpasswd", QStringLiteral("resend 5 last")},
        {"zorq://file/previewImage/pic%201.png", QStringLiteral("preview /downloads/pic 1.png")},
        {"zorq://file/goToFile/a.txt", QStringLiteral("reveal /downloads/a.txt")},
        {"zorq://sms/+7123", QStringLiteral("phone +7123")},
        {"zorq://chatauthrequest/spam", QStringLiteral("ask to remove ") + spamQuestion},
        {"zorq://druvo/peer", QStringLiteral("command zorq://druvo/peer")},
        {"qallo://call/peer@zorq.test", QStringLiteral("ask ") + callQuestion},
        {"https://example.com/x", QStringLiteral("open 101 https://example.com/x")},
        {"zorq://file/cancelUpload/i=99", {}},
        {"zorq://file/goToFile/..%2F..%2Fetc%2Fpasswd", {}},
        {"ftp://example.com/x", {}},
        {"file:///etc/passwd", {}},
    };
    const QString sentinel = QStringLiteral("open 101 https://sentinel.test/");
    for (const auto& c : cases) {
        for (const bool clicked : {true, false}) {
            const QString url = QString::fromUtf8(c.url);
            const QString literal = Desktop::ChatPageScript::javaScriptString(url);
            view.runScript(clicked ? QStringLiteral("var a = document.createElement('a'); a.href = %1;"
                                                    "document.body.appendChild(a); a.click(); a.remove();")
                                         .arg(literal)
                                   : QStringLiteral("window.location.href = %1;").arg(literal));
            // A refused command leaves nothing; the sentinel after it shows the order.
            if (c.expected.isEmpty())
                view.runScript(QStringLiteral("window.setTimeout(function () { window.location.href = "
                                              "'https://sentinel.test/'; }, 50);"));
            const QString expected = c.expected.isEmpty() ? sentinel : c.expected;
            EXPECT_TRUE(waitFor([&] {
                QStringList calls = services.calls;
                for (const QString& phone : phones.phones)
                    calls << QStringLiteral("phone ") + phone;
                return calls.contains(expected);
            }, 5000)) << c.url << (clicked ? " clicked" : " by script") << ": " << services.calls.join(" | ").toStdString();
            QStringList calls = services.takeCalls();
            for (const QString& phone : phones.phones)
                calls << QStringLiteral("phone ") + phone;
            phones.phones.clear();
            EXPECT_EQ(calls, QStringList{expected}) << c.url << (clicked ? " clicked" : " by script");
            EXPECT_EQ(evaluate(view, QStringLiteral("String(window.zorqMarker)")), QStringLiteral("7")) << c.url;
        }
    }
    EXPECT_EQ(blocks(list), 6);
    // The engine passes mail links on only from a real user's click.
    list.decidePolicyForNavigation(QUrl(QStringLiteral("mailto:a@b.cd")));
    EXPECT_EQ(services.takeCalls(), QStringList{QStringLiteral("open 101 mailto:a@b.cd")});
}

// The server takes the contact out of the list while her chat is open: no
// panel asks to authorize, ignore or report someone no longer there (the
// birthday stays); back in the list, the panel of her state comes back.
TEST_F(ChatWebViewTest, AContactGoneFromTheListIsAskedNothingOfTheList)
{
    AgentDataHolder::shared().setAllowedNotifications(0xFFFFFFFF);
    const struct {
        const char* what;
        uint32_t serverFlags;
        const char* contactNumber;
        bool authRequest;
        bool birthdayToday;
        int type;
        int typeOnceGone;
    } cases[] = {
        {"waiting for authorization", Zorq::kServerFlagNotAuthorized, "7", false, false, 4, 0},
        {"an authorization request", Zorq::kServerFlagTemporary, "7", true, false, 1, 0},
        {"temporary, messages shown", Zorq::kServerFlagTemporary, "7", false, false, 2, 0},
        {"temporary, messages held", Zorq::kServerFlagTemporary, "-3", false, false, 3, 0},
        {"birthday noticed today", 0, "7", false, true, 5, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        account->history().clearUserChatHistory(peer.getId());
        account->counters().write(peer.getId(), &ContactCounters::lastBirthdayReminder,
                                  c.birthdayToday ? clock.now() : Platform::Date::fromTimeIntervalSince1970(0));
        Zorq::AgentContact contact = peer;
        contact.setServerFlags(c.serverFlags);
        contact.setContactNumber(QString::fromLatin1(c.contactNumber));
        say(QStringLiteral("hello"), c.authRequest ? Zorq::kMessageFlagAuthRequest : 0);
        setContacts({contact});
        ChatMessagesListViewController list(context());
        list.setContact(&contact);
        list.awake();
        ASSERT_TRUE(list.infoPanel());
        EXPECT_EQ(list.infoPanel()->panelType(), c.type);

        setContacts({});
        EXPECT_EQ(list.infoPanel() ? list.infoPanel()->panelType() : 0, c.typeOnceGone);

        setContacts({contact});
        ASSERT_TRUE(list.infoPanel());
        EXPECT_EQ(list.infoPanel()->panelType(), c.type);
    }
}

TEST_F(ChatWebViewTest, PageAboveThreeMegabytesRendersWhole)
{
    setContacts({peer});
    // The recent history keeps 100 messages at most.
    const QString filler = QStringLiteral("lorem ipsum ").repeated(3400);
    constexpr int kMessages = 90;
    for (int k = 0; k < kMessages; ++k)
        say(QStringLiteral("m%1 ").arg(k) + filler);
    ChatMessagesListViewController list(context());
    open(list);
    EXPECT_EQ(blocks(list), kMessages);
    const QString lastText = evaluate(*list.messagesView(),
                                      QStringLiteral("var i = document.getElementsByClassName('zorqChatItemBlockParent');"
                                                     "i[i.length - 1].textContent"));
    EXPECT_TRUE(lastText.contains(QStringLiteral("m%1 ").arg(kMessages - 1)));
    EXPECT_GT(evaluate(*list.messagesView(), QStringLiteral("document.documentElement.outerHTML.length")).toInt(),
              3'000'000);
}

// The page runs its pending callbacks as it is destroyed, after the list that
// asked has gone: a cancelled result and one pending as the list goes never
// arrive, while one asked for after a cancel does.
TEST_F(ChatWebViewTest, ResultsCancelledOrPendingAsTheListGoesNeverArrive)
{
    setContacts({peer});
    auto list = std::make_unique<ChatMessagesListViewController>(context());
    open(*list);
    ChatDialogWebView& view = *list->messagesView();
    QStringList heard;
    const auto hear = [&](const QString& what) { return [&heard, what](qint64 v) { heard << what + QString::number(v); }; };
    view.evaluateInteger(QStringLiteral("1"), hear(QStringLiteral("cancelled ")));
    view.cancelPendingResults();
    view.evaluateInteger(QStringLiteral("2"), hear(QStringLiteral("asked after ")));
    ASSERT_TRUE(waitFor([&] { return !heard.isEmpty(); }));
    view.evaluateInteger(QStringLiteral("3"), hear(QStringLiteral("pending ")));
    list.reset();
    waitFor([] { return false; }, 200);
    EXPECT_EQ(heard, QStringList{QStringLiteral("asked after 2")});
}

}  // namespace
