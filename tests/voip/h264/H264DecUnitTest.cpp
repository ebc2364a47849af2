// The decoder's inner pieces where a stream cannot show them directly: NAL
// unit framing and unescaping, Exp-Golomb limits, the packed residual form and
// the picture-buffer size a sequence parameter set implies, and motion
// compensation at the picture's edges.
#include "H264DecTestSupport.h"

#include "voip/h264/H264DecInternal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace h264test {
namespace {

using namespace h264dec;

BitReader readerOver(const Bytes& b)
{
    BitReader r;
    r.data = b.data();
    r.size = uint32_t(b.size());
    return r;
}

TEST(H264DecUnit, FindsAndUnescapesNalUnits)
{
    struct Case {
        const char* name;
        Bytes input;
        Bytes payload;      // unescaped
        uint32_t consumed;
        bool failed;
    };
    const Case cases[] = {
        {"four-byte start code, next unit follows", {0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x68},
         {0x67, 0x42}, 6, false},
        {"three-byte start code", {0, 0, 1, 0x65, 0x88, 0x80}, {0x65, 0x88, 0x80}, 6, false},
        {"trailing zeros dropped and consumed", {0, 0, 0, 1, 0x41, 0x9A, 0, 0, 0}, {0x41, 0x9A}, 9, false},
        {"extra zeros before the next start code", {0, 0, 0, 1, 0x41, 0x9A, 0, 0, 0, 0, 0, 1, 0x41},
         {0x41, 0x9A}, 8, false},
        {"escapes removed", {0, 0, 1, 0x41, 0, 0, 3, 1, 0, 0, 3, 0, 0x80}, {0x41, 0, 0, 1, 0, 0, 0, 0x80},
         13, false},
        {"no start code: the whole buffer", {0x41, 0, 0, 3, 2, 0x80}, {0x41, 0, 0, 2, 0x80}, 6, false},
        {"no unit after the start code", {0, 0, 0, 0, 0}, {}, 5, true},
        {"forbidden zero run", {0, 0, 1, 0x41, 0, 0, 0, 2, 0x80}, {}, 9, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const NalUnit u = findNalUnit(c.input.data(), uint32_t(c.input.size()));
        EXPECT_EQ(u.failed, c.failed);
        EXPECT_EQ(u.consumed, c.consumed);
        if (c.failed)
            continue;
        Bytes out(u.length);
        int64_t n = u.length;
        if (u.needsUnescape)
            n = unescapeNal(u.data, u.length, out.data());
        else
            out.assign(u.data, u.data + u.length);
        ASSERT_GE(n, 0);
        out.resize(size_t(n));
        EXPECT_EQ(out, c.payload);
    }
    // An escape that ends the unit or is followed by a byte above 3 is invalid.
    for (const Bytes& bad : {Bytes{0x41, 0, 0, 3}, Bytes{0x41, 0, 0, 3, 4}, Bytes{0x41, 0, 0, 2}}) {
        Bytes out(bad.size());
        EXPECT_LT(unescapeNal(bad.data(), uint32_t(bad.size()), out.data()), 0);
    }
}

TEST(H264DecUnit, ExpGolombLimits)
{
    BitWriter w;
    w.ue(0);
    w.ue(0xFFFFFFFEu);
    w.ue(0xFFFFFFFFu);
    w.se(-5);
    w.se(7);
    w.trailing();
    BitReader r = readerOver(w.bytes());
    EXPECT_EQ(r.ue(), 0u);
    EXPECT_EQ(r.ue(), 0xFFFFFFFEu);
    EXPECT_EQ(r.ue(), 0xFFFFFFFFu);
    EXPECT_EQ(r.se(), -5);
    EXPECT_EQ(r.se(), 7);
    EXPECT_FALSE(r.error);
    EXPECT_FALSE(r.moreRbspData());

    // 32 zeros, 1 and an info field of 1: 2^32, which se(v) reads as -2^31.
    BitWriter big;
    big.u(32, 0);
    big.u(1, 1);
    big.u(32, 1);
    BitReader s = readerOver(big.bytes());
    EXPECT_EQ(s.se(), INT32_MIN);
    EXPECT_TRUE(s.error);

    const Bytes zeros(8, 0);
    BitReader z = readerOver(zeros);
    z.ue();
    EXPECT_TRUE(z.error);
}

TEST(H264DecUnit, EscapedLevelsStoredInTheirBlock)
{
    // One coefficient (coeff_token 000101 at nC 0), its level as an escape
    // (prefix 15 with a 12-bit suffix), total_zeros 0.
    auto block = [](uint32_t suffix) {
        BitWriter w;
        w.u(6, 5);
        w.u(16, 1);
        w.u(12, suffix);
        w.u(1, 1);
        w.trailing();
        return w.bytes();
    };
    struct Case {
        uint32_t suffix;
        int16_t level;
    };
    const Case cases[] = {
        {366, 200},   // beyond a signed byte
        {223, -128},
        {4095, -2064},  // the largest suffix
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        const Bytes bits = block(c.suffix);
        BitReader r = readerOver(bits);
        int16_t packed[16];
        int16_t* cursor = packed;
        uint8_t count = 0;
        ASSERT_EQ(readResidualBlock(r, cursor, packed + 16, count, 0, 16), kResidualOk);
        EXPECT_EQ(count, 1);
        EXPECT_EQ(cursor, packed + 16);
        for (int i = 0; i < 16; ++i)
            EXPECT_EQ(packed[i], i == 0 ? c.level : 0) << "coefficient " << i;
        // A block needs room for all its levels, however few are coded.
        r = readerOver(bits);
        cursor = packed;
        EXPECT_EQ(readResidualBlock(r, cursor, packed + 15, count, 0, 16), kResidualNoCodeWord);
        EXPECT_EQ(cursor, packed);
    }
    int16_t packed[2];
    int16_t* cursor = packed;
    uint8_t count = 0;
    const Bytes zeros(4, 0);
    BitReader r = readerOver(zeros);
    EXPECT_EQ(readResidualBlock(r, cursor, packed + 2, count, 0, 16), kResidualNoCodeWord);
    EXPECT_EQ(readResidualBlock(r, cursor, packed + 2, count, 5, 16), kResidualBadArguments);
}

// The most residual blocks a macroblock carries: Intra 16x16 with every luma
// and both chroma bits coded, 1 + 16 + 2 + 8 blocks, read in stream order. The
// luma DC holds -1 and the last block (Cr AC 3) +1, all others are empty.
TEST(H264DecUnit, MacroblockWithEveryResidualBlock)
{
    BitWriter w;
    w.ue(21);  // I_16x16, prediction 0, chroma cbp 2, luma cbp 15
    w.ue(0);   // intra_chroma_pred_mode
    w.se(0);   // mb_qp_delta
    w.u(4, 0b0111);  // luma DC: coeff_token 1 / 1, sign -, total_zeros 0
    for (int b = 0; b < 16; ++b)
        w.u(1, 1);  // luma AC: no coefficients
    w.u(4, 0b0101);  // Cb and Cr DC: no coefficients
    for (int b = 0; b < 7; ++b)
        w.u(1, 1);
    w.u(4, 0b0101);  // Cr AC 3: coeff_token 1 / 1, sign +, total_zeros 0
    w.trailing();
    BitReader r = readerOver(w.bytes());
    MbSyntax mb;
    const MbState state;
    ASSERT_EQ(parseMacroblock(r, mb, state, 1, false, 1), 0u);
    EXPECT_FALSE(r.error);
    EXPECT_EQ(r.bitPos, 9u + 1 + 1 + 4 + 16 + 4 + 7 + 4);
    EXPECT_EQ(mb.cbp, 47u);
    for (int i = 0; i < 27; ++i)
        EXPECT_EQ(mb.counts[i], i == kCountLumaDc || i == kCountCrAc + 3 ? 1 : 0) << "count " << i;
    // Luma DC at raster 0 (level -1), then Cr AC 3 at zigzag position 1; the
    // empty blocks take no room.
    const int16_t* dc = mb.packed;
    const int16_t* ac = mb.packed + 16;
    EXPECT_EQ(mb.packedLength, 32u);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(dc[i], i == 0 ? -1 : 0) << "DC " << i;
        EXPECT_EQ(ac[i], i == 1 ? 1 : 0) << "AC " << i;
    }
}

TEST(H264DecUnit, PictureBufferSizeFromLevelAndVui)
{
    struct Case {
        const char* name;
        SpsSpec sps;
        uint32_t dpbSize;
    };
    std::vector<Case> cases;
    auto add = [&](const char* name, int level, uint32_t w, uint32_t h, int refs, uint32_t want) {
        Case c{name, {}, want};
        c.sps.level = level;
        c.sps.widthMbs = w;
        c.sps.heightMbs = h;
        c.sps.numRefFrames = refs;
        cases.push_back(c);
    };
    add("level 3.0 CIF", 30, 22, 18, 1, 16);
    add("level 3.0 at 720p exceeds MaxFS", 30, 80, 45, 3, 3);
    add("level 2.1 CIF", 21, 22, 18, 1, 12);
    add("unknown level", 9, 22, 18, 2, 2);
    add("level 1.1 raised to num_ref_frames", 11, 22, 18, 5, 5);
    Case vui{"vui limits it to max_dec_frame_buffering 0", {}, 1};
    vui.sps.numRefFrames = 0;
    vui.sps.vui = true;
    vui.sps.bitstreamRestriction = true;
    vui.sps.numReorderFrames = 0;
    vui.sps.maxDecFrameBuffering = 0;
    cases.push_back(vui);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes nal = writeSps(c.sps);
        Bytes rbsp(nal.size());
        const int64_t n = unescapeNal(nal.data() + 4, uint32_t(nal.size() - 4), rbsp.data());
        ASSERT_GT(n, 0);
        rbsp.resize(size_t(n));
        BitReader r = readerOver(rbsp);
        NalHeader h;
        ASSERT_TRUE(readNalHeader(r, h));
        Sps sps;
        ASSERT_EQ(parseSps(r, sps), 0u);
        EXPECT_EQ(sps.dpbSize, c.dpbSize);
        freeSpsArrays(sps);
    }
}

