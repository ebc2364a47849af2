#pragma once
// Inside of the decoder: the instance, the syntax records and the functions the
// decoder's translation units share. Only the decoder's sources and its tests
// include it.
#include "voip/h264/H264Dec.h"
#include "voip/h264/H264SyntaxTables.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace h264dec {

// Largest picture accepted, in macroblocks: the frame size of level 5.1, and
// per side sqrt(8 x that). Checked before any size arithmetic.
inline constexpr uint32_t kMaxFrameMbs = 36864;
inline constexpr uint32_t kMaxSideMbs = 543;

// Pictures from this size (768 KiB of samples) are deblocked row by row as
// they are decoded; smaller ones stay in the second-level cache whole.
inline constexpr uint32_t kRowDeblockingMinMbs = 2048;
// Slice numbers start again from 0, with the macroblock states cleared, past this.
inline constexpr uint32_t kSliceNumRestart = 0xF0000000u;

// Position of luma4x4BlkIdx in 4x4 units, and the inverse.
inline constexpr std::array<uint8_t, 16> kBlkX = [] {
    std::array<uint8_t, 16> t{};
    for (int blk = 0; blk < 16; ++blk)
        t[blk] = h264syntax::kBlkRaster[blk] & 3;
    return t;
}();
inline constexpr std::array<uint8_t, 16> kBlkY = [] {
    std::array<uint8_t, 16> t{};
    for (int blk = 0; blk < 16; ++blk)
        t[blk] = h264syntax::kBlkRaster[blk] >> 2;
    return t;
}();
inline constexpr std::array<std::array<uint8_t, 4>, 4> kBlkAt = [] {
    std::array<std::array<uint8_t, 4>, 4> t{};
    for (int blk = 0; blk < 16; ++blk)
        t[kBlkY[blk]][kBlkX[blk]] = uint8_t(blk);
    return t;
}();

// Outcome of parsing and of the picture buffer's layout when memory ran out.
inline constexpr uint32_t kMemoryCode = 65535;

// Results of one NAL step.
enum NalResult : int32_t {
    kNalHandled = 0,
    kNalPictureDone = 1,
    kNalNewSequence = 2,
    kNalError = 3,
    kNalParamsMissing = 4,
    kNalMemory = 5,
};

// ---------------------------------------------------------------- bit reader

struct BitReader {
    const uint8_t* data = nullptr;
    uint32_t size = 0;    // bytes
    uint32_t bitPos = 0;  // bits consumed
    bool error = false;   // sticky: read past the end or an invalid code

    uint32_t bitsLeft() const { return bitPos >= size * 8u ? 0 : size * 8u - bitPos; }

    // The 8 bytes from `byte` on, big-endian; bytes past the end read as 0.
    static uint64_t load64(const uint8_t* data, uint32_t size, uint32_t byte)
    {
        uint64_t v = 0;
        if (__builtin_expect(byte + 8 <= size, 1)) {
            __builtin_memcpy(&v, data + byte, 8);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
            v = __builtin_bswap64(v);
#endif
        } else {
            for (uint32_t i = 0; i < 8; ++i)
                v = (v << 8) | (byte + i < size ? data[byte + i] : 0u);
        }
        return v;
    }
    // The next 32 bits, big-endian; bits past the end read as 0.
    uint32_t peek32() const { return uint32_t((load64(data, size, bitPos >> 3) << (bitPos & 7)) >> 32); }
    void skip(uint32_t n)
    {
        bitPos += n;
        if (bitPos > size * 8u) {
            error = true;
            bitPos = size * 8u;
        }
    }
    // n in 1..32.
    uint32_t read(uint32_t n)
    {
        const uint32_t v = peek32() >> (32 - n);
        skip(n);
        return v;
    }
    bool flag() { return read(1) != 0; }
    bool byteAligned() const { return (bitPos & 7) == 0; }

