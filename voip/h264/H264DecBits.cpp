// NAL units, the bit reader's slow paths, sequence and picture parameter sets
// and the slice-group map.
#include "voip/h264/H264DecInternal.h"
#include "voip/h264/H264SyntaxTables.h"

#include <algorithm>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace h264dec {

// ---------------------------------------------------------------- memory

void* hostAlloc(uint32_t size) { return H264DecHostMalloc(size); }

void* hostAllocZeroed(uint32_t size)
{
    void* p = H264DecHostMalloc(size);
    if (p)
        H264DecHostMemset(p, 0, size);
    return p;
}

void hostFree(void* p)
{
    if (p)
        H264DecHostFree(p);
}

// ---------------------------------------------------------------- bit reader

bool BitReader::moreRbspData() const
{
    // Data remains unless what is left is exactly the stop bit and its zero padding, at most 8
    // bits. With 4 bits left, 1000 ends the data while 1010 still holds some. Zero bits must
    // return early, as the shift below would be by 32.
    const uint32_t left = bitsLeft();
    if (left == 0)
        return false;
    if (left > 8)
        return true;
    const uint32_t rest = peek32() >> (32 - left);
    return rest != (1u << (left - 1));
}

bool BitReader::trailingBits()
{
    // Reads up to the byte boundary and expects a one followed by zeros: at bitPos 13 that is 3
    // bits of value 4, on a boundary a whole byte 0x80.
    const uint32_t n = 8 - (bitPos & 7);
    const uint32_t v = read(n);
    return !error && v == (1u << (n - 1));
}

// ---------------------------------------------------------------- NAL units

NalUnit findNalUnit(const uint8_t* bytes, uint32_t length)
{
    NalUnit u;
    uint32_t start = 0;
    bool startCode = false;
    // Input beginning with two zeros and a 0 or 1 is Annex B, anything else one bare unit. In 00
    // 00 00 01 the search starts at the third byte with two zeros counted and finds the 1 at index
    // 3, so the unit starts at 4.
    if (length >= 4 && bytes[0] == 0 && bytes[1] == 0 && bytes[2] <= 1) {
        uint32_t zeros = 0;
        uint32_t i = 2;
        bool found = false;
        zeros = 2;
        for (; i < length; ++i) {
            if (bytes[i] == 1 && zeros >= 2) {
                found = true;
                break;
            }
            zeros = bytes[i] == 0 ? zeros + 1 : 0;
        }
        if (!found) {
            u.failed = true;
            u.consumed = length;
            return u;
        }
        start = i + 1;
        startCode = true;
    }

    // Scan the unit for its end, escapes and forbidden sequences.
    uint32_t zeros = 0;
    uint32_t end = length;  // one past the unit, before the zeros of the next start code
    uint32_t consumed = length;
    bool forbidden = false;
    for (uint32_t i = start; i < length; ++i) {
#if defined(__SSE2__)
        // Past a nonzero byte, 16 bytes without a zero among them change nothing.
        if (zeros == 0) {
            while (i + 16 <= length &&
                   !_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i)),
                                                     _mm_setzero_si128())))
                i += 16;
            if (i >= length)
                break;
        }
#endif
        const uint8_t b = bytes[i];
        if (b == 0) {
            ++zeros;
            continue;
        }
        // A 3 after exactly two zeros is an escape. Three zeros before a value above 1 cannot
        // occur within a unit and fail it, but the scan goes on so that consumed leads to the next
        // start code.
        if (zeros == 2 && b == 3)
            u.needsUnescape = true;
        else if (zeros >= 2 && b == 1) {
            // Up to three zeros stay unconsumed so that the next call sees a start code. With
            // zeros at 20 to 24 and the 1 at 25, end is 20 and consumed is 22.
            end = i - zeros;
            consumed = i - std::min<uint32_t>(zeros, 3);
            break;
        } else if (zeros >= 3 && b > 1)
            forbidden = true;
        zeros = 0;
    }
    if (end == length) {  // the unit runs to the end: drop its trailing zeros
        while (end > start && bytes[end - 1] == 0)
            --end;
    }
    u.consumed = consumed;
    u.data = bytes + start;
    u.length = end > start ? end - start : 0;
    u.failed = forbidden;
    if (!startCode)
        u.needsUnescape = true;
    return u;
}

