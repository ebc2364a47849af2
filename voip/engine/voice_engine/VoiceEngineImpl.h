#pragma once
// The voice engine's inside, shared by its sub-interfaces: the audio device,
// the channels, the transmit mixer (microphone to every sending channel) and
// the output mixer (every playing channel to the speaker), the RTCP timing
// on a processing thread and the thread that hands device events to the
// engine observer.
#include "voip/engine/audio_device/AudioDeviceModule.h"
#include "voip/engine/system_wrappers/ProcessThread.h"
#include "voip/engine/voice_engine/VoiceEngine.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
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

struct ChannelState {
    ChannelState(int id, uint32_t seed);
    ~ChannelState();
    const int id;
    std::unique_ptr<VoiceChannel> channel;
    std::atomic<bool> receiving{false}, playing{false}, sending{false}, rtcp{false};
    std::atomic<int64_t> nextRtcpMs{0};
    LevelMeter outputLevel;
    // Guarded by the engine's lock.
    VoERTCPObserver* rtcpObserver = nullptr;
    VoETelephoneEventObserver* eventObserver = nullptr;
    VoEMediaProcess* playProcess = nullptr;
    VoEMediaProcess* recordProcess = nullptr;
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
    int count_ = 0;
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
    std::shared_ptr<ChannelState> Channel(int id);
    bool Initialized() const;
    // The device, or null with error 8026.
    AudioDeviceModule* Device();

    int Init(AudioDeviceModule* external);
    int Terminate();
    int CreateChannel();
    int DeleteChannel(int id);
    int SetPlaying(int id, bool on);
    int SetSending(int id, bool on);
    int SetReceiving(int id, bool on);
    void SetObserver(VoiceEngineObserver* observer);
    int StartDebugRecording(const char* path);
    int StopDebugRecording();
    int PlayDtmfTone(int event, int lengthMs, int attenuationDb);
    int ConnectFrameSink(int type, AudioFrameSink* sink);
    int SetProcess(int channel, ProcessingTypes type, VoEMediaProcess* process);
    unsigned InputLevel() const { return inputLevel_.Level(); }
    // Hands the processing settings below to the audio processing.
    int ApplyProcessing();
    int StartProcessingRecording(const char* path);
    int StopProcessingRecording();
    unsigned OutputLevel() const { return outputLevel_.Level(); }

    // Settings the sub-interfaces keep here, under `mutex_`.
    mutable std::mutex mutex_;
    int layer_ = 0;
    bool loudspeaker_ = false;
    bool ecOn_ = false, agcOn_ = false, nsOn_ = false;
    EcModes ecMode_ = kEcDefault;
    AgcModes agcMode_ = kAgcAdaptiveAnalog;
    NsModes nsMode_ = kNsModerateSuppression;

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
    mutable std::mutex refMutex_;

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
    bool DispatchEvents();
    void Raise(int code, float value);
    std::vector<std::shared_ptr<ChannelState>> Snapshot();
    void UpdateDevice(bool playout);
    void AddTone(int16_t* mix, size_t samples);
    std::vector<int16_t> ProcessCapture(const int16_t* samples, uint32_t count, uint8_t channels, int rate);
    void AnalyzeReverse(const int16_t* frame);
    void ApplyMicrophoneLevel(AudioDeviceModule* device);

    std::atomic<int> lastError_{0};
    bool initialized_ = false;
    std::mutex deviceControl_;  // one start or stop of the device at a time
    std::unique_ptr<AudioDeviceModule> ownDevice_;
    AudioDeviceModule* device_ = nullptr;
    std::map<int, std::shared_ptr<ChannelState>> channels_;
    int nextChannel_ = 0;
    uint32_t seed_;
    std::unique_ptr<ProcessThread> processThread_;

    // Device events to the observer, on their own thread with no lock held.
    std::mutex eventMutex_;
    std::condition_variable eventReady_;
    std::deque<Event> events_;
    VoiceEngineObserver* observer_ = nullptr;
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
    std::mutex transmitMutex_;
    std::unique_ptr<Resampler> fromDevice_;
    int fromDeviceRate_ = 0;
    std::unique_ptr<Resampler> toProcessing_, fromProcessing_;
    int toProcessingRate_ = 0;
    std::unique_ptr<WavWriter> debugRecording_;
    AudioFrameSink* transmitSink_ = nullptr;
    VoEMediaProcess* recordMixedProcess_ = nullptr;
    uint32_t transmitTimestamp_ = 0;
    LevelMeter inputLevel_;

    // Output mixer state (the playout thread), its sink and processor.
    std::mutex outputMutex_;
    std::unique_ptr<Resampler> toDevice_;
    int toDeviceRate_ = 0;
    std::unique_ptr<Resampler> reverseToProcessing_;
    AudioFrameSink* outputSink_ = nullptr;
    VoEMediaProcess* playMixedProcess_ = nullptr;
    uint32_t outputTimestamp_ = 0;
    LevelMeter outputLevel_;
    std::unique_ptr<Tone> tone_;

};

template <class Interface>
int SubInterface<Interface>::Release()
{
    std::lock_guard lock(e_.refMutex_);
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
    std::lock_guard lock(e_.refMutex_);
    ++count_;
}

template <class Interface>
int SubInterface<Interface>::References() const
{
    std::lock_guard lock(e_.refMutex_);
    return count_;
}

void MakeSubInterfaces(VoiceEngineImpl& engine);
// Wall-clock milliseconds, as RTCP timestamps and arrival times use them.
int64_t WallClockMs();

}  // namespace webrtc
