// Macroblock analysis of the encoder: motion-vector prediction, the
// predictor-based motion search with its descent and sub-sample refinement,
// partition choice, and the Intra 16x16 and Intra 4x4 decisions. Costs are SAD
// plus a rate term from QP-indexed tables; no transform is used to decide.
#include "voip/h264/H264EncInternal.h"
#include "voip/h264/H264EncTables.h"
#include "voip/h264/H264Prim.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace h264enc {

// ---- costs ----------------------------------------------------------------------

#if defined(__SSE2__)
// SAD of 16-sample rows, `a` 16-byte aligned at row step 16 (the source
// macroblock); two sums so that rows overlap. The aligned rows go second to
// each SAD, the operand that may be read from memory: given an unaligned row
// there, the compiler copies it to an aligned stack slot first.
template <int H>
static inline uint32_t sad16Rows(const uint8_t* a, const uint8_t* b, ptrdiff_t bs, int h = H)
{
    __m128i acc0 = _mm_setzero_si128(), acc1 = _mm_setzero_si128();
    // The rows by pointer steps: indexed, the unrolled rows keep multiples of bs in registers.
    for (int y = 0; y < (H ? H : h); y += 2, b += 2 * bs) {
        const __m128i a0 = _mm_load_si128(reinterpret_cast<const __m128i*>(a + y * 16));
        const __m128i a1 = _mm_load_si128(reinterpret_cast<const __m128i*>(a + y * 16 + 16));
        const __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
        const __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + bs));
        acc0 = _mm_add_epi64(acc0, _mm_sad_epu8(b0, a0));
        acc1 = _mm_add_epi64(acc1, _mm_sad_epu8(b1, a1));
    }
    const __m128i acc = _mm_add_epi64(acc0, acc1);
    return uint32_t(_mm_cvtsi128_si32(acc) + _mm_cvtsi128_si32(_mm_srli_si128(acc, 8)));
}

// The whole macroblock's height, the search's usual case, with its row count fixed.
static inline uint32_t sad16(const uint8_t* a, const uint8_t* b, ptrdiff_t bs, int h)
{
    return h == 16 ? sad16Rows<16>(a, b, bs) : sad16Rows<0>(a, b, bs, h);
}

// Four rows of four samples in one register.
static inline __m128i fourRows4(const uint8_t* p, ptrdiff_t step)
{
    int32_t r[4];
    for (int y = 0; y < 4; ++y) {
        std::memcpy(&r[y], p + y * step, 4);
    }
    return _mm_unpacklo_epi64(_mm_unpacklo_epi32(_mm_cvtsi32_si128(r[0]), _mm_cvtsi32_si128(r[1])),
                              _mm_unpacklo_epi32(_mm_cvtsi32_si128(r[2]), _mm_cvtsi32_si128(r[3])));
}
#endif

static inline uint32_t sad(const uint8_t* a, int as, const uint8_t* b, int bs, int w, int h)
{
#if defined(__SSE2__)
    if (w == 16 && as == 16) {
        return sad16(a, b, bs, h);
    }
    if (w == 4 && (h & 3) == 0) {  // the Intra 4x4 mode decision's blocks
        __m128i acc = _mm_setzero_si128();
        for (int y = 0; y < h; y += 4) {
            acc = _mm_add_epi64(acc, _mm_sad_epu8(fourRows4(a + ptrdiff_t(y) * as, as),
                                                  fourRows4(b + ptrdiff_t(y) * bs, bs)));
        }
        return uint32_t(_mm_cvtsi128_si32(acc) + _mm_cvtsi128_si32(_mm_srli_si128(acc, 8)));
    }
    if (w == 16) {
        __m128i acc = _mm_setzero_si128();
        for (int y = 0; y < h; ++y) {
            const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + y * as));
            const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + ptrdiff_t(y) * bs));
            acc = _mm_add_epi64(acc, _mm_sad_epu8(va, vb));
        }
        return uint32_t(_mm_cvtsi128_si32(acc) + _mm_cvtsi128_si32(_mm_srli_si128(acc, 8)));
    }
    if (w == 8) {
        __m128i acc = _mm_setzero_si128();
        for (int y = 0; y < h; ++y) {
            const __m128i va = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(a + y * as));
            const __m128i vb = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b + ptrdiff_t(y) * bs));
            acc = _mm_add_epi64(acc, _mm_sad_epu8(va, vb));
        }
        return uint32_t(_mm_cvtsi128_si32(acc));
    }
#endif
    uint32_t sum = 0;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            sum += uint32_t(std::abs(int(a[y * as + x]) - int(b[ptrdiff_t(y) * bs + x])));
        }
    }
    return sum;
}

// SAD of `a` against the rounded average of `b` and `c` (all 16-sample strides).
static inline uint32_t sadOfAverage(const uint8_t* a, const uint8_t* b, const uint8_t* c, int w, int h)
{
#if defined(__SSE2__)
    if (w == 16 || w == 8) {
        __m128i acc = _mm_setzero_si128();
        for (int y = 0; y < h; ++y) {
            const int o = y * 16;
            const __m128i va = w == 16 ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + o))
                                       : _mm_loadl_epi64(reinterpret_cast<const __m128i*>(a + o));
            const __m128i vb = w == 16 ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + o))
                                       : _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b + o));
            const __m128i vc = w == 16 ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + o))
                                       : _mm_loadl_epi64(reinterpret_cast<const __m128i*>(c + o));
            acc = _mm_add_epi64(acc, _mm_sad_epu8(va, _mm_avg_epu8(vb, vc)));
        }
        return uint32_t(_mm_cvtsi128_si32(acc) + _mm_cvtsi128_si32(_mm_srli_si128(acc, 8)));
    }
#endif
    uint32_t sum = 0;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const int o = y * 16 + x;
            sum += uint32_t(std::abs(int(a[o]) - ((int(b[o]) + int(c[o]) + 1) >> 1)));
        }
    }
    return sum;
}

// The rounded average of `b` and `c` into `out` (all 16-sample strides); a
// block averaged with itself is copied.
static void averageBlocks(const uint8_t* b, const uint8_t* c, int w, int h, uint8_t* __restrict out)
{
#if defined(__SSE2__)
    if (w == 16) {
        for (int o = 0; o < h * 16; o += 16) {
            const __m128i vb = _mm_load_si128(reinterpret_cast<const __m128i*>(b + o));
            const __m128i vc = _mm_load_si128(reinterpret_cast<const __m128i*>(c + o));
            _mm_store_si128(reinterpret_cast<__m128i*>(out + o), _mm_avg_epu8(vb, vc));
        }
        return;
    }
#endif
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const int o = y * 16 + x;
            out[o] = uint8_t((b[o] + c[o] + 1) >> 1);
        }
    }
}

static int lambdaIndex(int qp)
{
    return std::clamp(qp, kMinQp, 51) - kMinQp;
}

// The vector cost with the QP's lambda already looked up.
static inline int mvCostWith(int lambda, Mv v, Mv pred)
{
    const int lx = seLength(mvX(v) - mvX(pred));
    const int ly = seLength(mvY(v) - mvY(pred));
    return ((lx + ly) * lambda) >> 4;
}

int mvCost(Mv v, Mv pred, int qp)
{
    return mvCostWith(kLambdaMv[lambdaIndex(qp)], v, pred);
}

int partitionHint(const uint32_t sad8[4])
{
    const int tl = int(sad8[0]), tr = int(sad8[1]), bl = int(sad8[2]), br = int(sad8[3]);
    const int s = tl + tr + bl + br;
    const int v = (tl + tr) - (bl + br);
    const int h = (tl + bl) - (tr + br);
    const int f = std::abs(v) - std::abs(h);
    const int d = std::abs(br - tl) - std::abs(bl - tr);
    int enable = 0;
    if (f > (s >> 4)) {
        enable |= 1;  // 16x8
    }
    if (f < -(s >> 4)) {
        enable |= 2;  // 8x16
    }
    if (d > (s >> 3) && std::abs(f) <= (s >> 4)) {
        enable |= 4;  // 8x8
    }
    return enable;
}

// ---- neighbours and vector prediction ------------------------------------------------

uint32_t neighbourFlags(int32_t n, int32_t first, int32_t x, int32_t cols)
{
    uint32_t flags = 0;
    if (n >= first + cols) {
        flags |= kTop;
    }
    if (n != first && x > 0) {
        flags |= kLeft;
    }
    if (n > first + cols && x > 0) {
        flags |= kTopLeft;
    }
    if (n >= first + cols - 1 && x != cols - 1) {
        flags |= kTopRight;
    }
    return flags;
}

// The cache holds the vectors of the 4x4 blocks around and inside the
// macroblock: 6 columns (-1..4) by 5 rows (-1..3).
static constexpr int cacheIndex(int bx, int by) { return (by + 1) * 6 + bx + 1; }

void buildMvCache(const Context& c, uint32_t flags, Mv* cache)
{
    for (int i = 0; i < 30; ++i) {
        cache[i] = kMvUnavailable;
    }
    const int col = c.mbX;
    if (flags & kTop) {
        for (int bx = 0; bx < 4; ++bx) {
            cache[cacheIndex(bx, -1)] = c.mvTop[col * 4 + bx];
        }
    }
    if (flags & kTopRight) {
        cache[cacheIndex(4, -1)] = c.mvTop[(col + 1) * 4];
    }
    if (flags & kTopLeft) {
        cache[cacheIndex(-1, -1)] = c.mvTopLeft;
    }
    if (flags & kLeft) {
        for (int by = 0; by < 4; ++by) {
            cache[cacheIndex(-1, by)] = c.mvLeft[by];
        }
    }
}

static int median3(int a, int b, int c)
{
    return std::max(std::min(a, b), std::min(std::max(a, b), c));
}

static int vx(Mv v) { return hasVector(v) ? mvX(v) : 0; }
static int vy(Mv v) { return hasVector(v) ? mvY(v) : 0; }

