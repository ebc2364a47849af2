// Level 5 variants, built with -mavx2: luma interpolation of 16-wide blocks and
// the encoder's half samples with a row of 16-bit sums per register, two rows
// per step, and of 8-wide blocks with two rows per register. 4-wide blocks and
// whole samples run level 2's kernels: 256-bit registers do not pay there. The
// 8-wide chroma prediction of both components (the encoder's and the
// decoder's) and the encoder's quantiser hold Cb in the low half of each
// register and Cr in the high one; the decoder's residual quarters the top two
// blocks in the low half and the bottom two in the high.
#include "voip/h264/H264PrimVariants.h"

#include <immintrin.h>

#include <cstring>

namespace h264prim::avx2 {

namespace {
#include "voip/h264/H264PrimChromaQuantSimd.inc"
#include "voip/h264/H264PrimInterpWindow.inc"

inline __m256i bothHalves(__m128i low, __m128i high)
{
    return _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
}

// Rows 4h..4h+3 of Cb (low halves) and Cr (high halves) of an 8x8 pair at
// row step 8, as 16-bit lanes.
inline void loadChromaRows(const uint8_t* cb, int h, __m256i (&rows)[4])
{
    const __m256i zero = _mm256_setzero_si256();
    for (int i = 0; i < 2; ++i) {
        const __m256i both = bothHalves(load16(cb + 32 * h + 16 * i), load16(cb + 64 + 32 * h + 16 * i));
        rows[2 * i] = _mm256_unpacklo_epi8(both, zero);
        rows[2 * i + 1] = _mm256_unpackhi_epi8(both, zero);
    }
}

// The eight bytes at `low` in both halves of the low lane, those at `high` in
// both halves of the high lane: broadcasts and a blend, no shuffle.
inline __m256i laneRows(const uint8_t* low, const uint8_t* high)
{
    int64_t u, v;
    std::memcpy(&u, low, 8);
    std::memcpy(&v, high, 8);
    return _mm256_blend_epi32(_mm256_set1_epi64x(u), _mm256_set1_epi64x(v), 0xF0);
}

// Unrounded six-tap sums from the byte pairs of taps 0 and 1, 2 and 3, 4 and 5.
inline __m256i sixTapPairs(__m256i t01, __m256i t23, __m256i t45)
{
    return _mm256_adds_epi16(_mm256_adds_epi16(_mm256_maddubs_epi16(t01, _mm256_set1_epi16(int16_t(0xFB01))),
                                               _mm256_maddubs_epi16(t23, _mm256_set1_epi16(0x1414))),
                             _mm256_maddubs_epi16(t45, _mm256_set1_epi16(0x01FB)));
}

// The six-tap sums of the pairs the shuffles `kPairs` pick from v.
inline __m256i sixTapPicked(__m256i v, const uint8_t (&kPairs)[3][32])
{
    const auto pick = [&](int k) {
        return _mm256_shuffle_epi8(v, _mm256_load_si256(reinterpret_cast<const __m256i*>(kPairs[k])));
    };
    return sixTapPairs(pick(0), pick(1), pick(2));
}

// The unrounded row sums of 16 samples in column order: the low lane's eight
// from the bytes p - 2 on, the high lane's from p + 3 on (the last read is p + 18).
inline __m256i rowSumsWide(const uint8_t* p)
{
    alignas(32) static constexpr uint8_t kPairs[3][32] = {
        {0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11},
        {2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13},
        {4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14, 15}};
    return sixTapPicked(bothHalves(load16(p - 2), load16(p + 3)), kPairs);
}

// The unrounded row sums of 8 samples at p of row r (low lane) and p + s of
// row r + 1 (high lane), each lane from its row's bytes p - 2 .. p + 5 and
// p + 3 .. p + 10: two exact loads per row.
inline __m256i rowSumsPair8(const uint8_t* p, ptrdiff_t s)
{
    alignas(32) static constexpr uint8_t kPairs[3][32] = {
        {0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 11, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 11},
        {2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 11, 11, 12, 12, 13, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 11, 11, 12, 12, 13},
        {4, 5, 5, 6, 6, 7, 7, 11, 11, 12, 12, 13, 13, 14, 14, 15, 4, 5, 5, 6, 6, 7, 7, 11, 11, 12, 12, 13, 13, 14, 14, 15}};
    return sixTapPicked(_mm256_blend_epi32(laneRows(p - 2, p + s - 2), laneRows(p + 3, p + s + 3), 0xCC), kPairs);
}

// The unrounded column sums of 8 samples at q of row r (low lane) and of row
// r + 1 (high lane): each tap pair's two rows interleaved.
inline __m256i columnSumsPair8(const uint8_t* q, ptrdiff_t s)
{
    const auto rows = [&](int k) { return laneRows(q + s * k, q + s * (k + 1)); };
    const auto pairs = [&](int k) { return _mm256_unpacklo_epi8(rows(k), rows(k + 1)); };
    return sixTapPairs(pairs(-2), pairs(0), pairs(2));
}

// The unrounded column sums of the 16 samples at q: exact in 16 bits, as the
// byte-pair multiply-adds give them.
inline __m256i columnSumsWide(const uint8_t* q, ptrdiff_t s)
{
    const auto row = [&](int k) { return _mm256_cvtepu8_epi16(load16(q + s * k)); };
    const __m256i outer = _mm256_add_epi16(row(-2), row(3));
    const __m256i inner = _mm256_add_epi16(row(-1), row(2));
    const __m256i middle = _mm256_add_epi16(row(0), row(1));
    // outer - 5 inner + 20 middle as outer + 5 (4 middle - inner)
    const __m256i d = _mm256_sub_epi16(_mm256_slli_epi16(middle, 2), inner);
    return _mm256_add_epi16(outer, _mm256_add_epi16(d, _mm256_slli_epi16(d, 2)));
}

// (sum + 16) >> 5, unclipped.
inline __m256i round5Wide(__m256i sum) { return _mm256_srai_epi16(_mm256_adds_epi16(sum, _mm256_set1_epi16(16)), 5); }

// Two rows of words clipped to bytes: the first row in the low lane.
inline __m256i packRows(__m256i first, __m256i second)
{
    return _mm256_permute4x64_epi64(_mm256_packus_epi16(first, second), 0xD8);
}

// First-pass row sums of a centre kernel of W-wide blocks, rows -2..height+2.
// A register holds 16 sums: one row of a 16-wide block, rows `row` and
// `row + 1` of an 8-wide one.
template <int W>
struct CentreRowsWide {
    alignas(32) int16_t sums[21][W];

