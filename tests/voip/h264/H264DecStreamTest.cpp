// Streams no encoder here writes, built by the tests: slice groups, slice order,
// redundant slices, picture order counts, long-term references, frame_num gaps,
// refused features, hostile sizes and concealment. I_PCM pictures and
// motionless copies make every expected picture known.
#include "H264DecTestSupport.h"

#include "voip/h264/H264Dec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace h264test {
namespace {

constexpr int kW = 4, kH = 3, kMbs = kW * kH;

Picture paintedPicture(int seed, int w = kW, int h = kH)
{
    Picture p(w, h);
    for (int mb = 0; mb < w * h; ++mb)
        p.paintMacroblock(mb, seed);
    return p;
}

Bytes headers(const SpsSpec& sps, const PpsSpec& pps)
{
    Bytes b = writeSps(sps);
    append(b, writePps(pps));
    return b;
}

SliceSpec pSlice(uint32_t frameNum, int refIdc = 3)
{
    SliceSpec s;
    s.idr = false;
    s.sliceType = 5;
    s.frameNum = frameNum;
    s.refIdc = refIdc;
    return s;
}

SliceSpec iSlice(uint32_t frameNum, int refIdc = 3)
{
    SliceSpec s = pSlice(frameNum, refIdc);
    s.sliceType = 7;
    return s;
}

// ---------------------------------------------------------------- slice groups

// The groups' macroblocks, computed independently of the decoder (the simple
// map types from their definitions, box-out by hand for this picture size).
std::vector<uint32_t> groupMap(const PpsSpec& p, uint32_t cycle)
{
    std::vector<uint32_t> map(kMbs, 0);
    const uint32_t units0 = std::min<uint32_t>(cycle * p.changeRate, kMbs);
    const uint32_t upperLeft = p.changeDirection ? kMbs - units0 : units0;
    const uint32_t dir = p.changeDirection ? 1 : 0;
    switch (p.mapType) {
    case 0: {
        uint32_t i = 0;
        while (i < kMbs)
            for (uint32_t g = 0; g < uint32_t(p.numSliceGroups) && i < kMbs; ++g)
                for (uint32_t j = 0; j < p.runLengths[g] && i < kMbs; ++j)
                    map[i++] = g;
        break;
    }
    case 1:
        for (uint32_t i = 0; i < kMbs; ++i)
            map[i] = ((i % kW) + (((i / kW) * p.numSliceGroups) / 2)) % p.numSliceGroups;
        break;
    case 2:
        std::fill(map.begin(), map.end(), p.numSliceGroups - 1);
        for (int g = p.numSliceGroups - 2; g >= 0; --g)
            for (uint32_t y = p.topLeft[g] / kW; y <= p.bottomRight[g] / kW; ++y)
                for (uint32_t x = p.topLeft[g] % kW; x <= p.bottomRight[g] % kW; ++x)
                    map[y * kW + x] = uint32_t(g);
        break;
    case 3: {
        // Clockwise spiral from (2, 1) in a 4 x 3 picture: 6, 5, 1, 2, 3, 7, 11, ...
        const uint32_t order[] = {6, 5, 1, 2, 3, 7, 11, 10, 9, 8, 4, 0};
        std::fill(map.begin(), map.end(), 1);
        for (uint32_t k = 0; k < units0; ++k)
            map[order[k]] = 0;
        break;
    }
    case 4:
        for (uint32_t i = 0; i < kMbs; ++i)
            map[i] = i < upperLeft ? dir : 1 - dir;
        break;
    case 5: {
        uint32_t k = 0;
        for (uint32_t x = 0; x < kW; ++x)
            for (uint32_t y = 0; y < kH; ++y)
                map[y * kW + x] = k++ < upperLeft ? dir : 1 - dir;
        break;
    }
    case 6:
        map = p.sliceGroupIds;
        break;
    }
    return map;
}

TEST(H264DecStream, SliceGroupsOfEveryMapType)
{
    struct Case {
        const char* name;
        PpsSpec pps;
        uint32_t cycle;
    };
    std::vector<Case> cases;
    auto add = [&](const char* name, int groups, int type, uint32_t cycle, auto&& tweak) {
        Case c{name, {}, cycle};
        c.pps.numSliceGroups = groups;
        c.pps.mapType = type;
        tweak(c.pps);
        cases.push_back(c);
    };
    add("interleaved", 3, 0, 0, [](PpsSpec& p) { p.runLengths = {2, 3, 1}; });
    add("dispersed", 4, 1, 0, [](PpsSpec&) {});
    add("foreground", 3, 2, 0, [](PpsSpec& p) {
        p.topLeft = {5, 0};
        p.bottomRight = {6, 9};
    });
    add("box-out", 2, 3, 5, [](PpsSpec& p) { p.changeRate = 1; });
    add("raster", 2, 4, 2, [](PpsSpec& p) { p.changeRate = 3; });
    add("raster reversed", 2, 4, 2, [](PpsSpec& p) {
        p.changeRate = 3;
        p.changeDirection = true;
    });
    add("wipe", 2, 5, 4, [](PpsSpec& p) { p.changeRate = 1; });
    add("explicit", 8, 6, 0, [](PpsSpec& p) { p.sliceGroupIds = {7, 0, 3, 3, 1, 2, 5, 6, 4, 0, 7, 1}; });

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SpsSpec sps;
        const Picture pic = paintedPicture(3);
        Bytes all = headers(sps, c.pps);
        const std::vector<uint32_t> map = groupMap(c.pps, c.cycle);
        // One slice per group, groups in descending order.
        for (int g = c.pps.numSliceGroups - 1; g >= 0; --g) {
            std::vector<uint32_t> mbs;
            for (uint32_t i = 0; i < kMbs; ++i)
                if (map[i] == uint32_t(g))
                    mbs.push_back(i);
            if (mbs.empty())
                continue;
            SliceSpec s;
            s.firstMb = mbs[0];
            s.changeCycle = c.cycle;
            append(all, pcmSlice(s, sps, c.pps, pic, mbs));
        }
        const DecodedStream d = decodeStream(all, true);
        ASSERT_EQ(d.frames.size(), 1u);
        EXPECT_EQ(d.concealed[0], 0u);
        EXPECT_TRUE(d.frames[0] == pic.samples);
    }
}

