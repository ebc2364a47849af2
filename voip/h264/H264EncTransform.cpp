// Sample work of the encoder: inter prediction, forward transforms and the
// quantiser, reconstruction (through the decoder's primitives, so that the
// encoder reconstructs exactly as a decoder does), border padding and the
// temporal pre-filter.
#include "voip/h264/H264CopyRows.h"
#include "voip/h264/H264EncInternal.h"
#include "voip/h264/H264EncTables.h"
#include "voip/h264/H264Prim.h"

#include <algorithm>
#include <type_traits>
#include <array>
#include <climits>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace h264enc {

// Largest level magnitude CAVLC can carry in Baseline (level_prefix 15).
static constexpr int kMaxLevel = 2063;

// ---- quantiser ------------------------------------------------------------------

// The decoder's dequantisation scales (normAdjust4x4) by QP mod 6 and position
// class; a level's dequantised value is level * (scale << QP / 6) in 16 bits.
static constexpr int kDequantScale[6][3] = {{10, 16, 13}, {11, 18, 14}, {13, 20, 16},
                                            {14, 23, 18}, {16, 25, 20}, {18, 29, 23}};

// ---- the decoder's 16-bit range ---------------------------------------------------

// A decoder may hold every dequantised value and every sum of the inverse
// transforms in 16 bits, and the standard keeps a stream's values within that
// range; beyond it decoders part ways (some saturate, some wrap). Each value
// of the encoder's residuals stays within kResidualLimit, which leaves room
// for the rounding constant (32) that decoders add at different points.
static constexpr int kResidualLimit = 32767 - 32;

// The first QP (of a component, or of the dead zones a coarse quantiser takes)
// at which levels may round a residual of 8-bit samples past the limit. Below
// it, the values a decoder forms stay within what the exact transform of the
// largest residual reaches, plus a whole step of error in every level (and
// three more at position 0, which a DC transform's rounding spreads there).
static constexpr int kGuardFromQp = [] {
    // The 80 values a decoder forms from dequantised values d (raster): d, the
    // row stage's e and f, the column stage's g and h. Inputs in quarters keep
    // the halvings exact, so the values are linear in d.
    const auto forms = [](const std::array<int64_t, 16>& d) {
        std::array<int64_t, 80> v{};
        for (int k = 0; k < 16; ++k) {
            v[size_t(k)] = d[size_t(k)];
        }
        for (int r = 0; r < 4; ++r) {
            const int64_t* d4 = v.data() + 4 * r;
            int64_t* e = v.data() + 16 + 4 * r;
            int64_t* f = v.data() + 32 + 4 * r;
            e[0] = d4[0] + d4[2], e[1] = d4[0] - d4[2], e[2] = d4[1] / 2 - d4[3], e[3] = d4[1] + d4[3] / 2;
            f[0] = e[0] + e[3], f[1] = e[1] + e[2], f[2] = e[1] - e[2], f[3] = e[0] - e[3];
        }
        for (int c = 0; c < 4; ++c) {
            const int64_t* f = v.data() + 32 + c;
            int64_t* g = v.data() + 48 + c;
            int64_t* h = v.data() + 64 + c;
            g[0] = f[0] + f[8], g[4] = f[0] - f[8], g[8] = f[4] / 2 - f[12], g[12] = f[4] + f[12] / 2;
            h[0] = g[0] + g[12], h[4] = g[4] + g[8], h[8] = g[4] - g[8], h[12] = g[0] - g[12];
        }
        return v;
    };
    // Per value, the magnitudes of the dequantised values' weights in it,
    // summed by position class: what a step of error in every level adds.
    int64_t errorWeight[80][3] = {};
    for (int k = 0; k < 16; ++k) {
        std::array<int64_t, 16> d{};
        d[size_t(k)] = 4;
        const std::array<int64_t, 80> v = forms(d);
        for (int t = 0; t < 80; ++t) {
            errorWeight[t][positionClass(k)] += v[size_t(t)] < 0 ? -v[size_t(t)] : v[size_t(t)];
        }
    }
    // Per value and residual sample r, the part of each position class, with
    // the forward transform's factor of r in W_k. Each (r, class) is one
    // transform: summing weight by weight passed clang's constant-evaluation
    // step limit.
    constexpr int kCore[4][4] = {{1, 1, 1, 1}, {2, 1, -1, -2}, {1, -1, -1, 1}, {1, -2, 2, -1}};
    int64_t byClass[80][16][3] = {};
    for (int r = 0; r < 16; ++r) {
        for (int cls = 0; cls < 3; ++cls) {
            std::array<int64_t, 16> d{};
            for (int k = 0; k < 16; ++k) {
                d[size_t(k)] = positionClass(k) == cls ? 4 * kCore[k >> 2][r >> 2] * kCore[k & 3][r & 3] : 0;
            }
            const std::array<int64_t, 80> v = forms(d);
            for (int t = 0; t < 80; ++t) {
                byClass[t][r][cls] = v[size_t(t)];
            }
        }
    }
    for (int qp = 0; qp < 52; ++qp) {
        // A level times its step is the coefficient times m * step / 2^16, off by up to a step.
        int64_t gain[3] = {}, step[3] = {};
        for (int cls = 0; cls < 3; ++cls) {
            step[cls] = int64_t(kDequantScale[qp % 6][cls]) << (qp / 6);
            gain[cls] = ((2 * kQuantMf[qp % 6][cls]) >> (qp / 6)) * step[cls];
        }
        int64_t peak = 0;
        for (int t = 0; t < 80; ++t) {
            int64_t exact = 0;  // in quarters of 2^-16
            for (int r = 0; r < 16; ++r) {
                const int64_t* a = byClass[t][r];
                const int64_t sum = a[0] * gain[0] + a[1] * gain[1] + a[2] * gain[2];
                exact += sum < 0 ? -sum : sum;
            }
            const int64_t* w = errorWeight[t];
            const int64_t error = w[0] * step[0] + w[1] * step[1] + w[2] * step[2];  // in quarters
            peak = std::max(peak, (255 * exact >> 16) / 4 + error / 4 + 3 * step[0] + 1);
        }
        if (peak > kResidualLimit) {
            return qp;
        }
    }
    return 52;
}();
static_assert(kGuardFromQp > 36, "a call's QPs (up to 36) need no guard");

// The largest magnitude among the values a decoder forms from a block's
// dequantised values (raster), worked out exactly.
static int inversePeak(const int32_t* d)
{
    int32_t peak = 0, f[16];
    const auto see = [&peak](int32_t v) { peak = std::max(peak, v < 0 ? -v : v); };
    for (int r = 0; r < 4; ++r) {
        const int32_t* w = d + 4 * r;
        const int32_t e[4] = {w[0] + w[2], w[0] - w[2], (w[1] >> 1) - w[3], w[1] + (w[3] >> 1)};
        int32_t* o = f + 4 * r;
        o[0] = e[0] + e[3], o[1] = e[1] + e[2], o[2] = e[1] - e[2], o[3] = e[0] - e[3];
        for (int i = 0; i < 4; ++i) {
            see(w[i]), see(e[i]), see(o[i]);
        }
    }
    for (int c = 0; c < 4; ++c) {
        const int32_t* h = f + c;
        const int32_t g[4] = {h[0] + h[8], h[0] - h[8], (h[4] >> 1) - h[12], h[4] + (h[12] >> 1)};
        const int32_t out[4] = {g[0] + g[3], g[1] + g[2], g[1] - g[2], g[0] - g[3]};
        for (int i = 0; i < 4; ++i) {
            see(g[i]), see(out[i]);
        }
    }
    return peak;
}

// Lowers `levels` one step toward zero at a time, each time the level that
// brings peakOf(levels) down most, until it lies within the limit (with no
// level left every peak does: a DC value alone is fitted on its own).
template <typename Peak>
static void lowerUntilWithin(int16_t* levels, int n, Peak peakOf)
{
    for (int peak = peakOf(levels); peak > kResidualLimit;) {
        int best = -1, bestPeak = INT_MAX;
        for (int k = 0; k < n; ++k) {
            const int16_t level = levels[k];
            if (!level) {
                continue;
            }
            levels[k] = int16_t(level > 0 ? level - 1 : level + 1);
            const int p = peakOf(levels);
            levels[k] = level;
            if (p < bestPeak) {
                best = k, bestPeak = p;
            }
        }
        if (best < 0) {
            return;
        }
        levels[best] = int16_t(levels[best] > 0 ? levels[best] - 1 : levels[best] + 1);
        peak = bestPeak;
    }
}

// Keeps a 4x4 block (levels in raster order, quantised at component QP `qp`)
// within the range; `dc` is the block's DC value from a DC transform, which
// takes position 0's place. Returns the count of nonzero levels.
static int fitBlock(int16_t* levels, int qp, const int16_t* dc)
{
    const auto dequantised = [qp, dc](const int16_t* l, int32_t* d) {
        int32_t sum = 0;
        for (int k = 0; k < 16; ++k) {
            d[k] = k == 0 && dc ? *dc : l[k] * (kDequantScale[qp % 6][positionClass(k)] << (qp / 6));
            sum += d[k] < 0 ? -d[k] : d[k];
        }
        return sum;
    };
    int32_t d[16];
    if (dequantised(levels, d) > kResidualLimit) {  // else no sum of them can reach it
        lowerUntilWithin(levels, 16, [&](const int16_t* l) {
            dequantised(l, d);
            return inversePeak(d);
        });
    }
    int count = 0;
    for (int k = 0; k < 16; ++k) {
        count += levels[k] != 0;
    }
    return count;
}

// Keeps an Intra 16x16 macroblock's DC levels (raster) within the range
// through the decoder's inverse DC transform and scaling at `qp`; the first
// pass is taken down the columns and along the rows, as decoders differ there.
static void fitLumaDc(int16_t* levels, int qp)
{
    const int32_t scale = kDequantScale[qp % 6][0] << std::max(0, qp / 6 - 2);
    const int shift = qp < 6 ? 2 : qp < 12 ? 1 : 0;
    lowerUntilWithin(levels, 16, [&](const int16_t* c) {
        int32_t peak = 0;
        // The 4-point transform of v[0], v[step], v[2 step], v[3 step] into out (same places).
        const auto hadamard = [&peak](const int32_t* v, int step, int32_t* out) {
            const int32_t s01 = v[0] + v[step], d01 = v[0] - v[step];
            const int32_t s23 = v[2 * step] + v[3 * step], d23 = v[2 * step] - v[3 * step];
            const int32_t r[4] = {s01 + s23, s01 - s23, d01 - d23, d01 + d23};
            for (int j = 0; j < 4; ++j) {
                out[j * step] = r[j];
                peak = std::max(peak, r[j] < 0 ? -r[j] : r[j]);
            }
        };
        int32_t in[16], columns[16], rows[16], f[16];
        for (int k = 0; k < 16; ++k) {
            in[k] = c[k];
        }
        for (int i = 0; i < 4; ++i) {
            hadamard(in + i, 4, columns + i);
            hadamard(in + 4 * i, 1, rows + 4 * i);
        }
        for (int i = 0; i < 4; ++i) {
            hadamard(columns + 4 * i, 1, f + 4 * i);
        }
        for (const int32_t v : f) {
            const int32_t dc = (v * scale + shift) >> shift;
            peak = std::max(peak, dc < 0 ? -dc : dc);
        }
        return int(peak);
    });
}

