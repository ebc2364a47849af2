// Renders of the voip library drawing into a render view through the real
// render module: the peer's picture fitted in the parent render, the own
// camera in a child render in a corner, and nothing once stopped.
#include "voip/core/VoIP_VideoRender.h"
#include "voip/engine/common_video/VideoFrame.h"
#include "voip/engine/video_render/CocoaRenderView.h"
#include "voip/engine/video_render/VideoRender.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using namespace voip;

namespace {

struct Yuv {
    uint8_t y, u, v;
};
// By the BT.601 limited-range formulas kRed gives R = 1.164 × (81 − 16) + 1.596 × (240 − 128),
// about 254, with G and B near 0. The other two land as close to pure green and blue, well within
// the tolerance of Name.
constexpr Yuv kRed{81, 90, 240}, kGreen{145, 54, 34}, kBlue{41, 240, 110};

// An I420 picture, the left half `left`, the right half `right`.
std::vector<uint8_t> Halves(int width, int height, Yuv left, Yuv right)
{
    std::vector<uint8_t> data(webrtc::I420Size(uint32_t(width), uint32_t(height)));
    // Chroma planes are half size rounded up, so an odd width of 33 has 17 chroma columns.
    const int cw = (width + 1) / 2, ch = (height + 1) / 2;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            data[size_t(y * width + x)] = (x < width / 2 ? left : right).y;
    for (int y = 0; y < ch; ++y)
        for (int x = 0; x < cw; ++x) {
            const Yuv& c = x < cw / 2 ? left : right;
            // The U plane follows the luma and V follows U: for 64 × 64 they start at 4096 and
            // 5120.
            data[size_t(width * height + y * cw + x)] = c.u;
            data[size_t(width * height + cw * ch + y * cw + x)] = c.v;
        }
    return data;
}

// Keeps the event loop running for the whole time, since timers and repaints on this thread would
// not be served during a plain sleep.
void Settle(int ms = 60)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

std::string Name(QRgb pixel)
{
    const struct {
        const char* name;
        int r, g, b;
    } known[] = {{"red", 255, 0, 0}, {"green", 0, 255, 0}, {"blue", 0, 0, 255}, {"black", 0, 0, 0}};
    // The reference colours lie 255 apart in at least one channel, so a tolerance of 60 can't
    // match two of them; a blend at an edge becomes "other".
    for (const auto& k : known)
        if (std::abs(qRed(pixel) - k.r) < 60 && std::abs(qGreen(pixel) - k.g) < 60 && std::abs(qBlue(pixel) - k.b) < 60)
            return k.name;
    return "other";
}

class RenderViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetRenderModuleFactory({[](CocoaRenderView* view) {
                                    return webrtc::ModuleVideoRender::CreateVideoRender(0, view, false);
                                },
                                &webrtc::ModuleVideoRender::DestroyVideoRender});
        view.resize(200, 100);
        view.show();
        Settle();
        render = VoIP_VideoRender::Create(&view);
        ASSERT_NE(render, nullptr);
    }
    void TearDown() override
    {
        // googletest runs TearDown even when the assertion in SetUp has failed, and then there is
        // no render to release.
        if (render)
            render->Release(true);
        SetRenderModuleFactory({});
    }
    int Deliver(IVoIP_VideoRender* to, int width, int height, Yuv left, Yuv right)
    {
        // The frame dies when this returns, yet the picture is looked at later, so the render must
        // not keep the pointer it was given.
        const std::vector<uint8_t> frame = Halves(width, height, left, right);
        return to->DeliverFrame(frame.data(), unsigned(frame.size()), width, height, 0, 0);
    }
    // Colour at a fraction of the view.
    std::string At(const QImage& picture, double x, double y)
    {
        return Name(picture.pixel(int(picture.width() * x), int(picture.height() * y)));
    }

    CocoaRenderView view;
    VoIP_VideoRender* render = nullptr;
};

TEST_F(RenderViewTest, ThePeerIsFittedAndTheOwnCameraSitsInAChild)
{
    IVoIP_VideoRender* child = nullptr;
    ASSERT_EQ(render->CreateChildRender(&child), 0);
    EXPECT_EQ(child->GetWindow(), &view);
    ASSERT_EQ(render->Start(), 0);
    ASSERT_EQ(child->Start(), 0);
    // The module draws lower z-orders on top.
    ASSERT_EQ(render->SetPosition(0, 0, 1, 1, 1), 0);
    ASSERT_EQ(child->SetPosition(0.75f, 0.5f, 1, 1, 0), 0);
    child->SetScaleMode(IVoIP_VideoRender::kStretch);
    // A square picture in a 2:1 view: bars left and right.
    ASSERT_EQ(Deliver(render, 64, 64, kRed, kBlue), 0);
    ASSERT_EQ(Deliver(child, 32, 32, kGreen, kGreen), 0);
    Settle();
    // In the 200 × 100 view the square covers x 50 to 150 and turns from red to blue at 100. The
    // samples at x 20, 70 and 120 hit the bar and the two halves; the child begins at x 150, y 50,
    // and is sampled at 180, 80.
    const QImage picture = view.grabPicture();
    EXPECT_EQ(At(picture, 0.1, 0.5), "black");  // bar
    EXPECT_EQ(At(picture, 0.35, 0.5), "red");
    EXPECT_EQ(At(picture, 0.6, 0.3), "blue");
    EXPECT_EQ(At(picture, 0.9, 0.8), "green");  // the child's corner
    child->Release(false);
}

TEST_F(RenderViewTest, AStoppedRenderDrawsNothing)
{
    // Stretched, a drawn frame would cover the centre in red, so black there can't be a bar.
    // Delivering to a stopped render still succeeds.
    render->SetScaleMode(IVoIP_VideoRender::kStretch);
    ASSERT_EQ(render->Start(), 0);
    ASSERT_EQ(render->Stop(), 0);
    ASSERT_EQ(Deliver(render, 64, 32, kRed, kRed), 0);
    Settle();
    EXPECT_EQ(At(view.grabPicture(), 0.5, 0.5), "black");
}

}  // namespace
