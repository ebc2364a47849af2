/*
 * Draws a call's two pictures, the peer's video and the mirrored own preview, into one render view
 * inside the window's video area. configure() makes the remote render on that view and the preview
 * as its child, registers both with the call and starts them; the show, hide and turn methods then
 * work on these same renders. setView() has to come before the first configure(), which returns -1
 * when it has no area to draw in. The layout is worked out again when the area is resized or the
 * preview's picture changes its size.
 */
#include "Classes/Desktop/Calls/VOIPVideoController.h"

#include "CoreLogic/DataModel/BundleImages.h"
#include "voip/core/VoIP_VideoRender.h"
#include "voip/engine/video_render/CocoaRenderView.h"
#include "voip/engine/video_render/VideoRender.h"
#include "voip/signalling/VoIPCall.h"

#include <QCoreApplication>
#include <QEvent>
#include <QImage>
#include <QThread>

#include <mutex>

namespace {

// A smaller number lies further in front: the preview (4) over its border (6), the peer's video
// (8) behind them, and the background (10), which fills the area, behind everything.
constexpr int kRemoteZ = 8;
constexpr int kLocalZ = 4;
constexpr int kBackgroundZ = 10;
constexpr int kBorderZ = 6;

void installRenderModule()
{
    // The factory is shared by the whole process, so it is set once, by the first configure() and
    // before a render is created.
    static std::once_flag once;
    std::call_once(once, [] {
        voip::SetRenderModuleFactory({[](CocoaRenderView* view) {
                                          return webrtc::ModuleVideoRender::CreateVideoRender(0, view, false);
                                      },
                                      &webrtc::ModuleVideoRender::DestroyVideoRender});
    });
}

// The call object's side for one peer.
class PeerVideo final : public CallVideoTarget {
public:
    // Keeps a bare pointer to the call and its own copy of the peer's name. It is made on the
    // stack for a single operation, so the call has to live only that long.
    PeerVideo(voip::VoIP_Call* call, const std::string& peer) : _call(call), _peer(peer) {}
    int registerLocalPreviewRender(voip::IVoIP_VideoRender* render) override
    {
        return _call->RegisterLocalPreviewRender(_peer.c_str(), render);
    }
    int registerRemoteRender(voip::IVoIP_VideoRender* render) override
    {
        return _call->RegisterRemoteRender(_peer.c_str(), render);
    }
    int enableOutgoingVideo(bool enable) override { return _call->EnableOutgoingVideo(_peer.c_str(), enable); }
    bool isOutgoingVideoEnabled() override { return _call->IsOutgoingVideoEnabled(_peer.c_str()); }

private:
    voip::VoIP_Call* _call;
    std::string _peer;
};

}  // namespace

// The preview's picture size changed: comes on the render's delivering thread,
// so the layout, which reads the video area's geometry, is posted to the GUI thread.
class VOIPVideoController::FrameSizeObserver final : public voip::IVoIP_VideoRenderObserver {
public:
    explicit FrameSizeObserver(VOIPVideoController* owner) : _owner(owner) {}
    void OnFrameSizeChanged(voip::IVoIP_VideoRender*, int, int) override
    {
        // The owner is the context object, so Qt drops the posted layout if the controller is
        // destroyed before it runs.
        QMetaObject::invokeMethod(_owner, [owner = _owner] { owner->frameSizeChanged(); }, Qt::QueuedConnection);
    }

private:
    VOIPVideoController* _owner;
};

VOIPVideoController::VOIPVideoController() = default;

VOIPVideoController::~VOIPVideoController()
{
    // The observer is taken off the render before it is freed, as size changes are reported from
    // another thread. The preview goes before the remote render that made it as a child.
    if (_localRender) {
        _localRender->SetObserver(nullptr);
        _localRender->Release(false);
    }
    _localVideoObserver.reset();
    if (_remoteRender)
        _remoteRender->Release(false);
}

void VOIPVideoController::install()
{
    CallVideoController::setFactory([] { return std::make_unique<VOIPVideoController>(); });
}

// Returns when the work is done, so the lambdas may capture the caller's locals by reference. A
// blocking call to one's own thread would deadlock, hence the check. A caller on another thread
// must not hold a lock the GUI thread may wait for.
void VOIPVideoController::onGuiThread(const std::function<void()>& work)
{
    if (QThread::currentThread() == thread())
        work();
    else
        QMetaObject::invokeMethod(this, work, Qt::BlockingQueuedConnection);
}