// Keeps one chroma component's four DC levels (c0 c1 over c2 c3) within the
// range through the decoder's inverse 2x2 transform and scaling at chroma QP
// `qp`, the first stage's sums taken either way.
static void fitChromaDc(int16_t* levels, int qp)
{
    const int32_t scale = kDequantScale[qp % 6][0] << (qp / 6);
    lowerUntilWithin(levels, 4, [&](const int16_t* c) {
        const int32_t a = c[0] + c[2], b = c[1] + c[3], d = c[0] - c[2], e = c[1] - c[3];
        const int32_t z[4] = {a + b, a - b, d + e, d - e};
        const int32_t values[12] = {a, b, d, e, c[0] + c[1], c[2] + c[3], c[0] - c[1], c[2] - c[3],
                                    (z[0] * scale) >> 1, (z[1] * scale) >> 1, (z[2] * scale) >> 1, (z[3] * scale) >> 1};
        int32_t peak = 0;
        for (const int32_t v : values) {
            peak = std::max(peak, v < 0 ? -v : v);
        }
        for (const int32_t v : z) {
            peak = std::max(peak, v < 0 ? -v : v);
        }
        return int(peak);
    });
}

// fitBlock of a block stored by columns (element 4x + y: row y of column x).
[[gnu::noinline]] static int fitColumns(int16_t* columns, int qp, const int16_t* dc)
{
    int16_t raster[16];
    for (int k = 0; k < 16; ++k) {
        raster[k] = columns[(k & 3) * 4 + (k >> 2)];
    }
    const int count = fitBlock(raster, qp, dc);
    for (int k = 0; k < 16; ++k) {
        columns[(k & 3) * 4 + (k >> 2)] = raster[k];
    }
    return count;
}

// Rounding of P-slice luma per position, in sixteenths of R0 by the
// coefficient's frequency (row + column): low frequencies carry the shape of
// a residual and round up more, high ones are mostly noise and round less.
static constexpr int kRoundByFrequency[7] = {20, 18, 17, 16, 15, 14, 13};

static constexpr void setRounding(Quant& q, int32_t round, bool byFrequency)
{
    q.round = round;
    for (int k = 0; k < 16; ++k) {
        const int f = (k & 3) + (k >> 2);
        const int r = byFrequency ? std::min(65535, round * kRoundByFrequency[f] / 16) : round;
        q.roundAt[k] = uint16_t(r);
        q.carryAt[k] = int16_t(uint16_t((0xFFFF - r) ^ 0x8000));
    }
    for (int row = 0; row < 4; ++row) {
        for (int lane = 0; lane < 8; ++lane) {
            q.carryPair[row][lane] = q.carryAt[row * 4 + (lane & 3)];
        }
    }
}

static constexpr void fillQuant(Quant& q, int32_t qp, bool intraSlice, bool chroma)
{
    const int qq = chroma ? chromaQp(qp) : qp;
    const int t = std::max(qq, kMinQp) - kMinQp;
    q.qp = qp;
    q.chroma = chroma;
    q.guard = qq >= kGuardFromQp;
    q.round = intraSlice ? kRoundI[t] : kRoundP[t];
    for (int k = 0; k < 16; ++k) {
        const int m = (2 * kQuantMf[qq % 6][positionClass(k)]) >> (qq / 6);
        q.mul[k] = uint16_t(m);
        q.zero1[k] = uint16_t(std::min(65535, (98303 - kRound1[t]) / std::max(m, 1)));
        q.zero2[k] = uint16_t(std::min(65535, (98303 - kRound2[t]) / std::max(m, 1)));
    }
    // A coefficient of a 4x4 residual with SAD d lies within d times the
    // product of its row's and column's largest transform factors (1, 2, 1, 2).
    // Each bound's SAD limit is its smallest over the positions; a quadrant
    // whose blocks all lie within zero1, or all within zero2, is dropped, so
    // the larger of the two limits serves.
    int limit1 = 32767, limit2 = 32767;
    for (int k = 0; k < 16; ++k) {
        const int factor = (k & 1 ? 2 : 1) * (k & 4 ? 2 : 1);
        limit1 = std::min(limit1, q.zero1[k] / factor);
        limit2 = std::min(limit2, q.zero2[k] / factor);
    }
    q.quietSad = std::max(limit1, limit2);
    q.dropSad = limit1;
    // Half the quantiser step (in sixteenths: 10, 11, 13, 14, 16, 18 times
    // 2^(QP/6)) over 256 samples.
    constexpr int kStep16[6] = {10, 11, 13, 14, 16, 18};
    q.detailSad = (8 * kStep16[qq % 6]) << (qq / 6);
    for (int row = 0; row < 4; ++row) {
        for (int lane = 0; lane < 8; ++lane) {
            const int k = row * 4 + (lane & 3);
            q.mulPair[row][lane] = q.mul[k];
            q.zero1Pair[row][lane] = q.zero1[k];
            q.zero2Pair[row][lane] = q.zero2[k];
            q.scalePair[row][lane] = int16_t(kDequantScale[qq % 6][positionClass(k)] << (qq / 6));
        }
    }
    setRounding(q, q.round, !intraSlice && !chroma);
}

// Every quantiser there is, by QP, slice kind and component: the per-macroblock
// QP adaptation changes QP often, and a table spares the divisions.
static constexpr auto kQuants = [] {
    std::array<Quant, 52 * 4> t{};
    for (int qp = 0; qp < 52; ++qp) {
        for (int kind = 0; kind < 4; ++kind) {
            fillQuant(t[size_t(qp * 4 + kind)], qp, kind & 1, kind & 2);
        }
    }
    return t;
}();

// The rounding of detailed inter luma residuals (0.4): a dead zone as wide as
// the tables' serves noise-like residuals, but throws away edges and texture
// whose coefficients cluster just below a step.
static constexpr int32_t kDetailRound = 26214;

static constexpr auto kDetailQuants = [] {
    std::array<Quant, 52> t{};
    for (int qp = 0; qp < 52; ++qp) {
        fillQuant(t[size_t(qp)], qp, false, false);
        setRounding(t[size_t(qp)], kDetailRound, true);
    }
    return t;
}();

const Quant& detailQuant(const Quant& q)
{
    return q.qp >= 0 && q.qp <= 51 && !q.chroma ? kDetailQuants[size_t(q.qp)] : q;
}

// The largest |W| that position k of `q` quantises to 0.
static int deadZoneOf(const Quant& q, int k)
{
    return (65535 - q.roundAt[k]) / std::max<int>(q.mul[k], 1);
}

// Above the cap, inter luma takes the zero bounds of the rate's QP and its
// dead zone on top of the cap's rounding: it keeps the coefficients that QP
// would keep, reconstructed at the cap's finer step. Chroma drops the levels
// of the cap's quantiser up to the rate's QP's dead zone in the cap's steps.
void buildCoarseLuma(Context& c)
{
    const int32_t rate = std::min(c.rate.rowQp, 51);
    const Quant& wanted = kQuants[size_t(rate * 4)];
    Quant& q = c.coarseLuma;
    q = c.quant[0];
    for (int k = 0; k < 16; ++k) {
        q.dead[k] = uint16_t(deadZoneOf(wanted, k));
        q.zero1[k] = wanted.zero1[k];
        q.zero2[k] = wanted.zero2[k];
    }
    for (int row = 0; row < 4; ++row) {
        for (int lane = 0; lane < 8; ++lane) {
            const int k = row * 4 + (lane & 3);
            q.deadPair[row][lane] = q.dead[k];
            q.zero1Pair[row][lane] = q.zero1[k];
            q.zero2Pair[row][lane] = q.zero2[k];
        }
    }
    // Levels the rate's dead zones drop are as far off as a step of its QP.
    q.guard = wanted.guard;
    q.quietSad = wanted.quietSad;
    q.dropSad = wanted.dropSad;
    q.detailSad = wanted.detailSad;
    // Position 1 stands for the AC positions: the steps of both QPs keep one ratio over all of them.
    const Quant& chromaWanted = kQuants[size_t(rate * 4 + 2)];
    c.coarseChromaLevel = int32_t(int64_t(deadZoneOf(chromaWanted, 1)) * c.quant[1].mul[1] >> 16);
}

void buildQuant(Quant& q, int32_t qp, bool intraSlice, bool chroma)
{
    if (qp >= 0 && qp <= 51) {
        q = kQuants[size_t(qp * 4 + (intraSlice ? 1 : 0) + (chroma ? 2 : 0))];
    } else {
        fillQuant(q, qp, intraSlice, chroma);
    }
}

void setQp(Context& c, int32_t qp)
{
    qp = std::clamp(qp, c.frame.minQp, c.frame.maxQp);
    qp = std::min(qp, 51);
    if (qp != c.qp || c.quant[0].qp != qp) {
        c.qp = qp;
        buildQuant(c.quant[0], qp, c.sliceIsIntra, false);
        buildQuant(c.quant[1], qp, c.sliceIsIntra, true);
    }
}

// ---- forward transform ------------------------------------------------------------

void forward4x4Portable(const uint8_t* src, int srcStride, const uint8_t* pred, int predStride, int16_t* w)
{
    int d[16];
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) {
            d[y * 4 + x] = int(src[y * srcStride + x]) - int(pred[y * predStride + x]);
        }
    }
    int t[16];
    for (int y = 0; y < 4; ++y) {  // rows
        const int* r = d + y * 4;
        const int s03 = r[0] + r[3], d03 = r[0] - r[3], s12 = r[1] + r[2], d12 = r[1] - r[2];
        t[y * 4 + 0] = s03 + s12;
        t[y * 4 + 1] = 2 * d03 + d12;
        t[y * 4 + 2] = s03 - s12;
        t[y * 4 + 3] = d03 - 2 * d12;
    }
    for (int x = 0; x < 4; ++x) {  // columns
        const int s03 = t[x] + t[12 + x], d03 = t[x] - t[12 + x], s12 = t[4 + x] + t[8 + x], d12 = t[4 + x] - t[8 + x];
        w[x] = int16_t(s03 + s12);
        w[4 + x] = int16_t(2 * d03 + d12);
        w[8 + x] = int16_t(s03 - s12);
        w[12 + x] = int16_t(d03 - 2 * d12);
    }
}

static inline int16_t quantOne(int w, int mul, int round, int dead)
{
    int level = std::abs(w) <= dead ? 0 : (std::abs(w) * mul + round) >> 16;
    level = std::min(level, kMaxLevel);
    return int16_t(w < 0 ? -level : level);
}

int quant4x4Portable(const int16_t* w, const Quant& q, int16_t* levels, int first)
{
    int count = 0;
    for (int k = 0; k < 16; ++k) {
        levels[k] = k < first ? 0 : quantOne(w[k], q.mul[k], q.roundAt[k], q.dead[k]);
        count += levels[k] != 0;
    }
    return count;
}

static bool withinZeroPortable(const int16_t* w, const uint16_t* limit, int first)
{
    for (int k = first; k < 16; ++k) {
        if (std::abs(int(w[k])) > limit[k]) {
            return false;
        }
    }
    return true;
}

void forwardQuantPairPortable(const uint8_t* src, int srcStride, const uint8_t* pred, int predStride,
                              const Quant& q, int first, int16_t* levels0, int16_t* levels1, QuantPair& out)
{
    int16_t* levels[2] = {levels0, levels1};
    for (int i = 0; i < 2; ++i) {
        int16_t w[16];
        forward4x4Portable(src + 4 * i, srcStride, pred + 4 * i, predStride, w);
        out.count[i] = quant4x4Portable(w, q, levels[i], first);
        out.within1[i] = withinZeroPortable(w, q.zero1, first);
        out.within2[i] = withinZeroPortable(w, q.zero2, first);
        out.dc[i] = w[0];
    }
}

#if defined(__SSE2__)
// The vector forms below write exactly what the portable ones do; every x86-64
// processor has SSE2, so they need no dispatch.

// The butterfly of the 4-point transform down the four registers' lanes.
static inline void butterfly4(__m128i& r0, __m128i& r1, __m128i& r2, __m128i& r3)
{
    const __m128i s03 = _mm_add_epi16(r0, r3), d03 = _mm_sub_epi16(r0, r3);
    const __m128i s12 = _mm_add_epi16(r1, r2), d12 = _mm_sub_epi16(r1, r2);
    r0 = _mm_add_epi16(s03, s12);
    r1 = _mm_add_epi16(_mm_add_epi16(d03, d03), d12);
    r2 = _mm_sub_epi16(s03, s12);
    r3 = _mm_sub_epi16(d03, _mm_add_epi16(d12, d12));
}

