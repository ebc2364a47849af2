// The G.729 glue: its edge cases, instances that share nothing, and speech
// encoded by us and decoded by an independent decoder (ffmpeg).
#ifdef ZZ_WITH_G729

#include "voip/engine/codecs/G729.h"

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

// Owns one encoder and one decoder, each created, then initialised, and freed once in the
// destructor; a copy would free the same handles again. The checks are EXPECT because a fatal
// assertion cannot return from a constructor.
struct Coder {
    Coder()
    {
        EXPECT_EQ(G729CreateEncoder(&enc), 0);
        EXPECT_EQ(G729InitEncoder(enc), 0);
        EXPECT_EQ(G729CreateDecoder(&dec), 0);
        EXPECT_EQ(G729InitDecoder(dec), 0);
    }
    ~Coder()
    {
        G729FreeEncoder(enc);
        G729FreeDecoder(dec);
    }
    // Each 80 samples become 10 bytes and then 80 samples again; a shorter tail is dropped, so 170
    // samples give 160. The codec state runs on from frame to frame and into a later call, so only
    // a new Coder gives a repeatable result.
    std::vector<int16_t> RoundTrip(const std::vector<int16_t>& pcm)
    {
        std::vector<int16_t> out(pcm.size() / 80 * 80);
        uint8_t frame[10];
        for (size_t at = 0; at + 80 <= pcm.size(); at += 80) {
            EXPECT_EQ(G729Encode(enc, pcm.data() + at, 80, frame), 10);
            EXPECT_EQ(G729Decode(dec, frame, sizeof frame, out.data() + at, nullptr), 80);
        }
        return out;
    }
    G729EncInst* enc = nullptr;
    G729DecInst* dec = nullptr;
};

std::vector<int16_t> G729Tone(double hz, size_t count)
{
    std::vector<int16_t> x(count);
    for (size_t i = 0; i < count; ++i)
        x[i] = int16_t(6000 * std::sin(2 * M_PI * hz * double(i) / 8000));
    return x;
}