// ---------------------------------------------------------------- slice order and redundancy

TEST(H264DecStream, SlicesInAnyOrder)
{
    SpsSpec sps;
    PpsSpec pps;
    const Picture pic = paintedPicture(5);
    Bytes all = headers(sps, pps);
    for (uint32_t first : {8u, 0u, 4u}) {
        SliceSpec s;
        s.firstMb = first;
        append(all, pcmSlice(s, sps, pps, pic, range(first, first + 4)));
    }
    const DecodedStream d = decodeStream(all, true);
    ASSERT_EQ(d.frames.size(), 1u);
    EXPECT_TRUE(d.frames[0] == pic.samples);
}

TEST(H264DecStream, RedundantSliceFillsOnlyWhatThePrimaryMissed)
{
    SpsSpec sps;
    PpsSpec pps;
    pps.redundantPicCnt = true;
    const Picture primary = paintedPicture(7);
    const Picture redundant = paintedPicture(9);
    Bytes all = headers(sps, pps);
    SliceSpec s;
    append(all, pcmSlice(s, sps, pps, primary, range(0, 6)));
    s.redundantPicCnt = 1;
    append(all, pcmSlice(s, sps, pps, redundant, range(0, kMbs)));
    const DecodedStream d = decodeStream(all, true);
    ASSERT_EQ(d.frames.size(), 1u);
    Picture want = primary;
    for (int mb = 6; mb < kMbs; ++mb)
        want.paintMacroblock(mb, 9);
    EXPECT_TRUE(d.frames[0] == want.samples);
    EXPECT_EQ(d.concealed[0], 0u);

    // A second primary copy of a macroblock fails its slice.
    Bytes twice = headers(sps, pps);
    s.redundantPicCnt = 0;
    append(twice, pcmSlice(s, sps, pps, primary, range(0, 6)));
    append(twice, pcmSlice(s, sps, pps, redundant, range(0, kMbs)));
    append(twice, nalUnit(0, 11, {}));  // end of stream finishes the picture
    const DecodedStream t = decodeStream(twice, true);
    ASSERT_EQ(t.frames.size(), 1u);
    EXPECT_EQ(t.concealed[0], uint32_t(kMbs - 6));
}

