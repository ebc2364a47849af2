// Portable block copies and inverse transforms, the encoder's chroma quantiser,
// and the dequantisation tables every level shares.
#include "voip/h264/H264PrimVariants.h"
#include "voip/h264/H264SyntaxTables.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace h264prim {

namespace {

// normAdjust4x4 by qp % 6 and position class.
constexpr int kNormAdjust[6][3] = {{10, 16, 13}, {11, 18, 14}, {13, 20, 16},
                                   {14, 23, 18}, {16, 25, 20}, {18, 29, 23}};

// Builds all three tables for qp 0 to 51. The scale doubles whenever qp grows by 6, hence the
// shift by qp / 6: qp 28 takes {16, 25, 20} shifted by 4, giving 256, 400 and 320. The largest
// entry, 23 << 8 = 5888 at qp 51, still fits int16_t.
constexpr ScaleTables makeScaleTables()
{
    ScaleTables t{};
    for (int qp = 0; qp < 52; ++qp) {
        const int m = qp % 6;
        const int e = qp / 6;
        for (int k = 0; k < 16; ++k)
            t.residual[qp][k] = int16_t(kNormAdjust[m][h264syntax::positionClass(k)] << e);
        t.chromaDc[qp] = kNormAdjust[m][0] << e;
        // For e below 2 the shift would be negative, so the factor stays unshifted and
        // LumaDcInverse makes up the difference with a right shift. At qp 28 this gives 16 << 2 =
        // 64.
        t.lumaDc[qp] = kNormAdjust[m][0] << (e > 2 ? e - 2 : 0);
    }
    return t;
}

int16_t sat16(int32_t v) { return int16_t(v < -32768 ? -32768 : (v > 32767 ? 32767 : v)); }

// The residual of a DC value alone, (dc + 32) >> 6: the sum saturates, so a DC
// at the top of the range (32736 and above) whitens rather than wrapping to
// black; the exact 512 becomes 511, which any prediction clips alike.
int16_t dcResidual(int16_t dc) { return int16_t(sat16(dc + 32) >> 6); }

uint8_t clip1(int32_t v) { return uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v)); }

template <int N>
int32_t copyBlock(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep)
{
    if (!src || !dst)
        return kH264PrimNullPointer;
    for (int r = 0; r < N; ++r)
        std::memcpy(dst + rowOffset(dstStep, r), src + rowOffset(srcStep, r), N);
    return kH264PrimOk;
}

}  // namespace

const ScaleTables kScale = makeScaleTables();

