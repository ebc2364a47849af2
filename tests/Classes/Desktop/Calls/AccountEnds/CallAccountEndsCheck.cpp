// The call of a second own-service account of the windowed application in
// this process (the real application delegate, nothing replaced) with a
// headless client of its own, through the own-protocol test server, on an X
// display. While the headless client's call rings here, or runs with media,
// the user removes the account on the preferences' Accounts page, signs it
// off with its status button, or signs it in under another login from its
// login window: the call ends on both sides at once, and each side keeps the
// record a hang-up leaves (this side's in the history of the login the call
// ran on).
#include "Classes/Desktop/Calls/CallRunSupport.h"
#include "Classes/Desktop/Application/SecondAccount.h"

#include "Classes/Desktop/Calls/IncomingCallWindow.h"
#include "Classes/Desktop/Views/HoverButton.h"
#include "Classes/Desktop/Views/OnlineStatusButtonManager.h"
#include "Classes/Desktop/WindowControllers/Statuses/OnlineStatusToolbarViewController.h"

#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/ApplicationManager.h"
#include "CoreLogic/CallServices.h"
#include "CoreLogic/CommunicationManager.h"

#include "Platform/Localized.h"

#include "voip/transport/JTransportCore.h"

#include <QAction>
#include <QElapsedTimer>
#include <QMenu>
#include <QPushButton>

#include <gtest/gtest.h>

#include <cstddef>

