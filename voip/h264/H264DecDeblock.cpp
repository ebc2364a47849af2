// The deblocking pass over a finished picture: strengths, thresholds and clipping
// values per macroblock; the sample work is the filter primitives'.
#include "voip/h264/H264DecInternal.h"
#include "voip/h264/H264Prim.h"

#include <algorithm>
#include <cstdlib>

namespace h264dec {
namespace {

// Table 8-16.
constexpr uint8_t kAlpha[52] = {0,  0,  0,  0,  0,  0,  0,  0,  0,   0,   0,   0,   0,
                                0,  0,  0,  4,  4,  5,  6,  7,  8,   9,   10,  12,  13,
                                15, 17, 20, 22, 25, 28, 32, 36, 40,  45,  50,  56,  63,
                                71, 80, 90, 101, 113, 127, 144, 162, 182, 203, 226, 255, 255};
constexpr uint8_t kBeta[52] = {0, 0, 0, 0, 0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  2,  2,
                               2, 3, 3, 3, 3,  4,  4,  4,  6,  6,  7,  7,  8,  8,  9,  9,  10, 10,
                               11, 11, 12, 12, 13, 13, 14, 14, 15, 15, 16, 16, 17, 17, 18, 18};
// Table 8-17 per indexA: tC0 for bS 0 (none), 1, 2, 3 and 4 (none).
constexpr uint8_t kTc0[52][5] = {
    {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0},
    {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0},
    {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0},
    {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, {0, 0, 0, 1, 0}, {0, 0, 0, 1, 0}, {0, 0, 0, 1, 0},
    {0, 0, 0, 1, 0}, {0, 0, 1, 1, 0}, {0, 0, 1, 1, 0}, {0, 1, 1, 1, 0}, {0, 1, 1, 1, 0},
    {0, 1, 1, 1, 0}, {0, 1, 1, 1, 0}, {0, 1, 1, 2, 0}, {0, 1, 1, 2, 0}, {0, 1, 1, 2, 0},
    {0, 1, 1, 2, 0}, {0, 1, 2, 3, 0}, {0, 1, 2, 3, 0}, {0, 2, 2, 3, 0}, {0, 2, 2, 4, 0},
    {0, 2, 3, 4, 0}, {0, 2, 3, 4, 0}, {0, 3, 3, 5, 0}, {0, 3, 4, 6, 0}, {0, 3, 4, 6, 0},
    {0, 4, 5, 7, 0}, {0, 4, 5, 8, 0}, {0, 4, 6, 9, 0}, {0, 5, 7, 10, 0}, {0, 6, 8, 11, 0},
    {0, 6, 8, 13, 0}, {0, 7, 10, 14, 0}, {0, 8, 11, 16, 0}, {0, 9, 12, 18, 0},
    {0, 10, 13, 20, 0}, {0, 11, 15, 23, 0}, {0, 13, 17, 25, 0},
};

constexpr uint8_t kBlkAt[4][4] = {{0, 1, 4, 5}, {2, 3, 6, 7}, {8, 9, 12, 13}, {10, 11, 14, 15}};

inline int clampIndex(int v) { return std::clamp(v, 0, 51); }

// Strength between block p of macroblock mp and block q of macroblock mq, both inter.
uint8_t interStrength(const MbState& mp, int p, const MbState& mq, int q)
{
    if (mp.counts[p] || mq.counts[q])
        return 2;
    if (mp.refPic[p >> 2] != mq.refPic[q >> 2] || std::abs(mp.mv[p][0] - mq.mv[q][0]) >= 4 ||
        std::abs(mp.mv[p][1] - mq.mv[q][1]) >= 4)
        return 1;
    return 0;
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
        Thresholds tv, th;
        thresholds(cur, left, bsV, tv);
        thresholds(cur, up, bsH, th);
        const uint32_t x = mb % w, y = mb / w;
        uint8_t* l = luma + size_t(y) * 16 * step + x * 16;
        const size_t coff = size_t(y) * 8 * cstep + x * 8;
        H264PrimFilterLumaVerticalEdges(l, step, tv.alpha, tv.beta, tv.tc0, bsV);
        H264PrimFilterLumaHorizontalEdges(l, step, th.alpha, th.beta, th.tc0, bsH);
        for (uint8_t* c : {cb + coff, cr + coff}) {
            H264PrimFilterChromaVerticalEdges(c, cstep, tv.chromaAlpha, tv.chromaBeta, tv.chromaTc0, bsV);
            H264PrimFilterChromaHorizontalEdges(c, cstep, th.chromaAlpha, th.chromaBeta,
                                                th.chromaTc0, bsH);
        }
    }
}

}  // namespace h264dec
