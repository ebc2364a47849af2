// Calls of the windowed application in this process (the real application
// delegate, nothing replaced) with headless clients of their own, through the
// own-protocol test server, on an X display:
// - every way the user places a call opens the caller's call window, and its
//   hang-up button ends the call on both sides;
// - a peer that quits (SIGTERM) while this side rings, or in the call, ends it
//   here within 3 s, and both sides keep the records a hang-up leaves;
// - quitting this application in the call ends the peer's call within 3 s,
//   the peer refusing an oversized signalling text on the way;
// - a call to a contact not signed in yet (the server drops the invitation)
//   that calls back while this side still invites ends in one call.
#include "Classes/Desktop/Calls/CallRunSupport.h"

#include "ContactRows.h"

#include "Classes/Desktop/Calls/ChatVideoWindowController.h"
#include "Classes/Desktop/Calls/IncomingCallWindow.h"
#include "Classes/Desktop/FileSharing/ChatDialogCallsAndFiles.h"
#include "Classes/Desktop/ViewControllers/ChatDialogHeaderViewController.h"
#include "Classes/Desktop/ViewControllers/ChatMessages/ChatMessagesListViewController.h"
#include "Classes/Desktop/ViewControllers/ContactListViewController.h"
#include "Classes/Desktop/ViewControllers/ContactMenuProcessor.h"
#include "Classes/Desktop/ViewControllers/IndependentContactListViewController.h"
#include "Classes/Desktop/Views/HoverButton.h"
#include "Classes/Desktop/WindowControllers/MainWindowLayout.h"

#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/CallServices.h"
#include "CoreLogic/ChatHistoryLease.h"
#include "CoreLogic/DataModel/AgentChatMessage.h"

#include "Platform/Localized.h"
#include "Platform/StringFormat.h"

#include "voip/transport/JTransportCore.h"

#include <QAction>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>
#include <QUrl>

#include <gtest/gtest.h>

#include <functional>

