// Level 0 and 1 variants (and those later levels share): SSE2 only, which
// every x86-64 processor has. Built with -msse2 and nothing more.
#include "voip/h264/H264PrimVariants.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstring>

namespace h264prim::sse2 {

// Expands to an empty statement, since SSE2 code leaves no upper register halves to clear before a
// return. As a macro it reaches just the text after it, the included fragments among it.
#define H264PRIM_LEAVE_VECTOR_STATE() ((void)0)
#include "voip/h264/H264PrimCopySimd.inc"
#include "voip/h264/H264PrimDcSimd.inc"
#include "voip/h264/H264PrimDeblockSimd.inc"

namespace {

#include "voip/h264/H264PrimChromaQuantSimd.inc"

// Four rows of four 16-bit lanes (the low halves) transposed in place.
inline void transpose4x16(__m128i& r0, __m128i& r1, __m128i& r2, __m128i& r3)
{
    // Only the low four lanes of the inputs are read, so whatever the upper lanes hold on entry
    // has no effect.
    const __m128i t0 = _mm_unpacklo_epi16(r0, r1);  // a0 b0 a1 b1 a2 b2 a3 b3
    const __m128i t1 = _mm_unpacklo_epi16(r2, r3);  // c0 d0 ...
    const __m128i c01 = _mm_unpacklo_epi32(t0, t1);  // a0 b0 c0 d0 a1 b1 c1 d1
    const __m128i c23 = _mm_unpackhi_epi32(t0, t1);
    r0 = c01;
    // The byte shift brings the second row of the register down and zeroes the lanes above it. r0
    // and r2 keep a further row in their upper lanes, so callers must use the low four lanes
    // alone.
    r1 = _mm_srli_si128(c01, 8);
    r2 = c23;
    r3 = _mm_srli_si128(c23, 8);
}

// The residuals of DC values alone, (dc + 32) >> 6 with the sum saturating
// (portable::AddResidual4x4's dcResidual).
inline __m128i dcResidual(__m128i v)
{
    // The shift is arithmetic and rounds towards minus infinity: 100 gives 132 >> 6 = 2, -33 gives
    // -1 >> 6 = -1. At the top, 32767 stays 32767 and gives 511 where a wrapping add would turn
    // negative.
    return _mm_srai_epi16(_mm_adds_epi16(v, _mm_set1_epi16(32)), 6);
}

inline __m128i loadRow4(const uint8_t* p)
{
    // memcpy reads exactly four bytes at any alignment, so a block at the end of a buffer is not
    // read past.
    int32_t v;
    std::memcpy(&v, p, 4);
    return _mm_unpacklo_epi8(_mm_cvtsi32_si128(v), _mm_setzero_si128());
}

inline void storeRow4(uint8_t* p, __m128i samples16)
{
    // The unsigned pack is the clip to 0..255: a sum of 300 is stored as 255 and -15 as 0.
    const int32_t v = _mm_cvtsi128_si32(_mm_packus_epi16(samples16, samples16));
    std::memcpy(p, &v, 4);
}

}  // namespace

// Scales the coefficients, runs the row stage and then the column stage, and adds the rounded
// result to the prediction. With ac set, `coefficients` is also overwritten with the 16 residuals
// in row order; with ac zero this function does not write to it.
int32_t AddResidual4x4(const uint8_t* prediction, int16_t* coefficients, const int16_t* dc,
                       uint8_t* dst, int32_t predictionStep, int32_t dstStep, int32_t qp, int32_t ac)
{
    // A nonzero status returns before qp is used as a table index and before a sample is written.
    if (const int32_t status = checkResidual(prediction, coefficients, dc, dst, qp, ac))
        return status;
    const int16_t* scale = kScale.residual[qp];
    // The DC value joins after the multiplication and displaces the scaled element 0, so it must
    // already be in the scale of the products.
    const int16_t d = residualDc(coefficients, dc, qp);
    __m128i res0, res1, res2, res3;
    if (ac != 0) {
        // The low 16 bits of each product are kept, so an oversized product wraps and does not
        // saturate: 300 * 200 = 60000 becomes -5536.
        const __m128i lo = _mm_mullo_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(coefficients)),
                                           _mm_loadu_si128(reinterpret_cast<const __m128i*>(scale)));
        const __m128i hi = _mm_mullo_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(coefficients + 8)),
                                           _mm_loadu_si128(reinterpret_cast<const __m128i*>(scale + 8)));
        // Columns as registers (lanes are rows) for the row stage.
        __m128i w0 = _mm_insert_epi16(lo, d, 0), w1 = _mm_srli_si128(lo, 8);
        __m128i w2 = hi, w3 = _mm_srli_si128(hi, 8);
        transpose4x16(w0, w1, w2, w3);
        // The even part comes from elements 0 and 2 of a row, the odd part from 1 and 3 with one
        // of them halved. A row 0, 10, 0, 4 has e0 = e1 = 0, e2 = 5 - 4 = 1 and e3 = 10 + 2 = 12,
        // so h0..h3 are 12, 1, -1, -12.
        const __m128i e0 = _mm_adds_epi16(w0, w2);
        const __m128i e1 = _mm_subs_epi16(w0, w2);
        const __m128i e2 = _mm_subs_epi16(_mm_srai_epi16(w1, 1), w3);
        const __m128i e3 = _mm_adds_epi16(w1, _mm_srai_epi16(w3, 1));
        __m128i h0 = _mm_adds_epi16(e0, e3), h1 = _mm_adds_epi16(e1, e2);
        __m128i h2 = _mm_subs_epi16(e1, e2), h3 = _mm_subs_epi16(e0, e3);
        // Rows as registers (lanes are columns) for the column stage.
        transpose4x16(h0, h1, h2, h3);
        // The rounding term goes into g0 and g1 alone. Every output row takes exactly one of these
        // two, so it is rounded once.
        const __m128i bias = _mm_set1_epi16(32);
        const __m128i g0 = _mm_adds_epi16(_mm_adds_epi16(h0, h2), bias);
        const __m128i g1 = _mm_adds_epi16(_mm_subs_epi16(h0, h2), bias);
        const __m128i g2 = _mm_subs_epi16(_mm_srai_epi16(h1, 1), h3);
        const __m128i g3 = _mm_adds_epi16(h1, _mm_srai_epi16(h3, 1));
        // The sums saturate, so their grouping is part of the result for extreme input.
        // pairResidual uses the same grouping and the two must stay in step.
        res0 = _mm_srai_epi16(_mm_adds_epi16(g0, g3), 6);
        res1 = _mm_srai_epi16(_mm_adds_epi16(g1, g2), 6);
        res2 = _mm_srai_epi16(_mm_subs_epi16(g1, g2), 6);
        res3 = _mm_srai_epi16(_mm_subs_epi16(g0, g3), 6);
        // The upper lanes of res0..res3 are leftovers of the transposes. Joining the low halves
        // drops them here, and storeRow4 drops them below.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(coefficients), _mm_unpacklo_epi64(res0, res1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(coefficients + 8), _mm_unpacklo_epi64(res2, res3));
    } else {
        // A lone DC passes through both stages unchanged, so the full transform would give this
        // same value at all 16 positions: d = 100 adds 2 everywhere.
        res0 = res1 = res2 = res3 = dcResidual(_mm_set1_epi16(d));
    }
    // Widened to pointer size first, so that 3 * ps is not computed in 32 bits.
    const ptrdiff_t ps = predictionStep;
    // All four prediction rows are loaded before the first store, so dst may be the prediction
    // itself.
    const __m128i p0 = loadRow4(prediction), p1 = loadRow4(prediction + ps);
    const __m128i p2 = loadRow4(prediction + 2 * ps), p3 = loadRow4(prediction + 3 * ps);
    const ptrdiff_t ds = dstStep;
    // After the shift by 6 a residual lies in -512..511, so the sum with a sample cannot saturate
    // in 16 bits. The clipping is left to the pack in storeRow4.
    storeRow4(dst, _mm_adds_epi16(p0, res0));
    storeRow4(dst + ds, _mm_adds_epi16(p1, res1));
    storeRow4(dst + 2 * ds, _mm_adds_epi16(p2, res2));
    storeRow4(dst + 3 * ds, _mm_adds_epi16(p3, res3));
    return kH264PrimOk;
}

