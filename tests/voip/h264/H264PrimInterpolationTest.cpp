// Luma and chroma interpolation: worked samples and statuses at every level,
// and every level against the portable variant over all positions, sizes,
// source alignments within a 64-byte line, and both step signs.
#include "H264PrimTestSupport.h"

#include "voip/h264/H264PrimVariants.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using h264test::AlignedBytes;
using h264test::randomInt;
using h264test::rng;

namespace portable = h264prim::portable;

constexpr int kSizes[3] = {4, 8, 16};

// A reference plane with room for any window and step used here.
struct Plane {
    // 64 rows of 128 bytes, 8192 in all. Tests often walk it with a step other than kPitch,
    // treating it as one flat area, so a changed start row, step or block height must be checked
    // against this total.
    static constexpr int kRows = 64;
    static constexpr int kPitch = 128;
    AlignedBytes bytes{kRows * kPitch};
    uint8_t* at(int row, int col) { return bytes.data() + row * kPitch + col; }
};

// Sets columns x-2..x+3 of row `row` to `taps` (x = column 8).
void setTaps(Plane& p, int row, const int (&taps)[6])
{
    // Column 8 is the sample at the integer position, so the six taps run from two columns before
    // it to three after, as the half-sample filter weights them: 1, -5, 20, 20, -5, 1.
    for (int i = 0; i < 6; ++i)
        *p.at(row, 6 + i) = uint8_t(taps[i]);
}

// Returns the top-left sample of a 4x4 block taken at row 20, column 8, which leaves room on every
// side for the filter's two samples before and three after.
uint8_t lumaAt(Plane& p, int xFrac, int yFrac)
{
    uint8_t out[16 * 16] = {};
    EXPECT_EQ(H264PrimInterpolateLuma(p.at(20, 8), Plane::kPitch, out, 16, xFrac, yFrac, {4, 4}), kH264PrimOk);
    return out[0];
}

// ---- luma ---------------------------------------------------------------------

class H264PrimLuma : public h264test::LevelTest {};

TEST_P(H264PrimLuma, FlatReferenceStaysFlatAndSlotZeroCopies)
{
    Plane p;
    p.bytes.fill(77);
    // The six weights add up to 32, so a flat 77 gives (77 * 32 + 16) >> 5 = 77 again, and
    // averaging equal samples changes nothing. The low two bits of pos are the horizontal quarter
    // and the high two the vertical one.
    for (int pos = 0; pos < 16; ++pos)
        EXPECT_EQ(lumaAt(p, pos & 3, pos >> 2), 77) << "position " << pos;
    p.bytes.fillRandom(rng());
    uint8_t out[16 * 16];
    // At fraction 0,0 the output has to be the source rows byte for byte, shown here on random
    // data at a size that is not square.
    ASSERT_EQ(H264PrimInterpolateLuma(p.at(20, 8), Plane::kPitch, out, 16, 0, 0, {16, 8}), kH264PrimOk);
    for (int r = 0; r < 8; ++r)
        EXPECT_EQ(std::memcmp(out + 16 * r, p.at(20 + r, 8), 16), 0) << r;
}

TEST_P(H264PrimLuma, StepEdgeGivesTheQuarterSamples)
{
    Plane p;
    for (int r = 0; r < Plane::kRows; ++r)
        for (int c = 0; c < Plane::kPitch; ++c)
            *p.at(r, c) = c >= 9 ? 255 : 0;  // G = column 8 is the last 0
    // The half sample b is (255 * (20 - 5 + 1) + 16) >> 5 = 128. The quarter samples average it
    // with the nearer whole sample, rounding up: (0 + 128 + 1) >> 1 = 64 on the left and (255 +
    // 128 + 1) >> 1 = 192 on the right.
    EXPECT_EQ(lumaAt(p, 1, 0), 64);   // a
    EXPECT_EQ(lumaAt(p, 2, 0), 128);  // b
    EXPECT_EQ(lumaAt(p, 3, 0), 192);  // c
    // The vertical positions filter column 8 alone, where every row is 0, so the step one column
    // to the right must not show in them.
    EXPECT_EQ(lumaAt(p, 0, 1), 0);    // d
    EXPECT_EQ(lumaAt(p, 0, 2), 0);    // h
    EXPECT_EQ(lumaAt(p, 0, 3), 0);    // n
}

TEST_P(H264PrimLuma, HalfSamplesClip)
{
    Plane p;
    for (int r = 0; r < Plane::kRows; ++r)
        setTaps(p, r, {0, 0, 255, 255, 0, 0});  // b1 = 10200
    // (10200 + 16) >> 5 is 319, above a byte's range, so the result has to saturate and not wrap.
    EXPECT_EQ(lumaAt(p, 2, 0), 255);
    for (int r = 0; r < Plane::kRows; ++r)
        setTaps(p, r, {255, 255, 0, 0, 255, 255});  // b1 = -2040
    // The negative sum has to end at 0; a wrapped byte would be some large value.
    EXPECT_EQ(lumaAt(p, 2, 0), 0);
}

