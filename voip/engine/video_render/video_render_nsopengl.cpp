/*
 * Connects the render module's calls to the view that shows the streams. The module class
 * serialises its callers and forwards to one drawing object, which owns a channel per stream,
 * keeps their z-order and is called back by the view to paint. Two locks divide the drawing
 * object's state: mutex_ covers the channels and settings, viewMutex_ the view pointer and window
 * size. The view's renderMutex_ is taken before either of them, and viewMutex_ is the innermost,
 * so no other of these locks may be taken while it is held.
 */
#include "voip/engine/video_render/video_render_nsopengl.h"

#include "voip/engine/video_render/CocoaRenderView.h"
#include "voip/engine/video_render/video_channel_nsopengl.h"

#include <QGuiApplication>
#include <QMetaObject>
#include <QScreen>

namespace webrtc {

// The strings are literals and need no freeing. 0, which means no error, also gives "UNKNOWN".
const char* GlErrorName(uint32_t error)
{
    switch (error) {
    case 0x500: return "GL_INVALID_ENUM";
    case 0x501: return "GL_INVALID_VALUE";
    case 0x502: return "GL_INVALID_OPERATION";
    case 0x503: return "GL_STACK_OVERFLOW";
    case 0x504: return "GL_STACK_UNDERFLOW";
    case 0x505: return "GL_OUT_OF_MEMORY";
    default: return "UNKNOWN";
    }
}

// ---- drawing object

VideoRenderNSOpenGL::VideoRenderNSOpenGL(CocoaRenderView* view, int32_t id) : id_(id) { ChangeWindow(view); }

VideoRenderNSOpenGL::~VideoRenderNSOpenGL()
{
    CocoaRenderView* view = nullptr;
    {
        std::lock_guard lock(viewMutex_);
        // Emptied first, so that redraw requests find no view from here on. setRenderClass must be
        // called with viewMutex_ released, because the view takes the two locks the other way
        // round when it reports its size.
        view = std::exchange(view_, nullptr);
    }
    // Waits for a paint in progress, which uses this object.
    if (view)
        view->setRenderClass(nullptr);
}

// The drawing object owns the channel; the pointer returned is valid until DeleteChannel removes
// that stream or the drawing object is destroyed.
VideoChannelNSOpenGL* VideoRenderNSOpenGL::CreateChannel(uint32_t streamId, uint32_t zOrder, float left, float top,
                                                         float right, float bottom)
{
    std::lock_guard lock(mutex_);
    if (channels_.count(streamId))
        return nullptr;
    auto channel = std::make_unique<VideoChannelNSOpenGL>(*this, streamId);
    // The rectangle is tested before the channel is entered, so a refusal leaves both tables as
    // they were.
    if (channel->SetRectangle(left, top, right, bottom) != 0)
        return nullptr;
    VideoChannelNSOpenGL* made = channel.get();
    channels_.emplace(streamId, std::move(channel));
    zOrders_.emplace(zOrder, streamId);
    return made;
}

// Painting holds mutex_ from start to end, so the channel cannot disappear while it is being
// drawn. Pointers to it handed out earlier are dead after this.
int VideoRenderNSOpenGL::DeleteChannel(uint32_t streamId)
{
    {
        std::lock_guard lock(mutex_);
        if (!channels_.erase(streamId))
            return -1;
        // Both tables have to lose the stream together; otherwise a later stream with the same id
        // would inherit the old z-order entry.
        std::erase_if(zOrders_, [&](const auto& entry) { return entry.second == streamId; });
    }
    // Clears the deleted picture off the screen, which would otherwise stay until something else
    // caused a repaint.
    RequestRedraw();
    return 0;
}

VideoChannelNSOpenGL* VideoRenderNSOpenGL::Channel(uint32_t streamId)
{
    std::lock_guard lock(mutex_);
    auto it = channels_.find(streamId);
    return it == channels_.end() ? nullptr : it->second.get();
}

int VideoRenderNSOpenGL::ConfigureStream(uint32_t streamId, uint32_t zOrder, bool visible, float left, float top,
                                         float right, float bottom)
{
    VideoChannelNSOpenGL* channel = nullptr;
    {
        std::lock_guard lock(mutex_);
        auto it = channels_.find(streamId);
        if (it == channels_.end())
            return -1;
        channel = it->second.get();
        // Comes first because it is the step that can refuse: a bad rectangle leaves the z-order
        // and visibility unchanged.
        if (channel->SetRectangle(left, top, right, bottom) != 0)
            return -1;
        // The z-order is the key of the entry, so moving a stream means removing its entry and
        // adding a new one.
        std::erase_if(zOrders_, [&](const auto& entry) { return entry.second == streamId; });
        zOrders_.emplace(zOrder, streamId);
    }
    channel->SetVisible(visible);
    return 0;
}

// Gives the rectangle as drawn, not as set: one set to (0, 0.25, 0.5, 1) reads back as (0.25, 0,
// 1, 0.5) while the video is turned by 90. For an unknown id the outputs are left untouched.
int VideoRenderNSOpenGL::StreamProperties(uint32_t streamId, uint32_t& zOrder, float& left, float& top, float& right,
                                          float& bottom, bool& visible)
{
    std::lock_guard lock(mutex_);
    auto it = channels_.find(streamId);
    if (it == channels_.end())
        return -1;
    for (const auto& [z, id] : zOrders_)
        if (id == streamId)
            zOrder = z;
    it->second->Rectangle(left, top, right, bottom);
    visible = it->second->Visible();
    return 0;
}

int VideoRenderNSOpenGL::SetStreamCropping(uint32_t streamId, float left, float top, float right, float bottom)
{
    std::lock_guard lock(mutex_);
    auto it = channels_.find(streamId);
    if (it == channels_.end())
        return -1;
    return it->second->SetCropping(left, top, right, bottom);
}

int VideoRenderNSOpenGL::Start()
{
    std::lock_guard lock(mutex_);
    running_ = true;
    return 0;
}

int VideoRenderNSOpenGL::Stop()
{
    std::lock_guard lock(mutex_);
    running_ = false;
    return 0;
}

void VideoRenderNSOpenGL::SetTransparentBackground(bool enable)
{
    {
        std::lock_guard lock(mutex_);
        transparent_ = enable;
    }
    RequestRedraw();
}

bool VideoRenderNSOpenGL::TransparentBackground()
{
    std::lock_guard lock(mutex_);
    return transparent_;
}

void VideoRenderNSOpenGL::SetRenderFeedback(VideoRenderFeedback* feedback)
{
    std::lock_guard lock(mutex_);
    feedback_ = feedback;
}

// Moves all streams to another view. The constructor uses it as well, possibly with null, and then
// no view is attached.
int VideoRenderNSOpenGL::ChangeWindow(CocoaRenderView* view)
{
    CocoaRenderView* old = nullptr;
    {
        std::lock_guard lock(viewMutex_);
        old = std::exchange(view_, view);
        windowSize_ = view ? view->size() * view->devicePixelRatio() : QSize();
    }
    // The old view lets go before the new one is attached, so the two never paint from this object
    // at once. Passing the current view again skips the detaching.
    if (old && old != view)
        old->setRenderClass(nullptr);
    if (view)
        view->setRenderClass(this);
    // The textures were made in the old view's context, so each channel has to upload its picture
    // again for the new one.
    ContextChanged();
    RequestRedraw();
    return 0;
}

// Answers from the size last stored by ChangeWindow or Reshape, so callers on other threads do not
// touch the widget.
QSize VideoRenderNSOpenGL::WindowSize()
{
    std::lock_guard lock(viewMutex_);
    return windowSize_;
}

bool VideoRenderNSOpenGL::HasView()
{
    std::lock_guard lock(viewMutex_);
    return view_ != nullptr;
}

void VideoRenderNSOpenGL::RequestRedraw()
{
    // Held while the call is posted. The view's destructor has to pass through ViewGone, which
    // needs this lock, so the view cannot finish being destroyed in between.
    std::lock_guard lock(viewMutex_);
    // Queued to the view's thread; dropped there if the view is gone by then.
    if (view_)
        QMetaObject::invokeMethod(view_, [view = view_] { view->Repaint(); }, Qt::QueuedConnection);
}

// Call with mutex_ held. Runs from the highest z-order down, so that 0 is drawn last and covers
// the others: streams at 2, 0 and 1 are drawn as 2, 1, 0.
template <class Draw>
void VideoRenderNSOpenGL::EachChannelForDrawing(Draw&& draw)
{
    for (auto it = zOrders_.rbegin(); it != zOrders_.rend(); ++it)
        if (auto channel = channels_.find(it->second); channel != channels_.end())
            draw(*channel->second);
}

// Runs on the GUI thread inside the view's paint. Deleting or configuring a stream waits until all
// channels are drawn.
void VideoRenderNSOpenGL::PaintGl(CocoaRenderView& view)
{
    std::lock_guard lock(mutex_);
    EachChannelForDrawing([&](VideoChannelNSOpenGL& channel) { channel.DrawGl(view); });
}

void VideoRenderNSOpenGL::Paint(QPainter& painter, const QSize& size)
{
    std::lock_guard lock(mutex_);
    EachChannelForDrawing([&](VideoChannelNSOpenGL& channel) { channel.DrawPainter(painter, size); });
}

// Hands the feedback back instead of calling it, because the view still holds renderMutex_ here
// and calls it once that is released.
VideoRenderFeedback* VideoRenderNSOpenGL::Reshape(const QSize& deviceSize)
{
    {
        std::lock_guard lock(viewMutex_);
        windowSize_ = deviceSize;
    }
    // Taken only after viewMutex_ is released: CreateChannel asks for a redraw while holding
    // mutex_, so nesting them the other way here could deadlock.
    std::lock_guard lock(mutex_);
    return feedback_;
}

void VideoRenderNSOpenGL::ContextChanged()
{
    std::lock_guard lock(mutex_);
    for (auto& [id, channel] : channels_)
        channel->ContextChanged();
}

// Called from the view's destructor. The comparison keeps a late notice from an old view from
// clearing the one that has replaced it.
void VideoRenderNSOpenGL::ViewGone(CocoaRenderView* view)
{
    std::lock_guard lock(viewMutex_);
    if (view_ == view)
        view_ = nullptr;
}

// ---- module

ModuleVideoRender* ModuleVideoRender::CreateVideoRender(int32_t id, CocoaRenderView* window, bool fullScreen,
                                                        int32_t renderType)
{
    // The caller owns the module and gives it back through DestroyVideoRender.
    return new ModuleVideoRenderImpl(id, window, fullScreen, renderType);
}

void ModuleVideoRender::DestroyVideoRender(ModuleVideoRender* module) { delete module; }

// Type 7 is stored as 2, and only 2 gets a drawing object. For other types renderer_ stays null,
// which the methods below test before they use it.
ModuleVideoRenderImpl::ModuleVideoRenderImpl(int32_t id, CocoaRenderView* window, bool fullScreen,
                                             int32_t renderType)
    : id_(id), renderType_(renderType == kRenderDefault ? kRenderOpenGL : renderType), fullScreen_(fullScreen)
{
    if (renderType_ == kRenderOpenGL)
        renderer_ = std::make_unique<VideoRenderNSOpenGL>(window, id);
}

// Freeing renderer_ waits for a running paint and detaches the view. The callbacks given out for
// its streams end with it.
ModuleVideoRenderImpl::~ModuleVideoRenderImpl() = default;

// The callback returned is the channel itself and stays owned by the module, so the caller must
// not delete it.
VideoRenderCallback* ModuleVideoRenderImpl::AddIncomingRenderStream(uint32_t streamId, uint32_t zOrder, float left,
                                                                    float top, float right, float bottom)
{
    std::lock_guard lock(mutex_);
    return renderer_ ? renderer_->CreateChannel(streamId, zOrder, left, top, right, bottom) : nullptr;
}

// Frames must no longer be handed to the stream's callback once this has returned 0.
int32_t ModuleVideoRenderImpl::DeleteIncomingRenderStream(uint32_t streamId)
{
    std::lock_guard lock(mutex_);
    return renderer_ ? renderer_->DeleteChannel(streamId) : -1;
}

// The id is not looked at: starting applies to the drawing object as a whole.
int32_t ModuleVideoRenderImpl::StartRender(uint32_t)
{
    std::lock_guard lock(mutex_);
    return renderer_ ? renderer_->Start() : -1;
}

int32_t ModuleVideoRenderImpl::StopRender(uint32_t)
{
    std::lock_guard lock(mutex_);
    return renderer_ ? 0 : -1;
}

int32_t ModuleVideoRenderImpl::GetScreenResolution(uint32_t& width, uint32_t& height)
{
    std::lock_guard lock(mutex_);
    if (!renderer_)
        return 0;
    const QScreen* screen = QGuiApplication::primaryScreen();
    // Qt gives the screen size in logical pixels: 1440x900 at ratio 2 is reported as 2880x1800.
    const QSize size = screen ? screen->size() * screen->devicePixelRatio() : QSize();
    width = uint32_t(size.width());
    height = uint32_t(size.height());
    return 0;
}

int32_t ModuleVideoRenderImpl::GetWindowSize(uint32_t& width, uint32_t& height)
{
    std::lock_guard lock(mutex_);
    // The outputs keep the caller's values in this case although 0 is returned.
    if (!renderer_)
        return 0;
    const QSize size = renderer_->WindowSize();
    width = uint32_t(size.width());
    height = uint32_t(size.height());
    return 0;
}

uint32_t ModuleVideoRenderImpl::RenderFrameRate(uint32_t) { return 0; }

int32_t ModuleVideoRenderImpl::SetStreamCropping(uint32_t streamId, float left, float top, float right, float bottom)
{
    std::lock_guard lock(mutex_);
    return renderer_ ? renderer_->SetStreamCropping(streamId, left, top, right, bottom) : 0;
}

int32_t ModuleVideoRenderImpl::ConfigureRenderer(uint32_t streamId, uint32_t zOrder, bool visible, float left,
                                                 float top, float right, float bottom)
{
    std::lock_guard lock(mutex_);
    return renderer_ ? renderer_->ConfigureStream(streamId, zOrder, visible, left, top, right, bottom) : 0;
}

int32_t ModuleVideoRenderImpl::GetStreamProperties(uint32_t streamId, uint32_t& zOrder, float& left, float& top,
                                                   float& right, float& bottom, bool& visible)
{
    std::lock_guard lock(mutex_);
    return renderer_ ? renderer_->StreamProperties(streamId, zOrder, left, top, right, bottom, visible) : -1;
}

int32_t ModuleVideoRenderImpl::SetTransparentBackground(bool enable)
{
    std::lock_guard lock(mutex_);
    if (renderer_)
        renderer_->SetTransparentBackground(enable);
    return 0;
}

// Holds the module's lock throughout, so no other module call can take the id between the removal
// and the new stream.
int32_t ModuleVideoRenderImpl::SetBitmap(uint32_t streamId, const QImage* image, uint32_t zOrder, float left,
                                         float top, float right, float bottom)
{
    std::lock_guard lock(mutex_);
    if (!renderer_)
        return -1;
    // The result is ignored because the stream need not exist yet. A null image therefore gives 0
    // for an unknown id too.
    renderer_->DeleteChannel(streamId);
    if (!image)
        return 0;
    VideoChannelNSOpenGL* channel = renderer_->CreateChannel(streamId, zOrder, left, top, right, bottom);
    // The id has just been freed, so this means a refused rectangle. The former stream is already
    // gone by then and is not brought back.
    if (!channel)
        return -1;
    // A null QImage behind a valid pointer ends here; the new channel is removed again so that no
    // empty stream stays behind.
    if (channel->ShowStillPicture(*image) != 0) {
        renderer_->DeleteChannel(streamId);
        return -1;
    }
    return 0;
}

int32_t ModuleVideoRenderImpl::SetText()
{
    std::lock_guard lock(mutex_);
    return renderer_ ? 0 : -1;
}

int32_t ModuleVideoRenderImpl::SetRenderFeedback(VideoRenderFeedback* feedback)
{
    std::lock_guard lock(mutex_);
    if (renderer_)
        renderer_->SetRenderFeedback(feedback);
    return 0;
}

// Null is refused before the drawing object is reached, so the current window stays attached. A
// module without renderer answers 0 even for null.
int32_t ModuleVideoRenderImpl::ChangeWindow(CocoaRenderView* window)
{
    std::lock_guard lock(mutex_);
    if (!renderer_)
        return 0;
    return window ? renderer_->ChangeWindow(window) : -1;
}

}  // namespace webrtc
