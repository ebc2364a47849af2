// The decoder's entries: argument checks, the status flow of one stream,
// parameter-set handling, picture information and memory through the host.
#include "H264DecTestSupport.h"

#include "voip/h264/H264Dec.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>

// The test program's own host functions, so that allocations can be counted
// and made to fail; they replace the library's weak ones.
namespace {
// A positive value is the number of allocations that still succeed; 0 makes the next one fail.
std::atomic<int> gAllocationsLeft{-1};  // -1: unlimited
// Blocks handed out and not yet given back; equal counts before and after a step mean that nothing
// leaked.
std::atomic<int> gLiveBlocks{0};
}  // namespace

void* H264DecHostMalloc(uint32_t size)
{
    // 0 is handled before the decrement, so a used-up budget stays at 0 and can't slip to -1,
    // which would mean unlimited. A budget of 1 gives one block and then fails until it is reset.
    if (gAllocationsLeft == 0)
        return nullptr;
    if (gAllocationsLeft > 0)
        --gAllocationsLeft;
    ++gLiveBlocks;
    return std::malloc(size);
}

void H264DecHostFree(void* ptr)
{
    // Freeing null must not lower the count, as no block was ever counted for it.
    if (ptr) {
        --gLiveBlocks;
        std::free(ptr);
    }
}

namespace h264test {
namespace {

// The parts of a small stream: a picture of 4 by 3 macroblocks, 64x48 pixels, with its parameter
// sets. The units are written anew on each call, so a test can change sps or pps first.
struct Stream {
    SpsSpec sps;
    PpsSpec pps;
    Picture picture{4, 3};

    Stream()
    {
        for (int mb = 0; mb < 12; ++mb)
            picture.paintMacroblock(mb, 1);
    }
    Bytes headers() const
    {
        Bytes b = writeSps(sps);
        append(b, writePps(pps));
        return b;
    }
    Bytes idr(uint32_t idrPicId = 0) const
    {
        // Two IDR pictures in a row need different ids, or the second counts as more slices of the
        // first.
        SliceSpec s;
        s.idrPicId = idrPicId;
        return pcmSlice(s, sps, pps, picture, range(0, 12));
    }
};

// Owns one decoder instance and releases it at the end of scope. With noReorder set, pictures come
// out as soon as they are decoded.
class Decoder {
public:
    explicit Decoder(uint32_t noReorder = 0) { EXPECT_EQ(H264DecInit(&_dec, noReorder, 0), 0); }
    ~Decoder() { H264DecRelease(_dec); }
    H264DecInstance* get() { return _dec; }

