// Portable luma (quarter-sample) and chroma (eighth-sample) interpolation:
// plain integer code that reads nothing outside the samples its formulas use.
#include "voip/h264/H264PrimVariants.h"

#include <algorithm>
#include <cstdlib>

namespace h264prim {

namespace {

using Args = H264InterpArgs;
using Operand = void (*)(const Args&);

uint8_t clip1(int32_t v) { return uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// row and col may be negative, since the filters reach back before the start of the block.
const uint8_t* ref(const Args& a, int row, int col) { return a.src + rowOffset(a.srcStep, row) + col; }

uint8_t* out(const Args& a, int row, int col) { return a.dst + rowOffset(a.dstStep, row) + col; }

// The weights sum to 32, hence the shift by 5 after one pass and by 10 after two. A flat area of
// 100 gives 3200, and (3200 + 16) >> 5 returns 100.
int32_t sixTap(int32_t e, int32_t f, int32_t g, int32_t h, int32_t i, int32_t j)
{
    return e - 5 * f + 20 * g + 20 * h - 5 * i + j;
}

// G: the integer samples.
void integer(const Args& a)
{
    for (int r = 0; r < a.height; ++r)
        for (int c = 0; c < a.width; ++c)
            *out(a, r, c) = *ref(a, r, c);
}

// b: the horizontal half samples.
void halfHorizontal(const Args& a)
{
    for (int r = 0; r < a.height; ++r)
        for (int c = 0; c < a.width; ++c) {
            // Reads two samples to the left and three to the right of the position, so the
            // reference must extend that far beyond the block.
            const uint8_t* p = ref(a, r, c);
            *out(a, r, c) = clip1((sixTap(p[-2], p[-1], p[0], p[1], p[2], p[3]) + 16) >> 5);
        }
}

// h: the vertical half samples.
void halfVertical(const Args& a)
{
    for (int r = 0; r < a.height; ++r)
        for (int c = 0; c < a.width; ++c) {
            auto at = [&](int dy) { return int32_t(*ref(a, r + dy, c)); };
            *out(a, r, c) = clip1((sixTap(at(-2), at(-1), at(0), at(1), at(2), at(3)) + 16) >> 5);
        }
}

// j: the centre half samples, from the unrounded vertical sums of the
// width + 5 columns around each output row.
void halfCentre(const Args& a)
{
    // Sized for the largest block, 16 rows by 16 + 5 columns. The unrounded sums lie between -10 *
    // 255 = -2550 and 42 * 255 = 10710, so int16_t holds them.
    int16_t sums[16][21];
    for (int r = 0; r < a.height; ++r)
        for (int c = -2; c < a.width + 3; ++c) {
            auto at = [&](int dy) { return int32_t(*ref(a, r + dy, c)); };
            sums[r][c + 2] = int16_t(sixTap(at(-2), at(-1), at(0), at(1), at(2), at(3)));
        }
    for (int r = 0; r < a.height; ++r)
        for (int c = 0; c < a.width; ++c) {
            // Column c was stored at c + 2, so s[0] belongs to source column c - 2 and s[2] to
            // column c itself. A flat area of 100 gives 32 * 3200 = 102400, and (102400 + 512) >>
            // 10 returns 100.
            const int16_t* s = sums[r] + c;
            *out(a, r, c) = clip1((sixTap(s[0], s[1], s[2], s[3], s[4], s[5]) + 512) >> 10);
        }
}

// The same operand with the reference moved one column right or one row down.
template <Operand F, int dx, int dy>
void shifted(const Args& a)
{
    // Only the copy's source moves; the caller's arguments stay as they were for the other
    // operand.
    Args moved = a;
    moved.src = ref(a, dy, dx);
    F(moved);
}

// These are compile-time function pointers, so they can serve as template arguments and the kernel
// table gets its own function for each pairing.
constexpr Operand G = integer;
constexpr Operand H = shifted<integer, 1, 0>;
constexpr Operand M = shifted<integer, 0, 1>;
constexpr Operand b = halfHorizontal;
constexpr Operand s = shifted<halfHorizontal, 0, 1>;
constexpr Operand h = halfVertical;
constexpr Operand m = shifted<halfVertical, 1, 0>;
constexpr Operand j = halfCentre;

template <Operand F>
void single(const Args* a)
{
    F(*a);
}

// A quarter sample: the first operand goes to the destination, the second to a
// local block, and the destination becomes their rounded-up average.
template <Operand First, Operand Second>
void quarter(const Args* a)
{
    // First fills the destination before Second reads the reference, so the two areas must not
    // overlap.
    First(*a);
    // The local block is packed at step 16, which limits width and height to 16. In the averaging
    // below, 10 and 13 give 12.
    uint8_t block[16 * 16];
    Args local = *a;
    local.dst = block;
    local.dstStep = 16;
    Second(local);
    for (int r = 0; r < a->height; ++r)
        for (int c = 0; c < a->width; ++c) {
            uint8_t* d = out(*a, r, c);
            *d = uint8_t((*d + block[16 * r + c] + 1) >> 1);
        }
}

// Slot xFrac + 4 * yFrac.
constexpr H264InterpKernel kLumaKernels[16] = {
    single<G>,      quarter<b, G>, single<b>,      quarter<b, H>,  // G a b c
    quarter<h, G>,  quarter<b, h>, quarter<b, j>,  quarter<b, m>,  // d e f g
    single<h>,      quarter<h, j>, single<j>,      quarter<m, j>,  // h i j k
    quarter<h, M>,  quarter<s, h>, quarter<s, j>,  quarter<s, m>,  // n p q r
};

// The flags remove reads that a zero fraction does not need: without Horizontal no column to the
// right is touched, and without Vertical no row below.
template <bool Horizontal, bool Vertical>
void chromaKernel(const Args* a)
{
    const int32_t x = int32_t(a->fracX);
    const int32_t y = int32_t(a->fracY);
    for (int r = 0; r < a->height; ++r)
        for (int c = 0; c < a->width; ++c) {
            const uint8_t* p = ref(*a, r, c);
            int32_t v;
            if (Horizontal && Vertical) {
                const uint8_t* below = ref(*a, r + 1, c);
                // The four weights sum to 64, so the result stays within a byte without clipping.
                // For x = 2 and y = 4 they are 24, 8, 24 and 8.
                v = ((8 - x) * (8 - y) * p[0] + x * (8 - y) * p[1] + (8 - x) * y * below[0] +
                     x * y * below[1] + 32) >>
                    6;
            } else if (Horizontal) {
                // This is the two-dimensional formula with y = 0, divided through by 8, so it
                // gives the same value.
                v = ((8 - x) * p[0] + x * p[1] + 4) >> 3;
            } else if (Vertical) {
                v = ((8 - y) * p[0] + y * ref(*a, r + 1, c)[0] + 4) >> 3;
            } else {
                v = p[0];
            }
            *out(*a, r, c) = uint8_t(v);
        }
}

// Index 2 * (fracY != 0) + (fracX != 0).
constexpr H264InterpKernel kChromaKernels[4] = {chromaKernel<false, false>, chromaKernel<true, false>,
                                                chromaKernel<false, true>, chromaKernel<true, true>};

}  // namespace

namespace portable {

int32_t InterpolateLuma(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                        int32_t xFrac, int32_t yFrac, H264BlockSize size)
{
    if (const int32_t status = checkLumaInterp(src, dst, xFrac, yFrac, size))
        return status;
    // The fraction fields stay zero because the luma kernels do not read them; the slot alone
    // carries the position. xFrac = 1 with yFrac = 2 picks slot 9.
    Args args{};
    args.src = src;
    args.srcStep = srcStep;
    args.dst = dst;
    args.dstStep = dstStep;
    args.width = size.width;
    args.height = size.height;
    kLumaKernels[xFrac + 4 * yFrac](&args);
    return kH264PrimOk;
}

int32_t InterpolateChroma(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                          uint32_t fracX, uint32_t fracY, H264BlockSize size)
{
    if (const int32_t status = checkChromaInterp(src, dst, fracX, fracY, size))
        return status;
    const Args args{src, srcStep, dst, dstStep, fracX, fracY, size.width, size.height};
    // Fractions (0, 5) give index 2, the kernel that blends rows only.
    kChromaKernels[2 * (fracY != 0) + (fracX != 0)](&args);
    return kH264PrimOk;
}

// By definition: the four blocks the interpolation gives at those positions.
int32_t LumaHalfSamples16(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t height, int32_t left,
                          int32_t up)
{
    if (const int32_t status = checkHalfSamples(src, dst, height, left, up))
        return status;
    const H264BlockSize size{16, height};
    // left moves the start of the horizontal and centre blocks, up that of the vertical and centre
    // ones. The four results begin 256 bytes apart at step 16, so a height below 16 leaves the
    // tail of the first three areas unwritten.
    const uint8_t* above = src + rowOffset(srcStep, -up);
    InterpolateLuma(src, srcStep, dst, 16, 0, 0, size);
    InterpolateLuma(src - left, srcStep, dst + 256, 16, 2, 0, size);
    InterpolateLuma(above, srcStep, dst + 512, 16, 0, 2, size);
    InterpolateLuma(above - left, srcStep, dst + 768, 16, 2, 2, size);
    return kH264PrimOk;
}

int32_t LumaHalfSampleSads16(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t height, int32_t left,
                             int32_t up, const uint8_t* block, int32_t jWithB, uint32_t* sads)
{
    if (const int32_t status = checkHalfSampleSads(src, dst, height, left, up, block, sads))
        return status;
    // The sums below are taken from the blocks this call writes, and dst keeps them for the
    // caller.
    LumaHalfSamples16(src, srcStep, dst, height, left, up);
    const uint8_t *g = dst, *b = dst + 256, *h = dst + 512, *j = dst + 768;
    const uint8_t* paired = jWithB ? b : h;
    uint32_t sum[7] = {};
    for (int i = 0; i < 16 * height; ++i) {
        const auto d = [s = int(block[i])](int v) { return uint32_t(std::abs(s - v)); };
        const auto avg = [](int u, int v) { return (u + v + 1) >> 1; };
        // The order of sads: b, h and j alone, then the averages of g with b, g with h, b with h,
        // and j with the partner jWithB selects. At height 16 each sum is at most 256 * 255 =
        // 65280.
        const uint32_t row[7] = {d(b[i]),           d(h[i]),           d(j[i]),
                                 d(avg(g[i], b[i])), d(avg(g[i], h[i])), d(avg(b[i], h[i])),
                                 d(avg(paired[i], j[i]))};
        for (int k = 0; k < 7; ++k)
            sum[k] += row[k];
    }
    std::copy_n(sum, 7, sads);
    return kH264PrimOk;
}

int32_t InterpolateChromaBothInPlace(const uint8_t* cb, const uint8_t* cr, int32_t srcStep, uint8_t* dstCb,
                                     uint8_t* dstCr, int32_t dstStep, uint32_t fracX, uint32_t fracY,
                                     H264BlockSize size)
{
    if (const int32_t status = checkChromaBoth(cb, cr, dstCb, dstCr, fracX, fracY, size))
        return status;
    // The first destination is written before the second source is read, so dstCb must not cover
    // the samples read from cr.
    InterpolateChroma(cb, srcStep, dstCb, dstStep, fracX, fracY, size);
    InterpolateChroma(cr, srcStep, dstCr, dstStep, fracX, fracY, size);
    return kH264PrimOk;
}

int32_t InterpolateChromaPair(const uint8_t* cb, const uint8_t* cr, int32_t srcStep, uint8_t* dst, uint32_t fracX,
                              uint32_t fracY)
{
    return chromaPairByComponent<InterpolateChroma>(cb, cr, srcStep, dst, fracX, fracY);
}

// block is packed at step 16, while the candidates in refs share one refStep. Each candidate gets
// its own entry in sads, in the order of refs; a count of 0 would write none.
int32_t Sads16x16(const uint8_t* block, const uint8_t* const* refs, int32_t refStep, int32_t count, uint32_t* sads)
{
    if (const int32_t status = checkSads16x16(block, refs, count, sads))
        return status;
    for (int k = 0; k < count; ++k) {
        uint32_t sum = 0;
        for (int y = 0; y < 16; ++y) {
            const uint8_t* row = refs[k] + rowOffset(refStep, y);
            for (int x = 0; x < 16; ++x) {
                sum += uint32_t(std::abs(int(block[y * 16 + x]) - int(row[x])));
            }
        }
        sads[k] = sum;
    }
    return kH264PrimOk;
}

int32_t MacroblockSsd(const uint8_t* block, const uint8_t* const* planes, const int32_t* steps, uint32_t* ssd)
{
    if (const int32_t status = checkMacroblockSsd(block, planes, steps, ssd))
        return status;
    uint32_t sum = 0;
    for (int plane = 0; plane < 3; ++plane) {
        const int n = plane ? 8 : 16;
        // block is packed as 256 bytes for plane 0 and then 64 for each of the others, so plane 1
        // starts at 256 and plane 2 at 320. The total is at most 384 * 65025 = 24969600, which
        // uint32_t holds.
        const uint8_t* s = block + (plane ? 192 + plane * 64 : 0);
        for (int y = 0; y < n; ++y) {
            for (int x = 0; x < n; ++x) {
                const int d = int(s[y * n + x]) - int(planes[plane][rowOffset(steps[plane], y) + x]);
                sum += uint32_t(d * d);
            }
        }
    }
    *ssd = sum;
    return kH264PrimOk;
}

// Scores three predictions in one pass over the block: sads[0] repeats top down every column,
// sads[1] repeats left along every row, and sads[2] uses the single value dc throughout.
int32_t Intra16Sads(const uint8_t* block, const uint8_t* top, const uint8_t* left, uint8_t dc, uint32_t* sads)
{
    if (!block || !top || !left || !sads)
        return kH264PrimNullPointer;
    uint32_t sum[3] = {};
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            const int s = block[y * 16 + x];
            sum[0] += uint32_t(std::abs(s - top[x]));
            sum[1] += uint32_t(std::abs(s - left[y]));
            sum[2] += uint32_t(std::abs(s - dc));
        }
    }
    std::copy_n(sum, 3, sads);
    return kH264PrimOk;
}

}  // namespace portable

}  // namespace h264prim
