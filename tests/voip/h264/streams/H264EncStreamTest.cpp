// The encoder against an outside decoder: for every sequence and coding
// configuration, ffmpeg decodes the stream without error and its pictures
// equal the encoder's reconstruction bit for bit, and ffprobe sees
// Constrained Baseline at the level the encoder chose. Then rate control over
// ten seconds of video.
#include "../H264EncTestSupport.h"

#include "voip/h264/H264EncInternal.h"
#include "voip/h264/H264Prim.h"

#include <gtest/gtest.h>

#include <QString>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace h264enctest;

struct Source {
    const char* name;
    const char* file;    // in the samples folder, or null for lavfi
    const char* lavfi;
    int width, height, frames;
};

const Source kSources[] = {
    {"testsrc2_176x144", nullptr, "testsrc2", 176, 144, 24},
    {"testsrc2_180x120_cropped", nullptr, "testsrc2", 180, 120, 16},
    {"mandelbrot_96x64", nullptr, "mandelbrot", 96, 64, 12},
    {"camera_320x192", "CiscoVT2people_320x192_12fps.yuv", nullptr, 320, 192, 9},
    {"camera_160x96", "CiscoVT2people_160x96_6fps.yuv", nullptr, 160, 96, 5},
    {"static_152x100_cropped", "Static_152_100.yuv", nullptr, 152, 100, 10},
};

// Reference choice of picture i: (selector, marking) for mode 99; covers short-
// and long-term references, marking into free and used slots, stale
// references, non-reference pictures and two of them in a row.
const int kExplicit[][2] = {{-1, 0}, {0, 0},  {0, -1}, {0, -1}, {1, 2}, {0, 0}, {2, 0},  {0, 1},
                            {2, -1}, {1, 0},  {0, 2},  {0, 0},  {2, 1}, {1, -1}, {0, 0}, {-1, 0}};

struct Config {
    const char* name;
    std::function<void(H264EncStreamParams&)> stream;
    // Frame parameters of picture i (the budget is set from the picture size).
    std::function<void(H264EncFrameParams&, int)> frame;
};

const Config kConfigs[] = {
    {"auto_speed3", [](H264EncStreamParams& s) { s.idrPeriod = 10; }, [](H264EncFrameParams& f, int) { f.frameMode = 0; }},
    {"speed0_low_rate", [](H264EncStreamParams&) {},
     [](H264EncFrameParams& f, int) {
         f.frameMode = 0;
         f.speedLevel = 0;
         f.byteBudget /= 6;
     }},
    {"speed9_high_rate_no_mb_qp", [](H264EncStreamParams& s) { s.perMbQp = 0; },
     [](H264EncFrameParams& f, int) {
         f.frameMode = 0;
         f.speedLevel = 9;
         f.byteBudget *= 8;
         f.minQp = 10;
     }},
    {"speed8_no_deblocking", [](H264EncStreamParams&) {},
     [](H264EncFrameParams& f, int) {
         f.frameMode = 0;
         f.speedLevel = 8;
     }},
    {"long_term_references", [](H264EncStreamParams& s) { s.longTermCount = 2; },
     [](H264EncFrameParams& f, int i) {
         f.frameMode = kH264EncModeExplicit;
         f.referenceSelector = kExplicit[i % 16][0];
         f.marking = kExplicit[i % 16][1];
     }},
    {"frame_modes_and_intra", [](H264EncStreamParams& s) { s.longTermCount = 1; },
     [](H264EncFrameParams& f, int i) {
         static const int kModes[] = {6, 2, 1, 4, 3, 2, 7, 1, 2, 4};
         f.frameMode = kModes[i % 10];
     }},
    {"slices_and_prefilter", [](H264EncStreamParams& s) { s.prefilter = 1; },
     [](H264EncFrameParams& f, int) {
         f.frameMode = 0;
         f.speedLevel = 1;
         f.sliceSizeLimit = 150;
     }},
    {"buffer_with_filler", [](H264EncStreamParams& s) {
         s.filler = 1;
         s.allowOverflow = 0;
     },
     [](H264EncFrameParams& f, int i) {
         f.frameMode = 0;
         f.byteBudget = i < 4 ? f.byteBudget / 8 : f.byteBudget * 3;
     }},
};

class H264EncStream : public testing::TestWithParam<std::tuple<int, int>> {};

std::vector<Picture> load(const Source& src)
{
    if (src.file) {
        const QString dir = samplesDir();
        return dir.isEmpty() ? std::vector<Picture>{} : readSequence(dir + "/" + src.file, src.width, src.height, src.frames);
    }
    return lavfiSequence(src.lavfi, src.width, src.height, src.frames);
}

