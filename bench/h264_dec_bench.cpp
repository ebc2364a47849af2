// Frames per second of the decoder, one thread, beside ffmpeg's H.264 decoder
// (in-process, one thread) on the same stream in the same run, both decoding
// from the byte stream in memory. Each case is a kind of stream at a size:
//   medium     x264's medium preset, Baseline: three references, 8x8
//              partitions, the streams of a mainstream encoder;
//   call       x264 at a call's settings: veryfast, zerolatency, one reference;
//   own        the own encoder at a call's settings (speed level 3);
//   noisy      x264's medium preset as above on natural-looking content (soft
//              organic shapes under heavy grain) at two and a half times the
//              rate: residual in nearly every block;
//   pattern    x264's medium preset as for medium on the clean test pattern
//              at four times the rate: sharp moving edges, the residual's
//              parsing and the three references' reads;
//   bars       x264's medium preset as for medium on HD colour bars standing
//              still under light temporal noise: a residual of noise alone
//              in most blocks, on the zero vector;
// at 320x240, 640x480, 1280x720 and 1920x1080, made at run time from ffmpeg's
// testsrc2 (life for noisy, smptehdbars for bars) with film grain (none for pattern; no media is
// downloaded). Counters: fps (ours),
// ffmpeg_fps and ratio (ours / ffmpeg), each the best of the passes, from
// the decoding thread's CPU time; the passes of the two alternate so both
// see the same load. Without ffmpeg the benchmark is skipped.
#include "H264BenchSupport.h"

#include "voip/h264/H264Dec.h"
#include "voip/h264/H264Prim.h"

#include <benchmark/benchmark.h>

#include <iterator>
#include <string>
#include <vector>

namespace {

using namespace h264bench;

struct Size {
    int width, height, frames, kbits;
};
constexpr Size kSizes[] = {{320, 240, 150, 300}, {640, 480, 150, 800}, {1280, 720, 90, 2000}, {1920, 1080, 60, 4000}};
constexpr int kFps = 30;
const char* const kKinds[] = {"medium", "call", "own", "noisy", "pattern", "bars"};
constexpr int kKindCount = int(std::size(kKinds));

// The own encoder's stream of the pictures at a call's frame parameters.
std::vector<uint8_t> ownStream(const std::vector<uint8_t>& frames, const Size& z)
{
    H264EncStreamParams sp;
    sp.width = z.width;
    sp.height = z.height;
    sp.bufferSize = z.kbits * 1000 / 32;
    sp.frameRate = kFps;
    H264EncFrameParams fp;
    fp.frameMode = kH264EncModeAuto;
    fp.byteBudget = z.kbits * 1000 / 8 / kFps;
    return ownEncode(frames.data(), z.frames, sp, fp).stream;
}

// The stream of a case, made once; empty without ffmpeg.
const std::vector<uint8_t>& stream(int kind, int sizeIndex)
{
    static std::vector<uint8_t> streams[kKindCount][4];
    std::vector<uint8_t>& s = streams[kind][sizeIndex];
    if (!s.empty()) {
        return s;
    }
    const Size& z = kSizes[sizeIndex];
    const std::string size = std::to_string(z.width) + "x" + std::to_string(z.height);
    const std::string rate = ":rate=" + std::to_string(kFps);
    const std::string graph =
        kind == 3 ? "life=size=" + std::to_string(z.width / 4) + "x" + std::to_string(z.height / 4) + rate +
                        ":mold=10:ratio=0.5:seed=1:death_color=#402010:life_color=#80ff40:mold_color=#203080,scale=" +
                        size + ":flags=bicubic,noise=alls=12:allf=t"
        : kind == 5 ? "smptehdbars=size=" + size + rate + ",noise=alls=6:allf=t"
                    : "testsrc2=size=" + size + rate + (kind == 4 ? "" : ",noise=alls=6:allf=t");
    const std::vector<uint8_t> frames = lavfiFrames(graph, z.frames);
    if (frames.empty()) {
        return s;
    }
    if (kind == 2) {
        s = ownStream(frames, z);
        return s;
    }
    X264Settings x;
    x.kbits = kind == 3 ? z.kbits * 2.5 : kind == 4 ? z.kbits * 4 : z.kbits;
    x.keyint = 60;
    if (kind == 0 || kind == 3 || kind == 4 || kind == 5) {
        x.preset = "medium";
        x.tune = "zerolatency";  // no B pictures in Baseline anyway; keeps the lookahead out
        x.references = 3;
    } else {
        x.preset = "veryfast";
        x.references = 1;
    }
    s = x264Encode(frames.data(), z.frames, z.width, z.height, kFps, x).stream;
    return s;
}

// Our decoding of the whole stream: pictures and CPU seconds.
Decoded decodeOwn(const std::vector<uint8_t>& bytes)
{
    Decoded d;
    H264DecInstance* dec = nullptr;
    if (H264DecInit(&dec, 0, 0) != 0) {
        return d;
    }
    const double t0 = threadSeconds();
    H264DecInput in;
    in.stream = bytes.data();
    in.length = uint32_t(bytes.size());
    H264DecPicture pic;
    while (in.length > 0) {
        const uint8_t* next = nullptr;
        const int32_t status = H264DecDecode(dec, &in, &next);
        if (status == kH264DecPicRdy || status == kH264DecPicRdyBuffNotEmpty) {
            while (H264DecNextPicture(dec, &pic, 0) == kH264DecPicRdy) {
                benchmark::DoNotOptimize(pic.picture[0]);
                ++d.frames;
            }
        }
        if (!next) {
            break;
        }
        in.length -= uint32_t(next - in.stream);
        in.stream = next;
    }
    while (H264DecNextPicture(dec, &pic, 1) == kH264DecPicRdy) {
        ++d.frames;
    }
    d.seconds = threadSeconds() - t0;
    H264DecRelease(dec);
    d.ok = d.frames > 0;
    return d;
}

void BM_Decode(benchmark::State& state)
{
    const int kind = int(state.range(0)), sizeIndex = int(state.range(1));
    const Size& z = kSizes[sizeIndex];
    const std::vector<uint8_t>& bytes = stream(kind, sizeIndex);
    if (bytes.empty()) {
        state.SkipWithError("ffmpeg is needed to make the stream");
        return;
    }
    H264PrimInit();
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        const Decoded a = decodeOwn(bytes);
        const Decoded b = ffmpegDecode(bytes);
        if (!a.ok || !b.ok || a.frames != z.frames || b.frames != z.frames) {
            state.SkipWithError("a decoder failed or lost pictures");
            return;
        }
        ours = std::max(ours, a.frames / a.seconds);
        theirs = std::max(theirs, b.frames / b.seconds);
    }
    state.counters["fps"] = ours;
    state.counters["ffmpeg_fps"] = theirs;
    state.counters["ratio"] = ours / theirs;
    state.SetLabel(std::string(kKinds[kind]) + " " + std::to_string(z.width) + "x" + std::to_string(z.height) +
                   " level " + std::to_string(H264PrimGetDispatchLevel()));
}

}  // namespace

BENCHMARK(BM_Decode)
    ->ArgNames({"kind", "size"})
    ->ArgsProduct({{0, 1, 2, 3, 4, 5}, {0, 1, 2, 3}})
    ->Iterations(7)
    ->Unit(benchmark::kMillisecond);
