#pragma once
// The render view call windows show video in. Where OpenGL is available it
// holds an OpenGL widget filling it, whose painting is done by the render
// module's drawing object: uploading and drawing happen there, on the GUI
// thread. Where no GL context can be made (the offscreen platform, which
// cannot show an OpenGL widget at all) the view paints the same streams with
// QPainter.
#include <QImage>
#include <QWidget>

#include <memory>
#include <mutex>

class QOpenGLFunctions;
class QOpenGLShaderProgram;

namespace webrtc {
class VideoRenderNSOpenGL;
}

class CocoaRenderView : public QWidget {
    Q_OBJECT
public:
    explicit CocoaRenderView(QWidget* parent = nullptr);
    ~CocoaRenderView() override;

    // The drawing object to paint with, or null.
    void setRenderClass(webrtc::VideoRenderNSOpenGL* renderClass);
    // Queues a repaint of whichever surface draws.
    void Repaint();
    // Whether the view draws with OpenGL (once shown).
    bool hasGl() const;
    // What the view shows, in device pixels: the framebuffer with GL, the
    // QPainter rendering without.
    QImage grabPicture();

    // For the channels while painting with GL (GUI thread, context current).
    int maxTextureSize() const { return maxTextureSize_; }
    // A texture of that size holding the pixels (B, G, R, A); `old` is
    // deleted. 0 on a GL error.
    unsigned makeTexture(unsigned old, int width, int height, const uint8_t* pixels);
    void updateTexture(unsigned texture, int width, int height, const uint8_t* pixels);
    // One quad: four corners in device coordinates and their texture coordinates.
    void drawQuad(unsigned texture, const float xy[8], const float uv[8]);
    // Logs a pending GL error with its name, file and line; its code, or 0.
    int checkGlError(const char* file, int line);

    // The GL surface's steps.
    void initializeGl();
    void paintGl();
    void reshape(const QSize& deviceSize);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    class Surface;
    void paintWith(QPainter& painter, const QSize& size);

    Surface* surface_ = nullptr;  // a child; null without OpenGL
    std::mutex renderMutex_;      // held while painting
    webrtc::VideoRenderNSOpenGL* renderClass_ = nullptr;
    QOpenGLFunctions* gl_ = nullptr;
    std::unique_ptr<QOpenGLShaderProgram> program_;
    int maxTextureSize_ = 0;
};
