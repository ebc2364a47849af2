// The call's video on the real render module and render view, offscreen, with
// a recorder for the call's side.
#include "Classes/Desktop/Calls/VOIPVideoController.h"

#include "voip/engine/video_render/CocoaRenderView.h"

#include <QStringList>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

// Keeps all three kinds of request in one list, so a test can check their order as well as their
// number. Every request succeeds except the local registration, whose result the test chooses
// through localResult.
class RecordingCallVideo final : public CallVideoTarget {
public:
    int registerLocalPreviewRender(voip::IVoIP_VideoRender* render) override
    {
        calls << QStringLiteral("local");
        // The render is kept even when localResult reports a refusal, so a non-null pointer here
        // does not mean that the registration succeeded.
        local = render;
        return localResult;
    }
    int registerRemoteRender(voip::IVoIP_VideoRender* render) override
    {
        calls << QStringLiteral("remote");
        remote = render;
        return 0;
    }
    int enableOutgoingVideo(bool enable) override
    {
        calls << QStringLiteral("video %1").arg(enable);
        outgoing = enable;
        return 0;
    }
    bool isOutgoingVideoEnabled() override { return outgoing; }

    QStringList calls;
    voip::IVoIP_VideoRender* local = nullptr;
    voip::IVoIP_VideoRender* remote = nullptr;
    bool outgoing = false;
    int localResult = 0;
};

// Edges are fractions of the video area, from 0 at the left and top to 1 at the right and bottom,
// not pixels.
struct Rect {
    float left, top, right, bottom;
    int z;
};

Rect positionOf(voip::IVoIP_VideoRender* render)
{
    Rect r{};
    render->GetPosition(r.left, r.top, r.right, r.bottom, r.z);
    return r;
}

// The area and the recorder are fixture members, so they outlive the controllers, which are locals
// of the test bodies. The fixed 640 x 480 size is what the expected fractions are computed from.
class VideoControllerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        area.resize(640, 480);
        area.show();
    }
    QWidget area;
    RecordingCallVideo call;
};

TEST_F(VideoControllerTest, RegistersBothRendersAndPlacesThePreviewBottomRight)
{
    VOIPVideoController controller;
    controller.setView(&area, nullptr);
    ASSERT_EQ(controller.configure(call, true), 0);
    EXPECT_EQ(call.calls, (QStringList{"local", "remote", "video 1"}));
    EXPECT_EQ(call.local, controller.localRender());
    EXPECT_EQ(call.remote, controller.remoteRender());
    // The preview is a 150 x 150 box, 15 from the right edge and flush with the bottom. In 640 x
    // 480 that gives left 475/640 = 0.7422, right 625/640 = 0.9766 and top 330/480 = 0.6875.
    const Rect preview = positionOf(controller.localRender());
    EXPECT_NEAR(preview.left, 0.7422, 1e-4);
    EXPECT_NEAR(preview.top, 0.6875, 1e-4);
    EXPECT_NEAR(preview.right, 0.9766, 1e-4);
    EXPECT_FLOAT_EQ(preview.bottom, 1);
    EXPECT_EQ(preview.z, 4);
    const Rect peer = positionOf(controller.remoteRender());
    EXPECT_EQ(peer.z, 8);
    EXPECT_FLOAT_EQ(peer.right, 1);
    bool mirrored = false;
    controller.localRender()->GetMirror(mirrored);
    EXPECT_TRUE(mirrored);
    EXPECT_TRUE(controller.localRender()->IsVisible());
    EXPECT_TRUE(controller.isLocalBorderVisible());
    // A resized area moves the preview's box along.
    area.resize(330, 300);
    // The box keeps its pixel size, so its fractions change with the area: (330 - 15 - 150) / 330
    // = 0.5. The check follows the resize directly, with no wait, so the controller has to react
    // within the resize itself.
    EXPECT_NEAR(positionOf(controller.localRender()).left, 0.5, 1e-6);
    EXPECT_EQ(controller.renderView()->size(), QSize(330, 300));
}