int64_t unescapeNal(const uint8_t* src, uint32_t length, uint8_t* dst)
{
    // Drops the 3 of each escape, so 00 00 03 01 becomes 00 00 01. The output is never longer than
    // the input, so length bytes at dst are enough.
    uint32_t out = 0;
    uint32_t zeros = 0;
    for (uint32_t i = 0; i < length; ++i) {
        const uint8_t b = src[i];
        if (zeros >= 2) {
            // After two zeros a 0, 1 or 2 would have needed an escape, and an escape is accepted
            // only before a byte of 0 to 3; the rest is refused as damaged.
            if (b <= 2)
                return -1;
            if (b == 3) {
                if (i + 1 >= length || src[i + 1] > 3)
                    return -1;
                zeros = 0;
                continue;
            }
        }
        zeros = b == 0 ? zeros + 1 : 0;
        dst[out++] = b;
    }
    return out;
}

bool readNalHeader(BitReader& r, NalHeader& out)
{
    r.skip(1);  // forbidden_zero_bit: not tested
    // For example 0x67 is 0 11 00111: refIdc 3 and type 7, a sequence parameter set.
    out.refIdc = r.read(2);
    out.type = r.read(5);
    if (r.error)
        return false;
    // Types 2 to 4 are data partitions, which are not decoded. IDR slices and parameter sets must
    // have a nonzero refIdc, while SEI, delimiter, end and filler units must have zero.
    switch (out.type) {
    case 2:
    case 3:
    case 4:
        return false;
    case 5:
    case 7:
    case 8:
        return out.refIdc != 0;
    case 6:
    case 9:
    case 10:
    case 11:
    case 12:
        return out.refIdc == 0;
    default:
        return true;
    }
}

// ---------------------------------------------------------------- sequence parameter sets

