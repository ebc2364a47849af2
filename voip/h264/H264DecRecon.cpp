// Macroblock prediction and reconstruction: intra prediction (the decoder's own
// three functions), motion vector prediction, motion compensation through the
// interpolation primitives, and the residual through the transform primitives.
#include "voip/h264/H264CopyRows.h"
#include "voip/h264/H264DecInternal.h"
#include "voip/h264/H264Prim.h"
#include "voip/h264/H264SyntaxTables.h"

#include <algorithm>
#include <atomic>

namespace h264dec {

namespace {

constexpr uint32_t kAvailUp = 1;
constexpr uint32_t kAvailLeft = 2;
constexpr uint32_t kAvailUpLeft = 32;
constexpr uint32_t kAvailUpRight = 64;

inline uint8_t clip255(int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }
inline bool aligned(const void* p, uintptr_t n) { return (reinterpret_cast<uintptr_t>(p) & (n - 1)) == 0; }

// ---------------------------------------------------------------- intra prediction

using IntraFn = int32_t (*)(const uint8_t* left, const uint8_t* top, const uint8_t* topLeft,
                            uint8_t* dst, int32_t srcStep, int32_t dstStep, int32_t mode,
                            uint32_t avail);

int32_t predictIntra16x16(const uint8_t* left, const uint8_t* top, const uint8_t* topLeft,
                          uint8_t* dst, int32_t srcStep, int32_t dstStep, int32_t mode,
                          uint32_t avail)
{
    const bool up = avail & kAvailUp, lf = avail & kAvailLeft, ul = avail & kAvailUpLeft;
    if (!dst || dstStep < 16 || dstStep % 16 || srcStep % 16 || !aligned(top, 16) ||
        !aligned(dst, 16))
        return kH264PrimBadFraction;
    if ((up && !top) || (lf && !left) || (ul && !topLeft))
        return kH264PrimBadFraction;
    if (mode > 3 || mode < 0 || (mode == 0 && !up) || (mode == 1 && !lf) ||
        (mode == 3 && !(up && lf && ul)))
        return kH264PrimBadFraction;
    switch (mode) {
    case 0:
        for (int y = 0; y < 16; ++y)
            __builtin_memcpy(dst + y * dstStep, top, 16);
        break;
    case 1:
        for (int y = 0; y < 16; ++y)
            __builtin_memset(dst + y * dstStep, left[y * srcStep], 16);
        break;
    case 2: {
        int sum = 0;
        int v = 128;
        if (up)
            for (int x = 0; x < 16; ++x)
                sum += top[x];
        if (lf)
            for (int y = 0; y < 16; ++y)
                sum += left[y * srcStep];
        if (up && lf)
            v = (sum + 16) >> 5;
        else if (up || lf)
            v = (sum + 8) >> 4;
        for (int y = 0; y < 16; ++y)
            __builtin_memset(dst + y * dstStep, v, 16);
        break;
    }
    default: {
        int h = 0, v = 0;
        for (int i = 0; i < 8; ++i) {
            h += (i + 1) * (top[8 + i] - (i == 7 ? *topLeft : top[6 - i]));
            v += (i + 1) * (left[(8 + i) * srcStep] - (i == 7 ? *topLeft : left[(6 - i) * srcStep]));
        }
        const int a = 16 * (left[15 * srcStep] + top[15]);
        const int b = (5 * h + 32) >> 6;
        const int c = (5 * v + 32) >> 6;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
                dst[y * dstStep + x] = clip255((a + b * (x - 7) + c * (y - 7) + 16) >> 5);
        break;
    }
    }
    return kH264PrimOk;
}

// The DC of a 4x4 block from the sums of the four samples above and the four
// to the left, each counted only where it is available.
inline int dcOfFours(bool up, bool lf, int aboveSum, int leftSum)
{
    if (up && lf)
        return (aboveSum + leftSum + 4) >> 3;
    if (lf)
        return (leftSum + 2) >> 2;
    if (up)
        return (aboveSum + 2) >> 2;
    return 128;
}

int32_t predictIntra4x4(const uint8_t* left, const uint8_t* top, const uint8_t* topLeft,
                        uint8_t* dst, int32_t srcStep, int32_t dstStep, int32_t mode,
                        uint32_t avail)
{
    const bool up = avail & kAvailUp, lf = avail & kAvailLeft, ul = avail & kAvailUpLeft;
    const bool ur = avail & kAvailUpRight;
    if (!dst || srcStep % 4 || dstStep % 4 || dstStep < 4 || !aligned(top, 4) || !aligned(dst, 4))
        return kH264PrimBadFraction;
    if ((up && !top) || (lf && !left) || (ul && !topLeft))
        return kH264PrimBadFraction;
    if (mode < 0 || mode > 8 || ((mode == 0 || mode == 3 || mode == 7) && !up) ||
        ((mode == 1 || mode == 8) && !lf) || ((mode >= 4 && mode <= 6) && !(up && lf && ul)))
        return kH264PrimBadFraction;

    // The commonest modes, a row at a time.
    if (mode <= 2) {
        uint32_t row[4];
        if (mode == 0) {
            __builtin_memcpy(&row[0], top, 4);
            row[1] = row[2] = row[3] = row[0];
        } else if (mode == 1) {
            for (int y = 0; y < 4; ++y)
                row[y] = 0x01010101u * left[y * srcStep];
        } else {
            const int st = up ? top[0] + top[1] + top[2] + top[3] : 0;
            const int sl = lf ? left[0] + left[srcStep] + left[2 * srcStep] + left[3 * srcStep] : 0;
            row[0] = row[1] = row[2] = row[3] = 0x01010101u * uint32_t(dcOfFours(up, lf, st, sl));
        }
        for (int y = 0; y < 4; ++y)
            __builtin_memcpy(dst + y * dstStep, &row[y], 4);
        return kH264PrimOk;
    }

    // t[0] is the upper-left sample, t[1..8] the row above; l[0] the
    // upper-left, l[1..4] the column to the left.
    int t[9] = {}, l[5] = {};
    if (up) {
        for (int i = 0; i < 4; ++i)
            t[1 + i] = top[i];
        for (int i = 4; i < 8; ++i)
            t[1 + i] = ur ? top[i] : top[3];
    }
    if (lf)
        for (int i = 0; i < 4; ++i)
            l[1 + i] = left[i * srcStep];
    if (ul)
        t[0] = l[0] = *topLeft;
    // The diagonal modes' indices stay within -1..7 on every branch they are
    // read on, which the optimiser cannot follow once it unrolls the loops.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
    auto T = [&](int x) { return t[x + 1]; };  // P[x, -1], x = -1..7
#pragma GCC diagnostic pop
    auto L = [&](int y) { return l[y + 1]; };  // P[-1, y], y = -1..3
    int p[4][4];
    switch (mode) {
    case 3:
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
                p[y][x] = (x == 3 && y == 3) ? (T(6) + 3 * T(7) + 2) >> 2
                                             : (T(x + y) + 2 * T(x + y + 1) + T(x + y + 2) + 2) >> 2;
        break;
    case 4:
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) {
                if (x > y)
                    p[y][x] = (T(x - y - 2) + 2 * T(x - y - 1) + T(x - y) + 2) >> 2;
                else if (x < y)
                    p[y][x] = (L(y - x - 2) + 2 * L(y - x - 1) + L(y - x) + 2) >> 2;
                else
                    p[y][x] = (T(0) + 2 * T(-1) + L(0) + 2) >> 2;
            }
        break;
    case 5:
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) {
                const int z = 2 * x - y;
                if (z >= 0 && !(z & 1))
                    p[y][x] = (T(x - (y >> 1) - 1) + T(x - (y >> 1)) + 1) >> 1;
                else if (z >= 0)
                    p[y][x] = (T(x - (y >> 1) - 2) + 2 * T(x - (y >> 1) - 1) + T(x - (y >> 1)) + 2) >> 2;
                else if (z == -1)
                    p[y][x] = (L(0) + 2 * L(-1) + T(0) + 2) >> 2;
                else
                    p[y][x] = (L(y - 1) + 2 * L(y - 2) + L(y - 3) + 2) >> 2;
            }
        break;
    case 6:
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) {
                const int z = 2 * y - x;
                if (z >= 0 && !(z & 1))
                    p[y][x] = (L(y - (x >> 1) - 1) + L(y - (x >> 1)) + 1) >> 1;
                else if (z >= 0)
                    p[y][x] = (L(y - (x >> 1) - 2) + 2 * L(y - (x >> 1) - 1) + L(y - (x >> 1)) + 2) >> 2;
                else if (z == -1)
                    p[y][x] = (L(0) + 2 * L(-1) + T(0) + 2) >> 2;
                else
                    p[y][x] = (T(x - 1) + 2 * T(x - 2) + T(x - 3) + 2) >> 2;
            }
        break;
    case 7:
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) {
                const int i = x + (y >> 1);
                p[y][x] = (y & 1) ? (T(i) + 2 * T(i + 1) + T(i + 2) + 2) >> 2
                                  : (T(i) + T(i + 1) + 1) >> 1;
            }
        break;
    default:
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) {
                const int z = x + 2 * y;
                const int i = y + (x >> 1);
                if (z > 5)
                    p[y][x] = L(3);
                else if (z == 5)
                    p[y][x] = (L(2) + 3 * L(3) + 2) >> 2;
                else if (z & 1)
                    p[y][x] = (L(i) + 2 * L(i + 1) + L(i + 2) + 2) >> 2;
                else
                    p[y][x] = (L(i) + L(i + 1) + 1) >> 1;
            }
        break;
    }
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            dst[y * dstStep + x] = uint8_t(p[y][x]);
    return kH264PrimOk;
}

