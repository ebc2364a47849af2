// Block copies, the residual add and the DC inverses: the worked values and the
// statuses at every level, and every level against the portable variant.
#include "H264PrimTestSupport.h"

#include "voip/h264/H264EncInternal.h"
#include "voip/h264/H264EncTables.h"
#include "voip/h264/H264PrimVariants.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace {

using h264test::AlignedBytes;
using h264test::randomInt;
using h264test::rng;
using h264test::rounds;

namespace portable = h264prim::portable;

// ---- copies -----------------------------------------------------------------

class H264PrimCopy : public h264test::LevelTest {};

// Compares the whole 4096-byte areas, so a byte written outside the block fails the test as surely
// as a wrong sample. Both areas must start from the same fill, which is why they are refilled for
// each combination.
TEST_P(H264PrimCopy, MatchesPortableForAnyAlignmentAndStep)
{
    AlignedBytes src(64 * 64), dst(64 * 64), expected(64 * 64);
    src.fillRandom(rng());
    for (int n : {16, 8})
        for (int srcStep : {16, 64, 23, -16, -37})
            for (int dstStep : {16, 48, 29, -16, -64})
                for (int srcAlign = 0; srcAlign < 64; ++srcAlign)
                    for (int dstAlign : {0, 1, 8, 15, 16, 33}) {
                        // The offsets leave room for either step sign: at step -37 the sixteenth
                        // source row starts 555 bytes below its origin, at -64 the last
                        // destination row 960 bytes below, and both stay inside the area.
                        const uint8_t* s = src.data() + 1024 + srcAlign;
                        uint8_t* d = dst.data() + 1536 + dstAlign;
                        uint8_t* e = expected.data() + 1536 + dstAlign;
                        dst.fill(0xA5);
                        expected.fill(0xA5);
                        const auto copy = n == 16 ? H264PrimCopyBlock16x16 : H264PrimCopyBlock8x8;
                        const auto reference = n == 16 ? portable::CopyBlock16x16 : portable::CopyBlock8x8;
                        ASSERT_EQ(copy(s, srcStep, d, dstStep), kH264PrimOk);
                        reference(s, srcStep, e, dstStep);
                        ASSERT_EQ(std::memcmp(dst.data(), expected.data(), dst.size()), 0)
                            << n << " src step " << srcStep << " dst step " << dstStep << " align " << srcAlign;
                    }
}

TEST_P(H264PrimCopy, CopiesRowsAndLeavesTheGapsAlone)
{
    AlignedBytes src(1024), dst(1024);
    src.fillRandom(rng());
    dst.fill(7);
    // Row 0 lands at offset 603 and row 15 at offset 3. Each row fills 16 of its 40 bytes, and the
    // byte right after it must still hold the fill value 7.
    uint8_t* bottom = dst.data() + 15 * 40 + 3;  // negative step: rows go upward
    ASSERT_EQ(H264PrimCopyBlock16x16(src.data() + 5, 20, bottom, -40), kH264PrimOk);
    for (int r = 0; r < 16; ++r) {
        EXPECT_EQ(std::memcmp(bottom - 40 * r, src.data() + 5 + 20 * r, 16), 0) << r;
        if (r < 15) {
            EXPECT_EQ(bottom[-40 * r + 16], 7) << "gap after row " << r;
        }
    }
}

TEST_P(H264PrimCopy, NullPointersChangeNothing)
{
    uint8_t block[256] = {};
    EXPECT_EQ(H264PrimCopyBlock16x16(nullptr, 16, block, 16), kH264PrimNullPointer);
    EXPECT_EQ(H264PrimCopyBlock16x16(block, 16, nullptr, 16), kH264PrimNullPointer);
    EXPECT_EQ(H264PrimCopyBlock8x8(nullptr, 8, block, 8), kH264PrimNullPointer);
    EXPECT_EQ(H264PrimCopyBlock8x8(block, 8, nullptr, 8), kH264PrimNullPointer);
    for (uint8_t b : block)
        ASSERT_EQ(b, 0);
}

H264_INSTANTIATE_LEVELS(H264PrimCopy);

// ---- residual -----------------------------------------------------------------

class H264PrimResidual : public h264test::LevelTest {};

// Spot checks on the scaling tables. The residual factor depends on QP % 6 and doubles every six
// QPs: at QP 51 the remainder is 3 and the shift 8, so position 0 holds 14 << 8 = 3584 and
// position 5 holds 23 << 8 = 5888.
TEST(H264PrimScale, TablesHoldTheDequantisationFactors)
{
    EXPECT_EQ(h264prim::kScale.residual[51][0], 3584);
    EXPECT_EQ(h264prim::kScale.residual[51][5], 5888);
    EXPECT_EQ(h264prim::kScale.residual[0][1], 13);
    const int lumaStart[6] = {10, 11, 13, 14, 16, 18};
    // The luma DC factors stay unshifted up to QP 17 and start doubling at 18, where 10 << 1 = 20.
    // At QP 48 the shift is 6, giving 10 << 6 = 640.
    for (int qp = 0; qp < 18; ++qp)
        EXPECT_EQ(h264prim::kScale.lumaDc[qp], lumaStart[qp % 6]) << qp;
    EXPECT_EQ(h264prim::kScale.lumaDc[18], 20);
    const int lumaEnd[4] = {640, 704, 832, 896};
    for (int qp = 48; qp < 52; ++qp)
        EXPECT_EQ(h264prim::kScale.lumaDc[qp], lumaEnd[qp - 48]);
    EXPECT_EQ(h264prim::kScale.chromaDc[0], 10);
    EXPECT_EQ(h264prim::kScale.chromaDc[51], 3584);
}

