#include "voip/engine/jitter/JitterBuffer.h"
#include "voip/engine/rtp_rtcp/RtpPacket.h"
#include "voip/engine/rtp_rtcp/TelephoneEvent.h"
#include "voip/engine/voice/VoiceChannel.h"

#include "tests/voip/engine/ToneCheck.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <string>
#include <utility>
#include <vector>

using namespace webrtc;

namespace {

// Delivers what a channel sends to the peer channel 30 ms later.
struct VoiceWire : Transport {
    struct Datagram {
        int64_t dueMs;
        std::vector<uint8_t> bytes;
    };
    int64_t nowMs = 0;
    std::deque<Datagram> queue;
    int rtp = 0, rtcp = 0;
    std::vector<RTPHeader> sent;  // of the RTP packets
    std::vector<size_t> payloads;
    int SendPacket(int, const void* data, int length) override
    {
        ++rtp;
        sent.emplace_back();
        EXPECT_TRUE(ParseRtpHeader(static_cast<const uint8_t*>(data), size_t(length), &sent.back()));
        payloads.push_back(size_t(length) - sent.back().headerLength);
        return Queue(data, length);
    }
    int SendRTCPPacket(int, const void* data, int length) override
    {
        ++rtcp;
        return Queue(data, length);
    }
    int Queue(const void* data, int length)
    {
        auto* p = static_cast<const uint8_t*>(data);
        queue.push_back({nowMs + 30, std::vector<uint8_t>(p, p + length)});
        return length;
    }
    void Deliver(VoiceChannel& to)
    {
        while (!queue.empty() && queue.front().dueMs <= nowMs) {
            EXPECT_TRUE(to.ReceivedPacket(queue.front().bytes.data(), queue.front().bytes.size(), nowMs));
            queue.pop_front();
        }
    }
};

TEST(VoiceChannel, TwoChannelsTalkInEachCodec)
{
    // (payload type, samples per packet)
    std::vector<std::pair<uint8_t, size_t>> codecs = {
        {0, 160}, {8, 160}, {VoiceChannel::kSpeexPayloadType, 160}, {VoiceChannel::kSpeexPayloadType, 320}};
#ifdef ZZ_WITH_G729
    codecs.emplace_back(VoiceChannel::kG729PayloadType, 160);
#endif
    for (const auto& [pt, packetSamples] : codecs) {
        SCOPED_TRACE(std::to_string(pt) + " " + std::to_string(packetSamples));
        VoiceWire aToB, bToA;
        VoiceChannel a(0, &aToB, "a@127.0.0.1", 1);
        VoiceChannel b(1, &bToA, "b@127.0.0.1", 2);
        ASSERT_TRUE(a.SetSendCodec(pt, packetSamples));
        EXPECT_FALSE(a.SetSendPayloadType(96));
        std::vector<int16_t> heard;
        int16_t frame[VoiceChannel::kFrameSamples];
        int firstSound = -1;
        for (int tick = 0; tick < 100; ++tick) {
            aToB.nowMs = bToA.nowMs = tick * 10;
            for (size_t i = 0; i < VoiceChannel::kFrameSamples; ++i)
                frame[i] = int16_t(8000 * std::sin(2 * M_PI * 1000 * double(tick * 80 + int(i)) / 8000));
            a.IncomingFrame(frame);
            if (tick == 40)
                a.SendRtcp(tick * 10);
            if (tick == 60)
                b.SendRtcp(tick * 10);
            aToB.Deliver(b);
            bToA.Deliver(a);
            b.GetAudio(frame);
            double energy = 0;
            for (int16_t v : frame)
                energy += std::abs(v);
            if (firstSound < 0 && energy > 0)
                firstSound = tick;
            heard.insert(heard.end(), frame, frame + VoiceChannel::kFrameSamples);
        }
        EXPECT_EQ(size_t(aToB.rtp), 8000 / packetSamples);  // every packet of the second
        // Mouth to ear: 30 ms on the wire plus the packet and the buffer's start.
        EXPECT_GE(firstSound * 10, 30);
        EXPECT_LE(firstSound * 10, 60 + int(packetSamples) / 8);
        const size_t tail = heard.size() - 4000;
        EXPECT_GT(GoertzelPower(&heard[tail], 4000, 1000, VoiceChannel::kSampleRate),
                  100 * GoertzelPower(&heard[tail], 4000, 1500, VoiceChannel::kSampleRate));
        EXPECT_EQ(b.Jitter().Stats().framesConcealed, 0u);
        EXPECT_EQ(b.RemoteCname(), "a@127.0.0.1");
        EXPECT_EQ(a.RemoteCname(), "b@127.0.0.1");
        // B reported 200 ms after A's SR and held it 170 ms: 60 ms on the wires.
        EXPECT_NEAR(double(a.RoundTripMs()), 60, 2);
    }
}

// The wideband codecs carry a 16 kHz caller's 4.5-6.5 kHz band, which 8 kHz
// audio cannot hold (G.722 a tone in it too, Speex wideband only a dense
// band), and a narrowband caller's tone resampled both ways, at the level
// it went in. G.722 counts its 16 kHz audio at 8000 in its timestamps.
TEST(VoiceChannel, WidebandCodecsRunAtTheirOwnRate)
{
    struct Case {
        uint8_t type;
        size_t packetSamples;  // at 16 kHz
        int rate;              // of the caller's frames, both ways
        double hz;             // a tone, or 0 for the band: tones 50 Hz apart
        uint32_t timestampStep;
        size_t payloadBytes;  // 0: variable
    } cases[] = {
        {VoiceChannel::kG722PayloadType, 320, 16000, 5000, 160, 160},
        {VoiceChannel::kG722PayloadType, 320, 16000, 0, 160, 160},
        {VoiceChannel::kG722PayloadType, 640, 8000, 1000, 320, 320},
        {VoiceChannel::kSpeexWbPayloadType, 320, 16000, 0, 320, 0},
        {VoiceChannel::kSpeexWbPayloadType, 960, 8000, 1000, 960, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " at " + std::to_string(c.rate) + ", " + std::to_string(c.hz));
        VoiceWire aToB, bToA;
        VoiceChannel a(0, &aToB, "a", 1);
        VoiceChannel b(1, &bToA, "b", 2);
        ASSERT_TRUE(a.SetSendCodec(c.type, c.packetSamples));
        EXPECT_EQ(a.PacketSamples(), c.packetSamples);
        const size_t n = size_t(c.rate / 100);
        auto signal = [&](int64_t i) {
            const double t = double(i) / c.rate;
            if (c.hz > 0)
                return 8000 * std::sin(2 * M_PI * c.hz * t);
            double x = 0;
            for (int k = 0; k < 40; ++k)
                x += 400 * std::sin(2 * M_PI * (4500 + 50 * k) * t + k * k);
            return x;
        };
        std::vector<int16_t> frame(n), heard, said;
        for (int tick = 0; tick < 100; ++tick) {
            aToB.nowMs = tick * 10;
            for (size_t i = 0; i < n; ++i)
                frame[i] = int16_t(signal(tick * int(n) + int(i)));
            said.insert(said.end(), frame.begin(), frame.end());
            a.IncomingFrame(frame.data(), c.rate);
            aToB.Deliver(b);
            b.GetAudio(frame.data(), c.rate);
            heard.insert(heard.end(), frame.begin(), frame.end());
        }
        ASSERT_EQ(aToB.sent.size(), 1000 / (c.packetSamples / 16));
        for (size_t i = 1; i < aToB.sent.size(); ++i) {
            EXPECT_EQ(aToB.sent[i].payloadType, c.type);
            EXPECT_EQ(aToB.sent[i].timestamp - aToB.sent[i - 1].timestamp, c.timestampStep);
            if (c.payloadBytes) {
                EXPECT_EQ(aToB.payloads[i], c.payloadBytes);
            }
        }
        const size_t half = size_t(c.rate / 2), tail = heard.size() - half;
        if (c.hz > 0) {
            const double power = GoertzelPower(&heard[tail], half, c.hz, c.rate);
            EXPECT_GT(power, 100 * GoertzelPower(&heard[tail], half, c.hz + 700, c.rate));
            EXPECT_GT(power, GoertzelPower(&said[tail], half, c.hz, c.rate) / 4);  // within 6 dB
        } else {
            auto energy = [&](const std::vector<int16_t>& x) {
                double e = 0;
                for (size_t i = tail; i < x.size(); ++i)
                    e += double(x[i]) * x[i];
                return e;
            };
            EXPECT_GT(energy(heard), energy(said) / 4);
            EXPECT_LT(energy(heard), energy(said) * 4);
            // The band arrived as a band, not as the codec's low-band noise.
            EXPECT_LT(GoertzelPower(&heard[tail], half, 1000, c.rate), energy(said) / double(half) * 1e-3);
        }
        EXPECT_EQ(b.Jitter().Stats().framesConcealed, 0u);
    }
}

TEST(VoiceChannel, RefusesUnknownPayloadsAndASecondSource)
{
    struct Sink : Transport {
        int SendPacket(int, const void*, int length) override { return length; }
        int SendRTCPPacket(int, const void*, int length) override { return length; }
    } sink;
    VoiceChannel channel(0, &sink, "c", 3);
    uint8_t packet[12 + 160] = {0x80, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 7};
    EXPECT_TRUE(channel.ReceivedPacket(packet, sizeof packet, 0));
    packet[1] = 96;
    EXPECT_FALSE(channel.ReceivedPacket(packet, sizeof packet, 0));
    packet[1] = 0;
    packet[11] = 8;  // another SSRC
    EXPECT_FALSE(channel.ReceivedPacket(packet, sizeof packet, 0));
    EXPECT_FALSE(channel.ReceivedPacket(packet, 12, 0));  // no payload
}

// A telephone event on the wire: one timestamp, the marker on the first
// packet, a growing duration, the end three times; audio resumes in place.
TEST(VoiceChannel, TelephoneEventsFollowTheirWireForm)
{
    struct Capture : Transport {
        std::vector<std::vector<uint8_t>> packets;
        int SendPacket(int, const void* data, int length) override
        {
            auto* p = static_cast<const uint8_t*>(data);
            packets.emplace_back(p, p + length);
            return length;
        }
        int SendRTCPPacket(int, const void*, int length) override { return length; }
    } wire;
    VoiceChannel channel(0, &wire, "c", 5);
    ASSERT_TRUE(channel.SetTelephoneEventPayloadType(101));
    EXPECT_FALSE(channel.SetTelephoneEventPayloadType(72));  // RTCP's range
    const int16_t silence[VoiceChannel::kFrameSamples] = {};
    for (int i = 0; i < 3; ++i)  // 20 ms of audio, then 10 ms left pending
        channel.IncomingFrame(silence);
    EXPECT_FALSE(channel.SendTelephoneEvent(5, 50, 10));  // shorter than 100 ms
    ASSERT_TRUE(channel.SendTelephoneEvent(11, 100, 10));
    EXPECT_FALSE(channel.SendTelephoneEvent(1, 100, 10));  // one at a time
    for (int i = 0; i < 20; ++i)
        channel.IncomingFrame(silence);

    std::vector<RTPHeader> headers;
    for (const auto& p : wire.packets) {
        headers.emplace_back();
        ASSERT_TRUE(ParseRtpHeader(p.data(), p.size(), &headers.back()));
    }
    ASSERT_GE(headers.size(), 10u);
    EXPECT_EQ(headers[1].payloadType, 0);  // the pending 10 ms, sent ahead of the event
    EXPECT_EQ(wire.packets[1].size(), 12u + 80);
    const uint32_t start = headers[1].timestamp + 80;
    std::vector<TelephoneEvent> events;
    size_t i = 2;
    for (; i < headers.size() && headers[i].payloadType == 101; ++i) {
        EXPECT_EQ(headers[i].timestamp, start);
        EXPECT_EQ(headers[i].marker, i == 2);
        events.emplace_back();
        ASSERT_TRUE(ReadTelephoneEvent(wire.packets[i].data() + 12, 4, &events.back()));
        EXPECT_EQ(events.back().event, 11);
        EXPECT_EQ(events.back().volume, 10);
    }
    ASSERT_EQ(events.size(), 7u);  // updates every 20 ms, the end at 100 ms and twice more 20 ms apart
    for (size_t k = 0; k < events.size(); ++k) {
        EXPECT_EQ(events[k].end, k >= 4) << k;
        EXPECT_EQ(events[k].duration, std::min<size_t>(160 * (k + 1), 800)) << k;
    }
    ASSERT_LT(i, headers.size());
    EXPECT_EQ(headers[i].payloadType, 0);
    EXPECT_EQ(headers[i].timestamp, start + 1120);  // audio time ran on under the event and its ends
    for (size_t k = 1; k < headers.size(); ++k)
        EXPECT_EQ(uint16_t(headers[k].sequenceNumber - headers[k - 1].sequenceNumber), 1);
}

// With Speex wideband an event counts in its 16000 clock, as the audio does.
TEST(VoiceChannel, TelephoneEventsCountInTheAudioClock)
{
    VoiceWire wire;
    VoiceChannel channel(0, &wire, "c", 5);
    ASSERT_TRUE(channel.SetSendCodec(VoiceChannel::kSpeexWbPayloadType, 320));
    const int16_t silence[160] = {};
    for (int i = 0; i < 2; ++i)
        channel.IncomingFrame(silence, 16000);
    ASSERT_TRUE(channel.SendTelephoneEvent(3, 100, 10));
    for (int i = 0; i < 16; ++i)
        channel.IncomingFrame(silence, 16000);
    ASSERT_EQ(wire.queue.size(), 9u);  // audio, 4 updates, 3 ends, audio
    const uint32_t start = wire.sent[0].timestamp + 320;
    TelephoneEvent last;
    const auto& end = wire.queue[7].bytes;
    ASSERT_TRUE(ReadTelephoneEvent(end.data() + wire.sent[7].headerLength, 4, &last));
    EXPECT_TRUE(last.end);
    EXPECT_EQ(last.duration, 1600);  // 100 ms
    EXPECT_EQ(wire.sent[1].timestamp, start);
    EXPECT_EQ(wire.sent[8].timestamp, start + 2240);  // the event and its repeated ends, 140 ms
}

// A peer may send an APP packet on its own, outside a compound.
TEST(VoiceChannel, TakesALoneAppPacket)
{
    struct Sink : Transport {
        int SendPacket(int, const void*, int length) override { return length; }
        int SendRTCPPacket(int, const void*, int length) override { return length; }
    } sink;
    VoiceChannel channel(0, &sink, "c", 3);
    std::vector<std::vector<uint8_t>> seen;
    channel.SetAppCallback([&](int, uint8_t subType, uint32_t name, const uint8_t* data, uint16_t length) {
        seen.emplace_back(data, data + length);
        EXPECT_EQ(subType, 1);
        EXPECT_EQ(name, 0x44434241u);
    });
    uint8_t app[20] = {0x81, 204, 0, 4, 0, 0, 0, 9, 0x44, 0x43, 0x42, 0x41, 1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_TRUE(channel.ReceivedPacket(app, sizeof app, 0));
    EXPECT_FALSE(channel.ReceivedPacket(app, 16, 0));  // length field says 20
    app[1] = 203;                                     // a lone BYE is not taken
    EXPECT_FALSE(channel.ReceivedPacket(app, sizeof app, 0));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
}

}  // namespace
