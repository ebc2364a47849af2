// Level 2 variants, built with -mssse3: the DC inverses and the deblocking, which
// level 3 runs as well, and the luma and chroma interpolation kernels that levels
// 3 and 4 run as well (level 5 all but its 16- and 8-wide luma blocks and its
// 8-wide chroma pairs).
//
// Interpolation kernels keep to their window (H264PrimInterpWindow.inc).
#include "voip/h264/H264PrimVariants.h"

#include <tmmintrin.h>

#include <cstring>

namespace h264prim::ssse3 {

#include "voip/h264/H264PrimDcSimd.inc"
#include "voip/h264/H264PrimDeblockSimd.inc"

namespace {
#include "voip/h264/H264PrimInterpWindow.inc"

using Args = H264InterpArgs;

// Exactly N bytes into the low lanes, and back.
template <int N>
inline __m128i loadN(const uint8_t* p)
{
    // The load is exactly N bytes wide, so it stays inside the window the kernels promise to keep
    // to; the lanes above are zeroed. Widths other than 2, 4 and 8 fail to compile.
    if constexpr (N == 2) {
        uint16_t v;
        std::memcpy(&v, p, 2);
        return _mm_cvtsi32_si128(v);
    } else if constexpr (N == 4) {
        int32_t v;
        std::memcpy(&v, p, 4);
        return _mm_cvtsi32_si128(v);
    } else {
        static_assert(N == 8);
        return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    }
}

template <int N>
inline void storeN(uint8_t* p, __m128i v)
{
    // Writes N bytes and nothing beside them, so neighbouring blocks in the destination stay
    // intact.
    if constexpr (N == 2) {
        const uint16_t x = uint16_t(_mm_cvtsi128_si32(v));
        std::memcpy(p, &x, 2);
    } else if constexpr (N == 4) {
        const int32_t x = _mm_cvtsi128_si32(v);
        std::memcpy(p, &x, 4);
    } else {
        static_assert(N == 8);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
    }
}

// ---- Luma -------------------------------------------------------------------

// Unrounded six-tap sums (taps 1, -5, 20, 20, -5, 1) of the byte lanes t0..t5.
inline __m128i sixTap(__m128i t0, __m128i t1, __m128i t2, __m128i t3, __m128i t4, __m128i t5)
{
    // The weights are signed bytes, the low one applying to the first sample of an interleaved
    // pair: 0xFB01 holds 1 below and -5 (0xFB) above. sixTap16 and rowSums16 repeat these
    // constants and have to match.
    const __m128i w01 = _mm_set1_epi16(int16_t(0xFB01));  // (1, -5)
    const __m128i w23 = _mm_set1_epi16(0x1414);           // (20, 20)
    const __m128i w45 = _mm_set1_epi16(0x01FB);           // (-5, 1)
    // The samples must be the first operand of the multiply-add, which takes it as unsigned, and
    // the weights the second, taken as signed. The sum stays within -10 * 255 = -2550 and 42 * 255
    // = 10710, so the saturating adds do not saturate.
    return _mm_adds_epi16(_mm_adds_epi16(_mm_maddubs_epi16(_mm_unpacklo_epi8(t0, t1), w01),
                                         _mm_maddubs_epi16(_mm_unpacklo_epi8(t2, t3), w23)),
                          _mm_maddubs_epi16(_mm_unpacklo_epi8(t4, t5), w45));
}

template <int N>
inline __m128i rowSum(const uint8_t* p)
{
    // Reads from p - 2 to p + N + 2. The result belongs to the half position between p and p + 1.
    return sixTap(loadN<N>(p - 2), loadN<N>(p - 1), loadN<N>(p), loadN<N>(p + 1), loadN<N>(p + 2),
                  loadN<N>(p + 3));
}

template <int N>
inline __m128i columnSum(const uint8_t* p, ptrdiff_t s)
{
    // The vertical counterpart of rowSum: it needs two rows above p and three below, and gives the
    // half position between p and p + s.
    return sixTap(loadN<N>(p - 2 * s), loadN<N>(p - s), loadN<N>(p), loadN<N>(p + s), loadN<N>(p + 2 * s),
                  loadN<N>(p + 3 * s));
}

// (sum + 16) >> 5, clipped to bytes in the low lanes.
inline __m128i round5(__m128i sum)
{
    // The taps add up to 32, so a flat area keeps its value: samples of 100 sum to 3200, and 3216
    // >> 5 = 100. Negative sums clip to 0 in the pack.
    return _mm_packus_epi16(_mm_srai_epi16(_mm_adds_epi16(sum, _mm_set1_epi16(16)), 5), _mm_setzero_si128());
}

// The centre sample from six first-pass row sums a..f, as Clip1((j1 + 512) >> 10)
// with every intermediate in 16 bits: the one step that can saturate does so
// only where the result clips to 0 or 255 either way. Unclipped, in words.
inline __m128i centreWords(__m128i a, __m128i b, __m128i c, __m128i d, __m128i e, __m128i f)
{
    // Outer, middle and inner pairs share a tap each, so the wanted sum is af - 5 * be + 20 * cd.
    // First-pass sums lie in -2550..10710, which keeps the pair sums within 16 bits.
    const __m128i af = _mm_adds_epi16(a, f);
    const __m128i be = _mm_adds_epi16(b, e);
    const __m128i cd = _mm_adds_epi16(c, d);
    // Dividing by 4, 4 and 64 in turn, with whole numbers added between, floors to the same value
    // as one shift by 10. A flat 100 has af = be = cd = 6400, so x = y = 0 and (6400 + 32) >> 6 =
    // 100.
    const __m128i x = _mm_srai_epi16(_mm_subs_epi16(af, be), 2);
    // This is the step that can saturate. With af = cd = 21420 and be = -5100 the difference is
    // 6630 + 26520 = 33150, held at 32767; the result is then 463 and clips to 255 just as the
    // exact one would.
    const __m128i y = _mm_srai_epi16(_mm_subs_epi16(x, _mm_subs_epi16(be, cd)), 2);
    const __m128i z = _mm_adds_epi16(_mm_adds_epi16(y, cd), _mm_set1_epi16(32));
    return _mm_srai_epi16(z, 6);
}

// The same, clipped to bytes in the low lanes.
inline __m128i centre(__m128i a, __m128i b, __m128i c, __m128i d, __m128i e, __m128i f)
{
    return _mm_packus_epi16(centreWords(a, b, c, d, e, f), _mm_setzero_si128());
}

// First-pass row sums of a centre kernel: rows -2..height+2, 16 columns.
struct CentreRows {
    // 21 rows are a height of 16 plus two above and three below, so a taller block would overrun
    // the array. A row is 32 bytes, which keeps both of its chunks aligned for the aligned loads
    // and stores.
    alignas(16) int16_t sums[21][16];

