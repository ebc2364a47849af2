// The Speex glue: create/version edges, round trips per mode, packets of
// several frames, and concealment.
#include "voip/engine/codecs/SpeexCodec.h"

#include "ToneCheck.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

using namespace webrtc;

namespace {

// Owns one encoder and one decoder for a rate: the constructor creates and initialises both, the
// destructor frees both. Each side carries state from frame to frame, so one SpeexCoder must stay
// with one stream, and tests that compare streams build one for each. The checks are EXPECT
// because gtest's ASSERT macros return from the function, which a constructor cannot do.
struct SpeexCoder {
    explicit SpeexCoder(int rate)
    {
        EXPECT_EQ(SpeexCreateEncoder(&enc, rate), 0);
        EXPECT_EQ(SpeexInitEncoder(enc, 0, 3, 0), 0);
        EXPECT_EQ(SpeexCreateDecoder(&dec, rate, 1), 0);
        EXPECT_EQ(SpeexInitDecoder(dec), 0);
    }
    ~SpeexCoder()
    {
        SpeexFreeEncoder(enc);
        SpeexFreeDecoder(dec);
    }
    // Encodes `frames` frames of `pcm` from `at` into one packet.
    std::vector<uint8_t> Packet(const std::vector<int16_t>& pcm, size_t at, int frames, size_t frame)
    {
        // Each call only adds a frame to the packet being built. The bytes are taken once after
        // the loop, which is what puts several frames into one packet.
        for (int i = 0; i < frames; ++i)
            EXPECT_EQ(SpeexEncodeFrame(enc, pcm.data() + at + size_t(i) * frame), 1);
        std::vector<uint8_t> bytes(2000);
        const int16_t n = SpeexGetEncodedBytes(enc, bytes.data(), bytes.size());
        EXPECT_GT(n, 0);
        // A negative result turned into size_t would ask for a huge vector. Held at 0 it gives an
        // empty packet, and the check above has already reported the failure.
        bytes.resize(size_t(std::max<int16_t>(n, 0)));
        return bytes;
    }
    SpeexEncInst* enc = nullptr;
    SpeexDecInst* dec = nullptr;
};

// The peak of 8000 stays far below the 16-bit limit, so nothing clips, and the phase starts at 0
// on each call, so equal arguments give equal samples.
std::vector<int16_t> SpeexTone(double hz, int rate, size_t count)
{
    std::vector<int16_t> x(count);
    for (size_t i = 0; i < count; ++i)
        x[i] = int16_t(8000 * std::sin(2 * M_PI * hz * double(i) / rate));
    return x;
}

}  // namespace

TEST(SpeexCodec, CreateRejectsOtherRatesAndLeavesOutputAlone)
{
    // The address 0x1 is a marker that is only compared. A null start value would not show a
    // failing create that writes null to its output.
    SpeexEncInst* enc = reinterpret_cast<SpeexEncInst*>(0x1);
    SpeexDecInst* dec = reinterpret_cast<SpeexDecInst*>(0x1);
    EXPECT_EQ(SpeexCreateEncoder(&enc, 44100), -1);
    EXPECT_EQ(SpeexCreateDecoder(&dec, 11025, 1), -1);
    EXPECT_EQ(enc, reinterpret_cast<SpeexEncInst*>(0x1));
    EXPECT_EQ(dec, reinterpret_cast<SpeexDecInst*>(0x1));
    int16_t pcm[160] = {};
    uint8_t byte = 0;
    // Each entry point answers a null instance with -1, the two free functions included.
    EXPECT_EQ(SpeexInitEncoder(nullptr, 0, 3, 0), -1);
    EXPECT_EQ(SpeexEncodeFrame(nullptr, pcm), -1);
    EXPECT_EQ(SpeexGetEncodedBytes(nullptr, &byte, 1), -1);
    EXPECT_EQ(SpeexDecode(nullptr, &byte, 1, pcm, 160, nullptr), -1);
    EXPECT_EQ(SpeexDecodePlc(nullptr, pcm, 1), -1);
    EXPECT_EQ(SpeexFreeEncoder(nullptr), -1);
    EXPECT_EQ(SpeexFreeDecoder(nullptr), -1);
}

