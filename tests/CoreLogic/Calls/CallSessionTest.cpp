// The call session on a fake voip object, a recording protocol client and a
// clock the tests move: the course of outgoing and incoming calls, the timers,
// the answers that must be dropped, and what each ending records and reports.
#include "AccountTestSupport.h"
#include "FakeVoip.h"
#include "LogInTestFolder.h"
#include "support/TestSupport.h"

#include "CoreLogic/AccountContacts.h"
#include "CoreLogic/ChatHistoryLease.h"
#include "CoreLogic/DataModel/AgentContactStatus.h"
#include "CoreLogic/Calls/VOIPCallSession.h"
#include "CoreLogic/Calls/VOIPCallStat.h"

#include "Platform/Bundle.h"
#include "Platform/Localized.h"
#include "Platform/NotificationCenter.h"
#include "Platform/StringFormat.h"

#include "voip/signalling/VoIPCall.h"

#include <QCoreApplication>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <span>

namespace {

using namespace accounttest;
using calltest::FakeVoip;
using calltest::VoipLog;

const QString kOlga = QStringLiteral("olga@zorq.test");
const QString kPetr = QStringLiteral("petr@zorq.test");
// Ids on either side of the account's own, user@mail.example.
const QString kZoe = QStringLiteral("zoe@zorq.test");

QString loc(const char* key)
{
    return Platform::LocalizedString(QString::fromLatin1(key));
}

TolvaneByteStream bytes(const QByteArray& data)
{
    TolvaneByteStream s;
    s.writeBytes(data.constData(), size_t(data.size()));
    return s;
}

QByteArray data(const TolvaneByteStream& s)
{
    return QByteArray(reinterpret_cast<const char*>(s.data()), qsizetype(s.length()));
}

Qeb::UdpMedia serverSession(const QByteArray& guid = "0123456789abcdef")
{
    Qeb::UdpMedia s;
    s.session_guid = bytes(guid);
    s.session_guid_2 = bytes(guid);
    s.stun_servers = bytes("s1;s2");
    s.udp_relays = bytes("u1");
    s.tcp_relays = bytes("t1");
    return s;
}

Qeb::UdpMedia invitationFrom(const QString& caller, const QByteArray& guid = "fedcba9876543210")
{
    Qeb::UdpMedia s = serverSession(guid);
    s.peer = bytes(caller.toUtf8());
    s.session_id = 4242;
    s.call_type = 1;
    return s;
}

// Holds the library inside a call the queue makes until opened (at the
// latest as it goes), as a slow library would: `hold()` is what runs there.
class LibraryGate {
public:
    ~LibraryGate() { open(); }
    std::function<void()> hold()
    {
        return [state = _state] {
            state->entered.set_value();
            state->released.wait();
        };
    }
    void waitUntilHeld() { _state->entered.get_future().wait(); }
    void open()
    {
        if (!_state->opened.exchange(true))
            _state->release.set_value();
    }

private:
    struct State {
        std::promise<void> entered;
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        std::atomic<bool> opened{false};
    };
    std::shared_ptr<State> _state = std::make_shared<State>();
};

class CallSessionTest : public AccountFixture {
protected:
    CallSessionTest()
    {
        account = makeOnlineAccountWith({makeContact(kOlga, true), makeContact(kPetr, true), makeContact(kZoe, true)});
        VOIPCallSession::Settings settings;
        settings.voipFactory = [this] { return new FakeVoip(voip); };
        settings.requestAttention = [this] { ++attention; };
        settings.cancelAttention = [this] { --attention; };
        stats = std::make_unique<VOIPCallStatService>([this] { return session->state() != CallState::Idle; });
        VOIPCallStatHelper::setShared(stats.get());
        session = std::make_unique<VOIPCallSession>(*stats, settings);
        states << int(session->state());
        Platform::NotificationCenter::defaultCenter().addObserver(
            this, QString::fromLatin1(kVOIPSessionStateChangedNotification),
            [this](const Platform::Notification& n) { states << n.userInfo.value(QStringLiteral("newState")).toInt(); });
        Platform::NotificationCenter::defaultCenter().addObserver(
            this, QString::fromLatin1(kVOIPCallNoticeNotification), [this](const Platform::Notification& n) {
                notices << n.userInfo.value(QStringLiteral("kind")).toString() + u' '
                               + n.userInfo.value(QStringLiteral("contactId")).toString() + u' '
                               + n.userInfo.value(QStringLiteral("text")).toString();
            });
    }
    ~CallSessionTest() override
    {
        Platform::NotificationCenter::defaultCenter().removeObserver(this);
        session.reset();
        VOIPCallStatHelper::setShared(nullptr);
    }

    FakeCommunicationManager& wire() { return client(*account); }
    void settle() { session->settle(); }
    // The library reports the peer's audio flowing (or not).
    void audio(bool flowing)
    {
        ASSERT_NE(voip.callObserver, nullptr);
        voip.callObserver->OnIncomingStreamStateChanged(voip.call, VOIPCallSession::peerInfo(),
                                                        flowing ? voip::kStreamUdp : voip::kStreamNotConnected,
                                                        voip::kStreamNone);
        settle();
    }
    // Places a call to Olga and brings it to state 2 with the server's session.
    void invite(const QByteArray& guid = "0123456789abcdef")
    {
        session->startCall(kOlga, account.get(), false);
        settle();
        session->receivedVoipSession(serverSession(guid));
        settle();
    }
    QStringList history(const QString& contactId, AccountConnection* of = nullptr)
    {
        QStringList lines;
        const ChatHistoryLease list(of ? *of : *account, contactId);
        const auto add = [&](const Zorq::AgentChatMessage* m) {
            lines << QStringLiteral("%1 %2").arg(m->isCallRecord() ? QStringLiteral("call") : QStringLiteral("text"),
                                                 m->text());
            if (m->callFlags() & Zorq::kCallFlagMissed)
                lines.last() += QStringLiteral(" missed");
            if (m->callFlags() & Zorq::kCallFlagOutgoing)
                lines.last() += QStringLiteral(" out");
        };
        // Records close together are grouped under the first.
        for (qsizetype i = 0; list && i < list->count(); ++i) {
            add(list->at(i));
            for (qsizetype j = 0; j < list->at(i)->childMessages().count(); ++j)
                add(list->at(i)->childMessages().at(j));
        }
        return lines;
    }

    VoipLog voip;
    std::unique_ptr<AccountConnection> account;
    std::unique_ptr<VOIPCallSession> session;
    std::unique_ptr<VOIPCallStatService> stats;
    // The server tells the contact's presence.
    void setOnline(const QString& contactId, bool online)
    {
        Zorq::AgentContact copy = makeContact(contactId, online);
        if (const Zorq::AgentContact* known = account->contactList()->findContact(contactId))
            copy = *known;
        copy.setStatus(AgentContactStatus::standardStatusForZorqCode(online ? 1 : 0, 0));
        account->contacts().updateContact(copy);
    }
    // Brings an invitation of ours to Olga to media flowing.
    void talk()
    {
        invite();
        session->callAccepted(bytes("0123456789abcdef"), kOlga);
        settle();
        audio(true);
    }

