// Two voice channels over an impaired wire: jitter and loss against the
// codecs' state, spoofed packets against playout and statistics.
#include "voip/engine/codecs/AudioDecoder.h"
#include "voip/engine/codecs/SpeexCodec.h"
#include "voip/engine/jitter/JitterBuffer.h"
#include "voip/engine/rtp_rtcp/RtpPacket.h"
#include "voip/engine/voice/VoiceChannel.h"

#include "tests/voip/engine/SpeechQuality.h"

#ifdef ZZ_WITH_G729
#include "voip/engine/codecs/G729.h"
#endif

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace webrtc;

namespace {

uint32_t ReadTimestamp(const std::vector<uint8_t>& packet)
{
    return uint32_t(packet[4]) << 24 | uint32_t(packet[5]) << 16 | uint32_t(packet[6]) << 8 | packet[7];
}

// Holds each packet for 30 ms plus a uniform extra delay, drops some, and
// hands them over in the order they are due.
struct ImpairedWire : Transport {
    int64_t nowMs = 0;
    int jitterMs = 0;
    int lossPerMille = 0;
    int64_t jumpAtMs = -1;  // from then on the sender's timestamps run this far ahead
    uint32_t jump = 0;
    std::mt19937 random{7};
    std::multimap<int64_t, std::vector<uint8_t>> queue;
    std::vector<std::vector<uint8_t>> sent;
    int SendPacket(int, const void* data, int length) override
    {
        auto* p = static_cast<const uint8_t*>(data);
        sent.emplace_back(p, p + length);
        if (jumpAtMs >= 0 && nowMs >= jumpAtMs) {
            const uint32_t timestamp = ReadTimestamp(sent.back()) + jump;
            for (int i = 0; i < 4; ++i)
                sent.back()[4 + size_t(i)] = uint8_t(timestamp >> (24 - 8 * i));
        }
        const int64_t extra = jitterMs ? int64_t(random() % uint32_t(jitterMs + 1)) : 0;
        if (int(random() % 1000) >= lossPerMille)
            queue.emplace(nowMs + 30 + extra, sent.back());
        return length;
    }
    int SendRTCPPacket(int, const void*, int length) override { return length; }
    void Deliver(VoiceChannel& to)
    {
        while (!queue.empty() && queue.begin()->first <= nowMs) {
            to.ReceivedPacket(queue.begin()->second.data(), queue.begin()->second.size(), nowMs);
            queue.erase(queue.begin());
        }
    }
};

struct Call {
    std::vector<int16_t> said, heard;
    int rate = 8000;
    VoiceChannel b{1, nullptr, "b", 2};
};

// Speech (or `said`) from A to B at the codec's own rate, 10 ms at a time;
// `before` runs ahead of each tick's delivery.
void Talk(Call& run, uint8_t type, ImpairedWire& wire, int seconds,
          const std::function<void(int64_t nowMs)>& before = nullptr, const std::vector<int16_t>* said = nullptr)
{
    run.rate = VoiceChannel::CodecSampleRate(type);
    VoiceChannel a(0, &wire, "a", 1);
    a.SetSendCodec(type, size_t(run.rate / 50));
    run.said = said ? *said : SyntheticSpeech(run.rate, seconds, 11);
    const size_t n = size_t(run.rate / 100);
    std::vector<int16_t> frame(n);
    for (size_t at = 0; at + n <= run.said.size(); at += n) {
        wire.nowMs = int64_t(at / n) * 10;
        a.IncomingFrame(&run.said[at], run.rate);
        if (before)
            before(wire.nowMs);
        wire.Deliver(run.b);
        run.b.GetAudio(frame.data(), run.rate);
        run.heard.insert(run.heard.end(), frame.begin(), frame.end());
    }
}

struct Codec {
    const char* name;
    uint8_t type;
};

std::vector<Codec> Codecs()
{
    std::vector<Codec> codecs = {{"PCMU", 0},
                                 {"G.722", VoiceChannel::kG722PayloadType},
                                 {"Speex", VoiceChannel::kSpeexPayloadType},
                                 {"Speex wideband", VoiceChannel::kSpeexWbPayloadType}};
#ifdef ZZ_WITH_G729
    codecs.push_back({"G.729", VoiceChannel::kG729PayloadType});
#endif
    return codecs;
}

// Packets overtaking each other must not reach a stateful decoder out of
// order: 60 ms of jitter keeps speech within 3 dB of the clean wire.
TEST(VoiceChannelImpairment, JitterKeepsSpeechAsClean)
{
    for (const Codec& codec : Codecs()) {
        SCOPED_TRACE(codec.name);
        double snr[2];
        for (int jitter : {0, 60}) {
            ImpairedWire wire;
            wire.jitterMs = jitter;
            Call run;
            Talk(run, codec.type, wire, 6);
            snr[jitter ? 1 : 0] = SpeechSnrDb(run.said, run.heard, run.rate, size_t(run.rate));
        }
        std::printf("%-15s clean %5.1f dB, 60 ms jitter %5.1f dB\n", codec.name, snr[0], snr[1]);
        EXPECT_GE(snr[1], snr[0] - 3);
    }
}

// One forged packet, or a burst of them, with the stream's SSRC and its
// next sequence number: B's audio, its delay and its statistics stay as on
// a clean wire. A jump the sender makes itself is followed within a second.
TEST(VoiceChannelImpairment, SpoofedPacketsChangeNeitherPlayoutNorStatistics)
{
    ImpairedWire cleanWire;
    Call clean;
    Talk(clean, 0, cleanWire, 6);
    // Mouth to ear over a second before the forged packets and one after.
    auto delayMs = [](const Call& call, double fromSecond) {
        const size_t from = size_t(fromSecond * 8000);
        return BestLag(call.said, call.heard, from, from + 8000, 400 * 8) / 8;
    };
    const int cleanDelay = delayMs(clean, 4.5);

    struct Case {
        const char* name;
        int offsetMs;      // of a single forged packet's timestamp
        int burstPackets;  // else forged packets of random timestamps, one per 20 ms
        bool senderJumps;  // the sender's own timestamps jump by offsetMs
    } cases[] = {{"+1 s", 1000, 0, false},
                 {"+3 s", 3000, 0, false},
                 {"-3 s", -3000, 0, false},
                 {"2 s burst", 0, 100, false},
                 {"sender +1 s", 1000, 0, true},
                 {"sender -3 s", -3000, 0, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImpairedWire wire;
        if (c.senderJumps) {
            wire.jumpAtMs = 2000;
            wire.jump = uint32_t(c.offsetMs * 8);
        }
        Call run;
        std::mt19937 forger(99);
        int delayBefore = 0;
        auto forge = [&](int64_t nowMs) {
            if (nowMs == 1990)
                delayBefore = run.b.DelayEstimateMs();
            const bool single = !c.senderJumps && c.burstPackets == 0 && nowMs == 2000;
            const bool burst = c.burstPackets > 0 && nowMs >= 2000 && nowMs < 2000 + 20 * c.burstPackets &&
                               nowMs % 20 == 0;
            if (!single && !burst)
                return;
            std::vector<uint8_t> forged = wire.sent.back();
            RTPHeader last;
            ASSERT_TRUE(ParseRtpHeader(forged.data(), forged.size(), &last));
            const uint32_t timestamp = single ? last.timestamp + uint32_t(c.offsetMs * 8) : uint32_t(forger());
            const uint16_t sequence = uint16_t(last.sequenceNumber + 1);
            forged[2] = uint8_t(sequence >> 8);
            forged[3] = uint8_t(sequence);
            for (int i = 0; i < 4; ++i)
                forged[4 + size_t(i)] = uint8_t(timestamp >> (24 - 8 * i));
            run.b.ReceivedPacket(forged.data(), forged.size(), nowMs);
        };
        Talk(run, 0, wire, 6, forge);
        const int delayAfter = run.b.DelayEstimateMs();
        size_t changed = 0, changedLate = 0;
        for (size_t f = 0; f + 80 <= run.heard.size(); f += 80) {
            const bool same = std::equal(run.heard.begin() + long(f), run.heard.begin() + long(f + 80),
                                         clean.heard.begin() + long(f));
            changed += !same;
            changedLate += !same && f >= 3 * 8000;  // a second after the jump
        }
        const int before = delayMs(run, 1), after = delayMs(run, 4.5);
        const ChannelStatistics stats = run.b.Statistics();
        std::printf("%-12s frames changed %3zu, mouth-to-ear %d -> %d ms (clean %d ms), delay estimate %d -> %d ms, "
                    "jitter %u samples\n",
                    c.name, changed, before, after, cleanDelay, delayBefore, delayAfter, stats.jitterSamples);
        if (!c.senderJumps) {
            EXPECT_LE(changed, 2u);  // one 20 ms packet at most
        } else {
            EXPECT_EQ(changedLate, 0u);
        }
        EXPECT_EQ(before, cleanDelay);
        EXPECT_EQ(after, cleanDelay);
        EXPECT_LE(delayAfter, delayBefore + 10);
        EXPECT_LE(stats.jitterSamples, 80u);
    }
}

// The decoder with its concealment taken away: lost frames become the
// jitter buffer's fading repeat.
struct WithoutConcealment : AudioDecoder {
    AudioDecoder& inner;
    explicit WithoutConcealment(AudioDecoder& decoder) : inner(decoder) {}
    int SampleRate() const override { return inner.SampleRate(); }
    size_t Duration(const uint8_t* payload, size_t length) const override { return inner.Duration(payload, length); }
    size_t Decode(const uint8_t* payload, size_t length, int16_t* out, size_t capacity) override
    {
        return inner.Decode(payload, length, out, capacity);
    }
};

// At 5 % loss the codecs that conceal on their own do better than the
// fading repeat, on the same lost packets, measured against what the same
// decoder makes of every packet.
TEST(VoiceChannelImpairment, CodecConcealmentBeatsTheFadingRepeat)
{
    struct Case {
        const char* name;
        uint8_t type;
        std::function<std::unique_ptr<AudioDecoder>()> make;
    };
    std::vector<Case> cases = {
        {"Speex", VoiceChannel::kSpeexPayloadType, [] { return MakeSpeexAudioDecoder(8000); }},
        {"Speex wideband", VoiceChannel::kSpeexWbPayloadType, [] { return MakeSpeexAudioDecoder(16000); }},
    };
#ifdef ZZ_WITH_G729
    cases.push_back({"G.729", VoiceChannel::kG729PayloadType, [] { return MakeG729AudioDecoder(); }});
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImpairedWire wire;
        Call sender;
        Talk(sender, c.type, wire, 20);
        // Every packet, then 5 % lost with the codec's concealment, then
        // the same lost with the fading repeat.
        std::vector<int16_t> outputs[3];
        for (int variant = 0; variant < 3; ++variant) {
            std::mt19937 loss(5);
            std::unique_ptr<AudioDecoder> decoder = c.make();
            WithoutConcealment plain(*decoder);
            AudioDecoder& used = variant == 2 ? static_cast<AudioDecoder&>(plain) : *decoder;
            JitterBuffer jb(sender.rate);
            std::vector<int16_t> frame(jb.FrameSamples());
            size_t next = 0;
            int lost = 0;
            for (int64_t ms = 0; outputs[variant].size() < sender.said.size(); ms += 10) {
                // Packets of 20 ms, sent when full, arrive 30 ms later.
                for (; next < wire.sent.size() && int64_t(next) * 20 + 50 <= ms; ++next) {
                    RTPHeader h;
                    ASSERT_TRUE(ParseRtpHeader(wire.sent[next].data(), wire.sent[next].size(), &h));
                    if (loss() % 100 < 5 && variant > 0) {
                        ++lost;
                        continue;
                    }
                    jb.InsertPacket(h.timestamp, wire.sent[next].data() + h.headerLength,
                                    wire.sent[next].size() - h.headerLength, ms, used);
                }
                jb.GetAudio(frame.data());
                outputs[variant].insert(outputs[variant].end(), frame.begin(), frame.end());
            }
            if (variant > 0) {
                EXPECT_GT(lost, 10);
                EXPECT_EQ(jb.Stats().framesConcealed, uint32_t(2 * lost));
            }
        }
        const double concealed = AlignedSnrDb(outputs[0], outputs[1]);
        const double repeated = AlignedSnrDb(outputs[0], outputs[2]);
        std::printf("%-15s at 5 %% loss: its concealment %5.1f dB, fading repeat %5.1f dB\n", c.name, concealed,
                    repeated);
        EXPECT_GT(concealed, repeated);
    }
}

// After a lost packet a stateful coder decodes the next ones from a state
// that is not the sender's, which can come out far louder than what was
// sent: at 10 % loss with 100 ms of jitter, a tone at half scale and
// speech peaking 3 dB below full scale (where the gain control puts it)
// stay below full scale and within a
// little of the level they have on a clean wire.
TEST(VoiceChannelImpairment, LossNeitherClipsNorLoudens)
{
    struct Signal {
        const char* name;
        std::vector<int16_t> (*make)(int rate);
    } inputs[] = {
        {"tone", [](int rate) {
             std::vector<int16_t> x(size_t(rate * 8));
             for (size_t i = 0; i < x.size(); ++i)
                 x[i] = int16_t(std::lround(16384 * std::sin(2 * M_PI * 440 * double(i) / rate)));
             return x;
         }},
        {"loud speech", [](int rate) {
             std::vector<int16_t> x = SyntheticSpeech(rate, 8, 5);
             int peak = 1;
             for (int16_t v : x)
                 peak = std::max(peak, std::abs(int(v)));
             for (int16_t& v : x)
                 v = int16_t(v * 23000 / peak);
             return x;
         }},
    };
    for (const Codec& codec : Codecs())
        for (const Signal& signal : inputs) {
            SCOPED_TRACE(std::string(codec.name) + ", " + signal.name);
            int peaks[2] = {}, fullScale = 0;
            for (int lossy = 0; lossy < 2; ++lossy) {
                ImpairedWire wire;
                wire.lossPerMille = lossy ? 100 : 0;
                wire.jitterMs = lossy ? 100 : 0;
                Call run;
                const std::vector<int16_t> said = signal.make(VoiceChannel::CodecSampleRate(codec.type));
                Talk(run, codec.type, wire, 8, nullptr, &said);
                for (int16_t v : run.heard) {
                    peaks[lossy] = std::max(peaks[lossy], std::abs(int(v)));
                    fullScale += lossy && (v == 32767 || v == -32768);
                }
            }
            std::printf("%-15s %-11s peak clean %5d, at 10 %% loss %5d\n", codec.name, signal.name, peaks[0], peaks[1]);
            EXPECT_EQ(fullScale, 0);
            EXPECT_LE(peaks[1], peaks[0] * 3 / 2);
        }
}

}  // namespace
