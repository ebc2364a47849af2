// vie_capture: the cameras the video engine sees, or raw frames from one.
//
//   vie_capture --list
//     Each camera as "name:" and its unique id (the device path) below it.
//   vie_capture --source test|pattern|ID --size WxH [--fps F] --frames N --out cap.yuv
//     Starts the camera with unique id ID (test: the framework's test
//     source, pattern: the built-in test pattern) at that size and rate and
//     writes the first N frames the engine delivers as raw I420. Gives up
//     after N / F + 10 seconds.
#include "voip/engine/video_capture/GstCapture.h"
#include "voip/engine/video_capture/TestPatternCapture.h"
#include "voip/engine/video_engine/ViEFrameProvider.h"
#include "voip/engine/video_engine/VideoEngine.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

using namespace webrtc;

namespace {

// Returns 2, so main can pass it on as the exit status for bad arguments; a run that fails returns
// 1.
int Usage()
{
    std::fprintf(stderr, "usage: vie_capture --list\n"
                         "       vie_capture --source test|pattern|ID --size WxH [--fps F] --frames N --out FILE\n");
    return 2;
}

// Counts frames down while main blocks in Wait; the mutex guards both left_ and failed_, which
// together tell how the run ended.
class Recorder final : public ViEFrameCallback {
public:
    Recorder(std::FILE* out, int frames) : out_(out), left_(frames) {}

    void DeliverVideoFrame(VideoFrame& frame) override
    {
        std::lock_guard lock(mutex_);
        // Frames can still be delivered between the last one wanted and RemoveRenderer. They are
        // dropped, so with --frames 3 a fourth frame never reaches the file.
        if (left_ <= 0)
            return;
        if (std::fwrite(frame.Buffer(), 1, frame.Length(), out_) != frame.Length())
            failed_ = true;
        // The decrement comes first, so a frame whose write failed is counted too. left_ can
        // therefore reach 0 with failed_ set, and Wait has to test both.
        if (--left_ == 0 || failed_)
            done_.notify_all();
    }

    // true when every frame was written in time.
    bool Wait(std::chrono::seconds limit)
    {
        std::unique_lock lock(mutex_);
        // The predicate is tested before sleeping, so frames that arrived before this call count.
        // The result can be ignored: after a time-out left_ is still above 0 and the next line
        // returns false.
        done_.wait_for(lock, limit, [&] { return left_ <= 0 || failed_; });
        return left_ <= 0 && !failed_;
    }

private:
    // Not owned: main opens the file and closes it after the recorder is gone.
    std::FILE* out_;
    std::mutex mutex_;
    std::condition_variable done_;
    int left_;
    bool failed_ = false;
};

// Members are initialized in declaration order, so engine must stay first: the interfaces are
// fetched from it. The destructor releases them before the engine is deleted.
struct Engine {
    VideoEngine* engine = VideoEngine::Create();
    ViEBase* base = ViEBase::GetInterface(engine);
    ViECapture* capture = ViECapture::GetInterface(engine);
    ViERender* render = ViERender::GetInterface(engine);
    Engine() { base->Init(); }
    ~Engine()
    {
        render->Release();
        capture->Release();
        base->Release();
        VideoEngine::Delete(engine);
    }
};

}  // namespace

int main(int argc, char** argv)
{
    bool list = false;
    std::string source, out;
    unsigned width = 0, height = 0, fps = 30;
    int frames = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Null for the last argument, so an option that lacks its value falls through to Usage.
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (arg == "--list") {
            list = true;
        } else if (value && arg == "--source") {
            source = argv[++i];
        } else if (value && arg == "--size") {
            // "640x480" converts two numbers and passes; "640" converts one and is refused.
            if (std::sscanf(argv[++i], "%ux%u", &width, &height) != 2)
                return Usage();
        } else if (value && arg == "--fps") {
            // Text that is no number becomes 0 and a negative number becomes a huge unsigned one;
            // the range check after the loop refuses both.
            fps = unsigned(std::atoi(argv[++i]));
        } else if (value && arg == "--frames") {
            frames = std::atoi(argv[++i]);
        } else if (value && arg == "--out") {
            out = argv[++i];
        } else {
            return Usage();
        }
    }
    // A zero rate must not get past here, because the time limit below divides by fps.
    if (!list && (source.empty() || out.empty() || !width || !height || frames <= 0 || !fps || fps > 120))
        return Usage();

    // Declared outside the engine's block so that it outlives the engine; it is unset as the
    // current factory only after that block.
    GstCaptureFactory factory(SystemCaptureDeviceMonitor(), source == "test");
    VideoCaptureFactory::SetCurrent(&factory);
    int status = 0;
    {
        Engine e;
        char name[ViECapture::kMaxDeviceNameLength], uid[ViECapture::kMaxUniqueIdLength];
        if (list) {
            for (int i = 0; i < e.capture->NumberOfCaptureDevices(); ++i)
                if (e.capture->GetCaptureDevice(unsigned(i), name, sizeof name, uid, sizeof uid) == 0 &&
                    std::strcmp(uid, kTestPatternUniqueId) != 0)
                    std::printf("%s:\n\t%s\n\n", name, uid);
        } else {
            const std::string id = source == "test"      ? kTestSourceUniqueId
                                   : source == "pattern" ? kTestPatternUniqueId
                                                         : source;
            int captureId = 0;
            // Opened before the camera is allocated, so an unwritable path fails first. An
            // existing file is emptied even if the camera is then not found.
            std::FILE* file = std::fopen(out.c_str(), "wb");
            if (!file) {
                std::fprintf(stderr, "vie_capture: cannot write %s\n", out.c_str());
                status = 1;
            } else if (e.capture->AllocateCaptureDevice(id.c_str(), unsigned(id.size()), captureId) != 0) {
                std::fprintf(stderr, "vie_capture: no camera \"%s\" (error %d)\n", id.c_str(), e.base->LastError());
                status = 1;
            } else {
                Recorder recorder(file, frames);
                // Added before the capture starts so that the first frames are not missed.
                e.render->AddRenderer(captureId, recorder);
                if (e.capture->StartCapture(captureId, CaptureFormat{width, height, fps}) != 0) {
                    std::fprintf(stderr, "vie_capture: the camera does not start (error %d)\n", e.base->LastError());
                    // Whole seconds: 100 frames at 30 per second give 100 / 30 = 3, plus 10, so 13
                    // seconds.
                    status = 1;
                } else if (!recorder.Wait(std::chrono::seconds(unsigned(frames) / fps + 10))) {
                    std::fprintf(stderr, "vie_capture: too few frames in time\n");
                    status = 1;
                }
                // Also reached when the start failed or time ran out. The recorder must be removed
                // here, before it goes out of scope.
                e.capture->StopCapture(captureId);
                e.render->RemoveRenderer(captureId, recorder);
                e.capture->ReleaseCaptureDevice(captureId);
            }
            // Closing flushes what stdio still buffers, so a full disk may show up only now.
            if (file && std::fclose(file) != 0)
                status = 1;
        }
    }
    VideoCaptureFactory::SetCurrent(nullptr);
    return status;
}