// ---------------------------------------------------------------- picture order

// Distinct I_PCM pictures; returns the seeds in output order.
std::vector<int> outputOrder(const SpsSpec& sps, const std::vector<SliceSpec>& slices, bool noReorder)
{
    PpsSpec pps;
    Bytes all = headers(sps, pps);
    std::map<std::vector<uint8_t>, int> seedOf;
    int seed = 10;
    for (const SliceSpec& s : slices) {
        const Picture pic = paintedPicture(seed);
        seedOf[pic.samples] = seed++;
        append(all, pcmSlice(s, sps, pps, pic, range(0, kMbs)));
    }
    std::vector<int> order;
    for (const Bytes& f : decodeStream(all, noReorder).frames)
        order.push_back(seedOf.count(f) ? seedOf[f] : -1);
    return order;
}

TEST(H264DecStream, PictureOrderCountsDecideTheOutputOrder)
{
    // Type 0: IDR (0), I ref (lsb 8), I non-ref (lsb 4), I ref (lsb 12).
    SpsSpec sps0;
    sps0.pocType = 0;
    std::vector<SliceSpec> s0 = {SliceSpec{}, iSlice(1), iSlice(2, 0), iSlice(2)};
    s0[1].pocLsb = 8;
    s0[2].pocLsb = 4;
    s0[3].pocLsb = 12;
    EXPECT_EQ(outputOrder(sps0, s0, false), (std::vector<int>{10, 12, 11, 13}));
    EXPECT_EQ(outputOrder(sps0, s0, true), (std::vector<int>{10, 11, 12, 13}));

    // Type 0 with the lsb wrapping (MaxPicOrderCntLsb 64): 60 then 4 follows.
    std::vector<SliceSpec> wrap = {SliceSpec{}, iSlice(1), iSlice(2), iSlice(3)};
    wrap[1].pocLsb = 30;
    wrap[2].pocLsb = 60;
    wrap[3].pocLsb = 4;
    EXPECT_EQ(outputOrder(sps0, wrap, false), (std::vector<int>{10, 11, 12, 13}));

    // Type 1: offsets per reference frame; a non-reference picture gets
    // offset_for_non_ref_pic and lands before the reference decoded ahead of it.
    SpsSpec sps1;
    sps1.pocType = 1;
    sps1.offsetsForRefFrame = {4};
    sps1.offsetForNonRefPic = -2;
    std::vector<SliceSpec> s1 = {SliceSpec{}, iSlice(1), iSlice(2, 0), iSlice(2)};
    EXPECT_EQ(outputOrder(sps1, s1, false), (std::vector<int>{10, 12, 11, 13}));

    // Type 2 is output order by definition: no reordering delay.
    SpsSpec sps2;
    std::vector<SliceSpec> s2 = {SliceSpec{}, iSlice(1), iSlice(2, 0), iSlice(2)};
    EXPECT_EQ(outputOrder(sps2, s2, false), (std::vector<int>{10, 11, 12, 13}));
}

// ---------------------------------------------------------------- references

struct RefStream {
    SpsSpec sps;
    PpsSpec pps;
    Bytes all;
    int seed = 20;
    std::vector<Bytes> expected;