// Transposes the 4x4 block held in the low halves of the four registers.
static inline void transpose4(__m128i& r0, __m128i& r1, __m128i& r2, __m128i& r3)
{
    const __m128i t0 = _mm_unpacklo_epi16(r0, r1), t1 = _mm_unpacklo_epi16(r2, r3);
    const __m128i u0 = _mm_unpacklo_epi32(t0, t1), u1 = _mm_unpackhi_epi32(t0, t1);
    r0 = u0;
    r1 = _mm_srli_si128(u0, 8);
    r2 = u1;
    r3 = _mm_srli_si128(u1, 8);
}

void forward4x4(const uint8_t* src, int srcStride, const uint8_t* pred, int predStride, int16_t* w)
{
    const __m128i zero = _mm_setzero_si128();
    __m128i r[4];
    for (int y = 0; y < 4; ++y) {
        int32_t a, b;
        std::memcpy(&a, src + y * srcStride, 4);
        std::memcpy(&b, pred + y * predStride, 4);
        r[y] = _mm_sub_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(a), zero),
                             _mm_unpacklo_epi8(_mm_cvtsi32_si128(b), zero));
    }
    // Rows, then columns: the transposes put each pass down the lanes.
    transpose4(r[0], r[1], r[2], r[3]);
    butterfly4(r[0], r[1], r[2], r[3]);
    transpose4(r[0], r[1], r[2], r[3]);
    butterfly4(r[0], r[1], r[2], r[3]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(w), _mm_unpacklo_epi64(r[0], r[1]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(w + 8), _mm_unpacklo_epi64(r[2], r[3]));
}

// Transposes the two 4x4 blocks side by side in the four registers (block
// A in the low halves, B in the high ones), each in place.
static inline void transposePair(__m128i& r0, __m128i& r1, __m128i& r2, __m128i& r3)
{
    const __m128i a01 = _mm_unpacklo_epi16(r0, r1), a23 = _mm_unpacklo_epi16(r2, r3);
    const __m128i b01 = _mm_unpackhi_epi16(r0, r1), b23 = _mm_unpackhi_epi16(r2, r3);
    const __m128i a0 = _mm_unpacklo_epi32(a01, a23), a1 = _mm_unpackhi_epi32(a01, a23);
    const __m128i b0 = _mm_unpacklo_epi32(b01, b23), b1 = _mm_unpackhi_epi32(b01, b23);
    r0 = _mm_unpacklo_epi64(a0, b0);
    r1 = _mm_unpackhi_epi64(a0, b0);
    r2 = _mm_unpacklo_epi64(a1, b1);
    r3 = _mm_unpackhi_epi64(a1, b1);
}

// The transform of two side-by-side blocks, left transposed: register x holds
// column x of both (the first block in the low halves). The quantiser's
// tables depend on a position's class alone, the same for (x, y) and (y, x),
// so the zero tests and the quantiser work on this layout as it is.
static inline void transformPairTransposed(const uint8_t* src, int srcStride, const uint8_t* pred, int predStride,
                                           __m128i (&r)[4])
{
    const __m128i zero = _mm_setzero_si128();
#pragma GCC unroll 4
    for (int y = 0; y < 4; ++y) {
        const __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + y * srcStride));
        const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(pred + y * predStride));
        r[y] = _mm_sub_epi16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero));
    }
    // Columns, then rows: the integer transform is exact in either order (its
    // 16-bit sums wrap alike), and the first pass needs no transpose.
    butterfly4(r[0], r[1], r[2], r[3]);
    transposePair(r[0], r[1], r[2], r[3]);
    butterfly4(r[0], r[1], r[2], r[3]);
}

// Nonzero lanes of a block's two level registers: one byte per coefficient,
// 1 where it is zero, summed across the register (no population-count
// instruction on the baseline processor).
static inline int countNonzero(__m128i a, __m128i b)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i ones = _mm_sub_epi8(zero, _mm_packs_epi16(_mm_cmpeq_epi16(a, zero), _mm_cmpeq_epi16(b, zero)));
    const __m128i sums = _mm_sad_epu8(ones, zero);
    return 16 - (_mm_cvtsi128_si32(sums) + _mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
}

int quant4x4(const int16_t* w, const Quant& q, int16_t* levels, int first)
{
    // (|w| * mul + round) >> 16 is the product's high half, plus one where
    // its low half and the rounding (below 2^16) carry. |w| <= 2^15 and
    // mul < 2^15, so the high half stays a positive 16-bit value.
    const __m128i flip = _mm_set1_epi16(int16_t(0x8000));
    const __m128i maxLevel = _mm_set1_epi16(kMaxLevel);
    __m128i level[2];
    for (int half = 0; half < 2; ++half) {
        const __m128i carryAbove = _mm_load_si128(reinterpret_cast<const __m128i*>(q.carryAt + 8 * half));
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + 8 * half));
        const __m128i mul = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q.mul + 8 * half));
        const __m128i sign = _mm_srai_epi16(v, 15);
        const __m128i a = _mm_sub_epi16(_mm_xor_si128(v, sign), sign);  // |w|, as unsigned
        const __m128i lo = _mm_mullo_epi16(a, mul), hi = _mm_mulhi_epu16(a, mul);
        const __m128i carry = _mm_cmpgt_epi16(_mm_xor_si128(lo, flip), carryAbove);  // -1 where it carries
        const __m128i l = _mm_min_epi16(_mm_sub_epi16(hi, carry), maxLevel);
        level[half] = _mm_sub_epi16(_mm_xor_si128(l, sign), sign);
        if (half == 0 && first) {
            level[0] = _mm_insert_epi16(level[0], 0, 0);
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(levels + 8 * half), level[half]);
    }
    return countNonzero(level[0], level[1]);
}

// Magnitudes of a pair's coefficients (the transposed layout), as unsigned
// (-32768 gives 32768), without the blocks' DC when `First` leaves it out.
template <int First>
static inline __attribute__((always_inline)) void magnitudesOf(const __m128i (&r)[4], __m128i (&a)[4])
{
    const __m128i keepDc = First ? _mm_set_epi16(-1, -1, -1, 0, -1, -1, -1, 0) : _mm_set1_epi16(-1);
#pragma GCC unroll 4
    for (int y = 0; y < 4; ++y) {
        const __m128i sign = _mm_srai_epi16(r[y], 15);
        a[y] = _mm_sub_epi16(_mm_xor_si128(r[y], sign), sign);
    }
    if (First) {
        a[0] = _mm_and_si128(a[0], keepDc);
    }
}

// Byte mask of the lanes whose magnitude lies at or below `limit` (a pair
// table): bits 0-7 the first block, 8-15 the second.
static inline __attribute__((always_inline)) int withinMask(const __m128i (&a)[4], const uint16_t (&limit)[4][8])
{
    __m128i over = _mm_setzero_si128();
#pragma GCC unroll 4
    for (int y = 0; y < 4; ++y) {
        over = _mm_or_si128(over, _mm_subs_epu16(a[y], _mm_load_si128(reinterpret_cast<const __m128i*>(limit[y]))));
    }
    return _mm_movemask_epi8(_mm_cmpeq_epi16(over, _mm_setzero_si128()));
}

// The quantiser of quant4x4 on a pair's magnitudes, signed as the coefficients
// `r`; with `Dead` no level where the magnitude lies within q's dead zone.
template <int First, bool Dead = false>
static inline __attribute__((always_inline)) void quantisePair(const __m128i (&a)[4], const __m128i (&r)[4],
                                                               const Quant& q, __m128i (&level)[4])
{
    const __m128i flip = _mm_set1_epi16(int16_t(0x8000));
    const __m128i maxLevel = _mm_set1_epi16(kMaxLevel);
#pragma GCC unroll 4
    for (int y = 0; y < 4; ++y) {
        const __m128i carryAbove = _mm_load_si128(reinterpret_cast<const __m128i*>(q.carryPair[y]));
        const __m128i mul = _mm_load_si128(reinterpret_cast<const __m128i*>(q.mulPair[y]));
        const __m128i lo = _mm_mullo_epi16(a[y], mul), hi = _mm_mulhi_epu16(a[y], mul);
        const __m128i carry = _mm_cmpgt_epi16(_mm_xor_si128(lo, flip), carryAbove);
        __m128i l = _mm_min_epi16(_mm_sub_epi16(hi, carry), maxLevel);
        if (Dead) {
            const __m128i dead = _mm_load_si128(reinterpret_cast<const __m128i*>(q.deadPair[y]));
            l = _mm_andnot_si128(_mm_cmpeq_epi16(_mm_subs_epu16(a[y], dead), _mm_setzero_si128()), l);
        }
        if (y == 0 && First) {
            l = _mm_and_si128(l, _mm_set_epi16(-1, -1, -1, 0, -1, -1, -1, 0));
        }
        const __m128i sign = _mm_srai_epi16(r[y], 15);
        level[y] = _mm_sub_epi16(_mm_xor_si128(l, sign), sign);
    }
}

// Nonzero counts of a pair's two blocks from their level registers (either
// layout): the zero lanes' bytes, grouped by block, summed.
static inline __attribute__((always_inline)) void countPair(const __m128i (&level)[4], int& count0, int& count1)
{
    const __m128i zero = _mm_setzero_si128();
    // Bytes by 32-bit groups: block 0 and block 1 of register 0, then of register 1.
    const __m128i z01 = _mm_packs_epi16(_mm_cmpeq_epi16(level[0], zero), _mm_cmpeq_epi16(level[1], zero));
    const __m128i z23 = _mm_packs_epi16(_mm_cmpeq_epi16(level[2], zero), _mm_cmpeq_epi16(level[3], zero));
    const __m128i zeros = _mm_sub_epi8(_mm_sub_epi8(zero, z01), z23);
    const __m128i sums = _mm_sad_epu8(_mm_shuffle_epi32(zeros, _MM_SHUFFLE(3, 1, 2, 0)), zero);
    count0 = 16 - _mm_cvtsi128_si32(sums);
    count1 = 16 - _mm_cvtsi128_si32(_mm_srli_si128(sums, 8));
}

// The pair transform and quantiser with `first` fixed, for the callers here.
// With `Drop` the caller zeroes every block within zero1 whatever its levels:
// when both blocks are, the quantiser is skipped and they get no levels.
// With `Columns` each block's levels are stored column by column (the
// transposed raster), as toScanColumns and reconstructPairColumns read them.
template <int First, bool Drop = false, bool Columns = false>
static inline __attribute__((always_inline)) void forwardQuantPairOf(const uint8_t* src, int srcStride,
                                                                     const uint8_t* pred, int predStride,
                                                                     const Quant& q, int16_t* levels0,
                                                                     int16_t* levels1, QuantPair& out)
{
    const __m128i zero = _mm_setzero_si128();
    __m128i r[4];
    transformPairTransposed(src, srcStride, pred, predStride, r);
    out.dc[0] = int16_t(_mm_extract_epi16(r[0], 0));
    out.dc[1] = int16_t(_mm_extract_epi16(r[0], 4));
    // Magnitudes and the zero tests first.
    __m128i a[4];
    magnitudesOf<First>(r, a);
    // Lanes 0-3 belong to the first block, 4-7 to the second.
    const int within1 = withinMask(a, q.zero1Pair);
    const int within2 = withinMask(a, q.zero2Pair);
    out.within1[0] = (within1 & 0xFF) == 0xFF;
    out.within1[1] = (within1 & 0xFF00) == 0xFF00;
    out.within2[0] = (within2 & 0xFF) == 0xFF;
    out.within2[1] = (within2 & 0xFF00) == 0xFF00;
    if (Drop && within1 == 0xFFFF) {
        for (int i = 0; i < 16; i += 8) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(levels0 + i), zero);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(levels1 + i), zero);
        }
        out.count[0] = out.count[1] = 0;
        return;
    }
    __m128i level[4];
    quantisePair<First>(a, r, q, level);
    if (!Columns) {
        transposePair(level[0], level[1], level[2], level[3]);  // rows again
    }
    const __m128i a0 = _mm_unpacklo_epi64(level[0], level[1]), a1 = _mm_unpacklo_epi64(level[2], level[3]);
    const __m128i b0 = _mm_unpackhi_epi64(level[0], level[1]), b1 = _mm_unpackhi_epi64(level[2], level[3]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(levels0), a0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(levels0 + 8), a1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(levels1), b0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(levels1 + 8), b1);
    countPair(level, out.count[0], out.count[1]);
}