// Rows whose first-pass sums drive the 16-bit centre arithmetic to its limits.
TEST_P(H264PrimLuma, CentreAtTheSixteenBitLimit)
{
    // These put 255 under the positive weights or under the negative ones only, for the largest
    // and smallest first-pass sums: 42 * 255 = 10710 and -10 * 255 = -2550.
    const int high[6] = {255, 0, 255, 255, 0, 255};
    const int low[6] = {0, 255, 0, 0, 255, 0};
    for (int swap = 0; swap < 2; ++swap) {
        Plane p;
        for (int dy = -2; dy <= 3 + 4; ++dy) {
            // Rows -1 and 2 are the ones the vertical pass weighs with -5. Giving them the
            // opposite pattern makes both passes push the same way: 42 * 10710 + 10 * 2550 =
            // 475320, far beyond 16 bits. With swap set the total is -214200.
            const bool lowRow = dy == -1 || dy == 2;
            setTaps(p, 20 + dy, (lowRow != bool(swap)) ? low : high);
        }
        // 475320 rounds and shifts by 10 to 464 and clips to 255; the swapped rows give a negative
        // value and clip to 0.
        const int expected = swap ? 0 : 255;
        // These are the positions that use the centre half sample, alone at 10 and averaged with a
        // neighbouring half sample at the other four. Those neighbours clip to the same extreme
        // here, so one expected value serves all five.
        for (int pos : {6, 9, 10, 11, 14}) {  // f, i, j, k, q
            uint8_t viaLevel[16 * 16] = {}, viaPortable[16 * 16] = {};
            ASSERT_EQ(H264PrimInterpolateLuma(p.at(20, 8), Plane::kPitch, viaLevel, 16, pos & 3, pos >> 2, {4, 4}),
                      kH264PrimOk);
            portable::InterpolateLuma(p.at(20, 8), Plane::kPitch, viaPortable, 16, pos & 3, pos >> 2, {4, 4});
            EXPECT_EQ(viaLevel[0], expected) << "position " << pos;
            // The other fifteen samples of the block have no worked value, so they are held to the
            // portable result.
            EXPECT_EQ(std::memcmp(viaLevel, viaPortable, sizeof viaLevel), 0) << "position " << pos;
        }
    }
}

TEST_P(H264PrimLuma, StatusesInCheckOrderLeaveTheDestination)
{
    Plane p;
    uint8_t out[16 * 16];
    // A known pattern, so that a refused call that wrote even one byte is found at the end.
    std::memset(out, 0xEE, sizeof out);
    const uint8_t* src = p.at(20, 8);
    struct Case {
        const uint8_t* src;
        int xFrac;
        H264BlockSize size;
        int32_t status;
    };
    // Cases with two faults fix the order of the checks: a null source with fraction 9 reports the
    // pointer, and fraction 4 with width 15 reports the fraction. Size comes last, and only 4, 8
    // and 16 are accepted in each dimension.
    const Case cases[] = {
        {nullptr, 9, {4, 4}, kH264PrimNullPointer}, {src, 4, {4, 4}, kH264PrimBadFraction},
        {src, -1, {4, 4}, kH264PrimBadFraction},    {src, 4, {15, 4}, kH264PrimBadFraction},
        {src, 0, {15, 4}, kH264PrimBadSize},        {src, 0, {2, 4}, kH264PrimBadSize},
        {src, 0, {32, 4}, kH264PrimBadSize},        {src, 0, {4, 6}, kH264PrimBadSize},
        {src, 0, {12, 4}, kH264PrimBadSize},        {src, 0, {4, 20}, kH264PrimBadSize},
        {src, 0, {4, -4}, kH264PrimBadSize},        {src, 0, {0, 4}, kH264PrimBadSize},
    };
    for (const auto interpolate : {H264PrimInterpolateLuma, H264PrimInterpolateLumaInPlace}) {
        for (const Case& c : cases) {
            EXPECT_EQ(interpolate(c.src, Plane::kPitch, out, 16, c.xFrac, 0, c.size), c.status)
                << c.xFrac << " " << c.size.width << "x" << c.size.height;
        }
        // The vertical fraction and the destination pointer are not fields of Case, so they get
        // calls of their own.
        EXPECT_EQ(interpolate(src, Plane::kPitch, out, 16, 0, -3, {4, 4}), kH264PrimBadFraction);
        EXPECT_EQ(interpolate(src, Plane::kPitch, nullptr, 16, 0, 0, {4, 4}), kH264PrimNullPointer);
    }
    for (uint8_t b : out)
        ASSERT_EQ(b, 0xEE);
}

// Compares the level's output (and the bytes around it) with the portable one.
void expectLumaLikePortable(Plane& p, int row, int col, int srcStep, int x, int y, int w, int h, int dstAlign,
                            int dstStep)
{
    const uint8_t* src = p.at(row, col);
    // 640 bytes with the block starting at least 32 in. The largest use, alignment 16, step 19 and
    // 16x16, ends at 32 + 16 + 15 * 19 + 16 = 349, which leaves marked bytes on both sides.
    AlignedBytes want(20 * 32);
    want.fill(0xC3);
    portable::InterpolateLuma(src, srcStep, want.data() + 32 + dstAlign, dstStep, x, y, {w, h});
    for (const auto interpolate : {H264PrimInterpolateLuma, H264PrimInterpolateLumaInPlace}) {
        AlignedBytes got(20 * 32);
        got.fill(0xC3);
        ASSERT_EQ(interpolate(src, srcStep, got.data() + 32 + dstAlign, dstStep, x, y, {w, h}), kH264PrimOk);
        // The whole area is compared, so the gaps between rows count as well when the block is
        // narrower than the step.
        ASSERT_EQ(std::memcmp(got.data(), want.data(), got.size()), 0)
            << "pos " << x << "," << y << " size " << w << "x" << h << " src align " << (uintptr_t(src) & 63)
            << " step " << srcStep << " dst align " << dstAlign << " dst step " << dstStep
            << (interpolate == H264PrimInterpolateLuma ? "" : " in place");
    }
}

