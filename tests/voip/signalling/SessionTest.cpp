/*
 * Checks how a session passes operations to the call of a named peer and passes that call's
 * callbacks on to the application's observer. The session is given a factory that makes fake
 * calls, so what reaches a call shows up as text in a shared log. On adding a peer the session
 * sets itself as the call's observer; a callback therefore runs from the call through the session,
 * which puts the peer's name in place of the call, to the registered observer. The fixture leaves
 * its worker unstarted, while the last test starts one to run callbacks against removals.
 */
#include "voip/base/Clock.h"
#include "voip/signalling/TSession.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace voip;

namespace {

// A call object that records what reaches it and answers every operation
// with its own code, 40 + the operation's place, so that forwarding shows.
struct Log {
    // Has no lock: a test may read or clear it only while no call is being removed or operated on
    // by another thread.
    std::vector<std::string> events;
    // Atomic because the destructor may write it on the worker while the test's own thread resets
    // and reads it.
    std::atomic<bool> destroyedOnWorker{false};
};

class FakeCall final : public ICall, public talk_base::MessageHandler {
public:
    FakeCall(talk_base::Thread& worker, CallType type, Log& log) : _worker(worker), _type(type), _log(log) {}
    ~FakeCall() override
    {
        // Must come first: OnMessage posts itself again each time, so a message is normally still
        // queued here and would otherwise reach a destroyed object.
        _worker.Clear(this);
        // A worker that is not running counts as well, since no callback can then run at the same
        // time; this is the case in the fixture's tests.
        _log.destroyedOnWorker = _worker.IsCurrent() || !_worker.IsRunning();
        _log.events.push_back("destroyed " + _name);
    }

    void SetName(const std::string& name) override { _name = name; }
    const std::string& Name() const override { return _name; }
    void SetObserver(IJCall_Observer* observer) override { _observer = observer; }
    IJCall_Observer* observer() const { return _observer; }

    int ConfigureSTUN(const char* stun) override { return Note("stun " + std::string(stun), 41); }
    int ConfigureRelay(const char* relays, bool client, const unsigned char* token) override
    {
        // Logs the last of the token's 16 bytes, so a token that was cut short on its way would
        // show. With client true and 'T' in that byte the event reads "relay UDP:r:1 client T".
        return Note("relay " + std::string(relays) + (client ? " client " : " ") + char(token[15]), 42);
    }
    int ConfigureProxy(ProxyType type, const char* address, const char*, const char*) override
    {
        return Note("proxy " + std::to_string(type) + " " + address, 43);
    }
    void OnTransportMsgReceived(const char* text) override { Note("text " + std::string(text), 0); }
    CallState GetState() override { return static_cast<CallState>(Note("state", kCallHungUp)); }
    int Start(bool initiator) override { return Note(initiator ? "start initiator" : "start", 44); }
    int StartHeld() override { return Note("start held", 55); }
    int ReleaseHeld() override { return Note("release held", 56); }
    int HangUp() override { return Note("hangup", 45); }
    int GetIncomingStreamState(StreamState& audio, StreamState& video) override
    {
        // Two different values, neither of them the kStreamNone the test starts from, so swapped
        // or unset results are noticed.
        audio = kStreamRelayed;
        video = kStreamUdp;
        return Note("streams", 46);
    }
    int64_t IncomingMediaAgeMs() override { return Note("media age", 54); }
    int EnableOutgoingVoice(bool on) override { return Note(on ? "voice on" : "voice off", 47); }
    bool IsOutgoingVoiceEnabled() override { return Note("voice?", 1) != 0; }
    int EnableOutgoingVideo(bool on) override { return Note(on ? "video on" : "video off", 48); }
    bool IsOutgoingVideoEnabled() override { return Note("video?", 1) != 0; }
    int RegisterLocalPreviewRender(IVoIP_VideoRender*) override { return Note("preview", 49); }
    int RegisterRemoteRender(IVoIP_VideoRender*) override { return Note("remote", 50); }
    int SendAppDataRTCP(uint8_t subtype, uint32_t, const void*, unsigned int length) override
    {
        return Note("app " + std::to_string(subtype) + " " + std::to_string(length), 51);
    }
    int SendOobDTMF(int event, uint8_t) override { return Note("dtmf " + std::to_string(event), 52); }
    int PlayDTMFTone(int event, int, int) override { return Note("tone " + std::to_string(event), 53); }
    void StopMedia() override { Note("stop media", 0); }
    void ForgetRenders() override { Note("forget renders", 0); }

