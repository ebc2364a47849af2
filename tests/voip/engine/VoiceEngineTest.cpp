/*
 * Drives the voice engine end to end, mostly by looping one channel's packets into a second
 * channel of the same engine and measuring the sound that results. A typical test writes a WAV
 * file as the microphone, joins two channels through Link, waits for a count of packets or frames,
 * and then checks tone power or levels. Engine threads call into the links, observers, sinks and
 * processors, so these are declared before the Engine and destroyed after it. Recordings are read
 * back only after the engine's scope has ended. Two further tests cover reference counts, argument
 * checks and error codes without running audio.
 */
#include "voip/engine/audio_device/AudioDeviceDummy.h"
#include "voip/engine/voice/VoiceChannel.h"
#include "voip/engine/voice_engine/AudioFrame.h"
#include "voip/engine/voice_engine/FindVoiceCodec.h"
#include "voip/engine/voice_engine/VoiceEngine.h"
#include "voip/engine/wav/WavFile.h"

#include "tests/voip/engine/DumpReader.h"
#include "tests/voip/engine/TempPath.h"
#include "tests/voip/engine/ToneCheck.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace webrtc;
namespace audioproc = webrtc::audioproc;

namespace {

// Writes 16-bit PCM with a peak of 10000, about -10 dBFS. A failed ASSERT returns from this helper
// only, so the calling test carries on and fails later, where it uses the file.
void WriteTone(const std::string& path, int rate, double hz, double seconds, int channels = 1)
{
    auto writer = WavWriter::Create();
    writer->SetSampleRate(rate);
    writer->SetChannels(channels);
    writer->SetBitsPerSample(16);
    ASSERT_EQ(writer->Open(path.c_str()), 0);
    // The length is cut to whole frames before it is multiplied by the channels: 16000 Hz for 0.01
    // s in mono gives 160 samples, 44100 Hz for 1 s in stereo gives 88200.
    std::vector<int16_t> samples(size_t(rate * seconds) * size_t(channels));
    // Samples are interleaved, and i / channels is the frame number. In stereo, samples 0 and 1
    // both belong to frame 0, so left and right carry the same tone at the right pitch.
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = int16_t(10000 * std::sin(2 * M_PI * hz * double(i / size_t(channels)) / rate));
    ASSERT_TRUE(writer->Write(samples.data(), int(samples.size() * sizeof(int16_t))));
    writer->Close();
}

// Polls every 10 ms for up to about ms milliseconds and returns as soon as the condition holds.
// The condition runs several times, so its side effects, such as filling a captured variable, must
// bear repeating.
template <class T>
bool WaitFor(T condition, int ms = 3000)
{
    for (int i = 0; i < ms / 10 && !condition(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Asked once more after the loop, so that a condition which came true during the last sleep
    // still counts.
    return condition();
}

// The engine with every sub-interface, released in the destructor.
struct Engine {
    // Members are initialized in the order of declaration, so the engine must stay first: the
    // interfaces below are taken from it.
    VoiceEngine* engine = VoiceEngine::Create();
    VoEBase* base = VoEBase::GetInterface(engine);
    VoEHardware* hardware = VoEHardware::GetInterface(engine);
    VoEVolumeControl* volume = VoEVolumeControl::GetInterface(engine);
    VoENetwork* network = VoENetwork::GetInterface(engine);
    VoECodec* codec = VoECodec::GetInterface(engine);
    VoERTP_RTCP* rtp = VoERTP_RTCP::GetInterface(engine);
    VoEDtmf* dtmf = VoEDtmf::GetInterface(engine);
    VoEVideoSync* sync = VoEVideoSync::GetInterface(engine);
    VoEFrameSource* frames = VoEFrameSource::GetInterface(engine);
    VoEExternalMedia* media = VoEExternalMedia::GetInterface(engine);
    VoEAudioProcessing* apm = VoEAudioProcessing::GetInterface(engine);
    ~Engine()
    {
        // Terminate goes through base, so it has to come before base gives up its reference.
        base->Terminate();
        // One reference was taken per interface, so one Release brings each count to 0. Delete
        // refuses an engine that is still referenced, which makes a forgotten interface show up
        // here as a failure.
        for (int left : {base->Release(), hardware->Release(), volume->Release(), network->Release(),
                         codec->Release(), rtp->Release(), dtmf->Release(), sync->Release(), frames->Release(),
                         media->Release(), apm->Release()})
            EXPECT_EQ(left, 0);
        EXPECT_TRUE(VoiceEngine::Delete(engine));
    }
};

// Hands what one channel sends straight to another channel of the engine.
// Declared before the engine: its threads may send until the engine is gone.
struct Link : Transport {
    // Both fields must be set before the channel starts sending, as the callbacks use them without
    // a check.
    VoENetwork* network = nullptr;
    int to = -1;
    // Counted before delivery, so packets that the receiving channel refuses are included. Tests
    // use rtp as a clock: 30 packets of 20 ms stand for 0.6 s of sent audio.
    std::atomic<int> rtp{0}, rtcp{0};
    int SendPacket(int, const void* data, int length) override
    {
        ++rtp;
        return network->ReceivedPacket(to, data, size_t(length)) == 0 ? length : -1;
    }
    // RTCP enters the other channel through the same ReceivedPacket call as RTP; only the counter
    // differs.
    int SendRTCPPacket(int, const void* data, int length) override
    {
        ++rtcp;
        return network->ReceivedPacket(to, data, size_t(length)) == 0 ? length : -1;
    }
};

// The file device with both files and two channels, A sending to B; the
// caller starts them.
void SetUpFileLoop(Engine& e, const std::string& mic, const std::string& speaker, Link& aToB, int& a, int& b)
{
    // The order matters: the layer can be chosen only before Init, while the files can be set only
    // after it.
    ASSERT_EQ(e.hardware->SetAudioDeviceLayer(VoEHardware::kFileAudioLayer), 0);
    ASSERT_EQ(e.base->Init(), 0);
    ASSERT_EQ(e.base->SetMicrophoneFile(mic.c_str()), 0);
    ASSERT_EQ(e.base->SetSpeakerFile(speaker.c_str()), 0);
    a = e.base->CreateChannel();
    b = e.base->CreateChannel();
    aToB.network = e.network;
    // The link gets its target before it is registered, so no packet can leave through it without
    // one.
    aToB.to = b;
    ASSERT_EQ(e.network->RegisterExternalTransport(a, aToB), 0);
    // B has to be receiving before A sends, because ReceivedPacket fails on a channel that isn't.
    // If an ASSERT above fails, the caller goes on with a and b possibly still at their initial
    // -1.
    ASSERT_EQ(e.base->StartReceive(b), 0);
}

// Records what the engine reports so that the test thread can look at it later. The mutex guards
// the three lists, since the callbacks come in on engine threads.
struct Observer : VoiceEngineObserver, VoERTCPObserver, VoETelephoneEventObserver {
    std::mutex mutex;
    std::vector<std::pair<int, float>> events;
    std::vector<std::vector<uint8_t>> apps;
    std::vector<std::pair<int, bool>> tones;
    void CallbackOnError(int channel, int code, void* data) override
    {
        // The events these tests cause belong to the engine as a whole, and they carry -1 in place
        // of a channel number.
        EXPECT_EQ(channel, -1);
        float value = 0;
        // The code decides what data points to: a float for 7001 and 7002, a bool for 7003 and
        // 7004. Other codes are recorded with the value 0 and their data is left unread.
        if (code == 7001 || code == 7002)
            value = *static_cast<float*>(data);
        else if (code == 7003 || code == 7004)
            value = *static_cast<bool*>(data) ? 1 : 0;
        std::lock_guard lock(mutex);
        events.emplace_back(code, value);
    }
    void OnApplicationDataReceived(int, uint8_t subType, uint32_t name, const uint8_t* data,
                                   uint16_t length) override
    {
        std::lock_guard lock(mutex);
        // Packs one packet into one byte list: the payload, then the subtype, then the lowest byte
        // of the name. One comparison can then check all three.
        apps.emplace_back(data, data + length);
        apps.back().push_back(subType);
        apps.back().push_back(uint8_t(name));
    }
    void OnReceivedTelephoneEvent(int, int event, bool end) override
    {
        std::lock_guard lock(mutex);
        tones.emplace_back(event, end);
    }
    // Takes the lock itself, so it must not be called while the mutex is held; std::mutex can't be
    // locked twice by one thread. The same goes for Has.
    template <class T>
    size_t Count(const std::vector<T>& list)
    {
        std::lock_guard lock(mutex);
        return list.size();
    }
    bool Has(int code, float value)
    {
        std::lock_guard lock(mutex);
        // Looks through the whole history, so the order of events and repeats don't matter. The
        // tolerance of 0.01 absorbs float rounding, as in 128 / 255 = 0.502.
        for (const auto& [c, v] : events)
            if (c == code && std::abs(v - value) < 0.01f)
                return true;
        return false;
    }
};

struct CountingSink : AudioFrameSink {
    std::atomic<int> frames{0};
    std::atomic<int> rate{0};
    void OnAudioFrame(const AudioFrame& frame) override
    {
        // The rate is stored before the counter goes up, so a reader that sees a nonzero count
        // also finds a rate.
        rate = frame.sampleRateHz;
        ++frames;
    }
};

TEST(VoiceEngine, InterfacesAreCountedAndCallsBeforeInitFail)
{
    VoiceEngine* none = nullptr;
    EXPECT_EQ(VoEBase::GetInterface(none), nullptr);
    VoiceEngine* engine = VoiceEngine::Create();
    VoEBase* base = VoEBase::GetInterface(engine);
    VoEFrameSource* frames = VoEFrameSource::GetInterface(engine);
    VoEHardware* hardware = VoEHardware::GetInterface(engine);
    // A refused Delete must leave the engine and the pointer intact, as the rest of the test goes
    // on using both.
    EXPECT_FALSE(VoiceEngine::Delete(engine));  // still referenced
    ASSERT_NE(engine, nullptr);

    EXPECT_EQ(base->CreateChannel(), -1);
    EXPECT_EQ(base->LastError(), kVeNotInitialized);
    EXPECT_EQ(base->SetMicrophoneFile("x.wav"), -1);
    // Before Init this call reports its own code, 8026, where CreateChannel reports
    // kVeNotInitialized.
    EXPECT_EQ(frames->ConnectFrameSink(kOutputMixerSource, nullptr), -1);
    EXPECT_EQ(base->LastError(), 8026);
    EXPECT_EQ(hardware->SetAudioDeviceLayer(6), -1);
    ASSERT_EQ(hardware->SetAudioDeviceLayer(VoEHardware::kFileAudioLayer), 0);
    ASSERT_EQ(base->Init(), 0);
    EXPECT_EQ(hardware->SetAudioDeviceLayer(0), -1);  // only before Init
    EXPECT_EQ(frames->ConnectFrameSink(2, nullptr), 0);  // the video engine's type
    EXPECT_EQ(frames->ConnectFrameSink(5, nullptr), -1);
    EXPECT_EQ(base->LastError(), 8005);
    EXPECT_EQ(base->DeleteChannel(3), -1);
    EXPECT_EQ(base->LastError(), kVeChannelNotValid);

    EXPECT_EQ(frames->Release(), 0);
    // One Release more than was taken returns -1 and doesn't disturb the other interfaces. The
    // error is read through base, which is therefore released last.
    EXPECT_EQ(frames->Release(), -1);
    EXPECT_EQ(base->LastError(), 9016);
    EXPECT_EQ(hardware->Release(), 0);
    EXPECT_EQ(base->Release(), 0);
    EXPECT_TRUE(VoiceEngine::Delete(engine));
    // Delete takes the pointer by reference and clears it on success.
    EXPECT_EQ(engine, nullptr);
}

TEST(VoiceEngine, ChannelArgumentsAreChecked)
{
    Engine e;
    ASSERT_EQ(e.hardware->SetAudioDeviceLayer(5), 0);
    ASSERT_EQ(e.base->Init(), 0);
    const int ch = e.base->CreateChannel();
    ASSERT_GE(ch, 0);
    // The check happens when sending starts: a channel can exist and be configured without a
    // transport.
    EXPECT_EQ(e.base->StartSend(ch), -1);  // no transport yet
    EXPECT_EQ(e.base->LastError(), kVeNoTransport);

    CodecInst codec;
#ifdef ZZ_WITH_G729
    ASSERT_EQ(e.codec->NumOfCodecs(), 6);
#else
    ASSERT_EQ(e.codec->NumOfCodecs(), 5);
#endif
    ASSERT_EQ(e.codec->GetCodec(1, codec), 0);
    EXPECT_STREQ(codec.plname, "PCMA");
    EXPECT_EQ(codec.pltype, 8);
    EXPECT_EQ(codec.pacsize, 160);
    // One SetSendCodec call and its expected result. Here plfreq is the sampling rate and pacsize
    // counts samples at that rate: speex at 8000 Hz has 160 per 20 ms, so 320 fits two frames and
    // 240 would be one and a half.
    struct Case {
        int type;
        const char* name;
        int pacsize;
        int result;
        int plfreq = 8000;
    } cases[] = {{98, "speex", 320, 0}, {98, "speex", 240, -1},  // whole 20 ms frames only
                 {97, "speex", 640, 0, 16000}, {97, "speex", 480, -1, 16000}, {97, "speex", 320, -1},
                 {9, "G722", 160, 0, 16000}, {9, "G722", 960, 0, 16000}, {9, "G722", 1120, -1, 16000},
                 {9, "G722", 160, -1},  // told by its 16 kHz sampling, not its 8000 RTP clock
                 {0, "pcmu", 240, 0}, {8, "PCMA", 80, 0}, {8, "PCMU", 160, -1}, {0, "PCMU", 100, -1},
                 {0, "PCMU", 560, -1}, {103, "ISAC", 480, -1}};
    // The cases run in order on one channel, and their order counts for the check after the loop.
    // They also show that codec names match in either case ("pcmu"), that name and payload type
    // must agree (8 with PCMU fails), and that G722 goes up to 960 samples, 60 ms at 16 kHz, but
    // not to 1120.
    for (const Case& c : cases) {
        CodecInst inst;
        inst.pltype = c.type;
        std::strcpy(inst.plname, c.name);
        inst.plfreq = c.plfreq;
        inst.pacsize = c.pacsize;
        EXPECT_EQ(e.codec->SetSendCodec(ch, inst), c.result) << c.name << " " << c.pacsize;
    }
    // PCMA with 80 samples was the last case accepted. The four refused after it must have left
    // the send codec as it was.
    ASSERT_EQ(e.codec->GetSendCodec(ch, codec), 0);
    EXPECT_EQ(codec.pltype, 8);
    EXPECT_EQ(codec.pacsize, 80);

    // Call-signalling names: the ones the engine codes map to its codecs,
    // the others fail so that negotiation falls back.
    struct Name {
        const char* name;
        const char* payload;  // nullptr: not offered
        int plfreq = 8000;
    };
    const bool g729 =
#ifdef ZZ_WITH_G729
        true;
#else
        false;
#endif
    for (const Name& n : {Name{"pcmu", "PCMU"}, Name{"pcma", "PCMA"}, Name{"g729", g729 ? "G729" : nullptr},
                          Name{"speex", "speex"}, Name{"speex-wb", "speex", 16000}, Name{"g722", "G722", 16000},
                          Name{"isac", nullptr}, Name{"isac-uwb", nullptr}, Name{"ilbc", nullptr},
                          Name{"PCMU", nullptr}, Name{"opus", nullptr}}) {
        // Names the entry in failure messages, since the expectations below are shared by the
        // whole list.
        SCOPED_TRACE(n.name);
        CodecInst found;
        // Unlike SetSendCodec, this lookup is case sensitive: "pcmu" is found and "PCMU" is not.
        ASSERT_EQ(voip::FindVoiceCodec(e.engine, n.name, found), n.payload != nullptr);
        if (n.payload) {
            EXPECT_STREQ(found.plname, n.payload);
            EXPECT_EQ(found.plfreq, n.plfreq);
            // What the lookup returns must be usable as it stands, so it goes straight into the
            // channel and is read back.
            EXPECT_EQ(e.codec->SetSendCodec(ch, found), 0);
            ASSERT_EQ(e.codec->GetSendCodec(ch, codec), 0);
            EXPECT_STREQ(codec.plname, n.payload);
            EXPECT_EQ(codec.plfreq, n.plfreq);
            // A fiftieth of a second, so one 20 ms packet: 160 samples at 8000 Hz, 320 at 16000
            // Hz.
            EXPECT_EQ(codec.pacsize, n.plfreq / 50);
        }
    }
    // The send codec is G722 by now, the last name in the list that was offered, so an iSAC
    // setting has nothing to apply to.
    EXPECT_EQ(e.codec->SetISACInitTargetRate(ch, 32000), -1);

    // Processing settings are kept as given; mode 0 leaves the mode alone.
    EXPECT_EQ(e.apm->SetEcStatus(true, kEcAec), 0);
    EXPECT_EQ(e.apm->SetAgcStatus(true, kAgcAdaptiveAnalog), 0);
    EXPECT_EQ(e.apm->SetNsStatus(true, kNsHighSuppression), 0);
    EXPECT_EQ(e.apm->SetNsStatus(false, kNsUnchanged), 0);
    bool on = false;
    EcModes ec;
    AgcModes agc;
    NsModes ns;
    EXPECT_EQ(e.apm->GetEcStatus(on, ec), 0);
    EXPECT_TRUE(on);
    EXPECT_EQ(ec, kEcAec);
    EXPECT_EQ(e.apm->GetAgcStatus(on, agc), 0);
    EXPECT_EQ(agc, kAgcAdaptiveAnalog);
    // Switching off with kNsUnchanged must clear only the on flag; the high suppression set before
    // it is still reported.
    EXPECT_EQ(e.apm->GetNsStatus(on, ns), 0);
    EXPECT_FALSE(on);
    EXPECT_EQ(ns, kNsHighSuppression);

    EXPECT_EQ(e.dtmf->SetSendTelephoneEventPayloadType(ch, 80), -1);  // RTCP's range
    EXPECT_EQ(e.dtmf->SetSendTelephoneEventPayloadType(ch, 101), 0);
    EXPECT_EQ(e.dtmf->SendTelephoneEvent(ch, 1), -1);  // not sending
    // DTMF events run from 0 to 15, so 16 is the first value out of range.
    EXPECT_EQ(e.dtmf->PlayDtmfTone(16), -1);
    // One above the accepted range, which ends at 10000 ms.
    EXPECT_EQ(e.sync->SetMinimumPlayoutDelay(ch, 10001), -1);
    // RTCP is built from 32-bit words, so APP data has to come in multiples of 4 bytes; 6 is not
    // one.
    EXPECT_EQ(e.rtp->SendApplicationDefinedRTCPPacket(ch, 1, 0, "abcdef", 6), -1);
    EXPECT_EQ(e.network->ReceivedPacket(ch, "x", 1), -1);  // not receiving
    RtpRtcp* module = nullptr;
    EXPECT_EQ(e.sync->GetRtpRtcp(ch, module), 0);
    EXPECT_NE(module, nullptr);
    EXPECT_EQ(e.base->DeleteChannel(ch), 0);
    // The module belongs to the channel, so once the channel is deleted the lookup fails. The
    // pointer fetched earlier must not be used from here on.
    EXPECT_EQ(e.sync->GetRtpRtcp(ch, module), -1);
}

// Two channels of one engine over the file device: A speaks the microphone
// file, B plays into the speaker file; telephone events, APP packets, frame
// sinks, device events and the delay estimate on the way.
TEST(VoiceEngine, TwoChannelsTalkThroughTheFileDevice)
{
    const std::string mic = TempPath("engine_mic.wav"), speaker = TempPath("engine_speaker.wav");
    WriteTone(mic, 16000, 1000, 3);
    {
        // What the engine calls outlives it: its threads run until it is gone.
        Observer observer;
        Link aToB, bToA;
        CountingSink played, captured;
        Engine e;
        ASSERT_EQ(e.hardware->SetAudioDeviceLayer(VoEHardware::kFileAudioLayer), 0);
        ASSERT_EQ(e.base->Init(), 0);
        ASSERT_EQ(e.base->SetMicrophoneFile(mic.c_str()), 0);
        ASSERT_EQ(e.base->SetSpeakerFile(speaker.c_str()), 0);
        e.base->RegisterVoiceEngineObserver(observer);

        int count = 0;
        char name[128], guid[128];
        ASSERT_EQ(e.hardware->GetNumOfRecordingDevices(count), 0);
        EXPECT_EQ(count, 1);
        ASSERT_EQ(e.hardware->GetRecordingDeviceName(0, name, guid), 0);
        // With the file device, the path of the microphone file serves as the device's guid.
        EXPECT_EQ(std::string(guid), mic);
        // The file device has one entry per direction, so index 1 is already past the end.
        EXPECT_EQ(e.hardware->GetPlayoutDeviceName(1, name, guid), -1);
        bool loud = true;
        EXPECT_EQ(e.hardware->SetLoudspeakerStatus(true), 0);
        EXPECT_EQ(e.hardware->GetLoudspeakerStatus(loud), 0);
        EXPECT_TRUE(loud);

        const int a = e.base->CreateChannel(), b = e.base->CreateChannel();
        ASSERT_GE(a, 0);
        ASSERT_GE(b, 0);
        aToB.network = bToA.network = e.network;
        aToB.to = b;
        bToA.to = a;
        ASSERT_EQ(e.network->RegisterExternalTransport(a, aToB), 0);
        ASSERT_EQ(e.network->RegisterExternalTransport(b, bToA), 0);
        // RTCP is switched on in both directions and both channels receive, so that reports can
        // flow back from B to A as well.
        for (int ch : {a, b}) {
            ASSERT_EQ(e.rtp->SetRTCPStatus(ch, true), 0);
            ASSERT_EQ(e.base->StartReceive(ch), 0);
        }
        ASSERT_EQ(e.rtp->RegisterRTCPObserver(b, observer), 0);
        ASSERT_EQ(e.dtmf->RegisterTelephoneEventObserver(b, observer), 0);
        ASSERT_EQ(e.frames->ConnectFrameSink(kOutputMixerSource, &played), 0);
        ASSERT_EQ(e.frames->ConnectFrameSink(kTransmitMixerSource, &captured), 0);
        // B plays before A sends, so the beginning of the tone isn't lost to a channel that is
        // still idle.
        ASSERT_EQ(e.base->StartPlayout(b), 0);
        ASSERT_EQ(e.base->StartSend(a), 0);

        ASSERT_TRUE(WaitFor([&] { return aToB.rtp.load() >= 40; }));  // 0.8 s of 20 ms packets
        EXPECT_EQ(e.volume->SetSpeakerVolume(128), 0);
        EXPECT_EQ(e.volume->SetSystemOutputMute(false), 0);  // unchanged: no event
        unsigned level = 0;
        EXPECT_EQ(e.volume->GetSpeechInputLevel(level), 0);
        EXPECT_GE(level, 7u);  // a tone at -10 dBFS
        // The jitter buffer lengthens in quiet passages: silence lets the
        // minimum delay take hold.
        EXPECT_EQ(e.sync->SetMinimumPlayoutDelay(b, 200), 0);
        EXPECT_EQ(e.volume->SetSystemInputMute(true), 0);
        // Setting the speaker volume to 128 of 255 arrives as event 7002 with 0.502, and muting
        // the input as 7003 with 1. Events come from another thread, hence the wait.
        EXPECT_TRUE(WaitFor([&] { return observer.Has(7002, 128 / 255.f) && observer.Has(7003, 1); }));
        // Checked after the wait, when an event from the earlier output mute call would have had
        // time to arrive.
        EXPECT_FALSE(observer.Has(7004, 0));
        unsigned volume = 0;
        EXPECT_EQ(e.volume->GetSpeakerVolume(volume), 0);
        EXPECT_EQ(volume, 128u);
        int delay = 0;
        // delay is compared only when the call succeeded. The bound of 150 leaves room below the
        // 200 ms asked for, as the buffer grows gradually.
        EXPECT_TRUE(WaitFor([&] { return e.sync->GetDelayEstimate(b, delay) == 0 && delay >= 150; }));
        EXPECT_EQ(e.volume->SetSystemInputMute(false), 0);

        ASSERT_EQ(e.dtmf->SendTelephoneEvent(a, 5, true, 160, 10), 0);
        // One telephone event gives two callbacks, one at its start and one at its end.
        EXPECT_TRUE(WaitFor([&] { return observer.Count(observer.tones) >= 2; }));
        // On a little-endian machine these bytes lie in memory as 1, 2, 3, 4, the order in which
        // they must arrive.
        const uint32_t data = 0x04030201;
        ASSERT_EQ(e.rtp->SendApplicationDefinedRTCPPacket(a, 3, 0x41424344, reinterpret_cast<const char*>(&data), 4),
                  0);
        EXPECT_TRUE(WaitFor([&] { return observer.Count(observer.apps) == 1; }));

        unsigned ssrcA = 0, remoteOfB = 0;
        e.rtp->GetLocalSSRC(a, ssrcA);
        e.rtp->GetRemoteSSRC(b, remoteOfB);
        EXPECT_EQ(ssrcA, remoteOfB);
        EXPECT_GT(played.frames.load(), 50);
        // The output mix runs at the channels' 8000 Hz; the conversion to the speaker file's 16000
        // Hz comes after the point where the sink listens.
        EXPECT_EQ(played.rate.load(), 8000);
        EXPECT_GT(captured.frames.load(), 50);
        EXPECT_EQ(e.base->StopSend(a), 0);
        EXPECT_EQ(e.base->StopPlayout(b), 0);
        e.frames->ConnectFrameSink(kOutputMixerSource, nullptr);
        e.frames->ConnectFrameSink(kTransmitMixerSource, nullptr);

        // The engine is still alive here, so the lists need the lock. Being declared last, the
        // lock is released before the engine's destructor runs, which leaves callbacks during
        // shutdown free to take the mutex.
        std::lock_guard lock(observer.mutex);
        ASSERT_EQ(observer.tones.size(), 2u);
        EXPECT_EQ(observer.tones[0], std::make_pair(5, false));
        EXPECT_EQ(observer.tones[1], std::make_pair(5, true));
        ASSERT_EQ(observer.apps.size(), 1u);
        // Four payload bytes, then subtype 3, then 0x44, the lowest byte of the name 0x41424344.
        EXPECT_EQ(observer.apps[0], (std::vector<uint8_t>{1, 2, 3, 4, 3, 0x44}));
    }
    auto reader = WavReader::Create();
    ASSERT_EQ(reader->Open(speaker.c_str()), 0);
    EXPECT_EQ(reader->SampleRate(), 16000);
    std::vector<int16_t> heard(8000);
    // Reading moves the file position on, and the second read overwrites the first. The window
    // checked is 0.25 s to 0.75 s, which ends before the input was muted, at 0.8 s of packets or
    // later.
    ASSERT_EQ(reader->ReadMono(heard.data(), 4000), 4000);  // the first quarter second
    ASSERT_EQ(reader->ReadMono(heard.data(), 8000), 8000);  // the next half: the tone
    // A factor of 100 in power is 20 dB. Comparing with a frequency that isn't in the signal makes
    // the check independent of the absolute level.
    EXPECT_GT(GoertzelPower(heard.data(), heard.size(), 1000, 16000),
              100 * GoertzelPower(heard.data(), heard.size(), 1500, 16000));
    std::filesystem::remove(mic);
    std::filesystem::remove(speaker);
}

// Microphones at other rates and in stereo reach the 8 kHz channels and
// come out of the 16 kHz speaker as the same tone.
TEST(VoiceEngine, MicrophonesAtOtherRatesComeThrough)
{
    const struct {
        int rate;
        int channels;
    } cases[] = {{8000, 1}, {32000, 1}, {44100, 2}, {48000, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        const std::string mic = TempPath("engine_rate_mic.wav"), speaker = TempPath("engine_rate_speaker.wav");
        WriteTone(mic, c.rate, 700, 1, c.channels);
        {
            Link aToB;
            Engine e;
            int a = -1, b = -1;
            SetUpFileLoop(e, mic, speaker, aToB, a, b);
            ASSERT_EQ(e.base->StartPlayout(b), 0);
            ASSERT_EQ(e.base->StartSend(a), 0);
            ASSERT_TRUE(WaitFor([&] { return aToB.rtp.load() >= 30; }));  // 0.6 s
        }
        auto reader = WavReader::Create();
        ASSERT_EQ(reader->Open(speaker.c_str()), 0);
        std::vector<int16_t> heard(4000);
        // 3200 samples are 0.2 s and the next 4000 are 0.25 s, so 0.45 s are needed, less than the
        // 0.6 s waited for.
        ASSERT_EQ(reader->ReadMono(heard.data(), 3200), 3200);  // past the first 200 ms
        ASSERT_EQ(reader->ReadMono(heard.data(), 4000), 4000);
        EXPECT_GT(GoertzelPower(heard.data(), heard.size(), 700, 16000),
                  100 * GoertzelPower(heard.data(), heard.size(), 1100, 16000));
        std::filesystem::remove(mic);
        std::filesystem::remove(speaker);
    }
}

// Counts the frames it is given and, if told to, blanks them in place. It also checks the format:
// 80 samples at 8000 Hz are 10 ms of mono.
struct Processor : VoEMediaProcess {
    // A plain bool, so it has to be set before the processor is registered; from then on engine
    // threads read it.
    bool silence = false;
    // Starts at -2 because -1 is a real value here, the channel number for the mixed streams.
    std::atomic<int> calls{0}, channel{-2};
    void Process(int ch, ProcessingTypes, int16_t* audio, int samples, int rate, bool stereo) override
    {
        EXPECT_EQ(samples, 80);
        EXPECT_EQ(rate, 8000);
        EXPECT_FALSE(stereo);
        if (silence)
            std::fill(audio, audio + samples, int16_t(0));
        channel = ch;
        ++calls;
    }
};

TEST(VoiceEngine, ExternalMediaProcessorsChangeFramesUntilDeregistered)
{
    const std::string mic = TempPath("engine_media_mic.wav"), speaker = TempPath("engine_media_speaker.wav");
    WriteTone(mic, 16000, 1000, 2);
    Link aToB;
    Processor mute, watch;
    Engine e;
    int a = -1, b = -1;
    SetUpFileLoop(e, mic, speaker, aToB, a, b);
    mute.silence = true;
    // The mixed streams are registered under -1. A per-channel type needs an existing channel,
    // which is why 9 is refused below.
    ASSERT_EQ(e.media->RegisterExternalMediaProcessing(-1, kRecordingAllChannelsMixed, mute), 0);
    ASSERT_EQ(e.media->RegisterExternalMediaProcessing(b, kPlaybackPerChannel, watch), 0);
    EXPECT_EQ(e.media->RegisterExternalMediaProcessing(9, kRecordingPerChannel, watch), -1);
    ASSERT_EQ(e.base->StartPlayout(b), 0);
    ASSERT_EQ(e.base->StartSend(a), 0);
    ASSERT_TRUE(WaitFor([&] { return aToB.rtp.load() >= 30; }));
    // out starts at a value other than the expected 0, so a call that wrote nothing would be
    // noticed.
    unsigned in = 0, out = 9;
    e.volume->GetSpeechInputLevel(in);
    e.volume->GetSpeechOutputLevel(b, out);
    EXPECT_GE(in, 7u);   // measured before the processor
    EXPECT_EQ(out, 0u);  // what B plays was silenced on A's side
    EXPECT_EQ(watch.channel.load(), b);
    // 30 packets of 20 ms are about 60 frames of 10 ms, so 50 leaves a margin.
    EXPECT_GT(mute.calls.load(), 50);

    EXPECT_EQ(e.media->DeRegisterExternalMediaProcessing(-1, kRecordingAllChannelsMixed), 0);
    EXPECT_EQ(e.media->DeRegisterExternalMediaProcessing(b, kPlaybackPerChannel), 0);
    // Read right after deregistering: a call that was still running or came later would change the
    // counts. The 100 ms of sleep span about ten frames while both channels are still active.
    const int muted = mute.calls, watched = watch.calls;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(mute.calls.load(), muted);
    EXPECT_EQ(watch.calls.load(), watched);
    // The engine lives until the end of the test here, so it is stopped before its files are
    // removed. Its destructor calls Terminate a second time.
    e.base->Terminate();
    std::filesystem::remove(mic);
    std::filesystem::remove(speaker);
}

// A local DTMF tone is the key's row and column frequency in the output.
TEST(VoiceEngine, PlaysTheKeysToneLocally)
{
    const std::string mic = TempPath("engine_dtmf_mic.wav"), speaker = TempPath("engine_dtmf_speaker.wav");
    // Only 160 samples, since this test never sends; the microphone file just has to exist for the
    // setup.
    WriteTone(mic, 16000, 1000, 0.01);
    {
        Link aToB;
        // The output mix's frames of 10 ms: once 30 went out, the speaker file holds the tone's first 300 ms.
        struct : VoEMediaProcess {
            std::atomic<int> frames{0};
            void Process(int, ProcessingTypes, int16_t*, int, int, bool) override { ++frames; }
        } played;
        Engine e;
        int a = -1, b = -1;
        SetUpFileLoop(e, mic, speaker, aToB, a, b);
        // Registered before playout starts, so the count covers the output from its first frame.
        ASSERT_EQ(e.media->RegisterExternalMediaProcessing(-1, kPlaybackAllChannelsMixed, played), 0);
        ASSERT_EQ(e.base->StartPlayout(b), 0);
        // The tone lasts 400 ms. The wait ends after about 300 ms and the check reads 200 ms, so
        // the samples examined lie within the tone's length.
        ASSERT_EQ(e.dtmf->PlayDtmfTone(11, 400, 6), 0);  // '#'
        ASSERT_TRUE(WaitFor([&] { return played.frames.load() > 30; }));
        ASSERT_EQ(e.media->DeRegisterExternalMediaProcessing(-1, kPlaybackAllChannelsMixed), 0);
    }
    auto reader = WavReader::Create();
    ASSERT_EQ(reader->Open(speaker.c_str()), 0);
    std::vector<int16_t> heard(3200);
    ASSERT_EQ(reader->ReadMono(heard.data(), 3200), 3200);
    const auto power = [&](double hz) { return GoertzelPower(heard.data(), heard.size(), hz, 16000); };
    // '#' is 941 Hz plus 1477 Hz. These are the other six DTMF frequencies, so another key's tone
    // would fail on at least one of them.
    for (double other : {697.0, 770.0, 852.0, 1209.0, 1336.0, 1633.0}) {
        EXPECT_GT(power(941), 100 * power(other)) << other;
        EXPECT_GT(power(1477), 100 * power(other)) << other;
    }
    std::filesystem::remove(mic);
    std::filesystem::remove(speaker);
}

// The far end as the output mix carries it: voiced syllables of 200 ms with
// 100 ms pauses, harmonics of 150 Hz.
struct FarEnd : VoEMediaProcess {
    // Runs on across calls, so the waveform continues from one 10 ms frame to the next without a
    // jump. Time is t / rate, so the rate must not change during the object's life.
    uint32_t t = 0;
    void Process(int, ProcessingTypes, int16_t* audio, int samples, int rate, bool) override
    {
        for (int i = 0; i < samples; ++i, ++t) {
            const double time = double(t) / rate;
            double v = 0;
            // A syllable holds exactly 30 periods of 150 Hz and the whole cycle 45, so the sound
            // starts and stops near a zero crossing, without clicks.
            if (std::fmod(time, 0.3) < 0.2)
                for (int h = 1; h <= 12; ++h)
                    v += std::sin(2 * M_PI * 150 * h * time) / h;
            // Replaces whatever the mix contained. The weights 1 + 1/2 + ... + 1/12 add up to
            // about 3.1, so the peak stays below 8300 and fits 16 bits.
            audio[i] = int16_t(8000 * v / 3);
        }
    }
};

// Level of the whole signal in dB, where 0 is a constant full-scale value. The 1e-12 keeps the
// logarithm finite and puts silence at -120. The input must not be empty, as the sum is divided by
// its size.
double WholeRmsDb(const std::vector<int16_t>& x)
{
    double sum = 0;
    for (int16_t v : x)
        sum += double(v) * v;
    return 10 * std::log10(sum / double(x.size()) / (32768.0 * 32768.0) + 1e-12);
}

// What the speaker plays comes back into the microphone 60 ms later at
// -6 dB. With the echo canceller on, what goes out to the channels falls
// well below what came in, as the debug recording shows frame by frame.
TEST(VoiceEngine, EchoCancellerTakesTheSpeakerOutOfTheMicrophone)
{
    const std::string speaker = TempPath("engine_echo_speaker.wav"), dump = TempPath("engine_echo_dump.bin");
    AudioDeviceDummy device;  // outlives the engine
    // A factor of 0.5 in amplitude is the -6 dB.
    device.SetEchoPath(60, 0.5);
    ASSERT_EQ(device.SetSpeakerFile(speaker.c_str()), 0);
    {
        Link aToB;
        FarEnd far;
        Engine e;
        // The device is passed in directly, so no device layer is chosen. B is never set to
        // receive, which leaves far as the source of what the speaker plays.
        ASSERT_EQ(e.base->Init(&device), 0);
        const int a = e.base->CreateChannel(), b = e.base->CreateChannel();
        aToB.network = e.network;
        aToB.to = b;
        ASSERT_EQ(e.network->RegisterExternalTransport(a, aToB), 0);
        ASSERT_EQ(e.apm->SetEcStatus(true, kEcAec), 0);
        EXPECT_EQ(e.apm->StartDebugRecording(""), -1);
        ASSERT_EQ(e.apm->StartDebugRecording(dump.c_str()), 0);
        ASSERT_EQ(e.media->RegisterExternalMediaProcessing(-1, kPlaybackAllChannelsMixed, far), 0);
        ASSERT_EQ(e.base->StartPlayout(b), 0);
        ASSERT_EQ(e.base->StartSend(a), 0);
        std::this_thread::sleep_for(std::chrono::seconds(5));
        e.base->Terminate();
        EXPECT_EQ(e.apm->StopDebugRecording(), 0);
    }
    std::vector<int16_t> in, out;
    size_t frames = 0;
    for (const DumpRecord& record : ReadDump(dump)) {
        const audioproc::Stream* stream = record.event->stream();
        // The dump also holds events without a stream. They are skipped before counting, so frames
        // advances by 10 ms each.
        if (!stream)
            continue;
        // Of these bytes, 640 are samples: 160 of 2 bytes each for the input and as many for the
        // output.
        EXPECT_EQ(record.length, 664u);  // 10 ms at 16 kHz, mono, both ways
        if (++frames <= 300)
            continue;  // the canceller converges in the first 3 s
        const auto i = Samples(stream->input()), o = Samples(stream->output());
        in.insert(in.end(), i.begin(), i.end());
        out.insert(out.end(), o.begin(), o.end());
    }
    // Five seconds give about 500 frames, of which some 200 remain after the first 300. At least
    // 100, or one second, are required for the levels to mean something.
    ASSERT_GT(in.size(), 16000u);
    std::printf("echo in %.1f dBFS, sent on %.1f dBFS\n", WholeRmsDb(in), WholeRmsDb(out));
    EXPECT_GT(WholeRmsDb(in), -40);  // the echo is there
    // Floor: 15 dB below the raw echo.
    EXPECT_LT(WholeRmsDb(out), WholeRmsDb(in) - 15);
    std::filesystem::remove(speaker);
    std::filesystem::remove(dump);
}

// The adaptive analog gain hears quiet speech and turns the microphone up.
TEST(VoiceEngine, AnalogGainRaisesTheMicrophoneVolumeForQuietSpeech)
{
    const std::string mic = TempPath("engine_agc_mic.wav"), speaker = TempPath("engine_agc_speaker.wav");
    {
        auto writer = WavWriter::Create();
        writer->SetSampleRate(16000);
        writer->SetChannels(1);
        writer->SetBitsPerSample(16);
        ASSERT_EQ(writer->Open(mic.c_str()), 0);
        FarEnd speech;
        std::vector<int16_t> samples(16000 * 6);
        // The generator is called directly here, as one block of 6 s; it ignores the channel and
        // the type.
        speech.Process(0, kRecordingAllChannelsMixed, samples.data(), int(samples.size()), 16000, false);
        for (auto& v : samples)
            v = int16_t(v / 30);  // about -53 dBFS
        ASSERT_TRUE(writer->Write(samples.data(), int(samples.size() * sizeof(int16_t))));
        // The file is finished before the engine opens it as its microphone.
        writer->Close();
    }
    Link aToB;
    Engine e;
    int a = -1, b = -1;
    SetUpFileLoop(e, mic, speaker, aToB, a, b);
    // A known starting point in the middle of the range, so that the gain control has room to turn
    // up.
    ASSERT_EQ(e.volume->SetMicVolume(100), 0);
    ASSERT_EQ(e.apm->SetAgcStatus(true, kAgcAdaptiveAnalog), 0);
    ASSERT_EQ(e.base->StartSend(a), 0);
    unsigned volume = 0;
    // More than 4 steps above the start are asked for, so a tiny change doesn't pass. The 5 s
    // limit stays within the 6 s of speech, and the last volume read is printed on failure.
    EXPECT_TRUE(WaitFor([&] { return e.volume->GetMicVolume(volume) == 0 && volume > 104; }, 5000)) << volume;
    e.base->Terminate();
    std::filesystem::remove(mic);
    std::filesystem::remove(speaker);
}

}  // namespace
