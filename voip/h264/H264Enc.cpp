// The encoder's entries: memory sizes, context layout, and the coding of one
// picture (frame mode and references, slices, the macroblock loop with its
// bounded output, reference bookkeeping).
#include "voip/h264/H264CopyRows.h"
#include "voip/h264/H264Enc.h"
#include "voip/h264/H264EncInternal.h"
#include "voip/h264/H264EncTables.h"
#include "voip/h264/H264Prim.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace h264enc {

static constexpr size_t kAlign = 64;

static size_t roundUp(size_t n, size_t a)
{
    return (n + a - 1) / a * a;
}

template <typename T>
static T* alignedPointer(void* p)
{
    return reinterpret_cast<T*>(roundUp(reinterpret_cast<uintptr_t>(p), kAlign));
}

static int32_t outputCapacity(int32_t mbCount)
{
    return mbCount * kOutputBytesPerMb + kOutputFixedBytes;
}

static size_t frameBytes(int32_t cols, int32_t rows)
{
    return roundUp(size_t(384) * size_t(cols + 2) * size_t(rows + 2), kAlign);
}

// Per-stream arrays after the state, each on its own line.
struct ArraySizes {
    size_t nzTop, mvTop, i4Top, topQp, topIntra, topNzBits, topSamples, rowBits, lastVector, lastSad, stillSkips,
        restRuns, zeroSads;
    size_t total() const
    {
        return nzTop + mvTop + i4Top + topQp + topIntra + topNzBits + topSamples + rowBits + lastVector + lastSad +
               stillSkips + restRuns + zeroSads;
    }
};

static ArraySizes arraySizes(int32_t cols, int32_t rows)
{
    const size_t c = size_t(cols);
    return {roundUp(8 * c + 8, kAlign),  roundUp((4 * c + 8) * sizeof(Mv), kAlign), roundUp(4 * c + 4, kAlign),
            roundUp(c, kAlign),          roundUp(c, kAlign),
            roundUp(c, kAlign),          roundUp(32 * c + 48, kAlign),
            roundUp(size_t(rows) * sizeof(int32_t), kAlign),
            roundUp(c * size_t(rows) * sizeof(Mv), kAlign),
            roundUp(c * size_t(rows) * sizeof(uint16_t), kAlign),
            roundUp(c * size_t(rows), kAlign),
            roundUp(c * size_t(rows), kAlign),
            roundUp(c * size_t(rows) * sizeof(ZeroSads), kAlign)};
}

Layout computeLayout(const H264EncStreamParams& p)
{
    const int32_t cols = (p.width + 15) / 16, rows = (p.height + 15) / 16;
    Layout l;
    l.frameCount = 1 + p.longTermCount + (p.ownReconstruction ? 1 : 0) + (p.prefilter ? 1 : 0);
    l.frameBytes = frameBytes(cols, rows);
    // Slack at the end: vector interpolation may read the rest of a 64-byte
    // line past the last frame buffer.
    l.contextSize = kAlign + roundUp(sizeof(Context), kAlign) + arraySizes(cols, rows).total() +
                    size_t(l.frameCount) * l.frameBytes + kAlign;
    l.workSize = kAlign + roundUp(sizeof(Scratch), kAlign) + size_t(outputCapacity(cols * rows));
    return l;
}

static void layFrame(Context& c, Frame& f, uint8_t* base)
{
    const size_t lumaBytes = size_t(c.lumaStride) * size_t(c.paddedHeight + 32);
    const size_t chromaBytes = size_t(c.chromaStride) * size_t(c.paddedHeight / 2 + 16);
    f.plane[0] = base + 16 * c.lumaStride + 16;
    f.plane[1] = base + lumaBytes + 8 * c.chromaStride + 8;
    f.plane[2] = base + lumaBytes + chromaBytes + 8 * c.chromaStride + 8;
}

const Context& contextOf(const void* context)
{
    return *alignedPointer<const Context>(const_cast<void*>(context));
}

Context& contextOf(void* context)
{
    return *alignedPointer<Context>(context);
}

// ---- frame mode ----------------------------------------------------------------------

// Resolves the frame mode into reference and marking; false for a request
// that cannot be coded (nothing is changed then).
static bool choosePicture(Context& c, PictureChoice& p)
{
    const int32_t longTerm = c.params.longTermCount;
    const int32_t defaultMarking = longTerm > 0 ? 1 : 0;
    int32_t mode = c.frame.frameMode;
    if (mode == kH264EncModeAuto) {
        const bool periodReached = c.params.idrPeriod > 0 && c.gop >= c.params.idrPeriod;
        mode = c.gop == 0 || periodReached ? kH264EncModeIdr : kH264EncModeShortTerm;
    }
    p = {};
    p.mode = mode;
    switch (mode) {
    case kH264EncModeNonReference:
        p.reference = c.lastReference;
        p.marking = -1;
        break;
    case kH264EncModeShortTerm:
        p.reference = c.lastReference;
        p.marking = 0;
        break;
    case kH264EncModeFromSlot0:
        p.reference = 1;
        p.marking = 0;
        break;
    case kH264EncModeIntoSlot0:
        p.reference = 1;
        p.marking = 1;
        break;
    case kH264EncModeIdr:
        p.reference = -1;
        p.idr = true;
        break;
    case kH264EncModeExplicit:
        p.reference = c.frame.referenceSelector < 0 ? -1
                      : c.frame.referenceSelector == 0 ? c.lastReference
                                                        : c.frame.referenceSelector;
        p.idr = c.frame.referenceSelector < 0;
        p.marking = c.frame.marking < 0 ? -1 : c.frame.marking;
        break;
    default:
        p.reference = -1;
        p.marking = defaultMarking;
        break;
    }
    // An IDR is always a reference, and its header can only put it into slot 0.
    if (p.idr) {
        p.marking = defaultMarking;
    }
    if (!p.idr) {
        if (c.initialQp == 0 || p.reference > longTerm || p.marking > longTerm) {
            return false;
        }
        if (p.reference > 0 && !c.slotUsed[p.reference - 1]) {
            return false;  // the decoder would have no picture to reorder to
        }
    }
    // Picture order type 2 allows no two non-reference pictures in a row.
    if (p.marking < 0 && c.lastWasNonReference) {
        p.marking = 0;
    }
    p.stale = p.reference >= 0 && p.reference != c.lastReference;
    return true;
}

