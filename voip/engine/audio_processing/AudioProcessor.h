#pragma once
// Echo cancelling, gain control, noise suppression and voice detection of
// the captured audio, and their debug recording. Built as a shared library
// that exports this interface only: the processing library declares classes
// of the same names as the engine's, and they must never meet.
#include <cstdint>
#include <memory>

#define VOIP_APM_EXPORT __attribute__((visibility("default")))

namespace voip {

struct AudioProcessorSettings {
    enum Gain { kAdaptiveAnalog, kAdaptiveDigital, kFixedDigital };
    enum Suppression { kLow, kModerate, kHigh, kVeryHigh };
    bool echoCancel = false;
    bool mobileEcho = false;  // the light canceller instead of the full one
    bool gainControl = false;
    Gain gainMode = kAdaptiveAnalog;
    bool noiseSuppression = false;
    Suppression suppression = kModerate;
    bool voiceDetection = false;
};

class VOIP_APM_EXPORT AudioProcessor {
public:
    // Statuses besides 0: the processing library's own negative codes, and
    // these of the debug recording.
    static constexpr int kNoFileName = -5;
    static constexpr int kFileError = -10;

    static std::unique_ptr<AudioProcessor> Create();  // null when the library fails
    virtual ~AudioProcessor();

    // One rate for both directions (8000, 16000 or 32000 Hz) and 1 or 2
    // channels; frames are 10 ms of interleaved samples.
    virtual int Initialize(int sampleRateHz, int channels) = 0;
    virtual int Configure(const AudioProcessorSettings& settings) = 0;
    virtual bool Active() const = 0;  // some component is on, or a recording runs

    // The far-end audio as it goes to the speaker.
    virtual int AnalyzeReverse(const int16_t* frame, int samplesPerChannel) = 0;
    // Processes captured audio in place. `delayMs`: from the far end being
    // analysed to its echo being captured; `analogLevel`: the microphone
    // volume now, 0-255.
    virtual int ProcessCapture(int16_t* frame, int samplesPerChannel, int delayMs, int analogLevel) = 0;
    // The microphone volume the adaptive analog gain wants next.
    virtual int RecommendedAnalogLevel() const = 0;
    virtual bool HasVoice() const = 0;

    // The file is created for the user alone; kNoFileName without a name.
    virtual int StartDebugRecording(const char* path) = 0;
    virtual int StopDebugRecording() = 0;
};

}  // namespace voip