    __m128i at(int row, int chunk) const
    {
        // Row -2 sits at index 0, hence the offset. Chunk 0 covers columns 0-7 and chunk 1 columns
        // 8-15.
        return _mm_load_si128(reinterpret_cast<const __m128i*>(&sums[row + 2][8 * chunk]));
    }
};

// N output samples (N <= 8, low byte lanes) of slot `Slot` at `q` in row `r`.
template <int N, int Slot>
inline __m128i lumaSamples(const uint8_t* q, ptrdiff_t s, const CentreRows& c, int r, int chunk)
{
    // These lambdas are the building blocks handed to quarterSamples, which combines them
    // according to Slot.
    const auto whole = [](const uint8_t* p) { return loadN<N>(p); };
    const auto b = [](const uint8_t* p) { return round5(rowSum<N>(p)); };
    const auto h = [s](const uint8_t* p) { return round5(columnSum<N>(p, s)); };
    // j and bCentre read the first-pass sums, which lumaRows fills for slots that use the centre;
    // for other slots `c` is uninitialised and must not be read.
    const auto j = [&] {
        return centre(c.at(r - 2, chunk), c.at(r - 1, chunk), c.at(r, chunk), c.at(r + 1, chunk),
                      c.at(r + 2, chunk), c.at(r + 3, chunk));
    };
    const auto bCentre = [&](int row) { return round5(c.at(row, chunk)); };
    // The byte average rounds up: 10 and 13 give 12.
    const auto avg = [](__m128i u, __m128i v) { return _mm_avg_epu8(u, v); };
    return quarterSamples<Slot>(q, s, r, whole, b, h, j, bCentre, avg);
}

// Unrounded six-tap sums of the 16 byte lanes t0..t5: the low eight as sixTap
// gives them, the high eight likewise from the high bytes.
inline void sixTap16(const __m128i (&t)[6], __m128i& lo, __m128i& hi)
{
    const __m128i w01 = _mm_set1_epi16(int16_t(0xFB01));  // (1, -5)
    const __m128i w23 = _mm_set1_epi16(0x1414);           // (20, 20)
    const __m128i w45 = _mm_set1_epi16(0x01FB);           // (-5, 1)
    // The low half goes through sixTap itself; the high half repeats its steps with the upper
    // interleaves, so a change to one has to be made in both.
    lo = sixTap(t[0], t[1], t[2], t[3], t[4], t[5]);
    hi = _mm_adds_epi16(_mm_adds_epi16(_mm_maddubs_epi16(_mm_unpackhi_epi8(t[0], t[1]), w01),
                                       _mm_maddubs_epi16(_mm_unpackhi_epi8(t[2], t[3]), w23)),
                        _mm_maddubs_epi16(_mm_unpackhi_epi8(t[4], t[5]), w45));
}

// 16 samples (sum + 16) >> 5 clipped to bytes, from the sums of the low and high eight.
inline __m128i round5x16(__m128i lo, __m128i hi)
{
    const __m128i bias = _mm_set1_epi16(16);
    // The pack puts the samples of `lo` in bytes 0-7 and those of `hi` in bytes 8-15.
    return _mm_packus_epi16(_mm_srai_epi16(_mm_adds_epi16(lo, bias), 5), _mm_srai_epi16(_mm_adds_epi16(hi, bias), 5));
}

// The unrounded row sums of 16 samples from two loads: the tap pairs of each
// output lane picked by byte shuffles, the low eight from p - 2 on and the high
// eight from p + 3 on (the last byte read is p + 18, as with six loads).
inline void rowSums16(const uint8_t* p, __m128i& lo, __m128i& hi)
{
    // Rows 0-2 select the three tap pairs for the load from p - 2, rows 3-5 for the load from p +
    // 3. Output 8 needs p + 6 to p + 11, which are bytes 3 to 8 of the second load, so its pairs
    // start at 3, 5 and 7.
    alignas(16) static constexpr uint8_t kPairs[6][16] = {
        {0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8},         {2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10},
        {4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12},   {3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11},
        {5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13}, {7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14, 15}};
    const auto pairs = [](__m128i v, int k) {
        return _mm_shuffle_epi8(v, _mm_load_si128(reinterpret_cast<const __m128i*>(kPairs[k])));
    };
    const __m128i w01 = _mm_set1_epi16(int16_t(0xFB01));  // (1, -5)
    const __m128i w23 = _mm_set1_epi16(0x1414);           // (20, 20)
    const __m128i w45 = _mm_set1_epi16(0x01FB);           // (-5, 1)
    // Two 16-byte loads cover p - 2 to p + 18. One load cannot do, since 16 outputs need 21
    // samples.
    const __m128i low = load16(p - 2), high = load16(p + 3);
    lo = _mm_adds_epi16(_mm_adds_epi16(_mm_maddubs_epi16(pairs(low, 0), w01), _mm_maddubs_epi16(pairs(low, 1), w23)),
                        _mm_maddubs_epi16(pairs(low, 2), w45));
    hi = _mm_adds_epi16(_mm_adds_epi16(_mm_maddubs_epi16(pairs(high, 3), w01), _mm_maddubs_epi16(pairs(high, 4), w23)),
                        _mm_maddubs_epi16(pairs(high, 5), w45));
}

// The 16 output samples of a row of slot `Slot` at `q` at once: the same
// bytes as lumaSamples gives for its two halves, from full-width loads.
template <int Slot>
inline __m128i lumaSamples16(const uint8_t* q, ptrdiff_t s, const CentreRows& c, int r)
{
    // b, h, j and bCentre are the 16-wide forms of the lambdas in lumaSamples and must give the
    // same bytes.
    const auto b = [](const uint8_t* p) {
        __m128i lo, hi;
        rowSums16(p, lo, hi);
        return round5x16(lo, hi);
    };
    const auto h = [s](const uint8_t* p) {
        // Whole rows are loaded once and split into low and high eights afterwards, in sixTap16.
        const __m128i rows[6] = {load16(p - 2 * s), load16(p - s),     load16(p),
                                 load16(p + s),     load16(p + 2 * s), load16(p + 3 * s)};
        __m128i lo, hi;
        sixTap16(rows, lo, hi);
        return round5x16(lo, hi);
    };
    // Both eights stay in words until the final pack, which clips and joins them in one step.
    const auto j = [&] {
        __m128i half[2];
        for (int k = 0; k < 2; ++k)
            half[k] = centreWords(c.at(r - 2, k), c.at(r - 1, k), c.at(r, k), c.at(r + 1, k), c.at(r + 2, k),
                                  c.at(r + 3, k));
        return _mm_packus_epi16(half[0], half[1]);
    };
    const auto bCentre = [&](int row) { return round5x16(c.at(row, 0), c.at(row, 1)); };
    const auto avg = [](__m128i u, __m128i v) { return _mm_avg_epu8(u, v); };
    return quarterSamples<Slot>(q, s, r, load16, b, h, j, bCentre, avg);
}

// Produces a block of one slot row by row. Slots that use the centre first run the horizontal
// filter over all the rows they need and keep the unrounded sums in `c`, so the vertical filter
// does not repeat that work.
template <int W, int Slot>
void lumaRows(const uint8_t* src, ptrdiff_t ss, uint8_t* dst, ptrdiff_t ds, int height)
{
    constexpr int N = W == 4 ? 4 : 8;  // lanes per load: never past the window
    CentreRows c;
    if constexpr (usesCentre(Slot)) {
        // The vertical filter reaches two rows up and three down, so height + 5 source rows are
        // read. At width 8 or less only chunk 0 is filled, matching the chunk 0 passed to
        // lumaSamples.
        for (int r = -2; r < height + 3; ++r) {
            if constexpr (W == 16) {
                __m128i lo, hi;
                rowSums16(src + ss * r, lo, hi);
                _mm_store_si128(reinterpret_cast<__m128i*>(&c.sums[r + 2][0]), lo);
                _mm_store_si128(reinterpret_cast<__m128i*>(&c.sums[r + 2][8]), hi);
            } else {
                _mm_store_si128(reinterpret_cast<__m128i*>(&c.sums[r + 2][0]), rowSum<N>(src + ss * r));
            }
        }
    }
    // One test covers all the rows: if neither the start nor the step has low bits set, dst + ds *
    // r is aligned for every r. A step of 24 fails it even when dst itself is aligned.
    const bool alignedStores = W == 16 && ((uintptr_t(dst) | uintptr_t(ds)) & 15) == 0;
    for (int r = 0; r < height; ++r) {
        const uint8_t* q = src + ss * r;
        uint8_t* out = dst + ds * r;
        if constexpr (W == 16) {
            const __m128i row = lumaSamples16<Slot>(q, ss, c, r);
            if (alignedStores)
                _mm_store_si128(reinterpret_cast<__m128i*>(out), row);
            else
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out), row);
        } else {
            storeN<N>(out, lumaSamples<N, Slot>(q, ss, c, r, 0));
        }
    }
}