// ---- one macroblock ------------------------------------------------------------------

// Copies `rows` rows of N bytes (fixed sizes copy without a library call).
template <int N>
static void copyRows(const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst, int rows)
{
    for (int y = 0; y < rows; ++y) {
        std::memcpy(dst + y * N, src + y * srcStride, N);
    }
}

// The first `count` (1..16) bytes of a row as two fixed-size copies that
// overlap: an edge macroblock's rows take no library call.
static void copyShort(uint8_t* dst, const uint8_t* src, int count)
{
    const auto pair = [&](auto width) {
        constexpr size_t k = decltype(width)::value;
        std::memcpy(dst, src, k);
        std::memcpy(dst + count - k, src + count - k, k);
    };
    if (count >= 8) {
        pair(std::integral_constant<size_t, 8>{});
    } else if (count >= 4) {
        pair(std::integral_constant<size_t, 4>{});
    } else if (count >= 2) {
        pair(std::integral_constant<size_t, 2>{});
    } else {
        dst[0] = src[0];
    }
}

// An N x N block of a plane that the picture's right or bottom edge cuts
// (`cols` and `rows` of it inside), the last column and row repeated.
template <int N>
static void copyEdgeBlock(const uint8_t* src, ptrdiff_t stride, int cols, int rows, uint8_t* dst)
{
    for (int y = 0; y < rows; ++y) {
        const uint8_t* row = src + y * stride;
        uint8_t* out = dst + y * N;
        if (cols == N) {
            std::memcpy(out, row, N);
        } else {
            std::memset(out, row[cols - 1], N);
            copyShort(out, row, cols);
        }
    }
    for (int y = rows; y < N; ++y) {
        std::memcpy(dst + y * N, dst + (rows - 1) * N, N);
    }
}

// The part of an N x N block outside the picture's `cols` x `rows`, taken
// from the co-located block of the reference.
template <int N>
static void copyOutside(const uint8_t* ref, ptrdiff_t stride, int cols, int rows, uint8_t* dst)
{
    for (int y = 0; y < N; ++y) {
        const int from = y < rows ? cols : 0;
        std::memcpy(dst + y * N + from, ref + y * stride + from, size_t(N - from));
    }
}

// Every decoder crops the samples outside the picture away, so a P picture
// takes them from the reference: the zero vector then predicts them exactly,
// where replicated edge samples of fresh noise would cost bits in every picture.
// `cols` x `rows` luma samples lie inside (even counts: the picture's size is).
static void padFromReference(Context& c, Scratch& s, int cols, int rows)
{
    const int x0 = c.mbX * 16, y0 = c.mbY * 16;
    copyOutside<16>(c.reference.plane[0] + ptrdiff_t(y0) * c.lumaStride + x0, c.lumaStride, cols, rows, s.src);
    for (int plane = 1; plane < 3; ++plane) {
        copyOutside<8>(c.reference.plane[plane] + ptrdiff_t(y0 / 2) * c.chromaStride + x0 / 2, c.chromaStride,
                       cols / 2, rows / 2, s.src + 192 + plane * 64);
    }
}

// The input, and in P pictures the reference where the skip vector mostly
// points, are read a macroblock at a time, sixteen rows apart: the next
// 64-byte line of each row (of each chroma row, every other time) is fetched
// while the four macroblocks before it are coded. Inlined: a function of
// prefetches alone counts as having no effect, and its call is dropped.
static inline __attribute__((always_inline)) void prefetchAhead(const Context& c, int x0, int y0)
{
    const uint8_t* const* in = c.input;
    const int32_t* stride = c.inputStride;
    const uint8_t* const* ref = c.reference.plane;
    const bool inter = !c.sliceIsIntra;
    for (int r = 0; r < 16; ++r) {
        __builtin_prefetch(in[0] + ptrdiff_t(y0 + r) * stride[0] + x0 + 64);
        if (inter) {
            __builtin_prefetch(ref[0] + ptrdiff_t(y0 + r) * c.lumaStride + x0 + 64);
        }
    }
    if ((x0 & 127) == 0) {
        for (int r = 0; r < 8; ++r) {
            __builtin_prefetch(in[1] + ptrdiff_t(y0 / 2 + r) * stride[1] + x0 / 2 + 64);
            __builtin_prefetch(in[2] + ptrdiff_t(y0 / 2 + r) * stride[2] + x0 / 2 + 64);
            if (inter) {
                __builtin_prefetch(ref[1] + ptrdiff_t(y0 / 2 + r) * c.chromaStride + x0 / 2 + 64);
                __builtin_prefetch(ref[2] + ptrdiff_t(y0 / 2 + r) * c.chromaStride + x0 / 2 + 64);
            }
        }
    }
}

static void copySource(Context& c, Scratch& s)
{
    const int x0 = c.mbX * 16, y0 = c.mbY * 16;
    const int w = c.params.width, h = c.params.height;
    const uint8_t* const* in = c.input;
    const int32_t* stride = c.inputStride;
    if ((x0 & 63) == 0 && x0 + 64 < w && y0 + 16 <= h) {
        prefetchAhead(c, x0, y0);
    }
    if (x0 + 16 <= w && y0 + 16 <= h) {  // wholly inside the picture
        copyRows<16>(in[0] + ptrdiff_t(y0) * stride[0] + x0, stride[0], s.src, 16);
        copyRows<8>(in[1] + ptrdiff_t(y0 / 2) * stride[1] + x0 / 2, stride[1], s.src + 256, 8);
        copyRows<8>(in[2] + ptrdiff_t(y0 / 2) * stride[2] + x0 / 2, stride[2], s.src + 320, 8);
        return;
    }
    copyEdgeBlock<16>(in[0] + ptrdiff_t(y0) * stride[0] + x0, stride[0], std::min(16, w - x0), std::min(16, h - y0),
                      s.src);
    const int cx = x0 / 2, cy = y0 / 2, cols = std::min(8, w / 2 - cx), rows = std::min(8, h / 2 - cy);
    copyEdgeBlock<8>(in[1] + ptrdiff_t(cy) * stride[1] + cx, stride[1], cols, rows, s.src + 256);
    copyEdgeBlock<8>(in[2] + ptrdiff_t(cy) * stride[2] + cx, stride[2], cols, rows, s.src + 320);
    if (!c.sliceIsIntra) {
        padFromReference(c, s, std::min(16, w - x0), std::min(16, h - y0));
    }
}