// `part` selects the directional rules: 0 none, 1 16x8, 2 8x16. Inlined where
// the shape is fixed, which folds away the rules and the cache positions.
[[gnu::always_inline]] static inline Mv predictMvOf(const Mv* cache, int part, int partWidth, int partHeight,
                                                   int blockX, int blockY)
{
    const Mv a = cache[cacheIndex(blockX - 1, blockY)];
    const Mv b = cache[cacheIndex(blockX, blockY - 1)];
    Mv cc = cache[cacheIndex(blockX + partWidth, blockY - 1)];
    if (cc == kMvUnavailable) {
        cc = cache[cacheIndex(blockX - 1, blockY - 1)];
    }
    if (part == 1) {
        if (blockY == 0 && hasVector(b)) {
            return b;
        }
        if (blockY != 0 && hasVector(a)) {
            return a;
        }
    } else if (part == 2) {
        if (blockX == 0 && hasVector(a)) {
            return a;
        }
        if (blockX != 0 && hasVector(cc)) {
            return cc;
        }
    }
    (void)partHeight;
    if (b == kMvUnavailable && cc == kMvUnavailable && a != kMvUnavailable) {
        return makeMv(vx(a), vy(a));
    }
    const int matches = int(hasVector(a)) + int(hasVector(b)) + int(hasVector(cc));
    if (matches == 1) {
        const Mv only = hasVector(a) ? a : hasVector(b) ? b : cc;
        return only;
    }
    return makeMv(median3(vx(a), vx(b), vx(cc)), median3(vy(a), vy(b), vy(cc)));
}

Mv predictMv(const Mv* cache, int part, int partWidth, int partHeight, int blockX, int blockY)
{
    return predictMvOf(cache, part, partWidth, partHeight, blockX, blockY);
}

// Whether P_Skip takes the zero vector rather than the 16x16 prediction.
static bool skipIsZero(const Mv* cache, uint32_t flags)
{
    if (!(flags & kTop) || !(flags & kLeft)) {
        return true;
    }
    const Mv a = cache[cacheIndex(-1, 0)];
    const Mv b = cache[cacheIndex(0, -1)];
    return (hasVector(a) && a == 0) || (hasVector(b) && b == 0);
}

Mv skipVector(const Mv* cache, uint32_t flags)
{
    return skipIsZero(cache, flags) ? 0 : predictMv(cache, 0, 4, 4, 0, 0);
}

// ---- motion search ------------------------------------------------------------------

namespace {

struct Box {
    int minX, minY, maxX, maxY;  // vectors, quarter samples
    bool contains(int x, int y) const { return x >= minX && x <= maxX && y >= minY && y <= maxY; }
};

// One partition's search state.
struct Search {
    Context& c;
    Scratch& s;
    int px, py;        // partition position in the picture, samples
    int w, h;
    Mv pred;           // vector predictor
    const uint8_t* src;
    int qp;
    int lambda = kLambdaMv[lambdaIndex(qp)];
    // The partition's own position in the reference, and the whole-sample
    // offsets from it at which the block lies inside the padded picture.
    ptrdiff_t stride = c.lumaStride;
    const uint8_t* origin = c.reference.plane[0] + ptrdiff_t(py) * stride + px;
    int minX = -16 - px, minY = -16 - py, maxX = c.paddedWidth + 16 - w - px, maxY = c.paddedHeight + 16 - h - py;

    // SAD of the whole-sample vector (x, y) read straight from the reference.
    uint32_t sadWhole(int x, int y)
    {
        const int ix = x >> 2, iy = y >> 2;
        if (ix >= minX && iy >= minY && ix <= maxX && iy <= maxY) {
            const uint8_t* ref = origin + ptrdiff_t(iy) * stride + ix;
#if defined(__SSE2__)
            if (w == 16 && h == 16) {
                return sad16Rows<16>(src, ref, stride);
            }
#endif
            return sadOtherShape(ref);
        }
        return sadOutside(x, y);
    }
    // The smaller partitions' shapes, out of line like the border case: the
    // 16x16 search's SAD above then needs no registers saved.
    [[gnu::noinline]] uint32_t sadOtherShape(const uint8_t* ref)
    {
#if defined(__SSE2__)
        if (w == 16) {
            return sad16(src, ref, stride, h);
        }
#endif
        return sad(src, 16, ref, int(stride), w, h);
    }
    // Vectors reaching past the padded picture, rare.
    [[gnu::noinline, gnu::cold]] uint32_t sadOutside(int x, int y)
    {
        predictLuma(c, s, px, py, makeMv(x, y), w, h, s.cand, 16);
        return sad(src, 16, s.cand, 16, w, h);
    }
    uint32_t costWhole(int x, int y) { return sadWhole(x, y) + uint32_t(mvCostWith(lambda, makeMv(x, y), pred)); }
};

constexpr uint32_t kUnexamined = UINT32_MAX;
constexpr int kDirX[4] = {4, -4, 0, 0};
constexpr int kDirY[4] = {0, 0, 4, -4};

}  // namespace

// Whole-sample descent from (x, y) inside `box`, then the sub-sample
// refinement; returns the vector, its cost in *cost. When the refinement ran
// and `predOut` is given, the prediction of the vector is left there (row step
// 16) and *predReady set: the refinement has built it already.
static Mv searchPartition(Search& sr, const Box& box, int x, int y, uint32_t cost, bool subSample, const Context& c,
                          uint32_t* outCost, uint8_t* predOut = nullptr, bool* predReady = nullptr)
{
    // The centre's vector bits per axis: a step along one axis changes only
    // that axis's share, the one each neighbour works out.
    const int predX = mvX(sr.pred), predY = mvY(sr.pred);
    int columnBits = seLength(x - predX), rowBits = seLength(y - predY);
    const auto costAt = [&sr](int nx, int ny, int bitsX, int bitsY) {
        return sr.sadWhole(nx, ny) + uint32_t(((bitsX + bitsY) * sr.lambda) >> 4);
    };
    uint32_t around[4];
    for (;;) {
        for (uint32_t& a : around) {
            a = kUnexamined;
        }
        int dir = 0;
        int tried = 0;
        while (tried < 4) {
            const int d = (dir + tried) & 3;
            const int nx = x + kDirX[d], ny = y + kDirY[d];
            if (around[d] == kUnexamined && box.contains(nx, ny)) {
                const bool across = d < 2;
                const int stepBits = seLength(across ? nx - predX : ny - predY);
                around[d] = costAt(nx, ny, across ? stepBits : columnBits, across ? rowBits : stepBits);
                if (around[d] < cost) {
                    const uint32_t old = cost;
                    x = nx;
                    y = ny;
                    cost = around[d];
                    (across ? columnBits : rowBits) = stepBits;
                    for (uint32_t& a : around) {
                        a = kUnexamined;
                    }
                    around[d ^ 1] = old;  // the previous centre lies the other way
                    dir = d;
                    tried = 0;
                    continue;
                }
            }
            ++tried;
        }
        const int hx = around[1] < around[0] ? 1 : 0;
        const int vy = around[3] < around[2] ? 3 : 2;
        const int dx = x + kDirX[hx], dy = y + kDirY[vy];
        if (around[hx] == kUnexamined || around[vy] == kUnexamined || !box.contains(dx, dy)) {
            break;
        }
        const int diagX = seLength(dx - predX), diagY = seLength(dy - predY);
        const uint32_t diag = costAt(dx, dy, diagX, diagY);
        if (diag >= cost) {
            break;
        }
        x = dx;
        y = dy;
        cost = diag;
        columnBits = diagX;
        rowBits = diagY;
    }

    const int ax = sr.px * 4 + x, ay = sr.py * 4 + y;
    // At or below the quiet bound every 4x4 block of the residual quantises to
    // nothing: a sub-sample vector could only trim an error no level codes.
    subSample = subSample && cost > uint32_t(interLumaQuant(c).quietSad);
    if (subSample && ax >= c.innerMinX && ax <= c.innerMaxX && ay >= c.innerMinY && ay <= c.innerMaxY) {
        const int sx = around[1] < around[0] ? -1 : 1;
        const int sy = around[3] < around[2] ? -1 : 1;
        const uint32_t bestX = std::min(around[0], around[1]);
        const uint32_t bestY = std::min(around[2], around[3]);
        int sdx, sdy, pdx, pdy;
        if (bestX < bestY) {
            sdx = sx, sdy = 0, pdx = 0, pdy = sy;
        } else {
            sdx = 0, sdy = sy, pdx = sx, pdy = 0;
        }
        static constexpr int kSteps[7][2] = {{0, 2}, {0, 1}, {2, 0}, {1, 0}, {1, 1}, {2, 2}, {1, 2}};  // (P, S)
        const int bx = x, by = y;
        // Every step lies in one quadrant of (bx, by): its predictions are the
        // whole-sample block G, the half-sample blocks of that quadrant (b across,
        // h down, j between) and the rounded averages of two of them, exactly as
        // the interpolation builds each quarter sample. So four interpolations
        // serve all seven steps.
        const int hx = sdx + pdx, vy = sdy + pdy;
        alignas(16) uint8_t blocks[4][256];
        uint8_t *g = blocks[0], *b = blocks[1], *v = blocks[2], *j = blocks[3];
        const int ix = sr.px + (bx >> 2), iy = sr.py + (by >> 2);
        uint32_t distortions[3][3] = {};
        // A step's distance across is S when the second direction runs across, else P.
        const bool acrossFirst = sdx != 0;
        bool together = false;
        if (sr.w >= 8 && ix - 3 >= -16 && iy - 3 >= -16 && ix + 18 < c.paddedWidth + 16 &&
            iy + sr.h + 2 < c.paddedHeight + 16) {
            // All four from one pass over the reference (8 wide blocks take the
            // left half of the 16 wide ones: every sample depends only on its
            // own neighbours); 16 wide, the seven distortions come with them.
            const uint8_t* ref = c.reference.plane[0] + ptrdiff_t(iy) * c.lumaStride + ix;
            together = sr.w == 16;
            if (together) {
                uint32_t sads[7];
                H264PrimLumaHalfSampleSads16(ref, c.lumaStride, g, sr.h, hx < 0, vy < 0, sr.src, acrossFirst, sads);
                distortions[2][0] = sads[0];
                distortions[0][2] = sads[1];
                distortions[2][2] = sads[2];
                distortions[1][0] = sads[3];
                distortions[0][1] = sads[4];
                distortions[1][1] = sads[5];
                (acrossFirst ? distortions[2][1] : distortions[1][2]) = sads[6];
            } else {
                H264PrimLumaHalfSamples16(ref, c.lumaStride, g, sr.h, hx < 0, vy < 0);
            }
        } else {
            predictLuma(sr.c, sr.s, sr.px, sr.py, makeMv(bx, by), sr.w, sr.h, g, 16);
            predictLuma(sr.c, sr.s, sr.px, sr.py, makeMv(bx + 2 * hx, by), sr.w, sr.h, b, 16);
            predictLuma(sr.c, sr.s, sr.px, sr.py, makeMv(bx, by + 2 * vy), sr.w, sr.h, v, 16);
            predictLuma(sr.c, sr.s, sr.px, sr.py, makeMv(bx + 2 * hx, by + 2 * vy), sr.w, sr.h, j, 16);
        }
        // Indexed by the step's distance across and down: the two blocks averaged
        // (G 0, b 1, h 2, j 3), as indices so that no table of pointers is built.
        static constexpr uint8_t kPairs[3][3][2] = {{{0, 0}, {0, 2}, {2, 2}},   // across 0
                                                    {{0, 1}, {1, 2}, {2, 3}},   // across 1
                                                    {{1, 1}, {1, 3}, {3, 3}}};  // across 2
        if (!together) {
            for (const auto& st : kSteps) {
                const int across = st[acrossFirst ? 1 : 0], down = st[acrossFirst ? 0 : 1];
                const uint8_t* first = blocks[kPairs[across][down][0]];
                const uint8_t* second = blocks[kPairs[across][down][1]];
                distortions[across][down] = first == second ? sad(sr.src, 16, first, 16, sr.w, sr.h)
                                                            : sadOfAverage(sr.src, first, second, sr.w, sr.h);
            }
        }
        // The steps take three columns and three rows: their vector bits once each.
        int bitsAcross[3], bitsDown[3];
        for (int k = 0; k < 3; ++k) {
            bitsAcross[k] = seLength(bx + k * hx - mvX(sr.pred));
            bitsDown[k] = seLength(by + k * vy - mvY(sr.pred));
        }
        // The first step of least cost below the whole-sample one, chosen without
        // branches: which step wins is as unpredictable as the picture.
        int bestAcross = 0, bestDown = 0;
        for (const auto& st : kSteps) {
            const int across = st[acrossFirst ? 1 : 0], down = st[acrossFirst ? 0 : 1];
            const uint32_t cst =
                distortions[across][down] + uint32_t(((bitsAcross[across] + bitsDown[down]) * sr.lambda) >> 4);
            const bool better = cst < cost;
            cost = better ? cst : cost;
            bestAcross = better ? across : bestAcross;
            bestDown = better ? down : bestDown;
        }
        x = bx + bestAcross * hx;
        y = by + bestDown * vy;
        if (predOut) {
            const uint8_t(&chosen)[2] = kPairs[bestAcross][bestDown];
            averageBlocks(blocks[chosen[0]], blocks[chosen[1]], sr.w, sr.h, predOut);
            *predReady = true;
        }
    }
    *outCost = cost;
    return makeMv(x, y);
}

