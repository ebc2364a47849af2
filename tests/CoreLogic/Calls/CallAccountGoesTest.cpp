// A call never outlives its account: removing an account (as the preferences
// do, its client stopped first or not), signing it off, changing its login or
// making a new main account ends its call first, as the user's hang-up, and
// afterwards nothing of the call reaches the account; also when the account
// ends at any moment of a call's hand-over to the session's queue.
#include "ApplicationManagerTestSupport.h"
#include "FakeVoip.h"
#include "support/TestSupport.h"

#include "CoreLogic/ChatHistoryLease.h"
#include "CoreLogic/DataModel/AgentContactList.h"
#include "CoreLogic/DataModel/AgentContactStatus.h"
#include "CoreLogic/Calls/VOIPCallSession.h"
#include "CoreLogic/Calls/VOIPCallStat.h"

#include "ImClient/AgentRecords.h"

#include "Platform/Localized.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>

namespace {

using apptest::ManagerFixture;
using apptest::RecordingClient;
using apptest::RecordingManager;
using calltest::FakeVoip;
using calltest::VoipLog;

const QString kTheirs = QStringLiteral("olga@zorq.test");
const QByteArray kCallGuid = "0123456789abcdef";

TolvaneByteStream wireBytes(const QByteArray& data)
{
    TolvaneByteStream s;
    s.writeBytes(data.constData(), size_t(data.size()));
    return s;
}

class CallAccountGoesTest : public ManagerFixture {
protected:
    CallAccountGoesTest()
    {
        RecordingManager& m = startedManager({QStringLiteral("1_0"), QStringLiteral("2_0")});
        for (AccountConnection* account : m.accountConnections()) {
            client(account).reach(ConnectionState::kStateOnline);
            const Zorq::AgentContactList list = accounttest::makeList({accounttest::makeContact(kTheirs, true)});
            account->setContactList(&list);
        }
        stats = std::make_unique<VOIPCallStatService>([this] { return session->state() != CallState::Idle; });
        VOIPCallSession::Settings settings;
        settings.voipFactory = [this] { return new FakeVoip(voip); };
        settings.atHandOver = [this](VOIPCallSession::HandOver moment) {
            if (atHandOver)
                atHandOver(moment);
        };
        session = std::make_unique<VOIPCallSession>(*stats, settings);
        VOIPSession::setSharedInstance(session.get());
    }
    ~CallAccountGoesTest() override
    {
        VOIPSession::setSharedInstance(nullptr);
        session.reset();
    }

    void settle() { session->settle(); }
    // The second account, online with the contact, made again once removed.
    AccountConnection* secondAccount()
    {
        AccountConnection* account = manager().findAccountConnectionById(QStringLiteral("2_0"));
        if (!account) {
            account = manager().connectAccountConnectionForAccountId(QString(), QStringLiteral("2_0"));
            account->setUserName(QStringLiteral("user2_0"));
            account->setUserDomain(QStringLiteral("zorq.test"));
        }
        client(account).reach(ConnectionState::kStateOnline);
        const Zorq::AgentContactList list = accounttest::makeList({accounttest::makeContact(kTheirs, true)});
        account->setContactList(&list);
        return account;
    }
    void invite(AccountConnection* account)
    {
        Qeb::UdpMedia invitation;
        invitation.peer = wireBytes(kTheirs.toUtf8());
        invitation.session_guid = wireBytes(kCallGuid);
        invitation.session_id = 4242;
        session->udpMediaReceived(invitation, account);
    }
    // A call of the second account rings here, or runs with media for 5 s.
    void callOn(AccountConnection* account, bool media)
    {
        if (!media) {
            invite(account);
            settle();
            return;
        }
        session->startCall(kTheirs, account, false);
        settle();
        Qeb::UdpMedia answer;
        answer.session_guid = wireBytes(kCallGuid);
        session->receivedVoipSession(answer);
        settle();
        session->callAccepted(wireBytes(kCallGuid), kTheirs);
        settle();
        ASSERT_NE(voip.callObserver, nullptr);
        voip.callObserver->OnIncomingStreamStateChanged(voip.call, VOIPCallSession::peerInfo(), voip::kStreamUdp,
                                                        voip::kStreamNone);
        settle();
        clock.advance(5);
    }
    QStringList records(AccountConnection& account)
    {
        QStringList lines;
        const ChatHistoryLease list(account, kTheirs);
        for (qsizetype i = 0; list && i < list->count(); ++i) {
            lines << list->at(i)->text();
            for (qsizetype j = 0; j < list->at(i)->childMessages().count(); ++j)
                lines << list->at(i)->childMessages().at(j)->text();
        }
        return lines;
    }