TEST_F(VideoControllerTest, ARefusedRegistrationEndsTheConfigurationWithItsCode)
{
    call.localResult = -4;
    VOIPVideoController controller;
    controller.setView(&area, nullptr);
    EXPECT_EQ(controller.configure(call, true), -4);
    // Only the local request was made: after a refusal neither the remote render nor the outgoing
    // video may be touched.
    EXPECT_EQ(call.calls, QStringList{"local"});
}

// Starts with local video off and toggles on, then off. After each step the call's outgoing flag,
// the controller's own state, the preview's visibility and its border must all agree.
TEST_F(VideoControllerTest, LocalToggleTwiceReturnsToTheStartWithTheBorderFollowing)
{
    VOIPVideoController controller;
    controller.setView(&area, nullptr);
    ASSERT_EQ(controller.configure(call, false), 0);
    EXPECT_FALSE(call.outgoing);
    const bool steps[] = {true, false};
    for (bool on : steps) {
        controller.turnLocalVideo(call);
        EXPECT_EQ(call.outgoing, on);
        EXPECT_EQ(controller.isLocalVideoEnabled(), on);
        EXPECT_EQ(controller.localRender()->IsVisible(), on);
        EXPECT_EQ(controller.isLocalBorderVisible(), on);
    }
}

TEST_F(VideoControllerTest, RemoteVideoTogglesAndShowingTwiceChangesNothing)
{
    VOIPVideoController controller;
    controller.setView(&area, nullptr);
    ASSERT_EQ(controller.configure(call, false), 0);
    EXPECT_TRUE(controller.isRemoteVideoVisible());
    // The picture is already visible at this point, so this call must leave it so; an
    // implementation that merely toggled would hide it.
    controller.showRemoteVideo();
    EXPECT_TRUE(controller.isRemoteVideoVisible());
    controller.turnRemoteVideo();
    EXPECT_FALSE(controller.isRemoteVideoVisible());
    controller.turnRemoteVideo();
    EXPECT_TRUE(controller.isRemoteVideoVisible());
}

// The call window's overlays share the area with the render view; none is taken for it.
TEST_F(VideoControllerTest, ASecondConfigurationReusesTheRenderViewInTheArea)
{
    // A plain child widget created before any render view, so a lookup that took the area's first
    // child would wrongly pick it. Being a local, it is destroyed before the area and detaches
    // itself, so the area never tries to delete it.
    QWidget overlay(&area);
    QWidget* first = nullptr;
    {
        // The inner scope destroys the first controller before the second is configured. The
        // render view has to survive that, as a child of the area, for the pointers to match
        // below.
        VOIPVideoController controller;
        controller.setView(&area, nullptr);
        ASSERT_EQ(controller.configure(call, true), 0);
        first = controller.renderView();
    }
    VOIPVideoController next;
    next.setView(&area, nullptr);
    ASSERT_EQ(next.configure(call, true), 0);
    EXPECT_EQ(next.renderView(), first);
    EXPECT_NE(first, &overlay);
    int renderViews = 0;
    // Counts by type among the direct children, which catches a second view left beside the reused
    // one, something the pointer comparison alone would miss.
    for (QObject* child : area.children())
        renderViews += dynamic_cast<CocoaRenderView*>(child) != nullptr;
    EXPECT_EQ(renderViews, 1);
}

TEST_F(VideoControllerTest, InstalledAsTheSessionsFactory)
{
    VOIPVideoController::install();
    auto made = CallVideoController::make();
    // The factory is shared by the whole process, so it is cleared before the checks and does not
    // leak into later tests. The last expectation relies on this: without a factory, make() gives
    // null.
    CallVideoController::setFactory(nullptr);
    EXPECT_NE(dynamic_cast<VOIPVideoController*>(made.get()), nullptr);
    EXPECT_EQ(CallVideoController::make(), nullptr);
}

}  // namespace