// ---- intra prediction ---------------------------------------------------------------------

static const uint8_t* topRow(const Context& c, int plane)
{
    return c.topSamples + c.mbX * 32 + (plane == 0 ? 0 : plane == 1 ? 16 : 24);
}

static const uint8_t* leftColumn(const Context& c, int plane)
{
    return c.leftSamples + (plane == 0 ? 0 : plane == 1 ? 16 : 24);
}

// Vertical prediction of an n x n block (row step n).
static void predictFromTop(const uint8_t* top, int n, uint8_t* dst)
{
    for (int y = 0; y < n; ++y) {
        std::memcpy(dst + y * n, top, size_t(n));
    }
}

// The plane prediction of a 16x16 block from its top row, left column and
// corner: its steps across and down and its top-left value, all scaled by 32
// with the rounding included.
struct Plane16 {
    int b, cv, first;
};

#if defined(__SSE2__)
// Sum over i of (i + 1) * (e[8 + i] - e[6 - i]), e[-1] being the corner `q`
// (in the low dword), as 16-bit lanes weighted by pmaddwd.
static inline __m128i planeGradient(const uint8_t* e, __m128i q)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i samples = _mm_loadu_si128(reinterpret_cast<const __m128i*>(e));
    const __m128i far = _mm_unpackhi_epi8(samples, zero);
    const __m128i near = _mm_unpacklo_epi8(_mm_or_si128(_mm_slli_si128(samples, 1), q), zero);  // q, e0..e6
    const __m128i reversed =
        _mm_shuffle_epi32(_mm_shufflehi_epi16(_mm_shufflelo_epi16(near, 0x1B), 0x1B), 0x4E);  // e6..e0, q
    return _mm_madd_epi16(_mm_sub_epi16(far, reversed), _mm_setr_epi16(1, 2, 3, 4, 5, 6, 7, 8));
}
#endif

static Plane16 plane16(const uint8_t* top, const uint8_t* left, int corner)
{
#if defined(__SSE2__)
    const __m128i q = _mm_cvtsi32_si128(corner);
    const __m128i across = planeGradient(top, q), down = planeGradient(left, q);
    // The four partial sums of each side by side, then folded.
    __m128i sums = _mm_add_epi32(_mm_unpacklo_epi32(across, down), _mm_unpackhi_epi32(across, down));
    sums = _mm_add_epi32(sums, _mm_srli_si128(sums, 8));
    const int h = _mm_cvtsi128_si32(sums), v = _mm_cvtsi128_si32(_mm_srli_si128(sums, 4));
#else
    int h = 0, v = 0;
    for (int i = 0; i < 8; ++i) {
        h += (i + 1) * (top[8 + i] - (i == 7 ? corner : top[6 - i]));
        v += (i + 1) * (left[8 + i] - (i == 7 ? corner : left[6 - i]));
    }
#endif
    const int b = (5 * h + 32) >> 6, cv = (5 * v + 32) >> 6;
    return {b, cv, 16 * (left[15] + top[15]) - 7 * cv - 7 * b + 16};
}

#if defined(__SSE2__)
// The plane's rows from the top down. Every sum stays within 16 bits (at most
// 8160 + 15 * 717 in size), and packing with unsigned saturation is the clip to 0..255.
class PlaneRows {
public:
    explicit PlaneRows(const Plane16& p)
    {
        const __m128i step = _mm_set1_epi16(int16_t(p.b));
        lo_ = _mm_add_epi16(_mm_set1_epi16(int16_t(p.first)),
                            _mm_mullo_epi16(step, _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7)));
        hi_ = _mm_add_epi16(lo_, _mm_slli_epi16(step, 3));
        down_ = _mm_set1_epi16(int16_t(p.cv));
    }
    // The current row; the next call gives the one below.
    __m128i next()
    {
        const __m128i row = _mm_packus_epi16(_mm_srai_epi16(lo_, 5), _mm_srai_epi16(hi_, 5));
        lo_ = _mm_add_epi16(lo_, down_);
        hi_ = _mm_add_epi16(hi_, down_);
        return row;
    }

private:
    __m128i lo_, hi_, down_;
};
#endif

static void predictPlane16(const uint8_t* top, const uint8_t* left, int corner, uint8_t* dst)
{
    const Plane16 p = plane16(top, left, corner);
#if defined(__SSE2__)
    PlaneRows rows(p);
    for (int y = 0; y < 16; ++y) {
        _mm_store_si128(reinterpret_cast<__m128i*>(dst + y * 16), rows.next());
    }
#else
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            dst[y * 16 + x] = uint8_t(std::clamp((p.first + p.cv * y + p.b * x) >> 5, 0, 255));
        }
    }
#endif
}

// The Intra 16x16 DC value from the available top and left samples.
static int dc16(const Context& c, uint32_t flags)
{
    const uint8_t* top = topRow(c, 0);
    const uint8_t* left = leftColumn(c, 0);
    const bool haveTop = flags & kTop, haveLeft = flags & kLeft;
    if (!haveTop && !haveLeft) {
        return 128;
    }
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    __m128i sum = zero;
    if (haveTop) {
        sum = _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(top)), zero);
    }
    if (haveLeft) {
        sum = _mm_add_epi64(sum, _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(left)), zero));
    }
    const int total = _mm_cvtsi128_si32(sum) + _mm_cvtsi128_si32(_mm_srli_si128(sum, 8));
#else
    int total = 0;
    for (int i = 0; i < 16; ++i) {
        total += (haveTop ? top[i] : 0) + (haveLeft ? left[i] : 0);
    }
#endif
    const int shift = haveTop && haveLeft ? 5 : 4;
    return (total + (1 << (shift - 1))) >> shift;
}

#if defined(__SSE2__)
// Rows 4q..4q+3 of the horizontal prediction from the left column, each row's
// sample spread over a register: byte pairs, then quads, then one dword each.
template <int q>
static inline void leftRows4(__m128i left, __m128i rows[4])
{
    const __m128i pairs = q < 2 ? _mm_unpacklo_epi8(left, left) : _mm_unpackhi_epi8(left, left);
    const __m128i quads = (q & 1) ? _mm_unpackhi_epi16(pairs, pairs) : _mm_unpacklo_epi16(pairs, pairs);
    rows[0] = _mm_shuffle_epi32(quads, 0x00);
    rows[1] = _mm_shuffle_epi32(quads, 0x55);
    rows[2] = _mm_shuffle_epi32(quads, 0xAA);
    rows[3] = _mm_shuffle_epi32(quads, 0xFF);
}
#endif

