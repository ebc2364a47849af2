/*
 * Puts call video on screen through one of two paths, picked once in the constructor: a child
 * OpenGL surface or QPainter. Qt calls the surface's initialize, resize and paint steps, which
 * come back into the view. The view passes them on to the attached drawing object, whose channels
 * in turn call makeTexture, updateTexture and drawQuad. The pointer to that object is read and
 * replaced under renderMutex_, which stays locked for a whole paint. initializeGl has to run
 * before textures or quads are made, since it sets gl_ and the shader program.
 */
#include "voip/engine/video_render/CocoaRenderView.h"

#include "voip/engine/system_wrappers/Trace.h"
#include "voip/engine/video_render/video_render_nsopengl.h"

#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QOpenGLShaderProgram>
#include <QOpenGLWidget>
#include <QPainter>
#include <QResizeEvent>
#include <QVBoxLayout>

#include <cstring>

#ifndef GL_BGRA
#define GL_BGRA 0x80E1
#endif

namespace {

const char* const kVertexShader = R"(
attribute vec2 position;
attribute vec2 texCoord;
varying vec2 uv;
void main() { uv = texCoord; gl_Position = vec4(position, 0.0, 1.0); }
)";

// GL ES gives fragment shaders no default float precision, so without the precision line this
// would not compile there.
const char* const kFragmentShader = R"(
#ifdef GL_ES
precision mediump float;
#endif
uniform sampler2D picture;
varying vec2 uv;
void main() { gl_FragColor = texture2D(picture, uv); }
)";

// Returns a pointer into path itself, so the result lives as long as path does: "a/b.cpp" gives
// "b.cpp", and a name without a slash comes back whole.
const char* BaseName(const char* path)
{
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// Whether this platform can make a GL context at all; asked once.
bool OpenGlAvailable()
{
    static const bool available = [] {
        QOpenGLContext probe;
        return probe.create();
    }();
    return available;
}

}  // namespace

// Hands Qt's GL callbacks to the view, so all GL state stays in one class. Q_OBJECT in a source
// file is what makes the moc include at the end necessary.
class CocoaRenderView::Surface final : public QOpenGLWidget {
    Q_OBJECT
public:
    explicit Surface(CocoaRenderView& view) : QOpenGLWidget(&view), view_(view) {}

protected:
    void initializeGL() override { view_.initializeGl(); }
    void paintGL() override { view_.paintGl(); }
    // Brings the size to device pixels, the unit resizeEvent also reports: 400x300 at ratio 2
    // becomes 800x600.
    void resizeGL(int width, int height) override { view_.reshape(QSize(width, height) * devicePixelRatio()); }

private:
    CocoaRenderView& view_;
};

CocoaRenderView::CocoaRenderView(QWidget* parent) : QWidget(parent)
{
    if (OpenGlAvailable()) {
        surface_ = new Surface(*this);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(surface_);
    } else {
        // Qt need not erase the background first, because paintWith fills the whole area itself.
        setAttribute(Qt::WA_OpaquePaintEvent);
    }
}

// Detaches the drawing object first, so that it stops posting repaints to this view, then frees
// the GL program. The surface is a child and is deleted only later by the QWidget destructor, so
// its context can still be made current here.
CocoaRenderView::~CocoaRenderView()
{
    {
        std::lock_guard lock(renderMutex_);
        if (renderClass_)
            renderClass_->ViewGone(this);
        renderClass_ = nullptr;
    }
    if (surface_ && surface_->isValid()) {
        surface_->makeCurrent();
        program_.reset();
        surface_->doneCurrent();
    }
}

// Blocks while a paint is running. Once it returns, no paint is using the previous object, which
// the drawing object's destructor relies on.
void CocoaRenderView::setRenderClass(webrtc::VideoRenderNSOpenGL* renderClass)
{
    std::lock_guard lock(renderMutex_);
    renderClass_ = renderClass;
}

// update() only schedules a paint, and several calls before the next one merge. It belongs on the
// GUI thread; the drawing object gets it there with a queued call.
void CocoaRenderView::Repaint()
{
    if (surface_)
        surface_->update();
    else
        update();
}

bool CocoaRenderView::hasGl() const { return surface_ && surface_->isValid(); }

// Qt runs this with the new context current, once for each context, so the function table, the
// limits and the program are all fetched or built again.
void CocoaRenderView::initializeGl()
{
    gl_ = QOpenGLContext::currentContext()->functions();
    gl_->glDisable(GL_DITHER);
    gl_->glDisable(GL_STENCIL_TEST);
    // Streams are stacked by drawing order alone; a depth test could reject the later quads, which
    // all lie at depth 0.
    gl_->glDisable(GL_DEPTH_TEST);
    gl_->glDisable(GL_CULL_FACE);
    gl_->glDepthMask(GL_FALSE);
    gl_->glEnable(GL_BLEND);
    gl_->glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    gl_->glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    gl_->glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTextureSize_);
    checkGlError(__FILE__, __LINE__);
    program_ = std::make_unique<QOpenGLShaderProgram>();
    if (!program_->addShaderFromSourceCode(QOpenGLShader::Vertex, kVertexShader) ||
        !program_->addShaderFromSourceCode(QOpenGLShader::Fragment, kFragmentShader) || !program_->link()) {
        webrtc::Trace::Add(webrtc::kTraceError, -1, "render view: shaders: %s", qPrintable(program_->log()));
        // With no program, paintGl still clears the background but draws no streams, so drawQuad
        // can use program_ unchecked.
        program_.reset();
    }
    // A new context (first show or a new window): textures are made anew.
    std::lock_guard lock(renderMutex_);
    if (renderClass_)
        renderClass_->ContextChanged();
}