    RefStream()
    {
        sps.pocType = 0;
        sps.numRefFrames = 4;
        pps.numRefIdxActive = 4;
        all = headers(sps, pps);
    }
    // Every picture gets its own pic_order_cnt_lsb, so that consecutive
    // non-reference pictures stay apart.
    SliceSpec numbered(SliceSpec s)
    {
        s.pocLsb = s.idr ? 0 : uint32_t(2 * expected.size()) % 64;
        return s;
    }
    // End of stream: finishes the last picture even when it is incomplete.
    Bytes stream() const
    {
        Bytes b = all;
        append(b, nalUnit(0, 11, {}));
        return b;
    }
    void intra(SliceSpec s)
    {
        s = numbered(s);
        const Picture pic = paintedPicture(seed++);
        append(all, pcmSlice(s, sps, pps, pic, range(0, kMbs)));
        expected.push_back(pic.samples);
    }
    void copy(SliceSpec s, uint32_t refIdx, int expectSeedOrMinus1)
    {
        s = numbered(s);
        append(all, copySlice(s, sps, pps, range(0, kMbs), refIdx));
        expected.push_back(expectSeedOrMinus1 >= 0 ? paintedPicture(expectSeedOrMinus1).samples : Bytes{});
    }
};

TEST(H264DecStream, LongTermReferencesAndMarkingOperations)
{
    RefStream r;
    SliceSpec idr;
    idr.longTermReference = true;  // long-term index 0
    r.intra(idr);                  // seed 20, frame 0
    r.intra(iSlice(1));            // seed 21, short-term
    r.copy(pSlice(2, 0), 0, 21);   // list: 21 (short), 20 (long)
    r.copy(pSlice(2, 0), 1, 20);
    SliceSpec lt = pSlice(2, 0);
    lt.reorder = {{2, 0}};         // long_term_pic_num 0 first
    r.copy(lt, 0, 20);
    SliceSpec toLong = iSlice(2);  // seed 22; turns 21 (picNum 1) into long-term 1
    toLong.marking = {{4, 3}, {3, 0, 1}};
    r.intra(toLong);
    SliceSpec byLt = pSlice(3, 0);
    byLt.reorder = {{2, 1}};
    r.copy(byLt, 0, 21);
    SliceSpec drop = iSlice(3);    // seed 23; unmarks long-term 0
    drop.marking = {{2, 0}};
    r.intra(drop);
    SliceSpec gone = pSlice(4, 0);
    gone.reorder = {{2, 0}};       // no such picture: the slice fails
    r.copy(gone, 0, -1);
    SliceSpec current = iSlice(4);  // seed 24 becomes long-term 2 itself
    current.marking = {{4, 3}, {6, 0, 2}};
    r.intra(current);
    SliceSpec byCurrent = pSlice(5, 0);
    byCurrent.reorder = {{2, 2}};
    r.copy(byCurrent, 0, 24);
    SliceSpec reset = iSlice(5);   // seed 25; operation 5 empties the references
    reset.marking = {{5}};
    r.intra(reset);
    r.copy(pSlice(1, 0), 1, -1);   // only one reference left: index 1 fails
    r.copy(pSlice(1, 0), 0, 25);

    const DecodedStream d = decodeStream(r.stream(), true);
    ASSERT_EQ(d.frames.size(), r.expected.size());
    for (size_t i = 0; i < d.frames.size(); ++i) {
        SCOPED_TRACE(i);
        if (r.expected[i].empty()) {
            EXPECT_EQ(d.concealed[i], uint32_t(kMbs));
        } else {
            EXPECT_EQ(d.concealed[i], 0u);
            EXPECT_TRUE(d.frames[i] == r.expected[i]);
        }
    }
}

