// The encoder's interface, bitstream writer, reference bookkeeping, bounded
// output and rate control. Streams are checked against ffmpeg where one is at
// hand; the sequence-wide checks are in streams/.
#include "H264EncTestSupport.h"
#include "H264WebcamClip.h"

#include "voip/h264/H264DecInternal.h"
#include "voip/h264/H264EncInternal.h"
#include "voip/h264/H264EncTables.h"
#include "voip/h264/H264Prim.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace h264enctest;
using h264enc::BitWriter;

H264EncStreamParams streamParams(int width, int height)
{
    H264EncStreamParams p;
    p.width = width;
    p.height = height;
    return p;
}

Picture flatPicture(int width, int height, uint8_t value)
{
    return Picture{width, height, std::vector<uint8_t>(size_t(width) * height * 3 / 2, value)};
}

Picture noisePicture(int width, int height, uint32_t seed)
{
    Picture p = flatPicture(width, height, 0);
    for (uint8_t& b : p.data) {
        seed = seed * 1664525u + 1013904223u;
        b = uint8_t(seed >> 24);
    }
    return p;
}

H264EncFrameParams frameParams(int mode, int budget = 2000)
{
    H264EncFrameParams f;
    f.frameMode = mode;
    f.byteBudget = budget;
    return f;
}

// Reads ue(v) from an unescaped payload.
struct BitReader {
    const std::vector<uint8_t>& d;
    size_t pos = 0;
    uint32_t bit()
    {
        const uint32_t b = pos / 8 < d.size() ? (d[pos / 8] >> (7 - pos % 8)) & 1 : 0;
        ++pos;
        return b;
    }
    uint32_t ue()
    {
        int zeros = 0;
        while (!bit() && zeros < 32) {
            ++zeros;
        }
        uint32_t v = 0;
        for (int i = 0; i < zeros; ++i) {
            v = (v << 1) | bit();
        }
        return (1u << zeros) - 1 + v;
    }
};

// ---- memory sizes and parameters ------------------------------------------------------

TEST(H264EncMemory, StatusesOfStreamParameters)
{
    struct Case {
        int width, height, ownRecon, longTerm, idrPeriod, overflowFlag;
        int32_t status;
    };
    const Case cases[] = {
        {176, 144, 0, 2, 0, 1, kH264EncOk},
        {180, 144, 0, 2, 0, 1, kH264EncNeedsOwnReconstruction},
        {180, 144, 1, 2, 0, 1, kH264EncOk},
        {175, 144, 1, 2, 0, 1, kH264EncOddSize},
        {176, 144, 1, 9, 0, 1, kH264EncBadParameter},
        {176, 144, 1, 2, -1, 1, kH264EncBadParameter},
        {176, 144, 1, 2, 0, 2, kH264EncBadParameter},
        {0, 144, 1, 2, 0, 1, kH264EncBadParameter},
    };
    for (const Case& c : cases) {
        H264EncStreamParams p = streamParams(c.width, c.height);
        p.ownReconstruction = c.ownRecon;
        p.longTermCount = c.longTerm;
        p.idrPeriod = c.idrPeriod;
        p.allowOverflow = c.overflowFlag;
        uint32_t cs = 0, ws = 0;
        EXPECT_EQ(H264EncGetMemorySize(&p, &cs, &ws), c.status) << c.width << "x" << c.height;
    }
    uint32_t cs = 0;
    H264EncStreamParams p = streamParams(16, 16);
    EXPECT_EQ(H264EncGetMemorySize(&p, &cs, nullptr), kH264EncMissingArgument);
    EXPECT_EQ(H264EncGetMemorySize(nullptr, &cs, &cs), kH264EncMissingArgument);
}

TEST(H264EncMemory, OutputAreaGrowsBy594BytesPerMacroblock)
{
    uint32_t cs = 0, one = 0, two = 0;
    H264EncStreamParams p = streamParams(16, 16);
    ASSERT_EQ(H264EncGetMemorySize(&p, &cs, &one), kH264EncOk);
    p.width = 32;
    ASSERT_EQ(H264EncGetMemorySize(&p, &cs, &two), kH264EncOk);
    EXPECT_EQ(two - one, 594u);
}

// ---- bit writer --------------------------------------------------------------------------

TEST(H264EncBits, EmulationPreventionOnTheFly)
{
    struct Case {
        std::vector<uint8_t> payload, expected;
    };
    const Case cases[] = {
        {{0x65, 0, 0, 0, 1}, {0x65, 0, 0, 3, 0, 1}},
        {{0, 0, 4}, {0, 0, 4}},
        {{0, 0, 3, 0, 0, 2}, {0, 0, 3, 3, 0, 0, 3, 2}},
    };
    for (const Case& c : cases) {
        uint8_t out[32] = {};
        BitWriter w;
        w.pos = out;
        w.end = out + sizeof out;
        for (uint8_t b : c.payload) {
            h264enc::putBits(w, 8, b);
        }
        EXPECT_EQ(std::vector<uint8_t>(out, w.pos), c.expected);
    }
}

// Several bytes leave the writer at once: the escapes must come out as they do
// byte by byte, whatever widths the bits arrive in and wherever the zeros fall.
TEST(H264EncBits, EscapesAlikeWhateverTheWriteWidths)
{
    uint32_t seed = 7;
    const auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    for (int round = 0; round < 200; ++round) {
        std::vector<uint8_t> payload(64);
        for (uint8_t& b : payload) {
            const uint32_t r = next() >> 24;
            b = r < 120 ? 0 : r < 200 ? uint8_t(r & 3) : uint8_t(r);  // zeros and 1..3 are common
        }
        uint8_t expected[160] = {}, out[160] = {};
        BitWriter ref;
        ref.pos = expected;
        ref.end = expected + sizeof expected;
        for (uint8_t b : payload) {
            h264enc::putBits(ref, 8, b);
        }
        BitWriter w;
        w.pos = out;
        w.end = out + sizeof out;
        for (size_t bit = 0; bit < payload.size() * 8;) {
            const int n = std::min<int>(1 + int(next() % 56), int(payload.size() * 8 - bit));
            uint64_t value = 0;
            for (int i = 0; i < n; ++i, ++bit) {
                value = (value << 1) | ((payload[bit / 8] >> (7 - bit % 8)) & 1);
            }
            h264enc::putBits(w, n, value);
        }
        ASSERT_EQ(std::vector<uint8_t>(out, w.pos), std::vector<uint8_t>(expected, ref.pos)) << round;
        EXPECT_EQ(w.nalBits, ref.nalBits);
    }
}

TEST(H264EncBits, WriterStopsAtItsEnd)
{
    uint8_t out[8];
    std::memset(out, 0xEE, sizeof out);
    BitWriter w;
    w.pos = out;
    w.end = out + 4;
    for (int i = 0; i < 10; ++i) {
        h264enc::putBits(w, 16, 0x1234);
    }
    EXPECT_TRUE(w.overflow);
    EXPECT_EQ(w.pos, out + 4);
    for (int i = 4; i < 8; ++i) {
        EXPECT_EQ(out[i], 0xEE);
    }
}

TEST(H264EncBits, ExpGolombCodes)
{
    struct Case {
        int32_t value;
        bool isSigned;
        std::vector<uint8_t> bytes;  // padded with ones
        int length;
    };
    const Case cases[] = {
        {0, false, {0xFF}, 1},          // 1
        {3, false, {0x27}, 5},          // 00100
        {-2, true, {0x2F}, 5},          // 00101
        {2, true, {0x27}, 5},           // 00100
        {65535, false, {0x00, 0x00, 0x80, 0x00, 0x7F}, 33},
        // codeNum 2^32 - 3; the third zero byte escaped
        {INT32_MAX, true, {0x00, 0x00, 0x03, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFD}, 63},
    };
    for (const Case& c : cases) {
        uint8_t out[16] = {};
        BitWriter w;
        w.pos = out;
        w.end = out + sizeof out;
        if (c.isSigned) {
            h264enc::putSe(w, c.value);
            EXPECT_EQ(h264enc::seLength(c.value), c.length);
        } else {
            h264enc::putUe(w, uint32_t(c.value));
            EXPECT_EQ(h264enc::ueLength(uint32_t(c.value)), c.length);
        }
        h264enc::putBits(w, (8 - w.accBits % 8) % 8 + 8, (1u << ((8 - w.accBits % 8) % 8 + 8)) - 1);
        EXPECT_EQ(std::vector<uint8_t>(out, out + c.bytes.size()), c.bytes) << c.value;
    }
}

// The motion search prices vectors by seLength: it must equal what putSe writes,
// on both sides of every power of two and at the ends of the range.
TEST(H264EncBits, SignedLengthIsTheWrittenLength)
{
    std::vector<int32_t> values = {INT32_MIN + 1, INT32_MAX};
    for (int k = 0; k < 31; ++k) {
        for (const int32_t d : {-1, 0, 1}) {
            values.push_back(int32_t((1u << k) + uint32_t(d)));
            values.push_back(-int32_t((1u << k) + uint32_t(d)));
        }
    }
    for (const int32_t v : values) {
        uint8_t out[16] = {};
        BitWriter w;
        w.pos = out;
        w.end = out + sizeof out;
        h264enc::putSe(w, v);
        EXPECT_EQ(uint32_t(h264enc::seLength(v)), w.nalBits) << v;
    }
}