// Where the macroblock being coded lies in the three reconstruction planes.
struct MbRecon {
    uint8_t* plane[3];
};

static MbRecon reconAt(const Context& c)
{
    MbRecon r;
    for (int plane = 0; plane < 3; ++plane) {
        const int n = plane ? 8 : 16;
        r.plane[plane] = c.reconPlane[plane] + ptrdiff_t(c.mbY) * n * c.reconStride[plane] + c.mbX * n;
    }
    return r;
}

// A whole predicted macroblock (luma 16x16 at step 16, then Cb and Cr 8x8 at
// step 8, as the scratch buffers hold it) to the picture.
static void copyMacroblock(const Context& c, const uint8_t* pred, const MbRecon& recon)
{
    h264copy::copyRows<16>(pred, 16, recon.plane[0], c.reconStride[0], 16);
    h264copy::copyRows<8>(pred + 256, 8, recon.plane[1], c.reconStride[1], 8);
    h264copy::copyRows<8>(pred + 320, 8, recon.plane[2], c.reconStride[2], 8);
}

// Residual coding and reconstruction of the analysed macroblock.
static void codeMacroblock(Context& c, Scratch& s, MbCode& mb, const MbRecon& recon)
{
    std::memset(mb.nz, 0, sizeof mb.nz);
    mb.cbpLuma = mb.cbpChroma = 0;
    uint8_t* y = recon.plane[0];
    uint8_t* u = recon.plane[1];
    uint8_t* v = recon.plane[2];
    if (mb.type == kPSkip) {
        copyMacroblock(c, s.pred, recon);
        return;
    }
    if (mb.type == kI4x4) {
        std::memcpy(mb.i4Mode, s.i4Code.i4Mode, sizeof mb.i4Mode);
        std::memcpy(mb.i4Pred, s.i4Code.i4Pred, sizeof mb.i4Pred);
        std::memcpy(mb.luma, s.i4Code.luma, sizeof mb.luma);
        std::memcpy(mb.nz, s.i4Code.nz, 16);
        mb.cbpLuma = s.i4Code.cbpLuma;
        h264copy::copyRows<16>(s.i4Recon, 16, y, c.reconStride[0], 16);
    } else if (mb.type == kI16x16) {
        codeLumaIntra16(c, s, mb, y, c.reconStride[0]);
    } else {
        codeLumaInter(c, s, mb, y, c.reconStride[0]);
    }
    codeChroma(c, s, mb, u, v, c.reconStride[1]);
    if (mb.type == kP16x16 && mb.cbpLuma == 0 && mb.cbpChroma == 0 && mb.mv[0] == mb.skipVector) {
        mb.type = kPSkip;
    }
}

// Writes the macroblock, or counts it into the skip run.
static void emitMacroblock(Context& c, MbCode& mb)
{
    const bool hasResidual = mb.cbpLuma || mb.cbpChroma || mb.type == kI16x16;
    mb.qp = hasResidual ? c.qp : c.lastQp;
    if (mb.type == kPSkip) {
        ++c.skipRun;
        return;
    }
    writeMacroblock(c, mb);
}

// The smallest macroblock there is, for when nothing else fits: P_Skip in P
// slices, Intra 16x16 DC without residual in I slices.
static void codeFallback(Context& c, Scratch& s, MbCode& mb, uint32_t flags, const Mv* cache,
                         const MbRecon& recon)
{
    std::memset(mb.nz, 0, sizeof mb.nz);
    mb.cbpLuma = mb.cbpChroma = 0;
    if (!c.sliceIsIntra) {
        mb.type = kPSkip;
        mb.skipVector = skipVector(cache, flags);
        for (Mv& m : mb.mv) {
            m = mb.skipVector;
        }
        const int x0 = c.mbX * 16, y0 = c.mbY * 16;
        predictLuma(c, s, x0, y0, mb.skipVector, 16, 16, s.pred, 16);
        predictChroma(c, s, 1, x0, y0, mb.skipVector, 8, 8, s.pred + 256, 8);
        predictChroma(c, s, 2, x0, y0, mb.skipVector, 8, 8, s.pred + 320, 8);
    } else {
        mb.type = kI16x16;
        mb.intra16Mode = 2;
        mb.chromaMode = 0;
        for (Mv& m : mb.mv) {
            m = kMvIntra;
        }
        std::memset(mb.lumaDc, 0, sizeof mb.lumaDc);
        std::memset(mb.luma, 0, sizeof mb.luma);
        intraPredict16(c, flags, 2, s.intraPred);
        intraPredictChroma(c, flags, 0, s.intraPred + 256, s.intraPred + 320);
        copyMacroblock(c, s.intraPred, recon);
        emitMacroblock(c, mb);
        return;
    }
    copyMacroblock(c, s.pred, recon);
    emitMacroblock(c, mb);
}

uint32_t macroblockSsd(const uint8_t* src, const uint8_t* const planes[3], const ptrdiff_t strides[3])
{
    const int32_t steps[3] = {int32_t(strides[0]), int32_t(strides[1]), int32_t(strides[2])};
    uint32_t ssd = 0;
    H264PrimMacroblockSsd(src, planes, steps, &ssd);
    return ssd;
}

uint32_t skipBitWorth(int32_t qp)
{
    // 0.85 * 2^((QP - 12) / 3)
    static constexpr uint32_t kWorth[15] = {274, 345, 435, 548, 691, 870, 1097, 1382,
                                            1741, 2193, 2763, 3482, 4387, 5527, 6963};
    return kWorth[std::clamp(qp, kSkipWorthFromQp, 51) - kSkipWorthFromQp];
}