int32_t predictIntraChroma(const uint8_t* left, const uint8_t* top, const uint8_t* topLeft,
                           uint8_t* dst, int32_t srcStep, int32_t dstStep, int32_t mode,
                           uint32_t avail)
{
    const bool up = avail & kAvailUp, lf = avail & kAvailLeft, ul = avail & kAvailUpLeft;
    if (!dst || dstStep < 8 || dstStep % 8 || srcStep % 8 || !aligned(top, 8) || !aligned(dst, 8))
        return kH264PrimBadFraction;
    if ((up && !top) || (lf && !left) || (ul && !topLeft))
        return kH264PrimBadFraction;
    if (mode < 0 || mode > 3 || (mode == 2 && !up) || (mode == 1 && !lf) ||
        (mode == 3 && !(up && lf && ul)))
        return kH264PrimBadFraction;
    switch (mode) {
    case 0: {
        // The sums of each half of the row above and of the column to the
        // left, each read once; a row of the block is one 8-byte store.
        int st[2] = {}, sl[2] = {};
        for (int i = 0; i < 8; ++i) {
            if (up)
                st[i >> 2] += top[i];
            if (lf)
                sl[i >> 2] += left[i * srcStep];
        }
        for (int by = 0; by < 2; ++by) {
            uint8_t v[2];
            for (int bx = 0; bx < 2; ++bx) {
                const int t = st[bx], l = sl[by];
                int value = 128;
                if (bx == by) {  // upper-left and lower-right: both sides first
                    value = dcOfFours(up, lf, t, l);
                } else if (bx == 1) {  // upper-right prefers the row above
                    if (up)
                        value = (t + 2) >> 2;
                    else if (lf)
                        value = (l + 2) >> 2;
                } else {  // lower-left prefers the column to the left
                    if (lf)
                        value = (l + 2) >> 2;
                    else if (up)
                        value = (t + 2) >> 2;
                }
                v[bx] = uint8_t(value);
            }
            uint8_t row[8];
            __builtin_memset(row, v[0], 4);
            __builtin_memset(row + 4, v[1], 4);
            for (int y = 0; y < 4; ++y)
                __builtin_memcpy(dst + (by * 4 + y) * dstStep, row, 8);
        }
        break;
    }
    case 1:
        for (int y = 0; y < 8; ++y)
            __builtin_memset(dst + y * dstStep, left[y * srcStep], 8);
        break;
    case 2:
        for (int y = 0; y < 8; ++y)
            __builtin_memcpy(dst + y * dstStep, top, 8);
        break;
    default: {
        int h = 0, v = 0;
        for (int i = 0; i < 4; ++i) {
            h += (i + 1) * (top[4 + i] - (i == 3 ? *topLeft : top[2 - i]));
            v += (i + 1) * (left[(4 + i) * srcStep] - (i == 3 ? *topLeft : left[(2 - i) * srcStep]));
        }
        const int a = 16 * (left[7 * srcStep] + top[7]);
        const int b = (34 * h + 32) >> 6;
        const int c = (34 * v + 32) >> 6;
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                dst[y * dstStep + x] = clip255((a + b * (x - 3) + c * (y - 3) + 16) >> 5);
        break;
    }
    }
    return kH264PrimOk;
}