// Every variable-length table is a prefix code, and the pattern maps are permutations.
TEST(H264EncBits, SyntaxTablesArePrefixCodes)
{
    const auto prefixFree = [](const std::vector<std::pair<int, uint32_t>>& codes) {
        for (size_t i = 0; i < codes.size(); ++i) {
            for (size_t j = 0; j < codes.size(); ++j) {
                if (i == j) {
                    continue;
                }
                const auto [li, ci] = codes[i];
                const auto [lj, cj] = codes[j];
                if (li <= lj && (cj >> (lj - li)) == ci) {
                    return false;
                }
            }
        }
        return true;
    };
    using namespace h264enc;
    for (int t = 0; t < 4; ++t) {
        std::vector<std::pair<int, uint32_t>> codes;
        for (int i = 0; i < 68; ++i) {
            if (kCoeffTokenLen[t][i]) {
                codes.emplace_back(kCoeffTokenLen[t][i], kCoeffTokenBits[t][i]);
            }
        }
        EXPECT_EQ(codes.size(), 62u) << "table " << t;
        EXPECT_TRUE(prefixFree(codes)) << "coeff_token table " << t;
    }
    std::vector<std::pair<int, uint32_t>> dc;
    for (int i = 0; i < 20; ++i) {
        if (kChromaDcCoeffTokenLen[i]) {
            dc.emplace_back(kChromaDcCoeffTokenLen[i], kChromaDcCoeffTokenBits[i]);
        }
    }
    EXPECT_EQ(dc.size(), 14u);
    EXPECT_TRUE(prefixFree(dc));
    for (int t = 0; t < 15; ++t) {
        std::vector<std::pair<int, uint32_t>> codes;
        for (int z = 0; z <= 15 - t; ++z) {
            codes.emplace_back(kTotalZerosLen[t][z], kTotalZerosBits[t][z]);
        }
        EXPECT_TRUE(prefixFree(codes)) << "total_zeros " << t + 1;
    }
    for (int t = 0; t < 7; ++t) {
        std::vector<std::pair<int, uint32_t>> codes;
        for (int r = 0; r <= (t < 6 ? t + 1 : 14); ++r) {
            codes.emplace_back(kRunBeforeLen[t][r], kRunBeforeBits[t][r]);
        }
        EXPECT_TRUE(prefixFree(codes)) << "run_before " << t + 1;
    }
    std::vector<int> intra(48), inter(48);
    for (int i = 0; i < 48; ++i) {
        intra[kIntraCbpOfCode[i]]++;
        inter[kInterCbpOfCode[i]]++;
    }
    EXPECT_EQ(intra, std::vector<int>(48, 1));
    EXPECT_EQ(inter, std::vector<int>(48, 1));
}

// Macroblocks of random levels, written and read back by the decoder's
// parser: every residual block must return its levels, over the sparse +-1
// of noise, dense blocks, levels that grow the suffix and escapes.
TEST(H264EncBits, ResidualBlocksReadBackThroughTheDecoder)
{
    struct Kind {
        const char* name;
        uint32_t nonzeroPerMille;  // chance of a level at each position; 0: one level per block
        uint32_t maxMagnitude;
    };
    const Kind kinds[] = {
        {"sparse ones", 120, 1},
        {"single level", 0, 20},
        {"dense small levels", 700, 3},
        {"every position, growing suffix", 1000, 40},
        {"escapes", 300, 2063},
    };
    uint32_t seed = 11;
    const auto next = [&seed] { return (seed = seed * 1664525u + 1013904223u) >> 8; };
    using h264enc::kZigzag;
    auto context = std::make_unique<h264enc::Context>();
    auto syntax = std::make_unique<h264dec::MbSyntax>();
    h264enc::Context& c = *context;
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        // Fills `count` scan positions from `start`; returns the levels set.
        const auto fill = [&](int16_t* scan, int start, int count) {
            std::fill(scan, scan + count + start, int16_t(0));
            const int single = start + int(next() % uint32_t(count));
            int total = 0;
            for (int i = start; i < start + count; ++i) {
                if (kind.nonzeroPerMille ? next() % 1000 < kind.nonzeroPerMille : i == single) {
                    const int magnitude = next() % 3 ? 1 + int(next() % kind.maxMagnitude) : 1;
                    scan[i] = int16_t(next() & 1 ? -magnitude : magnitude);
                    ++total;
                }
            }
            return total;
        };
        for (int trial = 0; trial < 200; ++trial) {
            h264enc::MbCode mb;
            const bool i16 = trial % 2;
            mb.type = i16 ? h264enc::kI16x16 : h264enc::kI4x4;
            mb.qp = 26;
            mb.cbpLuma = i16 ? (trial % 6 == 1 ? 0 : 15) : int(next() % 16);
            mb.cbpChroma = int(next() % 3);
            if (!i16) {
                std::fill(std::begin(mb.i4Mode), std::end(mb.i4Mode), uint8_t(2));
                std::fill(std::begin(mb.i4Pred), std::end(mb.i4Pred), uint8_t(2));
            }
            // What the decoder must return, in stream order: raster levels of the coded blocks.
            std::vector<std::vector<int16_t>> expected;
            const auto expect = [&](const int16_t* scan, int start, int count, int total) {
                if (total) {
                    std::vector<int16_t> raster(size_t(count == 4 ? 4 : 16));
                    for (int i = start; i < start + count; ++i) {
                        raster[count == 4 ? size_t(i) : kZigzag[i]] = scan[i];
                    }
                    expected.push_back(raster);
                }
            };
            if (i16) {
                expect(mb.lumaDc, 0, 16, fill(mb.lumaDc, 0, 16));
            }
            for (int blk = 0; blk < 16; ++blk) {
                const int r = h264enc::kBlkRaster[blk];
                const int first = i16 ? 1 : 0;
                const int total = mb.cbpLuma >> (blk / 4) & 1 ? fill(mb.luma[r], first, 16 - first) : 0;
                if (!total) {
                    std::fill(std::begin(mb.luma[r]), std::end(mb.luma[r]), int16_t(0));
                }
                mb.luma[r][0] = first ? int16_t(next() % 7) : mb.luma[r][0];  // not coded: the DC holds it
                mb.nz[r] = uint8_t(total);
                expect(mb.luma[r], first, 16 - first, total);
            }
            for (auto& dc : mb.chromaDc) {
                expect(dc, 0, 4, mb.cbpChroma ? fill(dc, 0, 4) : 0);
            }
            for (int b = 0; b < 8; ++b) {
                const int total = mb.cbpChroma == 2 ? fill(mb.chromaAc[b], 1, 15) : 0;
                mb.nz[16 + b] = uint8_t(total);
                expect(mb.chromaAc[b], 1, 15, total);
            }

            uint8_t out[4096];
            c.bits = BitWriter{};
            c.bits.pos = out;
            c.bits.end = out + sizeof out;
            c.sliceIsIntra = true;
            c.lastQp = mb.qp;
            c.mbX = 0;
            uint8_t nzTop[8];
            std::fill(std::begin(nzTop), std::end(nzTop), uint8_t(64));
            std::fill(std::begin(c.nzLeft), std::end(c.nzLeft), uint8_t(64));
            c.nzTop = nzTop;
            h264enc::writeMacroblock(c, mb);
            const uint32_t written = c.bits.nalBits;
            h264enc::putBits(c.bits, 8 - c.bits.accBits, 1u << (7 - c.bits.accBits));
            const std::vector<uint8_t> payload = unescape(std::vector<uint8_t>(out, c.bits.pos));

            h264dec::BitReader reader;
            reader.data = payload.data();
            reader.size = uint32_t(payload.size());
            const h264dec::MbState state;
            ASSERT_EQ(h264dec::parseMacroblock(reader, *syntax, state, 1, false, 1), 0u) << "trial " << trial;
            EXPECT_EQ(reader.bitPos, written) << "trial " << trial;
            const int16_t* packed = syntax->packed;
            for (size_t i = 0; i < expected.size(); ++i) {
                ASSERT_EQ(std::vector<int16_t>(packed, packed + expected[i].size()), expected[i])
                    << "trial " << trial << ", coded block " << i;
                packed += expected[i].size();
            }
            EXPECT_EQ(packed, syntax->packed + syntax->packedLength) << "trial " << trial;
        }
    }
}

// ---- level -----------------------------------------------------------------------------------

TEST(H264EncLevel, CoversFrameSizeMacroblockRateAndBitRate)
{
    struct Case {
        int width, height, frameRate, bufferSize, budget, longTerm;
        int32_t level;
        uint8_t constraint;
    };
    const Case cases[] = {
        {640, 480, 0, 0, 0, 2, 30, 0xE0},         // 36000 MB/s at the default 30 fps
        {640, 480, 15, 0, 0, 2, 22, 0xE0},        // 18000 MB/s: frame size decides
        {176, 144, 15, 2000, 500, 0, 10, 0xE0},   // 60 kbit/s
        {176, 144, 15, 4000, 1000, 0, 11, 0xF0},  // 128 kbit/s: level 1b
        {176, 144, 15, 0, 2000, 2, 12, 0xE0},     // 240 kbit/s
        {1280, 720, 30, 100000, 0, 2, 31, 0xE0},
        {1920, 1080, 30, 0, 0, 2, 40, 0xE0},
        {2048, 64, 15, 0, 0, 0, 31, 0xE0},        // 128 MBs wide needs MaxFS 2048
    };
    for (const Case& c : cases) {
        H264EncStreamParams p = streamParams(c.width, c.height);
        p.frameRate = c.frameRate;
        p.bufferSize = c.bufferSize;
        p.longTermCount = c.longTerm;
        const int mbs = ((c.width + 15) / 16) * ((c.height + 15) / 16);
        const auto level = h264enc::chooseLevel(p, mbs, c.budget);
        EXPECT_EQ(level.levelIdc, c.level) << c.width << "x" << c.height << "@" << c.frameRate;
        EXPECT_EQ(level.constraintByte, c.constraint) << c.width << "x" << c.height;
    }
}