    // Raises a callback on the worker every millisecond until destroyed.
    void RaiseRepeatedly() { _worker.Post(this, 1); }
    // Uses the observer without a null check, so RaiseRepeatedly may be called only after
    // SetObserver, which the session has done by the time PeerAdd returns. Each run queues the
    // next one 1 ms later, and only the destructor's Clear ends the chain.
    void OnMessage(talk_base::Message*) override
    {
        PeerInfo info;
        _observer->OnPeerInfo(this, info);
        _worker.PostDelayed(1, this, 1);
    }

private:
    int Note(const std::string& event, int result)
    {
        // The name in front tells which peer's call was reached: the peer "b" hanging up gives "b:
        // hangup".
        _log.events.push_back(_name + ": " + event);
        return result;
    }

    talk_base::Thread& _worker;
    CallType _type;
    Log& _log;
    std::string _name;
    IJCall_Observer* _observer = nullptr;
};

// Writes each callback as one line of text, with enum values as numbers, so that a test can
// compare the whole sequence at once.
struct RecordingObserver final : IVoIP_Call_Observer {
    std::vector<std::string> events;
    // What the application returns for a text to be sent; a test changes it to see that the
    // session hands the result back to the call.
    bool answer = true;
    // Atomic because the worker counts here while the test's thread reads the total at the end.
    std::atomic<int> peerInfos{0};