void CocoaRenderView::paintGl()
{
    // Outermost of the locks taken in a paint: the drawing object's mutex_ and then each channel's
    // mutex_ are taken inside it.
    std::lock_guard lock(renderMutex_);
    const bool transparent = renderClass_ && renderClass_->TransparentBackground();
    gl_->glClearColor(0, 0, 0, transparent ? 0 : 1);
    gl_->glClear(GL_COLOR_BUFFER_BIT);
    if (renderClass_ && program_)
        renderClass_->PaintGl(*this);
    checkGlError(__FILE__, __LINE__);
}

void CocoaRenderView::reshape(const QSize& deviceSize)
{
    webrtc::VideoRenderFeedback* feedback = nullptr;
    {
        std::lock_guard lock(renderMutex_);
        if (renderClass_)
            feedback = renderClass_->Reshape(deviceSize);
    }
    // Unlocked: the feedback may call back into the module.
    if (feedback)
        feedback->OnRenderSizeChanged(-1);
}

void CocoaRenderView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // With GL the surface reports its own size.
    if (!surface_)
        reshape(event->size() * devicePixelRatio());
}

void CocoaRenderView::paintWith(QPainter& painter, const QSize& size)
{
    std::lock_guard lock(renderMutex_);
    const bool transparent = renderClass_ && renderClass_->TransparentBackground();
    // Source mode overwrites the pixels including alpha. With SourceOver, filling with transparent
    // would leave the old content standing.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(QRect(QPoint(), size), transparent ? Qt::transparent : Qt::black);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    if (renderClass_)
        renderClass_->Paint(painter, size);
}

void CocoaRenderView::paintEvent(QPaintEvent*)
{
    if (surface_)
        return;
    QPainter painter(this);
    paintWith(painter, size());
}

// Without GL the streams are painted into an image of device size; their rectangles are fractions,
// so they scale with it. This counts as a real paint: the channels' waiting pictures are marked as
// drawn.
QImage CocoaRenderView::grabPicture()
{
    if (surface_)
        return surface_->grabFramebuffer();
    QImage picture(size() * devicePixelRatio(), QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&picture);
    paintWith(painter, picture.size());
    return picture;
}

// Needs the view's context current, and old must be a name from that same context or 0.
unsigned CocoaRenderView::makeTexture(unsigned old, int width, int height, const uint8_t* pixels)
{
    if (old != 0)
        gl_->glDeleteTextures(1, &old);
    GLuint texture = 0;
    gl_->glGenTextures(1, &texture);
    gl_->glBindTexture(GL_TEXTURE_2D, texture);
    // The default minifying filter expects mipmaps, and none are uploaded; without this line the
    // texture would be incomplete and sample as black.
    gl_->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    gl_->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    gl_->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl_->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    gl_->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
    if (checkGlError(__FILE__, __LINE__) != 0) {
        gl_->glDeleteTextures(1, &texture);
        return 0;
    }
    return texture;
}

// Overwrites the pixels in place, so width and height must equal those the texture was made with.
// The channel makes a new texture whenever its size changes.
void CocoaRenderView::updateTexture(unsigned texture, int width, int height, const uint8_t* pixels)
{
    gl_->glBindTexture(GL_TEXTURE_2D, texture);
    gl_->glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
    checkGlError(__FILE__, __LINE__);
}

// The corners must go round the quad in order, because the fan draws triangles 0-1-2 and 0-2-3.
// The arrays are read from client memory during glDrawArrays, so they need to live only for this
// call.
void CocoaRenderView::drawQuad(unsigned texture, const float xy[8], const float uv[8])
{
    program_->bind();
    program_->enableAttributeArray("position");
    program_->enableAttributeArray("texCoord");
    program_->setAttributeArray("position", xy, 2);
    program_->setAttributeArray("texCoord", uv, 2);
    program_->setUniformValue("picture", 0);
    gl_->glActiveTexture(GL_TEXTURE0);
    gl_->glBindTexture(GL_TEXTURE_2D, texture);
    gl_->glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
    program_->disableAttributeArray("position");
    program_->disableAttributeArray("texCoord");
    program_->release();
    checkGlError(__FILE__, __LINE__);
}

// Returns 0 before initializeGl has set gl_. Reading an error also clears it, so a second call
// does not report the same one again.
int CocoaRenderView::checkGlError(const char* file, int line)
{
    const GLenum error = gl_ ? gl_->glGetError() : GL_NO_ERROR;
    if (error != GL_NO_ERROR)
        webrtc::Trace::Add(webrtc::kTraceError, -1, "GL error: %s %s %d: %d", webrtc::GlErrorName(error),
                           BaseName(file), int(error), line);
    return int(error);
}

#include "CocoaRenderView.moc"
