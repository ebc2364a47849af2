// The H.264 encoder beside libopenh264 and x264 (both called in-process, one
// thread, x264 at its ultrafast preset with zerolatency) on every kind of
// clip a call sees: camera footage, test patterns, organic motion, a zoom and
// still scenes with sensor noise.
//
// encode/<clip>: four rates per clip. The own encoder runs with a call's frame
// parameters (speed level 3, QP 16 to 36) at each rate (err%: how far its
// rate lies from the one asked), and beside it at speed level 0; the others
// are steered until their achieved rate is within 2% of its achieved rate at
// level 3. Frame rates are
// the best of three passes at the final setting, the encoders taking turns
// pass by pass, from the encoding thread's CPU time; PSNR is luma PSNR of what ffmpeg's decoder makes of each stream.
// Per rate a line of figures, per clip the BD-rate against each peer
// (negative: fewer bits for the same quality) and the worst frame-rate ratio.
//
// mbqp/<clip>: the per-macroblock QP control on and off at equal rate (off
// steered towards on's rate, its PSNR interpolated to it), luma PSNR and how
// evenly each spends quality over a picture's rows.
//
// lowrate/<clip>/<kbit/s>: rates the call's QP limit cannot reach without
// skipping pictures (buffer of a quarter second, overflow disallowed): the
// achieved rate over ten seconds and the skipped pictures.
//
// Sequences: lavfi sources made by ffmpeg, the raw camera footage of
// ../shared/h264-samples (or $H264_SAMPLES_DIR), played back and forth to ten
// seconds, and a webcam's picture made from a seed (tests/voip/h264). A clip
// whose input is missing is skipped with a message.
//
// Another tree's encoder: $H264_ENC_CURVES names a file the own encoder's
// curves (level 3) are written to, one line per clip; a bench built from
// another commit (this file copied into it) writes its curves there, and
// $H264_ENC_BEFORE naming that file prints the BD-rate against them
// (bd_rate_before_pct). The encoders are deterministic: the curves are the
// same in every run, only the frame rates vary.
#include "H264BenchSupport.h"
#include "tests/voip/h264/H264WebcamClip.h"


#include <benchmark/benchmark.h>
#include <wels/codec_api.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace h264bench;

struct Clip {
    const char* kind;
    const char* name;
    int width, height, fps;
    std::array<double, 4> kbits;  // the four rates, ascending
    std::string graph;            // lavfi graph, or
    const char* file;             // raw footage in the samples folder, or
    uint32_t webcamSeed = 0;      // a WebcamClip of this seed
};

struct Sequence {
    int width = 0, height = 0, fps = 0;
    std::vector<uint8_t> frames;  // I420, ten seconds
    size_t frameSize() const { return size_t(width) * height * 3 / 2; }
    int count() const { return frameSize() ? int(frames.size() / frameSize()) : 0; }
};

std::string samplesDir()
{
    const char* env = std::getenv("H264_SAMPLES_DIR");
    return env ? env : std::string(ZZ_SOURCE_DIR) + "/../shared/h264-samples";
}

std::string noisyBars(int width, int height)
{
    return "smptebars=size=" + std::to_string(width) + "x" + std::to_string(height) + ":rate=15,noise=alls=8:allf=t";
}

// HD colour bars at a camera's 30 fps under light sensor noise.
std::string stillBars(int width, int height)
{
    return "smptehdbars=size=" + std::to_string(width) + "x" + std::to_string(height) + ":rate=30,noise=alls=6:allf=t";
}

