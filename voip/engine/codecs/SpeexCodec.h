#pragma once
// Speex glue: narrowband (8000 Hz), wideband (16000 Hz) and ultra-wideband
// (32000 Hz) coders with 20 ms frames (160, 320, 640 samples). Results are
// 16-bit; -1 is the only error. A packet may carry several frames: frames
// encoded one after another accumulate until SpeexGetEncodedBytes fetches
// them all and starts the next packet; SpeexDecode decodes every frame of
// a payload.
#include <cstddef>
#include <cstdint>
#include <memory>

namespace webrtc {

class AudioDecoder;

struct SpeexEncInst;
struct SpeexDecInst;

// -1 for another rate or when the library gives no coder; `*instance` is
// left untouched then.
int16_t SpeexCreateEncoder(SpeexEncInst** instance, int32_t sampleRate);
// Sets VBR, the complexity, VAD, the high-pass filter on, quality 10, and
// starts a new packet.
int16_t SpeexInitEncoder(SpeexEncInst* instance, int16_t vbr, int16_t complexity, int16_t vad);
// Adds one frame to the packet: 1, or 0 when the frame need not be sent.
int16_t SpeexEncodeFrame(SpeexEncInst* instance, const int16_t* samples);
// Writes the packet's frames (at most `capacity` bytes) and starts the next
// packet; -1 when they do not fit.
int16_t SpeexGetEncodedBytes(SpeexEncInst* instance, uint8_t* bytes, size_t capacity);
int16_t SpeexFreeEncoder(SpeexEncInst* instance);

int16_t SpeexCreateDecoder(SpeexDecInst** instance, int32_t sampleRate, int16_t enhancement);
int16_t SpeexInitDecoder(SpeexDecInst* instance);
// Decodes every frame of the payload that fits into `capacity` samples and
// returns the samples written; -1 when nothing decodes.
int16_t SpeexDecode(SpeexDecInst* instance, const uint8_t* bytes, size_t size, int16_t* samples, size_t capacity,
                    int16_t* speechType);
// The frames of a payload at `sampleRate`, counted from their headers
// without decoding; -1 for another rate.
int16_t SpeexFrameCount(int32_t sampleRate, const uint8_t* bytes, size_t size);
// Conceals `frames` lost frames; returns the samples written.
int16_t SpeexDecodePlc(SpeexDecInst* instance, int16_t* samples, int16_t frames);
int16_t SpeexFreeDecoder(SpeexDecInst* instance);

// The library's version text and its terminator; -1 when it does not fit.
int16_t SpeexVersion(char* buffer, size_t size);

// The payload decoder at 8000 or 16000 Hz (null for other rates), with the
// enhancement on and the library's concealment for a lost frame.
std::unique_ptr<AudioDecoder> MakeSpeexAudioDecoder(int32_t sampleRate);

}  // namespace webrtc