TEST(SpeexCodec, VersionIsTheLibrarysWithItsTerminator)
{
    // The text is 5 characters long, so a buffer of 5 is refused and one of 6 is just enough with
    // the terminator. A library upgrade means changing both literals.
    const size_t length = std::strlen("1.2.1");
    char buffer[16];
    // Filled with 'x', the buffer holds no zero byte of its own, so a missing terminator would
    // make the string comparison fail.
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(SpeexVersion(buffer, length), -1);
    EXPECT_EQ(SpeexVersion(buffer, length + 1), 0);
    EXPECT_STREQ(buffer, "1.2.1");
    EXPECT_EQ(SpeexVersion(nullptr, sizeof buffer), -1);
}

// Per mode: the frame size, the quality-10 frame length (at the real
// sampling rate) and a tone that comes back.
TEST(SpeexCodec, RoundTripPerMode)
{
    struct Case {
        int rate;
        size_t frame;
        size_t bytes;
    };
    // Frames last 20 ms, as in 8000 / 50 = 160 samples. A byte count of 0 means that the packet
    // length is not checked for that rate.
    for (const Case& c : {Case{8000, 160, 62}, Case{16000, 320, 106}, Case{32000, 640, 0}}) {
        SCOPED_TRACE(c.rate);
        SpeexCoder coder(c.rate);
        const std::vector<int16_t> pcm = SpeexTone(700, c.rate, size_t(c.rate));
        std::vector<int16_t> out(pcm.size());
        for (size_t at = 0; at + c.frame <= pcm.size(); at += c.frame) {
            const std::vector<uint8_t> packet = coder.Packet(pcm, at, 1, c.frame);
            if (c.bytes) {
                EXPECT_EQ(packet.size(), c.bytes);
            }
            int16_t type = 0;
            ASSERT_EQ(SpeexDecode(coder.dec, packet.data(), packet.size(), out.data() + at, c.frame, &type),
                      int16_t(c.frame));
            EXPECT_EQ(type, 1);
        }
        // Only the second half second is measured, after the codec has settled from its silent
        // start.
        const size_t half = out.size() / 2;
        const double on = GoertzelPower(out.data() + half, half, 700, c.rate);
        // Half a second holds 350 whole cycles of 700 Hz and 550 of 1100 Hz, so a clean tone leaks
        // almost nothing into the other measurement. The limit of 20 dB is a power ratio of 100,
        // and the 1e-9 keeps a zero power from dividing.
        const double off = GoertzelPower(out.data() + half, half, 1100, c.rate);
        EXPECT_GT(10 * std::log10(on / (off + 1e-9)), 20);
    }
}

// A 40 ms packet carries both its frames: decoding it gives what the two
// frames sent one by one give.
TEST(SpeexCodec, TwoFramePacketKeepsBothFrames)
{
    for (int rate : {8000, 16000}) {
        SCOPED_TRACE(rate);
        const size_t frame = size_t(rate / 50);
        // Four frames make two packets of two, so the state carried from one packet into the next
        // is compared as well.
        const std::vector<int16_t> pcm = SpeexTone(450, rate, 4 * frame);
        SpeexCoder joined(rate), single(rate);
        std::vector<int16_t> a(4 * frame), b(4 * frame);
        for (size_t at = 0; at < pcm.size(); at += 2 * frame) {
            const std::vector<uint8_t> both = joined.Packet(pcm, at, 2, frame);
            const std::vector<uint8_t> first = single.Packet(pcm, at, 1, frame);
            const std::vector<uint8_t> second = single.Packet(pcm, at + frame, 1, frame);
            // Each packet is padded to whole bytes, so joining two saves at most one byte: at 8
            // kHz 62 + 62 = 124 allows 123. A packet that had lost its second frame would be far
            // shorter.
            EXPECT_GE(both.size(), first.size() + second.size() - 1);
            ASSERT_EQ(SpeexDecode(joined.dec, both.data(), both.size(), a.data() + at, 2 * frame, nullptr),
                      int16_t(2 * frame));
            ASSERT_EQ(SpeexDecode(single.dec, first.data(), first.size(), b.data() + at, frame, nullptr),
                      int16_t(frame));
            ASSERT_EQ(SpeexDecode(single.dec, second.data(), second.size(), b.data() + at + frame, frame, nullptr),
                      int16_t(frame));
        }
        // The samples can be compared exactly because both encoders got the same frames in the
        // same order, and only the packing differs.
        EXPECT_EQ(a, b);
        // An output with room for one frame gets one.
        SpeexCoder small(rate);
        const std::vector<uint8_t> both = small.Packet(pcm, 0, 2, frame);
        std::vector<int16_t> one(frame);
        EXPECT_EQ(SpeexDecode(small.dec, both.data(), both.size(), one.data(), frame, nullptr), int16_t(frame));
    }
}

