/*
 * Makes the voip object and passes its calls on to a voice and a video engine. Create takes the
 * maker lock, loads the params file and has a worker thread build both engines; the destructor
 * takes them down on that same worker. A warm-up thread may make one object ahead of time, and it
 * reaches a caller only if that caller was already waiting for the lock. Engine events go to the
 * registered observer, and sessions are made by the installed factory, without which CreateSession
 * gives null.
 */
#include "voip/core/VoIPimpl.h"

#include "voip/base/Clock.h"
#include "voip/base/DiagnosticLog.h"
#include "voip/base/Profiling.h"
#include "voip/core/Installed.h"
#include "voip/core/ViEWrap.h"
#include "voip/core/VoEWrap.h"
#include "voip/transport/VoIPParams.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

namespace voip {

namespace {

Installed<SessionFactory>& sessionFactory()
{
    static Installed<SessionFactory> factory;
    return factory;
}

// Truncated to the buffer, always terminated; a null or empty buffer is skipped.
void CopyOut(const std::string& text, char* out, unsigned size)
{
    if (!out || size == 0)
        return;
    // One byte is kept for the terminator: "Microphone" in a buffer of 5 becomes "Micr". The cut
    // is by bytes, not characters.
    const size_t length = std::min<size_t>(text.size(), size - 1);
    std::memcpy(out, text.data(), length);
    out[length] = '\0';
}

// Carries a pointer to a local of Init, which waits in Send and so outlives the message.
struct InitResult final : talk_base::MessageData {
    int* result = nullptr;
};

// Held while a voip object is made, and by the warm-up until its object is
// gone again: the process-wide set-up of the engines runs for one maker at a time.
std::mutex& makerLock()
{
    static std::mutex lock;
    return lock;
}

// A voip object was made: a warm-up that comes later has nothing left to do.
std::atomic<bool> madeOne{false};

// The process stops: a warm-up that has not begun its voip object leaves it.
std::atomic<bool> warmUpStopped{false};

// Makers of the application's kind (no context, the default options) waiting
// for the lock: a warm-up that ends meanwhile hands its object to the first.
std::atomic<int> plainMakersWaiting{0};

// The params file as the warm-up's object read it: it is handed over only
// while the file is still the same.
struct ParamsStamp {
    bool exists = false;
    off_t size = 0;
    timespec modified{};
    bool operator==(const ParamsStamp& o) const
    {
        return exists == o.exists && size == o.size && modified.tv_sec == o.modified.tv_sec &&
               modified.tv_nsec == o.modified.tv_nsec;
    }
};

ParamsStamp StampOfParams()
{
    ParamsStamp stamp;
    struct stat info {};
    // A missing file leaves the stamp at its defaults, so two stamps of a missing file are equal.
    if (stat(GetVoIPParamsDefaultPath().c_str(), &info) == 0) {
        stamp.exists = true;
        stamp.size = info.st_size;
        stamp.modified = info.st_mtim;
    }
    return stamp;
}

struct HandedOver {
    std::unique_ptr<VoIPimpl> voip;
    ParamsStamp params;
};

// Under the maker lock.
HandedOver& handedOver()
{
    static HandedOver object;
    return object;
}

// The warm-up makes its object with a null context and default options, so only a maker asking for
// exactly that may be given it.
bool IsPlain(void* platformContext, const VoIPimpl::Options& options)
{
    return !platformContext && !options.clock && options.paramsPath.empty() && !options.makeVoice &&
           !options.makeVideo;
}

struct WarmUpThread {
    std::thread thread;
    std::mutex lock;
    void Join()
    {
        // Lets several threads join: the first waits for the warm-up, the others wait here and
        // then find nothing to join. It also guards the assignment of the thread in WarmUp.
        const std::lock_guard guard(lock);
        if (thread.joinable())
            thread.join();
    }
    // A process that ends during the warm-up waits for it: a half-made
    // engine must not outlive the objects it uses.
    ~WarmUpThread() { Join(); }
};

WarmUpThread& warmUpThread()
{
    static WarmUpThread warmUp;
    return warmUp;
}

}  // namespace

void SetSessionFactory(SessionFactory factory) { sessionFactory().Set(factory); }

// Ownership passes to the caller, who ends the object with delete.
VoIP* VoIP::Create(void* platformContext) { return VoIPimpl::Create(platformContext, {}).release(); }

VoIPimpl::VoIPimpl(const Options& options)
    : options_(options), clock_(options.clock ? *options.clock : talk_base::Clock::System())
{
}

std::unique_ptr<VoIPimpl> VoIPimpl::Create(void* platformContext, const Options& options)
{
    const bool plain = IsPlain(platformContext, options);
    // Raised before blocking on the lock, since the warm-up reads the count while it holds that
    // lock.
    if (plain)
        ++plainMakersWaiting;
    const std::lock_guard maker(makerLock());
    if (plain)
        --plainMakersWaiting;
    HandedOver& warm = handedOver();
    // The move leaves the holder empty, so the object is handed out once.
    if (plain && warm.voip && warm.params == StampOfParams())
        return std::move(warm.voip);
    // An object that does not suit this maker, or whose params file has changed since, is dropped
    // before a new one is made.
    warm.voip.reset();
    std::unique_ptr<VoIPimpl> voip = CreateLocked(platformContext, options);
    // Set on success only: after a failed attempt a warm-up still has its work to do.
    if (voip)
        madeOne = true;
    return voip;
}

// Starts the warm-up thread at the first call and returns without waiting for it. The thread
// competes for the maker lock like any other maker, so a Create that gets there first makes its
// own object and leaves the warm-up nothing to do.
void VoIPimpl::WarmUp()
{
    static std::once_flag once;
    std::call_once(once, [] {
        WarmUpThread& warmUp = warmUpThread();
        const std::lock_guard guard(warmUp.lock);
        warmUp.thread = std::thread([] {
            const std::lock_guard maker(makerLock());
            // Looked at only once the lock is held, as another maker may have finished during the
            // wait.
            if (madeOne || warmUpStopped)
                return;
            // Taken before the file is read: a change during the making then gives a different
            // stamp later, and the object is not handed over.
            const ParamsStamp params = StampOfParams();
            std::unique_ptr<VoIPimpl> voip = CreateLocked(nullptr, {});
            // A call placed meanwhile takes this one rather than make its own.
            if (voip && plainMakersWaiting > 0) {
                madeOne = true;
                handedOver() = {std::move(voip), params};
            }
        });
    });
}

// Read once, before the warm-up begins its object; one already being made is finished.
void VoIPimpl::StopWarmUp() { warmUpStopped = true; }

// Only waits. Without StopWarmUp before it, a warm-up that has not begun its object still makes it
// first.
void VoIPimpl::FinishWarmUp() { warmUpThread().Join(); }

// Makes an object from scratch; the caller holds the maker lock. On a failure the unique_ptr runs
// the destructor, which takes down whatever Init had built.
std::unique_ptr<VoIPimpl> VoIPimpl::CreateLocked(void* platformContext, const Options& options)
{
    // Each object made here puts the trace level back to 0.
    InitTrace(0);
    // Nothing reaches the debug output, and the standard-error echo stays off
    // for the rest of the run.
    talk_base::DiagnosticLog::SetTimePrefix(true);
    talk_base::DiagnosticLog::SetThreadPrefix(true);
    talk_base::DiagnosticLog::SetDebugSeverity(7);
    talk_base::DiagnosticLog::SetHeaderSeverity(7);
    talk_base::DiagnosticLog::SetStdErrEcho(false);
    ProfInit();
    std::unique_ptr<VoIPimpl> voip(new VoIPimpl(options));
    const std::string params = options.paramsPath.empty() ? GetVoIPParamsDefaultPath() : options.paramsPath;
    // Comes before Init, so an unreadable file costs neither a thread nor an engine.
    if (!LoadVoIPParams(params.c_str())) {
        VoIPNSLog("VoIP params file cannot be read, no call can be made: %s\n", params.c_str());
        return nullptr;
    }
    if (voip->Init(platformContext) != 0)
        return nullptr;
    return voip;
}

// Starts the worker and builds the engines there by a message, waiting for the outcome. Later
// teardown uses the same thread, so each engine wrapper is made and destroyed on the worker.
int VoIPimpl::Init(void* /*platformContext*/)
{
    // The platform-context hooks of both engines do nothing on this platform.
    worker_ = std::make_unique<talk_base::Thread>(clock_);
    worker_->SetName("voip_worker");
    worker_->Start();
    if (!worker_->IsRunning())
        return -1;
    int result = 0;
    auto data = std::make_unique<InitResult>();
    data->result = &result;
    worker_->Send(this, kMsgInit, std::move(data));
    return result;
}

// Builds voice first, then video. If voice fails, video is not tried and neither is kept. If video
// fails, voice_ is kept for the moment, but Create drops the whole object because of the result.
void VoIPimpl::OnMessage(talk_base::Message* message)
{
    if (message->message_id != kMsgInit)
        return;
    int& result = *static_cast<InitResult*>(message->data.get())->result;
    auto voice = options_.makeVoice ? options_.makeVoice() : std::make_unique<VoEWrap>();
    result = voice->Init();
    if (result != 0)
        return;
    auto video = options_.makeVideo ? options_.makeVideo() : std::make_unique<ViEWrap>();
    result = video->Init();
    // Guards against RegisterObserver, which looks at both engines under the same lock.
    std::lock_guard lock(engineLock_);
    voice_ = std::move(voice);
    if (result == 0)
        video_ = std::move(video);
}

VoIPimpl::~VoIPimpl()
{
    if (worker_) {
        // Drops messages still queued for this object, so that none is handled once its engines
        // are gone.
        worker_->Clear(this);
        // Both wrappers go on the worker, and before this object does.
        talk_base::Invoke(*worker_, [this] {
            video_.reset();
            voice_.reset();
        });
        worker_->Stop();
        worker_.reset();
    }
    video_.reset();
    voice_.reset();
}

// Asks both engines what they have and keeps the answer for kDeviceStateCacheMs. The lock is held
// throughout, so callers arriving together share one query. With both engines up and a device of
// each kind the result is 0xF07. A count that fails is taken as no device.
unsigned VoIPimpl::GetDevicesState()
{
    std::lock_guard lock(stateLock_);
    const uint32_t now = uint32_t(clock_.NowMs());
    // Zero means nothing is cached yet. The unsigned difference survives the wrap of the 32-bit
    // clock: from 0xFFFFFF00 to 0x100 is 512 ms.
    if (cacheTime_ != 0 && uint32_t(now - cacheTime_) < kDeviceStateCacheMs)
        return cachedState_;
    unsigned state = 0;
    if (voice_) {
        state |= kVoiceEngineUp;
        int count = 0;
        if (voice_->GetDeviceCount(kRecordingDevice, count) == 0 && count > 0)
            state |= kHasRecordingDevice;
        count = 0;
        if (voice_->GetDeviceCount(kPlayoutDevice, count) == 0 && count > 0)
            state |= kHasPlayoutDevice;
    }
    if (video_) {
        int count = 0;
        state |= kVideoEngineUp;
        if (video_->GetCaptureDeviceCount(count) == 0 && count >= 1)
            state |= kHasCaptureDevice;
    }
    cachedState_ = state;
    cacheTime_ = now;
    return state;
}

VoIP_Call* VoIPimpl::CreateSession(const char* name)
{
    const SessionFactory factory = sessionFactory().Get();
    if (!factory.create)
        return nullptr;
    // Called outside sessionLock_, which covers the list alone. A null name arrives as an empty
    // string.
    VoIP_Call* session = factory.create(*this, name ? name : "");
    if (!session)
        return nullptr;
    std::lock_guard lock(sessionLock_);
    sessions_.push_back(session);
    return session;
}

void VoIPimpl::DestroySession(VoIP_Call* session)
{
    if (!session)
        return;
    {
        // Taken off the list before it is destroyed, so the list holds no dead session. One that
        // is not listed is still passed to the factory.
        std::lock_guard lock(sessionLock_);
        const auto it = std::find(sessions_.begin(), sessions_.end(), session);
        if (it != sessions_.end())
            sessions_.erase(it);
    }
    const SessionFactory factory = sessionFactory().Get();
    if (factory.destroy)
        factory.destroy(session);
}

int VoIPimpl::RegisterObserver(IVoIP_Observer* observer)
{
    std::lock_guard lock(engineLock_);
    // Stored before the engines are told to report here, so that their first event already finds
    // it. A null observer detaches both engines.
    observer_.store(observer);
    if (voice_)
        voice_->SetDeviceObserver(observer ? this : nullptr);
    if (video_)
        video_->SetDeviceObserver(observer ? this : nullptr);
    return 0;
}

int VoIPimpl::GetAudioDeviceCount(int kind, int& count)
{
    // Zeroed first, so that the caller reads 0 and not an old value when there is no voice engine.
    count = 0;
    if (!voice_)
        return -3;
    return voice_->GetDeviceCount(kind, count);
}

int VoIPimpl::GetAudioDeviceName(int kind, int index, char* name, unsigned nameSize, char* uniqueId,
                                 unsigned idSize)
{
    if (!voice_)
        return -3;
    std::string deviceName, deviceId;
    const int result = voice_->GetDeviceName(kind, index, deviceName, deviceId);
    // On a failure the caller's buffers are left as they were.
    if (result == 0) {
        CopyOut(deviceName, name, nameSize);
        CopyOut(deviceId, uniqueId, idSize);
    }
    return result;
}

int VoIPimpl::SetAudioDevice(int kind, const char* uniqueId)
{
    if (!voice_)
        return -3;
    // A null id counts as the empty one and so selects the system default.
    return voice_->SetDevice(kind, uniqueId ? uniqueId : "");
}

// These pass straight through to the voice engine; without it they give -3 and leave the output
// arguments untouched.
int VoIPimpl::SetVolume(int kind, unsigned volume) { return voice_ ? voice_->SetVolume(kind, volume) : -3; }
int VoIPimpl::GetVolume(int kind, unsigned& volume) { return voice_ ? voice_->GetVolume(kind, volume) : -3; }
int VoIPimpl::SetMute(int kind, bool mute) { return voice_ ? voice_->SetMute(kind, mute) : -3; }
int VoIPimpl::GetMute(int kind, bool& mute) { return voice_ ? voice_->GetMute(kind, mute) : -3; }
int VoIPimpl::GetSpeechLevel(int kind, unsigned& level) { return voice_ ? voice_->GetSpeechLevel(kind, level) : -3; }
int VoIPimpl::SetLoudspeaker(bool on) { return voice_ ? voice_->SetLoudspeaker(on) : -3; }
int VoIPimpl::GetLoudspeaker(bool& on) { return voice_ ? voice_->GetLoudspeaker(on) : -3; }

int VoIPimpl::GetVideoDeviceCount(int& count)
{
    count = 0;
    return video_ ? video_->GetCaptureDeviceCount(count) : -3;
}

int VoIPimpl::GetVideoDeviceName(int index, char* name, unsigned nameSize, char* uniqueId, unsigned idSize)
{
    if (!video_)
        return -3;
    std::string deviceName, deviceId;
    const int result = video_->GetCaptureDeviceName(index, deviceName, deviceId);
    if (result == 0) {
        CopyOut(deviceName, name, nameSize);
        CopyOut(deviceId, uniqueId, idSize);
    }
    return result;
}

int VoIPimpl::SetVideoDevice(const char* uniqueId)
{
    return video_ ? video_->SetCaptureDevice(uniqueId ? uniqueId : "") : -3;
}

int VoIPimpl::ShowVideoDeviceSettings(const char* uniqueId, const char* title, void* parentWindow, int x, int y)
{
    // Unlike in SetVideoDevice, a null id or title is passed on as it is.
    return video_ ? video_->ShowVideoDeviceSettings(uniqueId, title, parentWindow, x, y) : -3;
}

void VoIPimpl::OnEngineEvent(int code, int argument)
{
    // Loaded once into a local, so that the check and the call use the same pointer even if
    // RegisterObserver replaces it in between on another thread. The other forwarders below do the
    // same.
    if (IVoIP_Observer* observer = observer_.load())
        observer->OnEngineEvent(code, argument);
}

void VoIPimpl::OnVolumeChanged(int kind, float value)
{
    if (IVoIP_Observer* observer = observer_.load())
        observer->OnVolumeChanged(kind, value);
}

void VoIPimpl::OnMuteChanged(int kind, bool muted)
{
    if (IVoIP_Observer* observer = observer_.load())
        observer->OnMuteChanged(kind, muted);
}

void VoIPimpl::OnDeviceError(int kind, int code)
{
    if (IVoIP_Observer* observer = observer_.load())
        observer->OnDeviceError(kind, code);
}

void VoIPimpl::OnAudioDeviceEvent(int kind, bool on)
{
    if (IVoIP_Observer* observer = observer_.load())
        observer->OnAudioDeviceEvent(kind, on);
}

void VoIPimpl::OnCaptureEvent(int event, int argument)
{
    if (IVoIP_Observer* observer = observer_.load())
        observer->OnCaptureEvent(event, argument);
}

void VoIPimpl::OnCaptureStateChanged(bool first, bool second)
{
    if (IVoIP_Observer* observer = observer_.load())
        observer->OnCaptureStateChanged(first, second);
}

}  // namespace voip