TEST_P(H264EncStream, ReconstructionEqualsOutsideDecoder)
{
    if (!haveFfmpeg()) {
        GTEST_SKIP() << "ffmpeg and ffprobe are needed";
    }
    const Source& src = kSources[std::get<0>(GetParam())];
    const Config& cfg = kConfigs[std::get<1>(GetParam())];
    std::vector<Picture> pictures = load(src);
    if (pictures.empty()) {
        GTEST_SKIP() << "no pictures for " << src.name << " (samples folder or ffmpeg missing)";
    }
    H264EncStreamParams sp;
    sp.width = src.width;
    sp.height = src.height;
    sp.longTermCount = 2;
    const int pixels = src.width * src.height;
    const int budget = pixels / 12;  // about 1.5 bits per sample of luma at 15 fps
    sp.bufferSize = budget * 15 / 4;
    cfg.stream(sp);
    Encoder enc(sp);
    ASSERT_EQ(enc.status(), kH264EncOk);

    std::vector<uint8_t> recon;
    int firstBudget = 0;
    for (size_t i = 0; i < pictures.size(); ++i) {
        H264EncFrameParams fp;
        fp.byteBudget = budget;
        cfg.frame(fp, int(i));
        if (i == 0) {
            firstBudget = fp.byteBudget;
        }
        ASSERT_EQ(enc.encode(pictures[i], &fp), kH264EncOk) << "picture " << i;
        const std::vector<uint8_t> r = enc.reconstruction();
        recon.insert(recon.end(), r.begin(), r.end());
    }

    ASSERT_EQ(compareWithFfmpeg(enc.stream(), recon, src.width, src.height), "");

    const int mbs = ((src.width + 15) / 16) * ((src.height + 15) / 16);
    const auto level = h264enc::chooseLevel(sp, mbs, firstBudget);
    EXPECT_EQ(probeProfileAndLevel(enc.stream()), QString("Constrained Baseline,%1").arg(level.levelIdc));
}

INSTANTIATE_TEST_SUITE_P(SourcesAndConfigs, H264EncStream,
                         testing::Combine(testing::Range(0, int(std::size(kSources))),
                                          testing::Range(0, int(std::size(kConfigs)))),
                         [](const testing::TestParamInfo<std::tuple<int, int>>& info) {
                             return std::string(kSources[std::get<0>(info.param)].name) + "_" +
                                    kConfigs[std::get<1>(info.param)].name;
                         });

// ---- high-contrast content at every QP -------------------------------------------------------

// Random black-and-white samples: the largest residuals there are, which a
// coarse quantiser rounds into dequantised values and transform sums beyond
// the 16 bits a decoder may keep them in. Luma alone as noise (chroma grey),
// or chroma too.
Picture blackAndWhiteNoise(int width, int height, uint32_t seed, bool chromaToo)
{
    Picture p{width, height, std::vector<uint8_t>(size_t(width) * height * 3 / 2, 128)};
    uint32_t state = seed;
    const size_t noisy = chromaToo ? p.data.size() : size_t(width) * height;
    for (size_t i = 0; i < noisy; ++i) {
        state = state * 1664525u + 1013904223u;
        p.data[i] = (state >> 31) ? 255 : 0;
    }
    return p;
}

// At QPs from a call's range to the codec's 51, fresh noise as an IDR (luma
// alone), a P picture (Intra 4x4 tried too) and an intra picture, both with
// noisy chroma: intra and inter residuals and the DC transforms of Intra
// 16x16 and chroma. ffmpeg decodes every picture to the encoder's
// reconstruction, at each dispatch level: the levels' quantisers and
// reconstructions differ in code.
class H264EncHighContrast : public testing::TestWithParam<int> {
protected:
    void TearDown() override { H264PrimInit(); }
};

TEST_P(H264EncHighContrast, NoiseDecodesAlikeAtEveryQp)
{
    if (!haveFfmpeg()) {
        GTEST_SKIP() << "ffmpeg is needed";
    }
    const uint32_t level = uint32_t(GetParam());
    if (!H264PrimForceLevelForTesting(level)) {
        GTEST_SKIP() << "this processor cannot run level " << level;
    }
    struct Step {
        int32_t mode, speed;
        bool chromaToo;
    };
    const Step kSteps[] = {{kH264EncModeIdr, 3, false}, {kH264EncModeShortTerm, 1, true}, {7, 3, true}};
    std::vector<CodedStream> streams;
    std::vector<int> qps;
    for (const int qp : {20, 36, 39, 44, 48, 51}) {
        H264EncStreamParams sp;
        sp.width = 640;
        sp.height = 480;
        sp.bufferSize = 100000 / 32;  // 100 kbit/s
        Encoder enc(sp);
        ASSERT_EQ(enc.status(), kH264EncOk);
        H264PrimForceLevelForTesting(level);  // the encoder's set-up chose the processor's
        CodedStream coded{{}, {}, sp.width, sp.height};
        for (const Step& step : kSteps) {
            Picture p = blackAndWhiteNoise(sp.width, sp.height, uint32_t(qp * 3 + step.mode), step.chromaToo);
            H264EncFrameParams fp;
            fp.frameMode = step.mode;
            fp.speedLevel = step.speed;
            fp.byteBudget = 100000 / 8 / 30;
            fp.minQp = fp.maxQp = qp;
            ASSERT_EQ(enc.encode(p, &fp), kH264EncOk);
            const std::vector<uint8_t> r = enc.reconstruction();
            coded.reconstructions.insert(coded.reconstructions.end(), r.begin(), r.end());
        }
        coded.stream = enc.stream();
        streams.push_back(std::move(coded));
        qps.push_back(qp);
    }
    const std::vector<std::string> results = compareManyWithFfmpeg(streams);
    for (size_t i = 0; i < results.size(); ++i) {
        EXPECT_EQ(results[i], "") << "QP " << qps[i];
    }
}

