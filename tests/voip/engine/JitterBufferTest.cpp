#include "voip/engine/codecs/AudioCodec.h"
#include "voip/engine/codecs/AudioDecoder.h"
#include "voip/engine/codecs/SpeexCodec.h"
#include "voip/engine/jitter/JitterBuffer.h"

#include "tests/voip/engine/SpeechQuality.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <vector>

using namespace webrtc;

namespace {

constexpr int kRate = 8000;
constexpr int kPacket = 160;  // 20 ms
constexpr uint32_t kFirstTimestamp = 0xFFFFFF00u;  // wraps within the first packets

// Payloads of 16-bit samples as they lie in memory; its concealment, when
// given, makes up codec frames of `concealSamples`.
struct LinearDecoder : AudioDecoder {
    std::function<void(int16_t*, size_t)> conceal;
    size_t concealSamples = 80;
    std::vector<int> decodedFirsts;  // the first sample of each payload decoded
    int SampleRate() const override { return kRate; }
    size_t Duration(const uint8_t*, size_t length) const override { return length / 2; }
    size_t Decode(const uint8_t* payload, size_t length, int16_t* out, size_t capacity) override
    {
        const size_t n = std::min(length / 2, capacity);
        std::memcpy(out, payload, 2 * n);
        decodedFirsts.push_back(n ? out[0] : -1);
        return n;
    }
    size_t Conceal(int16_t* out, size_t capacity) override
    {
        if (!conceal || capacity < concealSamples)
            return 0;
        conceal(out, concealSamples);
        return concealSamples;
    }
};

void Insert(JitterBuffer& jb, LinearDecoder& decoder, uint32_t timestamp, const int16_t* pcm, size_t count,
            int64_t arrivalMs)
{
    jb.InsertPacket(timestamp, reinterpret_cast<const uint8_t*>(pcm), 2 * count, arrivalMs, decoder);
}

// 700 ms of a ramp that names its own position, then 300 ms of silence.
int16_t Signal(int64_t position)
{
    const int64_t inSecond = position % kRate;
    return inSecond < 5600 ? int16_t(1000 + inSecond) : 0;
}

struct Scenario {
    const char* name;
    double ppm = 0;                                   // sender clock against ours
    std::function<int(int)> extraDelayMs = [](int) { return 0; };
    std::set<int> lost;
    int minimumDelayMs = 0;
    int seconds = 2;
};

Scenario Named(const char* name)
{
    Scenario s;
    s.name = name;
    return s;
}

struct Outcome {
    std::vector<int16_t> audio;
    int breaks = 0;  // frames where the ramp does not continue
    int maxDelayEstimateMs = 0;
};

Outcome Simulate(JitterBuffer& jb, const Scenario& s)
{
    LinearDecoder decoder;
    struct Arrival {
        double atMs;
        int index;
    };
    std::vector<Arrival> arrivals;
    const int packets = s.seconds * 50 + 50;
    for (int i = 0; i < packets; ++i)
        if (!s.lost.count(i))
            arrivals.push_back({i * 20.0 / (1 + s.ppm * 1e-6) + 30 + s.extraDelayMs(i), i});
    std::stable_sort(arrivals.begin(), arrivals.end(), [](const Arrival& a, const Arrival& b) { return a.atMs < b.atMs; });

    Outcome o;
    std::vector<int16_t> frame(jb.FrameSamples());
    size_t next = 0;
    for (int ms = 0; ms < s.seconds * 1000; ++ms) {
        for (; next < arrivals.size() && arrivals[next].atMs <= ms; ++next) {
            int16_t pcm[kPacket];
            const int64_t start = int64_t(arrivals[next].index) * kPacket;
            for (int k = 0; k < kPacket; ++k)
                pcm[k] = Signal(start + k);
            Insert(jb, decoder, kFirstTimestamp + uint32_t(start), pcm, kPacket, ms);
        }
        if (ms % 10 == 0) {
            jb.GetAudio(frame.data());
            o.audio.insert(o.audio.end(), frame.begin(), frame.end());
            if (ms > 1000)
                o.maxDelayEstimateMs = std::max(o.maxDelayEstimateMs, jb.DelayEstimateMs());
        }
    }
    for (size_t f = 0; f < o.audio.size(); f += frame.size()) {
        bool broken = false;
        for (size_t k = std::max<size_t>(f, 1); k < f + frame.size(); ++k)
            broken |= o.audio[k - 1] >= 1000 && o.audio[k] >= 1000 && o.audio[k] != o.audio[k - 1] + 1;
        o.breaks += broken;
    }
    return o;
}

TEST(JitterBuffer, NetworkScenarios)
{
    struct Case {
        Scenario s;
        int concealedLow, concealedHigh;
        int late;
        int minDropped, minAdded;
        int maxBreaks;       // -1: not checked
        int delayLow, delayHigh;
    };
    std::vector<Case> cases;
    cases.push_back({Named("steady"), 0, 0, 0, 0, 0, 0, 20, 50});
    {
        Scenario s = Named("reordered pair");
        // Every tenth packet comes after the next one; only the first, before
        // the delay has learnt of it, may be missed.
        s.extraDelayMs = [](int i) { return i % 10 == 5 ? 25 : 0; };
        s.seconds = 4;
        cases.push_back({s, 0, 2, 0, 0, 0, 4, 20, 80});
    }
    {
        Scenario s = Named("loss burst");
        s.lost = {10, 11, 12};
        cases.push_back({s, 6, 6, 0, 0, 0, -1, 20, 50});
    }
    {
        Scenario s = Named("one late packet");
        s.extraDelayMs = [](int i) { return i == 20 ? 500 : 0; };
        cases.push_back({s, 2, 2, 1, 0, 0, -1, 20, 50});
    }
    {
        Scenario s = Named("+100 ppm");
        s.ppm = 100;
        s.seconds = 300;
        cases.push_back({s, 0, 0, 0, 1, 0, -1, 20, 60});
    }
    {
        Scenario s = Named("-100 ppm");
        s.ppm = -100;
        s.seconds = 300;
        cases.push_back({s, 0, 0, 0, 0, 1, -1, 10, 50});
    }
    {
        Scenario s = Named("200 ms minimum");
        s.minimumDelayMs = 200;
        cases.push_back({s, 0, 0, 0, 0, 0, 0, 180, 240});
    }
    {
        // Lip sync may hold audio back past the jitter buffer's own ceiling.
        Scenario s = Named("1500 ms minimum");
        s.minimumDelayMs = 1500;
        s.seconds = 4;
        cases.push_back({s, 0, 0, 0, 0, 0, 0, 1450, 1560});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.s.name);
        JitterBuffer jb(kRate);
        jb.SetMinimumDelay(c.s.minimumDelayMs);
        const Outcome o = Simulate(jb, c.s);
        const JitterBufferStats& st = jb.Stats();
        EXPECT_GE(int(st.framesConcealed), c.concealedLow);
        EXPECT_LE(int(st.framesConcealed), c.concealedHigh);
        EXPECT_LE(int(st.packetsLate), c.late);
        EXPECT_GE(int(st.framesDropped), c.minDropped);
        EXPECT_GE(int(st.framesAdded), c.minAdded);
        if (c.maxBreaks >= 0) {
            EXPECT_LE(o.breaks, c.maxBreaks);
        }
        EXPECT_GE(o.maxDelayEstimateMs, c.delayLow);
        EXPECT_LE(o.maxDelayEstimateMs, c.delayHigh);
        EXPECT_GE(jb.TargetDelayMs(), c.s.minimumDelayMs);
    }
}

