// The voice engine wrapper on the engine's file device: device ids, channels
// bound to a call, the RTCP APP packet, device events and the drop flag.
#include "CoreFixtures.h"

#include "voip/core/VoEWrap.h"
#include "voip/transport/VoIPParams.h"

#include <gtest/gtest.h>

using namespace voip;
using coretest::EventRecorder;
using coretest::PacketRecorder;
using coretest::ParamsFolder;

namespace {

// Runs the voice wrapper without sound hardware. SetUp loads parameters that select the file
// device and only then initialises the wrapper, so the engine comes up on that device. The tests
// feed engine callbacks and packets in by hand and read the outcome from result codes, from the
// recorder that plays the call and from the recorder that observes devices. The parameter folder
// is declared before the wrapper and therefore outlives it.
class VoEWrapTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(LoadVoIPParams(params.FileDevice().c_str()));
        ASSERT_EQ(voice.Init(), 0);
    }

    ParamsFolder params;
    VoEWrap voice;
};

// The fixture has already initialised the wrapper, so this is the second call.
TEST_F(VoEWrapTest, SetUpTwiceIsAWrongState) { EXPECT_EQ(voice.Init(), -4); }

TEST_F(VoEWrapTest, ADeviceWithoutEngineIdIsKnownByItsName)
{
    std::string name, id;
    ASSERT_EQ(voice.GetDeviceName(0, 0, name, id), 0);
    EXPECT_EQ(name, "File microphone");
    // Without an engine id, one is built from "@name=" and the device name, and SetDevice has to
    // accept it back. The speaker has an id of its own, the path of its file.
    EXPECT_EQ(id, "@name=File microphone");
    EXPECT_EQ(voice.SetDevice(0, id), 0);
    ASSERT_EQ(voice.GetDeviceName(1, 0, name, id), 0);
    EXPECT_EQ(id, params.Dir() + "/spk.wav");
    EXPECT_EQ(voice.SetDevice(1, id), 0);
    // An empty id is accepted, whereas an unknown name and the device kind 3 are refused with -2.
    EXPECT_EQ(voice.SetDevice(1, ""), 0);
    EXPECT_EQ(voice.SetDevice(1, "@name=Nothing"), -2);
    EXPECT_EQ(voice.SetDevice(3, ""), -2);
}

TEST_F(VoEWrapTest, AppPacketLayout)
{
    PacketRecorder call;
    int channel = -1;
    ASSERT_EQ(voice.CreateChannel(channel, &call), 0);
    const unsigned char data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    struct Case {
        unsigned length;
        const void* data;
        int result;
    };
    // RTCP data comes in whole 32-bit words, so 6 bytes are refused, as is a null pointer with a
    // length. Only the last case sends, hence the single packet below.
    for (const Case& c : {Case{6, data, -2}, Case{8, nullptr, -2}, Case{8, data, 0}})
        EXPECT_EQ(voice.SendAppDataRTCP(channel, 33, 0x61626364, c.data, c.length), c.result) << c.length;
    ASSERT_EQ(call.packets.size(), 1u);
    const auto& packet = call.packets[0];
    EXPECT_EQ(packet.kind, IExternalTransport::kAudioRtcp);
    EXPECT_EQ(packet.channel, channel);
    // 4 bytes of header, 4 of SSRC, 4 of name and 8 of data.
    ASSERT_EQ(packet.bytes.size(), 20u);
    // Version 2 in the top bits plus a five-bit subtype: of the 33 passed in, the low five bits
    // leave 1, giving 0x80 + 1.
    EXPECT_EQ(packet.bytes[0], 0x81);
    EXPECT_EQ(packet.bytes[1], 204);
    EXPECT_EQ(packet.bytes[2], 0);
    // RTCP counts length in 32-bit words minus one: 20 / 4 - 1 = 4. Type 204 before it is the APP
    // packet.
    EXPECT_EQ(packet.bytes[3], 4);
    // The name's bytes least significant first.
    EXPECT_EQ(std::string(packet.bytes.begin() + 8, packet.bytes.begin() + 12), "dcba");
    EXPECT_EQ(std::vector<unsigned char>(packet.bytes.begin() + 12, packet.bytes.end()),
              std::vector<unsigned char>(data, data + 8));
    EXPECT_EQ(voice.DeleteChannel(channel), 0);
}