TEST_P(H264PrimLuma, MatchesPortableAtEveryAlignmentPositionAndSize)
{
    Plane p;
    for (int pass = 0; pass < 2; ++pass) {
        // The plane is filled once per pass and only read afterwards, so all combinations of a
        // pass share the same samples.
        if (pass == 0)
            p.bytes.fillRandom(rng());
        else  // extremes only: the filters' sums reach their limits
            for (size_t i = 0; i < p.bytes.size(); ++i)
                p.bytes.data()[i] = randomInt(0, 1) ? 255 : 0;
        // 64 start columns cover each position of the first sample in a 64-byte line, and so each
        // way a row can cross into the next line.
        for (int align = 0; align < 64; ++align)
            for (int pos = 0; pos < 16; ++pos)
                for (int w : kSizes)
                    for (int h : kSizes) {
                        // Spreads destination offsets 0 to 16 over the loops without adding
                        // another one; the multiplier 7 makes them vary with the source alignment
                        // as well as the position.
                        const int dstAlign = (align * 7 + pos) % 17;
                        const int dstStep = (align & 1) ? 16 : 19;
                        // Steps of 205 and -77 are not multiples of 64, so successive rows fall at
                        // different places within a line. The negative walk starts at row 40 to
                        // leave room for the rows it climbs.
                        expectLumaLikePortable(p, 8, align, 3 * 64 + 13, pos & 3, pos >> 2, w, h, dstAlign, dstStep);
                        expectLumaLikePortable(p, 40, align, -(64 + 13), pos & 3, pos >> 2, w, h, dstAlign, 16);
                        // An ASSERT in a helper returns from the helper only. Without this check
                        // the loops would run on and repeat the failure thousands of times.
                        if (HasFatalFailure())
                            return;
                    }
    }
}

// The search's four blocks in one call: each must equal the interpolation of
// its position, over source alignments, both step signs, both heights, every
// quadrant, random and extreme samples.
TEST_P(H264PrimLuma, HalfSampleBlocksEqualTheInterpolation)
{
    Plane p;
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 0)
            p.bytes.fillRandom(rng());
        else
            for (size_t i = 0; i < p.bytes.size(); ++i)
                p.bytes.data()[i] = randomInt(0, 1) ? 255 : 0;
        // Starts at 3 because a left quadrant moves the block one column back and the filter reads
        // two more columns before that.
        for (int align = 3; align < 64 + 3; ++align)
            for (int srcStep : {3 * 64 + 13, -(64 + 13)})
                for (int height : {8, 16})
                    for (int quadrant = 0; quadrant < 4; ++quadrant) {
                        // Bit 0 of the quadrant moves the horizontal half samples one column to
                        // the left, bit 1 the vertical ones one row up; the centre samples follow
                        // both.
                        const int left = quadrant & 1, up = quadrant >> 1;
                        const uint8_t* src = p.at(srcStep > 0 ? 8 : 40, align);
                        // Four slots of 256 bytes, each a 16-wide block with rows 16 apart, then
                        // 64 marked bytes. At height 8 only the first half of each slot may be
                        // written, and the comparison covers the other halves too.
                        AlignedBytes got(1024 + 64), want(1024 + 64);
                        got.fill(0x5A);
                        want.fill(0x5A);
                        ASSERT_EQ(H264PrimLumaHalfSamples16(src, srcStep, got.data(), height, left, up), kH264PrimOk);
                        const H264BlockSize size{16, height};
                        // One row back along the step, whatever its sign; with a negative step
                        // this is a higher address.
                        const uint8_t* above = src - (up ? srcStep : 0);
                        // The slots in order are the whole samples, the horizontal half samples,
                        // the vertical ones and the centre ones. Fraction 2 stands for the half
                        // position.
                        portable::InterpolateLuma(src, srcStep, want.data(), 16, 0, 0, size);
                        portable::InterpolateLuma(src - left, srcStep, want.data() + 256, 16, 2, 0, size);
                        portable::InterpolateLuma(above, srcStep, want.data() + 512, 16, 0, 2, size);
                        portable::InterpolateLuma(above - left, srcStep, want.data() + 768, 16, 2, 2, size);
                        ASSERT_EQ(std::memcmp(got.data(), want.data(), got.size()), 0)
                            << "align " << align << " step " << srcStep << " height " << height << " left " << left
                            << " up " << up;
                    }
    }
}

TEST_P(H264PrimLuma, HalfSampleStatusesInCheckOrderLeaveTheDestination)
{
    Plane p;
    AlignedBytes out(1024);
    out.fill(0xEE);
    const uint8_t* src = p.at(20, 8);
    struct Case {
        const uint8_t* src;
        uint8_t* dst;
        int height, left, up;
        int32_t status;
    };
    // The first case breaks everything at once and must report the pointer; the third keeps the
    // bad height and bad left and must report the fraction. Heights other than 8 and 16 are
    // refused, including 4 and 32.
    const Case cases[] = {
        {nullptr, out.data(), 7, 2, 0, kH264PrimNullPointer}, {src, nullptr, 16, 0, 0, kH264PrimNullPointer},
        {src, out.data(), 7, 2, 0, kH264PrimBadFraction},    {src, out.data(), 16, 0, -1, kH264PrimBadFraction},
        {src, out.data(), 4, 0, 0, kH264PrimBadSize},        {src, out.data(), 12, 1, 1, kH264PrimBadSize},
        {src, out.data(), 32, 0, 1, kH264PrimBadSize},
    };
    for (const Case& c : cases)
        EXPECT_EQ(H264PrimLumaHalfSamples16(c.src, Plane::kPitch, c.dst, c.height, c.left, c.up), c.status)
            << c.height << " " << c.left << " " << c.up;
    for (size_t i = 0; i < out.size(); ++i)
        ASSERT_EQ(out.data()[i], 0xEE);
}