TEST(H264DecStream, SlidingWindowWithOneReference)
{
    RefStream r;
    r.sps.numRefFrames = 1;
    r.pps.numRefIdxActive = 1;
    r.all = headers(r.sps, r.pps);
    r.intra(SliceSpec{});          // 20
    r.intra(iSlice(1));            // 21 replaces 20
    r.copy(pSlice(2), 0, 21);      // 21 again (a reference: replaces 21 with itself)
    SliceSpec old = pSlice(3);
    old.reorder = {{0, 2}};        // picNum 0 (frame 0): gone
    r.copy(old, 0, -1);
    const DecodedStream d = decodeStream(r.stream(), true);
    ASSERT_EQ(d.frames.size(), 4u);
    EXPECT_TRUE(d.frames[2] == r.expected[2]);
    EXPECT_EQ(d.concealed[2], 0u);
    EXPECT_EQ(d.concealed[3], uint32_t(kMbs));
    // A failed P picture is replaced by its first usable reference.
    EXPECT_TRUE(d.frames[3] == r.expected[2]);
}

TEST(H264DecStream, FrameNumGaps)
{
    RefStream r;
    r.sps.gaps = true;
    r.sps.numRefFrames = 5;  // the made-up frames must not push the IDR picture out
    r.all = headers(r.sps, r.pps);
    r.intra(SliceSpec{});          // 20, frame 0
    r.copy(pSlice(4), 0, -1);      // frames 1-3 are made up; index 0 is frame 3
    SliceSpec real = pSlice(5);
    real.reorder = {{0, 4}};       // picNum 0: the IDR picture
    r.copy(real, 0, 20);
    const DecodedStream d = decodeStream(r.stream(), true);
    ASSERT_EQ(d.frames.size(), 3u);
    EXPECT_EQ(d.concealed[1], uint32_t(kMbs));
    EXPECT_EQ(d.concealed[2], 0u);
    EXPECT_TRUE(d.frames[2] == r.expected[0]);
}

TEST(H264DecStream, FailedIntraSliceKeepsWhatPrecedesTheLastRowsDecoded)
{
    // 22 macroblocks wide: an I slice that breaks inside macroblock 49 keeps
    // 0-25 and withdraws 26-48 (the 22 before the last one decoded, and it).
    SpsSpec sps;
    sps.widthMbs = 22;
    PpsSpec pps;
    const Picture pic = paintedPicture(6, 22, 3);
    Bytes all = headers(sps, pps);
    Bytes slice = pcmSlice(SliceSpec{}, sps, pps, pic, range(0, 66));
    // Cut inside macroblock 49: each I_PCM macroblock is 385 bytes here.
    slice.resize(slice.size() - 16 * 385 - 200);
    append(all, slice);
    append(all, nalUnit(0, 11, {}));
    const DecodedStream d = decodeStream(all, true);
    ASSERT_EQ(d.frames.size(), 1u);
    EXPECT_EQ(d.concealed[0], 66u - 26u);
}

TEST(H264DecStream, SkipRunCoveringThePicture)
{
    SpsSpec sps;
    PpsSpec pps;
    const Picture pic = paintedPicture(8);
    Bytes all = headers(sps, pps);
    append(all, pcmSlice(SliceSpec{}, sps, pps, pic, range(0, kMbs)));
    BitWriter w;
    writeSliceHeader(w, pSlice(1), sps, pps);
    w.ue(kMbs);  // mb_skip_run: every macroblock, no macroblock layer
    w.trailing();
    append(all, nalUnit(3, 1, w.bytes()));
    const DecodedStream d = decodeStream(all, true);
    ASSERT_EQ(d.frames.size(), 2u);
    EXPECT_EQ(d.concealed[1], 0u);
    EXPECT_TRUE(d.frames[1] == pic.samples);
}

