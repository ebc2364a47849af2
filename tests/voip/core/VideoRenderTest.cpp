// The video render on a render module that records its calls: layout of the
// picture by scale mode, mirror, child renders, bitmaps, frame delivery and
// stopping while frames arrive.
#include "voip/core/VoIP_VideoRender.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

using namespace voip;

namespace {

// Checks the render through the state it leaves in a fake module, which keeps one record like this
// per stream id. The fixture installs a factory that publishes the module it makes in a global and
// clears that global on deletion, so a test can inspect the module and TearDown can tell that it
// is gone. A test acts on the render, then reads back a copy of the stream's rectangle, crop,
// flags or frame count. The module locks its stream map because the last test delivers frames from
// a second thread.
struct StreamState {
    uint32_t zOrder = 0;
    bool visible = false;
    float rect[4] = {};
    float crop[4] = {0, 0, 1, 1};
    bool started = false;
    bool bitmap = false;
    int frames = 0;
};

// Module and frame callback in one object: adding a stream returns the module itself, so frames
// for each stream arrive at RenderFrame and are told apart by id.
class FakeModule final : public webrtc::ModuleVideoRender, public webrtc::VideoRenderCallback {
public:
    webrtc::VideoRenderCallback* AddIncomingRenderStream(uint32_t id, uint32_t z, float l, float t, float r,
                                                         float b) override
    {
        std::lock_guard lock(mutex);
        // An id already in use is refused with null, just as when refuseStreams is set, so a
        // render that used an id twice would get no callback.
        if (refuseStreams || streams.count(id))
            return nullptr;
        // The members not listed take their defaults: a new stream is invisible, uncropped and not
        // started until later calls change that.
        streams[id] = {z, false, {l, t, r, b}};
        return this;
    }
    int32_t DeleteIncomingRenderStream(uint32_t id) override
    {
        std::lock_guard lock(mutex);
        // erase returns how many entries it removed, so deleting an unknown id yields -1.
        return streams.erase(id) ? 0 : -1;
    }
    int32_t StartRender(uint32_t id) override { return Set(id, [](StreamState& s) { s.started = true; }); }
    int32_t StopRender(uint32_t id) override { return Set(id, [](StreamState& s) { s.started = false; }); }
    int32_t GetScreenResolution(uint32_t&, uint32_t&) override { return 0; }
    int32_t GetWindowSize(uint32_t& w, uint32_t& h) override
    {
        std::lock_guard lock(mutex);
        w = width, h = height;
        return 0;
    }
    uint32_t RenderFrameRate(uint32_t) override { return 0; }
    int32_t SetStreamCropping(uint32_t id, float l, float t, float r, float b) override
    {
        return Set(id, [&](StreamState& s) { s.crop[0] = l, s.crop[1] = t, s.crop[2] = r, s.crop[3] = b; });
    }
    int32_t ConfigureRenderer(uint32_t id, uint32_t z, bool visible, float l, float t, float r, float b) override
    {
        // Fails before touching the stream, so the last accepted layout stays readable.
        if (refuseConfigure)
            return -1;
        return Set(id, [&](StreamState& s) {
            s.zOrder = z, s.visible = visible;
            s.rect[0] = l, s.rect[1] = t, s.rect[2] = r, s.rect[3] = b;
        });
    }
    int32_t GetStreamProperties(uint32_t, uint32_t&, float&, float&, float&, float&, bool&) override { return -1; }
    int32_t SetTransparentBackground(bool) override { return 0; }
    // A null image removes the stream. Any other image replaces the whole entry, which makes it
    // invisible again, so a bitmap is seen as visible only once ConfigureRenderer has followed.
    int32_t SetBitmap(uint32_t id, const QImage* image, uint32_t z, float l, float t, float r, float b) override
    {
        std::lock_guard lock(mutex);
        if (!image)
            return streams.erase(id) ? 0 : -1;
        streams[id] = {z, false, {l, t, r, b}};
        streams[id].bitmap = true;
        return 0;
    }
    int32_t SetText() override { return -1; }
    int32_t SetRenderFeedback(webrtc::VideoRenderFeedback* f) override
    {
        feedback = f;
        return 0;
    }
    int32_t ChangeWindow(CocoaRenderView*) override { return 0; }
    int32_t RenderFrame(uint32_t id, webrtc::VideoFrame&) override
    {
        return Set(id, [](StreamState& s) { ++s.frames; });
    }