namespace {

// A block's dequantised levels, rows 0-1 in `lo` and 2-3 in `hi`; zeros for no block.
inline void dequantised(const int16_t* levels, const int16_t* scale, __m128i& lo, __m128i& hi)
{
    // A missing block still takes its half of the registers as zeros, which the transform turns
    // into a zero residual, (0 + 32) >> 6 = 0.
    if (!levels) {
        lo = hi = _mm_setzero_si128();
        return;
    }
    lo = _mm_mullo_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(levels)),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(scale)));
    hi = _mm_mullo_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(levels + 8)),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(scale + 8)));
}

// Columns 0-1 and 2-3 of a block from its rows 0-1 and 2-3 (lanes are rows).
inline void columns(__m128i lo, __m128i hi, __m128i& c01, __m128i& c23)
{
    // With rows a, b in lo and c, d in hi, t0 is a0 c0 a1 c1 ... and t1 is b0 d0 b1 d1 ..., so the
    // second interleave yields a0 b0 c0 d0, then a1 b1 c1 d1.
    const __m128i t0 = _mm_unpacklo_epi16(lo, hi), t1 = _mm_unpackhi_epi16(lo, hi);
    c01 = _mm_unpacklo_epi16(t0, t1);
    c23 = _mm_unpackhi_epi16(t0, t1);
}