    void put(int row, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(sums[row + 2]), v); }
    __m256i at(int row) const { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sums[row + 2])); }

    // centreWords on a register's rows.
    __m256i centre(int r) const
    {
        const __m256i af = _mm256_adds_epi16(at(r - 2), at(r + 3));
        const __m256i be = _mm256_adds_epi16(at(r - 1), at(r + 2));
        const __m256i cd = _mm256_adds_epi16(at(r), at(r + 1));
        const __m256i x = _mm256_srai_epi16(_mm256_subs_epi16(af, be), 2);
        const __m256i y = _mm256_srai_epi16(_mm256_subs_epi16(x, _mm256_subs_epi16(be, cd)), 2);
        return _mm256_srai_epi16(_mm256_adds_epi16(_mm256_adds_epi16(y, cd), _mm256_set1_epi16(32)), 6);
    }
};

// Rows r and r + 1 of slot `Slot` (q at row r), a row per lane.
template <int Slot>
inline __m256i lumaPair(const uint8_t* q, ptrdiff_t s, const CentreRowsWide<16>& c, int r)
{
    const auto whole = [&](const uint8_t* p) { return bothHalves(load16(p), load16(p + s)); };
    const auto b = [&](const uint8_t* p) { return packRows(round5Wide(rowSumsWide(p)), round5Wide(rowSumsWide(p + s))); };
    const auto h = [&](const uint8_t* p) {
        return packRows(round5Wide(columnSumsWide(p, s)), round5Wide(columnSumsWide(p + s, s)));
    };
    const auto j = [&] { return packRows(c.centre(r), c.centre(r + 1)); };
    const auto bFromCentre = [&](int row) { return packRows(round5Wide(c.at(row)), round5Wide(c.at(row + 1))); };
    const auto avg = [](__m256i u, __m256i v) { return _mm256_avg_epu8(u, v); };
    return quarterSamples<Slot>(q, s, r, whole, b, h, j, bFromCentre, avg);
}

// Rows r and r + 1 of slot `Slot` of an 8-wide block (q at row r), a row in
// the low eight bytes of each lane.
template <int Slot>
inline __m256i lumaPair8(const uint8_t* q, ptrdiff_t s, const CentreRowsWide<8>& c, int r)
{
    const auto bytes = [](__m256i words) { return _mm256_packus_epi16(words, words); };
    const auto whole = [&](const uint8_t* p) { return laneRows(p, p + s); };
    const auto b = [&](const uint8_t* p) { return bytes(round5Wide(rowSumsPair8(p, s))); };
    const auto h = [&](const uint8_t* p) { return bytes(round5Wide(columnSumsPair8(p, s))); };
    const auto j = [&] { return bytes(c.centre(r)); };
    const auto bFromCentre = [&](int row) { return bytes(round5Wide(c.at(row))); };
    const auto avg = [](__m256i u, __m256i v) { return _mm256_avg_epu8(u, v); };
    return quarterSamples<Slot>(q, s, r, whole, b, h, j, bFromCentre, avg);
}