TEST(H264DecStream, Intra4x4ModesNeedTheirNeighbours)
{
    // A P picture: four skipped macroblocks, then an Intra 4x4 macroblock at
    // the start of the second row whose first block predicts vertically from
    // the skipped one above it, then skips to the end.
    for (const bool constrained : {false, true}) {
        SCOPED_TRACE(constrained);
        SpsSpec sps;
        PpsSpec pps;
        pps.constrainedIntra = constrained;
        Bytes all = headers(sps, pps);
        append(all, pcmSlice(SliceSpec{}, sps, pps, paintedPicture(3), range(0, kMbs)));
        BitWriter w;
        writeSliceHeader(w, pSlice(1), sps, pps);
        w.ue(4);
        w.ue(5);  // I_NxN in a P slice
        w.u(1, 0);
        w.u(3, 0);  // block 0: mode 0 (vertical), the predicted mode being DC
        for (int blk = 1; blk < 16; ++blk)
            w.u(1, 1);  // the predicted mode
        w.ue(0);      // chroma DC
        w.ue(3);      // coded_block_pattern 0
        w.ue(7);
        w.trailing();
        append(all, nalUnit(3, 1, w.bytes()));
        append(all, nalUnit(0, 11, {}));
        const DecodedStream d = decodeStream(all, true);
        ASSERT_EQ(d.frames.size(), 2u);
        // With constrained intra prediction the inter macroblock above is
        // missing, mode 0 is refused and the whole P slice is concealed.
        EXPECT_EQ(d.concealed[1], constrained ? uint32_t(kMbs) : 0u);
    }

    // In the top row of a picture mode 0 has nothing above it.
    SpsSpec sps;
    PpsSpec pps;
    Bytes all = headers(sps, pps);
    BitWriter w;
    writeSliceHeader(w, SliceSpec{}, sps, pps);
    for (int mb = 0; mb < kMbs; ++mb) {
        w.ue(0);  // I_NxN
        for (int blk = 0; blk < 16; ++blk) {
            w.u(1, 0);
            w.u(3, 0);  // mode 0 where DC is predicted: 0 for every block
        }
        w.ue(0);
        w.ue(3);
    }
    w.trailing();
    append(all, nalUnit(3, 5, w.bytes()));
    append(all, nalUnit(0, 11, {}));
    const DecodedStream d = decodeStream(all, true);
    ASSERT_EQ(d.frames.size(), 1u);
    EXPECT_EQ(d.concealed[0], uint32_t(kMbs));
}

// ---------------------------------------------------------------- refusals and hostile values

TEST(H264DecStream, RefusedFeaturesEndWithoutPictures)
{
    struct Case {
        const char* name;
        SpsSpec sps;
        PpsSpec pps;
        int sliceType;
        int nalType;
        int32_t lastStatus;  // a refused parameter set leaves the slice without any: -2
    };
    std::vector<Case> cases;
    cases.push_back({"cabac", {}, {}, 7, 5, kH264DecStrmError});
    cases.back().pps.cabac = true;
    cases.push_back({"weighted prediction", {}, {}, 7, 5, kH264DecStrmError});
    cases.back().pps.weighted = true;
    cases.push_back({"interlace", {}, {}, 7, 5, kH264DecStrmError});
    cases.back().sps.frameMbsOnly = false;
    cases.push_back({"high profile", {}, {}, 7, 5, kH264DecStrmError});
    cases.back().sps.profile = 100;
    cases.push_back({"b slice", {}, {}, 6, 5, kH264DecRdy});
    cases.push_back({"p slice in an idr", {}, {}, 5, 5, kH264DecRdy});
    cases.push_back({"data partition", {}, {}, 7, 2, kH264DecRdy});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes all = headers(c.sps, c.pps);
        SliceSpec s;
        s.sliceType = c.sliceType;
        const Picture pic = paintedPicture(1);
        Bytes slice = c.sliceType == 7 ? pcmSlice(s, c.sps, c.pps, pic, range(0, kMbs))
                                       : copySlice(s, c.sps, c.pps, range(0, kMbs), 0);
        slice[4] = uint8_t((slice[4] & 0xE0) | c.nalType);
        append(all, slice);
        const DecodedStream d = decodeStream(all);
        EXPECT_TRUE(d.frames.empty());
        ASSERT_FALSE(d.statuses.empty());
        EXPECT_EQ(d.statuses.back(), c.lastStatus);
    }
}

