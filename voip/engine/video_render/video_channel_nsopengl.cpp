/*
 * Turns one stream's I420 frames, or a still image, into 32-bit pixels and draws them into the
 * view with GL or QPainter. RenderFrame and ShowStillPicture fill pixels_ and set pending_; DrawGl
 * and DrawPainter clear it, which lets the next frame in. Rectangle, crop, rotation and size all
 * feed Recompute, which derives the values the drawing code reads, so a change to one of them must
 * be followed by it. mutex_ guards this state, and the owner is asked for a redraw only after it
 * is released.
 */
#include "voip/engine/video_render/video_channel_nsopengl.h"

#include "voip/engine/common_video/VideoFrame.h"
#include "voip/engine/system_wrappers/Trace.h"
#include "voip/engine/video_render/CocoaRenderView.h"
#include "voip/engine/video_render/video_render_nsopengl.h"

#include <QPainter>

#include <algorithm>
#include <cstring>
#include <libyuv/convert_argb.h>
#include <utility>

namespace webrtc {

namespace {

// A rectangle whose left edge lies right of its right edge is drawn mirrored
// (how a mirrored render places itself); a crop must run left to right.
bool ValidFractions(float left, float top, float right, float bottom, bool mirrorable)
{
    // NaN fails both comparisons and is therefore refused too.
    const auto in = [](float v) { return v >= 0.0f && v <= 1.0f; };
    return in(left) && in(top) && in(right) && in(bottom) && (left < right || (mirrorable && left > right)) &&
           top < bottom;
}

}  // namespace

VideoChannelNSOpenGL::VideoChannelNSOpenGL(VideoRenderNSOpenGL& owner, uint32_t streamId)
    : owner_(owner), streamId_(streamId)
{
}

// Converts the frame on the caller's thread and leaves only the upload to the GUI thread. The
// first failing check decides the answer, and a frame that meets a waiting picture is dropped
// before its size is looked at.
int32_t VideoChannelNSOpenGL::RenderFrame(uint32_t, VideoFrame& frame)
{
    if (!owner_.HasView())
        return -1;
    {
        std::lock_guard lock(mutex_);
        if (pending_)
            return 0;
        const uint32_t width = frame.Width(), height = frame.Height();
        // Checked before anything changes, so a short frame leaves all as it was.
        if (width == 0 || height == 0 || frame.Length() < I420Size(width, height))
            return -1;
        const int rotation = frame.Rotation();
        if (rotation != rotation_) {
            Trace::Add(kTraceInfo, int(streamId_), "DeliverFrame _rotateAngle changed to = %d", rotation);
            rotation_ = rotation;
            Recompute();
        }
        // A still picture before this frame also counts as a change, even at equal size, because
        // its pixels are premultiplied and the frame's are not.
        if (width != width_ || height != height_ || still_) {
            width_ = width;
            height_ = height;
            still_ = false;
            pixels_.assign(size_t(width) * height * 4, 0);
            textureStale_ = true;
            tooLargeLogged_ = false;
            Recompute();
        }
        // Chroma planes are half size, rounded up. For a 5x3 frame cw is 3 and ch is 2, so u
        // starts at byte 15, v at byte 21 and the frame needs 27 bytes.
        const uint32_t cw = (width + 1) / 2, ch = (height + 1) / 2;
        const uint8_t* y = frame.Buffer();
        const uint8_t* u = y + size_t(width) * height;
        const uint8_t* v = u + size_t(cw) * ch;
        // ARGB in libyuv's naming is B, G, R, A in memory: GL_BGRA.
        if (libyuv::I420ToARGB(y, int(width), u, int(cw), v, int(cw), pixels_.data(), int(width) * 4, int(width),
                               int(height)) != 0)
            return -1;
        pending_ = true;
        hasPicture_ = true;
    }
    owner_.RequestRedraw();
    return 0;
}

int VideoChannelNSOpenGL::SetFractions(float (&target)[4], float left, float top, float right, float bottom)
{
    // The address tells which array is being set: only the placing rectangle may run right to
    // left, while a mirrored crop gets -1. Nothing is stored when the values are refused.
    if (!ValidFractions(left, top, right, bottom, &target == &rect_))
        return -1;
    {
        std::lock_guard lock(mutex_);
        target[0] = left, target[1] = top, target[2] = right, target[3] = bottom;
        Recompute();
    }
    owner_.RequestRedraw();
    return 0;
}

int VideoChannelNSOpenGL::SetRectangle(float left, float top, float right, float bottom)
{
    return SetFractions(rect_, left, top, right, bottom);
}

int VideoChannelNSOpenGL::SetCropping(float left, float top, float right, float bottom)
{
    return SetFractions(crop_, left, top, right, bottom);
}

// Derives the drawn rectangle, the crop and its span in texels from the values as they were set.
// At rotation 90 a rectangle (0, 0.25, 0.5, 1) becomes (0.25, 0, 1, 0.5). With a 640x480 picture
// and no rotation, a crop of (0.25, 0, 1, 1) gives the texels (160, 0, 640, 480).
void VideoChannelNSOpenGL::Recompute()
{
    const bool across = rotation_ == 90 || rotation_ == 270;
    // Rotated a quarter turn, the horizontal and vertical values exchange places.
    const int order[4] = {across ? 1 : 0, across ? 0 : 1, across ? 3 : 2, across ? 2 : 3};
    for (int i = 0; i < 4; ++i) {
        effRect_[i] = rect_[order[i]];
        effCrop_[i] = crop_[order[i]];
    }
    tex_[0] = effCrop_[0] * float(width_);
    tex_[1] = effCrop_[1] * float(height_);
    tex_[2] = effCrop_[2] * float(width_);
    tex_[3] = effCrop_[3] * float(height_);
    if (hasPicture_)
        pending_ = true;
}

void VideoChannelNSOpenGL::Rectangle(float& left, float& top, float& right, float& bottom)
{
    std::lock_guard lock(mutex_);
    left = effRect_[0], top = effRect_[1], right = effRect_[2], bottom = effRect_[3];
}

void VideoChannelNSOpenGL::SetVisible(bool visible)
{
    {
        std::lock_guard lock(mutex_);
        visible_ = visible;
        // Marks the picture as waiting again, since a draw while hidden clears the mark without
        // uploading anything.
        if (hasPicture_)
            pending_ = true;
    }
    owner_.RequestRedraw();
}

bool VideoChannelNSOpenGL::Visible()
{
    std::lock_guard lock(mutex_);
    return visible_;
}

bool VideoChannelNSOpenGL::IsChanged()
{
    std::lock_guard lock(mutex_);
    return pending_;
}

// Replaces whatever the channel showed. The conversion runs before the lock is taken, so a paint
// does not have to wait for it.
int VideoChannelNSOpenGL::ShowStillPicture(const QImage& image)
{
    if (image.isNull())
        return -1;
    // Premultiplied ARGB32 is B, G, R, A in memory on this platform, as frames are.
    const QImage converted = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    {
        std::lock_guard lock(mutex_);
        width_ = uint32_t(converted.width());
        height_ = uint32_t(converted.height());
        pixels_.resize(size_t(width_) * height_ * 4);
        // Copied row by row because the image's rows may be longer than width * 4, while pixels_
        // is tightly packed.
        for (uint32_t row = 0; row < height_; ++row)
            std::memcpy(pixels_.data() + size_t(row) * width_ * 4, converted.constScanLine(int(row)), width_ * 4);
        still_ = true;
        textureStale_ = true;
        tooLargeLogged_ = false;
        hasPicture_ = true;
        Recompute();
        pending_ = true;
    }
    owner_.RequestRedraw();
    return 0;
}

// Forgets the texture name without deleting it: the name belonged to the former context, and in
// the new one the same number could be another texture.
void VideoChannelNSOpenGL::ContextChanged()
{
    std::lock_guard lock(mutex_);
    texture_ = 0;
    textureStale_ = true;
    if (hasPicture_)
        pending_ = true;
}

// Wraps pixels_ without copying, so the image may be used only while mutex_ is held and the buffer
// is not resized. Video pixels have plain alpha, stills premultiplied alpha.
QImage VideoChannelNSOpenGL::PictureLocked() const
{
    return QImage(pixels_.data(), int(width_), int(height_), int(width_) * 4,
                  still_ ? QImage::Format_ARGB32_Premultiplied : QImage::Format_ARGB32);
}

void VideoChannelNSOpenGL::DrawGl(CocoaRenderView& view)
{
    std::lock_guard lock(mutex_);
    // Cleared before the visibility check, so a hidden stream keeps taking new frames instead of
    // dropping them all behind one that is never drawn.
    const bool fresh = std::exchange(pending_, false);
    if (!hasPicture_ || !visible_)
        return;
    if (width_ > uint32_t(view.maxTextureSize()) || height_ > uint32_t(view.maxTextureSize())) {
        // Logged once per picture size or still, not on each repaint.
        if (!std::exchange(tooLargeLogged_, true))
            Trace::Add(kTraceError, int(streamId_), "ERROR: texSize=%d (picture %ux%u not shown)",
                       view.maxTextureSize(), width_, height_);
        return;
    }
    // A texture that could not be made is 0 and is tried again at the next draw. When neither
    // branch applies, as on a plain repaint, the texture already holds the picture.
    if (textureStale_ || texture_ == 0) {
        texture_ = view.makeTexture(texture_, int(width_), int(height_), pixels_.data());
        textureStale_ = false;
        ++texturesMade_;
    } else if (fresh) {
        view.updateTexture(texture_, int(width_), int(height_), pixels_.data());
    }
    if (texture_ == 0)
        return;
    // Maps fractions with y downwards to GL's -1..1 with y upwards. The rectangle (0, 0, 0.5, 0.5)
    // gives x from -1 to 0 and y from 1 to 0, the upper left quarter.
    const float x0 = 2 * effRect_[0] - 1, x1 = 2 * effRect_[2] - 1;
    const float y0 = 1 - 2 * effRect_[1], y1 = 1 - 2 * effRect_[3];
    // Screen corners for the texture corners (x0, y0), (x1, y0), (x1, y1), (x0, y1).
    float xy[8];
    const auto set = [&](std::initializer_list<float> v) { std::copy(v.begin(), v.end(), xy); };
    // The texture coordinates keep their order and the screen corners move round instead. At 90
    // the picture's upper left corner lands on the upper right of the screen, a clockwise turn.
    switch (rotation_) {
    case 90: set({x1, y0, x1, y1, x0, y1, x0, y0}); break;
    case 180: set({x1, y1, x0, y1, x0, y0, x1, y0}); break;
    case 270: set({x0, y1, x0, y0, x1, y0, x1, y1}); break;
    default: set({x0, y0, x1, y0, x1, y1, x0, y1}); break;
    }
    const float u0 = tex_[0] / float(width_), u1 = tex_[2] / float(width_);
    const float v0 = tex_[1] / float(height_), v1 = tex_[3] / float(height_);
    const float uv[8] = {u0, v0, u1, v0, u1, v1, u0, v1};
    view.drawQuad(texture_, xy, uv);
}

// Gives the same placing as DrawGl, but by turning the painter about the centre of the target.
void VideoChannelNSOpenGL::DrawPainter(QPainter& painter, const QSize& viewSize)
{
    std::lock_guard lock(mutex_);
    pending_ = false;
    if (!hasPicture_ || !visible_)
        return;
    QRectF target(QPointF(effRect_[0] * viewSize.width(), effRect_[1] * viewSize.height()),
                  QPointF(effRect_[2] * viewSize.width(), effRect_[3] * viewSize.height()));
    // A mirrored rectangle has its left edge right of its right edge, hence a negative width; this
    // has to be read before normalized() makes it positive.
    const bool mirrored = target.width() < 0;
    target = target.normalized();
    const QRectF source(QPointF(tex_[0], tex_[1]), QPointF(tex_[2], tex_[3]));
    const bool across = rotation_ == 90 || rotation_ == 270;
    painter.save();
    painter.translate(target.center());
    // Mirrored on screen, after the turn (as the GL path's swapped corners do).
    if (mirrored)
        painter.scale(-1, 1);
    painter.rotate(rotation_ == 90 || rotation_ == 180 || rotation_ == 270 ? rotation_ : 0);
    // Sized before the turn: for a 300x400 target at 90 degrees the picture is drawn 400x300, and
    // the rotation makes it cover 300x400.
    const QSizeF drawn = across ? target.size().transposed() : target.size();
    painter.drawImage(QRectF(QPointF(-drawn.width() / 2, -drawn.height() / 2), drawn), PictureLocked(), source);
    painter.restore();
}

uint32_t VideoChannelNSOpenGL::BufferSize()
{
    std::lock_guard lock(mutex_);
    return uint32_t(pixels_.size());
}

int VideoChannelNSOpenGL::TexturesMade()
{
    std::lock_guard lock(mutex_);
    return texturesMade_;
}

void VideoChannelNSOpenGL::TextureSpan(float& x0, float& y0, float& x1, float& y1)
{
    std::lock_guard lock(mutex_);
    x0 = tex_[0], y0 = tex_[1], x1 = tex_[2], y1 = tex_[3];
}

}  // namespace webrtc