// Two rows a register, as for 16-wide blocks: 8-wide blocks are the
// commonest partitions of busy pictures.
template <int Slot>
void lumaRowsPair8(const uint8_t* src, ptrdiff_t ss, uint8_t* dst, ptrdiff_t ds, int height)
{
    CentreRowsWide<8> c;
    if constexpr (usesCentre(Slot)) {
        // Rows -2..height+2 in pairs, the last pair one row up to stay in the window.
        for (int r = -2; r < height + 3; r += 2) {
            const int top = r < height + 1 ? r : height + 1;
            c.put(top, rowSumsPair8(src + ss * top, ss));
        }
    }
    for (int r = 0; r < height; r += 2) {
        const __m256i v = lumaPair8<Slot>(src + ss * r, ss, c, r);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + ds * r), _mm256_castsi256_si128(v));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + ds * (r + 1)), _mm256_extracti128_si256(v, 1));
    }
}

template <int Slot>
void lumaRowsWide(const uint8_t* src, ptrdiff_t ss, uint8_t* dst, ptrdiff_t ds, int height)
{
    CentreRowsWide<16> c;
    if constexpr (usesCentre(Slot)) {
        for (int r = -2; r < height + 3; ++r)
            c.put(r, rowSumsWide(src + ss * r));
    }
    for (int r = 0; r < height; r += 2) {
        const __m256i v = lumaPair<Slot>(src + ss * r, ss, c, r);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + ds * r), _mm256_castsi256_si128(v));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + ds * (r + 1)), _mm256_extracti128_si256(v, 1));
    }
}

template <int W, int Slot>
constexpr H264InterpKernel kWide = lumaKernel<W, Slot, W == 16 ? lumaRowsWide<Slot> : lumaRowsPair8<Slot>>;

// By slot 16 * (width >> 4) + 4 * yFrac + xFrac; slot 0 is never asked for.
#define H264PRIM_WIDE_SLOTS(K, W)                                                                            \
    nullptr, K<W, 1>, K<W, 2>, K<W, 3>, K<W, 4>, K<W, 5>, K<W, 6>, K<W, 7>, K<W, 8>, K<W, 9>, K<W, 10>, \
        K<W, 11>, K<W, 12>, K<W, 13>, K<W, 14>, K<W, 15>
constexpr H264InterpKernel kWideKernels[32] = {H264PRIM_WIDE_SLOTS(kWide, 8), H264PRIM_WIDE_SLOTS(kWide, 16)};

template <int W, int Slot>
constexpr H264InterpKernel kWideInPlace = lumaKernelInPlace<W == 16 ? lumaRowsWide<Slot> : lumaRowsPair8<Slot>>;

constexpr H264InterpKernel kWideKernelsInPlace[32] = {H264PRIM_WIDE_SLOTS(kWideInPlace, 8),
                                                      H264PRIM_WIDE_SLOTS(kWideInPlace, 16)};
#undef H264PRIM_WIDE_SLOTS

// Two rows per step: the output's pitch of 16 makes them one 32-byte store.
// `each` sees every step's rows of G, b, h and j as they are stored.
template <typename Each>
inline void halfSampleRows(const uint8_t* src, ptrdiff_t ss, uint8_t* dst, int height, int left, int up, Each&& each)
{
    const uint8_t* origin = src - left - up * ss;  // j's whole sample
    const uint8_t* above = src - up * ss;          // h's
    CentreRowsWide<16> c;
    for (int r = -2; r < height + 3; ++r)
        c.put(r, rowSumsWide(origin + ss * r));
    const auto store = [](uint8_t* out, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), v); };
    for (int r = 0; r < height; r += 2) {
        uint8_t* out = dst + 16 * r;
        const uint8_t* q = above + ss * r;
        const __m256i g = bothHalves(load16(src + ss * r), load16(src + ss * (r + 1)));
        const __m256i b = packRows(round5Wide(c.at(r + up)), round5Wide(c.at(r + up + 1)));
        const __m256i h = packRows(round5Wide(columnSumsWide(q, ss)), round5Wide(columnSumsWide(q + ss, ss)));
        const __m256i j = packRows(c.centre(r), c.centre(r + 1));
        store(out, g);
        store(out + 256, b);
        store(out + 512, h);
        store(out + 768, j);
        each(r, g, b, h, j);
    }
}

void halfSamples16(const uint8_t* src, ptrdiff_t ss, uint8_t* dst, int height, int left, int up)
{
    halfSampleRows(src, ss, dst, height, left, up, [](int, __m256i, __m256i, __m256i, __m256i) {});
}

