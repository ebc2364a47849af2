// Portable deblocking of one macroblock's luma and of one 8x8 chroma block,
// line by line. A line is a row across a vertical edge or a column across a
// horizontal one; its samples lie `across` bytes apart, q0 at the edge.
#include "voip/h264/H264PrimVariants.h"

#include <initializer_list>

namespace h264prim {

namespace {

int absDiff(int a, int b) { return a > b ? a - b : b - a; }

int clip3(int lo, int hi, int v) { return v < lo ? lo : (v > hi ? hi : v); }

uint8_t clip1(int v) { return uint8_t(clip3(0, 255, v)); }

// Both limits are compared with a strict less-than, so an alpha or beta of 0 switches filtering
// off for its edge.
struct Thresholds {
    int alpha;
    int beta;
};

bool lineQualifies(int p1, int p0, int q0, int q1, Thresholds t)
{
    return absDiff(p0, q0) < t.alpha && absDiff(p1, p0) < t.beta && absDiff(q1, q0) < t.beta;
}

// Normal luma filter: p1..q1 change, by at most tC0 for p1 and q1.
void lumaNormal(uint8_t* q, ptrdiff_t across, Thresholds t, int tc0)
{
    // All samples are read before the first write, so each formula below works on unfiltered
    // values.
    const int p2 = q[-3 * across], p1 = q[-2 * across], p0 = q[-across];
    const int q0 = q[0], q1 = q[across], q2 = q[2 * across];
    if (!lineQualifies(p1, p0, q0, q1, t))
        return;
    // Each smooth side widens the limit for p0 and q0 by one: a tc0 of 2 with both sides smooth
    // gives 4.
    const bool ap = absDiff(p2, p0) < t.beta;
    const bool aq = absDiff(q2, q0) < t.beta;
    const int tc = tc0 + ap + aq;
    // Samples 60, 62, 70, 71 for p1..q1 with tc = 4 give (32 - 11 + 4) >> 3 = 3, so the step 62 to
    // 70 becomes 65 to 67.
    const int delta = clip3(-tc, tc, (4 * (q0 - p0) + (p1 - q1) + 4) >> 3);
    q[-across] = clip1(p0 + delta);
    q[0] = clip1(q0 - delta);
    const int mid = (p0 + q0 + 1) >> 1;
    // No byte clip is needed: the full step would land on the average of p2 and mid, and the
    // limited one goes no further. A tc0 of 0 leaves p1 unchanged.
    if (ap)
        q[-2 * across] = uint8_t(p1 + clip3(-tc0, tc0, (p2 + mid - 2 * p1) >> 1));
    if (aq)
        q[across] = uint8_t(q1 + clip3(-tc0, tc0, (q2 + mid - 2 * q1) >> 1));
}

// Strong luma filter of an intra macroblock edge: p2..q2 change.
void lumaStrong(uint8_t* q, ptrdiff_t across, Thresholds t)
{
    const int p2 = q[-3 * across], p1 = q[-2 * across], p0 = q[-across];
    const int q0 = q[0], q1 = q[across], q2 = q[2 * across];
    if (!lineQualifies(p1, p0, q0, q1, t))
        return;
    // The long filters apply only to a small step across the edge: an alpha of 40 asks for less
    // than 12. Each side then chooses by itself between changing three samples and changing one.
    const bool near = absDiff(p0, q0) < (t.alpha >> 2) + 2;
    if (near && absDiff(p2, p0) < t.beta) {
        // Only this branch needs a fourth sample on the p side. The weights of each formula sum to
        // its divisor, 8, 4 and 8, so the results stay within a byte.
        const int p3 = q[-4 * across];
        q[-across] = uint8_t((p2 + 2 * p1 + 2 * p0 + 2 * q0 + q1 + 4) >> 3);
        q[-2 * across] = uint8_t((p2 + p1 + p0 + q0 + 2) >> 2);
        q[-3 * across] = uint8_t((2 * p3 + 3 * p2 + p1 + p0 + q0 + 4) >> 3);
    } else {
        q[-across] = uint8_t((2 * p1 + p0 + q1 + 2) >> 2);
    }
    if (near && absDiff(q2, q0) < t.beta) {
        const int q3 = q[3 * across];
        q[0] = uint8_t((p1 + 2 * p0 + 2 * q0 + 2 * q1 + q2 + 4) >> 3);
        q[across] = uint8_t((p0 + q0 + q1 + q2 + 2) >> 2);
        q[2 * across] = uint8_t((2 * q3 + 3 * q2 + q1 + q0 + p0 + 4) >> 3);
    } else {
        q[0] = uint8_t((2 * q1 + q0 + p1 + 2) >> 2);
    }
}

// Lines [first, first + count) of luma edge e; segment s covers lines 4s..4s+3.
void lumaLines(uint8_t* edge, ptrdiff_t along, ptrdiff_t across, int e, int first, int count,
               bool strong, const uint8_t* alpha, const uint8_t* beta, const uint8_t* tc0,
               const uint8_t* bS)
{
    // Edge 0 has its own thresholds; the three inner edges share entry 1.
    const Thresholds t{alpha[e ? 1 : 0], beta[e ? 1 : 0]};
    for (int i = first; i < first + count; ++i) {
        const int s = i / 4;
        if (bS[4 * e + s] == 0)
            continue;
        uint8_t* q = edge + along * i;
        if (strong)
            lumaStrong(q, across, t);
        else
            lumaNormal(q, across, t, tc0[4 * e + s]);
    }
}

bool allFour(const uint8_t* strengths, uint8_t value)
{
    return strengths[0] == value && strengths[1] == value && strengths[2] == value &&
           strengths[3] == value;
}

// Changes p0 and q0 alone in either mode; p1 and q1 are only read.
void chromaLine(uint8_t* q, ptrdiff_t across, Thresholds t, bool strong, int tc)
{
    const int p1 = q[-2 * across], p0 = q[-across], q0 = q[0], q1 = q[across];
    if (!lineQualifies(p1, p0, q0, q1, t))
        return;
    if (strong) {
        q[-across] = uint8_t((2 * p1 + p0 + q1 + 2) >> 2);
        q[0] = uint8_t((2 * q1 + q0 + p1 + 2) >> 2);
    } else {
        const int delta = clip3(-tc, tc, (4 * (q0 - p0) + (p1 - q1) + 4) >> 3);
        q[-across] = clip1(p0 + delta);
        q[0] = clip1(q0 - delta);
    }
}

// The outer edge (strength bytes 0-3, strong when all are 4) and the inner edge
// 4 samples in (bytes 8-11, never strong); two lines per strength.
void chromaEdges(uint8_t* block, ptrdiff_t along, ptrdiff_t across, const uint8_t* alpha,
                 const uint8_t* beta, const uint8_t* tc0, const uint8_t* bS)
{
    for (int inner = 0; inner < 2; ++inner) {
        const uint8_t* strengths = bS + 8 * inner;
        const bool strong = !inner && allFour(strengths, 4);
        const Thresholds t{alpha[inner], beta[inner]};
        for (int i = 0; i < 8; ++i) {
            const int s = i / 2;
            if (strengths[s] == 0)
                continue;
            // tc0 holds four entries per filtered edge without a gap, so the inner edge reads
            // entries 4-7 although its strengths are bytes 8-11. The added 1 lets a line with a
            // tc0 of 0 still move by one.
            chromaLine(block + along * i + across * 4 * inner, across, t, strong,
                       tc0[4 * inner + s] + 1);
        }
    }
}

int32_t chromaPair(uint8_t* cb, uint8_t* cr, ptrdiff_t along, ptrdiff_t across, const uint8_t* alpha,
                   const uint8_t* beta, const uint8_t* tc0, const uint8_t* bS)
{
    if (chromaPairArgsMissing(cb, cr, alpha, beta, tc0, bS))
        return kH264PrimNullPointer;
    // Both planes share one set of thresholds, limits and strengths.
    for (uint8_t* block : {cb, cr})
        chromaEdges(block, along, across, alpha, beta, tc0, bS);
    return kH264PrimOk;
}

}  // namespace

namespace portable {

// Edges run left to right, because an edge reads samples that the one before it may have changed.
// The two halves of eight lines share no samples and are split so that each can choose the strong
// filter for itself. Filtering edge 0 reads up to four bytes to the left of samples.
int32_t FilterLumaVerticalEdges(uint8_t* samples, int32_t step, const uint8_t* alpha,
                                const uint8_t* beta, const uint8_t* tc0, const uint8_t* bS)
{
    if (deblockArgsMissing(samples, alpha, beta, tc0, bS))
        return kH264PrimNullPointer;
    for (int half = 0; half < 2; ++half)
        for (int e = 0; e < 4; ++e) {
            const uint8_t* pair = bS + 4 * e + 2 * half;
            if (pair[0] == 0 && pair[1] == 0)
                continue;
            // A pair with only one strength of 4 goes through the normal filter on all its lines,
            // with the limits from tc0.
            const bool strong = e == 0 && pair[0] == 4 && pair[1] == 4;
            lumaLines(samples + 4 * e, step, 1, e, 8 * half, 8, strong, alpha, beta, tc0, bS);
        }
    return kH264PrimOk;
}

// Edges run top to bottom for the same reason as in the vertical case, but the strong filter is
// chosen for all sixteen columns together: one strength other than 4 on edge 0 rules it out for
// the whole edge.
int32_t FilterLumaHorizontalEdges(uint8_t* samples, int32_t step, const uint8_t* alpha,
                                  const uint8_t* beta, const uint8_t* tc0, const uint8_t* bS)
{
    if (deblockArgsMissing(samples, alpha, beta, tc0, bS))
        return kH264PrimNullPointer;
    for (int e = 0; e < 4; ++e) {
        if (allFour(bS + 4 * e, 0))
            continue;
        const bool strong = e == 0 && allFour(bS, 4);
        lumaLines(samples + rowOffset(step, 4 * e), 1, step, e, 0, 16, strong, alpha, beta, tc0,
                  bS);
    }
    return kH264PrimOk;
}

// Lines lie step bytes apart and samples across the edge 1 byte apart; the horizontal version
// swaps the two distances.
int32_t FilterChromaVerticalEdges(uint8_t* samples, int32_t step, const uint8_t* alpha,
                                  const uint8_t* beta, const uint8_t* tc0, const uint8_t* bS)
{
    if (deblockArgsMissing(samples, alpha, beta, tc0, bS))
        return kH264PrimNullPointer;
    chromaEdges(samples, step, 1, alpha, beta, tc0, bS);
    return kH264PrimOk;
}

int32_t FilterChromaHorizontalEdges(uint8_t* samples, int32_t step, const uint8_t* alpha,
                                    const uint8_t* beta, const uint8_t* tc0, const uint8_t* bS)
{
    if (deblockArgsMissing(samples, alpha, beta, tc0, bS))
        return kH264PrimNullPointer;
    chromaEdges(samples, 1, step, alpha, beta, tc0, bS);
    return kH264PrimOk;
}

int32_t FilterChromaPairVerticalEdges(uint8_t* cb, uint8_t* cr, int32_t step, const uint8_t* alpha,
                                      const uint8_t* beta, const uint8_t* tc0, const uint8_t* bS)
{
    return chromaPair(cb, cr, step, 1, alpha, beta, tc0, bS);
}

int32_t FilterChromaPairHorizontalEdges(uint8_t* cb, uint8_t* cr, int32_t step, const uint8_t* alpha,
                                        const uint8_t* beta, const uint8_t* tc0, const uint8_t* bS)
{
    return chromaPair(cb, cr, 1, step, alpha, beta, tc0, bS);
}

}  // namespace portable

}  // namespace h264prim