// G, b, h and j in one pass: b is the rounded first-pass row sums that j
// filters down, so the horizontal filter runs once for both. `each` sees every
// row's four as they are stored.
template <typename Each>
inline void halfSampleRows(const uint8_t* src, ptrdiff_t ss, uint8_t* dst, int height, int left, int up, Each&& each)
{
    // `left` and `up` move the half positions to the other side of the source sample: with both at
    // 1, j lies up and to the left of it.
    const uint8_t* origin = src - left - up * ss;  // j's whole sample
    const uint8_t* above = src - up * ss;          // h's
    CentreRows c;
    // Rows of `c` count from `origin`, so source row r is found at c row r + up.
    for (int r = -2; r < height + 3; ++r) {
        const uint8_t* p = origin + ss * r;
        __m128i lo, hi;
        rowSums16(p, lo, hi);
        _mm_store_si128(reinterpret_cast<__m128i*>(&c.sums[r + 2][0]), lo);
        _mm_store_si128(reinterpret_cast<__m128i*>(&c.sums[r + 2][8]), hi);
    }
    for (int r = 0; r < height; ++r) {
        // The four planes lie 256 bytes apart with rows of 16, which leaves room for 16 rows each:
        // g at 0, b at 256, h at 512 and j at 768.
        uint8_t* out = dst + 16 * r;
        const uint8_t* q = above + ss * r;
        const __m128i g = load16(src + ss * r);
        // b belongs to the row of src and not to that of `origin`, hence r + up: with up = 1,
        // output row 0 takes c row 1. r + up must not exceed height + 2, the last row filled.
        const __m128i b = round5x16(c.at(r + up, 0), c.at(r + up, 1));
        const __m128i rows[6] = {load16(q - 2 * ss), load16(q - ss),     load16(q),
                                 load16(q + ss),     load16(q + 2 * ss), load16(q + 3 * ss)};
        __m128i lo, hi;
        sixTap16(rows, lo, hi);
        const __m128i h = round5x16(lo, hi);
        __m128i j[2];
        // j is centred on `origin`, so it takes rows r - 2 to r + 3 without the offset that b
        // needs.
        for (int k = 0; k < 2; ++k)
            j[k] = centreWords(c.at(r - 2, k), c.at(r - 1, k), c.at(r, k), c.at(r + 1, k), c.at(r + 2, k),
                               c.at(r + 3, k));
        const __m128i jj = _mm_packus_epi16(j[0], j[1]);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), g);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 256), b);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 512), h);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 768), jj);
        each(r, g, b, h, jj);
    }
}

