// The decoder's entries: the instance, the control flow of one call (one NAL
// unit per step), the parameter-set store and the activation of a pair.
#include "voip/h264/H264Dec.h"

#include "voip/h264/H264DecInternal.h"
#include "voip/h264/H264Prim.h"

#include <new>

using namespace h264dec;

namespace {

// The handle is the address of the aligned Instance itself, not of the host block around it, so a
// cast is enough; null stays null.
Instance* instanceOf(H264DecInstance* p) { return reinterpret_cast<Instance*>(p); }

// ---------------------------------------------------------------- parameter-set store

bool sameUsedFields(const Sps& a, const Sps& b)
{
    // Tells a repetition of the active set from a change that needs a new activation. Picture
    // order fields are compared below under their own pocType, as parseSps leaves those of the
    // other types at their initial values.
    if (a.profileIdc != b.profileIdc || a.levelIdc != b.levelIdc || a.maxFrameNum != b.maxFrameNum ||
        a.pocType != b.pocType || a.numRefFrames != b.numRefFrames || a.gapsAllowed != b.gapsAllowed ||
        a.widthMbs != b.widthMbs || a.heightMbs != b.heightMbs || a.cropping != b.cropping ||
        a.cropLeft != b.cropLeft || a.cropRight != b.cropRight || a.cropTop != b.cropTop ||
        a.cropBottom != b.cropBottom || a.vuiPresent != b.vuiPresent || a.dpbSize != b.dpbSize)
        return false;
    if (a.pocType == 0)
        return a.maxPocLsb == b.maxPocLsb;
    if (a.pocType == 1) {
        if (a.deltaPicOrderAlwaysZero != b.deltaPicOrderAlwaysZero ||
            a.offsetForNonRefPic != b.offsetForNonRefPic ||
            a.offsetForTopToBottomField != b.offsetForTopToBottomField ||
            a.numRefFramesInPocCycle != b.numRefFramesInPocCycle)
            return false;
        for (uint32_t i = 0; i < a.numRefFramesInPocCycle; ++i)
            if (a.offsetForRefFrame[i] != b.offsetForRefFrame[i])
                return false;
    }
    return true;
}

void invalidateActive(Instance& d)
{
    // With these ids neither shortcut in activate applies, so an IDR slice has to activate the
    // sequence anew.
    d.activeSpsId = kInvalidSps;
    d.activePpsId = kInvalidPps;
    d.activeSps = nullptr;
    d.activePps = nullptr;
}

void storeSps(Instance& d, Sps& s)
{
    // Takes over the arrays s owns: they move into the slot with the final copy or are freed here.
    // A slot is allocated once and overwritten in place, so activeSps stays a valid address. If
    // the allocation fails the set is dropped, and slices that need it end as kNalParamsMissing.
    const uint32_t id = s.id;
    if (!d.sps[id]) {
        d.sps[id] = static_cast<Sps*>(hostAlloc(sizeof(Sps)));
        if (!d.sps[id]) {
            freeSpsArrays(s);
            return;
        }
        new (d.sps[id]) Sps{};
    } else if (id == d.activeSpsId) {
        // Streams often repeat their parameter sets. An equal set is thrown away, so decoding runs
        // on without reporting a new sequence.
        if (sameUsedFields(*d.sps[id], s)) {
            freeSpsArrays(s);
            return;
        }
        freeSpsArrays(*d.sps[id]);
        invalidateActive(d);
    } else {
        freeSpsArrays(*d.sps[id]);
    }
    *d.sps[id] = s;
}

void storePps(Instance& d, Pps& p)
{
    const uint32_t id = p.id;
    if (!d.pps[id]) {
        d.pps[id] = static_cast<Pps*>(hostAlloc(sizeof(Pps)));
        if (!d.pps[id]) {
            freePpsArrays(p);
            return;
        }
        new (d.pps[id]) Pps{};
    } else {
        freePpsArrays(*d.pps[id]);
        // A replaced active set on the same sequence needs no reset, since activePps points at the
        // slot and sees the new contents. If it names another sequence the id must go: activate
        // would otherwise find ppsId unchanged and return before comparing sequences.
        if (id == d.activePpsId && p.spsId != d.activeSpsId) {
            d.activePpsId = kInvalidPps;
            d.activePps = nullptr;
        }
    }
    *d.pps[id] = p;
}

bool anyPpsFits(const Instance& d)
{
    // One usable pair in the store tells H264DecDecode that only a slice is lost, not the means to
    // decode any.
    for (const Pps* p : d.pps)
        if (p && d.sps[p->spsId] && checkPpsAgainstSps(*p, *d.sps[p->spsId]) == 0)
            return true;
    return false;
}

// ---------------------------------------------------------------- activation

void freePictureMemory(Instance& d)
{
    // mbs points into mbsAllocation and is only cleared. As everything is reset, this may run
    // again or on a half-made layout.
    hostFree(d.mbsAllocation);
    hostFree(d.sliceGroupMap);
    d.mbsAllocation = nullptr;
    d.mbs = nullptr;
    d.sliceGroupMap = nullptr;
    d.laidOutWidthMbs = d.laidOutHeightMbs = 0;
    dpbFree(d.dpb);
}

uint32_t layOutPictureMemory(Instance& d)
{
    // The old pictures are lost here, so they must be fetched before. Any failure gives back what
    // was obtained and leaves mbs null, which decodeSlice tests.
    freePictureMemory(d);
    const Sps& sps = *d.activeSps;
    const uint32_t s = d.picSizeMbs, w = d.widthMbs;
    d.mbsAllocation = hostAlloc(uint32_t(sizeof(MbState)) * (s + 1));
    d.sliceGroupMap = static_cast<uint32_t*>(hostAllocZeroed(4 * s));
    if (!d.mbsAllocation || !d.sliceGroupMap) {
        freePictureMemory(d);
        return kMemoryCode;
    }
    // The extra element gives room to round up to a 64-byte boundary: a block at 0x1010 puts the
    // array at 0x1040.
    d.mbs = reinterpret_cast<MbState*>((reinterpret_cast<uintptr_t>(d.mbsAllocation) + 63) & ~uintptr_t(63));
    for (uint32_t i = 0; i < s; ++i) {
        MbState& m = *new (&d.mbs[i]) MbState{};
        m.x = uint16_t(i % w);
        m.y = uint16_t(i / w);
    }
    // Picture order type 2 and a VUI with zero reorder frames both promise that output order
    // equals decoding order, so no picture needs to be held back for a later one.
    const bool noReorder = d.noReorder || sps.pocType == 2 ||
                           (sps.vui && sps.vui->bitstreamRestriction && sps.vui->numReorderFrames == 0);
    if (dpbLayout(d.dpb, s, sps.dpbSize, sps.numRefFrames, sps.maxFrameNum, noReorder) != 0) {
        freePictureMemory(d);
        return kMemoryCode;
    }
    d.laidOutWidthMbs = d.widthMbs;
    d.laidOutHeightMbs = d.heightMbs;
    return 0;
}

// 0 active, 1 parameter sets missing, kMemoryCode; `sequenceChanged` when a
// new sequence parameter set became active.
uint32_t activate(Instance& d, uint32_t ppsId, bool idr, bool& sequenceChanged)
{
    // A new sequence takes two calls with the same slice. The first sets pointers and sizes and
    // activationPending, so that the caller can still fetch old pictures and read the new size;
    // the second lays the memory out. The fit is tested each time because either set may have been
    // replaced.
    sequenceChanged = false;
    Pps* pps = d.pps[ppsId];
    Sps* sps = pps ? d.sps[pps->spsId] : nullptr;
    if (!pps || !sps || checkPpsAgainstSps(*pps, *sps) != 0)
        return 1;
    if (d.activePps && d.activationPending) {
        d.activationPending = false;
        if (layOutPictureMemory(d) != 0)
            return kMemoryCode;
    }
    if (ppsId == d.activePpsId)
        return 0;
    if (pps->spsId == d.activeSpsId) {
        d.activePpsId = ppsId;
        d.activePps = pps;
        return 0;
    }
    // A sequence can start only at an IDR picture, which refers to no earlier one.
    if (!idr)
        return 1;
    d.activePpsId = ppsId;
    d.activeSpsId = pps->spsId;
    d.activePps = pps;
    d.activeSps = sps;
    d.widthMbs = sps->widthMbs;
    d.heightMbs = sps->heightMbs;
    d.picSizeMbs = sps->widthMbs * sps->heightMbs;
    d.activationPending = true;
    sequenceChanged = true;
    return 0;
}

// ---------------------------------------------------------------- pictures

bool pictureComplete(const Instance& d)
{
    // In a redundant slice a macroblock may come again, so the count alone would not prove that
    // none is missing; then each is asked whether it was decoded at least once.
    if (d.slice.redundantPicCnt == 0)
        return d.decodedMbs == d.picSizeMbs;
    for (uint32_t i = 0; i < d.picSizeMbs; ++i)
        if (timesDecoded(d, d.mbs[i]) == 0)
            return false;
    return true;
}

// Conceals what is missing, deblocks and stores the picture being decoded.
void finishPicture(Instance& d, bool complete)
{
    // The order matters: concealed macroblocks take part in deblocking, and the deblocked picture
    // is stored. If no slice got as far as starting a picture, only the flags are reset.
    if (d.picStarted && d.activeSps && d.mbs) {
        if (!complete)
            concealPicture(d, d.picSliceType % 5 == 0);
        deblockPicture(d);
        const int32_t poc = computePoc(d.poc, *d.activeSps, d.slice, d.picNalType, d.picNalRefIdc);
        dpbStorePicture(d.dpb, d.picNalRefIdc ? &d.slice : nullptr, d.picNalType == 5,
                        d.slice.frameNum, poc, d.pictureId, d.concealedMbs);
    }
    d.sliceSeen = false;
    d.picStarted = false;
    d.decodedMbs = 0;
}

// ---------------------------------------------------------------- one NAL unit

struct StepInput {
    const uint8_t* pos;
    uint32_t length;
    uint32_t pictureId;
};

bool ensureNalBuffer(Instance& d, uint32_t length)
{
    // The buffer only grows and loses its old contents. Zeroing the capacity first keeps a failed
    // allocation from leaving a null buffer with a claimed size.
    if (d.nalCapacity >= length)
        return true;
    hostFree(d.nalBuffer);
    d.nalCapacity = 0;
    d.nalBuffer = static_cast<uint8_t*>(hostAlloc(length + 16));
    if (!d.nalBuffer)
        return false;
    d.nalCapacity = length;
    return true;
}

void cacheUnit(Instance& d, const StepInput& in, const NalUnit& u, const BitReader& r,
               const NalHeader& h)
{
    // Saves finding and unescaping a unit twice. The reader may point into nalBuffer, which holds
    // because the next nalStep either takes this entry or drops it before unescaping another unit.
    d.cache.valid = true;
    d.cache.streamPos = in.pos;
    d.cache.streamLength = in.length;
    d.cache.unit = u;
    d.cache.reader = r;
    d.cache.header = h;
}

bool isNewPicture(Instance& d, const NalHeader& h, const Sps& sps, const Pps& pps,
                  const SliceFront& f)
{
    AccessUnitMemory& m = d.au;
    const bool idr = h.type == 5, lastIdr = m.nalType == 5;
    // Only a change between zero and nonzero refIdc counts: 3 after 2 continues the picture, 0
    // after 2 starts one. idrPicId separates IDR pictures that follow each other directly.
    bool fresh = m.firstSlice || ((h.refIdc == 0) != (m.nalRefIdc == 0)) || idr != lastIdr ||
                 f.frameNum != m.frameNum || (idr && lastIdr && f.idrPicId != m.idrPicId);
    if (sps.pocType == 0)
        fresh = fresh || f.pocLsb != m.pocLsb ||
                (pps.picOrderPresent && f.deltaPocBottom != m.deltaPocBottom);
    else if (sps.pocType == 1 && !sps.deltaPicOrderAlwaysZero)
        fresh = fresh || f.deltaPoc[0] != m.deltaPoc[0] ||
                (pps.picOrderPresent && f.deltaPoc[1] != m.deltaPoc[1]);
    // Remembered even when the slice is left for the next call: seen again it compares equal, so
    // nalStep decodes it instead of finishing a picture twice.
    m.firstSlice = false;
    m.nalType = h.type;
    m.nalRefIdc = h.refIdc;
    m.frameNum = f.frameNum;
    if (idr)
        m.idrPicId = f.idrPicId;
    m.pocLsb = f.pocLsb;
    m.deltaPocBottom = f.deltaPocBottom;
    m.deltaPoc[0] = f.deltaPoc[0];
    m.deltaPoc[1] = f.deltaPoc[1];
    return fresh;
}

NalResult decodeSlice(Instance& d, const StepInput& in, const NalUnit& unit, BitReader& r,
                      const NalHeader& h, uint32_t ppsId, uint32_t& consumed, bool noOutputOfPriorPics)
{
    // The picture is finished already; further slices of it are skipped until a new picture clears
    // the flag.
    if (d.picComplete)
        return kNalHandled;
    d.sliceSeen = true;
    if (!d.picStarted) {
        d.concealedMbs = 0;
        d.pictureId = in.pictureId;
        bool sequenceChanged = false;
        const uint32_t act = activate(d, ppsId, h.type == 5, sequenceChanged);
        if (act != 0) {
            // Later slices cannot match the cleared ids, so decoding resumes only with an IDR
            // slice that activates a sequence again.
            d.activePpsId = kNoPps;
            d.activeSpsId = kNoSps;
            d.activePps = nullptr;
            d.activeSps = nullptr;
            d.activationPending = false;
            return act == kMemoryCode ? kNalMemory : kNalParamsMissing;
        }
        if (sequenceChanged) {
            // The slice comes back on the next call, when activate does the layout and reports no
            // change.
            consumed = 0;
            cacheUnit(d, in, unit, r, h);
            const Sps& sps = *d.activeSps;
            // Pictures still held are queued for output only if the new sequence has the same size
            // and depth; others would not match what H264DecGetInfo now reports.
            const bool sameShape = d.rememberedSpsId != kNoSps && d.rememberedWidth == sps.widthMbs &&
                                   d.rememberedHeight == sps.heightMbs &&
                                   d.rememberedDpbSize == sps.dpbSize;
            if (h.type == 5 && !noOutputOfPriorPics && !d.dpb.noReorder && sameShape)
                dpbFlush(d.dpb);
            else
                d.dpb.flush = false;
            d.rememberedSpsId = d.activeSpsId;
            d.rememberedWidth = sps.widthMbs;
            d.rememberedHeight = sps.heightMbs;
            d.rememberedDpbSize = sps.dpbSize;
            return kNalNewSequence;
        }
    }
    if (d.activationPending || !d.mbs)
        return kNalError;
    const Sps& sps = *d.activeSps;
    const Pps& pps = *d.activePps;
    SliceHeader sh;
    if (parseSliceHeader(r, h.type, h.refIdc, sps, pps, d.picSizeMbs, sh) != 0)
        return kNalError;
    if (!d.picStarted) {
        if (h.type != 5 && dpbFrameNumGap(d.dpb, sh.frameNum, h.refIdc != 0, sps.gapsAllowed) != 0)
            return kNalError;
        d.picture = dpbTakeFreePicture(d.dpb);
        if (!d.picture)
            return kNalError;
        d.picSliceType = sh.sliceType;
        // The restart waits for a picture boundary and clears the macroblocks with it, so that a
        // number left by an old picture cannot pass for a current one.
        if (d.sliceCount > kSliceNumRestart) {
            for (uint32_t i = 0; i < d.picSizeMbs; ++i)
                d.mbs[i].sliceNum = 0;
            d.sliceCount = 0;
        }
        d.picSliceBase = d.sliceCount;
        d.decodedMbs = 0;
        // Slice groups and redundant slices decode macroblocks out of raster
        // order or again: their pictures are deblocked whole at the end, as
        // are pictures small enough to stay in cache whole.
        d.deblockedRows = 0;
        d.rowDeblocking = pps.numSliceGroups <= 1 && !pps.redundantPicCntPresent &&
                          d.picSizeMbs >= kRowDeblockingMinMbs;
    }
    d.slice = sh;
    d.picStarted = true;
    d.picNalType = h.type;
    d.picNalRefIdc = h.refIdc;
    // Computed for each slice, since map types 3 to 5 depend on the change cycle in the slice
    // header.
    if (pps.numSliceGroups > 1)
        computeSliceGroupMap(d.sliceGroupMap, pps, sh.sliceGroupChangeCycle, d.widthMbs, d.heightMbs);
    // An I slice keeps the whole list: concealment may copy from it.
    if (dpbBuildRefList(d.dpb, sh, sh.isP() ? sh.numRefIdxActive : 17) != 0)
        return kNalError;
    // Rows can be deblocked early only while slices join. If 40 macroblocks are decoded and this
    // slice starts at 60, 20 are missing and deblocking waits for finishPicture.
    if (sh.firstMb != d.decodedMbs)
        d.rowDeblocking = false;
    const uint32_t rowsBefore = d.deblockedRows;
    if (decodeSliceData(r, d, sh) != 0) {
        // What the slice deblocked holds only its own macroblocks, concealed
        // now: deblocked again after the concealment, as if never touched.
        d.deblockedRows = rowsBefore;
        d.rowDeblocking = false;
        rollbackSlice(d, sh);
        return kNalError;
    }
    // Every row but the last one decoded is final: the next slice neither
    // predicts from it nor, failing, conceals from it.
    if (d.rowDeblocking && d.decodedMbs >= 2 * d.widthMbs)
        deblockRows(d, d.decodedMbs / d.widthMbs - 1);
    if (!pictureComplete(d))
        return kNalHandled;
    d.picComplete = true;
    finishPicture(d, true);
    return kNalPictureDone;
}

NalResult nalStep(Instance& d, const StepInput& in, uint32_t& consumed)
{
    NalUnit unit;
    BitReader r;
    NalHeader h;
    // A hit needs the position and length with which the unit was put aside. It serves once, and
    // consumed is restored because the earlier step reported zero.
    if (d.cache.valid && d.cache.streamPos == in.pos && d.cache.streamLength == in.length) {
        unit = d.cache.unit;
        r = d.cache.reader;
        h = d.cache.header;
        d.cache.valid = false;
        consumed = unit.consumed;
    } else {
        d.cache.valid = false;
        unit = findNalUnit(in.pos, in.length);
        consumed = unit.consumed;
        if (unit.failed)
            return kNalError;
        if (unit.needsUnescape) {
            if (!ensureNalBuffer(d, unit.length))
                return kNalMemory;
            const int64_t n = unescapeNal(unit.data, unit.length, d.nalBuffer);
            if (n < 0)
                return kNalError;
            r.data = d.nalBuffer;
            r.size = uint32_t(n);
        } else {
            r.data = unit.data;
            r.size = unit.length;
        }
        if (!readNalHeader(r, h))
            return kNalError;
    }
    if (h.type == 0 || h.type >= 13)
        return kNalHandled;

    const bool slice = h.type == 1 || h.type == 5;
    // SEI, parameter sets, delimiters and end units stand outside the slices of a picture, so they
    // end the one in progress. An active parameter set is thus not replaced while a picture still
    // uses it.
    bool newPicture = h.type >= 6 && h.type <= 11;
    uint32_t ppsId = 0;
    SliceFront front;
    if (slice) {
        if (!readSlicePpsId(r, ppsId))
            return kNalError;
        const Pps* pps = d.pps[ppsId];
        const Sps* sps = pps ? d.sps[pps->spsId] : nullptr;
        if (!pps || !sps)
            return kNalParamsMissing;
        if (d.activeSps && h.type != 5 && pps->spsId != d.activeSpsId)
            return kNalParamsMissing;
        if (!readSliceFront(r, h.type, h.refIdc, *sps, *pps, front))
            return kNalError;
        newPicture = isNewPicture(d, h, *sps, *pps, front) || newPicture;
    }
    if (newPicture) {
        // The unit belongs to the next picture, so the current one is concealed and finished
        // first. finishPicture clears sliceSeen, so the unit, when it returns, passes on to the
        // reset below or straight to decodeSlice.
        if (d.sliceSeen && d.activeSps) {
            if (d.activationPending)
                return kNalError;
            finishPicture(d, false);
            d.picComplete = false;
            consumed = 0;
            cacheUnit(d, in, unit, r, h);
            return kNalPictureDone;
        }
        d.sliceSeen = d.picStarted = d.picComplete = false;
    }
    if (slice)
        return decodeSlice(d, in, unit, r, h, ppsId, consumed, front.noOutputOfPriorPics != 0);
    if (h.type == 7) {
        Sps s;
        if (parseSps(r, s) != 0)
            return kNalError;
        storeSps(d, s);
    } else if (h.type == 8) {
        Pps p;
        if (parsePps(r, p) != 0)
            return kNalError;
        storePps(d, p);
    }
    return kNalHandled;
}

}  // namespace

