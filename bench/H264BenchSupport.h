#pragma once
// Shared by the H.264 benchmarks: raw sequences from ffmpeg's lavfi sources
// (read from its pipe, nothing stored), x264 and ffmpeg's H.264 decoder
// called in-process (one thread each), the calling thread's CPU time, and
// luma PSNR. The in-process peers live in H264BenchSupport.cpp, away from
// other encoders' headers, whose names clash with x264's.
#include "voip/h264/H264Enc.h"

#include <cmath>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace h264bench {

// CPU time of the calling thread: time the thread waits while other work on
// the machine runs counts against neither side.
inline double threadSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Runs a program without a shell and returns its standard output (standard
// error is dropped); false when it could not run or failed.
bool run(const std::vector<std::string>& args, std::vector<uint8_t>* output = nullptr);

// `frames` I420 pictures of a lavfi filter graph ("testsrc2=size=WxH:rate=R,...");
// empty without ffmpeg.
std::vector<uint8_t> lavfiFrames(const std::string& graph, int frames);

// A still camera in a dim room: one picture of the test pattern, darkened and
// washed out, with fresh sensor noise in every picture.
inline std::string dimNoisyStill(int width, int height, int fps)
{
    return "testsrc2=size=" + std::to_string(width) + "x" + std::to_string(height) +
           ":rate=1,trim=end_frame=1,loop=loop=-1:size=1,setpts=N/" + std::to_string(fps) +
           "/TB,lutyuv=y=val*0.45+12:u=128+(val-128)*0.5:v=128+(val-128)*0.5,noise=alls=10:allf=t";
}

struct X264Settings {
    const char* preset = "ultrafast";
    const char* tune = "zerolatency";
    double kbits = 0;      // average rate; 0: constant QP `qp`
    int qp = 26;
    int references = 0;    // 0: the preset's
    int keyint = 0;        // 0: one IDR only
};

struct Encoded {
    std::vector<uint8_t> stream;
    double seconds = 0;  // CPU time of the encoding calls
    bool ok = false;
};

// x264 in-process, Baseline profile, one thread, no lookahead.
Encoded x264Encode(const uint8_t* frames, int count, int width, int height, int fps, const X264Settings& s);

// The own encoder over the pictures (stream and frame parameters as given),
// with the pictures its buffer model skipped.
struct OwnEncoded : Encoded {
    int skipped = 0;
};
OwnEncoded ownEncode(const uint8_t* frames, int count, const H264EncStreamParams& stream,
                     const H264EncFrameParams& frame);

// ffmpeg's H.264 decoder in-process on one thread, from the byte stream in
// memory (its parser splits the pictures, as its program would): the
// decoded I420 pictures one after another when `pictures` is given.
struct Decoded {
    int frames = 0;
    double seconds = 0;  // CPU time of parsing and decoding
    bool ok = false;
};

Decoded ffmpegDecode(const std::vector<uint8_t>& stream, std::vector<uint8_t>* pictures = nullptr);

// Luma PSNR of a whole sequence (one mean squared error over every picture).
inline double lumaPsnr(const uint8_t* source, const uint8_t* decoded, int count, int width, int height)
{
    const size_t frameSize = size_t(width) * height * 3 / 2, lumaSize = size_t(width) * height;
    double sse = 0;
    for (int f = 0; f < count; ++f) {
        const uint8_t* a = source + size_t(f) * frameSize;
        const uint8_t* b = decoded + size_t(f) * frameSize;
        for (size_t i = 0; i < lumaSize; ++i) {
            const int d = int(a[i]) - int(b[i]);
            sse += d * d;
        }
    }
    const double mse = sse / double(lumaSize * size_t(count));
    return mse > 0 ? 10 * std::log10(255.0 * 255.0 / mse) : 99;
}

}  // namespace h264bench
