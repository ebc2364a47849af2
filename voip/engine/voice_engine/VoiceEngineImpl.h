#pragma once
// The voice engine's inside, shared by its sub-interfaces: the audio device,
// the channels, the transmit mixer (microphone to every sending channel) and
// the output mixer (every playing channel to the speaker), the RTCP timing
// on a processing thread and the thread that hands device events to the
// engine observer.
#include "voip/engine/audio_device/AudioDeviceModule.h"
#include "voip/engine/system_wrappers/ProcessThread.h"
#include "voip/engine/system_wrappers/ThreadAnnotations.h"
#include "voip/engine/voice_engine/VoiceEngine.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace voip {
class AudioProcessor;
}

namespace webrtc {

class Resampler;
class ThreadWrapper;
class VoiceChannel;
class WavWriter;
struct AudioFrame;

// Peak level of 10 ms frames as 0-9, held over about a second.
class LevelMeter {
public:
    void Update(const int16_t* samples, size_t count);
    unsigned Level() const { return level_.load(); }

private:
    int16_t peak_ = 0;
    int frames_ = 0;
    std::atomic<unsigned> level_{0};
};

class ChannelState {
public:
    ChannelState(int id, uint32_t seed);
    ~ChannelState();
    const int id;
    const std::unique_ptr<VoiceChannel> channel;
    std::atomic<bool> receiving{false}, playing{false}, sending{false}, rtcp{false};
    std::atomic<int64_t> nextRtcpMs{0};
    LevelMeter outputLevel;

    // The application's hooks on the channel. A processor is changed only
    // while the engine holds both mixers' locks, so none runs once it is
    // taken away.
    struct Hooks {
        VoERTCPObserver* rtcpObserver = nullptr;
        VoETelephoneEventObserver* eventObserver = nullptr;
        VoEMediaProcess* playProcess = nullptr;
        VoEMediaProcess* recordProcess = nullptr;
    };
    Hooks GetHooks() const EXCLUDES(hooksMutex_);
    void EditHooks(const std::function<void(Hooks&)>& edit) EXCLUDES(hooksMutex_);

private:
    mutable Mutex hooksMutex_;
    Hooks hooks_ GUARDED_BY(hooksMutex_);
};

// What the sub-interfaces set before or between calls.
struct VoiceSettings {
    int layer = 0;
    bool loudspeaker = false;
    bool ecOn = false, agcOn = false, nsOn = false;
    EcModes ecMode = kEcDefault;
    AgcModes agcMode = kAgcAdaptiveAnalog;
    NsModes nsMode = kNsModerateSuppression;
};

class VoiceEngineImpl;

// One reference count per sub-interface.
template <class Interface>
class SubInterface : public Interface {
public:
    explicit SubInterface(VoiceEngineImpl& engine) : e_(engine) {}
    ~SubInterface() override = default;
    int Release() override;
    void AddRef();
    int References() const;

protected:
    VoiceEngineImpl& e_;

private:
    mutable Mutex countMutex_;
    int count_ GUARDED_BY(countMutex_) = 0;
};

class VoiceEngineImpl final : public VoiceEngine, public AudioTransport, public AudioDeviceObserver, public Module {
public:
    VoiceEngineImpl();
    ~VoiceEngineImpl() override;

    bool Referenced() const;

    // Records an error for LastError; returns -1 for `return SetError(...)`.
    int SetError(int code);
    int LastError() const { return lastError_.load(); }
    // The channel, or null with error 8002 (8026 before Init).
    std::shared_ptr<ChannelState> Channel(int id) EXCLUDES(mutex_);
    bool Initialized() const EXCLUDES(mutex_);
    // The device, or null with error 8026.
    AudioDeviceModule* Device() EXCLUDES(mutex_);

