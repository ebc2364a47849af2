// Frames per second of the decoder, single thread, on call-like Baseline
// streams (x264 from an ffmpeg test source with film grain), and of
// `ffmpeg -threads 1` decoding the same stream in the same run. Counters:
// fps (ours, best pass), ffmpeg_fps (best of three runs) and ratio (ours / ffmpeg), all from CPU time. The streams are made once
// in a temporary folder; without ffmpeg and x264 the benchmark is skipped.
// Arguments: size (0 = 640x480, 1 = 1280x720), level (-1 = this processor's,
// with the ffmpeg comparison; 0 = the portable variants).
#include "voip/h264/H264Dec.h"
#include "voip/h264/H264Prim.h"

#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

struct Clip {
    const char* size;
    const char* bitrate;
    std::string path;
    std::vector<uint8_t> bytes;
};

Clip gClips[2] = {{"640x480", "800", {}, {}}, {"1280x720", "2000", {}, {}}};
constexpr int kFrames = 150;

// Runs argv without a shell; returns its standard output, or nothing when it failed.
bool run(const std::vector<std::string>& args, std::string* output = nullptr)
{
    int fds[2];
    if (pipe(fds) != 0)
        return false;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], output ? 1 : 2);
        dup2(fds[1], 2);
        close(fds[0]);
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(fds[1]);
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        if (output)
            output->append(buf, size_t(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The temporary folder of the streams, removed when the program ends.
struct StreamFolder {
    std::string path;
    ~StreamFolder()
    {
        if (path.empty())
            return;
        for (const Clip& c : gClips)
            if (!c.path.empty())
                std::remove(c.path.c_str());
        rmdir(path.c_str());
    }
};

const Clip* clip(int index)
{
    Clip& c = gClips[index];
    if (!c.bytes.empty())
        return &c;
    static StreamFolder folder;
    std::string& dir = folder.path;
    if (dir.empty()) {
        char tmpl[] = "/tmp/h264_dec_bench_XXXXXX";
        if (!mkdtemp(tmpl))
            return nullptr;
        dir = tmpl;
    }
    c.path = dir + "/" + c.size + ".264";
    const std::string source = std::string("testsrc2=size=") + c.size + ":rate=30,noise=alls=6:allf=t";
    const std::string y4m = dir + "/" + c.size + ".y4m";
    if (!run({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i", source, "-frames:v",
              std::to_string(kFrames), "-pix_fmt", "yuv420p", "-y", y4m}) ||
        !run({"x264", "--quiet", "--threads", "1", "--profile", "baseline", "--preset", "medium",
              "--tune", "zerolatency", "--keyint", "60", "--bitrate", c.bitrate, "-o", c.path, y4m}))
        return nullptr;
    std::remove(y4m.c_str());
    std::ifstream in(c.path, std::ios::binary);
    c.bytes.assign(std::istreambuf_iterator<char>(in), {});
    return c.bytes.empty() ? nullptr : &c;
}

// CPU time of the calling thread, so that other load on the machine does not count.
double threadSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Every H264DecInit detects the level again, so a forced one is set after it.
int decodeAll(const std::vector<uint8_t>& stream, int level)
{
    H264DecInstance* dec = nullptr;
    if (H264DecInit(&dec, 0, 0) != 0)
        return 0;
    if (level >= 0)
        H264PrimForceLevelForTesting(uint32_t(level));
    H264DecInput in;
    in.stream = stream.data();
    in.length = uint32_t(stream.size());
    int frames = 0;
    H264DecPicture pic;
    while (in.length > 0) {
        const uint8_t* next = nullptr;
        const int32_t status = H264DecDecode(dec, &in, &next);
        if (status == kH264DecPicRdy || status == kH264DecPicRdyBuffNotEmpty)
            while (H264DecNextPicture(dec, &pic, 0) == kH264DecPicRdy) {
                benchmark::DoNotOptimize(pic.picture[0]);
                ++frames;
            }
        if (!next)
            break;
        in.length -= uint32_t(next - in.stream);
        in.stream = next;
    }
    while (H264DecNextPicture(dec, &pic, 1) == kH264DecPicRdy)
        ++frames;
    H264DecRelease(dec);
    return frames;
}

// Best decoding time of three ffmpeg runs, from its own -benchmark report: the
// CPU time (user and system) of the decoding, without process start-up, as
// ours is counted.
double ffmpegSeconds(const std::string& path)
{
    double best = 0;
    for (int i = 0; i < 3; ++i) {
        std::string out;
        if (!run({"ffmpeg", "-nostdin", "-hide_banner", "-nostats", "-benchmark", "-threads", "1", "-i", path,
                  "-f", "null", "-"},
                 &out))
            return 0;
        const size_t user = out.find("utime="), system = out.find("stime=");
        if (user == std::string::npos || system == std::string::npos)
            return 0;
        const double t = std::atof(out.c_str() + user + 6) + std::atof(out.c_str() + system + 6);
        best = best == 0 || t < best ? t : best;
    }
    return best;
}

void BM_Decode(benchmark::State& state)
{
    const Clip* c = clip(int(state.range(0)));
    if (!c) {
        state.SkipWithError("ffmpeg and x264 are needed to make the streams");
        return;
    }
    H264PrimInit();
    const int level = int(state.range(1));
    if (level >= 0 && !H264PrimForceLevelForTesting(uint32_t(level))) {
        state.SkipWithError("this processor cannot run the level");
        return;
    }
    // The best pass, as for ffmpeg below: both are then equally shielded
    // from other load on the machine.
    double fps = 0;
    for (auto _ : state) {
        const double start = threadSeconds();
        const int frames = decodeAll(c->bytes, level);
        const double seconds = threadSeconds() - start;
        if (seconds > 0 && frames / seconds > fps)
            fps = frames / seconds;
    }
    state.counters["fps"] = fps;
    state.SetLabel(std::string(c->size) + " level " + std::to_string(H264PrimGetDispatchLevel()));
    if (level < 0) {
        const double ffmpeg = ffmpegSeconds(c->path);
        if (ffmpeg > 0) {
            state.counters["ffmpeg_fps"] = kFrames / ffmpeg;
            state.counters["ratio"] = fps / (kFrames / ffmpeg);
        }
    }
    H264PrimInit();
}

}  // namespace

BENCHMARK(BM_Decode)
    ->ArgsProduct({{0, 1}, {-1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0)
    ->UseRealTime();