    QList<int> states;
    QStringList notices;
    int attention = 0;
};

TEST_F(CallSessionTest, OutgoingCallHungUpAfterMedia)
{
    invite();
    ASSERT_EQ(wire().invitations.size(), 1u);
    const Qeb::UdpMedia& sent = wire().invitations[0];
    EXPECT_EQ(data(sent.peer), kOlga.toUtf8());
    EXPECT_EQ(sent.call_type, 1u);
    EXPECT_EQ(data(sent.session_guid), QByteArray("0123456789abcdef"));
    EXPECT_TRUE(voip.lines.contains("ConfigureSTUN s1"));
    EXPECT_TRUE(voip.lines.contains("ConfigureRelay UDP:u1;TCP:t1 1"));

    session->callAccepted(bytes("0123456789abcdef"), kOlga);
    settle();
    audio(true);
    EXPECT_TRUE(session->isActive());
    clock.advance(5);
    EXPECT_DOUBLE_EQ(session->callDuration(), 5);
    session->stopCall();
    settle();

    EXPECT_EQ(states, (QList<int>{0, 1, 2, 3, 6, 8, 0}));
    EXPECT_EQ(wire().calls.first(), QStringLiteral("allocate"));
    ASSERT_EQ(wire().answers.size(), 1u);
    EXPECT_EQ(wire().answers[0].status, 0u);
    EXPECT_EQ(wire().answers[0].session_id, sent.session_id);
    ASSERT_EQ(wire().talks.size(), 1u);
    EXPECT_EQ(wire().talks[0].flags, kCallStatSuccess);
    EXPECT_EQ(wire().talks[0].duration, 5u);
    EXPECT_EQ(wire().talks[0].session_id, sent.session_id);
    EXPECT_TRUE(wire().talks[0].initiator);
    EXPECT_FALSE(wire().talks[0].cancelled);
    EXPECT_EQ(history(kOlga), (QStringList{"call 00:05 out"}));
    // The user placed it: the user's own line, to Olga.
    {
        const ChatHistoryLease list(*account, kOlga);
        EXPECT_TRUE(list->at(0)->isOutgoing(account->selfContact()));
        ASSERT_TRUE(list->at(0)->callPeer());
        EXPECT_EQ(list->at(0)->callPeer()->getId(), kOlga);
    }
    EXPECT_FALSE(session->isActive());
    EXPECT_EQ(voip.voipObjects, 0);
}

TEST_F(CallSessionTest, IncomingCallAnsweredThenDeclinedByThePeer)
{
    session->udpMediaReceived(invitationFrom(kOlga), account.get());
    settle();
    EXPECT_EQ(session->buddyUID(), kOlga);
    EXPECT_EQ(attention, 1);
    EXPECT_TRUE(voip.loudspeaker);

    bool answered = false;
    session->acceptCallWithLocalVideo(false, [&] { answered = true; }, {});
    settle();
    EXPECT_TRUE(answered);
    EXPECT_EQ(attention, 0);
    ASSERT_EQ(wire().answers.size(), 1u);
    EXPECT_EQ(wire().answers[0].status, 1u);
    EXPECT_EQ(wire().answers[0].session_id, 4242u);
    EXPECT_TRUE(voip.lines.contains("ReleaseHeld"));

    audio(true);
    clock.advance(125);
    session->callDeclined(bytes("fedcba9876543210"), kOlga);
    settle();

    EXPECT_EQ(states, (QList<int>{0, 4, 3, 6, 7, 0}));
    ASSERT_EQ(wire().talks.size(), 1u);
    EXPECT_EQ(wire().talks[0].flags, kCallStatSuccess);
    EXPECT_FALSE(wire().talks[0].initiator);
    EXPECT_EQ(history(kOlga), (QStringList{"call 02:05"}));
    const ChatHistoryLease list(*account, kOlga);
    EXPECT_FALSE(list->at(0)->isOutgoing(account->selfContact()));
    EXPECT_EQ(list->at(0)->callPeer()->getId(), kOlga);
}

TEST_F(CallSessionTest, AnAnswerAsFastAsTheFirstStartsNoSecondCall)
{
    session->udpMediaReceived(invitationFrom(kOlga), account.get());
    settle();
    // Both answers queued before the first ran, as a double click lands.
    int answered = 0, refused = 0;
    for (int click = 0; click < 2; ++click)
        session->acceptCallWithLocalVideo(false, [&] { ++answered; }, [&] { ++refused; });
    settle();
    EXPECT_EQ(answered, 1);
    EXPECT_EQ(refused, 1);
    EXPECT_EQ(voip.lines.count("CreateSession " + kOlga), 1);
    EXPECT_EQ(voip.lines.count("StartHeld"), 1);
    EXPECT_EQ(voip.lines.count("ReleaseHeld"), 1);
    ASSERT_EQ(wire().answers.size(), 1u);
    EXPECT_EQ(session->state(), CallState::Connecting);

    // The call's signalling still reaches the peer through the one observer.
    ASSERT_NE(voip.callObserver, nullptr);
    EXPECT_TRUE(voip.callObserver->OnSendTransportMsgToPeer(voip.call, VOIPCallSession::peerInfo(), "{\"c\":1}"));
    settle();
    EXPECT_EQ(wire().answers.size(), 2u);
}

// A call object starts held while its call rings (ours until the peer
// speaks, the peer's until the user answers): it gathers, silent to the peer.
// The answer releases the peer's once the answer is on its way, and the
// peer's texts that came meanwhile follow it; a decline, the answer timer
// and the caller's cancel let it go without a word of it, and a crossing
// call has ours go the same way before the answer to theirs starts its own.
TEST_F(CallSessionTest, ACallObjectHeldWhileItRingsGoesOnOrGoesWithTheCall)
{
    enum class End { Answer, Decline, Timer, Cancel, Glare };
    const QString declined = "call " + loc("_voip_record_declined");
    const QString missed = "call " + loc("_voip_record_not_answered") + " missed";
    const QStringList gone = {"PeerRemove", "DestroySession", "deleted"};
    const struct {
        const char* what;
        End end;
        const char* held;         // the library line of the held start
        QList<uint32_t> answers;  // what the peer hears after it rang
        QStringList after;        // the library's lines from the ending on, in order
        CallState state;
        QStringList record;
    } cases[] = {
        {"answered", End::Answer, "StartHeld", {1}, {"ReleaseHeld", "json {\"n\":1}"}, CallState::Connecting, {}},
        {"declined", End::Decline, "StartHeld", {0}, gone, CallState::Idle, {declined}},
        {"not answered", End::Timer, "StartHeld", {0}, gone, CallState::Idle, {missed}},
        {"the caller cancels", End::Cancel, "StartHeld", {}, gone, CallState::Idle, {missed}},
        // Ours to Olga crosses hers: ours goes, hers is answered at once.
        {"a crossing call", End::Glare, "Start 1", {1}, gone + QStringList{"Start 0"}, CallState::Connecting, {}},
    };
    const QByteArray theirs = "fedcba9876543210";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        clock.advance(1);  // a history keeps one record per second
        const qsizetype recorded = history(kOlga).size();
        voip.lines.clear();
        wire().answers.clear();
        if (c.end == End::Glare)
            invite();
        else
            session->udpMediaReceived(invitationFrom(kOlga, theirs), account.get());
        settle();
        const qsizetype held = voip.lines.indexOf(c.held);
        ASSERT_GE(held, 0) << voip.lines.join(u',').toStdString();
        // Held: the peer has heard nothing of it, and its texts wait. One
        // that rings here is not yet the call's (a ringing call's ending
        // counts no call object).
        EXPECT_TRUE(wire().answers.empty());
        EXPECT_EQ(session->isActive(), c.end == End::Glare);
        session->jsonReceived(bytes("{\"n\":1}"), bytes(theirs), kOlga);
        settle();
        EXPECT_EQ(voip.lines.size(), held + 1) << voip.lines.join(u',').toStdString();
        switch (c.end) {
        case End::Answer:
            session->acceptCallWithLocalVideo(false, {}, {});
            break;
        case End::Decline:
            session->stopCall();
            break;
        case End::Timer:
            clock.advance(VOIPCallSession::kAnswerTimeoutSeconds);
            break;
        case End::Cancel:
            session->callDeclined(bytes(theirs), kOlga);
            break;
        case End::Glare:
            session->udpMediaReceived(invitationFrom(kOlga, theirs), account.get());
            break;
        }
        settle();
        QList<uint32_t> answers;
        for (const Qeb::UdpMediaAck& answer : wire().answers)
            answers << answer.status;
        EXPECT_EQ(answers, c.answers);
        QStringList after;
        for (const QString& line : voip.lines.mid(held + 1))
            if (c.after.contains(line) || line.startsWith("Start") || line == "ReleaseHeld")
                after << line;
        EXPECT_EQ(after, c.after);
        EXPECT_EQ(session->state(), c.state);
        EXPECT_EQ(history(kOlga).mid(recorded), c.record);
        session->stopCall();
        settle();
        ASSERT_EQ(voip.voipObjects, 0);
    }
}

TEST_F(CallSessionTest, WithoutAServerAnswerTheInvitationGoesOutAfterTenSeconds)
{
    session->startCall(kOlga, account.get(), true);
    settle();
    clock.advance(9.9);
    settle();
    EXPECT_TRUE(wire().invitations.empty());
    clock.advance(0.2);
    settle();
    ASSERT_EQ(wire().invitations.size(), 1u);
    const Qeb::UdpMedia& sent = wire().invitations[0];
    EXPECT_EQ(sent.session_guid.length(), 16u);
    EXPECT_EQ(data(sent.session_guid), data(sent.session_guid_2));
    EXPECT_EQ(sent.stun_servers.length() + sent.udp_relays.length() + sent.tcp_relays.length(), 0u);
    EXPECT_EQ(sent.call_type, 2u);
    EXPECT_EQ(session->state(), CallState::Inviting);

    // A late server answer is dropped.
    session->receivedVoipSession(serverSession());
    settle();
    EXPECT_EQ(wire().invitations.size(), 1u);

    // No answer: the call ends at 30 s with failure statistics.
    clock.advance(20);
    settle();
    EXPECT_EQ(states, (QList<int>{0, 1, 2, 8, 0}));
    ASSERT_EQ(wire().talks.size(), 1u);
    EXPECT_EQ(wire().talks[0].flags, kCallStatFailure);
    EXPECT_FALSE(wire().talks[0].cancelled);
    ASSERT_EQ(wire().answers.size(), 1u);
    EXPECT_EQ(wire().answers[0].status, 0u);
}

TEST_F(CallSessionTest, RingingTimesOutToIdleWithADecline)
{
    session->udpMediaReceived(invitationFrom(kOlga), account.get());
    settle();
    // A second invitation while ringing only leaves the busy record.
    session->udpMediaReceived(invitationFrom(kPetr, "1111111111111111"), account.get());
    settle();
    EXPECT_EQ(history(kPetr), (QStringList{QStringLiteral("call %1 missed").arg(Platform::LocalizedString(QStringLiteral("_voip_busy")))}));
    EXPECT_TRUE(wire().answers.empty());
    EXPECT_EQ(session->buddyUID(), kOlga);

    clock.advance(30);
    settle();
    EXPECT_EQ(states, (QList<int>{0, 4, 8, 0}));
    ASSERT_EQ(wire().answers.size(), 1u);
    EXPECT_EQ(wire().answers[0].status, 0u);
    EXPECT_TRUE(wire().talks.empty());
    EXPECT_EQ(attention, 0);
    EXPECT_EQ(voip.voipObjects, 0);

    // Free again: the next invitation rings.
    session->udpMediaReceived(invitationFrom(kPetr, "2222222222222222"), account.get());
    settle();
    EXPECT_EQ(session->state(), CallState::Ringing);
}

