// Activation, the reopen request, links, errors in the log, the colour scheme,
// and the texts the windows look up.
#include "DelegateTestSupport.h"

#include "Classes/Desktop/ViewControllers/IndependentChatManagerViewController.h"
#include "Classes/Desktop/Views/HyperLinkLabel.h"
#include "Classes/Desktop/WindowControllers/ChatManagerWindowController.h"
#include "Classes/Desktop/WindowControllers/WindowColorScheme.h"
#include "Classes/Desktop/WindowControllers/MainWindowLayout.h"
#include "Classes/Desktop/WindowControllers/AccountWindows.h"
#include "Classes/Desktop/WindowControllers/ChatWindows.h"
#include "Classes/Desktop/WindowControllers/AccountEvents.h"
#include "CoreLogic/ApplicationManager.h"

#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/AccountCounters.h"
#include "Platform/StringTable.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QDirIterator>
#include <QMainWindow>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QTest>

namespace wintest {
namespace {

using accounttest::makeContact;
using accounttest::makeList;

// Log lines of the run, as the terminal shows them.
class LogCapture {
public:
    // Qt's message handler is global to the process. The previous one is kept and put back by the
    // destructor, so a capture covers just its own scope.
    LogCapture() { _previous = qInstallMessageHandler(&LogCapture::handle); }
    ~LogCapture() { qInstallMessageHandler(_previous); }
    // The list is shared by all captures and outlives them. A test that must not see earlier lines
    // clears it before it starts.
    static QStringList& lines()
    {
        static QStringList captured;
        return captured;
    }

private:
    // Static because Qt takes a plain function pointer, which is also why the lines live in a
    // static list. The text is stored and not passed on to the previous handler.
    static void handle(QtMsgType, const QMessageLogContext&, const QString& text) { lines() << text; }
    QtMessageHandler _previous = nullptr;
};

class ShellHooksTest : public DelegateFixture {};

// A click right after activation is the one that activated the application:
// it brings up the main window even with unread messages; a later click
// brings forward the chats of what is unread (the chat window, or the single
// window that holds them) and leaves the classic contact-list window alone.
struct ReopenCase {
    bool classic;
    // Seconds on the test clock between the activation and the reopen request.
    double delay;
    bool unread;
    // Expected visibility of the main window after the reopen; both windows are hidden beforehand.
    bool mainWindowShown;
};

// GoogleTest finds this by argument-dependent lookup and prints it with a failing case; without it
// the struct would appear as raw bytes.
void PrintTo(const ReopenCase& c, std::ostream* os)
{
    *os << (c.classic ? "classic" : "single") << ", " << c.delay << " s, unread " << c.unread;
}

class ReopenTest : public DelegateFixture, public testing::WithParamInterface<ReopenCase> {};

TEST_P(ReopenTest, BringsUpTheMainWindowOnlyForTheActivatingClickOrNothingUnread)
{
    const ReopenCase c = GetParam();
    KelvorMacOSAppDelegate& d = launched({c.classic}, true);
    const QString anna = QStringLiteral("anna@zorq.test");
    const Zorq::AgentContactList list = makeList({makeContact(anna)});
    AccountConnection* main = d.manager().mainAccountConnection();
    // The list is a local declared before this call and stays in scope until the test ends.
    main->setContactList(&list);
    d.chats().openChatForContact(makeContact(anna), Desktop::ShowCause::UserAsked, false);  // its chat is open already
    main->counters().write(anna, &ContactCounters::unreadChat, c.unread ? 1 : 0);
    d.mainWindow().window()->hide();
    // In the single layout this is the main window itself, so the next line hides the same window
    // a second time.
    QWidget* chatWindow = c.classic ? d.windows().mainChatWindowController()->window() : d.mainWindow().window();
    chatWindow->hide();

    d.applicationDidBecomeActive();
    // Time passes between the activation and the reopen, and its length decides whether the click
    // counts as the activating one: 0.2 s does, 0.6 s does not.
    clock.advance(c.delay);
    EXPECT_FALSE(d.applicationShouldHandleReopen(false));
    EXPECT_EQ(d.mainWindow().window()->isVisible(), c.mainWindowShown);
    // In the classic layout the chat window is expected back in all cases, even where the main
    // window stays hidden (0.6 s, unread). In the single layout both names mean one window, so the
    // two expectations agree.
    EXPECT_EQ(chatWindow->isVisible(), c.classic || c.mainWindowShown);
    EXPECT_TRUE(d.isApplicationFocused());
    // The reopen must leave no chat activation check waiting to run later.
    EXPECT_FALSE(d.chats().isChatActivationCheckPending());
}

INSTANTIATE_TEST_SUITE_P(Clicks, ReopenTest,
                         testing::Values(ReopenCase{true, 0.2, true, true}, ReopenCase{true, 0.6, true, false},
                                         ReopenCase{true, 0.6, false, true}, ReopenCase{false, 0.2, true, true},
                                         ReopenCase{false, 0.6, true, true}),
                         [](const testing::TestParamInfo<ReopenCase>& info) {
                             // Test names must be unique and made of letters and digits, so the
                             // delay is written in whole milliseconds. The first case becomes
                             // ClassicAfter200msUnread.
                             const ReopenCase& c = info.param;
                             return std::string(c.classic ? "Classic" : "Single") + "After" +
                                    std::to_string(int(c.delay * 1000)) + "ms" + (c.unread ? "Unread" : "AllRead");
                         });

TEST_F(ShellHooksTest, ReopenOpensTheChatsOfEverythingUnread)
{
    KelvorMacOSAppDelegate& d = launched({false}, true);
    // Boris gets no unread count and serves as the control: his chat must stay closed.
    const Zorq::AgentContactList list = makeList({makeContact(QStringLiteral("anna@zorq.test")),
                                                  makeContact(QStringLiteral("boris@zorq.test")),
                                                  makeContact(QStringLiteral("vera@zorq.test"))});
    AccountConnection* main = d.manager().mainAccountConnection();
    main->setContactList(&list);
    main->counters().write(QStringLiteral("anna@zorq.test"), &ContactCounters::unreadChat, 2);
    // A different counter from the one used for anna, so an unread authorisation request must open
    // a chat just as an unread message does.
    main->counters().write(QStringLiteral("vera@zorq.test"), &ContactCounters::unreadAuth, 1);
    d.applicationDidBecomeActive();
    // One second is well past the activating click, so the reopen goes to the unread chats.
    clock.advance(1);
    d.applicationShouldHandleReopen(true);
    EXPECT_EQ(d.mainWindow().chatManagerViewController()->openedChatsContactIds(),
              (QStringList{QStringLiteral("anna@zorq.test"), QStringLiteral("vera@zorq.test")}));
    ASSERT_NE(d.mainWindow().chatManagerViewController()->selectedDialog(), nullptr);
}

// The classic chat window is told about the activation 0.1 s later, unless
// the application lost the focus meanwhile.
class RecordingChatWindow final : public ChatManagerWindowController {
    Q_OBJECT
public:
    using ChatManagerWindowController::ChatManagerWindowController;
    // Counts the call and leaves out the base behaviour, so the test sees only when the notice
    // arrives.
    void notifyKeyDialogWindowOnActivation() override { ++notified; }
    int notified = 0;
};

TEST_F(ShellHooksTest, ChatWindowHearsOfTheActivationAfterADelay)
{
    KelvorMacOSAppDelegate& d = launched({true}, true);
    d.manager().dataHolder().setUseStandaloneChatDialogs(true);
    RecordingChatWindow* chat = nullptr;
    // The factory must be registered before the chat is opened, because opening it is what creates
    // the window. The captured pointer just observes; the assertion below proves that the factory
    // ran.
    d.windows().registerWindowControllerClass(QString::fromLatin1(AccountWindows::kChatWindow), [&chat, &d] {
        chat = new RecordingChatWindow(d.paneContext());
        return chat;
    });
    d.chats().openChatForContact(makeContact(QStringLiteral("anna@zorq.test")), Desktop::ShowCause::Event, false);
    ASSERT_NE(chat, nullptr);

    d.applicationDidBecomeActive();
    // 0.05 s is short of the 0.1 s delay, and the next 0.06 s brings the total to 0.11 s, just
    // past it.
    clock.advance(0.05);
    EXPECT_EQ(chat->notified, 0);
    clock.advance(0.06);
    EXPECT_EQ(chat->notified, 1);

    d.applicationDidBecomeActive();
    // Losing the focus before the delay is over cancels the notice, so the count stays at 1 even
    // after a full second.
    d.applicationDidResignActive();
    clock.advance(1);
    EXPECT_EQ(chat->notified, 1);
    EXPECT_FALSE(d.isApplicationFocused());
}

TEST_F(ShellHooksTest, ClickedLinksOpenInTheBrowserWhenTheirSchemeMayLeave)
{
    KelvorMacOSAppDelegate& d = launched({false}, true);
    UrlSink sink;
    // Taking over the refused schemes as well means that a link let through by mistake would land
    // in the sink and fail the check, not open on the desktop. Qt calls the slot named "open" on
    // the sink.
    for (const char* scheme : {"https", "http", "mailto", "file", "javascript", "zorq"})
        QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &sink, "open");
    LogCapture log;
    struct Case {
        const char* url;
        bool opens;
    };
    for (const Case& c : {Case{"https://zorq.zu/help?key=secret", true}, Case{"mailto:anna@zorq.test", true},
                          Case{"file:///etc/passwd", false}, Case{"javascript:alert(1)", false}}) {
        SCOPED_TRACE(c.url);
        // Emptied for each case, so the comparison sees just the link clicked in this round.
        sink.opened.clear();
        HyperLinkLabel label(QStringLiteral("link"), d.mainWindow().window());
        label.setHyperLinkUrl(QUrl(QString::fromLatin1(c.url)));
        label.show();
        QTest::mouseClick(&label, Qt::LeftButton);
        // The browser must get the whole address, query included, while the log checks below
        // expect it without the query.
        EXPECT_EQ(sink.opened, c.opens ? QList<QUrl>{QUrl(QString::fromLatin1(c.url))} : QList<QUrl>{});
    }
    // The handlers point at a local object, so they are removed before it goes out of scope. A
    // failed EXPECT does not leave the function, so this line is still reached.
    for (const char* scheme : {"https", "http", "mailto", "file", "javascript", "zorq"})
        QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    const QString all = LogCapture::lines().join(u'\n');
    EXPECT_TRUE(all.contains(QStringLiteral("open link https://zorq.zu/help"))) << all.toStdString();
    // A refused link is logged by its scheme.
    EXPECT_TRUE(all.contains(QStringLiteral("link not opened: file")));
    EXPECT_FALSE(all.contains(QStringLiteral("secret")));  // a query may hold a login key
}

TEST_F(ShellHooksTest, ConnectionAndLoginErrorsReachTheLog)
{
    KelvorMacOSAppDelegate& d = launched({false}, true);
    network.report(true);
    apptest::RecordingClient& client = mainClientOf(d);
    client.reach(ConnectionState::kStateRedirect);
    // Cleared after the launch, so lines written during start-up cannot satisfy the checks below.
    LogCapture::lines().clear();
    LogCapture log;

    bool handled = false;
    d.manager().onConnectionError(&client, QStringLiteral("server closed the connection"), handled);
    // The clock moves 0.1 s past the configured delay for pending errors, giving a held-back error
    // time to come out before the log is read.
    clock.advance(d.manager().settings().pendingErrorDelay + 0.1);
    d.manager().onInvalidLogin(&client, false);

    const QString all = LogCapture::lines().join(u'\n');
    EXPECT_TRUE(all.contains(QStringLiteral("connection error on 1_0: server closed the connection"))) << all.toStdString();
    EXPECT_TRUE(all.contains(QStringLiteral("alert: "))) << all.toStdString();
    // The login is asked for again.
    EXPECT_EQ(d.windows().loginRequestedForAccountConnectionId(), QStringLiteral("1_0"));
}

// An error sheet on the window the user looks at is enough; a window behind
// (not the main one) also gets a desktop notice.
TEST_F(ShellHooksTest, ErrorSheetsNotifyOnlyForAWindowNotInFront)
{
    KelvorMacOSAppDelegate& d = launched({false}, true);
    QWidget inFront;
    QWidget behind;
    // The window in front is shown last and then activated, so the other one is visible but not
    // active.
    for (QWidget* window : {&behind, &inFront})
        window->show();
    inFront.activateWindow();
    QApplication::setActiveWindow(&inFront);
    // Activation arrives through events, so the test waits for it. Without an active window the
    // first check would mean nothing, hence the assertion.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&inFront));
    d.events().showErrorSheetForWindow(&inFront, QStringLiteral("Not found"), QStringLiteral("nothing matches"));
    // The sheet on the active window must post nothing, which also lets the next check expect
    // exactly one post.
    EXPECT_TRUE(bridge->posts.isEmpty());
    d.events().showErrorSheetForWindow(&behind, QStringLiteral("Failed"), QStringLiteral("in the back"));
    ASSERT_EQ(bridge->posts.size(), 1);
    // The notice joins the title and the text with a line break.
    EXPECT_EQ(bridge->posts[0].body, QStringLiteral("Failed\nin the back"));
}

// Another profile's servers are not the main host: its failed sign-in is told
// even while the main host cannot be reached.
TEST_F(ShellHooksTest, AnotherProfilesFailedSignInIsToldWhateverTheMainHost)
{
    // The second profile's folder has to exist before the launch, as the connection is looked up
    // by its id right after it.
    makeConnectionFolder(QStringLiteral("acc"), QStringLiteral("2_0"), QStringLiteral("second@zorq.test"));
    KelvorMacOSAppDelegate& d = launched({false}, true);
    // Reports the network as down, the state in which the main host cannot be reached.
    network.report(false);
    AccountConnection* second = d.manager().findAccountConnectionById(QStringLiteral("2_0"));
    ASSERT_NE(second, nullptr);
    LogCapture::lines().clear();
    LogCapture log;
    bool handled = false;
    // The clock is not advanced after this call, so the alert has to come at once and not after
    // the delay for pending errors.
    d.manager().onConnectionError(second->communicationManager(), QStringLiteral("web login refused"), handled);
    const QString all = LogCapture::lines().join(u'\n');
    // The alert starts with the profile's login, which tells the user which of the two accounts
    // failed.
    EXPECT_TRUE(all.contains(QStringLiteral("alert: second@zorq.test: web login refused"))) << all.toStdString();
    // Stops the test on an empty list, because last() must not be called on one.
    ASSERT_FALSE(bridge->posts.isEmpty());
    EXPECT_TRUE(bridge->posts.last().body.contains(QStringLiteral("web login refused")));
}

TEST_F(ShellHooksTest, ColourSchemeSetsTheGradientAndTheWindowAlpha)
{
    KelvorMacOSAppDelegate& d = launched({false}, true);
    QWidget* window = d.mainWindow().window();
    // The action used below is a toggle on a shared setting, so the test has to start with the
    // scheme off.
    ASSERT_FALSE(UseZorqColorScheme());
    // The argument is a percentage: 50 gives an opacity of 0.5. In steps of 1/255 that value falls
    // between 127 and 128, so the check allows one step.
    d.mainWindow().changeZorqColorSchemeAlphaAction(50);
    EXPECT_NEAR(window->windowOpacity(), 0.5, 1.0 / 255);  // kept in 8 bits
    EXPECT_TRUE(window->testAttribute(Qt::WA_TranslucentBackground));

    d.mainWindow().useZorqColorSchemeAction();
    ASSERT_TRUE(UseZorqColorScheme());
    const QWidget* content = static_cast<QMainWindow*>(window)->centralWidget();
    // gradient() gives null for a plain brush, so the same call shows both that the scheme is on
    // and, at the end, that it is off.
    const QGradient* gradient = content->palette().brush(QPalette::Window).gradient();
    ASSERT_NE(gradient, nullptr);
    // 0.9059 is 231/255 rounded, so the tolerance is there for the rounding.
    EXPECT_NEAR(gradient->stops().first().second.blueF(), 0.9059, 1e-3);
    EXPECT_NEAR(gradient->stops().last().second.alphaF(), 0.7, 1e-3);
    EXPECT_NEAR(window->windowOpacity(), 0.5, 1.0 / 255);  // kept in 8 bits

    // At 100 percent the window no longer needs a translucent background, and the attribute must
    // be dropped even though the scheme is still on.
    d.mainWindow().changeZorqColorSchemeAlphaAction(100);
    EXPECT_FALSE(window->testAttribute(Qt::WA_TranslucentBackground));
    d.mainWindow().useZorqColorSchemeAction();  // off: plain and opaque
    EXPECT_EQ(content->palette().brush(QPalette::Window).gradient(), nullptr);
    EXPECT_DOUBLE_EQ(window->windowOpacity(), 1.0);
}

// The windows look their texts up with an empty default: a missing key would show nothing.
TEST(ShellStringsTest, EveryKeyTheWindowLayersUseIsInEveryTable)
{
    // Finds keys written as a literal directly inside loc(); a key put together at run time is not
    // matched. The custom raw-string delimiter lets the pattern contain a quote next to a bracket.
    const QRegularExpression use(QStringLiteral(R"re(loc\(QStringLiteral\("([^"]+)"\))re"));
    QSet<QString> keys;
    for (const char* folder : {"Classes/Desktop/WindowControllers", "Classes/Desktop/ViewControllers"}) {
        // Without the subdirectories flag the iterator stays in the folder itself, so sources in
        // nested folders such as Settings are not scanned.
        QDirIterator files(zztest::sourceDir() + u'/' + QString::fromLatin1(folder), {QStringLiteral("*.cpp")});
        while (files.hasNext()) {
            QFile file(files.next());
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            const QString text = QString::fromUtf8(file.readAll());
            // The set folds repeated uses of a key into one, so each key is checked once per
            // language.
            for (auto m = use.globalMatch(text); m.hasNext();)
                keys.insert(m.next().captured(1));
        }
    }
    // Guards against a scan that finds nothing: with no keys the loops below would pass without
    // checking a single text.
    ASSERT_TRUE(keys.contains(QStringLiteral("TolvaneAgentCaption")));
    for (const char* language : {"en", "ru"}) {
        const Platform::StringTable table = Platform::StringTable::load(
            zztest::resourcesDir() + QStringLiteral("/Strings/%1/Localizable.strings").arg(QString::fromLatin1(language)));
        for (const QString& key : keys) {
            const std::optional<QString> value = table.value(key);
            // A key that is absent and one with an empty text both fail. EXPECT carries on, so one
            // run lists the gaps in both languages.
            EXPECT_TRUE(value && !value->isEmpty()) << language << " " << key.toStdString();
        }
    }
}

}  // namespace
}  // namespace wintest

#include "ShellHooksTest.moc"
