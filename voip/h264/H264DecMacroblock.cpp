// Macroblock layer and CAVLC residual: parses one macroblock into the syntax
// record, with the residual in packed form.
#include "voip/h264/H264DecInternal.h"
#include "voip/h264/H264Prim.h"
#include "voip/h264/H264SyntaxTables.h"

#include <algorithm>
#include <array>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace h264dec {
namespace {

using h264syntax::kChromaDcCoeffTokenBits;
using h264syntax::kChromaDcCoeffTokenLen;
using h264syntax::kChromaDcTotalZerosBits;
using h264syntax::kChromaDcTotalZerosLen;
using h264syntax::kCoeffTokenBits;
using h264syntax::kCoeffTokenLen;
using h264syntax::kInterCbpOfCode;
using h264syntax::kIntraCbpOfCode;
using h264syntax::kRunBeforeBits;
using h264syntax::kRunBeforeLen;
using h264syntax::kTotalZerosBits;
using h264syntax::kTotalZerosLen;
using h264syntax::kZigzag;

// ---------------------------------------------------------------- code tables as data

struct Code {
    uint8_t len;
    uint16_t bits;
    uint16_t symbol;
};

// Two-level lookup: the first primaryBits (up to 8, fewer for tables of short
// codes), then the rest of the longest code. Entries of 16 bits, so that the
// tables in use stay in the first-level cache: 0 invalid; bit 15 set: offset of
// a second-level block; else symbol << 5 | length.
template <int Capacity>
struct Vlc {
    std::array<uint16_t, 256> primary{};
    std::array<uint16_t, Capacity> secondary{};
    int primaryBits = 0;
    int secondaryBits = 0;
    int blocks = 0;  // second-level blocks in use
};

// wide: both levels of 8 bits whatever the code lengths, so that tables of
// different codes share one lookup.
template <int Capacity, size_t N>
constexpr Vlc<Capacity> buildVlc(const std::array<Code, N>& codes, bool wide = false)
{
    Vlc<Capacity> v{};
    int maxLen = 0;
    for (const Code& c : codes)
        maxLen = std::max<int>(maxLen, c.len);
    const int bits = wide ? 8 : std::min(8, maxLen);
    v.primaryBits = bits;
    v.secondaryBits = wide ? 8 : std::max(0, maxLen - 8);
    int& blocks = v.blocks;
    for (const Code& c : codes) {
        if (c.len == 0)
            continue;
        if (c.symbol >= 1 << 10 || c.len >= 1 << 5)
            throw "code does not fit an entry";
        const uint16_t entry = uint16_t(c.symbol << 5 | c.len);
        if (c.len <= bits) {
            const uint32_t first = uint32_t(c.bits) << (bits - c.len);
            for (uint32_t i = 0; i < (1u << (bits - c.len)); ++i) {
                if (v.primary[first + i] != 0)
                    throw "code table is not prefix-free";
                v.primary[first + i] = entry;
            }
            continue;
        }
        const uint32_t prefix = c.bits >> (c.len - 8);
        if (v.primary[prefix] == 0) {
            if ((blocks + 1) << v.secondaryBits > Capacity)
                throw "second-level capacity exceeded";
            v.primary[prefix] = uint16_t(0x8000u | uint32_t(blocks << v.secondaryBits));
            ++blocks;
        } else if (!(v.primary[prefix] & 0x8000u)) {
            throw "code table is not prefix-free";
        }
        const uint32_t base = v.primary[prefix] & 0x7FFFu;
        const int restLen = c.len - 8;
        const uint32_t rest = c.bits & ((1u << restLen) - 1);
        const uint32_t first = rest << (v.secondaryBits - restLen);
        for (uint32_t i = 0; i < (1u << (v.secondaryBits - restLen)); ++i) {
            if (v.secondary[base + first + i] != 0)
                throw "code table is not prefix-free";
            v.secondary[base + first + i] = entry;
        }
    }
    return v;
}

// An Exp-Golomb code too long for the cache, read by the reader at `pos`.
struct LongRead {
    uint32_t value, pos;
    bool error;
};

template <typename Read>
[[gnu::noinline]] LongRead readLong(const uint8_t* data, uint32_t size, uint32_t pos, bool error, Read read)
{
    BitReader r;
    r.data = data;
    r.size = size;
    r.bitPos = pos > size * 8u ? size * 8u : pos;
    r.error = error;
    const uint32_t v = read(r);
    return {v, r.bitPos, r.error};
}

// The reader's position with the bits from it on held in a register, for the
// residual's many short codes: a code then costs a shift, and memory is read
// once per 25 or more bits instead of once per code. Bits past the end read as
// 0, as the reader's; running past the end is checked when it matters and on
// the way back.
struct CachedBits {
    const uint8_t* data;
    uint32_t size;
    uint32_t pos;    // may run past the end
    uint32_t avail;  // bits held, 32 or more between calls
    uint64_t cache;  // the bits from pos on, the first in the top bit
    bool errorBefore;