void VOIPVideoController::setView(QWidget* videoView, QWidget* controlsView)
{
    // The filter moves along with the area; a null area only detaches from the old one.
    if (_view)
        _view->removeEventFilter(this);
    _view = videoView;
    // The render view follows the area's size, as does the preview's box.
    if (_view)
        _view->installEventFilter(this);
    _controlsView = controlsView;
}

QWidget* VOIPVideoController::renderView() const
{
    return _renderer;
}

int VOIPVideoController::configureWithCall(voip::VoIP_Call* call, const std::string& peer, bool showLocalVideo)
{
    // Tells a missing call (-2) from missing renders (-1, from configure()).
    if (!call)
        return -2;
    PeerVideo target(call, peer);
    return configure(target, showLocalVideo);
}

// Returns 0, or the first error met. A later call finds the render view, renders, observer and
// bitmaps already made and only registers the renders with the new call and starts them.
int VOIPVideoController::configure(CallVideoTarget& call, bool showLocalVideo)
{
    installRenderModule();
    onGuiThread([&] {
        _isLocalVideoEnabled = showLocalVideo;
        if (!_renderer && _view) {
            // A render view left in the area by an earlier call is used again. The
            // area holds the window's overlays too, and the render view has no
            // meta-object of its own, so only a checked cast tells it apart.
            for (QObject* child : _view->children()) {
                if (auto* view = dynamic_cast<CocoaRenderView*>(child)) {
                    _renderer = view;
                    break;
                }
            }
            if (!_renderer) {
                _renderer = new CocoaRenderView(_view);
                _renderer->setGeometry(_view->rect());
                // The overlays are children of the same area, so the render view goes beneath
                // them.
                _renderer->lower();
                _renderer->show();
            }
        }
        if (_renderer && !_remoteRender) {
            _remoteRender = voip::VoIP_VideoRender::Create(_renderer);
            if (_remoteRender)
                _remoteRender->CreateChildRender(&_localRender);
        }
    });
    // The render factory can fail (no render module); there is then no video to show.
    if (!_remoteRender || !_localRender)
        return -1;
    if (!_localVideoObserver) {
        _localVideoObserver = std::make_unique<FrameSizeObserver>(this);
        _localRender->SetObserver(_localVideoObserver.get());
        _localRender->SetMirror(true);
    }
    if (int result = call.registerLocalPreviewRender(_localRender))
        return result;
    if (int result = call.registerRemoteRender(_remoteRender))
        return result;
    onGuiThread([&] {
        // Positions are fractions of the area, so 0, 0, 1, 1 fills it at any size. Both bitmaps
        // are made once and kept for later calls.
        if (!_backgroundBitmap) {
            _backgroundBitmap = _remoteRender->CreateBitmap();
            const QImage background = Zorq::ImageNamed(QStringLiteral("video_call_background"));
            _backgroundBitmap->SetImage(&background);
            _backgroundBitmap->SetPosition(0, 0, 1, 1, kBackgroundZ);
            _backgroundBitmap->SetVisible(true);
        }
        if (!_localVideoBorderBitmap) {
            _localVideoBorderBitmap = _remoteRender->CreateBitmap();
            _localVideoBorderBitmap->SetPosition(0, 0, 0, 0, kBorderZ);
        }
    });
    // Comes after the bitmaps are made, since it also shows the preview's border.
    startRender();
    if (_isLocalVideoEnabled) {
        if (int result = call.enableOutgoingVideo(true))
            return result;
    }
    return configurePosition();
}

void VOIPVideoController::startRender()
{
    if (!_remoteRender)
        return;
    _remoteRender->Start();
    // The peer's render starts in either case; the preview and its border only while the own video
    // is on.
    if (_isLocalVideoEnabled) {
        _localRender->Start();
        if (_localVideoBorderBitmap)
            _localVideoBorderBitmap->SetVisible(true);
    }
    if (!_remoteRender->IsVisible())
        _remoteRender->SetVisible(true);
    if (_isLocalVideoEnabled && !_localRender->IsVisible())
        _localRender->SetVisible(true);
}

