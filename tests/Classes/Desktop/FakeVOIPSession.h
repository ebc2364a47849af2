#pragma once
// A call controller for tests: the test sets its state (observers hear the
// change as from the real one) and reads back the calls it received.
// Registers itself as the shared controller for its lifetime.
#include "CoreLogic/CallServices.h"

#include <QStringList>

class FakeVOIPSession final : public VOIPSession {
public:
    FakeVOIPSession() { VOIPSession::setSharedInstance(this); }
    ~FakeVOIPSession() override { VOIPSession::setSharedInstance(nullptr); }

    void setState(int newState)
    {
        const int oldState = _state;
        _state = newState;
        postStateChanged(oldState, newState);
    }
    void setActive(bool active) { _active = active; }
    void setBuddyUID(const QString& contactId) { _buddy = contactId; }

    int state() const override { return _state; }
    bool isActive() const override { return _active; }
    QString buddyUID() const override { return _buddy; }

    void startCall(const QString& contactId, AccountConnection*, bool showLocalVideo) override
    {
        calls << QStringLiteral("startCall %1 %2").arg(contactId).arg(showLocalVideo);
    }
    void stopCall() override { calls << QStringLiteral("stopCall"); }
    void startVideo() override { calls << QStringLiteral("startVideo"); }
    void setVideoView(QWidget* videoView, QWidget* controlsView) override
    {
        this->videoView = videoView;
        this->controlsView = controlsView;
        calls << QStringLiteral("setVideoView");
    }

    QStringList calls;
    QWidget* videoView = nullptr;
    QWidget* controlsView = nullptr;

private:
    int _state = kStateIdle;
    bool _active = false;
    QString _buddy;
};
