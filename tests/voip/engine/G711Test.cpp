/*
 * Checks the G.711 conversions for both laws at three depths: a table of fixed codes, a sweep over
 * the codes and the full 16-bit sample range, and a round trip through the buffer functions.
 * Decoding is always fed by the encoder or by a code that must encode back to itself.
 */
#include "voip/engine/codecs/G711.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

using namespace webrtc;

namespace {

TEST(G711, KnownCodes)
{
    struct Case {
        bool alaw;
        int16_t linear;
        uint8_t code;
        int16_t decoded;
    };
    // A-law has no zero level, so 0 and -1 decode to 8 and -8, while u-law gives 0 back exactly.
    const Case cases[] = {
        {false, 0, 0xFF, 0},
        {false, 32767, 0x80, 32124},
        {false, -32768, 0x00, -32124},
        {false, 1000, 0xCE, 988},
        {true, 0, 0xD5, 8},
        {true, -1, 0x55, -8},
        {true, 32767, 0xAA, 32256},
        {true, -32768, 0x2A, -32256},
        {true, 1000, 0xFA, 1008},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.alaw ? "A " : "u ") << c.linear);
        const uint8_t code = c.alaw ? LinearToAlaw(c.linear) : LinearToUlaw(c.linear);
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(c.alaw ? AlawToLinear(code) : UlawToLinear(code), c.decoded);
    }
}

TEST(G711, EveryCodeSurvivesARoundTripAndEverySampleStaysWithinItsStep)
{
    for (bool alaw : {false, true}) {
        SCOPED_TRACE(alaw ? "A-law" : "u-law");
        for (int code = 0; code < 256; ++code) {
            if (!alaw && code == 0x7F)  // negative zero encodes as positive zero
                continue;
            const int16_t linear = alaw ? AlawToLinear(uint8_t(code)) : UlawToLinear(uint8_t(code));
            EXPECT_EQ(alaw ? LinearToAlaw(linear) : LinearToUlaw(linear), code) << code;
        }
        // Relative error stays below one step of the 16-level segments.
        int previous = -40000;
        // The counter is an int because an int16_t could not pass 32767 to end the loop.
        for (int x = -32768; x <= 32767; ++x) {
            const int16_t in = int16_t(x);
            const int out = alaw ? AlawToLinear(LinearToAlaw(in)) : UlawToLinear(LinearToUlaw(in));
            ASSERT_GE(out, previous) << x;  // monotonic
            previous = out;
            // The floor of 16 rules up to a magnitude of 255; above it the bound grows with the
            // sample, so 1000 may be off by 63.
            ASSERT_LE(std::abs(out - x), std::max(16, std::abs(x) / 16 + 1))
                << x;
        }
    }
}

TEST(G711, BuffersEncodeAndDecodeEverySample)
{
    int16_t pcm[160];
    for (int i = 0; i < 160; ++i)
        pcm[i] = int16_t(8000 * std::sin(i * 2 * M_PI / 8));
    uint8_t codes[160];
    int16_t back[160];
    for (bool alaw : {false, true}) {
        ASSERT_EQ(EncodeG711(alaw, pcm, 160, codes), 160u);
        ASSERT_EQ(DecodeG711(alaw, codes, 160, back), 160u);
        for (int i = 0; i < 160; ++i)
            EXPECT_NEAR(back[i], pcm[i], 300) << i;
    }
}

}  // namespace