// Where the rate's QP is high (above 36), a coded P macroblock whose skipped
// form's squared error is within its bits' worth of the coded one's is taken
// skipped: the analysis weighs SAD against vector and mode bits but not the
// residual's, which at these QPs can cost more than it brings. Not in noisy
// still pictures, where coding refreshes a reference that noise keeps wrong.
static bool skipWeighed(const Context& c, const MbCode& mb)
{
    return !c.sliceIsIntra && mb.type != kPSkip && decisionQp(c) >= kSkipWorthFromQp && !c.noisyPicture;
}

// The skipped form's squared error, its prediction in s.skipPred: what the
// analysis formed of them, the rest formed here.
static uint32_t skipError(Context& c, Scratch& s, const MbCode& mb)
{
    const int x0 = c.mbX * 16, y0 = c.mbY * 16;
    if (!s.skipLumaReady) {
        predictLuma(c, s, x0, y0, mb.skipVector, 16, 16, s.skipPred, 16);
        s.skipLumaReady = true;
    }
    if (!s.skipChromaReady) {
        predictChromaBoth(c, s, x0, y0, mb.skipVector, s.skipPred + 256);
        s.skipChromaReady = true;
    }
    if (s.skipSsd == UINT32_MAX) {
        const uint8_t* const planes[3] = {s.skipPred, s.skipPred + 256, s.skipPred + 320};
        static constexpr ptrdiff_t kStrides[3] = {16, 8, 8};
        s.skipSsd = macroblockSsd(s.src, planes, kStrides);
    }
    return s.skipSsd;
}

static void takeSkip(Context& c, Scratch& s, MbCode& mb, const MbRecon& recon)
{
    mb.type = kPSkip;
    for (Mv& m : mb.mv) {
        m = mb.skipVector;
    }
    std::memset(mb.nz, 0, sizeof mb.nz);
    mb.cbpLuma = mb.cbpChroma = 0;
    copyMacroblock(c, s.skipPred, recon);
}

// `bits` is what the coded form took; true when the skipped form replaced it
// (its prediction is the picture then, `mb` is P_Skip).
static bool skipPays(Context& c, Scratch& s, MbCode& mb, const MbRecon& recon, uint32_t bits)
{
    if (!skipWeighed(c, mb)) {
        return false;
    }
    const uint32_t skipSsd = skipError(c, s, mb);
    const uint8_t* const coded[3] = {recon.plane[0], recon.plane[1], recon.plane[2]};
    const ptrdiff_t codedStrides[3] = {c.reconStride[0], c.reconStride[1], c.reconStride[2]};
    const uint64_t lambda = skipBitWorth(decisionQp(c));
    if (uint64_t(skipSsd) > uint64_t(macroblockSsd(s.src, coded, codedStrides)) + lambda * (bits > 0 ? bits - 1 : 0)) {
        return false;
    }
    takeSkip(c, s, mb, recon);
    return true;
}

// The fewest bits the analysed macroblock's coded form can take: the skip run
// it ends, its type and vector differences, and the least of what follows
// (the pattern, or the intra modes, chroma mode, QP change and DC block).
static uint32_t leastCodedBits(const Context& c, const MbCode& mb)
{
    uint32_t bits = uint32_t(ueLength(uint32_t(c.skipRun)));
    switch (mb.type) {
    case kI4x4:
        return bits + 5 + 16 + 1 + 1;
    case kI16x16:
        return bits + 5 + 1 + 1 + 1;
    default:
        break;
    }
    const int parts = mb.type == kP16x16 ? 1 : mb.type == kP8x8 ? 4 : 2;
    bits += uint32_t(mb.type == kP16x16 ? 1 : mb.type == kP8x8 ? 3 + 4 : 3) + 1;
    for (int i = 0; i < parts; ++i) {
        bits += uint32_t(seLength(mvX(mb.mvd[i])) + seLength(mvY(mb.mvd[i])));
    }
    return bits;
}

// skipPays' choice where it is certain before the coding: the skipped form's
// error is worth fewer bits than the coded form would take at the least.
static bool skipBeforeCoding(Context& c, Scratch& s, MbCode& mb, const MbRecon& recon)
{
    if (!skipWeighed(c, mb)) {
        return false;
    }
    const uint64_t worth = uint64_t(skipBitWorth(decisionQp(c))) * (leastCodedBits(c, mb) - 1);
    if (uint64_t(skipError(c, s, mb)) > worth) {
        return false;
    }
    takeSkip(c, s, mb, recon);
    return true;
}

// Bytes every macroblock still to come may need at worst (its smallest form),
// and what the end of the picture needs.
static int64_t reserveFor(const Context& c, int32_t remaining)
{
    const int64_t perMb = c.frame.sliceSizeLimit > 0 ? 48 : 8;
    return remaining * perMb + 64;
}

// Saves the unfiltered edges of the macroblock for intra prediction of later ones.
static void keepNeighbourSamples(Context& c, const MbRecon& recon)
{
    uint8_t* top = c.topSamples + c.mbX * 32;
    c.topLeftNext[0] = top[15];
    c.topLeftNext[1] = top[23];
    c.topLeftNext[2] = top[31];
    const uint8_t* luma = recon.plane[0];
    const ptrdiff_t lumaStride = c.reconStride[0];
    std::memcpy(top, luma + 15 * lumaStride, 16);
    for (int y = 0; y < 16; ++y) {
        c.leftSamples[y] = luma[y * lumaStride + 15];
    }
    for (int plane = 1; plane < 3; ++plane) {
        const int offset = plane == 1 ? 16 : 24;
        const uint8_t* mbp = recon.plane[plane];
        const ptrdiff_t stride = c.reconStride[plane];
        std::memcpy(top + offset, mbp + 7 * stride, 8);
        for (int y = 0; y < 8; ++y) {
            c.leftSamples[offset + y] = mbp[y * stride + 7];
        }
    }
}

// Bit i set where byte i of the four at `p` is not zero.
static uint8_t nonzeroBits4(const uint8_t* p)
{
    uint32_t x;
    std::memcpy(&x, p, 4);
    x |= x >> 4;
    x |= x >> 2;
    x |= x >> 1;
    // Byte i's low bit to bit 24 + i: the partial sums below byte 3 stay under 16, with no carry.
    return uint8_t(((x & 0x01010101u) * 0x01020408u) >> 24);
}

