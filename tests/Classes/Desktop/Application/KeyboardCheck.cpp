// The keyboard in the running application (nothing replaced) on a virtual X
// display under a window manager, typed into through the X server as a user
// types:
// - while the user writes in one chat, the windows the client opens on its
//   own come up (the birthday reminder, chats a message, a stranger, an
//   authorization request and a conference invitation open, an error alert,
//   the updater's offer, a ringing call): every typed character still lands in
//   that chat, and Enter sends it all to that contact alone;
// - in a fresh profile with no chat open, the first message opens its chat
//   while the user types in the contact filter, in every layout: every key
//   lands where it was typed, Enter sends nothing, the active window stays;
// - a table of every way to put the application away (the main window or a
//   chat's own window closed, the tray's Hide, minimized, another program in
//   front) against every event the user does not cause: after each, the
//   windows are as the user left them, the active window is the same, every
//   key lands in the other program and nothing is sent;
// - started, or brought forward by the tray, a second start or a clicked
//   notice, the main window has the keyboard in the chat in front or the
//   contact filter;
// - Enter that ends a rename in the list only ends it; Quit quits from every
//   window; Escape closes the archive, the search results, the profile and the
//   preferences (which keep what was changed in them);
// - typing notices go out for typing only, not for a conference opened or its
//   editor taking the focus again;
// - a stranger's message held back by the anti-spam setting shows no text in
//   its desktop notice.
#include "KeyboardSupport.h"

#include "ContactRows.h"
#include "PrivateBus.h"

#include "Classes/Desktop/Calls/CallRunSupport.h"

#include "Classes/Desktop/Calls/IncomingCallWindow.h"
#include "Classes/Desktop/ViewControllers/ChatDialog/ChatTextEditor.h"
#include "Classes/Desktop/ViewControllers/ContactListHeaderCellViewController.h"
#include "Classes/Desktop/ViewControllers/ContactListHeaderViewController.h"
#include "Classes/Desktop/ViewControllers/ContactListItemModel.h"
#include "Classes/Desktop/ViewControllers/ContactListViewController.h"
#include "Classes/Desktop/ViewControllers/IndependentContactListViewController.h"
#include "Classes/Desktop/Views/BaloonView.h"
#include "Classes/Desktop/Views/HoverButton.h"
#include "Classes/Desktop/Views/TrackingOutlineView.h"
#include "Classes/Desktop/WindowControllers/AccountEvents.h"
#include "Classes/Desktop/WindowControllers/AccountWindows.h"
#include "Classes/Desktop/WindowControllers/ChatManagerWindowController.h"
#include "Classes/Desktop/WindowControllers/ChatWindows.h"
#include "Classes/Desktop/WindowControllers/ContactWindows.h"
#include "Classes/Desktop/WindowControllers/DesktopCalls.h"
#include "Classes/Desktop/WindowControllers/MainWindowLayout.h"
#include "Classes/Desktop/WindowControllers/SettingsAccountWindowController.h"
#include "Classes/Desktop/WindowControllers/Statuses/OnlineStatusToolbarViewController.h"
#include "Classes/Desktop/WindowControllers/Statuses/StatusTray.h"
#include "Classes/Desktop/WindowControllers/TrayItem.h"
#include "Classes/Desktop/WindowControllers/Settings/MessagesListSettingsViewController.h"
#include "Classes/Desktop/WindowControllers/Settings/SettingsWindowController.h"
#include "Classes/Desktop/WindowControllers/UpdateChecks.h"
#include "Classes/Desktop/WindowControllers/Updater/UpdaterSettings.h"
#include "Classes/Desktop/WindowControllers/UpdaterWindowController.h"

#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/AgentDataHolder.h"
#include "CoreLogic/ApplicationManager.h"
#include "CoreLogic/CallServices.h"
#include "CoreLogic/ChatHistoryLease.h"
#include "CoreLogic/CommunicationManager.h"
#include "CoreLogic/DataModel/AgentChatMessage.h"
#include "CoreLogic/DataModel/MessageFlags.h"
#include "CoreLogic/DataModel/ZorqString.h"
#include "CoreLogic/FileSharingServices.h"
#include "CoreLogic/QebCommunicationManager.h"
#include "CoreLogic/QebCommunicationManagerSettings.h"
#include "ImClient/VeskMessageTypes.h"
#include "Platform/Bundle.h"
#include "support/TestPeer.h"
#include "voip/transport/JTransportCore.h"

#include <QAbstractAnimation>
#include <QApplication>
#include <QCheckBox>
#include <QDate>
#include <QFile>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QMap>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <QWindow>

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace kbtest;

// An update server offering a newer version than the one running.
struct UpdateServer {
    QTemporaryDir served;
    zztest::TestPeer peer;
    QUrl base;
    bool start()
    {
        const int port = peer.start(QStringLiteral("avatar_server.py"),
                                    {QStringLiteral("--service"), QStringLiteral("update"), QStringLiteral("--files"),
                                     served.path()})
                             .value(QStringLiteral("port"))
                             .toInt();
        base = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port));
        QFile version(served.filePath(QStringLiteral("version.txt")));
        if (port <= 0 || !version.open(QIODevice::WriteOnly))
            return false;
        version.write((QStringLiteral("9.9.9\n") + base.toString() + QStringLiteral("/files/u.zip\n")).toUtf8());
        return true;
    }
};

