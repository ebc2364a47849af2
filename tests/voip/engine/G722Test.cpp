// G.722 over the coder library: edges of the glue, tones through our own
// round trip, and our stream decoded by an independent decoder (ffmpeg).
#include "voip/engine/codecs/G722.h"

#include "ToneCheck.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

using namespace webrtc;

namespace {

constexpr int kG722Rate = 16000;

std::vector<int16_t> Tone(double hz, size_t count)
{
    std::vector<int16_t> x(count);
    for (size_t i = 0; i < count; ++i)
        x[i] = int16_t(8000 * std::sin(2 * M_PI * hz * double(i) / kG722Rate));
    return x;
}

// Tone power against the power of a neighbouring frequency, in dB, over the
// second half (past the coder's start-up).
double ToneMarginDb(const std::vector<int16_t>& x, double hz)
{
    const size_t half = x.size() / 2;
    const double on = GoertzelPower(x.data() + half, half, hz, kG722Rate);
    const double off = GoertzelPower(x.data() + half, half, hz * 1.37, kG722Rate);
    return 10 * std::log10((on + 1e-9) / (off + 1e-9));
}

std::vector<uint8_t> EncodeIn20msFrames(const std::vector<int16_t>& pcm)
{
    G722Encoder encoder;
    std::vector<uint8_t> bytes(pcm.size() / 2);
    for (size_t at = 0; at + 320 <= pcm.size(); at += 320)
        EXPECT_EQ(encoder.Encode(pcm.data() + at, 320, bytes.data() + at / 2), 160);
    return bytes;
}

}  // namespace

TEST(G722, RejectsOddCountsAndMissingBuffers)
{
    G722Encoder encoder;
    G722Decoder decoder;
    int16_t pcm[4] = {};
    uint8_t bytes[2] = {};
    EXPECT_EQ(encoder.Encode(pcm, 3, bytes), -1);
    EXPECT_EQ(encoder.Encode(nullptr, 4, bytes), -1);
    EXPECT_EQ(encoder.Encode(pcm, 4, nullptr), -1);
    EXPECT_EQ(decoder.Decode(nullptr, 2, pcm), -1);
    EXPECT_EQ(decoder.Decode(bytes, 2, nullptr), -1);
    EXPECT_EQ(encoder.Encode(pcm, 0, bytes), 0);
    EXPECT_EQ(decoder.Decode(bytes, 2, pcm), 4);
}

// 1 kHz lies in the lower band, 6 kHz only in the upper one: both must
// come back, the second proving the stream is really wideband.
TEST(G722, TonesOfBothBandsSurviveARoundTrip)
{
    for (double hz : {1000.0, 6000.0}) {
        SCOPED_TRACE(hz);
        const std::vector<int16_t> pcm = Tone(hz, kG722Rate);
        const std::vector<uint8_t> bytes = EncodeIn20msFrames(pcm);
        G722Decoder decoder;
        std::vector<int16_t> out(pcm.size());
        for (size_t at = 0; at < bytes.size(); at += 160)
            ASSERT_EQ(decoder.Decode(bytes.data() + at, 160, out.data() + 2 * at), 320);
        EXPECT_GT(ToneMarginDb(out, hz), 30);
    }
}

// Two coders side by side keep separate state: interleaving them gives the
// same bytes as running each alone.
TEST(G722, InstancesShareNoState)
{
    const std::vector<int16_t> a = Tone(700, 3200), b = Tone(3100, 3200);
    const std::vector<uint8_t> aloneA = EncodeIn20msFrames(a), aloneB = EncodeIn20msFrames(b);
    G722Encoder ea, eb;
    std::vector<uint8_t> ba(1600), bb(1600);
    for (size_t at = 0; at < a.size(); at += 320) {
        ea.Encode(a.data() + at, 320, ba.data() + at / 2);
        eb.Encode(b.data() + at, 320, bb.data() + at / 2);
    }
    EXPECT_EQ(ba, aloneA);
    EXPECT_EQ(bb, aloneB);
}

TEST(G722, FfmpegDecodesOurStream)
{
    if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "ffmpeg not installed";
    char dir[] = "/tmp/g722testXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string in = std::string(dir) + "/o.g722", out = std::string(dir) + "/ff.raw";
    const std::vector<int16_t> pcm = Tone(1000, kG722Rate);
    const std::vector<uint8_t> bytes = EncodeIn20msFrames(pcm);
    std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    const std::string command = "timeout 30 ffmpeg -nostdin -loglevel error -y -f g722 -i " + in +
                                " -f s16le -ar 16000 -ac 1 " + out;
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::ifstream file(out, std::ios::binary);
    const std::string raw((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<int16_t> decoded(raw.size() / 2);
    std::copy(raw.begin(), raw.begin() + std::ptrdiff_t(decoded.size() * 2), reinterpret_cast<char*>(decoded.data()));
    std::remove(in.c_str());
    std::remove(out.c_str());
    rmdir(dir);
    EXPECT_NEAR(double(decoded.size()), double(pcm.size()), 64);
    EXPECT_GT(ToneMarginDb(decoded, 1000), 30);
}