TEST(JitterBuffer, TargetFollowsArrivalJitter)
{
    Scenario s = Named("jittery");
    s.extraDelayMs = [](int i) { return (i * 37) % 60; };
    s.seconds = 10;
    JitterBuffer jb(kRate);
    const Outcome o = Simulate(jb, s);
    EXPECT_GE(jb.TargetDelayMs(), 60);
    EXPECT_LE(jb.TargetDelayMs(), 120);
    // Only packets before the estimate had seen the spread may come late.
    EXPECT_LE(jb.Stats().packetsLate, 3u);
    EXPECT_GE(o.maxDelayEstimateMs, 50);
}

// Audio known lost (later audio is buffered) is the codec's concealment
// when it has one, else the fading repeat; a buffer run dry waits with the
// fading repeat whatever the codec, whose state is kept for the audio that
// may still come.
TEST(JitterBuffer, ConcealsWithTheCodecElseAFadingRepeat)
{
    // Codec frames of 5, 10 and 20 ms: what is made beyond a 10 ms frame
    // serves the next one.
    for (size_t codecFrame : {size_t(0), size_t(40), size_t(80), size_t(160)}) {
        SCOPED_TRACE(codecFrame);
        JitterBuffer jb(kRate);
        jb.SetMinimumDelay(200);  // the audio after the loss is here when the loss is due
        LinearDecoder decoder;
        int made = 0;
        if (codecFrame) {
            decoder.concealSamples = codecFrame;
            decoder.conceal = [&](int16_t* out, size_t n) {
                ++made;
                std::fill_n(out, n, int16_t(77));
            };
        }
        int16_t pcm[kPacket];
        std::fill_n(pcm, kPacket, int16_t(4000));
        // Packets 3 to 9 are lost (14 frames); after packet 39 the sender
        // falls silent.
        std::vector<std::vector<int16_t>> heard;
        std::vector<int16_t> frame(jb.FrameSamples());
        for (int ms = 0; ms < 1400; ms += 10) {
            const int i = ms / 20;
            if (ms % 20 == 0 && i < 40 && (i < 3 || i >= 10))
                Insert(jb, decoder, uint32_t(i * kPacket), pcm, kPacket, ms);
            jb.GetAudio(frame.data());
            heard.push_back(frame);
        }
        size_t at = 0;
        while (at < heard.size() && heard[at][0] != 4000)
            ++at;
        ASSERT_LT(at + 80, heard.size());
        for (size_t f = at; f < at + 6; ++f)
            ASSERT_EQ(heard[f][0], 4000) << f;
        int previous = 4000;
        auto fades = [&](size_t from, size_t to) {
            previous = 4000;
            for (size_t f = from; f < to; ++f) {
                if (previous > 0)
                    EXPECT_LT(heard[f][0], previous) << f;
                else
                    EXPECT_EQ(heard[f][0], 0) << f;
                previous = heard[f][0];
            }
            EXPECT_EQ(previous, 0);
        };
        if (codecFrame) {
            for (size_t f = at + 6; f < at + 20; ++f) {
                EXPECT_EQ(heard[f][0], 77) << f;
                EXPECT_EQ(heard[f][79], 77) << f;
            }
            EXPECT_EQ(size_t(made), (14 * 80 + codecFrame - 1) / codecFrame);
        } else {
            fades(at + 6, at + 20);
        }
        for (size_t f = at + 20; f < at + 80; ++f)
            ASSERT_EQ(heard[f][0], 4000) << f;
        const int madeBeforeSilence = made;
        fades(at + 80, heard.size());
        EXPECT_EQ(made, madeBeforeSilence);
        EXPECT_EQ(jb.Stats().framesConcealed, 14u + uint32_t(heard.size() - at - 80));
    }
}

