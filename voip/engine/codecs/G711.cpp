/*
 * Converts between 16-bit samples and G.711 bytes by arithmetic on each sample, and wraps the
 * conversion as the PCMU and PCMA coder pair. The buffer functions choose the law by a flag; the
 * encoder class fixes that flag at compile time, the decoder at construction. Nothing carries over
 * from one sample to the next, so buffers may be split anywhere.
 */
#include "voip/engine/codecs/G711.h"

#include "voip/engine/codecs/AudioCodec.h"
#include "voip/engine/codecs/AudioDecoder.h"

#include <algorithm>
#include <bit>
#include <vector>

namespace webrtc {

namespace {

constexpr int kUlawBias = 0x84;
// 32635 + 0x84 is 32767, so a biased magnitude stays within 15 bits and the segment within 0-7.
constexpr int kUlawClip = 32635;

int HighestBit(unsigned v) { return std::bit_width(v) - 1; }

}  // namespace

// 1000 becomes 1132 with the bias: highest bit 10, segment 3, mantissa 1, so 0x31, inverted to
// 0xCE. UlawToLinear turns that back into (140 << 3) - 132 = 988.
uint8_t LinearToUlaw(int16_t sample)
{
    const int sign = sample < 0 ? 0x80 : 0;
    int magnitude = sample < 0 ? -int(sample) : int(sample);
    if (magnitude > kUlawClip)
        magnitude = kUlawClip;
    magnitude += kUlawBias;  // now 0x84..0x7FFF: segment from bit 7 up
    const int exponent = HighestBit(unsigned(magnitude)) - 7;
    const int mantissa = (magnitude >> (exponent + 3)) & 0x0F;
    return uint8_t(~(sign | exponent << 4 | mantissa));
}

int16_t UlawToLinear(uint8_t code)
{
    code = uint8_t(~code);
    const int exponent = (code >> 4) & 0x07;
    const int magnitude = (((code & 0x0F) << 3) + kUlawBias) << exponent;
    return int16_t((code & 0x80) ? kUlawBias - magnitude : magnitude - kUlawBias);
}

// 1000 gives magnitude 125: segment 2, mantissa 15, so 0xAF with the sign bit and 0xFA after the
// XOR. AlawToLinear returns (240 + 0x108) << 1 = 1008.
uint8_t LinearToAlaw(int16_t sample)
{
    // Negative values map to one less in magnitude so that -32768 fits.
    const int sign = sample >= 0 ? 0x80 : 0;
    const int magnitude = (sample >= 0 ? int(sample) : -int(sample) - 1) >> 3;  // 12 bits
    int code;
    // Segment 0 has the same step as segment 1, so the shift is 1 here too: 31 gives code 15, and
    // 32 goes on with 16 in the other branch.
    if (magnitude < 32) {
        code = magnitude >> 1;
    } else {
        const int exponent = HighestBit(unsigned(magnitude)) - 4;
        code = exponent << 4 | ((magnitude >> exponent) & 0x0F);
    }
    return uint8_t((sign | code) ^ 0x55);
}

int16_t AlawToLinear(uint8_t code)
{
    code ^= 0x55;
    const int exponent = (code >> 4) & 0x07;
    const int mantissa = (code & 0x0F) << 4;
    // The middle of the quantisation step.
    const int magnitude = exponent == 0 ? mantissa + 8 : (mantissa + 0x108) << (exponent - 1);
    return int16_t((code & 0x80) ? magnitude : -magnitude);
}

size_t EncodeG711(bool alaw, const int16_t* samples, size_t count, uint8_t* out)
{
    for (size_t i = 0; i < count; ++i)
        out[i] = alaw ? LinearToAlaw(samples[i]) : LinearToUlaw(samples[i]);
    return count;
}

size_t DecodeG711(bool alaw, const uint8_t* codes, size_t count, int16_t* out)
{
    for (size_t i = 0; i < count; ++i)
        out[i] = alaw ? AlawToLinear(codes[i]) : UlawToLinear(codes[i]);
    return count;
}

namespace {

class G711AudioDecoder final : public AudioDecoder {
public:
    explicit G711AudioDecoder(bool alaw) : alaw_(alaw) {}
    int SampleRate() const override { return 8000; }
    size_t Duration(const uint8_t*, size_t length) const override { return length; }
    size_t Decode(const uint8_t* payload, size_t length, int16_t* out, size_t capacity) override
    {
        // One byte makes one sample, so the smaller of the two counts bounds both the read and the
        // write.
        return DecodeG711(alaw_, payload, std::min(length, capacity), out);
    }

private:
    const bool alaw_;
};

template <bool alaw>
class G711AudioEncoder final : public AudioEncoder {
public:
    void Encode(const int16_t* samples, std::vector<uint8_t>* packet) override
    {
        const size_t at = packet->size();
        // Growing the vector may move its storage, so data() is taken after the resize.
        packet->resize(at + kFrame);
        EncodeG711(alaw, samples, kFrame, packet->data() + at);
    }

private:
    static constexpr size_t kFrame = 80;  // 10 ms
};

}  // namespace

std::unique_ptr<AudioDecoder> MakeG711AudioDecoder(bool alaw) { return std::make_unique<G711AudioDecoder>(alaw); }

const AudioCodecRecord kPcmuCodec = {
    "PCMU", payload::kPcmu, 8000, 8000, 64000, 10,
    [] { return std::unique_ptr<AudioEncoder>(std::make_unique<G711AudioEncoder<false>>()); },
    [] { return MakeG711AudioDecoder(false); }};
const AudioCodecRecord kPcmaCodec = {
    "PCMA", payload::kPcma, 8000, 8000, 64000, 10,
    [] { return std::unique_ptr<AudioEncoder>(std::make_unique<G711AudioEncoder<true>>()); },
    [] { return MakeG711AudioDecoder(true); }};

}  // namespace webrtc
