/*
 * Puts the bcg729 library behind plain create, init, code and free functions, and those behind the
 * engine's codec interfaces. Create makes an instance without a coder; Init opens the library
 * channel, and until that succeeds the coding functions answer -1. The channel keeps the state
 * from frame to frame, so a stream's frames, lost ones included, must pass through one instance in
 * playout order. The classes at the end run this sequence in their constructors and destructors
 * and turn the -1 results into empty output.
 */
#include "voip/engine/codecs/G729.h"

#include "voip/engine/codecs/AudioCodec.h"
#include "voip/engine/codecs/AudioDecoder.h"

// The library's headers declare C functions without a C++ guard.
extern "C" {
#include <bcg729/decoder.h>
#include <bcg729/encoder.h>
}

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <vector>

namespace webrtc {

namespace {

constexpr size_t kG729FrameSamples = 80;
constexpr size_t kG729FrameBytes = 10;
constexpr char kVersion[] = "0.0.1\n";

}  // namespace

// Owns the library channel; coder is null between G729CreateEncoder and a successful
// G729InitEncoder.
struct G729EncInst {
    bcg729EncoderChannelContextStruct* coder = nullptr;
};

struct G729DecInst {
    bcg729DecoderChannelContextStruct* coder = nullptr;
};

int16_t G729CreateEncoder(G729EncInst** instance)
{
    if (!instance)
        return -1;
    *instance = new (std::nothrow) G729EncInst;
    return *instance ? 0 : -1;
}

int16_t G729InitEncoder(G729EncInst* instance)
{
    if (!instance)
        return -1;
    // A second Init starts the stream afresh: the old channel is closed first, or it would leak
    // when the pointer is replaced.
    if (instance->coder)
        closeBcg729EncoderChannel(instance->coder);
    // The 0 turns off voice activity detection, so each frame is coded in full.
    instance->coder = initBcg729EncoderChannel(0);
    return instance->coder ? 0 : -1;
}

int16_t G729Encode(G729EncInst* instance, const int16_t* samples, size_t count, uint8_t* bytes)
{
    // The byte count is returned as int16_t, so at most 3276 frames (32760 bytes) go through in
    // one call. The division comes first so that a part frame does not count.
    if (!instance || !instance->coder || !samples || !bytes || count < kG729FrameSamples ||
        count / kG729FrameSamples * kG729FrameBytes > size_t(SHRT_MAX))
        return -1;
    size_t written = 0;
    for (size_t at = 0; at + kG729FrameSamples <= count; at += kG729FrameSamples) {
        uint8_t length = 0;
        bcg729Encoder(instance->coder, samples + at, bytes + written, &length);
        // Moves on by the length the library reports, so the frames lie end to end in the output.
        written += length;
    }
    return int16_t(written);
}

int16_t G729FreeEncoder(G729EncInst* instance)
{
    if (!instance)
        return -1;
    if (instance->coder)
        closeBcg729EncoderChannel(instance->coder);
    // The channel has to be closed before this, as its pointer lives in the instance.
    delete instance;
    return 0;
}

int16_t G729CreateDecoder(G729DecInst** instance)
{
    if (!instance)
        return -1;
    *instance = new (std::nothrow) G729DecInst;
    return *instance ? 0 : -1;
}

int16_t G729InitDecoder(G729DecInst* instance)
{
    if (!instance)
        return -1;
    if (instance->coder)
        closeBcg729DecoderChannel(instance->coder);
    instance->coder = initBcg729DecoderChannel();
    return instance->coder ? 0 : -1;
}

int16_t G729Decode(G729DecInst* instance, const uint8_t* bytes, size_t length, int16_t* samples,
                   int16_t* speechType)
{
    // A null payload of length 0 is accepted: it goes on to the concealment below.
    if (!instance || !instance->coder || !samples || (!bytes && length))
        return -1;
    if (speechType)
        *speechType = 1;
    // A short payload is no frame: read past it and we would decode memory.
    if (length < kG729FrameBytes)
        return G729DecodePlc(instance, samples);
    // The three zeros say that the frame is not erased, not a silence descriptor and not an RFC
    // 3389 comfort-noise payload.
    bcg729Decoder(instance->coder, bytes, uint8_t(kG729FrameBytes), 0, 0, 0, samples);
    return int16_t(kG729FrameSamples);
}

int16_t G729DecodePlc(G729DecInst* instance, int16_t* samples)
{
    if (!instance || !instance->coder || !samples)
        return -1;
    static const uint8_t kErasure[kG729FrameBytes] = {};
    // The 1 marks the frame as erased, so the library builds the samples from the state the
    // earlier frames left. The state moves on as well, and the next real frame continues from
    // there.
    bcg729Decoder(instance->coder, kErasure, uint8_t(kG729FrameBytes), 1, 0, 0, samples);
    return int16_t(kG729FrameSamples);
}

int16_t G729FreeDecoder(G729DecInst* instance)
{
    if (!instance)
        return -1;
    if (instance->coder)
        closeBcg729DecoderChannel(instance->coder);
    delete instance;
    return 0;
}

int16_t G729Version(char* buffer, size_t size)
{
    // The text has 6 characters and needs its terminator too, so a buffer of 7 bytes is the
    // smallest accepted.
    if (!buffer || std::strlen(kVersion) >= size)
        return -1;
    std::memcpy(buffer, kVersion, sizeof kVersion);
    return 0;
}

namespace {

class G729AudioDecoder final : public AudioDecoder {
public:
    G729AudioDecoder()
    {
        // If either step fails, the object still works as a decoder that yields nothing: the
        // functions below answer -1 for a null instance or a null coder, and G729FreeDecoder
        // accepts both.
        if (G729CreateDecoder(&decoder_) == 0)
            G729InitDecoder(decoder_);
    }
    ~G729AudioDecoder() override { G729FreeDecoder(decoder_); }
    G729AudioDecoder(const G729AudioDecoder&) = delete;
    G729AudioDecoder& operator=(const G729AudioDecoder&) = delete;