// The SAD form: the same blocks, and each SAD equal to its definition over
// them, for both pairings of j, on random and extreme samples (the largest
// differences), with the source block at offsets within a line. Passes 2 and
// 3 take every SAD to its largest, 255 per sample, either way round; the
// last puts black-and-white line art against its negative, as a sharp edge
// against the wrong side of it does, where the packed sums pass 2^31.
TEST_P(H264PrimLuma, HalfSampleSadsAreThoseOfTheBlocksMade)
{
    Plane p;
    // The 16 bytes beyond the block leave room for starting it at up to 15 bytes in, as align & 15
    // can ask.
    AlignedBytes source(16 * 16 + 16);
    for (int pass = 0; pass < 5; ++pass) {
        if (pass == 0) {
            p.bytes.fillRandom(rng());
            source.fillRandom(rng());
        } else if (pass == 4) {
            p.bytes.fillBlackAndWhite(Plane::kPitch, 6);
            source.fillBlackAndWhite(16, 7);
        } else if (pass == 1) {
            for (size_t i = 0; i < p.bytes.size(); ++i)
                p.bytes.data()[i] = randomInt(0, 1) ? 255 : 0;
            for (size_t i = 0; i < source.size(); ++i)
                source.data()[i] = randomInt(0, 1) ? 255 : 0;
        } else {
            // Flat planes stay flat through the filters, so each sample differs by 255 and a 16x16
            // block gives 256 * 255 = 65280 in every one of the seven sums.
            p.bytes.fill(pass == 2 ? 0 : 255);
            source.fill(pass == 2 ? 255 : 0);
        }
        for (int align : {3, 16, 29, 50})
            for (int srcStep : {3 * 64 + 13, -(64 + 13)})
                for (int height : {8, 16})
                    for (int quadrant = 0; quadrant < 4; ++quadrant)
                        for (int jWithB = 0; jWithB < 2; ++jWithB) {
                            const int left = quadrant & 1, up = quadrant >> 1;
                            const uint8_t* src = p.at(srcStep > 0 ? 8 : 40, align);
                            const uint8_t* block = source.data() + (align & 15);
                            AlignedBytes got(1024 + 64), want(1024 + 64);
                            got.fill(0x5A);
                            want.fill(0x5A);
                            uint32_t sads[7] = {};
                            ASSERT_EQ(H264PrimLumaHalfSampleSads16(src, srcStep, got.data(), height, left, up, block,
                                                                   jWithB, sads),
                                      kH264PrimOk);
                            // The blocks themselves are checked against the plain half-sample
                            // call, which has its own test against the portable variant. The
                            // expected sums are then built from want, not from got.
                            ASSERT_EQ(H264PrimLumaHalfSamples16(src, srcStep, want.data(), height, left, up),
                                      kH264PrimOk);
                            ASSERT_EQ(std::memcmp(got.data(), want.data(), got.size()), 0);
                            // The four consecutive slots of want: whole samples, horizontal half,
                            // vertical half and centre.
                            const uint8_t *g = want.data(), *b = g + 256, *h = g + 512, *j = g + 768;
                            uint32_t expected[7] = {};
                            for (int i = 0; i < 16 * height; ++i) {
                                const auto d = [&](int v) { return uint32_t(std::abs(block[i] - v)); };
                                // Quarter samples are averages that round up, so 0 and 255 give
                                // 128; a truncating average would shift the last four sums.
                                const auto avg = [](int u, int v) { return (u + v + 1) >> 1; };
                                // Sums 0-2 are the half-sample blocks b, h and j. Sums 3-6 are
                                // quarter positions, averaged from g and b, g and h, b and h, and
                                // finally j with either b or h as jWithB says.
                                expected[0] += d(b[i]);
                                expected[1] += d(h[i]);
                                expected[2] += d(j[i]);
                                expected[3] += d(avg(g[i], b[i]));
                                expected[4] += d(avg(g[i], h[i]));
                                expected[5] += d(avg(b[i], h[i]));
                                expected[6] += d(avg(jWithB ? b[i] : h[i], j[i]));
                            }
                            for (int k = 0; k < 7; ++k)
                                ASSERT_EQ(sads[k], expected[k]) << "sad " << k << " align " << align << " step "
                                                                << srcStep << " height " << height << " left "
                                                                << left << " up " << up << " jWithB " << jWithB;
                        }
    }
}

TEST_P(H264PrimLuma, HalfSampleSadStatusesInCheckOrderLeaveTheOutputs)
{
    Plane p;
    AlignedBytes out(1024), block(256);
    out.fill(0xEE);
    // Distinct starting values, so a refused call that cleared, wrote or swapped any of the sums
    // is noticed.
    uint32_t sads[7] = {1, 2, 3, 4, 5, 6, 7};
    const uint8_t* src = p.at(20, 8);
    struct Case {
        const uint8_t* src;
        const uint8_t* block;
        uint32_t* sads;
        int height, left;
        int32_t status;
    };
    // Height 7 and left 2 are both out of range, yet the null source is reported first and, with
    // valid pointers, the fraction next. Only a call with everything else in order gets as far as
    // the height.
    const Case cases[] = {
        {src, nullptr, sads, 16, 0, kH264PrimNullPointer},     {src, block.data(), nullptr, 16, 0, kH264PrimNullPointer},
        {nullptr, block.data(), sads, 7, 2, kH264PrimNullPointer}, {src, block.data(), sads, 7, 2, kH264PrimBadFraction},
        {src, block.data(), sads, 12, 0, kH264PrimBadSize},
    };
    for (const Case& c : cases)
        EXPECT_EQ(H264PrimLumaHalfSampleSads16(c.src, Plane::kPitch, out.data(), c.height, c.left, 0, c.block, 1, c.sads),
                  c.status)
            << c.height << " " << c.left;
    for (size_t i = 0; i < out.size(); ++i)
        ASSERT_EQ(out.data()[i], 0xEE);
    for (uint32_t k = 0; k < 7; ++k)
        EXPECT_EQ(sads[k], k + 1);
}

// The SAD tests' four passes: random samples, random extremes, and `block`
// at one extreme with `other` at the other (both ways round).
static void fillForSadPass(int pass, AlignedBytes& block, AlignedBytes& other)
{
    // Pass 0 draws free random bytes and pass 1 only 0 or 255; passes 2 and 3 set one area to 0
    // and the other to 255, then the reverse. Callers have to loop over 0 to 3 to get both
    // directions.
    if (pass == 0) {
        block.fillRandom(rng());
        other.fillRandom(rng());
    } else if (pass == 1) {
        // Each byte is drawn by itself, so the differences are -255, 0 or 255, mixed within a row.
        for (AlignedBytes* a : {&block, &other})
            for (size_t i = 0; i < a->size(); ++i)
                a->data()[i] = randomInt(0, 1) ? 255 : 0;
    } else {
        block.fill(pass == 2 ? 0 : 255);
        other.fill(pass == 2 ? 255 : 0);
    }
}

