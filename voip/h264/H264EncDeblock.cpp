// Per-macroblock deblocking of the encoder's reconstruction, done as each
// macroblock is finished so the reference is ready when the picture ends.
#include "voip/h264/H264EncInternal.h"
#include "voip/h264/H264EncTables.h"
#include "voip/h264/H264Prim.h"

#include <array>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace h264enc {

namespace {

// Strengths of one macroblock, byte 4e + s for segment s of edge e, and
// whether any edge of each direction has one.
struct Strengths {
    alignas(16) uint8_t v[16];
    alignas(16) uint8_t h[16];
    bool anyV = false, anyH = false;
};

// Thresholds and tc0 of one QP, tc0 of strength b + 1 in each byte of word b.
struct QpParams {
    int32_t tc0[3];
    uint8_t alpha, beta;
};

constexpr auto kQpParams = [] {
    std::array<QpParams, 52> t{};
    for (int q = 0; q < 52; ++q) {
        for (int b = 0; b < 3; ++b) {
            t[q].tc0[b] = int32_t(kTc0[q][b] * 0x01010101u);
        }
        t[q].alpha = kAlpha[q];
        t[q].beta = kBeta[q];
    }
    return t;
}();

// One direction's edges as the filters take them: thresholds of the
// macroblock edge, then of the inner ones; tc0 by segment (chroma: edges 0 and 2).
struct EdgeParams {
    alignas(16) uint8_t tc0[16];
    alignas(8) uint8_t tcChroma[8];
    uint8_t alpha[2], beta[2], alphaC[2], betaC[2];
};

// The macroblock edge's four segments, where the inside vector tests do not
// decide: none at the picture's edge, 4 beside an intra macroblock.
inline void outerEdge(uint8_t* bs, bool pictureEdge, bool intraNeighbour)
{
    if (pictureEdge) {
        std::memset(bs, 0, 4);
    } else if (intraNeighbour) {
        std::memset(bs, 4, 4);
    }
}

#if defined(__SSE2__)

// 0xFF in byte i where bit i of `bits` is set.
inline __m128i bitsToBytes(uint32_t bits)
{
    const __m128i lanes = _mm_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128);
    const __m128i x = _mm_cvtsi32_si128(int(bits));
    const __m128i pairs = _mm_unpacklo_epi8(x, x);
    const __m128i v = _mm_shuffle_epi32(_mm_unpacklo_epi16(pairs, pairs), _MM_SHUFFLE(1, 1, 0, 0));
    return _mm_cmpeq_epi8(_mm_and_si128(v, lanes), lanes);
}

// All ones in each 16-bit lane whose vector components lie 4 quarter samples
// or more apart (saturated: a far difference stays far): d + 3 outside 0..6,
// an unsigned test made signed by the bias of 0x8000.
inline __m128i componentsFar(__m128i a, __m128i b)
{
    const __m128i d = _mm_subs_epi16(a, b);
    return _mm_cmpgt_epi16(_mm_add_epi16(d, _mm_set1_epi16(int16_t(0x8003))), _mm_set1_epi16(-0x8000 + 6));
}

// 1 in each byte whose pair of vectors (of a..d, four each) differs, else 0.
// The signed packs keep a lane nonzero when either of its halves is.
inline __m128i vectorsDiffer(__m128i a, __m128i b, __m128i c, __m128i d)
{
    return _mm_min_epu8(_mm_packs_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d)), _mm_set1_epi8(1));
}

