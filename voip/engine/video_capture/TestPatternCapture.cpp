/*
 * Draws a moving colour-bar picture in I420 and feeds it to the base class as if a camera had sent
 * it. StartCapture fixes the size and rate, then starts a periodic timer and a thread; each tick
 * wakes Deliver, which draws the next picture and passes it to IncomingFrame. mutex_ guards the
 * settings, the started flag and the drawing, while StopCapture ends the thread before a restart
 * may resize the picture.
 */
#include "voip/engine/video_capture/TestPatternCapture.h"

#include "voip/engine/system_wrappers/EventWrapper.h"
#include "voip/engine/system_wrappers/ThreadWrapper.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace webrtc {

namespace {

// Y, U, V of white, yellow, cyan, green, magenta, red, blue and black.
constexpr uint8_t kBars[8][3] = {{235, 128, 128}, {210, 16, 146}, {170, 166, 16}, {145, 54, 34},
                                 {106, 202, 222}, {81, 90, 240},  {41, 240, 110}, {16, 128, 128}};

}  // namespace

void DrawTestPattern(uint32_t width, uint32_t height, uint32_t index, uint8_t* out)
{
    const uint32_t cw = (width + 1) / 2, ch = (height + 1) / 2;
    uint8_t* y = out;
    uint8_t* u = out + size_t(width) * height;
    uint8_t* v = u + size_t(cw) * ch;
    // The bars slide 4 samples a frame; the square bounces between the edges.
    const uint32_t shift = index * 4;
    // A quarter of the shorter side, at least 2 and even: 640x480 gives 120.
    const uint32_t side = std::max<uint32_t>(2, std::min(width, height) / 4) & ~1u;
    const auto bounce = [&](uint32_t span, uint32_t step) {
        if (span <= side)
            return 0u;
        // A triangle wave: p runs over twice the free range and its second half is mirrored. At
        // width 640 and side 120 the range is 520, so index 100 gives p = 600 and position 440.
        // The result is made even so that the square's edges fall on whole chroma samples.
        const uint32_t range = span - side, p = (index * step) % (2 * range);
        return (p < range ? p : 2 * range - p) & ~1u;
    };
    const uint32_t sx = bounce(width, 6), sy = bounce(height, 4);
    // At width 640 a bar is 80 samples wide; by index 20 the shift is 80, so column 0 shows the
    // second bar.
    const auto bar = [&](uint32_t x) { return kBars[((x + shift) * 8 / std::max(width, 1u)) % 8]; };
    for (uint32_t row = 0; row < height; ++row)
        for (uint32_t col = 0; col < width; ++col) {
            const bool inSquare = col >= sx && col < sx + side && row >= sy && row < sy + side;
            y[size_t(row) * width + col] = inSquare ? uint8_t(128 + (col + row) % 64) : bar(col)[0];
        }
    for (uint32_t row = 0; row < ch; ++row)
        for (uint32_t col = 0; col < cw; ++col) {
            const bool inSquare = 2 * col >= sx && 2 * col < sx + side && 2 * row >= sy && 2 * row < sy + side;
            u[size_t(row) * cw + col] = inSquare ? 128 : bar(2 * col)[1];
            v[size_t(row) * cw + col] = inSquare ? 128 : bar(2 * col)[2];
        }
}

TestPatternCapture::TestPatternCapture(int32_t id)
    : VideoCaptureImpl(id, kTestPatternUniqueId), tick_(EventWrapper::Create())
{
}

TestPatternCapture::~TestPatternCapture() { StopCapture(); }

int32_t TestPatternCapture::StartCapture(const VideoCaptureCapability& capability)
{
    if (capability.width <= 0 || capability.height <= 0 || capability.width > 4096 || capability.height > 4096 ||
        capability.maxFPS < 0 || capability.maxFPS > 120)
        return -1;
    // Comes after the range check, so a refused request leaves a running capture alone, and before
    // the lock, because StopCapture takes mutex_ itself.
    StopCapture();
    {
        std::lock_guard lock(mutex_);
        settings_ = capability;
        settings_.width &= ~1;
        settings_.height &= ~1;
        // A size of 1 passes the first check but rounds down to 0.
        if (settings_.width == 0 || settings_.height == 0)
            return -1;
        if (settings_.maxFPS == 0)
            settings_.maxFPS = 30;
        settings_.rawType = kVideoI420;
        settings_.codecType = kVideoCodecUnknown;
        picture_.resize(I420Size(uint32_t(settings_.width), uint32_t(settings_.height)));
        started_ = true;
    }
    // Whole milliseconds: 30 frames per second gives a 33 ms period, 120 gives 8.
    tick_->StartTimer(true, unsigned(1000 / settings_.maxFPS));
    thread_ = ThreadWrapper::CreateThread(&TestPatternCapture::Run, this, kHighPriority, "TestPattern");
    unsigned threadId = 0;
    if (!thread_->Start(threadId)) {
        std::lock_guard lock(mutex_);
        started_ = false;
        return -1;
    }
    return 0;
}

int32_t TestPatternCapture::StopCapture()
{
    {
        std::lock_guard lock(mutex_);
        started_ = false;
    }
    // Wakes a waiting Deliver, which then finds started_ false and ends its loop instead of
    // sitting out its wait. mutex_ is already released here, since Deliver needs it to see the
    // flag.
    tick_->Set();
    if (thread_) {
        thread_->Stop();
        thread_.reset();
    }
    tick_->StopTimer();
    return 0;
}

bool TestPatternCapture::CaptureStarted()
{
    std::lock_guard lock(mutex_);
    return started_;
}

int32_t TestPatternCapture::CaptureSettings(VideoCaptureCapability& settings)
{
    std::lock_guard lock(mutex_);
    settings = settings_;
    return 0;
}

bool TestPatternCapture::Run(void* self) { return static_cast<TestPatternCapture*>(self)->Deliver(); }

bool TestPatternCapture::Deliver()
{
    // A wait that times out draws nothing and just goes round again.
    if (tick_->Wait(500) != kEventSignaled)
        return true;
    VideoCaptureCapability capability;
    {
        std::lock_guard lock(mutex_);
        if (!started_)
            return false;
        capability = settings_;
        DrawTestPattern(uint32_t(capability.width), uint32_t(capability.height), index_++, picture_.data());
    }
    // Called without mutex_, so a data callback can ask for CaptureStarted or CaptureSettings
    // without deadlock.
    IncomingFrame(picture_.data(), uint32_t(picture_.size()), capability);
    return true;
}

}  // namespace webrtc