INSTANTIATE_TEST_SUITE_P(DispatchLevels, H264EncHighContrast, testing::Range(0, 6),
                         [](const testing::TestParamInfo<int>& info) { return "level" + std::to_string(info.param); });

// ---- rate control over ten seconds ----------------------------------------------------------

struct RateCase {
    const char* name;
    const char* file;  // camera footage played back and forth, or a lavfi source (default testsrc2)
    int width, height, fps, kbits;
    const char* lavfi = "testsrc2";
    int noise = 0;  // a still picture of the source under this much noise (+-) each picture
};

const RateCase kRates[] = {
    {"testsrc2_150k", nullptr, 320, 192, 15, 150},
    {"testsrc2_400k", nullptr, 320, 192, 15, 400},
    {"camera_120k", "CiscoVT2people_320x192_12fps.yuv", 320, 192, 12, 120},
    {"camera_300k", "CiscoVT2people_320x192_12fps.yuv", 320, 192, 12, 300},
    // Most pictures cost less than their budget and a few more: the shortfalls
    // must not be forgotten.
    {"noisy_bars_30fps_250k", nullptr, 320, 192, 30, 250, "smptehdbars", 6},
};

// Ten seconds of the case's source: camera footage played back and forth, a
// lavfi source, or its first picture under fresh noise each picture; empty when
// the source is missing.
std::vector<Picture> tenSeconds(const RateCase& rc)
{
    const int frames = rc.fps * 10;
    std::vector<Picture> pictures;
    if (rc.noise) {
        const std::vector<Picture> first = lavfiSequence(rc.lavfi, rc.width, rc.height, 1, rc.fps);
        uint32_t state = 1;
        for (int i = 0; !first.empty() && i < frames; ++i) {
            Picture p = first[0];
            for (uint8_t& v : p.data) {
                state = state * 1664525u + 1013904223u;
                v = uint8_t(std::clamp(int(v) + int(state >> 16) % (2 * rc.noise + 1) - rc.noise, 0, 255));
            }
            pictures.push_back(std::move(p));
        }
    } else if (rc.file) {
        const QString dir = samplesDir();
        const std::vector<Picture> clip = dir.isEmpty() ? std::vector<Picture>{} : readSequence(dir + "/" + rc.file, rc.width, rc.height);
        for (int i = 0; !clip.empty() && i < frames; ++i) {
            const int period = 2 * int(clip.size()) - 2;
            const int k = i % period;
            pictures.push_back(clip[size_t(k < int(clip.size()) ? k : period - k)]);
        }
    } else {
        pictures = lavfiSequence(rc.lavfi, rc.width, rc.height, frames, rc.fps);
    }
    return pictures.size() == size_t(frames) ? pictures : std::vector<Picture>{};
}

// A call's stream: a quarter second of buffer at the rate.
H264EncStreamParams callStreamParams(const RateCase& rc)
{
    H264EncStreamParams sp;
    sp.width = rc.width;
    sp.height = rc.height;
    sp.bufferSize = rc.kbits * 1000 / 32;
    sp.frameRate = rc.fps;
    return sp;
}

class H264EncRateControl : public testing::TestWithParam<int> {};