void intraPredict16(const Context& c, uint32_t flags, int mode, uint8_t* dst)
{
    const uint8_t* top = topRow(c, 0);
    const uint8_t* left = leftColumn(c, 0);
    if (mode == 3) {
        predictPlane16(top, left, c.topLeftSample[0], dst);
        return;
    }
#if defined(__SSE2__)
    if (mode == 1) {
        const __m128i l = _mm_loadu_si128(reinterpret_cast<const __m128i*>(left));
        __m128i rows[16];
        leftRows4<0>(l, rows);
        leftRows4<1>(l, rows + 4);
        leftRows4<2>(l, rows + 8);
        leftRows4<3>(l, rows + 12);
        for (int y = 0; y < 16; ++y) {
            _mm_store_si128(reinterpret_cast<__m128i*>(dst + y * 16), rows[y]);
        }
        return;
    }
    const __m128i row = mode == 0 ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(top))
                                  : _mm_set1_epi8(char(dc16(c, flags)));
    for (int y = 0; y < 16; ++y) {
        _mm_store_si128(reinterpret_cast<__m128i*>(dst + y * 16), row);
    }
#else
    if (mode == 0) {
        predictFromTop(top, 16, dst);
    } else if (mode == 1) {
        for (int y = 0; y < 16; ++y) {
            std::memset(dst + y * 16, left[y], 16);
        }
    } else {
        std::memset(dst, dc16(c, flags), 256);
    }
#endif
}

void intraPredictChroma(const Context& c, uint32_t flags, int chromaMode, uint8_t* dstU, uint8_t* dstV)
{
    constexpr uint64_t kSpread = 0x0101010101010101ull;
    for (int plane = 1; plane < 3; ++plane) {
        uint8_t* dst = plane == 1 ? dstU : dstV;
        const uint8_t* top = topRow(c, plane);
        const uint8_t* left = leftColumn(c, plane);
        if (chromaMode == 2) {
            predictFromTop(top, 8, dst);
            continue;
        }
        if (chromaMode == 1) {
            for (int y = 0; y < 8; ++y) {
                const uint64_t row = left[y] * kSpread;
                std::memcpy(dst + y * 8, &row, 8);
            }
            continue;
        }
        // DC of each 4x4 block: the corner blocks from both edges, the others
        // from the edge beside them, or the other edge without it.
        const bool haveTop = flags & kTop, haveLeft = flags & kLeft;
        int st[2], sl[2];
        for (int h = 0; h < 2; ++h) {
            st[h] = top[4 * h] + top[4 * h + 1] + top[4 * h + 2] + top[4 * h + 3];
            sl[h] = left[4 * h] + left[4 * h + 1] + left[4 * h + 2] + left[4 * h + 3];
        }
        const auto both = [&](int t, int l) {
            return haveTop && haveLeft ? (t + l + 4) >> 3 : haveLeft ? (l + 2) >> 2 : haveTop ? (t + 2) >> 2 : 128;
        };
        const auto one = [&](bool haveFirst, int first, bool haveSecond, int second) {
            return haveFirst ? (first + 2) >> 2 : haveSecond ? (second + 2) >> 2 : 128;
        };
        const uint64_t upper = uint64_t(both(st[0], sl[0])) * 0x01010101u |
                               uint64_t(one(haveTop, st[1], haveLeft, sl[0])) * 0x01010101u << 32;
        const uint64_t lower = uint64_t(one(haveLeft, sl[1], haveTop, st[0])) * 0x01010101u |
                               uint64_t(both(st[1], sl[1])) * 0x01010101u << 32;
        for (int y = 0; y < 4; ++y) {
            std::memcpy(dst + y * 8, &upper, 8);
            std::memcpy(dst + (y + 4) * 8, &lower, 8);
        }
    }
}

// SADs of a 16x16 source block (row step 16) against the vertical,
// horizontal and DC predictions, none of them built. Modes the neighbours do
// not allow get sums of no meaning.
static void intra16FlatSads(const Context& c, const uint8_t* src, uint32_t flags, uint32_t sads[3])
{
    H264PrimIntra16Sads(src, topRow(c, 0), leftColumn(c, 0), uint8_t(dc16(c, flags)), sads);
}

// SAD of a 16x16 source block (row step 16) against the plane prediction
// where only a sum below `bound` matters: a partial sum of at least `bound`
// is returned once a quarter's rows reach it.
static uint32_t planeSadBelow16(const Context& c, const uint8_t* src, uint32_t bound)
{
    const uint8_t* top = topRow(c, 0);
    const uint8_t* left = leftColumn(c, 0);
#if defined(__SSE2__)
    PlaneRows rows(plane16(top, left, c.topLeftSample[0]));
    __m128i acc = _mm_setzero_si128();
    uint32_t sum = 0;
    for (int y = 0; y < 16; y += 4) {
        for (int k = 0; k < 4; ++k) {
            const __m128i row = _mm_load_si128(reinterpret_cast<const __m128i*>(src + (y + k) * 16));
            acc = _mm_add_epi64(acc, _mm_sad_epu8(row, rows.next()));
        }
        sum = uint32_t(_mm_cvtsi128_si32(_mm_add_epi64(acc, _mm_srli_si128(acc, 8))));
        if (sum >= bound) {
            break;
        }
    }
    return sum;
#else
    (void)bound;
    alignas(16) uint8_t trial[256];
    predictPlane16(top, left, c.topLeftSample[0], trial);
    return sad(src, 16, trial, 16, 16, 16);
#endif
}

// Intra 16x16 by trial: every mode the neighbours allow, cost SAD plus the
// mode bits (a guess from the source's gradients missed the plane mode and
// many edges). Returns the winner's cost; its prediction is built only if it
// is chosen. The plane mode, tried last, stops once it cannot win.
static int intra16Decide(const Context& c, const uint8_t* src, uint32_t flags, int lambdaMode, int* mode)
{
    const auto bitsCost = [&](int m) { return ((2 * (31 - __builtin_clz(uint32_t(m + 2))) + 1) * lambdaMode) >> 4; };
    uint32_t sads[3];
    intra16FlatSads(c, src, flags, sads);
    int best = INT_MAX;
    for (int m = 0; m < 3; ++m) {
        const bool possible = m == 2 || (m == 0 && (flags & kTop)) || (m == 1 && (flags & kLeft));
        const int cost = int(sads[m]) + bitsCost(m);
        if (possible && cost < best) {
            best = cost;
            *mode = m;
        }
    }
    const int planeBits = bitsCost(3);
    if ((flags & (kTop | kLeft | kTopLeft)) == (kTop | kLeft | kTopLeft) && best > planeBits) {
        const int cost = int(planeSadBelow16(c, src, uint32_t(best - planeBits))) + planeBits;
        if (cost < best) {
            best = cost;
            *mode = 3;
        }
    }
    return best;
}

// Intra 4x4 prediction of one block from its neighbours: top[0..7] (4..7 the
// top-right, already replaced when missing), left[0..3], corner.
template <int mode>
static void intra4x4PredictMode(const uint8_t* t, const uint8_t* l, int q, bool haveTop, bool haveLeft, uint8_t* dst)
{
    if constexpr (mode <= 2) {
        // Vertical, horizontal, DC: a word a row, the DC summed once.
        const int st = t[0] + t[1] + t[2] + t[3], sl = l[0] + l[1] + l[2] + l[3];
        const int dc = haveTop && haveLeft ? (st + sl + 4) >> 3 : haveLeft ? (sl + 2) >> 2 : haveTop ? (st + 2) >> 2 : 128;
        uint32_t row = uint32_t(dc) * 0x01010101u;
        for (int y = 0; y < 4; ++y) {
            if constexpr (mode == 0) {
                std::memcpy(&row, t, 4);
            } else if constexpr (mode == 1) {
                row = l[y] * 0x01010101u;
            }
            std::memcpy(dst + y * 16, &row, 4);
        }
        return;
    }
    const auto P = [&](int x, int y) -> int {
        if (x < 0 && y < 0) {
            return q;
        }
        return y < 0 ? t[x] : l[y];
    };
    // Unrolled, every position and branch is a constant: the diagonal modes
    // then take a third of the instructions. A row is stored as one word: the
    // SAD reads it back at once, which byte stores would stall.
#pragma GCC unroll 4
    for (int y = 0; y < 4; ++y) {
        uint32_t row = 0;
#pragma GCC unroll 4
        for (int x = 0; x < 4; ++x) {
            int v = 128;
            switch (mode) {
            case 3:
                v = x == 3 && y == 3 ? (t[6] + 3 * t[7] + 2) >> 2 : (t[x + y] + 2 * t[x + y + 1] + t[x + y + 2] + 2) >> 2;
                break;
            case 4:
                if (x > y) {
                    v = (P(x - y - 2, -1) + 2 * P(x - y - 1, -1) + P(x - y, -1) + 2) >> 2;
                } else if (x < y) {
                    v = (P(-1, y - x - 2) + 2 * P(-1, y - x - 1) + P(-1, y - x) + 2) >> 2;
                } else {
                    v = (P(0, -1) + 2 * q + P(-1, 0) + 2) >> 2;
                }
                break;
            case 5: {
                const int z = 2 * x - y;
                if (z >= 0 && !(z & 1)) {
                    v = (P(x - (y >> 1) - 1, -1) + P(x - (y >> 1), -1) + 1) >> 1;
                } else if (z > 0) {
                    v = (P(x - (y >> 1) - 2, -1) + 2 * P(x - (y >> 1) - 1, -1) + P(x - (y >> 1), -1) + 2) >> 2;
                } else if (z == -1) {
                    v = (P(-1, 0) + 2 * q + P(0, -1) + 2) >> 2;
                } else {
                    v = (P(-1, y - 1) + 2 * P(-1, y - 2) + P(-1, y - 3) + 2) >> 2;
                }
                break;
            }
            case 6: {
                const int z = 2 * y - x;
                if (z >= 0 && !(z & 1)) {
                    v = (P(-1, y - (x >> 1) - 1) + P(-1, y - (x >> 1)) + 1) >> 1;
                } else if (z > 0) {
                    v = (P(-1, y - (x >> 1) - 2) + 2 * P(-1, y - (x >> 1) - 1) + P(-1, y - (x >> 1)) + 2) >> 2;
                } else if (z == -1) {
                    v = (P(-1, 0) + 2 * q + P(0, -1) + 2) >> 2;
                } else {
                    v = (P(x - 1, -1) + 2 * P(x - 2, -1) + P(x - 3, -1) + 2) >> 2;
                }
                break;
            }
            case 7:
                if (!(y & 1)) {
                    v = (t[x + (y >> 1)] + t[x + (y >> 1) + 1] + 1) >> 1;
                } else {
                    v = (t[x + (y >> 1)] + 2 * t[x + (y >> 1) + 1] + t[x + (y >> 1) + 2] + 2) >> 2;
                }
                break;
            case 8: {
                const int z = x + 2 * y;
                if (z < 5 && !(z & 1)) {
                    v = (l[y + (x >> 1)] + l[y + (x >> 1) + 1] + 1) >> 1;
                } else if (z < 5) {
                    v = (l[y + (x >> 1)] + 2 * l[y + (x >> 1) + 1] + l[y + (x >> 1) + 2] + 2) >> 2;
                } else if (z == 5) {
                    v = (l[2] + 3 * l[3] + 2) >> 2;
                } else {
                    v = l[3];
                }
                break;
            }
            }
            row |= uint32_t(v) << (8 * x);
        }
        std::memcpy(dst + y * 16, &row, 4);
    }
}