    // ue(v): code numbers up to 2^32 - 1; 2^32 sets the error flag too but is
    // reported so that se(v) can map it to -2^31.
    // The common short codes inline, the rest in ueWideLong.
    [[gnu::always_inline]] uint64_t ueWide()
    {
        const uint32_t p = peek32();
        if (__builtin_expect(p >= 0x10000u, 1)) {  // at most 15 leading zeros: one peek holds the code
            const int z = __builtin_clz(p);
            const uint32_t len = 2 * z + 1;
            skip(len);
            return (p >> (32 - len)) - 1;
        }
        return ueWideLong();
    }
    [[gnu::noinline]] uint64_t ueWideLong()
    {
        uint32_t zeros = 0;
        while (zeros < 33 && !error && read(1) == 0)
            ++zeros;
        if (error || zeros > 32) {
            error = true;
            return 0;
        }
        if (zeros == 32) {
            const uint32_t info = read(32);
            if (info == 0)
                return 0xFFFFFFFFull;
            error = true;
            return info == 1 ? (1ull << 32) : 0;
        }
        const uint32_t info = zeros ? read(zeros) : 0;
        return (1ull << zeros) - 1 + info;
    }
    uint32_t ue()
    {
        const uint64_t v = ueWide();
        return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(v);
    }
    int32_t se()
    {
        const uint64_t k = ueWide();
        if (k == (1ull << 32))
            return INT32_MIN;
        const int64_t v = (k & 1) ? int64_t((k + 1) / 2) : -int64_t(k / 2);
        return v > INT32_MAX ? INT32_MAX : int32_t(v);
    }
    // te(v) with range > 1 is ue(v), otherwise the inverted bit.
    uint32_t te(bool rangeAboveOne) { return rangeAboveOne ? ue() : (read(1) ^ 1u); }

    bool moreRbspData() const;
    // Reads to the byte boundary; true when the bits are a 1 followed by zeros.
    bool trailingBits();
};

// ---------------------------------------------------------------- NAL units

struct NalUnit {
    const uint8_t* data = nullptr;  // escaped or not, see needsUnescape
    uint32_t length = 0;
    uint32_t consumed = 0;
    bool needsUnescape = false;
    bool failed = false;
};

// Finds the next NAL unit in `bytes` (Annex B, or the whole buffer when it does
// not begin with a start code).
NalUnit findNalUnit(const uint8_t* bytes, uint32_t length);
// Removes emulation-prevention bytes from `src` into `dst` (room for `length`).
// Returns the unescaped length, or -1 for an invalid escape.
int64_t unescapeNal(const uint8_t* src, uint32_t length, uint8_t* dst);

struct NalHeader {
    uint32_t type = 0;
    uint32_t refIdc = 0;
};
bool readNalHeader(BitReader& r, NalHeader& out);

// ---------------------------------------------------------------- parameter sets

struct HrdParameters {
    uint32_t cpbCount = 1;
    uint32_t bitRateScale = 0;
    uint32_t cpbSizeScale = 0;
    uint32_t bitRate[32] = {};
    uint32_t cpbSize[32] = {};
    uint32_t cbrFlag[32] = {};
    uint32_t initialCpbRemovalDelayLength = 24;
    uint32_t cpbRemovalDelayLength = 24;
    uint32_t dpbOutputDelayLength = 24;
    uint32_t timeOffsetLength = 24;
};