TEST(H264DecUnit, NalHeaderRules)
{
    struct Case {
        uint8_t byte;
        bool ok;
    };
    const Case cases[] = {
        {0x65, true},  {0x05, false},  // IDR needs nal_ref_idc
        {0x67, true},  {0x07, false}, {0x68, true}, {0x08, false},
        {0x06, true},  {0x26, false},  // SEI must not
        {0x09, true},  {0x6C, false},  // filler data with a reference level
        {0x22, false}, {0x23, false}, {0x24, false},  // data partitions
        {0x14, true},  {0x01, true},
    };
    for (const Case& c : cases) {
        const Bytes b{c.byte};
        BitReader r = readerOver(b);
        NalHeader h;
        EXPECT_EQ(readNalHeader(r, h), c.ok) << int(c.byte);
    }
}

// Whole-sample luma motion (with whole- and fractional-sample chroma) against
// the edge rule computed sample by sample: blocks inside the picture, on its
// edges, across them and far outside, whole macroblocks and partitions.
TEST(H264DecUnit, WholeSampleMotionFollowsTheEdgeRule)
{
    constexpr int kWidthMbs = 3, kHeightMbs = 2, lumaW = 16 * kWidthMbs, lumaH = 16 * kHeightMbs;
    constexpr int chromaW = lumaW / 2, chromaH = lumaH / 2;
    std::vector<uint8_t> ref(384 * kWidthMbs * kHeightMbs + 64);
    uint32_t seed = 12345;
    for (uint8_t& v : ref) {
        seed = seed * 1103515245u + 12345u;
        v = uint8_t(seed >> 24);
    }
    auto dec = std::make_unique<Instance>();
    dec->widthMbs = kWidthMbs;
    dec->heightMbs = kHeightMbs;
    dec->picSizeMbs = kWidthMbs * kHeightMbs;
    std::vector<MbState> mbs(dec->picSizeMbs);
    for (uint32_t i = 0; i < mbs.size(); ++i) {
        mbs[i].x = uint16_t(i % kWidthMbs);
        mbs[i].y = uint16_t(i / kWidthMbs);
    }
    dec->mbs = mbs.data();
    auto at = [&](int plane, int w, int h, int x, int y) {
        const size_t base = plane == 0 ? 0 : size_t(lumaW) * lumaH + size_t(plane - 1) * chromaW * chromaH;
        return int(ref[base + size_t(std::clamp(y, 0, h - 1)) * w + std::clamp(x, 0, w - 1)]);
    };
    struct Case {
        uint32_t mb;
        int x, y, width, height, mvx, mvy;
    };
    const Case cases[] = {
        {1, 0, 0, 16, 16, 0, 0},        // inside, the commonest motion
        {4, 0, 0, 16, 16, 0, 8},        // two rows below the picture
        {0, 0, 0, 16, 16, -8, 0},       // two columns left of it
        {2, 0, 0, 16, 16, 8, -8},       // right and above
        {4, 0, 0, 16, 16, 4, 4},        // whole luma, half-sample chroma
        {5, 0, 0, 16, 16, -4, -12},     // the same, inside
        {0, 0, 0, 16, 16, -400, -400},  // far outside: the corner sample
        {5, 8, 8, 8, 8, 8, 0},          // a partition across the right edge
        {3, 8, 0, 8, 16, -72, -8},      // a partition inside
        {4, 0, 8, 16, 8, 0, -16},       // a partition inside
        {2, 0, 8, 16, 8, 0, 8},         // a partition across the bottom edge
    };
    for (const Case& c : cases) {
        alignas(64) uint8_t buf[384] = {};
        predictInterBlock(*dec, ref.data(), c.mvx, c.mvy, c.mb, c.x, c.y, c.width, c.height, MbTarget::buffer(buf));
        const int mbX = 16 * mbs[c.mb].x, mbY = 16 * mbs[c.mb].y;
        for (int j = 0; j < c.height; ++j)
            for (int i = 0; i < c.width; ++i)
                ASSERT_EQ(buf[(c.y + j) * 16 + c.x + i],
                          at(0, lumaW, lumaH, mbX + c.x + i + c.mvx / 4, mbY + c.y + j + c.mvy / 4))
                    << "mb " << c.mb << " mv " << c.mvx << "," << c.mvy << " luma " << i << "," << j;
        const int fx = c.mvx & 7, fy = c.mvy & 7;
        for (int plane = 1; plane <= 2; ++plane)
            for (int j = 0; j < c.height / 2; ++j)
                for (int i = 0; i < c.width / 2; ++i) {
                    const int x = (mbX + c.x) / 2 + i + (c.mvx >> 3), y = (mbY + c.y) / 2 + j + (c.mvy >> 3);
                    const int v = ((8 - fx) * (8 - fy) * at(plane, chromaW, chromaH, x, y) +
                                   fx * (8 - fy) * at(plane, chromaW, chromaH, x + 1, y) +
                                   (8 - fx) * fy * at(plane, chromaW, chromaH, x, y + 1) +
                                   fx * fy * at(plane, chromaW, chromaH, x + 1, y + 1) + 32) >>
                                  6;
                    ASSERT_EQ(buf[256 + (plane - 1) * 64 + (c.y / 2 + j) * 8 + c.x / 2 + i], v)
                        << "mb " << c.mb << " mv " << c.mvx << "," << c.mvy << " plane " << plane << " " << i << "," << j;
                }
    }
}

}  // namespace
}  // namespace h264test
