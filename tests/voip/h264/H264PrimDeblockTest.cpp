// Luma and chroma deblocking: worked lines and statuses at every level, and
// every level against the portable variant on random macroblocks.
#include "H264PrimTestSupport.h"

#include "voip/h264/H264PrimVariants.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

namespace {

using h264test::AlignedBytes;
using h264test::randomInt;
using h264test::rng;
using h264test::rounds;

namespace portable = h264prim::portable;

// One line across an edge: p3 p2 p1 p0 | q0 q1 q2 q3 (chroma reads p1..q1).
using Line = std::array<int, 8>;

using DeblockFn = int32_t (*)(uint8_t*, int32_t, const uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*);

// A macroblock (or chroma block) with neighbours above and to the left.
struct Block {
    // 32 rows of 48 samples hold a 16x16 macroblock with 8 rows spare above and below and 16
    // columns spare on either side, so a filter may reach four samples across an outer edge and
    // still stay inside the area.
    static constexpr int kPitch = 48;
    AlignedBytes bytes{32 * kPitch};
    // Row 8, column 16 of the area. The initializer reads bytes, so this member has to stay
    // declared after it: members are initialized in the order they are declared.
    uint8_t* origin = bytes.data() + 8 * kPitch + 16;

    Block() { bytes.fill(128); }

    // Sample k (-4..3, 0 is q0) of `line` across the edge `offset` samples in.
    uint8_t& at(bool vertical, int offset, int line, int k)
    {
        return vertical ? origin[line * kPitch + offset + k] : origin[(offset + k) * kPitch + line];
    }
    void setLines(bool vertical, int offset, int count, const Line& v)
    {
        // Writes only the four samples on each side of this edge. The rest keep the constructor's
        // 128, so the block has jumps elsewhere, and they stay as they are only because the
        // strengths of the other edges are zero.
        for (int i = 0; i < count; ++i)
            for (int k = -4; k < 4; ++k)
                at(vertical, offset, i, k) = uint8_t(v[k + 4]);
    }
    Line line(bool vertical, int offset, int i)
    {
        Line v;
        for (int k = -4; k < 4; ++k)
            v[k + 4] = at(vertical, offset, i, k);
        return v;
    }
};

// Index 0 of alpha and beta serves the macroblock edge and index 1 the inner edges. A fresh object
// has zero strengths everywhere, so it filters nothing until a test sets some.
struct Params {
    uint8_t alpha[2] = {40, 30};
    uint8_t beta[2] = {10, 8};
    uint8_t tc0[16] = {};
    uint8_t bS[16] = {};

