// The render module drawing into its view: rotation, cropping, z-order,
// resizing, dropped and refused frames, bitmaps, window changes and the GL
// limit. Offscreen the view draws with QPainter; on a virtual X display
// (ZZ_RENDER_NEEDS_GL=1) with OpenGL, and the pictures are grabbed from the
// framebuffer and kept as PNGs for review.
#include "voip/engine/common_video/VideoFrame.h"
#include "voip/engine/system_wrappers/Trace.h"
#include "voip/engine/video_render/CocoaRenderView.h"
#include "voip/engine/video_render/VideoRender.h"
#include "voip/engine/video_render/video_channel_nsopengl.h"
#include "voip/engine/video_render/video_render_nsopengl.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>

#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using namespace webrtc;

namespace {

struct Yuv {
    uint8_t y, u, v;
};
// Limited-range values: luma 235 is full white, and 128 is neutral chroma. Name() recognises the
// colours after the view has turned them into RGB.
constexpr Yuv kRed{81, 90, 240}, kGreen{145, 54, 34}, kBlue{41, 240, 110}, kWhite{235, 128, 128};

// A picture in four quadrants: red, green on top; blue, white below.
VideoFrame Quadrants(uint32_t width, uint32_t height, int rotation = 0,
                     std::array<Yuv, 4> colours = {kRed, kGreen, kBlue, kWhite})
{
    VideoFrame frame;
    // Chroma planes have half the size, rounded up, so that an odd last column or row keeps its
    // colour sample: a width of 5 gives 3.
    const uint32_t cw = (width + 1) / 2, ch = (height + 1) / 2;
    std::vector<uint8_t> data(I420Size(width, height));
    // Index into the colours: 2 for the lower half plus 1 for the right half. Each plane passes
    // its own size, so the quadrants line up: in a 64x48 picture luma (40, 10) and chroma (20, 5)
    // of 32x24 both give 1, green.
    const auto at = [&](uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
        return colours[(y >= h / 2 ? 2 : 0) + (x >= w / 2 ? 1 : 0)];
    };
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            data[y * width + x] = at(x, y, width, height).y;
    for (uint32_t y = 0; y < ch; ++y)
        for (uint32_t x = 0; x < cw; ++x) {
            // U follows the luma plane and V follows U, with no gaps between rows. At 64x48 luma
            // takes 3072 bytes, U starts there and V starts at 3072 + 768 = 3840.
            data[width * height + y * cw + x] = at(x, y, cw, ch).u;
            data[width * height + cw * ch + y * cw + x] = at(x, y, cw, ch).v;
        }
    frame.CopyFrame(uint32_t(data.size()), data.data());
    frame.SetWidth(width);
    frame.SetHeight(height);
    frame.SetRotation(uint16_t(rotation));
    return frame;
}

VideoFrame Plain(uint32_t width, uint32_t height, Yuv colour)
{
    return Quadrants(width, height, 0, {colour, colour, colour, colour});
}

// Only the variable's presence counts; setting it to 0 still asks for OpenGL.
bool NeedsGl() { return std::getenv("ZZ_RENDER_NEEDS_GL") != nullptr; }

// The tests run no event loop of their own, so shows, resizes and queued repaints are delivered
// only while this spins. It keeps going for the full time even when no event is waiting.
void Settle(int ms = 50)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Named colours a pixel is near.
const char* Name(QRgb pixel)
{
    // Each channel may be off by up to 59, which leaves room for colour conversion and scaling.
    // Two known colours differ by 255 in at least one channel, so no pixel can match both and the
    // order of the table doesn't matter.
    const struct {
        const char* name;
        int r, g, b;
    } known[] = {{"red", 255, 0, 0},   {"green", 0, 255, 0},  {"blue", 0, 0, 255},   {"white", 255, 255, 255},
                 {"black", 0, 0, 0},   {"yellow", 255, 255, 0}};
    for (const auto& k : known)
        if (std::abs(qRed(pixel) - k.r) < 60 && std::abs(qGreen(pixel) - k.g) < 60 && std::abs(qBlue(pixel) - k.b) < 60)
            return k.name;
    return "other";
}

// Keeps the values in the order of arrival, so that a test can look at the latest one however many
// resize events came.
class Feedback final : public VideoRenderFeedback {
public:
    void OnRenderSizeChanged(int32_t value) override { values.push_back(value); }
    std::vector<int32_t> values;
};

// Collects trace output while it is in scope. The members are constructed before the constructor
// body registers the object, and the destructor body unregisters it before they go, so a
// registered callback has its mutex and list. The lock lets lines arrive from another thread while
// a test counts.
class TraceLines final : public TraceCallback {
public:
    TraceLines() { Trace::SetTraceCallback(this); }
    ~TraceLines() override { Trace::SetTraceCallback(nullptr); }
    void Print(TraceLevel, const char* message, int length) override
    {
        std::lock_guard lock(mutex);
        // Copies by the given length instead of relying on a terminating zero.
        lines.emplace_back(message, size_t(length));
    }
    // Counts lines, not occurrences: a line with the text twice adds one.
    int Containing(const std::string& text)
    {
        std::lock_guard lock(mutex);
        int n = 0;
        for (const auto& line : lines)
            n += line.find(text) != std::string::npos;
        return n;
    }
    std::mutex mutex;
    std::vector<std::string> lines;
};

// Gives each test a shown 160x120 view and a module drawing into it. The test frames of 64x48 and
// 640x480 have the same 4:3 shape.
class VideoRenderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        view = std::make_unique<CocoaRenderView>();
        view->resize(160, 120);
        view->show();
        // The view has to be shown and its events handled before it is asked about OpenGL.
        Settle();
        if (NeedsGl()) {
            // A failure here leaves SetUp with the module still null. The test body is then
            // skipped but TearDown runs, and destroying a null module is allowed.
            ASSERT_TRUE(view->hasGl()) << "no OpenGL context on this display";
        }
        module = ModuleVideoRender::CreateVideoRender(0, view.get(), false);
    }
    void TearDown() override
    {
        // The module goes before the view it draws into. A test may already have reset the view;
        // resetting it again does nothing.
        ModuleVideoRender::DestroyVideoRender(module);
        view.reset();
    }

    // The cast is unchecked and the pointer is dereferenced, so this holds only for a module of
    // the default type; other types have a null renderer.
    VideoRenderNSOpenGL& Renderer() { return *static_cast<ModuleVideoRenderImpl*>(module)->Renderer(); }
    // The id must belong to an added stream, as the lookup result is dereferenced at once.
    VideoChannelNSOpenGL& Channel(uint32_t id) { return *Renderer().Channel(id); }

    // What the view shows once the queued repaint ran; kept as a PNG.
    QImage Picture(const char* shot = nullptr, CocoaRenderView* of = nullptr)
    {
        Settle(30);
        QImage picture = (of ? of : view.get())->grabPicture();
        if (shot) {
            QDir().mkpath(ZZ_SHOTS_DIR);
            // The drawing mode is part of the name, so an OpenGL run and a painter run keep
            // separate pictures. ZZ_SHOTS_DIR has to be a string literal, because it is joined
            // with the text beside it.
            picture.save(QString(ZZ_SHOTS_DIR "/render-%1-%2.png").arg(shot, view->hasGl() ? "gl" : "painter"));
        }
        return picture;
    }
    // The four corner colours: top-left, top-right, bottom-left, bottom-right.
    static std::vector<std::string> Corners(const QImage& picture)
    {
        // Samples an eighth of the way in from each edge, well clear of the borders between
        // quadrants where scaling blends colours. In a 160x120 picture these are x 20 and 140, y
        // 15 and 105.
        const int w = picture.width(), h = picture.height();
        return {Name(picture.pixel(w / 8, h / 8)), Name(picture.pixel(w * 7 / 8, h / 8)),
                Name(picture.pixel(w / 8, h * 7 / 8)), Name(picture.pixel(w * 7 / 8, h * 7 / 8))};
    }
    static std::string Centre(const QImage& picture) { return Name(picture.pixel(picture.width() / 2, picture.height() / 2)); }

    std::unique_ptr<CocoaRenderView> view;
    ModuleVideoRender* module = nullptr;
};

}  // namespace

