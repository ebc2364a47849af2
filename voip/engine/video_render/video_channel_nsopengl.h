#pragma once
// One stream of the render view: the newest picture as 32-bit pixels
// (B, G, R, A in memory) in a buffer of its own, filled on the engine's
// thread under the channel's lock; the GUI thread loads it into a texture and
// draws it turned by the picture's rotation, cropped and placed. At most one
// picture waits to be drawn: frames arriving before it was drawn are dropped.
#include "voip/engine/video_render/VideoRender.h"

#include <QImage>

#include <cstdint>
#include <mutex>
#include <vector>

class QPainter;
class QSize;

namespace webrtc {

class VideoRenderNSOpenGL;

class VideoChannelNSOpenGL final : public VideoRenderCallback {
public:
    VideoChannelNSOpenGL(VideoRenderNSOpenGL& owner, uint32_t streamId);

    // -1 without a view, for a frame shorter than its I420 size (nothing
    // changes then) or a failed conversion; 0 otherwise, also when dropped.
    int32_t RenderFrame(uint32_t streamId, VideoFrame& frame) override;

    // Fractions 0..1, left < right and top < bottom; -1 otherwise.
    int SetRectangle(float left, float top, float right, float bottom);
    int SetCropping(float left, float top, float right, float bottom);
    // The rectangle as drawn (its axes exchanged for rotations 90 and 270).
    void Rectangle(float& left, float& top, float& right, float& bottom);
    void SetVisible(bool visible);
    bool Visible();
    bool IsChanged();
    // An overlay picture instead of video; -1 for a null image.
    int ShowStillPicture(const QImage& image);

    // GUI thread, from the view's painting.
    void DrawGl(CocoaRenderView& view);
    void DrawPainter(QPainter& painter, const QSize& viewSize);
    // The view's GL context changed: the texture is made anew on the next draw.
    void ContextChanged();

    // What the GUI side last used: buffer bytes, textures made, the texture's
    // span in texels (x0, y0, x1, y1), and whether the picture fits the GL limit.
    uint32_t BufferSize();
    int TexturesMade();
    void TextureSpan(float& x0, float& y0, float& x1, float& y1);

private:
    int SetFractions(float (&target)[4], float left, float top, float right, float bottom);
    // Under mutex_.
    void Recompute();
    QImage PictureLocked() const;

    VideoRenderNSOpenGL& owner_;
    const uint32_t streamId_;

    std::mutex mutex_;
    uint32_t width_ = 0, height_ = 0;
    float rect_[4] = {0, 0, 1, 1};
    float crop_[4] = {0, 0, 1, 1};
    float effRect_[4] = {0, 0, 1, 1};
    float effCrop_[4] = {0, 0, 1, 1};
    float tex_[4] = {0, 0, 0, 0};  // x0, y0, x1, y1 in texels
    int rotation_ = 0;
    bool pending_ = false;       // a picture waits for the GUI thread
    bool visible_ = true;
    bool hasPicture_ = false;
    bool still_ = false;
    bool textureStale_ = true;   // size or context changed
    bool tooLargeLogged_ = false;
    unsigned texture_ = 0;
    int texturesMade_ = 0;
    std::vector<uint8_t> pixels_;
};

}  // namespace webrtc