    // Sets the four consecutive strengths of one edge. Luma edge e starts at byte 4 * e; the
    // chroma tests use byte 0 for the outer edge and byte 8 for the inner one.
    void strengths(int first, std::array<int, 4> s)
    {
        for (int i = 0; i < 4; ++i)
            bS[first + i] = uint8_t(s[i]);
    }
    void tcs(int first, int count, int v) { std::fill(tc0 + first, tc0 + first + count, uint8_t(v)); }
};

int32_t run(DeblockFn fn, Block& b, const Params& p) { return fn(b.origin, Block::kPitch, p.alpha, p.beta, p.tc0, p.bS); }

DeblockFn lumaFn(bool vertical) { return vertical ? H264PrimFilterLumaVerticalEdges : H264PrimFilterLumaHorizontalEdges; }

DeblockFn chromaFn(bool vertical)
{
    return vertical ? H264PrimFilterChromaVerticalEdges : H264PrimFilterChromaHorizontalEdges;
}

class H264PrimDeblock : public h264test::LevelTest {};

// ---- luma ---------------------------------------------------------------------

struct LumaCase {
    const char* what;
    // Edge number within the macroblock, 0 to 3, and 0 is the macroblock edge. It gives both the
    // sample offset and the first strength byte, each 4 * edge.
    int edge;
    std::array<int, 4> strengths;
    int tc0;
    // Goes into alpha[0] and beta[0] only, so it has no effect on the cases whose edge is not 0.
    uint8_t alpha0;
    uint8_t beta0;
    Line in;
    Line out;
};

// Every line of the edge holds `in`; alpha[1] 30 and beta[1] 8 serve inner edges.
TEST_P(H264PrimDeblock, LumaWorkedLines)
{
    // With strength 4, |p0 - q0| is 4, below (40 >> 2) + 2 = 12, and |p2 - p0| is 4, below beta,
    // so three samples change on each side. New p0 is (62 + 2 * 64 + 2 * 66 + 2 * 70 + 72 + 4) >>
    // 3 = 67.
    const Line ramp = {60, 62, 64, 66, 70, 72, 74, 76};
    // The same ramp through the normal filter with tc0 5. The step is (4 * 4 + 64 - 72 + 4) >> 3 =
    // 1, giving 67 and 69, and p1 moves by (62 + 68 - 128) >> 1 = 1 to 65. Inner edges must give
    // this line even at strength 4.
    const Line normalRamp = {60, 62, 65, 67, 69, 71, 74, 76};
    // With tc0 1 and both sides smooth, the limit is 1 + 1 + 1 = 3. The step (4 * 8 + 62 - 70 + 4)
    // >> 3 is 3, so p0 and q0 become 67 and 69. With tc0 0 the limit is 2, and p1 and q1 may not
    // move.
    const Line normal = {60, 61, 62, 64, 72, 70, 69, 68};
    // Several cases sit right at a limit. A step of 24 is too big for four taps at alpha 40, where
    // the bound is 12, but passes at alpha 101, where it is (101 >> 2) + 2 = 27. Comparisons are
    // strict, so a step of 255 is left alone even at alpha 255.
    const LumaCase cases[] = {
        {"strong, four-tap both sides", 0, {4, 4, 4, 4}, 0, 40, 10, ramp, {60, 63, 66, 67, 69, 71, 73, 76}},
        {"strong, p0 and q0 only", 0, {4, 4, 4, 4}, 0, 40, 10, {60, 62, 64, 66, 90, 92, 94, 96},
         {60, 62, 64, 72, 85, 92, 94, 96}},
        {"strong under a large alpha", 0, {4, 4, 4, 4}, 0, 101, 10, {60, 62, 64, 66, 90, 92, 94, 96},
         {60, 66, 71, 74, 82, 86, 90, 96}},
        {"inner edge with strength 4", 1, {4, 4, 4, 4}, 5, 40, 10, ramp, normalRamp},
        {"inner edge with strength 3", 1, {3, 3, 3, 3}, 5, 40, 10, ramp, normalRamp},
        {"last inner edge", 3, {3, 3, 3, 3}, 5, 40, 10, ramp, normalRamp},
        {"normal", 0, {2, 2, 2, 2}, 1, 40, 10, normal, {60, 61, 63, 67, 69, 69, 69, 68}},
        {"normal, tc0 0", 0, {2, 2, 2, 2}, 0, 40, 10, normal, {60, 61, 62, 66, 70, 70, 69, 68}},
        {"normal, ap and aq not below beta", 0, {2, 2, 2, 2}, 1, 40, 10, {60, 40, 62, 64, 72, 70, 90, 68},
         {60, 40, 62, 65, 71, 70, 90, 68}},
        {"negative step rounds down", 0, {1, 1, 1, 1}, 1, 40, 10, {50, 50, 50, 52, 50, 50, 50, 50},
         {50, 50, 50, 51, 51, 50, 50, 50}},
        {"clipping", 0, {2, 2, 2, 2}, 1, 40, 18, {230, 235, 237, 254, 255, 255, 255, 255},
         {230, 235, 237, 252, 255, 255, 255, 255}},
        {"alpha 0", 0, {2, 2, 2, 2}, 1, 0, 10, normal, normal},
        {"beta 0", 0, {4, 4, 4, 4}, 1, 40, 0, ramp, ramp},
        {"alpha 255, a full step", 0, {4, 4, 4, 4}, 1, 255, 10, {0, 0, 0, 0, 255, 255, 255, 255},
         {0, 0, 0, 0, 255, 255, 255, 255}},
        {"strengths 0", 0, {0, 0, 0, 0}, 5, 40, 10, ramp, ramp},
    };
    for (const LumaCase& c : cases)
        for (bool vertical : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (vertical ? ", vertical" : ", horizontal"));
            Block mb;
            // Sixteen lines cover the full length of the edge, so each of its four strengths is
            // seen on four lines.
            mb.setLines(vertical, 4 * c.edge, 16, c.in);
            Params p;
            p.alpha[0] = c.alpha0;
            p.beta[0] = c.beta0;
            // Only the tested edge gets strengths, so the 4-sample grid lines on either side of it
            // cannot alter the samples being compared.
            p.strengths(4 * c.edge, c.strengths);
            p.tcs(0, 16, c.tc0);
            ASSERT_EQ(run(lumaFn(vertical), mb, p), kH264PrimOk);
            for (int i = 0; i < 16; ++i)
                EXPECT_EQ(mb.line(vertical, 4 * c.edge, i), c.out) << "line " << i;
        }
}

