// Bitstream writing of the encoder: the bounded bit writer with emulation
// prevention on the fly, parameter sets, slice headers with the long-term
// reference commands, the macroblock layer and CAVLC residual blocks.
#include "voip/h264/H264EncInternal.h"
#include "voip/h264/H264EncTables.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace h264enc {

// ---- bit writer -------------------------------------------------------------

// Bytes leave the writer already escaped: after two zero bytes a byte of 0..3
// is preceded by 03. A byte that would pass `end` sets `overflow` and is dropped,
// so the writer never stores outside its area.
static inline void emitByte(BitWriter& w, uint8_t b)
{
    if (w.zeros == 2 && b <= 3) {
        if (w.pos < w.end) {
            *w.pos++ = 3;
        } else {
            w.overflow = true;
        }
        w.zeros = 0;
    }
    if (w.pos < w.end) {
        *w.pos++ = b;
    } else {
        w.overflow = true;
    }
    w.zeros = b ? 0 : w.zeros + 1;
}

void putBits(BitWriter& w, int n, uint64_t value)
{
    w.acc = (w.acc << n) | value;
    w.accBits += n;
    w.nalBits += uint32_t(n);
    const int bytes = w.accBits >> 3;
    if (bytes == 0) {
        return;
    }
    w.accBits &= 7;
    // Whole bytes leave in one store when none of them is zero and the first
    // cannot complete a start-code prefix: nothing to escape then.
    const uint64_t out = (w.acc >> w.accBits) << (64 - 8 * bytes);  // first byte on top
    const uint64_t filled = out | (~uint64_t(0) >> (8 * bytes));     // unused bytes nonzero
    const bool anyZero = ((filled - 0x0101010101010101u) & ~filled & 0x8080808080808080u) != 0;
    if (!anyZero && (w.zeros < 2 || (out >> 56) > 3) && w.end - w.pos >= 8) {
        const uint64_t be = __builtin_bswap64(out);
        std::memcpy(w.pos, &be, 8);
        w.pos += bytes;
        w.zeros = 0;
        return;
    }
    for (int i = 0; i < bytes; ++i) {
        emitByte(w, uint8_t(out >> (56 - 8 * i)));
    }
}

void putUe(BitWriter& w, uint32_t value)
{
    const uint32_t v = value + 1;
    const int bits = (31 ^ __builtin_clz(v)) + 1;
    if (bits > 28) {  // wider than one call takes: leading zeros first
        putBits(w, bits - 1, 0);
        putBits(w, bits, v);
    } else {
        putBits(w, 2 * bits - 1, v);
    }
}

void putSe(BitWriter& w, int32_t value)
{
    putUe(w, value > 0 ? 2 * uint32_t(value) - 1 : uint32_t(-2 * int64_t(value)));
}

void beginNal(BitWriter& w, uint8_t header)
{
    static constexpr uint8_t kStartCode[4] = {0, 0, 0, 1};
    for (uint8_t b : kStartCode) {
        if (w.pos < w.end) {
            *w.pos++ = b;
        } else {
            w.overflow = true;
        }
    }
    w.zeros = 0;
    w.acc = 0;
    w.accBits = 0;
    w.nalBits = 0;
    w.nalStart = w.pos;
    putBits(w, 8, header);
}

void endNal(Context& c)
{
    BitWriter& w = c.bits;
    putBits(w, 1, 1);
    if (w.accBits) {
        putBits(w, 8 - w.accBits, 0);
    }
    if (c.frame.nalCallback && !w.overflow) {
        c.frame.nalCallback(w.nalStart, int32_t(w.pos - w.nalStart), c.frame.nalUserData, c.outputBase);
    }
}

uint32_t pictureBits(const Context& c)
{
    return uint32_t(c.bits.pos - c.pictureStart) * 8 + uint32_t(c.bits.accBits);
}

// ---- parameter sets -----------------------------------------------------------