// Fixes the order of the argument checks: a null pointer is reported even when the QP is bad as
// well, and a refused call leaves the destination as it was.
TEST_P(H264PrimResidual, StatusesInCheckOrder)
{
    uint8_t pred[16] = {}, dst[16] = {};
    int16_t coef[16] = {}, dc = 5;
    EXPECT_EQ(H264PrimAddResidual4x4(pred, coef, nullptr, dst, 4, 4, 52, 1), kH264PrimBadQp);
    EXPECT_EQ(H264PrimAddResidual4x4(pred, coef, nullptr, dst, 4, 4, -1, 1), kH264PrimBadQp);
    EXPECT_EQ(H264PrimAddResidual4x4(nullptr, coef, nullptr, dst, 4, 4, 52, 1), kH264PrimNullPointer);
    EXPECT_EQ(H264PrimAddResidual4x4(pred, coef, nullptr, nullptr, 4, 4, -1, 1), kH264PrimNullPointer);
    // With an ac count the coefficients are required even when a DC is passed; without one the DC
    // must come from either pointer, so both null is refused.
    EXPECT_EQ(H264PrimAddResidual4x4(pred, nullptr, &dc, dst, 4, 4, 0, 1), kH264PrimNullPointer);
    EXPECT_EQ(H264PrimAddResidual4x4(pred, nullptr, nullptr, dst, 4, 4, 0, 0), kH264PrimNullPointer);
    for (uint8_t b : dst)
        ASSERT_EQ(b, 0);
    // A separate DC and no ac needs no coefficient block. This call succeeds and may write, so it
    // comes after the check that dst is still zero.
    EXPECT_EQ(H264PrimAddResidual4x4(pred, nullptr, &dc, dst, 4, 4, 0, 0), kH264PrimOk);
    int16_t block[16] = {};
    EXPECT_EQ(H264PrimLumaDcInverse(block, 52), kH264PrimBadQp);
    EXPECT_EQ(H264PrimLumaDcInverse(block, -1), kH264PrimBadQp);
    EXPECT_EQ(H264PrimChromaDcInverse(block, 52), kH264PrimBadQp);
    EXPECT_EQ(H264PrimChromaDcInverse(block, -1), kH264PrimBadQp);
    EXPECT_EQ(H264PrimLumaDcInverse(nullptr, 52), kH264PrimNullPointer);
    EXPECT_EQ(H264PrimChromaDcInverse(nullptr, -1), kH264PrimNullPointer);
}

TEST_P(H264PrimResidual, DcAloneAddsItsRoundedValue)
{
    // `add` is the change before clipping, (dc + 32) >> 6: 100 gives 132 >> 6 = 2, and -33 gives
    // -1 >> 6 = -1, since the shift rounds down. 32735 is the last DC whose sum still fits 16
    // bits.
    struct Case {
        int16_t dc;
        int add;
    };
    // A DC at the top of the standard's range whitens the block (its rounding
    // saturates rather than wrapping to -512); the bottom one blackens it.
    for (const Case c : {Case{100, 2}, Case{-33, -1}, Case{32735, 511}, Case{32736, 511}, Case{32767, 511},
                         Case{-32768, -512}}) {
        uint8_t pred[16], dst[16];
        for (int i = 0; i < 16; ++i)
            pred[i] = uint8_t(100 + i);
        // A DC passed by pointer is taken as already scaled, so the QP of 20 has no bearing on the
        // result.
        ASSERT_EQ(H264PrimAddResidual4x4(pred, nullptr, &c.dc, dst, 4, 4, 20, 0), kH264PrimOk);
        for (int i = 0; i < 16; ++i)
            EXPECT_EQ(dst[i], std::clamp(100 + i + c.add, 0, 255)) << c.dc << " at " << i;
    }
}

TEST_P(H264PrimResidual, DcFromTheCoefficientBlockIsScaled)
{
    int16_t coef[16] = {};
    coef[0] = 3;
    coef[5] = 1000;  // not read without ac
    uint8_t pred[16] = {}, dst[16];
    // F(24, 0) = 10 << 4 = 160: D = 480, (480 + 32) >> 6 = 8
    ASSERT_EQ(H264PrimAddResidual4x4(pred, coef, nullptr, dst, 4, 4, 24, 0), kH264PrimOk);
    for (uint8_t v : dst)
        EXPECT_EQ(v, 8);
    EXPECT_EQ(coef[5], 1000) << "the DC-only path leaves the block alone";
}

TEST_P(H264PrimResidual, ClipsToTheSampleRange)
{
    uint8_t pred[16], dst[16];
    // Rows 0 and 1 are near white, rows 2 and 3 near black: 250 + 10 clips to 255 in column 2, and
    // 1 - 2 clips to 0 in column 0.
    for (int i = 0; i < 16; ++i)
        pred[i] = i < 8 ? 250 : 1;
    int16_t coef[16] = {};
    coef[0] = 40;  // residual columns -2, 2, 10, 14 in every row
    coef[1] = -40;
    ASSERT_EQ(H264PrimAddResidual4x4(pred, coef, nullptr, dst, 4, 4, 0, 2), kH264PrimOk);
    // The reference gets its own coefficients, so nothing the first call leaves in its block can
    // reach the second.
    int16_t check[16] = {};
    check[0] = 40;
    check[1] = -40;
    uint8_t expected[16];
    portable::AddResidual4x4(pred, check, nullptr, expected, 4, 4, 0, 2);
    EXPECT_EQ(std::memcmp(dst, expected, 16), 0);
    bool sawTop = false, sawBottom = false;
    for (uint8_t v : dst) {
        sawTop |= v == 255;
        sawBottom |= v == 0;
    }
    EXPECT_TRUE(sawTop);
    EXPECT_TRUE(sawBottom);
}

// Adds the same residual twice, once with the prediction as its own destination and once into a
// separate block with unequal steps of 4 and 7. The results differ if the in-place call overwrites
// prediction samples it has yet to read.
TEST_P(H264PrimResidual, InPlaceAndSeparateBlocksAgree)
{
    uint8_t area[8 * 8], pred[4 * 4], dst[4 * 7];
    for (int i = 0; i < 64; ++i)
        area[i] = uint8_t(randomInt(0, 255));
    // Taken before the in-place call, which overwrites these rows of `area`.
    for (int r = 0; r < 4; ++r)
        std::memcpy(pred + 4 * r, area + 8 * r, 4);
    int16_t coefA[16], coefB[16];
    for (int k = 0; k < 16; ++k)
        coefA[k] = coefB[k] = int16_t(randomInt(-20, 20));
    ASSERT_EQ(H264PrimAddResidual4x4(area, coefA, nullptr, area, 8, 8, 30, 9), kH264PrimOk);
    ASSERT_EQ(H264PrimAddResidual4x4(pred, coefB, nullptr, dst, 4, 7, 30, 9), kH264PrimOk);
    for (int r = 0; r < 4; ++r)
        EXPECT_EQ(std::memcmp(area + 8 * r, dst + 7 * r, 4), 0) << r;
}