    explicit CachedBits(const BitReader& r) : data(r.data), size(r.size), pos(r.bitPos), errorBefore(r.error)
    {
        refill();
    }
    [[gnu::always_inline]] void refill()
    {
        cache = BitReader::load64(data, size, pos >> 3) << (pos & 7);
        avail = 64 - (pos & 7);
    }
    [[gnu::always_inline]] uint32_t peek32() const { return uint32_t(cache >> 32); }
    // n in 0..32.
    [[gnu::always_inline]] void skip(uint32_t n)
    {
        cache <<= n;
        pos += n;
        avail -= n;
        if (avail < 32)
            refill();
    }
    // n in 1..32.
    [[gnu::always_inline]] uint32_t read(uint32_t n)
    {
        const uint32_t v = peek32() >> (32 - n);
        skip(n);
        return v;
    }
    // Exp-Golomb codes of up to 15 leading zeros here, longer ones by the reader.
    uint32_t ue()
    {
        const uint32_t p = peek32();
        if (__builtin_expect(p >= 0x10000u, 1)) {
            const uint32_t len = 2 * uint32_t(__builtin_clz(p)) + 1;
            skip(len);
            return (p >> (32 - len)) - 1;
        }
        return viaReader([](BitReader& r) { return r.ue(); });
    }
    int32_t se()
    {
        const uint32_t p = peek32();
        if (__builtin_expect(p >= 0x10000u, 1)) {
            const uint32_t len = 2 * uint32_t(__builtin_clz(p)) + 1;
            skip(len);
            const int32_t k = int32_t(p >> (32 - len)) - 1;
            return (k & 1) ? (k + 1) >> 1 : -(k >> 1);
        }
        return int32_t(viaReader([](BitReader& r) { return uint32_t(r.se()); }));
    }
    uint32_t te(bool rangeAboveOne) { return rangeAboveOne ? ue() : (read(1) ^ 1u); }
    // By value, so that the cache's address is not taken and it stays in registers.
    template <typename Read>
    uint32_t viaReader(Read read)
    {
        const LongRead out = readLong(data, size, pos, error(), read);
        pos = out.pos;
        errorBefore = out.error;
        refill();
        return out.value;
    }
    [[gnu::always_inline]] bool error() const { return errorBefore || pos > size * 8u; }
    void writeBack(BitReader& r) const
    {
        r.error = error();
        r.bitPos = pos > size * 8u ? size * 8u : pos;
    }
};

// Returns the symbol, or -1 when no code word matches.
template <int Capacity, typename Reader>
[[gnu::always_inline]] inline int readVlc(Reader& r, const Vlc<Capacity>& v)
{
    const uint32_t p = r.peek32();
    uint32_t e = v.primary[p >> (32 - v.primaryBits)];
    if (e & 0x8000u) {
        const uint32_t index = (p >> (24 - v.secondaryBits)) & ((1u << v.secondaryBits) - 1);
        e = v.secondary[(e & 0x7FFFu) + index];
    }
    if (e == 0)
        return -1;
    r.skip(e & 0x1F);
    return int(e >> 5);
}

// coeff_token by nC class 0..3, and 4 for chroma DC.
constexpr std::array<Code, 68> tokenCodes(int table)
{
    std::array<Code, 68> codes{};
    for (int tc = 0; tc <= 16; ++tc)
        for (int t1 = 0; t1 < 4; ++t1) {
            Code& c = codes[tc * 4 + t1];
            c.symbol = uint16_t(tc * 4 + t1);
            if (table == 4) {
                if (tc <= 4) {
                    c.len = kChromaDcCoeffTokenLen[tc * 4 + t1];
                    c.bits = kChromaDcCoeffTokenBits[tc * 4 + t1];
                }
            } else {
                c.len = kCoeffTokenLen[table][tc * 4 + t1];
                c.bits = kCoeffTokenBits[table][tc * 4 + t1];
            }
        }
    return codes;
}

// Several tables in one, both levels of 8 bits: a table is picked by index
// rather than by a branch the data decides.
template <int Tables>
struct WideVlc {
    std::array<uint16_t, Tables * 256> primary{};
    std::array<uint16_t, 32 * 256> secondary{};
};

template <int Tables, typename CodesOf>
constexpr WideVlc<Tables> buildWideVlc(CodesOf codesOf)
{
    WideVlc<Tables> t{};
    int used = 0;
    for (int table = 0; table < Tables; ++table) {
        const Vlc<32 * 256> v = buildVlc<32 * 256>(codesOf(table), true);
        if (used + v.blocks * 256 > int(t.secondary.size()))
            throw "second-level capacity exceeded";
        for (int i = 0; i < 256; ++i) {
            const uint16_t e = v.primary[i];
            t.primary[table * 256 + i] = (e & 0x8000u) ? uint16_t(e + used) : e;
        }
        for (int i = 0; i < v.blocks * 256; ++i)
            t.secondary[used + i] = v.secondary[i];
        used += v.blocks * 256;
    }
    return t;
}

// The entry of the code at the top of p in one of the tables.
template <int Tables>
[[gnu::always_inline]] inline uint32_t lookup(const WideVlc<Tables>& t, int table, uint32_t p)
{
    uint32_t e = t.primary[table * 256 + (p >> 24)];
    if (e & 0x8000u)
        e = t.secondary[(e & 0x7FFFu) + ((p >> 16) & 0xFF)];
    return e;
}

constexpr WideVlc<5> kTokenVlc = buildWideVlc<5>(tokenCodes);

// Returns token = TotalCoeff << 2 | TrailingOnes, or -1 when no code word matches.
[[gnu::always_inline]] inline int readCoeffToken(CachedBits& r, int tableClass)
{
    const uint32_t e = lookup(kTokenVlc, tableClass, r.peek32());
    if (e == 0)
        return -1;
    r.skip(e & 0x1F);
    return int(e >> 5);
}

template <size_t Width>
constexpr std::array<Code, 16> rowCodes(const uint8_t (&len)[Width], const uint8_t (&bits)[Width])
{
    std::array<Code, 16> codes{};
    for (size_t i = 0; i < Width; ++i)
        codes[i] = Code{len[i], bits[i], uint16_t(i)};
    return codes;
}

template <size_t Rows, size_t Width>
constexpr std::array<Vlc<64>, Rows> buildRows(const uint8_t (&len)[Rows][Width],
                                             const uint8_t (&bits)[Rows][Width])
{
    std::array<Vlc<64>, Rows> out{};
    for (size_t r = 0; r < Rows; ++r)
        out[r] = buildVlc<64>(rowCodes(len[r], bits[r]));
    return out;
}

// total_zeros by TotalCoeff 1..15 and for chroma DC; run_before by min(zerosLeft, 7).
constexpr auto kTotalZerosVlc = buildRows(kTotalZerosLen, kTotalZerosBits);
constexpr auto kChromaDcTotalZerosVlc = buildRows(kChromaDcTotalZerosLen, kChromaDcTotalZerosBits);

// run_before with 7 or more zeros left, the only codes longer than 3 bits.
constexpr auto kRunBeforeVlc = buildRows(kRunBeforeLen, kRunBeforeBits);

// run_before by zerosLeft 0..6, two codes at a time: every string of 6 bits
// starts with two codes there (with no zeros left a code is empty and gives 0),
// so a pair is read without a check. Entry: first run | its length << 4 |
// second run plus 1 << 8 | its length << 12.
constexpr std::array<uint16_t, 7 * 64> kRunPairs = [] {
    // The run and length of the code at the top of 6 bits.
    auto code = [](int zerosLeft, uint32_t bits) {
        if (zerosLeft == 0)
            return std::pair<uint32_t, uint32_t>{0, 0};
        for (int run = 0; run <= zerosLeft; ++run) {
            const uint32_t len = kRunBeforeLen[zerosLeft - 1][run];
            if (bits >> (6 - len) == kRunBeforeBits[zerosLeft - 1][run])
                return std::pair<uint32_t, uint32_t>{uint32_t(run), len};
        }
        throw "run_before code table is not complete";
    };
    std::array<uint16_t, 7 * 64> t{};
    for (int zerosLeft = 0; zerosLeft <= 6; ++zerosLeft)
        for (uint32_t b = 0; b < 64; ++b) {
            const auto [run1, len1] = code(zerosLeft, b);
            const auto [run2, len2] = code(zerosLeft - int(run1), (b << len1) & 63);
            t[size_t(zerosLeft * 64) + b] = uint16_t(run1 | len1 << 4 | (run2 + 1) << 8 | len2 << 12);
        }
    return t;
}();

constexpr bool isPermutation(const uint8_t (&t)[48])
{
    bool seen[48] = {};
    for (uint8_t v : t) {
        if (v >= 48 || seen[v])
            return false;
        seen[v] = true;
    }
    return true;
}
static_assert(isPermutation(kIntraCbpOfCode) && isPermutation(kInterCbpOfCode));

// ---------------------------------------------------------------- nC

// A block's table class from the counts left of and above it, without
// branches: the counts of a component in a grid whose first row and column
// hold the neighbouring macroblocks' edge counts, 0 where a neighbour is
// absent, and the absence kept as a flag per side.
constexpr std::array<uint8_t, 17> kClassOfNc = {0, 0, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3, 3};

struct CountGrid {
    static constexpr int kLumaStride = 5, kChromaStride = 3;
    uint8_t luma[5 * 5];
    uint8_t chroma[2][3 * 3];
    int haveLeft, haveUp;