// The residual of two side-by-side blocks (null: none) as AddResidual4x4
// makes each, in the same steps with the left block in the low four lanes
// and the right one in the high four: res[r] holds row r of both.
// A block's DC value (null: none) replaces its scaled element 0.
inline void pairResidual(const int16_t* left, const int16_t* right, const int16_t* scale, __m128i (&res)[4],
                         const int16_t* leftDc = nullptr, const int16_t* rightDc = nullptr)
{
    __m128i aLo, aHi, bLo, bHi, a01, a23, b01, b23;
    dequantised(left, scale, aLo, aHi);
    dequantised(right, scale, bLo, bHi);
    // Inserted after the scaling, as in AddResidual4x4, so the DC value is not multiplied by the
    // scale.
    if (leftDc)
        aLo = _mm_insert_epi16(aLo, *leftDc, 0);
    if (rightDc)
        bLo = _mm_insert_epi16(bLo, *rightDc, 0);
    columns(aLo, aHi, a01, a23);
    columns(bLo, bHi, b01, b23);
    // w0..w3 are columns 0..3, with the left block's four rows in the low half and the right
    // block's in the high half. From here the lanes do not mix until the transpose.
    const __m128i w0 = _mm_unpacklo_epi64(a01, b01), w1 = _mm_unpackhi_epi64(a01, b01);
    const __m128i w2 = _mm_unpacklo_epi64(a23, b23), w3 = _mm_unpackhi_epi64(a23, b23);
    const __m128i e0 = _mm_adds_epi16(w0, w2);
    const __m128i e1 = _mm_subs_epi16(w0, w2);
    const __m128i e2 = _mm_subs_epi16(_mm_srai_epi16(w1, 1), w3);
    const __m128i e3 = _mm_adds_epi16(w1, _mm_srai_epi16(w3, 1));
    const __m128i h0 = _mm_adds_epi16(e0, e3), h1 = _mm_adds_epi16(e1, e2);
    const __m128i h2 = _mm_subs_epi16(e1, e2), h3 = _mm_subs_epi16(e0, e3);
    // Back to rows: the left block's from the low lanes, the right one's from the high.
    const __m128i p0 = _mm_unpacklo_epi16(h0, h1), p1 = _mm_unpackhi_epi16(h0, h1);
    // p0 and p2 hold the left block, p1 and p3 the right one. The 32-bit interleaves complete the
    // rows of a block, and the 64-bit ones put the same row of both blocks side by side.
    const __m128i p2 = _mm_unpacklo_epi16(h2, h3), p3 = _mm_unpackhi_epi16(h2, h3);
    const __m128i a0 = _mm_unpacklo_epi32(p0, p2), a1 = _mm_unpackhi_epi32(p0, p2);
    const __m128i b0 = _mm_unpacklo_epi32(p1, p3), b1 = _mm_unpackhi_epi32(p1, p3);
    const __m128i r0 = _mm_unpacklo_epi64(a0, b0), r1 = _mm_unpackhi_epi64(a0, b0);
    const __m128i r2 = _mm_unpacklo_epi64(a1, b1), r3 = _mm_unpackhi_epi64(a1, b1);
    const __m128i bias = _mm_set1_epi16(32);
    // The same order of saturating steps as the column stage of AddResidual4x4, which keeps a
    // block's result independent of the path it takes.
    const __m128i g0 = _mm_adds_epi16(_mm_adds_epi16(r0, r2), bias);
    const __m128i g1 = _mm_adds_epi16(_mm_subs_epi16(r0, r2), bias);
    const __m128i g2 = _mm_subs_epi16(_mm_srai_epi16(r1, 1), r3);
    const __m128i g3 = _mm_adds_epi16(r1, _mm_srai_epi16(r3, 1));
    res[0] = _mm_srai_epi16(_mm_adds_epi16(g0, g3), 6);
    res[1] = _mm_srai_epi16(_mm_adds_epi16(g1, g2), 6);
    res[2] = _mm_srai_epi16(_mm_subs_epi16(g1, g2), 6);
    res[3] = _mm_srai_epi16(_mm_subs_epi16(g0, g3), 6);
}