struct Vui {
    uint32_t aspectRatioInfoPresent = 0;
    uint32_t aspectRatioIdc = 0;
    uint32_t sarWidth = 0;
    uint32_t sarHeight = 0;
    uint32_t overscanInfoPresent = 0;
    uint32_t overscanAppropriate = 0;
    uint32_t videoSignalTypePresent = 0;
    uint32_t videoFormat = 5;
    uint32_t videoFullRange = 0;
    uint32_t colourDescriptionPresent = 0;
    uint32_t colourPrimaries = 2;
    uint32_t transferCharacteristics = 2;
    uint32_t matrixCoefficients = 2;
    uint32_t chromaLocInfoPresent = 0;
    uint32_t chromaSampleLocTop = 0;
    uint32_t chromaSampleLocBottom = 0;
    uint32_t timingInfoPresent = 0;
    uint32_t numUnitsInTick = 0;
    uint32_t timeScale = 0;
    uint32_t fixedFrameRate = 0;
    uint32_t nalHrdPresent = 0;
    HrdParameters nalHrd;
    uint32_t vclHrdPresent = 0;
    HrdParameters vclHrd;
    uint32_t lowDelayHrd = 0;
    uint32_t picStructPresent = 0;
    uint32_t bitstreamRestriction = 0;
    uint32_t mvOverPicBoundaries = 1;
    uint32_t maxBytesPerPicDenom = 2;
    uint32_t maxBitsPerMbDenom = 1;
    uint32_t log2MaxMvLengthHorizontal = 16;
    uint32_t log2MaxMvLengthVertical = 16;
    uint32_t numReorderFrames = 16;
    uint32_t maxDecFrameBuffering = 16;
};

struct Sps {
    uint32_t profileIdc = 0;
    uint32_t levelIdc = 0;
    uint32_t id = 0;
    uint32_t maxFrameNum = 0;
    uint32_t pocType = 0;
    uint32_t maxPocLsb = 0;
    uint32_t deltaPicOrderAlwaysZero = 0;
    int32_t offsetForNonRefPic = 0;
    int32_t offsetForTopToBottomField = 0;
    uint32_t numRefFramesInPocCycle = 0;
    int32_t* offsetForRefFrame = nullptr;  // owned
    uint32_t numRefFrames = 0;
    uint32_t gapsAllowed = 0;
    uint32_t widthMbs = 0;
    uint32_t heightMbs = 0;
    uint32_t cropping = 0;
    uint32_t cropLeft = 0;
    uint32_t cropRight = 0;
    uint32_t cropTop = 0;
    uint32_t cropBottom = 0;
    uint32_t vuiPresent = 0;
    Vui* vui = nullptr;  // owned
    uint32_t dpbSize = 0;
};

struct Pps {
    uint32_t id = 0;
    uint32_t spsId = 0;
    uint32_t picOrderPresent = 0;
    uint32_t numSliceGroups = 1;
    uint32_t mapType = 0;
    uint32_t* runLength = nullptr;   // owned
    uint32_t* topLeft = nullptr;     // owned
    uint32_t* bottomRight = nullptr;  // owned
    uint32_t changeDirection = 0;
    uint32_t changeRate = 0;
    uint32_t picSizeInMapUnits = 0;
    uint32_t* sliceGroupId = nullptr;  // owned
    uint32_t numRefIdxActive = 1;
    int32_t picInitQp = 26;
    int32_t chromaQpOffset = 0;
    uint32_t deblockingControlPresent = 0;
    uint32_t constrainedIntraPred = 0;
    uint32_t redundantPicCntPresent = 0;
};

// 0 and the record, 1 syntax error, kMemoryCode memory.
uint32_t parseSps(BitReader& r, Sps& out);
uint32_t parsePps(BitReader& r, Pps& out);
void freeSpsArrays(Sps& sps);
void freePpsArrays(Pps& pps);
// 0 fits, 1 does not.
uint32_t checkPpsAgainstSps(const Pps& pps, const Sps& sps);
void computeSliceGroupMap(uint32_t* map, const Pps& pps, uint32_t changeCycle, uint32_t widthMbs,
                          uint32_t heightMbs);

// ---------------------------------------------------------------- slice header

struct ReorderCommand {
    uint32_t idc = 3;
    uint32_t absDiffPicNum = 0;
    uint32_t longTermPicNum = 0;
};