    VoipLog voip;
    std::unique_ptr<VOIPCallStatService> stats;
    std::unique_ptr<VOIPCallSession> session;
    // Runs on the session's queue at each moment of a hand-over.
    std::function<void(VOIPCallSession::HandOver)> atHandOver;
};

TEST_F(CallAccountGoesTest, AnAccountThatGoesOrSignsOffOrIsRenamedEndsItsCallFirst)
{
    enum class Act { RemoveStoppedFirst, Remove, SignOff, ChangeLogin, NewMainAccount };
    const struct {
        const char* what;
        Act act;
        bool goes;  // the account object is deleted
    } acts[] = {
        {"removed as the preferences do, its client stopped first", Act::RemoveStoppedFirst, true},
        {"removed while signed on", Act::Remove, true},
        {"signed off", Act::SignOff, false},
        {"its login changed", Act::ChangeLogin, false},
        {"a new main account made", Act::NewMainAccount, true},
    };
    const struct {
        const char* what;
        bool media;
        QString record;
    } stages[] = {
        {"ringing", false, Platform::LocalizedString(QStringLiteral("_voip_record_declined"))},
        {"in media", true, QStringLiteral("00:05")},
    };
    for (const auto& stage : stages) {
        for (const auto& a : acts) {
            SCOPED_TRACE(testing::Message() << a.what << ", " << stage.what);
            clock.advance(60);
            AccountConnection* account = manager().findAccountConnectionById(QStringLiteral("2_0"));
            if (!account)
                account = secondAccount();
            RecordingClient& wire = client(account);
            wire.calls.clear();
            ASSERT_NO_FATAL_FAILURE(callOn(account, stage.media));
            ASSERT_EQ(session->state(), stage.media ? CallState::MediaFlowing : CallState::Ringing);

            const QString login = account->userName();
            switch (a.act) {
            case Act::RemoveStoppedFirst:
                wire.stopCommunication(false);
                manager().deleteAccountConnection(QStringLiteral("2_0"));
                break;
            case Act::Remove:
                manager().deleteAccountConnection(QStringLiteral("2_0"));
                break;
            case Act::SignOff:
                manager().changeOnlineStatus(AgentContactStatus::standardStatusForZorqCode(0, 0), QString(), -1, &wire);
                break;
            case Act::ChangeLogin:
                account->setUserName(QStringLiteral("renamed"));
                break;
            case Act::NewMainAccount:
                manager().createNewMainAccount();
                break;
            }
            // Ended before the call returned, before anything else ran.
            EXPECT_TRUE(isCallFree(session->state()));
            if (a.act != Act::NewMainAccount && a.act != Act::RemoveStoppedFirst) {
                EXPECT_TRUE(wire.calls.contains(QStringLiteral("answer:0"))) << wire.calls.join(u' ').toStdString();
                const qsizetype stop = wire.calls.indexOf(QRegularExpression(QStringLiteral("^stop")));
                EXPECT_TRUE(stop < 0 || stop > wire.calls.indexOf(QStringLiteral("answer:0")));
            }
            if (a.goes) {
                EXPECT_EQ(session->currentAccountConnection(), nullptr);
            }
            // The account goes at the next turn of the event loop; the call
            // session looks at its account every second.
            clock.advance(0.01);
            settle();
            clock.advance(2);
            settle();
            EXPECT_EQ(session->state(), CallState::Idle);
            if (a.goes)
                continue;
            // The record is the old login's, as the user's hang-up leaves it.
            if (a.act == Act::ChangeLogin)
                account->setUserName(login);
            const QStringList kept = records(*account);
            EXPECT_EQ(kept.value(kept.size() - 1), stage.record) << kept.join(u'\n').toStdString();
            // A new call on the account after a sign-off rings as ever.
            if (a.act == Act::SignOff) {
                client(account).reach(ConnectionState::kStateOnline);
                callOn(account, false);
                EXPECT_EQ(session->state(), CallState::Ringing);
                session->stopCall();
                settle();
            }
        }
    }
}

// The account ends as the queue takes a call on: before the queue looks at
// the account, with the call taken on and the queue still busy with it (the
// ending cannot wait for the queue and tells the peer from the main thread),
// or once the queue is done. A call taken on before the act ends as the
// user's hang-up; none is taken on after it; nothing of the call reaches the
// account once the act returns.
TEST_F(CallAccountGoesTest, AnAccountEndingAsItsCallIsHandedOverLeavesNoCall)
{
    using HandOver = VOIPCallSession::HandOver;
    enum class Act { Remove, SignOff, ChangeLogin };
    const struct {
        const char* what;
        Act act;
    } acts[] = {{"removed", Act::Remove}, {"signed off", Act::SignOff}, {"its login changed", Act::ChangeLogin}};
    const struct {
        const char* what;
        std::optional<HandOver> pause;  // none: the act comes once the queue is done
        bool callBegan;
        // A call placed here asked for its session before the act (none: it may have).
        std::optional<bool> sessionAsked;
    } moments[] = {
        {"as the queue is about to take the call on", HandOver::Taking, false, false},
        {"with the call taken on and the queue busy with it", HandOver::Taken, true, std::nullopt},
        {"once the queue is done", std::nullopt, true, true},
    };
    const QString declined = Platform::LocalizedString(QStringLiteral("_voip_record_declined"));
    const QString notAnswered = Platform::LocalizedString(QStringLiteral("_voip_record_not_answered"));
    for (const bool incoming : {true, false}) {
        for (const auto& moment : moments) {
            for (const auto& a : acts) {
                SCOPED_TRACE(testing::Message()
                             << (incoming ? "incoming, " : "placed here, ") << a.what << " " << moment.what);
                // A call a row left behind does not spill into the next.
                session->stopCall();
                settle();
                clock.advance(60);
                AccountConnection* account = secondAccount();
                RecordingClient& wire = client(account);
                wire.calls.clear();
                const QString login = account->userName();
                const qsizetype recordsBefore = records(*account).size();

                std::promise<void> reached;
                std::promise<void> go;
                const std::shared_future<void> released = go.get_future().share();
                atHandOver = [&, at = moment.pause](HandOver now) {
                    if (now != at)
                        return;
                    reached.set_value();
                    released.wait();
                };
                if (incoming)
                    invite(account);
                else
                    session->startCall(kTheirs, account, false);
                if (moment.pause)
                    ASSERT_EQ(reached.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
                else
                    settle();

                switch (a.act) {
                case Act::Remove:
                    manager().deleteAccountConnection(QStringLiteral("2_0"));
                    break;
                case Act::SignOff:
                    manager().changeOnlineStatus(AgentContactStatus::standardStatusForZorqCode(0, 0), QString(), -1,
                                                 &wire);
                    break;
                case Act::ChangeLogin:
                    account->setUserName(QStringLiteral("renamed"));
                    break;
                }
                const qsizetype sentByTheAct = wire.calls.size();
                go.set_value();
                settle();
                // Removed, the account goes at the clock's next turn: its client is still there.
                EXPECT_EQ(session->state(), CallState::Idle);
                const QStringList sent = wire.calls.mid(0, sentByTheAct);
                const QStringList late =
                    wire.calls.mid(sentByTheAct).filter(QRegularExpression(QStringLiteral("^(answer|allocate)")));
                EXPECT_TRUE(late.isEmpty()) << "after the act: " << late.join(u' ').toStdString();
                // A ringing call is declined; one waiting for its session has nothing to hang up.
                EXPECT_EQ(sent.contains(QStringLiteral("answer:0")), incoming && moment.callBegan)
                    << sent.join(u' ').toStdString();
                if (moment.sessionAsked) {
                    EXPECT_EQ(sent.contains(QStringLiteral("allocate")), !incoming && *moment.sessionAsked)
                        << sent.join(u' ').toStdString();
                }
                atHandOver = nullptr;

                clock.advance(0.01);
                settle();
                clock.advance(2);
                settle();
                EXPECT_EQ(session->state(), CallState::Idle);
                if (a.act == Act::Remove) {
                    EXPECT_EQ(session->currentAccountConnection(), nullptr);
                    continue;
                }
                if (a.act == Act::ChangeLogin)
                    account->setUserName(login);
                QStringList expected;
                if (moment.callBegan)
                    expected << (incoming ? declined : notAnswered);
                EXPECT_EQ(records(*account).mid(recordsBefore), expected);
            }
        }
    }
}

}  // namespace