namespace {

// Profiles whose parameter sets carry fields this decoder does not parse.
bool isHighProfile(uint32_t profileIdc)
{
    switch (profileIdc) {
    case 44: case 83: case 86: case 100: case 110: case 118: case 122: case 128: case 134:
    case 135: case 138: case 139: case 244:
        return true;
    default:
        return false;
    }
}

bool parseHrd(BitReader& r, HrdParameters& h)
{
    const uint32_t cpbCountMinus1 = r.ue();
    if (r.error || cpbCountMinus1 > 31)
        return false;
    h.cpbCount = cpbCountMinus1 + 1;
    h.bitRateScale = r.read(4);
    h.cpbSizeScale = r.read(4);
    for (uint32_t i = 0; i < h.cpbCount; ++i) {
        // Widened first, because the largest code plus one would wrap to zero in 32 bits. A coded
        // 999 with scale 0 gives a rate of 1000 << 6 = 64000 and a size of 1000 << 4 = 16000.
        const uint64_t bitRate = uint64_t(r.ue()) + 1;
        const uint64_t cpbSize = uint64_t(r.ue()) + 1;
        h.bitRate[i] = uint32_t(bitRate << (6 + h.bitRateScale));
        h.cpbSize[i] = uint32_t(cpbSize << (4 + h.cpbSizeScale));
        h.cbrFlag[i] = r.read(1);
    }
    h.initialCpbRemovalDelayLength = r.read(5) + 1;
    h.cpbRemovalDelayLength = r.read(5) + 1;
    h.dpbOutputDelayLength = r.read(5) + 1;
    h.timeOffsetLength = r.read(5);
    return !r.error;
}

void defaultHrd(HrdParameters& h, uint32_t rate)
{
    h = HrdParameters{};
    h.bitRate[0] = rate;
    h.cpbSize[0] = rate;
}

bool parseVui(BitReader& r, Vui& v)
{
    // Nothing marks where a field starts, so this order keeps the reader in step with the stream.
    // Apart from the HRD blocks, a field whose presence flag is zero keeps the value of a fresh
    // Vui.
    v.aspectRatioInfoPresent = r.read(1);
    if (v.aspectRatioInfoPresent) {
        v.aspectRatioIdc = r.read(8);
        if (v.aspectRatioIdc == 255) {
            v.sarWidth = r.read(16);
            v.sarHeight = r.read(16);
        }
    }
    v.overscanInfoPresent = r.read(1);
    if (v.overscanInfoPresent)
        v.overscanAppropriate = r.read(1);
    v.videoSignalTypePresent = r.read(1);
    if (v.videoSignalTypePresent) {
        v.videoFormat = r.read(3);
        v.videoFullRange = r.read(1);
        v.colourDescriptionPresent = r.read(1);
        if (v.colourDescriptionPresent) {
            v.colourPrimaries = r.read(8);
            v.transferCharacteristics = r.read(8);
            v.matrixCoefficients = r.read(8);
        }
    }
    v.chromaLocInfoPresent = r.read(1);
    if (v.chromaLocInfoPresent) {
        v.chromaSampleLocTop = r.ue();
        v.chromaSampleLocBottom = r.ue();
        if (v.chromaSampleLocTop > 5 || v.chromaSampleLocBottom > 5)
            return false;
    }
    v.timingInfoPresent = r.read(1);
    if (v.timingInfoPresent) {
        v.numUnitsInTick = r.read(32);
        v.timeScale = r.read(32);
        if (v.numUnitsInTick == 0 || v.timeScale == 0)
            return false;
        v.fixedFrameRate = r.read(1);
    }
    v.nalHrdPresent = r.read(1);
    if (v.nalHrdPresent) {
        if (!parseHrd(r, v.nalHrd))
            return false;
    } else {
        defaultHrd(v.nalHrd, 288000001);
    }
    v.vclHrdPresent = r.read(1);
    if (v.vclHrdPresent) {
        if (!parseHrd(r, v.vclHrd))
            return false;
    } else {
        defaultHrd(v.vclHrd, 240000001);
    }
    // One flag serves both HRD blocks and is coded only if at least one is present.
    if (v.nalHrdPresent || v.vclHrdPresent)
        v.lowDelayHrd = r.read(1);
    v.picStructPresent = r.read(1);
    v.bitstreamRestriction = r.read(1);
    if (v.bitstreamRestriction) {
        v.mvOverPicBoundaries = r.read(1);
        v.maxBytesPerPicDenom = r.ue();
        v.maxBitsPerMbDenom = r.ue();
        v.log2MaxMvLengthHorizontal = r.ue();
        v.log2MaxMvLengthVertical = r.ue();
        v.numReorderFrames = r.ue();
        v.maxDecFrameBuffering = r.ue();
        if (v.maxBytesPerPicDenom > 16 || v.maxBitsPerMbDenom > 16 ||
            v.log2MaxMvLengthHorizontal > 16 || v.log2MaxMvLengthVertical > 16)
            return false;
    }
    return !r.error;
}

uint32_t spsFail(Sps& out)
{
    // Frees what a partly read set already owns, so a failed parseSps leaves the caller nothing to
    // release.
    freeSpsArrays(out);
    return 1;
}

}  // namespace

void freeSpsArrays(Sps& sps)
{
    hostFree(sps.offsetForRefFrame);
    sps.offsetForRefFrame = nullptr;
    hostFree(sps.vui);
    sps.vui = nullptr;
}