struct MarkingOperation {
    uint32_t op = 0;
    uint32_t diffPicNums = 0;
    uint32_t longTermPicNum = 0;
    uint32_t longTermFrameIdx = 0;
    uint32_t maxLongTermFrameIdx = 0;  // 65535 = none
};

inline constexpr uint32_t kNoLongTermIdx = 65535;
inline constexpr int kMaxMarkingOps = 2 * 16 + 3;

struct SliceHeader {
    uint32_t firstMb = 0;
    uint32_t sliceType = 0;  // as coded
    uint32_t ppsId = 0;
    uint32_t frameNum = 0;
    uint32_t idrPicId = 0;
    uint32_t pocLsb = 0;
    int32_t deltaPocBottom = 0;
    int32_t deltaPoc[2] = {};
    uint32_t redundantPicCnt = 0;
    uint32_t numRefIdxOverride = 0;
    uint32_t numRefIdxActive = 0;
    int32_t qpDelta = 0;
    uint32_t disableDeblocking = 0;
    int32_t filterOffsetA = 0;
    int32_t filterOffsetB = 0;
    uint32_t sliceGroupChangeCycle = 0;
    uint32_t reorderingFlag = 0;
    ReorderCommand reorder[17];
    uint32_t noOutputOfPriorPics = 0;
    uint32_t longTermReference = 0;
    uint32_t adaptiveMarking = 0;
    MarkingOperation marking[kMaxMarkingOps];

    bool isP() const { return sliceType % 5 == 0; }
    bool isI() const { return sliceType % 5 == 2; }
};

// ---------------------------------------------------------------- macroblocks

enum MbType : uint8_t {
    kPSkip = 0,
    kP16x16 = 1,
    kP16x8 = 2,
    kP8x16 = 3,
    kP8x8 = 4,
    kP8x8Ref0 = 5,
    kINxN = 6,
    kI16x16First = 7,
    kI16x16Last = 30,
    kIPcm = 31,
};
inline bool isIntra(uint32_t type) { return type >= kINxN; }

// Indexes of the 27 coefficient counts.
inline constexpr int kCountCbAc = 16;
inline constexpr int kCountCrAc = 20;
inline constexpr int kCountLumaDc = 24;
inline constexpr int kCountCbDc = 25;
inline constexpr int kCountCrDc = 26;

// Two cache lines: the first holds what every macroblock reads and writes,
// with the one vector of a P-skip or 16x16 macroblock; the second the vectors
// of the other inter macroblocks, which the rest leave alone (an Intra 4x4
// one keeps its prediction modes there: vectors are read only from inter
// macroblocks, modes only from Intra 4x4 ones). Neighbours are found from the
// place, not stored.
struct alignas(64) MbState {
    uint8_t type = 0;
    uint8_t disableDeblocking = 0;
    int8_t filterOffsetA = 0;
    int8_t filterOffsetB = 0;
    uint8_t qp = 0;
    int8_t chromaQpOffset = 0;
    uint16_t decodedCount = 0;
    uint16_t x = 0;  // column and row in macroblocks
    uint16_t y = 0;
    uint16_t coded = 0;  // deblocking's mask of 4x4 blocks with coefficients, bit 4y + x
    uint32_t sliceNum = 0;
    uint8_t counts[27] = {};
    int8_t refIdx[4] = {};
    uint8_t refPic[4] = {};  // picture-buffer slot of each 8x8's reference (inter only)
    int16_t wholeMv[2] = {};  // of a macroblock of one partition; see mvOf
    union alignas(64) {
        int16_t mv[16][2];
        int8_t intraModes[16];
    };
    MbState() : mv{} {}
};
static_assert(sizeof(MbState) == 128);

// The vector of block `blk` of an inter macroblock.
inline const int16_t* mvOf(const MbState& m, int blk) { return m.type <= kP16x16 ? m.wholeMv : m.mv[blk]; }