namespace portable {

int32_t CopyBlock16x16(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep)
{
    return copyBlock<16>(src, srcStep, dst, dstStep);
}

int32_t CopyBlock8x8(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep)
{
    return copyBlock<8>(src, srcStep, dst, dstStep);
}

// With ac non-zero the whole inverse transform runs and coefficients is overwritten with the
// finished residual, so a caller that needs its levels passes a copy. With ac zero only the DC
// counts, and callers pass null coefficients beside a dc pointer. prediction and dst may be the
// same block.
int32_t AddResidual4x4(const uint8_t* prediction, int16_t* coefficients, const int16_t* dc,
                       uint8_t* dst, int32_t predictionStep, int32_t dstStep, int32_t qp, int32_t ac)
{
    if (const int32_t status = checkResidual(prediction, coefficients, dc, dst, qp, ac))
        return status;
    const int16_t* scale = kScale.residual[qp];
    const int16_t d = residualDc(coefficients, dc, qp);
    int16_t res[16];
    if (ac != 0) {
        int16_t w[16];
        for (int k = 0; k < 16; ++k)
            w[k] = int16_t(coefficients[k] * scale[k]);
        w[0] = d;
        // Row pass, in place: e0 to e3 are complete before v is rewritten. A lone DC of 64 turns
        // its row into four 64s.
        for (int r = 0; r < 4; ++r) {
            int16_t* v = w + 4 * r;
            const int16_t e0 = sat16(v[0] + v[2]);
            const int16_t e1 = sat16(v[0] - v[2]);
            const int16_t e2 = sat16((v[1] >> 1) - v[3]);
            const int16_t e3 = sat16(v[1] + (v[3] >> 1));
            v[0] = sat16(e0 + e3);
            v[1] = sat16(e1 + e2);
            v[2] = sat16(e1 - e2);
            v[3] = sat16(e0 - e3);
        }
        // Column pass. The rounding 32 enters only g0 and g1, yet reaches all four outputs, since
        // each is one of these plus or minus g2 or g3. The four 64s give (64 + 32) >> 6 = 1 in
        // every position, as dcResidual does in the other branch.
        for (int c = 0; c < 4; ++c) {
            const int16_t h0 = w[c], h1 = w[4 + c], h2 = w[8 + c], h3 = w[12 + c];
            const int16_t g0 = sat16(sat16(h0 + h2) + 32);
            const int16_t g1 = sat16(sat16(h0 - h2) + 32);
            const int16_t g2 = sat16((h1 >> 1) - h3);
            const int16_t g3 = sat16(h1 + (h3 >> 1));
            res[c] = int16_t(sat16(g0 + g3) >> 6);
            res[4 + c] = int16_t(sat16(g1 + g2) >> 6);
            res[8 + c] = int16_t(sat16(g1 - g2) >> 6);
            res[12 + c] = int16_t(sat16(g0 - g3) >> 6);
        }
        std::memcpy(coefficients, res, sizeof res);
    } else {
        const int16_t v = dcResidual(d);
        for (int16_t& x : res)
            x = v;
    }
    // The prediction is read in full before the first write to dst, which is what lets the two
    // overlap.
    uint8_t pred[16];
    for (int r = 0; r < 4; ++r)
        std::memcpy(pred + 4 * r, prediction + rowOffset(predictionStep, r), 4);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            dst[rowOffset(dstStep, r) + c] = clip1(pred[4 * r + c] + res[4 * r + c]);
    return kH264PrimOk;
}

// Covers an 8x8 area in the order top left, top right, bottom left, bottom right. coefficients is
// packed: a block with a zero count has no entry there, so the pointer advances by 16 only past
// blocks that have one.
int32_t AddResidualQuarter(uint8_t* samples, int32_t step, const int16_t* coefficients, const uint8_t* counts,
                           int32_t qp)
{
    if (const int32_t status = checkResidualQuarter(samples, coefficients, counts, qp))
        return status;
    for (int k = 0; k < 4; ++k) {
        if (!counts[k])
            continue;
        // AddResidual4x4 overwrites the coefficients it is given, so it gets a copy and the const
        // input stays intact.
        int16_t levels[16];
        std::memcpy(levels, coefficients, sizeof levels);
        coefficients += 16;
        uint8_t* block = samples + rowOffset(step, 4 * (k >> 1)) + 4 * (k & 1);
        AddResidual4x4(block, levels, nullptr, block, step, step, qp, counts[k]);
    }
    return kH264PrimOk;
}

int32_t AddResidualQuarterDc(uint8_t* samples, int32_t step, const int16_t* coefficients, const uint8_t* counts,
                             const int16_t* dc, int32_t dcStep, int32_t qp)
{
    if (const int32_t status = checkResidualQuarter(samples, coefficients, counts, qp, !dc))
        return status;
    for (int k = 0; k < 4; ++k) {
        // dcStep counts int16_t elements, so the four DCs are dc[0], dc[1], dc[dcStep] and
        // dc[dcStep + 1].
        const int16_t* d = dc + (k >> 1) * dcStep + (k & 1);
        uint8_t* block = samples + rowOffset(step, 4 * (k >> 1)) + 4 * (k & 1);
        // A zero count does not mean an empty block, since the DC travels separately. A non-zero
        // DC is still added; with a zero one the samples already hold the result. The packed
        // coefficients do not advance in either case.
        if (!counts[k]) {
            if (*d)
                AddResidual4x4(block, nullptr, d, block, step, step, qp, 0);
            continue;
        }
        int16_t levels[16];
        std::memcpy(levels, coefficients, sizeof levels);
        coefficients += 16;
        AddResidual4x4(block, levels, d, block, step, step, qp, counts[k]);
    }
    return kH264PrimOk;
}

int32_t AddDc8x8(uint8_t* samples, int32_t step, const int16_t* dc)
{
    if (!samples || !dc)
        return kH264PrimNullPointer;
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) {
            // One already scaled DC per 4x4 quadrant, in raster order: row 5, column 2 uses dc[2].
            const int16_t d = dc[(r >> 2) * 2 + (c >> 2)];
            uint8_t& x = samples[rowOffset(step, r) + c];
            x = clip1(x + dcResidual(d));
        }
    return kH264PrimOk;
}

