// The call object on a real voip object (voice engine on its file device):
// configuration and start codes, the stream-state check that follows the
// transport's notifications, a packet answered while a channel opens, and
// sessions made through the voip object.
#include "../core/CoreFixtures.h"

#include "voip/base/Clock.h"
#include "voip/core/VoIPimpl.h"
#include "voip/core/ViEWrap.h"
#include "voip/engine/video_engine/VideoEngineImpl.h"
#include "voip/engine/video_engine/ViEChannel.h"
#include "voip/signalling/CallFactory.h"
#include "voip/signalling/JCall.h"
#include "voip/transport/JTransport.h"
#include "voip/transport/JTransportCore.h"
#include "voip/transport/Transport.h"
#include "voip/transport/JTransportPrm.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace voip;

namespace {

class Recorder final : public IJCall_Observer {
public:
    void OnCallStateChanged(ICall*, CallState) override {}
    void OnIncomingStreamStateChanged(ICall*, StreamState audio, StreamState video) override
    {
        std::lock_guard lock(mutex);
        states.emplace_back(audio, video);
    }
    void OnPeerInfo(ICall*, const PeerInfo&) override {}
    bool OnSendTransportMsgToPeer(ICall*, const char* text) override
    {
        std::lock_guard lock(mutex);
        texts.emplace_back(text);
        return true;
    }
    void OnAppDataRTCP(uint8_t, uint32_t, const void*, unsigned int) override {}

    std::vector<std::pair<StreamState, StreamState>> States()
    {
        std::lock_guard lock(mutex);
        return states;
    }

    std::mutex mutex;
    std::vector<std::pair<StreamState, StreamState>> states;
    std::vector<std::string> texts;
};

class CallTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        JTransportCore::SetNetworkScope(JTransportCore::LoopbackOnlyScope());
        VoIPimpl::Options options;
        options.clock = &clock;
        options.paramsPath = params.FileDevice();
        voip = VoIPimpl::Create(nullptr, options);
        ASSERT_TRUE(voip);
    }
    void TearDown() override
    {
        if (call) {
            talk_base::Invoke(*voip->Worker(), [this] {
                call->StopMedia();
                call.reset();
            });
        }
        voip.reset();
    }

    // A started call whose peer said it sends with `peerState`.
    void StartCall(CallType type, uint32_t peerState)
    {
        call = std::make_unique<JCall>(*voip, type);
        call->SetObserver(&observer);
        const std::string text = R"({"useragent":{"state":)" + std::to_string(peerState) + "}}";
        call->OnTransportMsgReceived(text.c_str());
        call->EnableOutgoingVoice(true);
        ASSERT_EQ(call->Start(false), 0);
        WaitForWorker();
        observer.states.clear();
    }

    // Runs what the worker has due (the fake clock only moves when told).
    void WaitForWorker() { talk_base::Invoke(*voip->Worker(), [] {}); }

    // Until the check queued by the notifications ran.
    void RunCheck()
    {
        for (int i = 0; i < 200 && voip->Worker()->HasPending(call.get(), JCall::kMsgStreamCheck); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        WaitForWorker();
    }

    coretest::ParamsFolder params;
    coretest::FakeCameras cameras;
    talk_base::FakeClock clock{5000};
    std::unique_ptr<VoIPimpl> voip;
    Recorder observer;
    std::unique_ptr<JCall> call;
};

TEST_F(CallTest, ReportedStatesFollowRoutesAndPeerState)
{
    struct Note {
        const char* channel;
        bool writable;
        int route;
    };
    struct Case {
        CallType type;
        uint32_t peerState;
        std::vector<Note> notes;
        StreamState audio, video;
    };
    const Case cases[] = {
        // Relayed and writable; a peer that sends no video keeps video at 0.
        {kCallOrdinary, 7, {{"audio_rtp", true, 4}, {"video_rtp", true, 2}}, kStreamRelayed, kStreamNone},
        {kCallOrdinary, 15, {{"audio_rtp", true, 2}, {"video_rtp", true, 3}}, kStreamUdp, kStreamOtherDirect},
        // Writable then lost again.
        {kCallOrdinary, 15, {{"audio_rtp", true, 2}, {"audio_rtp", false, 0}}, kStreamNotConnected,
         kStreamNotConnected},
        // A name that is none of the four counts as "audio_rtp".
        {kCallOrdinary, 15, {{"no_such_channel", true, 4}}, kStreamRelayed, kStreamNotConnected},
        // A gateway's own RTCP channel not yet writable keeps the audio state.
        {kCallGateway, 5, {{"audio_rtp", true, 2}}, kStreamNotConnected, kStreamNone},
        {kCallGateway, 5, {{"audio_rtp", true, 2}, {"audio_rtcp", true, 2}}, kStreamUdp, kStreamNone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " peer " << c.peerState << " first "
                                        << c.notes.front().channel);
        StartCall(c.type, c.peerState);
        StreamState audio = kStreamNone, video = kStreamNone;
        call->GetIncomingStreamState(audio, video);
        const bool changed = audio != c.audio || video != c.video;
        for (const Note& note : c.notes)
            call->NoteChannel(note.channel, note.writable, note.route);
        clock.AdvanceMs(JCall::kStreamCheckDelayMs);
        RunCheck();
        call->GetIncomingStreamState(audio, video);
        EXPECT_EQ(audio, c.audio);
        EXPECT_EQ(video, c.video);
        const auto reported = observer.States();
        EXPECT_EQ(reported.size(), changed ? 1u : 0u);
        TearDown();
        SetUp();
    }
}