// Process-wide, written by every H264DecInit with the same values.
std::atomic<IntraFn> gIntra16x16{predictIntra16x16};
std::atomic<IntraFn> gIntra4x4{predictIntra4x4};
std::atomic<IntraFn> gIntraChroma{predictIntraChroma};

// ---------------------------------------------------------------- neighbours

inline bool sameSlice(const MbState* n, const MbState& cur)
{
    return n && n->sliceNum == cur.sliceNum;
}
inline bool intraAvailable(const MbState* n, const MbState& cur, bool constrainedIntra)
{
    return sameSlice(n, cur) && !(constrainedIntra && !isIntra(n->type));
}

struct Planes {
    uint8_t* y;
    uint8_t* cb;
    uint8_t* cr;
    int32_t step;
    int32_t cstep;
};

// Inlined: a call returns the record through memory, whose wide reload stalls.
[[gnu::always_inline]] inline Planes planesAt(const Instance& dec, uint8_t* picture, uint32_t mbIndex)
{
    const uint32_t w = dec.widthMbs;
    const uint32_t mbX = dec.mbs[mbIndex].x, mbY = dec.mbs[mbIndex].y;
    Planes p;
    p.step = int32_t(16 * w);
    p.cstep = int32_t(8 * w);
    const size_t lumaSize = size_t(256) * dec.picSizeMbs;
    const size_t chromaSize = size_t(64) * dec.picSizeMbs;
    p.y = picture + size_t(mbY) * 16 * p.step + mbX * 16;
    p.cb = picture + lumaSize + size_t(mbY) * 8 * p.cstep + mbX * 8;
    p.cr = p.cb + chromaSize;
    return p;
}

// ---------------------------------------------------------------- motion vectors

// Motion of the current macroblock and its neighbours on a 6 x 5 grid of 4x4
// blocks: row -1 and column -1 are the neighbours, column 4 the upper-right.
constexpr int8_t kUnavailable = -2;

struct MotionGrid {
    int8_t ref[30];
    int16_t mv[30][2];

    static int at(int row, int col) { return (row + 1) * 6 + col + 1; }

    // A neighbour's block into a cell; intra reads as picture -1 without motion.
    // Both vectors are read and one is kept by masks, without branches: the
    // neighbours' kinds follow no pattern.
    void setFrom(int cell, const MbState& n, bool intra, int blk)
    {
        const uint32_t keep = uint32_t(intra) - 1;
        ref[cell] = int8_t(n.refIdx[blk >> 2] | int8_t(~keep));
        uint32_t whole, own;
        __builtin_memcpy(&whole, n.wholeMv, 4);
        __builtin_memcpy(&own, n.mv[blk], 4);
        const uint32_t takeWhole = -uint32_t(n.type <= kP16x16);
        const uint32_t pair = ((whole & takeWhole) | (own & ~takeWhole)) & keep;
        __builtin_memcpy(mv[cell], &pair, 4);
    }

    void load(const MbState& cur, uint32_t w)
    {
        // The vectors of unavailable cells are left as they are: predictMv reads them as zero.
        __builtin_memset(ref, uint8_t(kUnavailable), sizeof ref);
        if (const MbState* up = upOf(cur, w); sameSlice(up, cur)) {
            const bool intra = isIntra(up->type);
            for (int c = 0; c < 4; ++c)
                setFrom(at(-1, c), *up, intra, kBlkAt[3][c]);
        }
        if (const MbState* left = leftOf(cur); sameSlice(left, cur)) {
            const bool intra = isIntra(left->type);
            for (int r = 0; r < 4; ++r)
                setFrom(at(r, -1), *left, intra, kBlkAt[r][3]);
        }
        if (const MbState* upLeft = upLeftOf(cur, w); sameSlice(upLeft, cur))
            setFrom(at(-1, -1), *upLeft, isIntra(upLeft->type), 15);
        if (const MbState* upRight = upRightOf(cur, w); sameSlice(upRight, cur))
            setFrom(at(-1, 4), *upRight, isIntra(upRight->type), 10);
    }

    // Only the four cells a whole-macroblock prediction reads: left, up,
    // upper-right and upper-left of block 0; the rest of the grid stays unset.
    void loadCorners(const MbState& cur, uint32_t w)
    {
        setOrClear(at(0, -1), leftOf(cur), cur, kBlkAt[0][3]);
        setOrClear(at(-1, 0), upOf(cur, w), cur, kBlkAt[3][0]);
        setOrClear(at(-1, -1), upLeftOf(cur, w), cur, 15);
        setOrClear(at(-1, 4), upRightOf(cur, w), cur, 10);
    }

    void setOrClear(int cell, const MbState* n, const MbState& cur, int blk)
    {
        if (sameSlice(n, cur))
            setFrom(cell, *n, isIntra(n->type), blk);
        else
            ref[cell] = kUnavailable;
    }

    template <int w4, int h4>
    void fill(int x4, int y4, int refIdx, uint32_t pair)
    {
        for (int r = y4; r < y4 + h4; ++r)
            for (int c = x4; c < x4 + w4; ++c) {
                const int i = at(r, c);
                ref[i] = int8_t(refIdx);
                __builtin_memcpy(mv[i], &pair, 4);
            }
    }
};

inline int median3(int a, int b, int c) { return std::max(std::min(a, b), std::min(std::max(a, b), c)); }