    // One call; `consumed` gets the bytes the decoder moved past.
    int32_t decode(const Bytes& b, size_t offset, size_t& consumed)
    {
        H264DecInput in;
        in.stream = b.data() + offset;
        in.length = uint32_t(b.size() - offset);
        const uint8_t* next = nullptr;
        const int32_t status = H264DecDecode(_dec, &in, &next);
        // A call that leaves the pointer null counts as having moved 0 bytes, so a loop over a
        // stream can stand still and may need its own limit.
        consumed = next ? size_t(next - in.stream) : 0;
        return status;
    }
    // Fetches until nothing is left. With flush 0 only pictures whose turn has come are returned;
    // with 1 those held back for reordering come too.
    int pictures(uint32_t flush)
    {
        int n = 0;
        H264DecPicture p;
        while (H264DecNextPicture(_dec, &p, flush) == kH264DecPicRdy)
            ++n;
        return n;
    }

private:
    H264DecInstance* _dec = nullptr;
};

TEST(H264DecApi, ArgumentsAndVersion)
{
    EXPECT_EQ(H264DecInit(nullptr, 0, 0), kH264DecParamError);
    H264DecRelease(nullptr);
    const H264DecApiVersion v = H264DecGetAPIVersion();
    EXPECT_EQ(v.major, 2u);
    EXPECT_EQ(v.minor, 3u);

    Decoder d;
    const uint8_t byte = 0;
    // Starts at a real address, so the null check after the call with length 0 proves that the
    // decoder resets the pointer even when it refuses the input.
    const uint8_t* next = &byte;
    H264DecInput in;
    in.stream = &byte;
    in.length = 1;
    EXPECT_EQ(H264DecDecode(d.get(), nullptr, &next), kH264DecParamError);
    EXPECT_EQ(H264DecDecode(d.get(), &in, nullptr), kH264DecParamError);
    EXPECT_EQ(H264DecDecode(nullptr, &in, &next), kH264DecNotInitialized);
    in.length = 0;
    EXPECT_EQ(H264DecDecode(d.get(), &in, &next), kH264DecParamError);
    EXPECT_EQ(next, nullptr);
    in.stream = nullptr;
    in.length = 1;
    EXPECT_EQ(H264DecDecode(d.get(), &in, &next), kH264DecParamError);

    H264DecPicture pic;
    H264DecInfo info;
    EXPECT_EQ(H264DecNextPicture(nullptr, &pic, 0), kH264DecParamError);
    EXPECT_EQ(H264DecNextPicture(d.get(), nullptr, 0), kH264DecParamError);
    // An empty decoder answers 0, not an error, even when flushing.
    EXPECT_EQ(H264DecNextPicture(d.get(), &pic, 1), 0);
    EXPECT_EQ(H264DecGetInfo(d.get(), nullptr), kH264DecParamError);
    EXPECT_EQ(H264DecGetInfo(d.get(), &info), kH264DecHdrsNotRdy);
}

TEST(H264DecApi, HeadersThenSliceThenPicture)
{
    const Stream s;
    Bytes all = s.headers();
    const size_t sliceAt = all.size();
    append(all, s.idr());

    Decoder d;
    size_t consumed = 0;
    EXPECT_EQ(d.decode(all, 0, consumed), kH264DecHdrsRdy);
    EXPECT_EQ(consumed, sliceAt);  // the parameter sets, not the slice
    H264DecInfo info;
    ASSERT_EQ(H264DecGetInfo(d.get(), &info), 0);
    EXPECT_EQ(info.width, 64u);
    EXPECT_EQ(info.height, 48u);
    EXPECT_EQ(info.profile, 66u);

    size_t consumed2 = 0;
    EXPECT_EQ(d.decode(all, sliceAt, consumed2), kH264DecPicRdy);
    EXPECT_EQ(sliceAt + consumed2, all.size());
    H264DecPicture pic;
    ASSERT_EQ(H264DecNextPicture(d.get(), &pic, 1), kH264DecPicRdy);
    EXPECT_EQ(pic.isIdrPicture, 1u);
    EXPECT_EQ(pic.concealedMbs, 0u);
    // The slice carries raw PCM samples, so the output must equal the source picture exactly, with
    // no tolerance.
    EXPECT_TRUE(Bytes(pic.picture, pic.picture + s.picture.samples.size()) == s.picture.samples);
    EXPECT_EQ(H264DecNextPicture(d.get(), &pic, 1), 0);
}

TEST(H264DecApi, SliceWithoutParameterSetsIsAStreamError)
{
    const Stream s;
    Decoder d;
    size_t consumed = 0;
    EXPECT_EQ(d.decode(s.idr(), 0, consumed), kH264DecStrmError);
    EXPECT_EQ(d.pictures(1), 0);
}

TEST(H264DecApi, RepeatedSliceOfACompletePictureIsIgnored)
{
    const Stream s;
    Bytes all = s.headers();
    append(all, s.idr());
    Decoder d(1);
    // A separate decoder first confirms that the stream holds exactly one picture.
    const DecodedStream first = decodeStream(all, true);
    ASSERT_EQ(first.frames.size(), 1u);

    size_t consumed = 0;
    ASSERT_EQ(d.decode(all, 0, consumed), kH264DecHdrsRdy);
    size_t at = consumed;
    ASSERT_EQ(d.decode(all, at, consumed), kH264DecPicRdy);
    EXPECT_EQ(d.pictures(0), 1);
    EXPECT_EQ(d.decode(s.idr(), 0, consumed), kH264DecRdy);  // same picture: ignored
    EXPECT_EQ(d.pictures(1), 0);
}

TEST(H264DecApi, IgnoredUnitsAndBareNalUnits)
{
    const Stream s;
    // These units come ahead of any parameter sets, so they must be passed over without ending the
    // stream in an error.
    Bytes all = nalUnit(0, 20, {0x11, 0x22, 0x80});  // extension type: ignored
    append(all, nalUnit(0, 13, {0x80}));
    append(all, s.headers());
    append(all, nalUnit(0, 6, {0x05, 0x01, 0x00, 0x80}));  // SEI
    append(all, s.idr());
    EXPECT_EQ(decodeStream(all).frames.size(), 1u);

    // Without start codes, one unit per call (how the call adapter feeds it).
    Decoder d(1);
    int pictures = 0;
    for (const Bytes& unit : {writeSps(s.sps), writePps(s.pps), s.idr()}) {
        // Cuts off the 4-byte start code, so the buffer begins with the NAL header.
        const Bytes bare(unit.begin() + 4, unit.end());
        size_t consumed = 0;
        int32_t status = d.decode(bare, 0, consumed);
        // The headers-ready answer can come before the unit has been used, as with the slice in
        // the test above, so the same unit is given again.
        if (status == kH264DecHdrsRdy)
            status = d.decode(bare, 0, consumed);
        EXPECT_EQ(consumed, bare.size());
        pictures += d.pictures(0);
    }
    EXPECT_EQ(pictures, 1);
}

TEST(H264DecApi, FlushReturnsEveryHeldPictureThenNothing)
{
    Stream s;
    // With type 0 the output order is sent in the stream, so the decoder can't assume that
    // decoding order is output order and has to hold pictures back.
    s.sps.pocType = 0;
    Bytes all = s.headers();
    append(all, s.idr());
    for (uint32_t n = 1; n <= 3; ++n) {
        SliceSpec p;
        p.idr = false;
        // Type 5 is a P slice in a picture made of P slices only. The order counts run 2, 4, 6
        // after the IDR picture's 0.
        p.sliceType = 5;
        p.frameNum = n;
        p.pocLsb = 2 * n;
        append(all, copySlice(p, s.sps, s.pps, range(0, 12), 0));
    }
    Decoder d;
    size_t at = 0, consumed = 0;
    int fetched = 0;
    while (at < all.size()) {
        const int32_t status = d.decode(all, at, consumed);
        at += consumed;
        if (status == kH264DecPicRdy || status == kH264DecPicRdyBuffNotEmpty)
            fetched += d.pictures(0);
    }
    EXPECT_EQ(fetched, 0);  // level 3.0 keeps 16 pictures for reordering
    H264DecPicture p;
    // One IDR and three P pictures were held; the fifth request finds nothing.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(H264DecNextPicture(d.get(), &p, 1), kH264DecPicRdy) << i;
    EXPECT_EQ(H264DecNextPicture(d.get(), &p, 1), 0);
}

TEST(H264DecApi, SequenceParameterSetRepeatsAndChanges)
{
    Stream s;
    Bytes all = s.headers();
    append(all, s.idr(0));
    append(all, writeSps(s.sps));  // the same again: nothing changes
    SliceSpec p;
    p.idr = false;
    p.sliceType = 5;
    p.frameNum = 1;
    append(all, copySlice(p, s.sps, s.pps, range(0, 12), 0));
    DecodedStream d = decodeStream(all, true);
    ASSERT_EQ(d.frames.size(), 2u);
    // The P picture copies from the IDR before it. No concealed macroblocks means that the
    // repeated set left that reference in place.
    EXPECT_EQ(d.concealed[1], 0u);

    // A different set under the active id invalidates the pair: the P slice
    // that follows has no active sequence and is lost; the next IDR decodes.
    Stream other = s;
    other.sps.numRefFrames = 2;
    all = s.headers();
    append(all, s.idr(0));
    append(all, writeSps(other.sps));
    append(all, copySlice(p, other.sps, other.pps, range(0, 12), 0));
    // The id differs from the first IDR's 0, so this is a new picture. The two frames counted are
    // the two IDR pictures.
    append(all, other.idr(1));
    d = decodeStream(all, true);
    EXPECT_EQ(d.frames.size(), 2u);
}

TEST(H264DecApi, InformationRecord)
{
    struct Case {
        const char* name;
        SpsSpec sps;
        H264DecInfo want;
    };
    std::vector<Case> cases;
    {
        Case c{"plain", {}, {}};
        c.want.width = 64;
        c.want.height = 48;
        c.want.profile = 66;
        cases.push_back(c);
    }
    {
        Case c{"crop and vui", {}, {}};
        c.sps.crop = true;
        c.sps.cropLeft = 1;
        c.sps.cropRight = 2;
        c.sps.cropTop = 3;
        c.sps.cropBottom = 1;
        c.sps.vui = true;
        c.sps.aspectRatioIdc = 2;
        c.sps.fullRange = true;
        c.sps.matrix = 1;
        // Crop offsets count in steps of two pixels: left 1 becomes 2, and the width is 64 - 2 *
        // (1 + 2) = 58; top 3 becomes 6, and the height is 48 - 2 * (3 + 1) = 40. Aspect ratio
        // index 2 stands for 12:11.
        c.want = {66, 64, 48, 1, 1, 12, 11, 1, 2, 64 - 6, 6, 48 - 8};
        cases.push_back(c);
    }
    {
        Case c{"extended sar", {}, {}};
        c.sps.vui = true;
        // 255 means that the ratio is written out in the stream, so 7:5 has to come through
        // unchanged.
        c.sps.aspectRatioIdc = 255;
        c.sps.sarWidth = 7;
        c.sps.sarHeight = 5;
        c.want = {66, 64, 48, 0, 2, 7, 5, 0, 0, 0, 0, 0};
        cases.push_back(c);
    }
    {
        Case c{"unspecified sar", {}, {}};
        c.sps.vui = true;
        // Index 0 leaves the ratio unspecified, which is reported as 0:0.
        c.sps.aspectRatioIdc = 0;
        c.want = {66, 64, 48, 0, 2, 0, 0, 0, 0, 0, 0, 0};
        cases.push_back(c);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Stream s;
        s.sps = c.sps;
        Decoder d(1);
        size_t consumed = 0;
        Bytes all = s.headers();
        append(all, s.idr());
        ASSERT_EQ(d.decode(all, 0, consumed), kH264DecHdrsRdy);
        H264DecInfo info;
        ASSERT_EQ(H264DecGetInfo(d.get(), &info), 0);
        // Reads both records as rows of numbers. This relies on the record being twelve uint32_t
        // fields in a row with profile first; a new field means changing the count and the lists
        // above.
        const uint32_t* got = &info.profile;
        const uint32_t* want = &c.want.profile;
        for (int i = 0; i < 12; ++i)
            EXPECT_EQ(got[i], want[i]) << "field " << i;
    }
}

TEST(H264DecApi, MemoryComesFromTheHostAndIsReturned)
{
    const Stream s;
    Bytes all = s.headers();
    append(all, s.idr());
    // Compared with a starting count rather than 0, so blocks held from elsewhere don't matter.
    const int before = gLiveBlocks;
    EXPECT_EQ(decodeStream(all).frames.size(), 1u);
    EXPECT_EQ(gLiveBlocks, before);

    // The very first allocation fails, and Init must leave no block behind.
    gAllocationsLeft = 0;
    H264DecInstance* dec = nullptr;
    EXPECT_EQ(H264DecInit(&dec, 0, 0), kH264DecMemFail);
    gAllocationsLeft = -1;
    EXPECT_EQ(gLiveBlocks, before);

    // Exhaustion at every later allocation: activation reports -4, parameter
    // sets are dropped, and nothing leaks.
    bool sawMemFail = false;
    for (int budget = 1; budget < 40; ++budget) {
        // Created while allocations are unlimited, so the budget set next counts only what
        // decoding asks for.
        Decoder d;
        gAllocationsLeft = budget;
        size_t at = 0, consumed = 0;
        // A failed call may move 0 bytes, so the number of calls is limited as well.
        for (int calls = 0; at < all.size() && calls < 10; ++calls) {
            const int32_t status = d.decode(all, at, consumed);
            sawMemFail = sawMemFail || status == kH264DecMemFail;
            at += consumed;
            d.pictures(0);
        }
        // Lifted before the next round, whose Decoder would otherwise fail in Init.
        gAllocationsLeft = -1;
    }
    // Shows that at least one budget ran out during decoding; without it the leak check below
    // could pass with no failure ever tried.
    EXPECT_TRUE(sawMemFail);
    EXPECT_EQ(gLiveBlocks, before);
}

}  // namespace
}  // namespace h264test
