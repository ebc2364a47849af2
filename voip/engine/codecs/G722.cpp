/*
 * Wraps spandsp's G.722 coder in an encoder and a decoder class, each owning one library state,
 * and fits both to the engine's codec interfaces. The constructors create the state through Reset,
 * and each coding call carries on from where the last one left it. One object therefore serves one
 * stream, with its audio passed in order.
 */
#include "voip/engine/codecs/G722.h"

#include "voip/engine/codecs/AudioCodec.h"
#include "voip/engine/codecs/AudioDecoder.h"

#include <spandsp.h>

#include <algorithm>
#include <climits>
#include <vector>

namespace webrtc {

struct G722Encoder::State {
    g722_encode_state_t* coder = nullptr;
    ~State() { g722_encode_free(coder); }
};

struct G722Decoder::State {
    g722_decode_state_t* coder = nullptr;
    ~State() { g722_decode_free(coder); }
};

G722Encoder::G722Encoder() : state_(std::make_unique<State>()) { Reset(); }
G722Encoder::~G722Encoder() = default;

void G722Encoder::Reset()
{
    g722_encode_free(state_->coder);
    // The null argument makes the library allocate the state. If that fails, coder stays null and
    // Encode answers -1.
    state_->coder = g722_encode_init(nullptr, 64000, 0);
}

int G722Encoder::Encode(const int16_t* samples, size_t count, uint8_t* out)
{
    if (!state_->coder || !samples || !out || count % 2 || count > INT_MAX)
        return -1;
    return g722_encode(state_->coder, out, samples, int(count));
}

G722Decoder::G722Decoder() : state_(std::make_unique<State>()) { Reset(); }
G722Decoder::~G722Decoder() = default;

void G722Decoder::Reset()
{
    g722_decode_free(state_->coder);
    state_->coder = g722_decode_init(nullptr, 64000, 0);
}

int G722Decoder::Decode(const uint8_t* bytes, size_t size, int16_t* out)
{
    // The result is twice the size, so the size may be at most half of INT_MAX.
    if (!state_->coder || !bytes || !out || size > INT_MAX / 2)
        return -1;
    return g722_decode(state_->coder, out, bytes, int(size));
}

namespace {

class G722AudioDecoder final : public AudioDecoder {
public:
    int SampleRate() const override { return 16000; }
    size_t Duration(const uint8_t*, size_t length) const override { return 2 * length; }
    size_t Decode(const uint8_t* payload, size_t length, int16_t* out, size_t capacity) override
    {
        // Each byte needs room for two samples, hence half the capacity: 320 samples take at most
        // 160 bytes. A -1 becomes 0, nothing decoded.
        return size_t(std::max(decoder_.Decode(payload, std::min(length, capacity / 2), out), 0));
    }

private:
    G722Decoder decoder_;
};

class G722AudioEncoder final : public AudioEncoder {
public:
    void Encode(const int16_t* samples, std::vector<uint8_t>* packet) override
    {
        const size_t at = packet->size();
        packet->resize(at + kFrame / 2);
        const int written = encoder_.Encode(samples, kFrame, packet->data() + at);
        // Gives back the room not written; after an error the packet is as long as before.
        packet->resize(at + size_t(std::max(written, 0)));
    }

private:
    static constexpr size_t kFrame = 160;  // 10 ms at 16 kHz
    G722Encoder encoder_;
};

}  // namespace

std::unique_ptr<AudioDecoder> MakeG722AudioDecoder() { return std::make_unique<G722AudioDecoder>(); }

// Its RTP clock runs at 8000 though it samples at 16000 (RFC 3551).
const AudioCodecRecord kG722Codec = {
    "G722", payload::kG722, 8000, 16000, 64000, 10,
    [] { return std::unique_ptr<AudioEncoder>(std::make_unique<G722AudioEncoder>()); }, MakeG722AudioDecoder};

}  // namespace webrtc