void halfSamples16(const uint8_t* src, ptrdiff_t ss, uint8_t* dst, int height, int left, int up)
{
    // The same pass with an empty callback, for callers that want the samples alone.
    halfSampleRows(src, ss, dst, height, left, up, [](int, __m128i, __m128i, __m128i, __m128i) {});
}

// The SADs against the blocks' rows while they are in registers.
template <bool JWithB>
void halfSampleSads16(const uint8_t* src, ptrdiff_t ss, uint8_t* dst, int height, int left, int up,
                      const uint8_t* block, uint32_t* sads)
{
    // Two SADs share an accumulator, the second shifted up by 16 bits. A half register gains at
    // most 8 * 255 = 2040 per row, and both halves over 16 rows reach 65280, so the lower sum
    // cannot carry into the upper one.
    halfSampleSadsOf<JWithB>([&](auto each) { halfSampleRows(src, ss, dst, height, left, up, each); },
                             _mm_setzero_si128(), load16, [](__m128i u, __m128i v) { return _mm_avg_epu8(u, v); },
                             [](__m128i s, __m128i v) { return _mm_sad_epu8(s, v); },
                             [](__m128i u, __m128i v) { return _mm_or_si128(u, _mm_slli_epi64(v, 16)); },
                             [](__m128i acc, __m128i v) { return _mm_add_epi64(acc, v); },
                             // Unsigned: each half carries a SAD 16 bits up, whose sum may pass 2^31.
                             [](__m128i acc) {
                                 // Unsigned arithmetic is needed because an upper sum of 32768 or
                                 // more sets bit 31 of the packed result.
                                 return uint32_t(_mm_cvtsi128_si32(acc)) + uint32_t(_mm_cvtsi128_si32(_mm_srli_si128(acc, 8)));
                             },
                             block, sads);
}