TEST(VideoRenderModule, DefaultTypeDrawsOthersAnswerWithoutRenderer)
{
    CocoaRenderView view;
    auto* drawing = static_cast<ModuleVideoRenderImpl*>(ModuleVideoRender::CreateVideoRender(0, &view, false));
    EXPECT_EQ(drawing->RenderType(), kRenderOpenGL);
    EXPECT_NE(drawing->Renderer(), nullptr);
    EXPECT_NE(drawing->AddIncomingRenderStream(1, 0, 0, 0, 1, 1), nullptr);
    ModuleVideoRender::DestroyVideoRender(drawing);

    // A type without a renderer still gives a usable module: settings and queries answer 0, while
    // calls that need a stream, bitmap or text answer -1.
    ModuleVideoRender* none = ModuleVideoRender::CreateVideoRender(0, &view, false, kRenderExternal);
    EXPECT_EQ(static_cast<ModuleVideoRenderImpl*>(none)->Renderer(), nullptr);
    // The 7s are markers. The size queries below answer 0 without writing, which the later check
    // of w confirms.
    uint32_t w = 7, h = 7, z = 0;
    float l, t, r, b;
    bool visible;
    QImage image(4, 4, QImage::Format_RGB32);
    // The calls run while the table is being initialised, in the order written, so they have all
    // been made before the loop compares the answers.
    const struct {
        const char* name;
        int32_t result, expected;
    } answers[] = {
        {"delete", none->DeleteIncomingRenderStream(1), -1},
        {"start", none->StartRender(1), -1},
        {"stop", none->StopRender(1), -1},
        {"screen", none->GetScreenResolution(w, h), 0},
        {"window", none->GetWindowSize(w, h), 0},
        {"rate", int32_t(none->RenderFrameRate(1)), 0},
        {"crop", none->SetStreamCropping(1, 0, 0, 1, 1), 0},
        {"configure", none->ConfigureRenderer(1, 0, true, 0, 0, 1, 1), 0},
        {"properties", none->GetStreamProperties(1, z, l, t, r, b, visible), -1},
        {"transparent", none->SetTransparentBackground(true), 0},
        {"bitmap", none->SetBitmap(1, &image, 0, 0, 0, 1, 1), -1},
        {"text", none->SetText(), -1},
        {"feedback", none->SetRenderFeedback(nullptr), 0},
        {"window change", none->ChangeWindow(nullptr), 0},
    };
    for (const auto& a : answers)
        EXPECT_EQ(a.result, a.expected) << a.name;
    EXPECT_EQ(none->AddIncomingRenderStream(1, 0, 0, 0, 1, 1), nullptr);
    EXPECT_EQ(w, 7u);
    ModuleVideoRender::DestroyVideoRender(none);
    ModuleVideoRender::DestroyVideoRender(nullptr);
}

