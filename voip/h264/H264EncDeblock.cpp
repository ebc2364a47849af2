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

static bool vectorsDiffer(Mv a, Mv b)
{
    return std::abs(mvX(a) - mvX(b)) >= 4 || std::abs(mvY(a) - mvY(b)) >= 4;
}

// tc0 by QP and strength: 0 for strengths 0 and 4, whose filters take none.
static constexpr auto kTc0ByStrength = [] {
    std::array<std::array<uint8_t, 8>, 52> t{};
    for (int q = 0; q < 52; ++q) {
        for (int b = 1; b <= 3; ++b) {
            t[q][b] = kTc0[q][b - 1];
        }
    }
    return t;
}();

static void fillThresholds(int qpOuter, int qpInner, const uint8_t* bS, uint8_t* alpha, uint8_t* beta, uint8_t* tc0,
                           bool chroma)
{
    alpha[0] = kAlpha[qpOuter];
    alpha[1] = kAlpha[qpInner];
    beta[0] = kBeta[qpOuter];
    beta[1] = kBeta[qpInner];
    const uint8_t* outer = kTc0ByStrength[qpOuter].data();
    const uint8_t* inner = kTc0ByStrength[qpInner].data();
    if (chroma) {
        for (int sgm = 0; sgm < 4; ++sgm) {
            tc0[sgm] = outer[bS[sgm] & 7];
            tc0[4 + sgm] = inner[bS[8 + sgm] & 7];
        }
        return;
    }
    for (int i = 0; i < 4; ++i) {
        tc0[i] = outer[bS[i] & 7];
    }
    for (int i = 4; i < 16; ++i) {
        tc0[i] = inner[bS[i] & 7];
    }
}

void deblockMacroblock(Context& c, const MbCode& mb)
{
    const bool intra = mb.type == kI4x4 || mb.type == kI16x16;
    const int col = c.mbX;
    alignas(16) uint8_t bsV[16], bsH[16];
    // Bit r set: luma block r (raster) has coded levels.
    uint32_t nzBits = 0;
    bool oneVector = true;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    nzBits = ~uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(mb.nz)), zero))) &
             0xFFFF;
    const __m128i first = _mm_set1_epi32(int32_t(mb.mv[0]));
    __m128i same = _mm_set1_epi32(-1);
    for (int i = 0; i < 16; i += 4) {
        same = _mm_and_si128(same, _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(mb.mv + i)), first));
    }
    oneVector = _mm_movemask_epi8(same) == 0xFFFF;
#else
    for (int r = 0; r < 16; ++r) {
        nzBits |= uint32_t(mb.nz[r] != 0) << r;
    }
    for (int i = 1; i < 16 && oneVector; ++i) {
        oneVector = mb.mv[i] == mb.mv[0];
    }
#endif
    // Whether any edge of a direction has strength: one without is skipped.
    uint32_t anyV = 0, anyH = 0;
    // Macroblock edges (e = 0).
    for (int sgm = 0; sgm < 4; ++sgm) {
        uint8_t v, h;
        if (c.mbX == 0) {
            v = 0;
        } else if (intra || c.leftIntra) {
            v = 4;
        } else if ((nzBits >> (sgm * 4) & 1) || (c.leftNzBits >> sgm & 1)) {
            v = 2;
        } else {
            v = vectorsDiffer(mb.mv[sgm * 4], c.mvLeft[sgm]) ? 1 : 0;
        }
        if (c.mbY == 0) {
            h = 0;
        } else if (intra || c.topIntra[col]) {
            h = 4;
        } else if ((nzBits >> sgm & 1) || (c.topNzBits[col] >> sgm & 1)) {
            h = 2;
        } else {
            h = vectorsDiffer(mb.mv[sgm], c.mvTop[col * 4 + sgm]) ? 1 : 0;
        }
        bsV[sgm] = v;
        bsH[sgm] = h;
        anyV |= v;
        anyH |= h;
    }
    // Inner edges: 3 in intra macroblocks; else 2 beside a coded block, else
    // 1 where the two vectors differ, which one vector for the macroblock rules out.
    if (intra) {
        std::memset(bsV + 4, 3, 12);
        std::memset(bsH + 4, 3, 12);
        anyV = anyH = 3;
    } else {
        // Bit r: block r or its left (up) neighbour is coded.
        const uint32_t codedV = nzBits | (nzBits << 1);
        const uint32_t codedH = nzBits | (nzBits << 4);
        for (int e = 1; e < 4; ++e) {
            for (int sgm = 0; sgm < 4; ++sgm) {
                const int rv = sgm * 4 + e, rh = e * 4 + sgm;
                const uint8_t v = (codedV >> rv & 1) ? 2
                                  : oneVector        ? 0
                                                     : uint8_t(vectorsDiffer(mb.mv[rv], mb.mv[rv - 1]));
                const uint8_t h = (codedH >> rh & 1) ? 2
                                  : oneVector        ? 0
                                                     : uint8_t(vectorsDiffer(mb.mv[rh], mb.mv[rh - 4]));
                bsV[e * 4 + sgm] = v;
                bsH[e * 4 + sgm] = h;
                anyV |= v;
                anyH |= h;
            }
        }
    }
    const bool vertical = anyV != 0, horizontal = anyH != 0;
    if (!vertical && !horizontal) {
        return;
    }
    const int qp = mb.qp;
    const int qpLeft = (qp + c.leftQp + 1) >> 1;
    const int qpTop = (qp + c.topQp[col] + 1) >> 1;
    alignas(16) uint8_t alpha[2], beta[2], tc0[16];
    uint8_t* y = c.reconPlane[0] + ptrdiff_t(c.mbY) * 16 * c.reconStride[0] + c.mbX * 16;
    if (vertical) {
        fillThresholds(qpLeft, qp, bsV, alpha, beta, tc0, false);
        H264PrimFilterLumaVerticalEdges(y, c.reconStride[0], alpha, beta, tc0, bsV);
    }
    if (horizontal) {
        fillThresholds(qpTop, qp, bsH, alpha, beta, tc0, false);
        H264PrimFilterLumaHorizontalEdges(y, c.reconStride[0], alpha, beta, tc0, bsH);
    }

    const int qpc = chromaQp(qp);
    const int qpcLeft = (qpc + chromaQp(c.leftQp) + 1) >> 1;
    const int qpcTop = (qpc + chromaQp(c.topQp[col]) + 1) >> 1;
    alignas(16) uint8_t alphaV[2], betaV[2], tcV[8], alphaH[2], betaH[2], tcH[8];
    fillThresholds(qpcLeft, qpc, bsV, alphaV, betaV, tcV, true);
    fillThresholds(qpcTop, qpc, bsH, alphaH, betaH, tcH, true);
    for (int plane = 1; plane < 3; ++plane) {
        uint8_t* p = c.reconPlane[plane] + ptrdiff_t(c.mbY) * 8 * c.reconStride[plane] + c.mbX * 8;
        if (vertical) {
            H264PrimFilterChromaVerticalEdges(p, c.reconStride[plane], alphaV, betaV, tcV, bsV);
        }
        if (horizontal) {
            H264PrimFilterChromaHorizontalEdges(p, c.reconStride[plane], alphaH, betaH, tcH, bsH);
        }
    }
}

}  // namespace h264enc