namespace {

using apptest::RealApplication;
using calltest::HeadlessPeer;

const QString kPeer = QStringLiteral("olga@zorq.test");
const QString& kSecond = apptest::kSecondLogin;
const QString kRenamed = QStringLiteral("renamed@zorq.test");
// What a call's end may take at most on the other side: well under a second
// on a quiet machine, past two on a loaded one; without the hang-up the peer
// rings on until its answer timer, 30 s.
constexpr int kEndMs = 5000;
constexpr quint32 kLoginPacket = 0x1078;

enum class Act { Remove, SignOff, ChangeLogin };

struct Case {
    const char* name;
    Act act;
    bool media;  // answered here, with media for 2 s; else still ringing
};

DesktopIncomingCallViewHelper* incomingCalls()
{
    return dynamic_cast<DesktopIncomingCallViewHelper*>(&IncomingCallViewHelper::shared());
}

bool ringingWindowShown()
{
    DesktopIncomingCallViewHelper* helper = incomingCalls();
    return helper && helper->windowController() && helper->windowController()->window()->isVisible();
}

// "mm:ss" as seconds, -1 for anything else.
int secondsOf(const QString& text)
{
    const QStringList parts = text.split(u':');
    return parts.size() == 2 ? parts[0].toInt() * 60 + parts[1].toInt() : -1;
}

void signOffWithStatusButton(RealApplication& app, AccountConnection& account)
{
    ASSERT_TRUE(app.delegate().mainWindow().statusStrip());
    OnlineStatusButtonManager* button =
        app.delegate().mainWindow().statusStrip()->findButtonManagerForAccountConnection(&account);
    ASSERT_TRUE(button) << "no status button for the second account";
    Q_EMIT button->menu()->aboutToShow();
    for (QAction* action : button->menu()->actions()) {
        if (!action->menu() && action->isEnabled() && action->data().toInt() == 0) {
            action->trigger();
            return;
        }
    }
    FAIL() << "no offline item in the second account's status menu";
}

class CallAccountEnds : public testing::TestWithParam<Case> {};

TEST_P(CallAccountEnds, TheCallEndsOnBothSidesAndBothRecordIt)
{
    const Case& c = GetParam();
    // Both sides on this machine: the calls gather loopback candidates only.
    JTransportCore::SetNetworkScope(JTransportCore::LoopbackOnlyScope());
    RealApplication app;
    RealApplication::ServerSetup setup;
    setup.session = QStringLiteral("ack,clist:peers");
    setup.options = QStringList{QStringLiteral("--peer"), kPeer,   QStringLiteral("--peer"), kSecond,
                                QStringLiteral("--peer"), kRenamed};
    setup.readyContact = kPeer;
    AccountConnection* second = nullptr;
    apptest::addSecondAccount(setup, second);
    ASSERT_TRUE(app.start(setup)) << app.log().join(u'\n').toStdString();
    ASSERT_TRUE(second);
    ASSERT_TRUE(app.waitFor(
        [&] { return second->communicationManager()->connectionState() == ConnectionState::kStateOnline; }, 30000));
    VOIPSession& session = VOIPSession::sharedInstance();

    // The headless client calls the second account; it rings here.
    HeadlessPeer peer;
    const std::size_t logins = app.server().packets(kLoginPacket).size();
    ASSERT_TRUE(
        peer.start(QString::fromLatin1(ZZ_ZORQ), app, kPeer,
                   {QStringLiteral("--call"), kSecond, QStringLiteral("--call-seconds"), QStringLiteral("60")}));
    ASSERT_TRUE(app.waitFor([&] { return app.server().packets(kLoginPacket).size() > logins; }, 30000));
    ASSERT_TRUE(app.waitFor([&] { return session.state() == CallState::Ringing && ringingWindowShown(); }, 40000))
        << peer.tail();
    ASSERT_EQ(session.currentAccountConnection(), second);
    if (c.media) {
        incomingCalls()->windowController()->incomingCallViewController()->acceptCallButton()->click();
        ASSERT_TRUE(app.waitFor([&] { return session.state() == CallState::MediaFlowing; }, 40000)) << peer.tail();
        app.settle(2200);
    }

    QElapsedTimer since;
    since.start();
    switch (c.act) {
    case Act::Remove:
        ASSERT_NO_FATAL_FAILURE(apptest::removeOnAccountsPage(app));
        break;
    case Act::SignOff:
        ASSERT_NO_FATAL_FAILURE(signOffWithStatusButton(app, *second));
        break;
    case Act::ChangeLogin:
        ASSERT_NO_FATAL_FAILURE(apptest::signInAsAnotherLogin(app, *second, kRenamed));
        break;
    }
    // Ended here before the act returned.
    EXPECT_TRUE(isCallFree(session.state())) << int(session.state());
    EXPECT_TRUE(app.waitFor([&] { return peer.ended({7, 0}); }, kEndMs)) << peer.tail();
    qInfo("check: the peer's call ended %lld ms after the act", since.elapsed());
    EXPECT_TRUE(app.waitFor([&] { return session.state() == CallState::Idle; }, kEndMs));
    EXPECT_FALSE(ringingWindowShown());
    if (c.act == Act::Remove) {
        EXPECT_EQ(app.delegate().manager().findAccountConnectionById(apptest::kSecondId), nullptr);
    }

    // Each side's record: declined where it rang, the call's length where it ran.
    const auto records = [&](const QString& login) {
        return calltest::storedCallRecords(app.delegate().manager().dataRootPath(), login, kPeer);
    };
    const QString declined = Platform::LocalizedString(QStringLiteral("_voip_record_declined"));
    const auto expectRecord = [&](const QStringList& texts) {
        ASSERT_EQ(texts.size(), 1) << texts.join(u',').toStdString();
        if (c.media) {
            EXPECT_GE(secondsOf(texts[0]), 2) << texts[0].toStdString();
        } else {
            EXPECT_EQ(texts[0], declined);
        }
    };
    // This side's history reaches its file when the account stores it, at
    // the latest as it goes or changes its login.
    if (c.act == Act::SignOff)
        second->flushData();
    ASSERT_TRUE(app.waitFor([&] { return !records(kSecond).isEmpty(); }, kEndMs));
    expectRecord(records(kSecond));
    EXPECT_TRUE(records(kRenamed).isEmpty());
    peer.terminate();
    ASSERT_TRUE(peer.waitForExit(15000));
    expectRecord(peer.callRecords(kSecond));
}

INSTANTIATE_TEST_SUITE_P(AccountEnds, CallAccountEnds,
                         testing::Values(Case{"RemovedWhileRinging", Act::Remove, false},
                                         Case{"RemovedInTheCall", Act::Remove, true},
                                         Case{"SignedOffWhileRinging", Act::SignOff, false},
                                         Case{"SignedOffInTheCall", Act::SignOff, true},
                                         Case{"LoginChangedWhileRinging", Act::ChangeLogin, false},
                                         Case{"LoginChangedInTheCall", Act::ChangeLogin, true}),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
