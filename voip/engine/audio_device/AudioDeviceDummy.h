#pragma once
// The file-backed audio device: a WAV file as the microphone (mixed to mono,
// silence once it ends or fails) and a WAV file as the speaker (16-bit mono),
// both paced every 10 ms on one thread that sleeps to absolute deadlines. One
// recording and one playout device, each named by its file; volumes and
// mutes are kept here, a mute writes or sends silence. Both files keep to
// the thread's clock from its start: the microphone file runs on while
// nothing records, and the speaker file gets silence for the frames before
// playout started, so that a sample's place in either file is its time on
// that clock (a loopback run lines up what was said with what was heard).
#include "voip/engine/audio_device/AudioDeviceModule.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

namespace webrtc {

class ThreadWrapper;
class WavReader;
class WavWriter;

class AudioDeviceDummy final : public AudioDeviceModule {
public:
    static constexpr int kDefaultSampleRate = 16000;

    AudioDeviceDummy();
    ~AudioDeviceDummy() override;

    int32_t SetMicrophoneFile(const char* path) override;  // 0 or -1
    int32_t SetSpeakerFile(const char* path) override;     // checked when playout starts

    int RecordingSampleRate() const;
    // A test echo path: what the speaker plays reaches the microphone
    // `delayMs` later at `gain` (0 switches it off).
    void SetEchoPath(int delayMs, double gain);
    int PlayoutSampleRate() const { return kDefaultSampleRate; }

    int32_t Init() override { return 0; }
    void RegisterAudioCallback(AudioTransport* transport) override;
    void RegisterEventObserver(AudioDeviceObserver* observer) override;
    int16_t RecordingDevices() override { return 1; }
    int16_t PlayoutDevices() override { return 1; }
    int32_t RecordingDeviceName(uint16_t index, char name[kAdmMaxDeviceNameSize],
                                char guid[kAdmMaxGuidSize]) override;
    int32_t PlayoutDeviceName(uint16_t index, char name[kAdmMaxDeviceNameSize],
                              char guid[kAdmMaxGuidSize]) override;
    int32_t SetRecordingDevice(uint16_t index) override { return index == 0 ? 0 : -1; }
    int32_t SetPlayoutDevice(uint16_t index) override { return index == 0 ? 0 : -1; }

    int32_t StartRecording() override;
    int32_t StopRecording() override;
    int32_t StartPlayout() override;
    int32_t StopPlayout() override;
    bool Recording() const override;
    bool Playing() const override;

    int32_t SetSpeakerVolume(uint32_t volume) override;
    int32_t SpeakerVolume(uint32_t& volume) override;
    int32_t SetMicrophoneVolume(uint32_t volume) override;
    int32_t MicrophoneVolume(uint32_t& volume) override;
    int32_t SetSpeakerMute(bool mute) override;
    int32_t SpeakerMute(bool& mute) override;
    int32_t SetMicrophoneMute(bool mute) override;
    int32_t MicrophoneMute(bool& mute) override;
    int PlayoutDelayMs() const override { return 10; }

private:
    static bool Run(void* self);
    bool Tick();
    void Frame();
    void EnsureThread();
    void StopThreadIfIdle();

    mutable std::mutex mutex_;
    int32_t Set(uint32_t& field, uint32_t value, AudioDeviceEventKind kind);

    AudioTransport* transport_ = nullptr;
    AudioDeviceObserver* observer_ = nullptr;
    std::string microphonePath_;
    uint32_t speakerVolume_ = 255;
    uint32_t microphoneVolume_ = 255;
    uint32_t speakerMute_ = 0;
    uint32_t microphoneMute_ = 0;
    std::unique_ptr<WavReader> microphone_;
    std::unique_ptr<WavWriter> speaker_;
    std::string speakerPath_;
    bool recording_ = false;
    bool playing_ = false;
    int recordingRate_ = kDefaultSampleRate;
    std::deque<int16_t> echo_;  // played samples on their way to the microphone
    size_t echoDelay_ = 0;
    double echoGain_ = 0;
    std::unique_ptr<ThreadWrapper> thread_;
    // The thread's clock: frames are due every 10 ms from the start, and a
    // late wake-up makes up those it missed.
    int64_t startMs_ = 0;
    int64_t frames_ = 0;
    int64_t speakerFrames_ = 0;  // frames in the speaker file
};

}  // namespace webrtc