    int Init(AudioDeviceModule* external) EXCLUDES(mutex_);
    int Terminate() EXCLUDES(mutex_, eventMutex_, outputMutex_);
    int CreateChannel() EXCLUDES(mutex_);
    int DeleteChannel(int id) EXCLUDES(mutex_, outputMutex_);
    int SetPlaying(int id, bool on);
    int SetSending(int id, bool on);
    int SetReceiving(int id, bool on);
    void SetObserver(VoiceEngineObserver* observer) EXCLUDES(eventMutex_);
    int StartDebugRecording(const char* path) EXCLUDES(transmitMutex_);
    int StopDebugRecording() EXCLUDES(transmitMutex_);
    int PlayDtmfTone(int event, int lengthMs, int attenuationDb) EXCLUDES(outputMutex_);
    int ConnectFrameSink(int type, AudioFrameSink* sink) EXCLUDES(outputMutex_, transmitMutex_);
    int SetProcess(int channel, ProcessingTypes type, VoEMediaProcess* process)
        EXCLUDES(outputMutex_, transmitMutex_);
    unsigned InputLevel() const { return inputLevel_.Level(); }
    // Hands the processing settings below to the audio processing.
    int ApplyProcessing() EXCLUDES(mutex_);
    int StartProcessingRecording(const char* path);
    int StopProcessingRecording();
    unsigned OutputLevel() const { return outputLevel_.Level(); }

    VoiceSettings Settings() const EXCLUDES(mutex_);
    // Changes the settings in one step.
    void EditSettings(const std::function<void(VoiceSettings&)>& edit) EXCLUDES(mutex_);

    // The sub-interfaces, made by MakeSubInterfaces.
    std::unique_ptr<SubInterface<VoEBase>> base_;
    std::unique_ptr<SubInterface<VoEHardware>> hardware_;
    std::unique_ptr<SubInterface<VoEVolumeControl>> volume_;
    std::unique_ptr<SubInterface<VoEAudioProcessing>> processing_;
    std::unique_ptr<SubInterface<VoENetwork>> network_;
    std::unique_ptr<SubInterface<VoECodec>> codec_;
    std::unique_ptr<SubInterface<VoERTP_RTCP>> rtpRtcp_;
    std::unique_ptr<SubInterface<VoEDtmf>> dtmf_;
    std::unique_ptr<SubInterface<VoEExternalMedia>> externalMedia_;
    std::unique_ptr<SubInterface<VoEVideoSync>> videoSync_;
    std::unique_ptr<SubInterface<VoEFrameSource>> frameSource_;

    // AudioTransport
    int32_t RecordedDataIsAvailable(const int16_t* samples, uint32_t samplesPerChannel, uint8_t channels,
                                    uint32_t sampleRate) override;
    int32_t NeedMorePlayData(uint32_t samplesPerChannel, uint8_t channels, uint32_t sampleRate, int16_t* out,
                             uint32_t& samplesOut) override;
    // AudioDeviceObserver
    void OnAudioDeviceEvent(AudioDeviceEventKind kind, float value) override;
    void OnAudioDeviceError(bool playout) override;
    // Module: the channels' RTCP reports and the device latency they count.
    int64_t TimeUntilNextProcess() override;
    int32_t Process() override;

private:
    struct Event {
        int code;
        float value;
    };
    struct Tone;
    static bool RunEvents(void* self);
    bool DispatchEvents() EXCLUDES(eventMutex_);
    void Raise(int code, float value) EXCLUDES(eventMutex_);
    std::vector<std::shared_ptr<ChannelState>> Snapshot() EXCLUDES(mutex_);
    void UpdateDevice(bool playout);
    void AddTone(int16_t* mix, size_t samples) REQUIRES(outputMutex_);
    // 10 ms of the microphone at 16 kHz, processed when the processing runs.
    std::vector<int16_t> ProcessCapture(const int16_t* samples, uint32_t count, uint8_t channels, int rate)
        REQUIRES(transmitMutex_);
    // 10 ms of the playing channels mixed at 16 kHz.
    void MixOutput(const std::vector<std::shared_ptr<ChannelState>>& states, int16_t* wide) REQUIRES(outputMutex_);
    void AnalyzeReverse(const int16_t* frame);
    void ApplyMicrophoneLevel(AudioDeviceModule* device);

    std::atomic<int> lastError_{0};
    // The engine's lock: its settings, its state and its channels.
    mutable Mutex mutex_;
    VoiceSettings settings_ GUARDED_BY(mutex_);
    bool initialized_ GUARDED_BY(mutex_) = false;
    std::unique_ptr<AudioDeviceModule> ownDevice_ GUARDED_BY(mutex_);
    AudioDeviceModule* device_ GUARDED_BY(mutex_) = nullptr;
    std::map<int, std::shared_ptr<ChannelState>> channels_ GUARDED_BY(mutex_);
    int nextChannel_ GUARDED_BY(mutex_) = 0;
    const uint32_t seed_;
    Mutex deviceControl_;  // one start or stop of the device at a time
    // Made by Init and ended by Terminate, on the caller's thread.
    std::unique_ptr<ProcessThread> processThread_;