TEST(VideoRenderModule, GlErrorNames)
{
    // 0 is no error in OpenGL, yet it has no name here and shares the fallback with 0x506.
    const std::pair<uint32_t, const char*> names[] = {
        {0x500, "GL_INVALID_ENUM"},     {0x501, "GL_INVALID_VALUE"},    {0x502, "GL_INVALID_OPERATION"},
        {0x503, "GL_STACK_OVERFLOW"},   {0x504, "GL_STACK_UNDERFLOW"},  {0x505, "GL_OUT_OF_MEMORY"},
        {0x506, "UNKNOWN"},             {0, "UNKNOWN"}};
    for (const auto& [code, name] : names)
        EXPECT_STREQ(GlErrorName(code), name) << code;
}

TEST_F(VideoRenderTest, StreamsAreKeptByIdWithTheirPlaceAndOrder)
{
    EXPECT_NE(module->AddIncomingRenderStream(1, 3, 0.1f, 0.2f, 0.6f, 0.9f), nullptr);
    // An id in use is refused and the first stream keeps its settings: the z-order read below is
    // still 3, not 0.
    EXPECT_EQ(module->AddIncomingRenderStream(1, 0, 0, 0, 1, 1), nullptr);
    // In turn: no width, a right edge beyond 1 and a left edge below 0. All use the free id 2, so
    // the rectangle alone is the reason for refusal.
    for (const auto& bad : {std::array<float, 4>{0.5f, 0, 0.5f, 1}, std::array<float, 4>{0, 0, 1.5f, 1},
                            std::array<float, 4>{-0.1f, 0, 1, 1}})
        EXPECT_EQ(module->AddIncomingRenderStream(2, 0, bad[0], bad[1], bad[2], bad[3]), nullptr);
    uint32_t z = 0;
    float l, t, r, b;
    bool visible = false;
    ASSERT_EQ(module->GetStreamProperties(1, z, l, t, r, b, visible), 0);
    EXPECT_EQ(z, 3u);
    EXPECT_FLOAT_EQ(l, 0.1f);
    EXPECT_FLOAT_EQ(b, 0.9f);
    EXPECT_TRUE(visible);
    // Replaces order, visibility and place of the existing stream in one call.
    ASSERT_EQ(module->ConfigureRenderer(1, 5, false, 0, 0, 1, 1), 0);
    module->GetStreamProperties(1, z, l, t, r, b, visible);
    EXPECT_EQ(z, 5u);
    EXPECT_FALSE(visible);
    EXPECT_EQ(module->GetStreamProperties(9, z, l, t, r, b, visible), -1);
    EXPECT_EQ(module->DeleteIncomingRenderStream(1), 0);
    EXPECT_EQ(module->DeleteIncomingRenderStream(1), -1);
    // Starting is accepted even though the stream has just been deleted; only the second delete
    // reports the missing id.
    EXPECT_EQ(module->StartRender(1), 0);
    // With a renderer a null window is an error, whereas the module without one answers 0.
    EXPECT_EQ(module->ChangeWindow(nullptr), -1);
}