// Payloads decode when their audio is due, whatever order they came in, and
// a frame skipped to shorten the delay is decoded all the same.
TEST(JitterBuffer, DecodesInPlayoutOrder)
{
    Scenario s = Named("jittery");
    s.extraDelayMs = [](int i) { return (i * 37) % 60; };
    s.seconds = 10;
    JitterBuffer jb(kRate);
    LinearDecoder decoder;
    std::vector<int16_t> frame(jb.FrameSamples());
    std::vector<std::pair<int, int>> arrivals;  // (ms, packet)
    for (int i = 0; i < s.seconds * 50; ++i)
        arrivals.push_back({i * 20 + 30 + s.extraDelayMs(i), i});
    std::stable_sort(arrivals.begin(), arrivals.end());
    size_t next = 0;
    int reordered = 0, newest = -1;
    for (int ms = 0; ms < s.seconds * 1000; ms += 10) {
        for (; next < arrivals.size() && arrivals[next].first <= ms; ++next) {
            const int i = arrivals[next].second;
            reordered += i < newest;
            newest = std::max(newest, i);
            std::vector<int16_t> pcm(kPacket, int16_t(i));
            Insert(jb, decoder, uint32_t(i * kPacket), pcm.data(), kPacket, ms);
        }
        jb.GetAudio(frame.data());
    }
    EXPECT_GT(reordered, 50);
    ASSERT_GT(decoder.decodedFirsts.size(), 400u);
    EXPECT_TRUE(std::is_sorted(decoder.decodedFirsts.begin(), decoder.decodedFirsts.end()));
    // Every packet that was not late reached the decoder but the few
    // still buffered at the end.
    EXPECT_GE(decoder.decodedFirsts.size() + jb.Stats().packetsLate + 8, next);
}

