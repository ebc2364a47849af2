// The H.264 encoder against two Baseline encoders on the same sequences, at
// equal achieved bit rate: encode speed (frames per second, one thread) and
// luma PSNR of what ffmpeg decodes. The own encoder runs first at the target
// rate; the others are then steered until their achieved rate is within 2% of
// it. The own encoder runs with the frame parameters of a call (speed level 3,
// QP 16 to 36), so at low rates it may stay above the target. The other encoders are the x264 program (baseline, ultrafast,
// zerolatency, one thread) and libopenh264 through the harness below.
//
// Frame rates are the best of three passes of each encoder at its final setting,
// from the encoding thread's CPU time for the two in-process encoders (x264
// reports its own, from the clock).
//
// Sequences: lavfi test sources made by ffmpeg into a temporary folder, and
// the raw camera footage of ../shared/h264-samples (or $H264_SAMPLES_DIR),
// played back and forth to ten seconds. A sequence whose input is missing is
// skipped with a message.
#include "voip/h264/H264Enc.h"

#include <benchmark/benchmark.h>
#include <wels/codec_api.h>

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Sequence {
    std::string name;
    int width, height, fps;
    std::vector<uint8_t> frames;  // I420, ten seconds
    int count() const { return int(frames.size() / frameSize()); }
    size_t frameSize() const { return size_t(width) * height * 3 / 2; }
};

// CPU time of the calling thread: time the thread waits while other work on
// the machine runs does not count against either in-process encoder.
double threadSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// The folder of the sequences and streams, removed with its files at exit
// (a run leaves several hundred megabytes otherwise).
struct TempFolder {
    std::string path;
    TempFolder()
    {
        char tmpl[] = "/tmp/h264_enc_bench_XXXXXX";
        if (mkdtemp(tmpl)) {
            path = tmpl;
        }
    }
    ~TempFolder()
    {
        if (path.empty()) {
            return;
        }
        if (DIR* d = opendir(path.c_str())) {
            while (const dirent* e = readdir(d)) {
                if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
                    unlink((path + "/" + e->d_name).c_str());
                }
            }
            closedir(d);
        }
        rmdir(path.c_str());
    }
};

std::string tempDir()
{
    static TempFolder folder;
    return folder.path.empty() ? std::string("/tmp") : folder.path;
}

// Runs a program with an argument list, standard output and error to files.
bool run(const std::vector<std::string>& args, const std::string& out, const std::string& err)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> argv;
    for (const std::string& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        return false;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::vector<uint8_t> readFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

void writeFile(const std::string& path, const uint8_t* data, size_t size)
{
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(data), std::streamsize(size));
}

std::string samplesDir()
{
    const char* env = std::getenv("H264_SAMPLES_DIR");
    return env ? env : std::string(ZZ_SOURCE_DIR) + "/../shared/h264-samples";
}

Sequence lavfi(const std::string& source, int width, int height, int fps)
{
    Sequence s{source + "_" + std::to_string(width) + "x" + std::to_string(height), width, height, fps, {}};
    const std::string out = tempDir() + "/" + s.name + ".yuv";
    const std::string spec = source + "=size=" + std::to_string(width) + "x" + std::to_string(height) +
                             ":rate=" + std::to_string(fps);
    if (run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", spec, "-frames:v", std::to_string(fps * 10),
             "-pix_fmt", "yuv420p", "-f", "rawvideo", out},
            "/dev/null", tempDir() + "/ffmpeg.err")) {
        s.frames = readFile(out);
    }
    return s;
}

Sequence camera(const std::string& file, int width, int height, int fps)
{
    Sequence s{file.substr(0, file.find('.')), width, height, fps, {}};
    const std::vector<uint8_t> clip = readFile(samplesDir() + "/" + file);
    const size_t size = s.frameSize();
    const int n = int(clip.size() / size);
    if (n < 2) {
        return s;
    }
    const int period = 2 * n - 2;
    for (int i = 0; i < fps * 10; ++i) {
        const int k = i % period;
        const int f = k < n ? k : period - k;
        s.frames.insert(s.frames.end(), clip.begin() + long(f * size), clip.begin() + long((f + 1) * size));
    }
    return s;
}

const std::vector<Sequence>& sequences()
{
    static const std::vector<Sequence> all = [] {
        std::vector<Sequence> v;
        v.push_back(camera("CiscoVT2people_320x192_12fps.yuv", 320, 192, 12));
        v.push_back(camera("CiscoVT2people_160x96_6fps.yuv", 160, 96, 6));
        v.push_back(camera("Static_152_100.yuv", 152, 100, 10));
        v.push_back(lavfi("testsrc2", 320, 192, 15));
        v.push_back(lavfi("testsrc2", 640, 480, 30));
        return v;
    }();
    return all;
}

struct Result {
    bool ok = false;
    double fps = 0;      // encoding speed
    double kbits = 0;    // achieved rate
    double psnrY = 0;    // of ffmpeg's decode against the source
    std::string error;
};