// Neighbours in the picture, null past its edges; whether they belong to the
// same slice is the caller's test.
inline const MbState* leftOf(const MbState& m) { return m.x > 0 ? &m - 1 : nullptr; }
inline const MbState* upOf(const MbState& m, uint32_t w) { return m.y > 0 ? &m - w : nullptr; }
inline const MbState* upRightOf(const MbState& m, uint32_t w)
{
    return m.y > 0 && m.x + 1u < w ? &m - w + 1 : nullptr;
}
inline const MbState* upLeftOf(const MbState& m, uint32_t w) { return m.y > 0 && m.x > 0 ? &m - w - 1 : nullptr; }

// The coded residual blocks, each whole (16 levels or, for chroma DC, 4): 408
// levels at most per macroblock. Reconstruction transforms them in place.
inline constexpr int kPackedCapacity = 640;

struct MbSyntax {
    uint32_t type = 0;
    uint32_t cbp = 0;
    int32_t qpDelta = 0;
    uint8_t prevIntraFlag[16] = {};
    uint8_t remIntraMode[16] = {};
    uint32_t chromaPredMode = 0;
    uint32_t refIdx[4] = {};
    int32_t mvd[4][2] = {};
    uint32_t subType[4] = {};
    uint32_t subRefIdx[4] = {};
    int32_t subMvd[4][4][2] = {};
    uint32_t packedLength = 0;
    uint8_t counts[27] = {};
    alignas(16) int16_t packed[kPackedCapacity] = {};
    uint8_t pcm[384] = {};
};

// 0, or 1 with the reader at the failure.
uint32_t parseMacroblock(BitReader& r, MbSyntax& mb, const MbState& state, uint32_t widthMbs, bool pSlice,
                         uint32_t numRefIdxActive);
// Outcome of reading one residual block; the values are the codec's status codes.
enum ResidualResult : int32_t {
    kResidualOk = 0,
    kResidualNoCodeWord = -2,  // no code word matched, a value out of range or read past the end
    kResidualBadArguments = -5,
};
ResidualResult readResidualBlock(BitReader& r, int16_t*& packed, const int16_t* packedEnd, uint8_t& count,
                                  int tableClass, int maxCoeff);

// ---------------------------------------------------------------- picture buffer

struct DpbPicture {
    uint8_t* samples = nullptr;
    void* allocation = nullptr;
    int32_t picNum = 0;
    uint32_t frameNum = 0;
    int32_t poc = 0;
    uint32_t status = 0;  // kUnused .. kLongTerm
    bool neededForOutput = false;
    uint32_t pictureId = 0;
    uint32_t concealed = 0;
    uint32_t idr = 0;
};
enum RefStatus : uint32_t { kUnused = 0, kNonExisting = 1, kShortTerm = 2, kLongTerm = 3 };

struct OutputEntry {
    const uint8_t* samples = nullptr;
    uint32_t pictureId = 0;
    uint32_t concealed = 0;
    uint32_t idr = 0;
};

struct Dpb {
    DpbPicture pictures[17];
    DpbPicture* order[17] = {};  // sorted view of the N + 1 entries
    uint32_t entries = 0;        // N + 1
    DpbPicture* refList[33] = {};  // room for a reordering insert past the end
    DpbPicture* current = nullptr;
    OutputEntry queue[18];
    uint32_t queueCount = 0;
    uint32_t queueRead = 0;
    uint32_t maxRef = 1;
    uint32_t size = 0;  // N
    uint32_t maxFrameNum = 16;
    uint32_t maxLongTermIdx = kNoLongTermIdx;
    uint32_t numRef = 0;
    uint32_t numHeld = 0;
    uint32_t prevRefFrameNum = 0;
    uint32_t picSizeMbs = 0;
    bool noReorder = false;
    bool flush = false;
};

// 0, or kMemoryCode.
uint32_t dpbLayout(Dpb& dpb, uint32_t picSizeMbs, uint32_t size, uint32_t numRefFrames,
                   uint32_t maxFrameNum, bool noReorder);