    // Returns a copy made under the lock, so later changes do not show in it. An unknown id makes
    // at() throw, which fails the test instead of passing default values off as real ones.
    StreamState Stream(int id)
    {
        std::lock_guard lock(mutex);
        return streams.at(uint32_t(id));
    }
    // Looks up the stream and applies the change with the mutex held. The mutex is not recursive,
    // so the change must not call back into the module.
    template <class F>
    int32_t Set(uint32_t id, F change)
    {
        std::lock_guard lock(mutex);
        const auto it = streams.find(id);
        if (it == streams.end())
            return -1;
        change(it->second);
        return 0;
    }

    std::mutex mutex;
    std::map<uint32_t, StreamState> streams;
    // A view twice as wide as high. A 4:3 picture is narrower than that, so fitting it whole
    // leaves bars at the sides.
    uint32_t width = 1000, height = 500;
    bool refuseStreams = false;
    bool refuseConfigure = false;
    webrtc::VideoRenderFeedback* feedback = nullptr;
};

// The module made last, or null once it has been deleted.
FakeModule* module = nullptr;
// Keeps growing across tests, so compare it with a value read earlier and not with a fixed number.
int modulesMade = 0;

class VideoRenderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The factory has to be in place before Create, which obtains its module through it.
        SetRenderModuleFactory({[](CocoaRenderView*) -> webrtc::ModuleVideoRender* {
                                    ++modulesMade;
                                    return module = new FakeModule;
                                },
                                [](webrtc::ModuleVideoRender* m) {
                                    delete m;
                                    module = nullptr;
                                }});
        render = VoIP_VideoRender::Create(nullptr);
        ASSERT_NE(render, nullptr);
    }
    void TearDown() override
    {
        // A test that releases the render itself sets the pointer to null, so it is not released
        // twice.
        if (render)
            render->Release(true);
        EXPECT_EQ(module, nullptr);
        // Removes the factory, so the next test starts without one unless it installs its own.
        SetRenderModuleFactory({});
    }
    // A grey I420 frame.
    int Deliver(int width, int height, uint16_t rotation = 0, VoIP_VideoRender* to = nullptr)
    {
        // I420 has a full luma plane and two quarter-size chroma planes, hence width * height * 3
        // / 2 bytes: 460800 for 640x480. The value 0x80 in all three planes is mid-grey.
        std::vector<uint8_t> frame(size_t(width * height * 3 / 2), 0x80);
        return (to ? to : render)->DeliverFrame(frame.data(), unsigned(frame.size()), width, height, 0, rotation);
    }

    VoIP_VideoRender* render = nullptr;
};

void ExpectRect(const float* got, std::initializer_list<double> want)
{
    // The expected edges are rounded to about four decimals. The tolerance accepts 0.166333 for
    // 0.1663 but still rejects 0.1665.
    const double* w = want.begin();
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(got[i], w[i], 0.00006) << "edge " << i;
}

TEST_F(VideoRenderTest, ThePictureIsFittedByScaleMode)
{
    struct Case {
        int mode;
        std::initializer_list<double> rect;
        std::initializer_list<double> crop;
    };
    // Mode 2 shows the whole picture: 640x480 in a 1000x500 view is 0.6667 wide, enlarged by 1.001
    // to 0.6673, which leaves 0.1663 on each side and passes the top and bottom by 0.0005. Mode 1
    // fills the view: at full width the picture is 750 high and 500 of it fit, so about a sixth is
    // cropped at top and bottom. Mode 0 stretches it without cropping.
    const Case cases[] = {
        {2, {0.1663, -0.0005, 0.8337, 1.0005}, {0, 0, 1, 1}},
        {1, {0, 0, 1, 1}, {0, 0.1665, 1, 0.8335}},
        {0, {0, 0, 1, 1}, {0, 0, 1, 1}},
    };
    ASSERT_EQ(render->Start(), 0);
    // One frame gives the render the picture size; after that, SetScaleMode alone has to lay the
    // picture out again.
    ASSERT_EQ(Deliver(640, 480), 0);
    for (const Case& c : cases) {
        EXPECT_EQ(render->SetScaleMode(c.mode), 0);
        float l, t, r, b;
        render->GetEffectivePosition(l, t, r, b);
        const float effective[4] = {l, t, r, b};
        ExpectRect(effective, c.rect);
        // The module gets it within the view.
        const StreamState stream = module->Stream(render->GetChannelId());
        // In mode 2 the effective top of -0.0005 becomes 0 and the bottom of 1.0005 becomes 1. The
        // other modes already lie within the view.
        const float inside[4] = {std::max(l, 0.f), std::max(t, 0.f), std::min(r, 1.f), std::min(b, 1.f)};
        ExpectRect(stream.rect, {inside[0], inside[1], inside[2], inside[3]});
        ExpectRect(stream.crop, c.crop);
    }
    EXPECT_EQ(render->SetScaleMode(3), -2);
    EXPECT_EQ(render->SetScaleMode(0), 0);  // unchanged
    EXPECT_EQ(render->GetScaleMode(), 0);
}