// ---------------------------------------------------------------- entries

int32_t H264DecInit(H264DecInstance** decInst, uint32_t noReorder, uint32_t /*reserved*/)
{
    H264PrimInit();
    installIntraPredictors();
    if (!decInst)
        return kH264DecParamError;
    *decInst = nullptr;
    void* raw = hostAlloc(uint32_t(sizeof(Instance)) + 64);
    if (!raw)
        return kH264DecMemFail;
    // The block is 64 bytes larger so that the Instance can start on a 64-byte boundary;
    // allocation keeps the address the host must get back.
    const uintptr_t a = (reinterpret_cast<uintptr_t>(raw) + 63) & ~uintptr_t(63);
    Instance* d = new (reinterpret_cast<void*>(a)) Instance{};
    d->allocation = raw;
    d->noReorder = noReorder != 0;
    d->mbSyntax = static_cast<MbSyntax*>(hostAlloc(sizeof(MbSyntax)));
    if (!d->mbSyntax) {
        hostFree(raw);
        return kH264DecMemFail;
    }
    new (d->mbSyntax) MbSyntax{};
    *decInst = reinterpret_cast<H264DecInstance*>(d);
    return kH264DecOk;
}

void H264DecRelease(H264DecInstance* decInst)
{
    Instance* d = instanceOf(decInst);
    if (!d)
        return;
    for (Sps*& s : d->sps)
        if (s) {
            freeSpsArrays(*s);
            hostFree(s);
            s = nullptr;
        }
    for (Pps*& p : d->pps)
        if (p) {
            freePpsArrays(*p);
            hostFree(p);
            p = nullptr;
        }
    hostFree(d->mbSyntax);
    freePictureMemory(*d);
    hostFree(d->nalBuffer);
    // The Instance lies inside this block, so it goes last.
    hostFree(d->allocation);
}

