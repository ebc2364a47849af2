#pragma once
// G.711 companding (PCMU, payload type 0; PCMA, payload type 8): one byte
// per 16-bit sample at 8 kHz.
#include <cstddef>
#include <cstdint>
#include <memory>

namespace webrtc {

class AudioDecoder;

uint8_t LinearToUlaw(int16_t sample);
int16_t UlawToLinear(uint8_t code);
uint8_t LinearToAlaw(int16_t sample);
int16_t AlawToLinear(uint8_t code);

// Whole buffers; each returns the count written (equal to `count`).
size_t EncodeG711(bool alaw, const int16_t* samples, size_t count, uint8_t* out);
size_t DecodeG711(bool alaw, const uint8_t* codes, size_t count, int16_t* out);

// One sample per byte; no concealment of its own.
std::unique_ptr<AudioDecoder> MakeG711AudioDecoder(bool alaw);

}  // namespace webrtc