// ---- frame modes and references ------------------------------------------------------------

TEST(H264EncModes, RefusedRequestsWriteNothing)
{
    Picture pic = flatPicture(32, 32, 90);
    H264EncStreamParams p = streamParams(32, 32);
    p.longTermCount = 2;
    {
        Encoder enc(p);
        H264EncFrameParams f = frameParams(kH264EncModeShortTerm);
        const H264EncPlanes planes = pic.planes();
        const uint8_t* out = nullptr;
        int32_t length = -7;
        void* work = std::malloc(enc.workSize() + 64);
        EXPECT_EQ(H264EncEncodeFrame(enc.context(), work, &f, &planes, &out, &length), kH264EncBadFrameRequest);
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(length, -7);
        std::free(work);
    }
    struct Case {
        int selector, marking;
    };
    const Case refused[] = {{3, 0}, {0, 3}, {2, 0}};  // beyond the count; slot 1 never filled
    for (const Case& c : refused) {
        Encoder enc(p);
        H264EncFrameParams f = frameParams(kH264EncModeIdr);
        ASSERT_EQ(enc.encode(pic, &f), kH264EncOk);
        f.frameMode = kH264EncModeExplicit;
        f.referenceSelector = c.selector;
        f.marking = c.marking;
        EXPECT_EQ(enc.encode(pic, &f), kH264EncBadFrameRequest) << c.selector << "," << c.marking;
        f.referenceSelector = 1;  // slot 0 holds the IDR
        f.marking = 0;
        EXPECT_EQ(enc.encode(pic, &f), kH264EncOk);
    }
}

// NAL types and reference flags of the slices of each picture for a mode sequence.
std::vector<std::string> sliceKinds(Encoder& enc, Picture& pic, const std::vector<H264EncFrameParams>& frames)
{
    std::vector<std::string> kinds;
    for (const H264EncFrameParams& f : frames) {
        EXPECT_EQ(enc.encode(pic, &f), kH264EncOk);
        std::string k;
        for (const Nal& n : splitNals(enc.lastStream())) {
            if (n.type == 1 || n.type == 5) {
                k = (n.type == 5 ? "IDR" : "P") + std::string(n.refIdc ? "" : "-nonref");
                break;
            }
        }
        kinds.push_back(k);
    }
    return kinds;
}

TEST(H264EncModes, AutomaticIdrCountsReferencePicturesOnly)
{
    H264EncStreamParams p = streamParams(32, 32);
    p.idrPeriod = 3;
    Encoder enc(p);
    Picture pic = flatPicture(32, 32, 60);
    std::vector<H264EncFrameParams> frames;
    for (int mode : {0, 0, 1, 0, 0, 0, 1, 0}) {
        frames.push_back(frameParams(mode));
    }
    const std::vector<std::string> expected = {"IDR", "P", "P-nonref", "P", "IDR", "P", "P-nonref", "P"};
    EXPECT_EQ(sliceKinds(enc, pic, frames), expected);
}

TEST(H264EncModes, NoTwoNonReferencePicturesInARowAndIdrAlwaysReference)
{
    H264EncStreamParams p = streamParams(32, 32);
    Encoder enc(p);
    Picture pic = flatPicture(32, 32, 60);
    std::vector<H264EncFrameParams> frames;
    for (auto [sel, mark] : std::vector<std::pair<int, int>>{{-1, -1}, {0, -1}, {0, -1}, {0, -1}, {0, 0}, {0, -1}}) {
        H264EncFrameParams f = frameParams(kH264EncModeExplicit);
        f.referenceSelector = sel;
        f.marking = mark;
        frames.push_back(f);
    }
    const std::vector<std::string> expected = {"IDR", "P-nonref", "P", "P-nonref", "P", "P-nonref"};
    EXPECT_EQ(sliceKinds(enc, pic, frames), expected);
    if (haveFfmpeg()) {
        QString error;
        EXPECT_FALSE(decodeWithFfmpeg(enc.stream(), &error).empty()) << error.toStdString();
    }
}

TEST(H264EncModes, IdrCarriesParameterSetsAndCroppedSize)
{
    H264EncStreamParams p = streamParams(180, 144);
    Encoder enc(p);
    Picture pic = flatPicture(180, 144, 128);
    H264EncFrameParams f = frameParams(0);
    ASSERT_EQ(enc.encode(pic, &f), kH264EncOk);
    const std::vector<Nal> nals = splitNals(enc.lastStream());
    ASSERT_GE(nals.size(), 3u);
    EXPECT_EQ(nals[0].type, 7);
    EXPECT_EQ(nals[1].type, 8);
    EXPECT_EQ(nals[2].type, 5);
    const std::vector<uint8_t> sps = unescape(nals[0].bytes);
    BitReader r{sps, 32};
    EXPECT_EQ(r.ue(), 0u);   // sps id
    EXPECT_EQ(r.ue(), 0u);   // log2_max_frame_num - 4
    EXPECT_EQ(r.ue(), 2u);   // POC type
    EXPECT_EQ(r.ue(), 3u);   // num_ref_frames = long-term count + 1
    EXPECT_EQ(r.bit(), 0u);  // no gaps
    EXPECT_EQ(r.ue(), 11u);  // 12 MBs wide
    EXPECT_EQ(r.ue(), 8u);   // 9 MBs high
    EXPECT_EQ(r.bit(), 1u);
    EXPECT_EQ(r.bit(), 1u);
    EXPECT_EQ(r.bit(), 1u);  // cropping
    EXPECT_EQ(r.ue(), 0u);
    EXPECT_EQ(r.ue(), 6u);   // (192 - 180) / 2
    EXPECT_EQ(r.ue(), 0u);
    EXPECT_EQ(r.ue(), 0u);
    // A second picture without frame parameters reuses them: a P picture, no parameter sets.
    ASSERT_EQ(enc.encode(pic, nullptr), kH264EncOk);
    EXPECT_EQ(splitNals(enc.lastStream())[0].type, 1);
}

// ---- output ------------------------------------------------------------------------------------

struct NalLog {
    std::vector<std::pair<const uint8_t*, int32_t>> calls;
    const uint8_t* base = nullptr;
};

TEST(H264EncOutput, CallbackPerNalAndSliceLimit)
{
    H264EncStreamParams p = streamParams(96, 64);
    Encoder enc(p);
    Picture pic = noisePicture(96, 64, 7);
    NalLog log;
    H264EncFrameParams f = frameParams(0, 6000);
    f.sliceSizeLimit = 300;
    f.nalCallback = [](const uint8_t* nal, int32_t length, void* user, const uint8_t* base) {
        auto* l = static_cast<NalLog*>(user);
        l->calls.emplace_back(nal, length);
        l->base = base;
    };
    f.nalUserData = &log;
    ASSERT_EQ(enc.encode(pic, &f), kH264EncOk);
    const std::vector<Nal> nals = splitNals(enc.lastStream());
    ASSERT_EQ(log.calls.size(), nals.size());
    size_t total = 0;
    int slices = 0;
    for (size_t i = 0; i < nals.size(); ++i) {
        EXPECT_EQ(size_t(log.calls[i].second), nals[i].bytes.size());
        EXPECT_EQ(log.calls[i].first - log.base, ptrdiff_t(total + 4));
        total += 4 + nals[i].bytes.size();
        slices += nals[i].type == 5;
    }
    EXPECT_EQ(total, enc.lastStream().size());
    EXPECT_GT(slices, 3);
    if (haveFfmpeg()) {
        QString error;
        const auto decoded = decodeWithFfmpeg(enc.stream(), &error);
        EXPECT_EQ(decoded, enc.reconstruction()) << error.toStdString();
    }
}

TEST(H264EncOutput, OwnReconstructionOffWritesTheDecodedPictureOverTheInput)
{
    H264EncStreamParams p = streamParams(64, 48);
    p.ownReconstruction = 0;
    Encoder enc(p);
    std::vector<uint8_t> decodedAll;
    for (int i = 0; i < 3; ++i) {
        Picture pic = noisePicture(64, 48, uint32_t(i + 1));
        const std::vector<uint8_t> original = pic.data;
        H264EncFrameParams f = frameParams(0, 1500);
        ASSERT_EQ(enc.encode(pic, &f), kH264EncOk);
        EXPECT_NE(pic.data, original);
        EXPECT_EQ(pic.data, enc.reconstruction());
        decodedAll.insert(decodedAll.end(), pic.data.begin(), pic.data.end());
    }
    if (haveFfmpeg()) {
        QString error;
        EXPECT_EQ(decodeWithFfmpeg(enc.stream(), &error), decodedAll) << error.toStdString();
    }

    // Chroma is written back with one row step: planes whose U and V steps
    // differ are refused before anything is written.
    Picture wide = noisePicture(64, 48, 9);
    wide.data.resize(wide.data.size() + 24 * 8);
    const std::vector<uint8_t> before = wide.data;
    H264EncPlanes planes = wide.planes();
    planes.vStride = planes.uStride + 8;
    H264EncFrameParams f = frameParams(0, 1500);
    const uint8_t* out = nullptr;
    int32_t length = -7;
    void* work = std::malloc(enc.workSize() + 64);
    EXPECT_EQ(H264EncEncodeFrame(enc.context(), work, &f, &planes, &out, &length), kH264EncBadParameter);
    EXPECT_EQ(length, -7);
    EXPECT_EQ(wide.data, before);
    std::free(work);
}

