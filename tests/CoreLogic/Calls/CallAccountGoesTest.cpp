// A call never outlives its account: removing an account (as the preferences
// do, its client stopped first or not), signing it off, changing its login or
// making a new main account ends its call first, as the user's hang-up, and
// afterwards nothing of the call reaches the account.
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

#include <memory>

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
        session = std::make_unique<VOIPCallSession>(*stats, settings);
        VOIPSession::setSharedInstance(session.get());
    }
    ~CallAccountGoesTest() override
    {
        VOIPSession::setSharedInstance(nullptr);
        session.reset();
    }

    void settle() { session->settle(); }
    // A call of the second account rings here, or runs with media for 5 s.
    void callOn(AccountConnection* account, bool media)
    {
        if (!media) {
            Qeb::UdpMedia invitation;
            invitation.peer = wireBytes(kTheirs.toUtf8());
            invitation.session_guid = wireBytes(kCallGuid);
            invitation.session_id = 4242;
            session->udpMediaReceived(invitation, account);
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
            if (!account) {
                account = manager().connectAccountConnectionForAccountId(QString(), QStringLiteral("2_0"));
                account->setUserName(QStringLiteral("user2_0"));
                account->setUserDomain(QStringLiteral("zorq.test"));
                client(account).reach(ConnectionState::kStateOnline);
                const Zorq::AgentContactList list = accounttest::makeList({accounttest::makeContact(kTheirs, true)});
                account->setContactList(&list);
            }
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

}  // namespace