// One instance per mode, so that no sample goes through the choice of mode.
static void intra4x4Predict(int mode, const uint8_t* t, const uint8_t* l, int q, bool haveTop, bool haveLeft,
                            uint8_t* dst)
{
    using Predict = void (*)(const uint8_t*, const uint8_t*, int, bool, bool, uint8_t*);
    static constexpr Predict kModes[9] = {intra4x4PredictMode<0>, intra4x4PredictMode<1>, intra4x4PredictMode<2>,
                                          intra4x4PredictMode<3>, intra4x4PredictMode<4>, intra4x4PredictMode<5>,
                                          intra4x4PredictMode<6>, intra4x4PredictMode<7>, intra4x4PredictMode<8>};
    kModes[mode](t, l, q, haveTop, haveLeft, dst);
}

// Whether the block at raster (bx, by) inside a macroblock has its top-right
// neighbour decoded before it (blocks of the top row ask the macroblocks above).
static bool innerTopRightAvailable(int bx, int by)
{
    if (bx == 3) {
        return false;
    }
    return !((bx == 1 && by == 1) || (bx == 1 && by == 3));
}

// Chooses and codes the Intra 4x4 modes of a macroblock; returns the total cost
// (INT_MAX when it cannot beat `best`). Levels go to s.i4Code, samples to s.i4Recon.
static int intra4x4Decide(Context& c, Scratch& s, uint32_t flags, int best)
{
    MbCode& code = s.i4Code;
    const int li = lambdaIndex(decisionQp(c));
    int total = kIntra4x4Base[li];
    const int bias = (kLambdaMode[li] * 3) >> 4;
    const int threshold = intra4x4ResidualThreshold(decisionQp(c));
    const int col = c.mbX;
    const uint8_t* topMb = c.topSamples + col * 32;
    alignas(16) uint8_t pred[64];
    code.cbpLuma = 0;
    for (int r = 0; r < 16; ++r) {
        const int bx = r & 3, by = r >> 2;
        const bool haveTop = by > 0 || (flags & kTop);
        const bool haveLeft = bx > 0 || (flags & kLeft);
        bool haveCorner;
        int corner = 128;
        if (bx > 0 && by > 0) {
            haveCorner = true;
            corner = s.i4Recon[(by * 4 - 1) * 16 + bx * 4 - 1];
        } else if (bx == 0 && by == 0) {
            haveCorner = flags & kTopLeft;
            corner = c.topLeftSample[0];
        } else if (bx == 0) {
            haveCorner = flags & kLeft;
            corner = c.leftSamples[by * 4 - 1];
        } else {
            haveCorner = flags & kTop;
            corner = topMb[bx * 4 - 1];
        }
        uint8_t t[8] = {128, 128, 128, 128, 128, 128, 128, 128};
        uint8_t l[4] = {128, 128, 128, 128};
        if (haveTop) {
            const uint8_t* src = by ? s.i4Recon + (by * 4 - 1) * 16 + bx * 4 : topMb + bx * 4;
            std::memcpy(t, src, 4);
            bool haveTopRight;
            const uint8_t* tr = nullptr;
            if (by == 0) {
                if (bx < 3) {
                    haveTopRight = true;
                    tr = topMb + bx * 4 + 4;
                } else {
                    haveTopRight = flags & kTopRight;
                    tr = c.topSamples + (col + 1) * 32;
                }
            } else {
                haveTopRight = innerTopRightAvailable(bx, by);
                tr = s.i4Recon + (by * 4 - 1) * 16 + bx * 4 + 4;
            }
            if (haveTopRight) {
                std::memcpy(t + 4, tr, 4);
            } else {
                std::memset(t + 4, t[3], 4);
            }
        }
        if (haveLeft) {
            for (int i = 0; i < 4; ++i) {
                l[i] = bx ? s.i4Recon[(by * 4 + i) * 16 + bx * 4 - 1] : c.leftSamples[by * 4 + i];
            }
        }
        // Predicted mode from the left and upper blocks.
        const int modeA = bx ? code.i4Mode[r - 1] : (flags & kLeft) ? c.i4Left[by] : 0xFF;
        const int modeB = by ? code.i4Mode[r - 4] : (flags & kTop) ? c.i4Top[col * 4 + bx] : 0xFF;
        const int predMode = modeA == 0xFF || modeB == 0xFF ? 2 : std::min(modeA, modeB);
        code.i4Pred[r] = uint8_t(predMode);

        int bestMode = -1, bestCost = INT_MAX;
        const uint8_t* src = s.src + by * 4 * 16 + bx * 4;
        // Each mode at its own call, so that its predictor inlines rather than
        // being chosen through a table, in a fixed order (ties keep the first).
        const auto tryMode = [&](auto m) __attribute__((always_inline)) {
            constexpr int mode = decltype(m)::value;
            constexpr bool needsTop = mode == 0 || mode == 3 || mode == 7;
            constexpr bool needsLeft = mode == 1 || mode == 8;
            constexpr bool needsAll = mode == 4 || mode == 5 || mode == 6;
            if ((needsTop && !haveTop) || (needsLeft && !haveLeft) || (needsAll && !(haveTop && haveLeft && haveCorner))) {
                return;
            }
            intra4x4PredictMode<mode>(t, l, corner, haveTop, haveLeft, pred);
            const int cost = int(sad(src, 16, pred, 16, 4, 4)) + (mode == predMode ? 0 : bias);
            if (cost < bestCost) {
                bestCost = cost;
                bestMode = mode;
            }
        };
        [&]<int... Modes>(std::integer_sequence<int, Modes...>) {
            (tryMode(std::integral_constant<int, Modes>{}), ...);
        }(std::integer_sequence<int, 2, 0, 3, 7, 1, 8, 4, 6, 5>{});
        code.i4Mode[r] = uint8_t(bestMode);
        intra4x4Predict(bestMode, t, l, corner, haveTop, haveLeft, pred);
        total += bestCost;
        uint8_t* dst = s.i4Recon + by * 4 * 16 + bx * 4;
        if (bestCost > threshold) {
            code.nz[r] = uint8_t(codeIntra4x4Block(c, src, pred, code.luma[r], dst, 16));
        } else {
            code.nz[r] = 0;
            std::memset(code.luma[r], 0, sizeof code.luma[r]);
            for (int y = 0; y < 4; ++y) {
                std::memcpy(dst + y * 16, pred + y * 16, 4);
            }
        }
        if (code.nz[r]) {
            code.cbpLuma |= 1 << ((by >> 1) * 2 + (bx >> 1));
        }
        if (total >= best) {
            return INT_MAX;
        }
    }
    return total;
}

// ---- the macroblock decision ------------------------------------------------------------------

static bool inInner(const Context& c, int ax, int ay)
{
    return ax >= c.innerMinX && ax <= c.innerMaxX && ay >= c.innerMinY && ay <= c.innerMaxY;
}

static void sad8x8Parts(const uint8_t* src, const uint8_t* ref, int refStride, uint32_t out[4])
{
#if defined(__SSE2__)
    // Whole rows: the two halves of a row's difference sum are the left and
    // right quadrants. `src` is the aligned source macroblock, second to each
    // SAD as in sad16Rows.
    for (int half = 0; half < 2; ++half) {
        __m128i acc = _mm_setzero_si128();
        for (int y = 8 * half; y < 8 * half + 8; ++y) {
            const __m128i a = _mm_load_si128(reinterpret_cast<const __m128i*>(src + y * 16));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ref + ptrdiff_t(y) * refStride));
            acc = _mm_add_epi64(acc, _mm_sad_epu8(b, a));
        }
        out[2 * half] = uint32_t(_mm_cvtsi128_si32(acc));
        out[2 * half + 1] = uint32_t(_mm_cvtsi128_si32(_mm_srli_si128(acc, 8)));
    }
#else
    for (int i = 0; i < 4; ++i) {
        const int ox = (i & 1) * 8, oy = (i >> 1) * 8;
        out[i] = sad(src + oy * 16 + ox, 16, ref + ptrdiff_t(oy) * refStride + ox, refStride, 8, 8);
    }
#endif
}