    // An absent neighbour reads as counts of 0.
    CountGrid(const MbState* left, const MbState* up) : haveLeft(left != nullptr), haveUp(up != nullptr)
    {
        static constexpr uint8_t kNone[sizeof MbState::counts] = {};
        const uint8_t* l = left ? left->counts : kNone;
        const uint8_t* u = up ? up->counts : kNone;
        __builtin_memset(luma, 0, sizeof luma);
        __builtin_memset(chroma, 0, sizeof chroma);
        for (int i = 0; i < 4; ++i) {
            luma[(i + 1) * kLumaStride] = l[kBlkAt[i][3]];
            luma[1 + i] = u[kBlkAt[3][i]];
        }
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 2; ++i) {
                const int base = c ? kCountCrAc : kCountCbAc;
                chroma[c][(i + 1) * kChromaStride] = l[base + 2 * i + 1];
                chroma[c][1 + i] = u[base + 2 + i];
            }
    }
    // Block (x, y) of a grid; its count is stored at the returned slot.
    static uint8_t* at(uint8_t* grid, int stride, int x, int y) { return grid + (y + 1) * stride + x + 1; }
    [[gnu::always_inline]] int tableClass(const uint8_t* cell, int stride, int x, int y) const
    {
        const int both = (int(x > 0) | haveLeft) & (int(y > 0) | haveUp);
        return kClassOfNc[(cell[-1] + cell[-stride] + both) >> both];
    }
};

}  // namespace

