/*
 * Captures and plays 16 kHz mono audio through PulseAudio. Two threads share the work: libpulse's
 * loop thread delivers device lists, state changes and suspensions to the static callbacks, and
 * the I/O thread moves samples between the streams and the transport in Tick. Calls that need the
 * server take the loop's lock, send a request and wait until a callback signals them. Init must
 * come first, as ready_ gates device and stream calls; Start opens a stream and makes the I/O
 * thread if there is none. Volume and mute events come from comparing a fresh device list with the
 * values last seen.
 */
#include "voip/engine/audio_device/AudioDevicePulse.h"

#include "voip/engine/audio_device/AudioDeviceModule.h"
#include "voip/engine/system_wrappers/EventWrapper.h"
#include "voip/engine/system_wrappers/ThreadWrapper.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace webrtc {

namespace {

constexpr uint32_t kPulseRate = 16000;
constexpr size_t kFrameSamples = kPulseRate / 100;
constexpr size_t kFrameBytes = kFrameSamples * sizeof(int16_t);
// A frame is 160 samples or 320 bytes, so this bounds the playout work of one tick to 80 ms of
// audio, and a large free buffer does not hold up capture for long.
constexpr int kMaxFramesPerTick = 8;

struct PulseDevice {
    std::string name;  // the server's name: the unique id
    std::string description;
    float volume = 0;  // of the normal level
    bool mute = false;
};

// The level and mute last seen on the current device, against which Commit looks for changes.
// Empty values mean that nothing was seen yet, so the first reading raises no event.
struct Known {
    std::optional<float> volume;
    std::optional<bool> mute;
};

class AudioDevicePulse final : public AudioDeviceModule {
public:
    explicit AudioDevicePulse(const char* server) : server_(server ? server : "") {}
    // The streams go first, because closing them needs the loop. Without a loop the two stops
    // return at once, as their flags are set only by a successful Start. The loop is stopped with
    // its lock not held, which libpulse demands, and clearing the callbacks keeps the disconnect
    // from calling into this object.
    ~AudioDevicePulse() override
    {
        StopRecording();
        StopPlayout();
        if (!loop_)
            return;
        ready_ = false;
        pa_threaded_mainloop_stop(loop_);
        if (context_) {
            pa_context_set_state_callback(context_, nullptr, nullptr);
            pa_context_set_subscribe_callback(context_, nullptr, nullptr);
            pa_context_disconnect(context_);
            pa_context_unref(context_);
        }
        pa_threaded_mainloop_free(loop_);
    }