// Draws the arguments at random and compares the coefficient blocks afterwards too, so a level
// must also leave the block in the same state as the portable variant does.
TEST_P(H264PrimResidual, MatchesPortableOnRandomBlocks)
{
    AlignedBytes predArea(256), dstArea(256), expectedArea(256);
    for (int round = 0; round < rounds(20000); ++round) {
        int16_t coef[16], check[16];
        const int range = randomInt(0, 3) == 0 ? 32767 : 60;  // wild levels saturate
        for (int k = 0; k < 16; ++k)
            coef[k] = check[k] = int16_t(randomInt(-range - 1, range));
        const int16_t dcValue = int16_t(randomInt(-32768, 32767));
        const int16_t* dc = randomInt(0, 1) ? &dcValue : nullptr;
        const int qp = randomInt(0, 51);
        // A third of the rounds take the DC-only path. The count is drawn apart from the
        // coefficients, so it need not match how many are nonzero.
        const int ac = randomInt(0, 2) ? randomInt(1, 16) : 0;
        const int predStep = randomInt(4, 16) * (randomInt(0, 1) ? 1 : -1);
        const int dstStep = randomInt(4, 16) * (randomInt(0, 1) ? 1 : -1);
        predArea.fillRandom(rng());
        dstArea.fill(0x5A);
        expectedArea.fill(0x5A);
        const uint8_t* pred = predArea.data() + 100 + randomInt(0, 15);
        const int offset = 100 + randomInt(0, 15);
        ASSERT_EQ(H264PrimAddResidual4x4(pred, coef, dc, dstArea.data() + offset, predStep, dstStep, qp, ac),
                  kH264PrimOk);
        portable::AddResidual4x4(pred, check, dc, expectedArea.data() + offset, predStep, dstStep, qp, ac);
        ASSERT_EQ(std::memcmp(dstArea.data(), expectedArea.data(), 256), 0) << "round " << round;
        ASSERT_EQ(std::memcmp(coef, check, sizeof coef), 0) << "round " << round;
    }
}

// Adds four DCs to an 8x8 block in one call and compares it with four DC-only residual adds, made
// in place on a copy of the area.
TEST_P(H264PrimResidual, DcOf8x8QuartersMatchesTheirBlocksAddedApart)
{
    EXPECT_EQ(H264PrimAddDc8x8(nullptr, 8, std::array<int16_t, 4>{}.data()), kH264PrimNullPointer);
    uint8_t untouched[64] = {};
    EXPECT_EQ(H264PrimAddDc8x8(untouched, 8, nullptr), kH264PrimNullPointer);
    EXPECT_EQ(std::count(untouched, untouched + 64, 0), 64);

    AlignedBytes area(512), expected(512);
    for (int round = 0; round < rounds(5000); ++round) {
        int16_t dc[4];
        for (int16_t& d : dc)  // extremes saturate when rounded and clip either way
            d = int16_t(randomInt(0, 3) == 0 ? randomInt(-32768, 32767) : randomInt(-3000, 3000));
        const int step = randomInt(8, 24) * (randomInt(0, 1) ? 1 : -1);
        area.fillRandom(rng());
        std::memcpy(expected.data(), area.data(), 512);
        const int origin = 200 + randomInt(0, 15);
        ASSERT_EQ(H264PrimAddDc8x8(area.data() + origin, step, dc), kH264PrimOk);
        for (int q = 0; q < 4; ++q) {
            // Quarters run left to right, then down: q = 3 starts four rows and four samples in.
            // The row offset is multiplied by the signed step, so it goes upward when the step is
            // negative.
            uint8_t* quarter = expected.data() + origin + (q >> 1) * 4 * step + (q & 1) * 4;
            portable::AddResidual4x4(quarter, nullptr, &dc[q], quarter, step, step, 0, 0);
        }
        ASSERT_EQ(std::memcmp(area.data(), expected.data(), 512), 0) << "round " << round;
    }
}

// Every pattern of coded blocks, random and saturating levels, both step
// signs, without DC values and with them (chroma's step of 2, Intra 16x16's
// of 4, extremes whose DC-only rounding saturates): each block as the one-block
// residual gives it, the levels untouched.
TEST_P(H264PrimResidual, QuarterMatchesItsBlocksAddedApart)
{
    int16_t levels[64] = {}, dcs[8] = {};
    uint8_t counts[4] = {1, 1, 1, 1}, untouched[64] = {};
    EXPECT_EQ(H264PrimAddResidualQuarter(nullptr, 8, levels, counts, 26), kH264PrimNullPointer);
    EXPECT_EQ(H264PrimAddResidualQuarter(untouched, 8, nullptr, counts, 26), kH264PrimNullPointer);
    EXPECT_EQ(H264PrimAddResidualQuarter(untouched, 8, levels, nullptr, 26), kH264PrimNullPointer);
    EXPECT_EQ(H264PrimAddResidualQuarter(untouched, 8, levels, counts, 52), kH264PrimBadQp);
    EXPECT_EQ(H264PrimAddResidualQuarterDc(nullptr, 8, levels, counts, dcs, 2, 26), kH264PrimNullPointer);
    EXPECT_EQ(H264PrimAddResidualQuarterDc(untouched, 8, nullptr, counts, dcs, 2, 26), kH264PrimNullPointer);
    EXPECT_EQ(H264PrimAddResidualQuarterDc(untouched, 8, levels, nullptr, dcs, 2, 26), kH264PrimNullPointer);
    EXPECT_EQ(H264PrimAddResidualQuarterDc(untouched, 8, levels, counts, nullptr, 2, 26), kH264PrimNullPointer);
    EXPECT_EQ(H264PrimAddResidualQuarterDc(untouched, 8, levels, counts, dcs, 2, 52), kH264PrimBadQp);
    EXPECT_EQ(std::count(untouched, untouched + 64, 0), 64);

    AlignedBytes area(512), expected(512);
    for (int round = 0; round < rounds(5000); ++round) {
        // Rounds 0 to 15 go through all coded patterns without DCs, 16 to 31 with a DC step of 2
        // and 32 to 47 with 4, then the cycle repeats. Even an eighth of 5000 rounds covers it
        // several times.
        const int pattern = round % 16;
        const int dcStep = (round / 16) % 3 * 2;  // 0: no DC values
        const int range = randomInt(0, 3) == 0 ? 32767 : 60;  // wild levels saturate
        for (int16_t& l : levels)
            l = int16_t(randomInt(-range - 1, range));
        for (int16_t& d : dcs) {  // zeros leave a block without levels alone; the top ones saturate alone
            const int kind = randomInt(0, 4);
            d = int16_t(kind == 0   ? 0
                        : kind == 1 ? randomInt(32736, 32767)
                        : kind == 2 ? randomInt(-32768, 32767)
                                    : randomInt(-3000, 3000));
        }
        int16_t check[64];
        std::memcpy(check, levels, sizeof levels);
        for (int k = 0; k < 4; ++k)
            counts[k] = pattern >> k & 1 ? uint8_t(randomInt(1, 16)) : 0;
        const int qp = randomInt(0, 51);
        const int step = randomInt(8, 24) * (randomInt(0, 1) ? 1 : -1);
        area.fillRandom(rng());
        std::memcpy(expected.data(), area.data(), 512);
        const int origin = 200 + randomInt(0, 15);
        ASSERT_EQ(dcStep ? H264PrimAddResidualQuarterDc(area.data() + origin, step, levels, counts, dcs, dcStep, qp)
                         : H264PrimAddResidualQuarter(area.data() + origin, step, levels, counts, qp),
                  kH264PrimOk);
        // Levels are packed: only coded blocks take 16 from the array, so with pattern 10 block 1
        // reads levels 0 to 15 and block 3 reads 16 to 31.
        int16_t* next = check;
        for (int k = 0; k < 4; ++k) {
            // A step of 2 picks DCs 0, 1, 2, 3; a step of 4 picks 0, 1, 4, 5, the left pairs of
            // two rows of four.
            const int16_t* dc = dcStep ? &dcs[(k >> 1) * dcStep + (k & 1)] : nullptr;
            uint8_t* at = expected.data() + origin + (k >> 1) * 4 * step + (k & 1) * 4;
            // A block without levels still gets its DC when there is one; with neither it keeps
            // its samples.
            if (!counts[k]) {
                if (dc)
                    portable::AddResidual4x4(at, nullptr, dc, at, step, step, qp, 0);
                continue;
            }
            // The reference works on a copy because it may alter its block, while `check` has to
            // keep the drawn levels for the last comparison.
            int16_t block[16];
            std::memcpy(block, next, sizeof block);
            next += 16;
            portable::AddResidual4x4(at, block, dc, at, step, step, qp, counts[k]);
        }
        ASSERT_EQ(std::memcmp(area.data(), expected.data(), 512), 0) << "round " << round << " dc step " << dcStep;
        ASSERT_EQ(std::memcmp(levels, check, sizeof levels), 0) << "round " << round;
    }
}

