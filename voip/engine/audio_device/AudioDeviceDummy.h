#pragma once
// The file-backed audio device: a WAV file as the microphone (mixed to mono,
// silence once it ends or fails) and a WAV file as the speaker (16-bit mono),
// both paced every 10 ms on one thread against absolute deadlines.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace webrtc {

class EventWrapper;
class ThreadWrapper;
class WavReader;
class WavWriter;

class AudioTransport {
public:
    virtual ~AudioTransport() = default;
    virtual int32_t RecordedDataIsAvailable(const int16_t* samples, uint32_t samplesPerChannel, uint8_t channels,
                                            uint32_t sampleRate) = 0;
    // Fills `out` with up to `samplesPerChannel` samples and says how many.
    virtual int32_t NeedMorePlayData(uint32_t samplesPerChannel, uint8_t channels, uint32_t sampleRate,
                                     int16_t* out, uint32_t& samplesOut) = 0;
};

class AudioDeviceDummy {
public:
    static constexpr int kDefaultSampleRate = 16000;

    AudioDeviceDummy();
    ~AudioDeviceDummy();

    int32_t SetMicrophoneFile(const char* path);  // 0 or -1
    int32_t SetSpeakerFile(const char* path);     // checked when playout starts
    void RegisterAudioCallback(AudioTransport* transport);

    int RecordingSampleRate() const;
    int PlayoutSampleRate() const { return kDefaultSampleRate; }

    int32_t StartRecording();
    int32_t StopRecording();
    int32_t StartPlayout();
    int32_t StopPlayout();
    bool Recording() const;
    bool Playing() const;

private:
    static bool Run(void* self);
    bool Tick();
    void EnsureThread();
    void StopThreadIfIdle();

    mutable std::mutex mutex_;
    AudioTransport* transport_ = nullptr;
    std::unique_ptr<WavReader> microphone_;
    std::unique_ptr<WavWriter> speaker_;
    std::string speakerPath_;
    bool recording_ = false;
    bool playing_ = false;
    int recordingRate_ = kDefaultSampleRate;
    std::unique_ptr<EventWrapper> timer_;
    std::unique_ptr<ThreadWrapper> thread_;
};

}  // namespace webrtc