// Shape: 0 general, 1 upper 16x8, 2 lower 16x8, 3 left 8x16, 4 right 8x16.
// Inlined: most callers' constant positions and shapes fold its cell indices and tests.
[[gnu::always_inline]] inline void predictMv(const MotionGrid& g, int x4, int y4, int w4, int refIdx, int shape, int& mvx,
                                             int& mvy)
{
    const int a = MotionGrid::at(y4, x4 - 1);
    const int b = MotionGrid::at(y4 - 1, x4);
    int c = MotionGrid::at(y4 - 1, x4 + w4);
    if (g.ref[c] == kUnavailable)
        c = MotionGrid::at(y4 - 1, x4 - 1);
    int refA = g.ref[a], refB = g.ref[b], refC = g.ref[c];
    static constexpr int16_t kNoMotion[2] = {0, 0};
    const int16_t* mvA = refA == kUnavailable ? kNoMotion : g.mv[a];
    const int16_t* mvB = refB == kUnavailable ? kNoMotion : g.mv[b];
    const int16_t* mvC = refC == kUnavailable ? kNoMotion : g.mv[c];

    if (shape == 1 && refB == refIdx) { mvx = mvB[0]; mvy = mvB[1]; return; }
    if (shape == 2 && refA == refIdx) { mvx = mvA[0]; mvy = mvA[1]; return; }
    if (shape == 3 && refA == refIdx) { mvx = mvA[0]; mvy = mvA[1]; return; }
    if (shape == 4 && refC == refIdx) { mvx = mvC[0]; mvy = mvC[1]; return; }

    if (refB == kUnavailable && refC == kUnavailable && refA != kUnavailable) {
        mvB = mvC = mvA;
        refB = refC = refA;
    }
    const int matches = (refA == refIdx) + (refB == refIdx) + (refC == refIdx);
    if (matches == 1) {
        const int16_t* m = refA == refIdx ? mvA : refB == refIdx ? mvB : mvC;
        mvx = m[0];
        mvy = m[1];
        return;
    }
    mvx = median3(mvA[0], mvB[0], mvC[0]);
    mvy = median3(mvA[1], mvB[1], mvC[1]);
}

// ---------------------------------------------------------------- reconstruction helpers

using PredictFn = void (*)(Instance&, const uint8_t*, int, int, uint32_t, int, int, const MbTarget&);
template <int width, int height>
void predictSized(Instance& dec, const uint8_t* ref, int mvx, int mvy, uint32_t mbIndex, int x, int y,
                  const MbTarget& t);

// The reference along a macroblock's first vector, 64 samples (four
// macroblocks) to the right: neighbours mostly move alike, so the lines the
// next macroblocks read arrive before they are reached. Each macroblock asks
// for four of the sixteen luma rows and two of the eight chroma rows, in turn.
// Only for pictures of a megabyte of luma or more (1080p): smaller references
// mostly stay cached, and there the requests cost more than they save.
// Inlined: a function of prefetches alone counts as having no effect, and its
// call is dropped.
inline __attribute__((always_inline)) void prefetchReference(const Instance& dec, const uint8_t* ref, int mvx,
                                                             int mvy, uint32_t mbIndex)
{
    const int lumaW = 16 * int(dec.widthMbs), lumaH = 16 * int(dec.heightMbs);
    const int mbX = dec.mbs[mbIndex].x, mbY = dec.mbs[mbIndex].y;
    const int turn = mbX & 3;
    const int x = std::clamp(mbX * 16 + (mvx >> 2) + 64, 0, lumaW - 1);
    const int y = mbY * 16 + (mvy >> 2) + 4 * turn;
    for (int r = 0; r < 4; ++r)
        __builtin_prefetch(ref + size_t(std::clamp(y + r, 0, lumaH - 1)) * lumaW + x);
    const int chromaW = lumaW / 2;
    const uint8_t* cb = ref + size_t(256) * dec.picSizeMbs;
    const uint8_t* cr = cb + size_t(64) * dec.picSizeMbs;
    const int cx = x / 2, cy = mbY * 8 + (mvy >> 3) + 2 * turn;
    for (int r = 0; r < 2; ++r) {
        const size_t at = size_t(std::clamp(cy + r, 0, lumaH / 2 - 1)) * chromaW + cx;
        __builtin_prefetch(cb + at);
        __builtin_prefetch(cr + at);
    }
}

// One inter partition of w4 x h4 blocks: motion vector, reference, state and
// prediction. The shape is fixed per call so that the state's writes are a
// few wide stores and the predictor is called directly.
template <int w4, int h4>
bool interPartition(Instance& dec, MbState& st, MotionGrid& g, uint32_t mbIndex, int x4, int y4, uint32_t refIdx,
                    int64_t mvx, int64_t mvy, const MbTarget& t)
{
    if (mvx < -8192 || mvx > 8191 || mvy < -2048 || mvy > 2047)
        return false;
    const uint8_t* ref = dpbReference(dec.dpb, refIdx);
    if (!ref)
        return false;
    const uint8_t slot = uint8_t(dec.dpb.refList[refIdx] - dec.dpb.pictures);
    const uint32_t pair = uint32_t(uint16_t(mvx)) | uint32_t(uint16_t(mvy)) << 16;
    if (x4 == 0 && y4 == 0 && dec.picSizeMbs >= 4096)
        prefetchReference(dec, ref, int(mvx), int(mvy), mbIndex);
    if constexpr (w4 == 4 && h4 == 4) {
        // The whole macroblock: no later partition of it predicts from the grid.
        __builtin_memcpy(st.wholeMv, &pair, 4);
        __builtin_memset(st.refIdx, int8_t(refIdx), sizeof st.refIdx);
        __builtin_memset(st.refPic, slot, sizeof st.refPic);
    } else {
        g.fill<w4, h4>(x4, y4, int(refIdx), pair);
        // Blocks lie by 8x8 quarters, four to each in raster order.
        const int first = kBlkAt[y4][x4];
        auto setMvs = [&](int blk, int count) {
            for (int i = 0; i < count; ++i)
                __builtin_memcpy(st.mv[blk + i], &pair, 4);
        };
        if constexpr (w4 == 1)
            for (int r = 0; r < h4; ++r)
                setMvs(first + 2 * r, 1);
        else if constexpr (h4 == 1)
            setMvs(first, 2);
        else
            for (int qy = 0; qy < h4 / 2; ++qy)
                for (int qx = 0; qx < w4 / 2; ++qx)
                    setMvs(first + 8 * qy + 4 * qx, 4);
        for (int qy = 0; qy < (h4 + 1) / 2; ++qy)
            for (int qx = 0; qx < (w4 + 1) / 2; ++qx) {
                const int q = (first >> 2) + 2 * qy + qx;
                st.refIdx[q] = int8_t(refIdx);
                st.refPic[q] = slot;
            }
    }
    predictSized<4 * w4, 4 * h4>(dec, ref, int(mvx), int(mvy), mbIndex, 4 * x4, 4 * y4, t);
    return true;
}