TEST_F(VideoRenderTest, RotationTurnsThePicture)
{
    VideoRenderCallback* stream = module->AddIncomingRenderStream(1, 0, 0, 0, 1, 1);
    // Rotation is clockwise: at 90 degrees the bottom-left blue moves to the top left and the
    // top-left red to the top right.
    const struct {
        int rotation;
        std::vector<std::string> corners;
    } cases[] = {
        {0, {"red", "green", "blue", "white"}},
        {90, {"blue", "red", "white", "green"}},
        {180, {"white", "blue", "green", "red"}},
        {270, {"green", "white", "red", "blue"}},
    };
    for (const auto& c : cases) {
        VideoFrame frame = Quadrants(64, 48, c.rotation);
        // Each pass grabs the picture before the next frame comes. Otherwise the earlier frame
        // would still be waiting and the new one would be dropped.
        ASSERT_EQ(stream->RenderFrame(1, frame), 0);
        const std::string shot = "rotation-" + std::to_string(c.rotation);
        EXPECT_EQ(Corners(Picture(shot.c_str())), c.corners) << c.rotation;
    }
}

// A rectangle running right to left is a mirrored render's place; a crop must not run so.
TEST_F(VideoRenderTest, ARectangleRunningRightToLeftDrawsMirrored)
{
    // Left is 1 and right is 0, so only the columns swap: the top row reads green, red, and the
    // rows stay in place.
    VideoRenderCallback* stream = module->AddIncomingRenderStream(1, 0, 1, 0, 0, 1);
    ASSERT_TRUE(stream);
    VideoFrame frame = Quadrants(64, 48, 0);
    ASSERT_EQ(stream->RenderFrame(1, frame), 0);
    EXPECT_EQ(Corners(Picture("mirrored")), (std::vector<std::string>{"green", "red", "white", "blue"}));
    EXPECT_EQ(module->SetStreamCropping(1, 1, 0, 0, 1), -1);
    // Equal edges leave no width and are refused here just as when a stream is added.
    EXPECT_EQ(module->ConfigureRenderer(1, 0, true, 0.5f, 0, 0.5f, 1), -1);
}

TEST_F(VideoRenderTest, CroppingPicksTheTexelSpan)
{
    VideoRenderCallback* stream = module->AddIncomingRenderStream(1, 0, 0, 0, 1, 1);
    ASSERT_EQ(module->SetStreamCropping(1, 0.25f, 0, 0.75f, 1), 0);
    VideoFrame frame = Quadrants(640, 480);
    ASSERT_EQ(stream->RenderFrame(1, frame), 0);
    float x0, y0, x1, y1;
    // The span is in texels, not fractions: 0.25 * 640 = 160 and 0.75 * 640 = 480. The colour
    // border at 320 lies in its middle, so all four quadrants stay visible.
    Channel(1).TextureSpan(x0, y0, x1, y1);
    EXPECT_FLOAT_EQ(x0, 160);
    EXPECT_FLOAT_EQ(x1, 480);
    EXPECT_FLOAT_EQ(y1, 480);
    const QImage picture = Picture("crop");
    // The middle half of the picture fills the view: red | green above.
    EXPECT_EQ(Corners(picture), (std::vector<std::string>{"red", "green", "blue", "white"}));
    EXPECT_EQ(module->SetStreamCropping(1, 0.8f, 0, 0.2f, 1), -1);
}