TEST_F(VideoRenderTest, ARotatedFrameIsMeasuredTurned)
{
    struct Sizes : IVoIP_VideoRenderObserver {
        void OnFrameSizeChanged(IVoIP_VideoRender*, int width, int height) override { seen.push_back({width, height}); }
        std::vector<std::pair<int, int>> seen;
    } sizes;
    render->SetObserver(&sizes);
    render->Start();
    // Rotations of 90 and 270 swap the sides, so 480x640 counts as 640x480; 180 and 45 leave them
    // alone. The first four frames therefore share one size and the fifth brings the second
    // report, while all five are rendered.
    Deliver(480, 640, 90);
    Deliver(480, 640, 270);
    Deliver(640, 480, 180);
    Deliver(640, 480, 45);
    Deliver(480, 640, 0);
    EXPECT_EQ(sizes.seen, (std::vector<std::pair<int, int>>{{640, 480}, {480, 640}}));
    EXPECT_EQ(module->Stream(render->GetChannelId()).frames, 5);
}

TEST_F(VideoRenderTest, BadFramesAndFramesWhileStopped)
{
    int changes = 0;
    struct Counter : IVoIP_VideoRenderObserver {
        explicit Counter(int& n) : count(n) {}
        void OnFrameSizeChanged(IVoIP_VideoRender*, int, int) override { ++count; }
        int& count;
    } counter(changes);
    render->SetObserver(&counter);
    const uint8_t byte = 0;
    // Zero length, null data and zero width are each refused with -2. The buffer is a single byte,
    // so the refusal has to come before any pixel is read.
    EXPECT_EQ(render->DeliverFrame(&byte, 0, 2, 2, 0, 0), -2);
    EXPECT_EQ(render->DeliverFrame(nullptr, 6, 2, 2, 0, 0), -2);
    EXPECT_EQ(render->DeliverFrame(&byte, 1, 0, 2, 0, 0), -2);
    // A valid frame on a stopped render is accepted with 0 but neither reported nor passed to the
    // module.
    EXPECT_EQ(Deliver(640, 480), 0);  // not started yet
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(module->Stream(render->GetChannelId()).frames, 0);
    render->Start();
    Deliver(640, 480);
    render->Stop();
    // A different size on purpose: if this frame got through, the observer would count a second
    // change.
    Deliver(320, 240);
    EXPECT_EQ(changes, 1);
    const StreamState stream = module->Stream(render->GetChannelId());
    EXPECT_EQ(stream.frames, 1);
    EXPECT_FALSE(stream.visible);
    EXPECT_FALSE(stream.started);
}

TEST_F(VideoRenderTest, MirrorSwapsTheEdges)
{
    // Mode 0 leaves the position as it was set, so mirroring is the only thing that alters the
    // rectangle.
    render->SetScaleMode(0);
    render->SetPosition(0.1f, 0.2f, 0.4f, 0.6f, 0);
    EXPECT_EQ(render->SetMirror(true), 0);
    // Left and right change places, 0.1 with 0.4, while top and bottom stay.
    ExpectRect(module->Stream(render->GetChannelId()).rect, {0.4, 0.2, 0.1, 0.6});
    module->refuseConfigure = true;
    // The module's refusal is reported as -3, but the new setting is kept, as GetMirror shows. The
    // variable starts as true, so false must have been written by the call.
    EXPECT_EQ(render->SetMirror(false), -3);
    bool mirror = true;
    render->GetMirror(mirror);
    EXPECT_FALSE(mirror);
}

