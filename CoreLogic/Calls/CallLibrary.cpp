/*
 * Puts one lock around a controller that is made on first need and destroyed with its call, while
 * voip objects are built and late ones deleted on a separate queue. A request runs the factory
 * there and passes the result to the caller's callback; adopt() then gives it to the controller,
 * and startCallObject() or releaseHeld() brings the call to the video. release() undoes all this
 * and lets the engine be asked for again. The engine request has its own lock, which is not held
 * together with the main one.
 */
#include "CoreLogic/Calls/CallLibrary.h"

#include "CoreLogic/Calls/CallVideo.h"
#include "CoreLogic/DataModel/Logger.h"

#include "Platform/SerialQueue.h"

#include "voip/core/VoIP.h"
#include "voip/signalling/VoIPCall.h"

#include <QByteArray>

#include <cstdio>
#include <future>

CallLibrary::CallLibrary(const char* peer, CallEvents& events, VOIPCallController::VoipFactory factory,
                         CallVideo& video)
    : _peer(peer),
      _events(events),
      _factory(std::move(factory)),
      _video(video),
      _engineQueue(std::make_unique<Platform::SerialQueue>(QStringLiteral("zorq.voip.engine")))
{
}

CallLibrary::~CallLibrary()
{
    // Shut down before the controller goes; tasks still waiting in the queue are dropped, not run.
    _engineQueue->shutdown(Platform::SerialQueue::PendingTasks::Discard);
    const std::lock_guard lock(_lock);
    // The video was handed the controller's call object, so it must forget it before the
    // controller is destroyed.
    _video.forgetCall();
    _controller.reset();
}

VOIPCallController& CallLibrary::controller()
{
    // Callers hold _lock, so two threads cannot both find the pointer empty and make a controller
    // each.
    if (!_controller)
        _controller = std::make_unique<VOIPCallController>(_peer, _events, _factory);
    return *_controller;
}

void CallLibrary::describe(CallObjectFacts& facts)
{
    const std::lock_guard lock(_lock);
    VOIPCallController& library = controller();
    // Calling this makes a controller if there is none; one with neither an engine nor a failure
    // reads as Making.
    facts.engine = library.hasVOIP()      ? CallEngine::Made
                   : library.failedVOIP() ? CallEngine::Failed
                                          : CallEngine::Making;
    facts.callObject = library.call() != nullptr;
    facts.heldObject = library.held();
}

void CallLibrary::requestEngine(uint64_t call, const std::function<bool(voip::VoIP*)>& deliver)
{
    // The window's controls take the lock meanwhile.
    VOIPCallController::VoipFactory factory;
    {
        const std::lock_guard lock(_lock);
        // The factory is copied out so that the queued task can run it without the lock, however
        // long it takes.
        factory = controller().factory();
    }
    {
        const std::lock_guard asked(_askedLock);
        // One request per call number: a second for call 7 returns here, while one for call 8 goes
        // on. release() clears the number, so call 7 may ask again after it.
        if (_engineAskedFor == call)
            return;
        _engineAskedFor = call;
    }
    std::printf("\n\t***\nVoIP Version: %s\n\t***\n", voip::GetVersionString());
    WriteToLog(QStringLiteral("VoIP: Creating VoIP..."));
    _engineQueue->async([factory, deliver] {
        // Ownership passes to the receiver only if deliver returns true; otherwise the object is
        // deleted here, on the engine's queue. A null result is delivered too, so the receiver
        // learns of the failure, and deleting null does nothing.
        voip::VoIP* voip = factory();
        if (!deliver(voip))
            delete voip;
    });
}

void CallLibrary::letGo(voip::VoIP* voip)
{
    WriteToLog(QStringLiteral("VoIP: a voip object that came after its call ended is let go"));
    if (voip)
        _engineQueue->async([voip] { delete voip; });
}

bool CallLibrary::adopt(voip::VoIP* voip, bool loudSpeaker)
{
    const std::lock_guard lock(_lock);
    const bool made = controller().adoptVOIP(voip);
    // The speaker setting is applied only once an engine was adopted.
    if (made && loudSpeaker)
        controller().setLoudSpeaker(true);
    return made;
}

