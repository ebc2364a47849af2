#pragma once
// A video render shows one video stream in a rectangle of a render view,
// fitted by its scale mode, optionally mirrored, with overlay bitmaps. A
// child render shares its parent's view and render module one z-level up.
// Frames come on engine threads; the observer is called on them too.
#include <cstdint>

class CocoaRenderView;
class QImage;

namespace webrtc {
class ModuleVideoRender;
}

namespace voip {

class IVoIP_VideoRender;

class IVoIP_VideoRenderObserver {
public:
    virtual void OnFrameSizeChanged(IVoIP_VideoRender* render, int width, int height) = 0;
    virtual ~IVoIP_VideoRenderObserver() = default;
    virtual void ReservedObserverOperation() {}
};

class IVoIP_VideoRender {
public:
    enum ScaleMode : int { kStretch = 0, kFill = 1, kFit = 2 };

    class Bitmap {
    public:
        // Null clears the picture.
        virtual int SetImage(const QImage* image) = 0;
        virtual int SetPosition(float left, float top, float right, float bottom, int zOrder) = 0;
        virtual int GetPosition(float& left, float& top, float& right, float& bottom, int& zOrder) = 0;
        virtual void SetVisible(bool visible) = 0;
        virtual bool IsVisible() = 0;
        virtual int SetCropRect(float left, float top, float right, float bottom) = 0;

    protected:
        virtual ~Bitmap() = default;
    };

    // Drops one reference; the render goes with the last one, or at once with force.
    virtual void Release(bool force) = 0;
    virtual int CreateChildRender(IVoIP_VideoRender** out) = 0;
    virtual int SetWindow(CocoaRenderView* window) = 0;
    virtual CocoaRenderView* GetWindow() = 0;
    virtual int GetChannelId() = 0;
    virtual int SetObserver(IVoIP_VideoRenderObserver* observer) = 0;
    virtual int Start() = 0;
    // Returns once no frame delivery is in progress.
    virtual int Stop() = 0;
    virtual void SetVisible(bool visible) = 0;
    virtual bool IsVisible() = 0;
    // Fractions 0..1 of the view.
    virtual int SetPosition(float left, float top, float right, float bottom, int zOrder) = 0;
    virtual int GetPosition(float& left, float& top, float& right, float& bottom, int& zOrder) = 0;
    // The rectangle drawn after fitting the picture.
    virtual int GetEffectivePosition(float& left, float& top, float& right, float& bottom) = 0;
    virtual int SetMirror(bool mirror) = 0;
    virtual int GetMirror(bool& mirror) = 0;
    virtual int SetScaleMode(int mode) = 0;
    virtual int GetScaleMode() = 0;
    virtual Bitmap* CreateBitmap() = 0;
    virtual void DestroyBitmap(Bitmap* bitmap) = 0;
    // An I420 frame; rotation 90 or 270 swaps the measured size.
    virtual int DeliverFrame(const void* data, unsigned length, int width, int height, int timeStamp,
                             uint16_t rotation) = 0;
    virtual int ReservedRenderOperation1() = 0;
    virtual int ReservedRenderOperation2() = 0;

protected:
    virtual ~IVoIP_VideoRender() = default;
};

// How renders make and destroy the render module of a view. The application
// installs the real one; without it no top-level render can be made.
struct RenderModuleFactory {
    webrtc::ModuleVideoRender* (*create)(CocoaRenderView* window) = nullptr;
    void (*destroy)(webrtc::ModuleVideoRender* module) = nullptr;
};
void SetRenderModuleFactory(RenderModuleFactory factory);

}  // namespace voip