// The DC-only residual of a block (AddResidual4x4's, the rounding saturating), 0 for a
// block with levels, which the transform takes its DC value into.
inline int16_t dcAlone(const int16_t* levels, const int16_t* dc)
{
    // The sum is made in int and capped at 32767, which matches the saturating add of dcResidual:
    // 32760 + 32 = 32792 is capped and gives 511, not 512. The lower end needs no cap, as adding
    // 32 moves away from it.
    return levels ? 0 : int16_t(std::min(*dc + 32, 32767) >> 6);
}

// Both quarter routines; dc null for none.
inline void addQuarter(uint8_t* samples, int32_t step, const int16_t* coefficients, const uint8_t* counts,
                       const int16_t* dc, int32_t dcStep, int32_t qp)
{
    // qp is used as an index unchecked here, so the caller must have validated it.
    const int16_t* scale = kScale.residual[qp];
    const ptrdiff_t s = step;
    for (int half = 0; half < 2; ++half) {
        const int16_t* left = counts[2 * half] ? coefficients : nullptr;
        // Blocks with a zero count take no room in `coefficients`. With counts 0, 3, 5, 0 block 1
        // reads entries 0..15 and block 2 reads 16..31, so the pointer may move on for coded
        // blocks only.
        coefficients += left ? 16 : 0;
        const int16_t* right = counts[2 * half + 1] ? coefficients : nullptr;
        coefficients += right ? 16 : 0;
        // dcStep is the distance between the DC values of the upper and the lower block pair; the
        // right block's value directly follows the left one's.
        const int16_t* leftDc = dc ? dc + half * dcStep : nullptr;
        const int16_t* rightDc = dc ? leftDc + 1 : nullptr;
        __m128i res[4];
        if (dc) {
            const int16_t aloneLeft = dcAlone(left, leftDc), aloneRight = dcAlone(right, rightDc);
            // Without levels and with both DC residuals rounding to 0 the samples would not
            // change, so the rows are left untouched.
            if (!left && !right && !aloneLeft && !aloneRight)
                continue;
            // A block without levels comes out of the transform as 0: its DC alone is added after.
            pairResidual(left, right, scale, res, left ? leftDc : nullptr, right ? rightDc : nullptr);
            // Left residual in lanes 0-3 and right in 4-7, the layout of pairResidual. For each
            // block either the transform result or this value is 0, so the plain add below cannot
            // overflow.
            const __m128i alone = _mm_unpacklo_epi64(_mm_set1_epi16(aloneLeft), _mm_set1_epi16(aloneRight));
            for (__m128i& r : res)
                r = _mm_add_epi16(r, alone);
        } else {
            if (!left && !right)
                continue;
            pairResidual(left, right, scale, res);
        }
        // The second half starts four rows down. Rows are updated in place, eight samples at a
        // time.
        uint8_t* rows = samples + s * 4 * half;
        for (int r = 0; r < 4; ++r) {
            uint8_t* row = rows + s * r;
            const __m128i p =
                _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row)), _mm_setzero_si128());
            const __m128i v = _mm_adds_epi16(p, res[r]);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(row), _mm_packus_epi16(v, v));
        }
    }
}

}  // namespace

