#include "CoreLogic/Calls/CallVideo.h"

#include "CoreLogic/CallServices.h"
#include "CoreLogic/DataModel/Logger.h"

#include "Platform/SerialQueue.h"

#include "voip/signalling/VoIPCall.h"

#include <QObject>
#include <QThread>

CallVideo::CallVideo(const char* peer, QObject& mainContext, std::function<void(bool)> shown)
    : _peer(peer), _mainContext(mainContext), _shown(std::move(shown))
{
}

CallVideo::~CallVideo() = default;

void CallVideo::callComing(bool showLocalVideo)
{
    const std::lock_guard lock(_lock);
    _coming = true;
    _showLocal = showLocalVideo;
}

void CallVideo::callStarted(voip::VoIP_Call* call)
{
    if (!call)
        return;
    uint64_t generation = 0;
    {
        const std::lock_guard lock(_lock);
        _call = call;
        generation = ++_generation;
    }
    Platform::postToMainThread([this, generation] { configure(generation); }, &_mainContext);
}

void CallVideo::forgetCall()
{
    const std::lock_guard lock(_lock);
    _call = nullptr;
}

void CallVideo::callGone()
{
    Platform::postToMainThread([this] { tearDown(); }, &_mainContext);
}

void CallVideo::callOver()
{
    const std::lock_guard lock(_lock);
    _coming = false;
    _showLocal = false;
}

void CallVideo::configure(uint64_t generation)
{
    const std::lock_guard lock(_lock);
    if (generation == _generation)
        configureLocked();
}

void CallVideo::configureLocked()
{
    if (!_call || _configured == _generation)
        return;
    if (!_video)
        _video = CallVideoController::make();
    // Without call windows nothing shows video: what is sent follows the wish.
    if (!_video) {
        if (_showLocal)
            _call->EnableOutgoingVideo(_peer, true);
        return;
    }
    // Without the call window's video area it waits for setVideoView.
    if (!_video->view())
        return;
    _configured = _generation;
    if (const int result = _video->configureWithCall(_call, _peer, _showLocal))
        WriteToLog(QStringLiteral("VoIP: video configuration failed, result code %1").arg(result));
}

void CallVideo::tearDown()
{
    std::unique_ptr<CallVideoController> ended;
    {
        const std::lock_guard lock(_lock);
        // A newer call has taken the controller over already.
        if (_call)
            return;
        ended = std::move(_video);
        if (ended) {
            _video = CallVideoController::make();
            if (_video)
                _video->setView(ended->view(), ended->controlsView());
        }
    }
    // Its renders are released outside the lock, after the call object is gone.
    ended.reset();
}

void CallVideo::withVideo(const std::function<void(CallVideoController*)>& work)
{
    if (QThread::currentThread() != _mainContext.thread()) {
        Platform::postToMainThread([this, work] { withVideo(work); }, &_mainContext);
        return;
    }
    const std::lock_guard lock(_lock);
    work(_video.get());
}

int CallVideo::turnLocalVideo()
{
    const std::lock_guard lock(_lock);
    if (!_call && !_coming)
        return -1;
    // The call object is still to come: it starts with the wish turned.
    if (!_call) {
        _showLocal = !_showLocal;
        return 0;
    }
    if (_video && _configured == _generation)
        return _video->turnLocalVideoWithCall(_call, _peer);
    // No video on screen (no call window or none configured): only what is
    // sent changes, and a window configured later shows the preview as sent.
    _showLocal = !_call->IsOutgoingVideoEnabled(_peer);
    return _call->EnableOutgoingVideo(_peer, _showLocal);
}

bool CallVideo::isOutgoingVideoEnabled() const
{
    const std::lock_guard lock(_lock);
    if (!_call)
        return _coming && _showLocal;
    if (_video)
        return _video->isOutgoingVideoEnabledForCall(_call, _peer);
    return _call && _call->IsOutgoingVideoEnabled(_peer);
}

QWidget* CallVideo::renderView() const
{
    const std::lock_guard lock(_lock);
    return _video ? _video->renderView() : nullptr;
}

void CallVideo::remoteVideo(bool shown)
{
    withVideo([this, shown](CallVideoController* video) {
        if (video && shown)
            video->showRemoteVideo();
        else if (video)
            video->hideRemoteVideo();
        _shown(shown);
    });
}

void CallVideo::turnRemoteVideo()
{
    withVideo([](CallVideoController* video) {
        if (video)
            video->turnRemoteVideo();
    });
}

void CallVideo::startVideo()
{
    withVideo([](CallVideoController* video) {
        if (video)
            video->startRender();
    });
}

void CallVideo::stopVideo()
{
    withVideo([](CallVideoController* video) {
        if (video)
            video->stopRender();
    });
}

void CallVideo::sizeTo(QSize size)
{
    withVideo([size](CallVideoController* video) {
        if (video)
            video->sizeTo(size);
    });
}

void CallVideo::setVideoView(QWidget* videoView, QWidget* controlsView)
{
    withVideo([this, videoView, controlsView](CallVideoController*) {
        if (!_video)
            _video = CallVideoController::make();
        if (!_video)
            return;
        _video->setView(videoView, controlsView);
        // A call configured before its window loaded gets its video now.
        configureLocked();
    });
}
