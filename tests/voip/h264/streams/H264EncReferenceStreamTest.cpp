// Reference bookkeeping against an outside decoder: long-term slots across
// frame_num wraps, automatic IDR periods mixed with other frame modes, and
// randomized coding configurations, each stream decoded by ffmpeg (errors
// fatal) and compared picture by picture with the encoder's reconstruction.
#include "../H264DecTestSupport.h"
#include "../H264EncTestSupport.h"

#include <gtest/gtest.h>

#include <QByteArray>

#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace h264enctest;

// A textured picture that pans and changes brightness with i, with a block
// that moves against the pan, so motion search, skips and intra all occur.
Picture movingPicture(int width, int height, int i, uint32_t seed)
{
    Picture p{width, height, std::vector<uint8_t>(size_t(width) * height * 3 / 2)};
    const int dx = 2 * i + int(seed % 5), dy = i + int(seed % 3);
    const auto texture = [&](int x, int y) {
        const uint32_t h = uint32_t(x / 4) * 73856093u ^ uint32_t(y / 4) * 19349663u ^ seed;
        return int((x * 3 + y * 5) & 127) + int((h * 2654435761u) >> 27);
    };
    const int bx = width / 2 - 3 * i, by = height / 3 + i;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const bool inBlock = x >= bx && x < bx + 12 && y >= by && y < by + 12;
            p.y()[y * width + x] = uint8_t(inBlock ? 230 - i : texture(x + dx, y + dy) + i % 7);
        }
    }
    for (int y = 0; y < height / 2; ++y) {
        for (int x = 0; x < width / 2; ++x) {
            p.u()[y * (width / 2) + x] = uint8_t(96 + ((x + dx / 2) & 31));
            p.v()[y * (width / 2) + x] = uint8_t(160 - ((y + dy / 2) & 31));
        }
    }
    return p;
}

H264EncStreamParams streamParams(int width, int height, int longTermCount, int idrPeriod)
{
    H264EncStreamParams sp;
    sp.width = width;
    sp.height = height;
    sp.longTermCount = longTermCount;
    sp.idrPeriod = idrPeriod;
    sp.ownReconstruction = 1;
    sp.perMbQp = 1;
    return sp;
}

// Encodes the pictures with the frame parameters of each; refused requests
// (status 3) write nothing and are left out. Returns the stream and the
// reconstructions, or an error.
std::string encode(const H264EncStreamParams& sp, const std::vector<H264EncFrameParams>& frames, uint32_t seed,
                   CodedStream* coded)
{
    Encoder enc(sp);
    if (enc.status() != kH264EncOk) {
        return "stream parameters refused: " + std::to_string(enc.status());
    }
    std::vector<uint8_t>& recon = coded->reconstructions;
    for (size_t i = 0; i < frames.size(); ++i) {
        Picture pic = movingPicture(sp.width, sp.height, int(i), seed);
        const int32_t status = enc.encode(pic, &frames[i]);
        if (status == kH264EncBadFrameRequest) {
            continue;
        }
        if (status != kH264EncOk) {
            return "picture " + std::to_string(i) + ": status " + std::to_string(status);
        }
        const std::vector<uint8_t> r = enc.reconstruction();
        recon.insert(recon.end(), r.begin(), r.end());
    }
    coded->stream = enc.stream();
    coded->width = sp.width;
    coded->height = sp.height;
    return {};
}

// The first picture whose frame_num does not follow the previous reference
// picture's (modulo 16), or empty. Decoders may hide such a gap.
std::string frameNumGap(const std::vector<uint8_t>& stream)
{
    int expected = 0, picture = -1;
    for (const Nal& nal : splitNals(stream)) {
        if (nal.type != 1 && nal.type != 5) {
            continue;
        }
        const std::vector<uint8_t> d = unescape(nal.bytes);
        size_t pos = 8;
        const auto bit = [&] { return pos / 8 < d.size() ? (d[pos / 8] >> (7 - pos++ % 8)) & 1 : (++pos, 0); };
        const auto ue = [&] {
            int zeros = 0;
            while (!bit() && zeros < 32) {
                ++zeros;
            }
            uint32_t v = 1;
            for (int i = 0; i < zeros; ++i) {
                v = (v << 1) | uint32_t(bit());
            }
            return v - 1;
        };
        if (ue() != 0) {
            continue;  // not the picture's first slice
        }
        ue();
        ue();
        int frameNum = 0;
        for (int i = 0; i < 4; ++i) {
            frameNum = frameNum << 1 | bit();
        }
        ++picture;
        if (nal.type == 5) {
            expected = 0;
        }
        if (frameNum != expected) {
            return "picture " + std::to_string(picture) + ": frame_num " + std::to_string(frameNum) + " after " +
                   std::to_string((expected + 15) % 16);
        }
        if (nal.refIdc) {
            expected = (frameNum + 1) % 16;
        }
    }
    return {};
}

