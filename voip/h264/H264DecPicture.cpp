// The picture buffer: layout, reference lists and their reordering, reference
// marking, the frame_num gap process, output order, and the concealment of
// macroblocks a picture did not deliver.
#include "voip/h264/H264DecInternal.h"

#include <algorithm>
#include <cstdint>

namespace h264dec {
namespace {

// Frames invented to fill a frame_num gap count as references too, so they take up room in the
// reference window like decoded ones.
bool isReference(const DpbPicture& p) { return p.status != kUnused; }
// Includes kNonExisting, so gap frames age out through slidingWindow. Callers that need real
// samples must check for kShortTerm themselves.
bool isShortTerm(const DpbPicture& p) { return p.status == kNonExisting || p.status == kShortTerm; }

// Each macroblock takes 256 luma bytes and two chroma blocks of 64 bytes, stored as three
// consecutive planes.
uint32_t pictureBytes(uint32_t picSizeMbs) { return 384 * picSizeMbs; }

// Sorts the pointer array, not the pictures, into short-term references by falling picNum,
// long-term ones by rising index, pictures waiting for output, then the rest. The leading part is
// the initial reference list that dpbBuildRefList copies, so picNum must be up to date before this
// runs.
void sortPictures(Dpb& dpb)
{
    auto rank = [](const DpbPicture* p) {
        if (isShortTerm(*p))
            return 0;
        if (p->status == kLongTerm)
            return 1;
        return p->neededForOutput ? 2 : 3;
    };
    std::stable_sort(dpb.order, dpb.order + dpb.entries, [&](const DpbPicture* a, const DpbPicture* b) {
        const int ra = rank(a), rb = rank(b);
        if (ra != rb)
            return ra < rb;
        if (ra == 0)
            return a->picNum > b->picNum;
        if (ra == 1)
            return a->picNum < b->picNum;
        return false;
    });
}

// Counts references and held pictures; the current picture counts only once stored.
void recount(Dpb& dpb)
{
    dpb.numRef = 0;
    dpb.numHeld = 0;
    for (uint32_t i = 0; i < dpb.entries; ++i) {
        const DpbPicture& p = dpb.pictures[i];
        // The current picture's marking is not settled while it is set as current. dpbStorePicture
        // clears dpb.current first when it wants the picture included.
        if (&p == dpb.current)
            continue;
        dpb.numRef += isReference(p) ? 1 : 0;
        // A picture that is both a reference and waiting for output occupies one buffer, so it
        // counts once.
        dpb.numHeld += isReference(p) || p.neededForOutput ? 1 : 0;
    }
}

// Makes short-term numbers relative to frameNum, so that an older picture has a smaller picNum
// even after frame_num wraps. With maxFrameNum 16 and frameNum 2, a stored frame 15 becomes -1
// while frame 1 stays 1. Long-term pictures are skipped because their picNum holds the long-term
// index.
void updatePicNums(Dpb& dpb, uint32_t frameNum)
{
    for (uint32_t i = 0; i < dpb.entries; ++i) {
        DpbPicture& p = dpb.pictures[i];
        if (isShortTerm(p))
            p.picNum = p.frameNum > frameNum ? int32_t(p.frameNum) - int32_t(dpb.maxFrameNum)
                                             : int32_t(p.frameNum);
    }
}

void queuePicture(Dpb& dpb, DpbPicture& p)
{
    // Cleared before the capacity check, so loops that call bumpOne until nothing waits still end
    // when the queue is full.
    p.neededForOutput = false;
    if (dpb.queueCount >= sizeof(dpb.queue) / sizeof(dpb.queue[0]))
        return;
    // The entry holds a pointer into the picture buffer, not a copy of the samples; freeEntry
    // therefore avoids pictures that are still queued.
    dpb.queue[dpb.queueCount++] = OutputEntry{p.samples, p.pictureId, p.concealed, p.idr};
}

// Outputs the waiting picture with the smallest order count; false when none waits.
bool bumpOne(Dpb& dpb)
{
    DpbPicture* best = nullptr;
    for (uint32_t i = 0; i < dpb.entries; ++i) {
        DpbPicture& p = dpb.pictures[i];
        // The current picture needs no exclusion here: freeEntry hands out only entries with this
        // flag clear, and dpbStorePicture sets it after marking is finished.
        if (p.neededForOutput && (!best || p.poc < best->poc))
            best = &p;
    }
    if (!best)
        return false;
    queuePicture(dpb, *best);
    return true;
}

void queueAllWaiting(Dpb& dpb)
{
    while (bumpOne(dpb)) {
    }
}

// Makes room for one more reference by dropping the short-term picture with the smallest picNum.
// Returns false when the window is full and holds only long-term pictures. It relies on fresh
// values in numRef and picNum, so recount and updatePicNums come first.
bool slidingWindow(Dpb& dpb)
{
    if (dpb.numRef < dpb.maxRef)
        return true;
    DpbPicture* oldest = nullptr;
    for (uint32_t i = 0; i < dpb.entries; ++i) {
        DpbPicture& p = dpb.pictures[i];
        if (&p != dpb.current && isShortTerm(p) && (!oldest || p.picNum < oldest->picNum))
            oldest = &p;
    }
    if (!oldest)
        return false;
    // Only the reference marking goes; a picture still waiting for output keeps its buffer until
    // it is bumped.
    oldest->status = kUnused;
    recount(dpb);
    return true;
}

// Can return a gap frame, which is fine for unmarking it. Callers that would use its samples or
// make it long-term test the status afterwards.
DpbPicture* findShortTerm(Dpb& dpb, int32_t picNum)
{
    for (uint32_t i = 0; i < dpb.entries; ++i) {
        DpbPicture& p = dpb.pictures[i];
        if (&p != dpb.current && isShortTerm(p) && p.picNum == picNum)
            return &p;
    }
    return nullptr;
}

DpbPicture* findLongTerm(Dpb& dpb, int32_t longTermPicNum)
{
    for (uint32_t i = 0; i < dpb.entries; ++i) {
        DpbPicture& p = dpb.pictures[i];
        // For a long-term picture picNum is the long-term index, so the same field serves both
        // lookups and the status tells the meanings apart.
        if (&p != dpb.current && p.status == kLongTerm && p.picNum == longTermPicNum)
            return &p;
    }
    return nullptr;
}

// Every picture stops being a reference; those waiting are queued in order.
void markAllUnused(Dpb& dpb)
{
    for (uint32_t i = 0; i < dpb.entries; ++i)
        if (&dpb.pictures[i] != dpb.current)
            dpb.pictures[i].status = kUnused;
    queueAllWaiting(dpb);
    recount(dpb);
}

bool inQueue(const Dpb& dpb, const DpbPicture& p)
{
    // Entries before queueRead have already been handed to the caller and no longer hold back
    // their buffer.
    for (uint32_t i = dpb.queueRead; i < dpb.queueCount; ++i)
        if (dpb.queue[i].samples == p.samples)
            return true;
    return false;
}

// Prefers a picture whose samples are not waiting in the output queue and falls back to a queued
// one only if there is no other. Returns null when every entry is a reference or waits for output.
DpbPicture* freeEntry(Dpb& dpb)
{
    DpbPicture* any = nullptr;
    for (uint32_t i = 0; i < dpb.entries; ++i) {
        DpbPicture& p = dpb.pictures[i];
        if (isReference(p) || p.neededForOutput)
            continue;
        if (!inQueue(dpb, p))
            return &p;
        any = any ? any : &p;
    }
    return any;
}

}  // namespace

// ---------------------------------------------------------------- layout

void dpbFree(Dpb& dpb)
{
    for (DpbPicture& p : dpb.pictures) {
        hostFree(p.allocation);
        p = DpbPicture{};
    }
    dpb.entries = 0;
    dpb.current = nullptr;
    dpb.queueCount = dpb.queueRead = 0;
}

uint32_t dpbLayout(Dpb& dpb, uint32_t picSizeMbs, uint32_t size, uint32_t numRefFrames,
                   uint32_t maxFrameNum, bool noReorder)
{
    dpbFree(dpb);
    // With a limit of zero, numRef could never be below maxRef and dpbStorePicture could not keep
    // any reference, so one is the minimum.
    dpb.maxRef = std::max<uint32_t>(1, numRefFrames);
    // Room for every reference plus the picture being decoded, whatever the
    // level table said.
    dpb.size = std::min<uint32_t>(16, std::max(noReorder ? dpb.maxRef : size, dpb.maxRef));
    // The extra entry is for the picture being decoded. For example, four references without
    // reordering give size 4 and five entries; the cap of 16 gives at most 17.
    dpb.entries = dpb.size + 1;
    dpb.picSizeMbs = picSizeMbs;
    dpb.maxFrameNum = maxFrameNum;
    dpb.maxLongTermIdx = kNoLongTermIdx;
    dpb.numRef = dpb.numHeld = 0;
    dpb.prevRefFrameNum = 0;
    dpb.noReorder = noReorder;
    dpb.flush = false;
    // 64-byte aligned planes whose last line is whole: the vector kernels read
    // whole 64-byte lines around the samples they need.
    const uint32_t bytes = pictureBytes(picSizeMbs);
    for (uint32_t i = 0; i < dpb.entries; ++i) {
        DpbPicture& p = dpb.pictures[i];
        // Rounding up to 64 uses at most 63 of the 128 spare bytes, which leaves at least 65 after
        // the last sample.
        p.allocation = hostAlloc(bytes + 128);
        if (!p.allocation) {
            dpbFree(dpb);
            return kMemoryCode;
        }
        // The raw pointer stays in p.allocation because that is what hostFree must receive;
        // samples is the address rounded up, so one ending in 0x10 moves to 0x40.
        const uintptr_t a = reinterpret_cast<uintptr_t>(p.allocation);
        // Not cleared: every picture is written whole (decoded or concealed)
        // before anything reads it.
        p.samples = reinterpret_cast<uint8_t*>((a + 63) & ~uintptr_t(63));
        dpb.order[i] = &p;
    }
    for (DpbPicture*& r : dpb.refList)
        r = nullptr;
    return 0;
}

// Makes a free entry current and returns its sample memory, or null if none is free. The entry
// stays out of counts, searches and reference lists until dpbStorePicture has marked it.
uint8_t* dpbTakeFreePicture(Dpb& dpb)
{
    dpb.current = freeEntry(dpb);
    return dpb.current ? dpb.current->samples : nullptr;
}

// ---------------------------------------------------------------- frame_num gaps

uint32_t dpbFrameNumGap(Dpb& dpb, uint32_t frameNum, bool isReferencePic, bool gapsAllowed)
{
    // Starts a new output batch, so pictures bumped out while filling the gap are the first in it.
    // The function returns 1 when the gap cannot be filled or the number is not acceptable,
    // otherwise 0.
    dpbClearQueue(dpb);
    if (!gapsAllowed)
        return 0;
    const uint32_t next = (dpb.prevRefFrameNum + 1) % dpb.maxFrameNum;
    if (frameNum != dpb.prevRefFrameNum && frameNum != next) {
        // Adds one placeholder for each skipped number. With maxFrameNum 16, previous 14 and
        // frameNum 2, v takes 15, 0 and 1. frameNum must be below maxFrameNum, or v would never
        // reach it.
        for (uint32_t v = next; v != frameNum; v = (v + 1) % dpb.maxFrameNum) {
            // Numbers are recomputed for each v, since slidingWindow picks the oldest picture by
            // picNum and v may just have wrapped.
            updatePicNums(dpb, v);
            dpb.current = nullptr;
            recount(dpb);
            if (!slidingWindow(dpb))
                return 1;
            // The placeholder is not counted yet, so the test is >= here, where dpbStorePicture
            // uses > after counting its picture.
            while (dpb.numHeld >= dpb.size && bumpOne(dpb))
                recount(dpb);
            DpbPicture* p = freeEntry(dpb);
            if (!p)
                return 1;
            // The samples are left as they were. The placeholder is not queued for output, and
            // dpbReference returns null for it.
            p->status = kNonExisting;
            p->frameNum = v;
            p->picNum = int32_t(v);
            p->poc = 0;
            p->neededForOutput = false;
            recount(dpb);
            sortPictures(dpb);
        }
        // A non-reference picture leaves the last filled number as the previous one. After 3, a
        // non-reference frame 7 fills 4, 5 and 6 and stores 6, so a reference picture numbered 7
        // can still follow without a gap.
        dpb.prevRefFrameNum = isReferencePic ? frameNum : (frameNum + dpb.maxFrameNum - 1) % dpb.maxFrameNum;
        return 0;
    }
    // Two successive reference pictures may not carry the same frame_num, so a repeat is reported
    // as an error.
    if (isReferencePic && frameNum == dpb.prevRefFrameNum)
        return 1;
    if (isReferencePic)
        dpb.prevRefFrameNum = frameNum;
    else if (frameNum != dpb.prevRefFrameNum)
        dpb.prevRefFrameNum = (frameNum + dpb.maxFrameNum - 1) % dpb.maxFrameNum;
    return 0;
}

// ---------------------------------------------------------------- reference list

uint32_t dpbBuildRefList(Dpb& dpb, const SliceHeader& sh, uint32_t numRefIdxActive)
{
    // The order matters: sortPictures compares the picNum values that this call makes relative to
    // the slice's frame_num.
    updatePicNums(dpb, sh.frameNum);
    sortPictures(dpb);
    for (DpbPicture*& r : dpb.refList)
        r = nullptr;
    uint32_t n = 0;
    // Gap frames keep their places in the list so that later indices still name the right
    // pictures. Sorting puts references first, but the current picture can sit anywhere and is
    // skipped.
    for (uint32_t i = 0; i < dpb.entries && n < 17; ++i) {
        DpbPicture* p = dpb.order[i];
        if (p != dpb.current && isReference(*p))
            dpb.refList[n++] = p;
    }
    // Entries past the active count are dropped before reordering, so a picture beyond it can come
    // back only through an explicit command.
    for (uint32_t i = std::min<uint32_t>(numRefIdxActive, 17); i < 33; ++i)
        dpb.refList[i] = nullptr;
    if (!sh.reorderingFlag)
        return 0;

    const int32_t maxFrameNum = int32_t(dpb.maxFrameNum);
    const int32_t currPicNum = int32_t(sh.frameNum);
    // Each short-term command is relative to the number chosen by the previous one; the first is
    // relative to the current picture. Long-term commands leave this predictor alone.
    int32_t pred = currPicNum;
    uint32_t refIdx = 0;
    for (const ReorderCommand& cmd : sh.reorder) {
        if (cmd.idc == 3)
            break;
        if (refIdx >= numRefIdxActive)
            return 1;
        DpbPicture* pic;
        if (cmd.idc < 2) {
            // With maxFrameNum 16, current number 2 and a difference of 5 downwards, noWrap is -3
            // and wraps to 13. As 13 is above 2, picNum becomes -3, the value updatePicNums gave
            // to stored frame 13.
            int32_t noWrap = cmd.idc == 0 ? pred - int32_t(cmd.absDiffPicNum)
                                          : pred + int32_t(cmd.absDiffPicNum);
            if (noWrap < 0)
                noWrap += maxFrameNum;
            else if (noWrap >= maxFrameNum)
                noWrap -= maxFrameNum;
            pred = noWrap;
            const int32_t picNum = noWrap > currPicNum ? noWrap - maxFrameNum : noWrap;
            pic = findShortTerm(dpb, picNum);
        } else {
            pic = findLongTerm(dpb, int32_t(cmd.longTermPicNum));
        }
        // A gap frame has no decoded samples, so naming one is an error just like naming a missing
        // picture. The comparison depends on the order of the status values.
        if (!pic || pic->status < kShortTerm)
            return 1;
        // Opens a slot at refIdx by moving the tail one place, using the extra slot at
        // numRefIdxActive, which must exist in refList. With A B C active, choosing C first gives
        // C A B C.
        for (uint32_t c = numRefIdxActive; c > refIdx; --c)
            dpb.refList[c] = dpb.refList[c - 1];
        dpb.refList[refIdx++] = pic;
        // Closes the gap left by the picture's old place: C A B C becomes C A B and a null. Only
        // the tail is searched, so earlier commands keep their slots even if they chose the same
        // picture.
        uint32_t n2 = refIdx;
        for (uint32_t c = refIdx; c <= numRefIdxActive; ++c)
            if (dpb.refList[c] != pic)
                dpb.refList[n2++] = dpb.refList[c];
        for (; n2 <= numRefIdxActive; ++n2)
            dpb.refList[n2] = nullptr;
    }
    // The extra slot was only working space and must not remain as a usable index.
    dpb.refList[numRefIdxActive] = nullptr;
    return 0;
}

// Gives null for an index above 16, an empty slot or a gap frame, so a caller has to test the
// result before reading samples.
const uint8_t* dpbReference(const Dpb& dpb, uint32_t index)
{
    if (index > 16)
        return nullptr;
    const DpbPicture* p = dpb.refList[index];
    return p && (p->status == kShortTerm || p->status == kLongTerm) ? p->samples : nullptr;
}

// ---------------------------------------------------------------- storing and output

void dpbClearQueue(Dpb& dpb) { dpb.queueCount = dpb.queueRead = 0; }

// Finishes the current picture: applies reference marking, then queues it or lets it wait for
// output. A null marking means it is not kept as a reference; an IDR picture must come with one.
// Except for IDR pictures the queue is not cleared first, so pictures bumped by dpbFrameNumGap
// stay ahead.
void dpbStorePicture(Dpb& dpb, const SliceHeader* marking, bool isIdr, uint32_t frameNum,
                     int32_t poc, uint32_t pictureId, uint32_t concealed)
{
    DpbPicture* cur = dpb.current;
    if (!cur)
        return;
    cur->frameNum = frameNum;
    cur->picNum = int32_t(frameNum);
    cur->poc = poc;
    cur->status = kUnused;
    cur->pictureId = pictureId;
    cur->concealed = concealed;
    cur->idr = isIdr ? 1 : 0;
    // The marking commands name pictures by their distance from this picture, so the numbers must
    // be relative to its frame_num.
    updatePicNums(dpb, frameNum);
    recount(dpb);

    bool storedLongTerm = false;
    if (isIdr) {
        dpbClearQueue(dpb);
        // This queues the earlier pictures still waiting; the clear below discards them again when
        // they are not to be shown.
        markAllUnused(dpb);
        if (marking->noOutputOfPriorPics || dpb.noReorder)
            dpbClearQueue(dpb);
        cur->frameNum = 0;
        cur->picNum = 0;
        cur->poc = 0;
        dpb.prevRefFrameNum = 0;
        if (marking->longTermReference) {
            // The picNum of 0 set above now serves as long-term index 0, which is also the highest
            // index allowed from here on.
            cur->status = kLongTerm;
            dpb.maxLongTermIdx = 0;
            storedLongTerm = true;
        } else {
            dpb.maxLongTermIdx = kNoLongTermIdx;
        }
    } else if (marking && marking->adaptiveMarking) {
        for (const MarkingOperation& op : marking->marking) {
            if (op.op == 0)
                break;
            // Out-of-range differences name no picture; 64 bits keep them from wrapping.
            const int64_t wideX = int64_t(frameNum) - int64_t(op.diffPicNums);
            // With maxFrameNum 16, frame_num 2 and a difference of 4 give -2, the picNum of stored
            // frame 14.
            const int32_t picNumX = wideX < INT32_MIN ? INT32_MIN : int32_t(wideX);
            switch (op.op) {
            case 1:
                if (DpbPicture* p = findShortTerm(dpb, picNumX))
                    p->status = kUnused;
                break;
            case 2:
                if (DpbPicture* p = findLongTerm(dpb, int32_t(op.longTermPicNum)))
                    p->status = kUnused;
                break;
            case 3: {
                DpbPicture* p = findShortTerm(dpb, picNumX);
                // A gap frame is ignored here, because a long-term picture may be used for
                // prediction and must have samples.
                if (!p || p->status != kShortTerm)
                    break;
                // A long-term index belongs to one picture, so its present holder is released
                // before the index is reused.
                if (DpbPicture* old = findLongTerm(dpb, int32_t(op.longTermFrameIdx)))
                    old->status = kUnused;
                p->status = kLongTerm;
                p->picNum = int32_t(op.longTermFrameIdx);
                break;
            }
            case 4:
                dpb.maxLongTermIdx = op.maxLongTermFrameIdx;
                for (uint32_t i = 0; i < dpb.entries; ++i) {
                    DpbPicture& p = dpb.pictures[i];
                    // A limit of 1 keeps indices 0 and 1. kNoLongTermIdx means no index is
                    // allowed, so it drops every stored long-term picture.
                    if (&p != cur && p.status == kLongTerm &&
                        (dpb.maxLongTermIdx == kNoLongTermIdx || uint32_t(p.picNum) > dpb.maxLongTermIdx))
                        p.status = kUnused;
                }
                break;
            case 5:
                // Acts much like an IDR picture: the references go, waiting pictures are queued
                // ahead of this one, and numbering restarts at 0.
                markAllUnused(dpb);
                dpb.maxLongTermIdx = kNoLongTermIdx;
                cur->frameNum = 0;
                cur->picNum = 0;
                dpb.prevRefFrameNum = 0;
                break;
            case 6: {
                if (DpbPicture* old = findLongTerm(dpb, int32_t(op.longTermFrameIdx)))
                    old->status = kUnused;
                recount(dpb);
                // Releasing the old holder may already have made room; otherwise the oldest
                // short-term picture goes. If only long-term pictures remain, the current one is
                // not marked.
                if (dpb.numRef >= dpb.maxRef)
                    slidingWindow(dpb);
                recount(dpb);
                if (dpb.numRef < dpb.maxRef) {
                    cur->status = kLongTerm;
                    cur->picNum = int32_t(op.longTermFrameIdx);
                    storedLongTerm = true;
                }
                break;
            }
            default:
                break;
            }
            recount(dpb);
        }
    } else if (marking) {
        // The result can be ignored, since the test of numRef below decides whether there is room.
        slidingWindow(dpb);
    }
    recount(dpb);
    // numRef still leaves out the current picture, so < means there is a place for it. Without one
    // the picture is stored for output only.
    if (marking && !storedLongTerm && dpb.numRef < dpb.maxRef)
        cur->status = kShortTerm;

    DpbPicture* stored = cur;
    // From here recount includes the new picture, which the output loop below depends on.
    dpb.current = nullptr;
    if (dpb.noReorder) {
        queuePicture(dpb, *stored);
    } else {
        stored->neededForOutput = true;
        recount(dpb);
        // Bumping a picture that is still a reference does not lower numHeld, so this continues
        // until the count fits or nothing waits. With one entry more than size, a free one then
        // remains for the next picture. The new picture itself may be output at once if its order
        // count is smallest.
        while (dpb.numHeld > dpb.size && bumpOne(dpb))
            recount(dpb);
    }
    recount(dpb);
    sortPictures(dpb);
}

// Returns queued pictures first in, first out. Once an entry is read its buffer may be reused by a
// later dpbTakeFreePicture, so the samples must be consumed before decoding goes on.
bool dpbNextOutput(Dpb& dpb, OutputEntry& out)
{
    if (dpb.queueRead >= dpb.queueCount)
        return false;
    out = dpb.queue[dpb.queueRead++];
    return true;
}

void dpbFlush(Dpb& dpb)
{
    // Only output is drained; reference markings stay as they are.
    queueAllWaiting(dpb);
    recount(dpb);
    dpb.flush = true;
}

// ---------------------------------------------------------------- concealment

namespace {

// Sums over one edge of neighbouring samples. The total gives the average level, and the
// difference between the halves gives the slope along that edge.
struct Side {
    bool have = false;
    int sum = 0;    // all boundary samples
    int first = 0;  // the first half (left or upper)
    int second = 0;
};

// Boundary samples of one plane for a macroblock of `n` x `n` samples.
void planeSides(const uint8_t* plane, int step, int n, int px, int py, int planeW, int planeH,
                bool up, bool down, bool left, bool right, Side s[4])
{
    auto rowSide = [&](Side& side, int y) {
        side.have = true;
        for (int i = 0; i < n; ++i) {
            const int v = plane[y * step + px + i];
            side.sum += v;
            (i < n / 2 ? side.first : side.second) += v;
        }
    };
    auto colSide = [&](Side& side, int x) {
        side.have = true;
        for (int i = 0; i < n; ++i) {
            const int v = plane[(py + i) * step + x];
            side.sum += v;
            (i < n / 2 ? side.first : side.second) += v;
        }
    };
    // The slots are fixed as above, below, left, right; fillFromSides depends on this order. An
    // edge outside the plane or not available leaves have false.
    if (up && py > 0)
        rowSide(s[0], py - 1);
    if (down && py + n < planeH)
        rowSide(s[1], py + n);
    if (left && px > 0)
        colSide(s[2], px - 1);
    if (right && px + n < planeW)
        colSide(s[3], px + n);
}

// Fills an n x n block (n 16 or 8) with the 4x4 grid built from its sides.
void fillFromSides(uint8_t* dst, int dstStep, int n, const Side s[4])
{
    const bool luma = n == 16;
    int sides = 0, dc = 0, h = 0, v = 0, kh = 0, kv = 0;
    for (int i = 0; i < 4; ++i)
        if (s[i].have) {
            ++sides;
            dc += s[i].sum;
        }
    // Rows above and below show the horizontal slope, columns to the left and right the vertical
    // one. A positive h means the left half is brighter.
    for (int i = 0; i < 2; ++i)
        if (s[i].have) {
            h += s[i].first - s[i].second;
            ++kh;
        }
    for (int i = 2; i < 4; ++i)
        if (s[i].have) {
            v += s[i].first - s[i].second;
            ++kv;
        }
    const int gradShift = luma ? 3 : 2;
    const int oppositeShift = luma ? 5 : 4;
    // The shift averages over the rows present and halves the difference of the half means. For
    // one luma row with halves of 120 and 88, the sums are 960 and 704, and 256 >> 4 gives 16.
    if (kh)
        h >>= kh + gradShift;
    else if (s[2].have && s[3].have)
        h = (s[2].sum - s[3].sum) >> oppositeShift;
    if (kv)
        v >>= kv + gradShift;
    else if (s[0].have && s[1].have)
        v = (s[0].sum - s[1].sum) >> oppositeShift;
    const int base = luma ? 4 : 3;
    // Turns the sum into a mean over 16 luma or 8 chroma samples per side. Three sides divide by 3
    // as 21/64, so three luma sides of 100 give 4800 * 21 >> 10 = 98. With no side the block is
    // mid-grey.
    switch (sides) {
    case 1: dc >>= base; break;
    case 2: dc >>= base + 1; break;
    case 3: dc = (dc * 21) >> (base + 6); break;
    case 4: dc >>= base + 2; break;
    default: dc = 128; break;
    }
    // Outer cells take the full slope and inner ones half: h = 16 gives 16, 8, -8, -16 from left
    // to right.
    const int hs[4] = {h, h >> 1, -(h >> 1), -h};
    const int vs[4] = {v, v >> 1, -(v >> 1), -v};
    const int cell = n / 4;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            // Level and both slopes can add up to less than 0 or more than 255, hence the clamp
            // before narrowing to a byte.
            const int value = dc + hs[c] + vs[r];
            const uint8_t sample = uint8_t(value < 0 ? 0 : value > 255 ? 255 : value);
            for (int y = 0; y < cell; ++y)
                for (int x = 0; x < cell; ++x)
                    dst[(r * cell + y) * dstStep + c * cell + x] = sample;
        }
}

void concealOne(Instance& dec, uint32_t mb, const uint8_t* ref, uint32_t slice)
{
    MbState& st = dec.mbs[mb];
    // The macroblock is recorded with an intra type and no reference indices even when its samples
    // are predicted from ref.
    st.type = kINxN;
    st.qp = 40;
    st.disableDeblocking = 0;
    st.filterOffsetA = st.filterOffsetB = 0;
    st.chromaQpOffset = 0;
    __builtin_memset(st.refIdx, -1, sizeof st.refIdx);
    for (uint8_t& c : st.counts)
        c = 0;

    // Holds one macroblock: luma at 0, the chroma blocks at 256 and 320.
    alignas(64) uint8_t buf[384];
    if (ref) {
        predictInterBlock(dec, ref, 0, 0, mb, 0, 0, 16, 16, MbTarget::buffer(buf));
    } else {
        const uint32_t w = dec.widthMbs, hgt = dec.heightMbs;
        const uint32_t x = mb % w, y = mb / w;
        auto decoded = [&](uint32_t i) { return timesDecoded(dec, dec.mbs[i]) > 0; };
        // The position tests come first, so the index passed to decoded stays inside the picture
        // and does not cross into the neighbouring row.
        const bool up = y > 0 && decoded(mb - w);
        const bool down = y + 1 < hgt && decoded(mb + w);
        const bool left = x > 0 && decoded(mb - 1);
        const bool right = x + 1 < w && decoded(mb + 1);
        const int lw = int(16 * w), lh = int(16 * hgt);
        Side s[4];
        planeSides(dec.picture, lw, 16, int(16 * x), int(16 * y), lw, lh, up, down, left, right, s);
        fillFromSides(buf, 16, 16, s);
        // The chroma planes follow the luma plane directly, each 64 bytes per macroblock and half
        // as wide as luma, with no padding between rows.
        uint8_t* chroma = dec.picture + size_t(256) * dec.picSizeMbs;
        for (int c = 0; c < 2; ++c) {
            Side cs[4];
            planeSides(chroma + size_t(64) * dec.picSizeMbs * c, lw / 2, 8, int(8 * x),
                       int(8 * y), lw / 2, lh / 2, up, down, left, right, cs);
            fillFromSides(buf + 256 + 64 * c, 8, 8, cs);
        }
    }
    writeMacroblock(dec, mb, buf);
    st.sliceNum = slice;
    st.decodedCount = 1;
    ++dec.concealedMbs;
}

}  // namespace