    void OnCallStateChanged(VoIP_Call*, const char* peer, CallState state) override
    {
        events.push_back(std::string("state ") + peer + " " + std::to_string(state));
    }
    void OnIncomingStreamStateChanged(VoIP_Call*, const char* peer, StreamState audio, StreamState video) override
    {
        events.push_back(std::string("streams ") + peer + " " + std::to_string(audio) + std::to_string(video));
    }
    void OnPeerInfo(VoIP_Call*, const char* peer, const PeerInfo& info) override
    {
        ++peerInfos;
        // Only the first one is written down; the threaded test raises this callback about every
        // millisecond and needs just the count.
        if (peerInfos == 1)
            events.push_back(std::string("info ") + peer + " " + std::to_string(info.caps));
    }
    bool OnSendTransportMsgToPeer(VoIP_Call*, const char* peer, const char* text) override
    {
        events.push_back(std::string("send ") + peer + " " + text);
        return answer;
    }
    void OnAppDataRTCP(VoIP_Call*, uint8_t subtype, uint32_t name, const void*, unsigned int length) override
    {
        events.push_back("app " + std::to_string(subtype) + " " + std::to_string(name) + " " +
                         std::to_string(length));
    }
};

// The order of the members matters: the session is declared last and so destroyed first, while the
// worker, the log and the clock its remaining calls use still exist.
struct SessionTest : ::testing::Test {
    talk_base::FakeClock clock;
    talk_base::Thread worker{clock};
    Log log;
    // Pointers to calls the session owns, in the order they were made; one dangles as soon as its
    // peer is removed.
    std::vector<FakeCall*> made;
    TSession session{worker, nullptr, [this](CallType type) {
                         auto call = std::make_unique<FakeCall>(worker, type, log);
                         made.push_back(call.get());
                         return call;
                     }};
};

TEST_F(SessionTest, OperationsGoToTheNamedPeer)
{
    // The null name given to the constructor reads back as an empty string.
    EXPECT_EQ(session.Name(), "");
    // Two peers are present so that an operation meant for "b" but sent to the first call would
    // show as "a: ...".
    ASSERT_EQ(session.PeerAdd("a", kCallOrdinary), 0);
    ASSERT_EQ(session.PeerAdd("b", kCallOrdinary), 0);
    const unsigned char token[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'T'};
    StreamState audio = kStreamNone, video = kStreamNone;
    const uint8_t data[4] = {};
    using Op = std::function<int(const char*)>;
    // One operation, run with a known, an unknown and a null peer. `known` is the result expected
    // for the known peer, and `event` the text its call logs, or null where the session answers
    // without reaching the call.
    struct Case {
        Op op;
        int known;
        const char* event;
    };
    const std::vector<Case> cases = {
        {[&](const char* p) { return session.ConfigureSTUN(p, "stun.test:3478"); }, 41, "stun stun.test:3478"},
        {[&](const char* p) { return session.ConfigureRelay(p, "UDP:r:1", true, token); }, 42,
         "relay UDP:r:1 client T"},
        {[&](const char* p) { return session.ConfigureProxy(p, 3, "proxy:1080", "u", "pw"); }, 43,
         "proxy 3 proxy:1080"},
        {[&](const char* p) { return session.Start(p, true); }, 44, "start initiator"},
        {[&](const char* p) { return session.StartHeld(p); }, 55, "start held"},
        {[&](const char* p) { return session.ReleaseHeld(p); }, 56, "release held"},
        {[&](const char* p) { return session.HangUp(p); }, 45, "hangup"},
        {[&](const char* p) { return session.GetIncomingStreamState(p, audio, video); }, 46, "streams"},
        {[&](const char* p) {
             // The age comes back through the reference and the result only tells success, so both
             // are folded into one number: 54 from the fake call, or the negative error. An age
             // that was never written would show as -2.
             int64_t age = -2;
             const int result = session.GetIncomingMediaAge(p, age);
             return result < 0 ? result : int(age);
         },
         54, "media age"},
        {[&](const char* p) { return session.EnableOutgoingVoice(p, true); }, 47, "voice on"},
        {[&](const char* p) { return session.EnableOutgoingVideo(p, false); }, 48, "video off"},
        {[&](const char* p) { return session.RegisterLocalPreviewRender(p, nullptr); }, 49, "preview"},
        {[&](const char* p) { return session.RegisterRemoteRender(p, nullptr); }, 50, "remote"},
        {[&](const char* p) { return session.SendAppDataRTCP(p, 3, 0x41424344, data, 4); }, 51, "app 3 4"},
        {[&](const char* p) { return session.SendOobDTMF(p, 5, 101); }, 52, "dtmf 5"},
        {[&](const char* p) { return session.PlayDTMFTone(p, 7, 100, 10); }, 53, "tone 7"},
        {[&](const char* p) { return int(session.GetState(p)); }, kCallHungUp, "state"},
        {[&](const char* p) { return int(session.IsOutgoingVoiceEnabled(p)); }, 1, "voice?"},
        {[&](const char* p) { return int(session.IsOutgoingVideoEnabled(p)); }, 1, "video?"},
        {[&](const char* p) { return session.StartRecordingToIntermediateFile(p, "f", true, true); }, -3, nullptr},
        {[&](const char* p) { return session.StartPlayoutPCM(p, "f"); }, -3, nullptr},
        {[&](const char* p) { return session.StartPlayoutPCM(p, 0, data, 4); }, -3, nullptr},
        {[&](const char* p) { return session.StopPlayoutPCM(p); }, -3, nullptr},
        {[&](const char* p) { return session.StartRecordingPCM(p, "f"); }, -3, nullptr},
        {[&](const char* p) { return session.StartRecordingPCM(p, 0, nullptr, 0); }, -3, nullptr},
        {[&](const char* p) { return session.StopRecordingPCM(p); }, -3, nullptr},
        {[&](const char* p) {
             return int(session.IsPlayingPCM(p)) + int(session.IsRecordingPCM(p)) +
                    int(session.IsRecordingToIntermediateFile(p));
         },
         0, nullptr},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        log.events.clear();
        EXPECT_EQ(cases[i].op("b"), cases[i].known);
        EXPECT_EQ(log.events, cases[i].event ? std::vector<std::string>{std::string("b: ") + cases[i].event}
                                             : std::vector<std::string>{});
        log.events.clear();
        // An unknown or null peer: -1 (false for the queries), the call untouched.
        const int unknown = cases[i].known == 1 || cases[i].known == 0 ? 0 : -1;
        EXPECT_EQ(cases[i].op("c"), unknown);
        EXPECT_EQ(cases[i].op(nullptr), unknown);
        EXPECT_TRUE(log.events.empty());
    }
    EXPECT_EQ(audio, kStreamRelayed);
    EXPECT_EQ(video, kStreamUdp);
    session.OnTransportMsgReceived("a", "{}");
    session.OnTransportMsgReceived("c", "{}");
    // The text for the unknown "c" came later but logged nothing, so the one for "a" is still the
    // last event.
    EXPECT_EQ(log.events.back(), "a: text {}");
}

TEST_F(SessionTest, PeersComeAndGoByName)
{
    EXPECT_EQ(session.PeerAdd("p", kCallOrdinary), 0);
    // A name in use is refused even with another call type, and the factory is not asked: one call
    // has been made after three attempts.
    EXPECT_EQ(session.PeerAdd("p", kCallGateway), -1);
    EXPECT_EQ(session.PeerAdd(nullptr, kCallOrdinary), -1);
    EXPECT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0]->Name(), "p");
    // The session itself is the observer, which is how it can translate a call's callbacks.
    EXPECT_EQ(made[0]->observer(), &session);

    session.PeerRemove("unknown");
    session.PeerRemove(nullptr);
    session.PeerRemove("p");
    // Media stops and the renders are dropped before the call is destroyed; removing an unknown or
    // null peer adds no event.
    EXPECT_EQ(log.events, (std::vector<std::string>{"p: stop media", "p: forget renders", "destroyed p"}));
    log.events.clear();
    session.OnTransportMsgReceived("p", "{}");
    EXPECT_TRUE(log.events.empty());
    // GetState has no separate error code, so a missing peer reads as a failed start.
    EXPECT_EQ(session.GetState("p"), kCallStartFailed);
    // A removed name is free to be used again.
    EXPECT_EQ(session.PeerAdd("p", kCallOrdinary), 0);
}