void CallLibrary::setLoudSpeaker(bool on)
{
    const std::lock_guard lock(_lock);
    controller().setLoudSpeaker(on);
}

void CallLibrary::startCallObject(const QString& buddy, bool initiator, const Qeb::UdpMedia& invitation, bool held)
{
    const std::lock_guard lock(_lock);
    controller().startCallObject(buddy, initiator, invitation, held);
    // A held call object is neither flagged as started nor shown to the video; releaseHeld() does
    // both when the call is answered.
    if (held)
        return;
    _callObjectStarted = _controller->call() != nullptr;
    _video.callStarted(_controller->call());
}

bool CallLibrary::releaseHeld()
{
    const std::lock_guard lock(_lock);
    // Looks at the pointer itself, since controller() would make a controller just to answer no.
    // The read-only queries below do the same.
    if (!_controller || !_controller->held())
        return false;
    _controller->releaseHeld();
    _callObjectStarted = true;
    _video.callStarted(_controller->call());
    return true;
}

void CallLibrary::release()
{
    {
        // This scope ends before _askedLock is taken, so the two locks are never nested and no
        // lock order can deadlock.
        const std::lock_guard lock(_lock);
        _callObjectStarted = false;
        _video.forgetCall();
        _controller.reset();
    }
    // A call object started again (a crossing) has a voip object made anew.
    const std::lock_guard asked(_askedLock);
    _engineAskedFor.reset();
}

bool CallLibrary::isActive() const
{
    const std::lock_guard lock(_lock);
    return _controller && _controller->call() && !_controller->held();
}

void CallLibrary::passPeerText(const QByteArray& json)
{
    const std::lock_guard lock(_lock);
    controller().onJsonReceived(json);
}

std::optional<double> CallLibrary::incomingMediaAge() const
{
    const std::lock_guard lock(_lock);
    return _controller ? _controller->incomingMediaAge() : std::nullopt;
}

// ---- controls ----

void CallLibrary::mute()
{
    const std::lock_guard lock(_lock);
    controller().mute();
}

bool CallLibrary::isMute() const
{
    const std::lock_guard lock(_lock);
    // Without a controller the call reads as muted.
    return _controller ? _controller->isMute() : true;
}

void CallLibrary::speak()
{
    const std::lock_guard lock(_lock);
    controller().speak();
}

bool CallLibrary::isSpeak() const
{
    const std::lock_guard lock(_lock);
    return _controller && _controller->isSpeak();
}

unsigned CallLibrary::getVolume()
{
    // Under the lock, so a teardown or a second caller never sees two voip objects made.
    const std::lock_guard lock(_lock);
    return controller().getVolume();
}

void CallLibrary::setVolume(unsigned volume)
{
    const std::lock_guard lock(_lock);
    controller().setVolume(volume);
}

void CallLibrary::volume()
{
    const std::lock_guard lock(_lock);
    controller().volume();
}

int CallLibrary::registerLocalRender(voip::IVoIP_VideoRender* render)
{
    const std::lock_guard lock(_lock);
    voip::VoIP_Call* call = _controller ? _controller->call() : nullptr;
    // Without a call object the answer is -1 and the renderer is not registered, so the caller has
    // to register it again once there is one.
    return call ? call->RegisterLocalPreviewRender(_peer, render) : -1;
}

int CallLibrary::registerRemoteRender(voip::IVoIP_VideoRender* render)
{
    const std::lock_guard lock(_lock);
    voip::VoIP_Call* call = _controller ? _controller->call() : nullptr;
    return call ? call->RegisterRemoteRender(_peer, render) : -1;
}

bool CallLibrary::drain()
{
    std::promise<void> drained;
    std::future<void> done = drained.get_future();
    // The task refers to a promise on this stack, so the function must not return before the task
    // has run. When the queue refuses the task there is nothing to wait for.
    if (!_engineQueue->async([&drained] { drained.set_value(); }))
        return false;
    done.wait();
    return true;
}