// A frame_num gap, or a difference between our own decoder's pictures and
// the reconstruction; empty when neither. Our decoder orders short-term
// references by frame_num as the standard does, where ffmpeg takes the most
// recent first and so may not see a stale picture.
std::string checkStream(const CodedStream& coded)
{
    const std::string gap = frameNumGap(coded.stream);
    if (!gap.empty()) {
        return gap;
    }
    const h264test::DecodedStream own = h264test::decodeStream(coded.stream);
    return own.joined() == coded.reconstructions ? std::string() : "own decoder differs";
}

// What differs between the decoders' pictures and the reconstruction, or a
// frame_num gap; empty when nothing does.
std::string encodeAndCompare(const H264EncStreamParams& sp, const std::vector<H264EncFrameParams>& frames)
{
    CodedStream coded;
    std::string error = encode(sp, frames, 1, &coded);
    if (error.empty()) {
        error = checkStream(coded);
    }
    return error.empty() ? compareWithFfmpeg(coded.stream, coded.reconstructions, sp.width, sp.height) : error;
}

H264EncFrameParams frame(int mode, int selector = 0, int marking = 0)
{
    H264EncFrameParams f;
    f.frameMode = mode;
    f.referenceSelector = selector;
    f.marking = marking;
    f.byteBudget = 600;
    f.speedLevel = 3;
    return f;
}

class H264EncReferenceStream : public testing::Test {
protected:
    void SetUp() override
    {
        if (!haveFfmpeg()) {
            GTEST_SKIP() << "ffmpeg is needed";
        }
    }
};

// Two short-term pictures, then pictures into long-term slots with single
// short-term ones between them, each predicted from the picture before. Marking into a slot must release every
// short-term picture: one left behind meets a new picture with its frame_num
// once the counter wraps. Slots 0 and 1 only, so that the decoders' sliding
// window does not release the stale picture on its own.
TEST_F(H264EncReferenceStream, LongTermSlotsAfterShortTermPicturesAcrossFrameNumWrap)
{
    for (const int longTerm : {3, 8}) {
        std::vector<H264EncFrameParams> frames = {frame(kH264EncModeExplicit, -1, 1), frame(kH264EncModeExplicit, 0, 0),
                                                  frame(kH264EncModeExplicit, 0, 0)};
        for (int i = 3; i < 40; ++i) {
            const int slot = 1 + (i / 2) % 2;
            frames.push_back(frame(kH264EncModeExplicit, 0, i % 2 ? slot : 0));
        }
        EXPECT_EQ(encodeAndCompare(streamParams(64, 48, longTerm, 0), frames), "") << "long-term count " << longTerm;
    }
}

// In automatic mode the period only asks for an IDR: a picture asked for in
// another mode when the period is reached continues frame_num. With many
// reference frames the short-term pictures before it are still held, so a
// frame_num back at 0 would soon repeat theirs.
TEST_F(H264EncReferenceStream, AutomaticIdrPeriodMixedWithOtherModes)
{
    struct Case {
        int idrPeriod, longTerm;
        std::vector<int> modes;
    };
    const Case cases[] = {
        {4, 8, {0, 0, 0, 0, 2, 2, 2, 2, 2, 0, 0, 0}},
        {3, 8, {0, 0, 0, 1, 0, 2, 1, 2, 0, 0, 0, 0, 3, 2, 2, 0}},
        {1, 8, {0, 2, 2, 2, 0, 1, 2, 2, 0}},
        {5, 2, {0, 0, 0, 0, 0, 3, 4, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 0}},
    };
    for (const Case& c : cases) {
        std::vector<H264EncFrameParams> frames;
        for (int mode : c.modes) {
            frames.push_back(frame(mode));
        }
        EXPECT_EQ(encodeAndCompare(streamParams(48, 32, c.longTerm, c.idrPeriod), frames), "")
            << "IDR period " << c.idrPeriod << ", long-term count " << c.longTerm;
    }
}