TEST_F(SessionTest, CallbacksCarryTheSessionAndPeerName)
{
    ASSERT_EQ(session.PeerAdd("peer", kCallOrdinary), 0);
    IJCall_Observer* forward = made[0]->observer();
    // Without a registered observer nobody can send the text, so the call is told false.
    EXPECT_FALSE(forward->OnSendTransportMsgToPeer(made[0], "{}"));  // no observer yet
    RecordingObserver observer;
    ASSERT_EQ(session.RegisterObserver(&observer), 0);
    PeerInfo info;
    info.caps = 0x307;
    forward->OnCallStateChanged(made[0], kCallStarted);
    forward->OnIncomingStreamStateChanged(made[0], kStreamRelayed, kStreamNone);
    forward->OnPeerInfo(made[0], info);
    EXPECT_TRUE(forward->OnSendTransportMsgToPeer(made[0], "{\"a\":1}"));
    observer.answer = false;
    EXPECT_FALSE(forward->OnSendTransportMsgToPeer(made[0], "x"));
    // This callback carries no call, so the event expected below has no peer name in it.
    forward->OnAppDataRTCP(33, 0x41424344, "abcd", 4);
    // The numbers are the decimal forms of the values above: caps 0x307 is 775, the name
    // 0x41424344 is 1094861636, and "40" is the audio state 4 followed by the video state 0.
    EXPECT_EQ(observer.events, (std::vector<std::string>{"state peer 1", "streams peer 40", "info peer 775",
                                                         "send peer {\"a\":1}", "send peer x",
                                                         "app 33 1094861636 4"}));
}

// The worker raises callbacks all the time while the application removes and
// adds the peer: the removal waits for the worker with the session lock
// held, so a callback that took that lock would hang here.
TEST(SessionThreads, RemovalWhileCallbacksRunOnTheWorker)
{
    // Runs on real time, unlike the fixture's worker, so that callbacks really overlap with the
    // removals.
    talk_base::Thread worker;
    worker.Start();
    Log log;
    FakeCall* last = nullptr;
    RecordingObserver observer;
    {
        // The inner scope ends the session while the worker still runs, because removing the
        // remaining call needs it; the log and the observer are declared outside and outlive both.
        TSession session{worker, "s", [&](CallType type) {
                             auto call = std::make_unique<FakeCall>(worker, type, log);
                             last = call.get();
                             return call;
                         }};
        session.RegisterObserver(&observer);
        for (int round = 0; round < 20; ++round) {
            ASSERT_EQ(session.PeerAdd("peer", kCallOrdinary), 0);
            last->RaiseRepeatedly();
            // Leaves time for a few callbacks, so that the chain is in progress when the removal
            // starts.
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
            // Reset in each round, since the previous removal left it true.
            log.destroyedOnWorker = false;
            session.PeerRemove("peer");
            // Can be read at once because PeerRemove returns only after the call has been
            // destroyed.
            EXPECT_TRUE(log.destroyedOnWorker);
        }
        ASSERT_EQ(session.PeerAdd("left", kCallOrdinary), 0);
    }  // the session removes what is left, on the worker
    EXPECT_TRUE(log.destroyedOnWorker);
    // Shows that callbacks did get through; without any, the rounds above would prove nothing
    // about the lock.
    EXPECT_GT(observer.peerInfos.load(), 0);
    worker.Stop();
}

}  // namespace