// ---------------------------------------------------------------- residual block

namespace {

// Stored by explicit vector writes: the compiler makes a memset of a whole
// block a string instruction, whose start-up costs more than the stores.
[[gnu::always_inline]] inline void clearEntries(int16_t* p, int entries)
{
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    if (entries == 4) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), zero);
        return;
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), zero);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 8), zero);
#else
    __builtin_memset(p, 0, size_t(entries) * sizeof *p);
#endif
}

[[gnu::always_inline]] inline ResidualResult readResidual(CachedBits& r, int16_t*& packed, const int16_t* packedEnd,
                                                        uint8_t& count, int tableClass, int maxCoeff)
{
    if (tableClass < 0 || tableClass > 4 || maxCoeff < 1 || maxCoeff > 16 || !packed)
        return kResidualBadArguments;
    const int token = readCoeffToken(r, tableClass);
    if (token < 0)
        return kResidualNoCodeWord;
    const int totalCoeff = token >> 2;
    const int trailingOnes = token & 3;
    count = 0;
    if (totalCoeff == 0)
        return kResidualOk;
    const int entries = maxCoeff == 4 ? 4 : 16;
    if (totalCoeff > maxCoeff || packedEnd - packed < entries)
        return kResidualNoCodeWord;

    // The three sign bits a block can have, taken whether it has them or not:
    // the levels past trailingOnes are overwritten below.
    int levels[16];
    const uint32_t signs = r.peek32() >> 29;
    levels[0] = 1 - int(signs >> 1 & 2);
    levels[1] = 1 - int(signs & 2);
    levels[2] = 1 - int(signs << 1 & 2);
    r.skip(uint32_t(trailingOnes));
    int suffixLength = totalCoeff > 10 && trailingOnes < 3 ? 1 : 0;
    int firstBoost = trailingOnes < 3 ? 2 : 0;  // the first level after fewer than three ones
    for (int i = trailingOnes; i < totalCoeff; ++i) {
        // Prefix, its stop bit and a suffix of at most 12 bits fit one peek.
        const uint32_t p = r.peek32();
        const int prefix = p ? __builtin_clz(p) : 32;
        if (prefix > 15)
            return kResidualNoCodeWord;
        int levelCode = std::min(15, prefix) << suffixLength;
        int suffixSize = suffixLength;
        if (prefix == 14 && suffixLength == 0)
            suffixSize = 4;
        if (prefix >= 15)
            suffixSize = 12;
        // Widened so that an empty suffix shifts all out rather than taking a branch.
        levelCode += int(uint64_t(uint32_t(p << (prefix + 1))) >> (32 - suffixSize));
        r.skip(uint32_t(prefix + 1 + suffixSize));
        if (prefix >= 15 && suffixLength == 0)
            levelCode += 15;
        levelCode += firstBoost;
        firstBoost = 0;
        // Without branches: the sign and the suffix growth follow the data, which no predictor can.
        const int magnitude = (levelCode + 2) >> 1;
        const int negative = -(levelCode & 1);
        levels[i] = (magnitude ^ negative) - negative;
        suffixLength += suffixLength == 0;
        suffixLength += (magnitude > (3 << (suffixLength - 1))) & (suffixLength < 6);
    }

    int totalZeros = 0;
    if (totalCoeff < maxCoeff) {
        totalZeros = maxCoeff == 4 ? readVlc(r, kChromaDcTotalZerosVlc[totalCoeff - 1])
                                   : readVlc(r, kTotalZerosVlc[totalCoeff - 1]);
        if (totalZeros < 0 || totalZeros + totalCoeff > maxCoeff)
            return kResidualNoCodeWord;
    }
    // Highest scan position first; AC blocks start their scan at 1. The block
    // is stored whole, each level as its run_before is read, so that the
    // transform reads it in place; a failing block is not counted in.
    const int first = maxCoeff == 15 ? 1 : 0;
    int pos = first + totalCoeff + totalZeros - 1;
    static constexpr uint8_t kDcOrder[4] = {0, 1, 2, 3};
    const uint8_t* scan = maxCoeff == 4 ? kDcOrder : kZigzag;
    clearEntries(packed, entries);
    // The last level takes the zeros left; a level's place follows from the
    // runs before it, so the second level of a pair is stored before its own
    // run is known.
    int zerosLeft = totalZeros;
    int i = 0;
    for (; zerosLeft > 6 && i < totalCoeff - 1; ++i) {
        const int run = readVlc(r, kRunBeforeVlc[6]);
        if (run < 0 || run > zerosLeft)
            return kResidualNoCodeWord;
        zerosLeft -= run;
        packed[scan[pos]] = int16_t(levels[i]);
        pos -= run + 1;
    }
    for (; i < totalCoeff - 1; i += 2) {
        // The second run only when it is not the last level's: a mask rather
        // than a branch. zerosLeft is not used after such a pair.
        const uint32_t keep = i + 2 < totalCoeff ? 0xFFFFu : 0xFFu;
        const uint32_t e = kRunPairs[size_t(zerosLeft * 64) + (r.peek32() >> 26)] & keep;
        r.skip((e >> 4 & 15) + (e >> 12));
        const int run1 = int(e & 15), step2 = int(e >> 8 & 15);
        packed[scan[pos]] = int16_t(levels[i]);
        pos -= run1 + 1;
        packed[scan[pos]] = int16_t(levels[i + 1]);
        pos -= step2;
        zerosLeft -= run1 + step2 - 1;
    }
    packed[scan[pos]] = int16_t(levels[totalCoeff - 1]);
    if (r.error())
        return kResidualNoCodeWord;
    packed += entries;
    count = uint8_t(totalCoeff);
    return kResidualOk;
}

}  // namespace

