#pragma once
// A call's video on screen: the peer's render over the whole video area (z 8),
// the mirrored camera preview as its child in a 150x150 box 15 px from the
// right edge (z 4), the background picture (z 10) and the preview's border
// bitmap (z 6), all on one render view inside the call window's video area.
#include "CoreLogic/CallServices.h"
#include "voip/core/VideoRender.h"

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <QSize>

#include <memory>
#include <string>

class CocoaRenderView;

// What the controller asks of the call's video; the call object and its peer
// in the application, a recorder in tests.
class CallVideoTarget {
public:
    virtual ~CallVideoTarget() = default;
    virtual int registerLocalPreviewRender(voip::IVoIP_VideoRender* render) = 0;
    virtual int registerRemoteRender(voip::IVoIP_VideoRender* render) = 0;
    virtual int enableOutgoingVideo(bool enable) = 0;
    virtual bool isOutgoingVideoEnabled() = 0;
};

class VOIPVideoController final : public QObject, public CallVideoController {
    Q_OBJECT
public:
    static constexpr float kPreviewSize = 150;
    static constexpr float kPreviewRightMargin = 15;

    VOIPVideoController();
    ~VOIPVideoController() override;

    // The area's first child is taken as the render view when there is one.
    int configure(CallVideoTarget& call, bool showLocalVideo);
    int turnLocalVideo(CallVideoTarget& call);
    int configurePosition();

    bool isLocalVideoEnabled() const { return _isLocalVideoEnabled; }
    voip::IVoIP_VideoRender* remoteRender() const { return _remoteRender; }
    voip::IVoIP_VideoRender* localRender() const { return _localRender; }
    bool isLocalBorderVisible() const;

    // CallVideoController
    void setView(QWidget* videoView, QWidget* controlsView) override;
    QWidget* view() const override { return _view; }
    QWidget* controlsView() const override { return _controlsView; }
    int configureWithCall(voip::VoIP_Call* call, const std::string& peer, bool showLocalVideo) override;
    void startRender() override;
    void stopRender() override;
    int turnLocalVideoWithCall(voip::VoIP_Call* call, const std::string& peer) override;
    bool isOutgoingVideoEnabledForCall(voip::VoIP_Call* call, const std::string& peer) override;
    void showRemoteVideo() override;
    void hideRemoteVideo() override;
    void turnRemoteVideo() override;
    bool isRemoteVideoVisible() override;
    void sizeTo(QSize size) override;
    QWidget* renderView() const override;

    // Installs this class as the session's video controller factory.
    static void install();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class FrameSizeObserver;

    // Runs `work` on the GUI thread and waits for it.
    void onGuiThread(const std::function<void()>& work);
    void frameSizeChanged();

    bool _isLocalVideoEnabled = false;
    QPointer<QWidget> _view;
    QPointer<QWidget> _controlsView;
    QPointer<CocoaRenderView> _renderer;
    voip::IVoIP_VideoRender* _remoteRender = nullptr;
    voip::IVoIP_VideoRender* _localRender = nullptr;
    std::unique_ptr<FrameSizeObserver> _localVideoObserver;
    // Owned by the remote render.
    voip::IVoIP_VideoRender::Bitmap* _backgroundBitmap = nullptr;
    voip::IVoIP_VideoRender::Bitmap* _localVideoBorderBitmap = nullptr;
};