static void interChroma(Context& c, Scratch& s, const MbCode& mb)
{
    const int x0 = c.mbX * 16, y0 = c.mbY * 16;
    if (mb.type == kP16x16 || mb.type == kPSkip) {
        predictChromaBoth(c, s, x0, y0, mb.mv[0], s.pred + 256);
        return;
    }
    for (int plane = 1; plane < 3; ++plane) {
        uint8_t* dst = s.pred + 256 + (plane - 1) * 64;
        if (mb.type == kP16x8) {
            predictChroma(c, s, plane, x0, y0, mb.mv[0], 8, 4, dst, 8);
            predictChroma(c, s, plane, x0, y0 + 8, mb.mv[8], 8, 4, dst + 32, 8);
        } else if (mb.type == kP8x16) {
            predictChroma(c, s, plane, x0, y0, mb.mv[0], 4, 8, dst, 8);
            predictChroma(c, s, plane, x0 + 8, y0, mb.mv[2], 4, 8, dst + 4, 8);
        } else {
            for (int i = 0; i < 4; ++i) {
                const int ox = (i & 1) * 8, oy = (i >> 1) * 8;
                predictChroma(c, s, plane, x0 + ox, y0 + oy, mb.mv[(oy / 4) * 4 + ox / 4], 4, 4,
                              dst + (oy / 2) * 8 + ox / 2, 8);
            }
        }
    }
}

static void fillVectors(MbCode& mb, Mv v)
{
    for (Mv& m : mb.mv) {
        m = v;
    }
}

void updateMotionEstimates(Context& c, Mv m)
{
    const int x = mvX(m), y = mvY(m);
    const int64_t mm = int64_t(x) * x + int64_t(y) * y;
    const int64_t e1 = int64_t(c.e1x) * c.e1x + int64_t(c.e1y) * c.e1y;
    const int64_t e2 = int64_t(c.e2x) * c.e2x + int64_t(c.e2y) * c.e2y;
    const bool moveE1 = mm < e2, moveE2 = mm >= e1;
    if (moveE1) {
        c.e1x = (x + 63 * c.e1x + 32) >> 6;
        c.e1y = (y + 63 * c.e1y + 32) >> 6;
    }
    if (moveE2) {
        c.e2x = (x + 63 * c.e2x + 32) >> 6;
        c.e2y = (y + 63 * c.e2y + 32) >> 6;
    }
}

// The inter search's results so far: the least partitioning cost, and the
// 16x16 search's vector and whether its prediction waits in s.best.
struct InterBest {
    uint32_t& cost;
    Mv& vector16;
    bool& ready16;
};

// Searches each partition of one partitioning; the macroblock takes its vectors
// when their total cost beats the best so far. The type is fixed at compile
// time: the 16x16 search, the only one at most speed levels, then carries none
// of the other shapes' set-up.
template <int Type>
static void searchPartitioning(Context& c, Scratch& s, MbCode& mb, const Mv* cache, Mv pred16, Mv start,
                               uint32_t startCost, const InterBest& best)
{
    static constexpr int kPartW[4] = {4, 4, 2, 2}, kPartH[4] = {4, 2, 4, 2}, kModeBits[4] = {1, 4, 4, 12};
    constexpr bool whole = Type == kP16x16;
    constexpr int pw = kPartW[Type], ph = kPartH[Type];
    constexpr int parts = whole ? 1 : Type == kP8x8 ? 4 : 2;
    const int qp = decisionQp(c);
    const int x0 = c.mbX * 16, y0 = c.mbY * 16;
    Mv trial[30];
    if constexpr (!whole) {
        std::memcpy(trial, cache, sizeof trial);
    }
    uint32_t total = uint32_t((kLambdaMode[lambdaIndex(qp)] * kModeBits[Type]) >> 4);
    Mv diffs[4];
    Mv v = 0;
    for (int p = 0; p < parts; ++p) {
        const int bx = Type == kP8x16 ? p * 2 : Type == kP8x8 ? (p & 1) * 2 : 0;
        const int by = Type == kP16x8 ? p * 2 : Type == kP8x8 ? (p >> 1) * 2 : 0;
        const Mv pmv = whole ? pred16 : predictMv(trial, Type == kP16x8 ? 1 : Type == kP8x16 ? 2 : 0, pw, ph, bx, by);
        Search ps{c, s, x0 + bx * 4, y0 + by * 4, pw * 4, ph * 4, pmv, s.src + by * 64 + bx * 4, qp};
        const int ax = (x0 + bx * 4) * 4, ay = (y0 + by * 4) * 4;
        // Whole-sample vectors keep the partition inside the outer window
        // and within 63 samples vertically.
        const Box box{c.outerMinX - ax, std::max(c.outerMinY - ay, -252), c.outerMaxX - ax,
                      std::min(c.outerMaxY - ay, 252)};
        int sx, sy;
        if constexpr (whole) {
            sx = mvX(start), sy = mvY(start);
        } else {
            sx = (mvX(pmv) + 1) & ~3;
            sy = (mvY(pmv) + 1) & ~3;
        }
        sx = std::clamp(sx, box.minX, box.maxX);
        sy = std::clamp(sy, box.minY, box.maxY);
        uint32_t cost = whole && sx == mvX(start) && sy == mvY(start) ? startCost : ps.costWhole(sx, sy);
        const Box around{std::max(box.minX, sx - 128), std::max(box.minY, sy - 128), std::min(box.maxX, sx + 128),
                         std::min(box.maxY, sy + 128)};
        // Above level 0 the partitions stay on whole samples: their sub-sample
        // steps cost more than they gain there.
        const bool subSample = c.frame.speedLevel < 9 && (whole || c.frame.speedLevel == 0);
        v = searchPartition(ps, around, sx, sy, cost, subSample, c, &cost, whole ? s.best : nullptr,
                            whole ? &best.ready16 : nullptr);
        if constexpr (whole) {
            best.vector16 = v;
        }
        total += cost;
        diffs[p] = makeMv(mvX(v) - mvX(pmv), mvY(v) - mvY(pmv));
        if constexpr (!whole) {
            for (int yy = 0; yy < ph; ++yy) {
                for (int xx = 0; xx < pw; ++xx) {
                    trial[cacheIndex(bx + xx, by + yy)] = v;
                }
            }
        }
    }
    if (total < best.cost) {
        best.cost = total;
        mb.type = Type;
        if constexpr (whole) {
            fillVectors(mb, v);
        } else {
            for (int by = 0; by < 4; ++by) {
                for (int bx = 0; bx < 4; ++bx) {
                    mb.mv[by * 4 + bx] = trial[cacheIndex(bx, by)];
                }
            }
        }
        for (int p = 0; p < parts; ++p) {
            mb.mvd[p] = diffs[p];
        }
    }
}

// A start the neighbours' vectors do not explain well: try points 4, 8 and 16
// samples away in eight directions. The descent from the candidates alone
// misses motion faster than the neighbours', as of objects that enter or turn.
// A point must be clearly better (by an eighth): in noisy camera pictures
// slightly lower SADs far away only buy vector bits.
static void widenStart(const Context& c, const uint8_t* src, Mv pred, int lambda, Mv& start, uint32_t& startCost)
{
    const uint32_t margin = startCost >> 3;
    const int x0 = c.mbX * 64 + mvX(start), y0 = c.mbY * 64 + mvY(start);
    const int centreX = mvX(start), centreY = mvY(start);
    const uint8_t* plane = c.reference.plane[0];
    const ptrdiff_t stride = c.lumaStride;
    // The points depend on the first start alone: the three rings' SADs come
    // in one batch, which keeps the source in registers. Inside the inner
    // window the block lies in the padded picture: no border case. The start
    // is a whole-sample vector, and so is every point.
    static constexpr int kX[8] = {1, -1, 0, 0, 1, -1, 1, -1}, kY[8] = {0, 0, 1, -1, 1, -1, -1, 1};
    const uint8_t* refs[24];
    uint32_t bits[24];
    Mv points[24];
    int count = 0;
    for (int r = 16; r <= 64; r *= 2) {
        // A ring's points share three columns and three rows (offsets -r, 0, r):
        // whether each lies in the inner window, and its vector bits, once.
        bool columnIn[3], rowIn[3];
        int columnBits[3], rowBits[3], column[3];
        const uint8_t* rowStart[3];
        for (int k = 0; k < 3; ++k) {
            const int o = (k - 1) * r;
            columnIn[k] = x0 + o >= c.innerMinX && x0 + o <= c.innerMaxX;
            rowIn[k] = y0 + o >= c.innerMinY && y0 + o <= c.innerMaxY;
            columnBits[k] = seLength(centreX + o - mvX(pred));
            rowBits[k] = seLength(centreY + o - mvY(pred));
            column[k] = (x0 + o) >> 2;
            rowStart[k] = plane + ptrdiff_t((y0 + o) >> 2) * stride;
        }
        for (int d = 0; d < 8; ++d) {
            const int i = kX[d] + 1, j = kY[d] + 1;
            refs[count] = rowStart[j] + column[i];
            points[count] = makeMv(centreX + kX[d] * r, centreY + kY[d] * r);
            bits[count] = uint32_t(((columnBits[i] + rowBits[j]) * lambda) >> 4);
            count += columnIn[i] && rowIn[j];
        }
    }
    uint32_t sads[24];
    H264PrimSads16x16(src, refs, int32_t(stride), count, sads);
    for (int k = 0; k < count; ++k) {
        const uint32_t cost = bits[k] + sads[k];
        const bool better = cost + margin < startCost;
        start = better ? points[k] : start;
        startCost = better ? cost : startCost;
    }
}

// Above level 0 the partitions are tried only on pictures where many macroblocks
// leave one quadrant's residual at 8x another's after their 16x16 search:
// objects with hard edges moving over a background, as in graphics. Camera and
// noise rarely get there, so they keep the 16x16 search alone. The shares are
// running averages, updated when the next picture's first search runs.
static bool edgeMotionPicture(Context& c)
{
    if (c.pictureCount != c.sharesAveragedAt) {
        const auto average = [&](int32_t& share, int32_t& count) {
            share = (3 * share + count * 256 / c.mbCount + 2) / 4;
            count = 0;
        };
        average(c.edgeMotionShare, c.edgeMotionCount);
        average(c.partitionTrialShare, c.partitionTrialCount);
        c.sharesAveragedAt = c.pictureCount;
    }
    return c.edgeMotionShare >= 36;
}