// Leaves _isLocalVideoEnabled as it is, so a later startRender() brings the preview back if it was
// on.
void VOIPVideoController::stopRender()
{
    if (!_remoteRender)
        return;
    if (_localRender->IsVisible())
        _localRender->SetVisible(false);
    _localRender->Stop();
    _remoteRender->Stop();
}

int VOIPVideoController::turnLocalVideo(CallVideoTarget& call)
{
    if (!_localRender)
        return 0;
    // The call's own state decides which way to switch; _isLocalVideoEnabled is then brought in
    // line with it for startRender() and the border. Before a preview exists, nothing is switched.
    if (call.isOutgoingVideoEnabled()) {
        _localRender->Stop();
        _localRender->SetVisible(false);
        call.enableOutgoingVideo(false);
        _isLocalVideoEnabled = false;
    } else {
        _localRender->Start();
        _localRender->SetVisible(true);
        call.enableOutgoingVideo(true);
        _isLocalVideoEnabled = true;
    }
    if (_localVideoBorderBitmap)
        _localVideoBorderBitmap->SetVisible(_isLocalVideoEnabled);
    return 0;
}

int VOIPVideoController::turnLocalVideoWithCall(voip::VoIP_Call* call, const std::string& peer)
{
    if (!call)
        return 0;
    PeerVideo target(call, peer);
    return turnLocalVideo(target);
}

bool VOIPVideoController::isOutgoingVideoEnabledForCall(voip::VoIP_Call* call, const std::string& peer)
{
    return call && call->IsOutgoingVideoEnabled(peer.c_str());
}

bool VOIPVideoController::isLocalBorderVisible() const
{
    return _localVideoBorderBitmap && _localVideoBorderBitmap->IsVisible();
}

void VOIPVideoController::showRemoteVideo()
{
    // A visible render is taken as running, so a repeated call does not start it twice;
    // hideRemoteVideo() uses the same test the other way round.
    if (_remoteRender && !_remoteRender->IsVisible()) {
        _remoteRender->Start();
        _remoteRender->SetVisible(true);
    }
}

void VOIPVideoController::hideRemoteVideo()
{
    if (_remoteRender && _remoteRender->IsVisible()) {
        _remoteRender->Stop();
        _remoteRender->SetVisible(false);
    }
}

void VOIPVideoController::turnRemoteVideo()
{
    if (isRemoteVideoVisible())
        hideRemoteVideo();
    else
        showRemoteVideo();
}

bool VOIPVideoController::isRemoteVideoVisible()
{
    return _remoteRender && _remoteRender->IsVisible();
}

int VOIPVideoController::configurePosition()
{
    if (!_remoteRender)
        return -1;
    if (int result = _remoteRender->SetPosition(0, 0, 1, 1, kRemoteZ))
        return result;
    // Without an area the size is empty and sizeTo() leaves the preview where it was; the result
    // is still 0.
    sizeTo(_view ? _view->size() : QSize());
    return 0;
}

void VOIPVideoController::sizeTo(QSize size)
{
    // An empty size would also mean dividing by zero below.
    if (!_view || !_remoteRender || size.isEmpty())
        return;
    const float w = float(size.width()), h = float(size.height());
    // Pixels become fractions, so the preview keeps its size at the bottom right. If the preview
    // were 100 and the margin 10 in an area of 400 by 300, it would reach from 290/400 = 0.725 to
    // 390/400 = 0.975 across, and from 200/300 = 0.667 to 1 down.
    _localRender->SetPosition((w - kPreviewSize - kPreviewRightMargin) / w, (h - kPreviewSize) / h,
                              (w - kPreviewRightMargin) / w, 1, kLocalZ);
    _remoteRender->SetPosition(0, 0, 1, 1, kRemoteZ);
    // Skips a view that already fits, and one that no longer sits in this area.
    if (_renderer && _renderer->size() != size && _renderer->parentWidget() == _view)
        _renderer->setGeometry(QRect(QPoint(), size));
}

void VOIPVideoController::frameSizeChanged()
{
    // This runs later than the size change, and the area may have been taken away by then.
    if (_view)
        sizeTo(_view->size());
}

bool VOIPVideoController::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == _view && event->type() == QEvent::Resize)
        sizeTo(_view->size());
    // The resize is only watched, not consumed, so the area still handles it itself.
    return QObject::eventFilter(watched, event);
}