// Typing in Anna's chat while each window the client opens on its own comes
// up; each window is given time to be taken in by the window manager first,
// which is when it would take the keyboard.
TEST(Focus, WindowsOpenedOnTheirOwnLeaveTheKeysInTheChat)
{
    if (!toolsPresent())
        GTEST_SKIP() << "needs a display, openbox, xdotool and xprop";
    WindowManager wm;
    ASSERT_TRUE(wm.start());
    // Both sides of the call on this machine: loopback candidates only.
    JTransportCore::SetNetworkScope(JTransportCore::LoopbackOnlyScope());
    RealApplication app;
    RealApplication::ServerSetup setup;
    setup.session = QStringLiteral("ack,clist:peers");
    setup.options = QStringList{QStringLiteral("--peer"), kAnna, QStringLiteral("--peer"), kIvan, QStringLiteral("--peer"),
                                kCaller, QStringLiteral("--birthday"),
                                kIvan + QLatin1Char('=') + QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"))};
    setup.readyContact = kAnna;
    ASSERT_TRUE(app.start(setup)) << app.log().join(u'\n').toStdString();
    KelvorMacOSAppDelegate& d = app.delegate();
    UpdateServer updates;
    ASSERT_TRUE(updates.start());

    ChatTabDialog* tab = calltest::openChat(app, kAnna);
    Desktop::ChatDialogViewController* anna = calltest::dialogOf(tab);
    ASSERT_TRUE(anna);
    ChatTextEditor* editor = anna->textView();
    QWidget* main = d.mainWindow().window();
    // The user works in the chat: its window in front, the editor holding the keyboard.
    const auto backToTheChat = [&] {
        d.chats().openChatForContact(*app.contact(kAnna), Desktop::ShowCause::UserAsked, false);
        return xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::number(main->winId())}) &&
               app.waitFor([&] { return QApplication::focusWidget() == editor; });
    };
    ASSERT_TRUE(backToTheChat());

    QString typed;
    const auto type = [&](const QString& words) {
        typed += words;
        xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), QStringLiteral("--"), words});
        return app.waitFor([&] { return editor->toPlainText() == typed; });
    };
    ASSERT_TRUE(type(QStringLiteral("Dear Anna ")));

    const auto chatOf = [&](const QString& id) -> QWidget* {
        ChatTabDialog* opened = d.mainWindow().chatManagerViewController()->dialogForFullId(
            TabBarItemContactData::fullIdOf(app.mainAccount()->accountConnectionId(), id));
        return opened ? main : nullptr;
    };
    calltest::HeadlessPeer caller;
    VOIPSession& session = VOIPSession::sharedInstance();
    const auto ringing = [&]() -> QWidget* {
        auto* helper = d.calls().incomingCalls();
        QWidget* window = helper && helper->windowController() ? helper->windowController()->window() : nullptr;
        return session.state() == CallState::Ringing && window && window->isVisible() ? window : nullptr;
    };
    struct Opening {
        const char* name;
        std::function<void()> open;
        std::function<QWidget*()> shown;  // the window, once it is up
        // The user turns to the window (a click on it gives it the keyboard) and closes it.
        std::function<void(QPointer<QWidget>&)> close;
    };
    // A chat opened in the background: a tab of the main window.
    const auto noWindow = [](QPointer<QWidget>&) {};
    const auto closeWindow = [&](QPointer<QWidget>& window) {
        EXPECT_TRUE(activate(app, window));
        window->close();
    };
    const Opening openings[] = {
        {"the birthday reminder",
         // The profile refresh the account runs a minute after signing in finds the birthday.
         [&] { app.mainAccount()->communicationManager()->requestContactInfo(*app.contact(kIvan)); },
         [] { return namedTopLevel(QStringLiteral("BirthdayWindowController")); },
         [&](QPointer<QWidget>& window) {
             // Even with the keyboard, Space and Enter press none of its buttons; Escape closes it.
             EXPECT_TRUE(activate(app, window));
             EXPECT_TRUE(pressKeysAndWait(QStringLiteral("space")) && pressKeysAndWait(QStringLiteral("Return")));
             EXPECT_TRUE(window && window->isVisible());
             EXPECT_FALSE(chatOf(kIvan)) << "a key pressed the reminder's message button";
             EXPECT_TRUE(pressKeys(QStringLiteral("Escape")));
             EXPECT_TRUE(app.waitFor([&] { return !window; }));
         }},
        {"a message opening its chat", [&] { app.server().play(QStringLiteral("incoming:from:0:ivan@zorq.test:how are you")); },
         [&] { return chatOf(kIvan); }, noWindow},
        {"a stranger's message", [&] { app.server().play(QStringLiteral("incoming:from:0:stranger@zorq.test:cheap offer")); },
         [&] { return chatOf(QStringLiteral("stranger@zorq.test")); }, noWindow},
        {"an authorization request",
         [&] { app.server().play(QStringLiteral("incoming:from:0x8:asker@zorq.test:please add me")); },
         [&] { return chatOf(QStringLiteral("asker@zorq.test")); }, noWindow},
        {"a conference invitation", [&] { app.server().play(QStringLiteral("incoming:invite:night@chat.zorq.test:ivan@zorq.test")); },
         [&] { return chatOf(QStringLiteral("night@chat.zorq.test")); }, noWindow},
        {"an error alert",
         // A rename made earlier, refused by the server now.
         [&] {
             Zorq::AgentContact renamed(*app.contact(kIvan));
             renamed.setNickname(QStringLiteral("refuse Ivan"));
             d.manager().modifyContact(renamed);
         },
         [] { return topLevel([](QWidget* w) { return qobject_cast<QMessageBox*>(w) != nullptr; }); }, closeWindow},
        {"the updater's offer",
         [&] {
             UpdaterSettings settings;
             settings.updateServer = updates.base;
             settings.currentVersion = QStringLiteral("5.8.0");
             d.updates().setSettings(settings);
             d.manager().dataHolder().setLastUpdatesCheckDate(Platform::Date::now().addingTimeInterval(-2 * 86400.0));
             d.updates().startAutomaticUpdateCheck();
         },
         [&]() -> QWidget* {
             AccountWindowController* window = d.windows().findWindowControllerForAccount(
                 app.mainAccount()->accountConnectionId(), QString::fromLatin1(UpdaterWindowController::kClassName));
             return window && window->isWindowLoaded() && window->window()->isVisible() ? window->window() : nullptr;
         },
         closeWindow},
        {"a ringing call",
         [&] {
             caller.start(QString::fromLatin1(ZZ_ZORQ), app, kCaller,
                          {QStringLiteral("--call"), kLogin, QStringLiteral("--call-seconds"), QStringLiteral("60")});
         },
         ringing,
         [&](QPointer<QWidget>& window) {
             // Keys answer nothing even once it has the keyboard; a click on decline declines.
             EXPECT_TRUE(activate(app, window));
             EXPECT_TRUE(pressKeysAndWait(QStringLiteral("space")) && pressKeysAndWait(QStringLiteral("Return")));
             EXPECT_TRUE(ringing()) << "a key answered the call";
             QTest::mouseClick(d.calls().incomingCalls()->windowController()->incomingCallViewController()->cancelButton(),
                               Qt::LeftButton);
             EXPECT_TRUE(app.waitFor([&] { return session.state() == CallState::Idle && !window->isVisible(); }));
         }},
    };
    for (const Opening& opening : openings) {
        opening.open();
        QPointer<QWidget> window;
        ASSERT_TRUE(app.waitFor([&] { return (window = opening.shown()) && managed(window); }, 40000))
            << opening.name << "\n" << callLines(app);
        EXPECT_TRUE(type(QStringLiteral("while %1 shows ").arg(QString::fromLatin1(opening.name)))) << opening.name << ": "
            << editor->toPlainText().toStdString();
        // (A key that reached the window may have closed it.)
        if (window && window->isVisible())
            opening.close(window);
        // Whatever took the keys, the next window finds the user in the chat again.
        typed = editor->toPlainText();
        ASSERT_TRUE(backToTheChat()) << opening.name;
    }

    // Enter sends everything to Anna, and nobody else got a word, a notice of typing included.
    const QString text = editor->toPlainText().trimmed();
    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("Return")}));
    EXPECT_TRUE(app.waitFor([&] { return sentMessages(app).contains(qMakePair(kAnna, text)); }))
        << text.toStdString();
    for (const auto& [to, said] : sentMessages(app))
        EXPECT_EQ(to, kAnna) << said.toStdString();
}

// ---- the first message of a fresh profile ----

// Another program with a text box: an X client of its own beside the
// application's.
class OtherProgram final {
public:
    bool start(RealApplication& app)
    {
        QObject::connect(&_process, &QProcess::readyReadStandardOutput, [this] {
            while (_process.canReadLine()) {
                const QString line = QString::fromUtf8(_process.readLine()).chopped(1);
                const QString kind = line.section(u' ', 0, 0);
                const QString text = line.mid(kind.size() + 1);
                if (kind == QLatin1String("window"))
                    _window = text;
                else if (kind == QLatin1String("text"))
                    _text = text;
                else if (kind == QLatin1String("line"))
                    _lines << text;
            }
        });
        zztest::endWithTest(_process);
        _process.start(QString::fromLatin1(ZZ_TEXT_BOX_PROGRAM), {});
        return app.waitFor([&] { return !_window.isEmpty() && managedId(_window); }, 20000);
    }
    ~OtherProgram()
    {
        _process.kill();
        _process.waitForFinished(5000);
    }
    const QString& window() const { return _window; }
    // The box's text as it reported it last.
    const QString& text() const { return _text; }
    // The lines Enter ended.
    const QStringList& lines() const { return _lines; }

private:
    QProcess _process;
    QString _window;
    QString _text;
    QStringList _lines;
};

// The editor of the contact's chat in the chats' host, if that chat is open there.
ChatTextEditor* chatEditorOf(RealApplication& app, const QString& id)
{
    IndependentChatManagerViewController* host = chatsHost(app.delegate());
    Desktop::ChatDialogViewController* dialog = calltest::dialogOf(
        host ? host->dialogForFullId(TabBarItemContactData::fullIdOf(app.mainAccount()->accountConnectionId(), id))
             : nullptr);
    return dialog ? dialog->textView() : nullptr;
}

// The three layouts a table runs in.
struct LayoutCase {
    const char* name;
    bool classicLayout;
    // In the classic layout: every chat in a window of its own.
    bool windowPerChat;
};

const auto kLayoutCases = testing::Values(LayoutCase{"SingleWindow", false, false}, LayoutCase{"Classic", true, false},
                                          LayoutCase{"ClassicWindowPerChat", true, true});

std::string layoutCaseName(const testing::TestParamInfo<LayoutCase>& info)
{
    return info.param.name;
}

class FirstMessage : public UnderWindowManager<LayoutCase> {};