const std::vector<Clip>& clips()
{
    static const std::vector<Clip> all = {
        {"camera", "camera_320x192", 320, 192, 12, {100, 150, 250, 400}, "", "CiscoVT2people_320x192_12fps.yuv"},
        {"camera", "camera_160x96", 160, 96, 6, {30, 45, 60, 90}, "", "CiscoVT2people_160x96_6fps.yuv"},
        {"pattern", "testsrc2_320x192", 320, 192, 15, {200, 275, 375, 500}, "testsrc2=size=320x192:rate=15", nullptr},
        {"pattern", "testsrc2_640x480", 640, 480, 30, {1200, 1600, 2000, 3000}, "testsrc2=size=640x480:rate=30",
         nullptr},
        // Cells of a life game under bicubic scaling: soft blobs that grow, merge and die. The seed
        // fixes the first generation: a random one gave every run a different clip.
        {"organic", "life_320x240", 320, 240, 15, {1000, 1400, 1900, 2600},
         "life=size=80x60:rate=15:mold=10:ratio=0.5:seed=1:death_color=#402010:life_color=#80ff40:mold_color=#203080,"
         "scale=320:240:flags=bicubic",
         nullptr},
        {"noisy still", "static_152x100", 152, 100, 10, {30, 45, 60, 90}, "", "Static_152_100.yuv"},
        {"noisy still", "dim_room_320x240", 320, 240, 15, {100, 150, 250, 400}, dimNoisyStill(320, 240, 15), nullptr},
        {"noisy still", "dim_room_640x480", 640, 480, 15, {300, 500, 800, 1200}, dimNoisyStill(640, 480, 15), nullptr},
        {"noisy still", "dim_room_1280x720", 1280, 720, 15, {800, 1200, 2000, 3000}, dimNoisyStill(1280, 720, 15),
         nullptr},
        // Sharp edges and text at a call's rates, where the first pictures and
        // the skip decisions show most.
        {"pattern", "testsrc2_320x240", 320, 240, 15, {120, 170, 240, 340}, "testsrc2=size=320x240:rate=15", nullptr},
        {"pattern", "testsrc2_1280x720", 1280, 720, 30, {1000, 1500, 2200, 3200}, "testsrc2=size=1280x720:rate=30",
         nullptr},
        // A fractal zooming in: every picture scales the last, fine detail everywhere.
        {"zoom", "mandelbrot_640x480", 640, 480, 30, {500, 750, 1100, 1600}, "mandelbrot=size=640x480:rate=30",
         nullptr},
        // Colour bars standing still under temporal noise: the skip and early
        // termination paths, where the frame rate is decided.
        {"noisy still", "bars_640x480", 640, 480, 15, {300, 500, 800, 1200}, noisyBars(640, 480), nullptr},
        {"noisy still", "bars_1280x720", 1280, 720, 15, {800, 1200, 2000, 3000}, noisyBars(1280, 720), nullptr},
        {"noisy still", "bars_1920x1080", 1920, 1080, 15, {1500, 2500, 4000, 6000}, noisyBars(1920, 1080), nullptr},
        // The same still, lightly noisy, at 30 fps: nearly every macroblock
        // is skipped or coded on the skip vector.
        {"noisy still", "still_bars_640x480", 640, 480, 30, {500, 800, 1200, 2000}, stillBars(640, 480), nullptr},
        {"noisy still", "still_bars_1280x720", 1280, 720, 30, {1000, 1500, 2200, 3200}, stillBars(1280, 720), nullptr},
        // A person moving in front of a still room under light sensor noise:
        // what a call's camera sees most.
        {"webcam", "webcam_320x240", 320, 240, 15, {50, 80, 120, 180}, "", nullptr, 1},
        {"webcam", "webcam_640x480", 640, 480, 30, {200, 300, 450, 700}, "", nullptr, 1},
    };
    return all;
}