// A file that cannot be opened gives an empty vector, which the callers' size checks turn into a
// failure. An odd last byte is dropped.
std::vector<int16_t> ReadRaw(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    const std::string raw((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<int16_t> x(raw.size() / 2);
    std::copy(raw.begin(), raw.begin() + std::ptrdiff_t(x.size() * 2), reinterpret_cast<char*>(x.data()));
    return x;
}

}  // namespace

TEST(G729, EncodeTakesWholeFramesOnly)
{
    struct Case {
        size_t samples;
        int16_t bytes;
    };
    Coder coder;
    const std::vector<int16_t> pcm = G729Tone(500, 480);
    std::vector<uint8_t> out(64, 0xee);
    // The count is rounded down to whole frames: 159 samples give one frame of 10 bytes, and 79
    // give none, which is an error. The largest case writes 60 of the 64 bytes, so byte 60 is the
    // first that must keep its fill.
    for (const Case& c : {Case{160, 20}, Case{159, 10}, Case{80, 10}, Case{79, -1}, Case{0, -1}, Case{480, 60}}) {
        SCOPED_TRACE(c.samples);
        EXPECT_EQ(G729Encode(coder.enc, pcm.data(), c.samples, out.data()), c.bytes);
    }
    EXPECT_EQ(out[60], 0xee);  // nothing past the frames written
    EXPECT_EQ(G729Encode(nullptr, pcm.data(), 80, out.data()), -1);
}

TEST(G729, DecodeTakesOneFrameAndConcealsShortPayloads)
{
    Coder coder;
    std::vector<int16_t> pcm = G729Tone(500, 160);
    uint8_t bytes[20];
    ASSERT_EQ(G729Encode(coder.enc, pcm.data(), 160, bytes), 20);
    // One element more than a frame: index 80 is the guard that shows a write past the 80 samples.
    std::vector<int16_t> out(81, 0x5555);
    int16_t type = 0;
    // The payload holds two frames, but one call decodes only the first and returns 80 samples,
    // not 160.
    EXPECT_EQ(G729Decode(coder.dec, bytes, 20, out.data(), &type), 80);
    // The variable started at 0, so a 1 can only come from the decoder.
    EXPECT_EQ(type, 1);
    EXPECT_EQ(out[80], 0x5555);
    // Shorter than a frame: concealed, never read past the payload.
    EXPECT_EQ(G729Decode(coder.dec, bytes, 3, out.data(), nullptr), 80);
    EXPECT_EQ(G729Decode(coder.dec, nullptr, 0, out.data(), nullptr), 80);
    EXPECT_EQ(out[80], 0x5555);
    EXPECT_EQ(G729Decode(nullptr, bytes, 10, out.data(), nullptr), -1);

    // Creation and initialisation are separate steps here, unlike in Coder, so that concealment
    // can be tried between them.
    G729DecInst* fresh = nullptr;
    ASSERT_EQ(G729CreateDecoder(&fresh), 0);
    EXPECT_EQ(G729DecodePlc(fresh, out.data()), -1);  // not initialised yet
    ASSERT_EQ(G729InitDecoder(fresh), 0);
    EXPECT_EQ(G729DecodePlc(fresh, out.data()), 80);
    EXPECT_EQ(G729FreeDecoder(fresh), 0);
    EXPECT_EQ(G729FreeDecoder(nullptr), -1);
}

TEST(G729, VersionFitsOnlyWithItsTerminator)
{
    char buffer[8];
    // The text is six characters with its newline, so it needs seven bytes; six would leave no
    // room for the terminator.
    EXPECT_EQ(G729Version(buffer, 6), -1);
    EXPECT_EQ(G729Version(buffer, 7), 0);
    EXPECT_STREQ(buffer, "0.0.1\n");
}

// A capture encoder and a playout decoder of another call run interleaved
// with this one: the output must be what this pair alone gives.
TEST(G729, InstancesShareNoState)
{
    const std::vector<int16_t> a = G729Tone(440, 8000), b = G729Tone(1300, 8000);
    // The temporary Coder is destroyed at the end of this statement; the samples outlive it
    // because they are returned by value.
    const std::vector<int16_t> alone = Coder().RoundTrip(a);
    Coder first, second;
    std::vector<int16_t> interleaved(a.size());
    uint8_t frame[10];
    int16_t scratch[80];
    // Both pairs share the frame buffer, which is fine because each decoder reads its 10 bytes
    // before the next encoder overwrites them.
    for (size_t at = 0; at < a.size(); at += 80) {
        G729Encode(first.enc, a.data() + at, 80, frame);
        G729Decode(first.dec, frame, 10, interleaved.data() + at, nullptr);
        G729Encode(second.enc, b.data() + at, 80, frame);
        G729Decode(second.dec, frame, 10, scratch, nullptr);
    }
    EXPECT_EQ(interleaved, alone);
    // Equal outputs could both be silence, so the tone itself is checked too, over the second
    // half. Both frequencies fit whole cycles into 4000 samples, 220 and 350, so the tone does not
    // leak into the reference.
    const double on = GoertzelPower(alone.data() + 4000, 4000, 440, 8000);
    const double off = GoertzelPower(alone.data() + 4000, 4000, 700, 8000);
    EXPECT_GT(10 * std::log10(on / (off + 1e-9)), 20);
}

// Speech (espeak-ng, taken to 8 kHz by sox) encoded by us: ffmpeg decodes
// every frame, and its output is close to ours. The two post-filters
// differ: the floor sits below the 22.3 dB of the first good run.
TEST(G729, FfmpegDecodesOurSpeech)
{
    // The group succeeds only if all three tools are found, so one missing tool skips the test.
    if (std::system("{ command -v ffmpeg && command -v sox && command -v espeak-ng; } >/dev/null") != 0)
        GTEST_SKIP() << "ffmpeg, sox or espeak-ng missing";
    char dir[] = "/tmp/g729testXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string d = dir;
    const std::string make = "timeout 30 espeak-ng -w " + d + "/s.wav 'The quick brown fox jumps over the lazy dog' && "
                             "timeout 30 sox " + d + "/s.wav -r 8000 -c 1 -b 16 -e signed -t raw " + d + "/s.raw";
    ASSERT_EQ(std::system(make.c_str()), 0);
    const std::vector<int16_t> speech = ReadRaw(d + "/s.raw");
    ASSERT_GT(speech.size(), 8000u);
    const size_t frames = speech.size() / 80;

    Coder coder;
    std::vector<uint8_t> bytes(frames * 10);
    // One call encodes the whole recording and drops the partial last frame. The int16_t cast
    // holds for up to 3276 frames, about 32 seconds of speech.
    ASSERT_EQ(G729Encode(coder.enc, speech.data(), speech.size(), bytes.data()), int16_t(bytes.size()));
    std::vector<int16_t> ours(frames * 80);
    // The decoder takes one frame per call, unlike the encoder, so the stream is stepped 10 bytes
    // and 80 samples at a time.
    for (size_t i = 0; i < frames; ++i)
        ASSERT_EQ(G729Decode(coder.dec, bytes.data() + 10 * i, 10, ours.data() + 80 * i, nullptr), 80);
    std::ofstream(d + "/o.g729", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    const std::string decode = "timeout 30 ffmpeg -nostdin -loglevel error -y -f g729 -i " + d +
                               "/o.g729 -f s16le -ar 8000 -ac 1 " + d + "/ff.raw";
    ASSERT_EQ(std::system(decode.c_str()), 0);
    const std::vector<int16_t> theirs = ReadRaw(d + "/ff.raw");
    // Removed once the output is in memory, so a failed comparison below leaves no directory
    // behind.
    std::system(("rm -rf " + d).c_str());
    ASSERT_EQ(theirs.size(), ours.size());

    double signal = 0, noise = 0;
    for (size_t i = 0; i < ours.size(); ++i) {
        signal += double(theirs[i]) * theirs[i];
        // The difference is taken in double because the square of a large 16-bit difference would
        // overflow an int.
        noise += (double(ours[i]) - theirs[i]) * (double(ours[i]) - theirs[i]);
    }
    // The other decoder's output is the reference signal. Adding 1 keeps the division defined when
    // both outputs are identical.
    const double snr = 10 * std::log10(signal / (noise + 1));
    RecordProperty("snr_db", std::to_string(snr));
    std::printf("G.729 ours against ffmpeg: %.1f dB over %zu frames\n", snr, frames);
    EXPECT_GT(snr, 18.0);
}

#endif  // ZZ_WITH_G729