// The Intra 16x16 trial's SADs, and the portable variant's, against sums taken
// sample by sample: random samples, random extremes, and every sample at one
// extreme with the edges at the other, with the block on and off a 16-byte
// boundary.
TEST_P(H264PrimLuma, Intra16SadsAreThoseOfThePredictions)
{
    // Block and edges are both a little larger than needed: the block is also read from offset 3,
    // and the two 16-byte edges lie at separate places in their area.
    AlignedBytes block(256 + 16), edges(64);
    for (int pass = 0; pass < 4; ++pass) {
        fillForSadPass(pass, block, edges);
        for (int offset : {0, 3}) {
            const uint8_t* b = block.data() + offset;
            // top covers bytes 1-16 and left bytes 29-44, so they do not overlap and neither
            // begins on a 16-byte boundary. The left neighbours are packed one after another, not
            // a row step apart.
            const uint8_t* top = edges.data() + 1;
            const uint8_t* left = edges.data() + 29;
            for (int dc : {0, 77, 255}) {
                const uint8_t flat = uint8_t(dc);
                uint32_t expected[3] = {};
                for (int i = 0; i < 256; ++i) {
                    // In this order: prediction from the row above, which repeats top in every
                    // row; prediction from the left, which repeats one sample along each row; and
                    // the flat value. At opposite extremes a sum reaches 256 * 255 = 65280.
                    expected[0] += uint32_t(std::abs(b[i] - top[i % 16]));
                    expected[1] += uint32_t(std::abs(b[i] - left[i / 16]));
                    expected[2] += uint32_t(std::abs(b[i] - flat));
                }
                uint32_t sads[3] = {};
                ASSERT_EQ(H264PrimIntra16Sads(b, top, left, flat, sads), kH264PrimOk);
                // The portable variant is held to the same plain sums, so an error shared by it
                // and the level under test would still show.
                uint32_t reference[3] = {};
                ASSERT_EQ(portable::Intra16Sads(b, top, left, flat, reference), kH264PrimOk);
                for (int k = 0; k < 3; ++k) {
                    ASSERT_EQ(sads[k], expected[k]) << "sad " << k << " pass " << pass << " offset " << offset;
                    ASSERT_EQ(reference[k], expected[k]) << "portable sad " << k;
                }
            }
        }
    }
}

TEST_P(H264PrimLuma, Intra16SadsRefuseNullPointersAndLeaveTheSums)
{
    AlignedBytes block(256), edges(32);
    uint32_t sads[3] = {1, 2, 3};
    const uint8_t* b = block.data();
    const uint8_t* e = edges.data();
    struct Case {
        const uint8_t *block, *top, *left;
        uint32_t* sads;
    };
    // Each row has exactly one null, so every pointer argument is shown to be checked by itself.
    const Case cases[] = {{nullptr, e, e, sads}, {b, nullptr, e, sads}, {b, e, nullptr, sads}, {b, e, e, nullptr}};
    for (const Case& c : cases)
        EXPECT_EQ(H264PrimIntra16Sads(c.block, c.top, c.left, 9, c.sads), kH264PrimNullPointer);
    for (uint32_t k = 0; k < 3; ++k)
        EXPECT_EQ(sads[k], k + 1);
}

// The search's batch of 16x16 SADs, and the portable variant's, against sums
// taken sample by sample: random samples, random extremes (a whole block's SAD
// past 16 bits) and the block at one extreme with the references at the other,
// references on and off a 16-byte boundary at a positive and a negative row
// step, every count from 0 to 24.
TEST_P(H264PrimLuma, Sads16x16AreThoseOfEachReference)
{
    // 48 bytes a row and 40 rows. The lowest reference starts 16 rows down and needs 16 more; the
    // rightmost starts at column 29 and ends at column 44, so the blocks fit in both directions.
    constexpr int kStep = 48;
    AlignedBytes block(256), picture(kStep * 40);
    for (int pass = 0; pass < 4; ++pass) {
        fillForSadPass(pass, block, picture);
        for (int step : {kStep, -kStep}) {
            // For a negative step the base is the last row, and the same row offsets then run
            // upwards.
            const uint8_t* base = picture.data() + (step > 0 ? 0 : kStep * 39);
            const uint8_t* refs[24];
            // The references are spread over rows and columns and partly overlap. Even k start at
            // columns 0, 8, 16 and 24, odd ones at 5, 13, 21 and 29, so neighbouring entries of a
            // batch differ in alignment.
            for (int k = 0; k < 24; ++k)
                refs[k] = base + ptrdiff_t(step) * ((k % 3) * 7 + k / 8) + (k % 8) * 4 + (k & 1);
            // Walks through each batch length, so that whatever grouping an implementation uses,
            // each possible remainder turns up. A count of 0 is valid and has to succeed.
            for (int count = 0; count <= 24; ++count) {
                uint32_t sads[24] = {}, reference[24] = {};
                ASSERT_EQ(H264PrimSads16x16(block.data(), refs, step, count, sads), kH264PrimOk);
                ASSERT_EQ(portable::Sads16x16(block.data(), refs, step, count, reference), kH264PrimOk);
                for (int k = 0; k < 24; ++k) {
                    uint32_t expected = 0;
                    // For k at or beyond count the loop does not run and expected stays 0, so the
                    // entries after the batch must be left as they were set.
                    for (int i = 0; k < count && i < 256; ++i)
                        expected += uint32_t(std::abs(block.data()[i] - refs[k][ptrdiff_t(step) * (i / 16) + i % 16]));
                    ASSERT_EQ(sads[k], expected) << "ref " << k << " of " << count << " pass " << pass << " step " << step;
                    ASSERT_EQ(reference[k], expected) << "portable ref " << k << " of " << count;
                }
            }
        }
    }
}