// The user types "Iv" in the contact filter, the first message (from Anna)
// opens its chat, the user types "an" and presses Enter: "Ivan" is in the
// filter and Enter opens his chat, Anna's editor and the server got nothing,
// and the window with the keyboard kept it. (The application put away, or
// behind another program: PutAway.)
TEST_P(FirstMessage, LeavesTheKeysInTheFilter)
{
    const LayoutCase& c = GetParam();
    RealApplication app;
    ASSERT_TRUE(app.start(peersIn(c.classicLayout, c.windowPerChat))) << app.log().join(u'\n').toStdString();
    KelvorMacOSAppDelegate& d = app.delegate();
    ASSERT_EQ(d.mainWindow().isSingleWindowMode(), !c.classicLayout);
    ASSERT_TRUE(app.waitFor([&] { return !d.events().waitForAllOfflineMessages(); }));
    ASSERT_EQ(d.chats().numberOfChats(), 0) << "a fresh profile has no chat open";
    QWidget* main = d.mainWindow().window();
    ASSERT_TRUE(app.waitFor([&] { return managed(main); }));
    QLineEdit* filter = d.mainWindow().contactListViewController()->listController()->searchField();
    ASSERT_TRUE(activate(app, main));
    ASSERT_TRUE(clickThroughX(filter));
    ASSERT_TRUE(app.waitFor([&] { return QApplication::focusWidget() == filter; }));
    const auto type = [&](const QString& words) {
        const QString expected = filter->text() + words;
        xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), QStringLiteral("--"), words});
        return app.waitFor([&] { return filter->text() == expected; });
    };
    ASSERT_TRUE(type(QStringLiteral("Iv")));
    const QString active = activeWindowId();

    app.server().play(QStringLiteral("incoming:from:0:anna@zorq.test:hello there"));
    const QString annaFullId = TabBarItemContactData::fullIdOf(app.mainAccount()->accountConnectionId(), kAnna);
    ChatTabDialog* anna = nullptr;
    ASSERT_TRUE(app.waitFor([&] {
        IndependentChatManagerViewController* host = chatsHost(d);
        return (anna = host ? host->dialogForFullId(annaFullId) : nullptr) != nullptr;
    })) << "the message opened no chat";
    ASSERT_TRUE(windowManagerCaughtUp(app));

    const auto annasEditor = [&] {
        Desktop::ChatDialogViewController* dialog = calltest::dialogOf(anna);
        return dialog ? dialog->textView()->toPlainText() : QString();
    };
    EXPECT_TRUE(type(QStringLiteral("an"))) << "typed: " << filter->text().toStdString() << ", in Anna's editor: \""
                                            << annasEditor().toStdString() << '"';
    EXPECT_EQ(activeWindowId().toStdString(), active.toStdString())
        << "the message changed the active window from " << describeWindow(active).toStdString() << " to "
        << describeWindow(activeWindowId()).toStdString();

    // Enter ends what the user typed where it was typed: the filter opens Ivan's chat.
    ASSERT_TRUE(pressKeys(QStringLiteral("Return")));
    EXPECT_TRUE(app.waitFor([&] {
        IndependentChatManagerViewController* host = chatsHost(d);
        return host && host->dialogForFullId(TabBarItemContactData::fullIdOf(app.mainAccount()->accountConnectionId(), kIvan));
    })) << "Enter in the filter opened no chat";
    ASSERT_TRUE(serverCaughtUp(app));
    for (const auto& [to, said] : sentMessages(app))
        ADD_FAILURE() << "sent to " << to.toStdString() << ": \"" << said.toStdString() << '"';
    EXPECT_EQ(annasEditor(), QString());
}

INSTANTIATE_TEST_SUITE_P(Layouts, FirstMessage, kLayoutCases, layoutCaseName);

// ---- a window put away, and what comes on its own ----

bool minimized(const QWidget* window)
{
    return window->windowState() & Qt::WindowMinimized;
}

struct PutAwayCase {
    const char* name;
    bool classicLayout;
    // In the classic layout: every chat in a window of its own.
    bool windowPerChat;
    enum Way {
        // The main window's close button (the single window, or the classic layout's list).
        CloseButton,
        // The close button of a chat's own window.
        ChatWindowClosed,
        // The tray's Hide.
        TrayHide,
        Minimized,
        // Nothing put away: another program in front of it.
        OtherProgramInFront,
    } way;
    // The user still has the application in view (its main window up):
    // new windows may come, behind and without the keyboard.
    bool inView() const { return way == ChatWindowClosed || way == OtherProgramInFront; }
};

class PutAway : public UnderWindowManager<PutAwayCase> {};