    // Returns 0 without a server too, leaving ready_ false, so that the device lists come back
    // empty and Start fails. Once loop_ is made, a further Init does nothing.
    int32_t Init() override
    {
        if (loop_)
            return 0;
        loop_ = pa_threaded_mainloop_new();
        if (!loop_)
            return 0;
        context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "voice engine");
        pa_context_set_state_callback(context_, &AudioDevicePulse::OnContextState, this);
        if (pa_context_connect(context_, server_.empty() ? nullptr : server_.c_str(), PA_CONTEXT_NOAUTOSPAWN,
                               nullptr) < 0 ||
            pa_threaded_mainloop_start(loop_) < 0) {
            pa_context_unref(context_);
            context_ = nullptr;
            return 0;  // no server: no devices
        }
        pa_threaded_mainloop_lock(loop_);
        // The state is read before waiting, so a connection that came up before the lock was taken
        // is not missed. The wait releases the lock, OnContextState signals, and the loop ends on
        // ready as well as on failed or terminated.
        while (true) {
            const pa_context_state_t state = pa_context_get_state(context_);
            if (state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state))
                break;
            pa_threaded_mainloop_wait(loop_);
        }
        ready_ = pa_context_get_state(context_) == PA_CONTEXT_READY;
        if (ready_) {
            pa_context_set_subscribe_callback(context_, &AudioDevicePulse::OnSubscription, this);
            Wait(pa_context_subscribe(
                context_, pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE |
                                                 PA_SUBSCRIPTION_MASK_SERVER),
                &AudioDevicePulse::OnSuccess, this));
            RefreshLocked(true);
        }
        pa_threaded_mainloop_unlock(loop_);
        return 0;
    }

    void RegisterAudioCallback(AudioTransport* transport) override
    {
        std::lock_guard lock(mutex_);
        transport_ = transport;
    }
    void RegisterEventObserver(AudioDeviceObserver* observer) override { observer_ = observer; }

    int16_t RecordingDevices() override { return int16_t(Devices(true).size()); }
    int16_t PlayoutDevices() override { return int16_t(Devices(false).size()); }
    int32_t RecordingDeviceName(uint16_t index, char name[kAdmMaxDeviceNameSize],
                                char guid[kAdmMaxGuidSize]) override
    {
        return DeviceName(true, index, name, guid);
    }
    int32_t PlayoutDeviceName(uint16_t index, char name[kAdmMaxDeviceNameSize],
                              char guid[kAdmMaxGuidSize]) override
    {
        return DeviceName(false, index, name, guid);
    }
    int32_t SetRecordingDevice(uint16_t index) override { return Select(true, index); }
    int32_t SetPlayoutDevice(uint16_t index) override { return Select(false, index); }

    int32_t StartRecording() override { return Start(true); }
    int32_t StopRecording() override { return Stop(true); }
    int32_t StartPlayout() override { return Start(false); }
    int32_t StopPlayout() override { return Stop(false); }
    bool Recording() const override { return recording_; }
    bool Playing() const override { return playing_; }

    int32_t SetSpeakerVolume(uint32_t volume) override { return SetVolume(false, volume); }
    int32_t SetMicrophoneVolume(uint32_t volume) override { return SetVolume(true, volume); }
    int32_t SpeakerVolume(uint32_t& volume) override { return GetVolume(false, volume); }
    int32_t MicrophoneVolume(uint32_t& volume) override { return GetVolume(true, volume); }
    int32_t SetSpeakerMute(bool mute) override { return SetMute(false, mute); }
    int32_t SetMicrophoneMute(bool mute) override { return SetMute(true, mute); }
    int32_t SpeakerMute(bool& mute) override { return GetMute(false, mute); }
    int32_t MicrophoneMute(bool& mute) override { return GetMute(true, mute); }

    int PlayoutDelayMs() const override { return LatencyMs(playStream_); }
    int RecordingDelayMs() const override { return LatencyMs(recordStream_); }