uint32_t parseSps(BitReader& r, Sps& out)
{
    // Returns 0, 1 for a refused set or kMemoryCode. On success the caller owns the arrays, which
    // storeSps takes over. The id is bounded because the store uses it as an index.
    out = Sps{};
    out.profileIdc = r.read(8);
    r.skip(8);  // constraint flags and reserved bits: not tested
    out.levelIdc = r.read(8);
    out.id = r.ue();
    if (r.error || out.id > 31)
        return 1;
    // These profiles add chroma format, bit depth and scaling lists here;
    // reading on as if they did not would misparse every later field.
    if (isHighProfile(out.profileIdc))
        return 1;
    const uint32_t log2MaxFrameNumMinus4 = r.ue();
    if (log2MaxFrameNumMinus4 > 12)
        return 1;
    out.maxFrameNum = 1u << (log2MaxFrameNumMinus4 + 4);
    out.pocType = r.ue();
    if (out.pocType > 2)
        return 1;
    if (out.pocType == 0) {
        const uint32_t log2MaxPocLsbMinus4 = r.ue();
        if (log2MaxPocLsbMinus4 > 12)
            return 1;
        out.maxPocLsb = 1u << (log2MaxPocLsbMinus4 + 4);
    } else if (out.pocType == 1) {
        out.deltaPicOrderAlwaysZero = r.read(1);
        out.offsetForNonRefPic = r.se();
        out.offsetForTopToBottomField = r.se();
        out.numRefFramesInPocCycle = r.ue();
        if (r.error || out.numRefFramesInPocCycle > 255)
            return 1;
        if (out.numRefFramesInPocCycle) {
            // From here on the set owns memory, so a refusal has to go through spsFail.
            out.offsetForRefFrame =
                static_cast<int32_t*>(hostAlloc(4 * out.numRefFramesInPocCycle));
            if (!out.offsetForRefFrame)
                return kMemoryCode;
            for (uint32_t i = 0; i < out.numRefFramesInPocCycle; ++i)
                out.offsetForRefFrame[i] = r.se();
        }
    }
    out.numRefFrames = r.ue();
    if (out.numRefFrames > 16)
        return spsFail(out);
    out.gapsAllowed = r.read(1);
    // Sizes are bounded before anything is computed from them: an unbounded
    // ue(v) plus one wraps to zero.
    const uint32_t widthMinus1 = r.ue();
    const uint32_t heightMinus1 = r.ue();
    if (r.error || widthMinus1 >= kMaxSideMbs || heightMinus1 >= kMaxSideMbs)
        return spsFail(out);
    out.widthMbs = widthMinus1 + 1;
    out.heightMbs = heightMinus1 + 1;
    if (out.widthMbs * out.heightMbs > kMaxFrameMbs)
        return spsFail(out);
    if (r.read(1) != 1)  // frame_mbs_only_flag: interlace is refused
        return spsFail(out);
    r.skip(1);  // direct_8x8_inference_flag
    out.cropping = r.read(1);
    if (out.cropping) {
        out.cropLeft = r.ue();
        out.cropRight = r.ue();
        out.cropTop = r.ue();
        out.cropBottom = r.ue();
        // The crop must leave at least one sample column and row; summed in
        // 64 bits so that no offset can wrap the comparison.
        if (uint64_t(out.cropLeft) + out.cropRight >= 8ull * out.widthMbs ||
            uint64_t(out.cropTop) + out.cropBottom >= 8ull * out.heightMbs)
            return spsFail(out);
    }

    const uint32_t frameMbs = out.widthMbs * out.heightMbs;
    uint32_t level = out.levelIdc;
    // Without a matching level the reference count stands. Otherwise the level's macroblock budget
    // is divided by the picture size: at level 3.1, 18000 / 3600 gives 5 frames for 1280x720. The
    // result is capped at 16 and raised to numRefFrames where the stream refers to more.
    out.dpbSize = out.numRefFrames;
    for (const h264syntax::LevelLimits& l : h264syntax::kLevels) {
        // level_idc 11 is taken as level 1.1: the 1b constraint flag is not read.
        if (!l.level1b && l.levelIdc == level && frameMbs <= l.maxFs) {
            out.dpbSize = std::min<uint32_t>(16, l.maxDpbMbs / frameMbs);
            out.dpbSize = std::max(out.dpbSize, out.numRefFrames);
        }
    }

    out.vuiPresent = r.read(1);
    if (r.error)
        return spsFail(out);
    if (out.vuiPresent) {
        out.vui = static_cast<Vui*>(hostAlloc(sizeof(Vui)));
        if (!out.vui) {
            freeSpsArrays(out);
            return kMemoryCode;
        }
        new (out.vui) Vui{};
        if (!parseVui(r, *out.vui))
            return spsFail(out);
        const Vui& v = *out.vui;
        if (v.bitstreamRestriction) {
            // The stream's own limit must hold its reorder frames and references and stay within
            // the size derived from the level. It then replaces that size, so a declared 1 takes
            // one frame instead of 5; zero is raised to 1.
            if (v.maxDecFrameBuffering < v.numReorderFrames ||
                v.maxDecFrameBuffering < out.numRefFrames || v.maxDecFrameBuffering > out.dpbSize)
                return spsFail(out);
            out.dpbSize = std::max<uint32_t>(1, v.maxDecFrameBuffering);
        }
    }
    r.trailingBits();  // the outcome is not used
    if (r.error)
        return spsFail(out);
    return 0;
}