// The partitionings worth a search above level 0 (partitionHint's bits): on
// edge-motion pictures, where the 16x16 vector found leaves a costly residual
// whose quadrants differ by 4x. Only the shape the final vector's quadrants
// suggest; the candidates' hints would cost camera pictures searches that
// rarely win. Where a quarter of the macroblocks qualify (soft shapes moving
// everywhere) the trials would add a tenth to the picture's time for a gain
// no larger than on sparse edges, so they stop there. The edge share is
// sampled on every fourth macroblock (staggered), so that pictures it keeps
// off pay one quadrant SAD per four searches.
static int partitionsWorthTrying(Context& c, const Scratch& s, uint32_t cost16, bool ready16)
{
    const bool sampled = ((c.mbIndex + c.pictureCount) & 3) == 0;
    const bool costly = edgeMotionPicture(c) && cost16 >= 16 * uint32_t(interLumaQuant(c).quietSad);
    if (!ready16 || !(sampled || costly)) {
        return 0;
    }
    uint32_t parts[4];
    sad8x8Parts(s.src, s.best, 16, parts);
    const uint32_t lo = std::min(std::min(parts[0], parts[1]), std::min(parts[2], parts[3]));
    const uint32_t hi = std::max(std::max(parts[0], parts[1]), std::max(parts[2], parts[3]));
    c.edgeMotionCount += sampled && hi >= 8 * lo ? 4 : 0;
    if (!costly || hi < 4 * lo) {
        return 0;
    }
    ++c.partitionTrialCount;
    return c.partitionTrialShare < 64 ? partitionHint(parts) : 0;
}

// The candidates' best start, the wide start where it is called for, then the
// partitionings' searches; the least cost goes to `ib`.
static void searchInter(Context& c, Scratch& s, MbCode& mb, const Mv* cache, Mv pred16, Mv skip, bool skipInInner,
                        uint32_t skipSad, const InterBest& ib)
{
    const int qp = decisionQp(c);
    const int li = lambdaIndex(qp);
    const int speed = c.frame.speedLevel;
    const int x0 = c.mbX * 16, y0 = c.mbY * 16;
    const uint32_t skipThreshold = kSkipThreshold[li];
    // Candidate start points, rounded to whole samples, duplicates dropped.
    // The duplicate test compares every slot at once, so that it needs no branch.
    alignas(16) Mv cand[12] = {};
    int count = 0;
    const auto add = [&](int x, int y) {
        const Mv v = makeMv((x + 1) & ~3, (y + 1) & ~3);
#if defined(__SSE2__)
        const __m128i vv = _mm_set1_epi32(int32_t(v));
        const auto equal = [&](int i) {
            return _mm_movemask_ps(_mm_castsi128_ps(
                _mm_cmpeq_epi32(_mm_load_si128(reinterpret_cast<const __m128i*>(cand + i)), vv)));
        };
        const bool seen = ((equal(0) | equal(4) << 4 | equal(8) << 8) & ((1 << count) - 1)) != 0;
#else
        bool seen = false;
        for (int i = 0; i < 12; ++i) {
            seen |= (i < count) & (cand[i] == v);
        }
#endif
        cand[count] = v;
        count += !seen;
    };
    if (skipInInner) {
        add(mvX(skip), mvY(skip));
    }
    add(mvX(pred16), mvY(pred16));
    for (const Mv n : {cache[cacheIndex(-1, 0)], cache[cacheIndex(0, -1)], cache[cacheIndex(4, -1)]}) {
        if (hasVector(n)) {
            add(mvX(n), mvY(n));
        }
    }
    if (c.mbX == 0) {
        add(32, 0);
    }
    if (c.mbY == 0) {
        add(0, 32);
    }
    add(c.e1x, c.e1y);
    add(c.e2x, c.e2y);

    const int lambdaMv = kLambdaMv[li];
    uint32_t startCost = UINT32_MAX;
    Mv start = 0;
    int enable = 0;
    const bool skipWhole = (mvX(skip) & 3) == 0 && (mvY(skip) & 3) == 0;
    for (int i = 0; i < count; ++i) {
        const int x = mvX(cand[i]), y = mvY(cand[i]);
        uint32_t cost;
        if (skipInInner && skipWhole && cand[i] == skip) {
            cost = skipSad + uint32_t(mvCostWith(lambdaMv, skip, pred16));
        } else if (inInner(c, x0 * 4 + x, y0 * 4 + y)) {
            const int ix = x0 + (x >> 2), iy = y0 + (y >> 2);
            const uint8_t* ref = c.reference.plane[0] + ptrdiff_t(iy) * c.lumaStride + ix;
            uint32_t parts[4];
            sad8x8Parts(s.src, ref, c.lumaStride, parts);
            if (speed == 0) {
                enable |= partitionHint(parts);
            }
            cost = parts[0] + parts[1] + parts[2] + parts[3] + uint32_t(mvCostWith(lambdaMv, cand[i], pred16));
        } else {
            continue;
        }
        const bool better = cost < startCost;  // as unpredictable: a select, no branch
        start = better ? cand[i] : start;
        startCost = better ? cost : startCost;
    }
    if (startCost == UINT32_MAX) {
        start = 0;
        Search sr{c, s, x0, y0, 16, 16, pred16, s.src, qp};
        startCost = sr.costWhole(0, 0);
    }
    if (startCost > 4 * skipThreshold && (!c.widenSampled || (c.mbIndex & 7) == 0)) {
        const Mv before = start;
        widenStart(c, s.src, pred16, lambdaMv, start, startCost);
        ++c.widenTried;
        c.widenWon += start != before;
    }

    // Partitionings: 16x16 always, the others when the hint asks for them.
    searchPartitioning<kP16x16>(c, s, mb, cache, pred16, start, startCost, ib);
    if (speed != 0) {
        enable = partitionsWorthTrying(c, s, ib.cost, ib.ready16);
    }
    if (enable & 1) {
        searchPartitioning<kP16x8>(c, s, mb, cache, pred16, start, startCost, ib);
    }
    if (enable & 2) {
        searchPartitioning<kP8x16>(c, s, mb, cache, pred16, start, startCost, ib);
    }
    if (enable & 4) {
        searchPartitioning<kP8x8>(c, s, mb, cache, pred16, start, startCost, ib);
    }
}

// A vector of at most half a sample whose residual is well above what the
// quantiser drops, and above the sample or so a fine step leaves uncoded:
// noise the picture does not predict.
bool isNoisyStill(const Context& c, Mv v, uint32_t sad)
{
    return std::abs(mvX(v)) <= 2 && std::abs(mvY(v)) <= 2 &&
           sad > std::max(16 * uint32_t(interLumaQuant(c).quietSad), 512u);
}

// Still content: where the neighbours stand still (the skip vector is zero)
// and the last picture's 16x16 vector of this macroblock, at most half a
// sample long, predicts it now about as well as it did then, the search would
// mostly find that vector again (on noise often a sub-sample one that averages
// it), so it is taken without one. Only while the residual is small against
// the quantiser: at finer steps the search's pick among the noise pays for
// itself, though less where nearly the whole picture is such noise (the bound
// is twice as high there). Every eighth picture searches each macroblock anyway, staggered, so
// that a vector does not outlive what it followed; every sixteenth in a noisy
// still picture, where the vectors follow nothing but noise.
static bool reuseLastVector(Context& c, Scratch& s, MbCode& mb, Mv pred16, Mv skip, bool skipInInner,
                            uint32_t skipSad, const InterBest& ib)
{
    if (!c.lastVectorsApply || ((c.mbIndex + c.pictureCount) & (c.noisyPicture ? 15 : 7)) == 0) {
        return false;
    }
    const Mv v = c.lastVector[c.mbIndex];
    const uint32_t then = c.lastSad[c.mbIndex];
    const uint32_t limit = (c.noisyPicture ? 48 : 24) * uint32_t(interLumaQuant(c).quietSad);
    const int x0 = c.mbX * 16, y0 = c.mbY * 16;
    if (skip != 0 || !hasVector(v) || std::abs(mvX(v)) > 2 || std::abs(mvY(v)) > 2 || then > limit ||
        !inInner(c, x0 * 4 + mvX(v), y0 * 4 + mvY(v))) {
        return false;
    }
    const bool isSkip = skipInInner && v == skip;  // its prediction waits in s.pred
    uint32_t sadNow = skipSad;
    if (!isSkip) {
        predictLuma(c, s, x0, y0, v, 16, 16, s.best, 16);
        sadNow = sad(s.src, 16, s.best, 16, 16, 16);
    }
    if (sadNow > then + (then >> 3) || sadNow > limit) {
        return false;
    }
    const int li = lambdaIndex(decisionQp(c));
    mb.type = kP16x16;
    fillVectors(mb, v);
    mb.mvd[0] = makeMv(mvX(v) - mvX(pred16), mvY(v) - mvY(pred16));
    ib.vector16 = v;
    ib.ready16 = !isSkip;
    ib.cost = sadNow + uint32_t(mvCostWith(kLambdaMv[li], v, pred16) + (kLambdaMode[li] >> 4));
    return true;
}

// Where nothing moves in or near it in a still noisy scene, a macroblock that
// the last three pictures skipped on the zero vector, whose skip residual is at
// most an eighth above what it was when it was last analysed (noise, not a
// change), is skipped again without its analysis and coding: nearly all such
// macroblocks end skipped, and finding it out took most of the picture's time.
// Every eighth picture codes each of them anyway, staggered, so that a slow
// change does not go unseen.
static bool stillSkipped(const Context& c, Mv skip, uint32_t skipSad)
{
    const int n = c.mbIndex;
    const uint32_t then = c.lastSad[n];
    return c.restingInNoise && c.lastVectorsApply && skip == 0 && c.stillSkips[n] >= 3 && c.lastVector[n] == 0 &&
           ((n + c.pictureCount) & 7) != 0 && skipSad <= then + (then >> 3);
}