LevelChoice chooseLevel(const H264EncStreamParams& params, int32_t mbCount, int32_t byteBudget)
{
    const int64_t frameRate = params.frameRate > 0 ? params.frameRate : 30;
    const int64_t mbRate = int64_t(mbCount) * frameRate;
    const int64_t bitRate = std::max(int64_t(params.bufferSize) * 32, int64_t(std::max(byteBudget, 0)) * 8 * frameRate);
    const int64_t widthMbs = (params.width + 15) / 16;
    const int64_t heightMbs = (params.height + 15) / 16;
    const int64_t refMbs = int64_t(mbCount) * (params.longTermCount + 1);
    // constraint_set0..2 always; constraint_set3 besides marks level 1b.
    const auto choice = [](const h264syntax::LevelLimits& row) {
        return LevelChoice{row.levelIdc, uint8_t(row.level1b ? 0xF0 : 0xE0)};
    };
    for (const h264syntax::LevelLimits& row : kLevels) {
        const int64_t side2 = int64_t(row.maxFs) * 8;  // width and height in MBs at most sqrt(8 MaxFS)
        if (int64_t(row.maxFs) >= mbCount && widthMbs * widthMbs <= side2 && heightMbs * heightMbs <= side2 &&
            int64_t(row.maxCpbKbit) * 125 >= params.bufferSize && int64_t(row.maxDpbMbs) >= refMbs &&
            int64_t(row.maxMbps) >= mbRate && int64_t(row.maxBrKbit) * 1000 >= bitRate) {
            return choice(row);
        }
    }
    return choice(kLevels[std::size(kLevels) - 1]);
}

void writeSps(Context& c)
{
    BitWriter& w = c.bits;
    const LevelChoice level = chooseLevel(c.params, c.mbCount, c.frame.byteBudget);
    beginNal(w, 0x67);
    putBits(w, 8, 66);  // Baseline
    putBits(w, 8, level.constraintByte);
    putBits(w, 8, uint32_t(level.levelIdc));
    putBits(w, 5, 27);  // sps id 0, log2_max_frame_num-4 = 0, POC type 2
    putUe(w, uint32_t(c.params.longTermCount + 1));
    putBits(w, 1, 0);  // no gaps in frame_num
    putUe(w, uint32_t(c.mbCols - 1));
    putUe(w, uint32_t(c.mbRows - 1));
    putBits(w, 3, c.cropping ? 7 : 6);  // frame_mbs_only, direct_8x8_inference, cropping
    if (c.cropping) {
        putUe(w, 0);
        putUe(w, uint32_t((c.paddedWidth - c.params.width) / 2));
        putUe(w, 0);
        putUe(w, uint32_t((c.paddedHeight - c.params.height) / 2));
    }
    putBits(w, 1, 0);  // no VUI
    endNal(c);
}

void writePps(Context& c)
{
    BitWriter& w = c.bits;
    beginNal(w, 0x68);
    putBits(w, 10, 824);  // ids 0, CAVLC, one slice group, one reference, no weighting
    putSe(w, c.initialQp - 26);
    putBits(w, 5, 28);  // qs 26, chroma offset 0, deblocking control present
    endNal(c);
}

// ---- slice header ---------------------------------------------------------------