const Sequence& sequence(const Clip& clip)
{
    static std::vector<std::unique_ptr<Sequence>> cache(clips().size());
    std::unique_ptr<Sequence>& s = cache[size_t(&clip - clips().data())];
    if (s) {
        return *s;
    }
    s = std::make_unique<Sequence>();
    s->width = clip.width;
    s->height = clip.height;
    s->fps = clip.fps;
    const int frames = clip.fps * 10;
    if (clip.file) {
        std::ifstream in(samplesDir() + "/" + clip.file, std::ios::binary);
        const std::vector<uint8_t> raw{std::istreambuf_iterator<char>(in), {}};
        const size_t fs = s->frameSize();
        const int n = int(raw.size() / fs);
        for (int i = 0; n >= 2 && i < frames; ++i) {
            const int period = 2 * n - 2, k = i % period, f = k < n ? k : period - k;
            s->frames.insert(s->frames.end(), raw.begin() + long(f * fs), raw.begin() + long((f + 1) * fs));
        }
    } else if (clip.webcamSeed) {
        s->frames = h264clip::WebcamClip(clip.width, clip.height, clip.fps, clip.webcamSeed).frames(frames);
    } else {
        s->frames = lavfiFrames(clip.graph, frames);
    }
    if (s->count() != frames) {
        s->frames.clear();
    }
    return *s;
}

struct Result {
    bool ok = false;
    double fps = 0;
    double kbits = 0;
    double psnr = 0;
    int skipped = 0;
    std::vector<uint8_t> decoded;  // kept only when asked for
};

// Rate and PSNR of a stream (decoded by ffmpeg's decoder).
void finish(const Sequence& s, const std::vector<uint8_t>& stream, double seconds, Result& r, bool keep = false)
{
    r.kbits = double(stream.size()) * 8 / (double(s.count()) / s.fps) / 1000;
    r.fps = seconds > 0 ? s.count() / seconds : 0;
    std::vector<uint8_t> decoded;
    const Decoded d = ffmpegDecode(stream, &decoded);
    r.ok = d.ok && d.frames == s.count();
    r.psnr = r.ok ? lumaPsnr(s.frames.data(), decoded.data(), s.count(), s.width, s.height) : 0;
    if (keep) {
        r.decoded = std::move(decoded);
    }
}

// ---- the encoders ---------------------------------------------------------------------------

struct OwnOptions {
    int speedLevel = 3;
    int perMbQp = 1;
    int allowOverflow = 1;
    bool keepDecoded = false;
};

Result encodeOwn(const Sequence& s, double kbits, const OwnOptions& o = {})
{
    Result r;
    H264EncStreamParams sp;
    sp.width = s.width;
    sp.height = s.height;
    sp.bufferSize = int32_t(kbits * 1000 / 32);
    sp.frameRate = s.fps;
    sp.perMbQp = o.perMbQp;
    sp.allowOverflow = o.allowOverflow;
    H264EncFrameParams fp;
    fp.frameMode = kH264EncModeAuto;  // the rest as a call sets them: QP 16..36
    fp.speedLevel = o.speedLevel;
    fp.byteBudget = int32_t(kbits * 1000 / 8 / s.fps);
    const OwnEncoded e = ownEncode(s.frames.data(), s.count(), sp, fp);
    if (e.ok) {
        r.skipped = e.skipped;
        finish(s, e.stream, e.seconds, r, o.keepDecoded);
    }
    return r;
}

