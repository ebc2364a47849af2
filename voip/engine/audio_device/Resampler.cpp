/*
 * Runs mono 16-bit blocks through one Speex state that carries the filter history from call to
 * call, so a stream's blocks must come in order. With equal rates no state is made and Process
 * returns a plain copy.
 */
#include "voip/engine/audio_device/Resampler.h"

#include <algorithm>
#include <speex/speex_resampler.h>

namespace webrtc {

Resampler::Resampler(int inRate, int outRate) : inRate_(inRate), outRate_(outRate)
{
    if (inRate != outRate) {
        int error = 0;
        state_ = speex_resampler_init(1, spx_uint32_t(inRate), spx_uint32_t(outRate), SPEEX_RESAMPLER_QUALITY_VOIP,
                                      &error);
    }
}

Resampler::~Resampler()
{
    if (state_)
        speex_resampler_destroy(state_);
}

std::vector<int16_t> Resampler::Process(const int16_t* samples, size_t count)
{
    if (!state_)
        return std::vector<int16_t>(samples, samples + count);
    std::vector<int16_t> out(count * size_t(outRate_) / size_t(inRate_));
    spx_uint32_t inLength = spx_uint32_t(count);
    spx_uint32_t outLength = spx_uint32_t(out.size());
    speex_resampler_process_int(state_, 0, samples, &inLength, out.data(), &outLength);
    out.resize(outLength);
    // Repeats the last sample, or zero, so the length is exact: 480 samples from 48000 to 16000
    // give 160.
    out.resize(count * size_t(outRate_) / size_t(inRate_), outLength ? out[outLength - 1] : 0);
    return out;
}

}  // namespace webrtc
