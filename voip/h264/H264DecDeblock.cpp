// The deblocking pass over a finished picture: strengths, thresholds and clipping
// values per macroblock; the sample work is the filter primitives'.
#include "voip/h264/H264DecInternal.h"
#include "voip/h264/H264Prim.h"
#include "voip/h264/H264SyntaxTables.h"

#include <algorithm>
#include <array>
#include <cstdlib>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace h264dec {
namespace {

using h264syntax::kAlpha;
using h264syntax::kBeta;
using h264syntax::kChromaQp;

// tC0 by indexA and bS 0..4: bS 0 and 4 (no clipping) as zero columns so that
// the strength indexes the row directly.
constexpr auto kTc0 = [] {
    std::array<std::array<uint8_t, 5>, 52> t{};
    for (int i = 0; i < 52; ++i)
        for (int bS = 1; bS <= 3; ++bS)
            t[i][bS] = h264syntax::kTc0[i][bS - 1];
    return t;
}();

inline int clampIndex(int v) { return std::clamp(v, 0, 51); }

// Whether blocks p and q predict from different pictures or vectors a whole sample apart.
bool motionDiffers(const MbState& mp, int p, const MbState& mq, int q)
{
    const int16_t* a = mvOf(mp, p);
    const int16_t* b = mvOf(mq, q);
    return mp.refPic[p >> 2] != mq.refPic[q >> 2] || std::abs(a[0] - b[0]) >= 4 || std::abs(a[1] - b[1]) >= 4;
}

// Bit 4y + x set where the 4x4 block at (x, y) has coefficients.
uint32_t codedMask(const MbState& m)
{
#if defined(__SSE2__)
    const __m128i counts = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m.counts));
    const uint32_t mask = ~uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(counts, _mm_setzero_si128()))) & 0xFFFF;
#else
    uint64_t halves[2];
    __builtin_memcpy(halves, m.counts, 16);
    uint32_t mask = 0;
    for (int h = 0; h < 2; ++h) {
        // High bit of every nonzero byte, then the eight high bits gathered into the top byte.
        const uint64_t v = halves[h];
        const uint64_t nonzero = (((v & 0x7F7F7F7F7F7F7F7Full) + 0x7F7F7F7F7F7F7F7Full) | v) & 0x8080808080808080ull;
        mask |= uint32_t(((nonzero >> 7) * 0x0102040810204080ull) >> 56) << (8 * h);
    }
#endif
    // Block index order to raster order: index bits 1 and 2 trade places.
    const uint32_t d = ((mask >> 2) ^ mask) & 0x0C0C;
    return mask ^ d ^ (d << 2);
}

// The 4x4 bit matrix of codedMask transposed: bit 4x + y.
uint32_t transposed(uint32_t m)
{
    uint32_t t = (m ^ (m >> 3)) & 0x0A0A;
    m ^= t ^ (t << 3);
    t = (m ^ (m >> 6)) & 0x00CC;
    return m ^ t ^ (t << 6);
}

// Strength 2 in the bytes whose bit is set, `otherwise` in the rest.
constexpr auto strengthBytes(uint8_t otherwise)
{
    std::array<std::array<uint8_t, 4>, 16> t{};
    for (int i = 0; i < 16; ++i)
        for (int b = 0; b < 4; ++b)
            t[i][b] = i >> b & 1 ? 2 : otherwise;
    return t;
}
constexpr auto kTwos = strengthBytes(0);
constexpr auto kTwosElseOne = strengthBytes(1);

#if defined(__SSE2__)
// All ones in byte i where bit i of `edges` is set.
inline __m128i bytesOfBits(uint32_t edges)
{
    const __m128i bits = _mm_set_epi8(-128, 64, 32, 16, 8, 4, 2, 1, -128, 64, 32, 16, 8, 4, 2, 1);
    const __m128i spread = _mm_unpacklo_epi64(_mm_set1_epi8(char(edges)), _mm_set1_epi8(char(edges >> 8)));
    return _mm_cmpeq_epi8(_mm_and_si128(spread, bits), bits);
}
#endif

// Strength 2 in the bytes 4..15 whose bit of `edges` is set, 0 in the rest;
// bytes 0..3 are kept.
inline void innerTwos(uint32_t edges, uint8_t bS[16])
{
#if defined(__SSE2__)
    const __m128i twos = _mm_and_si128(bytesOfBits(edges), _mm_set1_epi8(2));
    uint32_t outer;
    __builtin_memcpy(&outer, bS, 4);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(bS), twos);
    __builtin_memcpy(bS, &outer, 4);