int32_t LumaDcInverse(int16_t* dc, int32_t qp)
{
    if (const int32_t status = checkDc(dc, qp))
        return status;
    static constexpr int kH[4][4] = {{1, 1, 1, 1}, {1, 1, -1, -1}, {1, -1, -1, 1}, {1, -1, 1, -1}};
    int32_t hc[16];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            int32_t s = 0;
            for (int k = 0; k < 4; ++k)
                s += kH[i][k] * dc[4 * k + j];
            hc[4 * i + j] = s;
        }
    // Completes the scaling that lumaDc leaves undone below qp 12. The rounding term is half the
    // divisor, which here equals the shift. At qp 0 the scale is 10, so f = 8 gives (80 + 2) >> 2
    // = 20.
    const int shift = qp < 6 ? 2 : (qp < 12 ? 1 : 0);
    const int32_t round = shift;  // (2, 2), (1, 1), (0, 0)
    const int32_t scale = kScale.lumaDc[qp];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            int32_t f = 0;
            for (int k = 0; k < 4; ++k)
                f += hc[4 * i + k] * kH[k][j];
            dc[4 * i + j] = int16_t((f * scale + round) >> shift);
        }
    return kH264PrimOk;
}

int32_t ChromaDcInverse(int16_t* dc, int32_t qp)
{
    if (const int32_t status = checkDc(dc, qp))
        return status;
    // The inputs are copied out because dc is overwritten. At qp 28 the scale is 256, so {3, 1, 0,
    // 0} gives z = {4, 2, 4, 2} and then {512, 256, 512, 256}.
    const int32_t c0 = dc[0], c1 = dc[1], c2 = dc[2], c3 = dc[3];
    const int16_t z[4] = {int16_t((c0 + c2) + (c1 + c3)), int16_t((c0 + c2) - (c1 + c3)),
                          int16_t((c0 - c2) + (c1 - c3)), int16_t((c0 - c2) - (c1 - c3))};
    const int32_t scale = kScale.chromaDc[qp];
    // The halving rounds down, not towards zero: at qp 1 the scale is 11, so z = 1 gives 5 and z =
    // -1 gives -6.
    for (int k = 0; k < 4; ++k)
        dc[k] = int16_t((z[k] * scale) >> 1);
    return kH264PrimOk;
}