TEST(SpeexCodec, ConcealmentReturnsTheSamplesWritten)
{
    SpeexCoder coder(16000);
    // Three 20 ms frames at 16 kHz are 3 * 320 = 960 samples. The one extra element is a guard
    // that shows a write past them.
    std::vector<int16_t> out(960 + 1, 0x5555);
    EXPECT_EQ(SpeexDecodePlc(coder.dec, out.data(), 3), 960);
    EXPECT_EQ(out[960], 0x5555);
    EXPECT_EQ(SpeexDecodePlc(coder.dec, out.data(), 0), 0);
}

TEST(SpeexCodec, GarbageDoesNotDecodeAsSpeech)
{
    SpeexCoder coder(8000);
    // In bits 0x7f is 0 1111 111: the leading 0, then the four mode bits, which give 15, then the
    // padding.
    const uint8_t terminator[] = {0x7f};  // mode 15, the end marker, and padding
    std::vector<int16_t> out(160);
    EXPECT_EQ(SpeexDecode(coder.dec, terminator, sizeof terminator, out.data(), out.size(), nullptr), -1);
    // A length of 0 must fail too, even though the pointer is valid.
    EXPECT_EQ(SpeexDecode(coder.dec, terminator, 0, out.data(), out.size(), nullptr), -1);
}

// The frames of a payload are counted from their headers, as the jitter
// buffer needs them before decoding; a payload cut inside its last frame
// counts the frames before it.
TEST(SpeexCodec, FrameCountReadsTheHeadersAlone)
{
    for (int rate : {8000, 16000}) {
        SCOPED_TRACE(rate);
        const size_t frame = size_t(rate / 50);
        const std::vector<int16_t> pcm = SpeexTone(450, rate, 3 * frame);
        // A new coder for each count makes every packet start from the same encoder state.
        for (int frames = 1; frames <= 3; ++frames) {
            SpeexCoder coder(rate);
            const std::vector<uint8_t> packet = coder.Packet(pcm, 0, frames, frame);
            EXPECT_EQ(SpeexFrameCount(rate, packet.data(), packet.size()), frames);
            // Eight bytes are less than one frame (62 bytes at 8 kHz), so the cut falls inside the
            // last one: a packet of three counts 2, and a packet of one counts 0.
            EXPECT_EQ(SpeexFrameCount(rate, packet.data(), packet.size() - 8), frames - 1);
        }
    }
    const uint8_t terminator[] = {0x7f};
    // A payload that holds no frame counts as 0, although decoding the same byte fails with -1.
    // Here -1 is kept for a rate that is not supported.
    EXPECT_EQ(SpeexFrameCount(8000, terminator, sizeof terminator), 0);
    EXPECT_EQ(SpeexFrameCount(8000, terminator, 0), 0);
    EXPECT_EQ(SpeexFrameCount(44100, terminator, sizeof terminator), -1);
    // Narrowband mode 12 does not exist.
    const uint8_t unknown[] = {0x60, 0, 0, 0, 0, 0, 0, 0};
    // 0x60 is 0 1100 000 in bits, so the mode after the leading 0 is 12. The zeros behind it make
    // the payload long enough that the mode, not the length, ends the count.
    EXPECT_EQ(SpeexFrameCount(8000, unknown, sizeof unknown), 0);
}