// The SADs against the blocks' rows while they are in registers, two rows a step.
template <bool JWithB>
void halfSampleSads16(const uint8_t* src, ptrdiff_t ss, uint8_t* dst, int height, int left, int up,
                      const uint8_t* block, uint32_t* sads)
{
    halfSampleSadsOf<JWithB>(
        [&](auto each) { halfSampleRows(src, ss, dst, height, left, up, each); }, _mm256_setzero_si256(),
        [](const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); },
        [](__m256i u, __m256i v) { return _mm256_avg_epu8(u, v); },
        [](__m256i s, __m256i v) { return _mm256_sad_epu8(s, v); },
        [](__m256i u, __m256i v) { return _mm256_or_si256(u, _mm256_slli_epi64(v, 16)); },
        [](__m256i acc, __m256i v) { return _mm256_add_epi64(acc, v); },
        [](__m256i acc) {
            const __m128i both = _mm_add_epi64(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
            // Unsigned: each half carries a SAD 16 bits up, whose sum may pass 2^31.
            return uint32_t(_mm_cvtsi128_si32(both)) + uint32_t(_mm_cvtsi128_si32(_mm_srli_si128(both, 8)));
        },
        block, sads);
}

// Cb's row at cb (low half) and Cr's at cr (high half), eight samples each:
// each output column's sample and its right neighbour as byte pairs with
// `Horizontal`, else the samples in both 64-bit halves.
template <bool Horizontal>
inline __m256i chromaPairRow(const uint8_t* cb, const uint8_t* cr)
{
    const __m256i v = laneRows(cb, cr);
    return Horizontal ? _mm256_unpacklo_epi8(v, laneRows(cb + 1, cr + 1)) : v;
}

// Both components' 8-wide blocks, two rows at a time: the weighted sums
// rounded, packed to Cb's rows r and r + 1 in the low half and Cr's in the
// high one. `height` is even.
template <bool Horizontal, bool Vertical>
void chromaPairRows(const uint8_t* cb, const uint8_t* cr, ptrdiff_t ss, uint8_t* dstCb, uint8_t* dstCr, ptrdiff_t ds,
                    int height, int x, int y)
{
    constexpr bool both = Horizontal && Vertical;
    const int first = Horizontal ? 8 - x : 8 - y, second = Horizontal ? x : y;
    const __m256i upper = _mm256_set1_epi16(int16_t(both ? (x * (8 - y)) << 8 | (8 - x) * (8 - y) : second << 8 | first));
    const __m256i lower = _mm256_set1_epi16(int16_t((x * y) << 8 | (8 - x) * y));
    const __m256i bias = _mm256_set1_epi16(both ? 32 : 4);
    __m256i above = chromaPairRow<Horizontal>(cb, cr);
    for (int r = 0; r < height; r += 2) {
        __m256i out[2];
        for (int i = 0; i < 2; ++i) {
            const ptrdiff_t at = ss * (r + i + (Vertical ? 1 : 0));
            __m256i sum;
            if constexpr (both) {
                const __m256i below = chromaPairRow<true>(cb + at, cr + at);
                sum = _mm256_adds_epi16(_mm256_maddubs_epi16(above, upper), _mm256_maddubs_epi16(below, lower));
                above = below;
            } else if constexpr (Vertical) {
                const __m256i below = chromaPairRow<false>(cb + at, cr + at);
                sum = _mm256_maddubs_epi16(_mm256_unpacklo_epi8(above, below), upper);
                above = below;
            } else {
                sum = _mm256_maddubs_epi16(chromaPairRow<true>(cb + at, cr + at), upper);
            }
            out[i] = _mm256_srai_epi16(_mm256_adds_epi16(sum, bias), both ? 6 : 3);
        }
        const __m256i rows = _mm256_packus_epi16(out[0], out[1]);
        const __m128i cbRows = _mm256_castsi256_si128(rows), crRows = _mm256_extracti128_si256(rows, 1);
        // Integer stores: the rows may start at any byte.
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dstCb + ds * r), cbRows);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dstCb + ds * (r + 1)), _mm_unpackhi_epi64(cbRows, cbRows));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dstCr + ds * r), crRows);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dstCr + ds * (r + 1)), _mm_unpackhi_epi64(crRows, crRows));
    }
}

// The 8-wide blocks of both components at fraction (x, y), not both 0.
inline void chromaPairBlocks(const uint8_t* cb, const uint8_t* cr, ptrdiff_t ss, uint8_t* dstCb, uint8_t* dstCr,
                             ptrdiff_t ds, int height, int x, int y)
{
    if (x == 0)
        chromaPairRows<false, true>(cb, cr, ss, dstCb, dstCr, ds, height, x, y);
    else if (y == 0)
        chromaPairRows<true, false>(cb, cr, ss, dstCb, dstCr, ds, height, x, y);
    else
        chromaPairRows<true, true>(cb, cr, ss, dstCb, dstCr, ds, height, x, y);
}

}  // namespace