int32_t H264DecDecode(H264DecInstance* decInst, const H264DecInput* input, const uint8_t** next)
{
    if (!input || !next)
        return kH264DecParamError;
    Instance* d = instanceOf(decInst);
    if (!d || (d->state != 1 && d->state != 2))
        return kH264DecNotInitialized;
    *next = nullptr;
    if (!input->stream || input->length == 0)
        return kH264DecParamError;
    d->refCopyConcealment = input->referenceCopyConcealment;
    *next = input->stream;
    // State 2 follows a call that announced old pictures at a change of sequence. This call
    // consumes nothing and, once none is announced any more, reports kH264DecHdrsRdy; the next one
    // decodes the kept slice. The change can thus take three calls with the same bytes.
    if (d->state == 2) {
        d->state = 1;
        if (!d->dpb.flush || d->dpb.queueRead >= d->dpb.queueCount)
            return kH264DecHdrsRdy;
        d->dpb.flush = false;
        d->state = 2;
        return kH264DecPicRdyBuffNotEmpty;
    }

    int32_t result = kH264DecRdy;
    StepInput in{input->stream, input->length, input->pictureId};
    while (in.length > 0) {
        uint32_t consumed = 0;
        const NalResult code = nalStep(*d, in, consumed);
        // Only a finished picture and a new sequence leave the unit for the next call.
        if (consumed == 0 && code != kNalPictureDone && code != kNalNewSequence)
            consumed = in.length;
        consumed = consumed > in.length ? in.length : consumed;
        in.pos += consumed;
        in.length -= consumed;
        *next = in.pos;
        switch (code) {
        case kNalPictureDone:
            ++d->pictureCounter;
            return in.length ? kH264DecPicRdyBuffNotEmpty : kH264DecPicRdy;
        case kNalNewSequence:
            if (d->dpb.flush && d->dpb.queueRead < d->dpb.queueCount) {
                d->dpb.flush = false;
                d->state = 2;
                return kH264DecPicRdyBuffNotEmpty;
            }
            return kH264DecHdrsRdy;
        case kNalParamsMissing:
            // A lost slice fails the call only at the end of the buffer and with no pair in the
            // store that could serve a later one.
            if (in.length == 0 && !anyPpsFits(*d))
                result = kH264DecStrmError;
            break;
        case kNalMemory:
            return kH264DecMemFail;
        default:
            break;
        }
    }
    return result;
}