// A picture that would not fit the output area is coded with macroblocks at a
// higher QP, then in their smallest form; the stream stays inside the area
// and decodes to the encoder's reconstruction.
TEST(H264EncOutput, MacroblocksThatDoNotFitAreCodedAgain)
{
    for (int capacity : {20000, 4000, 1200}) {
        H264EncStreamParams p = streamParams(96, 96);
        Encoder enc(p);
        h264enc::contextOf(enc.context()).outputCapacity = capacity;
        std::vector<uint8_t> recon;
        for (int i = 0; i < 3; ++i) {
            Picture pic = noisePicture(96, 96, uint32_t(i + 11));
            H264EncFrameParams f = frameParams(0, 100000);
            f.minQp = 10;
            f.maxQp = 12;
            ASSERT_EQ(enc.encode(pic, &f), kH264EncOk);
            EXPECT_LE(enc.lastStream().size(), size_t(capacity)) << capacity;
            const auto r = enc.reconstruction();
            recon.insert(recon.end(), r.begin(), r.end());
        }
        if (haveFfmpeg()) {
            QString error;
            EXPECT_EQ(decodeWithFfmpeg(enc.stream(), &error), recon) << capacity << " " << error.toStdString();
        }
    }
}

TEST(H264EncOutput, FillerOnBufferUnderflow)
{
    H264EncStreamParams p = streamParams(32, 32);
    p.bufferSize = 4000;
    p.filler = 1;
    Encoder enc(p);
    Picture pic = flatPicture(32, 32, 100);
    H264EncFrameParams f = frameParams(0, 3000);
    ASSERT_EQ(enc.encode(pic, &f), kH264EncOk);
    const std::vector<Nal> nals = splitNals(enc.lastStream());
    ASSERT_EQ(nals.back().type, 12);
    const std::vector<uint8_t>& filler = nals.back().bytes;
    // The picture plus the filler bytes reach the budget.
    const size_t fillBytes = filler.size() - 2;
    EXPECT_GE(enc.lastStream().size() - filler.size() - 4 + fillBytes, 3000u);
    for (size_t i = 1; i + 1 < filler.size(); ++i) {
        EXPECT_EQ(filler[i], 0xFF);
    }
    EXPECT_EQ(filler.back(), 0x80);
    if (haveFfmpeg()) {
        QString error;
        EXPECT_FALSE(decodeWithFfmpeg(enc.stream(), &error).empty()) << error.toStdString();
    }
}

TEST(H264EncOutput, QpLimitsAreClampedAndStored)
{
    struct Case {
        int minQp, maxQp, storedMin, storedMax;
    };
    const Case cases[] = {{5, 0, 10, 51}, {16, 60, 16, 51}, {40, 30, 40, 40}, {20, 25, 20, 25}};
    for (const Case& c : cases) {
        Encoder enc(streamParams(32, 32));
        Picture pic = noisePicture(32, 32, 3);
        H264EncFrameParams f = frameParams(0, 20);
        f.minQp = c.minQp;
        f.maxQp = c.maxQp;
        ASSERT_EQ(enc.encode(pic, &f), kH264EncOk);
        const auto& ctx = h264enc::contextOf(enc.context());
        EXPECT_EQ(ctx.frame.minQp, c.storedMin);
        EXPECT_EQ(ctx.frame.maxQp, c.storedMax);
        EXPECT_GE(ctx.qp, c.storedMin);
        EXPECT_LE(ctx.qp, c.storedMax);
    }
}

// ---- rate control ----------------------------------------------------------------------------------

TEST(H264EncRate, FixedPointHelpers)
{
    EXPECT_NEAR(double(h264enc::fixDiv(3u << 16, 2u << 16)) / 65536.0, 1.5, 0.001);
    EXPECT_NEAR(double(h264enc::fixDiv(1057u << 16, 664u << 16)) / 65536.0, 1057.0 / 664.0, 0.001);
    EXPECT_NEAR(double(h264enc::fixDiv(7u << 16, 3u << 16)) / 65536.0, 7.0 / 3.0, 0.001);
    EXPECT_EQ(h264enc::fixMul(2u << 16, 3u << 16), 6u << 16);
}

h264enc::Context rateContext(int mbCount, int budget)
{
    h264enc::Context c;
    c.mbCount = mbCount;
    c.frame.byteBudget = budget;
    c.params.idrPeriod = 0;
    c.gop = 1;
    c.params.perMbQp = 0;
    return c;
}

TEST(H264EncRate, PictureQpFromTheModel)
{
    // The model search stays inside its tables for budgets far below and above it.
    for (int budget : {0, 1, 100, 1000000}) {
        h264enc::Context c = rateContext(8160, budget);
        const int qp = h264enc::rateBeforePicture(c);
        EXPECT_GE(qp, 10) << budget;
        EXPECT_LE(qp, 51) << budget;
    }
    // A model QP well below the last transmitted one starts half way.
    h264enc::Context c = rateContext(99, 0);
    c.frame.byteBudget = 99 * 235 / 8;  // P model entry of QP 19
    c.lastQp = 30;
    const int model = h264enc::rateBeforePicture(c);
    c.rate = {};
    c.lastQp = 0;
    const int free = h264enc::rateBeforePicture(c);
    EXPECT_EQ(model, (free + 1 + 30) / 2);
    // Group length 1 (IDR period 1): P pictures aim at the budget plus the buffer correction.
    h264enc::Context g = rateContext(99, 1000);
    g.params.idrPeriod = 1;
    g.params.bufferSize = 100000;
    g.rate.extra = 16 * 800;
    h264enc::rateBeforePicture(g);
    EXPECT_EQ(g.rate.target, 8000 + 800);
}

TEST(H264EncRate, BufferWithoutSizeNeverSkipsOrFills)
{
    h264enc::Context c = rateContext(99, 1000);
    c.rate.buffer = 1 << 30;
    EXPECT_FALSE(h264enc::rateSkipPicture(c));
    c.params.bufferSize = 1000;
    EXPECT_TRUE(h264enc::rateSkipPicture(c));
}

TEST(H264EncRate, FillerCoversAnUnderflow)
{
    h264enc::Context c = rateContext(99, 3);
    c.params.bufferSize = 100;
    c.params.filler = 1;
    c.rate.buffer = 4;  // falls to 4 + 0 - 24 = -20 bits
    uint8_t out[64] = {};
    c.bits.pos = out;
    c.bits.end = out + sizeof out;
    c.outputBase = out;
    h264enc::rateAfterPicture(c, true, 0);
    EXPECT_EQ(std::vector<uint8_t>(out, c.bits.pos), (std::vector<uint8_t>{0, 0, 0, 1, 0x0C, 0xFF, 0xFF, 0xFF, 0x80}));
    EXPECT_EQ(c.rate.buffer, 4);
}

// Without filler the bits a picture leaves unspent stay owed, down to half the
// buffer; a buffer of size 0 keeps any level. Pictures after a shortfall aim
// higher for it.
TEST(H264EncRate, ShortfallStaysOwedWithoutFiller)
{
    struct Case {
        int bufferSize, before, bytes, after;  // bytes, bits, bytes, bits
    };
    const Case cases[] = {
        {100, 4, 0, -20},          // 4 + 0 - 24
        {100, -390, 0, -400},      // half of the 800 bits at the most
        {100, 100, 2, 92},         // over the budget: as before
        {0, -5000, 0, -5024},      // no buffer model: no bound
    };
    for (const Case& k : cases) {
        h264enc::Context c = rateContext(99, 3);
        c.params.bufferSize = k.bufferSize;
        c.rate.buffer = k.before;
        h264enc::rateAfterPicture(c, true, k.bytes);
        EXPECT_EQ(c.rate.buffer, k.after) << k.bufferSize << " " << k.before << " " << k.bytes;
    }
    h264enc::Context owed = rateContext(99, 1000), even = rateContext(99, 1000);
    owed.params.bufferSize = even.params.bufferSize = 100000;
    owed.rate.buffer = -16 * 800;
    h264enc::rateBeforePicture(owed);
    h264enc::rateBeforePicture(even);
    EXPECT_EQ(owed.rate.target, even.rate.target + 800);
}