Result encodeOpenH264(const Sequence& s, double kbits)
{
    Result r;
    ISVCEncoder* encoder = nullptr;
    if (WelsCreateSVCEncoder(&encoder) != 0 || !encoder) {
        return r;
    }
    int quiet = WELS_LOG_QUIET;
    encoder->SetOption(ENCODER_OPTION_TRACE_LEVEL, &quiet);
    SEncParamExt p;
    encoder->GetDefaultParams(&p);
    p.iUsageType = CAMERA_VIDEO_REAL_TIME;
    p.iPicWidth = s.width;
    p.iPicHeight = s.height;
    p.iTargetBitrate = int(kbits * 1000);
    p.iMaxBitrate = UNSPECIFIED_BIT_RATE;
    p.iRCMode = RC_BITRATE_MODE;
    p.fMaxFrameRate = float(s.fps);
    p.bEnableFrameSkip = false;
    p.iMultipleThreadIdc = 1;
    p.uiIntraPeriod = 0;
    p.iEntropyCodingModeFlag = 0;
    p.iSpatialLayerNum = 1;
    p.sSpatialLayers[0].iVideoWidth = s.width;
    p.sSpatialLayers[0].iVideoHeight = s.height;
    p.sSpatialLayers[0].fFrameRate = float(s.fps);
    p.sSpatialLayers[0].iSpatialBitrate = p.iTargetBitrate;
    p.sSpatialLayers[0].iMaxSpatialBitrate = UNSPECIFIED_BIT_RATE;
    p.sSpatialLayers[0].uiProfileIdc = PRO_BASELINE;
    p.sSpatialLayers[0].sSliceArgument.uiSliceMode = SM_SINGLE_SLICE;
    if (encoder->InitializeExt(&p) != 0) {
        WelsDestroySVCEncoder(encoder);
        return r;
    }
    int format = videoFormatI420;
    encoder->SetOption(ENCODER_OPTION_DATAFORMAT, &format);
    std::vector<uint8_t> stream;
    double seconds = 0;
    bool failed = false;
    for (int f = 0; f < s.count() && !failed; ++f) {
        uint8_t* y = const_cast<uint8_t*>(s.frames.data() + size_t(f) * s.frameSize());
        SSourcePicture pic{};
        pic.iColorFormat = videoFormatI420;
        pic.iPicWidth = s.width;
        pic.iPicHeight = s.height;
        pic.iStride[0] = s.width;
        pic.iStride[1] = pic.iStride[2] = s.width / 2;
        pic.pData[0] = y;
        pic.pData[1] = y + s.width * s.height;
        pic.pData[2] = pic.pData[1] + (s.width / 2) * (s.height / 2);
        pic.uiTimeStamp = int64_t(f) * 1000 / s.fps;
        SFrameBSInfo info{};
        const double t0 = threadSeconds();
        failed = encoder->EncodeFrame(&pic, &info) != 0;
        seconds += threadSeconds() - t0;
        for (int l = 0; l < info.iLayerNum; ++l) {
            const SLayerBSInfo& layer = info.sLayerInfo[l];
            int bytes = 0;
            for (int n = 0; n < layer.iNalCount; ++n) {
                bytes += layer.pNalLengthInByte[n];
            }
            stream.insert(stream.end(), layer.pBsBuf, layer.pBsBuf + bytes);
        }
    }
    encoder->Uninitialize();
    WelsDestroySVCEncoder(encoder);
    if (!failed) {
        finish(s, stream, seconds, r);
    }
    return r;
}

Result encodeX264(const Sequence& s, double kbits)
{
    Result r;
    X264Settings settings;
    settings.kbits = kbits;
    const Encoded e = x264Encode(s.frames.data(), s.count(), s.width, s.height, s.fps, settings);
    if (e.ok) {
        finish(s, e.stream, e.seconds, r);
    }
    return r;
}

using EncodeFn = std::function<Result(const Sequence&, double)>;

// The best frame rate of this many passes at one setting counts: other load on
// the machine can only slow a pass down, and every encoder gets the same passes.
constexpr int kPasses = 3;

// An encoder at its final setting and its best pass so far.
struct Entrant {
    EncodeFn encode;
    double setting = 0;
    Result result;
};

// The further passes of every entrant, taking turns pass by pass: a slow spell
// of the machine (frequency, a neighbour's memory traffic) then falls on all of
// them alike instead of on whichever happened to run during it.
void fastestTogether(const Sequence& s, std::vector<Entrant*> entrants)
{
    for (int pass = 1; pass < kPasses; ++pass) {
        for (Entrant* e : entrants) {
            if (!e->result.ok) {
                continue;
            }
            const Result again = e->encode(s, e->setting);
            if (again.ok && again.fps > e->result.fps) {
                e->result.fps = again.fps;
            }
        }
    }
}

// Steers an encoder's rate setting until its achieved rate is within `tolerance` of `kbits`.
Entrant atRate(const EncodeFn& encode, const Sequence& s, double kbits, double tolerance)
{
    Entrant e{encode, kbits, {}};
    for (int step = 0; step < 8; ++step) {
        e.result = encode(s, e.setting);
        if (!e.result.ok || std::fabs(e.result.kbits - kbits) <= tolerance * kbits) {
            break;
        }
        e.setting *= kbits / e.result.kbits;
    }
    return e;
}

