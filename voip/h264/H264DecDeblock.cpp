// The deblocking pass over a finished picture: strengths, thresholds and clipping
// values per macroblock; the sample work is the filter primitives'.
#include "voip/h264/H264DecInternal.h"
#include "voip/h264/H264Prim.h"
#include "voip/h264/H264SyntaxTables.h"

#include <algorithm>
#include <array>
#include <cstdlib>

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

// Strength between block p of macroblock mp and block q of macroblock mq, both inter.
uint8_t interStrength(const MbState& mp, int p, const MbState& mq, int q)
{
    if (mp.counts[p] || mq.counts[q])
        return 2;
    return motionDiffers(mp, p, mq, q) ? 1 : 0;
}

// Whether an internal edge can separate two partitions of the macroblock.
bool movesInside(uint8_t type, bool vertical, int edge)
{
    switch (type) {
    case kPSkip:
    case kP16x16:
        return false;
    case kP16x8:
        return !vertical && edge == 2;
    case kP8x16:
        return vertical && edge == 2;
    default:
        return true;
    }
}

// bS of one direction; false when all sixteen are 0. `neighbour` is null
// when the outer edge is not filtered.
bool strengths(const MbState& cur, const MbState* neighbour, bool vertical, uint8_t bS[16])
{
    const bool intra = isIntra(cur.type);
    bool any = false;
    if (neighbour && !intra && !isIntra(neighbour->type) && cur.type <= kP16x16 &&
        neighbour->type <= kP16x16) {
        // One vector and picture on each side: the motion test holds for all four segments.
        const uint8_t moved = motionDiffers(*neighbour, 0, cur, 0) ? 1 : 0;
        for (int s = 0; s < 4; ++s) {
            const int p = vertical ? kBlkAt[s][3] : kBlkAt[3][s];
            const int q = vertical ? kBlkAt[s][0] : kBlkAt[0][s];
            const uint8_t v = neighbour->counts[p] || cur.counts[q] ? 2 : moved;
            bS[s] = v;
            any = any || v;
        }
    } else {
        for (int s = 0; s < 4; ++s) {
            uint8_t v = 0;
            if (neighbour) {
                if (intra || isIntra(neighbour->type))
                    v = 4;
                else
                    v = interStrength(*neighbour, vertical ? kBlkAt[s][3] : kBlkAt[3][s], cur,
                                      vertical ? kBlkAt[s][0] : kBlkAt[0][s]);
            }
            bS[s] = v;
            any = any || v;
        }
    }
    if (intra) {
        for (int i = 4; i < 16; ++i)
            bS[i] = 3;
        return true;
    }
    uint64_t counts[2];
    __builtin_memcpy(counts, cur.counts, 16);
    if (!(counts[0] | counts[1]) && cur.type <= kP16x16) {  // one partition, no residual
        for (int i = 4; i < 16; ++i)
            bS[i] = 0;
        return any;
    }
    for (int e = 1; e < 4; ++e) {
        const bool moves = movesInside(cur.type, vertical, e);
        for (int s = 0; s < 4; ++s) {
            const int q = vertical ? kBlkAt[s][e] : kBlkAt[e][s];
            const int p = vertical ? kBlkAt[s][e - 1] : kBlkAt[e - 1][s];
            uint8_t v;
            if (cur.counts[p] || cur.counts[q])
                v = 2;
            else if (moves)
                v = interStrength(cur, p, cur, q);
            else
                v = 0;  // both blocks in one partition: same picture and motion
            bS[4 * e + s] = v;
            any = any || v;
        }
    }
    return any;
}

struct Thresholds {
    uint8_t alpha[2], beta[2], tc0[16];
    uint8_t chromaAlpha[2], chromaBeta[2], chromaTc0[8];
};

void thresholds(const MbState& cur, const MbState* neighbour, const uint8_t bS[16], Thresholds& t)
{
    const int qp = cur.qp;
    const int nqp = neighbour ? neighbour->qp : qp;
    const int qpc = kChromaQp[clampIndex(qp + cur.chromaQpOffset)];
    const int nqpc = kChromaQp[clampIndex(nqp + cur.chromaQpOffset)];
    const int offA = cur.filterOffsetA, offB = cur.filterOffsetB;
    const int edgeQp[2] = {(qp + nqp + 1) >> 1, qp};
    const int edgeQpc[2] = {(qpc + nqpc + 1) >> 1, qpc};
    int indexA[2], indexAc[2];
    for (int i = 0; i < 2; ++i) {
        indexA[i] = clampIndex(edgeQp[i] + offA);
        t.alpha[i] = kAlpha[indexA[i]];
        t.beta[i] = kBeta[clampIndex(edgeQp[i] + offB)];
        indexAc[i] = clampIndex(edgeQpc[i] + offA);
        t.chromaAlpha[i] = kAlpha[indexAc[i]];
        t.chromaBeta[i] = kBeta[clampIndex(edgeQpc[i] + offB)];
    }
    for (int i = 0; i < 16; ++i)
        t.tc0[i] = kTc0[indexA[i < 4 ? 0 : 1]][bS[i]];
    for (int s = 0; s < 4; ++s) {
        t.chromaTc0[s] = kTc0[indexAc[0]][bS[s]];
        t.chromaTc0[4 + s] = kTc0[indexAc[1]][bS[8 + s]];
    }
}

}  // namespace

void deblockPicture(Instance& dec)
{
    const uint32_t w = dec.widthMbs;
    const int32_t step = int32_t(16 * w), cstep = int32_t(8 * w);
    uint8_t* luma = dec.picture;
    uint8_t* cb = luma + size_t(256) * dec.picSizeMbs;
    uint8_t* cr = cb + size_t(64) * dec.picSizeMbs;
    for (uint32_t mb = 0; mb < dec.picSizeMbs; ++mb) {
        const MbState& cur = dec.mbs[mb];
        if (cur.disableDeblocking == 1)
            continue;
        const bool sliceBound = cur.disableDeblocking == 2;
        const MbState* left =
            cur.left && (!sliceBound || cur.left->sliceNum == cur.sliceNum) ? cur.left : nullptr;
        const MbState* up =
            cur.up && (!sliceBound || cur.up->sliceNum == cur.sliceNum) ? cur.up : nullptr;
        uint8_t bsV[16], bsH[16];
        const bool anyV = strengths(cur, left, true, bsV);
        const bool anyH = strengths(cur, up, false, bsH);
        if (!anyV && !anyH)
            continue;
        // A direction whose sixteen strengths are all 0 leaves the samples as they are.
        const uint32_t x = cur.x, y = cur.y;
        uint8_t* l = luma + size_t(y) * 16 * step + x * 16;
        const size_t coff = size_t(y) * 8 * cstep + x * 8;
        if (anyV) {
            Thresholds tv;
            thresholds(cur, left, bsV, tv);
            H264PrimFilterLumaVerticalEdges(l, step, tv.alpha, tv.beta, tv.tc0, bsV);
            for (uint8_t* c : {cb + coff, cr + coff})
                H264PrimFilterChromaVerticalEdges(c, cstep, tv.chromaAlpha, tv.chromaBeta, tv.chromaTc0, bsV);
        }
        if (anyH) {
            Thresholds th;
            thresholds(cur, up, bsH, th);
            H264PrimFilterLumaHorizontalEdges(l, step, th.alpha, th.beta, th.tc0, bsH);
            for (uint8_t* c : {cb + coff, cr + coff})
                H264PrimFilterChromaHorizontalEdges(c, cstep, th.chromaAlpha, th.chromaBeta, th.chromaTc0,
                                                    bsH);
        }
    }
}

}  // namespace h264dec