static void commitContexts(Context& c, const MbCode& mb)
{
    const int col = c.mbX;
    const bool intra = mb.type == kI4x4 || mb.type == kI16x16;
    // Bottom row and right column of the totals: 4 luma, then 2 Cb and 2 Cr.
    uint8_t* nzTop = c.nzTop + col * 8;
    std::memcpy(nzTop, mb.nz + 12, 4);
    std::memcpy(nzTop + 4, mb.nz + 18, 2);
    std::memcpy(nzTop + 6, mb.nz + 22, 2);
#if defined(__SSE2__)
    // The last byte of each luma row of four, then the odd chroma bytes.
    const __m128i lumaRight = _mm_srli_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(mb.nz)), 24);
    const __m128i chromaRight = _mm_srli_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(mb.nz + 16)), 8);
    const __m128i words = _mm_unpacklo_epi64(_mm_packs_epi32(lumaRight, lumaRight), chromaRight);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(c.nzLeft), _mm_packus_epi16(words, words));
#else
    const uint8_t nzRight[8] = {mb.nz[3], mb.nz[7], mb.nz[11], mb.nz[15], mb.nz[17], mb.nz[19], mb.nz[21], mb.nz[23]};
    std::memcpy(c.nzLeft, nzRight, 8);
#endif
    const Mv topLeftNext = c.mvTop[col * 4 + 3];
    std::memcpy(c.mvTop + col * 4, mb.mv + 12, 4 * sizeof(Mv));
    const Mv mvRight[4] = {mb.mv[3], mb.mv[7], mb.mv[11], mb.mv[15]};
    std::memcpy(c.mvLeft, mvRight, sizeof mvRight);
    if (mb.type == kI4x4) {
        std::memcpy(c.i4Top + col * 4, mb.i4Mode + 12, 4);
        const uint8_t i4Right[4] = {mb.i4Mode[3], mb.i4Mode[7], mb.i4Mode[11], mb.i4Mode[15]};
        std::memcpy(c.i4Left, i4Right, 4);
    } else {
        std::memset(c.i4Top + col * 4, 2, 4);
        std::memset(c.i4Left, 2, 4);
    }
    c.mvTopLeft = topLeftNext;
    c.topQp[col] = uint8_t(mb.qp);
    c.leftQp = mb.qp;
    c.topIntra[col] = intra;
    c.leftIntra = intra;
    c.topNzBits[col] = nonzeroBits4(nzTop);
    c.leftNzBits = nonzeroBits4(c.nzLeft);
    std::memcpy(c.topLeftSample, c.topLeftNext, 3);
}

static void setQpUnclamped(Context& c, int32_t qp)
{
    c.qp = qp;
    buildQuant(c.quant[0], qp, c.sliceIsIntra, false);
    buildQuant(c.quant[1], qp, c.sliceIsIntra, true);
}

// The macroblock's 16x16 inter choice, for the next picture's analysis; in a
// noisy still picture also where intra beat it: on noise intra often wins one
// picture and not the next. How many pictures in a row skipped it still, and
// stood it at rest: the zero vector predicts it within a quarter of what the
// 16x16 inter choice does (on noise a search's vector buys little, where
// something moves much), and its residual there lies at most a quarter above
// the most the noise left while it rested (something moving in leaves more).
// That most starts at the first picture at rest and decays by a sixteenth a
// picture: a picture that codes the noise may raise the residual by two
// fifths, as it hands the reference its own noise. For the scene it changed
// where the zero vector does not predict it or its residual there grew by
// more than a quarter since the last picture.
static void keepDecision(Context& c, const MbCode& mb)
{
    const int n = c.mbIndex;
    const bool whole = c.interSad <= UINT16_MAX;  // none for other shapes
    const bool kept = whole && ((mb.type != kI4x4 && mb.type != kI16x16) || c.noisyPicture);
    const ZeroSads then = c.zeroSads[n];
    const uint32_t zero = std::min<uint32_t>(c.zeroSad, UINT16_MAX);
    const bool predicted = whole && zero <= c.interSad + (c.interSad >> 2);
    const bool resting = predicted && (c.restRuns[n] == 0 || zero <= then.noiseMost + (then.noiseMost >> 2));
    const uint32_t noiseMost = then.noiseMost;
    c.zeroSads[n] = {uint16_t(zero),
                     uint16_t(resting && c.restRuns[n] > 0 ? std::max(zero, noiseMost - (noiseMost >> 4)) : zero)};
    c.restRuns[n] = resting ? uint8_t(std::min(c.restRuns[n] + 1, 255)) : 0;
    c.restlessCount += !(predicted && zero <= then.last + (then.last >> 2));
    c.lastVector[c.mbIndex] = kept ? c.interVector : kMvUnavailable;
    c.lastSad[c.mbIndex] = uint16_t(kept ? c.interSad : UINT16_MAX);
    uint8_t& still = c.stillSkips[c.mbIndex];
    still = mb.type == kPSkip && mb.skipVector == 0 ? uint8_t(std::min(still + 1, 255)) : 0;
    c.noisyStillCount += whole && isNoisyStill(c, c.interVector, c.interSad);
    if (mb.type <= kP8x8) {
        ++c.interCount;
        c.movingCount += std::abs(mvX(mb.mv[0])) > 2 || std::abs(mvY(mb.mv[0])) > 2;
    }
}

// The macroblock stood at rest in the last two pictures, and so did every
// neighbour in the last picture that coded it (this one for those above and
// to the left): nothing moves in or near it, nor has just moved.
static bool restingAround(const Context& c)
{
    const int n = c.mbIndex, cols = c.mbCols;
    if (c.restRuns[n] < 2) {
        return false;
    }
    const int x0 = c.mbX > 0 ? -1 : 0, x1 = c.mbX + 1 < cols ? 1 : 0;
    const int y0 = c.mbY > 0 ? -1 : 0, y1 = c.mbY + 1 < c.mbRows ? 1 : 0;
    for (int dy = y0; dy <= y1; ++dy) {
        for (int dx = x0; dx <= x1; ++dx) {
            if (c.restRuns[n + dy * cols + dx] == 0) {
                return false;
            }
        }
    }
    return true;
}

