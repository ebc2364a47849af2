// Rate control of the encoder: a bits-per-macroblock model by QP, a virtual
// buffer, a learned QP offset, QP adaptation inside a picture, whole-picture
// skipping when the buffer is far over and filler data when it runs under.
// Fractions are 16.16 fixed point.
#include "voip/h264/H264EncInternal.h"
#include "voip/h264/H264EncTables.h"

#include <algorithm>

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
    if (c.params.perMbQp && c.gop != 0) {
        // The walk inside the last picture lowers QP wherever macroblocks cost
        // less than their share; when the costly ones come last it ends low
        // although the picture went over, and alone it would sink QP while
        // every picture overshoots and the buffer overflows. The model's QP for
        // the buffer as it stands is its floor.
        qp = std::max(qp, r.qpAverage >> 8);
    }
    r.deviation = 0;
    return qp;
}

bool rateSkipPicture(const Context& c)
{
    const int64_t bpf = int64_t(std::max(c.frame.byteBudget, 0)) * 8;
    return c.params.bufferSize != 0 && c.choice.reference == 0 && c.choice.marking <= 0 &&
           c.rate.buffer - bpf > int64_t(8) * c.params.bufferSize;
}

void rateAfterMacroblock(Context& c)
{
    RateState& r = c.rate;
    const int64_t bits = int64_t(pictureBits(c)) + 1;
    const int64_t done = c.mbIndex + 1;
    const int64_t deviation = bits * c.mbCount - int64_t(r.target) * done;
    const int64_t delta = deviation - r.deviation;
    r.deviation = deviation;
    int32_t qp = c.qp;
    if (deviation >= 1 && delta >= 1) {
        if (r.steady < 3) {
            ++qp;
        }
        r.steady = 0;
    } else if (deviation < 0 && delta < 0) {
        if (r.steady < 3) {
            --qp;
        }
        r.steady = 0;
    } else {
        ++r.steady;
    }
    r.qpAverage += qp - (r.qpAverage >> 8);
    setQp(c, std::clamp(qp, c.lastQp - 3, c.lastQp + 3));
}

void rateAfterPicture(Context& c, bool allSkipped, int32_t bytes)
{
    RateState& r = c.rate;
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
            const int a = (r.qpAverage >> 8) - r.offset;
            if (a < q - 1) {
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
                buffer = 0;
            }
        }
        if (buffer > 8 * size && !c.params.allowOverflow) {
            buffer = 8 * size;
        }
    }
    r.buffer = int32_t(std::clamp<int64_t>(buffer, INT32_MIN, INT32_MAX));
}

}  // namespace h264enc
