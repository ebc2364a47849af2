/*
 * Declares a render that takes frames from the engine or from direct calls and places them in a
 * view. Its state falls into groups with a lock each: placement, observer, sizes and the frame
 * being delivered. A delivery takes frameLock_ first, then renderLock_, then sizeLock_. The
 * observer is called without renderLock_, because it may take that lock itself.
 */
#pragma once
// The video render: one stream of the view's render module, an engine frame
// sink and the module's resize feedback.
#include "voip/core/VideoRender.h"
#include "voip/engine/common_video/VideoFrame.h"
#include "voip/engine/video_engine/ViEFrameProvider.h"
#include "voip/engine/video_render/VideoRender.h"

#include <atomic>
#include <list>
#include <memory>
#include <mutex>

namespace voip {

class VoIP_VideoRender final : public IVoIP_VideoRender, public webrtc::ViEFrameCallback,
                               public webrtc::VideoRenderFeedback {
public:
    // Edges as fractions, by default the whole: of the view for a position, of the picture for the
    // crop, where zOrder plays no part.
    struct Rect {
        double left = 0, top = 0, right = 1, bottom = 1;
        int zOrder = 0;
    };

    // Null when the module or its stream cannot be made.
    static VoIP_VideoRender* Create(CocoaRenderView* window);

    void AddRef();

    // IVoIP_VideoRender
    void Release(bool force) override;
    int CreateChildRender(IVoIP_VideoRender** out) override;
    int SetWindow(CocoaRenderView* window) override;
    CocoaRenderView* GetWindow() override;
    int GetChannelId() override { return id_; }
    int SetObserver(IVoIP_VideoRenderObserver* observer) override;
    int Start() override;
    int Stop() override;
    void SetVisible(bool visible) override;
    bool IsVisible() override;
    int SetPosition(float left, float top, float right, float bottom, int zOrder) override;
    int GetPosition(float& left, float& top, float& right, float& bottom, int& zOrder) override;
    int GetEffectivePosition(float& left, float& top, float& right, float& bottom) override;
    int SetMirror(bool mirror) override;
    int GetMirror(bool& mirror) override;
    int SetScaleMode(int mode) override;
    int GetScaleMode() override;
    Bitmap* CreateBitmap() override;
    void DestroyBitmap(Bitmap* bitmap) override;
    int DeliverFrame(const void* data, unsigned length, int width, int height, int timeStamp,
                     uint16_t rotation) override;
    int ReservedRenderOperation1() override { return 0; }
    int ReservedRenderOperation2() override;

    // webrtc::ViEFrameCallback
    void DeliverVideoFrame(webrtc::VideoFrame& frame) override;
    // webrtc::VideoRenderFeedback
    void OnRenderSizeChanged(int32_t streamId) override;

    // The crop rectangle last set on the stream.
    Rect Crop();

private:
    class BitmapImpl;

    VoIP_VideoRender(CocoaRenderView* window, VoIP_VideoRender* parent, int zOrder);
    // Private, so that a render ends only through Release.
    ~VoIP_VideoRender() override;
    int Init();
    int ConfigureLocked(const Rect& rect);
    int RecomputeLocked();
    bool RefreshWindowSize();

    CocoaRenderView* window_;
    VoIP_VideoRender* parent_;
    std::atomic<int> references_{1};
    const int id_;

    // Recursive because Start and Stop call SetVisible while they hold it.
    std::recursive_mutex renderLock_;
    // What the caller asked for; effective_ is what the scale mode makes of it.
    Rect requested_;
    Rect effective_;
    Rect crop_;
    bool mirror_ = false;
    bool visible_ = false;
    int scaleMode_ = kFit;
    std::list<std::unique_ptr<BitmapImpl>> bitmaps_;
    // Made and destroyed by the top-level render; a child borrows it and keeps its parent alive by
    // a reference.
    webrtc::ModuleVideoRender* module_ = nullptr;
    webrtc::VideoRenderCallback* stream_ = nullptr;

    std::recursive_mutex observerLock_;
    IVoIP_VideoRenderObserver* observer_ = nullptr;

    std::mutex sizeLock_;
    // After rotation; zero until the first frame is delivered to a started render.
    uint32_t pictureWidth_ = 0, pictureHeight_ = 0;
    uint32_t windowWidth_ = 0, windowHeight_ = 0;

    std::mutex frameLock_;
    webrtc::VideoFrame frame_;
    std::atomic<bool> started_{false};
    // Deliveries past their argument checks and not yet finished; Stop waits for zero.
    std::atomic<int> framesInFlight_{0};
    std::atomic<int64_t> lastRenderMs_{0};
};

}  // namespace voip