// Luma PSNR over the whole sequence (one mean squared error).
double lumaPsnr(const Sequence& s, const std::vector<uint8_t>& decoded)
{
    const size_t lumaSize = size_t(s.width) * s.height;
    if (decoded.size() != s.frames.size()) {
        return 0;
    }
    double sse = 0;
    for (int f = 0; f < s.count(); ++f) {
        const uint8_t* a = s.frames.data() + f * s.frameSize();
        const uint8_t* b = decoded.data() + f * s.frameSize();
        for (size_t i = 0; i < lumaSize; ++i) {
            const int d = int(a[i]) - int(b[i]);
            sse += d * d;
        }
    }
    const double mse = sse / double(lumaSize * size_t(s.count()));
    return mse > 0 ? 10 * std::log10(255.0 * 255.0 / mse) : 99;
}

void finish(const Sequence& s, const std::vector<uint8_t>& stream, Result& r)
{
    r.kbits = double(stream.size()) * 8 / (double(s.count()) / s.fps) / 1000;
    const std::string in = tempDir() + "/stream.264", out = tempDir() + "/decoded.yuv";
    writeFile(in, stream.data(), stream.size());
    if (!run({"ffmpeg", "-v", "error", "-y", "-f", "h264", "-i", in, "-f", "rawvideo", "-pix_fmt", "yuv420p", out},
             "/dev/null", tempDir() + "/decode.err")) {
        r.error = "ffmpeg could not decode the stream";
        return;
    }
    r.psnrY = lumaPsnr(s, readFile(out));
    r.ok = r.psnrY > 0;
    if (!r.ok) {
        r.error = "decoded picture count differs";
    }
}

// ---- the encoders ---------------------------------------------------------------------------

Result encodeOwn(const Sequence& s, double kbits)
{
    Result r;
    H264EncStreamParams sp;
    sp.width = s.width;
    sp.height = s.height;
    sp.bufferSize = int32_t(kbits * 1000 / 32);
    sp.frameRate = s.fps;
    uint32_t contextSize = 0, workSize = 0;
    if (H264EncGetMemorySize(&sp, &contextSize, &workSize) != kH264EncOk) {
        r.error = "parameters refused";
        return r;
    }
    std::unique_ptr<uint8_t[]> context(new uint8_t[contextSize]), work(new uint8_t[workSize]);
    H264EncInit(context.get(), &sp);
    H264EncFrameParams fp;
    fp.frameMode = kH264EncModeAuto;  // the rest as a call sets them: speed 3, QP 16..36
    fp.byteBudget = int32_t(kbits * 1000 / 8 / s.fps);
    std::vector<uint8_t> stream;
    std::vector<uint8_t> picture(s.frameSize());
    double seconds = 0;
    for (int f = 0; f < s.count(); ++f) {
        std::memcpy(picture.data(), s.frames.data() + f * s.frameSize(), s.frameSize());
        H264EncPlanes planes;
        planes.y = picture.data();
        planes.u = planes.y + s.width * s.height;
        planes.v = planes.u + (s.width / 2) * (s.height / 2);
        planes.yStride = s.width;
        planes.uStride = planes.vStride = s.width / 2;
        const uint8_t* out = nullptr;
        int32_t length = 0;
        const double t0 = threadSeconds();
        const int32_t status = H264EncEncodeFrame(context.get(), work.get(), &fp, &planes, &out, &length);
        seconds += threadSeconds() - t0;
        if (status != kH264EncOk) {
            r.error = "encode failed";
            return r;
        }
        stream.insert(stream.end(), out, out + length);
    }
    r.fps = s.count() / seconds;
    finish(s, stream, r);
    return r;
}

Result encodeOpenH264(const Sequence& s, double kbits)
{
    Result r;
    ISVCEncoder* encoder = nullptr;
    if (WelsCreateSVCEncoder(&encoder) != 0 || !encoder) {
        r.error = "libopenh264 encoder not created";
        return r;
    }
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
        r.error = "libopenh264 refused the parameters";
        return r;
    }
    int format = videoFormatI420;
    encoder->SetOption(ENCODER_OPTION_DATAFORMAT, &format);
    std::vector<uint8_t> stream;
    double seconds = 0;
    for (int f = 0; f < s.count(); ++f) {
        uint8_t* y = const_cast<uint8_t*>(s.frames.data() + f * s.frameSize());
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
        const int rc = encoder->EncodeFrame(&pic, &info);
        seconds += threadSeconds() - t0;
        if (rc != 0) {
            r.error = "libopenh264 encode failed";
            break;
        }
        for (int l = 0; l < info.iLayerNum; ++l) {
            const SLayerBSInfo& layer = info.sLayerInfo[l];
            int size = 0;
            for (int n = 0; n < layer.iNalCount; ++n) {
                size += layer.pNalLengthInByte[n];
            }
            stream.insert(stream.end(), layer.pBsBuf, layer.pBsBuf + size);
        }
    }
    encoder->Uninitialize();
    WelsDestroySVCEncoder(encoder);
    if (!r.error.empty()) {
        return r;
    }
    r.fps = s.count() / seconds;
    finish(s, stream, r);
    return r;
}