H264_INSTANTIATE_LEVELS(H264PrimResidual);

// ---- DC inverses ----------------------------------------------------------------

class H264PrimDcInverse : public h264test::LevelTest {};

// A lone 1 in element 0 reaches every position unchanged by the transform, so the output shows the
// scaling alone.
TEST_P(H264PrimDcInverse, LumaScaleAndRoundingSwitchWithQp)
{
    struct Case {
        int qp;
        int16_t out;  // of a single level 1 in element 0, in every position
    };
    // Below QP 12 the product is rounded and shifted down: 18 at QP 5 gives (18 + 2) >> 2 = 5, 10
    // at QP 6 gives (10 + 1) >> 1 = 5, 18 at QP 11 gives 19 >> 1 = 9. From QP 12 on nothing is
    // rounded, so 12 gives 10 and 51 gives 14 << 6 = 896.
    for (const Case c : {Case{5, 5}, Case{6, 5}, Case{11, 9}, Case{12, 10}, Case{51, 896}}) {
        int16_t dc[16] = {1};
        ASSERT_EQ(H264PrimLumaDcInverse(dc, c.qp), kH264PrimOk);
        for (int16_t v : dc)
            EXPECT_EQ(v, c.out) << "qp " << c.qp;
    }
}

// Each 2x2 sum is multiplied by the chroma factor and halved: a lone 1 at QP 0 gives 1 * 10 >> 1 =
// 5 in all four places.
TEST_P(H264PrimDcInverse, ChromaUnitDcAtQpZero)
{
    int16_t dc[4] = {1, 0, 0, 0};
    ASSERT_EQ(H264PrimChromaDcInverse(dc, 0), kH264PrimOk);
    for (int16_t v : dc)
        EXPECT_EQ(v, 5);
    // Halving 20 times each sum gives 100, 20, 40 and 0. The 2 in second place is 4 - 3 + 2 - 1,
    // so element 1 holds the horizontal difference.
    int16_t mixed[4] = {4, 3, 2, 1};  // z = 10, 2, 4, 0 at C(6) = 20
    ASSERT_EQ(H264PrimChromaDcInverse(mixed, 6), kH264PrimOk);
    EXPECT_EQ((std::array<int16_t, 4>{mixed[0], mixed[1], mixed[2], mixed[3]}),
              (std::array<int16_t, 4>{100, 20, 40, 0}));
}

// Levels span all 16-bit values, so the transform's sums can pass the 16-bit range, and each
// dispatch level must treat that as the portable code does. Both inverses work in place, hence the
// second copy of each input.
TEST_P(H264PrimDcInverse, MatchesPortableOnRandomLevels)
{
    for (int round = 0; round < rounds(20000); ++round) {
        int16_t luma[16], lumaCheck[16], chroma[4], chromaCheck[4];
        for (int k = 0; k < 16; ++k)
            luma[k] = lumaCheck[k] = int16_t(randomInt(-32768, 32767));
        for (int k = 0; k < 4; ++k)
            chroma[k] = chromaCheck[k] = int16_t(randomInt(-32768, 32767));
        const int qp = randomInt(0, 51);
        ASSERT_EQ(H264PrimLumaDcInverse(luma, qp), kH264PrimOk);
        portable::LumaDcInverse(lumaCheck, qp);
        ASSERT_EQ(std::memcmp(luma, lumaCheck, sizeof luma), 0) << "qp " << qp;
        ASSERT_EQ(H264PrimChromaDcInverse(chroma, qp), kH264PrimOk);
        portable::ChromaDcInverse(chromaCheck, qp);
        ASSERT_EQ(std::memcmp(chroma, chromaCheck, sizeof chroma), 0) << "qp " << qp;
    }
}

H264_INSTANTIATE_LEVELS(H264PrimDcInverse);

// ---- the encoder's chroma quantiser ------------------------------------------------

class H264PrimChromaQuant : public h264test::LevelTest {};

// Eight blocks, four of Cb then four of Cr, each with 16 levels, one DC and one count.
struct ChromaQuantOut {
    alignas(32) int16_t levels[128];
    int16_t dc[8];
    uint8_t counts[8];
};