// ---- Bjontegaard delta rate -------------------------------------------------------------------

// Coefficients of the least-squares cubic through (x, y) (four points: exact).
std::array<double, 4> cubicFit(const std::array<double, 4>& x, const std::array<double, 4>& y)
{
    double m[4][5] = {};
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            for (int k = 0; k < 4; ++k) {
                m[j][k] += std::pow(x[size_t(i)], j + k);
            }
            m[j][4] += y[size_t(i)] * std::pow(x[size_t(i)], j);
        }
    }
    for (int c = 0; c < 4; ++c) {  // Gauss-Jordan with partial pivoting
        int pivot = c;
        for (int r = c + 1; r < 4; ++r) {
            if (std::fabs(m[r][c]) > std::fabs(m[pivot][c])) {
                pivot = r;
            }
        }
        std::swap(m[c], m[pivot]);
        for (int r = 0; r < 4; ++r) {
            if (r != c && m[c][c] != 0) {
                const double f = m[r][c] / m[c][c];
                for (int k = c; k < 5; ++k) {
                    m[r][k] -= f * m[c][k];
                }
            }
        }
    }
    std::array<double, 4> a{};
    for (int i = 0; i < 4; ++i) {
        a[size_t(i)] = m[i][i] != 0 ? m[i][4] / m[i][i] : 0;
    }
    return a;
}

double integral(const std::array<double, 4>& a, double lo, double hi)
{
    const auto primitive = [&](double x) { return a[0] * x + a[1] * x * x / 2 + a[2] * x * x * x / 3 + a[3] * x * x * x * x / 4; };
    return primitive(hi) - primitive(lo);
}

// Bjontegaard: log10(rate) as a cubic of PSNR for each encoder, the mean
// difference of the two over their common PSNR range, as a rate ratio - 1.
// NaN when the ranges do not overlap.
double bdRate(const std::array<double, 4>& rateA, const std::array<double, 4>& psnrA,
              const std::array<double, 4>& rateB, const std::array<double, 4>& psnrB)
{
    std::array<double, 4> logA{}, logB{};
    for (size_t i = 0; i < 4; ++i) {
        logA[i] = std::log10(rateA[i]);
        logB[i] = std::log10(rateB[i]);
    }
    const double lo = std::max(*std::min_element(psnrA.begin(), psnrA.end()), *std::min_element(psnrB.begin(), psnrB.end()));
    const double hi = std::min(*std::max_element(psnrA.begin(), psnrA.end()), *std::max_element(psnrB.begin(), psnrB.end()));
    if (!(hi > lo)) {
        return std::nan("");
    }
    const double mean = (integral(cubicFit(psnrA, logA), lo, hi) - integral(cubicFit(psnrB, logB), lo, hi)) / (hi - lo);
    return std::pow(10.0, mean) - 1;
}

// ---- the benchmarks -----------------------------------------------------------------------------

bool haveInput(benchmark::State& state, const Clip& clip)
{
    if (sequence(clip).frames.empty()) {
        state.SkipWithError((std::string("no input for ") + clip.name + " (ffmpeg or the samples folder missing)").c_str());
        return false;
    }
    return true;
}

// One encoder's four points.
struct Curve {
    std::array<double, 4> rate{}, psnr{};
    double worstRatio = 1e9;  // own frame rate over the peer's
};

// The curves file's line of a clip: its name, then rate and PSNR at each of the four rates.
void writeCurve(const Clip& clip, const Curve& curve)
{
    const char* path = std::getenv("H264_ENC_CURVES");
    if (!path) {
        return;
    }
    std::ofstream out(path, std::ios::app);
    out << clip.name;
    for (size_t i = 0; i < 4; ++i) {
        out << ' ' << curve.rate[i] << ' ' << curve.psnr[i];
    }
    out << '\n';
}