// The partitions of w4 x h4 blocks of the 8x8 sub-macroblock s.
template <int w4, int h4>
bool subPartitions(Instance& dec, MbState& st, MotionGrid& g, const MbSyntax& mb, uint32_t mbIndex, int s,
                   const MbTarget& t)
{
    const int sx = (s & 1) * 2, sy = (s >> 1) * 2;
    const int refIdx = int(mb.subRefIdx[s]);
    for (int p = 0; p < 4 / (w4 * h4); ++p) {
        const int x4 = sx + p % (2 / w4) * w4, y4 = sy + p / (2 / w4) * h4;
        int px = 0, py = 0;
        predictMv(g, x4, y4, w4, refIdx, 0, px, py);
        if (!interPartition<w4, h4>(dec, st, g, mbIndex, x4, y4, mb.subRefIdx[s], int64_t(px) + mb.subMvd[s][p][0],
                                    int64_t(py) + mb.subMvd[s][p][1], t))
            return false;
    }
    return true;
}

bool predictInter(Instance& dec, MbState& st, const MbSyntax& mb, uint32_t mbIndex, const MbTarget& t)
{
    MotionGrid g;
    if (mb.type == kPSkip || mb.type == kP16x16)
        g.loadCorners(st, dec.widthMbs);
    else
        g.load(st, dec.widthMbs);
    int px = 0, py = 0;
    switch (mb.type) {
    case kPSkip: {
        const int a = MotionGrid::at(0, -1), b = MotionGrid::at(-1, 0);
        const bool zero = g.ref[a] == kUnavailable || g.ref[b] == kUnavailable ||
                          (g.ref[a] == 0 && g.mv[a][0] == 0 && g.mv[a][1] == 0) ||
                          (g.ref[b] == 0 && g.mv[b][0] == 0 && g.mv[b][1] == 0);
        if (!zero)
            predictMv(g, 0, 0, 4, 0, 0, px, py);
        return interPartition<4, 4>(dec, st, g, mbIndex, 0, 0, 0, px, py, t);
    }
    case kP16x16:
        predictMv(g, 0, 0, 4, int(mb.refIdx[0]), 0, px, py);
        return interPartition<4, 4>(dec, st, g, mbIndex, 0, 0, mb.refIdx[0], int64_t(px) + mb.mvd[0][0],
                                    int64_t(py) + mb.mvd[0][1], t);
    case kP16x8:
        for (int p = 0; p < 2; ++p) {
            predictMv(g, 0, 2 * p, 4, int(mb.refIdx[p]), 1 + p, px, py);
            if (!interPartition<4, 2>(dec, st, g, mbIndex, 0, 2 * p, mb.refIdx[p], int64_t(px) + mb.mvd[p][0],
                                      int64_t(py) + mb.mvd[p][1], t))
                return false;
        }
        return true;
    case kP8x16:
        for (int p = 0; p < 2; ++p) {
            predictMv(g, 2 * p, 0, 2, int(mb.refIdx[p]), 3 + p, px, py);
            if (!interPartition<2, 4>(dec, st, g, mbIndex, 2 * p, 0, mb.refIdx[p], int64_t(px) + mb.mvd[p][0],
                                      int64_t(py) + mb.mvd[p][1], t))
                return false;
        }
        return true;
    default:
        for (int s = 0; s < 4; ++s) {
            const uint32_t sub = mb.subType[s];
            const bool ok = sub == 0   ? subPartitions<2, 2>(dec, st, g, mb, mbIndex, s, t)
                            : sub == 1 ? subPartitions<2, 1>(dec, st, g, mb, mbIndex, s, t)
                            : sub == 2 ? subPartitions<1, 2>(dec, st, g, mb, mbIndex, s, t)
                                       : subPartitions<1, 1>(dec, st, g, mb, mbIndex, s, t);
            if (!ok)
                return false;
        }
        return true;
    }
}

// Intra macroblocks keep no vectors: neither prediction nor deblocking reads them.
void setIntraMotion(MbState& st) { __builtin_memset(st.refIdx, -1, sizeof st.refIdx); }

}  // namespace

void installIntraPredictors()
{
    gIntra16x16.store(predictIntra16x16, std::memory_order_relaxed);
    gIntra4x4.store(predictIntra4x4, std::memory_order_relaxed);
    gIntraChroma.store(predictIntraChroma, std::memory_order_relaxed);
}

// ---------------------------------------------------------------- motion compensation