TEST(H264DecStream, HostileSizesAreRefusedBeforeAnyArithmetic)
{
    struct Case {
        const char* name;
        uint32_t widthMbs, heightMbs;
        uint32_t cropLeft, cropRight, cropTop, cropBottom;
    };
    const Case cases[] = {
        {"width wraps to zero", 0, 3, 0, 0, 0, 0},
        {"height wraps to zero", 4, 0, 0, 0, 0, 0},
        {"wider than level 5.1 allows", 544, 1, 0, 0, 0, 0},
        {"larger frame than level 5.1", 300, 300, 0, 0, 0, 0},
        {"crop wider than the picture", 4, 3, 20, 20, 0, 0},
        {"crop offsets that would wrap", 4, 3, 1, 0xFFFFFFF0u, 0, 0},
        {"crop taller than the picture", 4, 3, 0, 0, 12, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SpsSpec sps;
        sps.widthMbs = c.widthMbs;
        sps.heightMbs = c.heightMbs;
        sps.crop = c.cropLeft || c.cropRight || c.cropTop || c.cropBottom;
        sps.cropLeft = c.cropLeft;
        sps.cropRight = c.cropRight;
        sps.cropTop = c.cropTop;
        sps.cropBottom = c.cropBottom;
        PpsSpec pps;
        Bytes all = headers(sps, pps);
        SpsSpec small;
        append(all, pcmSlice(SliceSpec{}, small, pps, paintedPicture(1), range(0, kMbs)));
        const DecodedStream d = decodeStream(all);
        EXPECT_TRUE(d.frames.empty());
    }
}

// ---------------------------------------------------------------- concealment

TEST(H264DecStream, LostMacroblocksAreConcealed)
{
    SpsSpec sps;
    PpsSpec pps;
    const Picture pic = paintedPicture(2);
    // Only the upper two rows of an intra picture arrive; the next picture
    // finishes it with the lower row concealed from what was decoded.
    Bytes all = headers(sps, pps);
    append(all, pcmSlice(SliceSpec{}, sps, pps, pic, range(0, 8)));
    SliceSpec next;
    next.idrPicId = 1;
    append(all, pcmSlice(next, sps, pps, pic, range(0, kMbs)));
    DecodedStream d = decodeStream(all, true);
    ASSERT_EQ(d.frames.size(), 2u);
    EXPECT_EQ(d.concealed[0], 4u);
    // The decoded rows are kept (the row next to the concealed one is
    // deblocked, the first is not touched).
    EXPECT_TRUE(std::equal(d.frames[0].begin(), d.frames[0].begin() + 64 * 12,
                           pic.samples.begin()));
    EXPECT_EQ(d.concealed[1], 0u);

    // A picture of which nothing arrived but a slice that fails: an intra
    // picture without a reference becomes mid-grey.
    Bytes grey = headers(sps, pps);
    Bytes broken = pcmSlice(SliceSpec{}, sps, pps, pic, range(0, kMbs));
    broken.resize(broken.size() / 2);
    append(grey, broken);
    append(grey, pcmSlice(next, sps, pps, pic, range(0, kMbs)));
    d = decodeStream(grey, true);
    ASSERT_EQ(d.frames.size(), 2u);
    EXPECT_EQ(d.concealed[0], uint32_t(kMbs));
    EXPECT_TRUE(std::all_of(d.frames[0].begin(), d.frames[0].end(), [](uint8_t v) { return v == 128; }));

    // With reference-copy concealment the lost intra picture copies the last reference.
    Bytes copied = headers(sps, pps);
    append(copied, pcmSlice(SliceSpec{}, sps, pps, pic, range(0, kMbs)));
    SliceSpec lostIntra = iSlice(1);
    Bytes lost = pcmSlice(lostIntra, sps, pps, paintedPicture(4), range(0, kMbs));
    lost.resize(lost.size() / 2);
    append(copied, lost);
    append(copied, pcmSlice(iSlice(2), sps, pps, pic, range(0, kMbs)));
    d = decodeStream(copied, true, -1, 1);
    ASSERT_EQ(d.frames.size(), 3u);
    EXPECT_EQ(d.concealed[1], uint32_t(kMbs));
    EXPECT_TRUE(d.frames[1] == pic.samples);
}

// A P slice of motionless copies of macroblocks firstMb .. end - 1, each
// with a +1 level in the four 4x4 blocks of its lower left 8x8 (so that the
// edges there are filtered). Macroblock `broken` has an mb_type out of range:
// the slice fails there.
Bytes codedCopySlice(SliceSpec s, const SpsSpec& sps, const PpsSpec& pps, uint32_t firstMb,
                     uint32_t end, uint32_t broken = UINT32_MAX)
{
    s.firstMb = firstMb;
    BitWriter w;
    writeSliceHeader(w, s, sps, pps);
    for (uint32_t mb = firstMb; mb < end; ++mb) {
        w.ue(0);                     // mb_skip_run
        w.ue(mb == broken ? 99 : 0);  // P_L0_16x16, or nothing valid
        w.se(0);
        w.se(0);
        w.ue(4);  // coded_block_pattern 4: the lower left 8x8
        w.se(0);  // mb_qp_delta
        for (int blk = 0; blk < 4; ++blk)
            w.u(4, 0b0101);  // one trailing +1 (nC below 2), total_zeros 0
    }
    w.trailing();
    return nalUnit(s.refIdc, 1, w.bytes());
}

TEST(H264DecStream, FailedPSliceIsConcealedAndDeblockedAsIfItFailedAtOnce)
{
    // Rows of a large picture are deblocked while a slice is decoded; a P
    // slice failing rows later must leave the same picture as one failing at
    // its first macroblock.
    SpsSpec sps;
    sps.level = 40;
    sps.widthMbs = 64;
    sps.heightMbs = 33;
    const uint32_t w = sps.widthMbs, mbs = w * sps.heightMbs;
    PpsSpec pps;
    SliceSpec intra;
    intra.disableDeblocking = 0;
    SliceSpec inter = pSlice(1);
    inter.disableDeblocking = 0;
    // A gentle slope, for the filters to work on.
    Picture pic(int(w), int(sps.heightMbs));
    const int width = 16 * int(w), height = 16 * int(sps.heightMbs);
    for (int i = 0; i < width * height; ++i)
        pic.samples[size_t(i)] = uint8_t(60 + (i % width + i / width) / 16);
    std::fill(pic.samples.begin() + width * height, pic.samples.end(), uint8_t(128));
    struct Case {
        const char* name;
        uint32_t firstMb, end;  // of the failing slice; good slices before and after
        uint32_t brokenLate;
    };
    const Case cases[] = {
        {"from the first macroblock, rows deblocked before it fails", 0, 5 * w, 4 * w - 2},
        {"from a row's start", 2 * w, 6 * w, 5 * w + 1},
        {"from mid-row", 2 * w + 3, mbs, 6 * w - 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto decoded = [&](uint32_t broken) {
            Bytes all = headers(sps, pps);
            append(all, pcmSlice(intra, sps, pps, pic, range(0, mbs)));
            if (c.firstMb > 0)
                append(all, codedCopySlice(inter, sps, pps, 0, c.firstMb));
            append(all, codedCopySlice(inter, sps, pps, c.firstMb, c.end, broken));
            if (c.end < mbs)
                append(all, codedCopySlice(inter, sps, pps, c.end, mbs));
            append(all, nalUnit(0, 11, {}));  // end of stream finishes the picture
            return decodeStream(all, true);
        };
        const DecodedStream late = decoded(c.brokenLate), early = decoded(c.firstMb);
        ASSERT_EQ(late.frames.size(), 2u);
        ASSERT_EQ(early.frames.size(), 2u);
        EXPECT_EQ(late.concealed[1], c.end - c.firstMb);
        EXPECT_TRUE(late.frames[1] == early.frames[1]);
    }
}

}  // namespace
}  // namespace h264test