// The busy record reads as a sentence of the interface's language, not as its key.
TEST_F(CallSessionTest, TheBusyRecordSpeaksTheInterfaceLanguage)
{
    Platform::Bundle& bundle = Platform::Bundle::mainBundle();
    const QString before = bundle.language();
    session->udpMediaReceived(invitationFrom(kOlga), account.get());
    settle();
    const struct {
        const char* language;
        const char* words;
    } languages[] = {{"en", "another call"}, {"ru", "другого разговора"}};
    QByteArray guid = "3333333333333333";
    for (const auto& l : languages) {
        ASSERT_TRUE(bundle.setLanguage(QString::fromLatin1(l.language)));
        session->udpMediaReceived(invitationFrom(kPetr, guid), account.get());
        settle();
        guid[0] = char(guid[0] + 1);
        const QString line = history(kPetr).value(history(kPetr).size() - 1);
        EXPECT_TRUE(line.contains(QString::fromUtf8(l.words))) << l.language << ": " << line.toStdString();
        EXPECT_FALSE(line.contains(QStringLiteral("_voip_busy"))) << l.language;
    }
    bundle.setLanguage(before);
}

// Real texts stay far below the limit; one past it is refused whole and the
// call goes on with the texts that follow.
TEST_F(CallSessionTest, OversizedSignallingIsRefusedAndTheCallGoesOn)
{
    invite();
    session->callAccepted(bytes("0123456789abcdef"), kOlga);
    const auto padded = [](qsizetype size, char mark) {
        QByteArray text = "{\"p\":\"";
        text += QByteArray(size - text.size() - 2, mark);
        return text + "\"}";
    };
    const QByteArray atLimit = padded(qsizetype(voip::kMaxTransportMsgBytes), 'a');
    const QByteArray over = padded(qsizetype(voip::kMaxTransportMsgBytes) + 1, 'b');
    session->jsonReceived(bytes(over), bytes("0123456789abcdef"), kOlga);
    session->jsonReceived(bytes(atLimit), bytes("0123456789abcdef"), kOlga);
    session->jsonReceived(bytes("{\"n\":1}"), bytes("0123456789abcdef"), kOlga);
    settle();
    EXPECT_FALSE(voip.lines.contains(QStringLiteral("json ") + QString::fromUtf8(over)));
    EXPECT_TRUE(voip.lines.contains(QStringLiteral("json ") + QString::fromUtf8(atLimit)));
    EXPECT_TRUE(voip.lines.contains("json {\"n\":1}"));
    EXPECT_EQ(session->state(), CallState::Connecting);
}

class CallSessionLoggedTest : public LogInTestFolder, public CallSessionTest {};

// The peer's texts and ids reach the log escaped: no byte of them can end,
// forge or hide a line of it.
TEST_F(CallSessionLoggedTest, OutsideTextIsLoggedEscaped)
{
    startLogging();
    invite();
    session->callAccepted(bytes("0123456789abcdef"), kOlga);
    const struct {
        QByteArray sent;
        const char* logged;
    } texts[] = {
        {QByteArray(64, '\0'), "JSON received: "},
        {"{\"a\":\"x\n[2024-01-01 00:00:00.000]: VoIP: forged\"}", "JSON received: {\"a\":\"x\\n[2024-01-01"},
        {"\\x41 \xe2\x80\xae\xe2\x80\xa8 \xf0\x9f\x93\x9e \x7f", "JSON received: \\\\x41 \\u{202e}\\u{2028} \xf0\x9f\x93\x9e \\x7f"},
    };
    for (const auto& t : texts)
        session->jsonReceived(bytes(t.sent), bytes("0123456789abcdef"), kOlga);
    session->udpMediaReceived(invitationFrom(QStringLiteral("petr@zorq.test\r\nVoIP: forged")), account.get());
    settle();
    const QByteArray log = logged();
    EXPECT_FALSE(log.contains('\0'));
    EXPECT_FALSE(log.contains("\n[2024-01-01") || log.contains("\nVoIP: forged")) << log.constData();
    QByteArray nuls = texts[0].logged;
    for (int i = 0; i < 64; ++i)
        nuls += "\\x00";
    EXPECT_TRUE(log.contains(nuls + '\n')) << log.constData();
    for (const auto& t : std::span(texts).subspan(1))
        EXPECT_TRUE(log.contains(t.logged)) << t.logged << "\n" << log.constData();
    EXPECT_TRUE(log.contains("busy, invitation from petr@zorq.test\\r\\nVoIP: forged recorded")) << log.constData();
    // The library still gets the texts as they came.
    EXPECT_TRUE(voip.lines.contains(QStringLiteral("json ") + QString::fromUtf8(texts[1].sent)));
}