TEST_P(H264PrimDeblock, LumaMixedFourAndThreeOnTheMacroblockEdge)
{
    const Line ramp = {60, 62, 64, 66, 70, 72, 74, 76};
    const Line strong = {60, 63, 66, 67, 69, 71, 73, 76};
    const Line normal = {60, 62, 65, 67, 69, 71, 74, 76};
    for (bool vertical : {true, false}) {
        Block mb;
        mb.setLines(vertical, 0, 16, ramp);
        Params p;
        // Rows 0-7 of the vertical edge see strengths 4 and 4 and filter strongly; rows 8-15 see 4
        // and 3, and the whole half falls back to the normal filter, including the rows whose own
        // strength is 4. On the horizontal edge the single 3 turns all sixteen columns normal.
        p.strengths(0, {4, 4, 4, 3});
        // Normal filtering takes its limit from tc0, so this value also matters for segments of
        // strength 4 that fall back to it.
        p.tcs(0, 16, 5);
        ASSERT_EQ(run(lumaFn(vertical), mb, p), kH264PrimOk);
        // The vertical primitive decides per half of 8 rows, the horizontal per edge.
        for (int i = 0; i < 16; ++i)
            EXPECT_EQ(mb.line(vertical, 0, i), (vertical && i < 8) ? strong : normal)
                << (vertical ? "vertical" : "horizontal") << " line " << i;
    }
}

TEST_P(H264PrimDeblock, LumaStrengthsPickTheirSegments)
{
    const Line in = {60, 61, 62, 64, 72, 70, 69, 68};
    const Line out = {60, 61, 63, 67, 69, 69, 69, 68};
    for (bool vertical : {true, false}) {
        Block mb;
        mb.setLines(vertical, 0, 16, in);
        Params p;
        p.strengths(0, {0, 2, 0, 2});
        p.tcs(0, 16, 1);
        ASSERT_EQ(run(lumaFn(vertical), mb, p), kH264PrimOk);
        for (int i = 0; i < 16; ++i)
            EXPECT_EQ(mb.line(vertical, 0, i), ((i / 4) % 2) ? out : in) << "line " << i;
    }
}

// ---- chroma -------------------------------------------------------------------

struct ChromaCase {
    const char* what;
    // Picks the edge 4 samples into the 8x8 block, with alpha[1], beta[1] and the strengths from
    // byte 8 on, in place of the macroblock edge.
    bool inner;
    std::array<int, 4> strengths;
    int tc0;
    uint8_t alpha;
    uint8_t beta;
    std::array<int, 4> in;  // p1 p0 q0 q1
    std::array<int, 2> out;  // p0 q0
};

// Puts the four samples chroma uses in the middle of a full line. The outer zeros are compared
// too, so a filter that altered p2 or q2 as luma does would fail.
Line chromaLine(std::array<int, 4> v) { return {0, 0, v[0], v[1], v[2], v[3], 0, 0}; }