#include "voip/h264/H264PrimQuarterEntries.inc"

// Adds one rounded DC residual to each 4x4 quarter of an 8x8 block, in place. For dc 64, 0, -64,
// 128 the residuals are 1, 0, -1, 2: the upper rows gain 1 on the left and 0 on the right, the
// lower ones -1 and 2.
int32_t AddDc8x8(uint8_t* samples, int32_t step, const int16_t* dc)
{
    if (!samples || !dc)
        return kH264PrimNullPointer;
    const __m128i d = dcResidual(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(dc)));
    const __m128i pairs = _mm_unpacklo_epi16(d, d);
    const __m128i upper = _mm_unpacklo_epi32(pairs, pairs);  // dc 0 in lanes 0-3, dc 1 in 4-7
    const __m128i lower = _mm_unpackhi_epi32(pairs, pairs);
    const ptrdiff_t s = step;
    for (int r = 0; r < 8; ++r) {
        uint8_t* row = samples + s * r;
        const __m128i p = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row)), _mm_setzero_si128());
        const __m128i v = _mm_adds_epi16(p, r < 4 ? upper : lower);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(row), _mm_packus_epi16(v, v));
    }
    return kH264PrimOk;
}

// Handles two side-by-side 4x4 blocks at a time, 32 samples per step with rows 8 bytes apart. For
// each block it writes 16 levels, one DC value and a count. A pair with a small enough difference
// skips the transform.
int32_t ChromaForwardQuant(const uint8_t* src, const uint8_t* pred, const H264ChromaQuantTables* q, int16_t* levels,
                           int16_t* dc, uint8_t* counts)
{
    if (chromaQuantArgsMissing(src, pred, q, levels, dc, counts))
        return kH264PrimNullPointer;
    const __m128i zero = _mm_setzero_si128();
    for (int pair = 0; pair < 4; ++pair) {  // Cb's top and bottom, then Cr's
        const uint8_t* s = src + 32 * pair;
        const uint8_t* p = pred + 32 * pair;
        int16_t* out = levels + 32 * pair;
        // Each register's 32-bit groups reordered to block 0's two rows, then block 1's.
        __m128i sq[2], pq[2];
        for (int i = 0; i < 2; ++i) {
            sq[i] = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16 * i)), _MM_SHUFFLE(3, 1, 2, 0));
            pq[i] = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i)), _MM_SHUFFLE(3, 1, 2, 0));
        }
        // Each 64-bit half sums the differences of one block's 16 samples, at most 16 * 255 =
        // 4080, so reading its low 32 bits loses nothing.
        const __m128i sad = _mm_add_epi64(_mm_sad_epu8(sq[0], pq[0]), _mm_sad_epu8(sq[1], pq[1]));
        // Both blocks have to pass. If one exceeds the limit, the pair as a whole takes the full
        // path.
        if (_mm_cvtsi128_si32(sad) <= q->quietSad && _mm_cvtsi128_si32(_mm_srli_si128(sad, 8)) <= q->quietSad) {
            // Both blocks lie within zero1: their sums alone.
            const __m128i sum = _mm_sub_epi64(_mm_add_epi64(_mm_sad_epu8(sq[0], zero), _mm_sad_epu8(sq[1], zero)),
                                              _mm_add_epi64(_mm_sad_epu8(pq[0], zero), _mm_sad_epu8(pq[1], zero)));
            // A SAD against zero is a plain sum of bytes, so this is the source sum minus the
            // prediction sum. Samples of 10 against a prediction of 12 give 160 - 192 = -32, and
            // the low bits keep the sign.
            dc[2 * pair] = int16_t(_mm_cvtsi128_si32(sum));
            dc[2 * pair + 1] = int16_t(_mm_cvtsi128_si32(_mm_srli_si128(sum, 8)));
            for (int i = 0; i < 32; i += 8) {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), zero);
            }
            counts[2 * pair] = counts[2 * pair + 1] = 0;
            continue;
        }
        __m128i r[4];
        for (int y = 0; y < 4; ++y) {
            r[y] = _mm_sub_epi16(_mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + 8 * y)), zero),
                                 _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 8 * y)), zero));
        }
        __m128i dcs, zeros;
        // Works on r in place: afterwards it holds the levels stored below. Each half of dcs and
        // of zeros belongs to one block.
        const bool any = chromaForwardQuant(r, *q, dcs, zeros);
        // Stored before the test on `any`, because a block without levels still has a DC value to
        // hand on.
        dc[2 * pair] = int16_t(_mm_extract_epi16(dcs, 0));
        dc[2 * pair + 1] = int16_t(_mm_extract_epi16(dcs, 4));
        if (!any) {
            for (int i = 0; i < 32; i += 8) {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), zero);
            }
            counts[2 * pair] = counts[2 * pair + 1] = 0;
            continue;
        }
        // The low halves of r make up the first block's 16 levels, the high halves the second's.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi64(r[0], r[1]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), _mm_unpacklo_epi64(r[2], r[3]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm_unpackhi_epi64(r[0], r[1]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 24), _mm_unpackhi_epi64(r[2], r[3]));
        // zeros holds the number of zero levels per block, so 13 zeros give a count of 3.
        counts[2 * pair] = uint8_t(16 - _mm_cvtsi128_si32(zeros));
        counts[2 * pair + 1] = uint8_t(16 - _mm_cvtsi128_si32(_mm_srli_si128(zeros, 8)));
    }
    return kH264PrimOk;
}