// The user leaves the application in one way or another (Anna's chat open)
// and types in another program; then everything the user does not cause
// comes, one event after another. After each: every window of the
// application is as the user left it (a window put away stays away, nothing
// new comes up while the application is out of view but a ringing call's
// window), the active window is still the other program, and what the user
// types goes on landing there. At the end Enter ends the line there, and the
// server got no message from the application at all.
TEST_P(PutAway, WhatComesOnItsOwnLeavesTheWindowsAndTheKeys)
{
    const PutAwayCase& c = GetParam();
    kbtest::EventsOnTheirOwn comeOnTheirOwn;
    RealApplication app;
    RealApplication::ServerSetup setup = peersIn(c.classicLayout, c.windowPerChat);
    // The application's connections after each drop: with offline messages,
    // plain, and refused.
    kbtest::EventsOnTheirOwn::addTo(setup, {QStringLiteral("ack,clist:peers,incoming:offline-nowait"),
                                            QStringLiteral("ack,clist:peers"), QStringLiteral("rej:password changed")});
    ASSERT_TRUE(app.start(setup)) << app.log().join(u'\n').toStdString();
    KelvorMacOSAppDelegate& d = app.delegate();
    ASSERT_TRUE(app.waitFor([&] { return !d.events().waitForAllOfflineMessages(); }));
    QWidget* main = d.mainWindow().window();
    ASSERT_TRUE(app.waitFor([&] { return managed(main); }));
    const QString accountId = app.mainAccount()->accountConnectionId();
    const auto chatOf = [&](const QString& id) -> ChatTabDialog* {
        IndependentChatManagerViewController* host = chatsHost(d);
        return host ? host->dialogForFullId(TabBarItemContactData::fullIdOf(accountId, id)) : nullptr;
    };
    // The chat's own window, or the window of its host.
    const auto windowOf = [&](const QString& id) -> QWidget* {
        ChatTabDialog* tab = chatOf(id);
        return tab ? tab->view()->window() : nullptr;
    };

    // Anna's chat open, and the user leaves the application as the row says.
    d.chats().openChatForContact(*app.contact(kAnna), Desktop::ShowCause::UserAsked, false);
    ASSERT_TRUE(app.waitFor([&] { return calltest::dialogOf(chatOf(kAnna)) && managed(windowOf(kAnna)); }));
    OtherProgram other;
    ASSERT_TRUE(other.start(app));
    switch (c.way) {
    case PutAwayCase::CloseButton:
        // As its title bar's button: the window manager asks the window to close.
        ASSERT_TRUE(activate(app, main));
        ASSERT_TRUE(pressKeys(QStringLiteral("alt+F4")));
        ASSERT_TRUE(app.waitFor([&] { return !main->isVisible(); })) << "the main window did not close";
        break;
    case PutAwayCase::ChatWindowClosed: {
        d.chats().openChatForContact(*app.contact(kIvan), Desktop::ShowCause::UserAsked, false);
        QPointer<QWidget> ivans;
        ASSERT_TRUE(app.waitFor([&] { return (ivans = windowOf(kIvan)) && ivans != main && managed(ivans); }));
        ASSERT_TRUE(activate(app, ivans));
        ASSERT_TRUE(pressKeys(QStringLiteral("alt+F4")));
        ASSERT_TRUE(app.waitFor([&] { return !chatOf(kIvan) && (!ivans || !ivans->isVisible()); }))
            << "Ivan's chat window did not close";
        break;
    }
    case PutAwayCase::TrayHide:
        d.trayItem().hideApplication();
        break;
    case PutAwayCase::Minimized:
        ASSERT_TRUE(xdotool({QStringLiteral("windowminimize"), QStringLiteral("--sync"), QString::number(main->winId())}));
        break;
    case PutAwayCase::OtherProgramInFront:
        break;
    }
    ASSERT_TRUE(xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), other.window()}));
    ASSERT_TRUE(app.waitFor([] { return QApplication::activeWindow() == nullptr; }));
    ASSERT_TRUE(windowManagerCaughtUp(app));
    // The windows as the user left them: shown or not, minimized or not.
    struct Left {
        QPointer<QWidget> window;
        QString name;
        bool shown;
        bool minimized;
    };
    QList<Left> left;
    QList<QWidget*> all = shownWindows();
    if (!all.contains(main))
        all << main;
    for (QWidget* window : all)
        left.append({window, describeWindow(QString::number(window->winId())), window->isVisible(), minimized(window)});

    QString typed;
    const auto type = [&](const QString& words) {
        typed += words;
        xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), QStringLiteral("--"), words});
        return app.waitFor([&] { return other.text() == typed; });
    };
    ASSERT_TRUE(type(QStringLiteral("Dear Olga ")));

    const std::vector<kbtest::EventOnItsOwn> events = comeOnTheirOwn.named(
        app, {QStringLiteral("a message in an open chat"), QStringLiteral("a message opening a chat"),
              QStringLiteral("a stranger's message"), QStringLiteral("a conference message"), QStringLiteral("a ringing call"),
              QStringLiteral("a missed call"), QStringLiteral("an authorization request"),
              QStringLiteral("a conference invitation"), QStringLiteral("the birthday reminder"), QStringLiteral("a file offer"),
              QStringLiteral("offline messages at sign-in"), QStringLiteral("a reconnect"),
              // Last: the application stays signed out.
              QStringLiteral("a refused sign-in")});
    for (const kbtest::EventOnItsOwn& event : events) {
        SCOPED_TRACE(event.name);
        event.fire();
        ASSERT_TRUE(app.waitFor(event.arrived, 40000)) << "it did not come; " << comeOnTheirOwn.state(app).toStdString();
        ASSERT_TRUE(windowManagerCaughtUp(app));
        for (const Left& was : left) {
            if (!was.window)
                continue;
            EXPECT_EQ(was.window->isVisible(), was.shown) << was.name.toStdString() << (was.shown ? " went" : " came back");
            EXPECT_EQ(minimized(was.window), was.minimized) << was.name.toStdString() << (was.minimized ? " was restored" : " was minimized");
        }
        if (!c.inView()) {
            for (QWidget* window : shownWindows()) {
                const bool wasShown = std::any_of(left.begin(), left.end(), [&](const Left& l) { return l.window == window && l.shown; });
                EXPECT_TRUE(wasShown || window == comeOnTheirOwn.ringingWindow())
                    << describeWindow(QString::number(window->winId())).toStdString() << " came up";
            }
        }
        EXPECT_EQ(activeWindowId().toStdString(), other.window().toStdString())
            << "the active window is " << describeWindow(activeWindowId()).toStdString();
        EXPECT_TRUE(type(QStringLiteral("after %1, ").arg(QString::fromLatin1(event.name))))
            << "the other program has \"" << other.text().toStdString() << '"';
        // Whatever took the keys, the next event finds the user in the other program again.
        if (activeWindowId() != other.window())
            xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), other.window()});
        typed = other.text();
    }

    // Enter ends the line in the other program.
    ASSERT_TRUE(pressKeys(QStringLiteral("Return")));
    EXPECT_TRUE(app.waitFor([&] { return other.lines() == QStringList{typed}; })) << other.lines().join(u'|').toStdString();
    // Whatever went out went on a connection that closed before the last one opened.
    for (const auto& [to, said] : sentMessages(app))
        ADD_FAILURE() << "sent to " << to.toStdString() << ": \"" << said.toStdString() << '"';
}

INSTANTIATE_TEST_SUITE_P(
    States, PutAway,
    testing::Values(PutAwayCase{"SingleWindowClosed", false, false, PutAwayCase::CloseButton},
                    PutAwayCase{"SingleWindowHidden", false, false, PutAwayCase::TrayHide},
                    PutAwayCase{"SingleWindowMinimized", false, false, PutAwayCase::Minimized},
                    PutAwayCase{"SingleWindowBehindAnotherProgram", false, false, PutAwayCase::OtherProgramInFront},
                    PutAwayCase{"ClassicListWindowClosed", true, false, PutAwayCase::CloseButton},
                    PutAwayCase{"ClassicHidden", true, false, PutAwayCase::TrayHide},
                    PutAwayCase{"ClassicBehindAnotherProgram", true, false, PutAwayCase::OtherProgramInFront},
                    PutAwayCase{"WindowPerChatChatWindowClosed", true, true, PutAwayCase::ChatWindowClosed},
                    PutAwayCase{"WindowPerChatHidden", true, true, PutAwayCase::TrayHide},
                    PutAwayCase{"WindowPerChatBehindAnotherProgram", true, true, PutAwayCase::OtherProgramInFront}),
    [](const testing::TestParamInfo<PutAwayCase>& info) { return std::string(info.param.name); });

// ---- the keyboard when the user brings the application forward ----

struct FrontCase {
    const char* name;
    bool classicLayout;
    // A chat open from the run before, in front.
    bool chatInFront;
};

class Front : public UnderWindowManager<FrontCase> {};