void forwardQuantPair(const uint8_t* src, int srcStride, const uint8_t* pred, int predStride, const Quant& q,
                      int first, int16_t* levels0, int16_t* levels1, QuantPair& out)
{
    if (first) {
        forwardQuantPairOf<1>(src, srcStride, pred, predStride, q, levels0, levels1, out);
    } else {
        forwardQuantPairOf<0>(src, srcStride, pred, predStride, q, levels0, levels1, out);
    }
}

int quietQuadrants(const uint8_t* src, const uint8_t* pred, int limit, int* total)
{
    // Rows y and y + 1 interleaved by 32-bit groups hold two blocks' rows side
    // by side, so one SAD instruction measures two blocks' pair of rows.
    __m128i rowMax[2];
    __m128i sum = _mm_setzero_si128();
    for (int half = 0; half < 2; ++half) {
        __m128i sads[2];
        for (int i = 0; i < 2; ++i) {
            const int y0 = half * 8 + i * 4;
            __m128i s[4], p[4];
            for (int y = 0; y < 4; ++y) {
                s[y] = _mm_load_si128(reinterpret_cast<const __m128i*>(src + (y0 + y) * 16));
                p[y] = _mm_load_si128(reinterpret_cast<const __m128i*>(pred + (y0 + y) * 16));
            }
            const __m128i left = _mm_add_epi64(_mm_sad_epu8(_mm_unpacklo_epi32(s[0], s[1]), _mm_unpacklo_epi32(p[0], p[1])),
                                               _mm_sad_epu8(_mm_unpacklo_epi32(s[2], s[3]), _mm_unpacklo_epi32(p[2], p[3])));
            const __m128i right = _mm_add_epi64(_mm_sad_epu8(_mm_unpackhi_epi32(s[0], s[1]), _mm_unpackhi_epi32(p[0], p[1])),
                                                _mm_sad_epu8(_mm_unpackhi_epi32(s[2], s[3]), _mm_unpackhi_epi32(p[2], p[3])));
            sads[i] = _mm_packs_epi32(left, right);  // blocks 0-3 of the row in 32-bit lanes
            sum = _mm_add_epi32(sum, sads[i]);
        }
        rowMax[half] = _mm_max_epi16(sads[0], sads[1]);
    }
    // 16-bit lanes: the top quadrants' blocks 0-3, then the bottom ones'.
    const __m128i over = _mm_cmpgt_epi16(_mm_packs_epi32(rowMax[0], rowMax[1]), _mm_set1_epi16(int16_t(limit)));
    // A quadrant's two lanes into the sign of its 32-bit group.
    const int quiet = ~_mm_movemask_ps(_mm_castsi128_ps(_mm_or_si128(over, _mm_slli_epi32(over, 16)))) & 15;
    if (total) {
        sum = _mm_add_epi32(sum, _mm_srli_si128(sum, 8));
        *total = _mm_cvtsi128_si32(_mm_add_epi32(sum, _mm_srli_si128(sum, 4)));
    }
    return quiet;
}

// Adds two side-by-side blocks' residual rows to their prediction, clipped.
static inline __attribute__((always_inline)) void addToPrediction(const uint8_t* pred, int predStride,
                                                                  const __m128i (&res)[4], uint8_t* dst,
                                                                  int dstStride)
{
    const __m128i zero = _mm_setzero_si128();
#pragma GCC unroll 4
    for (int y = 0; y < 4; ++y) {
        const __m128i p = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(pred + y * predStride)), zero);
        const __m128i sum = _mm_adds_epi16(p, res[y]);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + ptrdiff_t(y) * dstStride), _mm_packus_epi16(sum, sum));
    }
}

// The residual rows of two blocks that take their DC values `dc` alone, as
// the decoder's primitive forms them: (dc + 32) >> 6, the sum saturating.
static inline __m128i dcPair(const int16_t* dc)
{
    const __m128i both = _mm_set_epi16(dc[1], dc[1], dc[1], dc[1], dc[0], dc[0], dc[0], dc[0]);
    return _mm_srai_epi16(_mm_adds_epi16(both, _mm_set1_epi16(32)), 6);
}

// Dequantises a pair's levels held by registers (the dequantisation scales
// are the same for a position and its transpose).
static inline __attribute__((always_inline)) void dequantisePair(__m128i (&w)[4], const Quant& q)
{
#pragma GCC unroll 4
    for (int y = 0; y < 4; ++y) {
        w[y] = _mm_mullo_epi16(w[y], _mm_load_si128(reinterpret_cast<const __m128i*>(q.scalePair[y])));
    }
}

// The inverse transform of a pair's dequantised coefficients, column x of both
// blocks in register x, added to the prediction (reconstructPair's arguments
// otherwise).
static inline __attribute__((always_inline)) void reconstructPairFrom(__m128i (&w)[4], const uint8_t* pred,
                                                                      int predStride, uint8_t* dst, int dstStride,
                                                                      const int16_t* dc, int coded)
{
    // Rows first, then columns, with the decoder's saturating steps.
    if (dc) {  // position 0 of each block: lanes 0 and 4 of column 0
        w[0] = _mm_insert_epi16(_mm_insert_epi16(w[0], dc[0], 0), dc[1], 4);
    }
    const __m128i e0 = _mm_adds_epi16(w[0], w[2]), e1 = _mm_subs_epi16(w[0], w[2]);
    const __m128i e2 = _mm_subs_epi16(_mm_srai_epi16(w[1], 1), w[3]);
    const __m128i e3 = _mm_adds_epi16(w[1], _mm_srai_epi16(w[3], 1));
    __m128i h0 = _mm_adds_epi16(e0, e3), h1 = _mm_adds_epi16(e1, e2);
    __m128i h2 = _mm_subs_epi16(e1, e2), h3 = _mm_subs_epi16(e0, e3);
    transposePair(h0, h1, h2, h3);  // rows as registers
    const __m128i bias = _mm_set1_epi16(32);
    const __m128i g0 = _mm_adds_epi16(_mm_adds_epi16(h0, h2), bias);
    const __m128i g1 = _mm_adds_epi16(_mm_subs_epi16(h0, h2), bias);
    const __m128i g2 = _mm_subs_epi16(_mm_srai_epi16(h1, 1), h3);
    const __m128i g3 = _mm_adds_epi16(h1, _mm_srai_epi16(h3, 1));
    __m128i res[4] = {_mm_srai_epi16(_mm_adds_epi16(g0, g3), 6), _mm_srai_epi16(_mm_adds_epi16(g1, g2), 6),
                      _mm_srai_epi16(_mm_subs_epi16(g1, g2), 6), _mm_srai_epi16(_mm_subs_epi16(g0, g3), 6)};
    if (dc && coded != 3) {
        // A block of DC alone, as the primitive forms it.
        const __m128i alone = dcPair(dc);
        const __m128i useAlone =
            _mm_set_epi16(-!(coded & 2), -!(coded & 2), -!(coded & 2), -!(coded & 2), -!(coded & 1), -!(coded & 1),
                          -!(coded & 1), -!(coded & 1));
        for (__m128i& r : res) {
            r = _mm_or_si128(_mm_and_si128(useAlone, alone), _mm_andnot_si128(useAlone, r));
        }
    }
    addToPrediction(pred, predStride, res, dst, dstStride);
}

// reconstructPair of levels stored by rows, or with `Columns` by columns.
template <bool Columns>
static inline void reconstructPairOf(const uint8_t* pred, int predStride, const int16_t* levels0,
                                     const int16_t* levels1, const Quant& q, uint8_t* dst, int dstStride,
                                     const int16_t* dc, int coded)
{
    __m128i w[4];
#pragma GCC unroll 4
    for (int y = 0; y < 4; ++y) {
        w[y] = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(levels0 + 4 * y)),
                                  _mm_loadl_epi64(reinterpret_cast<const __m128i*>(levels1 + 4 * y)));
    }
    dequantisePair(w, q);
    if (!Columns) {
        transposePair(w[0], w[1], w[2], w[3]);  // columns as registers
    }
    reconstructPairFrom(w, pred, predStride, dst, dstStride, dc, coded);
}

void reconstructPair(const uint8_t* pred, int predStride, const int16_t* levels0, const int16_t* levels1,
                     const Quant& q, uint8_t* dst, int dstStride, const int16_t* dc, int coded)
{
    reconstructPairOf<false>(pred, predStride, levels0, levels1, q, dst, dstStride, dc, coded);
}

[[gnu::noinline]] static void reconstructPairColumns(const uint8_t* pred, int predStride, const int16_t* levels0,
                                                     const int16_t* levels1, const Quant& q, uint8_t* dst,
                                                     int dstStride, const int16_t* dc = nullptr, int coded = 3)
{
    reconstructPairOf<true>(pred, predStride, levels0, levels1, q, dst, dstStride, dc, coded);
}

// The zig-zag scan of a block held by columns: 0 and 1 in `c01`, 2 and 3 in `c23`.
static inline __attribute__((always_inline)) void scanOfColumns(__m128i c01, __m128i c23, int16_t* scan)
{
    // Interleaving columns 0 and 1, and 2 and 3, gives p and q, row by row;
    // the scan is p0 p1 p2 p4 p3 q0 q1 q2 | p5 p6 p7 q4 q3 q5 q6 q7.
    const __m128i p = _mm_unpacklo_epi16(c01, _mm_srli_si128(c01, 8));
    const __m128i q = _mm_unpacklo_epi16(c23, _mm_srli_si128(c23, 8));
    const __m128i x = _mm_unpacklo_epi64(p, q);  // p0 p1 p2 p3 q0 q1 q2 q3
    const __m128i y = _mm_unpackhi_epi64(p, q);  // p4 p5 p6 p7 q4 q5 q6 q7
    __m128i first = _mm_castpd_si128(_mm_move_sd(_mm_castsi128_pd(_mm_slli_si128(x, 2)), _mm_castsi128_pd(x)));
    first = _mm_insert_epi16(first, _mm_extract_epi16(p, 4), 3);
    __m128i second = _mm_castpd_si128(_mm_move_sd(_mm_castsi128_pd(y), _mm_castsi128_pd(_mm_srli_si128(y, 2))));
    second = _mm_insert_epi16(second, _mm_extract_epi16(q, 3), 4);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(scan), first);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(scan + 8), second);
}

// The zig-zag scan of a block whose levels are stored by columns.
static void toScanColumns(const int16_t* columns, int16_t* scan)
{
    scanOfColumns(_mm_loadu_si128(reinterpret_cast<const __m128i*>(columns)),
                  _mm_loadu_si128(reinterpret_cast<const __m128i*>(columns + 8)), scan);
}

// fitColumns of both blocks of a pair held by columns in registers (lanes
// 0-3 of register x: the first block's column x); the counts follow.
[[gnu::noinline]] static void fitPairColumns(__m128i (&level)[4], int qp, int& count0, int& count1)
{
    alignas(16) int16_t stored[2][16];
    for (int x = 0; x < 4; ++x) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(stored[0] + 4 * x), level[x]);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(stored[1] + 4 * x), _mm_srli_si128(level[x], 8));
    }
    count0 = count0 ? fitColumns(stored[0], qp, nullptr) : 0;
    count1 = count1 ? fitColumns(stored[1], qp, nullptr) : 0;
    for (int x = 0; x < 4; ++x) {
        level[x] = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(stored[0] + 4 * x)),
                                      _mm_loadl_epi64(reinterpret_cast<const __m128i*>(stored[1] + 4 * x)));
    }
}

