#pragma once
// G.729 Annex A glue: 8000 Hz 16-bit samples, 80-sample (10 ms) frames of
// 10 bytes each. No VAD, DTX or comfort noise. Every instance keeps all its
// coder state, so the capture and the playout threads share nothing.
// Results are 16-bit; -1 is the only error.
#include <cstddef>
#include <cstdint>
#include <memory>

namespace webrtc {

class AudioDecoder;

struct G729EncInst;
struct G729DecInst;

int16_t G729CreateEncoder(G729EncInst** instance);
int16_t G729InitEncoder(G729EncInst* instance);
// Each whole 80-sample frame gives 10 bytes; samples past the last whole
// frame are dropped. -1 for fewer than 80 samples.
int16_t G729Encode(G729EncInst* instance, const int16_t* samples, size_t count, uint8_t* bytes);
int16_t G729FreeEncoder(G729EncInst* instance);

int16_t G729CreateDecoder(G729DecInst** instance);
int16_t G729InitDecoder(G729DecInst* instance);
// Decodes the first 10-byte frame into 80 samples; a payload shorter than
// a frame is concealed as lost. Longer payloads are split by the caller.
int16_t G729Decode(G729DecInst* instance, const uint8_t* bytes, size_t length, int16_t* samples,
                   int16_t* speechType);
// Conceals one lost frame: 80 samples.
int16_t G729DecodePlc(G729DecInst* instance, int16_t* samples);
int16_t G729FreeDecoder(G729DecInst* instance);

int16_t G729Version(char* buffer, size_t size);

// The payload decoder: whole 10-byte frames, the standard's concealment
// for a lost one.
std::unique_ptr<AudioDecoder> MakeG729AudioDecoder();

}  // namespace webrtc