static void encodeMacroblocks(Context& c, Scratch& s)
{
    if (!c.sliceIsIntra) {
        // Where the wide start search found nothing better in one picture of
        // 32 tries (noise, still scenes), the next one tries it only at every
        // eighth macroblock, enough to notice motion that returns. A sampled
        // picture's few tries count as enough to stay sampled: small pictures
        // otherwise went back to every macroblock's wide start each other picture.
        c.widenSampled = (c.widenTried >= 16 || c.widenSampled) && c.widenWon * 32 < c.widenTried;
        c.widenTried = c.widenWon = 0;
    }
    // Most of the last picture stood still under noise well above the
    // quantiser's step (a still camera in a dim room).
    c.noisyPicture = c.noisyStillCount * 5 >= c.mbCount * 3;
    c.noisyStillCount = 0;
    // Where something moves in the scene (a person in front of a still room),
    // the bits the shortcuts save on the still part go to what moves and buy
    // less there than they cost on the noise: the shortcuts wait until the
    // share of macroblocks that change has settled near none (about twenty
    // pictures after a quarter of the picture stopped moving). Only P
    // pictures count: an intra picture says nothing of motion.
    if (c.lastVectorsKept) {
        c.restlessShare = (7 * c.restlessShare + c.restlessCount * 256 / c.mbCount) >> 3;
    }
    c.restlessCount = 0;
    const bool stillScene = c.noisyPicture && !c.sliceIsIntra && c.restlessShare <= kRestlessStillScene;
    // The slowest levels search every macroblock: the shortcut trades a little quality.
    // Where most inter macroblocks moved (a zoom, a pan), the few that stood
    // still lie where the motion changes from picture to picture: they search.
    if (!c.sliceIsIntra) {
        c.movingPicture = c.movingCount * 5 > c.interCount * 3;
        c.interCount = c.movingCount = 0;
    }
    c.lastVectorsApply = c.lastVectorsKept && !c.sliceIsIntra && c.choice.reference == 0 &&
                         c.frame.speedLevel >= 2 && !c.movingPicture;
    MbCode& mb = s.code;
    Mv cache[30];
    MbRecon recon;
    c.mbX = c.mbY = 0;
    for (c.mbIndex = 0; c.mbIndex < c.mbCount; ++c.mbIndex) {
        if (c.mbIndex > 0 && ++c.mbX == c.mbCols) {  // the position steps on without a division
            c.mbX = 0;
            ++c.mbY;
        }
        if (c.mbX == 0) {
            std::memset(c.nzLeft, 64, sizeof c.nzLeft);
            std::memset(c.i4Left, 0xFF, sizeof c.i4Left);
            recon = reconAt(c);
        } else {  // and so does the place in the planes, without a multiplication
            recon.plane[0] += 16;
            recon.plane[1] += 8;
            recon.plane[2] += 8;
        }
        if (c.frame.sliceSizeLimit > 0 && c.mbIndex > c.sliceFirstMb &&
            c.bits.nalBits > uint32_t(c.frame.sliceSizeLimit) * 8) {
            writeSkipRun(c);
            endNal(c);
            writeSliceHeader(c);
        }
        const uint32_t flags = neighbourFlags(c.mbIndex, c.sliceFirstMb, c.mbX, c.mbCols);
        copySource(c, s);
        c.restingInNoise = stillScene && restingAround(c);

        // A macroblock that does not leave room for the rest of the picture is
        // coded again at a higher QP, and at worst in its smallest form.
        const BitWriter savedBits = c.bits;
        const int32_t savedSkipRun = c.skipRun, savedLastQp = c.lastQp, savedQp = c.qp;
        const int32_t e[4] = {c.e1x, c.e1y, c.e2x, c.e2y};
        const int64_t reserve = reserveFor(c, c.mbCount - c.mbIndex - 1);
        for (int32_t tryQp = c.qp;;) {
            buildMvCache(c, flags, cache);
            c.interSad = UINT32_MAX;
            if (tryQp <= 51) {
                mb.type = kPSkip;
                analyseMacroblock(c, s, mb, flags, cache);
                if (tryQp == savedQp && skipBeforeCoding(c, s, mb, recon)) {
                    c.e1x = e[0], c.e1y = e[1], c.e2x = e[2], c.e2y = e[3];
                    updateMotionEstimates(c, mb.skipVector);
                } else {
                    codeMacroblock(c, s, mb, recon);
                }
                emitMacroblock(c, mb);
            } else {
                codeFallback(c, s, mb, flags, cache, recon);
            }
            if (!c.bits.overflow && c.bits.end - c.bits.pos >= reserve) {
                break;
            }
            c.bits = savedBits;
            c.skipRun = savedSkipRun;
            c.lastQp = savedLastQp;
            c.e1x = e[0], c.e1y = e[1], c.e2x = e[2], c.e2y = e[3];
            tryQp = tryQp >= 51 ? 52 : std::min(51, tryQp + 6);
            if (tryQp <= 51) {
                setQpUnclamped(c, tryQp);
            }
        }
        if (c.qp != savedQp) {
            setQpUnclamped(c, savedQp);
        } else if (skipPays(c, s, mb, recon,
                            uint32_t(c.bits.pos - savedBits.pos) * 8 + uint32_t(c.bits.accBits - savedBits.accBits))) {
            c.bits = savedBits;
            c.skipRun = savedSkipRun + 1;
            c.lastQp = savedLastQp;
            mb.qp = savedLastQp;
            c.e1x = e[0], c.e1y = e[1], c.e2x = e[2], c.e2y = e[3];
            updateMotionEstimates(c, mb.skipVector);
        }
        keepDecision(c, mb);
        keepNeighbourSamples(c, recon);
        if (c.deblock) {
            deblockMacroblock(c, mb, recon.plane);
        }
        commitContexts(c, mb);
        if (c.params.perMbQp && c.mbX == c.mbCols - 1) {
            rateAfterRow(c);
        }
    }
    c.lastVectorsKept = !c.sliceIsIntra;
}

// ---- references ------------------------------------------------------------------------