void writeSliceHeader(Context& c)
{
    BitWriter& w = c.bits;
    const PictureChoice& p = c.choice;
    c.sliceFirstMb = c.mbIndex;
    c.skipRun = 0;
    std::memset(c.i4Top, 0xFF, size_t(c.mbCols) * 4);
    std::memset(c.nzTop, 64, size_t(c.mbCols) * 8);
    std::memset(c.i4Left, 0xFF, sizeof c.i4Left);
    std::memset(c.nzLeft, 64, sizeof c.nzLeft);

    const bool isReference = p.marking >= 0;
    beginNal(w, uint8_t((isReference ? 0x60 : 0x00) | (p.idr ? 5 : 1)));
    putUe(w, uint32_t(c.mbIndex));
    putUe(w, c.sliceIsIntra ? 2 : 0);
    putUe(w, 0);
    putBits(w, 4, uint32_t(c.gop & 15));
    if (p.idr) {
        putUe(w, uint32_t(c.idrPicId));
    }
    if (!c.sliceIsIntra) {
        putBits(w, 1, 0);  // no override of the active reference count
        if (p.reference > 0) {
            putBits(w, 1, 1);
            putUe(w, 2);
            putUe(w, uint32_t(p.reference - 1));
            putUe(w, 3);
        } else {
            putBits(w, 1, 0);
        }
    }
    if (isReference) {
        if (p.idr) {
            putBits(w, 1, 0);
            putBits(w, 1, c.params.longTermCount > 0 ? 1 : 0);
        } else if (p.marking > 0) {
            putBits(w, 1, 1);
            // Every short-term picture stops being a reference, newest first;
            // one left behind would collide with a later picture once frame_num wraps.
            const int32_t current = c.gop & 15;
            for (int32_t i = c.shortTermCount - 1; i >= 0; --i) {
                const int32_t frameNum = c.shortTermFrameNum[i];
                const int32_t picNum = frameNum <= current ? frameNum : frameNum - 16;
                putUe(w, 1);
                putUe(w, uint32_t(current - picNum - 1));
            }
            const int idx = p.marking - 1;
            if (c.slotUsed[idx]) {
                putUe(w, 2);
                putUe(w, uint32_t(idx));
            } else {
                putUe(w, 4);
                putUe(w, uint32_t(c.params.longTermCount));
            }
            putUe(w, 6);
            putUe(w, uint32_t(idx));
            putUe(w, 0);
        } else {
            putBits(w, 1, 0);
        }
    }
    putSe(w, c.lastQp - c.initialQp);
    putUe(w, c.deblock ? 0 : 1);
    if (c.deblock) {
        putSe(w, 0);
        putSe(w, 0);
    }
}

// ---- CAVLC ------------------------------------------------------------------------

// Bit i set where scan[i] (start <= i < start + count) is not zero.
static uint32_t nonzeroPositions(const int16_t* scan, int start, int count)
{
#if defined(__SSE2__)
    if (start + count == 16) {  // a whole 16-entry block
        const __m128i zero = _mm_setzero_si128();
        const __m128i z0 = _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(scan)), zero);
        const __m128i z1 = _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(scan + 8)), zero);
        const uint32_t zeros = uint32_t(_mm_movemask_epi8(_mm_packs_epi16(z0, z1)));
        return (zeros ^ 0xFFFFu) & (0xFFFFu << start);
    }
    if (start == 0 && count == 4) {  // a chroma DC block
        const __m128i z = _mm_cmpeq_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(scan)), _mm_setzero_si128());
        return ~uint32_t(_mm_movemask_epi8(_mm_packs_epi16(z, z))) & 0xFu;
    }
#endif
    uint32_t mask = 0;
    for (int i = start; i < start + count; ++i) {
        mask |= uint32_t(scan[i] != 0) << i;
    }
    return mask;
}

