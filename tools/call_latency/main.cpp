// call_latency [--seconds N] [--codec VP8|H264]... [--voice-only] [--dir DIR]
// The latency of a loopback call between two processes, per video codec
// (each run offers that codec only). Video: a capture device draws the
// capture time into each picture as a row of black and white blocks; the
// peer's remote render reads it back and takes the difference to its own
// clock (both processes read the same monotonic clock). Voice, mouth to ear:
// side A's microphone file holds a click each second; the time each click
// leaves A's audio processing is set against the time it is played at B.
// Prints p50, p95 and maximum of each in milliseconds. --voice-only sends
// no video (the codec still names the run).
#include "CallPairSide.h"
#include "tools/common/OneCaptureDevice.h"

#include "voip/engine/common_video/VideoFrame.h"
#include "voip/engine/video_capture/TestPatternCapture.h"
#include "voip/engine/video_capture/VideoCaptureImpl.h"
#include "voip/engine/video_capture/VideoCaptureModule.h"
#include "voip/engine/voice_engine/AudioFrame.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Ties three places together: the device list offers this id, the factory creates a capture only
// for it, and the call options ask for it.
constexpr char kStampDeviceId[] = "stamped-pattern";
constexpr int kBlocks = 40;  // 32 bits of time, 8 of check

int64_t NowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Only the low byte of the sum counts, so the shifts need no masks. The XOR keeps a plain black
// row from passing as time 0: its check would have to be 0xA5, but the blocks read 0. An all-white
// row fails too, with 0x59 wanted and 0xFF read.
uint8_t Check(uint32_t stamp) { return uint8_t(((stamp >> 24) + (stamp >> 16) + (stamp >> 8) + stamp) ^ 0xA5); }

// Blocks as wide as a fortieth of the picture and as high, in the top rows.
void DrawStamp(uint32_t stamp, uint32_t width, uint32_t height, uint8_t* y)
{
    // The time fills the upper 32 of 40 bits and the check the lower 8; the leftmost block is the
    // highest bit. At width 640 a block is 16 pixels, so column 16 begins the second block and
    // shows bit 38.
    const uint64_t bits = (uint64_t(stamp) << 8) | Check(stamp);
    // Columns left over by the division keep the pattern. A picture narrower than 40 pixels gets
    // blocks of width 0 and so no stamp.
    const uint32_t block = width / kBlocks;
    for (uint32_t row = 0; row < block && row < height; ++row)
        for (uint32_t col = 0; col < block * kBlocks; ++col) {
            const bool one = (bits >> (kBlocks - 1 - col / block)) & 1;
            // White and black in video range. Only the luma plane is written, which comes first in
            // an I420 picture with rows of exactly width bytes here.
            y[size_t(row) * width + col] = one ? 235 : 16;
        }
}

// The stamp of a picture, or false when its blocks do not check.
bool ReadStamp(const webrtc::VideoFrame& frame, uint32_t* stamp)
{
    // The block size comes from the picture received, so a stamp survives scaling: sent at 640
    // with blocks of 16, it is read at 320 with blocks of 8.
    const uint32_t width = frame.Width(), height = frame.Height(), block = width / kBlocks;
    // From 4 pixels up, the middle half of a block has at least two rows and two columns to
    // average.
    if (block < 4 || height < block || !frame.Buffer())
        return false;
    uint64_t bits = 0;
    for (int i = 0; i < kBlocks; ++i) {
        // The mean of the block's middle half.
        unsigned sum = 0, count = 0;
        // The edges are left out because scaling and compression blur them into the neighbouring
        // block. A block of 16 uses rows and columns 4 to 11, 64 pixels.
        for (uint32_t row = block / 4; row < block * 3 / 4; ++row)
            for (uint32_t col = i * block + block / 4; col < i * block + block * 3 / 4; ++col, ++count)
                sum += frame.Buffer()[size_t(row) * width + col];
        // 128 lies about halfway between the drawn 16 and 235. Blocks are read from the left, so
        // the first one ends up as the highest bit.
        bits = (bits << 1) | (sum / std::max(count, 1u) > 128 ? 1 : 0);
    }
    *stamp = uint32_t(bits >> 8);
    // The stamp has been written by now even if the check fails, so callers may use it only when
    // this returns true.
    return Check(*stamp) == uint8_t(bits);
}