// Rebuilds both chroma components pair by pair: the inverse transform where `coded` marks a block,
// the DC residual alone where it marks neither, then the sum with the prediction clipped into cb
// or cr.
int32_t ChromaReconstruct(const uint8_t* pred, const int16_t* levels, const int16_t* dc, uint32_t coded, int32_t qp,
                          uint8_t* cb, uint8_t* cr, int32_t dstStep)
{
    if (const int32_t status = checkChromaReconstruct(pred, levels, dc, qp, cb, cr))
        return status;
    const int16_t* scale = kScale.residual[qp];
    const __m128i zero = _mm_setzero_si128();
    for (int pair = 0; pair < 4; ++pair) {  // Cb's top and bottom, then Cr's
        // Two adjacent 16-bit DC values are fetched as one 32-bit load, then each is spread over
        // four lanes.
        int32_t pairDc;
        std::memcpy(&pairDc, dc + 2 * pair, 4);
        const __m128i twice = _mm_unpacklo_epi16(_mm_cvtsi32_si128(pairDc), _mm_cvtsi32_si128(pairDc));
        const __m128i dcs = _mm_unpacklo_epi32(twice, twice);  // each block's DC in its four lanes
        // Two bits per pair, lowest first; the shift binds tighter than the mask. coded = 0x24
        // gives 0, 1, 2, 0 for the four pairs, so blocks 2 and 5 have levels.
        const int bits = int(coded >> (2 * pair) & 3);
        __m128i res[4];
        // With one bit set the levels of both blocks are still loaded, so both must be readable.
        // `bits` goes on to chromaInverse to tell them apart.
        if (bits) {
            const int16_t* a = levels + 32 * pair;
            __m128i w[4];
            for (int x = 0; x < 4; ++x) {  // column x of both blocks, times row x of the scales (symmetric)
                const __m128i both = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a + 4 * x)),
                                                        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(a + 16 + 4 * x)));
                const __m128i row = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(scale + 4 * x));
                w[x] = _mm_mullo_epi16(both, _mm_unpacklo_epi64(row, row));
            }
            chromaInverse(w, dcs, bits, res);
        } else {
            res[0] = res[1] = res[2] = res[3] = chromaDcAlone(dcs);
        }
        const uint8_t* p = pred + 32 * pair;
        // Pairs 0 and 1 go to cb, 2 and 3 to cr, and the odd ones start four rows down: pair 3
        // begins at row 4 of cr.
        uint8_t* out = (pair < 2 ? cb : cr) + rowOffset(dstStep, 4 * (pair & 1));
        for (int y = 0; y < 4; ++y) {
            const __m128i sum = _mm_adds_epi16(_mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 8 * y)), zero), res[y]);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + rowOffset(dstStep, y)), _mm_packus_epi16(sum, sum));
        }
    }
    return kH264PrimOk;
}