// Quitting ends the call as the user's hang-up would, before the clients
// stop: the hang-up and the record are with the account when it returns.
TEST_F(CallSessionTest, QuittingEndsACallAsAHangUpWouldBeforeItReturns)
{
    const struct {
        const char* what;
        CallState reach;
        QString record;
        bool stats;
    } cases[] = {
        {"ringing out", CallState::Inviting, "call " + loc("_voip_record_not_answered") + " out", false},
        {"ringing in", CallState::Ringing, "call " + loc("_voip_record_declined"), false},
        {"in the call", CallState::MediaFlowing, "call 00:07 out", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        wire().answers.clear();
        wire().talks.clear();
        account->history().clearUserChatHistory(kOlga);
        if (c.reach == CallState::Ringing) {
            session->udpMediaReceived(invitationFrom(kOlga), account.get());
            settle();
        } else {
            invite();
        }
        if (c.reach == CallState::MediaFlowing) {
            session->callAccepted(bytes("0123456789abcdef"), kOlga);
            settle();
            audio(true);
            clock.advance(7);
        }
        ASSERT_EQ(session->state(), c.reach);
        EXPECT_TRUE(session->endCallForQuit(5000));
        // Nothing more runs on the main thread before the check.
        ASSERT_EQ(wire().answers.size(), 1u);
        EXPECT_EQ(wire().answers[0].status, 0u);
        EXPECT_EQ(history(kOlga), QStringList{c.record});
        EXPECT_EQ(wire().talks.size(), c.stats ? 1u : 0u);
        settle();
        EXPECT_EQ(session->state(), CallState::Idle);
    }
    // Without a call there is nothing to wait for.
    EXPECT_TRUE(session->endCallForQuit(0));
    EXPECT_TRUE(wire().answers.size() == 1u);
}

TEST_F(CallSessionTest, QuittingWhileTheLibraryStillStartsTheCallHangsUpWithinTheBudget)
{
    // The invitation goes out before the library starts the call, so the
    // peer may ring while the queue is still busy with it.
    LibraryGate start;
    voip.onStart = start.hold();
    session->startCall(kOlga, account.get(), false);
    settle();
    session->receivedVoipSession(serverSession());
    start.waitUntilHeld();
    QCoreApplication::sendPostedEvents();
    ASSERT_EQ(wire().invitations.size(), 1u);

    EXPECT_FALSE(session->endCallForQuit(50));
    ASSERT_EQ(wire().answers.size(), 1u);
    EXPECT_EQ(wire().answers[0].status, 0u);
    EXPECT_EQ(history(kOlga), QStringList{"call " + loc("_voip_record_not_answered") + " out"});

    // Once the library returns, the call's objects go; nothing is sent or recorded twice.
    start.open();
    settle();
    EXPECT_EQ(session->state(), CallState::Idle);
    EXPECT_EQ(wire().answers.size(), 1u);
    EXPECT_EQ(history(kOlga).size(), 1);
    EXPECT_EQ(voip.voipObjects, 0);
}

TEST_F(CallSessionTest, QuittingWhileTheLibraryHoldsTheQueueInACallSendsItsStatisticsOnce)
{
    invite();
    session->callAccepted(bytes("0123456789abcdef"), kOlga);
    settle();
    audio(true);
    clock.advance(7);
    // The library takes a text of the peer's and does not return.
    LibraryGate text;
    voip.onJson = text.hold();
    session->jsonReceived(bytes("{\"n\":1}"), bytes("0123456789abcdef"), kOlga);
    text.waitUntilHeld();

    EXPECT_FALSE(session->endCallForQuit(50));
    ASSERT_EQ(wire().answers.size(), 1u);
    EXPECT_EQ(wire().answers[0].status, 0u);
    EXPECT_EQ(history(kOlga), QStringList{"call 00:07 out"});
    ASSERT_EQ(wire().talks.size(), 1u);
    EXPECT_EQ(wire().talks[0].flags, kCallStatSuccess);
    EXPECT_EQ(wire().talks[0].duration, 7u);

    text.open();
    settle();
    EXPECT_EQ(session->state(), CallState::Idle);
    EXPECT_EQ(wire().answers.size(), 1u);
    EXPECT_EQ(wire().talks.size(), 1u);
    EXPECT_EQ(history(kOlga).size(), 1);
}

TEST_F(CallSessionTest, SignallingBeforeAcceptanceReachesTheLibraryInOrderRightAfterIt)
{
    invite();
    session->jsonReceived(bytes("{\"n\":1}"), bytes("0123456789abcdef"), kOlga);
    session->jsonReceived(bytes("{\"n\":2}"), bytes("0123456789abcdef"), kOlga);
    settle();
    EXPECT_FALSE(voip.lines.contains("json {\"n\":1}"));
    session->callAccepted(bytes("0123456789abcdef"), kOlga);
    session->jsonReceived(bytes("{\"n\":3}"), bytes("0123456789abcdef"), kOlga);
    settle();
    const qsizetype first = voip.lines.indexOf("json {\"n\":1}");
    ASSERT_GE(first, 0);
    EXPECT_EQ(voip.lines.mid(first), (QStringList{"json {\"n\":1}", "json {\"n\":2}", "json {\"n\":3}"}));
}

TEST_F(CallSessionTest, AnswersOfAnotherCallOrSenderAreDropped)
{
    const struct {
        const char* what;
        QByteArray guid;
        QString sender;
    } foreign[] = {
        {"other guid", "0123456789abcdeX", kOlga},
        {"shorter guid", "0123456789abcde", kOlga},
        {"other sender", "0123456789abcdef", kPetr},
    };
    invite();
    for (const auto& c : foreign) {
        session->jsonReceived(bytes("{}"), bytes(c.guid), c.sender);
        session->callAccepted(bytes(c.guid), c.sender);
        session->callDeclined(bytes(c.guid), c.sender);
        settle();
        EXPECT_EQ(session->state(), CallState::Inviting) << c.what;
    }
    session->callAccepted(bytes("0123456789abcdef"), kOlga);
    settle();
    EXPECT_FALSE(voip.lines.contains("json {}"));
    EXPECT_EQ(session->state(), CallState::Connecting);
}

TEST_F(CallSessionTest, HangingUpReportsByHowFarTheCallGot)
{
    const struct {
        const char* what;
        int reach;  // 2 invited, 3 accepted, 6 media, 4 ringing
        bool stats;
        uint32_t flags;
        bool cancelled;
    } cases[] = {
        {"before the answer", 2, false, 0, false},
        {"while connecting", 3, true, kCallStatFailure, true},
        {"after media", 6, true, kCallStatSuccess, false},
        {"while ringing", 4, false, 0, false},
    };
    for (const auto& c : cases) {
        clock.advance(1);  // a history keeps one record per second
        wire().talks.clear();
        wire().answers.clear();
        if (c.reach == 4) {
            session->udpMediaReceived(invitationFrom(kOlga), account.get());
            settle();
        } else {
            invite();
            if (c.reach >= 3) {
                session->callAccepted(bytes("0123456789abcdef"), kOlga);
                settle();
            }
            if (c.reach == 6)
                audio(true);
        }
        session->stopCall();
        settle();
        EXPECT_EQ(session->state(), CallState::Idle) << c.what;
        ASSERT_EQ(wire().answers.size(), 1u) << c.what;
        EXPECT_EQ(wire().answers.back().status, 0u) << c.what;
        ASSERT_EQ(wire().talks.size(), c.stats ? 1u : 0u) << c.what;
        if (c.stats) {
            EXPECT_EQ(wire().talks[0].flags, c.flags) << c.what;
            EXPECT_EQ(wire().talks[0].cancelled, c.cancelled) << c.what;
        }
    }
    // Every ending left its record; only a call with media has a duration, and
    // one the user gave up on while it connected did not fail.
    EXPECT_EQ(history(kOlga), (QStringList{"call " + loc("_voip_record_not_answered") + " out",
                                           "call " + loc("_voip_record_cancelled") + " out", "call 00:00 out",
                                           "call " + loc("_voip_record_declined")}));
    EXPECT_TRUE(notices.isEmpty()) << notices.join(u'\n').toStdString();
}

TEST_F(CallSessionTest, MediaLossRestartsTheAnswerTimer)
{
    invite();
    session->callAccepted(bytes("0123456789abcdef"), kOlga);
    settle();
    audio(true);
    clock.advance(40);  // media flows: no timer runs
    settle();
    EXPECT_EQ(session->state(), CallState::MediaFlowing);
    audio(false);
    EXPECT_EQ(session->state(), CallState::MediaLost);
    EXPECT_DOUBLE_EQ(session->callDuration(), 40);
    clock.advance(30);
    settle();
    EXPECT_EQ(states.mid(states.size() - 4), (QList<int>{6, 11, 8, 0}));
    ASSERT_EQ(wire().talks.size(), 1u);
    EXPECT_EQ(wire().talks[0].flags, kCallStatFailure);
    EXPECT_EQ(wire().talks[0].duration, 40u);
}

// A loss the library recovers from is part of the call: the record and the
// statistics hold it whole, not only the time up to the loss.
TEST_F(CallSessionTest, MediaBackAfterALossKeepsTheWholeCall)
{
    talk();
    clock.advance(11);
    audio(false);
    clock.advance(3);
    settle();
    audio(true);
    clock.advance(26);
    session->stopCall();
    settle();
    EXPECT_EQ(states, (QList<int>{0, 1, 2, 3, 6, 11, 6, 8, 0}));
    EXPECT_EQ(history(kOlga), (QStringList{"call 00:40 out"}));
    ASSERT_EQ(wire().talks.size(), 1u);
    EXPECT_EQ(wire().talks[0].flags, kCallStatSuccess);
    EXPECT_EQ(wire().talks[0].duration, 40u);
}

// The library reports media from its own threads while the queue may be busy:
// whatever order the reports reach the queue in, the last one holds.
TEST_F(CallSessionTest, TheLastMediaReportHoldsWhileTheQueueIsBusy)
{
    const struct {
        const char* what;
        QList<bool> reports;  // flowing or not, in the order the library sent them
        CallState after;
    } cases[] = {
        {"not yet, then flowing", {false, true}, CallState::MediaFlowing},
        {"flowing, then lost", {true, false}, CallState::MediaLost},
        {"lost and back", {true, false, true}, CallState::MediaFlowing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        clock.advance(60);
        invite();
        session->callAccepted(bytes("0123456789abcdef"), kOlga);
        settle();
        LibraryGate text;
        voip.onJson = text.hold();
        session->jsonReceived(bytes("{\"n\":1}"), bytes("0123456789abcdef"), kOlga);
        text.waitUntilHeld();
        for (const bool flowing : c.reports)
            voip.callObserver->OnIncomingStreamStateChanged(voip.call, VOIPCallSession::peerInfo(),
                                                            flowing ? voip::kStreamUdp : voip::kStreamNotConnected,
                                                            voip::kStreamNone);
        text.open();
        settle();
        voip.onJson = {};
        EXPECT_EQ(session->state(), c.after);
        session->stopCall();
        settle();
        ASSERT_EQ(session->state(), CallState::Idle);
    }
}

// A peer that is gone ends the call with the record a hang-up leaves, marked
// cut off: at once when the server says it went offline, else once media and
// its signalling have been silent past the bound. Its signalling keeps a call
// whose media is lost alive; a blip shorter than the bound is survived.
TEST_F(CallSessionTest, APeerThatIsGoneEndsTheCallCutOff)
{
    const auto cutOff = [](const char* duration) {
        return "call " + Platform::StringWithFormat(loc("_voip_record_cut_off"), QString::fromLatin1(duration)) + " out";
    };
    talk();
    clock.advance(5);
    audio(false);
    clock.advance(VOIPCallSession::kPeerSilenceSeconds - 1);
    settle();
    session->jsonReceived(bytes("{\"candidates\":[]}"), bytes("0123456789abcdef"), kOlga);
    settle();
    clock.advance(VOIPCallSession::kPeerSilenceSeconds - 1);
    settle();
    EXPECT_EQ(session->state(), CallState::MediaLost);
    clock.advance(1);
    settle();
    EXPECT_EQ(states.mid(states.size() - 4), (QList<int>{6, 11, 8, 0}));
    ASSERT_EQ(wire().answers.size(), 1u);
    EXPECT_EQ(wire().answers[0].status, 0u);
    ASSERT_EQ(wire().talks.size(), 1u);
    EXPECT_EQ(wire().talks[0].flags, kCallStatFailure);
    EXPECT_EQ(wire().talks[0].duration, 5u);

    // Offline at the server while media still flows: ended at the next look, a second at most.
    clock.advance(1);
    talk();
    clock.advance(5);
    settle();
    setOnline(kOlga, false);
    clock.advance(1);
    settle();
    EXPECT_EQ(session->state(), CallState::Idle);
    EXPECT_EQ(history(kOlga), (QStringList{cutOff("00:05"), cutOff("00:06")}));
    EXPECT_TRUE(notices.isEmpty()) << notices.join(u'\n').toStdString();
}

// A call that ends while its media is lost reads cut off whoever ends it:
// the two sides of a relay blackout both lose the media, and the one whose
// silence bound runs out first hangs up on the other.
TEST_F(CallSessionTest, AHangUpWhileMediaIsLostReadsCutOff)
{
    const struct {
        const char* what;
        bool byPeer;
    } cases[] = {{"the peer's hang-up", true}, {"a hang-up here", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        clock.advance(60);
        talk();
        voip.mediaAgeMs = 6000;
        clock.advance(8);
        audio(false);
        clock.advance(3);
        if (c.byPeer)
            session->callDeclined(bytes("0123456789abcdef"), kOlga);
        else
            session->stopCall();
        settle();
        EXPECT_EQ(session->state(), CallState::Idle);
        EXPECT_EQ(history(kOlga).value(history(kOlga).size() - 1),
                  "call " + Platform::StringWithFormat(loc("_voip_record_cut_off"), QStringLiteral("00:02")) + " out");
    }
}

// A cut-off call lasts as long as media came: to the peer's last packet, not
// to when its loss was noticed (the library reports it seconds later).
TEST_F(CallSessionTest, ACutOffCallLastsUntilTheLastMediaReceived)
{
    const struct {
        const char* what;
        bool offline;        // the server shows the peer offline, else the library reports the loss
        double noticedAt;    // seconds after media started
        int64_t mediaAgeMs;  // what the library says then
        const char* duration;  // the record's, to the nearest second
        uint32_t statsSeconds;  // the statistics', whole seconds
    } cases[] = {
        {"the loss reported 5.7 s after the last packet", false, 8.7, 5700, "00:03", 3},
        {"offline at the server while the library still counts media", true, 5, 1500, "00:04", 3},
        {"the library cannot tell", false, 8.7, -1, "00:09", 8},
        {"an age beyond the call's start", false, 2, 9000, "00:00", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        clock.advance(60);
        setOnline(kOlga, true);
        talk();
        voip.mediaAgeMs = c.mediaAgeMs;
        if (c.offline) {
            clock.advance(c.noticedAt - 0.5);
            setOnline(kOlga, false);
            clock.advance(0.5);  // the next look at the contact
            settle();
        } else {
            clock.advance(c.noticedAt);
            audio(false);
            clock.advance(VOIPCallSession::kPeerSilenceSeconds);
            settle();
        }
        EXPECT_EQ(session->state(), CallState::Idle);
        EXPECT_EQ(history(kOlga).value(history(kOlga).size() - 1),
                  "call " + Platform::StringWithFormat(loc("_voip_record_cut_off"), QString::fromLatin1(c.duration))
                      + " out");
        ASSERT_FALSE(wire().talks.empty());
        EXPECT_EQ(wire().talks.back().duration, c.statsSeconds);
    }
}

// Calls that end unheard read as what happened, with a notice to the caller.
TEST_F(CallSessionTest, CallsThatEndUnheardSayWhy)
{
    const struct {
        const char* what;
        int reach;  // 2 invited, 3 accepted, 4 rang here
        const char* record;  // null: none beside the direction
        const char* notice;  // kind, or null for none
    } cases[] = {
        {"nobody answers", 2, "_voip_record_not_answered", "no-answer"},
        {"answered, media never flows", 3, "_voip_record_failed", "failed"},
        {"rang here unanswered", 4, "_voip_record_not_answered", nullptr},
    };
    QStringList expected;
    for (const auto& c : cases) {
        clock.advance(1);
        notices.clear();
        if (c.reach == 4) {
            session->udpMediaReceived(invitationFrom(kOlga), account.get());
            settle();
        } else {
            invite();
            if (c.reach == 3) {
                session->callAccepted(bytes("0123456789abcdef"), kOlga);
                settle();
            }
        }
        clock.advance(VOIPCallSession::kAnswerTimeoutSeconds);
        settle();
        EXPECT_EQ(session->state(), CallState::Idle) << c.what;
        expected << "call " + loc(c.record) + (c.reach == 4 ? " missed" : " out");
        if (c.notice) {
            ASSERT_EQ(notices.size(), 1) << c.what;
            EXPECT_TRUE(notices[0].startsWith(QString::fromLatin1(c.notice) + u' ' + kOlga + u' ')) << c.what;
            EXPECT_FALSE(notices[0].contains(QStringLiteral("_voip"))) << c.what;
        } else {
            EXPECT_TRUE(notices.isEmpty()) << c.what;
        }
    }
    EXPECT_EQ(history(kOlga), expected);
}

// A contact the list shows offline is not rung: the caller hears it at once.
TEST_F(CallSessionTest, ACallToAnOfflineContactEndsAtOnce)
{
    setOnline(kPetr, false);
    session->startCall(kPetr, account.get(), false);
    settle();
    EXPECT_EQ(states, (QList<int>{0, 1, 8, 0}));
    EXPECT_FALSE(wire().calls.contains(QStringLiteral("allocate")));
    EXPECT_TRUE(wire().invitations.empty());
    EXPECT_EQ(voip.voipObjects, 0);
    EXPECT_EQ(history(kPetr), (QStringList{"call " + loc("_voip_record_offline") + " out"}));
    ASSERT_EQ(notices.size(), 1);
    EXPECT_TRUE(notices[0].startsWith(QStringLiteral("offline ") + kPetr)) << notices[0].toStdString();

    // Gone offline while the invitation is out.
    notices.clear();
    clock.advance(1);
    invite();
    setOnline(kOlga, false);
    clock.advance(1);
    settle();
    EXPECT_EQ(session->state(), CallState::Idle);
    EXPECT_EQ(history(kOlga), (QStringList{"call " + loc("_voip_record_offline") + " out"}));
    ASSERT_EQ(notices.size(), 1);
    EXPECT_TRUE(notices[0].startsWith(QStringLiteral("offline ") + kOlga));

    // Someone who only ever looked offline (invisible) may still call here.
    session->udpMediaReceived(invitationFrom(kPetr), account.get());
    clock.advance(2);
    settle();
    EXPECT_EQ(session->state(), CallState::Ringing);
}

// Two clients calling each other through a server the test plays: what each
// sends waits in its outbox, in order, until a step delivers, drops or holds
// it back; each library talks as a real one does (a callee at once, an
// initiator once it heard the peer), its text naming its call.
class CrossedCallsTest : public CallSessionTest {
protected:
    struct Message {
        std::optional<Qeb::UdpMedia> invitation;
        Qeb::UdpMediaAck answer;
    };
    struct Side {
        AccountConnection* account = nullptr;
        VOIPCallSession* session = nullptr;
        VoipLog* voip = nullptr;
        QString id;
        QByteArray sessionGuid;  // of the server's call session for its call
        qsizetype linesRead = 0;
        size_t invitationsRead = 0, answersRead = 0;
        std::deque<Message> outbox{};
        int talkedAt = -1;  // the library's call ("CreateSession" count) that sent its text
    };

    // A second client, signed in as `id` and listing our account.
    void makePeer(const QString& name)
    {
        const QString connection = QStringLiteral("2_0");
        writeUserPlist({{"name", name}, {"domain", "zorq.test"}}, connection);
        peerAccount = makeAccount(connection, false);
        client(*peerAccount).startCommunication();
        client(*peerAccount).goOnline();
        const Zorq::AgentContactList list = makeList({makeContact(account->userAccount(), true)});
        peerAccount->setContactList(&list);
        peerAccount->selfContact();
        VOIPCallSession::Settings settings;
        settings.voipFactory = [this] { return new FakeVoip(peerVoip); };
        peerSession = std::make_unique<VOIPCallSession>(*stats, settings);
        voip = peerVoip = VoipLog{};
        sides[0] = {account.get(), session.get(), &voip, account->userAccount(), "user-session-gui"};
        sides[1] = {peerAccount.get(), peerSession.get(), &peerVoip, peerAccount->userAccount(), "peer-session-gui"};
        // What our account sent in earlier cases is not this case's.
        FakeCommunicationManager& ours = client(*account);
        sides[0].linesRead = ours.calls.size();
        sides[0].invitationsRead = ours.invitations.size();
        sides[0].answersRead = ours.answers.size();
    }
    ~CrossedCallsTest() override { peerSession.reset(); }

    void settleBoth()
    {
        for (int round = 0; round < 2; ++round) {
            for (Side& side : sides)
                side.session->settle(2);
            for (Side& side : sides)
                collect(side);
        }
    }
    // What the side sent since the last look joins its outbox.
    void collect(Side& side)
    {
        FakeCommunicationManager& c = client(*side.account);
        for (; side.linesRead < c.calls.size(); ++side.linesRead) {
            const QString& line = c.calls[side.linesRead];
            if (line.startsWith(QStringLiteral("invite:")))
                side.outbox.push_back({c.invitations[side.invitationsRead++], {}});
            else if (line.startsWith(QStringLiteral("answer:")))
                side.outbox.push_back({std::nullopt, c.answers[side.answersRead++]});
        }
    }
    Side& other(const Side& side) { return &side == &sides[0] ? sides[1] : sides[0]; }
    // The server hands the message on, naming its sender, as the protocol client sorts it.
    void deliver(Side& from, size_t index = 0)
    {
        ASSERT_LT(index, from.outbox.size());
        Message m = from.outbox[index];
        from.outbox.erase(from.outbox.begin() + qsizetype(index));
        Side& to = other(from);
        if (m.invitation) {
            m.invitation->peer = bytes(from.id.toUtf8());
            to.session->udpMediaReceived(*m.invitation, to.account);
        } else if (m.answer.status == 0 || m.answer.status == 6) {
            to.session->callDeclined(m.answer.session_guid, from.id);
        } else if (m.answer.json.length()) {
            to.session->jsonReceived(m.answer.json, m.answer.session_guid, from.id);
        } else {
            to.session->callAccepted(m.answer.session_guid, from.id);
        }
        settleBoth();
        talk();
    }
    void drop(Side& from)
    {
        ASSERT_FALSE(from.outbox.empty());
        from.outbox.pop_front();
    }
    void call(Side& side)
    {
        side.session->startCall(other(side).id, side.account, false);
        settleBoth();
    }
    // The server's call session for the side's request.
    void sessionFor(Side& side)
    {
        side.session->receivedVoipSession(serverSession(side.sessionGuid));
        settleBoth();
    }
    static QStringList linesOfCall(const Side& side)
    {
        const qsizetype made = side.voip->lines.lastIndexOf(QRegularExpression(QStringLiteral("CreateSession .*")));
        return made < 0 ? QStringList() : side.voip->lines.mid(made);
    }
    static bool initiator(const Side& side) { return linesOfCall(side).contains(QStringLiteral("Start 1")); }
    static QByteArray guidOf(const Side& side) { return side.voip->relayToken; }
    // Each running library sends its text: a callee once started, an initiator once it heard the peer.
    void talk()
    {
        for (Side& side : sides) {
            const int current = int(side.voip->lines.filter(QRegularExpression(QStringLiteral("^CreateSession"))).size());
            if (!side.voip->callObserver || side.talkedAt == current)
                continue;
            if (initiator(side) && !linesOfCall(side).join(u'\n').contains(QStringLiteral("json {")))
                continue;
            side.talkedAt = current;
            const QByteArray text = "{\"call\":\"" + guidOf(side).toHex() + "\"}";
            side.voip->callObserver->OnSendTransportMsgToPeer(side.voip->call, VOIPCallSession::peerInfo(),
                                                              text.constData());
            settleBoth();
        }
    }
    QStringList records(const Side& side) { return history(other(side).id, side.account); }
    void deliverAll()
    {
        for (int guard = 0; guard < 64 && (!sides[0].outbox.empty() || !sides[1].outbox.empty()); ++guard)
            for (Side& side : sides)
                if (!side.outbox.empty())
                    deliver(side);
    }

    std::unique_ptr<AccountConnection> peerAccount;
    VoipLog peerVoip;
    std::unique_ptr<VOIPCallSession> peerSession;
    Side sides[2];
};

// Two people who call each other end in one call, whichever invitation is
// lost, crosses, or comes late, and whichever identity is the lower.
TEST_F(CrossedCallsTest, CallingEachOtherEndsInOneCallInEveryInterleaving)
{
    // Steps by the lower (L) and the higher (H) identity.
    enum Act { Calls, Session, Deliver, Drop, DeliverSecond, DeliverThird, DeliverAll, Wait };
    struct Step {
        Act act;
        char who;  // 'L' or 'H'
    };
    const struct {
        const char* what;
        std::vector<Step> steps;
        char stands;  // whose call the two end in
    } cases[] = {
        {"both invitations cross", {{Calls, 'L'}, {Session, 'L'}, {Calls, 'H'}, {Session, 'H'}}, 'L'},
        {"the lower's invitation lost, the higher calls while it invites",
         {{Calls, 'L'}, {Session, 'L'}, {Drop, 'L'}, {Calls, 'H'}, {Session, 'H'}}, 'H'},
        // The call back comes late: answered, it has the answer timer's whole time to connect.
        {"the lower's invitation lost, the higher calls 25 s later",
         {{Calls, 'L'}, {Session, 'L'}, {Drop, 'L'}, {Wait, 'L'}, {Calls, 'H'}, {Session, 'H'}, {DeliverAll, 'H'},
          {Wait, 'H'}},
         'H'},
        {"the higher's invitation lost, the lower calls while it invites",
         {{Calls, 'H'}, {Session, 'H'}, {Drop, 'H'}, {Calls, 'L'}, {Session, 'L'}}, 'L'},
        {"crossing, the higher hears first",
         {{Calls, 'L'}, {Session, 'L'}, {Calls, 'H'}, {Session, 'H'}, {Deliver, 'L'}, {Deliver, 'H'}}, 'L'},
        {"crossing, the lower hears first",
         {{Calls, 'L'}, {Session, 'L'}, {Calls, 'H'}, {Session, 'H'}, {Deliver, 'H'}, {Deliver, 'L'}}, 'L'},
        {"the lower still waits for its call session",
         {{Calls, 'H'}, {Session, 'H'}, {Calls, 'L'}, {Deliver, 'H'}, {Session, 'L'}}, 'H'},
        {"the higher still waits for its call session",
         {{Calls, 'L'}, {Session, 'L'}, {Calls, 'H'}, {Deliver, 'L'}, {Session, 'H'}}, 'L'},
        // A server that does not keep order: the higher's invitation arrives
        // after its answer to ours, or even after its signalling for ours.
        {"the higher's invitation comes after its answer",
         {{Calls, 'L'}, {Session, 'L'}, {Calls, 'H'}, {Session, 'H'}, {Deliver, 'L'}, {DeliverSecond, 'H'}}, 'L'},
        {"the higher's invitation comes after its signalling",
         {{Calls, 'L'}, {Session, 'L'}, {Calls, 'H'}, {Session, 'H'}, {Deliver, 'L'}, {DeliverThird, 'H'},
          {Deliver, 'H'}},
         'L'},
    };
    // Our account, user@..., is the higher against Olga and the lower against Zoe.
    for (const QString& peer : {QStringLiteral("olga"), QStringLiteral("zoe")}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << c.what << ", against " << peer.toStdString());
            // Whatever an earlier case left running ends first.
            session->stopCall();
            settle();
            clock.advance(60);
            makePeer(peer);
            Side& lower = sides[0].id < sides[1].id ? sides[0] : sides[1];
            Side& higher = other(lower);
            const qsizetype recordsBefore[2] = {records(lower).size(), records(higher).size()};
            for (const Step& step : c.steps) {
                Side& side = step.who == 'L' ? lower : higher;
                switch (step.act) {
                case Calls: call(side); break;
                case Session: sessionFor(side); break;
                case Deliver: deliver(side); break;
                case Drop: drop(side); break;
                case DeliverSecond: deliver(side, 1); break;
                case DeliverThird: deliver(side, 2); break;
                case DeliverAll: deliverAll(); break;
                case Wait:
                    clock.advance(25);
                    settleBoth();
                    break;
                }
            }
            deliverAll();
            const Side& stands = c.stands == 'L' ? lower : higher;
            const Side& answers = other(stands);
            for (const Side* side : {&lower, &higher}) {
                EXPECT_EQ(side->session->state(), CallState::Connecting) << side->id.toStdString();
                // The running library heard the peer's text of this call, and no other.
                QStringList heard = linesOfCall(*side).filter(QRegularExpression(QStringLiteral("^json ")));
                EXPECT_EQ(heard, QStringList{"json {\"call\":\"" + guidOf(*side).toHex() + "\"}"})
                    << side->id.toStdString();
            }
            EXPECT_EQ(guidOf(lower), guidOf(higher));
            EXPECT_EQ(guidOf(stands).left(16), stands.sessionGuid);
            EXPECT_TRUE(initiator(stands));
            EXPECT_FALSE(initiator(answers));

            // Media flows; one hangs up: one record each, nobody busy.
            for (Side* side : {&lower, &higher}) {
                ASSERT_NE(side->voip->callObserver, nullptr);
                side->voip->callObserver->OnIncomingStreamStateChanged(side->voip->call, VOIPCallSession::peerInfo(),
                                                                       voip::kStreamUdp, voip::kStreamNone);
                settleBoth();
                EXPECT_EQ(side->session->state(), CallState::MediaFlowing);
            }
            answers.session->stopCall();
            settleBoth();
            deliverAll();
            for (const Side* side : {&lower, &higher}) {
                EXPECT_EQ(side->session->state(), CallState::Idle) << side->id.toStdString();
                const QStringList now = records(*side);
                EXPECT_EQ(now.size(), recordsBefore[side == &lower ? 0 : 1] + 1) << now.join(u'\n').toStdString();
                EXPECT_EQ(now.value(now.size() - 1), side == &stands ? "call 00:00 out" : "call 00:00")
                    << side->id.toStdString();
            }
            peerSession.reset();
            peerAccount.reset();
        }
    }
}

TEST_F(CallSessionTest, LibrarySignallingGoesOutOnlyWhileOnline)
{
    invite();
    ASSERT_NE(voip.callObserver, nullptr);
    EXPECT_TRUE(voip.callObserver->OnSendTransportMsgToPeer(voip.call, VOIPCallSession::peerInfo(), "{\"c\":1}"));
    settle();
    ASSERT_EQ(wire().answers.size(), 1u);
    EXPECT_EQ(data(wire().answers[0].json), QByteArray("{\"c\":1}"));
    EXPECT_EQ(wire().answers[0].status, 1u);

    wire().goOffline();
    clock.advance(1);  // the session looks at the account again
    settle();
    EXPECT_FALSE(voip.callObserver->OnSendTransportMsgToPeer(voip.call, VOIPCallSession::peerInfo(), "{\"c\":2}"));
}

TEST_F(CallSessionTest, ControlsWithoutACallDoNothing)
{
    EXPECT_TRUE(session->isMute());
    EXPECT_FALSE(session->isSpeak());
    EXPECT_EQ(session->turnLocalVideo(), -1);
    EXPECT_EQ(session->registerLocalRender(nullptr), -1);
    EXPECT_EQ(session->registerRemoteRender(nullptr), -1);
    session->mute();
    session->speak();
    session->volume();
    EXPECT_EQ(voip.voipObjects, 0);
    // The volume is read from a voip object made for it, only once.
    EXPECT_EQ(session->getVolume(), 50u);
    EXPECT_EQ(session->getVolume(), 50u);
    EXPECT_EQ(voip.voipObjects, 1);
    bool failed = false;
    session->acceptCallWithLocalVideo(true, {}, [&] { failed = true; });
    settle();
    EXPECT_TRUE(failed);
}

// Making the engine can take long (a first start scans the media framework's
// plugins, a loaded machine is slow): meanwhile an invitation rings here and
// ours goes out, the call windows' controls answer, and the call object
// starts once the engine is there.
class SlowEngineTest : public CallSessionTest {
protected:
    SlowEngineTest()
    {
        session.reset();
        slowSettings.voipFactory = [this] {
            std::unique_lock lock(gate);
            ++making;
            opened.wait(lock, [this] { return open; });
            --making;
            ++made;
            return new FakeVoip(voip);
        };
        slowSettings.requestAttention = [this] { ++attention; };
        slowSettings.cancelAttention = [this] { --attention; };
        session = std::make_unique<VOIPCallSession>(*stats, slowSettings);
    }
    // The session goes while the gate stands: an engine it still makes comes through it.
    ~SlowEngineTest() override
    {
        letTheEngineCome();
        session.reset();
    }
    void letTheEngineCome()
    {
        {
            const std::lock_guard lock(gate);
            open = true;
        }
        opened.notify_all();
    }
    // The next engine waits until let come.
    void holdTheEngine()
    {
        const std::lock_guard lock(gate);
        open = false;
    }
    // Whether an engine is being made, for as long as it is held back.
    bool inTheMaking()
    {
        const std::lock_guard lock(gate);
        return making > 0;
    }
    int engines()
    {
        const std::lock_guard lock(gate);
        return made;
    }

    VOIPCallSession::Settings slowSettings;
    std::mutex gate;
    std::condition_variable opened;
    bool open = false;
    int making = 0;
    int made = 0;
};

TEST_F(SlowEngineTest, AnInvitationRingsAndTheAnswerWaitsForTheEngine)
{
    session->udpMediaReceived(invitationFrom(kOlga), account.get());
    ASSERT_TRUE(zztest::waitFor([&] { return states.contains(int(CallState::Ringing)) && attention == 1; }))
        << "it did not ring while the engine was made";
    ASSERT_TRUE(zztest::waitFor([&] { return inTheMaking(); }));
    // The controls of the ringing window do not wait for the engine.
    EXPECT_TRUE(session->isMute());
    session->acceptCallWithLocalVideo(false, {}, {});
    letTheEngineCome();
    settle();
    ASSERT_EQ(wire().answers.size(), 1u);
    EXPECT_EQ(wire().answers[0].status, 1u);
    EXPECT_TRUE(voip.lines.contains("Start 0"));
    EXPECT_TRUE(voip.loudspeaker);
    EXPECT_EQ(states, (QList<int>{0, 4, 3}));
}

// The caller's state follows the wire: calling once the invitation is out,
// and connecting once the peer answers, while its own engine is still made;
// the peer's texts wait for the call object.
TEST_F(SlowEngineTest, AnInvitationGoesOutAndTheCallObjectStartsOnceTheEngineIsThere)
{
    session->startCall(kOlga, account.get(), false);
    ASSERT_TRUE(zztest::waitFor([&] { return states.contains(int(CallState::RequestingSession)); }));
    session->receivedVoipSession(serverSession());
    ASSERT_TRUE(zztest::waitFor([&] { return wire().invitations.size() == 1u; }))
        << "the invitation waited for the engine";
    ASSERT_TRUE(zztest::waitFor([&] { return states.contains(int(CallState::Inviting)); }))
        << "the caller shows no call while its engine is made";
    ASSERT_TRUE(zztest::waitFor([&] { return inTheMaking(); }));
    session->callAccepted(bytes("0123456789abcdef"), kOlga);
    session->jsonReceived(bytes("{\"n\":1}"), bytes("0123456789abcdef"), kOlga);
    ASSERT_TRUE(zztest::waitFor([&] { return states.contains(int(CallState::Connecting)); }));
    EXPECT_TRUE(inTheMaking());
    EXPECT_FALSE(voip.lines.contains("Start 1"));
    letTheEngineCome();
    settle();
    const qsizetype started = voip.lines.indexOf("Start 1");
    ASSERT_GE(started, 0);
    EXPECT_EQ(voip.lines.indexOf("json {\"n\":1}"), started + 1);
    EXPECT_EQ(states, (QList<int>{0, 1, 2, 3}));
}

// Nothing waits for the engine to end a call: the peer's cancel, a decline
// or hang-up here and the answer timer end it at once, whether its engine is
// there, still being made, or stalled (a second call then rings and ends as
// well); an engine that comes after its call is let go.
TEST_F(SlowEngineTest, ARingingCallEndsAtOnceWhateverItsEngineDoes)
{
    enum class Ender { Peer, User, AnswerTimer };
    enum class Engine { Made, BeingMade, Stalled };
    const QString notAnswered = loc("_voip_record_not_answered");
    const QString declined = loc("_voip_record_declined");
    const struct {
        const char* what;
        bool rangHere;  // else placed here, its invitation out
        Ender ender;
        QString record;
        bool hangUp;  // the peer hears it ended
    } endings[] = {
        {"ringing here, the caller cancels", true, Ender::Peer, "call " + notAnswered + " missed", false},
        {"ringing here, declined", true, Ender::User, "call " + declined, true},
        {"ringing here, not answered", true, Ender::AnswerTimer, "call " + notAnswered + " missed", true},
        {"ringing there, declined", false, Ender::Peer, "call " + declined + " out", false},
        {"ringing there, hung up", false, Ender::User, "call " + notAnswered + " out", true},
        {"ringing there, not answered", false, Ender::AnswerTimer, "call " + notAnswered + " out", true},
    };
    const struct {
        const char* what;
        Engine engine;
    } engineStates[] = {
        {"engine made", Engine::Made}, {"engine being made", Engine::BeingMade}, {"engine stalled", Engine::Stalled}};
    // Waits for what the main thread sees, never for the call's queue: an
    // ending must not wait for an engine held back. The answer timer runs
    // once the call rings here (the attention is asked for after it) or once
    // the invitation is out.
    const auto ring = [&](bool rangHere, const QByteArray& guid) {
        if (rangHere) {
            session->udpMediaReceived(invitationFrom(kOlga, guid), account.get());
            return zztest::waitFor([&] { return states.last() == int(CallState::Ringing) && attention == 1; });
        }
        const size_t invited = wire().invitations.size();
        session->startCall(kOlga, account.get(), false);
        if (!zztest::waitFor([&] { return states.last() == int(CallState::RequestingSession); }))
            return false;
        session->receivedVoipSession(serverSession(guid));
        return zztest::waitFor(
            [&] { return states.last() == int(CallState::Inviting) && wire().invitations.size() > invited; });
    };
    // The teardown's notice comes after the hang-up and the record.
    const auto end = [&](Ender ender, const QByteArray& guid) {
        switch (ender) {
        case Ender::Peer:
            session->callDeclined(bytes(guid), kOlga);
            break;
        case Ender::User:
            session->stopCall();
            break;
        case Ender::AnswerTimer:
            clock.advance(VOIPCallSession::kAnswerTimeoutSeconds);
            break;
        }
        return zztest::waitFor([&] { return states.last() == int(CallState::Idle); });
    };
    // Every row is told, and whatever it left runs down before the next.
    for (const auto& e : engineStates) {
        for (const auto& c : endings) {
            SCOPED_TRACE(testing::Message() << c.what << ", " << e.what);
            clock.advance(1);  // a history keeps one record per second
            wire().answers.clear();
            holdTheEngine();
            const int enginesBefore = engines();
            const qsizetype linesBefore = voip.lines.size();
            const QByteArray guid = c.rangHere ? "fedcba9876543210" : "0123456789abcdef";
            [&] {
                if (!ring(c.rangHere, guid))
                    return ADD_FAILURE() << "it did not ring while the engine was made";
                if (!zztest::waitFor([&] { return inTheMaking(); }))
                    return ADD_FAILURE() << "no engine was asked for";
                if (e.engine == Engine::Made) {
                    letTheEngineCome();
                    if (!zztest::waitFor([&] { return engines() > enginesBefore; }))
                        return ADD_FAILURE() << "the engine did not come";
                    session->settle();
                    EXPECT_EQ(voip.voipObjects, 1);
                }
                if (!end(c.ender, guid))
                    return ADD_FAILURE() << "the ending waited for the engine";
                EXPECT_EQ(history(kOlga).value(history(kOlga).size() - 1), c.record);
                EXPECT_EQ(wire().answers.size(), c.hangUp ? 1u : 0u);
                if (c.hangUp && !wire().answers.empty()) {
                    EXPECT_EQ(wire().answers[0].status, 0u);
                }
                EXPECT_EQ(attention, 0);
                if (e.engine == Engine::Stalled) {
                    // The next call rings and ends with the engine still stalled.
                    clock.advance(1);
                    if (!ring(true, "2222222222222222") || !end(Ender::User, "2222222222222222"))
                        return ADD_FAILURE() << "the next call waited for the stalled engine";
                    EXPECT_EQ(history(kOlga).value(history(kOlga).size() - 1), "call " + declined);
                }
                // The engine that comes late serves no call.
                letTheEngineCome();
                if (!zztest::waitFor([&] { return !inTheMaking(); }))
                    return ADD_FAILURE() << "the engine never came";
                session->settle();
                EXPECT_EQ(voip.voipObjects, 0);
                EXPECT_EQ(session->state(), CallState::Idle);
                if (e.engine != Engine::Made) {
                    EXPECT_FALSE(voip.lines.mid(linesBefore).join(u'\n').contains(QStringLiteral("CreateSession")));
                }
            }();
            letTheEngineCome();
            ASSERT_TRUE(zztest::waitFor([&] { return !inTheMaking(); }));
            session->stopCall();
            session->settle();
            attention = 0;
        }
    }
}

// The call window's video as the session drives it: each operation a line,
// and whether the call object was still there when the renders went.
class RecordingVideo final : public CallVideoController {
public:
    RecordingVideo(QStringList& lines, const VoipLog& voip) : _lines(lines), _voip(voip) {}
    ~RecordingVideo() override { _lines << (_voip.voipObjects ? "released before the call" : "released"); }
    void setView(QWidget* videoView, QWidget* controlsView) override
    {
        _view = videoView;
        _lines << (videoView && controlsView ? "setView" : "setView none");
    }
    QWidget* view() const override { return _view; }
    QWidget* controlsView() const override { return _view; }
    int configureWithCall(voip::VoIP_Call* call, const std::string& peer, bool showLocalVideo) override
    {
        _lines << QStringLiteral("configure %1 %2 %3")
                      .arg(call && call == _voip.call ? "call" : "other")
                      .arg(QString::fromStdString(peer) == QString::fromLatin1(VOIPCallSession::peerInfo()))
                      .arg(showLocalVideo);
        return 0;
    }
    void startRender() override { _lines << "startRender"; }
    void stopRender() override { _lines << "stopRender"; }
    int turnLocalVideoWithCall(voip::VoIP_Call* call, const std::string&) override
    {
        _lines << QStringLiteral("turnLocalVideo %1").arg(call == _voip.call);
        return 0;
    }
    bool isOutgoingVideoEnabledForCall(voip::VoIP_Call* call, const std::string&) override { return call; }
    void showRemoteVideo() override { _lines << "showRemoteVideo"; }
    void hideRemoteVideo() override { _lines << "hideRemoteVideo"; }
    void turnRemoteVideo() override { _lines << "turnRemoteVideo"; }
    bool isRemoteVideoVisible() override { return false; }
    void sizeTo(QSize size) override { _lines << QStringLiteral("sizeTo %1x%2").arg(size.width()).arg(size.height()); }
    QWidget* renderView() const override { return _view; }

private:
    QStringList& _lines;
    const VoipLog& _voip;
    QWidget* _view = nullptr;
};

// A session fixture whose call window's video records each operation.
template <class Fixture>
class VideoRecorded : public Fixture {
protected:
    VideoRecorded() { recordVideo(true); }
    ~VideoRecorded() override
    {
        // Its controller writes into `video` as it goes.
        this->session.reset();
        CallVideoController::setFactory(nullptr);
    }
    // Without: as a client that has no call windows.
    void recordVideo(bool with)
    {
        if (with)
            CallVideoController::setFactory([this] { return std::make_unique<RecordingVideo>(video, this->voip); });
        else
            CallVideoController::setFactory(nullptr);
    }
    // Stands for the call window's widgets, which the session only hands on.
    QWidget* windowView() { return reinterpret_cast<QWidget*>(&viewMarker); }

    QStringList video;
    char viewMarker = 0;
};

using CallVideoTest = VideoRecorded<CallSessionTest>;

TEST_F(CallVideoTest, OutgoingCallConfiguresOnceWithTheViewAndTearsDownAfterTheCall)
{
    session->setVideoView(windowView(), windowView());
    session->startCall(kOlga, account.get(), true);
    settle();
    EXPECT_EQ(video, QStringList{"setView"}) << "nothing to show before the invitation";
    session->receivedVoipSession(serverSession());
    settle();
    EXPECT_EQ(video, (QStringList{"setView", "configure call 1 1"}));

    // The window's requests reach the controller; the view again configures nothing.
    video.clear();
    session->setVideoView(windowView(), windowView());
    session->sizeTo(QSize(640, 480));
    session->startVideo();
    session->stopVideo();
    session->turnRemoteVideo();
    EXPECT_EQ(session->turnLocalVideo(), 0);
    EXPECT_TRUE(session->isOutgoingVideoEnabled());
    EXPECT_EQ(session->renderView(), windowView());
    voip.callObserver->OnIncomingStreamStateChanged(voip.call, VOIPCallSession::peerInfo(), voip::kStreamUdp,
                                                    voip::kStreamUdp);
    settle();
    EXPECT_EQ(video, (QStringList{"setView", "sizeTo 640x480", "startRender", "stopRender", "turnRemoteVideo",
                                  "turnLocalVideo 1", "showRemoteVideo"}));

    // The renders go after the call object; the next controller keeps the window's view.
    video.clear();
    session->stopCall();
    settle();
    EXPECT_EQ(video, (QStringList{"setView", "released"}));
    EXPECT_EQ(session->renderView(), windowView());
    EXPECT_EQ(session->turnLocalVideo(), -1);
}

TEST_F(CallVideoTest, AnsweredCallWaitsForTheWindowsView)
{
    session->udpMediaReceived(invitationFrom(kOlga), account.get());
    settle();
    session->acceptCallWithLocalVideo(false, {}, {});
    settle();
    EXPECT_TRUE(video.isEmpty());
    // Without video on screen the camera toggle still switches what is sent.
    EXPECT_EQ(session->turnLocalVideo(), 0);
    EXPECT_TRUE(voip.outgoingVideo);

    session->setVideoView(windowView(), windowView());
    session->setVideoView(windowView(), windowView());
    settle();
    // The preview shows what the toggle sends.
    EXPECT_EQ(video, (QStringList{"setView", "configure call 1 1", "setView"}));
    session->callDeclined(bytes("fedcba9876543210"), kOlga);
    settle();
    EXPECT_EQ(video.mid(3), (QStringList{"setView", "released"}));
}

// The window's view, the answer and the engine in every order: the call
// object is configured with the camera the answer or a toggle made meanwhile
// asked for (a client without call windows sends it), and a call ended before
// its engine comes configures nothing.
class SlowEngineVideoTest : public VideoRecorded<SlowEngineTest> {
protected:
    ~SlowEngineVideoTest() override { letTheEngineCome(); }
};

TEST_F(SlowEngineVideoTest, TheCameraAndTheViewReachTheCallObjectInEveryOrder)
{
    enum class View { First, WhileMade, AfterStart };
    const struct {
        const char* what;
        bool windows;  // else a client without call windows
        View view;
        bool cameraWithAnswer;
        bool turnedWhileMade;  // the camera toggled once answered, the engine still made
        bool closedBeforeEngine;
        bool sent;  // the call object is configured with the camera, or sends it
    } rows[] = {
        {"view first, camera with the answer", true, View::First, true, false, false, true},
        {"view first, voice answer", true, View::First, false, false, false, false},
        {"view handed while the engine is made", true, View::WhileMade, true, false, false, true},
        {"call object first, view after", true, View::AfterStart, true, false, false, true},
        {"camera turned on while the engine is made", true, View::First, false, true, false, true},
        {"camera turned off while the engine is made", true, View::WhileMade, true, true, false, false},
        {"window closed before the engine comes", true, View::First, true, false, true, false},
        {"no call windows, camera with the answer", false, View::First, true, false, false, true},
        {"no call windows, voice answer", false, View::First, false, false, false, false},
        {"no call windows, camera turned on while the engine is made", false, View::First, false, true, false, true},
        {"no call windows, ended before the engine comes", false, View::First, true, false, true, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        letTheEngineCome();
        session.reset();
        video.clear();
        voip.outgoingVideo = false;
        recordVideo(r.windows);
        holdTheEngine();
        session = std::make_unique<VOIPCallSession>(*stats, slowSettings);
        const auto handView = [&](View at) {
            if (r.windows && r.view == at)
                session->setVideoView(windowView(), windowView());
        };

        handView(View::First);
        session->udpMediaReceived(invitationFrom(kOlga), account.get());
        ASSERT_TRUE(zztest::waitFor([&] { return states.last() == int(CallState::Ringing) && inTheMaking(); }));
        if (r.view == View::AfterStart) {
            letTheEngineCome();
            settle();
        }
        session->acceptCallWithLocalVideo(r.cameraWithAnswer, {}, {});
        ASSERT_TRUE(zztest::waitFor([&] { return states.last() == int(CallState::Connecting); }));
        handView(View::WhileMade);
        if (r.turnedWhileMade) {
            EXPECT_EQ(session->turnLocalVideo(), 0);
        }
        // The window's camera button shows the wish before the call object is there.
        if (r.view != View::AfterStart && !r.closedBeforeEngine) {
            EXPECT_EQ(session->isOutgoingVideoEnabled(), r.sent);
        }
        if (r.closedBeforeEngine) {
            session->stopCall();
            ASSERT_TRUE(zztest::waitFor([&] { return states.last() == int(CallState::Idle); }));
        }
        letTheEngineCome();
        settle();
        handView(View::AfterStart);
        settle();

        const QStringList configured = video.filter(QStringLiteral("configure"));
        if (r.closedBeforeEngine) {
            EXPECT_TRUE(configured.isEmpty()) << configured.join(u',').toStdString();
            EXPECT_EQ(voip.voipObjects, 0);
            EXPECT_EQ(session->turnLocalVideo(), -1);
        } else if (r.windows) {
            EXPECT_EQ(configured, QStringList{QStringLiteral("configure call 1 %1").arg(r.sent)});
        }
        if (!r.windows || r.closedBeforeEngine) {
            EXPECT_EQ(voip.outgoingVideo, r.sent);
        }
        session->stopCall();
        settle();
    }
}

}  // namespace