    int SampleRate() const override { return 8000; }
    // A trailing comfort-noise frame (2 bytes) is not decoded.
    size_t Duration(const uint8_t*, size_t length) const override
    {
        // Dividing first drops a part frame: 22 bytes are 2 frames, 160 samples.
        return length / kG729FrameBytes * kG729FrameSamples;
    }
    size_t Decode(const uint8_t* payload, size_t length, int16_t* out, size_t capacity) override
    {
        size_t written = 0;
        // Stops at the first frame that is not whole or does not fit into the output. A frame that
        // fails to decode adds nothing, and the next one takes its place in `out`.
        for (size_t at = 0; at + kG729FrameBytes <= length && written + kG729FrameSamples <= capacity;
             at += kG729FrameBytes)
            if (G729Decode(decoder_, payload + at, kG729FrameBytes, out + written, nullptr) > 0)
                written += kG729FrameSamples;
        return written;
    }
    size_t Conceal(int16_t* out, size_t capacity) override
    {
        return capacity >= kG729FrameSamples && G729DecodePlc(decoder_, out) > 0 ? kG729FrameSamples : 0;
    }

private:
    G729DecInst* decoder_ = nullptr;
};

class G729AudioEncoder final : public AudioEncoder {
public:
    G729AudioEncoder()
    {
        if (G729CreateEncoder(&encoder_) == 0)
            G729InitEncoder(encoder_);
    }
    ~G729AudioEncoder() override { G729FreeEncoder(encoder_); }
    G729AudioEncoder(const G729AudioEncoder&) = delete;
    G729AudioEncoder& operator=(const G729AudioEncoder&) = delete;

    void Encode(const int16_t* samples, std::vector<uint8_t>* packet) override
    {
        const size_t at = packet->size();
        packet->resize(at + kG729FrameBytes);
        // One call codes exactly one 10 ms frame, so no samples wait here between calls and
        // FinishPacket needs no override.
        const int16_t written = G729Encode(encoder_, samples, kG729FrameSamples, packet->data() + at);
        packet->resize(at + size_t(std::max<int16_t>(written, 0)));
    }

private:
    G729EncInst* encoder_ = nullptr;
};

}  // namespace

std::unique_ptr<AudioDecoder> MakeG729AudioDecoder() { return std::make_unique<G729AudioDecoder>(); }

// 10 bytes every 10 ms make the 8000 bit/s; clock and sampling rate are equal.
const AudioCodecRecord kG729Codec = {
    "G729", payload::kG729, 8000, 8000, 8000, 10,
    [] { return std::unique_ptr<AudioEncoder>(std::make_unique<G729AudioEncoder>()); }, MakeG729AudioDecoder};

}  // namespace webrtc
