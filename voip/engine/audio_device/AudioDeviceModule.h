#pragma once
// What the voice engine asks of an audio device: devices by index with
// 128-byte names and ids, 10 ms capture and playout through an
// AudioTransport, volumes on a 0-255 scale, mutes, and events. The engine
// picks one implementation by audio layer: 0-4 the sound server, 5 files.
#include <cstdint>

namespace webrtc {

class AudioTransport {
public:
    virtual ~AudioTransport() = default;
    virtual int32_t RecordedDataIsAvailable(const int16_t* samples, uint32_t samplesPerChannel, uint8_t channels,
                                            uint32_t sampleRate) = 0;
    // Fills `out` with up to `samplesPerChannel` samples and says how many.
    virtual int32_t NeedMorePlayData(uint32_t samplesPerChannel, uint8_t channels, uint32_t sampleRate,
                                     int16_t* out, uint32_t& samplesOut) = 0;
};

// Kinds of device events. Volumes come as a fraction of the normal level,
// mutes as 0 or 1.
enum AudioDeviceEventKind {
    kRecordingVolumeChanged = 0,
    kRecordingMuteChanged = 1,
    kPlayoutVolumeChanged = 2,
    kPlayoutMuteChanged = 3,
    kNoData = 4,        // the server or a stream went away or was suspended
    kDataAgain = 5,     // ... and is back
};

class AudioDeviceObserver {
public:
    virtual ~AudioDeviceObserver() = default;
    // Called on the device's threads, possibly under the device's own lock:
    // it must not call back into the device (the engine only queues).
    virtual void OnAudioDeviceEvent(AudioDeviceEventKind kind, float value) = 0;
    virtual void OnAudioDeviceError(bool playout) = 0;
};

constexpr int kAdmMaxDeviceNameSize = 128;
constexpr int kAdmMaxGuidSize = 128;

class AudioDeviceModule {
public:
    virtual ~AudioDeviceModule() = default;

    virtual int32_t Init() = 0;
    virtual void RegisterAudioCallback(AudioTransport* transport) = 0;
    virtual void RegisterEventObserver(AudioDeviceObserver* observer) = 0;

    virtual int16_t RecordingDevices() = 0;
    virtual int16_t PlayoutDevices() = 0;
    // Both fields are NUL-terminated, cut to fit.
    virtual int32_t RecordingDeviceName(uint16_t index, char name[kAdmMaxDeviceNameSize],
                                        char guid[kAdmMaxGuidSize]) = 0;
    virtual int32_t PlayoutDeviceName(uint16_t index, char name[kAdmMaxDeviceNameSize],
                                      char guid[kAdmMaxGuidSize]) = 0;
    virtual int32_t SetRecordingDevice(uint16_t index) = 0;
    virtual int32_t SetPlayoutDevice(uint16_t index) = 0;

    virtual int32_t StartRecording() = 0;
    virtual int32_t StopRecording() = 0;
    virtual int32_t StartPlayout() = 0;
    virtual int32_t StopPlayout() = 0;
    virtual bool Recording() const = 0;
    virtual bool Playing() const = 0;

    virtual int32_t SetSpeakerVolume(uint32_t volume) = 0;  // 0-255
    virtual int32_t SpeakerVolume(uint32_t& volume) = 0;
    virtual int32_t SetMicrophoneVolume(uint32_t volume) = 0;
    virtual int32_t MicrophoneVolume(uint32_t& volume) = 0;
    virtual int32_t SetSpeakerMute(bool mute) = 0;
    virtual int32_t SpeakerMute(bool& mute) = 0;
    virtual int32_t SetMicrophoneMute(bool mute) = 0;
    virtual int32_t MicrophoneMute(bool& mute) = 0;

    // Audio handed to the device but not yet heard.
    virtual int PlayoutDelayMs() const = 0;
    // Audio captured but not yet handed over.
    virtual int RecordingDelayMs() const { return 0; }

    // Only the file-backed device takes files.
    virtual int32_t SetMicrophoneFile(const char*) { return -1; }
    virtual int32_t SetSpeakerFile(const char*) { return -1; }
};

// Copies `text` into a fixed field, cut at a character boundary.
void CopyDeviceField(const char* text, char* out, int size);

}  // namespace webrtc