// The encoder as a call uses it: budget = rate / 8 / fps, a quarter second of
// buffer, per-macroblock QP, two long-term slots. Over ten seconds the stream
// is within 5% of the rate; no picture exceeds half a second of the rate and
// the leaky bucket drained at the rate never reaches the level at which the
// encoder would drop pictures.
TEST_P(H264EncRateControl, AchievedRateAndPictureSizes)
{
    const RateCase& rc = kRates[GetParam()];
    const std::vector<Picture> pictures = tenSeconds(rc);
    if (pictures.empty()) {
        GTEST_SKIP() << "no pictures for " << rc.name << " (samples folder or ffmpeg missing)";
    }
    const H264EncStreamParams sp = callStreamParams(rc);
    Encoder enc(sp);
    ASSERT_EQ(enc.status(), kH264EncOk);
    H264EncFrameParams fp;
    fp.frameMode = 0;
    fp.maxQp = 51;  // the call's 36 would keep the quality above what the low rates allow
    fp.byteBudget = rc.kbits * 1000 / 8 / rc.fps;
    int64_t level = 0, maxLevel = 0;
    size_t largest = 0;
    for (Picture p : pictures) {
        ASSERT_EQ(enc.encode(p, &fp), kH264EncOk);
        const size_t bytes = enc.lastStream().size();
        largest = std::max(largest, bytes);
        level = std::max<int64_t>(0, level + int64_t(bytes) * 8 - fp.byteBudget * 8);
        maxLevel = std::max(maxLevel, level);
    }
    const double achieved = double(enc.stream().size()) * 8 / 10 / 1000;
    std::printf("%s: %.1f kbit/s for %d, largest picture %zu bytes (budget %d, buffer %d), peak level %.2f buffers\n",
                rc.name, achieved, rc.kbits, largest, fp.byteBudget, sp.bufferSize,
                double(maxLevel) / (8.0 * sp.bufferSize));
    EXPECT_NEAR(achieved, rc.kbits, rc.kbits * 0.05);
    EXPECT_LE(largest, size_t(2 * sp.bufferSize));
    EXPECT_LT(maxLevel, int64_t(8) * sp.bufferSize + fp.byteBudget * 8);
}

INSTANTIATE_TEST_SUITE_P(TenSeconds, H264EncRateControl, testing::Range(0, int(std::size(kRates))),
                         [](const testing::TestParamInfo<int>& info) { return std::string(kRates[info.param].name); });

// Rates below what the call's QP limit (36) can code in every picture: the
// rate's QP goes beyond the limit (the QP sent keeps to it), the buffer model
// skips what that does not save, with overflow allowed or not, and the rate is
// met over ten seconds.
const RateCase kLowRates[] = {
    {"camera_160x96_10k", "CiscoVT2people_160x96_6fps.yuv", 160, 96, 6, 10},
    {"camera_160x96_60k", "CiscoVT2people_160x96_6fps.yuv", 160, 96, 6, 60},
    {"camera_320x192_10k", "CiscoVT2people_320x192_12fps.yuv", 320, 192, 12, 10},
    {"camera_320x192_30k", "CiscoVT2people_320x192_12fps.yuv", 320, 192, 12, 30},
    {"testsrc2_320x192_60k", nullptr, 320, 192, 15, 60},
};

class H264EncLowRate : public testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(H264EncLowRate, SkipsPicturesToMeetTheRate)
{
    const RateCase& rc = kLowRates[std::get<0>(GetParam())];
    const int overflow = std::get<1>(GetParam());
    const std::vector<Picture> pictures = tenSeconds(rc);
    if (pictures.empty()) {
        GTEST_SKIP() << "no pictures for " << rc.name << " (samples folder or ffmpeg missing)";
    }
    H264EncStreamParams sp = callStreamParams(rc);
    sp.allowOverflow = overflow;
    Encoder enc(sp);
    H264EncFrameParams fp;  // the call's speed and QP limits
    fp.frameMode = 0;
    fp.byteBudget = rc.kbits * 1000 / 8 / rc.fps;
    const auto& ctx = h264enc::contextOf(enc.context());
    for (const Picture& source : pictures) {
        Picture p = source;
        ASSERT_EQ(enc.encode(p, &fp), kH264EncOk);
        EXPECT_LE(ctx.qp, fp.maxQp) << rc.name;
        EXPECT_LE(ctx.lastQp, fp.maxQp) << rc.name;
    }
    const int skipped = ctx.skippedPictures;
    const double achieved = double(enc.stream().size()) * 8 / 10 / 1000;
    std::printf("%s overflow %d: %.1f kbit/s for %d, %d of %zu pictures skipped\n", rc.name, overflow, achieved,
                rc.kbits, skipped, pictures.size());
    EXPECT_NEAR(achieved, rc.kbits, rc.kbits * 0.10);
}

INSTANTIATE_TEST_SUITE_P(TenSeconds, H264EncLowRate,
                         testing::Combine(testing::Range(0, int(std::size(kLowRates))), testing::Values(0, 1)),
                         [](const testing::TestParamInfo<std::tuple<int, int>>& info) {
                             return std::string(kLowRates[std::get<0>(info.param)].name) +
                                    (std::get<1>(info.param) ? "_overflow_allowed" : "_no_overflow");
                         });

}  // namespace