TEST_P(H264PrimDeblock, ChromaWorkedLines)
{
    // The strong case gives p0 = (2 * 10 + 20 + 110 + 2) >> 2 = 38. With one strength of 3 the
    // normal filter runs on all lines: its step of (4 * 80 + 10 - 110 + 4) >> 3 = 28 is cut to tc0
    // + 1 = 26, hence 46 and 74.
    const ChromaCase cases[] = {
        {"strong", false, {4, 4, 4, 4}, 0, 90, 20, {10, 20, 100, 110}, {38, 83}},
        {"mixed strengths filter normally", false, {4, 4, 4, 3}, 25, 90, 20, {10, 20, 100, 110}, {46, 74}},
        {"normal, tc0 0", false, {2, 2, 2, 2}, 0, 40, 10, {60, 64, 72, 70}, {65, 71}},
        {"negative step rounds down", false, {2, 2, 2, 2}, 0, 40, 10, {50, 52, 50, 50}, {51, 51}},
        {"clipping", false, {2, 2, 2, 2}, 1, 40, 18, {237, 254, 255, 255}, {252, 255}},
        {"alpha 0", false, {2, 2, 2, 2}, 0, 0, 10, {60, 64, 72, 70}, {64, 72}},
        {"beta 0", false, {4, 4, 4, 4}, 0, 40, 0, {60, 64, 72, 70}, {64, 72}},
        {"alpha 255, a full step", false, {2, 2, 2, 2}, 0, 255, 10, {0, 0, 255, 255}, {0, 255}},
        {"alpha 255, one short of it", false, {2, 2, 2, 2}, 0, 255, 10, {0, 0, 254, 254}, {1, 253}},
        {"inner edge, strength 3", true, {3, 3, 3, 3}, 0, 40, 10, {60, 64, 72, 70}, {65, 71}},
        {"inner edge never strong", true, {4, 4, 4, 4}, 0, 40, 10, {60, 64, 72, 70}, {65, 71}},
    };
    for (const ChromaCase& c : cases)
        for (bool vertical : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (vertical ? ", vertical" : ", horizontal"));
            Block b;
            const int offset = c.inner ? 4 : 0;
            b.setLines(vertical, offset, 8, chromaLine(c.in));
            Params p;
            p.alpha[c.inner] = c.alpha;
            p.beta[c.inner] = c.beta;
            p.strengths(c.inner ? 8 : 0, c.strengths);
            p.tcs(c.inner ? 4 : 0, 4, c.tc0);
            ASSERT_EQ(run(chromaFn(vertical), b, p), kH264PrimOk);
            // Chroma filtering may change p0 and q0 only, so p1 and q1 are expected back as they
            // went in.
            const Line want = chromaLine({c.in[0], c.out[0], c.out[1], c.in[3]});
            for (int i = 0; i < 8; ++i)
                EXPECT_EQ(b.line(vertical, offset, i), want) << "line " << i;
        }
}

TEST_P(H264PrimDeblock, ChromaReadsOnlyItsStrengthBytes)
{
    const Line in = chromaLine({60, 64, 72, 70});
    // tc0 stays at its default 0, which for chroma still allows a step of 0 + 1 = 1: 64 becomes 65
    // and 72 becomes 71.
    const Line out = chromaLine({60, 65, 71, 70});
    for (bool vertical : {true, false}) {
        Block b;
        b.setLines(vertical, 0, 8, in);
        Params p;
        p.strengths(0, {0, 2, 0, 2});
        p.strengths(4, {4, 4, 4, 4});  // bytes 4-7 and 12-15 are the luma-only edges
        p.strengths(12, {4, 4, 4, 4});
        ASSERT_EQ(run(chromaFn(vertical), b, p), kH264PrimOk);
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(b.line(vertical, 0, i), (i / 2) % 2 ? out : in) << "line " << i;
    }
}

TEST_P(H264PrimDeblock, NullArgumentsChangeNothing)
{
    // Strengths are set on the outer and an inner edge so that a call that went on despite a null
    // pointer would have something to filter.
    Params p;
    p.strengths(0, {4, 4, 4, 4});
    p.strengths(8, {3, 3, 3, 3});
    for (DeblockFn fn : {lumaFn(true), lumaFn(false), chromaFn(true), chromaFn(false)}) {
        Block b;
        b.bytes.fillRandom(rng());
        // Snapshot of the whole area, margins included; one comparison after the five calls then
        // covers them all.
        std::vector<uint8_t> before(b.bytes.data(), b.bytes.data() + b.bytes.size());
        EXPECT_EQ(fn(nullptr, Block::kPitch, p.alpha, p.beta, p.tc0, p.bS), kH264PrimNullPointer);
        EXPECT_EQ(fn(b.origin, Block::kPitch, nullptr, p.beta, p.tc0, p.bS), kH264PrimNullPointer);
        EXPECT_EQ(fn(b.origin, Block::kPitch, p.alpha, nullptr, p.tc0, p.bS), kH264PrimNullPointer);
        EXPECT_EQ(fn(b.origin, Block::kPitch, p.alpha, p.beta, nullptr, p.bS), kH264PrimNullPointer);
        EXPECT_EQ(fn(b.origin, Block::kPitch, p.alpha, p.beta, p.tc0, nullptr), kH264PrimNullPointer);
        EXPECT_EQ(std::memcmp(before.data(), b.bytes.data(), before.size()), 0);
    }
}