// The test pattern with the capture time stamped into it.
class StampCapture final : public webrtc::VideoCaptureImpl {
public:
    explicit StampCapture(int32_t id) : VideoCaptureImpl(id, kStampDeviceId) {}
    // The thread uses the members and must be joined before they go; destroying a std::thread that
    // is still joinable ends the process.
    ~StampCapture() override { StopCapture(); }

    int32_t StartCapture(const webrtc::VideoCaptureCapability& capability) override
    {
        // Must come before the lock: it joins a thread that takes the same mutex when it starts.
        // It is also needed for a restart, as assigning over a joinable std::thread ends the
        // process.
        StopCapture();
        std::lock_guard lock(_mutex);
        _settings = capability;
        // Sizes are rounded down to even, 641 to 640, because I420 halves both for its colour
        // planes. Zero or negative values take the defaults.
        _settings.width = (capability.width > 0 ? capability.width : 640) & ~1;
        _settings.height = (capability.height > 0 ? capability.height : 480) & ~1;
        _settings.maxFPS = capability.maxFPS > 0 ? capability.maxFPS : 30;
        _settings.rawType = webrtc::kVideoI420;
        _settings.codecType = webrtc::kVideoCodecUnknown;
        // Set before the thread starts, or its loop could find false and end without a frame.
        _running = true;
        _thread = std::thread([this] { Run(); });
        return 0;
    }
    int32_t StopCapture() override
    {
        // The flag must fall before the join, which then waits for at most the current frame and
        // its sleep. Calling it with no thread does nothing, but calling it on the capture thread
        // would make that thread join itself.
        _running = false;
        if (_thread.joinable())
            _thread.join();
        return 0;
    }
    bool CaptureStarted() override { return _running; }
    int32_t CaptureSettings(webrtc::VideoCaptureCapability& settings) override
    {
        std::lock_guard lock(_mutex);
        settings = _settings;
        return 0;
    }

private:
    void Run()
    {
        webrtc::VideoCaptureCapability settings;
        {
            // Copied once, so the loop runs without the lock; size and rate stay fixed until the
            // next start.
            std::lock_guard lock(_mutex);
            settings = _settings;
        }
        const uint32_t width = uint32_t(settings.width), height = uint32_t(settings.height);
        std::vector<uint8_t> picture(webrtc::I420Size(width, height));
        const auto period = std::chrono::microseconds(1000000 / settings.maxFPS);
        auto next = std::chrono::steady_clock::now();
        for (uint32_t index = 0; _running; ++index) {
            std::this_thread::sleep_until(next);
            // Counted from the planned time and not from now, so drawing time does not slow the
            // rate: after a late frame the next wait is shorter.
            next += period;
            webrtc::DrawTestPattern(width, height, index, picture.data());
            // Read after the pattern is drawn, so that drawing does not count as latency. The
            // stamp keeps the lower 32 bits, which wrap after about 49.7 days; the receiver's
            // subtraction allows for that.
            const int64_t now = NowMs();
            DrawStamp(uint32_t(now), width, height, picture.data());
            IncomingFrame(picture.data(), uint32_t(picture.size()), settings, now);
        }
    }

    // Guards _settings. The running flag is atomic instead, because the loop reads it without the
    // lock.
    std::mutex _mutex;
    webrtc::VideoCaptureCapability _settings;
    std::atomic<bool> _running{false};
    std::thread _thread;
};

class StampFactory final : public webrtc::VideoCaptureFactory {
public:
    std::unique_ptr<webrtc::VideoCaptureDeviceInfo> CreateDeviceInfo(int32_t) override
    {
        return std::make_unique<OneCaptureDevice>("Stamped pattern", kStampDeviceId);
    }
    std::shared_ptr<webrtc::VideoCaptureModule> Create(int32_t id, const char* uniqueId) override
    {
        // The null test comes first because strcmp cannot take null. Any other device id gets no
        // module.
        return uniqueId && std::strcmp(uniqueId, kStampDeviceId) == 0 ? std::make_shared<StampCapture>(id) : nullptr;
    }
};