// Until media flows a channel that became writable is checked within a few
// milliseconds (the user hears nothing before that check); then a burst of
// notifications gives one check, once it has been quiet for 300 ms.
TEST_F(CallTest, FirstWritableIsCheckedSoonThenABurstGivesOneCheck)
{
    StartCall(kCallOrdinary, 15);
    call->NoteChannel("audio_rtp", true, 3);
    clock.AdvanceMs(JCall::kFirstStreamCheckDelayMs - 1);
    WaitForWorker();
    EXPECT_TRUE(observer.States().empty());
    clock.AdvanceMs(1);
    RunCheck();
    ASSERT_EQ(observer.States().size(), 1u);
    EXPECT_EQ(observer.States()[0].first, kStreamOtherDirect);
    {
        std::lock_guard lock(observer.mutex);
        observer.states.clear();
    }
    constexpr int kGapMs = 25;
    for (int i = 0; i < 5; ++i) {
        call->NoteChannel("audio_rtp", true, 2 + i % 2);  // 2, 3, 2, 3, 2
        clock.AdvanceMs(kGapMs);
    }
    clock.AdvanceMs(JCall::kStreamCheckDelayMs - kGapMs - 1);
    WaitForWorker();
    EXPECT_TRUE(voip->Worker()->HasPending(call.get(), JCall::kMsgStreamCheck));
    EXPECT_TRUE(observer.States().empty());
    clock.AdvanceMs(1);
    RunCheck();
    const auto reported = observer.States();
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0].first, kStreamUdp);  // the last route
}

// A loss is reported seconds after the media stopped; the age tells when.
// A call started held while it rings takes no media and starts no sending
// until the answer releases it; then it runs as a call started at once.
TEST_F(CallTest, HeldCallTakesNoMediaUntilReleased)
{
    call = std::make_unique<JCall>(*voip, kCallOrdinary);
    call->SetObserver(&observer);
    call->OnTransportMsgReceived(R"({"useragent":{"state":15}})");
    call->EnableOutgoingVoice(true);
    EXPECT_EQ(call->ReleaseHeld(), -4);  // not started held
    ASSERT_EQ(call->StartHeld(), 0);
    EXPECT_TRUE(call->Held());
    EXPECT_EQ(call->Start(false), -4);
    const char packet[12] = {char(0x80)};
    const std::string name = "audio_rtp";
    const auto writableOnce = [&] {
        call->ReceivePkt(packet, sizeof packet, &name);
        call->NoteChannel(name, true, kStreamUdp);
        clock.AdvanceMs(JCall::kStreamCheckDelayMs);
        RunCheck();
        StreamState audio = kStreamNone, video = kStreamNone;
        call->GetIncomingStreamState(audio, video);
        return audio;
    };
    EXPECT_EQ(writableOnce(), kStreamNone);
    EXPECT_EQ(call->IncomingMediaAgeMs(), -1);
    EXPECT_TRUE(observer.States().empty());

    ASSERT_EQ(call->ReleaseHeld(), 0);
    EXPECT_FALSE(call->Held());
    EXPECT_EQ(call->ReleaseHeld(), -4);
    EXPECT_EQ(writableOnce(), kStreamUdp);
    EXPECT_EQ(call->IncomingMediaAgeMs(), JCall::kStreamCheckDelayMs);
    EXPECT_FALSE(observer.States().empty());
}

TEST_F(CallTest, MediaAgeCountsFromThePeersLastPacket)
{
    StartCall(kCallOrdinary, 15);
    EXPECT_EQ(call->IncomingMediaAgeMs(), -1);
    const char packet[12] = {char(0x80)};
    for (const char* channel : {"audio_rtp", "video_rtcp"}) {
        const std::string name = channel;
        call->ReceivePkt(packet, sizeof packet, &name);
        clock.AdvanceMs(700);
        EXPECT_EQ(call->IncomingMediaAgeMs(), 700) << channel;
    }
    // Nothing that is no packet moves it.
    const std::string name = "audio_rtp";
    call->ReceivePkt(packet, 0, &name);
    call->ReceivePkt(packet, sizeof packet, nullptr);
    clock.AdvanceMs(5000);
    EXPECT_EQ(call->IncomingMediaAgeMs(), 5700);
}