// The Speex decoder, counting what the jitter buffer asks of it.
struct CountingSpeexDecoder : AudioDecoder {
    std::unique_ptr<AudioDecoder> inner = MakeSpeexAudioDecoder(kRate);
    size_t decodes = 0, concealed = 0;  // payloads decoded, samples made up
    int SampleRate() const override { return kRate; }
    size_t Duration(const uint8_t* payload, size_t length) const override { return inner->Duration(payload, length); }
    size_t Decode(const uint8_t* payload, size_t length, int16_t* out, size_t capacity) override
    {
        ++decodes;
        return inner->Decode(payload, length, out, capacity);
    }
    size_t Conceal(int16_t* out, size_t capacity) override
    {
        const size_t made = inner->Conceal(out, capacity);
        concealed += made;
        return made;
    }
};

// Speex payloads of 20 ms of `signal`, and what decoding them all in order
// gives.
struct SpeexStream {
    std::vector<std::vector<uint8_t>> payloads;
    std::vector<int16_t> decoded;
};

SpeexStream EncodeSpeex(const std::vector<int16_t>& signal)
{
    SpeexStream stream;
    std::unique_ptr<AudioEncoder> encoder = kSpeexCodec.makeEncoder();
    std::unique_ptr<AudioDecoder> decoder = MakeSpeexAudioDecoder(kRate);
    for (size_t at = 0; at + kPacket <= signal.size(); at += kPacket) {
        std::vector<uint8_t>& payload = stream.payloads.emplace_back();
        encoder->Encode(&signal[at], &payload);
        encoder->Encode(&signal[at + kPacket / 2], &payload);
        encoder->FinishPacket(&payload);
        int16_t pcm[kPacket];
        EXPECT_EQ(decoder->Decode(payload.data(), payload.size(), pcm, kPacket), size_t(kPacket));
        stream.decoded.insert(stream.decoded.end(), pcm, pcm + kPacket);
    }
    return stream;
}

// Non-silent 10 ms frames: silent ones say nothing of a coder's state.
std::set<std::vector<int16_t>> SoundingFrames(const std::vector<int16_t>& audio, size_t frame)
{
    std::set<std::vector<int16_t>> out;
    for (auto at = audio.begin(); at + std::ptrdiff_t(frame) <= audio.end(); at += std::ptrdiff_t(frame))
        if (std::any_of(at, at + std::ptrdiff_t(frame), [](int16_t x) { return x != 0; }))
            out.emplace(at, at + std::ptrdiff_t(frame));
    return out;
}