// A width x height window at (x0, y0) of a plane into `dst` (row step
// kScratchStep), every coordinate clamped into the plane: the standard's edge
// rule. Per row, the part left of the plane repeats its first sample, the part
// right of it the last, the rest is a plain copy. Rows are composed whole
// (kScratchStep bytes, fills of fixed size) and a row clamped to the same
// plane row as the one before is copied from it. A window clamped only
// above or below (the commoner case) copies its rows at their fixed width.
namespace {
template <int width>
void copyClamped(const uint8_t* plane, int planeW, int planeH, int x0, int y0, int height, uint8_t* dst)
{
    const int left = std::clamp(-x0, 0, width);
    const int inside = std::clamp(planeW - std::max(x0, 0), 0, width - left);
    if (inside == width) {
        for (int r = 0; r < height; ++r, dst += kScratchStep)
            __builtin_memcpy(dst, plane + size_t(std::clamp(y0 + r, 0, planeH - 1)) * planeW + x0, width);
        return;
    }
    int previous = -1;
    for (int r = 0; r < height; ++r, dst += kScratchStep) {
        const int y = std::clamp(y0 + r, 0, planeH - 1);
        if (y == previous) {
            __builtin_memcpy(dst, dst - kScratchStep, kScratchStep);
            continue;
        }
        previous = y;
        const uint8_t* row = plane + size_t(y) * planeW;
        alignas(16) uint8_t line[2 * kScratchStep];  // width <= kScratchStep: the right fill ends inside
        __builtin_memset(line, row[0], kScratchStep);
        __builtin_memcpy(line + left, row + x0 + left, size_t(inside));
        __builtin_memset(line + left + inside, row[planeW - 1], kScratchStep);
        __builtin_memcpy(dst, line, kScratchStep);
    }
}

// A partition with a fractional vector or a window not wholly inside the
// reference; kept out of line so the whole-sample path stays lean.
template <int width, int height>
[[gnu::noinline]] void predictSizedGeneral(Instance& dec, const uint8_t* ref, int mvx, int mvy, uint32_t mbIndex, int x,
                                           int y, const MbTarget& t)
{
    const int w = int(dec.widthMbs), h = int(dec.heightMbs);
    const int lumaW = 16 * w, lumaH = 16 * h, chromaW = 8 * w, chromaH = 8 * h;
    const int mbX = dec.mbs[mbIndex].x, mbY = dec.mbs[mbIndex].y;
    uint8_t* scratch = dec.scratch;

    // Luma.
    const int ix = mbX * 16 + x + (mvx >> 2), iy = mbY * 16 + y + (mvy >> 2);
    const int fx = mvx & 3, fy = mvy & 3;
    const int x0 = ix - (fx ? 2 : 0), x1 = ix + width - 1 + (fx ? 3 : 0);
    const int y0 = iy - (fy ? 2 : 0), y1 = iy + height - 1 + (fy ? 3 : 0);
    const bool lumaInside = x0 >= 0 && y0 >= 0 && x1 < lumaW && y1 < lumaH;
    const uint8_t* src;
    int srcStep = lumaW;
    if (lumaInside) {
        src = ref + size_t(iy) * lumaW + ix;
    } else {
        copyClamped<width + 5>(ref, lumaW, lumaH, ix - 2, iy - 2, height + 5, scratch);
        src = scratch + 2 * kScratchStep + 2;
        srcStep = kScratchStep;
    }
    if (fx | fy)
        H264PrimInterpolateLumaInPlace(src, srcStep, t.y + y * t.step + x, t.step, fx, fy, H264BlockSize{width, height});
    else
        h264copy::copyWholeBlock(src, srcStep, t.y + y * t.step + x, t.step, width, height);

    // Chroma, both planes.
    const uint8_t* cb = ref + size_t(256) * dec.picSizeMbs;
    const uint8_t* cr = cb + size_t(64) * dec.picSizeMbs;
    constexpr int cw = width / 2, ch = height / 2;
    const int cx = (mbX * 16 + x) / 2 + (mvx >> 3), cy = (mbY * 16 + y) / 2 + (mvy >> 3);
    const uint32_t cfx = uint32_t(mvx & 7), cfy = uint32_t(mvy & 7);
    constexpr int areaW = (cw + 8) & ~7, areaH = ch + 1;
    const uint8_t* srcCb;
    const uint8_t* srcCr;
    int cStep = chromaW;
    // In place when the weighed columns (one past the block with a horizontal
    // fraction) and the rows the kernel reads are in the plane. Its wider reads
    // past a row's end land in the next row or, after the last plane, in the
    // picture's 64-byte tail, and only feed lanes it does not store.
    if (cx >= 0 && cy >= 0 && cx + cw + (cfx != 0) <= chromaW && cy + areaH <= chromaH) {
        srcCb = cb + size_t(cy) * chromaW + cx;
        srcCr = cr + size_t(cy) * chromaW + cx;
    } else {
        uint8_t* dstCb = scratch + 22 * kScratchStep;
        uint8_t* dstCr = dstCb + 10 * kScratchStep;
        copyClamped<areaW>(cb, chromaW, chromaH, cx, cy, areaH, dstCb);
        copyClamped<areaW>(cr, chromaW, chromaH, cx, cy, areaH, dstCr);
        srcCb = dstCb;
        srcCr = dstCr;
        cStep = kScratchStep;
    }
    const int bx = x / 2, by = y / 2;
    if (cfx | cfy) {
        H264PrimInterpolateChromaBothInPlace(srcCb, srcCr, cStep, t.cb + by * t.cstep + bx, t.cr + by * t.cstep + bx,
                                             t.cstep, cfx, cfy, H264BlockSize{cw, ch});
    } else {
        h264copy::copyWholeBlock(srcCb, cStep, t.cb + by * t.cstep + bx, t.cstep, cw, ch);
        h264copy::copyWholeBlock(srcCr, cStep, t.cr + by * t.cstep + bx, t.cstep, cw, ch);
    }
}

// One partition's prediction at a size fixed at compile time, so the copies,
// the window bounds and the kernels' sizes are constants.
template <int width, int height>
void predictSized(Instance& dec, const uint8_t* ref, int mvx, int mvy, uint32_t mbIndex, int x, int y,
                  const MbTarget& t)
{
    const int lumaW = 16 * int(dec.widthMbs);
    const int ix = dec.mbs[mbIndex].x * 16 + x + (mvx >> 2), iy = dec.mbs[mbIndex].y * 16 + y + (mvy >> 2);
    if (((mvx | mvy) & 7) != 0 || ix < 0 || iy < 0 || ix + width > lumaW || iy + height > 16 * int(dec.heightMbs))
        return predictSizedGeneral<width, height>(dec, ref, mvx, mvy, mbIndex, x, y, t);
    // Whole samples in both components (the commonest motion), inside the
    // picture: the chroma block, at half the luma coordinates, is as well.
    const int chromaW = lumaW / 2;
    const size_t lumaOffset = size_t(iy) * lumaW + ix;
    const size_t chromaOffset = size_t(256) * dec.picSizeMbs + size_t(iy / 2) * chromaW + ix / 2;
    const size_t planeSize = size_t(64) * dec.picSizeMbs;
    const int bx = x / 2, by = y / 2;
    h264copy::copyWholeBlock(ref + lumaOffset, lumaW, t.y + y * t.step + x, t.step, width, height);
    h264copy::copyWholeBlock(ref + chromaOffset, chromaW, t.cb + by * t.cstep + bx, t.cstep, width / 2, height / 2);
    h264copy::copyWholeBlock(ref + chromaOffset + planeSize, chromaW, t.cr + by * t.cstep + bx, t.cstep, width / 2,
                             height / 2);
}

// By (width / 4 - 1) * 4 + height / 4 - 1; the shapes no partition has are null.
constexpr PredictFn kPredictSized[16] = {
    predictSized<4, 4>, predictSized<4, 8>, nullptr, nullptr, predictSized<8, 4>, predictSized<8, 8>,
    nullptr,            predictSized<8, 16>, nullptr, nullptr, nullptr, nullptr, nullptr, predictSized<16, 8>,
    nullptr,            predictSized<16, 16>};

PredictFn sizedPredictor(int width, int height) { return kPredictSized[(width / 4 - 1) * 4 + height / 4 - 1]; }

// The blocks of four counts that are not 0.
inline int nonzeroBlocks(const uint8_t* counts)
{
    return int(counts[0] != 0) + int(counts[1] != 0) + int(counts[2] != 0) + int(counts[3] != 0);
}

}  // namespace