// Where the coded form's bits are weighed against the skipped form's error
// (skipPays, after the coding), a skip whose squared error is worth fewer
// bits than nearly any coded macroblock takes is taken before the search: on
// detail the rate cannot pay for (a zoom at a call's rates) the search and the
// coding would mostly end in the same skip. On the way the skip vector's
// chroma is left in s.pred (`chromaReady`) and its error in s.skipSsd.
static bool skipClearlyPays(Context& c, Scratch& s, MbCode& mb, Mv skip, uint32_t skipSad, bool& chromaReady)
{
    static constexpr uint64_t kBits = 12;
    const int32_t qp = decisionQp(c);
    if (qp < kSkipWorthFromQp || c.noisyPicture) {
        return false;
    }
    const uint64_t bound = kBits * skipBitWorth(qp);
    if (uint64_t(skipSad) * skipSad > 256 * bound) {  // the luma SSD is at least SAD^2 / 256
        return false;
    }
    mb.type = kPSkip;
    fillVectors(mb, skip);
    if (!chromaReady) {
        interChroma(c, s, mb);
        chromaReady = true;
    }
    const uint8_t* const planes[3] = {s.pred, s.pred + 256, s.pred + 320};
    static constexpr ptrdiff_t kStrides[3] = {16, 8, 8};
    s.skipSsd = macroblockSsd(s.src, planes, kStrides);
    return s.skipSsd <= bound;
}

void analyseMacroblock(Context& c, Scratch& s, MbCode& mb, uint32_t flags, Mv* cache)
{
    const int qp = decisionQp(c);
    const int li = lambdaIndex(qp);
    const int speed = c.frame.speedLevel;
    const int x0 = c.mbX * 16, y0 = c.mbY * 16;
    int best = INT_MAX;
    mb.type = kI16x16;
    mb.skipVector = 0;
    // Luma predictions the search leaves behind: the skip vector's in s.pred,
    // the 16x16 search's in s.best.
    bool skipChosen = false, bestReady = false;
    Mv bestVector = 0;
    // The skip vector's chroma, left in s.pred by a skip test that then failed.
    bool skipChromaReady = false;
    bool reused = false;
    s.skipLumaReady = s.skipChromaReady = false;
    s.skipSsd = UINT32_MAX;
    c.zeroSad = UINT32_MAX;

    if (!c.sliceIsIntra) {
        const Mv pred16 = predictMvOf(cache, 0, 4, 4, 0, 0);
        const Mv skip = skipIsZero(cache, flags) ? 0 : pred16;
        mb.skipVector = skip;
        const bool skipInInner = inInner(c, x0 * 4 + mvX(skip), y0 * 4 + mvY(skip));
        uint32_t skipSad = UINT32_MAX;
        const uint32_t skipThreshold = kSkipThreshold[li];
        if (skipInInner) {
            predictLuma(c, s, x0, y0, skip, 16, 16, s.pred, 16);
            uint32_t parts[4];
            sad8x8Parts(s.src, s.pred, 16, parts);
            skipSad = parts[0] + parts[1] + parts[2] + parts[3];
            // Whether it stands at rest (keepDecision) is judged on the zero vector.
            c.zeroSad = skip == 0 ? skipSad
                                  : sad(s.src, 16, c.reference.plane[0] + ptrdiff_t(y0) * c.lumaStride + x0,
                                        c.lumaStride, 16, 16);
            if (std::max(std::max(parts[0], parts[1]), std::max(parts[2], parts[3])) < skipThreshold) {
                mb.type = kPSkip;
                fillVectors(mb, skip);
                interChroma(c, s, mb);
                if (sad(s.src + 256, 8, s.pred + 256, 8, 8, 8) < skipThreshold &&
                    sad(s.src + 320, 8, s.pred + 320, 8, 8, 8) < skipThreshold) {
                    updateMotionEstimates(c, skip);
                    c.interSad = skipSad;
                    c.interVector = skip;
                    return;
                }
                skipChromaReady = true;
            }
            if (stillSkipped(c, skip, skipSad)) {
                mb.type = kPSkip;
                fillVectors(mb, skip);
                if (!skipChromaReady) {
                    interChroma(c, s, mb);
                }
                updateMotionEstimates(c, skip);
                c.interSad = c.lastSad[c.mbIndex];  // its measure stays the one it was analysed with
                c.interVector = skip;
                return;
            }
            if (skipClearlyPays(c, s, mb, skip, skipSad, skipChromaReady)) {
                updateMotionEstimates(c, skip);
                c.interSad = skipSad;
                c.interVector = skip;
                return;
            }
            std::memcpy(s.skipPred, s.pred, skipChromaReady ? 384 : 256);
            s.skipLumaReady = true;
            s.skipChromaReady = skipChromaReady;
        }

        uint32_t bestInter = 16777215;
        bestReady = false;
        const InterBest ib{bestInter, bestVector, bestReady};
        reused = reuseLastVector(c, s, mb, pred16, skip, skipInInner, skipSad, ib);
        // Noise on the zero vector where nothing moves in or near it, its
        // residual there at most a quarter above the most the noise left
        // (keepDecision): the search would end on the skip vector, or on a
        // sub-sample one averaging the noise that the skip vector then beats
        // below (nine times in ten).
        const uint32_t noiseMost = c.zeroSads[c.mbIndex].noiseMost;
        const bool noiseAtRest = speed >= 2 && c.restingInNoise && skip == 0 && skipInInner &&
                                 isNoisyStill(c, skip, skipSad) && skipSad <= noiseMost + (noiseMost >> 2);
        if (!reused && !noiseAtRest) {
            searchInter(c, s, mb, cache, pred16, skip, skipInInner, skipSad, ib);
        }
        best = int(std::min<uint32_t>(bestInter, INT_MAX - 1));

        // The skip vector alone beats the search (or stands where none ran):
        // take it with no vector cost.
        // Intra may still win on its own cost: on content no picture predicts
        // (noise, a cut) it is the cheaper way to code it.
        if (skipInInner && skipSad < bestInter) {
            skipChosen = true;
            mb.type = kP16x16;
            fillVectors(mb, skip);
            mb.mvd[0] = makeMv(mvX(skip) - mvX(pred16), mvY(skip) - mvY(pred16));
            best = int(skipSad);
        }
        // What the next picture compares against: the chosen prediction's SAD.
        c.interSad = skipChosen ? skipSad
                     : mb.type == kP16x16
                         ? bestInter - uint32_t(mvCostWith(kLambdaMv[li], mb.mv[0], pred16) + (kLambdaMode[li] >> 4))
                         : UINT32_MAX;
        c.interVector = mb.mv[0];
    }

    // Intra 16x16, unless the inter cost is at most the least it could have
    // (as after the skip vector's override): the trial then changes nothing.
    // Intra 4x4 in P pictures takes its chroma mode from it, so it always runs there.
    const int least16 = kIntra16Penalty[li] + ((3 * kLambdaMode[li]) >> 4);
    if (c.sliceIsIntra || speed <= 1 || best > least16) {
        int mode16 = 2;
        // Still noise the last vector predicts again: the plane mode, the
        // costliest to try, hardly wins there (-0.001 dB without it on the
        // dim room); without the corner it is not tried.
        const uint32_t trialFlags = reused && c.noisyPicture ? flags & ~kTopLeft : flags;
        const int cost16 = intra16Decide(c, s.src, trialFlags, kLambdaMode[li], &mode16) + kIntra16Penalty[li];
        mb.intra16Mode = mode16;
        mb.chromaMode = mode16 == 0 ? 2 : mode16 == 1 ? 1 : 0;  // plane luma: DC chroma
        const bool interChosen = !c.sliceIsIntra && best <= cost16;
        if (!interChosen) {
            best = cost16;
            mb.type = kI16x16;
            intraPredict16(c, flags, mode16, s.intraPred);
        }
    }

    // Intra 4x4; above level 1 in P pictures only where neither inter nor
    // Intra 16x16 comes within four times its base cost: edges and detail
    // they miss (text, thin lines) are where it wins, at a fraction of the
    // trials (from twice the base cost, camera footage gave a sixth of its
    // frame rate for less than 0.1 dB). Not where
    // the inter choice or most of the last picture stands still on noise:
    // there it would be tried everywhere and hardly win.
    if (c.sliceIsIntra || speed <= 1 ||
        (best > 4 * kIntra4x4Base[li] && best > least16 && !c.noisyPicture &&
         !isNoisyStill(c, c.interVector, c.interSad))) {
        const int cost4 = intra4x4Decide(c, s, flags, best);
        if (cost4 < best) {
            mb.type = kI4x4;
            best = cost4;
        }
    }

    if (mb.type <= kP8x8) {
        // Luma prediction of the chosen vectors, then chroma.
        if (mb.type == kP16x16) {
            if (skipChosen) {
                // s.pred holds it from the skip test.
            } else if (bestReady && mb.mv[0] == bestVector) {
                std::memcpy(s.pred, s.best, 256);
            } else {
                predictLuma(c, s, x0, y0, mb.mv[0], 16, 16, s.pred, 16);
            }
        } else {
            const int pw = mb.type == kP16x8 ? 16 : 8, ph = mb.type == kP8x16 ? 16 : 8;
            for (int oy = 0; oy < 16; oy += ph) {
                for (int ox = 0; ox < 16; ox += pw) {
                    predictLuma(c, s, x0 + ox, y0 + oy, mb.mv[(oy / 4) * 4 + ox / 4], pw, ph, s.pred + oy * 16 + ox, 16);
                }
            }
        }
        if (!(skipChromaReady && mb.type == kP16x16 && mb.mv[0] == mb.skipVector)) {
            interChroma(c, s, mb);
        }
        updateMotionEstimates(c, mb.mv[0]);
    } else {
        fillVectors(mb, kMvIntra);
        intraPredictChroma(c, flags, mb.chromaMode, s.intraPred + 256, s.intraPred + 320);
    }
}

}  // namespace h264enc