// `qp` is the one before the chroma mapping: tables built with a last argument of true go with
// chromaQp(qp), as the DC inverse test at the end relies on.
static h264enc::Quant chromaQuant(int qp, bool intraSlice)
{
    h264enc::Quant q;
    h264enc::buildQuant(q, qp, intraSlice, true);
    return q;
}

// The result points into `q`, so `q` must outlive it; pass a named object, not a temporary.
static H264ChromaQuantTables tablesOf(const h264enc::Quant& q)
{
    return {q.mulPair[0], q.carryPair[0], q.zero1Pair[0], q.dropSad};
}

// Both components' source and prediction (64 bytes each, Cb then Cr), the
// residual drawn within +-`swing` of a random prediction.
static void fillChroma(uint8_t* src, uint8_t* pred, int swing)
{
    for (int i = 0; i < 128; ++i) {
        pred[i] = uint8_t(randomInt(0, 255));
        src[i] = uint8_t(std::clamp(pred[i] + randomInt(-swing, swing), 0, 255));
    }
}

TEST_P(H264PrimChromaQuant, MatchesPortableOnRandomResiduals)
{
    AlignedBytes area(256);
    uint8_t* src = area.data();
    uint8_t* pred = area.data() + 128;
    for (int round = 0; round < rounds(6000); ++round) {
        const h264enc::Quant q = chromaQuant(randomInt(0, 51), randomInt(0, 1));
        const H264ChromaQuantTables t = tablesOf(q);
        // Noise that the quiet test or the zero test drops, up to full swings.
        const int swings[] = {1, 3, 8, 30, 255};
        fillChroma(src, pred, swings[randomInt(0, 4)]);
        // One round in six makes a whole component's residual zero and one in six a single
        // block's, so empty blocks turn up beside coded ones.
        const int untouched = randomInt(0, 5);
        if (untouched == 0) {  // a whole component predicted exactly
            const int at = 64 * randomInt(0, 1);
            std::memcpy(src + at, pred + at, 64);
        } else if (untouched == 1) {  // one block
            const int at = randomInt(0, 1) * 64 + randomInt(0, 1) * 32 + randomInt(0, 1) * 4;
            for (int y = 0; y < 4; ++y)
                std::memcpy(src + at + 8 * y, pred + at + 8 * y, 4);
        }
        ChromaQuantOut got, want;
        // The two structs start from different bytes, so an element that both variants leave
        // unwritten compares unequal and fails.
        std::memset(&got, 0x5A, sizeof got);
        std::memset(&want, 0xA5, sizeof want);
        ASSERT_EQ(H264PrimChromaForwardQuant(src, pred, &t, got.levels, got.dc, got.counts), kH264PrimOk);
        ASSERT_EQ(portable::ChromaForwardQuant(src, pred, &t, want.levels, want.dc, want.counts), kH264PrimOk);
        ASSERT_EQ(std::memcmp(got.levels, want.levels, sizeof got.levels), 0) << "round " << round;
        ASSERT_EQ(std::memcmp(got.dc, want.dc, sizeof got.dc), 0) << "round " << round;
        ASSERT_EQ(std::memcmp(got.counts, want.counts, sizeof got.counts), 0) << "round " << round;
    }
}

// Against the encoder's own transform and quantiser, block by block: the
// levels by columns, the DC left out, blocks within zero1 dropped, up to
// the largest coefficients there are.
TEST_P(H264PrimChromaQuant, FollowsTheEncodersQuantiser)
{
    AlignedBytes area(256);
    uint8_t* src = area.data();
    uint8_t* pred = area.data() + 128;
    struct Case {
        int qp;
        int swing;  // 256: every sample 0 or 255 against the opposite; 0: the peak pattern
    };
    for (const Case c : {Case{0, 0}, Case{0, 256}, Case{0, 4}, Case{20, 12}, Case{30, 40}, Case{39, 256}, Case{51, 255}}) {
        const h264enc::Quant q = chromaQuant(c.qp, false);
        const H264ChromaQuantTables t = tablesOf(q);
        for (int round = 0; round < 20; ++round) {
            if (c.swing == 0) {
                // +-255 by the signs of the transform's odd rows and columns
                // (+ + - -): the coefficient there reaches 36 * 255, the
                // largest there is; each block takes its own sign.
                for (int i = 0; i < 128; ++i) {
                    // `up` holds where row and column lie in the same half of the 4x4 block, the
                    // product of the two + + - - patterns. `flip` alternates the sign between
                    // neighbouring blocks and between rounds.
                    const bool up = ((i >> 3 & 3) < 2) == ((i & 3) < 2);
                    const bool flip = (i >> 2 & 1) ^ (i >> 5 & 1) ^ (round & 1);
                    src[i] = up != flip ? 255 : 0;
                    pred[i] = uint8_t(255 - src[i]);
                }
            } else if (c.swing == 256) {
                for (int i = 0; i < 128; ++i) {
                    src[i] = randomInt(0, 1) ? 255 : 0;
                    pred[i] = uint8_t(255 - src[i]);
                }
            } else {
                fillChroma(src, pred, c.swing);
            }
            ChromaQuantOut got;
            ASSERT_EQ(H264PrimChromaForwardQuant(src, pred, &t, got.levels, got.dc, got.counts), kH264PrimOk);
            for (int b = 0; b < 8; ++b) {
                // Block b lies in component b >> 2; bit 1 selects the lower pair and bit 0 the
                // right block, so b = 6 starts at 64 + 32 = 96.
                const int at = (b >> 2) * 64 + (b >> 1 & 1) * 32 + (b & 1) * 4;
                int16_t w[16], raster[16];
                h264enc::forward4x4(src + at, 8, pred + at, 8, w);
                const int count = h264enc::quant4x4(w, q, raster, 1);
                // The loop skips w[0], as the DC is reported apart from the levels. If the fifteen
                // others lie within zero1 the primitive must give a zero count and zero levels,
                // whatever quant4x4 returned.
                bool within = true;
                for (int k = 1; k < 16; ++k)
                    within &= std::abs(w[k]) <= q.zero1[k];
                EXPECT_EQ(got.dc[b], w[0]) << "qp " << c.qp << " block " << b;
                ASSERT_EQ(got.counts[b], within ? 0 : count) << "qp " << c.qp << " block " << b;
                // Raster position k sits in the output by columns: k = 6, row 1 and column 2, is
                // found at 2 * 4 + 1 = 9 within its block.
                for (int k = 0; k < 16; ++k)
                    ASSERT_EQ(got.levels[16 * b + (k & 3) * 4 + (k >> 2)], within ? 0 : raster[k])
                        << "qp " << c.qp << " block " << b << " position " << k;
            }
        }
    }
}