// ---------------------------------------------------------------- picture parameter sets

void freePpsArrays(Pps& pps)
{
    hostFree(pps.runLength);
    hostFree(pps.topLeft);
    hostFree(pps.bottomRight);
    hostFree(pps.sliceGroupId);
    pps.runLength = pps.topLeft = pps.bottomRight = pps.sliceGroupId = nullptr;
}

namespace {

uint32_t ppsFail(Pps& out, uint32_t code = 1)
{
    freePpsArrays(out);
    return code;
}

uint32_t* allocWords(uint32_t count) { return static_cast<uint32_t*>(hostAllocZeroed(4 * count)); }

}  // namespace

uint32_t parsePps(BitReader& r, Pps& out)
{
    // The sequence set named here may arrive later, so nothing is tested against the picture size;
    // checkPpsAgainstSps does that at activation. Both ids are bounded because they index the
    // store. On failure no array stays allocated.
    out = Pps{};
    out.id = r.ue();
    out.spsId = r.ue();
    if (r.error || out.id > 255 || out.spsId > 31)
        return 1;
    if (r.read(1) != 0)  // entropy_coding_mode_flag: CABAC is refused
        return 1;
    out.picOrderPresent = r.read(1);
    const uint32_t groupsMinus1 = r.ue();
    if (r.error || groupsMinus1 > 7)
        return 1;
    out.numSliceGroups = groupsMinus1 + 1;
    if (out.numSliceGroups > 1) {
        out.mapType = r.ue();
        switch (out.mapType) {
        case 0:
            out.runLength = allocWords(out.numSliceGroups);
            if (!out.runLength)
                return ppsFail(out, kMemoryCode);
            for (uint32_t i = 0; i < out.numSliceGroups; ++i) {
                // The largest code is kept instead of wrapping to zero. checkPpsAgainstSps refuses
                // it as too long, whereas runs of zero would keep computeSliceGroupMap from
                // advancing.
                const uint32_t v = r.ue();
                out.runLength[i] = v == 0xFFFFFFFFu ? v : v + 1;
            }
            break;
        case 1:
            break;
        case 2:
            out.topLeft = allocWords(out.numSliceGroups);
            out.bottomRight = allocWords(out.numSliceGroups);
            if (!out.topLeft || !out.bottomRight)
                return ppsFail(out, kMemoryCode);
            // The last group has no rectangle: it is the background left by the others.
            for (uint32_t i = 0; i + 1 < out.numSliceGroups; ++i) {
                out.topLeft[i] = r.ue();
                out.bottomRight[i] = r.ue();
            }
            break;
        case 3:
        case 4:
        case 5: {
            out.changeDirection = r.read(1);
            const uint32_t v = r.ue();
            if (v >= kMaxFrameMbs)
                return ppsFail(out);
            out.changeRate = v + 1;
            break;
        }
        case 6: {
            const uint32_t v = r.ue();
            if (r.error || v >= kMaxFrameMbs)
                return ppsFail(out);
            out.picSizeInMapUnits = v + 1;
            out.sliceGroupId = allocWords(out.picSizeInMapUnits);
            if (!out.sliceGroupId)
                return ppsFail(out, kMemoryCode);
            // Finds the bits per id: 2 for 3 or 4 groups, 3 for 5 to 8. With 3 groups, 2 bits can
            // also spell 3, which the test below refuses.
            uint32_t bits = 0;
            while ((1u << bits) < out.numSliceGroups)
                ++bits;
            for (uint32_t i = 0; i < out.picSizeInMapUnits; ++i) {
                out.sliceGroupId[i] = r.read(bits);
                if (out.sliceGroupId[i] >= out.numSliceGroups)
                    return ppsFail(out);
            }
            break;
        }
        default:
            return ppsFail(out);
        }
    }
    const uint32_t refL0 = r.ue();
    const uint32_t refL1 = r.ue();
    if (r.error || refL0 > 31 || refL1 > 31)
        return ppsFail(out);
    out.numRefIdxActive = refL0 + 1;
    if (r.read(1) != 0)  // weighted_pred_flag: refused
        return ppsFail(out);
    if (r.read(2) > 2)  // weighted_bipred_idc
        return ppsFail(out);
    const int32_t qp = r.se();
    const int32_t qs = r.se();
    const int32_t chromaOffset = r.se();
    if (r.error || qp < -26 || qp > 25 || qs < -26 || qs > 25 || chromaOffset < -12 ||
        chromaOffset > 12)
        return ppsFail(out);
    // Coded relative to 26, so -26 to 25 becomes 0 to 51.
    out.picInitQp = qp + 26;
    out.chromaQpOffset = chromaOffset;
    out.deblockingControlPresent = r.read(1);
    out.constrainedIntraPred = r.read(1);
    out.redundantPicCntPresent = r.read(1);
    r.trailingBits();  // the outcome is not used
    if (r.error)
        return ppsFail(out);
    return 0;
}