static void copyPicture(Context& c, const uint8_t* const* src, const int32_t* srcStride, Frame& dst)
{
    for (int plane = 0; plane < 3; ++plane) {
        const int w = plane ? c.paddedWidth / 2 : c.paddedWidth;
        const int h = plane ? c.paddedHeight / 2 : c.paddedHeight;
        const int stride = plane ? c.chromaStride : c.lumaStride;
        for (int y = 0; y < h; ++y) {
            std::memcpy(dst.plane[plane] + ptrdiff_t(y) * stride, src[plane] + ptrdiff_t(y) * srcStride[plane],
                        size_t(w));
        }
    }
}

// Follows the reference marking a decoder applies to the picture just coded:
// the IDR's, the slice header's operations for a long-term slot, otherwise the
// sliding window over long-term count + 1 frames.
static void markDecodedReferences(Context& c)
{
    const PictureChoice& p = c.choice;
    if (p.idr) {
        std::memset(c.slotUsed, 0, sizeof c.slotUsed);
        c.shortTermCount = 0;
        if (c.params.longTermCount > 0) {
            c.slotUsed[0] = 1;
            return;
        }
    } else if (p.marking > 0) {
        c.slotUsed[p.marking - 1] = 1;
        c.shortTermCount = 0;
        return;
    } else if (p.marking < 0) {
        return;
    }
    const int32_t longTerm = int32_t(std::count(c.slotUsed, c.slotUsed + kMaxLongTerm, uint8_t(1)));
    if (c.shortTermCount > 0 && c.shortTermCount + longTerm >= c.params.longTermCount + 1) {
        std::memmove(c.shortTermFrameNum, c.shortTermFrameNum + 1, size_t(c.shortTermCount - 1));
        --c.shortTermCount;
    }
    c.shortTermFrameNum[c.shortTermCount++] = uint8_t(c.gop & 15);
}

static void updateReferences(Context& c)
{
    const PictureChoice& p = c.choice;
    if (p.marking < 0) {
        return;
    }
    if (c.params.ownReconstruction) {
        std::swap(c.ownRecon, c.reference);
    } else {
        copyPicture(c, c.reconPlane, c.reconStride, c.reference);
    }
    padFrame(c, c.reference);
    // Only an IDR resets the counter: a frame_num back at 0 in any other
    // picture would break the decoders' reference lists.
    // Far from overflow it steps back by a multiple of 16, keeping frame_num.
    c.gop = c.gop + 1 < (1 << 30) ? c.gop + 1 : 16;
    if (p.marking > 0) {
        std::swap(c.reference, c.slot[p.marking - 1]);
    }
}

}  // namespace h264enc

using namespace h264enc;

int32_t H264EncGetMemorySize(const H264EncStreamParams* p, uint32_t* contextSize, uint32_t* workSize)
{
    if (!p || !contextSize || !workSize) {
        return kH264EncMissingArgument;
    }
    if (p->idrPeriod < 0 || p->bufferSize < 0) {
        return kH264EncBadParameter;
    }
    const bool flagsOk = uint32_t(p->allowOverflow) <= 1 && uint32_t(p->filler) <= 1 && uint32_t(p->perMbQp) <= 1 &&
                         uint32_t(p->ownReconstruction) <= 1;
    if (p->width < 1 || p->height < 1 || !flagsOk || uint32_t(p->longTermCount) > uint32_t(kMaxLongTerm) ||
        p->frameRate < 0) {
        return kH264EncBadParameter;
    }
    if ((p->width & 1) || (p->height & 1)) {
        return kH264EncOddSize;
    }
    if (((p->width | p->height) & 15) && !p->ownReconstruction) {
        return kH264EncNeedsOwnReconstruction;
    }
    const Layout l = computeLayout(*p);
    if (l.contextSize > UINT32_MAX || l.workSize > UINT32_MAX) {
        return kH264EncBadParameter;  // the sizes must fit the 32-bit outputs
    }
    *contextSize = uint32_t(l.contextSize);
    *workSize = uint32_t(l.workSize);
    return kH264EncOk;
}

int32_t H264EncInit(void* context, const H264EncStreamParams* params)
{
    H264PrimInit();
    const Layout l = computeLayout(*params);
    uint8_t* base = alignedPointer<uint8_t>(context);
    Context& c = *new (base) Context{};
    // Until the pictures show it, a scene counts as one where a sixteenth moves.
    c.restlessShare = 4 * kRestlessStillScene;
    c.params = *params;
    c.mbCols = (params->width + 15) / 16;
    c.mbRows = (params->height + 15) / 16;
    c.mbCount = c.mbCols * c.mbRows;
    c.paddedWidth = c.mbCols * 16;
    c.paddedHeight = c.mbRows * 16;
    c.cropping = c.paddedWidth != params->width || c.paddedHeight != params->height;
    c.outputCapacity = outputCapacity(c.mbCount);
    c.lumaStride = c.paddedWidth + 32;
    c.chromaStride = c.paddedWidth / 2 + 16;
    c.outerMinX = c.outerMinY = -56;
    c.outerMaxX = 64 * c.mbCols - 8;
    c.outerMaxY = 64 * c.mbRows - 8;
    c.innerMinX = c.innerMinY = -40;
    c.innerMaxX = 64 * c.mbCols - 24;
    c.innerMaxY = 64 * c.mbRows - 24;

    uint8_t* p = base + roundUp(sizeof(Context), kAlign);
    const ArraySizes a = arraySizes(c.mbCols, c.mbRows);
    std::memset(p, 0, a.total());
    c.nzTop = p;
    p += a.nzTop;
    c.mvTop = reinterpret_cast<Mv*>(p);
    p += a.mvTop;
    c.i4Top = p;
    p += a.i4Top;
    c.topQp = p;
    p += a.topQp;
    c.topIntra = p;
    p += a.topIntra;
    c.topNzBits = p;
    p += a.topNzBits;
    c.topSamples = p;
    p += a.topSamples;
    c.rowBits = reinterpret_cast<int32_t*>(p);
    p += a.rowBits;
    c.lastVector = reinterpret_cast<Mv*>(p);
    p += a.lastVector;
    c.lastSad = reinterpret_cast<uint16_t*>(p);
    p += a.lastSad;
    c.stillSkips = p;
    p += a.stillSkips;
    c.restRuns = p;
    p += a.restRuns;
    c.zeroSads = reinterpret_cast<ZeroSads*>(p);
    p += a.zeroSads;

    int frame = 0;
    const auto nextFrame = [&](Frame& f) { layFrame(c, f, p + size_t(frame++) * l.frameBytes); };
    nextFrame(c.reference);
    for (int i = 0; i < params->longTermCount; ++i) {
        nextFrame(c.slot[i]);
    }
    if (params->ownReconstruction) {
        nextFrame(c.ownRecon);
    }
    if (params->prefilter) {
        std::memset(p + size_t(frame) * l.frameBytes, 0, l.frameBytes);
        nextFrame(c.prefilterBuffer);
    }
    c.frame = H264EncFrameParams{};
    return kH264EncOk;
}