// Random stream and frame parameters per run, each stream checked against
// ffmpeg. H264_ENC_RANDOM_RUNS sets the runs per batch (default 25).
class H264EncRandomConfig : public testing::TestWithParam<int> {};

std::string describe(const H264EncStreamParams& sp)
{
    std::ostringstream o;
    o << sp.width << "x" << sp.height << " idr " << sp.idrPeriod << " buffer " << sp.bufferSize << " overflow "
      << sp.allowOverflow << " filler " << sp.filler << " mbqp " << sp.perMbQp << " own " << sp.ownReconstruction
      << " long-term " << sp.longTermCount << " prefilter " << sp.prefilter;
    return o.str();
}

TEST_P(H264EncRandomConfig, StreamsDecodeToTheReconstruction)
{
    if (!haveFfmpeg()) {
        GTEST_SKIP() << "ffmpeg is needed";
    }
    const QByteArray env = qgetenv("H264_ENC_RANDOM_RUNS");
    const int runs = env.isEmpty() ? 25 : env.toInt();
    std::vector<CodedStream> coded(static_cast<size_t>(runs));
    std::vector<std::string> described;
    for (int run = 0; run < runs; ++run) {
        const uint32_t seed = uint32_t(GetParam() * 100003 + run);
        std::mt19937 rng(seed);
        const auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
        H264EncStreamParams sp;
        sp.width = 2 * pick(8, 112);
        sp.height = 2 * pick(8, 80);
        sp.idrPeriod = pick(0, 3) == 0 ? 0 : pick(1, 40);
        sp.longTermCount = pick(0, 8);
        sp.allowOverflow = pick(0, 1);
        sp.filler = pick(0, 3) == 0;
        sp.perMbQp = pick(0, 3) != 0;
        sp.ownReconstruction = ((sp.width | sp.height) & 15) ? 1 : pick(0, 1);
        sp.prefilter = pick(0, 3) == 0;
        const int mbs = ((sp.width + 15) / 16) * ((sp.height + 15) / 16);
        const int budget = mbs * pick(4, 120);
        sp.bufferSize = pick(0, 2) == 0 ? 0 : budget * pick(2, 8);

        static const int kModes[] = {0, 0, 1, 2, 3, 4, 6, 7, 99, 99, 99, 99};
        std::vector<H264EncFrameParams> frames;
        const int count = pick(18, 40);
        int mode = kModes[pick(0, 11)];
        for (int i = 0; i < count; ++i) {
            if (pick(0, 4) == 0) {
                mode = kModes[pick(0, 11)];
            }
            H264EncFrameParams f = frame(i == 0 ? 0 : mode, pick(-1, sp.longTermCount), pick(-1, sp.longTermCount));
            if (f.frameMode == 99 && f.referenceSelector < 0 && pick(0, 3) != 0) {
                f.referenceSelector = 0;  // IDRs now and then, not every third picture
            }
            f.speedLevel = pick(0, 10);
            f.byteBudget = budget * pick(1, 8) / 4;
            f.minQp = pick(0, 30);
            f.maxQp = pick(0, 3) == 0 ? 0 : pick(20, 51);
            f.sliceSizeLimit = pick(0, 2) == 0 ? pick(30, 400) : 0;
            frames.push_back(f);
        }
        described.push_back("seed " + std::to_string(seed) + ": " + describe(sp));
        ASSERT_EQ(encode(sp, frames, seed, &coded[size_t(run)]), "") << described.back();
        EXPECT_EQ(checkStream(coded[size_t(run)]), "") << described.back();
    }
    const std::vector<std::string> diffs = compareManyWithFfmpeg(coded);
    for (size_t i = 0; i < diffs.size(); ++i) {
        EXPECT_EQ(diffs[i], "") << described[i];
    }
}

INSTANTIATE_TEST_SUITE_P(Batches, H264EncRandomConfig, testing::Range(0, 8));

}  // namespace