void predictInterBlock(Instance& dec, const uint8_t* ref, int mvx, int mvy, uint32_t mbIndex,
                       int x, int y, int width, int height, const MbTarget& t)
{
    sizedPredictor(width, height)(dec, ref, mvx, mvy, mbIndex, x, y, t);
}

void writeMacroblock(Instance& dec, uint32_t mbIndex, const uint8_t* buffer)
{
    const Planes p = planesAt(dec, dec.picture, mbIndex);
    H264PrimCopyBlock16x16(buffer, 16, p.y, p.step);
    H264PrimCopyBlock8x8(buffer + 256, 8, p.cb, p.cstep);
    H264PrimCopyBlock8x8(buffer + 320, 8, p.cr, p.cstep);
}

uint32_t reconstructMacroblock(Instance& dec, MbState& st, MbSyntax& mb, int32_t& qp,
                               uint32_t mbIndex, bool constrainedIntra)
{
    st.type = uint8_t(mb.type);
    ++st.decodedCount;
    const bool write = st.decodedCount == 1;
    const Planes p = planesAt(dec, dec.picture, mbIndex);
    {
        // The picture's lines a few macroblocks ahead, for writing: each
        // macroblock asks for its share, so they are in place when reached.
        const int q = dec.mbs[mbIndex].x;
        uint8_t* y = p.y + 64 + ptrdiff_t(q & 3) * 4 * p.step;
        for (int r = 0; r < 4; ++r)
            __builtin_prefetch(y + r * p.step, 1);
        __builtin_prefetch(p.cb + 64 + ptrdiff_t(q & 7) * p.cstep, 1);
        __builtin_prefetch(p.cr + 64 + ptrdiff_t(q & 7) * p.cstep, 1);
    }
    // The first decoding of a macroblock builds it in its place; one decoded
    // again (a repeated slice) is built aside and dropped.
    alignas(64) uint8_t buf[384];
    const MbTarget t = write ? MbTarget{p.y, p.cb, p.cr, p.step, p.cstep} : MbTarget::buffer(buf);

    if (mb.type == kIPcm) {
        st.qp = 0;
        for (uint8_t& c : st.counts)
            c = 16;
        setIntraMotion(st);
        if (write)
            writeMacroblock(dec, mbIndex, mb.pcm);
        return 0;
    }

    if (!isIntra(mb.type)) {
        if (!predictInter(dec, st, mb, mbIndex, t))
            return 1;
        if (mb.type == kPSkip) {
            for (uint8_t& c : st.counts)
                c = 0;
            st.qp = uint8_t(qp);
            return 0;
        }
    } else {
        setIntraMotion(st);
    }

    __builtin_memcpy(st.counts, mb.counts, sizeof st.counts);
    if (mb.qpDelta != 0) {
        qp += mb.qpDelta;
        if (qp < 0)
            qp += 52;
        else if (qp > 51)
            qp -= 52;
    }
    st.qp = uint8_t(qp);

    // The stored blocks in stream order, each transformed where it lies.
    int16_t* packed = mb.packed;
    auto nextBlock = [&](int entries) {
        int16_t* block = packed;
        packed += entries;
        return block;
    };
    alignas(16) static constexpr int16_t kNoDc[16] = {};
    const uint32_t w = dec.widthMbs;
    const MbState* up = upOf(st, w);
    const MbState* left = leftOf(st);
    const bool upAvail = intraAvailable(up, st, constrainedIntra);
    const bool leftAvail = intraAvailable(left, st, constrainedIntra);
    const bool upLeftAvail = intraAvailable(upLeftOf(st, w), st, constrainedIntra);
    const bool upRightAvail = intraAvailable(upRightOf(st, w), st, constrainedIntra);

    if (mb.type == kINxN) {
        const IntraFn fn = gIntra4x4.load(std::memory_order_relaxed);
        // The modes by position, row and column 0 those of the neighbours'
        // blocks along the macroblock: -1 unavailable, DC (2) when not Intra 4x4.
        int8_t modes[5][5];
        for (int i = 0; i < 4; ++i) {
            modes[0][1 + i] = !upAvail ? -1 : up->type == kINxN ? up->intraModes[kBlkAt[3][i]] : 2;
            modes[1 + i][0] = !leftAvail ? -1 : left->type == kINxN ? left->intraModes[kBlkAt[i][3]] : 2;
        }
        // Bit blk: whether the block's samples above, left, upper-left and
        // upper-right are available. Inside the macroblock they are, but for
        // the upper-right ones decoded later (blocks 3, 7, 11, 13, 15); those of
        // the blocks on its edges follow the neighbouring macroblocks.
        constexpr uint32_t kTopRow = 0x0033, kLeftColumn = 0x0505;
        const uint32_t upBits = upAvail ? 0xFFFF : 0xFFFF & ~kTopRow;
        const uint32_t leftBits = leftAvail ? 0xFFFF : 0xFFFF & ~kLeftColumn;
        const uint32_t upLeftBits = (0xFFFF & ~(kTopRow | kLeftColumn)) | (upLeftAvail ? 0x0001 : 0) |
                                    (upAvail ? kTopRow & ~1u : 0) | (leftAvail ? kLeftColumn & ~1u : 0);
        const uint32_t upRightBits = (0xFFFF & ~(0xA888 | kTopRow)) | (upRightAvail ? 0x0020 : 0) |
                                     (upAvail ? kTopRow & ~0x0020u : 0);
        for (int blk = 0; blk < 16; ++blk) {
            const int x4 = kBlkX[blk], y4 = kBlkY[blk], bx = 4 * x4, by = 4 * y4;
            const int a = modes[y4 + 1][x4], b = modes[y4][x4 + 1];
            const int predicted = a < 0 || b < 0 ? 2 : std::min(a, b);
            const int rem = mb.remIntraMode[blk];
            const int mode = mb.prevIntraFlag[blk] ? predicted : rem < predicted ? rem : rem + 1;
            modes[y4 + 1][x4 + 1] = int8_t(mode);
            st.intraModes[blk] = int8_t(mode);
            const bool up = (upBits >> blk) & 1, left = (leftBits >> blk) & 1;
            const bool upLeft = (upLeftBits >> blk) & 1;
            const uint32_t avail = (up ? kAvailUp : 0) | (left ? kAvailLeft : 0) | (upLeft ? kAvailUpLeft : 0) |
                                   ((upRightBits >> blk) & 1 ? kAvailUpRight : 0);
            uint8_t* blkPtr = t.y + by * t.step + bx;
            const uint8_t* top = nullptr;
            const uint8_t* lft = nullptr;
            const uint8_t* tl = nullptr;
            int32_t srcStep = t.step;
            if (up)
                top = by == 0 ? p.y - p.step + bx : blkPtr - t.step;
            if (left) {
                if (bx == 0) {
                    lft = p.y + by * p.step - 1;
                    srcStep = p.step;
                } else {
                    lft = blkPtr - 1;
                }
            }
            if (upLeft) {
                if (by == 0)
                    tl = p.y - p.step + bx - 1;
                else if (bx == 0)
                    tl = p.y + (by - 1) * p.step - 1;
                else
                    tl = blkPtr - t.step - 1;
            }
            if (fn(lft, top, tl, blkPtr, srcStep, t.step, mode, avail) != kH264PrimOk)
                return 1;
            if (mb.counts[blk])
                H264PrimAddResidual4x4(blkPtr, nextBlock(16), nullptr, blkPtr, t.step, t.step, qp, mb.counts[blk]);
        }
    } else if (isIntra(mb.type)) {
        const int16_t* dc = kNoDc;
        if (mb.counts[kCountLumaDc]) {
            int16_t* levels = nextBlock(16);
            H264PrimLumaDcInverse(levels, qp);
            dc = levels;
        }
        const uint32_t avail = (upAvail ? kAvailUp : 0) | (leftAvail ? kAvailLeft : 0) |
                               (upLeftAvail ? kAvailUpLeft : 0);
        const IntraFn fn = gIntra16x16.load(std::memory_order_relaxed);
        if (fn(leftAvail ? p.y - 1 : nullptr, upAvail ? p.y - p.step : nullptr,
               upLeftAvail ? p.y - p.step - 1 : nullptr, t.y, p.step, t.step,
               int32_t((mb.type - kI16x16First) % 4), avail) != kH264PrimOk)
            return 1;
        // By 8x8 quarters, whose DC values lie two by two in rows of four.
        for (int quarter = 0; quarter < 4; ++quarter) {
            const int qx = (quarter & 1) * 8, qy = (quarter >> 1) * 8;
            const uint8_t* counts = mb.counts + 4 * quarter;
            H264PrimAddResidualQuarterDc(t.y + qy * t.step + qx, t.step, packed, counts, dc + qy / 4 * 4 + qx / 4, 4,
                                         qp);
            packed += nonzeroBlocks(counts) * 16;
        }
    }

    if (isIntra(mb.type)) {
        const Planes cp = p;
        const uint32_t avail = (upAvail ? kAvailUp : 0) | (leftAvail ? kAvailLeft : 0) |
                               (upLeftAvail ? kAvailUpLeft : 0);
        const IntraFn fn = gIntraChroma.load(std::memory_order_relaxed);
        const int32_t mode = int32_t(mb.chromaPredMode);
        uint8_t* planes[2] = {cp.cb, cp.cr};
        uint8_t* dst[2] = {t.cb, t.cr};
        for (int c = 0; c < 2; ++c) {
            uint8_t* pl = planes[c];
            if (fn(leftAvail ? pl - 1 : nullptr, upAvail ? pl - cp.cstep : nullptr,
                   upLeftAvail ? pl - cp.cstep - 1 : nullptr, dst[c], cp.cstep, t.cstep,
                   mode, avail) != kH264PrimOk)
                return 1;
        }
    } else {
        // Most inter 8x8 quarters carry no coefficients: their four counts are tested at once.
        for (int quarter = 0; quarter < 4; ++quarter) {
            uint32_t counts;
            __builtin_memcpy(&counts, mb.counts + 4 * quarter, 4);
            if (!counts)
                continue;
            const int16_t* levels = packed;
            packed += nonzeroBlocks(mb.counts + 4 * quarter) * 16;
            H264PrimAddResidualQuarter(t.y + (quarter >> 1) * 8 * t.step + (quarter & 1) * 8, t.step, levels,
                                       mb.counts + 4 * quarter, qp);
        }
    }

    // Chroma residual.
    if (mb.cbp >> 4) {
        const int qpc = h264syntax::kChromaQp[std::clamp(qp + st.chromaQpOffset, 0, 51)];
        const int16_t* dc[2] = {kNoDc, kNoDc};
        for (int c = 0; c < 2; ++c)
            if (mb.counts[kCountCbDc + c]) {
                int16_t* levels = nextBlock(4);
                H264PrimChromaDcInverse(levels, qpc);
                dc[c] = levels;
            }
        for (int c = 0; c < 2; ++c) {
            uint8_t* plane = c ? t.cr : t.cb;
            // A component without AC levels (the commoner case) takes its four DC values in one pass.
            uint32_t acCounts;
            __builtin_memcpy(&acCounts, mb.counts + kCountCbAc + 4 * c, 4);
            if (!acCounts) {
                if (mb.counts[kCountCbDc + c])
                    H264PrimAddDc8x8(plane, t.cstep, dc[c]);
                continue;
            }
            const uint8_t* counts = mb.counts + kCountCbAc + 4 * c;
            H264PrimAddResidualQuarterDc(plane, t.cstep, packed, counts, dc[c], 2, qpc);
            packed += nonzeroBlocks(counts) * 16;
        }
    }
    return 0;
}

}  // namespace h264dec