inline __m128i load(const Mv* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// Strength of 16 edge segments: 2 beside coded levels (0xFF bytes in `coded`),
// else 1 where the vectors differ; `cur` and `prev` hold the vectors on either
// side, 4 per edge.
inline __m128i edgeStrengths(__m128i coded, const __m128i cur[4], const __m128i prev[4])
{
    const __m128i differ = vectorsDiffer(componentsFar(cur[0], prev[0]), componentsFar(cur[1], prev[1]),
                                         componentsFar(cur[2], prev[2]), componentsFar(cur[3], prev[3]));
    return _mm_max_epu8(_mm_and_si128(coded, _mm_set1_epi8(2)), differ);
}

// Byte 4 c + r of the result is byte 4 r + c of x.
inline __m128i transpose4x4(__m128i x)
{
    const __m128i rows02 = _mm_unpacklo_epi8(x, _mm_srli_si128(x, 8));  // rows 0 and 2, then 1 and 3, by column
    return _mm_unpacklo_epi8(rows02, _mm_srli_si128(rows02, 8));
}

// Strengths of an inter macroblock's 32 edge segments from its levels (0xFF in
// byte r: block r has levels) and its vectors, a row of blocks per register.
void interStrengths(const Context& c, __m128i coded, const __m128i rows[4], Strengths& s)
{
    const int col = c.mbX;
    // Bytes 0-3: the blocks above with levels, 4-7: those on the left.
    const __m128i outside = bitsToBytes(c.topNzBits[col] | uint32_t(c.leftNzBits) << 4);
    const __m128i firstFour = _mm_setr_epi32(-1, 0, 0, 0);
    // Horizontal edges: the rows of blocks, each against the one above.
    const __m128i above[4] = {load(c.mvTop + col * 4), rows[0], rows[1], rows[2]};
    const __m128i codedH =
        _mm_or_si128(_mm_or_si128(coded, _mm_slli_si128(coded, 4)), _mm_and_si128(outside, firstFour));
    _mm_store_si128(reinterpret_cast<__m128i*>(s.h), edgeStrengths(codedH, rows, above));
    // Vertical edges: the columns, each against the one on its left.
    const __m128i t0 = _mm_unpacklo_epi32(rows[0], rows[1]), t1 = _mm_unpacklo_epi32(rows[2], rows[3]);
    const __m128i t2 = _mm_unpackhi_epi32(rows[0], rows[1]), t3 = _mm_unpackhi_epi32(rows[2], rows[3]);
    const __m128i cols[4] = {_mm_unpacklo_epi64(t0, t1), _mm_unpackhi_epi64(t0, t1), _mm_unpacklo_epi64(t2, t3),
                             _mm_unpackhi_epi64(t2, t3)};
    const __m128i left[4] = {load(c.mvLeft), cols[0], cols[1], cols[2]};
    const __m128i byColumn = transpose4x4(coded);
    const __m128i codedV = _mm_or_si128(_mm_or_si128(byColumn, _mm_slli_si128(byColumn, 4)),
                                        _mm_and_si128(_mm_srli_si128(outside, 4), firstFour));
    _mm_store_si128(reinterpret_cast<__m128i*>(s.v), edgeStrengths(codedV, cols, left));
}

void computeStrengths(const Context& c, const MbCode& mb, bool intra, Strengths& s)
{
    const int col = c.mbX;
    if (intra) {
        const __m128i inner = _mm_setr_epi8(4, 4, 4, 4, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3);
        _mm_store_si128(reinterpret_cast<__m128i*>(s.v), inner);
        _mm_store_si128(reinterpret_cast<__m128i*>(s.h), inner);
    } else {
        // Bit r: luma block r (raster) has coded levels.
        const __m128i zero = _mm_setzero_si128();
        const __m128i nz = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mb.nz));
        const __m128i uncoded = _mm_cmpeq_epi8(nz, zero);
        const __m128i rows[4] = {load(mb.mv), load(mb.mv + 4), load(mb.mv + 8), load(mb.mv + 12)};
        const __m128i first = _mm_shuffle_epi32(rows[0], 0);
        const __m128i same01 = _mm_and_si128(_mm_cmpeq_epi32(rows[0], first), _mm_cmpeq_epi32(rows[1], first));
        const __m128i same23 = _mm_and_si128(_mm_cmpeq_epi32(rows[2], first), _mm_cmpeq_epi32(rows[3], first));
        const __m128i same = _mm_and_si128(same01, same23);
        if ((_mm_movemask_epi8(uncoded) & _mm_movemask_epi8(same)) == 0xFFFF) {
            // No levels and one vector: only the macroblock edges may have strength,
            // the upper one in bytes 0-3, the left one in bytes 4-7.
            const __m128i differ = vectorsDiffer(componentsFar(first, load(c.mvTop + col * 4)),
                                                 componentsFar(first, load(c.mvLeft)), zero, zero);
            const __m128i coded = bitsToBytes(c.topNzBits[col] | uint32_t(c.leftNzBits) << 4);
            const __m128i outer = _mm_max_epu8(_mm_and_si128(coded, _mm_set1_epi8(2)), differ);
            const __m128i firstFour = _mm_setr_epi32(-1, 0, 0, 0);
            _mm_store_si128(reinterpret_cast<__m128i*>(s.h), _mm_and_si128(outer, firstFour));
            _mm_store_si128(reinterpret_cast<__m128i*>(s.v), _mm_and_si128(_mm_srli_si128(outer, 4), firstFour));
        } else {
            interStrengths(c, _mm_xor_si128(uncoded, _mm_set1_epi8(-1)), rows, s);
        }
    }
    outerEdge(s.v, c.mbX == 0, intra || c.leftIntra);
    outerEdge(s.h, c.mbY == 0, intra || c.topIntra[col]);
    const __m128i zero = _mm_setzero_si128();
    s.anyV = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_load_si128(reinterpret_cast<const __m128i*>(s.v)), zero)) != 0xFFFF;
    s.anyH = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_load_si128(reinterpret_cast<const __m128i*>(s.h)), zero)) != 0xFFFF;
}