// Codes the inter residual of the 8x8 quadrant at `src` and `pred` (step 16)
// as blocks b0, b0 + 1, b0 + 4 and b0 + 5: each pair transformed once for the
// zero tests and the quantiser, its levels kept in registers through the scan
// and the reconstruction. Writes the kept blocks' levels and counts and the
// reconstruction of the pairs that keep levels (the caller copies the others'
// prediction); returns the kept blocks as raster bits, none when the whole
// quadrant lies within zero2. `Dead`: q's dead zones apply (coarseLuma).
template <bool Dead>
static inline __attribute__((always_inline)) uint32_t codeInterQuadrant(const uint8_t* src, const uint8_t* pred,
                                                                        const Quant& q, int b0, MbCode& mb,
                                                                        uint8_t* dst, int dstStride)
{
    __m128i r[2][4], a[2][4];
#pragma GCC unroll 2
    for (int p = 0; p < 2; ++p) {
        transformPairTransposed(src + 64 * p, 16, pred + 64 * p, 16, r[p]);
        magnitudesOf<0>(r[p], a[p]);
    }
    if ((withinMask(a[0], q.zero2Pair) & withinMask(a[1], q.zero2Pair)) == 0xFFFF) {
        return 0;
    }
    uint32_t kept = 0;
#pragma GCC unroll 2
    for (int p = 0; p < 2; ++p) {
        const int b = b0 + 4 * p;
        const uint8_t* pairPred = pred + 64 * p;
        uint8_t* pairDst = dst + 4 * p * dstStride;
        // A block within zero1 keeps no levels whatever it quantises to.
        const int within1 = withinMask(a[p], q.zero1Pair);
        if (within1 == 0xFFFF) {
            continue;
        }
        __m128i level[4];
        quantisePair<0, Dead>(a[p], r[p], q, level);
        int count0, count1;
        countPair(level, count0, count1);
        bool keep0 = count0 && (within1 & 0xFF) != 0xFF;
        bool keep1 = count1 && (within1 & 0xFF00) != 0xFF00;
        if (!keep0 && !keep1) {
            continue;
        }
        // A block that keeps nothing reconstructs as its prediction.
        const __m128i keepLanes = _mm_set_epi32(-int(keep1), -int(keep1), -int(keep0), -int(keep0));
#pragma GCC unroll 4
        for (__m128i& l : level) {
            l = _mm_and_si128(l, keepLanes);
        }
        if (q.guard) {
            fitPairColumns(level, q.qp, count0, count1);
            keep0 = keep0 && count0;
            keep1 = keep1 && count1;
            if (!keep0 && !keep1) {
                continue;
            }
        }
        if (keep0) {
            scanOfColumns(_mm_unpacklo_epi64(level[0], level[1]), _mm_unpacklo_epi64(level[2], level[3]), mb.luma[b]);
            mb.nz[b] = uint8_t(count0);
        }
        if (keep1) {
            scanOfColumns(_mm_unpackhi_epi64(level[0], level[1]), _mm_unpackhi_epi64(level[2], level[3]),
                          mb.luma[b + 1]);
            mb.nz[b + 1] = uint8_t(count1);
        }
        kept |= (uint32_t(keep0) | uint32_t(keep1) << 1) << b;
        dequantisePair(level, q);
        reconstructPairFrom(level, pairPred, 16, pairDst, dstStride, nullptr, 3);
    }
    return kept;
}

void addDcPair(const uint8_t* pred, int predStride, const int16_t* dc, uint8_t* dst, int dstStride)
{
    const __m128i alone = dcPair(dc);
    const __m128i res[4] = {alone, alone, alone, alone};
    addToPrediction(pred, predStride, res, dst, dstStride);
}
#else
void forward4x4(const uint8_t* src, int srcStride, const uint8_t* pred, int predStride, int16_t* w)
{
    forward4x4Portable(src, srcStride, pred, predStride, w);
}

int quant4x4(const int16_t* w, const Quant& q, int16_t* levels, int first)
{
    return quant4x4Portable(w, q, levels, first);
}

void forwardQuantPair(const uint8_t* src, int srcStride, const uint8_t* pred, int predStride, const Quant& q,
                      int first, int16_t* levels0, int16_t* levels1, QuantPair& out)
{
    forwardQuantPairPortable(src, srcStride, pred, predStride, q, first, levels0, levels1, out);
}

// Levels stay in rows here, whatever `Columns` asks: the column forms below read rows.
template <int First, bool Drop = false, bool Columns = false>
static void forwardQuantPairOf(const uint8_t* src, int srcStride, const uint8_t* pred, int predStride, const Quant& q,
                               int16_t* levels0, int16_t* levels1, QuantPair& out)
{
    forwardQuantPairPortable(src, srcStride, pred, predStride, q, First, levels0, levels1, out);
}

void reconstructPair(const uint8_t* pred, int predStride, const int16_t* levels0, const int16_t* levels1,
                     const Quant& q, uint8_t* dst, int dstStride, const int16_t* dc, int coded)
{
    const int16_t* levels[2] = {levels0, levels1};
    const int qp = q.chroma ? chromaQp(q.qp) : q.qp;
    for (int i = 0; i < 2; ++i) {
        alignas(16) int16_t raster[16];
        std::memcpy(raster, levels[i], sizeof raster);
        if (!dc || (coded >> i & 1)) {
            H264PrimAddResidual4x4(pred + 4 * i, raster, dc ? dc + i : nullptr, dst + 4 * i, predStride, dstStride, qp,
                                   1);
        } else {
            H264PrimAddResidual4x4(pred + 4 * i, nullptr, dc + i, dst + 4 * i, predStride, dstStride, qp, 0);
        }
    }
}

static void reconstructPairColumns(const uint8_t* pred, int predStride, const int16_t* levels0,
                                   const int16_t* levels1, const Quant& q, uint8_t* dst, int dstStride,
                                   const int16_t* dc = nullptr, int coded = 3)
{
    reconstructPair(pred, predStride, levels0, levels1, q, dst, dstStride, dc, coded);
}

static void toScan(const int16_t* raster, int16_t* scan);

static void toScanColumns(const int16_t* levels, int16_t* scan)
{
    toScan(levels, scan);
}

int quietQuadrants(const uint8_t* src, const uint8_t* pred, int, int* total)
{
    if (total) {
        int sum = 0;
        for (int i = 0; i < 256; ++i) {
            sum += std::abs(int(src[i]) - int(pred[i]));
        }
        *total = sum;
    }
    return 0;
}

// The portable quantiser applies any dead zone.
template <bool>
static uint32_t codeInterQuadrant(const uint8_t* src, const uint8_t* pred, const Quant& q, int b0, MbCode& mb,
                                  uint8_t* dst, int dstStride)
{
    alignas(16) int16_t levels[2][2][16];
    QuantPair r[2];
    for (int p = 0; p < 2; ++p) {
        forwardQuantPairPortable(src + 64 * p, 16, pred + 64 * p, 16, q, 0, levels[p][0], levels[p][1], r[p]);
    }
    if (r[0].within2[0] && r[0].within2[1] && r[1].within2[0] && r[1].within2[1]) {
        return 0;
    }
    uint32_t kept = 0;
    for (int p = 0; p < 2; ++p) {
        const int b = b0 + 4 * p;
        for (int i = 0; i < 2; ++i) {
            if (r[p].count[i] && !r[p].within1[i] && q.guard) {
                r[p].count[i] = fitBlock(levels[p][i], q.qp, nullptr);
            }
            if (r[p].count[i] && !r[p].within1[i]) {
                toScan(levels[p][i], mb.luma[b + i]);
                mb.nz[b + i] = uint8_t(r[p].count[i]);
                kept |= 1u << (b + i);
            } else {
                std::memset(levels[p][i], 0, sizeof levels[p][i]);
            }
        }
        if (kept >> b & 3) {
            reconstructPair(pred + 64 * p, 16, levels[p][0], levels[p][1], q, dst + 4 * p * dstStride, dstStride);
        }
    }
    return kept;
}

void addDcPair(const uint8_t* pred, int predStride, const int16_t* dc, uint8_t* dst, int dstStride)
{
    for (int i = 0; i < 2; ++i) {
        H264PrimAddResidual4x4(pred + 4 * i, nullptr, dc + i, dst + 4 * i, predStride, dstStride, 0, 0);
    }
}
#endif

static void toScan(const int16_t* raster, int16_t* scan)
{
#if defined(__SSE2__)
    // Rows a, b | c, d: the scan is a0 a1 b0 c0 b1 a2 a3 b2 | c1 d0 d1 c2 b3 c3 d2 d3.
    const __m128i ab = _mm_loadu_si128(reinterpret_cast<const __m128i*>(raster));
    const __m128i cd = _mm_loadu_si128(reinterpret_cast<const __m128i*>(raster + 8));
    const __m128i bc = _mm_unpacklo_epi16(_mm_srli_si128(ab, 8), cd);  // b0 c0 b1 c1 ...
    __m128i first = _mm_unpacklo_epi32(ab, bc);                          // a0 a1 b0 c0 a2 a3 b1 c1
    first = _mm_shufflehi_epi16(first, _MM_SHUFFLE(3, 1, 0, 2));         // ... b1 a2 a3 c1
    first = _mm_insert_epi16(first, _mm_extract_epi16(ab, 6), 7);
    const __m128i t = _mm_shuffle_epi32(cd, _MM_SHUFFLE(3, 1, 2, 0));    // c0 c1 d0 d1 c2 c3 d2 d3
    __m128i second = _mm_unpacklo_epi64(_mm_srli_si128(t, 2), _mm_unpackhi_epi64(t, t));
    second = _mm_insert_epi16(second, _mm_extract_epi16(ab, 7), 4);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(scan), first);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(scan + 8), second);
#else
    for (int i = 0; i < 16; ++i) {
        scan[i] = raster[kZigzag[i]];
    }
#endif
}

// ---- luma residual -------------------------------------------------------------------

void codeLumaInter(Context& c, Scratch& s, MbCode& mb, uint8_t* dst, int dstStride)
{
    // Quadrants whose residual is too small to leave a level need no transform.
    int sadTotal = 0;
    const int quiet = quietQuadrants(s.src, s.pred, interLumaQuant(c).quietSad, &sadTotal);
    const bool coarse = aboveCap(c);
    const Quant& q = coarse                            ? c.coarseLuma
                     : sadTotal > c.quant[0].detailSad ? detailQuant(c.quant[0])
                                                       : c.quant[0];
    std::memset(mb.nz, 0, 16);
    mb.cbpLuma = 0;
    // Bit r: raster block r keeps levels. Unrolled, every block's place is a constant.
    const auto quadrants = [&](auto dead) {
        uint32_t kept = 0;
#pragma GCC unroll 4
        for (int quad = 0; quad < 4; ++quad) {
            if (quiet >> quad & 1) {
                continue;
            }
            const int x = (quad & 1) * 8, y = (quad >> 1) * 8;
            const int b0 = (quad >> 1) * 8 + (quad & 1) * 2;  // the quadrant's pairs: b0 and b0 + 4
            kept |= codeInterQuadrant<decltype(dead)::value>(s.src + y * 16 + x, s.pred + y * 16 + x, q, b0, mb,
                                                             dst + y * dstStride + x, dstStride);
        }
        return kept;
    };
    uint32_t kept = coarse ? quadrants(std::true_type{}) : quadrants(std::false_type{});
    // On noise at rest (nothing moving in or near the macroblock, the zero
    // vector) a few scattered ±1 levels are the noise's, and cost more bits
    // than they return: under kLumaNoiseKeep in all the macroblock keeps none
    // (and may be skipped). Scores only add up: the sum stops at the mark.
    if (kept && c.restingInNoise && mb.type == kP16x16 && mb.mv[0] == 0) {
        int score = 0;
        for (uint32_t blocks = kept; blocks && score < kLumaNoiseKeep; blocks &= blocks - 1) {
            // The lowest bit's index by bsr: a ctz builds as tzcnt, beyond the baseline processor.
            score += residualScore(mb.luma[31 ^ __builtin_clz(blocks & (0u - blocks))]);
        }
        if (score < kLumaNoiseKeep) {
            std::memset(mb.nz, 0, 16);
            kept = 0;
        }
    }
    if (!kept) {  // the prediction is the picture; no luma levels are written
        h264copy::copyRows<16>(s.pred, 16, dst, dstStride, 16);
        return;
    }
    static constexpr uint32_t kQuadrantBlocks[4] = {0x0033, 0x00CC, 0x3300, 0xCC00};
    uint32_t written = 0;  // the blocks of coded quadrants
    for (int quad = 0; quad < 4; ++quad) {
        const bool coded = (kept & kQuadrantBlocks[quad]) != 0;
        mb.cbpLuma |= int(coded) << quad;
        written |= kQuadrantBlocks[quad] & (0u - uint32_t(coded));
    }
    // The writer reads every block of a coded quadrant: those without levels are zero.
    for (uint32_t zero = written & ~kept; zero; zero &= zero - 1) {
        // The lowest bit's index by bsr: a ctz builds as tzcnt, beyond the baseline processor.
        std::memset(mb.luma[31 ^ __builtin_clz(zero & (0u - zero))], 0, sizeof mb.luma[0]);
    }
    // Pairs without levels are their prediction.
#pragma GCC unroll 8
    for (int b = 0; b < 16; b += 2) {
        if (!(kept >> b & 3)) {
            const int bx = (b & 3) * 4, by = (b >> 2) * 4;
            h264copy::copyRows<8>(s.pred + by * 16 + bx, 16, dst + by * dstStride + bx, dstStride, 4);
        }
    }
}