// The rate's QP inside a picture follows its budget row by row, against the
// bits the last picture spent on the same rows: one step per row at most,
// within four steps above and two below the picture's QP, within the lower QP
// limit and 51. The QP sent keeps to the upper limit; above it, inter luma
// takes the dead zones of the rate's QP.
TEST(H264EncRate, RowQpFollowsTheBudgetInBoundedSteps)
{
    struct Case {
        const char* name;
        int pictureQp, minQp, maxQp;
        std::vector<int> rowCost;  // bits per row; the last picture spent 1000 on each of 8
        int lastRowQp;             // the rate's, after the last row
    };
    const Case cases[] = {
        {"on budget", 30, 16, 36, std::vector<int>(8, 1000), 30},
        {"four times over", 30, 16, 40, std::vector<int>(8, 4000), 34},
        {"a quarter", 30, 16, 40, std::vector<int>(8, 256), 28},
        {"over, beyond the limit", 30, 16, 31, std::vector<int>(8, 4000), 34},
        {"over then under beyond the limit", 31, 16, 31, {4000, 96, 96, 96, 96, 96, 96, 96}, 32},
        // Held at the lower limit, the way back up begins at the first costly row.
        {"under then over at the limit", 16, 16, 36, {96, 96, 96, 96, 4000, 4000, 4000, 4000}, 18},
        {"costly last rows", 30, 16, 40, {96, 96, 96, 96, 96, 96, 96, 7328}, 28},
        {"a picture wanted beyond the limit", 40, 16, 36, std::vector<int>(8, 1000), 40},
    };
    for (const Case& k : cases) {
        h264enc::Context c = rateContext(32, 1000);
        c.mbRows = 8;
        c.mbCols = 4;
        c.params.perMbQp = 1;
        c.frame.minQp = k.minQp;
        c.frame.maxQp = k.maxQp;
        std::vector<int32_t> rowBits(8, 1000);
        c.rowBits = rowBits.data();
        c.rate.previousTotal = 8000;
        c.rate.target = 8000;
        std::vector<uint8_t> out(8192);
        c.bits.pos = c.pictureStart = out.data();
        c.bits.end = out.data() + out.size();
        c.qp = -1;
        h264enc::setQp(c, k.pictureQp);
        h264enc::rateStartPicture(c, k.pictureQp);
        int last = c.rate.rowQp;
        for (int row = 0; row < 8; ++row) {
            c.mbY = row;
            c.bits.pos += k.rowCost[size_t(row)] / 8;
            h264enc::rateAfterRow(c);
            const int rate = c.rate.rowQp;
            EXPECT_LE(std::abs(rate - last), 1) << k.name << " row " << row;
            EXPECT_LE(rate, k.pictureQp + 4) << k.name << " row " << row;
            EXPECT_GE(rate, std::max(k.pictureQp - 2, k.minQp)) << k.name << " row " << row;
            EXPECT_EQ(c.qp, std::min(rate, k.maxQp)) << k.name << " row " << row;
            EXPECT_EQ(h264enc::aboveCap(c), rate > k.maxQp) << k.name << " row " << row;
            if (rate > k.maxQp) {
                EXPECT_EQ(h264enc::decisionQp(c), (rate + k.maxQp + 1) / 2) << k.name << " row " << row;
                EXPECT_GT(c.coarseLuma.dead[1], 0) << k.name << " row " << row;
                EXPECT_GE(c.coarseLuma.zero1[1], c.quant[0].zero1[1]) << k.name << " row " << row;
            }
            last = rate;
        }
        EXPECT_EQ(c.rate.rowQp, k.lastRowQp) << k.name;
        EXPECT_EQ(rowBits[0], k.rowCost[0]) << k.name << ": the row's bits are kept for the next picture";
    }
}

// A still picture with its only moving part in the last macroblocks: the
// adaptation walks QP down through the cheap ones, so the picture QP must not
// follow it below what the model gives for the buffer, or the pictures stay
// over the budget and every other one is dropped.
TEST(H264EncRate, CostlyLastMacroblocksDoNotSinkThePictureQp)
{
    constexpr int kWidth = 96, kHeight = 64, kBudget = 300;
    H264EncStreamParams sp = streamParams(kWidth, kHeight);
    sp.bufferSize = kBudget * 10 / 4;
    Encoder enc(sp);
    const H264EncFrameParams f = frameParams(kH264EncModeAuto, kBudget);
    uint32_t seed = 3;
    size_t bytes = 0;
    int dropped = 0;
    constexpr int kFrames = 40, kSettled = 10;
    for (int i = 0; i < kFrames; ++i) {
        Picture p = flatPicture(kWidth, kHeight, 128);
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                seed = seed * 1664525u + 1013904223u;
                p.y()[y * kWidth + x] = y >= 48 && x >= 64 ? uint8_t(seed >> 24) : uint8_t(60 + x + y);
            }
        }
        ASSERT_EQ(enc.encode(p, &f), kH264EncOk);
        if (i >= kSettled) {
            bytes += enc.lastStream().size();
            dropped += enc.lastStream().size() < 16;
        }
    }
    EXPECT_EQ(dropped, 0);
    EXPECT_LT(bytes / (kFrames - kSettled), size_t(kBudget) * 5 / 4);
}

// ---- decisions and sample work ----------------------------------------------------------------------

TEST(H264EncDecision, PartitionHint)
{
    struct Case {
        uint32_t tl, tr, bl, br;
        int enable;  // 1 16x8, 2 8x16, 4 8x8
    };
    const Case cases[] = {
        {100, 100, 100, 100, 0},
        {400, 400, 10, 10, 1},  // the halves differ top to bottom
        {400, 10, 400, 10, 2},
        {400, 10, 10, 400, 0},  // |V| = |H| = 0, D = 0: diagonal pairs alike
        {400, 200, 10, 400, 0},
        {600, 100, 100, 100, 4},
    };
    for (const Case& c : cases) {
        const uint32_t sads[4] = {c.tl, c.tr, c.bl, c.br};
        EXPECT_EQ(h264enc::partitionHint(sads), c.enable) << c.tl << " " << c.tr << " " << c.bl << " " << c.br;
    }
}

// The table's rounding, and the larger one of detailed inter residuals: each
// quantiser's threshold lies where its own rounding puts it, the detail one's
// lower, and both leave the multipliers and zero thresholds alike.
TEST(H264EncDecision, QuantiserRoundsSymmetricallyAtItsThreshold)
{
    h264enc::Quant plain;
    h264enc::buildQuant(plain, 28, false, false);
    const h264enc::Quant& detail = h264enc::detailQuant(plain);
    ASSERT_GT(detail.round, plain.round);
    EXPECT_EQ(std::memcmp(detail.mul, plain.mul, sizeof plain.mul), 0);
    EXPECT_EQ(std::memcmp(detail.zero1, plain.zero1, sizeof plain.zero1), 0);
    EXPECT_EQ(detail.detailSad, plain.detailSad);
    int thresholds[2] = {};
    const h264enc::Quant* const quants[] = {&plain, &detail};
    for (const h264enc::Quant* q : quants) {
        const int m = q->mul[0];
        int w = 1;
        while ((w + 1) * m + q->roundAt[0] < 65536) {
            ++w;
        }
        thresholds[q == &detail] = w;
        for (int sign : {1, -1}) {
            int16_t coefficients[16] = {}, levels[16];
            coefficients[0] = int16_t(sign * w);
            EXPECT_EQ(h264enc::quant4x4(coefficients, *q, levels, 0), 0);
            coefficients[0] = int16_t(sign * (w + 1));
            EXPECT_EQ(h264enc::quant4x4(coefficients, *q, levels, 0), 1);
            EXPECT_EQ(levels[0], sign);
        }
    }
    EXPECT_LT(thresholds[1], thresholds[0]);
    // Chroma and intra quantisers keep their own.
    h264enc::Quant chroma;
    h264enc::buildQuant(chroma, 28, false, true);
    EXPECT_EQ(&h264enc::detailQuant(chroma), &chroma);
}

// P-slice luma rounds its low frequencies up more than R0 and its high ones
// less, falling with the frequency; I-slice luma and chroma round alike
// everywhere. A coefficient just below a step keeps its level at DC and loses
// it at a high one.
TEST(H264EncDecision, RoundingFallsWithFrequencyInPSliceLuma)
{
    struct Case {
        bool intraSlice, chroma, byFrequency;
    };
    for (const Case c : {Case{false, false, true}, Case{true, false, false}, Case{false, true, false}}) {
        for (int qp : {10, 28, 51}) {
            h264enc::Quant q;
            h264enc::buildQuant(q, qp, c.intraSlice, c.chroma);
            for (int k = 0; k < 16; ++k) {
                const int frequency = (k & 3) + (k >> 2);
                if (!c.byFrequency) {
                    EXPECT_EQ(q.roundAt[k], q.round) << "qp " << qp << " position " << k;
                    continue;
                }
                EXPECT_EQ(q.roundAt[k] > q.round, frequency < 3) << "qp " << qp << " position " << k;
                EXPECT_EQ(q.roundAt[k] < q.round, frequency > 3) << "qp " << qp << " position " << k;
                if (k & 3) {
                    EXPECT_LT(q.roundAt[k], q.roundAt[k - 1]) << "qp " << qp << " position " << k;
                }
            }
        }
    }
    h264enc::Quant q;
    h264enc::buildQuant(q, 28, false, false);
    // 0.75 of a step at DC and at row 2, column 2 (the same multiplier class).
    ASSERT_EQ(q.mul[0], q.mul[10]);
    int16_t coefficients[16] = {}, levels[16];
    coefficients[0] = coefficients[10] = int16_t((3 << 14) / q.mul[0]);
    ASSERT_EQ(h264enc::quant4x4(coefficients, q, levels, 0), 1);
    EXPECT_EQ(levels[0], 1);
    EXPECT_EQ(levels[10], 0);
}