// tc0 of strength b + 1 (b = 0..2) in each byte: the macroblock edge's four
// segments at `outer`, the inner ones at `inner`.
inline __m128i tcWords(const QpParams& outer, const QpParams& inner, int b)
{
    const __m128i pair = _mm_unpacklo_epi32(_mm_cvtsi32_si128(outer.tc0[b]), _mm_cvtsi32_si128(inner.tc0[b]));
    return _mm_shuffle_epi32(pair, _MM_SHUFFLE(1, 1, 1, 0));
}

// tc0 of the 16 luma segments and the 8 chroma ones (edges 0 and 2); none for
// strengths 0 and 4.
void fillTc0(const uint8_t* bS, const QpParams* const q[4], EdgeParams& e)
{
    const __m128i s = _mm_load_si128(reinterpret_cast<const __m128i*>(bS));
    __m128i luma = _mm_setzero_si128(), chroma = _mm_setzero_si128();
    for (int b = 0; b < 3; ++b) {
        const __m128i is = _mm_cmpeq_epi8(s, _mm_set1_epi8(char(b + 1)));
        luma = _mm_or_si128(luma, _mm_and_si128(is, tcWords(*q[0], *q[1], b)));
        chroma = _mm_or_si128(chroma, _mm_and_si128(is, tcWords(*q[2], *q[3], b)));
    }
    _mm_store_si128(reinterpret_cast<__m128i*>(e.tc0), luma);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(e.tcChroma), _mm_unpacklo_epi32(chroma, _mm_srli_si128(chroma, 8)));
}

#else

bool vectorsDiffer(Mv a, Mv b)
{
    return std::abs(mvX(a) - mvX(b)) >= 4 || std::abs(mvY(a) - mvY(b)) >= 4;
}