void concealPicture(Instance& dec, bool pPicture)
{
    // Takes the first list entry with real samples, passing over empty slots and gap frames. If
    // ref stays null, macroblocks are filled from their neighbours instead.
    const uint32_t s = dec.picSizeMbs;
    const uint8_t* ref = nullptr;
    if (pPicture || dec.refCopyConcealment) {
        for (uint32_t i = 0; i < 16 && !ref; ++i)
            ref = dpbReference(dec.dpb, i);
    }
    // The concealed macroblocks as one slice of their own, apart from every decoded one.
    const uint32_t slice = ++dec.sliceCount;
    // The value s stands for no decoded macroblock at all, since valid indices end at s - 1.
    uint32_t first = s;
    for (uint32_t i = 0; i < s; ++i)
        if (timesDecoded(dec, dec.mbs[i])) {
            first = i;
            break;
        }
    // With nothing decoded there are no neighbours to work from, so the whole picture is copied
    // from ref or set to grey. Deblocking is switched off for it, whereas concealOne leaves it on.
    if (first == s) {
        if (ref)
            H264DecHostMemcpy(dec.picture, ref, 384 * s);
        else
            H264DecHostMemset(dec.picture, 128, 384 * s);
        for (uint32_t i = 0; i < s; ++i) {
            dec.mbs[i].sliceNum = slice;
            dec.mbs[i].decodedCount = 1;
            dec.mbs[i].disableDeblocking = 1;
        }
        dec.concealedMbs = s;
        return;
    }
    const uint32_t w = dec.widthMbs, h = dec.heightMbs;
    const uint32_t r = first / w, c = first % w;
    auto visit = [&](uint32_t mb) {
        if (!timesDecoded(dec, dec.mbs[mb]))
            concealOne(dec, mb, ref, slice);
    };
    // Works outwards from the first decoded macroblock so that each step has a neighbour already
    // filled. From row 2, column 3 it visits columns 2, 1, 0, then 4 onwards. The decrement inside
    // the test keeps the unsigned counter from wrapping when c is 0.
    for (uint32_t x = c; x-- > 0;)
        visit(r * w + x);
    for (uint32_t x = c + 1; x < w; ++x)
        visit(r * w + x);
    // Rows above are filled upwards, one column at a time, so the macroblock below is ready each
    // time.
    for (uint32_t x = 0; x < w; ++x)
        for (uint32_t y = r; y-- > 0;)
            visit(y * w + x);
    // Rows below go in raster order, each resting on the finished row above it; macroblocks that
    // were decoded are left untouched by visit.
    for (uint32_t y = r + 1; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            visit(y * w + x);
}

}  // namespace h264dec