// Another tree's curve of the clip from $H264_ENC_BEFORE (its last line for
// the clip); false when there is none.
bool curveBefore(const Clip& clip, Curve& curve)
{
    const char* path = std::getenv("H264_ENC_BEFORE");
    std::ifstream in(path ? path : "");
    bool found = false;
    for (std::string name; in >> name;) {
        Curve c;
        for (size_t i = 0; i < 4; ++i) {
            in >> c.rate[i] >> c.psnr[i];
        }
        if (in && name == clip.name) {
            curve = c;
            found = true;
        }
    }
    return found;
}

void compare(benchmark::State& state, const Clip& clip)
{
    if (!haveInput(state, clip)) {
        return;
    }
    const Sequence& s = sequence(clip);
    for (auto _ : state) {
        // The own encoder at a call's speed level 3, and at level 0 (every
        // partition and Intra 4x4 in P pictures) beside the same peers.
        Curve own, own0, oh, x;
        double worstRateError = 0;  // of the own encoder at level 3 from the rate asked, in %
        std::printf("%-11s %-17s %6s %5s | %6s %6s %4s | %6s %6s %5s | %6s %6s %6s %5s | %6s %6s %6s %5s\n", "kind",
                    "clip", "kbit/s", "err%", "fps", "psnr", "skip", "fps-0", "psnr-0", "rat-0", "oh fps", "psnr",
                    "kbit/s", "ratio", "x fps", "psnr", "kbit/s", "ratio");
        for (size_t i = 0; i < 4; ++i) {
            const auto ownAt = [](int speed) {
                return [speed](const Sequence& q, double k) {
                    OwnOptions o;
                    o.speedLevel = speed;
                    return encodeOwn(q, k, o);
                };
            };
            Entrant at3{ownAt(3), clip.kbits[i], ownAt(3)(s, clip.kbits[i])};
            Entrant at0{ownAt(0), clip.kbits[i], ownAt(0)(s, clip.kbits[i])};
            Entrant peer = atRate(encodeOpenH264, s, at3.result.kbits, 0.02);
            Entrant x264 = atRate(encodeX264, s, at3.result.kbits, 0.02);
            fastestTogether(s, {&at3, &peer, &at0, &x264});
            const Result &a = at3.result, &a0 = at0.result, &b = peer.result, &c = x264.result;
            if (!a.ok || !a0.ok || !b.ok || !c.ok) {
                state.SkipWithError("an encoder failed or ffmpeg's decoder refused its stream");
                return;
            }
            const auto add = [i](Curve& curve, const Result& r, double ratio) {
                curve.rate[i] = r.kbits;
                curve.psnr[i] = r.psnr;
                curve.worstRatio = std::min(curve.worstRatio, ratio);
            };
            add(own, a, a.fps / b.fps);
            add(own0, a0, a0.fps / b.fps);
            add(oh, b, 1);
            add(x, c, a.fps / c.fps);
            const double rateError = (a.kbits / clip.kbits[i] - 1) * 100;
            worstRateError = std::fabs(rateError) > std::fabs(worstRateError) ? rateError : worstRateError;
            std::printf("%-11s %-17s %6.0f %+5.1f | %6.0f %6.2f %4d | %6.0f %6.2f %5.2f | %6.0f %6.2f %6.1f %5.2f | %6.0f "
                        "%6.2f %6.1f %5.2f\n",
                        clip.kind, clip.name, a.kbits, rateError, a.fps, a.psnr, a.skipped, a0.fps, a0.psnr,
                        a0.fps / b.fps, b.fps, b.psnr, b.kbits, a.fps / b.fps, c.fps, c.psnr, c.kbits, a.fps / c.fps);
        }
        const double bdOh = bdRate(own.rate, own.psnr, oh.rate, oh.psnr);
        const double bdOh0 = bdRate(own0.rate, own0.psnr, oh.rate, oh.psnr);
        const double bdX = bdRate(own.rate, own.psnr, x.rate, x.psnr);
        std::printf("%-11s %-17s BD-rate against libopenh264 %+.1f %% (level 0: %+.1f %%), against x264 %+.1f %%; "
                    "frame-rate ratio at worst %.2f (level 0: %.2f) and %.2f  (nan: no common PSNR range); rate "
                    "asked missed by %+.1f %% at worst\n\n",
                    clip.kind, clip.name, bdOh * 100, bdOh0 * 100, bdX * 100, own.worstRatio, own0.worstRatio,
                    x.worstRatio, worstRateError);
        writeCurve(clip, own);
        if (Curve before; curveBefore(clip, before)) {
            const double bdBefore = bdRate(own.rate, own.psnr, before.rate, before.psnr);
            std::printf("%-11s %-17s BD-rate against the other tree's encoder ($H264_ENC_BEFORE) %+.1f %%\n\n",
                        clip.kind, clip.name, bdBefore * 100);
            state.counters["bd_rate_before_pct"] = bdBefore * 100;
        }
        state.counters["rate_error_worst_pct"] = worstRateError;
        state.counters["bd_rate_oh264_pct"] = bdOh * 100;
        state.counters["bd_rate_oh264_level0_pct"] = bdOh0 * 100;
        state.counters["bd_rate_x264_pct"] = bdX * 100;
        state.counters["oh264_ratio_min"] = own.worstRatio;
        state.counters["oh264_ratio_level0_min"] = own0.worstRatio;
        state.counters["x264_ratio_min"] = x.worstRatio;
    }
}