// A macroblock's codes gathered before they go to the writer: a call per 56
// bits or so, and the writer emits the same bytes, as nothing looks at it
// before the macroblock is done.
namespace {
struct BitBundle {
    BitWriter& w;
    uint64_t bits = 0;
    int n = 0;
    void put(int len, uint32_t value)  // len <= 32
    {
        if (n + len > 56) {
            putBits(w, n, bits);
            bits = 0;
            n = 0;
        }
        bits = (bits << len) | value;
        n += len;
    }
    void ue(uint32_t value)
    {
        const uint32_t v = value + 1;
        const int len = (31 ^ __builtin_clz(v)) + 1;
        if (len > 16) {
            put(len - 1, 0);
            put(len, v);
        } else {
            put(2 * len - 1, v);
        }
    }
    void se(int32_t value) { ue(value > 0 ? uint32_t(2 * value - 1) : uint32_t(-2 * int64_t(value))); }
    ~BitBundle()
    {
        if (n) {
            putBits(w, n, bits);
        }
    }
};

// Codes packed as length | bits << 8, one load per code.
constexpr uint32_t packCode(int len, uint32_t bits)
{
    return uint32_t(len) | bits << 8;
}

// coeff_token columns: 0..3 by nC, kChromaDcColumn for chroma DC.
constexpr int kChromaDcColumn = 4;

struct CavlcCodes {
    uint32_t token[5][4 * 17];
    uint32_t totalZeros[15][16];
    uint32_t chromaDcTotalZeros[3][4];
    uint32_t runBefore[16][16];  // by zeros left; row 0: none left, nothing written
    // Blocks of one code: [0], [1] without levels (coeff_token alone), and
    // [2 (zeros + 1) + sign] whose only level is +-1 (sign 1: negative) at
    // `zeros` positions past the start: coeff_token, the sign and total_zeros.
    uint32_t simple[5][64];
};

constexpr CavlcCodes makeCavlcCodes()
{
    CavlcCodes t{};
    for (int table = 0; table < 4; ++table) {
        for (int i = 0; i < 4 * 17; ++i) {
            t.token[table][i] = packCode(kCoeffTokenLen[table][i], kCoeffTokenBits[table][i]);
        }
    }
    for (int i = 0; i < 4 * 5; ++i) {
        t.token[kChromaDcColumn][i] = packCode(kChromaDcCoeffTokenLen[i], kChromaDcCoeffTokenBits[i]);
    }
    for (int total = 0; total < 15; ++total) {
        for (int zeros = 0; zeros < 16; ++zeros) {
            t.totalZeros[total][zeros] = packCode(kTotalZerosLen[total][zeros], kTotalZerosBits[total][zeros]);
        }
    }
    for (int total = 0; total < 3; ++total) {
        for (int zeros = 0; zeros < 4; ++zeros) {
            t.chromaDcTotalZeros[total][zeros] =
                packCode(kChromaDcTotalZerosLen[total][zeros], kChromaDcTotalZerosBits[total][zeros]);
        }
    }
    for (int zerosLeft = 1; zerosLeft < 16; ++zerosLeft) {
        const int row = std::min(zerosLeft, 7) - 1;
        for (int run = 0; run < 15; ++run) {
            t.runBefore[zerosLeft][run] = packCode(kRunBeforeLen[row][run], kRunBeforeBits[row][run]);
        }
    }
    for (int column = 0; column <= kChromaDcColumn; ++column) {
        t.simple[column][0] = t.simple[column][1] = t.token[column][0];
        const uint32_t token = t.token[column][4 + 1];
        for (int zeros = 0; zeros < (column == kChromaDcColumn ? 4 : 16); ++zeros) {
            const uint32_t totalZeros =
                column == kChromaDcColumn ? t.chromaDcTotalZeros[0][zeros] : t.totalZeros[0][zeros];
            for (uint32_t sign = 0; sign < 2; ++sign) {
                const uint32_t len = (token & 0xFF) + 1 + (totalZeros & 0xFF);
                const uint32_t bits = (((token >> 8) << 1 | sign) << (totalZeros & 0xFF)) | totalZeros >> 8;
                t.simple[column][2 * (zeros + 1) + sign] = packCode(int(len), bits);
            }
        }
    }
    return t;
}
constexpr CavlcCodes kCodes = makeCavlcCodes();

// coeff_token column by nC 0..16 (nC never exceeds 16); chroma DC (nC -1) has its own table.
constexpr uint8_t kTokenColumn[17] = {0, 0, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3, 3};

// suffixLength after a level: at least 1, one more when the level's magnitude
// passes the threshold of that length; 6 is the last.
struct SuffixStep {
    int8_t length;
    int32_t above;
};
constexpr SuffixStep kSuffixStep[7] = {{1, 3}, {1, 3}, {2, 6}, {3, 12}, {4, 24}, {5, 48}, {6, 0x7FFFFFFF}};

// A level's code with suffixLength `row` (rows 0..6), or for the first level
// after fewer than three trailing ones, whose code is 2 lower, with
// suffixLength row - 7 (rows 7 and 8): its length, where the next level's row
// starts in kLevelCodes at bits 8..16 and the code (13 bits at most) from bit 17.
constexpr int kFirstLevelRow = 7;
constexpr int kLevelReach = 32, kLevelRowSize = 2 * kLevelReach;
constexpr uint32_t levelEntry(int level, int row)
{
    const int suffixLength = row < kFirstLevelRow ? row : row - kFirstLevelRow;
    const int negative = level < 0 ? 1 : 0;
    const int magnitude = negative ? -level : level;
    // 2 level - 2 for positive levels, -2 level - 1 for negative ones.
    const int levelCode = 2 * magnitude - 2 + negative - (row < kFirstLevelRow ? 0 : 2);
    const int prefix = levelCode >> suffixLength;
    int len = 0;
    uint32_t code = 0;
    if (prefix < 14 || (prefix == 14 && suffixLength > 0)) {
        len = prefix + 1 + suffixLength;
        code = (1u << suffixLength) | uint32_t(levelCode & ((1 << suffixLength) - 1));
    } else if (suffixLength == 0 && levelCode < 30) {
        len = 19;
        code = (1u << 4) | uint32_t(levelCode - 14);
    } else {
        len = 28;
        code = (1u << 12) | uint32_t(levelCode - (suffixLength ? 15 << suffixLength : 30));
    }
    const int next = kSuffixStep[suffixLength].length + (magnitude > kSuffixStep[suffixLength].above);
    return uint32_t(len) | uint32_t(next * kLevelRowSize) << 8 | code << 17;
}

// Rows of the entries of levels -kLevelReach..kLevelReach - 1; others are
// computed. A +-1 never comes first after fewer than three trailing ones:
// those entries of rows 7 and 8 stay unused.
constexpr std::array<uint32_t, 9 * kLevelRowSize> kLevelCodes = [] {
    std::array<uint32_t, 9 * kLevelRowSize> t{};
    for (int row = 0; row < 9; ++row) {
        for (int level = -kLevelReach; level < kLevelReach; ++level) {
            const bool unused = row >= kFirstLevelRow && (level == 1 || level == -1);
            t[size_t(row * kLevelRowSize + level + kLevelReach)] = level && !unused ? levelEntry(level, row) : 0;
        }
    }
    return t;
}();

// Set bits per byte value: a lookup, where a build for the baseline
// instruction set makes a library call of the builtin.
constexpr std::array<uint8_t, 256> kBitCount = [] {
    std::array<uint8_t, 256> t{};
    for (int i = 1; i < 256; ++i) {
        t[size_t(i)] = uint8_t(t[size_t(i >> 1)] + (i & 1));
    }
    return t;
}();
inline int popcount16(uint32_t x)
{
    return kBitCount[x & 0xFF] + kBitCount[x >> 8];
}

// A bundle's pending bits, handed to and from writeCodedBlock in registers.
struct Pending {
    uint64_t bits;
    int n;
};

// A CAVLC block of `count` scan positions from `start` with the coefficients
// at the set bits of `mask`, appended to the bundle's pending bits.
template <int start, int count>
[[gnu::noinline]] Pending writeCodedBlock(BitWriter& w, Pending pending, const int16_t* scan, uint32_t mask, int column)
{
    uint64_t bits = pending.bits;
    int n = pending.n;
    const auto put = [&](int len, uint64_t value) {  // len <= 56
        if (n + len > 56) {
            putBits(w, n, bits);
            bits = 0;
            n = 0;
        }
        bits = (bits << len) | value;
        n += len;
    };

    const int total = popcount16(mask);
    const int top = 31 ^ __builtin_clz(mask);  // the top bit's index: a bare bsr, where 31 - clz adds three
    const int zerosBefore = (top - start + 1) - total;

    // From the last level down: the run_before codes, which follow total_zeros
    // (25 bits at most), gathered on the way to each next level.
    uint32_t runs = 0;
    int runBits = 0;
    int zerosLeft = zerosBefore;  // none (an empty code) once no zeros remain
    int position = top;
    uint32_t rest = mask ^ (1u << top);
    const auto stepDown = [&] {
        const int next = 31 ^ __builtin_clz(rest);
        rest ^= 1u << next;
        const int run = position - next - 1;
        const uint32_t code = kCodes.runBefore[zerosLeft][run];
        runs = (runs << (code & 0xFF)) | (code >> 8);
        runBits += int(code & 0xFF);
        zerosLeft -= run;
        position = next;
        return scan[next];
    };
    // Up to three +-1 at the end: their signs (1 negative) go with the token.
    int trailingOnes = 0;
    uint32_t signs = 0;
    int level = scan[top];
    bool levelsLeft = true;
    while (((level + 1) & ~2) == 0) {
        signs = signs << 1 | uint32_t(level) >> 31;
        ++trailingOnes;
        if (!rest) {
            levelsLeft = false;
            break;
        }
        level = stepDown();
        if (trailingOnes == 3) {
            break;
        }
    }
    const uint32_t token = kCodes.token[column][total * 4 + trailingOnes];
    put(int(token & 0xFF) + trailingOnes, ((token >> 8) << trailingOnes) | signs);

    // The other levels' codes; their row follows suffixLength, which each
    // level's entry hands on.
    if (levelsLeft) {
        int row = trailingOnes < 3 ? (kFirstLevelRow + (total > 10)) * kLevelRowSize : 0;  // where it starts
        for (;;) {
            const uint32_t entry = uint32_t(level + kLevelReach) < 2 * kLevelReach
                                       ? kLevelCodes[size_t(row + level + kLevelReach)]
                                       : levelEntry(level, row / kLevelRowSize);
            put(int(entry & 0xFF), entry >> 17);
            row = int(entry >> 8 & 0x1FF);
            if (!rest) {
                break;
            }
            level = stepDown();
        }
    }
    // total_zeros unless every position is taken, the run_before codes after it.
    const uint32_t totalZeros = total == count ? 0
                                : count == 4   ? kCodes.chromaDcTotalZeros[total - 1][zerosBefore]
                                               : kCodes.totalZeros[total - 1][zerosBefore];
    put(int(totalZeros & 0xFF) + runBits, uint64_t(totalZeros >> 8) << runBits | runs);
    return {bits, n};
}

// One CAVLC block of `count` scan positions starting at `start`, with the
// coeff_token codes of `column`. Most are empty or, in noisy pictures, hold a
// single +-1: those take one code, picked without a branch on which it is.
inline void writeResidualBlock(BitBundle& out, const int16_t* scan, int start, int count, int column)
{
    const uint32_t mask = nonzeroPositions(scan, start, count);
    // In arithmetic, which the compiler leaves unbranched: -1 in place of the
    // level of an empty block, and the top level's position past the start
    // plus 1, 0 without levels (start is 0 or 1).
    const int top = 31 ^ __builtin_clz(mask | 1);
    const int level = scan[top] | int(((0u - mask) >> 31) - 1);
    const int index = 31 ^ __builtin_clz((mask << (1 - start)) | 1);
    if (((mask & (mask - 1)) | uint32_t((level + 1) & ~2)) == 0) {
        const uint32_t code = kCodes.simple[column][2 * index + int(uint32_t(level) >> 31)];
        out.put(int(code & 0xFF), code >> 8);
        return;
    }
    const Pending pending = count == 4 ? writeCodedBlock<0, 4>(out.w, {out.bits, out.n}, scan, mask, column)
                            : start    ? writeCodedBlock<1, 15>(out.w, {out.bits, out.n}, scan, mask, column)
                                       : writeCodedBlock<0, 16>(out.w, {out.bits, out.n}, scan, mask, column);
    out.bits = pending.bits;
    out.n = pending.n;
}
}  // namespace