namespace {

// 16- and 8-wide fractional blocks by this level's kernels, the rest by level 2's entry.
template <const H264InterpKernel (&Kernels)[32], auto Narrow>
int32_t interpolateLuma(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, int32_t xFrac,
                        int32_t yFrac, H264BlockSize size)
{
    if ((size.width != 16 && size.width != 8) || (xFrac | yFrac) == 0)
        return Narrow(src, srcStep, dst, dstStep, xFrac, yFrac, size);
    if (const int32_t status = checkLumaInterp(src, dst, xFrac, yFrac, size))
        return status;
    const H264InterpArgs args{src, srcStep, dst, dstStep, 0, 0, size.width, size.height};
    Kernels[16 * (size.width >> 4) + 4 * yFrac + xFrac](&args);
    return kH264PrimOk;
}

}  // namespace

int32_t InterpolateLuma(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, int32_t xFrac,
                        int32_t yFrac, H264BlockSize size)
{
    return interpolateLuma<kWideKernels, ssse3::InterpolateLuma>(src, srcStep, dst, dstStep, xFrac, yFrac, size);
}

int32_t InterpolateLumaInPlace(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, int32_t xFrac,
                               int32_t yFrac, H264BlockSize size)
{
    return interpolateLuma<kWideKernelsInPlace, ssse3::InterpolateLumaInPlace>(src, srcStep, dst, dstStep, xFrac,
                                                                              yFrac, size);
}

int32_t LumaHalfSamples16(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t height, int32_t left,
                          int32_t up)
{
    return checkedHalfSamples<halfSamples16>(src, srcStep, dst, height, left, up);
}

int32_t LumaHalfSampleSads16(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t height, int32_t left,
                             int32_t up, const uint8_t* block, int32_t jWithB, uint32_t* sads)
{
    return jWithB ? checkedHalfSampleSads<halfSampleSads16<true>>(src, srcStep, dst, height, left, up, block, sads)
                  : checkedHalfSampleSads<halfSampleSads16<false>>(src, srcStep, dst, height, left, up, block, sads);
}


int32_t InterpolateChromaPair(const uint8_t* cb, const uint8_t* cr, int32_t srcStep, uint8_t* dst, uint32_t fracX,
                              uint32_t fracY)
{
    if (fracX == 0 && fracY == 0)
        return ssse3::InterpolateChromaPair(cb, cr, srcStep, dst, fracX, fracY);
    if (const int32_t status = checkChromaPair(cb, cr, dst, fracX, fracY))
        return status;
    chromaPairBlocks(cb, cr, srcStep, dst, dst + 64, 8, 8, int(fracX), int(fracY));
    return kH264PrimOk;
}

// 8-wide fractional blocks by this level's kernel, the rest by level 2's entry.
int32_t InterpolateChromaBothInPlace(const uint8_t* cb, const uint8_t* cr, int32_t srcStep, uint8_t* dstCb,
                                     uint8_t* dstCr, int32_t dstStep, uint32_t fracX, uint32_t fracY,
                                     H264BlockSize size)
{
    if (size.width != 8 || (fracX | fracY) == 0)
        return ssse3::InterpolateChromaBothInPlace(cb, cr, srcStep, dstCb, dstCr, dstStep, fracX, fracY, size);
    if (const int32_t status = checkChromaBoth(cb, cr, dstCb, dstCr, fracX, fracY, size))
        return status;
    chromaPairBlocks(cb, cr, srcStep, dstCb, dstCr, dstStep, size.height, int(fracX), int(fracY));
    return kH264PrimOk;
}