void computeStrengths(const Context& c, const MbCode& mb, bool intra, Strengths& s)
{
    const int col = c.mbX;
    if (intra) {
        std::memset(s.v, 3, 16);
        std::memset(s.h, 3, 16);
        std::memset(s.v, 4, 4);
        std::memset(s.h, 4, 4);
    } else {
        uint32_t nzBits = 0;
        for (int r = 0; r < 16; ++r) {
            nzBits |= uint32_t(mb.nz[r] != 0) << r;
        }
        const uint32_t codedH = nzBits | ((nzBits << 4) & 0xFFFF) | c.topNzBits[col];
        const uint32_t codedV = nzBits | ((nzBits << 1) & 0xEEEE);
        for (int e = 0; e < 4; ++e) {
            for (int sgm = 0; sgm < 4; ++sgm) {
                const int rv = sgm * 4 + e, rh = e * 4 + sgm;
                const bool codedLeft = e ? (codedV >> rv & 1) : (nzBits >> rv & 1) || (c.leftNzBits >> sgm & 1);
                const Mv left = e ? mb.mv[rv - 1] : c.mvLeft[sgm];
                const Mv up = e ? mb.mv[rh - 4] : c.mvTop[col * 4 + sgm];
                s.v[e * 4 + sgm] = codedLeft ? 2 : uint8_t(vectorsDiffer(mb.mv[rv], left));
                s.h[e * 4 + sgm] = (codedH >> rh & 1) ? 2 : uint8_t(vectorsDiffer(mb.mv[rh], up));
            }
        }
    }
    outerEdge(s.v, c.mbX == 0, intra || c.leftIntra);
    outerEdge(s.h, c.mbY == 0, intra || c.topIntra[col]);
    s.anyV = s.anyH = false;
    for (int i = 0; i < 16; ++i) {
        s.anyV |= s.v[i] != 0;
        s.anyH |= s.h[i] != 0;
    }
}

void fillTc0(const uint8_t* bS, const QpParams* const q[4], EdgeParams& e)
{
    const auto tc0 = [](const QpParams& p, uint8_t b) { return b >= 1 && b <= 3 ? uint8_t(p.tc0[b - 1]) : uint8_t(0); };
    for (int i = 0; i < 16; ++i) {
        e.tc0[i] = tc0(*q[i < 4 ? 0 : 1], bS[i]);
    }
    for (int i = 0; i < 4; ++i) {
        e.tcChroma[i] = tc0(*q[2], bS[i]);
        e.tcChroma[4 + i] = tc0(*q[3], bS[8 + i]);
    }
}

#endif

// The parameters of one direction's edges: the macroblock edge at the average
// of both sides' QPs, the inner ones at the macroblock's.
void edgeParams(const uint8_t* bS, int qp, int qpc, int neighbourQp, EdgeParams& e)
{
    const QpParams* const q[4] = {&kQpParams[(qp + neighbourQp + 1) >> 1], &kQpParams[qp],
                                  &kQpParams[(qpc + chromaQp(neighbourQp) + 1) >> 1], &kQpParams[qpc]};
    fillTc0(bS, q, e);
    for (int i = 0; i < 2; ++i) {
        e.alpha[i] = q[i]->alpha;
        e.beta[i] = q[i]->beta;
        e.alphaC[i] = q[2 + i]->alpha;
        e.betaC[i] = q[2 + i]->beta;
    }
}

}  // namespace

// Both directions' parameters are ready before the first filter runs: nothing
// is kept across the calls. The filters are called directly: through a
// pointer, the call alternating between the directions would mispredict.
void deblockMacroblock(Context& c, const MbCode& mb, uint8_t* const planes[3])
{
    const bool intra = mb.type == kI4x4 || mb.type == kI16x16;
    Strengths s;
    computeStrengths(c, mb, intra, s);
    if (!s.anyV && !s.anyH) {
        return;
    }
    const int qpc = chromaQp(mb.qp);
    EdgeParams v, h;
    if (s.anyV) {
        edgeParams(s.v, mb.qp, qpc, c.leftQp, v);
    }
    if (s.anyH) {
        edgeParams(s.h, mb.qp, qpc, c.topQp[c.mbX], h);
    }
    const int32_t lumaStep = c.reconStride[0], chromaStep = c.reconStride[1];
    // Both chroma planes share a step.
    if (s.anyV) {
        H264PrimFilterLumaVerticalEdges(planes[0], lumaStep, v.alpha, v.beta, v.tc0, s.v);
        H264PrimFilterChromaPairVerticalEdges(planes[1], planes[2], chromaStep, v.alphaC, v.betaC, v.tcChroma, s.v);
    }
    if (s.anyH) {
        H264PrimFilterLumaHorizontalEdges(planes[0], lumaStep, h.alpha, h.beta, h.tc0, s.h);
        H264PrimFilterChromaPairHorizontalEdges(planes[1], planes[2], chromaStep, h.alphaC, h.betaC, h.tcChroma, s.h);
    }
}

}  // namespace h264enc
