// The statistics stream: value codes, the records the encoder emits, and the
// decoder rebuilding the same values, also from a record split in two.
#include "voip/transport/StatStream.h"

#include <gtest/gtest.h>

#include <cmath>

using cricket::Candidate;
using talk_base::SocketAddress;

namespace {

// The top bit of a code is the sign and the low seven bits are a magnitude on a logarithmic scale.
// The table fits 128^(m/127) - 1: a step of 5 gives code 46, which rebuilds as 4.7975. Steps too
// small for magnitude 1 give plain 0, and larger ones stop at 127.
TEST(StatValueCode, Steps)
{
    struct Case {
        float step;
        uint8_t code;
        float rebuilt;  // the previous value afterwards, from 200
    };
    const Case cases[] = {
        {5.0f, 46, 204.7975f},   {-1.0f, 0x92, 199.0109f}, {-0.4f, 0x88, 199.6425f}, {-0.03f, 0, 200.0f},
        {127.0f, 126, 322.2f},   {128.0f, 127, 327.0f},    {300.0f, 127, 327.0f},    {-300.0f, 0xFF, 73.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        float previous = 200.0f;
        // The call also moves the previous value to what the code rebuilds, not to the true input.
        // Encoder and decoder thus share one reference, and rounding errors do not pile up.
        EXPECT_EQ(StatEnc::EncodeValue(200.0f + c.step, &previous), c.code);
        EXPECT_NEAR(previous, c.rebuilt, 0.05);
    }
}

TEST(StatValueCode, LargeStepsCarryOverAndNeverGoBelowZero)
{
    // A jump from 0 to 300 needs several codes: 127, then 254, then the remaining 46 to within
    // rounding.
    float previous = 0;
    EXPECT_EQ(StatEnc::EncodeValue(300.0f, &previous), 127);
    EXPECT_EQ(StatEnc::EncodeValue(300.0f, &previous), 127);
    EXPECT_NEAR(previous, 254.0f, 0.1);
    StatEnc::EncodeValue(300.0f, &previous);
    EXPECT_NEAR(previous, 300.0f, 1.5);
    float low = 0.5f;
    // 0.5 - 127 would be negative, so the rebuilt value is held at 0.
    StatEnc::ApplyCode(0xFF, &low);
    EXPECT_EQ(low, 0.0f);
}

// Describes one channel whose remote port is one above the local port. Equal arguments give equal
// candidates, so repeated reports describe an unchanged route.
RateInfo Info(const char* name, float in, float out, int port = 5000)
{
    RateInfo info;
    info.name = name;
    info.local = Candidate(name, "udp", SocketAddress("127.0.0.1", port), 1.0f, "u", "p", "local", "lo", 0);
    info.remote = Candidate(name, "udp", SocketAddress("127.0.0.1", port + 1), 1.0f, "u", "p", "local", "lo", 0);
    info.inAll.rate = in;
    info.outAll.rate = out;
    return info;
}

// Collects emitted records as copies of their bytes. The connected handler keeps a pointer to this
// object, so it must stay in place and outlive the encoder, which can still emit while being
// destroyed.
struct Emitted {
    std::vector<std::pair<StatEnc::StatType, std::string>> packets;
    void Attach(StatEnc& enc)
    {
        enc.StatPacketReady.Connect([this](StatEnc::StatType type, const char* data, unsigned long length) {
            packets.emplace_back(type, std::string(data, length));
        });
    }
};

TEST(StatStream, RecordsOfAReportSeries)
{
    Emitted emitted;
    std::vector<float> sent;
    {
        // The inner scope matters: the pending rates record comes out only when the encoder is
        // destroyed at its end.
        StatEnc enc;
        emitted.Attach(enc);
        RTCPStatPair rtcp{};
        rtcp[1].rates = {8000, 16000, 0, 0};
        for (int i = 0; i < 3; ++i) {
            std::vector<RateInfo> infos = {Info("audio_rtp", 8.0f + i, 9.0f), Info("video_rtp", 100.0f, 50.0f * i)};
            enc.Encode(1000 + 200 * i, infos, rtcp);
        }
        ASSERT_EQ(emitted.packets.size(), 3u);  // header, channels, routes; rates still pending
    }
    ASSERT_EQ(emitted.packets.size(), 4u);
    EXPECT_EQ(emitted.packets[0], std::make_pair(StatEnc::Event, std::string("\x01", 1)));
    const std::string& channels = emitted.packets[1].second;
    // The record opens with its own size, 28, low byte first, then kind 1, the time 1000 as four
    // bytes high byte first, the channel count and length-prefixed names. The literal is split
    // because "\x09a" would be read as one longer hex escape.
    EXPECT_EQ(channels, std::string("\x1c\x00\x01\x00\x00\x03\xe8\x02\x09" "audio_rtp" "\x09" "video_rtp", 28));
    // The third byte is the record kind, 2 for routes against 1 for channels.
    EXPECT_EQ(emitted.packets[2].second[2], 2);
    const std::string& rates = emitted.packets[3].second;
    EXPECT_EQ(emitted.packets[3].first, StatEnc::Rate);
    // The first report makes the record 42 bytes with its header and full values. The two later
    // reports add 12 bytes each, giving 66.
    EXPECT_EQ(rates.size(), 42u + 2 * 12u);
    EXPECT_EQ(uint8_t(rates[0]) | (uint8_t(rates[1]) << 8), rates.size());
}

// Without a video channel, five reports still produce just the header, channels and routes, and
// destroying the encoder adds no rates record.
TEST(StatStream, AudioOnlyHasNoRates)
{
    Emitted emitted;
    {
        StatEnc enc;
        emitted.Attach(enc);
        for (int i = 0; i < 5; ++i)
            enc.Encode(1000 + 200 * i, {Info("audio_rtcp", 1, 1, 7000), Info("audio_rtp", 8, 8)}, RTCPStatPair{});
    }
    ASSERT_EQ(emitted.packets.size(), 3u);
    for (const auto& [type, bytes] : emitted.packets)
        EXPECT_EQ(type, StatEnc::Event);
}

TEST(StatStream, DecoderRebuildsTheEncodersValuesAcrossASplit)
{
    std::string stream;
    std::vector<std::array<float, 4>> expected;  // what the encoder's peers rebuild
    // Follows the encoder's reference values by running the same coding on the same inputs, so the
    // expected results include the rounding.
    std::vector<float> previous(4, 0.0f);
    {
        StatEnc enc;
        enc.StatPacketReady.Connect(
            [&](StatEnc::StatType, const char* data, unsigned long length) { stream.append(data, length); });
        RTCPStatPair rtcp{};
        for (int i = 0; i < 20; ++i) {
            // The third series wraps at 200. Its fall from 185 to 22 exceeds one code's reach of
            // 127, so the carry-over is exercised too.
            const std::array<float, 4> values = {10.0f + i * 3.5f, 20.0f, std::fmod(i * 37.0f, 200.0f), 64.0f - i};
            std::vector<RateInfo> infos = {Info("audio_rtp", values[0], values[1]),
                                           Info("video_rtp", values[2], values[3])};
            // These counts pass 255 at the seventh report. Only the low byte travels, so 256 comes
            // back as 0.
            rtcp[0].firstValue = static_cast<uint16_t>(250 + i);
            if (i >= 10)
                infos[1].remote.set_address(SocketAddress("127.0.0.2", 6000));
            enc.Encode(5000 + 200 * i, infos, rtcp);
            // The changed remote at report 10 ends the current rates record. The next one carries
            // full values, so the mirrored references must restart there as well.
            if (i == 0 || i == 10) {
                previous.assign(values.begin(), values.end());  // a new rates record starts full
            } else {
                for (size_t k = 0; k < 4; ++k)
                    StatEnc::EncodeValue(values[k], &previous[k]);
            }
            expected.push_back({previous[0], previous[1], previous[2], previous[3]});
        }
    }
    StatDec dec;
    std::vector<std::array<float, 4>> decoded;
    std::vector<uint32_t> times;
    std::vector<uint16_t> audioBytes;
    std::vector<route_t> routes;
    dec.RatesReceived.Connect([&](uint32_t time, const RateInfo& audio, const RateInfo& video, const RTCPStatPair& r) {
        decoded.push_back({audio.inAll.rate, audio.outAll.rate, video.inAll.rate, video.outAll.rate});
        times.push_back(time);
        audioBytes.push_back(r[0].firstValue);
    });
    dec.RouteReceived.Connect([&](uint32_t, const route_t& route) { routes.push_back(route); });

    // Fed in two pieces that cut a record: the rest is handed in again.
    const size_t cut = stream.size() - 20;
    // Decode returns how many bytes it used up. The cut falls inside the last record, so the count
    // stops short of the cut and the caller must hand in the unused tail again with the missing
    // bytes.
    const size_t used = dec.Decode(stream.data(), cut);
    EXPECT_LT(used, cut);
    std::string rest = stream.substr(used);
    EXPECT_EQ(dec.Decode(rest.data(), rest.size()), rest.size());

    ASSERT_EQ(decoded.size(), expected.size());
    // Near-exact equality is fair here, because both sides apply the same codes to the same
    // starting values.
    for (size_t i = 0; i < decoded.size(); ++i) {
        EXPECT_EQ(times[i], 5000u + 200 * i);
        EXPECT_EQ(audioBytes[i], (250 + i) & 0xFF);
        for (size_t k = 0; k < 4; ++k)
            EXPECT_FLOAT_EQ(decoded[i][k], expected[i][k]) << i << " " << k;
    }
    ASSERT_EQ(routes.size(), 3u);  // both channels at first, then video's new remote
    EXPECT_EQ(routes[2].remote.address().ToString(), "127.0.0.2:6000");
    EXPECT_EQ(routes[2].local.name(), "video_rtp");
}

}  // namespace
