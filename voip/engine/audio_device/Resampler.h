#pragma once
// Mono 16-bit sample-rate conversion between the device's and a codec's rate.
#include <cstddef>
#include <cstdint>
#include <vector>

struct SpeexResamplerState_;

namespace webrtc {

class Resampler {
public:
    Resampler(int inRate, int outRate);
    ~Resampler();
    Resampler(const Resampler&) = delete;
    Resampler& operator=(const Resampler&) = delete;

    // Converts `count` samples; the result has count * outRate / inRate.
    std::vector<int16_t> Process(const int16_t* samples, size_t count);
    int InRate() const { return inRate_; }
    int OutRate() const { return outRate_; }

private:
    SpeexResamplerState_* state_ = nullptr;
    int inRate_;
    int outRate_;
};

}  // namespace webrtc