TEST_P(H264PrimLuma, Sads16x16RefuseBadArgumentsAndLeaveTheSums)
{
    AlignedBytes block(256);
    // Only one entry, although a case below passes count 25. The count has to be refused before
    // any reference is read.
    const uint8_t* refs[1] = {block.data()};
    uint32_t sads[1] = {7};
    struct Case {
        const uint8_t* block;
        const uint8_t* const* refs;
        int32_t count;
        uint32_t* sads;
        int32_t status;
    };
    // Valid counts run from 0 to 24, and -1 and 25 are the first values outside on either side.
    const Case cases[] = {{nullptr, refs, 1, sads, kH264PrimNullPointer},
                          {block.data(), nullptr, 1, sads, kH264PrimNullPointer},
                          {block.data(), refs, 1, nullptr, kH264PrimNullPointer},
                          {block.data(), refs, -1, sads, kH264PrimBadSize},
                          {block.data(), refs, 25, sads, kH264PrimBadSize}};
    for (const Case& c : cases)
        EXPECT_EQ(H264PrimSads16x16(c.block, c.refs, 16, c.count, c.sads), c.status);
    EXPECT_EQ(sads[0], 7u);
}

// The macroblock SSD, and the portable variant's, against sums taken sample by
// sample over the four passes (at the extremes a sum past 16 million), the
// planes at positive and negative row steps of their own, on and off a
// 16-byte boundary.
TEST_P(H264PrimLuma, MacroblockSsdIsThatOfEachPlane)
{
    // The block is packed: 256 luma samples, then 64 of each chroma component. The picture is
    // split into three regions of 64 * 20 bytes, one for each plane.
    AlignedBytes block(384), picture(3 * 64 * 20);
    for (int pass = 0; pass < 4; ++pass) {
        fillForSadPass(pass, block, picture);
        for (int sign : {1, -1}) {
            // Every plane has its own step, so a routine that used the luma step for chroma would
            // read the wrong rows.
            const int32_t steps[3] = {64 * sign, 40 * sign, 24 * sign};
            const uint8_t* planes[3];
            // A negative step starts at the last 64-byte row of the plane's region. The extra p *
            // 3 moves the chroma planes 3 and 6 bytes off the boundary that luma keeps.
            for (int p = 0; p < 3; ++p)
                planes[p] = picture.data() + p * 64 * 20 + (sign > 0 ? 0 : 64 * 19) + p * 3;
            uint32_t expected = 0;
            for (int i = 0; i < 384; ++i) {
                // Maps the packed index to plane p, width n and index k within the plane. For
                // example, i = 325 is in the third plane with k = 325 - 192 - 128 = 5, so row 0,
                // column 5.
                const int p = i < 256 ? 0 : i < 320 ? 1 : 2, n = p ? 8 : 16, k = p ? (i - 192 - 64 * p) : i;
                const int d = block.data()[i] - planes[p][ptrdiff_t(steps[p]) * (k / n) + k % n];
                // At opposite extremes the total is 384 * 255 * 255 = 24969600, which needs more
                // than 24 bits but fits easily in the 32-bit sum.
                expected += uint32_t(d * d);
            }
            uint32_t ssd = 0, reference = 0;
            ASSERT_EQ(H264PrimMacroblockSsd(block.data(), planes, steps, &ssd), kH264PrimOk);
            ASSERT_EQ(portable::MacroblockSsd(block.data(), planes, steps, &reference), kH264PrimOk);
            EXPECT_EQ(ssd, expected) << "pass " << pass << " sign " << sign;
            EXPECT_EQ(reference, expected) << "portable, pass " << pass << " sign " << sign;
        }
    }
}

TEST_P(H264PrimLuma, MacroblockSsdRefusesNullPointersAndLeavesTheSum)
{
    AlignedBytes block(384);
    const uint8_t* planes[3] = {block.data(), block.data(), block.data()};
    // The planes array itself is valid here and only its last entry is null, so the entries need a
    // check of their own.
    const uint8_t* noCr[3] = {block.data(), block.data(), nullptr};
    const int32_t steps[3] = {16, 8, 8};
    uint32_t ssd = 5;
    struct Case {
        const uint8_t* block;
        const uint8_t* const* planes;
        const int32_t* steps;
        uint32_t* ssd;
    };
    const Case cases[] = {{nullptr, planes, steps, &ssd}, {block.data(), nullptr, steps, &ssd},
                          {block.data(), noCr, steps, &ssd}, {block.data(), planes, nullptr, &ssd},
                          {block.data(), planes, steps, nullptr}};
    for (const Case& c : cases)
        EXPECT_EQ(H264PrimMacroblockSsd(c.block, c.planes, c.steps, c.ssd), kH264PrimNullPointer);
    EXPECT_EQ(ssd, 5u);
}

H264_INSTANTIATE_LEVELS(H264PrimLuma);

// ---- chroma ---------------------------------------------------------------------

class H264PrimChroma : public h264test::LevelTest {};

// Returns the first sample of a 2x2 block at row 20, column 8. The fractions are in eighths, so 4
// is halfway to the next column or row.
uint8_t chromaAt(Plane& p, uint32_t x, uint32_t y)
{
    uint8_t out[8 * 8] = {};
    EXPECT_EQ(H264PrimInterpolateChroma(p.at(20, 8), Plane::kPitch, out, 8, x, y, {2, 2}), kH264PrimOk);
    return out[0];
}

