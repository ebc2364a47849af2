/*
 * Draws one stream of pictures into a view through a render module, which a top-level render makes
 * and its child renders borrow. A frame enters through DeliverFrame, which notes the picture's
 * size after rotation, has the placement worked out again if that or the view's size changed, and
 * passes the frame to the module's stream. The requested rectangle and the scale mode together
 * give the effective rectangle and the crop that the module is told. Frames are drawn only between
 * Start and Stop. Bitmaps sit in the same module under ids of their own.
 */
#include "voip/core/VoIP_VideoRender.h"

#include "voip/base/Clock.h"
#include "voip/base/Profiling.h"
#include "voip/core/Installed.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

namespace voip {

namespace {

Installed<RenderModuleFactory>& moduleFactory()
{
    // Built on first use, so a factory may be installed even while other statics are still being
    // initialised.
    static Installed<RenderModuleFactory> factory;
    return factory;
}

RenderModuleFactory CurrentFactory() { return moduleFactory().Get(); }

// Ids of render streams and bitmaps; the first is 1.
std::atomic<uint32_t> idCounter{0};
// One counter serves streams and bitmaps, so that the two do not meet under the same id in a
// module.
int NextId() { return int(++idCounter); }

}  // namespace

void SetRenderModuleFactory(RenderModuleFactory factory) { moduleFactory().Set(factory); }

// A picture placed in the owner's module. The module hears of it only with the first SetImage,
// which draws its id; until then position and visibility are just remembered, and SetImage applies
// them. It starts invisible, so SetVisible(true) is needed as well.
class VoIP_VideoRender::BitmapImpl final : public IVoIP_VideoRender::Bitmap {
public:
    explicit BitmapImpl(VoIP_VideoRender& owner) : owner_(owner) {}
    ~BitmapImpl() override
    {
        // A null image takes the bitmap out of the module; with no id there is nothing to take
        // out. No lock is taken here, as DestroyBitmap already holds it.
        if (id_ != -1 && owner_.module_)
            owner_.module_->SetBitmap(uint32_t(id_), nullptr, uint32_t(rect_.zOrder), float(rect_.left),
                                      float(rect_.top), float(rect_.right), float(rect_.bottom));
    }

    int SetImage(const QImage* image) override
    {
        std::lock_guard lock(owner_.renderLock_);
        if (!owner_.module_)
            return -1;
        // The id is kept for later images, so a second SetImage replaces the picture under the
        // same id.
        if (id_ == -1)
            id_ = NextId();
        if (owner_.module_->SetBitmap(uint32_t(id_), image, uint32_t(rect_.zOrder), float(rect_.left),
                                      float(rect_.top), float(rect_.right), float(rect_.bottom)) != 0)
            return -1;
        return Configure();
    }
    int SetPosition(float left, float top, float right, float bottom, int zOrder) override
    {
        std::lock_guard lock(owner_.renderLock_);
        rect_ = {left, top, right, bottom, zOrder};
        // Before the first image this only stores the rectangle and succeeds.
        return id_ == -1 ? 0 : Configure();
    }
    int GetPosition(float& left, float& top, float& right, float& bottom, int& zOrder) override
    {
        std::lock_guard lock(owner_.renderLock_);
        left = float(rect_.left), top = float(rect_.top), right = float(rect_.right), bottom = float(rect_.bottom);
        zOrder = rect_.zOrder;
        return 0;
    }
    void SetVisible(bool visible) override
    {
        std::lock_guard lock(owner_.renderLock_);
        visible_ = visible;
        if (id_ != -1)
            Configure();
    }
    bool IsVisible() override
    {
        std::lock_guard lock(owner_.renderLock_);
        return visible_;
    }
    int SetCropRect(float left, float top, float right, float bottom) override
    {
        std::lock_guard lock(owner_.renderLock_);
        if (id_ != -1 && owner_.module_)
            owner_.module_->SetStreamCropping(uint32_t(id_), left, top, right, bottom);
        return 0;
    }

private:
    int Configure()
    {
        if (!owner_.module_)
            return -1;
        return owner_.module_->ConfigureRenderer(uint32_t(id_), uint32_t(rect_.zOrder), visible_, float(rect_.left),
                                                 float(rect_.top), float(rect_.right), float(rect_.bottom)) == 0
                   ? 0
                   : -1;
    }