static inline __attribute__((always_inline)) void quantLumaDcOf(const int* dc, int mul, int16_t* levels)
{
#if defined(__SSE2__)
    // Across the registers, then transposed and across again: the transform
    // runs down the columns, then along the rows, exact in 32 bits.
    __m128i v[4];
    for (int r = 0; r < 4; ++r) {
        v[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dc + 4 * r));
    }
    for (int pass = 0; pass < 2; ++pass) {
        const __m128i s01 = _mm_add_epi32(v[0], v[1]), d01 = _mm_sub_epi32(v[0], v[1]);
        const __m128i s23 = _mm_add_epi32(v[2], v[3]), d23 = _mm_sub_epi32(v[2], v[3]);
        const __m128i h0 = _mm_add_epi32(s01, s23), h1 = _mm_sub_epi32(s01, s23);
        const __m128i h2 = _mm_sub_epi32(d01, d23), h3 = _mm_add_epi32(d01, d23);
        const __m128i t0 = _mm_unpacklo_epi32(h0, h1), t1 = _mm_unpacklo_epi32(h2, h3);
        const __m128i t2 = _mm_unpackhi_epi32(h0, h1), t3 = _mm_unpackhi_epi32(h2, h3);
        v[0] = _mm_unpacklo_epi64(t0, t1);
        v[1] = _mm_unpackhi_epi64(t0, t1);
        v[2] = _mm_unpacklo_epi64(t2, t3);
        v[3] = _mm_unpackhi_epi64(t2, t3);
    }
    // (hd * mul + 2^17) >> 18: |hd| < 2^17 and mul < 2^15, so the product fits
    // 32 bits. It is formed from 16-bit halves: the low half's full product
    // plus the high half's low product, 16 places up.
    const __m128i mul16 = _mm_set1_epi16(int16_t(mul));
    const __m128i half = _mm_set1_epi32(131072);
    __m128i level[4];
    for (int r = 0; r < 4; ++r) {
        const __m128i product = _mm_add_epi32(_mm_mullo_epi16(v[r], mul16),
                                              _mm_slli_epi32(_mm_mulhi_epu16(v[r], mul16), 16));
        level[r] = _mm_srai_epi32(_mm_add_epi32(product, half), 18);
    }
    const __m128i most = _mm_set1_epi16(kMaxLevel), least = _mm_set1_epi16(-kMaxLevel);
    for (int i = 0; i < 2; ++i) {
        const __m128i packed = _mm_packs_epi32(level[2 * i], level[2 * i + 1]);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(levels + 8 * i), _mm_max_epi16(_mm_min_epi16(packed, most), least));
    }
#else
    int t[16], hd[16];
    for (int r = 0; r < 4; ++r) {
        const int* v = dc + r * 4;
        const int s01 = v[0] + v[1], d01 = v[0] - v[1], s23 = v[2] + v[3], d23 = v[2] - v[3];
        t[r * 4 + 0] = s01 + s23;
        t[r * 4 + 1] = s01 - s23;
        t[r * 4 + 2] = d01 - d23;
        t[r * 4 + 3] = d01 + d23;
    }
    for (int k = 0; k < 4; ++k) {
        const int s01 = t[k] + t[4 + k], d01 = t[k] - t[4 + k], s23 = t[8 + k] + t[12 + k], d23 = t[8 + k] - t[12 + k];
        hd[k] = s01 + s23;
        hd[4 + k] = s01 - s23;
        hd[8 + k] = d01 - d23;
        hd[12 + k] = d01 + d23;
    }
    for (int k = 0; k < 16; ++k) {
        const int level = (hd[k] * mul + 131072) >> 18;
        levels[k] = int16_t(std::clamp(level, -kMaxLevel, kMaxLevel));
    }
#endif
}

void quantLumaDc(const int* dc, int mul, int16_t* levels)
{
    quantLumaDcOf(dc, mul, levels);
}

void codeLumaIntra16(Context& c, Scratch& s, MbCode& mb, uint8_t* dst, int dstStride)
{
    const Quant& q = c.quant[0];
    const uint8_t* pred = s.intraPred;
    int dc[16];
    bool anyAc = false;
    alignas(16) int16_t levels[16][16];  // by columns, read only for blocks with AC levels
#pragma GCC unroll 8
    for (int b = 0; b < 16; b += 2) {
        const int bx = (b & 3) * 4, by = (b >> 2) * 4;
        QuantPair r;
        forwardQuantPairOf<1, false, true>(s.src + by * 16 + bx, 16, pred + by * 16 + bx, 16, q, levels[b], levels[b + 1], r);
        for (int i = 0; i < 2; ++i) {
            dc[b + i] = r.dc[i];
            mb.nz[b + i] = uint8_t(r.count[i]);
            anyAc |= r.count[i] != 0;
            // A block without AC levels reconstructs from its DC alone: its levels are not read.
            if (r.count[i]) {
                toScanColumns(levels[b + i], mb.luma[b + i]);
            } else {
                std::memset(mb.luma[b + i], 0, sizeof mb.luma[b + i]);
            }
        }
    }
    alignas(16) int16_t dcLevels[16];
    quantLumaDcOf(dc, q.mul[0], dcLevels);
    if (q.guard) {
        fitLumaDc(dcLevels, c.qp);
    }
    toScan(dcLevels, mb.lumaDc);
    H264PrimLumaDcInverse(dcLevels, c.qp);  // now the DC values of the blocks
    if (q.guard && anyAc) {
        anyAc = false;
        for (int b = 0; b < 16; ++b) {
            if (mb.nz[b]) {
#if defined(__SSE2__)
                mb.nz[b] = uint8_t(fitColumns(levels[b], c.qp, dcLevels + b));
#else
                mb.nz[b] = uint8_t(fitBlock(levels[b], c.qp, dcLevels + b));
#endif
                toScanColumns(levels[b], mb.luma[b]);
                anyAc |= mb.nz[b] != 0;
            }
        }
    }
    mb.cbpLuma = anyAc ? 15 : 0;
#pragma GCC unroll 8
    for (int b = 0; b < 16; b += 2) {
        const int bx = (b & 3) * 4, by = (b >> 2) * 4;
        const int coded = (mb.nz[b] ? 1 : 0) | (mb.nz[b + 1] ? 2 : 0);
        if (coded) {
            reconstructPairColumns(pred + by * 16 + bx, 16, levels[b], levels[b + 1], q, dst + by * dstStride + bx,
                            dstStride, dcLevels + b, coded);
        } else {
            addDcPair(pred + by * 16 + bx, 16, dcLevels + b, dst + by * dstStride + bx, dstStride);
        }
    }
}

int codeIntra4x4Block(Context& c, const uint8_t* src, const uint8_t* pred, int16_t* scan, uint8_t* dst, int dstStride)
{
    alignas(16) int16_t w[16], levels[16];
    forward4x4(src, 16, pred, 16, w);
    int count = quant4x4(w, c.quant[0], levels, 0);
    if (count && c.quant[0].guard) {
        count = fitBlock(levels, c.qp, nullptr);
    }
    toScan(levels, scan);
    if (count) {
        H264PrimAddResidual4x4(pred, levels, nullptr, dst, 16, dstStride, c.qp, count);
    } else {
        h264copy::copyRows<4>(pred, 16, dst, dstStride, 4);
    }
    return count;
}

// ---- chroma residual -------------------------------------------------------------------

#if defined(__SSE2__)
// The 2x2 transform of both components' four values (one per 64-bit half), in
// 16 bits: sums and differences of neighbours, then of neighbouring pairs. It
// is its own inverse.
static inline __m128i chromaDcTransform(__m128i d)
{
    const __m128i odd = _mm_set_epi16(-1, 0, -1, 0, -1, 0, -1, 0);
    const __m128i upper = _mm_set_epi16(-1, -1, 0, 0, -1, -1, 0, 0);
    const __m128i swap1 = _mm_shufflehi_epi16(_mm_shufflelo_epi16(d, _MM_SHUFFLE(2, 3, 0, 1)), _MM_SHUFFLE(2, 3, 0, 1));
    const __m128i a = _mm_add_epi16(swap1, _mm_sub_epi16(_mm_xor_si128(d, odd), odd));
    const __m128i swap2 = _mm_shufflehi_epi16(_mm_shufflelo_epi16(a, _MM_SHUFFLE(1, 0, 3, 2)), _MM_SHUFFLE(1, 0, 3, 2));
    return _mm_add_epi16(swap2, _mm_sub_epi16(_mm_xor_si128(a, upper), upper));
}
#endif

bool quantChromaDc(const int16_t* dc, int mul, int16_t* levels)
{
#if defined(__SSE2__)
    const __m128i f = chromaDcTransform(_mm_load_si128(reinterpret_cast<const __m128i*>(dc)));
    // (f * 2m + 43690) >> 18, or + 218454 for negative f, in 32 bits.
    const __m128i zero = _mm_setzero_si128();
    const __m128i m = _mm_set1_epi32(mul);
    const __m128i below = _mm_set1_epi32(218454 - 43690), bias = _mm_set1_epi32(43690);
    __m128i half[2];
    for (int i = 0; i < 2; ++i) {
        const __m128i wide = i ? _mm_unpackhi_epi16(f, zero) : _mm_unpacklo_epi16(f, zero);
        const __m128i product = _mm_slli_epi32(_mm_madd_epi16(wide, m), 1);
        const __m128i rounded = _mm_add_epi32(_mm_add_epi32(product, bias), _mm_and_si128(_mm_srai_epi32(product, 31), below));
        half[i] = _mm_srai_epi32(rounded, 18);
    }
    const __m128i level = _mm_max_epi16(_mm_min_epi16(_mm_packs_epi32(half[0], half[1]), _mm_set1_epi16(kMaxLevel)),
                                        _mm_set1_epi16(-kMaxLevel));
    _mm_store_si128(reinterpret_cast<__m128i*>(levels), level);
    return _mm_movemask_epi8(_mm_cmpeq_epi16(level, zero)) != 0xFFFF;
#else
    bool any = false;
    for (int comp = 0; comp < 2; ++comp) {
        const int16_t* d = dc + 4 * comp;
        const int f[4] = {d[0] + d[1] + d[2] + d[3], d[0] - d[1] + d[2] - d[3], d[0] + d[1] - d[2] - d[3],
                          d[0] - d[1] - d[2] + d[3]};
        for (int k = 0; k < 4; ++k) {
            const int level = f[k] >= 0 ? (f[k] * 2 * mul + 43690) >> 18 : (f[k] * 2 * mul + 218454) >> 18;
            levels[4 * comp + k] = int16_t(std::clamp(level, -kMaxLevel, kMaxLevel));
            any |= levels[4 * comp + k] != 0;
        }
    }
    return any;
#endif
}