uint32_t checkPpsAgainstSps(const Pps& pps, const Sps& sps)
{
    // Zero means that computeSliceGroupMap can run on this pair without leaving its arrays. The
    // sets are parsed and replaced independently, so activate asks again for each picture.
    const uint32_t s = sps.widthMbs * sps.heightMbs;
    if (pps.numSliceGroups <= 1)
        return 0;
    switch (pps.mapType) {
    case 0:
        for (uint32_t i = 0; i < pps.numSliceGroups; ++i)
            if (pps.runLength[i] > s)
                return 1;
        return 0;
    case 2:
        for (uint32_t i = 0; i + 1 < pps.numSliceGroups; ++i) {
            // Corners are raster positions. At a width of 20, 23 and 45 are columns 3 and 5 and
            // fit; 27 and 45 are columns 7 and 5 and are refused.
            const uint32_t tl = pps.topLeft[i];
            const uint32_t br = pps.bottomRight[i];
            if (tl > br || br >= s || tl % sps.widthMbs > br % sps.widthMbs)
                return 1;
        }
        return 0;
    case 3:
    case 4:
    case 5:
        return pps.changeRate > s ? 1 : 0;
    case 6:
        // The map copies s ids, so a shorter list would be read past its end; a longer one is
        // accepted.
        return pps.picSizeInMapUnits < s ? 1 : 0;
    default:
        return 0;
    }
}

// ---------------------------------------------------------------- slice-group map