// Started, and brought forward again each way the user has (the tray, a
// second start, a clicked notice of Ivan's message) after closing the main
// window: the keyboard is in the editor of the chat in front of the main
// window (Ivan's after the notice), or in the contact filter when the window
// shows no chat, and what the user types shows there; the window comes back
// where the user had put it.
TEST_P(Front, TheKeyboardGoesToTheChatInFrontOrTheFilter)
{
    const FrontCase& c = GetParam();
    if (!wintest::PrivateBus::toolsPresent())
        GTEST_SKIP() << "needs dbus-daemon and python3-dbusmock";
    wintest::PrivateBus bus;
    ASSERT_TRUE(bus.startNotificationServer());
    RealApplication app;
    RealApplication::ServerSetup setup = peersIn(c.classicLayout, false);
    setup.notificationBus = bus.address();
    setup.beforePrepare = [&, layOut = setup.beforePrepare](KelvorMacOSAppDelegate& d) {
        layOut(d);
        // A message leaves its notice: no chat opens and takes it back.
        d.manager().dataHolder().setOpenChatDialogOnNewMessage(false);
    };
    setup.beforeLaunch = [&](KelvorMacOSAppDelegate& d) {
        if (c.chatInFront)
            d.manager().dataHolder().setObject(
                QVariantMap{{d.manager().mainAccountConnection()->accountId(), QStringList{kAnna}}},
                QString::fromLatin1(ChatWindows::kClosedDialogsKey));
    };
    ASSERT_TRUE(app.start(setup)) << app.log().join(u'\n').toStdString();
    KelvorMacOSAppDelegate& d = app.delegate();
    // Signed in: notices are no longer held for offline messages.
    ASSERT_TRUE(app.waitFor([&] { return !d.events().waitForAllOfflineMessages(); }));
    QWidget* main = d.mainWindow().window();
    QLineEdit* filter = d.mainWindow().contactListViewController()->listController()->searchField();
    const auto editorOf = [&](const QString& id) { return chatEditorOf(app, id); };
    if (c.chatInFront) {
        ASSERT_TRUE(app.waitFor([&] { return chatsHost(d) && chatsHost(d)->numberOfTabItems() == 1; }))
            << "the chat of the run before did not open";
    }
    // The contact whose chat has the keyboard, none: the filter. In the classic
    // layout the main window is the list's: its filter, until a notice's click
    // brings the chat window forward.
    QString inFront = c.chatInFront && !c.classicLayout ? kAnna : QString();
    const auto expected = [&]() -> QWidget* {
        return inFront.isEmpty() ? static_cast<QWidget*>(filter) : editorOf(inFront);
    };
    const auto keysLandInFront = [&](const char* way) {
        SCOPED_TRACE(way);
        EXPECT_TRUE(app.waitFor([&] {
            return expected() && QApplication::activeWindow() == expected()->window() &&
                   QApplication::focusWidget() == expected();
        })) << "the keyboard is in "
            << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "nothing");
        xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), QStringLiteral("--"), QStringLiteral("xy")});
        const auto text = [&] {
            if (auto* line = qobject_cast<QLineEdit*>(expected()))
                return line->text();
            auto* editor = qobject_cast<QTextEdit*>(expected());
            return editor ? editor->toPlainText() : QString();
        };
        EXPECT_TRUE(app.waitFor([&] { return text() == QLatin1String("xy"); })) << "typed: " << text().toStdString();
        if (auto* line = qobject_cast<QLineEdit*>(expected()))
            line->clear();
        else if (auto* editor = qobject_cast<QTextEdit*>(expected()))
            editor->clear();
    };
    keysLandInFront("the start");

    OtherProgram other;
    ASSERT_TRUE(other.start(app));
    // The user's click that asks for the application, on a window of the
    // application's own as the tray's icon is: its time lets the window
    // manager give the application the activation it asks for.
    QPushButton asker(QStringLiteral("ask"));
    asker.setGeometry(QRect(main->screen()->availableGeometry().bottomRight() - QPoint(80, 40), QSize(60, 30)));
    asker.show();
    ASSERT_TRUE(app.waitFor([&] { return managed(&asker); }));
    std::function<void()> asked;
    QObject::connect(&asker, &QPushButton::clicked, [&] { asked(); });
    // The notice of Ivan's message, by the identifier the notification server gave it.
    uint ivansNotice = 0;
    const auto noticeOfIvan = [&] {
        app.server().play(QStringLiteral("incoming:from:0:ivan@zorq.test:look at this"));
        ASSERT_TRUE(app.waitFor([&] {
            uint next = 1;
            for (const QVariantList& call : bus.notificationCalls(QStringLiteral("Notify"))) {
                const uint id = call.value(1).toUInt() ? call.value(1).toUInt() : next++;
                if (call.value(4).toString().contains(QLatin1String("look at this")))
                    ivansNotice = id;
            }
            return ivansNotice != 0;
        }, 20000)) << "no notice of Ivan's message";
    };
    const struct {
        const char* name;
        // What happens while the main window is closed.
        std::function<void()> meanwhile;
        std::function<void()> bringForward;
    } ways[] = {
        {"the tray", {}, [&] { d.trayItem().showApplication(); }},
        {"a second start", {}, [&] { d.applicationShouldHandleReopen(true); }},
        // Its click opens the chat of the notice's contact.
        {"a clicked notice", noticeOfIvan,
         [&] {
             bus.emitSignal(QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
                            QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("ActionInvoked"),
                            QStringLiteral("us"), {QVariant::fromValue(ivansNotice), QStringLiteral("default")});
             inFront = kIvan;
         }},
    };
    // The user put the main window somewhere of their own; each way brings it back there.
    const QPoint opened = main->geometry().topLeft();
    ASSERT_TRUE(xdotool({QStringLiteral("windowmove"), QStringLiteral("--sync"), QString::number(main->winId()),
                         QStringLiteral("150"), QStringLiteral("90")}));
    ASSERT_TRUE(app.waitFor([&] { return main->geometry().topLeft() != opened; }));
    ASSERT_TRUE(windowManagerCaughtUp(app));
    const QPoint placed = main->geometry().topLeft();
    for (const auto& way : ways) {
        // The user closes the main window and goes to another program.
        ASSERT_TRUE(activate(app, main));
        ASSERT_TRUE(pressKeys(QStringLiteral("alt+F4")));
        ASSERT_TRUE(app.waitFor([&] { return !main->isVisible(); })) << way.name;
        ASSERT_TRUE(xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), other.window()}));
        ASSERT_TRUE(app.waitFor([] { return QApplication::activeWindow() == nullptr; }));
        if (way.meanwhile)
            way.meanwhile();
        asked = way.bringForward;
        ASSERT_TRUE(clickThroughX(&asker));
        keysLandInFront(way.name);
        EXPECT_TRUE(app.waitFor([&] { return main->geometry().topLeft() == placed; }))
            << way.name << ": the main window came back at " << main->geometry().x() << ',' << main->geometry().y()
            << ", not at " << placed.x() << ',' << placed.y();
    }
}

INSTANTIATE_TEST_SUITE_P(Starts, Front,
                         testing::Values(FrontCase{"SingleWindowNoChat", false, false},
                                         FrontCase{"SingleWindowChatInFront", false, true},
                                         FrontCase{"ClassicChatOpen", true, true}),
                         [](const testing::TestParamInfo<FrontCase>& info) { return std::string(info.param.name); });

// ---- the window the user comes back to ----

class ComeBack : public UnderWindowManager<LayoutCase> {};

// Two chats opened one right after the other (Olga's, then Anna's); the user
// types in the contact filter, goes to another program and comes back to the
// main window as a user does (through the window manager), then to each
// chat's window: every time the keyboard is where the user left it in that
// window, and the words typed land there and nowhere else.
TEST_P(ComeBack, TheKeyboardIsWhereTheUserLeftIt)
{
    const LayoutCase& c = GetParam();
    RealApplication app;
    ASSERT_TRUE(app.start(peersIn(c.classicLayout, c.windowPerChat, {QStringLiteral("olga@zorq.test")})))
        << app.log().join(u'\n').toStdString();
    KelvorMacOSAppDelegate& d = app.delegate();
    ASSERT_TRUE(app.waitFor([&] { return !d.events().waitForAllOfflineMessages(); }));
    QWidget* main = d.mainWindow().window();
    ASSERT_TRUE(app.waitFor([&] { return managed(main); }));
    const QString olga = QStringLiteral("olga@zorq.test");
    const auto editorOf = [&](const QString& id) { return chatEditorOf(app, id); };
    d.chats().openChatForContact(*app.contact(olga), Desktop::ShowCause::UserAsked, false);
    d.chats().openChatForContact(*app.contact(kAnna), Desktop::ShowCause::UserAsked, false);
    ASSERT_TRUE(app.waitFor([&] {
        return editorOf(olga) && editorOf(kAnna) && managed(editorOf(olga)->window()) &&
               managed(editorOf(kAnna)->window());
    }));
    ASSERT_TRUE(windowManagerCaughtUp(app));

    QLineEdit* filter = d.mainWindow().contactListViewController()->listController()->searchField();
    ASSERT_TRUE(activate(app, main) && clickThroughX(filter));
    ASSERT_TRUE(app.waitFor([&] { return QApplication::focusWidget() == filter; }));
    // Where each window had the keyboard, and what the user typed in it.
    QMap<QWidget*, QString> typed;
    const auto typeInto = [&](QWidget* field, const QString& words) {
        typed[field] += words;
        xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), QStringLiteral("--"), words});
        const auto text = [&](QWidget* w) {
            if (auto* line = qobject_cast<QLineEdit*>(w))
                return line->text();
            auto* editor = qobject_cast<QTextEdit*>(w);
            return editor ? editor->toPlainText() : QString();
        };
        EXPECT_TRUE(app.waitFor([&] { return text(field) == typed[field]; }))
            << "the field has \"" << text(field).toStdString() << "\"; the keyboard is in "
            << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "nothing");
        for (QWidget* other : {static_cast<QWidget*>(filter), static_cast<QWidget*>(editorOf(olga)),
                               static_cast<QWidget*>(editorOf(kAnna))}) {
            if (other && other != field) {
                EXPECT_EQ(text(other), typed.value(other)) << "keys went elsewhere";
            }
        }
    };
    typeInto(filter, QStringLiteral("Xylo"));

    OtherProgram other;
    ASSERT_TRUE(other.start(app));
    // Away and back, each window in turn: the main window, then each chat's
    // own (in the single window, the main window is the chats' too).
    QList<QPair<QWidget*, QWidget*>> visits{{main, filter}};
    if (editorOf(olga)->window() != main) {
        QWidget* front = editorOf(kAnna)->isVisible() ? editorOf(kAnna) : editorOf(olga);
        visits.append(qMakePair(front->window(), static_cast<QWidget*>(front)));
        if (c.windowPerChat)
            visits.append(qMakePair(editorOf(olga)->window(), static_cast<QWidget*>(editorOf(olga))));
        visits.append(qMakePair(main, static_cast<QWidget*>(filter)));
    }
    int round = 0;
    for (const auto& [window, field] : visits) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), other.window()}));
        ASSERT_TRUE(app.waitFor([] { return QApplication::activeWindow() == nullptr; }));
        ASSERT_TRUE(activate(app, window));
        ASSERT_TRUE(windowManagerCaughtUp(app));
        // A chat's window the user comes to for the first time has the keyboard in its editor.
        typeInto(field, QStringLiteral(" r%1 abcdefghij").arg(++round));
    }
    // Nothing was sent (typing notices apart, which carry a blank).
    for (const auto& [to, said] : sentMessages(app)) {
        if (!said.trimmed().isEmpty())
            ADD_FAILURE() << "sent to " << to.toStdString() << ": \"" << said.toStdString() << '"';
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, ComeBack, kLayoutCases, layoutCaseName);