TEST_F(VideoRenderTest, LowerZOrderIsDrawnOnTop)
{
    // On the 160x120 view the small stream covers x 40 to 120 and y 30 to 90. The centre (80, 60)
    // lies inside it and the corner sample (20, 15) outside, so the two checks see different
    // streams.
    VideoRenderCallback* back = module->AddIncomingRenderStream(1, 1, 0, 0, 1, 1);
    VideoRenderCallback* front = module->AddIncomingRenderStream(2, 0, 0.25f, 0.25f, 0.75f, 0.75f);
    VideoFrame red = Plain(32, 32, kRed), blue = Plain(32, 32, kBlue);
    back->RenderFrame(1, red);
    front->RenderFrame(2, blue);
    QImage picture = Picture("zorder");
    EXPECT_EQ(Centre(picture), "blue");
    EXPECT_EQ(Corners(picture)[0], "red");
    // Swapped, the full-size stream covers the small one.
    module->ConfigureRenderer(1, 0, true, 0, 0, 1, 1);
    module->ConfigureRenderer(2, 1, true, 0.25f, 0.25f, 0.75f, 0.75f);
    // No new frame is sent: both streams keep their last picture, and the new order alone changes
    // what is drawn.
    EXPECT_EQ(Centre(Picture()), "red");
}

TEST_F(VideoRenderTest, ANewSizeMakesTheBufferAndTextureAnew)
{
    VideoRenderCallback* stream = module->AddIncomingRenderStream(1, 0, 0, 0, 1, 1);
    VideoFrame large = Plain(640, 480, kRed);
    ASSERT_EQ(stream->RenderFrame(1, large), 0);
    // The buffer holds four bytes per pixel. It follows the frame size downwards too, from 1228800
    // bytes to 307200.
    EXPECT_EQ(Channel(1).BufferSize(), 640u * 480 * 4);
    // Drawing the large picture here frees the slot for the small one and makes OpenGL create the
    // first texture; the count of 2 below depends on it.
    EXPECT_EQ(Centre(Picture()), "red");
    VideoFrame small = Plain(320, 240, kGreen);
    ASSERT_EQ(stream->RenderFrame(1, small), 0);
    EXPECT_EQ(Channel(1).BufferSize(), 307200u);
    EXPECT_EQ(Centre(Picture()), "green");
    if (view->hasGl()) {
        EXPECT_EQ(Channel(1).TexturesMade(), 2);
    }
}

TEST_F(VideoRenderTest, OnePictureWaitsAndShortFramesAreRefused)
{
    VideoRenderCallback* stream = module->AddIncomingRenderStream(1, 0, 0, 0, 1, 1);
    VideoFrame red = Plain(64, 48, kRed), blue = Plain(64, 48, kBlue);
    ASSERT_EQ(stream->RenderFrame(1, red), 0);
    // The flag is set from an accepted frame until the view has drawn it, and it decides whether
    // the next frame is taken.
    EXPECT_TRUE(Channel(1).IsChanged());
    // Before the view drew the first, the second is dropped.
    ASSERT_EQ(stream->RenderFrame(1, blue), 0);
    EXPECT_EQ(Centre(Picture()), "red");
    EXPECT_FALSE(Channel(1).IsChanged());

    VideoFrame shortFrame = Plain(80, 60, kBlue);
    // The 80x60 picture needs 7200 bytes and now claims 7190. The refusal must come before
    // anything is touched, so the buffer keeps its 64x48 size and nothing is marked for drawing.
    shortFrame.SetLength(I420Size(80, 60) - 10);
    EXPECT_EQ(stream->RenderFrame(1, shortFrame), -1);
    EXPECT_EQ(Channel(1).BufferSize(), 64u * 48 * 4);
    EXPECT_FALSE(Channel(1).IsChanged());
    ASSERT_EQ(stream->RenderFrame(1, blue), 0);
    EXPECT_EQ(Centre(Picture()), "blue");
}