// ---- every level against the portable variant ----------------------------------

// Smooth random samples (a base and small noise) so that most lines qualify.
void fillSmooth(AlignedBytes& area)
{
    const int base = randomInt(0, 255);
    // Two samples differ by at most 2 * noise, so 48 at the most. Fully random bytes would rarely
    // pass the alpha and beta comparisons and would leave the filters idle.
    const int noise = randomInt(0, 24);
    for (size_t i = 0; i < area.size(); ++i)
        area.data()[i] = uint8_t(std::clamp(base + randomInt(-noise, noise), 0, 255));
}

void randomParams(Params& p, bool luma)
{
    for (uint8_t& a : p.alpha)
        a = uint8_t(randomInt(0, 255));
    // Luma draws a small beta, while chroma goes over the whole byte range, including values that
    // let nearly any neighbouring difference through.
    for (uint8_t& b : p.beta)
        b = uint8_t(luma ? randomInt(0, 18) : randomInt(0, 255));
    for (uint8_t& t : p.tc0)
        t = uint8_t(randomInt(0, 25));
    // Strength 4 can land on inner edges too, where it has to act as normal filtering in both
    // variants.
    for (uint8_t& s : p.bS)
        s = uint8_t(randomInt(0, 4));
    // Four random strengths are all 4 just once in 625 draws, so half the rounds force it to give
    // the strong filter regular work.
    if (randomInt(0, 1))  // an intra macroblock edge, as the decoder passes it
        p.strengths(0, {4, 4, 4, 4});
    if (randomInt(0, 3) == 0)  // the macroblock edge alone, as on most inter macroblocks
        std::fill(p.bS + 4, p.bS + 16, uint8_t(0));
}

TEST_P(H264PrimDeblock, MatchesPortableOnRandomMacroblocks)
{
    AlignedBytes got(48 * 96), want(48 * 96);
    const DeblockFn levels[4] = {H264PrimFilterLumaVerticalEdges, H264PrimFilterLumaHorizontalEdges,
                                 H264PrimFilterChromaVerticalEdges, H264PrimFilterChromaHorizontalEdges};
    // Same order as levels, since one index picks from both; indices 0 and 1 are luma, which is
    // what the which < 2 below relies on.
    const DeblockFn references[4] = {portable::FilterLumaVerticalEdges, portable::FilterLumaHorizontalEdges,
                                     portable::FilterChromaVerticalEdges, portable::FilterChromaHorizontalEdges};
    // The row step is independent of the 96 bytes used to size the area. Odd steps such as 37
    // shift the alignment on each row, and negative ones walk the rows upwards.
    const int steps[] = {16 * 3, 16 * 5, 37, 64, 96, -48, -61};
    for (int round = 0; round < rounds(4000); ++round) {
        const int which = round % 4;
        Params p;
        randomParams(p, which < 2);
        if (round % 8 == 7)  // line art: every edge at the largest step there is
            want.fillBlackAndWhite(96, uint32_t(round));
        else
            fillSmooth(want);
        // Both areas must start out equal because the filters work in place.
        std::memcpy(got.data(), want.data(), got.size());
        const int step = steps[randomInt(0, 6)];
        // A positive step starts 8 * 96 bytes in and a negative one 40 * 96, so the block and the
        // samples across its outer edge stay inside the 48 * 96 bytes either way. The random 0-31
        // varies the alignment.
        const int offset = (step > 0 ? 8 * 96 : 40 * 96) + 16 + randomInt(0, 31);
        ASSERT_EQ(levels[which](got.data() + offset, step, p.alpha, p.beta, p.tc0, p.bS), kH264PrimOk);
        references[which](want.data() + offset, step, p.alpha, p.beta, p.tc0, p.bS);
        // Comparing the whole area also catches a write outside the block.
        ASSERT_EQ(std::memcmp(got.data(), want.data(), got.size()), 0)
            << "round " << round << " primitive " << which << " step " << step;
    }
}