// ---- the keys of the windows ----

// One application under a window manager for the keys' checks, which run in order.
class Keys : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!toolsPresent())
            return;
        wm = new WindowManager;
        app = new RealApplication;
        started = wm->start() && app->start();
    }
    static void TearDownTestSuite()
    {
        delete app;
        delete wm;
        app = nullptr;
        wm = nullptr;
    }
    void SetUp() override
    {
        if (!toolsPresent())
            GTEST_SKIP() << "needs a display, openbox, xdotool and xprop";
        ASSERT_TRUE(started) << app->log().join(u'\n').toStdString();
        // The list has taken the signed-out panel's place: rows stay where they are shown.
        ASSERT_TRUE(app->waitFor([&] {
            const auto animations = delegate().mainWindow().contactListViewController()->findChildren<QAbstractAnimation*>();
            return std::none_of(animations.begin(), animations.end(), [](const QAbstractAnimation* a) {
                return a->state() == QAbstractAnimation::Running;
            });
        }));
    }

    KelvorMacOSAppDelegate& delegate() { return app->delegate(); }
    QString mainId() { return app->mainAccount()->accountConnectionId(); }
    ContactListViewController& list()
    {
        return *delegate().mainWindow().contactListViewController()->listController();
    }
    // The people search for the e-mail, and the results window it opens.
    QWidget* searchResults(const QString& email)
    {
        AccountWindowController* search =
            delegate().contactWindows().openSearchContactParamsWindowForAccount(app->mainAccount());
        app->settle();
        auto* field = search ? search->window()->findChild<QLineEdit*>(QStringLiteral("emailTextField")) : nullptr;
        if (!field)
            return nullptr;
        field->setText(email);
        for (QPushButton* button : search->window()->findChildren<QPushButton*>()) {
            if (button->text() == Zorq::loc(QStringLiteral("FindButtonCaption")))
                button->click();
        }
        QWidget* results = nullptr;
        app->waitFor([&] { return (results = namedTopLevel(QStringLiteral("ContactsSearchResultsWindowController"))); });
        return results;
    }
    QWidget* archive()
    {
        delegate().chats().openChatFullArchiveForContact(*app->contact(kIvan));
        app->settle();
        AccountWindowController* window =
            delegate().windows().mainAccountWindow(QString::fromLatin1(AccountWindows::kChatArchiveWindow));
        return window ? window->window() : nullptr;
    }
    QWidget* profile()
    {
        AccountWindowController* window = delegate().contactWindows().openContactInfoWindowForAccountConnection(
            app->mainAccount(), nullptr, *app->contact(kIvan));
        app->settle();
        return window ? window->window() : nullptr;
    }
    QWidget* preferences()
    {
        AccountWindowController* window = delegate().windows().openSettingsWindow();
        app->settle();
        return window ? window->window() : nullptr;
    }
    QWidget* birthdayReminder()
    {
        delegate().contactWindows().openBirthdayReminderForContact(*app->contact(kIvan), app->mainAccount());
        app->settle();
        return namedTopLevel(QStringLiteral("BirthdayWindowController"));
    }

    static inline WindowManager* wm = nullptr;
    static inline RealApplication* app = nullptr;
    static inline bool started = false;
};

// Enter in the name being edited in place ends the rename; the contact's chat
// stays closed.
TEST_F(Keys, EnterEndsARenameAndOpensNothing)
{
    QWidget* main = delegate().mainWindow().window();
    ASSERT_TRUE(activate(*app, main));
    const auto chatOpen = [&] {
        return delegate().mainWindow().chatManagerViewController()->dialogForFullId(
                   TabBarItemContactData::fullIdOf(mainId(), kIvan)) != nullptr;
    };
    ASSERT_FALSE(chatOpen());
    const QModelIndex row = listtest::findContactRow(*list().model(), kIvan);
    ASSERT_TRUE(row.isValid());
    list().renameContactAction(list().model()->itemForIndex(row));
    ASSERT_TRUE(app->waitFor([] { return qobject_cast<QLineEdit*>(QApplication::focusWidget()) != nullptr; }));
    ASSERT_TRUE(pressKeys(QStringLiteral("ctrl+a")));
    ASSERT_TRUE(xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), QStringLiteral("Ivan R")}));
    ASSERT_TRUE(pressKeys(QStringLiteral("Return")));
    ASSERT_TRUE(app->waitFor([&] { return app->contact(kIvan)->nickname() == QLatin1String("Ivan R"); }));
    // The list has the keyboard again, as before the rename.
    EXPECT_TRUE(app->waitFor([&] { return QApplication::focusWidget() == list().listView(); }));
    EXPECT_FALSE(chatOpen());
}

// Escape closes each of these windows as its close button does: the
// preferences keep (apply) what was changed in them.
TEST_F(Keys, EscapeClosesTheArchiveSearchResultsProfileAndPreferences)
{
    AgentDataHolder& prefs = delegate().manager().dataHolder();
    const bool smiles = prefs.showSmiles();
    struct Window {
        const char* name;
        std::function<QWidget*()> open;
        std::function<void(QWidget*)> change;
    };
    const Window windows[] = {
        {"the archive", [&] { return archive(); }, {}},
        {"the search results", [&] { return searchResults(QStringLiteral("olga@zorq.test")); }, {}},
        {"the profile", [&] { return profile(); }, {}},
        {"the preferences", [&] { return preferences(); },
         [&](QWidget*) {
             // The Messages page writes its values when the window closes.
             auto& settings = static_cast<SettingsAccountWindowController*>(delegate().windows().settingsWindowController())
                                  ->settings();
             settings.selectTabWithIndex(SettingsWindowController::kMessages);
             auto* messages = static_cast<MessagesListSettingsViewController*>(
                 settings.getViewControllerWithIndex(SettingsWindowController::kMessages));
             messages->convertTextSmilesToImagesCheckBox()->click();
         }},
    };
    for (const Window& w : windows) {
        QPointer<QWidget> window = w.open();
        ASSERT_TRUE(window && window->isVisible()) << w.name;
        ASSERT_TRUE(activate(*app, window)) << w.name;
        if (w.change)
            w.change(window);
        ASSERT_TRUE(pressKeys(QStringLiteral("Escape")));
        EXPECT_TRUE(app->waitFor([&] { return !window || !window->isVisible(); })) << w.name;
    }
    EXPECT_NE(prefs.showSmiles(), smiles) << "the change made in the preferences was lost";
    prefs.setShowSmiles(smiles);
}