namespace {

// The four 4x4 blocks of an 8x8 quarter at once: the top two in the low half
// of each register, the bottom two in the high one, through the chroma
// reconstruction's inverse. A block without levels reads zeros; with `dc`
// (null: none) each block's DC value replaces its scaled one, and a block
// without levels takes its DC alone.
inline void addQuarter(uint8_t* samples, ptrdiff_t step, const int16_t* coefficients, const uint8_t* counts,
                       const int16_t* dc, ptrdiff_t dcStep, int32_t qp)
{
    alignas(16) static constexpr int16_t kNoLevels[16] = {};
    const int16_t* block[4];
    int coded = 0;
    for (int k = 0; k < 4; ++k) {  // without branches: which blocks have levels is as good as random
        const int has = counts[k] != 0;
        block[k] = has ? coefficients : kNoLevels;
        coefficients += 16 * has;
        coded |= has << k;
    }
    const auto halves = [&](int left, int offset) {
        return bothHalves(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block[left] + offset)),
                          _mm_loadu_si128(reinterpret_cast<const __m128i*>(block[left + 2] + offset)));
    };
    const int16_t* scale = kScale.residual[qp];
    __m256i w[4];
    for (int y = 0; y < 4; y += 2) {  // rows y and y + 1 of the left blocks, then of the right ones
        const __m256i left = halves(0, 4 * y), right = halves(1, 4 * y);
        int64_t row[2];
        std::memcpy(row, scale + 4 * y, sizeof row);
        w[y] = _mm256_mullo_epi16(_mm256_unpacklo_epi64(left, right), _mm256_set1_epi64x(row[0]));
        w[y + 1] = _mm256_mullo_epi16(_mm256_unpackhi_epi64(left, right), _mm256_set1_epi64x(row[1]));
    }
    chromaTranspose(w);  // columns as registers
    __m256i dcs = w[0];  // the blocks' own DC values
    if (dc) {
        int32_t top, bottom;
        std::memcpy(&top, dc, 4);
        std::memcpy(&bottom, dc + dcStep, 4);
        const __m256i pairs = bothHalves(_mm_cvtsi32_si128(top), _mm_cvtsi32_si128(bottom));
        const __m256i twice = _mm256_unpacklo_epi16(pairs, pairs);
        dcs = _mm256_unpacklo_epi32(twice, twice);
    } else {
        coded = 15;  // a block without levels and DC comes out as 0
    }
    __m256i res[4];
    chromaInverse(w, dcs, coded, res);
    const __m256i zero = _mm256_setzero_si256();
    for (int y = 0; y < 4; ++y) {
        uint8_t* upper = samples + step * y;
        uint8_t* lower = upper + 4 * step;
        const __m256i p = _mm256_unpacklo_epi8(laneRows(upper, lower), zero);
        const __m256i v = _mm256_packus_epi16(_mm256_adds_epi16(p, res[y]), zero);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(upper), _mm256_castsi256_si128(v));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(lower), _mm256_extracti128_si256(v, 1));
    }
}

}  // namespace

#include "voip/h264/H264PrimQuarterEntries.inc"

int32_t ChromaReconstruct(const uint8_t* pred, const int16_t* levels, const int16_t* dc, uint32_t coded, int32_t qp,
                          uint8_t* cb, uint8_t* cr, int32_t dstStep)
{
    if (const int32_t status = checkChromaReconstruct(pred, levels, dc, qp, cb, cr))
        return status;
    const int16_t* scale = kScale.residual[qp];
    const __m256i zero = _mm256_setzero_si256();
    for (int h = 0; h < 2; ++h) {  // the top blocks of both components, then the bottom ones
        // Blocks 2h and 2h + 1 of Cb, 4 + 2h and 5 + 2h of Cr.
        int32_t cbDc, crDc;
        std::memcpy(&cbDc, dc + 2 * h, 4);
        std::memcpy(&crDc, dc + 4 + 2 * h, 4);
        const __m256i pairs = bothHalves(_mm_cvtsi32_si128(cbDc), _mm_cvtsi32_si128(crDc));
        const __m256i twice = _mm256_unpacklo_epi16(pairs, pairs);
        const __m256i dcs = _mm256_unpacklo_epi32(twice, twice);
        const int bits = int((coded >> (2 * h) & 3) | (coded >> (2 + 2 * h) & 12));
        __m256i res[4];
        if (bits) {
            const int16_t* a = levels + 32 * h;
            __m256i w[4];
            for (int x = 0; x < 4; x += 2) {  // two columns per load
                const __m256i first = bothHalves(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 4 * x)),
                                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 64 + 4 * x)));
                const __m256i second = bothHalves(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 16 + 4 * x)),
                                                  _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 80 + 4 * x)));
                int64_t row[2];
                std::memcpy(row, scale + 4 * x, sizeof row);
                w[x] = _mm256_mullo_epi16(_mm256_unpacklo_epi64(first, second), _mm256_set1_epi64x(row[0]));
                w[x + 1] = _mm256_mullo_epi16(_mm256_unpackhi_epi64(first, second), _mm256_set1_epi64x(row[1]));
            }
            chromaInverse(w, dcs, bits, res);
        } else {
            res[0] = res[1] = res[2] = res[3] = chromaDcAlone(dcs);
        }
        const ptrdiff_t step = dstStep;
        uint8_t* cbRows = cb + step * 4 * h;
        uint8_t* crRows = cr + step * 4 * h;
        for (int y = 0; y < 4; y += 2) {
            const __m256i p = bothHalves(load16(pred + 32 * h + 8 * y), load16(pred + 64 + 32 * h + 8 * y));
            const __m256i upper = _mm256_adds_epi16(_mm256_unpacklo_epi8(p, zero), res[y]);
            const __m256i lower = _mm256_adds_epi16(_mm256_unpackhi_epi8(p, zero), res[y + 1]);
            const __m256i rows = _mm256_packus_epi16(upper, lower);
            const __m128i cbPair = _mm256_castsi256_si128(rows), crPair = _mm256_extracti128_si256(rows, 1);
            // Integer stores: the rows may start at any byte.
            _mm_storel_epi64(reinterpret_cast<__m128i*>(cbRows + step * y), cbPair);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(cbRows + step * (y + 1)), _mm_unpackhi_epi64(cbPair, cbPair));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(crRows + step * y), crPair);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(crRows + step * (y + 1)), _mm_unpackhi_epi64(crPair, crPair));
        }
    }
    return kH264PrimOk;
}