private:
    // What a stream holds between the server's device and this side.
    int LatencyMs(pa_stream* const& stream) const
    {
        if (!ready_)
            return 0;
        // The stream comes in by reference so that the pointer is read after this lock is taken; a
        // copy made earlier could name a stream that Stop has since released. Microseconds become
        // whole milliseconds, 25400 giving 25. No stream, no timing yet or a negative latency give
        // 0.
        pa_threaded_mainloop_lock(loop_);
        pa_usec_t latency = 0;
        int negative = 0;
        if (!stream || pa_stream_get_latency(stream, &latency, &negative) != 0 || negative)
            latency = 0;
        pa_threaded_mainloop_unlock(loop_);
        return int(latency / 1000);
    }

    // --- the main loop's callbacks (its lock held) ---
    static void OnContextState(pa_context* context, void* self)
    {
        auto* d = static_cast<AudioDevicePulse*>(self);
        const pa_context_state_t state = pa_context_get_state(context);
        // Only a connection that had been up reports lost data; a failed first connect is seen by
        // Init through the signal below.
        if (d->ready_ && !PA_CONTEXT_IS_GOOD(state)) {
            d->ready_ = false;
            d->NoData(true);
        }
        pa_threaded_mainloop_signal(d->loop_, 0);
    }
    static void OnSuccess(pa_context*, int, void* self)
    {
        pa_threaded_mainloop_signal(static_cast<AudioDevicePulse*>(self)->loop_, 0);
    }
    // Runs on the loop's thread, where waiting for an answer would block the thread that delivers
    // it. Hence the refresh without wait, whose results arrive in Commit.
    static void OnSubscription(pa_context*, pa_subscription_event_type_t, uint32_t, void* self)
    {
        static_cast<AudioDevicePulse*>(self)->RefreshLocked(false);
    }
    static void OnSinkInfo(pa_context*, const pa_sink_info* info, int eol, void* self)
    {
        auto* d = static_cast<AudioDevicePulse*>(self);
        // There is one call per sink and then one with eol set, where info is null. A negative
        // eol, an error, also commits, so the list then holds what had arrived.
        if (eol) {
            d->Commit(false);
            return;
        }
        // The average over the channels is divided as a float: 32768 over PA_VOLUME_NORM, 65536,
        // gives 0.5. A device boosted above the normal level gives more than 1.
        d->Add(false, {info->name ? info->name : "", info->description ? info->description : "",
                                   float(pa_cvolume_avg(&info->volume)) / PA_VOLUME_NORM, info->mute != 0});
    }
    static void OnSourceInfo(pa_context*, const pa_source_info* info, int eol, void* self)
    {
        auto* d = static_cast<AudioDevicePulse*>(self);
        if (eol) {
            d->Commit(true);
            return;
        }
        if (info->monitor_of_sink != PA_INVALID_INDEX)
            return;  // monitors are not microphones
        d->Add(true, {info->name ? info->name : "", info->description ? info->description : "",
                                   float(pa_cvolume_avg(&info->volume)) / PA_VOLUME_NORM, info->mute != 0});
    }
    static void OnServerInfo(pa_context*, const pa_server_info* info, void* self)
    {
        auto* d = static_cast<AudioDevicePulse*>(self);
        // mutex_ is taken here inside the loop's lock. That is the order throughout, so code
        // holding mutex_ must not ask for the loop's lock.
        std::lock_guard lock(d->mutex_);
        d->defaultName_[true] = info && info->default_source_name ? info->default_source_name : "";
        d->defaultName_[false] = info && info->default_sink_name ? info->default_sink_name : "";
        pa_threaded_mainloop_signal(d->loop_, 0);
    }
    static void OnStreamState(pa_stream* stream, void* self)
    {
        auto* d = static_cast<AudioDevicePulse*>(self);
        if (pa_stream_get_state(stream) == PA_STREAM_FAILED) {
            const bool playout = stream == d->playStream_;
            if (AudioDeviceObserver* observer = d->observer_.load())
                observer->OnAudioDeviceError(playout);
            d->NoData(true);
        }
        pa_threaded_mainloop_signal(d->loop_, 0);
    }
    static void OnStreamSuspended(pa_stream* stream, void* self)
    {
        static_cast<AudioDevicePulse*>(self)->NoData(pa_stream_is_suspended(stream) == 1);
    }

    // Two refreshes may overlap; a device is listed once.
    void Add(bool recording, PulseDevice device)
    {
        // building_ is guarded by the loop's lock, not by mutex_: the callbacks and RefreshLocked
        // run with it held. The name is the key, as two devices can share a description.
        std::vector<PulseDevice>& list = building_[recording];
        if (std::none_of(list.begin(), list.end(), [&](const PulseDevice& d) { return d.name == device.name; }))
            list.push_back(std::move(device));
    }

    // Raises 4 once when data stops and 5 once when it comes back.
    void NoData(bool gone)
    {
        // The flag is shared by the context and both streams, so a stream failure followed by the
        // loss of the server raises one event.
        if (noData_.exchange(gone) == gone)
            return;
        if (AudioDeviceObserver* observer = observer_.load())
            observer->OnAudioDeviceEvent(gone ? kNoData : kDataAgain, 0);
    }

    // Takes over the caller's reference to the operation and needs the loop's lock, which the wait
    // gives up while callbacks run. The state is checked in a loop because other callbacks use the
    // same signal. A null operation, a request that could not be made, is passed over.
    void Wait(pa_operation* operation)
    {
        if (!operation)
            return;
        while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING)
            pa_threaded_mainloop_wait(loop_);
        pa_operation_unref(operation);
    }

    // Asks for both lists and the defaults; `wait` blocks until they are in.
    void RefreshLocked(bool wait)
    {
        building_[0].clear();
        building_[1].clear();
        // The three requests are made before the first wait. The server's defaults come first, as
        // Commit uses them to find the current device. Dropping a reference without waiting does
        // not cancel the request, so its callbacks still come.
        pa_operation* ops[3] = {pa_context_get_server_info(context_, &AudioDevicePulse::OnServerInfo, this),
                                pa_context_get_sink_info_list(context_, &AudioDevicePulse::OnSinkInfo, this),
                                pa_context_get_source_info_list(context_, &AudioDevicePulse::OnSourceInfo, this)};
        for (pa_operation* op : ops)
            if (wait)
                Wait(op);
            else if (op)
                pa_operation_unref(op);
    }

    // Publishes a finished list and compares the current device with known_. Events are gathered
    // under mutex_ and sent after it is released, though the loop's lock is still held. A level
    // seen as 0.5 and now 0.8 sends 0.8. With nothing selected, a new default device whose level
    // differs counts as a change as well.
    void Commit(bool recording)
    {
        std::vector<std::pair<AudioDeviceEventKind, float>> events;
        {
            std::lock_guard lock(mutex_);
            devices_[recording] = std::move(building_[recording]);
            building_[recording].clear();
            const PulseDevice* current = CurrentLocked(recording);
            Known& known = known_[recording];
            if (current) {
                if (known.volume && *known.volume != current->volume)
                    events.emplace_back(recording ? kRecordingVolumeChanged : kPlayoutVolumeChanged,
                                        current->volume);
                if (known.mute && *known.mute != current->mute)
                    events.emplace_back(recording ? kRecordingMuteChanged : kPlayoutMuteChanged,
                                        current->mute ? 1.0f : 0.0f);
                known.volume = current->volume;
                known.mute = current->mute;
            }
        }
        if (AudioDeviceObserver* observer = observer_.load())
            for (const auto& [kind, value] : events)
                observer->OnAudioDeviceEvent(kind, value);
        pa_threaded_mainloop_signal(loop_, 0);
    }

    // The selected device, else the server's default, else the first.
    const PulseDevice* CurrentLocked(bool recording) const
    {
        // The result points into devices_, so it holds only while the caller keeps mutex_; the
        // next Commit replaces the list.
        const std::vector<PulseDevice>& list = devices_[recording];
        const std::string& wanted = selected_[recording].empty() ? defaultName_[recording] : selected_[recording];
        for (const PulseDevice& device : list)
            if (device.name == wanted)
                return &device;
        return list.empty() ? nullptr : &list.front();
    }

    // Asks the server anew while connected, so an index counts in the list of that moment. mutex_
    // is taken after the wait, because OnServerInfo and Commit need it on the loop's thread before
    // the wait can end.
    std::vector<PulseDevice> Devices(bool recording)
    {
        if (!ready_)
            return {};
        pa_threaded_mainloop_lock(loop_);
        RefreshLocked(true);
        pa_threaded_mainloop_unlock(loop_);
        std::lock_guard lock(mutex_);
        return devices_[recording];
    }

    int32_t DeviceName(bool recording, uint16_t index, char* name, char* guid)
    {
        const std::vector<PulseDevice> list = Devices(recording);
        if (index >= list.size() || !name || !guid)
            return -1;
        CopyDeviceField(list[index].description.c_str(), name, kAdmMaxDeviceNameSize);
        CopyDeviceField(list[index].name.c_str(), guid, kAdmMaxGuidSize);
        return 0;
    }

    int32_t Select(bool recording, uint16_t index)
    {
        const std::vector<PulseDevice> list = Devices(recording);
        if (index >= list.size())
            return -1;
        {
            std::lock_guard lock(mutex_);
            // The choice is kept by name, since indexes shift when devices come and go. known_ is
            // emptied so that the new device's level is not taken for a change of the old one's.
            selected_[recording] = list[index].name;
            known_[recording] = {};
        }
        pa_threaded_mainloop_lock(loop_);
        pa_stream* stream = recording ? recordStream_ : playStream_;
        if (stream)  // a running stream follows the choice
            Wait(recording ? pa_context_move_source_output_by_name(context_, pa_stream_get_index(stream),
                                                                   list[index].name.c_str(),
                                                                   &AudioDevicePulse::OnSuccess, this)
                           : pa_context_move_sink_input_by_name(context_, pa_stream_get_index(stream),
                                                                list[index].name.c_str(),
                                                                &AudioDevicePulse::OnSuccess, this));
        RefreshLocked(true);
        pa_threaded_mainloop_unlock(loop_);
        return 0;
    }

    std::string CurrentName(bool recording)
    {
        std::lock_guard lock(mutex_);
        const PulseDevice* device = CurrentLocked(recording);
        return device ? device->name : std::string();
    }

    int32_t SetVolume(bool recording, uint32_t volume)
    {
        if (volume > 255)
            return -1;
        // cv is captured by reference, which works because Apply runs the operation before it
        // returns. A volume of 128 becomes 128 * 65536 / 255 = 32896, which GetVolume turns back
        // into 128.
        pa_cvolume cv;
        // One channel given: the server sets every channel of the device.
        pa_cvolume_set(&cv, 1, pa_volume_t(uint64_t(volume) * PA_VOLUME_NORM / 255));
        return Apply(recording, [&](const char* name) {
            return recording ? pa_context_set_source_volume_by_name(context_, name, &cv, &OnSuccess, this)
                             : pa_context_set_sink_volume_by_name(context_, name, &cv, &OnSuccess, this);
        });
    }

    int32_t SetMute(bool recording, bool mute)
    {
        return Apply(recording, [&](const char* name) {
            return recording ? pa_context_set_source_mute_by_name(context_, name, mute, &OnSuccess, this)
                             : pa_context_set_sink_mute_by_name(context_, name, mute, &OnSuccess, this);
        });
    }

    // Runs one operation on the current device and reads the lists again.
    template <class Operation>
    int32_t Apply(bool recording, Operation operation)
    {
        if (!ready_)
            return -1;
        const std::string name = CurrentName(recording);
        if (name.empty())
            return -1;
        pa_threaded_mainloop_lock(loop_);
        Wait(operation(name.c_str()));
        // The refresh lets Commit see the new value, so a change made here raises the same event
        // as one made by another program.
        RefreshLocked(true);
        pa_threaded_mainloop_unlock(loop_);
        return 0;
    }

    // The current device as just read from the server.
    std::optional<PulseDevice> Current(bool recording)
    {
        if (Devices(recording).empty())
            return std::nullopt;
        std::lock_guard lock(mutex_);
        const PulseDevice* device = CurrentLocked(recording);
        return device ? std::optional<PulseDevice>(*device) : std::nullopt;
    }

    int32_t GetVolume(bool recording, uint32_t& volume)
    {
        const std::optional<PulseDevice> device = Current(recording);
        if (!device)
            return -1;
        // Levels above normal are cut to 1, and adding 0.5 rounds instead of truncating: 0.5 * 255
        // + 0.5 is 128, where 127 would come out without it.
        volume = uint32_t(std::clamp(device->volume, 0.0f, 1.0f) * 255 + 0.5f);
        return 0;
    }

    int32_t GetMute(bool recording, bool& mute)
    {
        const std::optional<PulseDevice> device = Current(recording);
        if (!device)
            return -1;
        mute = device->mute;
        return 0;
    }

    // --- streams ---
    int32_t Start(bool recording)
    {
        if ((recording ? recording_ : playing_).load())
            return 0;
        if (!ready_)
            return -1;
        const std::string device = CurrentName(recording);
        pa_sample_spec sampleFormat{PA_SAMPLE_S16LE, kPulseRate, 1};
        pa_threaded_mainloop_lock(loop_);
        pa_stream* stream = pa_stream_new(context_, recording ? "capture" : "playout", &sampleFormat, nullptr);
        if (!stream) {
            pa_threaded_mainloop_unlock(loop_);
            return -1;
        }
        pa_stream_set_state_callback(stream, &AudioDevicePulse::OnStreamState, this);
        pa_stream_set_suspended_callback(stream, &AudioDevicePulse::OnStreamSuspended, this);
        // Playback uses tlength, prebuf and minreq while capture uses fragsize, so one structure
        // serves both. A value of -1 leaves the choice to the server. tlength is 4 * 320 = 1280
        // bytes.
        pa_buffer_attr attr;
        attr.maxlength = uint32_t(-1);
        attr.tlength = uint32_t(4 * kFrameBytes);  // 40 ms ahead of the speaker
        attr.prebuf = uint32_t(-1);
        attr.minreq = uint32_t(kFrameBytes);
        attr.fragsize = uint32_t(kFrameBytes);  // 10 ms capture fragments
        // The two timing flags keep the latency figures current, which LatencyMs relies on; the
        // first one lets the server tune the device to the buffer sizes asked for.
        const auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING |
                                             PA_STREAM_AUTO_TIMING_UPDATE);
        const char* name = device.empty() ? nullptr : device.c_str();
        const int connected = recording ? pa_stream_connect_record(stream, name, &attr, flags)
                                        : pa_stream_connect_playback(stream, name, &attr, flags, nullptr, nullptr);
        pa_stream_state_t state = pa_stream_get_state(stream);
        // Waiting gives up the loop's lock, so OnStreamState can run and signal. A stream that
        // fails leaves the loop as well and is dropped below.
        while (connected == 0 && (state = pa_stream_get_state(stream)) == PA_STREAM_CREATING)
            pa_threaded_mainloop_wait(loop_);
        if (connected != 0 || state != PA_STREAM_READY) {
            // The callbacks go first, since disconnecting changes the state and would call back.
            pa_stream_set_state_callback(stream, nullptr, nullptr);
            pa_stream_set_suspended_callback(stream, nullptr, nullptr);
            pa_stream_disconnect(stream);
            pa_stream_unref(stream);
            pa_threaded_mainloop_unlock(loop_);
            return -1;
        }
        (recording ? recordStream_ : playStream_) = stream;
        pa_threaded_mainloop_unlock(loop_);
        (recording ? recording_ : playing_) = true;
        // Comes after the stream and the flag are set, since Tick skips a direction that lacks
        // either.
        EnsureThread();
        return 0;
    }

    int32_t Stop(bool recording)
    {
        // The exchange lets one of several callers do the closing. It also makes a Stop without a
        // Start return before loop_ is used, which may be null then.
        if (!(recording ? recording_ : playing_).exchange(false))
            return 0;
        // The thread ends before the loop's lock is taken, because Tick needs that lock to finish
        // its round. While the other direction runs the thread stays, and Tick sees this one's
        // cleared flag.
        if (!recording_ && !playing_ && thread_) {
            thread_->Stop();
            thread_.reset();
            timer_->StopTimer();
        }
        pa_threaded_mainloop_lock(loop_);
        pa_stream*& stream = recording ? recordStream_ : playStream_;
        if (stream) {
            pa_stream_set_state_callback(stream, nullptr, nullptr);
            pa_stream_set_suspended_callback(stream, nullptr, nullptr);
            pa_stream_disconnect(stream);
            pa_stream_unref(stream);
            stream = nullptr;
        }
        pa_threaded_mainloop_unlock(loop_);
        if (recording)
            captured_.clear();
        return 0;
    }

    void EnsureThread()
    {
        std::lock_guard lock(threadMutex_);
        if (thread_)
            return;
        timer_->StartTimer(true, 10);
        thread_ = ThreadWrapper::CreateThread(&AudioDevicePulse::Run, this, kRealtimePriority, "PulseAudioIO");
        unsigned id = 0;
        thread_->Start(id);
    }

    static bool Run(void* self) { return static_cast<AudioDevicePulse*>(self)->Tick(); }

    // Every 10 ms: fetch what was captured, top up the playout buffer. The
    // transport is called with neither the main loop's lock nor ours held.
    bool Tick()
    {
        if (timer_->Wait(100) != kEventSignaled)
            return true;
        AudioTransport* transport;
        {
            std::lock_guard lock(mutex_);
            transport = transport_;
        }
        size_t writable = 0;
        pa_threaded_mainloop_lock(loop_);
        if (recording_ && recordStream_ && pa_stream_get_state(recordStream_) == PA_STREAM_READY) {
            const void* data = nullptr;
            size_t bytes = 0;
            // A peeked fragment must be dropped before the next can be read. Null data with a size
            // is a hole and is dropped too; an empty buffer has size 0 and ends the loop. The
            // limit of 64 bounds the time spent under the loop's lock.
            for (int i = 0; i < 64 && pa_stream_readable_size(recordStream_) > 0 &&
                            pa_stream_peek(recordStream_, &data, &bytes) == 0 && bytes > 0;
                 ++i) {
                const size_t at = captured_.size();
                captured_.resize(at + bytes / sizeof(int16_t), 0);  // a hole stays silent
                if (data)
                    std::memcpy(captured_.data() + at, data, bytes / sizeof(int16_t) * sizeof(int16_t));
                pa_stream_drop(recordStream_);
            }
        }
        if (playing_ && playStream_ && pa_stream_get_state(playStream_) == PA_STREAM_READY)
            writable = pa_stream_writable_size(playStream_);
        pa_threaded_mainloop_unlock(loop_);

        if (captured_.size() > 50 * kFrameSamples)  // a stalled consumer loses the oldest
            captured_.erase(captured_.begin(), captured_.end() - long(50 * kFrameSamples));
        // Fragments need not match frames, so what is left over waits for the next tick: 400
        // samples give two calls and leave 80.
        size_t used = 0;
        for (; captured_.size() - used >= kFrameSamples; used += kFrameSamples)
            if (transport)
                transport->RecordedDataIsAvailable(captured_.data() + used, kFrameSamples, 1, kPulseRate);
        captured_.erase(captured_.begin(), captured_.begin() + long(used));

        // 1000 writable bytes take three frames, 960 bytes, and the other 40 wait until a whole
        // frame fits. The frame starts as zeros, so without a transport silence is written and the
        // stream does not run dry.
        for (int i = 0; i < kMaxFramesPerTick && writable >= kFrameBytes; ++i, writable -= kFrameBytes) {
            int16_t frame[kFrameSamples] = {};
            uint32_t got = 0;
            if (transport)
                transport->NeedMorePlayData(kFrameSamples, 1, kPulseRate, frame, got);
            pa_threaded_mainloop_lock(loop_);
            // Checked again, because the lock was released during the transport call and Stop may
            // have dropped the stream.
            if (playStream_)
                pa_stream_write(playStream_, frame, kFrameBytes, nullptr, 0, PA_SEEK_RELATIVE);
            pa_threaded_mainloop_unlock(loop_);
        }
        return true;
    }

    const std::string server_;
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    std::atomic<bool> ready_{false};
    std::atomic<bool> noData_{false};
    std::atomic<AudioDeviceObserver*> observer_{nullptr};

    mutable std::mutex mutex_;  // lists, names, transport
    AudioTransport* transport_ = nullptr;
    std::vector<PulseDevice> devices_[2];   // [recording]
    std::vector<PulseDevice> building_[2];  // filled by the main loop
    std::string defaultName_[2];
    std::string selected_[2];
    Known known_[2];

    pa_stream* playStream_ = nullptr;    // under the main loop's lock
    pa_stream* recordStream_ = nullptr;
    std::atomic<bool> recording_{false}, playing_{false};
    std::vector<int16_t> captured_;      // the I/O thread's
    std::mutex threadMutex_;
    std::unique_ptr<EventWrapper> timer_ = EventWrapper::Create();
    std::unique_ptr<ThreadWrapper> thread_;
};

}  // namespace

// Connects to nothing yet, which is left to Init; a null server means libpulse's default one.
std::unique_ptr<AudioDeviceModule> CreateAudioDevicePulse(const char* server)
{
    return std::make_unique<AudioDevicePulse>(server);
}

}  // namespace webrtc