    // Device events to the observer, on their own thread with no lock held.
    Mutex eventMutex_;
    std::condition_variable_any eventReady_;
    std::deque<Event> events_ GUARDED_BY(eventMutex_);
    VoiceEngineObserver* observer_ GUARDED_BY(eventMutex_) = nullptr;
    std::unique_ptr<ThreadWrapper> eventThread_;

    // Echo cancelling and the rest run at 16 kHz between the device and the
    // channels' rate; null when the processing library fails to start.
    std::unique_ptr<voip::AudioProcessor> apm_;
    std::atomic<int> deviceDelayMs_{0};
    std::atomic<int64_t> nextDeviceCheckMs_{0};
    // The microphone volume the processing was told (-1 not read yet) and
    // the one its gain wants; the process thread applies the change.
    std::atomic<int> micLevel_{-1};
    std::atomic<int> wantedMicLevel_{-1};
    std::atomic<bool> analogGain_{false};  // the gain drives the microphone volume

    // Transmit mixer state (the recording thread), its sink and processor.
    // Channels take the 16 kHz audio, each codec resampling to its own rate;
    // sinks, processors and the debug recording see it at 8 kHz.
    Mutex transmitMutex_;
    std::unique_ptr<Resampler> toProcessing_ GUARDED_BY(transmitMutex_);
    std::unique_ptr<Resampler> fromProcessing_ GUARDED_BY(transmitMutex_);
    int toProcessingRate_ GUARDED_BY(transmitMutex_) = 0;
    std::unique_ptr<WavWriter> debugRecording_ GUARDED_BY(transmitMutex_);
    AudioFrameSink* transmitSink_ GUARDED_BY(transmitMutex_) = nullptr;
    VoEMediaProcess* recordMixedProcess_ GUARDED_BY(transmitMutex_) = nullptr;
    uint32_t transmitTimestamp_ GUARDED_BY(transmitMutex_) = 0;
    LevelMeter inputLevel_;  // updated by the recording thread alone

    // Output mixer state (the playout thread), its sink and processor.
    Mutex outputMutex_;
    // The mix runs at 16 kHz; its sink and processor see it at 8 kHz.
    std::unique_ptr<Resampler> toDevice_ GUARDED_BY(outputMutex_);
    int toDeviceRate_ GUARDED_BY(outputMutex_) = 0;
    std::unique_ptr<Resampler> outputDown_ GUARDED_BY(outputMutex_);
    std::unique_ptr<Resampler> outputUp_ GUARDED_BY(outputMutex_);
    AudioFrameSink* outputSink_ GUARDED_BY(outputMutex_) = nullptr;
    VoEMediaProcess* playMixedProcess_ GUARDED_BY(outputMutex_) = nullptr;
    uint32_t outputTimestamp_ GUARDED_BY(outputMutex_) = 0;
    LevelMeter outputLevel_;  // updated by the playout thread alone
    std::unique_ptr<Tone> tone_ GUARDED_BY(outputMutex_);
    // Per channel with a playout processor: its 8 kHz audio back to the
    // mix's 16 kHz.
    std::map<int, std::unique_ptr<Resampler>> playUp_ GUARDED_BY(outputMutex_);
};

template <class Interface>
int SubInterface<Interface>::Release()
{
    MutexLock lock(countMutex_);
    if (--count_ < 0) {
        count_ = 0;
        e_.SetError(kVeInterfaceReleasedTooOften);
        return -1;
    }
    return count_;
}

template <class Interface>
void SubInterface<Interface>::AddRef()
{
    MutexLock lock(countMutex_);
    ++count_;
}

template <class Interface>
int SubInterface<Interface>::References() const
{
    MutexLock lock(countMutex_);
    return count_;
}

void MakeSubInterfaces(VoiceEngineImpl& engine);
// Wall-clock milliseconds, as RTCP timestamps and arrival times use them.
int64_t WallClockMs();

}  // namespace webrtc