void inverseChromaDc(const int16_t* levels, int scale, int16_t* dc)
{
#if defined(__SSE2__)
    // The transform wraps in 16 bits, as the decoder's does; of the 32-bit
    // product's halving only the low 16 bits are kept: the low half's bits
    // 1-15 and the high half's bit 0.
    const __m128i z = chromaDcTransform(_mm_load_si128(reinterpret_cast<const __m128i*>(levels)));
    const __m128i m = _mm_set1_epi16(int16_t(scale));
    const __m128i lo = _mm_mullo_epi16(z, m), hi = _mm_mulhi_epi16(z, m);
    _mm_store_si128(reinterpret_cast<__m128i*>(dc), _mm_or_si128(_mm_srli_epi16(lo, 1), _mm_slli_epi16(hi, 15)));
#else
    for (int comp = 0; comp < 2; ++comp) {
        const int16_t* l = levels + 4 * comp;
        const int16_t z[4] = {int16_t(l[0] + l[1] + l[2] + l[3]), int16_t(l[0] - l[1] + l[2] - l[3]),
                              int16_t(l[0] + l[1] - l[2] - l[3]), int16_t(l[0] - l[1] - l[2] + l[3])};
        for (int k = 0; k < 4; ++k) {
            dc[4 * comp + k] = int16_t((z[k] * scale) >> 1);
        }
    }
#endif
}

// A ±1 level's score by the run of zeros below it.
static constexpr uint8_t kRunScore[16] = {3, 2, 2, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

// Scores of the places of a block's first eight scan positions, and of its
// last eight by how many zeros (at most 6, where the score stops changing)
// lie between them and the last level below (or the start).
static constexpr auto kScoreTables = [] {
    struct {
        std::array<uint8_t, 256> low{};
        std::array<std::array<uint8_t, 256>, 7> high{};
    } t;
    for (int bits = 0; bits < 256; ++bits) {
        for (int zeros = -1; zeros < 7; ++zeros) {
            int below = zeros < 0 ? -1 : -1 - zeros, score = 0;  // the high byte starts at place 0 here
            for (int i = 0; i < 8; ++i) {
                if (bits >> i & 1) {
                    score += kRunScore[std::min(15, i - below - 1)];
                    below = i;
                }
            }
            if (zeros < 0) {
                t.low[size_t(bits)] = uint8_t(score);
            } else {
                t.high[size_t(zeros)][size_t(bits)] = uint8_t(score);
            }
        }
    }
    return t;
}();

// residualScore of ±1 levels at `places` (bit i: scan position i), by table
// rather than a branch per level: which places hold levels is noise.
static inline int scoreOfPlaces(uint32_t places)
{
    const uint32_t low = places & 255, high = places >> 8;
    const int top = 31 - __builtin_clz(low << 1 | 1);  // the last level below the high byte, plus one
    const int zeros = std::min(8 - top, 6);
    return kScoreTables.low[low] + kScoreTables.high[size_t(zeros)][high];
}

// Bit i of `places` set where p[i] is nonzero; false when a level lies beyond ±1.
static inline bool smallLevelPlaces(const int16_t* p, uint32_t& places)
{
#if defined(__SSE2__)
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8));
    const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi16(1), two = _mm_set1_epi16(2);
    // level + 1 above 2 (unsigned): a level beyond ±1.
    const __m128i large = _mm_or_si128(_mm_subs_epu16(_mm_add_epi16(a, one), two),
                                       _mm_subs_epu16(_mm_add_epi16(b, one), two));
    places = uint32_t(_mm_movemask_epi8(_mm_packs_epi16(_mm_cmpeq_epi16(a, zero), _mm_cmpeq_epi16(b, zero)))) ^ 0xFFFF;
    return _mm_movemask_epi8(_mm_cmpeq_epi8(large, zero)) == 0xFFFF;
#else
    bool large = false;
    places = 0;
    for (int i = 0; i < 16; ++i) {
        places |= uint32_t(p[i] != 0) << i;
        large |= unsigned(p[i] + 1) > 2;
    }
    return !large;
#endif
}

// What a block's levels (in scan order) are worth against their bits: any
// level above one keeps the block; a ±1 scores less the longer the run of
// zeros below it in the scan.
int residualScore(const int16_t* scan)
{
    uint32_t places;
    return smallLevelPlaces(scan, places) ? scoreOfPlaces(places) : kScoreKeep;
}

// The scan places of the chroma levels (stored by columns), by the low and the high byte.
static constexpr auto kStoredToScan = [] {
    std::array<std::array<uint16_t, 256>, 2> t{};
    int scanOf[16] = {};
    for (int i = 0; i < 16; ++i) {
        scanOf[kZigzag[i]] = i;
    }
    for (int half = 0; half < 2; ++half) {
        for (int bits = 0; bits < 256; ++bits) {
            for (int i = 0; i < 8; ++i) {
                const int stored = 8 * half + i;
                const int raster = (stored & 3) * 4 + (stored >> 2);
                t[size_t(half)][size_t(bits)] |= uint16_t((bits >> i & 1) << scanOf[raster]);
            }
        }
    }
    return t;
}();

// residualScore of a chroma block's levels, stored by columns.
static inline int storedScore(const int16_t* levels)
{
    uint32_t places;
    if (!smallLevelPlaces(levels, places)) {
        return kScoreKeep;
    }
    return scoreOfPlaces(uint32_t(kStoredToScan[0][places & 255] | kStoredToScan[1][places >> 8]));
}

// The zig-zag scan of a chroma block's levels, stored by columns.
static inline void chromaScan(const int16_t* columns, int16_t* scan)
{
#if defined(__SSE2__)
    toScanColumns(columns, scan);
#else
    for (int i = 0; i < 16; ++i) {
        scan[i] = columns[(kZigzag[i] & 3) * 4 + (kZigzag[i] >> 2)];
    }
#endif
}

// Bit i set where bytes[i] (of eight) is nonzero.
static inline uint32_t nonzeroBytes(const uint8_t* bytes)
{
#if defined(__SSE2__)
    const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes));
    return uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128()))) ^ 0xFFFF;
#else
    uint32_t bits = 0;
    for (int i = 0; i < 8; ++i) {
        bits |= uint32_t(bytes[i] != 0) << i;
    }
    return bits;
#endif
}

// Levels of at most `most` in magnitude of the eight chroma blocks' AC become 0,
// and the counts follow.
static void dropSmallLevels(int16_t* levels, int most, uint8_t* counts)
{
    for (int b = 0; b < 8; ++b) {
        if (!counts[b]) {
            continue;
        }
        int count = 0;
        for (int i = 0; i < 16; ++i) {
            int16_t& l = levels[b * 16 + i];
            l = std::abs(l) <= most ? 0 : l;
            count += l != 0;
        }
        counts[b] = uint8_t(count);
    }
}

void codeChroma(Context& c, Scratch& s, MbCode& mb, uint8_t* dstU, uint8_t* dstV, int dstStride)
{
    const Quant& q = c.quant[1];
    const uint8_t* pred = mb.type >= kI4x4 ? s.intraPred + 256 : s.pred + 256;
    alignas(32) int16_t levels[8][16];  // by columns
    alignas(16) int16_t blockDc[8];     // Cb then Cr
    alignas(8) uint8_t counts[8];
    // Above the cap, blocks within the rate's QP's zero bound keep no levels.
    const bool coarse = aboveCap(c);
    const Quant& bounds = coarse ? kQuants[size_t(std::min(c.rate.rowQp, 51) * 4 + 2)] : q;
    const H264ChromaQuantTables tables{q.mulPair[0], q.carryPair[0], bounds.zero1Pair[0], bounds.dropSad};
    H264PrimChromaForwardQuant(s.src + 256, pred, &tables, levels[0], blockDc, counts);
    if (coarse && c.coarseChromaLevel > 0) {
        dropSmallLevels(levels[0], c.coarseChromaLevel, counts);
    }
    bool anyDc = quantChromaDc(blockDc, q.mul[0], mb.chromaDc[0]);
    const bool guard = q.guard || (coarse && bounds.guard);
    if (guard && anyDc) {
        fitChromaDc(mb.chromaDc[0], chromaQp(q.qp));
        fitChromaDc(mb.chromaDc[1], chromaQp(q.qp));
        uint64_t dcs[2];  // both components at once: a walk off the first row's end is out of its bounds
        static_assert(sizeof dcs == sizeof mb.chromaDc);
        std::memcpy(dcs, mb.chromaDc, sizeof dcs);
        anyDc = (dcs[0] | dcs[1]) != 0;
    }
    uint64_t anyCount;
    std::memcpy(&anyCount, counts, sizeof anyCount);
    bool anyAc = anyCount != 0;
    // A few scattered ±1 levels in an inter macroblock (noise, mostly) cost
    // more bits than they give back; the DC still carries the colour. Intra
    // macroblocks keep theirs unscored. Scores only add up: the sum stops
    // at the mark.
    if (anyAc && mb.type < kI4x4) {
        int score = 0;
        for (uint32_t blocks = nonzeroBytes(counts); blocks && score < kChromaAcKeep; blocks &= blocks - 1) {
            // The lowest bit's index by bsr: a ctz builds as tzcnt, beyond the baseline processor.
            score += storedScore(levels[31 ^ __builtin_clz(blocks & (0u - blocks))]);
        }
        anyAc = score >= kChromaAcKeep;
    }
    alignas(16) int16_t dcBoth[8];
    if (guard && anyAc) {
        inverseChromaDc(mb.chromaDc[0], q.scalePair[0][0], dcBoth);
        for (int b = 0; b < 8; ++b) {
            counts[b] = counts[b] ? uint8_t(fitColumns(levels[b], chromaQp(q.qp), dcBoth + b)) : 0;
        }
        std::memcpy(&anyCount, counts, sizeof anyCount);
        anyAc = anyCount != 0;
    }
    if (anyAc) {
#pragma GCC unroll 8
        for (int b = 0; b < 8; ++b) {
            if (counts[b]) {
                chromaScan(levels[b], mb.chromaAc[b]);
            } else {
                std::memset(mb.chromaAc[b], 0, sizeof mb.chromaAc[b]);
            }
        }
    }
    mb.cbpChroma = anyAc ? 2 : anyDc ? 1 : 0;
    if (anyAc) {
#pragma GCC unroll 8
        for (int b = 0; b < 8; ++b) {
            mb.nz[16 + b] = uint8_t(counts[b]);
        }
    } else {  // no AC levels are written: every block reconstructs from its DC alone
        std::memset(mb.nz + 16, 0, 8);
    }
    if (!mb.cbpChroma) {  // nothing coded: the prediction is the picture
        h264copy::copyRows<8>(pred, 8, dstU, dstStride, 8);
        h264copy::copyRows<8>(pred + 64, 8, dstV, dstStride, 8);
        return;
    }
    inverseChromaDc(mb.chromaDc[0], q.scalePair[0][0], dcBoth);
    H264PrimChromaReconstruct(pred, levels[0], dcBoth, anyAc ? nonzeroBytes(counts) : 0, chromaQp(q.qp), dstU, dstV,
                              dstStride);
}

// ---- inter prediction ------------------------------------------------------------------