Result encodeX264(const Sequence& s, double kbits)
{
    Result r;
    const std::string in = tempDir() + "/" + s.name + ".in.yuv", out = tempDir() + "/x264.264",
                      err = tempDir() + "/x264.err";
    writeFile(in, s.frames.data(), s.frames.size());
    if (!run({"x264", "--profile", "baseline", "--preset", "ultrafast", "--tune", "zerolatency", "--threads", "1",
              "--bitrate", std::to_string(int(std::lround(kbits))), "--fps", std::to_string(s.fps), "--input-res",
              std::to_string(s.width) + "x" + std::to_string(s.height), "--demuxer", "raw", "-o", out, in},
             "/dev/null", err)) {
        r.error = "x264 failed (is it installed?)";
        return r;
    }
    // "encoded 300 frames, 1234.56 fps, 123.45 kb/s"
    const std::vector<uint8_t> log = readFile(err);
    const std::string text(log.begin(), log.end());
    const size_t at = text.rfind("encoded ");
    if (at == std::string::npos || std::sscanf(text.c_str() + at, "encoded %*d frames, %lf fps", &r.fps) != 1) {
        r.error = "x264 printed no summary";
        return r;
    }
    finish(s, readFile(out), r);
    return r;
}

using EncodeFn = Result (*)(const Sequence&, double);

// The best frame rate of this many passes at one setting counts: other load on
// the machine can only slow a pass down, and every encoder gets the same passes.
constexpr int kPasses = 3;

Result fastest(EncodeFn encode, const Sequence& s, double setting, Result r)
{
    for (int pass = 1; pass < kPasses && r.ok; ++pass) {
        const Result again = encode(s, setting);
        if (again.ok && again.fps > r.fps) {
            r.fps = again.fps;
        }
    }
    return r;
}

// Steers an encoder's rate setting until its achieved rate is within 2% of `kbits`.
Result atRate(EncodeFn encode, const Sequence& s, double kbits)
{
    double setting = kbits;
    Result r;
    for (int step = 0; step < 8; ++step) {
        r = encode(s, setting);
        if (!r.ok || std::fabs(r.kbits - kbits) <= 0.02 * kbits) {
            break;
        }
        setting *= kbits / r.kbits;
    }
    return fastest(encode, s, setting, r);
}

// One benchmark per sequence and target rate: each encoder once, figures as counters.
void compare(benchmark::State& state, size_t index, double kbits)
{
    const Sequence& s = sequences()[index];
    if (s.frames.empty()) {
        state.SkipWithError(("no input for " + s.name + " (ffmpeg or the samples folder missing)").c_str());
        return;
    }
    for (auto _ : state) {
        const Result own = fastest(encodeOwn, s, kbits, encodeOwn(s, kbits));
        if (!own.ok) {
            state.SkipWithError(("own encoder: " + own.error).c_str());
            return;
        }
        const Result x264 = atRate(encodeX264, s, own.kbits);
        const Result openh264 = atRate(encodeOpenH264, s, own.kbits);
        state.counters["own_fps"] = own.fps;
        state.counters["own_psnr"] = own.psnrY;
        state.counters["own_kbps"] = own.kbits;
        state.counters["x264_fps"] = x264.ok ? x264.fps : 0;
        state.counters["x264_psnr"] = x264.ok ? x264.psnrY : 0;
        state.counters["x264_kbps"] = x264.ok ? x264.kbits : 0;
        state.counters["oh264_fps"] = openh264.ok ? openh264.fps : 0;
        state.counters["oh264_psnr"] = openh264.ok ? openh264.psnrY : 0;
        state.counters["oh264_kbps"] = openh264.ok ? openh264.kbits : 0;
        // Our frame rate over theirs (the targets: at least 1).
        state.counters["x264_ratio"] = x264.ok ? own.fps / x264.fps : 0;
        state.counters["oh264_ratio"] = openh264.ok ? own.fps / openh264.fps : 0;
        if (!x264.ok || !openh264.ok) {
            std::fprintf(stderr, "%s: %s %s\n", s.name.c_str(), x264.error.c_str(), openh264.error.c_str());
        }
    }
}

struct Target {
    size_t sequence;
    double kbits;
};

const Target kTargets[] = {{0, 150}, {0, 400}, {1, 60}, {2, 60}, {3, 200}, {4, 800}};

const bool kRegistered = [] {
    for (const Target& t : kTargets) {
        const std::string names[] = {"camera_320x192", "camera_160x96", "static_152x100", "testsrc2_320x192",
                                     "testsrc2_640x480"};
        benchmark::RegisterBenchmark(("encode/" + names[t.sequence] + "/" + std::to_string(int(t.kbits)) + "k").c_str(),
                                     [t](benchmark::State& st) { compare(st, t.sequence, t.kbits); })
            ->Iterations(1)
            ->Unit(benchmark::kSecond);
    }
    return true;
}();

}  // namespace