int32_t Sads16x16(const uint8_t* block, const uint8_t* const* refs, int32_t refStep, int32_t count, uint32_t* sads)
{
    if (const int32_t status = checkSads16x16(block, refs, count, sads))
        return status;
    for (int k = 0; k < count; ++k) {
        __m128i acc0 = _mm_setzero_si128(), acc1 = acc0;
        for (int y = 0; y < 16; y += 2) {
            // Two rows per step, even ones into acc0 and odd ones into acc1. The block's rows are
            // packed 16 bytes apart, the reference's refStep apart.
            const uint8_t* row = refs[k] + rowOffset(refStep, y);
            acc0 = _mm_add_epi64(acc0, _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row)),
                                                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + y * 16))));
            acc1 = _mm_add_epi64(acc1, _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + refStep)),
                                                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + y * 16 + 16))));
        }
        const __m128i acc = _mm_add_epi64(acc0, acc1);
        // The register halves hold the sums of columns 0-7 and 8-15. Together they reach at most
        // 256 * 255 = 65280.
        sads[k] = uint32_t(_mm_cvtsi128_si32(_mm_add_epi64(acc, _mm_srli_si128(acc, 8))));
    }
    return kH264PrimOk;
}

int32_t MacroblockSsd(const uint8_t* block, const uint8_t* const* planes, const int32_t* steps, uint32_t* ssd)
{
    if (const int32_t status = checkMacroblockSsd(block, planes, steps, ssd))
        return status;
    const __m128i zero = _mm_setzero_si128();
    __m128i sum = zero;
    // Differences fit in 16 bits with sign, and the multiply-add squares them and sums neighbours
    // into 32 bits. The whole macroblock's 384 samples reach at most 384 * 65025 = 24969600, so no
    // lane overflows.
    const auto add = [&](__m128i a, __m128i b) {
        const __m128i lo = _mm_sub_epi16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero));
        const __m128i hi = _mm_sub_epi16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero));
        sum = _mm_add_epi32(sum, _mm_add_epi32(_mm_madd_epi16(lo, lo), _mm_madd_epi16(hi, hi)));
    };
    for (int y = 0; y < 16; ++y) {
        add(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + y * 16)),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(planes[0] + rowOffset(steps[0], y))));
    }
    // `block` holds 256 luma samples, then 64 of Cb from 256 and 64 of Cr from 320, with rows 8
    // bytes apart.
    for (int y = 0; y < 8; ++y) {  // a Cb row and a Cr row in one register
        const __m128i a = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(block + 256 + y * 8)),
                                             _mm_loadl_epi64(reinterpret_cast<const __m128i*>(block + 320 + y * 8)));
        const __m128i b =
            _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(planes[1] + rowOffset(steps[1], y))),
                               _mm_loadl_epi64(reinterpret_cast<const __m128i*>(planes[2] + rowOffset(steps[2], y))));
        add(a, b);
    }
    // Folds the four 32-bit lanes into one, first the halves and then the remaining two.
    sum = _mm_add_epi32(sum, _mm_srli_si128(sum, 8));
    *ssd = uint32_t(_mm_cvtsi128_si32(_mm_add_epi32(sum, _mm_srli_si128(sum, 4))));
    return kH264PrimOk;
}