int32_t ChromaForwardQuant(const uint8_t* src, const uint8_t* pred, const H264ChromaQuantTables* q, int16_t* levels,
                           int16_t* dc, uint8_t* counts)
{
    if (chromaQuantArgsMissing(src, pred, q, levels, dc, counts))
        return kH264PrimNullPointer;
    for (int h = 0; h < 2; ++h) {  // the top blocks of both components, then the bottom ones
        __m256i r[4], p[4];
        loadChromaRows(src, h, r);
        loadChromaRows(pred, h, p);
        for (int y = 0; y < 4; ++y) {
            r[y] = _mm256_sub_epi16(r[y], p[y]);
        }
        __m256i dcs, zeros;
        const bool any = chromaForwardQuant(r, *q, dcs, zeros);
        // Blocks 2h and 2h + 1 of Cb, 4 + 2h and 5 + 2h of Cr.
        dc[2 * h] = int16_t(_mm256_extract_epi16(dcs, 0));
        dc[2 * h + 1] = int16_t(_mm256_extract_epi16(dcs, 4));
        dc[4 + 2 * h] = int16_t(_mm256_extract_epi16(dcs, 8));
        dc[5 + 2 * h] = int16_t(_mm256_extract_epi16(dcs, 12));
        int16_t* cb = levels + 32 * h;
        int16_t* cr = levels + 64 + 32 * h;
        if (!any) {
            const __m256i zero = _mm256_setzero_si256();
            for (int i = 0; i < 32; i += 16) {
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(cb + i), zero);
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(cr + i), zero);
            }
            counts[2 * h] = counts[2 * h + 1] = counts[4 + 2 * h] = counts[5 + 2 * h] = 0;
            continue;
        }
        const __m256i a0 = _mm256_unpacklo_epi64(r[0], r[1]), a1 = _mm256_unpacklo_epi64(r[2], r[3]);
        const __m256i b0 = _mm256_unpackhi_epi64(r[0], r[1]), b1 = _mm256_unpackhi_epi64(r[2], r[3]);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(cb), _mm256_permute2x128_si256(a0, a1, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(cb + 16), _mm256_permute2x128_si256(b0, b1, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(cr), _mm256_permute2x128_si256(a0, a1, 0x31));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(cr + 16), _mm256_permute2x128_si256(b0, b1, 0x31));
        const __m256i n = _mm256_sub_epi64(_mm256_set1_epi64x(16), zeros);
        counts[2 * h] = uint8_t(_mm256_extract_epi8(n, 0));
        counts[2 * h + 1] = uint8_t(_mm256_extract_epi8(n, 8));
        counts[4 + 2 * h] = uint8_t(_mm256_extract_epi8(n, 16));
        counts[5 + 2 * h] = uint8_t(_mm256_extract_epi8(n, 24));
    }
    return kH264PrimOk;
}

int32_t Sads16x16(const uint8_t* block, const uint8_t* const* refs, int32_t refStep, int32_t count, uint32_t* sads)
{
    if (const int32_t status = checkSads16x16(block, refs, count, sads))
        return status;
    // Two rows a register; the block's eight pairs stay loaded for every reference.
    __m256i rows[8];
    for (int i = 0; i < 8; ++i) {
        rows[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + 32 * i));
    }
    for (int k = 0; k < count; ++k) {
        __m256i acc0 = _mm256_setzero_si256(), acc1 = acc0;
        for (int i = 0; i < 8; i += 2) {
            const uint8_t* row = refs[k] + rowOffset(refStep, 2 * i);
            const auto pair = [&](const uint8_t* p) {
                return _mm256_inserti128_si256(
                    _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + refStep)), 1);
            };
            acc0 = _mm256_add_epi64(acc0, _mm256_sad_epu8(pair(row), rows[i]));
            acc1 = _mm256_add_epi64(acc1, _mm256_sad_epu8(pair(row + 2 * rowOffset(refStep, 1)), rows[i + 1]));
        }
        const __m256i acc = _mm256_add_epi64(acc0, acc1);
        const __m128i two = _mm_add_epi64(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
        sads[k] = uint32_t(_mm_cvtsi128_si32(_mm_add_epi64(two, _mm_srli_si128(two, 8))));
    }
    return kH264PrimOk;
}

