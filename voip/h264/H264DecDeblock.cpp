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
    return mp.refPic[p >> 2] != mq.refPic[q >> 2] || std::abs(mp.mv[p][0] - mq.mv[q][0]) >= 4 ||
           std::abs(mp.mv[p][1] - mq.mv[q][1]) >= 4;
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

// Strength 2 in the bytes 4..15 whose bit of `edges` is set, 0 in the rest;
// bytes 0..3 are kept.
inline void innerTwos(uint32_t edges, uint8_t bS[16])
{
#if defined(__SSE2__)
    const __m128i bits = _mm_set_epi8(-128, 64, 32, 16, 8, 4, 2, 1, -128, 64, 32, 16, 8, 4, 2, 1);
    const __m128i spread = _mm_unpacklo_epi64(_mm_set1_epi8(char(edges)), _mm_set1_epi8(char(edges >> 8)));
    const __m128i twos = _mm_and_si128(_mm_cmpeq_epi8(_mm_and_si128(spread, bits), bits), _mm_set1_epi8(2));
    uint32_t outer;
    __builtin_memcpy(&outer, bS, 4);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(bS), twos);
    __builtin_memcpy(bS, &outer, 4);
#else
    for (int e = 1; e < 4; ++e)
        __builtin_memcpy(bS + 4 * e, kTwos[edges >> (4 * e) & 0xF].data(), 4);
#endif
}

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
    }
    return any != 0;
}

// Thresholds of one edge qp pair.
struct EdgeLimits {
    uint8_t alpha, beta, chromaAlpha, chromaBeta;
    const uint8_t* tc0;        // kTc0 row of indexA
    const uint8_t* chromaTc0;  // and of the chroma indexA
};

EdgeLimits edgeLimits(const MbState& cur, int qp, int nqp)
{
    const int qpc = kChromaQp[clampIndex(qp + cur.chromaQpOffset)];
    const int nqpc = kChromaQp[clampIndex(nqp + cur.chromaQpOffset)];
    const int edgeQp = (qp + nqp + 1) >> 1, edgeQpc = (qpc + nqpc + 1) >> 1;
    const int offA = cur.filterOffsetA, offB = cur.filterOffsetB;
    const int indexA = clampIndex(edgeQp + offA), indexAc = clampIndex(edgeQpc + offA);
    return {kAlpha[indexA],     kBeta[clampIndex(edgeQp + offB)], kAlpha[indexAc],
            kBeta[clampIndex(edgeQpc + offB)], kTc0[indexA].data(), kTc0[indexAc].data()};
}

struct Thresholds {
    uint8_t alpha[2], beta[2], tc0[16];
    uint8_t chromaAlpha[2], chromaBeta[2], chromaTc0[8];
};

// `inner` holds for the inner edges and for an outer edge whose neighbour has the same qp.
void thresholds(const MbState& cur, const MbState* neighbour, const uint8_t bS[16], const EdgeLimits& inner,
                Thresholds& t)
{
    const EdgeLimits outer = neighbour && neighbour->qp != cur.qp ? edgeLimits(cur, cur.qp, neighbour->qp) : inner;
    t.alpha[0] = outer.alpha;
    t.alpha[1] = inner.alpha;
    t.beta[0] = outer.beta;
    t.beta[1] = inner.beta;
    t.chromaAlpha[0] = outer.chromaAlpha;
    t.chromaAlpha[1] = inner.chromaAlpha;
    t.chromaBeta[0] = outer.chromaBeta;
    t.chromaBeta[1] = inner.chromaBeta;
    for (int i = 0; i < 4; ++i) {
        t.tc0[i] = outer.tc0[bS[i]];
        t.chromaTc0[i] = outer.chromaTc0[bS[i]];
        t.chromaTc0[4 + i] = inner.chromaTc0[bS[8 + i]];
    }
    for (int i = 4; i < 16; ++i)
        t.tc0[i] = inner.tc0[bS[i]];
}

}  // namespace

void deblockPicture(Instance& dec)
{
    const uint32_t w = dec.widthMbs;
    const int32_t step = int32_t(16 * w), cstep = int32_t(8 * w);
    uint8_t* luma = dec.picture;
    uint8_t* cb = luma + size_t(256) * dec.picSizeMbs;
    uint8_t* cr = cb + size_t(64) * dec.picSizeMbs;
    // The inner edges' limits of the last qp and offsets: neighbours mostly share them.
    uint32_t innerKey = ~0u;
    EdgeLimits inner{};
    for (uint32_t mb = 0; mb < dec.picSizeMbs; ++mb) {
        MbState& cur = dec.mbs[mb];
        // Kept for the macroblocks right and below, which come later.
        cur.coded = uint16_t(codedMask(cur));
        if (cur.disableDeblocking == 1)
            continue;
        const bool sliceBound = cur.disableDeblocking == 2;
        const MbState* left =
            cur.left && (!sliceBound || cur.left->sliceNum == cur.sliceNum) ? cur.left : nullptr;
        const MbState* up =
            cur.up && (!sliceBound || cur.up->sliceNum == cur.sliceNum) ? cur.up : nullptr;
        uint8_t bsV[16], bsH[16];
        const bool anyV = strengths(cur, transposed(cur.coded), left, left ? transposed(left->coded) : 0, true, bsV);
        const bool anyH = strengths(cur, cur.coded, up, up ? up->coded : 0, false, bsH);
        if (!anyV && !anyH)
            continue;
        const uint32_t key = cur.qp | uint32_t(uint8_t(cur.chromaQpOffset)) << 8 |
                             uint32_t(uint8_t(cur.filterOffsetA)) << 16 | uint32_t(uint8_t(cur.filterOffsetB)) << 24;
        if (key != innerKey) {
            inner = edgeLimits(cur, cur.qp, cur.qp);
            innerKey = key;
        }
        // A direction whose sixteen strengths are all 0 leaves the samples as they are.
        const uint32_t x = cur.x, y = cur.y;
        uint8_t* l = luma + size_t(y) * 16 * step + x * 16;
        const size_t coff = size_t(y) * 8 * cstep + x * 8;
        if (anyV) {
            Thresholds tv;
            thresholds(cur, left, bsV, inner, tv);
            H264PrimFilterLumaVerticalEdges(l, step, tv.alpha, tv.beta, tv.tc0, bsV);
            for (uint8_t* c : {cb + coff, cr + coff})
                H264PrimFilterChromaVerticalEdges(c, cstep, tv.chromaAlpha, tv.chromaBeta, tv.chromaTc0, bsV);
        }
        if (anyH) {
            Thresholds th;
            thresholds(cur, up, bsH, inner, th);
            H264PrimFilterLumaHorizontalEdges(l, step, th.alpha, th.beta, th.tc0, bsH);
            for (uint8_t* c : {cb + coff, cr + coff})
                H264PrimFilterChromaHorizontalEdges(c, cstep, th.chromaAlpha, th.chromaBeta, th.chromaTc0,
                                                    bsH);
        }
    }
}

}  // namespace h264dec