template <int W, int Slot>
constexpr H264InterpKernel kLuma = lumaKernel<W, Slot, lumaRows<W, Slot>>;

// The order of the slots is the index 4 * yFrac + xFrac used by interpolateLuma, so entries must
// not be reordered.
#define H264PRIM_LUMA_SLOTS(W)                                                                                     \
    kLuma<W, 0>, kLuma<W, 1>, kLuma<W, 2>, kLuma<W, 3>, kLuma<W, 4>, kLuma<W, 5>, kLuma<W, 6>, kLuma<W, 7>,        \
        kLuma<W, 8>, kLuma<W, 9>, kLuma<W, 10>, kLuma<W, 11>, kLuma<W, 12>, kLuma<W, 13>, kLuma<W, 14>, kLuma<W, 15>

// Slot 16 * ((width >> 3) & 3) + 4 * yFrac + xFrac; class 3 repeats class 2.
constexpr H264InterpKernel kLumaKernels[64] = {H264PRIM_LUMA_SLOTS(4), H264PRIM_LUMA_SLOTS(8),
                                               H264PRIM_LUMA_SLOTS(16), H264PRIM_LUMA_SLOTS(16)};

// Wraps the same lumaRows as kLuma, so both tables compute a block with the same code and differ
// in the wrapper around it.
template <int W, int Slot>
constexpr H264InterpKernel kLumaInPlace = lumaKernelInPlace<lumaRows<W, Slot>>;

#define H264PRIM_LUMA_IN_PLACE_SLOTS(W)                                                                      \
    kLumaInPlace<W, 0>, kLumaInPlace<W, 1>, kLumaInPlace<W, 2>, kLumaInPlace<W, 3>, kLumaInPlace<W, 4>,       \
        kLumaInPlace<W, 5>, kLumaInPlace<W, 6>, kLumaInPlace<W, 7>, kLumaInPlace<W, 8>, kLumaInPlace<W, 9>,   \
        kLumaInPlace<W, 10>, kLumaInPlace<W, 11>, kLumaInPlace<W, 12>, kLumaInPlace<W, 13>, kLumaInPlace<W, 14>, \
        kLumaInPlace<W, 15>

// As kLumaKernels, for the decoder.
constexpr H264InterpKernel kLumaKernelsInPlace[64] = {H264PRIM_LUMA_IN_PLACE_SLOTS(4), H264PRIM_LUMA_IN_PLACE_SLOTS(8),
                                                      H264PRIM_LUMA_IN_PLACE_SLOTS(16), H264PRIM_LUMA_IN_PLACE_SLOTS(16)};

// ---- Chroma -----------------------------------------------------------------

// The byte pair (first, second) repeated: weights for a multiply-add.
inline __m128i weightPair(int first, int second) { return _mm_set1_epi16(int16_t((second << 8) | first)); }

// (A, B) byte pairs of a row: each output column's sample and its right neighbour.
template <int W>
inline __m128i rowPairs(const uint8_t* p)
{
    // Reads W + 1 bytes from p. The left sample comes first in a pair, so it meets the low byte of
    // weightPair.
    return _mm_unpacklo_epi8(loadN<W>(p), loadN<W>(p + 1));
}

template <int W>
inline void storeRounded(uint8_t* out, __m128i sum, __m128i bias, int shift)
{
    // The shift count is a run-time value, so it is passed in a register. The sample bytes sit in
    // the low lanes after the pack, which is where storeN takes them from.
    const __m128i v = _mm_sra_epi16(_mm_adds_epi16(sum, bias), _mm_cvtsi32_si128(shift));
    storeN<W>(out, _mm_packus_epi16(v, v));
}

