// A real video call on an X display: the windowed application in this process
// (the real application delegate, nothing replaced) calls a headless client
// of its own through the own-protocol test server; the callee answers and
// sends its camera, the built-in moving test pattern, as this side does. The
// call window must show the peer's picture over the video area and this side's
// mirrored preview in its bottom-right box; leaving full screen and closing
// the window must end the call on both sides.
#include "Classes/Desktop/Calls/CallRunSupport.h"

#include "Classes/Desktop/Calls/ChatVideoWindowController.h"
#include "Classes/Desktop/FileSharing/ChatDialogCallsAndFiles.h"

#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/CallServices.h"
#include "CoreLogic/DataModel/AgentContact.h"

#include "voip/transport/JTransportCore.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QScreen>
#include <QDir>
#include <QImage>
#include <QToolButton>

#include <array>

namespace {

using apptest::RealApplication;

const QString kCallee = QStringLiteral("callee@zorq.test");
// The preview's box: 150 x 150 at the bottom, 15 from the right edge.
constexpr int kPreview = 150;
constexpr int kPreviewMargin = 15;

// ---- reading the picture ----

// The test pattern's bars as the render shows them: white, yellow, cyan,
// green, magenta, red, blue, black, in the order they run from left to right.
constexpr std::array<QRgb, 8> kBars = {0xffffff, 0xffff00, 0x00ffff, 0x00ff00, 0xff00ff, 0xff0000, 0x0000ff, 0x000000};

// The bar a pixel shows, -1 when it is near none (the square, the background).
int barOf(QRgb pixel)
{
    int best = -1;
    int bestDistance = 3 * 80 * 80;
    for (int i = 0; i < int(kBars.size()); ++i) {
        const int dr = qRed(pixel) - qRed(kBars[i]), dg = qGreen(pixel) - qGreen(kBars[i]),
                  db = qBlue(pixel) - qBlue(kBars[i]);
        const int distance = dr * dr + dg * dg + db * db;
        if (distance < bestDistance) {
            best = i;
            bestDistance = distance;
        }
    }
    return best;
}

// Share of a grid of points in `area` (points in `leaveOut` skipped) that show
// a coloured or white bar; the black bar and anything else count as not.
double colouredShare(const QImage& picture, const QRect& area, const QRect& leaveOut)
{
    int points = 0, coloured = 0;
    for (int y = area.top() + 2; y < area.bottom(); y += 6)
        for (int x = area.left() + 2; x < area.right(); x += 6) {
            if (leaveOut.contains(x, y))
                continue;
            ++points;
            const int bar = barOf(picture.pixel(x, y));
            coloured += bar >= 0 && bar != 7;
        }
    return points ? double(coloured) / points : 0;
}

// Which way the bars run along the rows of `box`: 1 as drawn, -1 mirrored, 0 unclear.
int barDirection(const QImage& picture, const QRect& box)
{
    int forward = 0, backward = 0;
    for (int y = box.top() + 4; y < box.bottom() - 4; y += 8) {
        int last = -1, run = 0, current = -1;
        for (int x = box.left(); x <= box.right(); ++x) {
            const int bar = barOf(picture.pixel(x, y));
            run = bar == current ? run + 1 : 1;
            current = bar;
            // Runs of a few pixels only: the edges between bars blend.
            if (run != 4 || bar < 0)
                continue;
            if (last >= 0 && bar != last) {
                const int step = (bar - last + 8) % 8;
                forward += step == 1;
                backward += step == 7;
            }
            last = bar;
        }
    }
    if (forward >= 3 && forward > 3 * backward)
        return 1;
    if (backward >= 3 && backward > 3 * forward)
        return -1;
    return 0;
}

struct Reading {
    double peerShare = 0;
    int peerDirection = 0;       // above the preview
    int besideDirection = 0;     // a box's width left of the preview
    int previewDirection = 0;
    bool good() const { return peerShare > 0.6 && peerDirection == 1 && besideDirection == 1 && previewDirection == -1; }
    std::string text() const
    {
        return QStringLiteral("peer share %1, peer %2, beside %3, preview %4")
            .arg(peerShare)
            .arg(peerDirection)
            .arg(besideDirection)
            .arg(previewDirection)
            .toStdString();
    }
};

// `area` is the video area within the picture.
Reading read(const QImage& picture, const QRect& area)
{
    const QRect preview(area.right() + 1 - kPreviewMargin - kPreview, area.bottom() + 1 - kPreview, kPreview, kPreview);
    Reading r;
    r.peerShare = colouredShare(picture, area, preview.adjusted(-4, -4, 4, 4));
    r.peerDirection = barDirection(picture, preview.translated(0, -kPreview - 20).intersected(area));
    r.besideDirection = barDirection(picture, preview.translated(-kPreview - 20, 0).intersected(area));
    r.previewDirection = barDirection(picture, preview.adjusted(4, 4, -4, -4));
    return r;
}

TEST(CallVideoRun, ThePeersPictureFillsTheWindowWithTheMirroredPreviewAndClosingEndsTheCall)
{
    // Both clients on this machine: the calls gather loopback candidates only.
    JTransportCore::SetNetworkScope(JTransportCore::LoopbackOnlyScope());
    RealApplication app;
    RealApplication::ServerSetup setup;
    setup.session = QStringLiteral("ack,clist:peers");
    setup.options = QStringList{QStringLiteral("--peer"), kCallee};
    setup.readyContact = kCallee;
    ASSERT_TRUE(app.start(setup)) << app.log().join(u'\n').toStdString();

    // The callee answers with its camera on.
    calltest::HeadlessPeer callee;
    ASSERT_TRUE(callee.start(QString::fromLatin1(ZZ_ZORQ), app, kCallee,
                             {QStringLiteral("--answer-calls"), QStringLiteral("--send-video")}));
    ASSERT_TRUE(app.waitFor([&] { return callee.log().contains(QLatin1String("zorq: call state 0")); }, 30000))
        << callee.log().toStdString();
    // Both logged in: the server can hand the invitation over.
    constexpr quint32 kLogin = 0x1078;
    ASSERT_TRUE(app.waitFor([&] { return app.server().packets(kLogin).size() >= 2; }, 30000));

    Desktop::ChatDialogViewController* dialog = calltest::dialogOf(calltest::openChat(app, kCallee));
    ASSERT_TRUE(dialog);
    ASSERT_TRUE(dialog->videoCallButton()->isEnabled());
    dialog->videoCallButton()->click();
    ChatVideoWindowController* callWindow = nullptr;
    ASSERT_TRUE(app.waitFor([&] {
        callWindow = dialog->callsAndFiles()->videoController();
        return callWindow && callWindow->window()->isVisible();
    }));

    VOIPSession& session = VOIPSession::sharedInstance();
    ASSERT_TRUE(app.waitFor([&] { return session.state() == CallState::MediaFlowing; }, 40000))
        << "state " << int(session.state()) << "\n" << callee.log().toStdString();

    // The picture takes a key frame to arrive: look until it shows, a bounded while.
    QImage picture;
    QRect area;
    Reading reading;
    for (int attempt = 0; attempt < 60 && !reading.good(); ++attempt) {
        app.settle(500);
        QWidget* window = callWindow->window();
        QWidget* video = callWindow->videoView();
        // What the display shows of the window: grab() renders the widgets
        // alone, without the GL surface the render view draws on.
        picture = window->screen()->grabWindow(window->winId()).toImage().convertToFormat(QImage::Format_RGB32);
        // In device pixels; the area in the window's.
        const qreal scale = picture.devicePixelRatio();
        area = QRect(video->mapTo(window, QPoint()) * scale, video->size() * scale);
        reading = read(picture, area);
    }
    const QString shots = QString::fromLatin1(ZZ_BINARY_DIR) + QStringLiteral("/shots");
    QDir().mkpath(shots);
    picture.save(shots + QStringLiteral("/call-window.png"));
    EXPECT_TRUE(reading.good()) << reading.text() << " in " << area.width() << "x" << area.height() << ", see "
                                << shots.toStdString() << "/call-window.png";
    EXPECT_TRUE(session.renderView());

    // Closing in full screen leaves it first, then ends the call on both sides.
    callWindow->enterFullScreen();
    EXPECT_TRUE(app.waitFor([&] { return callWindow->window()->isFullScreen(); }, 5000));
    callWindow->close();
    EXPECT_TRUE(app.waitFor([&] { return session.state() == CallState::Idle; }, 15000)) << int(session.state());
    EXPECT_FALSE(callWindow->window()->isVisible());
    EXPECT_TRUE(app.waitFor([&] { return callee.states().mid(callee.states().size() - 2) == QList<int>{7, 0}; }, 15000))
        << callee.log().toStdString();
    const QList<int> calleeStates = callee.states();
    EXPECT_TRUE(calleeStates.contains(int(CallState::MediaFlowing))) << callee.log().toStdString();
}

}  // namespace