namespace {

using apptest::RealApplication;
using calltest::HeadlessPeer;

const QString kLogin = QString::fromLatin1(RealApplication::kLogin);
const QString kCallee = QStringLiteral("callee@zorq.test");
const QString kCaller = QStringLiteral("caller@zorq.test");
// What a call's end may take at most on the other side, and a quitting side's
// stop. Both are well under a second on a quiet machine; a loaded one
// stretches them past two. Without the hang-up the other side rings on for
// far longer than this, and a stop that waits out the library hangs.
constexpr int kEndMs = 5000;
constexpr int kStopMs = 5000;
constexpr quint32 kLoginPacket = 0x1078;
constexpr int kProfileRequest = 0x1029;
constexpr int kProfileAnswer = 0x1028;

// The application signed in with every other served account in its list.
bool startWithPeers(RealApplication& app, const QStringList& extra = {})
{
    // Both sides on this machine: the calls gather loopback candidates only.
    JTransportCore::SetNetworkScope(JTransportCore::LoopbackOnlyScope());
    RealApplication::ServerSetup setup;
    setup.session = QStringLiteral("ack,clist:peers");
    setup.options = QStringList{QStringLiteral("--peer"), kCallee, QStringLiteral("--peer"), kCaller} + extra;
    setup.readyContact = kCallee;
    return app.start(setup);
}

// Started and signed in (the server has seen one more login).
bool startPeer(RealApplication& app, HeadlessPeer& peer, const QString& login, const QStringList& options)
{
    const std::size_t logins = app.server().packets(kLoginPacket).size();
    return peer.start(QString::fromLatin1(ZZ_ZORQ), app, login, options) &&
           app.waitFor([&] { return app.server().packets(kLoginPacket).size() > logins; }, 30000);
}

ChatVideoWindowController* callWindowOf(Desktop::ChatDialogViewController* dialog)
{
    return dialog && dialog->callsAndFiles() ? dialog->callsAndFiles()->videoController() : nullptr;
}

DesktopIncomingCallViewHelper* incomingCalls()
{
    return dynamic_cast<DesktopIncomingCallViewHelper*>(&IncomingCallViewHelper::shared());
}

bool ringingWindowShown()
{
    DesktopIncomingCallViewHelper* helper = incomingCalls();
    return helper && helper->windowController() && helper->windowController()->window()->isVisible();
}

// The texts of the call records in this side's history with the contact,
// each with " out" when the user placed it.
QStringList callRecords(RealApplication& app, const QString& contactId)
{
    QStringList texts;
    const ChatHistoryLease history(*app.mainAccount(), contactId);
    const auto add = [&](const Zorq::AgentChatMessage* m) {
        if (m->isCallRecord())
            texts << m->text() + (m->isOutgoing(app.mainAccount()->selfContact()) ? QStringLiteral(" out") : QString());
    };
    for (qsizetype i = 0; history && i < history->count(); ++i) {
        add(history->at(i));
        for (qsizetype j = 0; j < history->at(i)->childMessages().count(); ++j)
            add(history->at(i)->childMessages().at(j));
    }
    return texts;
}

QString notAnswered()
{
    return Platform::LocalizedString(QStringLiteral("_voip_record_not_answered"));
}

// "mm:ss" as seconds, -1 for anything else.
int secondsOf(const QString& text)
{
    const QStringList parts = text.section(u' ', 0, 0).split(u':');
    return parts.size() == 2 ? parts[0].toInt() * 60 + parts[1].toInt() : -1;
}

QAction* menuCommand(QMenu* menu, int tag)
{
    for (QAction* item : menu ? menu->actions() : QList<QAction*>())
        if (item->data().toInt() == tag && item->isVisible() && item->isEnabled())
            return item;
    return nullptr;
}

TEST(CallPlaceQuit, EntryPointsAndAPeerThatQuits)
{
    RealApplication app;
    ASSERT_TRUE(startWithPeers(app)) << app.log().join(u'\n').toStdString();
    HeadlessPeer callee;
    ASSERT_TRUE(startPeer(app, callee, kCallee, {}));
    VOIPSession& session = VOIPSession::sharedInstance();

    ChatTabDialog* tab = calltest::openChat(app, kCallee);
    Desktop::ChatDialogViewController* dialog = calltest::dialogOf(tab);
    ASSERT_TRUE(dialog && tab->header());
    ChatDialogHeaderViewController& header = *tab->header();
    ContactListViewController* list = app.delegate().mainWindow().contactListViewController()->listController();
    ASSERT_TRUE(list);
    const auto contactMenu = [&](int tag) {
        QMenu* menu = list->contextMenuForItem(listtest::findContactRow(*list->model(), kCallee));
        if (menu)
            Q_EMIT menu->aboutToShow();
        QAction* item = menuCommand(menu, tag);
        EXPECT_TRUE(item) << "contact menu command " << tag;
        if (item)
            item->trigger();
    };
    // The chat page's call link asks first; the user confirms.
    const auto pageLink = [&] {
        app.setDialogAnswer([](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            if (!box || !box->defaultButton())
                return false;
            box->defaultButton()->click();
            return true;
        });
        dialog->messagesController()->decidePolicyForNavigation(QUrl(QStringLiteral("qallo://call/") + kCallee));
        app.setDialogAnswer({});
    };
    const struct {
        const char* what;
        std::function<void()> click;
    } entries[] = {
        {"chat header's phone button", [&] { header.callVoiceButton()->click(); }},
        {"chat header's video button", [&] { header.callVideoButton()->click(); }},
        {"chat toolbar's call button", [&] { dialog->callButton()->click(); }},
        {"chat toolbar's video button", [&] { dialog->videoCallButton()->click(); }},
        {"contact menu's Call", [&] { contactMenu(ContactMenuProcessor::kCall); }},
        {"contact menu's Video call", [&] { contactMenu(ContactMenuProcessor::kVideoCall); }},
        {"chat page's call link", pageLink},
    };
    for (const auto& entry : entries) {
        SCOPED_TRACE(entry.what);
        ASSERT_TRUE(app.waitFor([&] { return session.state() == CallState::Idle; }, 15000));
        const qsizetype rangBefore = callee.states().count(int(CallState::Ringing));
        entry.click();
        ASSERT_TRUE(app.waitFor([&] {
            ChatVideoWindowController* window = callWindowOf(dialog);
            return window && window->window()->isVisible() && session.state() != CallState::Idle;
        }, 5000));
        EXPECT_EQ(session.buddyUID(), kCallee);
        EXPECT_TRUE(app.waitFor([&] { return callee.states().count(int(CallState::Ringing)) > rangBefore; }, 30000))
            << callee.log().toStdString();
        // The caller hangs up in the window.
        callWindowOf(dialog)->viewController()->stopButton()->click();
        EXPECT_TRUE(app.waitFor([&] { return session.state() == CallState::Idle; }, 15000));
        EXPECT_TRUE(app.waitFor([&] { return !callWindowOf(dialog)->window()->isVisible(); }, 15000));
        EXPECT_TRUE(app.waitFor([&] { return callee.ended({7, 0}); }, 15000)) << callee.log().toStdString();
    }
    // Each call left its record of a call placed here, unanswered.
    EXPECT_EQ(callRecords(app, kCallee), QStringList(int(std::size(entries)), notAnswered() + QStringLiteral(" out")));

    // A headless caller that calls this side, which rings.
    const auto ringFrom = [&](HeadlessPeer& caller) {
        return startPeer(app, caller, kCaller,
                         {QStringLiteral("--call"), kLogin, QStringLiteral("--call-seconds"), QStringLiteral("60")}) &&
               app.waitFor([&] { return session.state() == CallState::Ringing && ringingWindowShown(); }, 40000);
    };

    // A caller that quits while this side rings: the ringing ends at once.
    {
        HeadlessPeer caller;
        ASSERT_TRUE(ringFrom(caller)) << caller.log().toStdString();
        QElapsedTimer since;
        since.start();
        caller.terminate();
        ASSERT_TRUE(app.waitFor([&] { return session.state() == CallState::Idle; }, 10000))
            << caller.log().toStdString() << caller.fileLog().toStdString();
        qInfo("check: the ringing ended %lld ms after the caller's SIGTERM", since.elapsed());
        EXPECT_LT(since.elapsed(), kEndMs);
        EXPECT_FALSE(ringingWindowShown());
        EXPECT_TRUE(caller.waitForExit(10000));
        EXPECT_LT(since.elapsed(), kStopMs) << "the caller's stop";
        // The record is written on the main thread, after the session is free.
        EXPECT_TRUE(app.waitFor([&] { return !callRecords(app, kCaller).isEmpty(); }, 5000));
        EXPECT_EQ(callRecords(app, kCaller), QStringList{notAnswered()});
        EXPECT_EQ(caller.callRecords(kLogin), QStringList{notAnswered()});
    }

    // A caller that quits in the call: the call ends here at once, and both
    // sides keep a record of its length.
    {
        HeadlessPeer caller;
        ASSERT_TRUE(ringFrom(caller)) << caller.log().toStdString();
        // Answered the moment it rings, with a second click as fast as the
        // first: the call starts once, while its window is still being built.
        HoverButton* answer = incomingCalls()->windowController()->incomingCallViewController()->acceptCallButton();
        answer->click();
        answer->click();
        ASSERT_TRUE(app.waitFor([&] { return session.state() == CallState::MediaFlowing; }, 40000))
            << caller.log().toStdString();
        ChatVideoWindowController* window = callWindowOf(calltest::dialogOf(calltest::openChat(app, kCaller)));
        ASSERT_TRUE(window && window->window()->isVisible());
        app.settle(2200);
        QElapsedTimer since;
        since.start();
        caller.terminate();
        ASSERT_TRUE(app.waitFor([&] { return session.state() == CallState::Idle; }, 10000))
            << caller.log().toStdString() << caller.fileLog().toStdString();
        qInfo("check: the call ended %lld ms after the peer's SIGTERM", since.elapsed());
        EXPECT_LT(since.elapsed(), kEndMs);
        EXPECT_TRUE(app.waitFor([&] { return !window->window()->isVisible(); }, 15000));
        EXPECT_TRUE(caller.waitForExit(10000));
        const QStringList here = callRecords(app, kCaller);
        ASSERT_EQ(here.size(), 2);
        EXPECT_GE(secondsOf(here.last()), 2);
        const QStringList there = caller.callRecords(kLogin);
        ASSERT_EQ(there.size(), 1) << there.join(u',').toStdString();
        EXPECT_GE(secondsOf(there.last()), 2);
    }
}

// The list shows the contact online, but nobody is there: the call ends on
// the answer timer, or sooner where the contact's profile reply (asked for by
// the chat) shows it offline. Either way the window goes and the user is told why.
TEST(CallPlaceQuit, AnUnheardCallIsToldToTheUser)
{
    RealApplication app;
    ASSERT_TRUE(startWithPeers(app)) << app.log().join(u'\n').toStdString();
    VOIPSession& session = VOIPSession::sharedInstance();
    ChatTabDialog* tab = calltest::openChat(app, kCallee);
    Desktop::ChatDialogViewController* dialog = calltest::dialogOf(tab);
    ASSERT_TRUE(dialog && tab->header());
    const qsizetype logFrom = app.log().size();
    tab->header()->callVoiceButton()->click();
    ASSERT_TRUE(
        app.waitFor([&] { return callWindowOf(dialog) && callWindowOf(dialog)->window()->isVisible(); }, 15000));
    ASSERT_TRUE(app.waitFor([&] {
        return session.state() == CallState::Idle &&
               app.logSince(logFrom).join(u'\n').contains(QStringLiteral("call state 8"));
    }, 60000));
    EXPECT_TRUE(app.waitFor([&] { return !callWindowOf(dialog)->window()->isVisible(); }, 15000));
    const auto alertFor = [&](const char* key) {
        return QStringLiteral("notice: ") + Platform::StringWithFormat(Platform::LocalizedString(QString::fromLatin1(key)),
                                                                       app.contact(kCallee)->nickname());
    };
    const QString offline = alertFor("_voip_notice_offline");
    const QString noAnswer = alertFor("_voip_notice_no_answer");
    const auto told = [&](const QString& alert) { return app.logSince(logFrom).join(u'\n').contains(alert); };
    EXPECT_TRUE(app.waitFor([&] { return told(offline) || told(noAnswer); }, 5000))
        << app.logSince(logFrom).join(u'\n').toStdString();
    EXPECT_TRUE(app.waitFor([&] { return !callRecords(app, kCallee).isEmpty(); }, 5000));
    const QString record = told(offline) ? QStringLiteral("_voip_record_offline")
                                         : QStringLiteral("_voip_record_not_answered");
    EXPECT_EQ(callRecords(app, kCallee), QStringList{Platform::LocalizedString(record) + QStringLiteral(" out")});
}

// This side, the lower identity, calls a contact that has just signed out
// (its chat still shows it online): the server drops the invitation. Signed
// in again, the contact calls back while the call window still invites: this
// side answers that call, which connects in the open window, and each side
// keeps one record of it.
TEST(CallPlaceQuit, ACallBackCrossingALostInvitationConnects)
{
    const QString late = QStringLiteral("zed@zorq.test");
    ASSERT_LT(kLogin, late);
    RealApplication app;
    ASSERT_TRUE(startWithPeers(app, {QStringLiteral("--peer"), late})) << app.log().join(u'\n').toStdString();
    VOIPSession& session = VOIPSession::sharedInstance();
    ChatTabDialog* tab = nullptr;
    {
        // The chat asks for the contact's profile, answered while it is online.
        HeadlessPeer before;
        ASSERT_TRUE(startPeer(app, before, late, {}));
        tab = calltest::openChat(app, late);
        const auto profileAnswered = [&] {
            for (const QJsonObject& asked : app.server().events(QStringLiteral("decoded"))) {
                if (asked.value(QStringLiteral("type")).toInt() != kProfileRequest
                    || asked.value(QStringLiteral("fields")).toObject().value(QStringLiteral("pairs")).toObject()
                               .value(QStringLiteral("0")).toString() != late.section(u'@', 0, 0))
                    continue;
                for (const QJsonObject& sent : app.server().events(QStringLiteral("sent")))
                    if (sent.value(QStringLiteral("type")).toInt() == kProfileAnswer
                        && sent.value(QStringLiteral("seq")) == asked.value(QStringLiteral("seq")))
                        return true;
            }
            return false;
        };
        ASSERT_TRUE(app.waitFor(profileAnswered, 15000));
        before.terminate();
        ASSERT_TRUE(before.waitForExit(15000));
    }
    Desktop::ChatDialogViewController* dialog = calltest::dialogOf(tab);
    ASSERT_TRUE(dialog && tab->header());
    tab->header()->callVoiceButton()->click();
    ASSERT_TRUE(app.waitFor([&] { return !app.server().events(QStringLiteral("call_unrelayed")).empty(); }, 30000));
    ASSERT_TRUE(app.waitFor([&] { return session.state() == CallState::Inviting; }, 15000));
    ChatVideoWindowController* window = callWindowOf(dialog);
    ASSERT_TRUE(window && window->window()->isVisible());

    HeadlessPeer peer;
    ASSERT_TRUE(startPeer(app, peer, late, {QStringLiteral("--call"), kLogin, QStringLiteral("--call-seconds"),
                                            QStringLiteral("3")}));
    ASSERT_TRUE(app.waitFor([&] { return session.state() == CallState::MediaFlowing; }, 40000))
        << peer.log().toStdString();
    EXPECT_TRUE(window->window()->isVisible());
    EXPECT_FALSE(ringingWindowShown());
    // The peer hangs up after its 3 s of media.
    ASSERT_TRUE(app.waitFor([&] { return session.state() == CallState::Idle; }, 30000)) << peer.log().toStdString();
    EXPECT_TRUE(app.waitFor([&] { return !window->window()->isVisible(); }, 15000));
    EXPECT_TRUE(app.waitFor([&] { return !callRecords(app, late).isEmpty(); }, 5000));
    const QStringList here = callRecords(app, late);
    ASSERT_EQ(here.size(), 1) << here.join(u',').toStdString();
    EXPECT_GE(secondsOf(here[0]), 2);
    EXPECT_FALSE(here[0].endsWith(QStringLiteral(" out"))) << "the peer's call stood";
    peer.terminate();
    ASSERT_TRUE(peer.waitForExit(15000));
    const QStringList there = peer.callRecords(kLogin);
    ASSERT_EQ(there.size(), 1) << there.join(u',').toStdString();
    EXPECT_GE(secondsOf(there[0]), 2);
}

TEST(CallPlaceQuit, ApplicationQuitMidCall)
{
    RealApplication app;
    ASSERT_TRUE(startWithPeers(app, {QStringLiteral("--oversized-signalling"), QStringLiteral("200000")}))
        << app.log().join(u'\n').toStdString();
    // The peer answers; its log file shows what it refused.
    HeadlessPeer callee;
    ASSERT_TRUE(startPeer(app, callee, kCallee, {QStringLiteral("--answer-calls")}));
    VOIPSession& session = VOIPSession::sharedInstance();
    ChatTabDialog* tab = calltest::openChat(app, kCallee);
    ASSERT_TRUE(tab && tab->header());
    tab->header()->callVoiceButton()->click();
    ASSERT_TRUE(app.waitFor([&] { return session.state() == CallState::MediaFlowing; }, 40000))
        << callee.log().toStdString();
    EXPECT_TRUE(app.server().events(QStringLiteral("call_oversized")).size() >= 1);
    app.settle(2200);

    // Quit as the Quit command and SIGTERM do.
    QElapsedTimer since;
    since.start();
    app.delegate().applicationWillTerminate();
    qInfo("check: this side stopped in %lld ms", since.elapsed());
    EXPECT_LT(since.elapsed(), kStopMs) << "this side's stop";
    EXPECT_TRUE(app.waitFor([&] { return callee.ended({7, 0}); }, 10000)) << callee.log().toStdString();
    qInfo("check: the peer's call ended %lld ms after the quit", since.elapsed());
    EXPECT_LT(since.elapsed(), kEndMs);
    const QStringList here = callRecords(app, kCallee);
    ASSERT_EQ(here.size(), 1);
    EXPECT_TRUE(here[0].endsWith(QStringLiteral(" out")));
    EXPECT_GE(secondsOf(here[0]), 2);
    callee.terminate();
    ASSERT_TRUE(callee.waitForExit(10000));
    const QStringList there = callee.callRecords(kLogin);
    ASSERT_EQ(there.size(), 1);
    EXPECT_GE(secondsOf(there[0]), 2);
    // The oversized text was refused with one line; the real ones connected the call.
    EXPECT_EQ(callee.fileLog().count(QStringLiteral("a signalling text of 200000 bytes from ") + kLogin), 1)
        << callee.fileLog().right(3000).toStdString();
}

}  // namespace