TEST_F(VideoRenderTest, BitmapIsShownAndRemoved)
{
    VideoRenderCallback* stream = module->AddIncomingRenderStream(1, 1, 0, 0, 1, 1);
    VideoFrame blue = Plain(64, 48, kBlue);
    stream->RenderFrame(1, blue);
    QImage yellow(16, 16, QImage::Format_ARGB32);
    yellow.fill(Qt::yellow);
    // The bitmap has order 0 and lies above the stream, whose order is 1. It fills the lower right
    // quarter, so only the last corner turns yellow.
    ASSERT_EQ(module->SetBitmap(7, &yellow, 0, 0.5f, 0.5f, 1, 1), 0);
    EXPECT_EQ(Corners(Picture("bitmap")), (std::vector<std::string>{"blue", "blue", "blue", "yellow"}));
    ASSERT_EQ(module->SetBitmap(7, nullptr, 0, 0, 0, 1, 1), 0);
    EXPECT_EQ(Corners(Picture())[3], "blue");
    QImage none;
    // A null pointer removes the bitmap, but an image object without pixels is an error.
    EXPECT_EQ(module->SetBitmap(7, &none, 0, 0, 0, 1, 1), -1);
    uint32_t z;
    float l, t, r, b;
    bool visible;
    // Bitmap ids are separate from streams: 7 was never a stream.
    EXPECT_EQ(module->GetStreamProperties(7, z, l, t, r, b, visible), -1);
}

TEST_F(VideoRenderTest, ResizingTellsTheFeedbackAndTheWindowSize)
{
    Feedback feedback;
    module->SetRenderFeedback(&feedback);
    view->resize(200, 100);
    Settle();
    ASSERT_FALSE(feedback.values.empty());
    EXPECT_EQ(feedback.values.back(), -1);
    uint32_t w = 0, h = 0;
    module->GetWindowSize(w, h);
    // The size is in device pixels: a ratio of 2 turns 200x100 into 400x200.
    EXPECT_EQ(w, uint32_t(200 * view->devicePixelRatio()));
    EXPECT_EQ(h, uint32_t(100 * view->devicePixelRatio()));
    // The feedback object is local and gone before TearDown runs, so the module must let go of it
    // here.
    module->SetRenderFeedback(nullptr);
}

TEST_F(VideoRenderTest, ChangingWindowKeepsTheStreams)
{
    VideoRenderCallback* stream = module->AddIncomingRenderStream(1, 0, 0, 0, 1, 1);
    VideoFrame red = Plain(64, 48, kRed), green = Plain(64, 48, kGreen);
    stream->RenderFrame(1, red);
    EXPECT_EQ(Centre(Picture()), "red");
    CocoaRenderView other;
    other.resize(120, 90);
    other.show();
    Settle();
    ASSERT_EQ(module->ChangeWindow(&other), 0);
    // The new view shows the stream's picture at once, then the next frame.
    EXPECT_EQ(Centre(Picture(nullptr, &other)), "red");
    ASSERT_EQ(stream->RenderFrame(1, green), 0);
    EXPECT_EQ(Centre(Picture("window-change", &other)), "green");
    // The old view loses the stream when the window changes and shows only its background.
    EXPECT_EQ(Centre(Picture()), "black");
    // The view goes first: frames are refused, nothing breaks.
    ModuleVideoRender::DestroyVideoRender(module);
    // The module that drew into the local view is destroyed before that view leaves scope.
    // TearDown expects a module to destroy, so a new one on the fixture's view takes its place.
    module = ModuleVideoRender::CreateVideoRender(0, view.get(), false);
}

TEST_F(VideoRenderTest, WithoutAViewFramesAreRefused)
{
    VideoRenderCallback* stream = module->AddIncomingRenderStream(1, 0, 0, 0, 1, 1);
    // The module outlives its view here; a frame must then be refused with -1 instead of being
    // drawn.
    view.reset();
    VideoFrame red = Plain(16, 16, kRed);
    EXPECT_EQ(stream->RenderFrame(1, red), -1);
}

TEST_F(VideoRenderTest, APictureAboveTheGlLimitIsNotShownAndLoggedOnce)
{
    if (!view->hasGl())
        GTEST_SKIP() << "the limit belongs to OpenGL";
    TraceLines trace;
    Trace::SetLevelFilter(kTraceAll);
    VideoRenderCallback* stream = module->AddIncomingRenderStream(1, 0, 0, 0, 1, 1);
    // Only the width exceeds the limit, and a height of 2 keeps the frame small: a limit of 16384
    // gives 16400x2.
    VideoFrame wide = Plain(uint32_t(view->maxTextureSize()) + 16, 2, kRed);
    for (int i = 0; i < 3; ++i) {
        // The frame is accepted with 0 although the view stays black. Three tries must leave a
        // single error line in the trace.
        ASSERT_EQ(stream->RenderFrame(1, wide), 0);
        EXPECT_EQ(Centre(Picture()), "black");
    }
    // Leaves time for trace lines that arrive late, so that a second error would be counted too.
    Settle(100);
    EXPECT_EQ(trace.Containing("ERROR: texSize="), 1);
}