// Packets arriving in bursts make the buffer run dry and wait, then hold
// more than it needs and drop frames; one that comes after the start of
// its audio was made up is late. Whatever the buffer plays, the coder must
// go through each 20 ms of the stream once and in order: a payload decoded
// or its loss concealed, never both. Where none came late, every frame is
// heard as decoding all payloads in order gives it, but those dropped.
TEST(JitterBuffer, BurstyArrivalKeepsTheCoderInStep)
{
    constexpr int kSeconds = 4;
    std::vector<int16_t> tone(kSeconds * kRate);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = int16_t(std::lround(16384 * std::sin(2 * M_PI * 1000 * double(i) / kRate)));
    const SpeexStream speech = EncodeSpeex(SyntheticSpeech(kRate, kSeconds, 3)), steady = EncodeSpeex(tone);
    // The receiver stalls: what was sent meanwhile arrives at its end.
    auto stalls = [](int sentMs) {
        for (const auto& [from, to] : {std::pair{600, 700}, {1100, 1250}, {1700, 1760}, {2200, 2400}})
            if (sentMs + 30 >= from && sentMs + 30 < to)
                return to;
        return sentMs + 30;
    };
    struct Case {
        const char* name;
        const SpeexStream& stream;
        std::function<int(int sentMs)> arrivalMs;
        uint32_t late;
        bool reshaped;  // frames dropped and, in pauses, added
    } cases[] = {
        {"speech, receiver stalls", speech, stalls, 0, true},
        {"1 kHz tone, receiver stalls", steady, stalls, 0, false},
        // Its first half is due before it comes, its second after.
        {"speech, one packet 25 ms late", speech, [](int sentMs) { return sentMs + 30 + (sentMs == 1000 ? 25 : 0); },
         1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::vector<uint8_t>>& payloads = c.stream.payloads;
        JitterBuffer jb(kRate);
        CountingSpeexDecoder decoder;
        std::vector<std::pair<int, size_t>> arrivals;  // (ms, packet)
        for (size_t i = 0; i < payloads.size(); ++i)
            arrivals.push_back({c.arrivalMs(int(i) * 20), i});
        std::stable_sort(arrivals.begin(), arrivals.end());
        std::vector<int16_t> heard, frame(jb.FrameSamples());
        size_t next = 0;
        for (int ms = 0; ms < kSeconds * 1000 + 500; ms += 10) {
            for (; next < arrivals.size() && arrivals[next].first <= ms; ++next) {
                const std::vector<uint8_t>& payload = payloads[arrivals[next].second];
                jb.InsertPacket(uint32_t(arrivals[next].second * kPacket), payload.data(), payload.size(), ms, decoder);
            }
            jb.GetAudio(frame.data());
            heard.insert(heard.end(), frame.begin(), frame.end());
        }
        const JitterBufferStats& st = jb.Stats();
        ASSERT_EQ(st.packetsLate, c.late);
        if (c.reshaped) {
            EXPECT_GT(st.framesDropped, 0u);
            EXPECT_GT(st.framesAdded, 0u);
        }
        EXPECT_EQ(decoder.decodes + c.late, payloads.size());
        EXPECT_EQ(decoder.concealed, size_t(kPacket) * c.late);
        if (c.late == 0) {
            const std::set<std::vector<int16_t>> played = SoundingFrames(heard, frame.size());
            size_t missing = 0;
            for (const std::vector<int16_t>& f : SoundingFrames(c.stream.decoded, frame.size()))
                missing += played.count(f) == 0;
            EXPECT_LE(missing, st.framesDropped);
        }
    }
}

TEST(JitterBuffer, DelayEstimateAddsTheDeviceLatency)
{
    JitterBuffer jb(kRate);
    jb.SetDeviceLatency(40);
    const Outcome o = Simulate(jb, Named("steady"));
    EXPECT_GE(o.maxDelayEstimateMs, 60);
    EXPECT_LE(o.maxDelayEstimateMs, 90);
}

// A jump in the sender's timeline, ahead or behind, starts the buffer
// afresh at the delay it had learnt rather than concealing across the gap
// or taking the new audio for late.
TEST(JitterBuffer, TimestampJumpRestartsBuffering)
{
    for (int64_t jump : {int64_t(0x40000000), int64_t(8000), int64_t(-24000)}) {
        SCOPED_TRACE(jump);
        JitterBuffer jb(kRate);
        LinearDecoder decoder;
        int16_t pcm[kPacket];
        std::fill_n(pcm, kPacket, int16_t(500));
        std::vector<int16_t> frame(jb.FrameSamples());
        for (int i = 0; i < 100; ++i) {
            Insert(jb, decoder, uint32_t(i * kPacket), pcm, kPacket, i * 20 + (i * 37) % 60);
            jb.GetAudio(frame.data());
            jb.GetAudio(frame.data());
        }
        const int target = jb.TargetDelayMs();
        std::fill_n(pcm, kPacket, int16_t(900));
        int heardAtMs = -1;
        for (int i = 100; i < 150; ++i) {
            Insert(jb, decoder, uint32_t(int64_t(i) * kPacket + jump), pcm, kPacket, i * 20 + (i * 37) % 60);
            for (int k = 0; k < 2; ++k) {
                jb.GetAudio(frame.data());
                if (heardAtMs < 0 && frame[0] == 900)
                    heardAtMs = i * 20 + 10 * k;
            }
        }
        EXPECT_EQ(jb.Stats().timestampJumps, 1u);
        EXPECT_EQ(frame[0], 900);
        // The new audio plays at the delay learnt before the jump.
        EXPECT_GE(heardAtMs, 2000);
        EXPECT_LE(heardAtMs, 2000 + target + 60);
        EXPECT_NEAR(jb.TargetDelayMs(), target, 30);
        EXPECT_LE(jb.DelayEstimateMs(), target + 40);
    }
}

}  // namespace