ResidualResult readResidualBlock(BitReader& r, int16_t*& packed, const int16_t* packedEnd, uint8_t& count,
                                  int tableClass, int maxCoeff)
{
    CachedBits bits(r);
    const ResidualResult result = readResidual(bits, packed, packedEnd, count, tableClass, maxCoeff);
    bits.writeBack(r);
    return result;
}

// ---------------------------------------------------------------- macroblock layer

namespace {

[[gnu::always_inline]] inline uint32_t parseMacroblock(CachedBits& r, MbSyntax& mb, const MbState& state,
                                                       uint32_t widthMbs, bool pSlice, uint32_t numRefIdxActive)
{
    mb.cbp = 0;
    mb.qpDelta = 0;
    mb.packedLength = 0;
    mb.chromaPredMode = 0;
    for (uint8_t& c : mb.counts)
        c = 0;

    const uint32_t mbType = r.ue();
    if (r.error() || mbType > 31 - (pSlice ? 1u : 6u))
        return 1;
    mb.type = mbType + (pSlice ? 1 : 6);

    if (mb.type == kIPcm) {
        while (r.pos & 7)
            if (r.read(1) != 0)
                return 1;
        if (r.error() || r.size * 8u - r.pos < 384 * 8)
            return 1;
        H264DecHostMemcpy(mb.pcm, r.data + (r.pos >> 3), 384);
        r.pos += 384 * 8;
        r.refill();
        for (uint8_t& c : mb.counts)
            c = 16;
        return 0;
    }

    const bool multiRef = numRefIdxActive > 1;
    const bool wideRef = numRefIdxActive > 2;
    if (mb.type >= kP16x16 && mb.type <= kP8x16) {
        const int parts = mb.type == kP16x16 ? 1 : 2;
        for (int p = 0; p < parts; ++p) {
            mb.refIdx[p] = multiRef ? r.te(wideRef) : 0;
            if (mb.refIdx[p] >= numRefIdxActive)
                return 1;
        }
        for (int p = 0; p < parts; ++p) {
            mb.mvd[p][0] = r.se();
            mb.mvd[p][1] = r.se();
        }
    } else if (mb.type == kP8x8 || mb.type == kP8x8Ref0) {
        for (int s = 0; s < 4; ++s) {
            mb.subType[s] = r.ue();
            if (mb.subType[s] > 3)
                return 1;
        }
        for (int s = 0; s < 4; ++s) {
            mb.subRefIdx[s] = mb.type == kP8x8 && multiRef ? r.te(wideRef) : 0;
            if (mb.subRefIdx[s] >= numRefIdxActive)
                return 1;
        }
        for (int s = 0; s < 4; ++s) {
            const int parts = mb.subType[s] == 0 ? 1 : mb.subType[s] == 3 ? 4 : 2;
            for (int p = 0; p < parts; ++p) {
                mb.subMvd[s][p][0] = r.se();
                mb.subMvd[s][p][1] = r.se();
            }
        }
    } else if (mb.type == kINxN) {
        for (int i = 0; i < 16; ++i) {
            mb.prevIntraFlag[i] = uint8_t(r.read(1));
            mb.remIntraMode[i] = mb.prevIntraFlag[i] ? 0 : uint8_t(r.read(3));
        }
    }
    if (isIntra(mb.type)) {
        mb.chromaPredMode = r.ue();
        if (mb.chromaPredMode > 3)
            return 1;
    }
    if (r.error())
        return 1;

    const bool i16 = mb.type >= kI16x16First && mb.type <= kI16x16Last;
    if (i16) {
        const uint32_t t = mb.type - kI16x16First;
        mb.cbp = (t >= 12 ? 15 : 0) + 16 * ((t / 4) % 3);
    } else {
        const uint32_t code = r.ue();
        if (r.error() || code > 47)
            return 1;
        mb.cbp = mb.type == kINxN ? kIntraCbpOfCode[code] : kInterCbpOfCode[code];
        if (mb.cbp == 0)
            return 0;
    }
    mb.qpDelta = r.se();
    if (r.error() || mb.qpDelta < -26 || mb.qpDelta > 25)
        return 1;

    const MbState* left = leftOf(state);
    const MbState* up = upOf(state, widthMbs);
    left = left && left->sliceNum == state.sliceNum ? left : nullptr;
    up = up && up->sliceNum == state.sliceNum ? up : nullptr;
    CountGrid grid(left, up);

    // Each kind of block at its own call, so that its size and tables are constants there.
    int16_t* packed = mb.packed;
    const int16_t* end = mb.packed + kPackedCapacity;
    constexpr int kLs = CountGrid::kLumaStride, kCs = CountGrid::kChromaStride;
    if (i16 && readResidual(r, packed, end, mb.counts[kCountLumaDc],
                            grid.tableClass(CountGrid::at(grid.luma, kLs, 0, 0), kLs, 0, 0), 16) != kResidualOk)
        return 1;
    auto lumaBlocks = [&](auto maxCoeff) __attribute__((always_inline)) {
        for (uint32_t quads = mb.cbp & 15; quads; quads &= quads - 1) {
            const int q = __builtin_ctz(quads);
            for (int blk = q * 4; blk < q * 4 + 4; ++blk) {
                const int x = kBlkX[blk], y = kBlkY[blk];
                uint8_t* cell = CountGrid::at(grid.luma, kLs, x, y);
                if (readResidual(r, packed, end, mb.counts[blk], grid.tableClass(cell, kLs, x, y), maxCoeff) !=
                    kResidualOk)
                    return false;
                *cell = mb.counts[blk];
            }
        }
        return true;
    };
    if (!(i16 ? lumaBlocks(std::integral_constant<int, 15>{}) : lumaBlocks(std::integral_constant<int, 16>{})))
        return 1;
    const uint32_t chroma = mb.cbp >> 4;
    if (chroma) {
        for (int c = 0; c < 2; ++c)
            if (readResidual(r, packed, end, mb.counts[kCountCbDc + c], 4, 4) != kResidualOk)
                return 1;
    }
    if (chroma == 2) {
        for (int c = 0; c < 2; ++c)
            for (int b = 0; b < 4; ++b) {
                const int x = b & 1, y = b >> 1;
                uint8_t* cell = CountGrid::at(grid.chroma[c], kCs, x, y);
                uint8_t& count = mb.counts[kCountCbAc + 4 * c + b];
                if (readResidual(r, packed, end, count, grid.tableClass(cell, kCs, x, y), 15) != kResidualOk)
                    return 1;
                *cell = count;
            }
    }
    mb.packedLength = uint32_t(packed - mb.packed);
    return r.error() ? 1 : 0;
}

[[gnu::always_inline]] inline uint32_t parseThroughCache(BitReader& r, MbSyntax& mb, const MbState& state,
                                                         uint32_t widthMbs, bool pSlice, uint32_t numRefIdxActive)
{
    CachedBits bits(r);
    const uint32_t result = parseMacroblock(bits, mb, state, widthMbs, pSlice, numRefIdxActive);
    bits.writeBack(r);
    return result;
}

#if defined(__x86_64__)
// The same code where the processor shifts by a variable count in one
// instruction (BMI2, which dispatch level 5 implies): the bit cache's many
// shifts then cost a third.
[[gnu::target("bmi,bmi2")]] uint32_t parseWithBmi2(BitReader& r, MbSyntax& mb, const MbState& state,
                                                  uint32_t widthMbs, bool pSlice, uint32_t numRefIdxActive)
{
    return parseThroughCache(r, mb, state, widthMbs, pSlice, numRefIdxActive);
}
#endif

}  // namespace

uint32_t parseMacroblock(BitReader& r, MbSyntax& mb, const MbState& state, uint32_t widthMbs, bool pSlice,
                         uint32_t numRefIdxActive)
{
#if defined(__x86_64__)
    if (H264PrimGetDispatchLevel() >= 5)
        return parseWithBmi2(r, mb, state, widthMbs, pSlice, numRefIdxActive);
#endif
    return parseThroughCache(r, mb, state, widthMbs, pSlice, numRefIdxActive);
}

}  // namespace h264dec