#else
    for (int e = 1; e < 4; ++e)
        __builtin_memcpy(bS + 4 * e, kTwos[edges >> (4 * e) & 0xF].data(), 4);
#endif
}

#if defined(__SSE2__)
// Bits 4e + s of the inner edges (lines of blocks e 1..3, segments s, turned
// to the direction as in strengths) across which a macroblock of 8x8
// partitions changes its reference picture or moves a whole sample.
inline uint32_t innerMotion(const MbState& m, bool vertical)
{
    // Blocks 4q..4q+3 are quadrant q's (x, y) = (0, 0), (1, 0), (0, 1), (1, 1):
    // two quadrants side by side make two rows of the picture.
    const __m128i* mv = reinterpret_cast<const __m128i*>(m.mv);
    const __m128i q0 = _mm_load_si128(mv), q1 = _mm_load_si128(mv + 1);
    const __m128i q2 = _mm_load_si128(mv + 2), q3 = _mm_load_si128(mv + 3);
    const __m128i rows[4] = {_mm_unpacklo_epi64(q0, q1), _mm_unpackhi_epi64(q0, q1), _mm_unpacklo_epi64(q2, q3),
                             _mm_unpackhi_epi64(q2, q3)};
    // All ones in the lanes whose vectors lie within three quarter samples in both components.
    const auto within = [](__m128i a, __m128i b) {
        const __m128i d = _mm_subs_epi16(a, b);
        const __m128i apart = _mm_or_si128(_mm_cmpgt_epi16(d, _mm_set1_epi16(3)), _mm_cmplt_epi16(d, _mm_set1_epi16(-3)));
        return _mm_cmpeq_epi32(apart, _mm_setzero_si128());
    };
    __m128i n[4];
    for (int y = 0; y < 4; ++y)  // lane x against x - 1 (lane 0 is dropped), or row y against y - 1
        n[y] = vertical ? within(rows[y], _mm_slli_si128(rows[y], 4)) : within(rows[y], rows[y ? y - 1 : 0]);
    // Bit 4y + x: block (x, y) moves against its neighbour.
    const uint32_t raster =
        ~uint32_t(_mm_movemask_epi8(_mm_packs_epi16(_mm_packs_epi32(n[0], n[1]), _mm_packs_epi32(n[2], n[3])))) & 0xFFFF;
    const uint8_t* ref = m.refPic;
    const uint32_t refs = (ref[0] != ref[vertical ? 1 : 2] ? 0x300u : 0) | (ref[vertical ? 2 : 1] != ref[3] ? 0xC00u : 0);
    return ((vertical ? transposed(raster) : raster) | refs) & 0xFFF0;
}

// Bit s where segment s of the outer edge between two inter macroblocks
// changes the reference picture or moves a whole sample.
inline uint32_t outerMotion(const MbState& neighbour, const MbState& cur, bool vertical)
{
    const auto edge = [vertical](const MbState& m, int line) {
        if (m.type <= kP16x16) {
            uint32_t v;
            __builtin_memcpy(&v, m.wholeMv, 4);
            return _mm_set1_epi32(int(v));
        }
        uint32_t v[4];
        for (int s = 0; s < 4; ++s)
            __builtin_memcpy(&v[s], m.mv[vertical ? kBlkAt[s][line] : kBlkAt[line][s]], 4);
        return _mm_setr_epi32(int(v[0]), int(v[1]), int(v[2]), int(v[3]));
    };
    const __m128i d = _mm_subs_epi16(edge(cur, 0), edge(neighbour, 3));
    const __m128i apart = _mm_or_si128(_mm_cmpgt_epi16(d, _mm_set1_epi16(3)), _mm_cmplt_epi16(d, _mm_set1_epi16(-3)));
    const uint32_t moved =
        uint32_t(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(apart, _mm_setzero_si128())))) ^ 0xF;
    // Segments 0 and 1 lie in the first quadrant along the edge, 2 and 3 in the second.
    const int second = vertical ? 2 : 1, across = vertical ? 1 : 2;
    const uint8_t* a = cur.refPic;
    const uint8_t* b = neighbour.refPic;
    return moved | (a[0] != b[across] ? 3u : 0) | (a[second] != b[second + across] ? 12u : 0);
}