TEST_P(H264PrimChromaQuant, NullPointersWriteNothing)
{
    const h264enc::Quant q = chromaQuant(30, false);
    const H264ChromaQuantTables t = tablesOf(q);
    // A table set with one null member must be refused just like a null table pointer.
    H264ChromaQuantTables noMul = t;
    noMul.mul = nullptr;
    uint8_t samples[128] = {};
    ChromaQuantOut out;
    // A known byte in every output, compared afterwards as a whole struct, shows whether a refused
    // call wrote anything.
    std::memset(&out, 0x77, sizeof out);
    const ChromaQuantOut before = out;
    EXPECT_EQ(H264PrimChromaForwardQuant(nullptr, samples, &t, out.levels, out.dc, out.counts), kH264PrimNullPointer);
    EXPECT_EQ(H264PrimChromaForwardQuant(samples, samples, nullptr, out.levels, out.dc, out.counts),
              kH264PrimNullPointer);
    EXPECT_EQ(H264PrimChromaForwardQuant(samples, samples, &noMul, out.levels, out.dc, out.counts),
              kH264PrimNullPointer);
    EXPECT_EQ(H264PrimChromaForwardQuant(samples, samples, &t, out.levels, out.dc, nullptr), kH264PrimNullPointer);
    EXPECT_EQ(std::memcmp(&out, &before, sizeof out), 0);
}

// The reconstruction against the decoder's residual primitive block by block:
// any mix of coded blocks and DCs alone, levels up to the largest the
// quantiser gives and beyond (the saturating steps), DCs whose rounding
// saturates, and either row step.
TEST_P(H264PrimChromaQuant, ReconstructionEqualsTheResidualPrimitive)
{
    AlignedBytes area(2048), expected(2048);
    for (int round = 0; round < rounds(4000); ++round) {
        uint8_t pred[128];
        for (uint8_t& p : pred)  // every fourth round black and white, which the residual saturates
            p = uint8_t(round % 4 == 3 ? randomInt(0, 1) * 255 : randomInt(0, 255));
        alignas(32) int16_t levels[128];
        // A quarter of the rounds reach the quantiser's clamp of 2063, three in sixteen go up to
        // 32767, and the rest stay within 3.
        const int range = randomInt(0, 3) == 0 ? 2063 : randomInt(0, 3) == 0 ? 32767 : 3;
        // About two levels in three are zero. Blocks whose coded bit stays clear get levels as
        // well, so the primitive has to go by the bit and not by the data.
        for (int16_t& l : levels)
            l = int16_t(randomInt(0, 2) ? 0 : randomInt(-range, range));
        int16_t dc[8];
        for (int16_t& d : dc)
            d = int16_t(randomInt(0, 7) == 0 ? randomInt(-32768, 32767) : randomInt(-4000, 4000));
        // Bit b marks block b: coded = 18 sets the bits of blocks 1 and 4, the top right of Cb and
        // the top left of Cr. At least a quarter of the rounds have no coded block, leaving DCs
        // alone.
        const uint32_t coded = uint32_t(randomInt(0, 3) == 0 ? 0 : randomInt(0, 255));
        const int qp = randomInt(0, 51);
        // At least 16, because Cb and Cr share each row, Cr 8 bytes to the right.
        const int step = randomInt(16, 40) * (randomInt(0, 1) ? 1 : -1);
        area.fillRandom(rng());
        std::memcpy(expected.data(), area.data(), area.size());
        const int origin = 1024 + randomInt(0, 15);
        const auto cbOf = [&](AlignedBytes& a) { return a.data() + origin; };
        const auto crOf = [&](AlignedBytes& a) { return a.data() + origin + 8; };  // rows side by side
        ASSERT_EQ(H264PrimChromaReconstruct(pred, levels, dc, coded, qp, cbOf(area), crOf(area), step), kH264PrimOk);
        for (int b = 0; b < 8; ++b) {
            const int x = (b & 1) * 4, y = (b >> 1 & 1) * 4;
            uint8_t* out = (b >> 2 ? crOf(expected) : cbOf(expected)) + y * step + x;
            int16_t raster[16];
            // Turns the by-column levels back into raster order for the one-block reference, the
            // reverse of the mapping in the quantiser's test.
            for (int k = 0; k < 16; ++k)
                raster[k] = levels[16 * b + (k & 3) * 4 + (k >> 2)];
            // A coded block passes its raster and a count of 1, however many levels it has; any
            // other passes no coefficients, so just its DC is added.
            const bool ac = coded >> b & 1;
            portable::AddResidual4x4(pred + (b >> 2) * 64 + y * 8 + x, ac ? raster : nullptr, &dc[b], out, 8, step, qp,
                                     ac);
        }
        ASSERT_EQ(std::memcmp(area.data(), expected.data(), area.size()), 0)
            << "round " << round << " coded " << coded << " qp " << qp << " step " << step;
    }
    uint8_t samples[128] = {};
    int16_t none[128] = {};
    EXPECT_EQ(H264PrimChromaReconstruct(samples, none, none, 0, 52, samples, samples, 8), kH264PrimBadQp);
    EXPECT_EQ(H264PrimChromaReconstruct(samples, none, nullptr, 0, 30, samples, samples, 8), kH264PrimNullPointer);
    EXPECT_EQ(H264PrimChromaReconstruct(samples, none, none, 0, 30, samples, nullptr, 8), kH264PrimNullPointer);
}

H264_INSTANTIATE_LEVELS(H264PrimChromaQuant);

// ---- the encoder's reconstruction ------------------------------------------------