void dpbFree(Dpb& dpb);
uint8_t* dpbTakeFreePicture(Dpb& dpb);
uint32_t dpbFrameNumGap(Dpb& dpb, uint32_t frameNum, bool isReference, bool gapsAllowed);
uint32_t dpbBuildRefList(Dpb& dpb, const SliceHeader& sh, uint32_t numRefIdxActive);
const uint8_t* dpbReference(const Dpb& dpb, uint32_t index);
void dpbStorePicture(Dpb& dpb, const SliceHeader* marking, bool isIdr, uint32_t frameNum,
                     int32_t poc, uint32_t pictureId, uint32_t concealed);
bool dpbNextOutput(Dpb& dpb, OutputEntry& out);
void dpbFlush(Dpb& dpb);
void dpbClearQueue(Dpb& dpb);

// ---------------------------------------------------------------- the instance

struct PocState {
    int32_t prevPocMsb = 0;
    int32_t prevPocLsb = 0;
    uint32_t prevFrameNum = 0;
    uint32_t prevFrameNumOffset = 0;
};

struct AccessUnitMemory {
    uint32_t nalType = 0;
    uint32_t nalRefIdc = 0;
    uint32_t frameNum = 0;
    uint32_t idrPicId = 0;
    uint32_t pocLsb = 0;
    int32_t deltaPocBottom = 0;
    int32_t deltaPoc[2] = {};
    bool firstSlice = true;
};

struct NalCache {
    bool valid = false;
    const uint8_t* streamPos = nullptr;
    uint32_t streamLength = 0;
    NalUnit unit;
    BitReader reader;  // positioned after the NAL header
    NalHeader header;
};

inline constexpr uint32_t kNoPps = 256;
inline constexpr uint32_t kInvalidPps = 257;
inline constexpr uint32_t kNoSps = 32;
inline constexpr uint32_t kInvalidSps = 33;

// Luma window (21 x 21) and two chroma windows (17 x 9) of one partition, with
// room for the vector kernels' whole-line reads.
inline constexpr int kScratchStep = 32;
inline constexpr int kScratchSize = 32 * 22 + 2 * 32 * 10 + 64;

struct Instance {
    uint32_t state = 1;
    uint32_t pictureCounter = 0;
    void* allocation = nullptr;  // the block this record lives in

    uint32_t activePpsId = kNoPps;
    uint32_t activeSpsId = kNoSps;
    Pps* activePps = nullptr;
    Sps* activeSps = nullptr;
    Sps* sps[32] = {};
    Pps* pps[256] = {};

    uint32_t* sliceGroupMap = nullptr;
    MbState* mbs = nullptr;  // in mbsAllocation, on a cache line
    void* mbsAllocation = nullptr;
    uint32_t picSizeMbs = 0;
    // Slice numbers rise across pictures, so that the macroblock states need
    // no clearing between them: a state whose slice is not above picSliceBase
    // belongs to an earlier picture.
    uint32_t sliceCount = 0;
    uint32_t picSliceBase = 0;
    uint32_t decodedMbs = 0;
    uint32_t lastIntraMb = 0;

    bool noReorder = false;
    bool sliceSeen = false;
    bool picStarted = false;
    bool picComplete = false;
    uint32_t picSliceType = 0;  // slice type of the picture's first slice

    uint32_t concealedMbs = 0;
    uint32_t pictureId = 0;

    // Rows of the picture deblocked so far. While its slices come in raster
    // order from macroblock 0 (macroblocks 0 .. decodedMbs - 1 decoded), a row
    // is deblocked once the row below it is decoded, still in cache; see
    // decodeSliceData for when a slice that may yet fail does so.
    uint32_t deblockedRows = 0;
    bool rowDeblocking = false;

    Dpb dpb;

