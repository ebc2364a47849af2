#include "voip/engine/jitter/JitterBuffer.h"
#include "voip/engine/voice/VoiceChannel.h"

#include "tests/voip/engine/ToneCheck.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <vector>

using namespace webrtc;

namespace {

// Delivers what a channel sends to the peer channel 30 ms later.
struct Wire : Transport {
    struct Datagram {
        int64_t dueMs;
        std::vector<uint8_t> bytes;
    };
    int64_t nowMs = 0;
    std::deque<Datagram> queue;
    int rtp = 0, rtcp = 0;
    int SendPacket(int, const void* data, int length) override
    {
        ++rtp;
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

TEST(VoiceChannel, TwoChannelsTalkInEitherG711Law)
{
    for (uint8_t pt : {uint8_t(0), uint8_t(8)}) {
        SCOPED_TRACE(int(pt));
        Wire aToB, bToA;
        VoiceChannel a(0, &aToB, "a@127.0.0.1", 1);
        VoiceChannel b(1, &bToA, "b@127.0.0.1", 2);
        ASSERT_TRUE(a.SetSendPayloadType(pt));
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
        EXPECT_EQ(aToB.rtp, 50);  // 20 ms packets
        // Mouth to ear: 30 ms on the wire plus the buffer's start.
        EXPECT_GE(firstSound * 10, 30);
        EXPECT_LE(firstSound * 10, 80);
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

}  // namespace