// A block's levels scored by what they are worth against their bits.
TEST(H264EncDecision, ResidualScoreFallsWithTheZeroRunBelowALevel)
{
    struct Case {
        const char* name;
        std::vector<std::pair<int, int>> levels;  // scan position, level
        int score;
    };
    const Case cases[] = {
        {"empty", {}, 0},
        {"+1 at the first position", {{0, 1}}, 3},
        {"-1 after five zeros", {{5, -1}}, 1},
        {"+1 at the last position", {{15, 1}}, 0},
        {"two, each one zero above the other", {{1, 1}, {3, -1}}, 4},
        // Runs that end in the second half of the scan and begin in the first.
        {"runs of 5, 2 and 5 across the middle", {{5, 1}, {8, -1}, {14, 1}}, 4},
        {"a run of 3 across the middle", {{7, 1}, {11, 1}}, 1},
        {"a run of 6 across the middle", {{1, 1}, {8, 1}}, 2},
        {"the second half alone", {{9, -1}, {10, 1}}, 3},
        {"every position", {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}, {7, 1},
                            {8, 1}, {9, 1}, {10, 1}, {11, 1}, {12, 1}, {13, 1}, {14, 1}, {15, 1}}, 48},
        {"a 2 keeps the block", {{9, 2}}, h264enc::kScoreKeep},
        {"a -2 beside ones", {{0, 1}, {1, -2}}, h264enc::kScoreKeep},
    };
    for (const Case& k : cases) {
        int16_t scan[16] = {};
        for (const auto& [at, level] : k.levels) {
            scan[at] = int16_t(level);
        }
        EXPECT_EQ(h264enc::residualScore(scan), k.score) << k.name;
    }
}

// Chroma AC of an inter macroblock is coded only when its levels are worth
// their bits; intra macroblocks keep theirs. Whatever is dropped, the
// reconstruction is what the coded levels give.
TEST(H264EncDecision, SparseChromaAcOfInterMacroblocksIsDropped)
{
    struct Case {
        const char* name;
        int type;
        int amplitude;  // of a residual of one horizontal frequency
        bool vertical;  // and of one vertical frequency besides
        int blocks;     // of the eight chroma blocks carrying it
        int cbpChroma;
    };
    const Case cases[] = {
        {"inter, one block of +-1", h264enc::kP16x16, 5, false, 1, 0},
        {"inter, a level of 2", h264enc::kP16x16, 10, false, 1, 2},
        {"inter, one +-1 in every block", h264enc::kP8x8, 5, false, 8, 0},
        {"inter, two +-1 in every block", h264enc::kP8x8, 5, true, 8, 2},
        {"intra, one block of +-1", h264enc::kI16x16, 5, false, 1, 2},
    };
    for (const Case& k : cases) {
        h264enc::Context c;
        c.qp = -1;
        h264enc::setQp(c, 28);
        h264enc::Scratch s{};
        h264enc::MbCode& mb = s.code;
        mb.type = k.type;
        uint8_t* pred = (k.type >= h264enc::kI4x4 ? s.intraPred : s.pred) + 256;
        std::memset(pred, 128, 128);
        std::memset(s.src + 256, 128, 128);
        for (int b = 0; b < k.blocks; ++b) {
            uint8_t* block = s.src + 256 + (b >> 2) * 64 + (b >> 1 & 1) * 32 + (b & 1) * 4;
            for (int y = 0; y < 4; ++y) {
                for (int x = 0; x < 4; ++x) {
                    const int across = x < 2 ? k.amplitude : -k.amplitude;
                    const int down = !k.vertical ? 0 : y < 2 ? k.amplitude : -k.amplitude;
                    block[y * 8 + x] = uint8_t(128 + across + down);
                }
            }
        }
        uint8_t recon[2][8 * 8];
        h264enc::codeChroma(c, s, mb, recon[0], recon[1], 8);
        EXPECT_EQ(mb.cbpChroma, k.cbpChroma) << k.name;
        const bool unchanged = std::memcmp(recon[0], pred, 64) == 0 && std::memcmp(recon[1], pred + 64, 64) == 0;
        EXPECT_EQ(unchanged, k.cbpChroma == 0) << k.name;
        for (int b = 0; k.cbpChroma == 0 && b < 8; ++b) {
            EXPECT_EQ(mb.nz[16 + b], 0) << k.name << " block " << b;
        }
    }
}

// The vector transform and quantiser against the plain ones: random and
// extreme residuals through every QP, both slice kinds and both components,
// with and without the DC left out; coefficients over the whole 16-bit range.
TEST(H264EncDecision, VectorTransformAndQuantiserEqualThePlainOnes)
{
    uint32_t seed = 12345;
    const auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
    for (int qp = 0; qp <= 51; ++qp) {
        for (int kind = 0; kind < 4; ++kind) {
            h264enc::Quant q;
            h264enc::buildQuant(q, qp, kind & 1, kind & 2);
            for (int trial = 0; trial < 40; ++trial) {
                uint8_t src[4 * 9], pred[4 * 7];
                for (uint8_t& b : src) {
                    b = trial < 2 ? uint8_t(trial * 255) : uint8_t(next() >> 24);
                }
                for (uint8_t& b : pred) {
                    b = trial < 2 ? uint8_t(255 - trial * 255) : uint8_t(next() >> 24);
                }
                alignas(16) int16_t w[16], wPlain[16];
                h264enc::forward4x4(src, 9, pred, 7, w);
                h264enc::forward4x4Portable(src, 9, pred, 7, wPlain);
                ASSERT_EQ(std::memcmp(w, wPlain, sizeof w), 0) << "qp " << qp << " trial " << trial;
                // Two blocks side by side: the second takes the rows' last 4 samples,
                // the first the pattern's own (the inputs' steps differ).
                uint8_t src2[4 * 9], pred2[4 * 8];
                for (int y = 0; y < 4; ++y) {
                    std::memcpy(src2 + 9 * y, src + 9 * y, 4);
                    std::memcpy(pred2 + 8 * y, pred + 7 * y, 4);
                    for (int x = 4; x < 8; ++x) {
                        src2[9 * y + x] = uint8_t(next() >> 24);
                        pred2[8 * y + x] = uint8_t(next() >> 24);
                    }
                }
                // Transform and quantiser together, with the zero tests.
                for (int first : {0, 1}) {
                    alignas(16) int16_t levels[2][16], levelsPlain[2][16];
                    h264enc::QuantPair got{}, want{};
                    h264enc::forwardQuantPair(src2, 9, pred2, 8, q, first, levels[0], levels[1], got);
                    h264enc::forwardQuantPairPortable(src2, 9, pred2, 8, q, first, levelsPlain[0], levelsPlain[1], want);
                    ASSERT_EQ(std::memcmp(levels, levelsPlain, sizeof levels), 0) << "qp " << qp << " first " << first;
                    for (int i = 0; i < 2; ++i) {
                        ASSERT_EQ(got.count[i], want.count[i]) << "qp " << qp << " trial " << trial << " block " << i;
                        ASSERT_EQ(got.within1[i], want.within1[i]) << "qp " << qp << " trial " << trial << " block " << i;
                        ASSERT_EQ(got.within2[i], want.within2[i]) << "qp " << qp << " trial " << trial << " block " << i;
                        ASSERT_EQ(got.dc[i], want.dc[i]) << "qp " << qp << " trial " << trial << " block " << i;
                    }
                }
                // The pair reconstruction against the decoder's primitive, levels
                // up to the largest CAVLC carries and, in odd trials, any 16-bit value.
                {
                    alignas(16) int16_t levels[2][16];
                    for (auto& block : levels) {
                        for (int16_t& v : block) {
                            const uint32_t r = next();
                            v = trial % 2 ? int16_t(r >> 16) : (r & 3) ? 0 : int16_t(int(r >> 20) % 4127 - 2063);
                        }
                    }
                    if (trial == 4) {
                        std::memset(levels[1], 0, sizeof levels[1]);  // a block without levels beside one with
                    }
                    uint8_t got[4 * 8], want[4 * 8];
                    h264enc::reconstructPair(pred2, 8, levels[0], levels[1], q, got, 8);
                    const int qpq = kind & 2 ? h264enc::chromaQp(qp) : qp;
                    for (int i = 0; i < 2; ++i) {
                        alignas(16) int16_t raster[16];
                        std::memcpy(raster, levels[i], sizeof raster);
                        H264PrimAddResidual4x4(pred2 + 4 * i, raster, nullptr, want + 4 * i, 8, 8, qpq, 1);
                    }
                    ASSERT_EQ(std::memcmp(got, want, sizeof got), 0) << "qp " << qp << " kind " << kind << " trial " << trial;
                    // With the DC of a DC transform: a block without other levels
                    // takes it alone, with the primitive's 16-bit wrap near the top.
                    const int coded = int(next() & 3);
                    const int16_t dc[2] = {trial < 2 ? int16_t(32767 - trial * 20) : int16_t(next() >> 16),
                                           int16_t(next() >> 16)};
                    for (int i = 0; i < 2; ++i) {
                        if (!(coded >> i & 1)) {
                            std::memset(levels[i], 0, sizeof levels[i]);
                        }
                    }
                    h264enc::reconstructPair(pred2, 8, levels[0], levels[1], q, got, 8, dc, coded);
                    for (int i = 0; i < 2; ++i) {
                        alignas(16) int16_t raster[16];
                        std::memcpy(raster, levels[i], sizeof raster);
                        H264PrimAddResidual4x4(pred2 + 4 * i, (coded >> i & 1) ? raster : nullptr, dc + i, want + 4 * i, 8,
                                               8, qpq, coded >> i & 1);
                    }
                    ASSERT_EQ(std::memcmp(got, want, sizeof got), 0)
                        << "qp " << qp << " kind " << kind << " trial " << trial << " coded " << coded;
                }
                if (trial % 2) {
                    for (int16_t& v : w) {
                        v = int16_t(next() >> 16);
                    }
                }
                for (int first : {0, 1}) {
                    int16_t levels[16], levelsPlain[16];
                    const int count = h264enc::quant4x4(w, q, levels, first);
                    ASSERT_EQ(count, h264enc::quant4x4Portable(w, q, levelsPlain, first));
                    ASSERT_EQ(std::memcmp(levels, levelsPlain, sizeof levels), 0) << "qp " << qp << " kind " << kind;
                }
            }
        }
    }
}