TEST_F(VideoRenderTest, ChildRendersShareTheModuleOneLevelUp)
{
    EXPECT_EQ(render->CreateChildRender(nullptr), -2);
    // With the parent at z-order 4, the child is expected at 5.
    render->SetPosition(0, 0, 1, 1, 4);
    const int made = modulesMade;
    IVoIP_VideoRender* child = nullptr;
    ASSERT_EQ(render->CreateChildRender(&child), 0);
    EXPECT_EQ(modulesMade, made);  // no module of its own
    EXPECT_EQ(module->Stream(child->GetChannelId()).zOrder, 5u);
    EXPECT_NE(child->GetChannelId(), render->GetChannelId());
    IVoIP_VideoRender* grandchild = nullptr;
    // Nesting stops at one level: a child refuses with -3 and leaves the output pointer null.
    EXPECT_EQ(child->CreateChildRender(&grandchild), -3);
    EXPECT_EQ(grandchild, nullptr);
    // The parent lives while its child does.
    render->Release(false);
    render = nullptr;
    ASSERT_NE(module, nullptr);
    child->Release(false);
    EXPECT_EQ(module, nullptr);
}

TEST_F(VideoRenderTest, BitmapsGetAnIdWithTheirFirstImage)
{
    IVoIP_VideoRender::Bitmap* bitmap = render->CreateBitmap();
    // Position and visibility are accepted before there is an image and take effect with the first
    // one.
    EXPECT_EQ(bitmap->SetPosition(0.5f, 0.5f, 1, 1, 2), 0);
    bitmap->SetVisible(true);
    const size_t before = module->streams.size();
    const QImage* image = reinterpret_cast<const QImage*>(&before);  // the fake never reads it
    ASSERT_EQ(bitmap->SetImage(image), 0);
    ASSERT_EQ(module->streams.size(), before + 1);
    // The map is sorted by id, so its last entry has the highest id; the bitmap flag confirms that
    // it is the one just added.
    const StreamState shown = module->streams.rbegin()->second;
    EXPECT_TRUE(shown.bitmap);
    EXPECT_TRUE(shown.visible);
    EXPECT_EQ(shown.zOrder, 2u);
    render->DestroyBitmap(bitmap);
    EXPECT_EQ(module->streams.size(), before);
}

TEST_F(VideoRenderTest, AResizedViewIsLaidOutAgain)
{
    render->Start();
    Deliver(640, 480);
    ASSERT_NE(module->feedback, nullptr);
    module->width = 500;
    module->height = 1000;
    // The test plays the module's part in reporting a resize, after changing the size that
    // GetWindowSize returns.
    module->feedback->OnRenderSizeChanged(-1);
    // Now the picture fills the width, with bars above and below.
    float l, t, r, b;
    render->GetEffectivePosition(l, t, r, b);
    const float effective[4] = {l, t, r, b};
    // At a width of 500 the picture is 375 high, 0.375 of the view. Enlarged by 1.001 that is
    // 0.375375, leaving 0.3123125 above and below.
    ExpectRect(effective, {-0.0005, 0.3123125, 1.0005, 0.6876875});
    ExpectRect(module->Stream(render->GetChannelId()).rect, {0, 0.3123125, 1, 0.6876875});
}

TEST(VideoRenderFactory, NoModuleNoRender)
{
    SetRenderModuleFactory({});
    EXPECT_EQ(VoIP_VideoRender::Create(nullptr), nullptr);
}

// Frames of changing size whose observer moves the render, against Stop:
// Stop returns, and after it no frame reaches the observer.
TEST_F(VideoRenderTest, StopWaitsForDeliveriesThatResize)
{
    struct Mover : IVoIP_VideoRenderObserver {
        void OnFrameSizeChanged(IVoIP_VideoRender* r, int, int) override
        {
            ++calls;
            // Calls back into the render from the delivering thread. If Stop waited for that
            // delivery while holding a lock that SetPosition needs, neither could go on and the
            // test would hang.
            r->SetPosition(0, 0, 1, 1, 0);
        }
        std::atomic<int> calls{0};
    } mover;
    render->SetObserver(&mover);
    std::atomic<bool> done{false};
    std::thread frames([&] {
        // The width alternates between 48 and 64, so successive frames differ in size and keep the
        // observer busy.
        for (int i = 0; !done.load(); ++i)
            Deliver(i % 2 ? 64 : 48, 48);
    });
    for (int i = 0; i < 200; ++i) {
        render->Start();
        std::this_thread::yield();
        ASSERT_EQ(render->Stop(), 0);
        // The other thread goes on delivering during the pause, so an unchanged count shows that
        // frames after Stop do not reach the observer.
        const int seen = mover.calls.load();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        EXPECT_EQ(mover.calls.load(), seen);
    }
    done = true;
    // The thread uses the observer, the flag and the render, so it must end before the locals are
    // destroyed and TearDown releases the render.
    frames.join();
}

}  // namespace
