#pragma once
// A voice decoder as the jitter buffer drives it: payloads are decoded in
// playout order, and a lost frame is made up by the codec itself where it
// can, so that the coder state runs on as the sender's did.
#include <cstddef>
#include <cstdint>

namespace webrtc {

class AudioDecoder {
public:
    virtual ~AudioDecoder() = default;

    virtual int SampleRate() const = 0;
    // The samples a payload decodes into, read from the payload alone; 0
    // when it holds no whole frame.
    virtual size_t Duration(const uint8_t* payload, size_t length) const = 0;
    // Decodes into `out` (room for `capacity` samples) and returns the
    // samples written; 0 when nothing decodes.
    virtual size_t Decode(const uint8_t* payload, size_t length, int16_t* out, size_t capacity) = 0;
    // Makes up the codec frame after the last one decoded or concealed and
    // returns its samples; 0 when the codec has no concealment of its own.
    virtual size_t Conceal(int16_t* out, size_t capacity)
    {
        (void)out;
        (void)capacity;
        return 0;
    }
};

}  // namespace webrtc