// Strength 1 in the bytes 4..15 whose bit of `edges` is set; the others are kept.
inline void innerOnes(uint32_t edges, uint8_t bS[16])
{
    const __m128i ones = _mm_and_si128(bytesOfBits(edges), _mm_set1_epi8(1));
    __m128i* at = reinterpret_cast<__m128i*>(bS);
    _mm_storeu_si128(at, _mm_or_si128(_mm_loadu_si128(at), ones));
}
#endif

// bS of one direction; false when all sixteen are 0. `neighbour` is null
// when the outer edge is not filtered. The coded masks are turned to the
// direction: bit 4e + s for segment s of the line of blocks e (for the
// vertical edges, codedMask transposed).
// Inlined: the call's register saves cost more than its body on most macroblocks.
[[gnu::always_inline]] inline bool strengths(const MbState& cur, uint32_t coded, const MbState* neighbour,
                                             uint32_t neighbourCoded, bool vertical, uint8_t bS[16])
{
    const bool intra = isIntra(cur.type);
    uint32_t any = 0;
    if (!neighbour) {
        __builtin_memset(bS, 0, 4);
    } else if (intra || isIntra(neighbour->type)) {
        __builtin_memset(bS, 4, 4);
        any = 1;
    } else {
        const uint32_t edgeCoded = (coded | neighbourCoded >> 12) & 0xF;
        any = edgeCoded;
        if (cur.type <= kP16x16 && neighbour->type <= kP16x16) {
            // One vector and picture on each side: the motion test holds for all four segments.
            const bool moved = edgeCoded != 0xF && motionDiffers(*neighbour, 0, cur, 0);
            __builtin_memcpy(bS, (moved ? kTwosElseOne : kTwos)[edgeCoded].data(), 4);
            any |= moved;
        } else {
#if defined(__SSE2__)
            const uint32_t moved = outerMotion(*neighbour, cur, vertical) & ~edgeCoded;
            uint32_t twos, ones;
            __builtin_memcpy(&twos, kTwos[edgeCoded].data(), 4);
            __builtin_memcpy(&ones, kTwos[moved].data(), 4);
            twos |= ones >> 1;  // 2 where coded, 1 where moved (moved excludes coded)
            __builtin_memcpy(bS, &twos, 4);
            any |= moved;
#else
            __builtin_memcpy(bS, kTwos[edgeCoded].data(), 4);
            for (int s = 0; s < 4; ++s) {
                if (edgeCoded >> s & 1)
                    continue;
                if (motionDiffers(*neighbour, vertical ? kBlkAt[s][3] : kBlkAt[3][s], cur,
                                  vertical ? kBlkAt[s][0] : kBlkAt[0][s])) {
                    bS[s] = 1;
                    any = 1;
                }
            }
#endif
        }
    }
    if (intra) {
        __builtin_memset(bS + 4, 3, 12);
        return true;
    }
    // Bit 4e + s: segment s of inner edge e has coefficients on a side.
    const uint32_t edges = (coded | coded << 4) & 0xFFF0;
    innerTwos(edges, bS);
    any |= edges;
    switch (cur.type) {
    case kPSkip:
    case kP16x16:
        break;  // one partition: same picture and motion on both sides of every inner edge
    case kP16x8:
    case kP8x16:
        // Only the middle edge crosses the two partitions, one vector each.
        if (vertical == (cur.type == kP8x16) && (edges & 0x0F00) != 0x0F00 && motionDiffers(cur, 0, cur, 15)) {
            for (int i = 8; i < 12; ++i)
                bS[i] = bS[i] ? bS[i] : 1;
            any = 1;
        }
        break;
    default:
#if defined(__SSE2__)
        if (const uint32_t moved = innerMotion(cur, vertical) & ~edges & 0xFFF0) {
            innerOnes(moved, bS);
            any = 1;
        }
#else
        for (int e = 1; e < 4; ++e)
            for (int s = 0; s < 4; ++s) {
                if (edges >> (4 * e + s) & 1)
                    continue;
                const int q = vertical ? kBlkAt[s][e] : kBlkAt[e][s];
                const int p = vertical ? kBlkAt[s][e - 1] : kBlkAt[e - 1][s];
                if (motionDiffers(cur, p, cur, q)) {
                    bS[4 * e + s] = 1;
                    any = 1;
                }
            }
#endif
    }
    return any != 0;
}

// Whether an outer edge of a macroblock of one vector and no coefficients has
// strength 0 throughout: no neighbour, or one of one vector, the same motion
// and no coefficients in the blocks along the edge (`edgeBlocks` of its mask).
inline bool quietEdge(const MbState& cur, const MbState* neighbour, uint32_t edgeBlocks)
{
    return !neighbour || (neighbour->type <= kP16x16 && (neighbour->coded & edgeBlocks) == 0 &&
                          !motionDiffers(*neighbour, 0, cur, 0));
}