int32_t MacroblockSsd(const uint8_t* block, const uint8_t* const* planes, const int32_t* steps, uint32_t* ssd)
{
    if (const int32_t status = checkMacroblockSsd(block, planes, steps, ssd))
        return status;
    const __m256i zero = _mm256_setzero_si256();
    __m256i sum = zero;
    const auto add = [&](__m256i a, __m256i b) {
        const __m256i lo = _mm256_sub_epi16(_mm256_unpacklo_epi8(a, zero), _mm256_unpacklo_epi8(b, zero));
        const __m256i hi = _mm256_sub_epi16(_mm256_unpackhi_epi8(a, zero), _mm256_unpackhi_epi8(b, zero));
        sum = _mm256_add_epi32(sum, _mm256_add_epi32(_mm256_madd_epi16(lo, lo), _mm256_madd_epi16(hi, hi)));
    };
    const auto row16 = [](const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
    const auto row8 = [](const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); };
    const auto lanes = [](__m128i low, __m128i high) {
        return _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
    };
    // Two luma rows a register, then a Cb and a Cr row in each lane.
    for (int y = 0; y < 16; y += 2) {
        add(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + y * 16)),
            lanes(row16(planes[0] + rowOffset(steps[0], y)), row16(planes[0] + rowOffset(steps[0], y + 1))));
    }
    for (int y = 0; y < 8; y += 2) {
        const auto pair = [&](int r) {
            return _mm_unpacklo_epi64(row8(planes[1] + rowOffset(steps[1], r)), row8(planes[2] + rowOffset(steps[2], r)));
        };
        add(lanes(_mm_unpacklo_epi64(row8(block + 256 + y * 8), row8(block + 320 + y * 8)),
                  _mm_unpacklo_epi64(row8(block + 264 + y * 8), row8(block + 328 + y * 8))),
            lanes(pair(y), pair(y + 1)));
    }
    const __m128i half = _mm_add_epi32(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
    const __m128i two = _mm_add_epi32(half, _mm_srli_si128(half, 8));
    *ssd = uint32_t(_mm_cvtsi128_si32(_mm_add_epi32(two, _mm_srli_si128(two, 4))));
    return kH264PrimOk;
}

int32_t Intra16Sads(const uint8_t* block, const uint8_t* top, const uint8_t* left, uint8_t dc, uint32_t* sads)
{
    if (!block || !top || !left || !sads)
        return kH264PrimNullPointer;
    // Two rows a register; byte 2k of the left column spread over the low
    // lane and byte 2k + 1 over the high one gives rows 2k and 2k + 1 across.
    const __m256i vertical = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(top)));
    const __m256i leftBoth = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(left)));
    const __m256i flat = _mm256_set1_epi8(char(dc));
    __m256i pick = _mm256_setr_epi64x(0, 0, 0x0101010101010101ll, 0x0101010101010101ll);
    const __m256i nextPair = _mm256_set1_epi8(2);
    __m256i accV = _mm256_setzero_si256(), accH = accV, accD = accV;
    for (int y = 0; y < 16; y += 2) {
        const __m256i rows = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + y * 16));
        accV = _mm256_add_epi64(accV, _mm256_sad_epu8(rows, vertical));
        accH = _mm256_add_epi64(accH, _mm256_sad_epu8(rows, _mm256_shuffle_epi8(leftBoth, pick)));
        accD = _mm256_add_epi64(accD, _mm256_sad_epu8(rows, flat));
        pick = _mm256_add_epi8(pick, nextPair);
    }
    // Four 64-bit sums each: V and H interleaved, then folded to one lane.
    const __m256i vh = _mm256_add_epi64(_mm256_unpacklo_epi64(accV, accH), _mm256_unpackhi_epi64(accV, accH));
    const __m128i vh2 = _mm_add_epi64(_mm256_castsi256_si128(vh), _mm256_extracti128_si256(vh, 1));
    const __m128i d2 = _mm_add_epi64(_mm256_castsi256_si128(accD), _mm256_extracti128_si256(accD, 1));
    sads[0] = uint32_t(_mm_cvtsi128_si32(vh2));
    sads[1] = uint32_t(_mm_cvtsi128_si32(_mm_srli_si128(vh2, 8)));
    sads[2] = uint32_t(_mm_cvtsi128_si32(_mm_add_epi64(d2, _mm_srli_si128(d2, 8))));
    return kH264PrimOk;
}

}  // namespace h264prim::avx2