// Blends each sample with its right and lower neighbours, weighted in eighths by x and y.
// Directions with a zero fraction are compiled out, and with them the reads of the extra column or
// row.
template <int W, bool Horizontal, bool Vertical>
void chromaRows(const uint8_t* src, ptrdiff_t ss, uint8_t* dst, ptrdiff_t ds, int height, int x, int y)
{
    if constexpr (!Horizontal && !Vertical) {
        for (int r = 0; r < height; ++r)
            storeN<W>(dst + ds * r, loadN<W>(src + ss * r));
    } else if constexpr (Horizontal && !Vertical) {
        // With one fraction zero, (sum + 4) >> 3 equals the two-dimensional formula, whose weights
        // are all 8 times larger. For x = 3, samples 80 and 160 give 5 * 80 + 3 * 160 = 880, and
        // 884 >> 3 = 110.
        const __m128i w = weightPair(8 - x, x);
        for (int r = 0; r < height; ++r)
            storeRounded<W>(dst + ds * r, _mm_maddubs_epi16(rowPairs<W>(src + ss * r), w), _mm_set1_epi16(4), 3);
    } else if constexpr (!Horizontal && Vertical) {
        const __m128i w = weightPair(8 - y, y);
        // The lower row of one step is the upper row of the next, so each source row is loaded
        // once. Row `height` is read too, one below the block.
        __m128i above = loadN<W>(src);
        for (int r = 0; r < height; ++r) {
            const __m128i below = loadN<W>(src + ss * (r + 1));
            storeRounded<W>(dst + ds * r, _mm_maddubs_epi16(_mm_unpacklo_epi8(above, below), w),
                            _mm_set1_epi16(4), 3);
            above = below;
        }
    } else {
        // The four weights add up to 64: x = 2, y = 4 gives 24 and 8 for the upper row, 24 and 8
        // for the lower. The sum is at most 64 * 255 = 16320, so it fits in 16 bits with the bias.
        const __m128i upper = weightPair((8 - x) * (8 - y), x * (8 - y));
        const __m128i lower = weightPair((8 - x) * y, x * y);
        __m128i above = rowPairs<W>(src);
        for (int r = 0; r < height; ++r) {
            const __m128i below = rowPairs<W>(src + ss * (r + 1));
            const __m128i sum = _mm_adds_epi16(_mm_maddubs_epi16(above, upper), _mm_maddubs_epi16(below, lower));
            storeRounded<W>(dst + ds * r, sum, _mm_set1_epi16(32), 6);
            above = below;
        }
    }
}

// Chooses between reading the source directly and filtering from a copy. When the row span that is
// needed crosses a line, the rows are first gathered into an aligned buffer.
template <int W, bool Horizontal, bool Vertical>
void chromaKernel(const Args* a)
{
    // A horizontal fraction needs one sample to the right of the block, which counts in the test
    // for crossing a line.
    constexpr int length = W + (Horizontal ? 1 : 0);
    const ptrdiff_t ss = ptrdiff_t(a->srcStep);
    const int x = int(a->fracX), y = int(a->fracY);
    if ((Horizontal || Vertical) && crossesLine(a->src, length)) {
        // Nine rows hold a height of 8 plus the extra row of the vertical filter, so a greater
        // height would overrun the buffer.
        alignas(64) uint8_t copy[9 * kGatherPitch];
        gatherRows(a->src, ss, a->height + (Vertical ? 1 : 0), length, copy);
        // The source is now the copy, so its step is the buffer's pitch and no longer the
        // picture's. The destination is unaffected.
        chromaRows<W, Horizontal, Vertical>(copy, kGatherPitch, a->dst, ptrdiff_t(a->dstStep), a->height, x, y);
    } else {
        chromaRows<W, Horizontal, Vertical>(a->src, ss, a->dst, ptrdiff_t(a->dstStep), a->height, x, y);
    }
}

// The order none, horizontal, vertical, both matches the index 2 * (fracY != 0) + (fracX != 0).
#define H264PRIM_CHROMA_GROUP(W) \
    chromaKernel<W, false, false>, chromaKernel<W, true, false>, chromaKernel<W, false, true>, chromaKernel<W, true, true>

// Index (width & 12) + 2 * (fracY != 0) + (fracX != 0); group 12 repeats group 8.
constexpr H264InterpKernel kChromaKernels[16] = {H264PRIM_CHROMA_GROUP(2), H264PRIM_CHROMA_GROUP(4),
                                                 H264PRIM_CHROMA_GROUP(8), H264PRIM_CHROMA_GROUP(8)};

// The decoder's chroma kernel: straight from the picture, as lumaKernelInPlace.
template <int W, bool Horizontal, bool Vertical>
void chromaKernelInPlace(const Args* a)
{
    // Without the copy of chromaKernel the rows are read where they lie, even across a line.
    chromaRows<W, Horizontal, Vertical>(a->src, ptrdiff_t(a->srcStep), a->dst, ptrdiff_t(a->dstStep), a->height,
                                        int(a->fracX), int(a->fracY));
}

#define H264PRIM_CHROMA_IN_PLACE_GROUP(W)                                                        \
    chromaKernelInPlace<W, false, false>, chromaKernelInPlace<W, true, false>,                   \
        chromaKernelInPlace<W, false, true>, chromaKernelInPlace<W, true, true>