// Times (ms on the shared clock) at which a click starts in the frames seen.
class ClickTimes final : public webrtc::AudioFrameSink {
public:
    void OnAudioFrame(const webrtc::AudioFrame& frame) override
    {
        const int64_t now = NowMs();
        const int n = frame.samplesPerChannel * frame.channels;
        for (int i = 0; i < n; ++i) {
            // Looks for the first sample loud enough to be a click; the return below then ends the
            // search, so a frame adds at most one time.
            if (std::abs(int(frame.data[i])) < kThreshold)
                continue;
            // Samples of the channels alternate, so the index is divided by their number first: in
            // stereo at 48000 Hz, index 960 is sample 480, 10 ms into the frame. The lower bounds
            // of 1 avoid a division by zero.
            const int64_t at = now + int64_t(i / std::max(frame.channels, 1)) * 1000 / std::max(frame.sampleRateHz, 1);
            std::lock_guard lock(_mutex);
            // A click that rings on or spans frames is counted once, and the next one, a second
            // later, is far enough away: of 1000, 1010 and 2000 the second is dropped. The list
            // therefore stays in rising order, which the search in main needs.
            if (_times.empty() || at - _times.back() > 500)
                _times.push_back(at);
            return;
        }
    }
    void Write(const std::string& path)
    {
        std::lock_guard lock(_mutex);
        std::ofstream out(path);
        for (int64_t t : _times)
            out << t << "\n";
    }

private:
    static constexpr int kThreshold = 3000;
    std::mutex _mutex;
    std::vector<int64_t> _times;
};

class VideoDelays {
public:
    void OnFrame(const webrtc::VideoFrame& frame)
    {
        // Taken before the stamp is read, so the decoding of the blocks does not add to the delay.
        const int64_t now = NowMs();
        uint32_t stamp = 0;
        if (!ReadStamp(frame, &stamp))
            return;
        std::lock_guard lock(_mutex);
        ++_frames;
        // A picture shown again would give a second, longer delay for the same capture, so it
        // counts as a frame but not as a sample.
        if (stamp == _last)
            return;
        _last = stamp;
        // The unsigned subtraction holds across the wrap of the 32-bit time: now 5 and stamp
        // 0xFFFFFFFB give 10. Going through int32_t keeps a small negative difference negative.
        _delays.push_back(int64_t(int32_t(uint32_t(now) - stamp)));
        _width = frame.Width();
        _height = frame.Height();
    }
    void Write(const std::string& path)
    {
        std::lock_guard lock(_mutex);
        std::ofstream out(path);
        out << "# " << _width << "x" << _height << " frames " << _frames << "\n";
        for (int64_t d : _delays)
            out << d << "\n";
    }

private:
    std::mutex _mutex;
    std::vector<int64_t> _delays;
    uint32_t _last = 0, _width = 0, _height = 0;
    int _frames = 0;
};

std::vector<int64_t> ReadNumbers(const std::string& path, std::string* header = nullptr)
{
    // A file that cannot be opened gives an empty list, which is later printed as no samples.
    std::ifstream in(path);
    std::vector<int64_t> numbers;
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("#", 0) == 0) {
            // Cuts off the "# " that VideoDelays::Write puts in front. The line must have at least
            // two characters, as substr(2) throws on a bare "#".
            if (header)
                *header = line.substr(2);
            continue;
        }
        if (!line.empty())
            numbers.push_back(std::atoll(line.c_str()));
    }
    return numbers;
}

void PrintFigures(const char* what, std::vector<int64_t> values, const std::string& note)
{
    // Percentiles and maximum need at least one value.
    if (values.empty()) {
        std::printf("%-28s no samples %s\n", what, note.c_str());
        return;
    }
    std::sort(values.begin(), values.end());
    // The position is the share of the count, rounded down, in the sorted list. With 10 samples
    // p50 is at index 5 and p95 at index 9, which is also the maximum.
    const auto at = [&](double q) { return values[std::min(values.size() - 1, size_t(q * double(values.size())))]; };
    std::printf("%-28s p50 %4lld ms  p95 %4lld ms  max %4lld ms  (%zu samples) %s\n", what, (long long)at(0.5),
                (long long)at(0.95), (long long)values.back(), values.size(), note.c_str());
}

}  // namespace