// A linear ramp in the neighbours continues exactly into the block (the
// plane's sums are exact for slopes up to 4), and leaving 0..255 clips.
TEST(H264EncDecision, PlanePredictionContinuesARamp)
{
    struct Ramp {
        int base, across, down;
    };
    const Ramp ramps[] = {{100, 1, 0}, {100, 0, -2}, {60, 3, 2}, {200, -3, 1}, {180, 4, 4}, {70, -4, -4}};
    for (const Ramp& r : ramps) {
        const auto ramp = [&](int x, int y) { return r.base + r.across * x + r.down * y; };
        h264enc::Context c;
        std::vector<uint8_t> top(32);
        for (int i = 0; i < 16; ++i) {
            top[size_t(i)] = uint8_t(ramp(i, -1));
            c.leftSamples[i] = uint8_t(ramp(-1, i));
        }
        c.topSamples = top.data();
        c.topLeftSample[0] = uint8_t(ramp(-1, -1));
        uint8_t pred[256];
        h264enc::intraPredict16(c, h264enc::kTop | h264enc::kLeft | h264enc::kTopLeft, 3, pred);
        for (int y = 0; y < 16; ++y) {
            for (int x = 0; x < 16; ++x) {
                ASSERT_EQ(pred[y * 16 + x], std::clamp(ramp(x, y), 0, 255))
                    << r.base << " " << r.across << " " << r.down << " at " << x << "," << y;
            }
        }
    }
}

// The samples outside a cropped picture are never shown. With fresh noise in
// the picture's last row and column (all three planes), P pictures must cost
// about what the same content costs in a picture of whole macroblocks whose
// outside part is flat: not eight replicated columns and rows of noise.
TEST(H264EncDecision, CroppedAreaCostsLittleInPPictures)
{
    constexpr int kWidth = 40, kHeight = 24, kFrames = 6;
    const auto pBytes = [&](int width, int height) {
        H264EncStreamParams sp = streamParams(width, height);
        sp.ownReconstruction = 1;
        Encoder enc(sp);
        H264EncFrameParams f = frameParams(kH264EncModeAuto, 100000);
        f.minQp = f.maxQp = 30;
        uint32_t seed = 5;
        const auto noise = [&] {
            seed = seed * 1664525u + 1013904223u;
            return uint8_t(seed >> 24);
        };
        size_t bytes = 0;
        for (int i = 0; i < kFrames; ++i) {
            Picture p = flatPicture(width, height, 128);
            const struct {
                uint8_t* plane;
                int w, h, stride;
            } planes[] = {{p.y(), kWidth, kHeight, width}, {p.u(), kWidth / 2, kHeight / 2, width / 2},
                          {p.v(), kWidth / 2, kHeight / 2, width / 2}};
            for (const auto& q : planes) {
                for (int y = 0; y < q.h; ++y) {
                    q.plane[y * q.stride + q.w - 1] = noise();
                }
                for (int x = 0; x < q.w; ++x) {
                    q.plane[(q.h - 1) * q.stride + x] = noise();
                }
            }
            EXPECT_EQ(enc.encode(p, &f), kH264EncOk);
            bytes += i > 0 ? enc.lastStream().size() : 0;
        }
        return bytes;
    };
    const size_t cropped = pBytes(kWidth, kHeight), whole = pBytes(kWidth + 8, kHeight + 8);
    EXPECT_LT(cropped, whole * 5 / 4) << "whole macroblocks: " << whole;
}

TEST(H264EncDecision, ReferenceBordersRepeatTheEdges)
{
    Encoder enc(streamParams(48, 32));
    Picture pic = noisePicture(48, 32, 9);
    H264EncFrameParams f = frameParams(0);
    ASSERT_EQ(enc.encode(pic, &f), kH264EncOk);
    const auto& c = h264enc::contextOf(enc.context());
    const h264enc::Frame& ref = c.params.longTermCount ? c.slot[0] : c.reference;
    for (int y = -16; y < 32 + 16; ++y) {
        const uint8_t* row = ref.plane[0] + ptrdiff_t(std::clamp(y, 0, 31)) * c.lumaStride;
        const uint8_t* padded = ref.plane[0] + ptrdiff_t(y) * c.lumaStride;
        EXPECT_EQ(padded[-16], row[0]) << y;
        EXPECT_EQ(padded[47 + 16], row[47]) << y;
    }
}

int triangle(int t)
{
    return std::abs((t & 127) - 64);
}

// Luma of a soft pattern in picture f: quarter-sample steps across,
// three-quarter steps down, a little noise.
uint8_t softMovingSample(int x, int y, int f, uint32_t& seed)
{
    seed = seed * 1664525u + 1013904223u;
    return uint8_t(std::min(40 + 2 * triangle(4 * x + f) + triangle(3 * y + 3 * f) + int(seed >> 30), 255));
}

// Speed work must not change a decision: the streams of a moving, sub-sample
// shifted pattern at every kind of speed level are pinned by their digests,
// also at a budget whose QP lies above the cap (skips weighed by their error),
// and of the pattern standing still under a little noise (the last picture's
// vectors taken again; over more pictures, the shortcuts of a still noisy
// scene). A deliberate change of the encoder's choices updates the table.
TEST(H264EncDecision, StreamsArePinnedAtEverySpeedLevel)
{
    constexpr int kWidth = 96, kHeight = 64;
    enum Kind { kMoving, kStill, kNoisyStill };
    // The noisy still one under noise of up to ±12 and for three times as
    // many pictures: long enough for the scene to count as still.
    const auto pictures = [&](Kind kind) {
        std::vector<Picture> frames;
        uint32_t seed = 7, noise = 11;
        for (int f = 0; f < (kind == kNoisyStill ? 24 : 8); ++f) {
            const int at = kind == kMoving ? f : 0;
            Picture p = flatPicture(kWidth, kHeight, 0);
            for (int y = 0; y < kHeight; ++y) {
                for (int x = 0; x < kWidth; ++x) {
                    int v = softMovingSample(x, y, at, seed);
                    if (kind == kNoisyStill) {
                        noise = noise * 1664525u + 1013904223u;
                        v = std::clamp(v + int(noise >> 24) % 25 - 12, 0, 255);
                    }
                    p.y()[y * kWidth + x] = uint8_t(v);
                }
            }
            for (int i = 0; i < kWidth * kHeight / 4; ++i) {
                p.u()[i] = uint8_t(100 + triangle(i + 2 * at) / 2);
                p.v()[i] = uint8_t(150 - triangle(i / 3 + at) / 2);
            }
            frames.push_back(std::move(p));
        }
        return frames;
    };
    const std::vector<Picture> sequences[] = {pictures(kMoving), pictures(kStill), pictures(kNoisyStill)};
    struct Case {
        int speed;
        int budget;
        Kind kind;
        uint64_t digest;
    };
    const Case cases[] = {{0, 500, kMoving, 0x5b3744ebc1a00909ull},  {1, 500, kMoving, 0x168884dc6a6893b7ull},
                          {3, 500, kMoving, 0x168884dc6a6893b7ull},  {9, 500, kMoving, 0xc35e736984d4a651ull},
                          {10, 500, kMoving, 0xf8d17f8f1abbd2dfull}, {0, 70, kMoving, 0xf1d97942a7b58912ull},
                          {3, 70, kMoving, 0x575d33a11a37e2e0ull},   {1, 300, kStill, 0x3bb3d7c9eb92e827ull},
                          {3, 300, kStill, 0xab533c0d024f76f6ull},   {1, 120, kNoisyStill, 0x9c149760f6e72ab3ull},
                          {3, 120, kNoisyStill, 0x500305d93b03b348ull}};
    for (const Case& c : cases) {
        Encoder enc(streamParams(kWidth, kHeight));
        H264EncFrameParams f = frameParams(kH264EncModeAuto, c.budget);
        f.speedLevel = c.speed;
        for (Picture p : sequences[c.kind]) {
            ASSERT_EQ(enc.encode(p, &f), kH264EncOk);
        }
        uint64_t digest = 14695981039346656037ull;  // FNV-1a
        for (uint8_t b : enc.stream()) {
            digest = (digest ^ b) * 1099511628211ull;
        }
        static const char* const kKinds[] = {"moving", "still", "noisy still"};
        EXPECT_EQ(digest, c.digest) << "speed level " << c.speed << ", budget " << c.budget << ", " << kKinds[c.kind]
                                    << ": " << std::hex << digest;
    }
}

