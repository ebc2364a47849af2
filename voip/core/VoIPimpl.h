#pragma once
// The voip object: a worker thread "voip_worker" on which both engine
// wrappers are made and destroyed, the device pass-through, the cached
// device state, the call sessions and the forwarding of device events.
#include "voip/core/DeviceObservers.h"
#include "voip/core/VoIP.h"
#include "voip/base/Thread.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace talk_base {
class Clock;
}

namespace voip {

class VoEWrap;
class ViEWrap;
class VoIPimpl;

// How the voip object makes and destroys its call sessions; installed by the
// session layer, which sits above this one. Without it CreateSession gives null.
struct SessionFactory {
    VoIP_Call* (*create)(VoIPimpl& voip, const std::string& name) = nullptr;
    void (*destroy)(VoIP_Call* session) = nullptr;
};
void SetSessionFactory(SessionFactory factory);

class VoIPimpl final : public VoIP, public IVoEDeviceObserver, public IViEDeviceObserver,
                       public talk_base::MessageHandler {
public:
    static constexpr uint32_t kDeviceStateCacheMs = 30000;
    static constexpr uint32_t kMsgInit = 1;

    struct Options {
        // The clock of the device-state cache.
        talk_base::Clock* clock = nullptr;
        // The debug parameters file; empty: the default one.
        std::string paramsPath;
        // Makes the wrappers; tests put recording engines in.
        std::unique_ptr<VoEWrap> (*makeVoice)() = nullptr;
        std::unique_ptr<ViEWrap> (*makeVideo)() = nullptr;
    };

    // Null when the params file is unreadable, the worker cannot start or an
    // engine does not come up. One voip object is made at a time.
    static std::unique_ptr<VoIPimpl> Create(void* platformContext, const Options& options);
    // Makes and drops one voip object on a thread of its own, once a process,
    // so that what the first one sets up for the whole process (the engines'
    // libraries and tables, the device lists, the camera framework's
    // providers) is in place before a call waits for it. A voip object asked
    // for meanwhile waits for it and, made as the application makes them
    // (no context, default options) while the params file is unchanged, is
    // the warm-up's own; one made before it leaves it nothing to do. Returns
    // at once.
    static void WarmUp();
    // The process stops: a warm-up that has not yet begun its voip object
    // makes none. Returns at once.
    static void StopWarmUp();
    // Returns once the warm-up is over (at once without one).
    static void FinishWarmUp();
    ~VoIPimpl() override;

    talk_base::Thread* Worker() const { return worker_.get(); }
    // The clock of the worker's timers.
    talk_base::Clock& Clock() const { return clock_; }
    VoEWrap* Voice() const { return voice_.get(); }
    ViEWrap* Video() const { return video_.get(); }

    // VoIP
    unsigned GetDevicesState() override;
    VoIP_Call* CreateSession(const char* name) override;
    void DestroySession(VoIP_Call* session) override;
    int RegisterObserver(IVoIP_Observer* observer) override;
    int GetAudioDeviceCount(int kind, int& count) override;
    int GetAudioDeviceName(int kind, int index, char* name, unsigned nameSize, char* uniqueId,
                           unsigned idSize) override;
    int SetAudioDevice(int kind, const char* uniqueId) override;
    int SetVolume(int kind, unsigned volume) override;
    int GetVolume(int kind, unsigned& volume) override;
    int SetMute(int kind, bool mute) override;
    int GetMute(int kind, bool& mute) override;
    int GetSpeechLevel(int kind, unsigned& level) override;
    int SetLoudspeaker(bool on) override;
    int GetLoudspeaker(bool& on) override;
    int GetVideoDeviceCount(int& count) override;
    int GetVideoDeviceName(int index, char* name, unsigned nameSize, char* uniqueId, unsigned idSize) override;
    int SetVideoDevice(const char* uniqueId) override;
    int ShowVideoDeviceSettings(const char* uniqueId, const char* title, void* parentWindow, int x,
                                int y) override;
    int ReservedOperation1() override { return -3; }
    void ReservedOperation2() override {}
    bool ReservedOperation3() override { return false; }

    // Device events of both wrappers.
    void OnEngineEvent(int code, int argument) override;
    void OnVolumeChanged(int kind, float value) override;
    void OnMuteChanged(int kind, bool muted) override;
    void OnDeviceError(int kind, int code) override;
    void OnAudioDeviceEvent(int kind, bool on) override;
    void OnCaptureEvent(int event, int argument) override;
    void OnCaptureStateChanged(bool first, bool second) override;

    void OnMessage(talk_base::Message* message) override;

private:
    explicit VoIPimpl(const Options& options);
    // Create without the maker's lock, which the caller holds.
    static std::unique_ptr<VoIPimpl> CreateLocked(void* platformContext, const Options& options);
    int Init(void* platformContext);

    const Options options_;
    talk_base::Clock& clock_;
    std::unique_ptr<talk_base::Thread> worker_;
    std::unique_ptr<VoEWrap> voice_;
    std::unique_ptr<ViEWrap> video_;

    std::recursive_mutex engineLock_;
    // Read on engine threads without the lock.
    std::atomic<IVoIP_Observer*> observer_{nullptr};

    std::recursive_mutex sessionLock_;
    std::vector<VoIP_Call*> sessions_;

    std::mutex stateLock_;
    unsigned cachedState_ = 0;
    uint32_t cacheTime_ = 0;
};

}  // namespace voip