    uint8_t* picture = nullptr;
    uint32_t widthMbs = 0;
    uint32_t heightMbs = 0;
    // The size the pictures held were laid out for; 0 without pictures.
    uint32_t laidOutWidthMbs = 0;
    uint32_t laidOutHeightMbs = 0;
    PocState poc;

    SliceHeader slice;
    uint32_t picNalType = 0;
    uint32_t picNalRefIdc = 0;

    AccessUnitMemory au;
    NalCache cache;
    uint8_t* nalBuffer = nullptr;
    uint32_t nalCapacity = 0;

    MbSyntax* mbSyntax = nullptr;
    bool activationPending = false;
    int32_t refCopyConcealment = 0;
    uint32_t rememberedSpsId = kNoSps;  // the sequence of the pictures held
    uint32_t rememberedWidth = 0;
    uint32_t rememberedHeight = 0;
    uint32_t rememberedDpbSize = 0;

    alignas(64) uint8_t scratch[kScratchSize] = {};
};

// Times the macroblock has been decoded or concealed in the current picture.
inline uint32_t timesDecoded(const Instance& d, const MbState& st)
{
    return st.sliceNum > d.picSliceBase ? st.decodedCount : 0;
}

// Slice layer.
uint32_t parseSliceHeader(BitReader& r, uint32_t nalType, uint32_t nalRefIdc, const Sps& sps,
                          const Pps& pps, uint32_t picSizeMbs, SliceHeader& out);
// Re-reads of the header's front fields for access-unit detection.
struct SliceFront {
    uint32_t ppsId = 0;
    uint32_t frameNum = 0;
    uint32_t idrPicId = 0;
    uint32_t pocLsb = 0;
    int32_t deltaPocBottom = 0;
    int32_t deltaPoc[2] = {};
    uint32_t noOutputOfPriorPics = 0;
};
bool readSlicePpsId(BitReader r, uint32_t& ppsId);
bool readSliceFront(BitReader r, uint32_t nalType, uint32_t nalRefIdc, const Sps& sps,
                    const Pps& pps, SliceFront& out);
int32_t computePoc(PocState& state, const Sps& sps, const SliceHeader& sh, uint32_t nalType,
                   uint32_t nalRefIdc);
uint32_t decodeSliceData(BitReader& r, Instance& dec, const SliceHeader& sh);
void rollbackSlice(Instance& dec, const SliceHeader& sh);
uint32_t nextMbInGroup(const Instance& dec, uint32_t mb);

// Reconstruction. 0, or 1 when prediction fails.
uint32_t reconstructMacroblock(Instance& dec, MbState& state, MbSyntax& mb, int32_t& qp,
                               uint32_t mbIndex, bool constrainedIntra);
void writeMacroblock(Instance& dec, uint32_t mbIndex, const uint8_t* buffer);
// Where a macroblock's samples are built: its place in the picture, or a
// 384-byte buffer (luma 16x16, then Cb and Cr 8x8) with steps 16 and 8.
struct MbTarget {
    uint8_t* y;
    uint8_t* cb;
    uint8_t* cr;
    int32_t step;
    int32_t cstep;
    static MbTarget buffer(uint8_t* b) { return {b, b + 256, b + 320, 16, 8}; }
};
void predictInterBlock(Instance& dec, const uint8_t* ref, int mvx, int mvy, uint32_t mbIndex,
                       int x, int y, int width, int height, const MbTarget& target);
void installIntraPredictors();

// Deblocking of the picture's rows from deblockedRows up to `endRow`, in
// raster order.
void deblockRows(Instance& dec, uint32_t endRow);
// Deblocking of the rest of the finished picture.
inline void deblockPicture(Instance& dec) { deblockRows(dec, dec.heightMbs); }
// Concealment of every macroblock not decoded; the slice type decides I or P.
void concealPicture(Instance& dec, bool pPicture);

// Memory through the host functions.
void* hostAlloc(uint32_t size);
void* hostAllocZeroed(uint32_t size);
void hostFree(void* p);

}  // namespace h264dec