#if defined(__SSE2__)
// A kTc0 row's values of strengths 1, 2 and 3 in every lane: sixteen strengths
// turn into their tC0 by three compares (strengths 0 and 4 give 0).
struct Tc0Lanes {
    __m128i one, two, three;
};

inline Tc0Lanes tc0Lanes(const uint8_t* row)
{
    return {_mm_set1_epi8(char(row[1])), _mm_set1_epi8(char(row[2])), _mm_set1_epi8(char(row[3]))};
}

inline __m128i tc0Of(__m128i bS, const Tc0Lanes& t)
{
    const __m128i one = _mm_and_si128(_mm_cmpeq_epi8(bS, _mm_set1_epi8(1)), t.one);
    const __m128i two = _mm_and_si128(_mm_cmpeq_epi8(bS, _mm_set1_epi8(2)), t.two);
    const __m128i three = _mm_and_si128(_mm_cmpeq_epi8(bS, _mm_set1_epi8(3)), t.three);
    return _mm_or_si128(_mm_or_si128(one, two), three);
}
#endif

// alpha, beta and tC0 of one edge qp: the luma qp, or the chroma one, averaged across the edge.
struct QpLimits {
    uint8_t alpha, beta;
    const uint8_t* tc0;  // kTc0 row of indexA
#if defined(__SSE2__)
    Tc0Lanes tc0Lanes;
#endif
};

// Every edge qp's limits under one pair of slice offsets, built again only when
// a slice brings other offsets: macroblocks of differing qp then cost two lookups.
struct LimitTable {
    int offsetA = 0, offsetB = 0;
    bool built = false;
    QpLimits byQp[52];

    void prepare(int offA, int offB)
    {
        if (built && offA == offsetA && offB == offsetB)
            return;
        for (int qp = 0; qp < 52; ++qp) {
            QpLimits& l = byQp[qp];
            const int indexA = clampIndex(qp + offA);
            l.alpha = kAlpha[indexA];
            l.beta = kBeta[clampIndex(qp + offB)];
            l.tc0 = kTc0[indexA].data();
#if defined(__SSE2__)
            l.tc0Lanes = tc0Lanes(l.tc0);
#endif
        }
        offsetA = offA;
        offsetB = offB;
        built = true;
    }
};

// Thresholds of one edge: the macroblock's qp and its neighbour's.
struct EdgeLimits {
    const QpLimits* luma;
    const QpLimits* chroma;
};

[[gnu::always_inline]] inline EdgeLimits edgeLimits(const LimitTable& table, const MbState& cur, int nqp)
{
    const int qp = cur.qp;
    const int qpc = kChromaQp[clampIndex(qp + cur.chromaQpOffset)];
    const int nqpc = kChromaQp[clampIndex(nqp + cur.chromaQpOffset)];
    return {&table.byQp[clampIndex((qp + nqp + 1) >> 1)], &table.byQp[(qpc + nqpc + 1) >> 1]};
}

struct Thresholds {
    uint8_t alpha[2], beta[2], tc0[16];
    uint8_t chromaAlpha[2], chromaBeta[2], chromaTc0[8];
};

