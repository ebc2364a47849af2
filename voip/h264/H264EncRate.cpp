// Rate control of the encoder: a bits-per-macroblock model by QP, a virtual
// buffer, a learned QP offset, QP adaptation inside a picture, whole-picture
// skipping when the buffer is far over, and filler data when it runs under (or,
// without filler, the shortfall carried to the pictures after).
// Fractions are 16.16 fixed point.
#include "voip/h264/H264EncInternal.h"
#include "voip/h264/H264EncTables.h"

#include <algorithm>
#include <cstdlib>

namespace h264enc {

uint32_t fixMul(uint32_t a, uint32_t b)
{
    return ((a & 0xFFFF) * (b & 0xFFFF) >> 16) + (a >> 16) * (b & 0xFFFF) + (b >> 16) * a;
}

uint32_t fixDiv(uint32_t n, uint32_t d)
{
    if (d == 0) {
        return 0;
    }
    const int e = 31 - __builtin_clz(d);
    uint32_t f = 1u << (31 - e);
    // Each step squares the distance of d from one; it ends on 0xFFFF within
    // a handful of steps, the bound only guards the loop.
    for (int step = 0; step < 16; ++step) {
        n = fixMul(n, f);
        d = uint32_t((uint64_t(d) * f) >> 16);
        if (d == 0xFFFF || d == 0) {
            break;
        }
        f = (1u << 17) - d;
    }
    return n;
}

static int32_t groupLength(const Context& c)
{
    const int32_t idr = c.params.idrPeriod;
    return idr >= 1 && idr <= 63 ? idr - 1 : 63;
}

static int32_t modelCost(const Context& c, int j, bool intra, bool stale)
{
    if (stale) {
        return (kModelI[j] + kModelP[j]) >> 1;
    }
    return intra ? kModelI[j] : kModelP[j];
}

// How far a row's QP may move from the picture's: further up than down, as
// an overshoot costs the buffer more than an undershoot costs quality.
static constexpr int32_t kRowQpAbove = 4, kRowQpBelow = 2;

int32_t rateBeforePicture(Context& c)
{
    RateState& r = c.rate;
    const int64_t n = c.mbCount;
    const int32_t budget = std::max(c.frame.byteBudget, 0);
    const int64_t bpf = int64_t(budget) * 8;
    const int64_t size = c.params.bufferSize;
    const int32_t g = groupLength(c);
    const bool intra = c.choice.reference < 0;
    const bool stale = c.choice.stale;

    // The model row that fits the group's budget; the last row when none does.
    int i = 40;
    for (int k = 0; k <= 40; ++k) {
        if ((int64_t(kModelP[k]) * g + kModelI[k]) * n <= bpf * (g + 1)) {
            i = k;
            break;
        }
    }
    const uint32_t ratio = fixDiv(uint32_t(kModelI[i]) << 16, uint32_t(kModelP[i]) << 16);
    const int64_t share =
        g == 0 ? 0 : fixMul(uint32_t(bpf), fixDiv(uint32_t(g + 1) << 16, (uint32_t(g) << 16) + ratio));

    int64_t extraBits;
    if (g == 0) {
        // Every picture is a group of its own: it gets the budget and the
        // buffer's correction, whatever its type.
        extraBits = (int64_t(r.extra) - r.buffer) >> 4;
    } else if (intra) {
        extraBits = int64_t(fixMul(uint32_t(share), ratio)) - bpf;
    } else if (stale) {
        const int s = std::max(2, r.staleOffset - r.offset);
        const uint32_t m = s < 12 ? uint32_t(s * 340) >> 8 : 15;
        extraBits = share - bpf + fixMul(uint32_t(share), ((ratio - 65536) * m) >> 4);
    } else {
        extraBits = share - bpf + ((int64_t(r.extra) - r.buffer) >> 4);
    }
    extraBits = std::min(extraBits, 7 * size - r.buffer);
    const int64_t target = std::clamp(bpf + extraBits, int64_t(2) * budget, int64_t(128) * budget);
    r.target = int32_t(target);
    int64_t extra = r.extra;
    if (intra || stale) {
        extra = r.buffer - bpf + target;
    }
    extra = std::max(share - bpf + extra, std::min(bpf, size >> 1));
    r.extra = int32_t(std::clamp<int64_t>(extra, INT32_MIN, INT32_MAX));

    int j = 41;
    for (int k = 0; k <= 40; ++k) {
        if (target > n * modelCost(c, k, intra, stale)) {
            j = k;
            break;
        }
    }
    int32_t qp;
    if (stale) {
        qp = std::max(j + 10 + std::min(r.offset + 6, std::max(r.staleOffset, r.offset)), c.lastQp);
    } else {
        qp = j + 10 + r.offset;
    }
    if (qp + 1 < c.lastQp) {
        qp = (qp + 1 + c.lastQp) / 2;
    }
    return qp;
}

// Allowed to overflow, the buffer skips a picture only when it is over by
// twice its size (a skipped picture costs more than the delay: the rows' QP
// above the cap brings the rate down without one); otherwise as soon as the
// picture's target would not fit in it.
bool rateSkipPicture(const Context& c)
{
    const int64_t bpf = int64_t(std::max(c.frame.byteBudget, 0)) * 8;
    const int64_t size = int64_t(8) * c.params.bufferSize;
    if (size == 0 || c.choice.reference != 0 || c.choice.marking > 0) {
        return false;
    }
    const int64_t over = c.rate.buffer - bpf;
    return c.params.allowOverflow ? over > 2 * size : over + c.rate.target > size;
}

// The rate's QP from here on: the QP sent keeps to the picture's limits; where
// the rate's QP lies above the upper one, the cap's quantisers take its dead
// zones. Inter luma and chroma then code about what the rate's QP would,
// where a picture skipped whole (the alternative at the cap) stands still.
static void setRowQp(Context& c, int32_t qp)
{
    RateState& r = c.rate;
    const int32_t was = r.rowQp;
    setQp(c, std::clamp(qp, c.frame.minQp, 51));
    r.rowQp = std::max(std::min(qp, 51), c.qp);
    if (r.rowQp > c.qp && (r.rowQp != was || c.coarseLuma.qp != c.qp)) {
        buildCoarseLuma(c);
    }
}

void rateStartPicture(Context& c, int32_t wantedQp)
{
    RateState& r = c.rate;
    r.rowQp = -1;
    setRowQp(c, wantedQp);
    r.pictureQp = r.rowQp;
    r.rowOffset = 0;
    r.qpSum = 0;
    r.rowStartBits = 0;
    r.previousDone = 0;
    r.qpAverage = r.rowQp * 256;
}

// The rest of the picture is predicted from the bits the last coded picture
// spent on the same rows, scaled by how this one compares on the rows done.
// Each row's rate QP moves at most one step from the last row's, and only when
// the prediction misses the budget left by half (about three QP steps: six
// halve the bits); it stays within a few steps of the model's QP, so a picture
// keeps its quality even and its mean QP near the model's.
void rateAfterRow(Context& c)
{
    RateState& r = c.rate;
    const int32_t row = c.mbY;
    const uint32_t bits = pictureBits(c);
    r.qpSum += int64_t(r.rowQp) * c.mbCols;
    r.previousDone += c.rowBits[row];
    c.rowBits[row] = int32_t(bits - r.rowStartBits);
    r.rowStartBits = bits;
    if (row + 1 >= c.mbRows) {
        return;
    }
    int64_t doneShare = row + 1, restShare = c.mbRows - row - 1;
    if (r.previousTotal > 0 && r.previousDone > 0 && r.previousDone < r.previousTotal) {
        doneShare = r.previousDone;
        restShare = r.previousTotal - r.previousDone;
    }
    const int64_t rest = restShare * bits / doneShare;
    const int64_t room = int64_t(r.target) - bits;
    // When the picture would fill the buffer past its size, the rows may climb
    // to QP 51 (above the cap, in dead zones): a skipped picture costs more.
    int32_t above = kRowQpAbove;
    const int64_t bpf = int64_t(std::max(c.frame.byteBudget, 0)) * 8;
    if (c.params.bufferSize != 0 && r.buffer - bpf + bits + rest > int64_t(8) * c.params.bufferSize) {
        above = 51;
    }
    int32_t offset = r.rowOffset;
    const bool over = rest * 2 > room * 3, under = rest * 3 < room * 2;
    if (over) {
        offset = std::min(offset + 1, above);
    } else if (under) {
        offset = std::max(offset - 1, -kRowQpBelow);
    }
    setRowQp(c, r.pictureQp + offset);
    // Held at a QP limit, the offset does not run on: the way back starts at once.
    r.rowOffset = r.rowQp - r.pictureQp;
}

void rateAfterPicture(Context& c, bool allSkipped, int32_t bytes)
{
    RateState& r = c.rate;
    if (c.params.perMbQp && !allSkipped) {
        r.qpAverage = int32_t((r.qpSum * 256 + c.mbCount / 2) / c.mbCount);
        int64_t total = 0;
        for (int32_t row = 0; row < c.mbRows; ++row) {
            total += c.rowBits[row];
        }
        r.previousTotal = total;
    }
    const bool intra = c.choice.reference < 0;
    const int64_t bpf = int64_t(std::max(c.frame.byteBudget, 0)) * 8;
    if (!allSkipped) {
        int j = 41;
        for (int k = 0; k <= 40; ++k) {
            if (int64_t(intra ? kModelI[k] : kModelP[k]) * c.mbCount <= int64_t(bytes) * 8 - 32) {
                j = k;
                break;
            }
        }
        const int q = j + 10;
        if (c.choice.stale) {
            r.staleOffset = r.offset;
        } else {
            // Far off (a scene the model does not fit, as at the start), the
            // offset covers half the distance at once; near, a step a picture.
            const int a = (r.qpAverage >> 8) - r.offset;
            if (std::abs(a - q) > 2) {
                r.offset += (a - q) / 2;
            } else if (a < q - 1) {
                --r.offset;
            } else if (a > q + 1) {
                ++r.offset;
            }
            r.staleOffset = intra ? r.offset : std::max(r.staleOffset, (r.qpAverage >> 8) - q);
        }
    }
    int64_t buffer = int64_t(r.buffer) + int64_t(bytes) * 8 - bpf;
    const int64_t size = c.params.bufferSize;
    if (size != 0) {
        if (buffer < 0) {
            if (c.params.filler) {
                // Never more than the output area still holds.
                const int64_t room = (c.bits.end - c.bits.pos) - 16;
                const int64_t fill = std::min((-buffer + 7) / 8, std::max<int64_t>(room, 0));
                if (fill > 0) {
                    writeFiller(c, int32_t(fill));
                    buffer += fill * 8;
                }
            } else {
                // The bits a picture leaves unspent stay owed to the pictures
                // after it, up to half the buffer: a level clamped at 0 forgot
                // every shortfall, and a stream whose pictures fall short by
                // turns (noise, a still scene) missed its rate by up to a tenth.
                buffer = std::max(buffer, -4 * size);
            }
        }
    }
    r.buffer = int32_t(std::clamp<int64_t>(buffer, INT32_MIN, INT32_MAX));
}

}  // namespace h264enc