// Two side-by-side blocks of DC alone equal the primitive's DC path: dc + 32
// saturating near the top, the clip at both ends, the gaps left alone.
TEST(H264EncReconstruct, DcAlonePairEqualsThePrimitive)
{
    // (dc + 32) >> 6 comes to 0 and 0, 2 and -1, 511 and 511, -512 and 78, -78 and 0; in the third
    // pair both sums would pass 32767 without saturating.
    const int16_t dcs[][2] = {{0, 0}, {100, -33}, {32767, 32740}, {-32768, 5000}, {-5000, 31}};
    uint8_t pred[4 * 12];
    for (uint8_t& b : pred)
        b = uint8_t(randomInt(0, 255));
    // The left block surely holds a 0 and the right one a 255, so -78 and 78 clip whatever the
    // other samples are.
    pred[0] = 0;
    pred[7] = 255;
    for (const auto& dc : dcs) {
        // Rows of 8 written samples at a step of 9 leave one gap byte after each, which must keep
        // its fill.
        uint8_t got[4 * 9], want[4 * 9];
        std::memset(got, 0xA5, sizeof got);
        std::memset(want, 0xA5, sizeof want);
        h264enc::addDcPair(pred, 12, dc, got, 9);
        for (int i = 0; i < 2; ++i)
            ASSERT_EQ(H264PrimAddResidual4x4(pred + 4 * i, nullptr, dc + i, want + 4 * i, 12, 9, 0, 0), kH264PrimOk);
        EXPECT_EQ(std::memcmp(got, want, sizeof got), 0) << dc[0] << " " << dc[1];
    }
}

// A quadrant reported quiet has all four blocks within zero1 or all within
// zero2, so the encoder drops it; and the report follows the blocks' SADs
// exactly: at the limit a block keeps its quadrant quiet, one above it does not.
// A block at or below the drop limit lies within zero1. The macroblock's SAD
// comes back beside the report.
TEST(H264EncReconstruct, QuietQuadrantsFollowTheSadLimit)
{
    // These counters guard against a test that passes because no quadrant was quiet and no block
    // small enough to drop.
    int quietSeen = 0, droppedSeen = 0;
    for (int qp = 0; qp <= 51; ++qp) {
        // Bit 0 of `kind` picks the slice kind and bit 1 the chroma tables.
        for (int kind = 0; kind < 4; ++kind) {
            h264enc::Quant q;
            h264enc::buildQuant(q, qp, kind & 1, kind & 2);
            const int limit = q.quietSad;
            for (int trial = 0; trial < 24; ++trial) {
                alignas(16) uint8_t src[256], pred[256];
                int sads[16];
                for (int b = 0; b < 16; ++b) {
                    // A quarter of the blocks aim at the limit itself, a quarter one above it, a
                    // quarter at or below it and a quarter up to 2 * limit + 1, capped at 16 * 255
                    // = 4080, the largest SAD of a 4x4 block.
                    const int pick = randomInt(0, 3);
                    const int target = std::min(4080, pick == 0 ? limit : pick == 1 ? limit + 1
                                                      : randomInt(0, pick == 2 ? limit : 2 * limit + 1));
                    sads[b] = target;
                    int left = target;
                    for (int i = 0; i < 16; ++i) {
                        // Each sample takes a random share of what is left, at most 255, and the
                        // last one takes the remainder. If more than 255 remains then, `left` ends
                        // above zero, which is why the SAD is recorded as target - left.
                        const int d = std::min({255, left, i == 15 ? left : randomInt(0, 2 * target / 16 + 1)});
                        left -= d;
                        const int at = ((b >> 2) * 4 + i / 4) * 16 + (b & 3) * 4 + i % 4;
                        const bool up = randomInt(0, 1);
                        // The difference is d either way; predicting from 0 or from 255 gives it a
                        // random sign without leaving the sample range.
                        pred[at] = up ? 0 : 255;
                        src[at] = uint8_t(up ? d : 255 - d);
                    }
                    sads[b] = target - left;
                }
                for (int b = 0; b < 16; b += 2) {
                    const int at = (b >> 2) * 64 + (b & 3) * 4;
                    alignas(16) int16_t levels[2][16];
                    h264enc::QuantPair r;
                    h264enc::forwardQuantPairPortable(src + at, 16, pred + at, 16, q, 0, levels[0], levels[1], r);
                    for (int i = 0; i < 2; ++i) {
                        if (sads[b + i] <= q.dropSad) {
                            ++droppedSeen;
                            ASSERT_TRUE(r.within1[i]) << "qp " << qp << " kind " << kind << " sad " << sads[b + i];
                        }
                    }
                }
                // Bit `quad` is expected when the largest SAD of its four blocks is within the
                // limit. Quadrant 3 starts at block 10 and takes 10, 11, 14 and 15.
                int expected = 0;
                for (int quad = 0; quad < 4; ++quad) {
                    const int first = (quad >> 1) * 8 + (quad & 1) * 2;
                    const int worst = std::max({sads[first], sads[first + 1], sads[first + 4], sads[first + 5]});
                    expected |= (worst <= limit) << quad;
                }
                // A start of -1, which no sum can equal, exposes a total that is never stored.
                int total = -1;
                const int quiet = h264enc::quietQuadrants(src, pred, limit, &total);
                int sum = 0;
                for (int sad : sads) {
                    sum += sad;
                }
                ASSERT_EQ(total, sum) << "qp " << qp << " trial " << trial;
#if defined(__SSE2__)
                ASSERT_EQ(quiet, expected) << "qp " << qp << " trial " << trial;
#else
                ASSERT_EQ(quiet, 0);
#endif
                for (int quad = 0; quad < 4; ++quad) {
                    if (!(quiet >> quad & 1))
                        continue;
                    ++quietSeen;
                    // One limit has to cover all four blocks: two within zero1 alone and two
                    // within zero2 alone would not do.
                    bool all1 = true, all2 = true;
                    for (int half = 0; half < 2; ++half) {
                        const int at = ((quad >> 1) * 8 + half * 4) * 16 + (quad & 1) * 8;
                        alignas(16) int16_t levels[2][16];
                        h264enc::QuantPair r;
                        h264enc::forwardQuantPairPortable(src + at, 16, pred + at, 16, q, 0, levels[0], levels[1], r);
                        all1 = all1 && r.within1[0] && r.within1[1];
                        all2 = all2 && r.within2[0] && r.within2[1];
                    }
                    ASSERT_TRUE(all1 || all2) << "qp " << qp << " quadrant " << quad;
                }
            }
        }
    }
#if defined(__SSE2__)
    // Out of 52 * 4 * 24 * 4 = 19968 quadrants tried; without SSE2 none is reported quiet, so the
    // count is not checked there.
    EXPECT_GT(quietSeen, 500);
#endif
    EXPECT_GT(droppedSeen, 2000);
}

