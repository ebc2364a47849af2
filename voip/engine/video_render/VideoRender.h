#pragma once
// The render module the voip library draws call video with: one per render
// view, a stream per video or overlay picture, each with an id, a z-order
// (0 on top) and a rectangle given as fractions 0..1 of the view. Frames come
// on engine threads; nothing here ever waits for the GUI thread.
#include <cstdint>

class CocoaRenderView;
class QImage;

namespace webrtc {

class VideoFrame;

// What a stream hands its frames to.
class VideoRenderCallback {
public:
    virtual ~VideoRenderCallback() = default;
    // 0 taken (or dropped because a picture still waits to be drawn), -1
    // refused.
    virtual int32_t RenderFrame(uint32_t streamId, VideoFrame& frame) = 0;
};

class VideoRenderFeedback {
public:
    virtual ~VideoRenderFeedback() = default;
    // The view changed size; the argument is -1.
    virtual void OnRenderSizeChanged(int32_t streamId) = 0;
};

enum VideoRenderType : int32_t {
    kRenderExternal = 1,
    kRenderOpenGL = 2,
    kRenderDefault = 7,  // taken as OpenGL
};

class ModuleVideoRender {
public:
    // Type 7 (or 2) draws into `window`; any other type gives a module
    // without renderer whose operations answer as documented below.
    static ModuleVideoRender* CreateVideoRender(int32_t id, CocoaRenderView* window, bool fullScreen,
                                                int32_t renderType = kRenderDefault);
    static void DestroyVideoRender(ModuleVideoRender* module);
    virtual ~ModuleVideoRender() = default;

    // Null when the id is taken or the rectangle is refused [null].
    virtual VideoRenderCallback* AddIncomingRenderStream(uint32_t streamId, uint32_t zOrder, float left, float top,
                                                         float right, float bottom) = 0;
    virtual int32_t DeleteIncomingRenderStream(uint32_t streamId) = 0;  // [-1]
    virtual int32_t StartRender(uint32_t streamId) = 0;                  // [-1]
    virtual int32_t StopRender(uint32_t streamId) = 0;                   // [-1]
    // Sizes in device pixels [0].
    virtual int32_t GetScreenResolution(uint32_t& width, uint32_t& height) = 0;
    virtual int32_t GetWindowSize(uint32_t& width, uint32_t& height) = 0;
    virtual uint32_t RenderFrameRate(uint32_t streamId) = 0;  // [0]
    virtual int32_t SetStreamCropping(uint32_t streamId, float left, float top, float right, float bottom) = 0;  // [0]
    virtual int32_t ConfigureRenderer(uint32_t streamId, uint32_t zOrder, bool visible, float left, float top,
                                      float right, float bottom) = 0;  // [0]
    virtual int32_t GetStreamProperties(uint32_t streamId, uint32_t& zOrder, float& left, float& top, float& right,
                                        float& bottom, bool& visible) = 0;  // [-1]
    virtual int32_t SetTransparentBackground(bool enable) = 0;             // [0]
    // Replaces the stream by one showing `image`; null only removes it [-1].
    virtual int32_t SetBitmap(uint32_t streamId, const QImage* image, uint32_t zOrder, float left, float top,
                              float right, float bottom) = 0;
    virtual int32_t SetText() = 0;                                          // [-1]
    virtual int32_t SetRenderFeedback(VideoRenderFeedback* feedback) = 0;  // [0]
    virtual int32_t ChangeWindow(CocoaRenderView* window) = 0;             // -1 for null [0]
};

// The name of a GL error code ("UNKNOWN" for codes it does not know).
const char* GlErrorName(uint32_t error);

}  // namespace webrtc