    VoIP_VideoRender& owner_;
    int id_ = -1;
    bool visible_ = false;
    Rect rect_;
};

VoIP_VideoRender* VoIP_VideoRender::Create(CocoaRenderView* window)
{
    ProfInit();
    auto* render = new VoIP_VideoRender(window, nullptr, 0);
    if (render->Init() != 0) {
        // The destructor copes with a half-made render: it looks at module_ and stream_ before it
        // uses them.
        render->Release(true);
        return nullptr;
    }
    return render;
}

VoIP_VideoRender::VoIP_VideoRender(CocoaRenderView* window, VoIP_VideoRender* parent, int zOrder)
    : window_(window), parent_(parent), id_(NextId())
{
    requested_.zOrder = zOrder;
    effective_.zOrder = zOrder;
}

int VoIP_VideoRender::Init()
{
    if (parent_) {
        // Taken before anything can fail, because the destructor gives this reference back
        // whenever parent_ is set.
        parent_->AddRef();
        module_ = parent_->module_;
    } else {
        const RenderModuleFactory factory = CurrentFactory();
        // Without an installed factory the module stays null and Init fails, so
        // SetRenderModuleFactory has to come before Create.
        module_ = factory.create ? factory.create(window_) : nullptr;
    }
    if (!module_)
        return -1;
    // The module has one feedback receiver: the top-level render's. A child
    // measures the view with each frame instead.
    if (!parent_)
        module_->SetRenderFeedback(this);
    stream_ = module_->AddIncomingRenderStream(uint32_t(id_), uint32_t(requested_.zOrder), float(requested_.left),
                                               float(requested_.top), float(requested_.right),
                                               float(requested_.bottom));
    if (!stream_)
        return -1;
    scaleMode_ = kFit;
    return 0;
}

VoIP_VideoRender::~VoIP_VideoRender()
{
    {
        // Waits for an observer call in progress on another thread to return.
        std::lock_guard lock(observerLock_);
        observer_ = nullptr;
    }
    // The bitmaps take themselves out of the module as they go, so they must go while it still
    // exists.
    bitmaps_.clear();
    if (parent_) {
        if (stream_)
            module_->DeleteIncomingRenderStream(uint32_t(id_));
        // Comes after the stream is deleted: this may be the parent's last reference, and the
        // parent destroys the module both share.
        parent_->Release(false);
    } else if (module_) {
        if (stream_)
            module_->DeleteIncomingRenderStream(uint32_t(id_));
        // The module must stop reporting to this object before either of them is gone.
        module_->SetRenderFeedback(nullptr);
        const RenderModuleFactory factory = CurrentFactory();
        if (factory.destroy)
            factory.destroy(module_);
    }
}

void VoIP_VideoRender::AddRef() { ++references_; }

void VoIP_VideoRender::Release(bool force)
{
    // With force the object goes at once, whatever the count says; without it, the last reference
    // deletes it. The caller must not touch the render after its own release.
    if (--references_ <= 0 || force)
        delete this;
}

int VoIP_VideoRender::CreateChildRender(IVoIP_VideoRender** out)
{
    if (!out)
        return -2;
    // Children go one level deep only: a child cannot have children.
    if (parent_)
        return -3;
    std::lock_guard lock(renderLock_);
    // One step in z-order from the parent's requested place, and with the full view as its
    // rectangle until SetPosition is called.
    auto* child = new VoIP_VideoRender(window_, this, requested_.zOrder + 1);
    if (child->Init() != 0) {
        child->Release(true);
        return -1;
    }
    *out = child;
    return 0;
}

int VoIP_VideoRender::SetWindow(CocoaRenderView* window)
{
    std::lock_guard lock(renderLock_);
    if (module_)
        module_->ChangeWindow(window);
    return -3;
}

CocoaRenderView* VoIP_VideoRender::GetWindow() { return parent_ ? parent_->GetWindow() : window_; }

int VoIP_VideoRender::SetObserver(IVoIP_VideoRenderObserver* observer)
{
    // Since the observer is called under this lock, a change made from another thread waits for a
    // running call, after which the old observer is not called again. The lock is recursive, so an
    // observer may replace itself from within its call.
    std::lock_guard lock(observerLock_);
    observer_ = observer;
    return 0;
}

int VoIP_VideoRender::Start()
{
    std::lock_guard lock(renderLock_);
    started_ = true;
    const int result = module_->StartRender(uint32_t(id_)) == 0 ? 0 : -1;
    // Made visible even when the module refuses to start; only the result of StartRender is
    // reported.
    SetVisible(true);
    return result;
}

int VoIP_VideoRender::Stop()
{
    {
        std::lock_guard lock(renderLock_);
        SetVisible(false);
        // Cleared before the wait below: a delivery that comes later sees it and draws nothing, so
        // the count can fall to zero.
        started_ = false;
    }
    // Waits without the render lock: a delivery in progress may need it (its
    // observer may move this render).
    while (framesInFlight_.load() != 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::lock_guard lock(renderLock_);
    return module_->StopRender(uint32_t(id_)) == 0 ? 0 : -1;
}

// Tells the module a rectangle, with the current visibility. Mirroring is expressed by handing
// over the horizontal edges swapped: 0.1 to 0.9 goes out as left 0.9 and right 0.1. Needs the
// render lock and a module.
int VoIP_VideoRender::ConfigureLocked(const Rect& rect)
{
    // The half-pixel rounding of the fit can overshoot the view a little; the
    // module takes fractions within it only.
    const auto inside = [](double v) { return float(std::clamp(v, 0.0, 1.0)); };
    float left = inside(rect.left), right = inside(rect.right);
    if (mirror_)
        std::swap(left, right);
    return module_->ConfigureRenderer(uint32_t(id_), uint32_t(rect.zOrder), visible_, left, inside(rect.top), right,
                                      inside(rect.bottom)) == 0
               ? 0
               : -1;
}

void VoIP_VideoRender::SetVisible(bool visible)
{
    std::lock_guard lock(renderLock_);
    visible_ = visible;
    ConfigureLocked(effective_);
}

bool VoIP_VideoRender::IsVisible()
{
    std::lock_guard lock(renderLock_);
    return visible_;
}

// True only if the view's size differs from the one stored, so callers can skip the recomputation.
// Stretching does not depend on the size, so it is not measured in that mode. Call it with the
// render lock held, as it reads scaleMode_.
bool VoIP_VideoRender::RefreshWindowSize()
{
    if (scaleMode_ == kStretch || !module_)
        return false;
    uint32_t width = 0, height = 0;
    if (module_->GetWindowSize(width, height) != 0)
        return false;
    std::lock_guard lock(sizeLock_);
    if (width == windowWidth_ && height == windowHeight_)
        return false;
    windowWidth_ = width;
    windowHeight_ = height;
    return true;
}

// Derives effective_ and crop_ from the requested rectangle, the scale mode and both sizes, and
// sends them to the module. Needs the render lock. Where both module calls are made, a failure of
// either gives -1.
int VoIP_VideoRender::RecomputeLocked()
{
    if (!module_)
        return -1;
    double W, H, Ww, Wh;
    {
        std::lock_guard lock(sizeLock_);
        W = pictureWidth_, H = pictureHeight_, Ww = windowWidth_, Wh = windowHeight_;
    }
    const Rect& r = requested_;
    // Until a frame and a view size are known, there is no shape to keep, so the requested
    // rectangle is used whole and uncropped, as in stretching.
    if (W == 0 || H == 0 || Ww == 0 || Wh == 0 || scaleMode_ == kStretch) {
        effective_ = r;
        crop_ = {};
        const int result = ConfigureLocked(effective_);
        return module_->SetStreamCropping(uint32_t(id_), 0, 0, 1, 1) == 0 ? result : -1;
    }
    const double A = std::fabs(r.left - r.right), B = std::fabs(r.top - r.bottom);
    // The rectangle in pixels, rounded by half a pixel.
    const double Apx = A * Ww + 0.5, Bpx = B * Wh + 0.5;
    // A side shorter than half a pixel leaves the previous rectangle and crop in force.
    if (Apx < 1 || Bpx < 1)
        return 0;
    if (scaleMode_ == kFit) {
        // Fits the whole picture in. For 640x480 in a full view of 1000x500, the width 1000.5
        // would need a height of 750.4, more than 500.5, so the height decides and the width
        // becomes 667.3.
        double fittedWidth = Apx, fittedHeight = H * Apx / W;
        if (fittedHeight > Bpx) {
            fittedWidth = W * Bpx / H;
            fittedHeight = Bpx;
        }
        // The spare room is split evenly on both sides. In the example mx is 0.166, giving edges
        // 0.166 and 0.834, while my is -0.0005, the overshoot that ConfigureLocked clamps.
        const double mx = (A - fittedWidth / Ww) / 2, my = (B - fittedHeight / Wh) / 2;
        effective_ = {r.left + mx, r.top + my, r.right - mx, r.bottom - my, r.zOrder};
        crop_ = {};
        const int cropResult = module_->SetStreamCropping(uint32_t(id_), 0, 0, 1, 1);
        const int result = ConfigureLocked(effective_);
        return cropResult == 0 ? result : -1;
    }
    // Fills the rectangle and cuts the picture instead. For 640x480 in 1000x500, the full width
    // shows 320.2 of the 480 rows, so the crop runs from 0.1665 to 0.8335 vertically and the whole
    // width stays.
    double visibleWidth = W, visibleHeight = W * Bpx / Apx;
    if (visibleHeight > H) {
        visibleHeight = H;
        visibleWidth = Apx * H / Bpx;
    }
    const double cropLeft = (1 - visibleWidth / W) / 2, cropTop = (1 - visibleHeight / H) / 2;
    crop_ = {cropLeft, cropTop, 1 - cropLeft, 1 - cropTop, 0};
    const int cropResult = module_->SetStreamCropping(uint32_t(id_), float(crop_.left), float(crop_.top),
                                                      float(crop_.right), float(crop_.bottom));
    effective_ = r;
    const int result = ConfigureLocked(effective_);
    return cropResult == 0 ? result : -1;
}

int VoIP_VideoRender::SetPosition(float left, float top, float right, float bottom, int zOrder)
{
    std::lock_guard lock(renderLock_);
    // Kept as given: the fit is always worked out from this, never from an earlier effective
    // rectangle, so margins do not add up.
    requested_ = {left, top, right, bottom, zOrder};
    RefreshWindowSize();
    return RecomputeLocked();
}

int VoIP_VideoRender::GetPosition(float& left, float& top, float& right, float& bottom, int& zOrder)
{
    std::lock_guard lock(renderLock_);
    left = float(requested_.left), top = float(requested_.top);
    right = float(requested_.right), bottom = float(requested_.bottom);
    zOrder = requested_.zOrder;
    return 0;
}

int VoIP_VideoRender::GetEffectivePosition(float& left, float& top, float& right, float& bottom)
{
    std::lock_guard lock(renderLock_);
    // Measures the view first, so that a resize not yet followed by a frame is already counted.
    // The result is neither clamped nor mirrored.
    if (RefreshWindowSize())
        RecomputeLocked();
    left = float(effective_.left), top = float(effective_.top);
    right = float(effective_.right), bottom = float(effective_.bottom);
    return 0;
}

VoIP_VideoRender::Rect VoIP_VideoRender::Crop()
{
    std::lock_guard lock(renderLock_);
    return crop_;
}

int VoIP_VideoRender::SetMirror(bool mirror)
{
    std::lock_guard lock(renderLock_);
    mirror_ = mirror;
    return ConfigureLocked(effective_) == 0 ? 0 : -3;
}

int VoIP_VideoRender::GetMirror(bool& mirror)
{
    std::lock_guard lock(renderLock_);
    mirror = mirror_;
    return 0;
}

int VoIP_VideoRender::SetScaleMode(int mode)
{
    if (mode < 0 || mode > kFit)
        return -2;
    std::lock_guard lock(renderLock_);
    if (mode == scaleMode_)
        return 0;
    // Set before the measuring, which does nothing while the mode is kStretch; a view resized
    // during stretching is thus measured on leaving it.
    scaleMode_ = mode;
    RefreshWindowSize();
    RecomputeLocked();
    return 0;
}

int VoIP_VideoRender::GetScaleMode()
{
    std::lock_guard lock(renderLock_);
    return scaleMode_;
}

IVoIP_VideoRender::Bitmap* VoIP_VideoRender::CreateBitmap()
{
    std::lock_guard lock(renderLock_);
    // The list owns the bitmap; the pointer stays good until DestroyBitmap or the end of the
    // render.
    bitmaps_.push_back(std::make_unique<BitmapImpl>(*this));
    return bitmaps_.back().get();
}

void VoIP_VideoRender::DestroyBitmap(Bitmap* bitmap)
{
    std::lock_guard lock(renderLock_);
    // Erasing runs the bitmap's destructor, which clears it from the module. A pointer not in the
    // list, null included, changes nothing.
    bitmaps_.remove_if([&](const std::unique_ptr<BitmapImpl>& own) { return own.get() == bitmap; });
}

int VoIP_VideoRender::DeliverFrame(const void* data, unsigned length, int width, int height, int timeStamp,
                                   uint16_t rotation)
{
    if (!data || length == 0 || width <= 0 || height <= 0)
        return -2;
    if (!module_ || !stream_)
        return -1;
    // One delivery at a time, since all share frame_. The lock is held to the end and is not
    // recursive, so an observer must not deliver a frame to the same render from its call.
    std::lock_guard frameLock(frameLock_);
    frame_.CopyFrame(length, static_cast<const uint8_t*>(data));
    frame_.SetWidth(uint32_t(width));
    frame_.SetHeight(uint32_t(height));
    frame_.SetTimeStamp(uint32_t(timeStamp));
    frame_.SetRotation(rotation);

    // Counted before started_ is read: either Stop sees this frame and waits for it, or this frame
    // sees that the render has stopped. The other way round, a frame could slip past Stop.
    ++framesInFlight_;
    if (started_.load()) {
        uint32_t pictureWidth = uint32_t(width), pictureHeight = uint32_t(height);
        // A quarter turn exchanges the sides: 640x480 turned by 90 is shown as 480x640, and the
        // fit must use that shape.
        if (rotation == 90 || rotation == 270)
            std::swap(pictureWidth, pictureHeight);
        bool pictureChanged = false;
        {
            std::lock_guard lock(renderLock_);
            {
                std::lock_guard sizes(sizeLock_);
                pictureChanged = pictureWidth != pictureWidth_ || pictureHeight != pictureHeight_;
                pictureWidth_ = pictureWidth;
                pictureHeight_ = pictureHeight;
            }
            // The view is measured first because the or would otherwise skip it whenever the
            // picture changed.
            if (RefreshWindowSize() || pictureChanged)
                RecomputeLocked();
        }
        // Called without the render lock: the observer may move this render.
        if (pictureChanged) {
            std::lock_guard lock(observerLock_);
            if (observer_)
                observer_->OnFrameSizeChanged(this, int(pictureWidth), int(pictureHeight));
        }
        stream_->RenderFrame(uint32_t(id_), frame_);
        lastRenderMs_ = talk_base::Clock::System().NowMs();
    }
    --framesInFlight_;
    return 0;
}

int VoIP_VideoRender::ReservedRenderOperation2() { return module_ ? int(module_->RenderFrameRate(uint32_t(id_))) : 0; }

void VoIP_VideoRender::DeliverVideoFrame(webrtc::VideoFrame& frame)
{
    DeliverFrame(frame.Buffer(), frame.Length(), int(frame.Width()), int(frame.Height()), int(frame.TimeStamp()),
                 frame.Rotation());
}

void VoIP_VideoRender::OnRenderSizeChanged(int32_t /*streamId*/)
{
    std::lock_guard lock(renderLock_);
    if (RefreshWindowSize())
        RecomputeLocked();
}

}  // namespace voip