void computeSliceGroupMap(uint32_t* map, const Pps& pps, uint32_t changeCycle, uint32_t w,
                          uint32_t h)
{
    const uint32_t s = w * h;
    const uint32_t groups = pps.numSliceGroups;
    if (groups <= 1) {
        H264DecHostMemset(map, 0, 4 * s);
        return;
    }
    // Size of group 0 in types 3 to 5, multiplied in 64 bits and capped at the picture. Cycle 3 at
    // rate 10 in 100 units gives 30.
    const uint32_t group0 =
        uint32_t(std::min<uint64_t>(uint64_t(changeCycle) * pps.changeRate, s));
    const uint32_t dir = pps.changeDirection;
    // The units counted from the start: with the 30 of 100 above, direction 0 puts group 0 in the
    // first 30, direction 1 gives the first 70 to group 1 and the last 30 to group 0.
    const uint32_t upperLeft = dir ? s - group0 : group0;
    switch (pps.mapType) {
    case 0: {
        uint32_t i = 0;
        // The runs repeat until the picture is full: lengths 3 and 2 give 0 0 0 1 1 0 0 0 1 1 and
        // so on, the last one cut at s. This ends because no run is zero.
        do {
            for (uint32_t g = 0; g < groups && i < s; i += pps.runLength[g++])
                for (uint32_t j = 0; j < pps.runLength[g] && i + j < s; ++j)
                    map[i + j] = g;
        } while (i < s);
        break;
    }
    case 1:
        // Every row shifts the pattern by half the number of groups: 2 groups at a width of 4 give
        // 0 1 0 1, then 1 0 1 0.
        for (uint32_t i = 0; i < s; ++i)
            map[i] = ((i % w) + (((i / w) * groups) / 2)) % groups;
        break;
    case 2:
        for (uint32_t i = 0; i < s; ++i)
            map[i] = groups - 1;
        // Drawn from the highest group down, so that where rectangles overlap the lowest one wins.
        for (int g = int(groups) - 2; g >= 0; --g) {
            const uint32_t yTop = pps.topLeft[g] / w, xTop = pps.topLeft[g] % w;
            const uint32_t yBottom = pps.bottomRight[g] / w, xBottom = pps.bottomRight[g] % w;
            for (uint32_t y = yTop; y <= yBottom; ++y)
                for (uint32_t x = xTop; x <= xBottom; ++x)
                    map[y * w + x] = uint32_t(g);
        }
        break;
    case 3: {
        for (uint32_t i = 0; i < s; ++i)
            map[i] = 1;
        // Group 0 grows as a spiral from the middle, and 1 marks a vacant unit. In a 4x4 picture
        // direction 0 takes (2,2), (1,2), (1,1), (2,1), (3,1); direction 1 starts downwards and
        // turns the other way.
        const int iw = int(w), ih = int(h), d = int(dir);
        int x = (iw - d) / 2, y = (ih - d) / 2;
        int left = x, top = y, right = x, bottom = y;
        int xDir = d - 1, yDir = d;
        uint32_t k = 0;
        // The spiral visits every unit within a few laps; the bound only
        // guards against a map that cannot be filled.
        for (uint64_t steps = 0; k < group0 && steps < 8ull * s + 64; ++steps) {
            const bool vacant = map[y * iw + x] == 1;
            if (vacant)
                map[y * iw + x] = 0;
            // On reaching a side of the box visited so far, the side moves out by one and the walk
            // turns. At the picture edge it cannot move and units are met again, which is why only
            // vacant ones count towards group0.
            if (xDir == -1 && x == left) {
                left = std::max(left - 1, 0);
                x = left;
                xDir = 0;
                yDir = 2 * d - 1;
            } else if (xDir == 1 && x == right) {
                right = std::min(right + 1, iw - 1);
                x = right;
                xDir = 0;
                yDir = 1 - 2 * d;
            } else if (yDir == -1 && y == top) {
                top = std::max(top - 1, 0);
                y = top;
                xDir = 1 - 2 * d;
                yDir = 0;
            } else if (yDir == 1 && y == bottom) {
                bottom = std::min(bottom + 1, ih - 1);
                y = bottom;
                xDir = 2 * d - 1;
                yDir = 0;
            } else {
                x += xDir;
                y += yDir;
            }
            k += vacant ? 1 : 0;
        }
        break;
    }
    case 4:
        for (uint32_t i = 0; i < s; ++i)
            map[i] = i < upperLeft ? dir : 1 - dir;
        break;
    case 5: {
        // The split of type 4, counted down the columns: with h 3 and upperLeft 4, column 0 and
        // the top of column 1 form the first part.
        uint32_t k = 0;
        for (uint32_t x = 0; x < w; ++x)
            for (uint32_t y = 0; y < h; ++y)
                map[y * w + x] = k++ < upperLeft ? dir : 1 - dir;
        break;
    }
    case 6:
        for (uint32_t i = 0; i < s; ++i)
            map[i] = pps.sliceGroupId[i];
        break;
    default:
        H264DecHostMemset(map, 0, 4 * s);
        break;
    }
}

}  // namespace h264dec