TEST_P(H264PrimChroma, WorkedSamples)
{
    Plane p;
    *p.at(20, 9) = 1;
    // The sample at column 8 is 0 and its right neighbour 1, so the weighted sum is 4 * 8 * 1 =
    // 32, and (32 + 32) >> 6 = 1. Without the rounding term the result would be 0.
    EXPECT_EQ(chromaAt(p, 4, 0), 1) << "a half rounds upward";
    *p.at(20, 9) = 255;
    // (32 * 255 + 32) >> 6 = 128, so 127.5 also rounds up.
    EXPECT_EQ(chromaAt(p, 4, 0), 128);
    p.bytes.fill(255);
    // The four weights add up to 64 at any fraction, so an all-white area stays at 255 and needs
    // no clipping.
    EXPECT_EQ(chromaAt(p, 7, 7), 255);
    p.bytes.fillRandom(rng());
    uint8_t out[8 * 8];
    ASSERT_EQ(H264PrimInterpolateChroma(p.at(20, 8), Plane::kPitch, out, 8, 0, 0, {8, 8}), kH264PrimOk);
    for (int r = 0; r < 8; ++r)
        EXPECT_EQ(std::memcmp(out + 8 * r, p.at(20 + r, 8), 8), 0) << r;
}

TEST_P(H264PrimChroma, StatusesInCheckOrderLeaveTheDestination)
{
    Plane p;
    uint8_t out[8 * 8];
    std::memset(out, 0xEE, sizeof out);
    const uint8_t* src = p.at(20, 8);
    struct Case {
        const uint8_t* src;
        uint32_t x, y;
        H264BlockSize size;
        int32_t status;
    };
    // The fractions are unsigned, so a negative value passed by mistake arrives as a huge one and
    // must fail the same upper limit as 8. Pointers are checked before fractions and fractions
    // before size; {8, 2} is refused although both numbers are valid elsewhere.
    const Case cases[] = {
        {src, 8, 0, {4, 4}, kH264PrimBadFraction},   {src, 0, uint32_t(-1), {4, 4}, kH264PrimBadFraction},
        {nullptr, 8, 0, {4, 4}, kH264PrimNullPointer}, {src, 8, 0, {3, 4}, kH264PrimBadFraction},
        {src, 0, 0, {1, 4}, kH264PrimBadSize},        {src, 0, 0, {3, 4}, kH264PrimBadSize},
        {src, 0, 0, {16, 4}, kH264PrimBadSize},       {src, 0, 0, {4, 3}, kH264PrimBadSize},
        {src, 0, 0, {6, 4}, kH264PrimBadSize},        {src, 0, 0, {8, 2}, kH264PrimBadSize},
        {src, 0, 0, {4, 0}, kH264PrimBadSize},
    };
    for (const auto interpolate : {H264PrimInterpolateChroma, H264PrimInterpolateChromaInPlace}) {
        for (const Case& c : cases) {
            EXPECT_EQ(interpolate(c.src, Plane::kPitch, out, 8, c.x, c.y, c.size), c.status)
                << c.x << "," << c.y << " " << c.size.width << "x" << c.size.height;
        }
        EXPECT_EQ(interpolate(src, Plane::kPitch, nullptr, 8, 0, 0, {4, 4}), kH264PrimNullPointer);
    }
    for (uint8_t b : out)
        ASSERT_EQ(b, 0xEE);
}

TEST_P(H264PrimChroma, MatchesPortableAtEveryAlignmentFractionAndSize)
{
    Plane p;
    // The eight accepted shapes. Width 8 goes with heights 4 and 8 only, while widths 2 and 4 also
    // take height 2.
    const H264BlockSize sizes[] = {{2, 2}, {2, 4}, {2, 8}, {4, 2}, {4, 4}, {4, 8}, {8, 4}, {8, 8}};
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 0)
            p.bytes.fillRandom(rng());
        else  // line art: the weighted sums at their limits
            p.bytes.fillBlackAndWhite(Plane::kPitch, 2);
        for (int align = 0; align < 64; ++align)
            for (uint32_t frac = 0; frac < 64; ++frac)
                for (const H264BlockSize size : sizes)
                    for (int srcStep : {64 + 9, -(64 + 9)}) {
                        const uint8_t* src = p.at(srcStep > 0 ? 8 : 40, align);
                        // One counter holds both fractions, the low three bits across and the high
                        // three down, so 64 values cover every pair, including the cases with one
                        // or both zero.
                        const uint32_t x = frac & 7, y = frac >> 3;
                        const int dstAlign = (align + int(frac)) % 13;
                        // The block starts at least 16 bytes in and ends by 16 + 12 + 7 * 8 + 8 =
                        // 92, so marked bytes lie on both sides. Blocks narrower than the step of
                        // 8 also leave marked gaps between rows.
                        AlignedBytes want(16 * 16);
                        want.fill(0x3C);
                        portable::InterpolateChroma(src, srcStep, want.data() + 16 + dstAlign, 8, x, y, size);
                        for (const auto interpolate : {H264PrimInterpolateChroma, H264PrimInterpolateChromaInPlace}) {
                            AlignedBytes got(16 * 16);
                            got.fill(0x3C);
                            ASSERT_EQ(interpolate(src, srcStep, got.data() + 16 + dstAlign, 8, x, y, size), kH264PrimOk);
                            ASSERT_EQ(std::memcmp(got.data(), want.data(), got.size()), 0)
                                << "frac " << x << "," << y << " size " << size.width << "x" << size.height
                                << " align " << align << " step " << srcStep << " pass " << pass
                                << (interpolate == H264PrimInterpolateChroma ? "" : " in place");
                        }
                    }
    }
}

