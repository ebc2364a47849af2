#pragma once
// G.722 wideband speech: 16 kHz 16-bit samples in, 64 kbit/s out (one byte
// per two samples). RTP announces it at 8000 Hz (RFC 3551) though it
// samples at 16000. Each object holds its own coder state, so capture and
// playout never share one.
#include <cstddef>
#include <cstdint>
#include <memory>

namespace webrtc {

class AudioDecoder;

class G722Encoder {
public:
    G722Encoder();
    ~G722Encoder();
    G722Encoder(const G722Encoder&) = delete;
    G722Encoder& operator=(const G722Encoder&) = delete;

    // Writes count / 2 bytes (count even) and returns them; -1 when the
    // count is odd or a pointer is missing.
    int Encode(const int16_t* samples, size_t count, uint8_t* out);
    void Reset();

private:
    struct State;
    std::unique_ptr<State> state_;
};

class G722Decoder {
public:
    G722Decoder();
    ~G722Decoder();
    G722Decoder(const G722Decoder&) = delete;
    G722Decoder& operator=(const G722Decoder&) = delete;

    // Writes 2 * size samples and returns them; -1 for a missing pointer.
    int Decode(const uint8_t* bytes, size_t size, int16_t* out);
    void Reset();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The payload decoder: 16 kHz, two samples per byte. Across a loss the
// coder keeps its state and the jitter buffer's fading repeat fills in:
// running the last codes through it again drifts its adaptive state (at 5 %
// loss about 2 dB worse against the lossless decode).
std::unique_ptr<AudioDecoder> MakeG722AudioDecoder();

}  // namespace webrtc
