// The sound-server device against a private PulseAudio daemon
// (PrivatePulse.h).
#include "voip/engine/audio_device/AudioDeviceModule.h"
#include "voip/engine/audio_device/AudioDevicePulse.h"
#include "voip/engine/voice/VoiceChannel.h"
#include "voip/engine/voice_engine/VoiceEngine.h"
#include "tests/voip/engine/PrivatePulse.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

using namespace webrtc;

namespace {

// Keeps the engine's callbacks as pairs of code and value for the test thread to poll through Has.
// The mutex guards the list because events can arrive while the test is waiting.
struct Events : VoiceEngineObserver {
    std::mutex mutex;
    std::vector<std::pair<int, float>> seen;
    void CallbackOnError(int, int code, void* data) override
    {
        // The code decides what data points to: a float for 7001 and 7002, a bool for 7003 and
        // 7004. For other codes data is not read and the value is stored as 0.
        float value = 0;
        if (code == 7001 || code == 7002)
            value = *static_cast<float*>(data);
        else if (code == 7003 || code == 7004)
            value = *static_cast<bool*>(data);
        std::lock_guard lock(mutex);
        seen.emplace_back(code, value);
    }
    // A negative value, the default, matches on the code alone. Otherwise 0.01 of tolerance
    // absorbs rounding of the volume, so 0.495 would still count as 0.5.
    bool Has(int code, float value = -1)
    {
        std::lock_guard lock(mutex);
        for (const auto& [c, v] : seen)
            if (c == code && (value < 0 || std::abs(v - value) < 0.01f))
                return true;
        return false;
    }
};

// Counts outgoing RTP and discards it. Returning the full length reports the packet as sent, and
// the counter is atomic because the test polls it while the streams run.
struct Counter : Transport {
    std::atomic<int> rtp{0};
    int SendPacket(int, const void*, int length) override
    {
        ++rtp;
        return length;
    }
    int SendRTCPPacket(int, const void*, int length) override { return length; }
};

TEST_F(PrivatePulse, DevicesVolumesMutesStreamsAndALostServer)
{
    VoiceEngine* engine = VoiceEngine::Create();
    VoEBase* base = VoEBase::GetInterface(engine);
    VoEHardware* hardware = VoEHardware::GetInterface(engine);
    VoEVolumeControl* volume = VoEVolumeControl::GetInterface(engine);
    VoENetwork* network = VoENetwork::GetInterface(engine);
    Events events;
    Counter counter;
    ASSERT_EQ(base->Init(), 0);
    base->RegisterVoiceEngineObserver(events);

    for (const bool recording : {true, false}) {
        SCOPED_TRACE(recording ? "sources" : "sinks");
        const std::vector<std::string> expected = Names(recording ? "sources" : "sinks");
        int count = -1;
        ASSERT_EQ(recording ? hardware->GetNumOfRecordingDevices(count) : hardware->GetNumOfPlayoutDevices(count),
                  0);
        // The guid is the server's own name for the device, so the list must equal pactl's in
        // content and in order, monitors left out.
        std::vector<std::string> ids;
        for (int i = 0; i < count; ++i) {
            char name[VoEHardware::kMaxNameSize], guid[VoEHardware::kMaxNameSize];
            ASSERT_EQ(recording ? hardware->GetRecordingDeviceName(i, name, guid)
                                : hardware->GetPlayoutDeviceName(i, name, guid),
                      0);
            ids.push_back(guid);
        }
        EXPECT_EQ(ids, expected);
    }
    char name[VoEHardware::kMaxNameSize], guid[VoEHardware::kMaxNameSize];
    ASSERT_EQ(hardware->GetPlayoutDeviceName(0, name, guid), 0);
    // The readable name is the description given to the null sink when the daemon was started, not
    // its id zz_sink.
    EXPECT_STREQ(name, "Test-Sink");

    // Changes made by others arrive as events with their values.
    Pactl("set-sink-volume zz_sink 50%");
    EXPECT_TRUE(WaitForPulse([&] { return events.Has(7002, 0.5f); }));
    Pactl("set-sink-mute zz_sink 1");
    EXPECT_TRUE(WaitForPulse([&] { return events.Has(7004, 1); }));
    Pactl("set-source-volume zz_source 25%");
    EXPECT_TRUE(WaitForPulse([&] { return events.Has(7001, 0.25f); }));
    bool muted = false;
    EXPECT_EQ(volume->GetSystemOutputMute(muted), 0);
    EXPECT_TRUE(muted);
    // The engine's scale ends at 255, which must read back unchanged and show up at the server as
    // 100%.
    EXPECT_EQ(volume->SetSpeakerVolume(255), 0);
    unsigned level = 0;
    EXPECT_EQ(volume->GetSpeakerVolume(level), 0);
    EXPECT_EQ(level, 255u);
    EXPECT_NE(Pactl("get-sink-volume zz_sink").find("100%"), std::string::npos);

    // Both streams run in real time against the null devices.
    const int ch = base->CreateChannel();
    ASSERT_EQ(network->RegisterExternalTransport(ch, counter), 0);
    ASSERT_EQ(base->StartPlayout(ch), 0);
    ASSERT_EQ(base->StartSend(ch), 0);
    EXPECT_TRUE(WaitForPulse([&] { return counter.rtp.load() >= 10; }));  // 200 ms captured and sent

    // A suspended sink stops the data and its return brings it back.
    Pactl("suspend-sink zz_sink 1");
    EXPECT_TRUE(WaitForPulse([&] { return events.Has(kVeNoData); }));
    Pactl("suspend-sink zz_sink 0");
    EXPECT_TRUE(WaitForPulse([&] { return events.Has(kVeDataAgain); }));

    // A server that goes away fails both streams.
    {
        // The suspended sink has already left a kVeNoData in the list. Without clearing it, the
        // wait after StopServer would succeed at once and prove nothing.
        std::lock_guard lock(events.mutex);
        events.seen.clear();
    }
    StopServer();
    EXPECT_TRUE(WaitForPulse([&] { return events.Has(kVeNoData); }));
    EXPECT_TRUE(WaitForPulse([&] { return events.Has(kVeRuntimePlayError) && events.Has(kVeRuntimeRecordingError); }));
    base->Terminate();
    // Each interface fetched above is released before Delete, which is then expected to report
    // success.
    network->Release();
    volume->Release();
    hardware->Release();
    base->Release();
    EXPECT_TRUE(VoiceEngine::Delete(engine));
}

TEST(PulseDevice, WithoutAServerInitSucceedsWithNoDevices)
{
    // No socket exists at this path, so the connection has to fail. Init still returns 0 and the
    // device lists are empty; the failure shows only when playout or a volume is asked for.
    const std::string nowhere = "unix:/nonexistent/zz_no_pulse_" + std::to_string(getpid());
    auto device = CreateAudioDevicePulse(nowhere.c_str());
    ASSERT_EQ(device->Init(), 0);
    EXPECT_EQ(device->PlayoutDevices(), 0);
    EXPECT_EQ(device->RecordingDevices(), 0);
    EXPECT_EQ(device->StartPlayout(), -1);
    uint32_t volume = 0;
    EXPECT_EQ(device->SpeakerVolume(volume), -1);
}

}  // namespace