// Indexed like kChromaKernels, so both tables can serve the same interpolateChroma.
constexpr H264InterpKernel kChromaKernelsInPlace[16] = {
    H264PRIM_CHROMA_IN_PLACE_GROUP(2), H264PRIM_CHROMA_IN_PLACE_GROUP(4), H264PRIM_CHROMA_IN_PLACE_GROUP(8),
    H264PRIM_CHROMA_IN_PLACE_GROUP(8)};

// Both components of a W-wide chroma block. At widths 2 and 4 one register
// holds a row of each: Cb's samples (or pairs) first, Cr's after them, so
// the words come out as Cb's W then Cr's W. At width 8 the components take
// a register each, as alone.
template <int W, bool Horizontal, bool Vertical>
void chromaBothRows(const uint8_t* cb, const uint8_t* cr, ptrdiff_t ss, uint8_t* dstCb, uint8_t* dstCr,
                    ptrdiff_t ds, int height, int x, int y)
{
    // At width 8 the pairs of one component already fill 16 bytes, so there is no room for the
    // other. Plain copies have no arithmetic to share.
    if constexpr (W == 8 || (!Horizontal && !Vertical)) {
        chromaRows<W, Horizontal, Vertical>(cb, ss, dstCb, ds, height, x, y);
        chromaRows<W, Horizontal, Vertical>(cr, ss, dstCr, ds, height, x, y);
    } else {
        // Cb's 2W bytes of pairs, then Cr's; Cb's W samples, then Cr's.
        const auto pairs = [](const uint8_t* b, const uint8_t* r) {
            // A row of pairs takes 2 * W bytes per component: 8 at width 4, joined as 64-bit
            // halves, and 4 at width 2, joined as 32-bit groups.
            return W == 4 ? _mm_unpacklo_epi64(rowPairs<W>(b), rowPairs<W>(r))
                          : _mm_unpacklo_epi32(rowPairs<W>(b), rowPairs<W>(r));
        };
        const auto samples = [](const uint8_t* b, const uint8_t* r) {
            // Single samples take W bytes per component, so the interleave is one size smaller
            // than for pairs.
            return W == 4 ? _mm_unpacklo_epi32(loadN<W>(b), loadN<W>(r)) : _mm_unpacklo_epi16(loadN<W>(b), loadN<W>(r));
        };
        const auto store = [&](int r, __m128i sum, int bias, int shift) {
            const __m128i v = _mm_sra_epi16(_mm_adds_epi16(sum, _mm_set1_epi16(int16_t(bias))), _mm_cvtsi32_si128(shift));
            const __m128i bytes = _mm_packus_epi16(v, v);
            storeN<W>(dstCb + ds * r, bytes);
            // After the pack Cb's W bytes come first and Cr's directly after, so shifting by W
            // bytes brings Cr to the front.
            storeN<W>(dstCr + ds * r, _mm_srli_si128(bytes, W));
        };
        if constexpr (Horizontal && !Vertical) {
            const __m128i w = weightPair(8 - x, x);
            for (int r = 0; r < height; ++r)
                store(r, _mm_maddubs_epi16(pairs(cb + ss * r, cr + ss * r), w), 4, 3);
        } else if constexpr (!Horizontal && Vertical) {
            const __m128i w = weightPair(8 - y, y);
            // `above` carries over between rows as in chromaRows, here with both components in it,
            // so both planes must have row `height` readable.
            __m128i above = samples(cb, cr);
            for (int r = 0; r < height; ++r) {
                const __m128i below = samples(cb + ss * (r + 1), cr + ss * (r + 1));
                store(r, _mm_maddubs_epi16(_mm_unpacklo_epi8(above, below), w), 4, 3);
                above = below;
            }
        } else {
            // The same weights serve both components, as Cb and Cr share one fraction.
            const __m128i upper = weightPair((8 - x) * (8 - y), x * (8 - y));
            const __m128i lower = weightPair((8 - x) * y, x * y);
            __m128i above = pairs(cb, cr);
            for (int r = 0; r < height; ++r) {
                const __m128i below = pairs(cb + ss * (r + 1), cr + ss * (r + 1));
                store(r, _mm_adds_epi16(_mm_maddubs_epi16(above, upper), _mm_maddubs_epi16(below, lower)), 32, 6);
                above = below;
            }
        }
    }
}

using ChromaBothKernel = void (*)(const uint8_t* cb, const uint8_t* cr, ptrdiff_t ss, uint8_t* dstCb, uint8_t* dstCr,
                                  ptrdiff_t ds, int height, int x, int y);

// Same order within a group as the other chroma tables, since the index is computed in the same
// way.
#define H264PRIM_CHROMA_BOTH_GROUP(W) \
    chromaBothRows<W, false, false>, chromaBothRows<W, true, false>, chromaBothRows<W, false, true>, \
        chromaBothRows<W, true, true>