// Per row of macroblocks, luma PSNR of every picture.
std::vector<std::vector<double>> rowPsnr(const Sequence& s, const std::vector<uint8_t>& decoded)
{
    const int rows = s.height / 16;
    std::vector<std::vector<double>> out;
    for (int f = 0; f < s.count(); ++f) {
        std::vector<double> picture;
        for (int r = 0; r < rows; ++r) {
            const size_t at = size_t(f) * s.frameSize() + size_t(r) * 16 * s.width;
            picture.push_back(lumaPsnr(s.frames.data() + at, decoded.data() + at, 1, s.width, 16));
        }
        out.push_back(std::move(picture));
    }
    return out;
}

void perMacroblockQp(benchmark::State& state, const Clip& clip)
{
    if (!haveInput(state, clip)) {
        return;
    }
    const Sequence& s = sequence(clip);
    for (auto _ : state) {
        double worst = 1e9, worstSwing = 0;
        for (double kbits : clip.kbits) {
            OwnOptions on, off;
            on.keepDecoded = off.keepDecoded = true;
            off.perMbQp = 0;
            const Result a = encodeOwn(s, kbits, on);
            // Off is steered towards on's rate; its PSNR at exactly that rate is
            // interpolated (in log rate) between the runs closest below and above.
            Result b, below, above;
            double setting = a.kbits;
            for (int step = 0; step < 6; ++step) {
                Result r = encodeOwn(s, setting, off);
                if (!r.ok) {
                    break;
                }
                Result& side = r.kbits <= a.kbits ? below : above;
                if (!side.ok || std::fabs(r.kbits - a.kbits) < std::fabs(side.kbits - a.kbits)) {
                    side = r;
                }
                if (std::fabs(r.kbits - a.kbits) <= 0.005 * a.kbits) {
                    break;
                }
                setting *= a.kbits / r.kbits;
            }
            if (below.ok && above.ok) {
                const double t = std::log(a.kbits / below.kbits) / std::log(above.kbits / below.kbits);
                b = std::fabs(below.kbits - a.kbits) < std::fabs(above.kbits - a.kbits) ? below : above;
                b.psnr = below.psnr + t * (above.psnr - below.psnr);
                b.kbits = a.kbits;
            } else {
                b = below.ok ? below : above;
            }
            // How unevenly the control spends quality over a picture's rows
            // beside a constant QP: per picture, d = row PSNR on - row PSNR off;
            // the row-to-row swing is the largest step of d between neighbouring
            // rows, the spread its range over all rows (means over the pictures,
            // and the largest). The two codings drift apart, so part of it is theirs.
            const auto rowsOn = rowPsnr(s, a.decoded), rowsOff = rowPsnr(s, b.decoded);
            double stepSum = 0, stepMax = 0, spreadSum = 0;
            for (size_t f = 0; f < rowsOn.size(); ++f) {
                double lo = 1e9, hi = -1e9, step = 0, last = 0;
                for (size_t r = 0; r < rowsOn[f].size(); ++r) {
                    const double d = rowsOn[f][r] - rowsOff[f][r];
                    lo = std::min(lo, d);
                    hi = std::max(hi, d);
                    step = r ? std::max(step, std::fabs(d - last)) : 0;
                    last = d;
                }
                stepSum += step;
                stepMax = std::max(stepMax, step);
                spreadSum += hi - lo;
            }
            const double swing = stepSum / double(rowsOn.size()), spread = spreadSum / double(rowsOn.size());
            std::printf("%-12s %-18s on %7.1f kbit/s %6.2f dB | off %6.2f dB | on - off %+5.2f dB | row-to-row swing "
                        "mean %4.1f dB, largest %4.1f dB | spread mean %4.1f dB\n",
                        clip.kind, clip.name, a.kbits, a.psnr, b.psnr, a.psnr - b.psnr, swing, stepMax, spread);
            worst = std::min(worst, a.psnr - b.psnr);
            worstSwing = std::max(worstSwing, swing);
        }
        state.counters["psnr_on_minus_off_min"] = worst;
        state.counters["row_swing_mean_max"] = worstSwing;
    }
}