// ---- macroblock layer ----------------------------------------------------------------

void writeSkipRun(Context& c)
{
    if (c.skipRun) {
        putUe(c.bits, uint32_t(c.skipRun));
        c.skipRun = 0;
    }
}

// nC from the left (a) and upper (b) blocks' totals, 64 where unavailable.
static int neighbourNc(int a, int b)
{
    if (a != 64 && b != 64) {
        return (a + b + 1) >> 1;
    }
    return a != 64 ? a : b != 64 ? b : 0;
}

// coeff_token columns of the 16 luma blocks (raster order) from the totals of
// the macroblock's own blocks and of those left of and above it.
static void lumaTokenColumns(const uint8_t* nz, const uint8_t* nzLeft, const uint8_t* nzTop, uint8_t* column)
{
#if defined(__SSE2__)
    const __m128i own = _mm_loadu_si128(reinterpret_cast<const __m128i*>(nz));
    uint32_t leftBytes, topBytes;
    std::memcpy(&leftBytes, nzLeft, 4);
    std::memcpy(&topBytes, nzTop, 4);
    // Left neighbours: each row moved one block right, the left macroblock's total in front.
    const __m128i zero = _mm_setzero_si128();
    const __m128i leftColumn = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(int(leftBytes)), zero), zero);
    const __m128i a = _mm_or_si128(_mm_slli_epi32(own, 8), leftColumn);
    // Upper neighbours: the rows moved one down, the upper macroblock's bottom row on top.
    const __m128i b = _mm_or_si128(_mm_slli_si128(own, 4), _mm_cvtsi32_si128(int(topBytes)));
    const __m128i unavailable = _mm_set1_epi8(64);
    const __m128i noA = _mm_cmpeq_epi8(a, unavailable), noB = _mm_cmpeq_epi8(b, unavailable);
    // Both there: their rounded mean; one: its total; none: 0.
    const __m128i single = _mm_add_epi8(_mm_andnot_si128(noA, a), _mm_andnot_si128(noB, b));
    const __m128i one = _mm_or_si128(noA, noB);
    const __m128i nC = _mm_or_si128(_mm_and_si128(one, single), _mm_andnot_si128(one, _mm_avg_epu8(a, b)));
    // Column 0..3 for nC 0-1, 2-3, 4-7, 8 and more: the compares give -1 each.
    const __m128i from2 = _mm_cmpgt_epi8(nC, _mm_set1_epi8(1)), from4 = _mm_cmpgt_epi8(nC, _mm_set1_epi8(3));
    const __m128i steps = _mm_add_epi8(_mm_add_epi8(from2, from4), _mm_cmpgt_epi8(nC, _mm_set1_epi8(7)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(column), _mm_sub_epi8(zero, steps));
#else
    for (int r = 0; r < 16; ++r) {
        const int bx = r & 3, by = r >> 2;
        column[r] = kTokenColumn[neighbourNc(bx ? nz[r - 1] : nzLeft[by], by ? nz[r - 4] : nzTop[bx])];
    }
#endif
}