TEST_F(VoEWrapTest, ChannelsBelongToTheirCall)
{
    int channel = -1;
    EXPECT_EQ(voice.CreateChannel(channel, nullptr), -2);
    // A refused creation leaves the caller's variable untouched.
    EXPECT_EQ(channel, -1);
    PacketRecorder call;
    ASSERT_EQ(voice.CreateChannel(channel, &call), 0);
    const char rtp[12] = {char(0x80)};
    EXPECT_EQ(voice.SendPacket(channel, rtp, 12), 12);
    call.accept = false;
    EXPECT_EQ(voice.SendRTCPPacket(channel, rtp, 12), -1);
    EXPECT_EQ(voice.SendPacket(channel + 1, rtp, 12), -1);
    // The packet the call refused was still handed to it and counts; the one for the unbound
    // channel did not reach it.
    ASSERT_EQ(call.packets.size(), 2u);
    EXPECT_EQ(call.packets[1].kind, IExternalTransport::kAudioRtcp);
    // The engine reads the bytes "dcba" of a sent 0x61626364 as 0x64636261:
    // the call gets back the name that was sent.
    voice.OnApplicationDataReceived(channel, 3, 0x64636261, nullptr, 0);
    EXPECT_EQ(call.app, (std::vector<std::vector<unsigned>>{{1, unsigned(channel), 3, 0x61626364, 0}}));
    EXPECT_EQ(voice.DeleteChannel(channel), 0);
    EXPECT_EQ(voice.DeleteChannel(channel), -2);
    EXPECT_EQ(voice.SendPacket(channel, rtp, 12), -1);
}

TEST_F(VoEWrapTest, DeviceEventsAndTheDropFlag)
{
    EventRecorder observer;
    voice.SetDeviceObserver(&observer);
    PacketRecorder call;
    int channel = -1;
    ASSERT_EQ(voice.CreateChannel(channel, &call), 0);
    ASSERT_EQ(voice.StartReceive(channel), 0);
    // An RTP header with payload type 0, sequence number 1, timestamp 1 and SSRC 9, followed by
    // four zero bytes of payload.
    const unsigned char rtp[16] = {0x80, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 9};
    float volume = 0.25f;
    bool muted = true;
    struct Case {
        int code;
        void* data;
        const char* line;  // null: nothing forwarded
    };
    // The volume codes point to a float, reported in percent (0.25 gives 25), and the mute codes
    // to a bool. The error codes name the devices in reverse: 10019 is device 1 and 10020 device
    // 0.
    const Case cases[] = {
        {7001, &volume, "volume 0 25"}, {7002, &volume, "volume 1 25"}, {7003, &muted, "mute 0 1"},
        {7004, &muted, "mute 1 1"},     {10019, nullptr, "error 1 -5"}, {10020, nullptr, "error 0 -5"},
        {8062, nullptr, "audio 2 1"},   {8063, nullptr, "audio 2 0"},   {8015, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        voice.CallbackOnError(-1, c.code, c.data);
        const auto lines = observer.Take();
        if (c.line)
            EXPECT_EQ(lines, std::vector<std::string>{c.line}) << c.code;
        else
            EXPECT_TRUE(lines.empty()) << c.code;
    }
    // Between 8062 and 8063 received packets are turned away with -5. The loop above ended with
    // 8063 after 8062, so receiving was open again before this.
    voice.CallbackOnError(-1, 8062, nullptr);
    EXPECT_EQ(voice.ReceivePacket(channel, rtp, sizeof rtp), -5);
    voice.CallbackOnError(-1, 8063, nullptr);
    EXPECT_EQ(voice.ReceivePacket(channel, rtp, sizeof rtp), 0);
    // Clears the lines from the last two events, so the final check sees only what follows the
    // removal of the observer.
    observer.Take();
    voice.SetDeviceObserver(nullptr);
    voice.CallbackOnError(-1, 10019, nullptr);
    EXPECT_TRUE(observer.Take().empty());
}

TEST_F(VoEWrapTest, CodecsByName)
{
    std::vector<webrtc::CodecInst> codecs;
    // The name matches one entry per sampling rate, so both the 8000 and the 16000 Hz variant are
    // returned.
    EXPECT_EQ(voice.GetCodecsByName("SPEEX", codecs), 0);
    ASSERT_EQ(codecs.size(), 2u);
    EXPECT_EQ(codecs[0].plfreq, 8000);
    EXPECT_EQ(codecs[1].plfreq, 16000);
    // A failed lookup returns -1 and keeps the previous contents of the list.
    EXPECT_EQ(voice.GetCodecsByName("opus", codecs), -1);
    EXPECT_EQ(codecs.size(), 2u);
}

// Without Init, each of these calls returns -3, even with arguments that are otherwise usable such
// as a real call object.
TEST(VoEWrapWithoutEngine, EveryOperationIsNotInitialised)
{
    VoEWrap voice;
    int count = 0, channel = 0;
    unsigned volume = 0;
    PacketRecorder call;
    EXPECT_EQ(voice.GetDeviceCount(0, count), -3);
    EXPECT_EQ(voice.SetVolume(1, 3), -3);
    EXPECT_EQ(voice.GetSpeechLevel(0, volume), -3);
    EXPECT_EQ(voice.CreateChannel(channel, &call), -3);
    EXPECT_EQ(voice.SendOobDTMF(0, 1, 101), -3);
}

}  // namespace