// `inner` holds for the inner edges. The outer edge's limits are looked up
// even when the neighbour has the same qp: whether it has changes from one
// macroblock to the next too unpredictably for a branch.
// Inlined at its two calls: the table lookups then stay in registers.
[[gnu::always_inline]] inline void thresholds(const LimitTable& table, const MbState& cur, const MbState* neighbour,
                                              const uint8_t bS[16], const EdgeLimits& inner, Thresholds& t)
{
    const EdgeLimits outer = edgeLimits(table, cur, neighbour ? neighbour->qp : cur.qp);
    t.alpha[0] = outer.luma->alpha;
    t.alpha[1] = inner.luma->alpha;
    t.beta[0] = outer.luma->beta;
    t.beta[1] = inner.luma->beta;
    t.chromaAlpha[0] = outer.chroma->alpha;
    t.chromaAlpha[1] = inner.chroma->alpha;
    t.chromaBeta[0] = outer.chroma->beta;
    t.chromaBeta[1] = inner.chroma->beta;
#if defined(__SSE2__)
    const __m128i strengths = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bS));
    // The outer edge's four bytes from its own limits.
    const __m128i edge = _mm_set_epi32(0, 0, 0, -1);
    const __m128i luma = _mm_or_si128(_mm_and_si128(edge, tc0Of(strengths, outer.luma->tc0Lanes)),
                                      _mm_andnot_si128(edge, tc0Of(strengths, inner.luma->tc0Lanes)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(t.tc0), luma);
    // Chroma: the outer edge's bytes 0-3, then the inner chroma edge's (luma edge 2, bytes 8-11).
    _mm_storel_epi64(reinterpret_cast<__m128i*>(t.chromaTc0),
                     _mm_unpacklo_epi32(tc0Of(strengths, outer.chroma->tc0Lanes),
                                        _mm_srli_si128(tc0Of(strengths, inner.chroma->tc0Lanes), 8)));
#else
    for (int i = 0; i < 4; ++i) {
        t.tc0[i] = outer.luma->tc0[bS[i]];
        t.chromaTc0[i] = outer.chroma->tc0[bS[i]];
        t.chromaTc0[4 + i] = inner.chroma->tc0[bS[8 + i]];
    }
    for (int i = 4; i < 16; ++i)
        t.tc0[i] = inner.luma->tc0[bS[i]];
#endif
}

}  // namespace

void deblockRows(Instance& dec, uint32_t endRow)
{
    if (endRow <= dec.deblockedRows)
        return;
    const uint32_t w = dec.widthMbs;
    const int32_t step = int32_t(16 * w), cstep = int32_t(8 * w);
    uint8_t* luma = dec.picture;
    uint8_t* cb = luma + size_t(256) * dec.picSizeMbs;
    uint8_t* cr = cb + size_t(64) * dec.picSizeMbs;
    // Kept between calls (a picture is deblocked a few rows at a time): it
    // depends on the slices' offsets alone.
    thread_local LimitTable table;
    const uint32_t first = dec.deblockedRows * w, end = std::min(endRow * w, dec.picSizeMbs);
    dec.deblockedRows = endRow;
    for (uint32_t mb = first; mb < end; ++mb) {
        MbState& cur = dec.mbs[mb];
        // Kept for the macroblocks right and below, which come later.
        cur.coded = uint16_t(codedMask(cur));
        if (cur.disableDeblocking == 1)
            continue;
        const bool sliceBound = cur.disableDeblocking == 2;
        const MbState* left = leftOf(cur);
        const MbState* up = upOf(cur, w);
        if (sliceBound) {
            left = left && left->sliceNum == cur.sliceNum ? left : nullptr;
            up = up && up->sliceNum == cur.sliceNum ? up : nullptr;
        }
        // Most macroblocks of a still background: nothing to filter, no strengths to build.
        if (cur.coded == 0 && cur.type <= kP16x16 && quietEdge(cur, left, 0x8888) && quietEdge(cur, up, 0xF000))
            continue;
        uint8_t bsV[16], bsH[16];
        const bool anyV = strengths(cur, transposed(cur.coded), left, left ? transposed(left->coded) : 0, true, bsV);
        const bool anyH = strengths(cur, cur.coded, up, up ? up->coded : 0, false, bsH);
        if (!anyV && !anyH)
            continue;
        table.prepare(cur.filterOffsetA, cur.filterOffsetB);
        const EdgeLimits inner = edgeLimits(table, cur, cur.qp);
        // A direction whose sixteen strengths are all 0 leaves the samples as they are.
        const uint32_t x = cur.x, y = cur.y;
        uint8_t* l = luma + size_t(y) * 16 * step + x * 16;
        const size_t coff = size_t(y) * 8 * cstep + x * 8;
        if (anyV) {
            Thresholds tv;
            thresholds(table, cur, left, bsV, inner, tv);
            H264PrimFilterLumaVerticalEdges(l, step, tv.alpha, tv.beta, tv.tc0, bsV);
            H264PrimFilterChromaPairVerticalEdges(cb + coff, cr + coff, cstep, tv.chromaAlpha, tv.chromaBeta,
                                                  tv.chromaTc0, bsV);
        }
        if (anyH) {
            Thresholds th;
            thresholds(table, cur, up, bsH, inner, th);
            H264PrimFilterLumaHorizontalEdges(l, step, th.alpha, th.beta, th.tc0, bsH);
            H264PrimFilterChromaPairHorizontalEdges(cb + coff, cr + coff, cstep, th.chromaAlpha, th.chromaBeta,
                                                    th.chromaTc0, bsH);
        }
    }
}

}  // namespace h264dec
