#pragma once
// 10 ms of 16-bit audio as the mixers pass it on.
#include <cstdint>

namespace webrtc {

struct AudioFrame {
    static constexpr int kMaxSamples = 960 * 2;  // 10 ms at 96 kHz, stereo
    int16_t data[kMaxSamples] = {};
    int samplesPerChannel = 0;
    int sampleRateHz = 0;
    int channels = 1;
    uint32_t timestamp = 0;  // samples since the mixer started
};

class AudioFrameSink {
public:
    virtual ~AudioFrameSink() = default;
    virtual void OnAudioFrame(const AudioFrame& frame) = 0;
};

}  // namespace webrtc