// src and pred each hold two packed 8x8 planes, blocks 0 to 3 in the first and 4 to 7 in the
// second. levels receives 16 values per block in column order with position 0 left zero, dc the
// transformed but unquantised DCs, and counts the non-zero levels without the DC.
int32_t ChromaForwardQuant(const uint8_t* src, const uint8_t* pred, const H264ChromaQuantTables* q, int16_t* levels,
                           int16_t* dc, uint8_t* counts)
{
    if (chromaQuantArgsMissing(src, pred, q, levels, dc, counts))
        return kH264PrimNullPointer;
    for (int b = 0; b < 8; ++b) {
        const int at = (b >> 2) * 64 + (b >> 1 & 1) * 32 + (b & 1) * 4;
        int32_t d[4][4], t[4][4];
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
                d[y][x] = src[at + 8 * y + x] - pred[at + 8 * y + x];
        for (int y = 0; y < 4; ++y) {  // rows
            const int32_t s03 = d[y][0] + d[y][3], d03 = d[y][0] - d[y][3];
            const int32_t s12 = d[y][1] + d[y][2], d12 = d[y][1] - d[y][2];
            t[y][0] = s03 + s12;
            t[y][1] = 2 * d03 + d12;
            t[y][2] = s03 - s12;
            t[y][3] = d03 - 2 * d12;
        }
        int32_t w[4][4];  // w[x][y]: the coefficient at row y, column x
        for (int x = 0; x < 4; ++x) {  // columns
            const int32_t s03 = t[0][x] + t[3][x], d03 = t[0][x] - t[3][x];
            const int32_t s12 = t[1][x] + t[2][x], d12 = t[1][x] - t[2][x];
            w[x][0] = s03 + s12;
            w[x][1] = 2 * d03 + d12;
            w[x][2] = s03 - s12;
            w[x][3] = d03 - 2 * d12;
        }
        dc[b] = int16_t(w[0][0]);
        int16_t* out = levels + 16 * b;
        // When all fifteen AC coefficients are within their zero1 limits, the whole block becomes
        // zero; a single one above its limit sends all of them through the quantiser. The tables
        // are addressed with rows 8 entries wide, so k = 5 reads entry 9.
        bool within = true;
        for (int k = 1; k < 16; ++k)
            within &= std::abs(w[k >> 2][k & 3]) <= q->zero1[(k >> 2) * 8 + (k & 3)];
        int n = 0;
        out[0] = 0;
        for (int k = 1; k < 16; ++k) {
            const int i = (k >> 2) * 8 + (k & 3);
            const int32_t v = w[k >> 2][k & 3];
            const uint32_t product = uint32_t(std::abs(v)) * q->mul[i];
            // The high half of the product is the level and the low half decides the rounding.
            // Flipping the top bit maps 0..65535 onto -32768..32767 in the same order, so the low
            // half can be compared as a signed value.
            const bool carries = int16_t((product & 0xFFFF) ^ 0x8000) > q->carry[i];
            const int32_t level = within ? 0 : std::min(int32_t(product >> 16) + carries, kMaxChromaLevel);
            out[k] = int16_t(v < 0 ? -level : level);
            n += level != 0;
        }
        counts[b] = uint8_t(n);
    }
    return kH264PrimOk;
}

// Bit b of coded tells whether block b has AC levels; a block without them still receives its DC.
// pred is packed at step 8.
int32_t ChromaReconstruct(const uint8_t* pred, const int16_t* levels, const int16_t* dc, uint32_t coded, int32_t qp,
                          uint8_t* cb, uint8_t* cr, int32_t dstStep)
{
    if (const int32_t status = checkChromaReconstruct(pred, levels, dc, qp, cb, cr))
        return status;
    for (int b = 0; b < 8; ++b) {
        const int x = (b & 1) * 4, y = (b >> 1 & 1) * 4;
        const uint8_t* p = pred + (b >> 2) * 64 + y * 8 + x;
        uint8_t* out = (b >> 2 ? cr : cb) + rowOffset(dstStep, y) + x;
        if (coded >> b & 1) {
            // levels is in column order, as ChromaForwardQuant writes it, while AddResidual4x4
            // works on rows: raster position 1 (row 0, column 1) comes from entry 4.
            int16_t raster[16];
            for (int k = 0; k < 16; ++k)
                raster[k] = levels[16 * b + (k & 3) * 4 + (k >> 2)];
            AddResidual4x4(p, raster, dc + b, out, 8, dstStep, qp, 1);
        } else {
            AddResidual4x4(p, nullptr, dc + b, out, 8, dstStep, qp, 0);
        }
    }
    return kH264PrimOk;
}

}  // namespace portable

}  // namespace h264prim