int32_t H264DecNextPicture(H264DecInstance* decInst, H264DecPicture* picture, uint32_t flush)
{
    Instance* d = instanceOf(decInst);
    if (!d || !picture)
        return kH264DecParamError;
    // A sequence of another size is active but not yet laid out: the pictures
    // still held are of the old size, which H264DecGetInfo no longer reports,
    // and they go with the old layout, as a change of size drops them anyway.
    if (d->activationPending && (d->laidOutWidthMbs != d->widthMbs || d->laidOutHeightMbs != d->heightMbs))
        return 0;
    if (flush && d->dpb.entries)
        dpbFlush(d->dpb);
    OutputEntry e;
    if (!dpbNextOutput(d->dpb, e))
        return 0;
    picture->picture = e.samples;
    picture->pictureId = e.pictureId;
    picture->isIdrPicture = e.idr;
    picture->concealedMbs = e.concealed;
    return kH264DecPicRdy;
}

int32_t H264DecGetInfo(H264DecInstance* decInst, H264DecInfo* info)
{
    Instance* d = instanceOf(decInst);
    if (!d || !info)
        return kH264DecParamError;
    if (!d->activeSps || !d->activePps)
        return kH264DecHdrsNotRdy;
    const Sps& s = *d->activeSps;
    H264DecInfo out;
    out.profile = s.profileIdc;
    out.width = 16 * s.widthMbs;
    out.height = 16 * s.heightMbs;
    const Vui* v = s.vuiPresent ? s.vui : nullptr;
    if (v && v->videoSignalTypePresent)
        out.videoFullRange = v->videoFullRange;
    if (v && v->colourDescriptionPresent)
        out.matrixCoefficients = v->matrixCoefficients;
    if (v && v->aspectRatioInfoPresent) {
        static constexpr uint32_t kSar[14][2] = {{0, 0},   {1, 1},   {12, 11}, {10, 11}, {16, 11},
                                                 {40, 33}, {24, 11}, {20, 11}, {32, 11}, {80, 33},
                                                 {18, 11}, {15, 11}, {64, 33}, {160, 99}};
        // Index 2, for example, gives 12:11. The value 255 says that the ratio is written out in
        // the VUI, and it counts only with both sides nonzero.
        if (v->aspectRatioIdc < 14) {
            out.sarWidth = kSar[v->aspectRatioIdc][0];
            out.sarHeight = kSar[v->aspectRatioIdc][1];
        } else if (v->aspectRatioIdc == 255 && v->sarWidth && v->sarHeight) {
            out.sarWidth = v->sarWidth;
            out.sarHeight = v->sarHeight;
        } else {
            out.sarWidth = out.sarHeight = 0;
        }
    }
    if (s.cropping) {
        out.croppingFlag = 1;
        // Crop offsets count units of two luma samples, as 4:2:0 chroma requires. For 1080 lines,
        // 68 macroblock rows give 1088 and a cropBottom of 4 takes off 8.
        out.cropLeft = 2 * s.cropLeft;
        out.cropWidth = out.width - 2 * (s.cropLeft + s.cropRight);
        out.cropTop = 2 * s.cropTop;
        out.cropHeight = out.height - 2 * (s.cropTop + s.cropBottom);
    }
    *info = out;
    return kH264DecOk;
}

H264DecApiVersion H264DecGetAPIVersion() { return H264DecApiVersion{2, 3}; }