void lowRate(benchmark::State& state, const Clip& clip, double kbits)
{
    if (!haveInput(state, clip)) {
        return;
    }
    const Sequence& s = sequence(clip);
    for (auto _ : state) {
        OwnOptions o;
        o.allowOverflow = 0;
        const Result r = encodeOwn(s, kbits, o);
        if (!r.ok) {
            state.SkipWithError("an encode failed");
            return;
        }
        std::printf("%-18s asked %3.0f kbit/s, got %6.1f (%+5.1f %%), %3d of %d pictures skipped, %5.2f dB\n",
                    clip.name, kbits, r.kbits, (r.kbits / kbits - 1) * 100, r.skipped, s.count(), r.psnr);
        state.counters["kbps"] = r.kbits;
        state.counters["error_pct"] = (r.kbits / kbits - 1) * 100;
        state.counters["skipped"] = r.skipped;
    }
}

const bool kRegistered = [] {
    std::printf("BD-rate (Bjontegaard): per encoder, log10(rate) fitted as a cubic of PSNR through its four points;\n"
                "BD-rate = 10^(mean over the common PSNR range of (fit_own - fit_peer)) - 1.\n\n");
    for (const Clip& c : clips()) {
        benchmark::RegisterBenchmark((std::string("encode/") + c.name).c_str(),
                                     [&c](benchmark::State& st) { compare(st, c); })
            ->Iterations(1)
            ->Unit(benchmark::kSecond);
    }
    for (const Clip& c : clips()) {
        benchmark::RegisterBenchmark((std::string("mbqp/") + c.name).c_str(),
                                     [&c](benchmark::State& st) { perMacroblockQp(st, c); })
            ->Iterations(1)
            ->Unit(benchmark::kSecond);
    }
    for (size_t index : {size_t(1), size_t(0)}) {  // the two camera sizes
        const Clip& c = clips()[index];
        for (double kbits : {10.0, 20.0, 40.0, 60.0}) {
            benchmark::RegisterBenchmark((std::string("lowrate/") + c.name + "/" + std::to_string(int(kbits))).c_str(),
                                         [&c, kbits](benchmark::State& st) { lowRate(st, c, kbits); })
                ->Iterations(1)
                ->Unit(benchmark::kSecond);
        }
    }
    return true;
}();

}  // namespace
