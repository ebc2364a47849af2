/*
 * Stands in for the shared call session: tests push state in through setters, and the code under
 * test reads it back through the overridden getters. State and video changes are also posted to
 * observers, while the commands are mostly noted as text in one list. That list is guarded by a
 * mutex because commands can arrive from worker threads; the remaining fields have no lock.
 */
#pragma once
// A call controller for tests: the test sets its state (observers hear the
// change as from the real one) and reads back the calls it received.
// Registers itself as the shared controller for its lifetime.
#include "CoreLogic/CallServices.h"

#include <QMutex>
#include <QStringList>

#include <functional>

class FakeVOIPSession final : public VOIPSession {
public:
    // The destructor clears the shared pointer instead of restoring an earlier one, so only one
    // fake should live at a time.
    FakeVOIPSession() { VOIPSession::setSharedInstance(this); }
    ~FakeVOIPSession() override { VOIPSession::setSharedInstance(nullptr); }

    void setState(CallState newState)
    {
        // The new state is stored before it is announced, so an observer that asks state() in
        // response gets the new value. There is no check for equality: setting the same state
        // again posts once more.
        const CallState oldState = _state;
        _state = newState;
        postStateChanged(oldState, newState);
    }
    void setActive(bool active) { _active = active; }
    void setBuddyUID(const QString& contactId) { _buddy = contactId; }

    CallState state() const override { return _state; }
    bool isActive() const override { return _active; }
    QString buddyUID() const override { return _buddy; }

    // The real session tells the peer's video holding its video lock, which
    // isOutgoingVideoEnabled takes too: a window asking it then would hang.
    void setVideo(bool video)
    {
        // The flag is up only while the post runs, so it marks questions asked from inside the
        // notification and not those asked later.
        _tellingVideo = true;
        postVideoStateChanged(video);
        _tellingVideo = false;
    }
    // Tests expect this to stay 0. It is mutable because the const isOutgoingVideoEnabled() does
    // the counting.
    mutable int askedWhileTellingVideo = 0;
    void setAccount(AccountConnection* account) { _account = account; }
    void setCallDuration(double seconds) { _duration = seconds; }

    void startCall(const QString& contactId, AccountConnection*, bool showLocalVideo) override
    {
        record(QStringLiteral("startCall %1 %2").arg(contactId).arg(showLocalVideo));
    }
    // Also from the call windows' worker threads.
    void stopCall() override { record(QStringLiteral("stopCall")); }
    void startVideo() override { record(QStringLiteral("startVideo")); }
    void acceptCallWithLocalVideo(bool showLocalVideo, std::function<void()> onSuccess,
                                  std::function<void()>) override
    {
        // Nothing is accepted here. The success callback is kept for the test to run when it
        // chooses, and the failure callback is dropped, so this fake cannot play a failed accept.
        record(QStringLiteral("accept %1").arg(showLocalVideo));
        acceptSuccess = std::move(onSuccess);
    }
    AccountConnection* currentAccountConnection() const override { return _account; }
    double callDuration() const override { return _duration; }
    void mute() override
    {
        record(QStringLiteral("mute"));
        _mute = !_mute;
    }
    bool isMute() const override { return _mute; }
    unsigned getVolume() override { return _volume; }
    void setVolume(unsigned volume) override
    {
        record(QStringLiteral("setVolume %1").arg(volume));
        _volume = volume;
    }
    void volume() override
    {
        record(QStringLiteral("volume"));
        // Swapping makes the call its own inverse: from 200 and 0 the first call gives volume 0,
        // and the second brings back 200.
        std::swap(_volume, _silencedVolume);
    }
    int turnLocalVideo() override
    {
        record(QStringLiteral("turnLocalVideo"));
        // Flips only the stored flag and posts nothing; a test that wants observers told has to
        // call setVideo() as well.
        _outgoingVideo = !_outgoingVideo;
        return 0;
    }
    bool isOutgoingVideoEnabled() const override
    {
        if (_tellingVideo)
            ++askedWhileTellingVideo;
        return _outgoingVideo;
    }
    void turnRemoteVideo() override { record(QStringLiteral("turnRemoteVideo")); }
    void sizeTo(QSize size) override { lastSize = size; }
    void setVideoView(QWidget* videoView, QWidget* controlsView) override
    {
        this->videoView = videoView;
        this->controlsView = controlsView;
        record(QStringLiteral("setVideoView"));
    }

    void record(const QString& call)
    {
        QMutexLocker lock(&_callsLock);
        calls << call;
    }
    // Returns a copy taken under the lock. Reading calls directly is sound only when no worker
    // thread can still be recording.
    QStringList recorded()
    {
        QMutexLocker lock(&_callsLock);
        return calls;
    }

    QStringList calls;
    std::function<void()> acceptSuccess;
    QSize lastSize;
    QWidget* videoView = nullptr;
    QWidget* controlsView = nullptr;

private:
    CallState _state = CallState::Idle;
    bool _active = false;
    QString _buddy;
    AccountConnection* _account = nullptr;
    double _duration = 0;
    bool _mute = false;
    unsigned _volume = 200;
    unsigned _silencedVolume = 0;
    bool _outgoingVideo = false;
    bool _tellingVideo = false;
    QMutex _callsLock;
};
