// The call controller on a fake voip object: what it hands the library for a
// call, its controls with and without a voip object, and its teardown.
#include "FakeVoip.h"

#include "CoreLogic/Calls/VOIPCallController.h"

#include "ImClient/AgentRecords.h"

#include <gtest/gtest.h>

namespace {

using calltest::FakeVoip;
using calltest::VoipLog;

TolvaneByteStream text(const QByteArray& bytes)
{
    TolvaneByteStream s;
    s.writeBytes(bytes.constData(), size_t(bytes.size()));
    return s;
}

// Records what the controller reports, in order of arrival. The value of accept is the answer to
// each message to be sent, so a test can play a session that refuses one.
class NoEvents final : public CallEvents {
public:
    void trafficStarted() override { events << QStringLiteral("started"); }
    void trafficStopped() override { events << QStringLiteral("stopped"); }
    void remoteVideoStarted() override { events << QStringLiteral("video"); }
    void remoteVideoStopped() override { events << QStringLiteral("noVideo"); }
    bool sendJsonToVesk(const QString& json) override
    {
        events << QStringLiteral("send ") + json;
        return accept;
    }
    QStringList events;
    bool accept = true;
};

constexpr char kPeer[] = "peer@test";

TEST(CallController, RelayTextAndStunServer)
{
    // Each relay gets its protocol as prefix, UDP ones before TCP ones, joined by semicolons. An
    // empty list adds nothing, not even a separator.
    const struct {
        const char* udp;
        const char* tcp;
        const char* relay;
    } relays[] = {
        {"a;b", "c", "UDP:a;UDP:b;TCP:c"},
        {"a;b", "", "UDP:a;UDP:b"},
        {"", "c", "TCP:c"},
        {"", "", ""},
    };
    for (const auto& c : relays)
        EXPECT_EQ(VOIPCallController::relayText(QString::fromUtf8(c.udp), QString::fromUtf8(c.tcp)),
                  QString::fromUtf8(c.relay))
            << c.udp << " / " << c.tcp;

    // Only the first server of a list is used.
    const struct {
        const char* list;
        const char* stun;
    } stuns[] = {{"s1;s2", "s1"}, {"s1", "s1"}, {"", ""}};
    for (const auto& c : stuns)
        EXPECT_EQ(VOIPCallController::stunServer(QString::fromUtf8(c.list)), QString::fromUtf8(c.stun)) << c.list;
}

TEST(CallController, ConfiguresAndStartsTheCallInOrder)
{
    // The log and the events live outside the inner block, so the lines written while the
    // controller is destroyed can still be read after it.
    VoipLog log;
    NoEvents events;
    {
        VOIPCallController controller(kPeer, events, [&] { return new FakeVoip(log); });
        ASSERT_TRUE(controller.createVOIP());
        Qeb::UdpMedia invitation;
        invitation.session_guid = text("0123456789abcdef");
        invitation.stun_servers = text("stun1:3478;stun2:3478");
        invitation.udp_relays = text("r1:1;r2:2");
        invitation.tcp_relays = text("r3:3");
        controller.startCallObject(QStringLiteral("olga@zorq.test"), true, invitation);
        // The whole list is compared, so a step that is moved, dropped or added fails here. The
        // observer is registered before Start, so the call has somewhere to report to from its
        // beginning. Of the two STUN servers only the first is passed on, while the three relays
        // become one text.
        EXPECT_EQ(log.lines, (QStringList{"RegisterDeviceObserver", "CreateSession olga@zorq.test",
                                          "PeerAdd peer@test 0", "ConfigureSTUN stun1:3478",
                                          "ConfigureRelay UDP:r1:1;UDP:r2:2;TCP:r3:3 1", "RegisterObserver",
                                          "EnableOutgoingVoice 1", "Start 1"}));
        // The session guid of the invitation serves as the relay token.
        EXPECT_EQ(log.relayToken, QByteArray("0123456789abcdef"));
        ASSERT_NE(controller.call(), nullptr);

        // The library's reports reach the session.
        log.callObserver->OnIncomingStreamStateChanged(log.call, kPeer, voip::kStreamRelayed, voip::kStreamNone);
        // The third argument is the state of the voice traffic, the fourth that of the video, and
        // each report raises one event for either. Relayed with None gave started and noVideo;
        // NotConnected with Udp gives stopped and video.
        log.callObserver->OnIncomingStreamStateChanged(log.call, kPeer, voip::kStreamNotConnected, voip::kStreamUdp);
        // A refusal by the session has to come back to the library as false, although the message
        // did reach the session.
        events.accept = false;
        EXPECT_FALSE(log.callObserver->OnSendTransportMsgToPeer(log.call, kPeer, "{\"a\":1}"));
        EXPECT_EQ(events.events,
                  (QStringList{"started", "noVideo", "stopped", "video", "send {\"a\":1}"}));

        // A second start makes no second call: the running one keeps the
        // observer it reports through.
        const QStringList before = log.lines;
        voip::IVoIP_Call_Observer* observer = log.callObserver;
        controller.startCallObject(QStringLiteral("olga@zorq.test"), false, invitation);
        EXPECT_EQ(log.lines, before);
        EXPECT_EQ(log.callObserver, observer);

        controller.onJsonReceived("{\"b\":2}");
        // Drops the lines of the setup, so the comparison after the block sees only the two
        // controls and the teardown.
        log.lines.clear();
        controller.mute();  // the microphone muted: teardown opens it again
        controller.speak();
    }
    // The next call starts with the microphone open and the loudspeaker off.
    EXPECT_EQ(log.lines, (QStringList{"SetMute 0 1", "SetLoudspeaker 1", "SetMute 0 0", "SetLoudspeaker 0",
                                      "PeerRemove", "DestroySession", "deleted"}));
    // The controller owns the object its factory made and deletes it in its own destructor.
    EXPECT_EQ(log.voipObjects, 0);
}

TEST(CallController, FallbackInvitationAndShortGuidConfigureSafely)
{
    VoipLog log;
    NoEvents events;
    VOIPCallController controller(kPeer, events, [&] { return new FakeVoip(log); });
    controller.createVOIP();
    // Only the guid is filled in. Empty server and relay lists are still handed to the library, as
    // empty texts, rather than skipped.
    Qeb::UdpMedia invitation;
    invitation.session_guid = text("abc");
    controller.startCallObject(QStringLiteral("olga@zorq.test"), false, invitation);
    EXPECT_TRUE(log.lines.contains("ConfigureSTUN "));
    EXPECT_TRUE(log.lines.contains("ConfigureRelay  0"));
    // The library reads 16 bytes: a short guid is padded, never read past.
    EXPECT_EQ(log.relayToken, QByteArray("abc") + QByteArray(13, '\0'));
}

TEST(CallController, ControlsWithoutAVoipObjectAndWithoutACamera)
{
    VoipLog log;
    NoEvents events;
    bool canMake = false;
    // The factory yields null until canMake is set. The controller asks it again on later use, so
    // one failure does not leave it without a voip object for good.
    VOIPCallController controller(kPeer, events, [&]() -> voip::VoIP* { return canMake ? new FakeVoip(log) : nullptr; });
    controller.mute();
    controller.speak();
    controller.volume();
    controller.setVolume(9);
    controller.startCallObject(QStringLiteral("olga@zorq.test"), true, Qeb::UdpMedia());
    // The mute state is the controller's own and changes without a voip object, whereas the
    // loudspeaker stays off and the volume reads 0.
    EXPECT_TRUE(controller.isMute());
    EXPECT_FALSE(controller.isSpeak());
    EXPECT_EQ(controller.getVolume(), 0u);
    EXPECT_EQ(controller.call(), nullptr);
    EXPECT_TRUE(log.lines.isEmpty());

    // No camera: the voip object is made all the same, without the device observer.
    canMake = true;
    log.setVideoDeviceResult = -1;
    // createVOIP() is not called in this test: asking for the volume makes the voip object on
    // demand.
    EXPECT_EQ(controller.getVolume(), 50u);
    EXPECT_TRUE(controller.hasVOIP());
    EXPECT_FALSE(log.lines.contains("RegisterDeviceObserver"));
}

TEST(CallController, SpeakerToggleKeepsTheLevel)
{
    VoipLog log;
    NoEvents events;
    VOIPCallController controller(kPeer, events, [&] { return new FakeVoip(log); });
    controller.createVOIP();
    // The steps share one controller and build on each other: the second saves 70 as it silences,
    // and the third finds 0 and brings that 70 back. The first has nothing saved, so 0 stays 0.
    const struct {
        unsigned before;
        unsigned after;
    } steps[] = {
        {0, 0},    // silent with nothing saved stays silent
        {70, 0},   // silenced, 70 kept
        {0, 70},   // back to the kept level
    };
    for (const auto& step : steps) {
        // Sets the level directly in the fake, as a change made outside the controller, so the
        // toggle has to work from the level it reads.
        log.volume = step.before;
        controller.volume();
        EXPECT_EQ(log.volume, step.after) << step.before;
    }
}

}  // namespace
