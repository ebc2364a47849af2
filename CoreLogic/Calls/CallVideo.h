#pragma once
// The call's video on screen, between the call session's queue and the call
// window. The queue hands each call object over as the call starts and takes
// it back before the object goes; on the main thread the video controller
// (made through CallVideoController's factory, none without the call windows)
// is configured once per call, once the window's video area is there, and
// after the call a fresh one takes the window's views over. Its lock is never
// held while taking the session's; the queue takes it under the session's
// lock only to hand a call over or take it back, so the call outlives every
// use here.
#include <QSize>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

class CallVideoController;
class QObject;
class QWidget;

namespace voip {
class VoIP_Call;
}

class CallVideo final {
public:
    // `peer` names the call's peer to the library; `mainContext` lives on the
    // main thread; `shown` tells of the peer's video starting or stopping.
    CallVideo(const char* peer, QObject& mainContext, std::function<void(bool shown)> shown);
    ~CallVideo();
    CallVideo(const CallVideo&) = delete;
    CallVideo& operator=(const CallVideo&) = delete;

    // On the queue: a call begins (or is answered) sending the camera or not.
    // Until its call object starts, the camera toggle changes that wish, so a
    // toggle made meanwhile (the window's, or a client's on the call's state)
    // is kept; the call object takes it as it starts.
    void callComing(bool showLocalVideo);
    // On the queue, under the session's lock: the call object just made, and
    // the call object about to go.
    void callStarted(voip::VoIP_Call* call);
    void forgetCall();
    // After the call object is gone: its renders go on the main thread.
    void callGone();
    // On the queue: the call is over; no toggle is kept for it any more.
    void callOver();

    // From any thread (the window runs the camera toggle off the GUI thread).
    int turnLocalVideo();
    bool isOutgoingVideoEnabled() const;
    QWidget* renderView() const;

    // From any thread; each runs on the main thread.
    void remoteVideo(bool shown);
    void turnRemoteVideo();
    void startVideo();
    void stopVideo();
    void sizeTo(QSize size);
    void setVideoView(QWidget* videoView, QWidget* controlsView);

private:
    void configure(uint64_t generation);
    void configureLocked();
    void tearDown();
    // Runs `work` with the video controller (null without one) under the lock, on the main thread.
    void withVideo(const std::function<void(CallVideoController*)>& work);

    const char* _peer;
    QObject& _mainContext;
    std::function<void(bool)> _shown;
    mutable std::mutex _lock;
    std::unique_ptr<CallVideoController> _video;
    voip::VoIP_Call* _call = nullptr;
    // Whether the call sends the camera: the wish until its call object
    // starts, then what the video is configured with.
    bool _showLocal = false;
    bool _coming = false;  // a call runs or is being set up
    uint64_t _generation = 0;
    uint64_t _configured = 0;
};