constexpr ChromaBothKernel kChromaBothKernels[16] = {H264PRIM_CHROMA_BOTH_GROUP(2), H264PRIM_CHROMA_BOTH_GROUP(4),
                                                     H264PRIM_CHROMA_BOTH_GROUP(8), H264PRIM_CHROMA_BOTH_GROUP(8)};

// The checked entries over a table of kernels.
template <const H264InterpKernel (&Kernels)[64]>
int32_t interpolateLuma(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, int32_t xFrac,
                        int32_t yFrac, H264BlockSize size)
{
    // Fractions and size are checked first, because they form the table index below.
    if (const int32_t status = checkLumaInterp(src, dst, xFrac, yFrac, size))
        return status;
    // The two zeros stand where interpolateChroma passes its fractions. Luma needs none at run
    // time, as the choice of kernel already carries them.
    const Args args{src, srcStep, dst, dstStep, 0, 0, size.width, size.height};
    // Widths 4, 8 and 16 map to classes 0, 1 and 2. Width 16 with yFrac = 2 and xFrac = 1 picks 32
    // + 8 + 1 = 41.
    Kernels[16 * ((size.width >> 3) & 3) + 4 * yFrac + xFrac](&args);
    return kH264PrimOk;
}

template <const H264InterpKernel (&Kernels)[16]>
int32_t interpolateChroma(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, uint32_t fracX,
                          uint32_t fracY, H264BlockSize size)
{
    if (const int32_t status = checkChromaInterp(src, dst, fracX, fracY, size))
        return status;
    const Args args{src, srcStep, dst, dstStep, fracX, fracY, size.width, size.height};
    // Width 2 has neither bit of the mask and lands in group 0; 4 and 8 select their own groups.
    // Width 4 with a vertical fraction alone gives 4 + 2 + 0 = 6.
    Kernels[(size.width & 12) + 2 * (fracY != 0) + (fracX != 0)](&args);
    return kH264PrimOk;
}

}  // namespace

int32_t InterpolateLuma(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, int32_t xFrac,
                        int32_t yFrac, H264BlockSize size)
{
    return interpolateLuma<kLumaKernels>(src, srcStep, dst, dstStep, xFrac, yFrac, size);
}

int32_t InterpolateLumaInPlace(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, int32_t xFrac,
                               int32_t yFrac, H264BlockSize size)
{
    return interpolateLuma<kLumaKernelsInPlace>(src, srcStep, dst, dstStep, xFrac, yFrac, size);
}

int32_t LumaHalfSamples16(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t height, int32_t left,
                          int32_t up)
{
    return checkedHalfSamples<halfSamples16>(src, srcStep, dst, height, left, up);
}

int32_t LumaHalfSampleSads16(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t height, int32_t left,
                             int32_t up, const uint8_t* block, int32_t jWithB, uint32_t* sads)
{
    // The run-time flag is turned into a template argument here, so the row loop itself holds no
    // test of it.
    return jWithB ? checkedHalfSampleSads<halfSampleSads16<true>>(src, srcStep, dst, height, left, up, block, sads)
                  : checkedHalfSampleSads<halfSampleSads16<false>>(src, srcStep, dst, height, left, up, block, sads);
}

int32_t InterpolateChroma(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, uint32_t fracX,
                          uint32_t fracY, H264BlockSize size)
{
    return interpolateChroma<kChromaKernels>(src, srcStep, dst, dstStep, fracX, fracY, size);
}

int32_t InterpolateChromaInPlace(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, uint32_t fracX,
                                 uint32_t fracY, H264BlockSize size)
{
    return interpolateChroma<kChromaKernelsInPlace>(src, srcStep, dst, dstStep, fracX, fracY, size);
}

int32_t InterpolateChromaBothInPlace(const uint8_t* cb, const uint8_t* cr, int32_t srcStep, uint8_t* dstCb,
                                     uint8_t* dstCr, int32_t dstStep, uint32_t fracX, uint32_t fracY,
                                     H264BlockSize size)
{
    if (const int32_t status = checkChromaBoth(cb, cr, dstCb, dstCr, fracX, fracY, size))
        return status;
    // Both components are handled in one call and share the steps, the fractions and the size. The
    // index follows the rule of interpolateChroma.
    kChromaBothKernels[(size.width & 12) + 2 * (fracY != 0) + (fracX != 0)](
        cb, cr, ptrdiff_t(srcStep), dstCb, dstCr, ptrdiff_t(dstStep), size.height, int(fracX), int(fracY));
    return kH264PrimOk;
}

int32_t InterpolateChromaPair(const uint8_t* cb, const uint8_t* cr, int32_t srcStep, uint8_t* dst, uint32_t fracX,
                              uint32_t fracY)
{
    // Built on this level's InterpolateChroma and so on its kernels and checks, with no pair
    // kernel of its own.
    return chromaPairByComponent<InterpolateChroma>(cb, cr, srcStep, dst, fracX, fracY);
}

}  // namespace h264prim::ssse3
