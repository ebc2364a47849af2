#pragma once
// The drawing object of one render view and the module around it. Streams
// are channels kept by id and by z-order; the view paints them on the GUI
// thread in descending z-order, so z-order 0 lands on top. Engine threads
// only fill a channel's buffer and queue a repaint.
#include "voip/engine/video_render/VideoRender.h"

#include <QSize>

#include <map>
#include <memory>
#include <mutex>

class QPainter;

namespace webrtc {

class VideoChannelNSOpenGL;

class VideoRenderNSOpenGL {
public:
    VideoRenderNSOpenGL(CocoaRenderView* view, int32_t id);
    ~VideoRenderNSOpenGL();

    // Null when the id exists or the rectangle is refused.
    VideoChannelNSOpenGL* CreateChannel(uint32_t streamId, uint32_t zOrder, float left, float top, float right,
                                        float bottom);
    int DeleteChannel(uint32_t streamId);
    VideoChannelNSOpenGL* Channel(uint32_t streamId);
    int ConfigureStream(uint32_t streamId, uint32_t zOrder, bool visible, float left, float top, float right,
                        float bottom);
    int StreamProperties(uint32_t streamId, uint32_t& zOrder, float& left, float& top, float& right, float& bottom,
                         bool& visible);
    int SetStreamCropping(uint32_t streamId, float left, float top, float right, float bottom);
    int Start();
    int Stop();
    void SetTransparentBackground(bool enable);
    bool TransparentBackground();
    void SetRenderFeedback(VideoRenderFeedback* feedback);
    int ChangeWindow(CocoaRenderView* view);
    // Device pixels, as the view last reported them.
    QSize WindowSize();

    // Engine threads.
    bool HasView();
    void RequestRedraw();

    // GUI thread, from the view.
    void PaintGl(CocoaRenderView& view);
    void Paint(QPainter& painter, const QSize& size);
    // Stores the size; the feedback to tell, called by the view with no lock held.
    VideoRenderFeedback* Reshape(const QSize& deviceSize);
    void ContextChanged();
    void ViewGone(CocoaRenderView* view);

private:
    // Under mutex_: z-order descending, so the lowest is drawn last.
    template <class Draw>
    void EachChannelForDrawing(Draw&& draw);

    const int32_t id_;
    std::mutex mutex_;  // channels, z-orders, feedback, background
    std::map<uint32_t, std::unique_ptr<VideoChannelNSOpenGL>> channels_;
    std::multimap<uint32_t, uint32_t> zOrders_;
    VideoRenderFeedback* feedback_ = nullptr;
    bool transparent_ = false;
    bool running_ = false;

    // Only the view pointer; never held while painting.
    std::mutex viewMutex_;
    CocoaRenderView* view_ = nullptr;
    QSize windowSize_;
};

class ModuleVideoRenderImpl final : public ModuleVideoRender {
public:
    ModuleVideoRenderImpl(int32_t id, CocoaRenderView* window, bool fullScreen, int32_t renderType);
    ~ModuleVideoRenderImpl() override;

    VideoRenderCallback* AddIncomingRenderStream(uint32_t streamId, uint32_t zOrder, float left, float top,
                                                 float right, float bottom) override;
    int32_t DeleteIncomingRenderStream(uint32_t streamId) override;
    int32_t StartRender(uint32_t streamId) override;
    int32_t StopRender(uint32_t streamId) override;
    int32_t GetScreenResolution(uint32_t& width, uint32_t& height) override;
    int32_t GetWindowSize(uint32_t& width, uint32_t& height) override;
    uint32_t RenderFrameRate(uint32_t streamId) override;
    int32_t SetStreamCropping(uint32_t streamId, float left, float top, float right, float bottom) override;
    int32_t ConfigureRenderer(uint32_t streamId, uint32_t zOrder, bool visible, float left, float top, float right,
                              float bottom) override;
    int32_t GetStreamProperties(uint32_t streamId, uint32_t& zOrder, float& left, float& top, float& right,
                                float& bottom, bool& visible) override;
    int32_t SetTransparentBackground(bool enable) override;
    int32_t SetBitmap(uint32_t streamId, const QImage* image, uint32_t zOrder, float left, float top, float right,
                      float bottom) override;
    int32_t SetText() override;
    int32_t SetRenderFeedback(VideoRenderFeedback* feedback) override;
    int32_t ChangeWindow(CocoaRenderView* window) override;

    int32_t RenderType() const { return renderType_; }
    // The drawing object, null for a module without renderer.
    VideoRenderNSOpenGL* Renderer() { return renderer_.get(); }

private:
    const int32_t id_;
    const int32_t renderType_;
    const bool fullScreen_;
    std::mutex mutex_;
    std::unique_ptr<VideoRenderNSOpenGL> renderer_;
};

}  // namespace webrtc