int32_t H264EncEncodeFrame(void* context, void* work, const H264EncFrameParams* frame, const H264EncPlanes* planes,
                           const uint8_t** stream, int32_t* length)
{
    if (!context || !work || !planes || !planes->y || !planes->u || !planes->v || !stream || !length) {
        return kH264EncMissingArgument;
    }
    Context& c = *alignedPointer<Context>(context);
    // Chroma is reconstructed into both planes with one row step.
    if (!c.params.ownReconstruction && planes->uStride != planes->vStride) {
        return kH264EncBadParameter;
    }
    Scratch& s = *new (alignedPointer<Scratch>(work)) Scratch;

    // Output area behind the scratch.
    c.outputBase = reinterpret_cast<uint8_t*>(&s) + roundUp(sizeof(Scratch), kAlign);
    c.bits = BitWriter{};
    c.bits.pos = c.outputBase;
    c.bits.end = c.outputBase + c.outputCapacity;
    c.pictureStart = c.outputBase;

    uint8_t* const given[3] = {planes->y, planes->u, planes->v};
    const int32_t givenStride[3] = {planes->yStride, planes->uStride, planes->vStride};
    for (int plane = 0; plane < 3; ++plane) {
        c.input[plane] = given[plane];
        c.inputStride[plane] = givenStride[plane];
    }

    if (frame) {
        c.frame = *frame;
    }
    H264EncFrameParams& f = c.frame;
    f.maxQp = f.maxQp <= 0 || f.maxQp > 51 ? 51 : f.maxQp;
    f.minQp = std::clamp(f.minQp, kMinQp, 51);
    f.maxQp = std::max(f.maxQp, f.minQp);
    c.deblock = f.speedLevel != 8 && f.speedLevel != 10;

    if (c.params.prefilter && f.speedLevel <= 1) {
        for (int plane = 0; plane < 3; ++plane) {
            const int w = plane ? c.params.width / 2 : c.params.width;
            const int h = plane ? c.params.height / 2 : c.params.height;
            const int stride = plane ? c.chromaStride : c.lumaStride;
            prefilterPlane(c.input[plane], c.inputStride[plane], c.prefilterBuffer.plane[plane], stride, w, h);
            c.input[plane] = c.prefilterBuffer.plane[plane];
            c.inputStride[plane] = stride;
        }
    }
    for (int plane = 0; plane < 3; ++plane) {
        const bool own = c.params.ownReconstruction;
        c.reconPlane[plane] = own ? c.ownRecon.plane[plane] : given[plane];
        c.reconStride[plane] = own ? (plane ? c.chromaStride : c.lumaStride) : givenStride[plane];
    }

    PictureChoice choice;
    if (!choosePicture(c, choice)) {
        return kH264EncBadFrameRequest;
    }
    c.choice = choice;
    if (choice.marking >= 0) {
        c.lastReference = choice.marking;
    }
    c.sliceIsIntra = choice.reference < 0;
    if (choice.idr) {
        c.gop = 0;
        c.initialQp = std::max(std::min(f.maxQp, 30), f.minQp);
        c.idrPicId ^= 1;
        writeSps(c);
        writePps(c);
    }

    const int32_t qp = rateBeforePicture(c);
    c.qp = -1;
    setQp(c, qp);
    c.lastQp = c.qp;
    rateStartPicture(c, qp);

    c.mbIndex = 0;
    writeSliceHeader(c);
    if (choice.reference > 0) {
        std::swap(c.reference, c.slot[choice.reference - 1]);
    }
    std::memset(c.topNzBits, 0, size_t(c.mbCols));

    const bool skipAll = !c.sliceIsIntra && rateSkipPicture(c);
    if (skipAll) {
        c.lastVectorsKept = false;
        const uint8_t* refPlanes[3] = {c.reference.plane[0], c.reference.plane[1], c.reference.plane[2]};
        const int32_t refStrides[3] = {c.lumaStride, c.chromaStride, c.chromaStride};
        Frame target;
        std::memcpy(target.plane, c.reconPlane, sizeof target.plane);
        if (c.params.ownReconstruction) {
            copyPicture(c, refPlanes, refStrides, target);
        } else {
            for (int plane = 0; plane < 3; ++plane) {
                const int w = plane ? c.params.width / 2 : c.params.width;
                const int h = plane ? c.params.height / 2 : c.params.height;
                for (int y = 0; y < h; ++y) {
                    std::memcpy(c.reconPlane[plane] + ptrdiff_t(y) * c.reconStride[plane],
                                refPlanes[plane] + ptrdiff_t(y) * refStrides[plane], size_t(w));
                }
            }
        }
        c.skipRun = c.mbCount;
        ++c.skippedPictures;
    } else {
        encodeMacroblocks(c, s);
    }
    writeSkipRun(c);
    endNal(c);

    rateAfterPicture(c, skipAll, int32_t(c.bits.pos - c.pictureStart));
    if (choice.reference > 0) {
        std::swap(c.reference, c.slot[choice.reference - 1]);
    }
    markDecodedReferences(c);
    c.lastWasNonReference = choice.marking < 0;
    updateReferences(c);
    ++c.pictureCount;
    *stream = c.outputBase;
    *length = int32_t(c.bits.pos - c.outputBase);
    return kH264EncOk;
}
