#pragma once
// The library side of the one call: the call controller (the voip object and
// the call object) under one lock, which the window's controls take too, and
// the voip object made on a queue of its own, so that nothing on the call's
// queue (an ending above all) waits for it: a first start scans the media
// framework's plugins, a loaded machine is slow. A controller goes with its
// call objects and is made anew on next use. The call's video is told of each
// call object under the lock.
#include "CoreLogic/Calls/CallRules.h"
#include "CoreLogic/Calls/VOIPCallController.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class CallVideo;
class QByteArray;

namespace Platform {
class SerialQueue;
}
namespace voip {
class IVoIP_VideoRender;
}

class CallLibrary final {
public:
    // `peer` names the call's one peer to the library; `events` hears the
    // library; `factory` makes a voip object (by default the library's).
    CallLibrary(const char* peer, CallEvents& events, VOIPCallController::VoipFactory factory, CallVideo& video);
    // A voip object still in the making is let go once it comes.
    ~CallLibrary();
    CallLibrary(const CallLibrary&) = delete;
    CallLibrary& operator=(const CallLibrary&) = delete;

    // The voip object and the call object, as the rules ask of them.
    void describe(CallObjectFacts& facts);
    // Has the voip object of call number `call` made, unless it was asked
    // for. `deliver` takes it (null: none could be made) from the engine's
    // queue and answers false when nobody can take it, which lets it go.
    void requestEngine(uint64_t call, const std::function<bool(voip::VoIP*)>& deliver);
    // One that came after its call ended, let go off the call's queue.
    void letGo(voip::VoIP* voip);
    // Takes the voip object; false when none could be made.
    bool adopt(voip::VoIP* voip, bool loudSpeaker);
    void setLoudSpeaker(bool on);
    // The call object starts, or starts held while the call rings here.
    void startCallObject(const QString& buddy, bool initiator, const Qeb::UdpMedia& invitation, bool held);
    // A held call object goes on as the answered call's; false without one.
    bool releaseHeld();
    // The controller and its objects go; the next call object has a voip object made anew.
    void release();
    // The call object started and is not yet released, for a reader that cannot wait for the lock.
    bool callObjectStarted() const { return _callObjectStarted; }
    // A held call object is not yet the call's.
    bool isActive() const;
    void passPeerText(const QByteArray& json);
    std::optional<double> incomingMediaAge() const;

    // ---- the window's controls ----
    void mute();
    bool isMute() const;
    void speak();
    bool isSpeak() const;
    unsigned getVolume();
    void setVolume(unsigned volume);
    void volume();
    int registerLocalRender(voip::IVoIP_VideoRender* render);
    int registerRemoteRender(voip::IVoIP_VideoRender* render);

    // For tests: returns once the engine's queue ran what it held; false once it is shut down.
    bool drain();

private:
    VOIPCallController& controller();  // under the lock

    const char* _peer;
    CallEvents& _events;
    VOIPCallController::VoipFactory _factory;
    CallVideo& _video;
    mutable std::recursive_mutex _lock;
    std::unique_ptr<VOIPCallController> _controller;
    std::atomic<bool> _callObjectStarted{false};
    std::mutex _askedLock;
    std::optional<uint64_t> _engineAskedFor;
    std::unique_ptr<Platform::SerialQueue> _engineQueue;
};