// A packet the transport's worker hands to the call may be answered at once
// (a video channel replies to the peer's hello), while a text of the peer
// opens another channel: the answer goes through the facade's lock, which
// making a channel must not hold while it waits for the worker or for a
// packet being handed over. ThreadSanitizer's lock-order check reports it.
TEST_F(CallTest, PacketAnsweredOnTheWorkerWhileAChannelOpens)
{
    StartCall(kCallOrdinary, 15);
    ASSERT_GE(call->VideoChannel(), 0);
    JTransport& transport = *call->Transport();
    auto& core = dynamic_cast<JTransportCore&>(*transport.implementation());
    webrtc::ViEChannel& video = *static_cast<webrtc::VideoEngineImpl*>(voip->Video()->Engine())
                                     ->Channels()
                                     .Channel(call->VideoChannel());
    // An RTCP APP packet: the hello (sub-type 1, name 1, the value 1 little-endian).
    const uint8_t hello[16] = {0x81, 204, 0, 3, 1, 2, 3, 4, 0, 0, 0, 1, 1, 0, 0, 0};
    talk_base::Invoke(*core.transport()->worker_thread(), [&] {
        transport.implementation()->PacketReceived("video_rtp", reinterpret_cast<const char*>(hello), sizeof hello);
    });
    EXPECT_EQ(video.Statistics().helloRepliesSent, 1);
    call->OnTransportMsgReceived(R"({"candidate":[{"name":"video_rtcp"}]})");
    EXPECT_EQ(transport.FindReceiver("video_rtcp"), call.get());
}

TEST_F(CallTest, ConfigurationAndStartCodes)
{
    Recorder other;
    JCall local(*voip, kCallLocal);
    const unsigned char token[16] = {};
    EXPECT_EQ(local.ConfigureSTUN("127.0.0.1:3478"), -3);
    EXPECT_EQ(local.ConfigureRelay("UDP:127.0.0.1:1", true, token), -3);
    EXPECT_EQ(local.ConfigureProxy(3, "127.0.0.1:1080", "u", "p"), -3);
    local.SetObserver(&other);
    EXPECT_EQ(local.Start(true), 0);
    EXPECT_EQ(local.Start(true), -4);
    EXPECT_FALSE(local.SendPacket(0, 0, "x", 1));
    talk_base::Invoke(*voip->Worker(), [&] { local.StopMedia(); });

    JCall ordinary(*voip, kCallOrdinary);
    EXPECT_EQ(ordinary.ConfigureSTUN("127.0.0.1:3478"), 0);
    EXPECT_EQ(ordinary.ConfigureRelay("UDP:127.0.0.1:1", false, token), 0);
    EXPECT_EQ(ordinary.ConfigureProxy(2, "127.0.0.1:8080", "u", "p"), 0);
    EXPECT_EQ(ordinary.TransportParameters().proxy.type, 1);
    EXPECT_EQ(ordinary.TransportParameters().relayToken.size(), 16u);
    EXPECT_FALSE(ordinary.TransportParameters().relayClient);
    // No observer: the start fails and the call is left failed.
    EXPECT_EQ(ordinary.Start(false), -1);
    EXPECT_EQ(ordinary.GetState(), kCallStartFailed);
    EXPECT_EQ(ordinary.Start(false), -4);
    EXPECT_EQ(ordinary.ConfigureSTUN("127.0.0.1:3478"), -4);
    EXPECT_EQ(ordinary.VoiceChannel(), -1);
    EXPECT_EQ(ordinary.VideoChannel(), -1);

    JCall gateway(*voip, kCallGateway);
    gateway.SetObserver(&other);
    ASSERT_EQ(gateway.Start(true), 0);
    EXPECT_EQ(gateway.GetState(), kCallStarted);
    EXPECT_GE(gateway.VoiceChannel(), 0);
    EXPECT_EQ(gateway.VideoChannel(), -1);
    EXPECT_EQ(gateway.ConfigureSTUN("127.0.0.1:3478"), -4);
    EXPECT_EQ(gateway.HangUp(), 0);
    EXPECT_EQ(gateway.GetState(), kCallHungUp);
    EXPECT_EQ(gateway.VoiceChannel(), -1);
    EXPECT_EQ(gateway.Start(true), -4);
}

TEST_F(CallTest, SessionsOfTheVoipObjectHoldCalls)
{
    VoIP_Call* session = voip->CreateSession("s");
    if (!session) {
        InstallCallSessions();
        session = voip->CreateSession("s");
    }
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(session->PeerAdd("bob", kCallOrdinary), 0);
    EXPECT_EQ(session->PeerAdd("bob", kCallOrdinary), -1);
    EXPECT_EQ(session->PeerAdd("eve", CallType(9)), -1);
    EXPECT_EQ(session->GetState("bob"), kCallMade);
    EXPECT_EQ(session->ConfigureSTUN("bob", "127.0.0.1:3478"), 0);
    EXPECT_EQ(session->StartRecordingToIntermediateFile("bob", "f", true, true), -3);
    session->PeerRemove("bob");
    EXPECT_EQ(session->PeerAdd("bob", kCallLocal), 0);
    EXPECT_EQ(session->ConfigureSTUN("bob", "127.0.0.1:3478"), -3);
    voip->DestroySession(session);
}

}  // namespace