using ChromaPairFn = int32_t (*)(uint8_t*, uint8_t*, int32_t, const uint8_t*, const uint8_t*, const uint8_t*,
                                 const uint8_t*);

// The pair of blocks filters as the portable one-block filter applied to each,
// through each of its paths: either edge alone, both, neither.
TEST_P(H264PrimDeblock, ChromaPairMatchesTheBlocksFilteredApart)
{
    AlignedBytes got[2] = {AlignedBytes(48 * 96), AlignedBytes(48 * 96)};  // Cb's area, Cr's
    AlignedBytes want[2] = {AlignedBytes(48 * 96), AlignedBytes(48 * 96)};
    const ChromaPairFn pairs[2] = {H264PrimFilterChromaPairVerticalEdges, H264PrimFilterChromaPairHorizontalEdges};
    const DeblockFn references[2] = {portable::FilterChromaVerticalEdges, portable::FilterChromaHorizontalEdges};
    const int steps[] = {16 * 3, 37, 96, -48, -61};
    for (int round = 0; round < rounds(4000); ++round) {
        const int which = round % 2;
        Params p;
        randomParams(p, false);
        // Clears the outer edge in a quarter of the rounds. With randomParams clearing the inner
        // strengths at times by itself, this gives outer only, inner only, both and neither.
        if (randomInt(0, 3) == 0)
            p.strengths(0, {0, 0, 0, 0});
        const int step = steps[randomInt(0, 4)];
        int offsets[2];
        // Each component has its own samples and its own offset, so the two blocks usually differ
        // in alignment. The copy into got has to come before the reference call, which filters
        // want in place.
        for (int c = 0; c < 2; ++c) {
            fillSmooth(want[c]);
            std::memcpy(got[c].data(), want[c].data(), got[c].size());
            offsets[c] = (step > 0 ? 8 * 96 : 40 * 96) + 16 + randomInt(0, 31);
            references[which](want[c].data() + offsets[c], step, p.alpha, p.beta, p.tc0, p.bS);
        }
        ASSERT_EQ(pairs[which](got[0].data() + offsets[0], got[1].data() + offsets[1], step, p.alpha, p.beta,
                               p.tc0, p.bS),
                  kH264PrimOk);
        for (int c = 0; c < 2; ++c)
            ASSERT_EQ(std::memcmp(got[c].data(), want[c].data(), got[c].size()), 0)
                << "round " << round << (which ? " horizontal" : " vertical") << " step " << step << " block " << c;
    }
}

TEST_P(H264PrimDeblock, ChromaPairNullArgumentsChangeNothing)
{
    Params p;
    p.strengths(0, {4, 4, 4, 4});
    p.strengths(8, {3, 3, 3, 3});
    for (ChromaPairFn fn : {H264PrimFilterChromaPairVerticalEdges, H264PrimFilterChromaPairHorizontalEdges}) {
        Block cb, cr;
        cb.bytes.fillRandom(rng());
        cr.bytes.fillRandom(rng());
        // Holds cb, the block that a call with a null cr could already have filtered before
        // noticing; the pointers have to be checked before either block is touched.
        std::vector<uint8_t> before(cb.bytes.data(), cb.bytes.data() + cb.bytes.size());
        EXPECT_EQ(fn(cb.origin, nullptr, Block::kPitch, p.alpha, p.beta, p.tc0, p.bS), kH264PrimNullPointer);
        EXPECT_EQ(fn(nullptr, cr.origin, Block::kPitch, p.alpha, p.beta, p.tc0, p.bS), kH264PrimNullPointer);
        EXPECT_EQ(fn(cb.origin, cr.origin, Block::kPitch, nullptr, p.beta, p.tc0, p.bS), kH264PrimNullPointer);
        EXPECT_EQ(std::memcmp(before.data(), cb.bytes.data(), before.size()), 0);
    }
}

H264_INSTANTIATE_LEVELS(H264PrimDeblock);

}  // namespace
