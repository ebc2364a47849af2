// The slice layer: slice headers and their partial re-reads, picture order
// counts, the macroblock loop of the slice data and the rollback of a failed slice.
#include "voip/h264/H264DecInternal.h"

#include <algorithm>

namespace h264dec {
namespace {

// Counts the bits of a fixed-length field that holds 0 to maxValue - 1: 16 gives 4, and 1 gives 0,
// so the field takes no bits.
uint32_t log2Bits(uint32_t maxValue)  // maxValue a power of two
{
    uint32_t bits = 0;
    while ((1u << bits) < maxValue)
        ++bits;
    return bits;
}

// Fills sh.reorder up to and including the closing entry with idc 3. That entry may sit at index
// numRefIdxActive, so the array needs one more slot than the active references.
bool parseReordering(BitReader& r, const Sps& sps, SliceHeader& sh)
{
    sh.reorderingFlag = r.read(1);
    if (!sh.reorderingFlag)
        return !r.error;
    for (uint32_t n = 0;; ++n) {
        const uint32_t idc = r.ue();
        if (r.error || idc > 3)
            return false;
        if (idc == 3) {
            sh.reorder[n].idc = 3;
            // A set flag followed at once by the end code is refused; at least one command has to
            // come first.
            return n > 0;
        }
        if (n >= sh.numRefIdxActive)
            return false;
        ReorderCommand& c = sh.reorder[n];
        c.idc = idc;
        if (idc < 2) {
            const uint32_t v = r.ue();
            if (r.error || v >= sps.maxFrameNum)
                return false;
            // The stream codes the difference minus one, so the stored value runs from 1 to
            // maxFrameNum. A failed read in the other branch is caught by the r.error test of the
            // next round.
            c.absDiffPicNum = v + 1;
        } else {
            c.longTermPicNum = r.ue();
        }
    }
}

// An IDR slice carries two flags and returns early, so adaptiveMarking keeps its default there.
// Other slices carry a list of operations closed by 0, which is stored too because hasMmco5 stops
// on it.
bool parseMarking(BitReader& r, uint32_t nalType, const Sps& sps, SliceHeader& sh)
{
    if (nalType == 5) {
        sh.noOutputOfPriorPics = r.read(1);
        sh.longTermReference = r.read(1);
        return !r.error && !(sh.longTermReference && sps.numRefFrames == 0);
    }
    sh.adaptiveMarking = r.read(1);
    if (!sh.adaptiveMarking)
        return !r.error;
    // Bounds the list with its closing 0 included: 4 reference frames allow 11 entries, so 10
    // operations and the end.
    const uint32_t maxOps = 2 * sps.numRefFrames + 3;
    int count4 = 0, count5 = 0, count6 = 0, count123 = 0;
    for (uint32_t n = 0;; ++n) {
        if (n >= maxOps)
            return false;
        MarkingOperation& op = sh.marking[n];
        op.op = r.ue();
        if (r.error || op.op > 6)
            return false;
        if (op.op == 0)
            break;
        if (op.op == 1 || op.op == 3) {
            const uint32_t v = r.ue();
            // The largest code stays as it is, since adding one would wrap it to 0.
            op.diffPicNums = v == 0xFFFFFFFFu ? v : v + 1;
        }
        if (op.op == 2)
            op.longTermPicNum = r.ue();
        if (op.op == 3 || op.op == 6)
            op.longTermFrameIdx = r.ue();
        if (op.op == 4) {
            const uint32_t plus1 = r.ue();
            if (plus1 > sps.numRefFrames)
                return false;
            // The operand is an index plus one: 0 means no long-term index is allowed, 3 means the
            // highest is 2.
            op.maxLongTermFrameIdx = plus1 == 0 ? kNoLongTermIdx : plus1 - 1;
        }
        count4 += op.op == 4;
        count5 += op.op == 5;
        count6 += op.op == 6;
        count123 += op.op >= 1 && op.op <= 3;
    }
    // Operations 4, 5 and 6 may each appear once at most, and 5 cannot be combined with 1, 2 or 3.
    if (count4 > 1 || count5 > 1 || count6 > 1 || (count5 && count123))
        return false;
    return !r.error;
}

bool hasMmco5(const SliceHeader& sh)
{
    if (!sh.adaptiveMarking)
        return false;
    for (const MarkingOperation& op : sh.marking) {
        if (op.op == 0)
            return false;
        if (op.op == 5)
            return true;
    }
    return false;
}

// Wraps like the 32-bit arithmetic of the standard's equations, without
// signed overflow on streams that push the values to their limits.
int32_t wrap32(int64_t v) { return int32_t(uint32_t(uint64_t(v))); }

}  // namespace

// ---------------------------------------------------------------- slice header

uint32_t parseSliceHeader(BitReader& r, uint32_t nalType, uint32_t nalRefIdc, const Sps& sps,
                          const Pps& pps, uint32_t picSizeMbs, SliceHeader& sh)
{
    sh = SliceHeader{};
    const bool idr = nalType == 5;
    sh.firstMb = r.ue();
    if (r.error || sh.firstMb >= picSizeMbs)
        return 1;
    sh.sliceType = r.ue();
    if (r.error || sh.sliceType > 9)
        return 1;
    // Types 5 to 9 mean the same as 0 to 4. Only I (2) and P (0) pass, and P needs a non-IDR
    // picture and at least one reference frame.
    const uint32_t kind = sh.sliceType % 5;
    if (kind != 2 && !(kind == 0 && !idr && sps.numRefFrames != 0))
        return 1;
    sh.ppsId = r.ue();
    if (r.error || sh.ppsId != pps.id)
        return 1;
    sh.frameNum = r.read(log2Bits(sps.maxFrameNum));
    if (idr) {
        if (sh.frameNum != 0)
            return 1;
        sh.idrPicId = r.ue();
        if (sh.idrPicId > 65535)
            return 1;
    }
    if (sps.pocType == 0) {
        sh.pocLsb = r.read(log2Bits(sps.maxPocLsb));
        if (pps.picOrderPresent)
            sh.deltaPocBottom = r.se();
        if (idr) {
            // The lower of an IDR picture's two field counts must be 0. With deltaPocBottom -2 the
            // lsb has to be 2; with 0 or more it has to be 0. The 64-bit negation also holds for
            // the smallest int32.
            const int64_t expected = sh.deltaPocBottom < 1 ? -int64_t(sh.deltaPocBottom) : 0;
            // An lsb above half the range would make computePoc step the msb back from 0 and yield
            // a negative count.
            if (sh.pocLsb > sps.maxPocLsb / 2 || int64_t(sh.pocLsb) != expected)
                return 1;
        }
    } else if (sps.pocType == 1 && !sps.deltaPicOrderAlwaysZero) {
        sh.deltaPoc[0] = r.se();
        if (pps.picOrderPresent)
            sh.deltaPoc[1] = r.se();
        if (idr) {
            const int64_t d0 = sh.deltaPoc[0];
            // The same rule for type 1: in an IDR picture the expected count is 0, so computePoc
            // returns the lower of these two sums.
            const int64_t other = d0 + sps.offsetForTopToBottomField + sh.deltaPoc[1];
            if (std::min(d0, other) != 0)
                return 1;
        }
    }
    if (pps.redundantPicCntPresent) {
        sh.redundantPicCnt = r.ue();
        if (sh.redundantPicCnt > 127)
            return 1;
    }
    if (kind == 0) {
        sh.numRefIdxOverride = r.read(1);
        if (sh.numRefIdxOverride) {
            const uint32_t v = r.ue();
            if (r.error || v > 15)
                return 1;
            sh.numRefIdxActive = v + 1;
        } else {
            if (pps.numRefIdxActive > 16)
                return 1;
            sh.numRefIdxActive = pps.numRefIdxActive;
        }
        if (!parseReordering(r, sps, sh))
            return 1;
    }
    if (nalRefIdc != 0 && !parseMarking(r, nalType, sps, sh))
        return 1;
    sh.qpDelta = r.se();
    // The sum is taken in 64 bits because qpDelta can be any value the reader returns.
    // decodeSliceData starts from this sum, so it begins within 0 to 51.
    if (r.error || pps.picInitQp + int64_t(sh.qpDelta) < 0 || pps.picInitQp + int64_t(sh.qpDelta) > 51)
        return 1;
    if (pps.deblockingControlPresent) {
        sh.disableDeblocking = r.ue();
        if (sh.disableDeblocking > 2)
            return 1;
        if (sh.disableDeblocking != 1) {
            const int32_t a = r.se();
            const int32_t b = r.se();
            if (a < -6 || a > 6 || b < -6 || b > 6)
                return 1;
            // The stream codes half the offset, so the result is even and within -12 to 12, which
            // fits the int8_t fields of MbState.
            sh.filterOffsetA = 2 * a;
            sh.filterOffsetB = 2 * b;
        }
    }
    if (pps.numSliceGroups > 1 && pps.mapType >= 3 && pps.mapType <= 5) {
        const uint64_t rate = pps.changeRate;
        uint32_t bits = 0;
        // Finds the smallest width with rate * 2^bits >= picSizeMbs + rate. For 99 macroblocks and
        // rate 10 that is 4 bits (160 >= 109); the limit below is then 10, so 11 to 15 are
        // refused.
        while ((rate << bits) < uint64_t(picSizeMbs) + rate)
            ++bits;
        sh.sliceGroupChangeCycle = r.read(bits);  // bits >= 1: the picture is never empty
        if (sh.sliceGroupChangeCycle > (picSizeMbs + rate - 1) / rate)
            return 1;
    }
    return r.error ? 1 : 0;
}

// Reads the id before any parameter set is known, which works because the three leading fields do
// not depend on one. The reader is taken by value, so the caller's position stays put.
bool readSlicePpsId(BitReader r, uint32_t& ppsId)
{
    r.ue();
    r.ue();
    ppsId = r.ue();
    return !r.error && ppsId <= 255;
}

// Follows the field order of parseSliceHeader on a copy of the reader, without its range checks.
// Fields absent from the stream are not written, so f keeps what the caller put there.
bool readSliceFront(BitReader r, uint32_t nalType, uint32_t nalRefIdc, const Sps& sps,
                    const Pps& pps, SliceFront& f)
{
    r.ue();
    const uint32_t sliceType = r.ue();
    f.ppsId = r.ue();
    f.frameNum = r.read(log2Bits(sps.maxFrameNum));
    if (nalType == 5)
        f.idrPicId = r.ue();
    if (sps.pocType == 0) {
        f.pocLsb = r.read(log2Bits(sps.maxPocLsb));
        if (pps.picOrderPresent)
            f.deltaPocBottom = r.se();
    } else if (sps.pocType == 1 && !sps.deltaPicOrderAlwaysZero) {
        f.deltaPoc[0] = r.se();
        if (pps.picOrderPresent)
            f.deltaPoc[1] = r.se();
    }
    // no_output_of_prior_pics_flag follows directly in an IDR I slice.
    if (nalType == 5 && nalRefIdc != 0 && sliceType % 5 == 2) {
        if (pps.redundantPicCntPresent)
            r.ue();
        f.noOutputOfPriorPics = r.read(1);
    }
    return !r.error;
}

// ---------------------------------------------------------------- picture order count

int32_t computePoc(PocState& st, const Sps& sps, const SliceHeader& sh, uint32_t nalType,
                   uint32_t nalRefIdc)
{
    const bool idr = nalType == 5;
    const bool mmco5 = hasMmco5(sh);
    if (sps.pocType == 0) {
        if (idr)
            st.prevPocMsb = st.prevPocLsb = 0;
        const int64_t maxLsb = sps.maxPocLsb;
        const int64_t lsb = sh.pocLsb, prevLsb = st.prevPocLsb;
        int64_t msb = st.prevPocMsb;
        // Detects the lsb wrapping. With maxLsb 16, going from lsb 14 to 2 is a drop of 12, so msb
        // grows by 16 and the count moves from 14 to 18; a jump up by more than 8 goes back one
        // period instead.
        if (lsb < prevLsb && prevLsb - lsb >= maxLsb / 2)
            msb += maxLsb;
        else if (lsb > prevLsb && lsb - prevLsb > maxLsb / 2)
            msb -= maxLsb;
        int32_t poc = wrap32(msb + lsb + std::min<int32_t>(sh.deltaPocBottom, 0));
        if (nalRefIdc) {
            if (mmco5) {
                st.prevPocMsb = 0;
                // After operation 5 the picture counts as 0, so its top field keeps only its
                // distance above the bottom one: a delta of -2 leaves 2 as the next prediction's
                // lsb.
                st.prevPocLsb = std::max<int32_t>(0, wrap32(-int64_t(sh.deltaPocBottom)));
                poc = 0;
            } else {
                st.prevPocMsb = wrap32(msb);
                st.prevPocLsb = int32_t(lsb);
            }
        }
        return poc;
    }

    uint32_t frameNumOffset = 0;
    // A frame number below the previous one means it wrapped: with maxFrameNum 16, going from 15
    // to 0 adds 16 to the offset.
    if (!idr)
        frameNumOffset = st.prevFrameNum > sh.frameNum ? st.prevFrameNumOffset + sps.maxFrameNum
                                                       : st.prevFrameNumOffset;
    int64_t poc;
    if (sps.pocType == 1) {
        int64_t absFrameNum = sps.numRefFramesInPocCycle ? int64_t(frameNumOffset) + sh.frameNum : 0;
        if (nalRefIdc == 0 && absFrameNum > 0)
            --absFrameNum;
        // Unsigned 64-bit products wrap where hostile offsets would overflow;
        // the count is taken modulo 2^32 in the end like the standard's 32-bit values.
        uint64_t expected = 0;
        if (absFrameNum > 0) {
            int64_t perCycle = 0;
            for (uint32_t i = 0; i < sps.numRefFramesInPocCycle; ++i)
                perCycle += sps.offsetForRefFrame[i];
            // With offsets {2, 4} and absFrameNum 5, two full cycles give 2 * 6 = 12 and position
            // 0 of the next adds 2, so 14 is expected.
            const int64_t cycle = (absFrameNum - 1) / sps.numRefFramesInPocCycle;
            const int64_t inCycle = (absFrameNum - 1) % sps.numRefFramesInPocCycle;
            expected = uint64_t(cycle) * uint64_t(perCycle);
            for (int64_t i = 0; i <= inCycle; ++i)
                expected += uint64_t(int64_t(sps.offsetForRefFrame[i]));
        }
        if (nalRefIdc == 0)
            expected += uint64_t(int64_t(sps.offsetForNonRefPic));
        poc = int64_t(uint32_t(expected)) + sh.deltaPoc[0] +
              std::min<int64_t>(int64_t(sps.offsetForTopToBottomField) + sh.deltaPoc[1], 0);
    } else {
        // Output follows decoding order: frame number 3 gives 6 for a reference picture and 5 for
        // a non-reference one, just below it.
        poc = idr ? 0 : 2 * (int64_t(frameNumOffset) + sh.frameNum) - (nalRefIdc == 0 ? 1 : 0);
    }
    if (mmco5) {
        st.prevFrameNumOffset = 0;
        st.prevFrameNum = 0;
        return 0;
    }
    st.prevFrameNumOffset = frameNumOffset;
    st.prevFrameNum = sh.frameNum;
    return wrap32(poc);
}

// ---------------------------------------------------------------- slice data

uint32_t nextMbInGroup(const Instance& dec, uint32_t mb)
{
    if (dec.activePps->numSliceGroups <= 1)
        return mb + 1;
    const uint32_t group = dec.sliceGroupMap[mb];
    for (uint32_t i = mb + 1; i < dec.picSizeMbs; ++i)
        if (dec.sliceGroupMap[i] == group)
            return i;
    return dec.picSizeMbs;
}

// Returns 0 on success and 1 on failure. A failure leaves its macroblocks marked; rollbackSlice
// finds them through sliceCount and lastIntraMb, so it must run before another slice begins.
uint32_t decodeSliceData(BitReader& r, Instance& dec, const SliceHeader& sh)
{
    const Pps& pps = *dec.activePps;
    const uint32_t s = dec.picSizeMbs;
    const bool pSlice = sh.isP();
    ++dec.sliceCount;
    dec.lastIntraMb = 0;
    int32_t qp = pps.picInitQp + sh.qpDelta;
    uint32_t pendingSkips = 0;
    bool skipRunRead = false;
    uint32_t sliceDecoded = 0;
    MbSyntax& mb = *dec.mbSyntax;
    // A row is deblocked as the row below it is finished, while the picture's
    // slices come in raster order. A failed P slice is concealed whole from
    // its first macroblock, so the rows it deblocks, and the row above each
    // (whose bottom lines the edges filter), must be its own: the failure then
    // only sets deblockedRows back. A failed I slice keeps part of itself, so
    // it leaves its rows to the end of the slice.
    const uint32_t w = dec.widthMbs;
    const bool rowDeblocking = dec.rowDeblocking && pSlice;
    // With 11 macroblocks per row and firstMb 15, the slice starts inside row 1 and row 2 is its
    // first whole row, so row 3 is the first whose upper neighbour is its own too: (15 + 10) / 11
    // + 1 = 3.
    const uint32_t ownRows = sh.firstMb == 0 ? 0 : (sh.firstMb + w - 1) / w + 1;
    for (uint32_t cur = sh.firstMb;;) {
        MbState& st = dec.mbs[cur];
        if (st.sliceNum <= dec.picSliceBase)
            st.decodedCount = 0;  // left from an earlier picture
        else if (sh.redundantPicCnt == 0 && st.decodedCount > 0)
            return 1;
        // Stamped before parsing, so a new macroblock that fails to parse carries this number with
        // a count of 0, where rollbackSlice stops.
        st.sliceNum = dec.sliceCount;
        st.disableDeblocking = uint8_t(sh.disableDeblocking);
        st.filterOffsetA = int8_t(sh.filterOffsetA);
        st.filterOffsetB = int8_t(sh.filterOffsetB);
        st.chromaQpOffset = int8_t(pps.chromaQpOffset);

        // One run precedes each coded macroblock. After a run of 2, two macroblocks are skipped
        // and the third is parsed without reading another run; only then is the flag cleared.
        if (pSlice && !skipRunRead) {
            const uint32_t run = r.ue();
            if (r.error || run > s - cur)
                return 1;
            skipRunRead = true;
            pendingSkips = run;
        }
        if (pendingSkips > 0) {
            mb.type = kPSkip;
            --pendingSkips;
        } else {
            if (parseMacroblock(r, mb, st, w, pSlice, sh.numRefIdxActive))
                return 1;
            skipRunRead = false;
        }
        if (reconstructMacroblock(dec, st, mb, qp, cur, pps.constrainedIntraPred != 0))
            return 1;
        // Counts a macroblock only the first time it is decoded, so redundant copies do not
        // inflate the picture's total.
        if (st.decodedCount == 1)
            ++sliceDecoded;
        if (rowDeblocking && st.x == w - 1 && st.y > 0 && dec.deblockedRows >= ownRows)
            deblockRows(dec, st.y);
        if (!pSlice)
            dec.lastIntraMb = cur;
        // Skipped macroblocks use no bits of their own, so a run at the end of the slice must
        // continue after the data is used up.
        if (!(pendingSkips > 0 || r.moreRbspData()))
            break;
        cur = nextMbInGroup(dec, cur);
        if (cur >= s)
            return 1;
    }
    // The failure returns inside the loop bypass this sum, so a broken slice adds nothing to it.
    dec.decodedMbs += sliceDecoded;
    return dec.decodedMbs > s ? 1 : 0;
}

void rollbackSlice(Instance& dec, const SliceHeader& sh)
{
    uint32_t start = sh.firstMb;
    const uint32_t slice = dec.sliceCount;
    if (sh.isI() && dec.lastIntraMb != 0) {
        // Steps back over at least 10 macroblocks of this slice, or a row's worth if wider. With
        // width 22, one group and lastIntraMb 100, undoing starts at 78 and 0 to 77 stay.
        const uint32_t keepBack = std::max<uint32_t>(10, dec.widthMbs);
        uint32_t counted = 0;
        uint32_t m = dec.lastIntraMb;
        while (m > sh.firstMb) {
            --m;
            if (dec.mbs[m].sliceNum != slice)
                continue;
            if (++counted == keepBack)
                break;
        }
        start = std::max(m, sh.firstMb);
    }
    for (uint32_t m = start; m < dec.picSizeMbs; m = nextMbInGroup(dec, m)) {
        MbState& st = dec.mbs[m];
        if (st.sliceNum != slice || st.decodedCount == 0)
            break;
        // Lowering the count instead of clearing it keeps an earlier copy valid when a redundant
        // slice fails.
        --st.decodedCount;
    }
}

}  // namespace h264dec