// Compares the block with three predictions in one pass over its rows: the row above repeated,
// each left sample spread over its row, and the flat value dc. The sums land in sads[0], sads[1]
// and sads[2] in that order.
int32_t Intra16Sads(const uint8_t* block, const uint8_t* top, const uint8_t* left, uint8_t dc, uint32_t* sads)
{
    if (!block || !top || !left || !sads)
        return kH264PrimNullPointer;
    const __m128i vertical = _mm_loadu_si128(reinterpret_cast<const __m128i*>(top));
    const __m128i flat = _mm_set1_epi8(char(dc));
    // The left samples must be 16 consecutive bytes, top first, and not a column of a picture.
    __m128i left4 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(left));
    __m128i accV = _mm_setzero_si128(), accH = accV, accD = accV;
    // Four rows a step, their left samples spread from the low dword of
    // `left4` (bytes, then pairs). Unrolled, the sums are regrouped into a tree
    // whose leaves no longer fit the registers.
#pragma GCC unroll 1
    for (int y = 0; y < 16; y += 4) {
        // Doubling twice turns l0 l1 l2 l3 into four of each, one sample per dword. The shuffles
        // 0x00, 0x55, 0xAA and 0xFF then spread one dword over a whole row.
        const __m128i pairs = _mm_unpacklo_epi8(left4, left4);
        const __m128i quads = _mm_unpacklo_epi16(pairs, pairs);
        // Drops the four samples just used, so the next step finds l4..l7 in the low dword.
        left4 = _mm_srli_si128(left4, 4);
        const __m128i across[4] = {_mm_shuffle_epi32(quads, 0x00), _mm_shuffle_epi32(quads, 0x55),
                                   _mm_shuffle_epi32(quads, 0xAA), _mm_shuffle_epi32(quads, 0xFF)};
        for (int k = 0; k < 4; ++k) {
            const __m128i row = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + (y + k) * 16));
            accV = _mm_add_epi64(accV, _mm_sad_epu8(row, vertical));
            accH = _mm_add_epi64(accH, _mm_sad_epu8(row, across[k]));
            accD = _mm_add_epi64(accD, _mm_sad_epu8(row, flat));
        }
    }
    // The halves of V and H side by side, then the flat one's.
    const __m128i vh = _mm_add_epi64(_mm_unpacklo_epi64(accV, accH), _mm_unpackhi_epi64(accV, accH));
    sads[0] = uint32_t(_mm_cvtsi128_si32(vh));
    sads[1] = uint32_t(_mm_cvtsi128_si32(_mm_srli_si128(vh, 8)));
    sads[2] = uint32_t(_mm_cvtsi128_si32(_mm_add_epi64(accD, _mm_srli_si128(accD, 8))));
    return kH264PrimOk;
}

}  // namespace h264prim::sse2
