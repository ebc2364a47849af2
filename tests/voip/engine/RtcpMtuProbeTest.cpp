// The path-MTU probe between two channels: the sizes it tries, how it backs
// off, what it accepts from the peer and how its packets look on the wire.
#include "voip/engine/rtp_rtcp/ByteIo.h"
#include "voip/engine/video_engine/RtcpMtuProbe.h"

#include <gtest/gtest.h>

#include <vector>

using namespace webrtc;

namespace {

std::vector<uint8_t> Ack(std::vector<uint16_t> sizes)
{
    std::vector<uint8_t> data(6 + 2 * sizes.size());
    WriteBe32(data.data(), RtcpMtuProbe::kAckType);
    WriteBe16(data.data() + 4, uint16_t(data.size()));
    for (size_t i = 0; i < sizes.size(); ++i)
        WriteBe16(data.data() + 6 + 2 * i, sizes[i]);
    return data;
}

struct Probe {
    RtcpMtuProbe probe{0};
    uint8_t buffer[1500];
    int64_t now = 0;
    Probe() { probe.Enable(true); }
    // Moves on by `ms` and takes the probe then due: its advertised size,
    // or 0 when none went out.
    uint16_t Next(int64_t ms)
    {
        now += ms;
        const size_t n = probe.ProbePacket(now, buffer, sizeof buffer);
        if (n == 0)
            return 0;
        EXPECT_EQ(n % 4, 0u) << "padded for RTCP";
        const uint16_t size = ReadBe16(buffer + 4);
        EXPECT_EQ(n, (size + 9u + 3) & ~3u);
        return size;
    }
    void Acknowledge(uint16_t size)
    {
        const auto ack = Ack({size});
        probe.Received(ack.data(), ack.size());
    }
};

TEST(RtcpMtuProbe, EachAcknowledgedSizeLeadsToTheNext)
{
    Probe p;
    EXPECT_EQ(p.Next(499), 0) << "not before the interval";
    std::vector<uint16_t> sizes;
    for (int i = 0; i < 7; ++i) {
        const uint16_t size = p.Next(500);
        sizes.push_back(size);
        p.Acknowledge(size);
    }
    EXPECT_EQ(sizes, (std::vector<uint16_t>{480, 680, 880, 980, 1030, 1080, 1130}));
    EXPECT_EQ(p.probe.ConfirmedSize(), 1130);
    // The first probe's header: type, size, send count 1, two zero bytes,
    // then filler ending 1, 2, 3 for the odd bytes and zero padding.
    Probe first;
    ASSERT_EQ(first.Next(500), 480);
    EXPECT_EQ(ReadBe32(first.buffer), 0x8000u);
    EXPECT_EQ(first.buffer[6], 1);
    EXPECT_EQ(first.buffer[7] | first.buffer[8], 0);
}

TEST(RtcpMtuProbe, AnUnansweredSizeFallsBackAndTheIntervalDoubles)
{
    Probe p;
    for (uint16_t size : {480, 680, 880, 980}) {
        ASSERT_EQ(p.Next(500), size);
        p.Acknowledge(size);
    }
    // 1030 goes three times without an answer ...
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(p.Next(500), 1030);
    // ... then 1030 - 75 = 955 is below the confirmed 980, so 980 again.
    EXPECT_EQ(p.Next(500), 980);
    EXPECT_EQ(p.probe.IntervalMs(), 1000u);
    EXPECT_EQ(p.Next(500), 0) << "the doubled interval";
    // Only a larger confirmed size brings back the short interval.
    p.Acknowledge(980);
    EXPECT_EQ(p.probe.IntervalMs(), 1000u);
    p.Acknowledge(1030);
    EXPECT_EQ(p.probe.IntervalMs(), 500u);
}

TEST(RtcpMtuProbe, AcknowledgementsOnlyRaiseTheConfirmedSizeUpToTheLimit)
{
    const struct {
        std::vector<uint16_t> sizes;
        uint16_t confirmed;
    } cases[] = {{{1400}, 0}, {{480, 1400}, 480}, {{1372}, 1372}, {{680, 480}, 680}};
    for (const auto& c : cases) {
        Probe p;
        const auto ack = Ack(c.sizes);
        p.probe.Received(ack.data(), ack.size());
        EXPECT_EQ(p.probe.ConfirmedSize(), c.confirmed) << c.sizes.front();
    }
    // Too short or longer than the limit: ignored.
    Probe p;
    auto shortAck = Ack({480});
    p.probe.Received(shortAck.data(), 5);
    std::vector<uint8_t> huge = Ack({480});
    huge.resize(1373);
    p.probe.Received(huge.data(), huge.size());
    EXPECT_EQ(p.probe.ConfirmedSize(), 0);
    // A length field past the data reads only the data.
    auto lying = Ack({680});
    WriteBe16(lying.data() + 4, 400);
    p.probe.Received(lying.data(), lying.size());
    EXPECT_EQ(p.probe.ConfirmedSize(), 680);
}

TEST(RtcpMtuProbe, ReceivedProbesAreAcknowledgedOldestFirstAndBounded)
{
    RtcpMtuProbe probe(0);  // acknowledges while disabled too
    uint8_t buffer[1500];
    EXPECT_EQ(probe.AckPacket(1000, buffer, sizeof buffer), 0u) << "nothing received";
    std::vector<uint8_t> data(9 + 480, 0);
    WriteBe32(data.data(), RtcpMtuProbe::kProbeType);
    for (uint16_t size : {480, 680}) {
        WriteBe16(data.data() + 4, size);
        probe.Received(data.data(), data.size());
    }
    size_t n = probe.AckPacket(1000, buffer, sizeof buffer);
    ASSERT_EQ(n, 12u) << "6 + 2 x 2 bytes, padded to 12";
    EXPECT_EQ(ReadBe32(buffer), 0x4000u);
    EXPECT_EQ(ReadBe16(buffer + 4), 10);
    EXPECT_EQ(ReadBe16(buffer + 6), 480);
    EXPECT_EQ(ReadBe16(buffer + 8), 680);
    EXPECT_EQ(ReadBe16(buffer + 10), 0);
    EXPECT_EQ(probe.AckPacket(1100, buffer, sizeof buffer), 0u) << "all acknowledged";

    // A flood keeps only the newest probes waiting.
    for (uint16_t i = 0; i < 1000; ++i) {
        WriteBe16(data.data() + 4, uint16_t(300 + i));
        probe.Received(data.data(), data.size());
    }
    n = probe.AckPacket(1200, buffer, sizeof buffer);
    const uint16_t length = ReadBe16(buffer + 4);
    EXPECT_EQ(length, 6 + 2 * RtcpMtuProbe::kMaxReceived);
    EXPECT_EQ(ReadBe16(buffer + 6), 300 + 1000 - RtcpMtuProbe::kMaxReceived);
    EXPECT_EQ(n % 4, 0u);
    EXPECT_EQ(probe.AckPacket(1210, buffer, sizeof buffer), 0u);
}

}  // namespace