// The Intra 16x16 DC levels against the 4x4 Hadamard and the quantiser written
// out: sums up to 16 times the largest DC (the product with QP 0's multiplier
// near 2^31), negative products rounding down, the largest levels clamped.
TEST(H264EncReconstruct, LumaDcLevelsFollowTheHadamardAndRounding)
{
    // Symmetric, so the same matrix serves rows and columns; row k gives the signs for output
    // index k.
    static constexpr int kH[4][4] = {{1, 1, 1, 1}, {1, 1, -1, -1}, {1, -1, -1, 1}, {1, -1, 1, -1}};
    for (int qp = 0; qp <= 51; ++qp) {
        h264enc::Quant q;
        h264enc::buildQuant(q, qp, true, false);
        const int mul = q.mul[0];
        for (int trial = 0; trial < 40; ++trial) {
            int dc[16];
            // The first three trials are fixed extremes. All 4080 puts 16 * 4080 = 65280 into the
            // first sum, and the checkerboard of trial 2 puts -65280 into the last and zero
            // elsewhere. Trials 3 to 7 stay small, where rounding matters most.
            for (int i = 0; i < 16; ++i) {
                dc[i] = trial == 0 ? 4080 : trial == 1 ? -4080 : trial == 2 ? ((i ^ i >> 2) & 1 ? 4080 : -4080)
                        : trial < 8 ? randomInt(-40, 40) : randomInt(-4080, 4080);
            }
            int16_t want[16];
            for (int k = 0; k < 4; ++k) {
                for (int j = 0; j < 4; ++j) {
                    int64_t sum = 0;
                    for (int y = 0; y < 4; ++y) {
                        for (int x = 0; x < 4; ++x) {
                            sum += int64_t(kH[k][y]) * kH[j][x] * dc[4 * y + x];
                        }
                    }
                    // Adding half of 2^18 before the shift rounds to nearest: a product of 200000
                    // gives 331072 >> 18 = 1, and -200000 gives -68928 >> 18 = -1. An exact half
                    // goes upward, so -131072 gives 0.
                    const int64_t level = (sum * mul + 131072) >> 18;
                    want[4 * k + j] = int16_t(std::clamp<int64_t>(level, -2063, 2063));
                }
            }
            alignas(16) int16_t levels[16];
            h264enc::quantLumaDc(dc, mul, levels);
            ASSERT_EQ(std::memcmp(levels, want, sizeof want), 0) << "qp " << qp << " trial " << trial;
        }
    }
}

// The chroma DC levels against the 2x2 transform and the quantiser written out:
// halves round up for positive sums, the negative ones by their own offset,
// and the largest sums clamp at the largest level CAVLC carries.
TEST(H264EncReconstruct, ChromaDcLevelsFollowTheTransformAndRounding)
{
    for (int qp = 0; qp <= 51; ++qp) {
        for (bool intraSlice : {false, true}) {
            h264enc::Quant q;
            h264enc::buildQuant(q, qp, intraSlice, true);
            const int mul = q.mul[0];
            for (int trial = 0; trial < 40; ++trial) {
                alignas(16) int16_t dc[8], levels[8];
                // Trial 0 sends a component's whole 4 * 4080 = 16320 into its first sum, trial 1
                // the negative of it. Trials 2 and 3 keep each sum within 12, where a level may
                // well be zero.
                for (int i = 0; i < 8; ++i)
                    dc[i] = int16_t(trial < 2 ? (trial ? -4080 : 4080) : trial < 4 ? randomInt(-3, 3) : randomInt(-4080, 4080));
                bool any = false;
                int16_t want[8];
                for (int comp = 0; comp < 2; ++comp) {
                    const int16_t* d = dc + 4 * comp;
                    const int f[4] = {d[0] + d[1] + d[2] + d[3], d[0] - d[1] + d[2] - d[3], d[0] + d[1] - d[2] - d[3],
                                      d[0] - d[1] - d[2] + d[3]};
                    for (int k = 0; k < 4; ++k) {
                        // 218454 is 2^18 - 43690, so the rounding is nearly the same on both sides
                        // of zero: a product of 218454 is the first to give 1 and -218455 the
                        // first to give -1.
                        const int level = (f[k] * 2 * mul + (f[k] >= 0 ? 43690 : 218454)) >> 18;
                        want[4 * comp + k] = int16_t(std::clamp(level, -2063, 2063));
                        // One flag for both components: quantChromaDc has to return true if any of
                        // the eight levels is nonzero.
                        any |= want[4 * comp + k] != 0;
                    }
                }
                ASSERT_EQ(h264enc::quantChromaDc(dc, mul, levels), any) << "qp " << qp << " trial " << trial;
                ASSERT_EQ(std::memcmp(levels, want, sizeof want), 0) << "qp " << qp << " trial " << trial;
            }
        }
    }
}

// The encoder inverts both components' chroma DC in one pass; it must give
// the decoder's values at every chroma QP, the largest levels and 16-bit
// wrapping sums included.
TEST(H264EncReconstruct, ChromaDcInverseOfBothComponentsMatchesTheDecoders)
{
    for (int qp = 0; qp <= 51; ++qp) {
        h264enc::Quant q;
        h264enc::buildQuant(q, qp, false, true);
        // The portable inverse wants the chroma QP, while buildQuant takes the unmapped one, so
        // the comparison also ties the encoder's scale to the mapping.
        const int qpc = h264enc::chromaQp(qp);
        for (int trial = 0; trial < 60; ++trial) {
            alignas(16) int16_t levels[8], got[8], want[8];
            // Trials up to 39 stay within the quantiser's clamp of 2063. The later ones take any
            // 16-bit value, whose sums of four can wrap.
            for (int i = 0; i < 8; ++i)
                levels[i] = int16_t(trial == 0   ? 2063
                                    : trial == 1 ? (i & 1 ? -2063 : 2063)
                                    : trial < 20 ? randomInt(-2, 2)
                                    : trial < 40 ? randomInt(-2063, 2063)
                                                 : randomInt(-32768, 32767));
            // The portable inverse overwrites its input and handles one component, hence the copy
            // and the two calls, the second starting at element 4.
            std::memcpy(want, levels, sizeof want);
            portable::ChromaDcInverse(want, qpc);
            portable::ChromaDcInverse(want + 4, qpc);
            h264enc::inverseChromaDc(levels, q.scalePair[0][0], got);
            ASSERT_EQ(std::memcmp(got, want, sizeof want), 0) << "qp " << qp << " trial " << trial;
        }
    }
}

}  // namespace