// Both components at once: each component's block as the one-block
// interpolation gives it, whatever the distance between the components, the
// step's sign and the fraction; a failing call writes nothing.
TEST_P(H264PrimChroma, PairEqualsEachComponentAlone)
{
    Plane p;
    p.bytes.fillRandom(rng());
    for (int align = 0; align < 64; align += 3)
        for (uint32_t frac = 0; frac < 64; ++frac)
            for (int srcStep : {64 + 9, -(64 + 9)}) {
                const int top = srcStep > 0 ? 4 : 20;
                const uint8_t* cb = p.at(top, align);
                // The second component's row and column both depend on align, so the distance
                // between the two sources changes from one alignment to the next and cannot be
                // taken as fixed.
                const uint8_t* cr = p.at(top + 28 + align % 5, 100 - align);
                const uint32_t x = frac & 7, y = frac >> 3;
                // Both results go into one buffer with rows 8 apart: the first component in bytes
                // 0-63, the second in 64-127.
                uint8_t got[128], want[128];
                ASSERT_EQ(H264PrimInterpolateChromaPair(cb, cr, srcStep, got, x, y), kH264PrimOk);
                portable::InterpolateChroma(cb, srcStep, want, 8, x, y, {8, 8});
                portable::InterpolateChroma(cr, srcStep, want + 64, 8, x, y, {8, 8});
                ASSERT_EQ(std::memcmp(got, want, sizeof got), 0)
                    << "frac " << x << "," << y << " align " << align << " step " << srcStep;
            }
    uint8_t out[128];
    std::memset(out, 0xEE, sizeof out);
    const uint8_t* src = p.at(20, 8);
    // A fraction of 8 would be a whole sample further on and is refused; 7 is the largest. The
    // next call does the same for the vertical fraction.
    EXPECT_EQ(H264PrimInterpolateChromaPair(src, src, Plane::kPitch, out, 8, 0), kH264PrimBadFraction);
    EXPECT_EQ(H264PrimInterpolateChromaPair(src, src, Plane::kPitch, out, 1, 9), kH264PrimBadFraction);
    EXPECT_EQ(H264PrimInterpolateChromaPair(src, nullptr, Plane::kPitch, out, 1, 1), kH264PrimNullPointer);
    EXPECT_EQ(H264PrimInterpolateChromaPair(src, src, Plane::kPitch, nullptr, 1, 1), kH264PrimNullPointer);
    for (uint8_t b : out)
        ASSERT_EQ(b, 0xEE);
}

// The decoder's both-component call: each block as the one-block
// interpolation gives it, at every size, with the output blocks at any
// distance and the bytes around them untouched; a failing call writes nothing.
TEST_P(H264PrimChroma, BothEqualEachComponentAlone)
{
    Plane p;
    const H264BlockSize sizes[] = {{2, 2}, {2, 4}, {2, 8}, {4, 2}, {4, 4}, {4, 8}, {8, 4}, {8, 8}};
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 0)
            p.bytes.fillRandom(rng());
        else
            p.bytes.fillBlackAndWhite(Plane::kPitch, 2);
        for (int align = 0; align < 64; align += 3)
            for (uint32_t frac = 0; frac < 64; ++frac)
                for (const H264BlockSize size : sizes)
                    for (int srcStep : {64 + 9, -(64 + 9)}) {
                        const int top = srcStep > 0 ? 4 : 20;
                        const uint8_t* cb = p.at(top, align);
                        const uint8_t* cr = p.at(top + 28 + align % 5, 100 - align);
                        const uint32_t x = frac & 7, y = frac >> 3;
                        // With step 11 the first 8x8 block ends at byte 8 + 7 * 11 + 7 = 92, and
                        // the second starts at 100 or later and ends by byte 190. They never
                        // overlap, and marked bytes remain between and after them within the 192.
                        const int crAt = 100 + align % 7;
                        AlignedBytes got(192), want(192);
                        got.fill(0x5A);
                        want.fill(0x5A);
                        // The output step of 11 is wider than any block, so at least three marked
                        // bytes follow each row and a routine that wrote more than the block's
                        // width would be caught.
                        ASSERT_EQ(H264PrimInterpolateChromaBothInPlace(cb, cr, srcStep, got.data() + 8,
                                                                       got.data() + crAt, 11, x, y, size),
                                  kH264PrimOk);
                        portable::InterpolateChroma(cb, srcStep, want.data() + 8, 11, x, y, size);
                        portable::InterpolateChroma(cr, srcStep, want.data() + crAt, 11, x, y, size);
                        ASSERT_EQ(std::memcmp(got.data(), want.data(), got.size()), 0)
                            << "frac " << x << "," << y << " size " << size.width << "x" << size.height
                            << " align " << align << " step " << srcStep << " pass " << pass;
                    }
    }
    uint8_t out[128];
    std::memset(out, 0xEE, sizeof out);
    const uint8_t* src = p.at(20, 8);
    struct Case {
        const uint8_t *cb, *cr;
        uint8_t *dstCb, *dstCr;
        uint32_t x;
        H264BlockSize size;
        int32_t status;
    };
    // The null cases also carry fraction 9, which shows that all four pointers are checked before
    // the fraction. The calls are made with vertical fraction 1, so only x and the size vary after
    // that.
    const Case cases[] = {
        {nullptr, src, out, out + 64, 9, {4, 4}, kH264PrimNullPointer},
        {src, nullptr, out, out + 64, 9, {4, 4}, kH264PrimNullPointer},
        {src, src, nullptr, out + 64, 9, {4, 4}, kH264PrimNullPointer},
        {src, src, out, nullptr, 9, {4, 4}, kH264PrimNullPointer},
        {src, src, out, out + 64, 8, {4, 4}, kH264PrimBadFraction},
        {src, src, out, out + 64, 1, {8, 2}, kH264PrimBadSize},
        {src, src, out, out + 64, 1, {16, 4}, kH264PrimBadSize},
    };
    for (const Case& c : cases)
        EXPECT_EQ(H264PrimInterpolateChromaBothInPlace(c.cb, c.cr, Plane::kPitch, c.dstCb, c.dstCr, 8, c.x, 1, c.size),
                  c.status)
            << c.x << " " << c.size.width << "x" << c.size.height;
    for (uint8_t b : out)
        ASSERT_EQ(b, 0xEE);
}

H264_INSTANTIATE_LEVELS(H264PrimChroma);

}  // namespace
