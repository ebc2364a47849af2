// The render buffer of a receiving channel: which pictures it takes, that
// of several due at once only the newest is shown, and its buffer pool.
#include "voip/engine/system_wrappers/EventWrapper.h"
#include "voip/engine/video_engine/IncomingVideoStreamBuf.h"
#include "voip/engine/video_engine/ViEFrameProvider.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

using namespace webrtc;

namespace {

class Shown final : public ViEFrameCallback {
public:
    void DeliverVideoFrame(VideoFrame& frame) override
    {
        std::lock_guard lock(mutex);
        timestamps.push_back(frame.TimeStamp());
    }
    std::vector<uint32_t> Taken()
    {
        std::lock_guard lock(mutex);
        return timestamps;
    }
    std::mutex mutex;
    std::vector<uint32_t> timestamps;
};

VideoFrame TimedFrame(uint32_t timestamp, int64_t renderMs, uint32_t bytes = 64)
{
    VideoFrame frame;
    frame.VerifyAndAllocate(bytes);
    frame.SetLength(bytes);
    frame.SetWidth(8);
    frame.SetHeight(4);
    frame.SetTimeStamp(timestamp);
    frame.SetRenderTime(renderMs);
    return frame;
}

bool WaitUntil(auto condition)
{
    for (int i = 0; i < 200 && !condition(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return condition();
}

struct Buffer : ::testing::Test {
    Shown shown;
    IncomingVideoStreamBuf buffer;
    Buffer()
    {
        buffer.SetRenderCallback(&shown);
        EXPECT_EQ(buffer.Start(), 0);
    }
    int64_t Now() { return TickTime::MillisecondTimestamp(); }
};

TEST_F(Buffer, LateAndEarlyLimits)
{
    const struct {
        int64_t offsetMs;
        bool taken;
    } cases[] = {{-3000, false}, {-1500, true}, {9000, true}, {11000, false}};
    uint32_t stamp = 0;
    for (const auto& c : cases) {
        VideoFrame frame = TimedFrame(++stamp, Now() + c.offsetMs);
        EXPECT_EQ(buffer.DeliverFrame(frame) > 0, c.taken) << c.offsetMs;
    }
    // The one 1.5 s late is shown at once; the one 9 s ahead waits.
    ASSERT_TRUE(WaitUntil([&] { return !shown.Taken().empty(); }));
    EXPECT_EQ(shown.Taken(), std::vector<uint32_t>{2});
    EXPECT_EQ(buffer.Waiting(), 1u);
}

TEST_F(Buffer, OfSeveralDueOnlyTheNewestIsShown)
{
    // Queued ahead of their common render time: all three are due at once.
    const int64_t due = Now() + 200;
    for (uint32_t stamp : {1u, 2u, 3u}) {
        VideoFrame frame = TimedFrame(stamp, due);
        ASSERT_GT(buffer.DeliverFrame(frame), 0);
    }
    ASSERT_TRUE(WaitUntil([&] { return buffer.Waiting() == 0 && buffer.Pooled() == 3; }));
    EXPECT_EQ(shown.Taken(), std::vector<uint32_t>{3});
}

TEST_F(Buffer, PoolAndQueueBounds)
{
    // The caller gets back an empty buffer at least as large as its own.
    VideoFrame frame = TimedFrame(1, Now() + 5000, 1000);
    ASSERT_EQ(buffer.DeliverFrame(frame), 1);
    EXPECT_GE(frame.Size(), 1000u);
    // 301 waiting and an empty pool: the next is refused.
    for (uint32_t stamp = 2; stamp <= 301; ++stamp) {
        VideoFrame next = TimedFrame(stamp, Now() + 5000);
        ASSERT_GT(buffer.DeliverFrame(next), 0) << stamp;
    }
    EXPECT_EQ(buffer.Waiting(), 301u);
    VideoFrame refused = TimedFrame(302, Now() + 5000);
    EXPECT_EQ(buffer.DeliverFrame(refused), -1);
    EXPECT_EQ(refused.TimeStamp(), 302u) << "the caller keeps its picture";
    buffer.Stop();
    EXPECT_EQ(buffer.Waiting(), 0u);
    VideoFrame stopped = TimedFrame(303, Now());
    EXPECT_EQ(buffer.DeliverFrame(stopped), -1);
    EXPECT_TRUE(shown.Taken().empty());
}

}  // namespace