// Ctrl+Q in any window of the client ends the application's loop, as the
// executable runs it.
TEST_F(Keys, QuitFromEveryWindow)
{
    struct Window {
        const char* name;
        std::function<QWidget*()> open;
    };
    const Window windows[] = {
        {"the main window", [&] { return delegate().mainWindow().window(); }},
        {"the preferences", [&] { return preferences(); }},
        {"the birthday reminder", [&] { return birthdayReminder(); }},
        {"the archive", [&] { return archive(); }},
        {"the profile", [&] { return profile(); }},
        {"the search results", [&] { return searchResults(QStringLiteral("olga@zorq.test")); }},
    };
    for (const Window& w : windows) {
        QPointer<QWidget> window = w.open();
        ASSERT_TRUE(window && window->isVisible()) << w.name;
        ASSERT_TRUE(activate(*app, window)) << w.name;
        QTimer::singleShot(0, [] { pressKeys(QStringLiteral("ctrl+q")); });
        QTimer limit;
        limit.setSingleShot(true);
        QObject::connect(&limit, &QTimer::timeout, [] { QCoreApplication::exit(1); });
        limit.start(10000);
        EXPECT_EQ(QApplication::exec(), 0) << w.name << ": Ctrl+Q did not quit";
        if (window && window != delegate().mainWindow().window())
            window->close();
        app->settle();
    }
}

// A click as the user makes it, where the widget shows the point.
void clickOn(QWidget* widget, const QPoint& point)
{
    QTest::mouseClick(widget, Qt::LeftButton, {}, point);
}

// The typing notices the server got for the contact.
int typingNoticesTo(RealApplication& app, const QString& contactId)
{
    int count = 0;
    for (const QJsonObject& e : app.server().events(QStringLiteral("decoded"))) {
        const QJsonObject fields = e[QLatin1String("fields")].toObject();
        count += e[QLatin1String("type")].toInteger() == Qeb::VESK_CS_MESSAGE &&
                 (fields[QLatin1String("flags")].toInteger() & Zorq::kMessageFlagTyping) &&
                 fields[QLatin1String("to")].toString() == contactId;
    }
    return count;
}

// What an input method (ibus, for one) sends an editor as it gets the
// keyboard: an empty composition with its cursor. The virtual display runs
// none, so the check sends it where the platform would.
void inputMethodFocus(QWidget* editor)
{
    QInputMethodEvent event(QString(), {QInputMethodEvent::Attribute(QInputMethodEvent::Cursor, 0, 1, QVariant())});
    QCoreApplication::sendEvent(editor, &event);
}

// A conference opened by a double click on its row, its editor given the
// focus again and again (from the list, from another window): no typing
// notice. The first key typed sends one.
TEST_F(Keys, TypingNoticesGoOutForTypingOnly)
{
    const QString conference = QStringLiteral("1234@chat.zorq.test");
    QWidget* main = delegate().mainWindow().window();
    ASSERT_TRUE(activate(*app, main));
    ASSERT_TRUE(listtest::findContactRow(*list().model(), conference).isValid());
    QWidget* viewport = list().listView()->viewport();
    Desktop::ChatDialogViewController* dialog = nullptr;
    const auto opened = [&] {
        dialog = calltest::dialogOf(delegate().mainWindow().chatManagerViewController()->dialogForFullId(
            TabBarItemContactData::fullIdOf(app->contact(conference)->accountId(), conference)));
        return dialog != nullptr;
    };
    // The list is rebuilt while the server's first answers come in, and a
    // rebuild between the two clicks makes them two single clicks.
    for (int attempt = 0; attempt < 5 && !opened(); ++attempt) {
        const QModelIndex shown = listtest::findContactRow(*list().model(), conference);
        list().listView()->scrollTo(shown);
        const QPoint at = list().listView()->visualRect(shown).center();
        clickOn(viewport, at);
        QTest::mouseDClick(viewport, Qt::LeftButton, {}, at);
        app->waitFor(opened, 3000);
    }
    ASSERT_TRUE(dialog);
    ASSERT_TRUE(app->waitFor([&] { return QApplication::focusWidget() == dialog->textView(); }));
    ChatTextEditor* editor = dialog->textView();
    inputMethodFocus(editor);
    for (int round = 0; round < 3; ++round) {
        // Found anew each round: closing the preferences rebuilds the list,
        // and an index of the old one points at freed rows.
        const QModelIndex other = listtest::findContactRow(*list().model(), kIvan);
        ASSERT_TRUE(other.isValid());
        list().listView()->scrollTo(other);
        clickOn(viewport, list().listView()->visualRect(other).center());
        ASSERT_TRUE(app->waitFor([&] { return QApplication::focusWidget() == list().listView(); }));
        clickOn(editor->viewport(), editor->viewport()->rect().center());
        ASSERT_TRUE(app->waitFor([&] { return QApplication::focusWidget() == editor; }));
        inputMethodFocus(editor);
        QWidget* settings = preferences();
        ASSERT_TRUE(activate(*app, settings));
        settings->close();
        ASSERT_TRUE(activate(*app, main));
        ASSERT_TRUE(app->waitFor([&] { return QApplication::focusWidget() == editor; }));
        inputMethodFocus(editor);
    }
    // What typing sends comes after whatever the focus changes sent.
    ASSERT_TRUE(xdotool({QStringLiteral("type"), QStringLiteral("a")}));
    ASSERT_TRUE(app->waitFor([&] { return typingNoticesTo(*app, conference) > 0; }));
    EXPECT_EQ(typingNoticesTo(*app, conference), 1);
    editor->clear();
}

// The whole white box of the micro-post is its input: a click anywhere in it
// (its corners on the left, its middle, never its button) opens the editor,
// and what the user types next goes into the post, not to the chat that had
// the keyboard.
TEST_F(Keys, AClickAnywhereOnThePostBoxOpensItsEditor)
{
    QWidget* main = delegate().mainWindow().window();
    const int noticesBefore = typingNoticesTo(*app, kIvan);
    ChatTabDialog* tab = calltest::openChat(*app, kIvan);
    Desktop::ChatDialogViewController* chat = calltest::dialogOf(tab);
    ASSERT_TRUE(chat);
    ContactListHeaderCellViewController& cell =
        *delegate().mainWindow().contactListViewController()->headerViewController()->mainCellController();
    QWidget* box = cell.blogBaloonView();
    ASSERT_TRUE(box->isVisible() && cell.blogEditButton()->isEnabled());
    const QRect inside = box->rect().adjusted(8, 8, -8, -8);
    const QPoint points[] = {inside.topLeft(), inside.bottomLeft(), inside.center()};
    for (const QPoint& at : points) {
        SCOPED_TRACE(testing::Message() << "at " << at.x() << "," << at.y() << " of " << box->width() << "x" << box->height());
        ASSERT_NE(box->childAt(at), cell.blogEditButton()) << "a point on the button proves nothing";
        // The user is in Ivan's chat.
        ASSERT_TRUE(activate(*app, main));
        chat->textView()->setFocus(Qt::MouseFocusReason);
        ASSERT_TRUE(app->waitFor([&] { return QApplication::focusWidget() == chat->textView(); }));

        const QPoint global = box->mapToGlobal(at);
        ASSERT_TRUE(xdotool({QStringLiteral("mousemove"), QString::number(global.x()), QString::number(global.y())}) &&
                    xdotool({QStringLiteral("click"), QStringLiteral("1")}));
        QTextEdit* post = nullptr;
        ASSERT_TRUE(app->waitFor([&] {
            QWidget* editor = namedTopLevel(QStringLiteral("BlogEditorWindowController"));
            post = editor ? editor->findChild<QTextEdit*>(QStringLiteral("blogTextView")) : nullptr;
            return post && QApplication::focusWidget() == post;
        })) << "the click opened no post editor";
        ASSERT_TRUE(xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), QStringLiteral("Sunny")}));
        EXPECT_TRUE(app->waitFor([&] { return post->toPlainText() == QLatin1String("Sunny"); }))
            << "in the post: " << post->toPlainText().toStdString()
            << ", in the chat: " << chat->textView()->toPlainText().toStdString();
        // Closed without sending, the text left behind.
        post->clear();
        QWidget* editor = post->window();
        for (QToolButton* close : editor->findChildren<QToolButton*>()) {
            if (close->text() == QStringLiteral("×"))
                close->click();
        }
        ASSERT_TRUE(app->waitFor([&] { return !namedTopLevel(QStringLiteral("BlogEditorWindowController")); }));
    }
    EXPECT_EQ(chat->textView()->toPlainText(), QString());
    EXPECT_EQ(typingNoticesTo(*app, kIvan), noticesBefore) << "keys meant for the post reached the chat";
}