int main(int argc, char** argv)
{
    int seconds = 20;
    std::string dir = "call_latency_run";
    std::vector<std::string> codecs;
    bool voiceOnly = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option that lacks its value, being the last argument, fails this test and the others
        // and ends in the usage text.
        if (arg == "--seconds" && i + 1 < argc)
            seconds = std::atoi(argv[++i]);
        else if (arg == "--codec" && i + 1 < argc)
            codecs.emplace_back(argv[++i]);
        else if (arg == "--voice-only")
            voiceOnly = true;
        else if (arg == "--dir" && i + 1 < argc)
            dir = argv[++i];
        else {
            std::fputs("usage: call_latency [--seconds N] [--codec VP8|H264]... [--voice-only] [--dir DIR]\n", stderr);
            return 1;
        }
    }
    // Text that is no number reads as 0 and so falls back to 20 as well.
    if (seconds < 3 || seconds > 600)
        seconds = 20;
    if (codecs.empty())
        codecs = {"VP8", "H264"};
    // The result is not looked at, since the folder may exist from an earlier run. Only the last
    // part of the path is made; its parent must be there.
    mkdir(dir.c_str(), 0755);

    // Made before the sides fork, so each side's video engine lists it.
    StampFactory factory;
    webrtc::VideoCaptureFactory::SetCurrent(&factory);
    int failures = 0;
    for (const std::string& codec : codecs) {
        const std::string runDir = dir + "/" + codec;
        mkdir(runDir.c_str(), 0755);
        callpair::SideOptions options;
        options.dir = runDir;
        options.seconds = seconds;
        options.videoCodec = codec;
        options.videoDevice = kStampDeviceId;
        options.sendVideo = !voiceOnly;
        callpair::SideOptions a = options, b = options;
        a.side = 'A';
        b.side = 'B';
        a.micWav = runDir + "/mic-A.wav";
        b.micWav = runDir + "/mic-B.wav";
        if (!callpair::WriteToneWav(a.micWav, 0, seconds + 5) || !callpair::WriteToneWav(b.micWav, 1000, seconds + 5))
            return 1;
        // Each side keeps its own copies after the fork.
        VideoDelays delays;
        ClickTimes spoken, played;
        for (callpair::SideOptions* side : {&a, &b}) {
            const char tag = side->side;
            side->onRemoteFrame = [&delays](const webrtc::VideoFrame& frame) { delays.OnFrame(frame); };
            // What a side gathers after the fork stays in its own process, so it is handed over in
            // files that are read below once the pair is done. The tag in the name keeps the sides
            // apart.
            side->finish = [&delays, &spoken, &played, runDir, tag] {
                delays.Write(runDir + "/video-delays-" + std::string(1, tag) + ".txt");
                (tag == 'A' ? spoken : played).Write(runDir + "/clicks-" + std::string(1, tag) + ".txt");
            };
        }
        // Only A's microphone and B's playback are watched, so voice is measured in one direction
        // while video is measured in both.
        a.micSink = &spoken;
        b.playedSink = &played;
        const bool ran = callpair::RunPair(a, b, seconds + 60);
        std::printf("%s\n", codec.c_str());
        // A failed run still prints the figures its files hold; the failure shows in the exit
        // code.
        if (!ran)
            ++failures;
        for (char side : {'A', 'B'}) {
            std::string header;
            const auto values = ReadNumbers(runDir + "/video-delays-" + std::string(1, side) + ".txt", &header);
            // The files are named after the side that rendered, so the one from B holds the delays
            // of A's video, A>B.
            const std::string what = "  video capture to render " + std::string(1, side == 'A' ? 'B' : 'A') + ">" + side;
            PrintFigures(what.c_str(), values, header);
        }
        const auto sent = ReadNumbers(runDir + "/clicks-A.txt"), heard = ReadNumbers(runDir + "/clicks-B.txt");
        std::vector<int64_t> mouthToEar;
        for (int64_t t : sent) {
            // Each click sent is paired with the first one heard at or after it. If the sent times
            // are 1000 and 2000 and only 2180 is heard, the first would get 1180 and is dropped as
            // lost, while the second gets 180.
            const auto next = std::lower_bound(heard.begin(), heard.end(), t);
            if (next != heard.end() && *next - t < 1000)
                mouthToEar.push_back(*next - t);
        }
        PrintFigures("  voice mouth to ear A>B", mouthToEar,
                     std::to_string(sent.size()) + " clicks sent, " + std::to_string(heard.size()) + " heard");
        // Printed before the next codec forks, so that no buffered text is carried into the new
        // processes and written twice.
        std::fflush(stdout);
    }
    // The factory is a local of main, so the pointer to it is withdrawn before it goes.
    webrtc::VideoCaptureFactory::SetCurrent(nullptr);
    // 2 means that at least one run failed; 1 is kept for a wrong command line or a microphone
    // file that could not be written.
    return failures ? 2 : 0;
}