// The still noisy scene is told apart from a clean still one and from a noisy
// one that pans: only the first opens the last vector's reuse wider, and the
// pan, where most vectors move, reuses none.
TEST(H264EncDecision, NoisyStillPicturesAreToldApart)
{
    constexpr int kWidth = 96, kHeight = 64, kFrames = 6;
    struct Case {
        const char* name;
        int noise;  // amplitude of the picture-to-picture noise
        int pan;    // samples across per picture
        bool noisy;
        bool moving;
    };
    const Case cases[] = {
        {"noisy still", 12, 0, true, false},
        {"clean still", 0, 0, false, false},
        {"noisy pan", 12, 3, false, true},
    };
    for (const Case& k : cases) {
        Encoder enc(streamParams(kWidth, kHeight));
        const H264EncFrameParams f = frameParams(kH264EncModeAuto, 600);
        uint32_t seed = 5;
        for (int i = 0; i < kFrames; ++i) {
            Picture p = flatPicture(kWidth, kHeight, 128);
            for (int y = 0; y < kHeight; ++y) {
                for (int x = 0; x < kWidth; ++x) {
                    seed = seed * 1664525u + 1013904223u;
                    const int u = x + k.pan * i;
                    const int v = 60 + 20 * ((u / 12 + y / 8) % 4) + int(seed >> 24) % (2 * k.noise + 1) - k.noise;
                    p.y()[y * kWidth + x] = uint8_t(std::clamp(v, 0, 255));
                }
            }
            ASSERT_EQ(enc.encode(p, &f), kH264EncOk);
        }
        // Set from the fifth picture when the sixth began.
        const h264enc::Context& c = h264enc::contextOf(enc.context());
        EXPECT_EQ(c.noisyPicture, k.noisy) << k.name;
        EXPECT_EQ(c.movingPicture, k.moving) << k.name;
        EXPECT_EQ(c.lastVectorsApply, !k.moving) << k.name;
    }
}

// In a noisy still scene (once it has stood still for some pictures) the
// macroblocks that stood skipped for three pictures are skipped again without
// their analysis, but not one where something appears: its residual outgrows
// the noise it had, and it is coded.
TEST(H264EncDecision, StillSkipsGiveWayToAChange)
{
    constexpr int kWidth = 96, kHeight = 64, kFrames = 20;
    Encoder enc(streamParams(kWidth, kHeight));
    const H264EncFrameParams f = frameParams(kH264EncModeAuto, 80);
    const h264enc::Context& c = h264enc::contextOf(enc.context());
    uint32_t seed = 9;
    int square = -1;  // the macroblock it appears on: one that stood skipped
    for (int i = 0; i < kFrames; ++i) {
        Picture p = flatPicture(kWidth, kHeight, 128);
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                seed = seed * 1664525u + 1013904223u;
                const bool inSquare = square >= 0 && (y / 16) * (kWidth / 16) + x / 16 == square;
                const int v = inSquare ? 230 : 60 + 20 * ((x / 12 + y / 8) % 4) + int(seed >> 24) % 25 - 12;
                p.y()[y * kWidth + x] = uint8_t(v);
            }
        }
        ASSERT_EQ(enc.encode(p, &f), kH264EncOk);
        if (i == kFrames - 2) {
            EXPECT_LE(c.restlessShare, h264enc::kRestlessStillScene) << "the scene counts as still";
            square = int(std::find_if(c.stillSkips, c.stillSkips + c.mbCount, [](uint8_t n) { return n >= 3; }) -
                         c.stillSkips);
            ASSERT_LT(square, c.mbCount) << "a macroblock stood skipped";
        }
    }
    const std::vector<uint8_t> r = enc.reconstruction();
    const int x0 = square % (kWidth / 16) * 16, y0 = square / (kWidth / 16) * 16;
    int error = 0;
    for (int y = y0; y < y0 + 16; ++y) {
        for (int x = x0; x < x0 + 16; ++x) {
            error += std::abs(int(r[size_t(y) * kWidth + x]) - 230);
        }
    }
    EXPECT_LT(error / 256, 8) << "macroblock " << square;
}

// The shortcuts for still noise follow what moves macroblock by macroblock: a
// small square sliding over a still noisy scene leaves the scene still (the
// shortcuts go on around it) while its own macroblocks do not stand at rest; a
// third of the picture moving, as a person in front of a room, stops them in
// the whole scene.
TEST(H264EncDecision, StillNoiseShortcutsStopWhereSomethingMoves)
{
    constexpr int kWidth = 160, kHeight = 96, kFrames = 24;
    struct Case {
        const char* name;
        int side;  // of the moving square, samples; 0: nothing moves
        bool stillScene;
    };
    const Case cases[] = {{"nothing moves", 0, true}, {"a small square", 12, true}, {"a third", 56, false}};
    for (const Case& k : cases) {
        Encoder enc(streamParams(kWidth, kHeight));
        const H264EncFrameParams f = frameParams(kH264EncModeAuto, 1200);
        const h264enc::Context& c = h264enc::contextOf(enc.context());
        uint32_t seed = 3;
        int x0 = 0, y0 = 0;
        for (int i = 0; i < kFrames; ++i) {
            x0 = 20 + i, y0 = 36;  // a sample to the right each picture
            Picture p = flatPicture(kWidth, kHeight, 128);
            for (int y = 0; y < kHeight; ++y) {
                for (int x = 0; x < kWidth; ++x) {
                    seed = seed * 1664525u + 1013904223u;
                    const bool inSquare = x >= x0 && x < x0 + k.side && y >= y0 && y < y0 + k.side;
                    const int u = x - x0, v = y - y0;
                    const int value = inSquare ? 40 + 150 * (((u / 3) ^ (v / 3)) & 1)
                                               : 60 + 20 * ((x / 12 + y / 8) % 4) + int(seed >> 24) % 25 - 12;
                    p.y()[y * kWidth + x] = uint8_t(value);
                }
            }
            ASSERT_EQ(enc.encode(p, &f), kH264EncOk);
        }
        EXPECT_EQ(c.restlessShare <= h264enc::kRestlessStillScene, k.stillScene) << k.name << ": " << c.restlessShare;
        if (k.side) {
            const int centre = (y0 + k.side / 2) / 16 * c.mbCols + (x0 + k.side / 2) / 16;
            EXPECT_EQ(c.restRuns[centre], 0) << k.name;
        }
        if (k.stillScene) {
            const int corner = c.mbCount - 1;  // far from the square
            EXPECT_GE(c.restRuns[corner], 2) << k.name;
        }
    }
}

// A person moving in front of a still room under light sensor noise, what a
// call's camera sees most, at a call's rate: the shortcuts for still noise take
// nothing from it. The encoding is deterministic (a deliberate change of the
// encoder's choices updates the pinned value); the encoder that skipped, left
// unsearched and thinned every macroblock that looked still in a noisy picture
// gave 35.47 dB here at 125 kbit/s.
TEST(H264EncDecision, MovingPersonOverANoisyRoomKeepsItsQuality)
{
    constexpr int kWidth = 320, kHeight = 240, kFps = 15, kFrames = 30, kKbits = 120;
    constexpr double kPinnedPsnr = 36.327;
    const h264clip::WebcamClip clip(kWidth, kHeight, kFps, 1);
    H264EncStreamParams params = streamParams(kWidth, kHeight);
    params.bufferSize = kKbits * 1000 / 32;
    params.frameRate = kFps;
    Encoder enc(params);
    const H264EncFrameParams f = frameParams(kH264EncModeAuto, kKbits * 1000 / 8 / kFps);
    double sse = 0;
    for (int i = 0; i < kFrames; ++i) {
        Picture p{kWidth, kHeight, std::vector<uint8_t>(clip.frameSize())};
        clip.frame(i, p.data.data());
        const std::vector<uint8_t> source = p.data;
        ASSERT_EQ(enc.encode(p, &f), kH264EncOk);
        const std::vector<uint8_t> r = enc.reconstruction();
        for (int j = 0; j < kWidth * kHeight; ++j) {
            const int d = int(r[size_t(j)]) - int(source[size_t(j)]);
            sse += d * d;
        }
    }
    const double psnr = 10 * std::log10(255.0 * 255.0 * kWidth * kHeight * kFrames / sse);
    const double kbits = double(enc.stream().size()) * 8 / 1000 / (double(kFrames) / kFps);
    EXPECT_NEAR(kbits, kKbits, kKbits * 0.05);
    EXPECT_NEAR(psnr, kPinnedPsnr, 0.05) << kbits << " kbit/s";
}

// Above level 0 partitions are searched only on pictures where hard edges move
// over a flat ground: small squares that jump and change brightness turn
// the trials on, a soft pattern in sub-sample motion (as a camera sees) keeps
// them off, however long it runs.
TEST(H264EncDecision, PartitionTrialsFollowEdgeMotion)
{
    constexpr int kWidth = 96, kHeight = 64, kFrames = 12;
    struct Case {
        const char* name;
        bool edges;
    };
    for (const Case& c : {Case{"squares", true}, Case{"soft", false}}) {
        Encoder enc(streamParams(kWidth, kHeight));
        H264EncFrameParams f = frameParams(kH264EncModeAuto, 1500);
        f.speedLevel = 3;
        uint32_t seed = 7;
        for (int n = 0; n < kFrames; ++n) {
            Picture p = flatPicture(kWidth, kHeight, 60);
            for (int y = 0; y < kHeight; ++y) {
                for (int x = 0; x < kWidth; ++x) {
                    const bool square = (x + 5 * n) % 24 < 6 && y % 16 >= 4 && y % 16 < 10;
                    p.y()[y * kWidth + x] = c.edges ? uint8_t(square ? (n & 1 ? 200 : 140) : 60)
                                                    : softMovingSample(x, y, n, seed);
                }
            }
            ASSERT_EQ(enc.encode(p, &f), kH264EncOk);
        }
        const auto& ctx = h264enc::contextOf(enc.context());
        EXPECT_EQ(ctx.edgeMotionShare >= 36, c.edges) << c.name << ": " << ctx.edgeMotionShare;
        EXPECT_EQ(ctx.partitionTrialShare > 0, c.edges) << c.name << ": " << ctx.partitionTrialShare;
    }
}

}  // namespace