// The desktop notice of a stranger's message held back until the user accepts
// them (anti-spam "ask first", the default) names the sender and shows none of
// the text; a listed contact's notice shows it.
TEST(Notices, AHeldBackStrangersNoticeShowsNoText)
{
    if (!wintest::PrivateBus::toolsPresent())
        GTEST_SKIP() << "needs dbus-daemon and python3-dbusmock";
    wintest::PrivateBus bus;
    ASSERT_TRUE(bus.startNotificationServer());
    RealApplication app;
    RealApplication::ServerSetup setup;
    setup.notificationBus = bus.address();
    ASSERT_TRUE(app.start(setup)) << app.log().join(u'\n').toStdString();
    const AgentDataHolder& prefs = app.delegate().manager().dataHolder();
    ASSERT_TRUE(prefs.allowTmpContactsMessages() && prefs.confirmTmpContactsMessages());
    ASSERT_TRUE(prefs.showChatMsgTextInNotifications());
    // Signed in, notices no longer held for offline messages; Anna's chat in
    // front, so that those who write open theirs behind it.
    ASSERT_TRUE(app.waitFor([&] { return !app.delegate().events().waitForAllOfflineMessages(); }));
    ASSERT_TRUE(calltest::openChat(app, kAnna));

    app.server().play(QStringLiteral("incoming:from:0:stranger@zorq.test:secret offer"));
    app.server().play(QStringLiteral("incoming:from:0:ivan@zorq.test:plain hello"));
    // (summary, body) of each notice shown, in order.
    QList<QPair<QString, QString>> shown;
    ASSERT_TRUE(app.waitFor([&] {
        shown.clear();
        for (const QVariantList& call : bus.notificationCalls(QStringLiteral("Notify")))
            shown.append({call.value(3).toString(), call.value(4).toString()});
        return std::any_of(shown.cbegin(), shown.cend(),
                           [](const auto& notice) { return notice.second.contains(QLatin1String("plain hello")); });
    }, 20000));
    // The stranger's came first: everything before Ivan's.
    QStringList before;
    for (const auto& [summary, body] : shown) {
        if (body.contains(QLatin1String("plain hello")))
            break;
        before << summary + QStringLiteral(": ") + body;
    }
    // Named by the id, as the chat's bar names a stranger nobody has named.
    EXPECT_EQ(before.join(u'\n').toStdString(),
              (QStringLiteral("stranger@zorq.test: ") + Zorq::loc(QStringLiteral("DesktopNtfNewIMOne"))).toStdString());
}

// ---- a small screen ----

// The contact's chat opened as a double click on the row opens it, in either layout.
ChatTabDialog* openChatIn(RealApplication& app, const QString& contactId)
{
    KelvorMacOSAppDelegate& d = app.delegate();
    d.chats().openChatForContact(*app.contact(contactId), Desktop::ShowCause::UserAsked, false);
    IndependentChatManagerViewController* host = chatsHost(d);
    ChatTabDialog* tab =
        host ? host->dialogForFullId(TabBarItemContactData::fullIdOf(app.mainAccount()->accountConnectionId(), contactId))
             : nullptr;
    app.waitFor([&] { return calltest::dialogOf(tab) != nullptr; });
    return tab;
}

struct SmallScreenCase {
    const char* name;
    bool classicLayout;
    const char* language;
    // The window comes back as an earlier run kept it: its client area at
    // the top of the screen, 600 high, the frame above and below it.
    bool keptFrame;
};

class SmallScreen : public ::testing::TestWithParam<SmallScreenCase> {};

// On a 1024 x 600 screen the main window, framed by the window manager, lies
// wholly in the screen's free area, its bottom row (the status buttons, "Add
// friends") in view, and it may be made as small as that area; so does the
// chat the user opens, its editor and send button in view.
TEST_P(SmallScreen, TheMainWindowFitsWithItsBottomRowInView)
{
    const SmallScreenCase& c = GetParam();
    if (!toolsPresent())
        GTEST_SKIP() << "needs a display, openbox, xdotool and xprop";
    Platform::Bundle& bundle = Platform::Bundle::mainBundle();
    const QString languageBefore = bundle.language();
    bundle.setLanguage(QLatin1String(c.language));
    const auto restoreLanguage = qScopeGuard([&] { bundle.setLanguage(languageBefore); });
    WindowManager wm;
    ASSERT_TRUE(wm.start());
    RealApplication app;
    RealApplication::ServerSetup setup;
    setup.beforePrepare = [&](KelvorMacOSAppDelegate& d) { d.manager().dataHolder().setClassicLayout(c.classicLayout); };
    setup.beforeLaunch = [&](KelvorMacOSAppDelegate& d) {
        if (c.keptFrame)
            d.mainWindow().window()->setGeometry(QRect(QPoint(1, 20), QSize(d.mainWindow().window()->width(), 600)));
    };
    ASSERT_TRUE(app.start(setup)) << app.log().join(u'\n').toStdString();
    MainWindowLayout& layout = app.delegate().mainWindow();
    QWidget* main = layout.window();
    const QRect available = main->screen()->availableGeometry();
    ASSERT_LE(available.height(), 600) << "not the small screen";
    // Framed by the window manager, and placed again with its frame.
    ASSERT_TRUE(app.waitFor([&] { return managed(main) && main->frameGeometry() != main->geometry(); }));
    const auto frame = [&] { return main->frameGeometry(); };
    EXPECT_TRUE(app.waitFor([&] { return available.contains(frame()); }))
        << "frame " << frame().x() << "," << frame().y() << " " << frame().width() << "x" << frame().height() << " on "
        << available.width() << "x" << available.height();
    const QMargins margins(main->geometry().left() - frame().left(), main->geometry().top() - frame().top(),
                           frame().right() - main->geometry().right(), frame().bottom() - main->geometry().bottom());
    const QSize least = main->minimumSize().grownBy(margins);
    EXPECT_TRUE(least.width() <= available.width() && least.height() <= available.height())
        << "the least frame is " << least.width() << "x" << least.height();

    Desktop::ChatDialogViewController* chat = calltest::dialogOf(openChatIn(app, kIvan));
    ASSERT_TRUE(chat);
    QWidget* chatWindow = chat->window();
    ASSERT_TRUE(app.waitFor([&] {
        return managed(chatWindow) && chatWindow->frameGeometry() != chatWindow->geometry() &&
               available.contains(chatWindow->frameGeometry());
    })) << "the chat's window reaches past the screen";
    const struct {
        const char* name;
        QWidget* widget;
    } controls[] = {{"the status buttons", layout.statusStrip() ? layout.statusStrip()->view() : nullptr},
                    {"Add friends", layout.contactListViewController()->addFriendsButton()},
                    {"the chat's editor", chat->textView()},
                    {"the chat's send button", chat->sendMessageButton()}};
    for (const auto& control : controls) {
        ASSERT_TRUE(control.widget && control.widget->isVisible()) << control.name;
        QWidget* window = control.widget->window();
        const QRect inWindow(control.widget->mapTo(window, QPoint()), control.widget->size());
        const QRect onScreen(control.widget->mapToGlobal(QPoint()), control.widget->size());
        EXPECT_TRUE(window->rect().contains(inWindow)) << control.name << " is cut by the window's edge";
        EXPECT_TRUE(available.contains(onScreen))
            << control.name << " at " << onScreen.x() << "," << onScreen.y() << " " << onScreen.width() << "x"
            << onScreen.height() << " is off the screen";
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, SmallScreen,
                         testing::Values(SmallScreenCase{"SingleWindowEn", false, "en", false},
                                         SmallScreenCase{"SingleWindowRu", false, "ru", false},
                                         SmallScreenCase{"ClassicEn", true, "en", false},
                                         SmallScreenCase{"ClassicRu", true, "ru", false},
                                         SmallScreenCase{"SingleWindowKeptFrame", false, "en", true},
                                         SmallScreenCase{"ClassicKeptFrame", true, "ru", true}),
                         [](const testing::TestParamInfo<SmallScreenCase>& info) { return std::string(info.param.name); });

}  // namespace