// A block that reads beyond the padded border, built from clamped
// coordinates; rare, and kept out of line so that the common path saves few
// registers.
[[gnu::noinline, gnu::cold]] static void predictLumaEdge(const Context& c, Scratch& s, int ix, int iy, int fx, int fy,
                                                         H264BlockSize size, uint8_t* dst, int dstStride)
{
    constexpr int kEdgeStride = 32;
    const uint8_t* ref = c.reference.plane[0];
    for (int r = 0; r < size.height + 5; ++r) {
        const int sy = std::clamp(iy - 2 + r, 0, c.paddedHeight - 1);
        for (int col = 0; col < size.width + 5; ++col) {
            const int sx = std::clamp(ix - 2 + col, 0, c.paddedWidth - 1);
            s.edge[r * kEdgeStride + col] = ref[ptrdiff_t(sy) * c.lumaStride + sx];
        }
    }
    H264PrimInterpolateLuma(s.edge + 2 * kEdgeStride + 2, kEdgeStride, dst, dstStride, fx, fy, size);
}

[[gnu::noinline]] static void predictLumaAny(const Context& c, Scratch& s, int x, int y, Mv mv, int w, int h,
                                             uint8_t* dst, int dstStride)
{
    const int fx = mvX(mv) & 3, fy = mvY(mv) & 3;
    const int ix = x + (mvX(mv) >> 2), iy = y + (mvY(mv) >> 2);
    const int stride = c.lumaStride;
    const uint8_t* ref = c.reference.plane[0];
    const int x0 = ix - (fx ? 2 : 0), x1 = ix + w - 1 + (fx ? 3 : 0);
    const int y0 = iy - (fy ? 2 : 0), y1 = iy + h - 1 + (fy ? 3 : 0);
    const H264BlockSize size{w, h};
    if (x0 >= -16 && y0 >= -16 && x1 < c.paddedWidth + 16 && y1 < c.paddedHeight + 16) [[likely]] {
        if ((fx | fy) == 0) {
            h264copy::copyWholeBlock(ref + ptrdiff_t(iy) * stride + ix, stride, dst, dstStride, w, h);
            return;
        }
        H264PrimInterpolateLuma(ref + ptrdiff_t(iy) * stride + ix, stride, dst, dstStride, fx, fy, size);
        return;
    }
    predictLumaEdge(c, s, ix, iy, fx, fy, size, dst, dstStride);
}

void predictLuma(Context& c, Scratch& s, int x, int y, Mv mv, int w, int h, uint8_t* dst, int dstStride)
{
    // The commonest case first, with little to set up: a 16x16 block inside
    // the padded plane, its interpolation's reach included.
    if (w == 16 && h == 16) {
        const int ix = x + (mvX(mv) >> 2), iy = y + (mvY(mv) >> 2);
        if (ix >= -14 && iy >= -14 && ix + 18 < c.paddedWidth + 16 && iy + 18 < c.paddedHeight + 16) {
            const int stride = c.lumaStride;
            const uint8_t* src = c.reference.plane[0] + ptrdiff_t(iy) * stride + ix;
            if ((mv & 0x00030003) == 0) {
                h264copy::copyRows<16>(src, stride, dst, dstStride, 16);
            } else {
                H264PrimInterpolateLuma(src, stride, dst, dstStride, mvX(mv) & 3, mvY(mv) & 3, H264BlockSize{16, 16});
            }
            return;
        }
    }
    predictLumaAny(c, s, x, y, mv, w, h, dst, dstStride);
}

[[gnu::noinline, gnu::cold]] static void predictChromaEdge(const Context& c, Scratch& s, int plane, int ix, int iy,
                                                           int fx, int fy, H264BlockSize size, uint8_t* dst,
                                                           int dstStride)
{
    constexpr int kEdgeStride = 32;
    const uint8_t* ref = c.reference.plane[plane];
    const int cw = c.paddedWidth / 2, ch = c.paddedHeight / 2;
    const int readWidth = (size.width + 8) & ~7;
    for (int r = 0; r < size.height + 1; ++r) {
        const int sy = std::clamp(iy + r, 0, ch - 1);
        for (int col = 0; col < readWidth + 1; ++col) {
            const int sx = std::clamp(ix + col, 0, cw - 1);
            s.edge[r * kEdgeStride + col] = ref[ptrdiff_t(sy) * c.chromaStride + sx];
        }
    }
    H264PrimInterpolateChroma(s.edge, kEdgeStride, dst, dstStride, uint32_t(fx), uint32_t(fy), size);
}

[[gnu::noinline]] static void predictChromaAny(const Context& c, Scratch& s, int plane, int x, int y, Mv mv, int w,
                                               int h, uint8_t* dst, int dstStride)
{
    const int fx = mvX(mv) & 7, fy = mvY(mv) & 7;
    // Block positions and picture sizes are never negative: halved by shifts.
    const int ix = (x >> 1) + (mvX(mv) >> 3), iy = (y >> 1) + (mvY(mv) >> 3);
    const int stride = c.chromaStride;
    const uint8_t* ref = c.reference.plane[plane];
    const int cw = c.paddedWidth >> 1, ch = c.paddedHeight >> 1;
    const int readWidth = (w + 8) & ~7;
    const H264BlockSize size{w, h};
    if (ix >= -8 && iy >= -8 && ix + readWidth - 1 < cw + 8 && iy + h < ch + 8) [[likely]] {
        if ((fx | fy) == 0) {
            h264copy::copyWholeBlock(ref + ptrdiff_t(iy) * stride + ix, stride, dst, dstStride, w, h);
            return;
        }
        H264PrimInterpolateChroma(ref + ptrdiff_t(iy) * stride + ix, stride, dst, dstStride, uint32_t(fx),
                                  uint32_t(fy), size);
        return;
    }
    predictChromaEdge(c, s, plane, ix, iy, fx, fy, size, dst, dstStride);
}

// Whether an 8x8 chroma block at (ix, iy) lies inside the padded plane.
static inline bool chroma8x8Inside(const Context& c, int ix, int iy)
{
    return ix >= -8 && iy >= -8 && ix + 15 < (c.paddedWidth >> 1) + 8 && iy + 8 < (c.paddedHeight >> 1) + 8;
}

// An 8x8 block inside the padded plane, copied or interpolated.
static inline void predictChroma8x8(const Context& c, const uint8_t* src, Mv mv, uint8_t* dst, int dstStride)
{
    const int stride = c.chromaStride;
    if ((mv & 0x00070007) == 0) {
        h264copy::copyRows<8>(src, stride, dst, dstStride, 8);
    } else {
        H264PrimInterpolateChroma(src, stride, dst, dstStride, uint32_t(mvX(mv) & 7), uint32_t(mvY(mv) & 7),
                                  H264BlockSize{8, 8});
    }
}

void predictChroma(Context& c, Scratch& s, int plane, int x, int y, Mv mv, int w, int h, uint8_t* dst, int dstStride)
{
    // The commonest case first, with little to set up: an 8x8 block inside
    // the padded plane.
    if (w == 8 && h == 8) {
        const int ix = (x >> 1) + (mvX(mv) >> 3), iy = (y >> 1) + (mvY(mv) >> 3);
        if (chroma8x8Inside(c, ix, iy)) {
            predictChroma8x8(c, c.reference.plane[plane] + ptrdiff_t(iy) * c.chromaStride + ix, mv, dst, dstStride);
            return;
        }
    }
    predictChromaAny(c, s, plane, x, y, mv, w, h, dst, dstStride);
}

void predictChromaBoth(Context& c, Scratch& s, int x, int y, Mv mv, uint8_t* dst)
{
    const int ix = (x >> 1) + (mvX(mv) >> 3), iy = (y >> 1) + (mvY(mv) >> 3);
    if (chroma8x8Inside(c, ix, iy)) [[likely]] {
        const ptrdiff_t offset = ptrdiff_t(iy) * c.chromaStride + ix;
        const uint8_t* cb = c.reference.plane[1] + offset;
        const uint8_t* cr = c.reference.plane[2] + offset;
        if ((mv & 0x00070007) == 0) {
            h264copy::copyRows<8>(cb, c.chromaStride, dst, 8, 8);
            h264copy::copyRows<8>(cr, c.chromaStride, dst + 64, 8, 8);
        } else {
            H264PrimInterpolateChromaPair(cb, cr, c.chromaStride, dst, uint32_t(mvX(mv) & 7), uint32_t(mvY(mv) & 7));
        }
        return;
    }
    predictChromaAny(c, s, 1, x, y, mv, 8, 8, dst, 8);
    predictChromaAny(c, s, 2, x, y, mv, 8, 8, dst + 64, 8);
}

// ---- padding and pre-filter ---------------------------------------------------------------

static void padPlane(uint8_t* plane, int stride, int width, int height, int border)
{
    for (int y = 0; y < height; ++y) {
        uint8_t* row = plane + ptrdiff_t(y) * stride;
        std::memset(row - border, row[0], size_t(border));
        std::memset(row + width, row[width - 1], size_t(border));
    }
    const uint8_t* first = plane - border;
    const uint8_t* last = plane + ptrdiff_t(height - 1) * stride - border;
    for (int i = 1; i <= border; ++i) {
        std::memcpy(plane - ptrdiff_t(i) * stride - border, first, size_t(width + 2 * border));
        std::memcpy(plane + ptrdiff_t(height - 1 + i) * stride - border, last, size_t(width + 2 * border));
    }
}

void padFrame(Context& c, Frame& f)
{
    padPlane(f.plane[0], c.lumaStride, c.paddedWidth, c.paddedHeight, 16);
    padPlane(f.plane[1], c.chromaStride, c.paddedWidth / 2, c.paddedHeight / 2, 8);
    padPlane(f.plane[2], c.chromaStride, c.paddedWidth / 2, c.paddedHeight / 2, 8);
}

// floor(16 log2(i + 1)), by the bit-by-bit logarithm in fixed point.
static constexpr std::array<uint8_t, 256> makeLogTable()
{
    std::array<uint8_t, 256> t{};
    for (int i = 0; i < 256; ++i) {
        const uint32_t n = uint32_t(i + 1);
        const int e = 31 - __builtin_clz(n);
        uint64_t m = (uint64_t(n) << 30) >> e;  // [1, 2) in 2.30 fixed point
        int frac = 0;
        for (int b = 0; b < 4; ++b) {
            m = (m * m) >> 30;
            frac <<= 1;
            if (m >= (uint64_t(2) << 30)) {
                m >>= 1;
                frac |= 1;
            }
        }
        t[size_t(i)] = uint8_t(16 * e + frac);
    }
    return t;
}
static constexpr std::array<uint8_t, 256> kLog16 = makeLogTable();
static_assert(kLog16[0] == 0 && kLog16[1] == 16 && kLog16[15] == 64 && kLog16[255] == 128);

void prefilterPlane(const uint8_t* in, int inStride, uint8_t* buf, int bufStride, int width, int height)
{
    if (width < 5 || height < 5) {
        h264copy::copyBlock(in, inStride, buf, bufStride, width, height);
        return;
    }
    std::memcpy(buf, in, size_t(width));
    for (int y = 1; y < height - 1; ++y) {
        const uint8_t* f = in + ptrdiff_t(y) * inStride;
        uint8_t* g = buf + ptrdiff_t(y) * bufStride;
        g[0] = f[0];
        for (int x = 1; x < width - 1; ++x) {
            const int h = (f[x - 1] + f[x + 1] + f[x - inStride] + f[x + inStride]) -
                          (g[x - 1] + g[x + 1] + g[x - bufStride] + g[x + bufStride]);
            const int l = kLog16[size_t(std::min(std::abs(h) >> 2, 255))];
            const int m = (l < 64 ? 255 - 4 * l : 0) * (255 - kLog16[size_t(std::abs(f[x] - g[x]))]);
            g[x] = uint8_t((g[x] * m + (65535 - m) * f[x] + 32768) >> 16);
        }
        g[width - 1] = f[width - 1];
    }
    std::memcpy(buf + ptrdiff_t(height - 1) * bufStride, in + ptrdiff_t(height - 1) * inStride, size_t(width));
}

}  // namespace h264enc