void writeMacroblock(Context& c, const MbCode& mb)
{
    BitBundle w{c.bits};
    if (!c.sliceIsIntra) {
        w.ue(uint32_t(c.skipRun));
        c.skipRun = 0;
    }
    const int typeBase = c.sliceIsIntra ? 5 : 0;
    if (mb.type == kI16x16) {
        w.ue(uint32_t(6 + mb.intra16Mode + 4 * mb.cbpChroma + (mb.cbpLuma ? 12 : 0) - typeBase));
    } else {
        w.ue(uint32_t(mb.type - typeBase));
    }
    if (mb.type == kP8x8) {
        for (int i = 0; i < 4; ++i) {
            w.ue(0);
        }
    }
    if (mb.type <= kP8x8) {
        const int parts = mb.type == kP16x16 ? 1 : mb.type == kP8x8 ? 4 : 2;
        for (int i = 0; i < parts; ++i) {
            w.se(mvX(mb.mvd[i]));
            w.se(mvY(mb.mvd[i]));
        }
    } else if (mb.type == kI4x4) {
        for (int blk = 0; blk < 16; ++blk) {
            const int r = kBlkRaster[blk];
            if (mb.i4Mode[r] == mb.i4Pred[r]) {
                w.put(1, 1);
            } else {
                w.put(4, uint32_t(mb.i4Mode[r] < mb.i4Pred[r] ? mb.i4Mode[r] : mb.i4Mode[r] - 1));
            }
        }
    }
    if (mb.type >= kI4x4) {
        w.ue(uint32_t(mb.chromaMode));
    }
    const int cbp = mb.cbpLuma | (mb.cbpChroma << 4);
    if (mb.type != kI16x16) {
        w.ue(mb.type == kI4x4 ? kIntraCbpCode[cbp] : kInterCbpCode[cbp]);
    }
    if (cbp == 0 && mb.type != kI16x16) {
        return;
    }
    int delta = mb.qp - c.lastQp;
    if (delta > 25) {
        delta -= 52;
    } else if (delta < -26) {
        delta += 52;
    }
    w.se(delta);
    c.lastQp = mb.qp;

    const uint8_t* nzTop = c.nzTop + c.mbX * 8;
    if (mb.type == kI16x16 || mb.cbpLuma) {
        uint8_t column[16];
        lumaTokenColumns(mb.nz, c.nzLeft, nzTop, column);
        if (mb.type == kI16x16) {  // the DC block has the nC of the first 4x4 block
            writeResidualBlock(w, mb.lumaDc, 0, 16, column[0]);
        }
        // The coded quadrants, each's four blocks unrolled (raster 0, 1, 4, 5
        // from its first), with the first scan position a constant.
        const auto lumaBlocks = [&](auto first) {
            const auto block = [&](int r) { writeResidualBlock(w, mb.luma[r], first, 16 - first, column[r]); };
            for (uint32_t quadrants = uint32_t(mb.cbpLuma); quadrants; quadrants &= quadrants - 1) {
                // The lowest bit's index by bsr: a ctz builds as tzcnt, beyond the baseline processor.
                const int quadrant = 31 ^ __builtin_clz(quadrants & (0u - quadrants));
                const int r = (quadrant & 1) * 2 + (quadrant >> 1) * 8;
                block(r);
                block(r + 1);
                block(r + 4);
                block(r + 5);
            }
        };
        if (mb.type == kI16x16) {
            lumaBlocks(std::integral_constant<int, 1>{});
        } else {
            lumaBlocks(std::integral_constant<int, 0>{});
        }
    }
    if (mb.cbpChroma) {
        for (int comp = 0; comp < 2; ++comp) {
            writeResidualBlock(w, mb.chromaDc[comp], 0, 4, kChromaDcColumn);
        }
    }
    if (mb.cbpChroma == 2) {
        for (int comp = 0; comp < 2; ++comp) {
            const uint8_t* nz = mb.nz + 16 + comp * 4;
            const uint8_t* left = c.nzLeft + 4 + comp * 2;
            const uint8_t* top = nzTop + 4 + comp * 2;
            writeResidualBlock(w, mb.chromaAc[comp * 4], 1, 15, kTokenColumn[neighbourNc(left[0], top[0])]);
            writeResidualBlock(w, mb.chromaAc[comp * 4 + 1], 1, 15, kTokenColumn[neighbourNc(nz[0], top[1])]);
            writeResidualBlock(w, mb.chromaAc[comp * 4 + 2], 1, 15, kTokenColumn[neighbourNc(left[1], nz[0])]);
            writeResidualBlock(w, mb.chromaAc[comp * 4 + 3], 1, 15, kTokenColumn[neighbourNc(nz[2], nz[1])]);
        }
    }
}

void writeFiller(Context& c, int32_t bytes)
{
    BitWriter& w = c.bits;
    beginNal(w, 0x0C);
    for (int32_t i = 0; i < bytes; ++i) {
        putBits(w, 8, 0xFF);
    }
    endNal(c);
}

}  // namespace h264enc
