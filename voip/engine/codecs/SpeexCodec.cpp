/*
 * Wraps the Speex library, one instance per stream and direction, and fits it to the engine's
 * codec interfaces. Encoding gathers frames in the instance's bit buffer until
 * SpeexGetEncodedBytes writes them out as one payload and empties it. Decoding takes a payload
 * frame by frame into a float buffer and converts that to 16 bits here, for concealed frames too.
 * SpeexFrameCount walks a payload's bits without a decoder, so asking for a duration leaves the
 * stream's state alone. Create comes first, then Init, then coding, and Free ends the instance.
 */
#include "voip/engine/codecs/SpeexCodec.h"

#include "voip/engine/codecs/AudioCodec.h"
#include "voip/engine/codecs/AudioDecoder.h"

#include <speex/speex.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

namespace webrtc {

namespace {

// Null for any other rate; creating a coder or counting frames then answers -1.
const SpeexMode* ModeFor(int32_t sampleRate)
{
    switch (sampleRate) {
    case 8000: return speex_lib_get_mode(SPEEX_MODEID_NB);
    case 16000: return speex_lib_get_mode(SPEEX_MODEID_WB);
    case 32000: return speex_lib_get_mode(SPEEX_MODEID_UWB);
    default: return nullptr;
    }
}

// The coder works in floating point. After a lost frame its state is no
// longer the sender's, and the frames that follow can come out at twice the
// level that went in; the library's own conversion would cut those off at
// full scale. Above three quarters of full scale the level is bent over
// smoothly instead, so no sample reaches it.
void ToSamples(const float* in, int16_t* out, size_t count)
{
    constexpr double kKnee = 24576, kCeiling = 32767;
    for (size_t i = 0; i < count; ++i) {
        const double x = in[i];
        const double magnitude = std::abs(x);
        if (magnitude <= kKnee) {
            out[i] = int16_t(std::lround(x));
            continue;
        }
        // The curve leaves the knee with slope 1, so the two ranges join without a kink. An input
        // of 32768 comes out as 30814.
        const double bent = kKnee + (kCeiling - kKnee) * std::tanh((magnitude - kKnee) / (kCeiling - kKnee));
        // For very large input tanh rounds to 1 and the bent value would be 32767 itself; the cap
        // holds it at 32766. The sign is put back last, so both polarities bend alike.
        out[i] = int16_t(std::copysign(std::min(std::trunc(bent), kCeiling - 1), x));
    }
}

}  // namespace

// The library's coder state and the bits of the packet being built; framesInPacket counts the
// frames those bits hold.
struct SpeexEncInst {
    void* state = nullptr;
    SpeexBits bits;
    int frameSize = 0;
    int framesInPacket = 0;
};

// The bits hold the payload being decoded, while the state runs on from payload to payload.
// `decoded` takes one frame of floats before ToSamples, so it must stay frameSize long.
struct SpeexDecInst {
    void* state = nullptr;
    SpeexBits bits;
    int frameSize = 0;
    std::vector<float> decoded;  // one frame
};

int16_t SpeexCreateEncoder(SpeexEncInst** instance, int32_t sampleRate)
{
    const SpeexMode* mode = ModeFor(sampleRate);
    if (!instance || !mode)
        return -1;
    auto* inst = new (std::nothrow) SpeexEncInst;
    if (!inst)
        return -1;
    // The caller's pointer is set only after everything has succeeded; on a failure the instance
    // is deleted here and the caller has nothing to free.
    inst->state = speex_encoder_init(mode);
    if (!inst->state) {
        delete inst;
        return -1;
    }
    // The real sampling rate: the library's bit-rate bookkeeping rests on it.
    spx_int32_t rate = sampleRate;
    speex_encoder_ctl(inst->state, SPEEX_SET_SAMPLING_RATE, &rate);
    speex_encoder_ctl(inst->state, SPEEX_GET_FRAME_SIZE, &inst->frameSize);
    speex_bits_init(&inst->bits);
    *instance = inst;
    return 0;
}

// Sets the coder's options and drops frames not yet fetched. High-pass filtering and quality 10
// are fixed; the other settings come from the caller, with any nonzero `vbr` or `vad` meaning on.
int16_t SpeexInitEncoder(SpeexEncInst* instance, int16_t vbr, int16_t complexity, int16_t vad)
{
    if (!instance)
        return -1;
    spx_int32_t on = vbr ? 1 : 0;
    speex_encoder_ctl(instance->state, SPEEX_SET_VBR, &on);
    spx_int32_t value = complexity;
    speex_encoder_ctl(instance->state, SPEEX_SET_COMPLEXITY, &value);
    on = vad ? 1 : 0;
    speex_encoder_ctl(instance->state, SPEEX_SET_VAD, &on);
    on = 1;
    speex_encoder_ctl(instance->state, SPEEX_SET_HIGHPASS, &on);
    value = 10;
    speex_encoder_ctl(instance->state, SPEEX_SET_QUALITY, &value);
    speex_bits_reset(&instance->bits);
    instance->framesInPacket = 0;
    return 0;
}

// Takes one whole frame, 20 ms: 160 samples at 8000 Hz, 320 at 16000. The result is 1 when the
// frame is to be sent and 0 when the library says it need not be.
int16_t SpeexEncodeFrame(SpeexEncInst* instance, const int16_t* samples)
{
    if (!instance || !samples)
        return -1;
    // No reset here: the packet's earlier frames stay in the bit buffer.
    const int sent = speex_encode_int(instance->state, const_cast<int16_t*>(samples), &instance->bits);
    if (sent)
        ++instance->framesInPacket;
    return int16_t(sent ? 1 : 0);
}

int16_t SpeexGetEncodedBytes(SpeexEncInst* instance, uint8_t* bytes, size_t capacity)
{
    if (!instance || !bytes)
        return -1;
    // Fills up the last byte with the terminator pattern, so that a reader does not take the
    // padding for a further frame.
    if (instance->framesInPacket > 1)
        speex_bits_insert_terminator(&instance->bits);
    const int needed = speex_bits_nbytes(&instance->bits);
    // Too little room gives -1 before anything is written or reset, so the frames stay in the bit
    // buffer.
    if (size_t(needed) > capacity || needed > SHRT_MAX)
        return -1;
    const int written = speex_bits_write(&instance->bits, reinterpret_cast<char*>(bytes), needed);
    // The next packet starts empty. Without this its payload would repeat the frames just written.
    speex_bits_reset(&instance->bits);
    instance->framesInPacket = 0;
    return int16_t(written);
}

int16_t SpeexFreeEncoder(SpeexEncInst* instance)
{
    if (!instance)
        return -1;
    // The state and the bit buffer are separate library allocations that deleting the instance
    // would not release.
    speex_encoder_destroy(instance->state);
    speex_bits_destroy(&instance->bits);
    delete instance;
    return 0;
}

int16_t SpeexCreateDecoder(SpeexDecInst** instance, int32_t sampleRate, int16_t enhancement)
{
    const SpeexMode* mode = ModeFor(sampleRate);
    if (!instance || !mode)
        return -1;
    auto* inst = new (std::nothrow) SpeexDecInst;
    if (!inst)
        return -1;
    inst->state = speex_decoder_init(mode);
    if (!inst->state) {
        delete inst;
        return -1;
    }
    spx_int32_t enh = enhancement;
    speex_decoder_ctl(inst->state, SPEEX_SET_ENH, &enh);
    // The mode decides the frame size: 160 samples at 8000 Hz, 320 at 16000, 640 at 32000. The
    // float buffer is sized from it, as the library writes a whole frame at a time.
    speex_decoder_ctl(inst->state, SPEEX_GET_FRAME_SIZE, &inst->frameSize);
    inst->decoded.resize(size_t(inst->frameSize));
    speex_bits_init(&inst->bits);
    *instance = inst;
    return 0;
}

// Turns on the high-pass filter and empties the bit buffer; the decoder state itself is not reset.
int16_t SpeexInitDecoder(SpeexDecInst* instance)
{
    if (!instance)
        return -1;
    spx_int32_t on = 1;
    speex_decoder_ctl(instance->state, SPEEX_SET_HIGHPASS, &on);
    speex_bits_reset(&instance->bits);
    return 0;
}

int16_t SpeexDecode(SpeexDecInst* instance, const uint8_t* bytes, size_t size, int16_t* samples, size_t capacity,
                    int16_t* speechType)
{
    if (!instance || !bytes || !samples || size > INT_MAX)
        return -1;
    if (speechType)
        *speechType = 1;
    // Replaces whatever an earlier payload left unread, so each call starts at the first bit of
    // its own payload.
    speex_bits_read_from(&instance->bits, reinterpret_cast<const char*>(bytes), int(size));
    const size_t frame = size_t(instance->frameSize);
    // The loop checks the room before it decodes, since the library would write a full frame
    // regardless. The int16_t result sets a second limit: at 160 samples a frame, 204 frames
    // (32640 samples) are the most one call returns.
    size_t written = 0;
    // The library answers -1 at the packet's end (its terminator or padding)
    // and -2 for a corrupt stream.
    while (written + frame <= capacity && written + frame <= size_t(SHRT_MAX) &&
           speex_bits_remaining(&instance->bits) > 0 &&
           speex_decode(instance->state, &instance->bits, instance->decoded.data()) == 0) {
        ToSamples(instance->decoded.data(), samples + written, frame);
        written += frame;
    }
    // A payload without a single decodable frame is reported as -1, not as 0.
    return written ? int16_t(written) : int16_t(-1);
}

// Counts the frames by reading the layer headers and skipping their contents. Two narrowband
// frames of 160 bits make 40 bytes: 5 bits read and 155 skipped, twice, and then no bits remain.
// Parsing ends quietly at a terminator, an unknown mode or a cut-off frame, and the frames found
// up to there count.
int16_t SpeexFrameCount(int32_t sampleRate, const uint8_t* bytes, size_t size)
{
    const SpeexMode* mode = ModeFor(sampleRate);
    // The library counts bits in an int, so eight times the size has to fit one. A null payload of
    // size 0 passes and counts as no frames.
    if (!mode || (!bytes && size) || size > size_t(INT_MAX / 8))
        return -1;
    const SpeexMode* highBand = speex_lib_get_mode(SPEEX_MODEID_WB);
    SpeexBits bits;
    // Reads the caller's bytes in place without copying. The bit reader owns no memory, so it
    // needs no speex_bits_destroy on any way out.
    speex_bits_set_bit_buffer(&bits, const_cast<uint8_t*>(bytes), int(size));
    int frames = 0;
    // Each frame is a narrowband layer (a 0 bit, a 4-bit mode) followed by
    // the high-band layers of the wider modes (a 1 bit, a 3-bit mode); the
    // modes say how many bits follow. Modes 13 and 14 carry in-band
    // requests, 15 ends the packet.
    while (frames < SHRT_MAX && speex_bits_remaining(&bits) >= 5) {
        if (speex_bits_unpack_unsigned(&bits, 1)) {
            int layer = int(speex_bits_unpack_unsigned(&bits, 3));
            // The query takes the mode number through the pointer and overwrites it with the
            // layer's size in bits, or -1 for a mode that does not exist.
            speex_mode_query(highBand, SPEEX_SUBMODE_BITS_PER_FRAME, &layer);
            if (layer < 0)
                break;
            // The size includes the 4 header bits already read: a layer of 192 bits has 188 left
            // to skip.
            speex_bits_advance(&bits, layer - 4);
            // Skipping past the end makes the library report -1 bits remaining, which tells a cut
            // layer from one that ends exactly with the payload.
            if (speex_bits_remaining(&bits) < 0) {
                frames = std::max(frames - 1, 0);  // the frame this layer widens is cut short
                break;
            }
            continue;
        }
        int submode = int(speex_bits_unpack_unsigned(&bits, 4));
        if (submode == 15)
            break;
        if (submode == 14) {
            const unsigned request = speex_bits_unpack_unsigned(&bits, 4);
            // The request number sets the length of its data: request 1 carries 1 bit, request 5
            // carries 4, request 9 carries 8 and request 15 carries 64. Skipping the wrong length
            // would make the next header start in the middle of data.
            speex_bits_advance(&bits, request < 2 ? 1 : request < 8 ? 4 : request < 10 ? 8 : request < 12 ? 16
                                                                                      : request < 14 ? 32 : 64);
            continue;
        }
        if (submode == 13) {
            // A 4-bit byte count comes first, then 5 more bits and that many bytes: a count of 2
            // skips 21 bits.
            speex_bits_advance(&bits, 5 + 8 * int(speex_bits_unpack_unsigned(&bits, 4)));
            continue;
        }
        speex_mode_query(speex_lib_get_mode(SPEEX_MODEID_NB), SPEEX_SUBMODE_BITS_PER_FRAME, &submode);
        if (submode < 0)
            break;
        // Here the header already read is 5 bits, and again the size includes it. Mode 0 is
        // nothing but its header, so it skips 0 bits and still counts as a frame.
        speex_bits_advance(&bits, submode - 5);
        if (speex_bits_remaining(&bits) < 0)
            break;  // cut short: the last frame does not decode
        ++frames;
    }
    return int16_t(frames);
}

int16_t SpeexDecodePlc(SpeexDecInst* instance, int16_t* samples, int16_t frames)
{
    // The total is returned as int16_t, so at 320 samples a frame at most 102 frames can be asked
    // for. `samples` must have room for all of them.
    if (!instance || !samples || frames < 0 || long(frames) * instance->frameSize > SHRT_MAX)
        return -1;
    for (int i = 0; i < frames; ++i) {
        // A null bit buffer tells the library that the frame was lost. It extrapolates from its
        // state and moves that state on, so each round continues the one before.
        speex_decode(instance->state, nullptr, instance->decoded.data());
        ToSamples(instance->decoded.data(), samples + i * instance->frameSize, size_t(instance->frameSize));
    }
    return int16_t(frames * instance->frameSize);
}

int16_t SpeexFreeDecoder(SpeexDecInst* instance)
{
    if (!instance)
        return -1;
    speex_decoder_destroy(instance->state);
    speex_bits_destroy(&instance->bits);
    delete instance;
    return 0;
}

int16_t SpeexVersion(char* buffer, size_t size)
{
    const char* text = nullptr;
    speex_lib_ctl(SPEEX_LIB_GET_VERSION_STRING, &text);
    if (!buffer || !text || std::strlen(text) >= size)
        return -1;
    // The extra byte is the terminator; the check above made sure that it fits.
    std::memcpy(buffer, text, std::strlen(text) + 1);
    return 0;
}

namespace {

// Takes over the decoder instance and frees it in the destructor, which is why copying is deleted.
// Its methods read frameSize straight from the instance, so the pointer must not be null.
class SpeexAudioDecoder final : public AudioDecoder {
public:
    explicit SpeexAudioDecoder(SpeexDecInst* decoder, int32_t sampleRate) : decoder_(decoder), rate_(sampleRate) {}
    ~SpeexAudioDecoder() override { SpeexFreeDecoder(decoder_); }
    SpeexAudioDecoder(const SpeexAudioDecoder&) = delete;
    SpeexAudioDecoder& operator=(const SpeexAudioDecoder&) = delete;

    int SampleRate() const override { return rate_; }
    size_t Duration(const uint8_t* payload, size_t length) const override
    {
        // Counted from the bits alone: 3 frames at 16000 Hz give 960 samples. An error and an
        // empty payload both give 0.
        const int16_t frames = SpeexFrameCount(rate_, payload, length);
        return frames > 0 ? size_t(frames) * size_t(decoder_->frameSize) : 0;
    }
    size_t Decode(const uint8_t* payload, size_t length, int16_t* out, size_t capacity) override
    {
        const int16_t written = SpeexDecode(decoder_, payload, length, out, capacity, nullptr);
        return written > 0 ? size_t(written) : 0;
    }
    size_t Conceal(int16_t* out, size_t capacity) override
    {
        // The library makes up a whole frame or none, so less room than one frame conceals
        // nothing.
        if (capacity < size_t(decoder_->frameSize))
            return 0;
        const int16_t written = SpeexDecodePlc(decoder_, out, 1);
        return written > 0 ? size_t(written) : 0;
    }

private:
    SpeexDecInst* const decoder_;
    const int32_t rate_;
};

// Frames of 20 ms take two of the channel's 10 ms; the packet's frames
// wait in the coder's bits until the packet is complete.
template <int32_t rate>
class SpeexAudioEncoder final : public AudioEncoder {
public:
    SpeexAudioEncoder()
    {
        // The arguments mean no variable bit rate, complexity 3 and no voice activity detection.
        // If creation fails, encoder_ stays null, the calls below get -1, and each packet comes
        // out without a payload.
        if (SpeexCreateEncoder(&encoder_, rate) == 0)
            SpeexInitEncoder(encoder_, 0, 3, 0);
    }
    ~SpeexAudioEncoder() override { SpeexFreeEncoder(encoder_); }
    SpeexAudioEncoder(const SpeexAudioEncoder&) = delete;
    SpeexAudioEncoder& operator=(const SpeexAudioEncoder&) = delete;

    void Encode(const int16_t* samples, std::vector<uint8_t>* packet) override
    {
        (void)packet;
        // 10 ms is 80 samples at 8000 Hz and 160 at 16000, half a Speex frame. The first call
        // stores its half and returns; the second completes the frame, codes it and empties half_
        // for the next pair.
        const size_t count = size_t(rate / 100);
        if (half_.empty()) {
            half_.assign(samples, samples + count);
            return;
        }
        half_.insert(half_.end(), samples, samples + count);
        SpeexEncodeFrame(encoder_, half_.data());
        half_.clear();
    }
    void FinishPacket(std::vector<uint8_t>* packet) override
    {
        // Drops a first half still waiting, so the next packet begins on a frame boundary and does
        // not join samples from before and after the cut.
        half_.clear();
        const size_t at = packet->size();
        // Makes room for the largest payload, then trims to what was written. On -1 the packet
        // returns to its old length.
        packet->resize(at + kMaxPayload);
        const int16_t written = SpeexGetEncodedBytes(encoder_, packet->data() + at, kMaxPayload);
        packet->resize(at + size_t(std::max<int16_t>(written, 0)));
    }

private:
    static constexpr size_t kMaxPayload = 2000;  // the library's bit buffer
    SpeexEncInst* encoder_ = nullptr;
    std::vector<int16_t> half_;  // the first 10 ms of a frame
};

}  // namespace

std::unique_ptr<AudioDecoder> MakeSpeexAudioDecoder(int32_t sampleRate)
{
    SpeexDecInst* decoder = nullptr;
    // Only the two rates with a codec record are accepted here, though SpeexCreateDecoder takes
    // 32000 as well. Enhancement is turned on by the 1.
    if ((sampleRate != 8000 && sampleRate != 16000) || SpeexCreateDecoder(&decoder, sampleRate, 1) != 0)
        return nullptr;
    SpeexInitDecoder(decoder);
    return std::make_unique<SpeexAudioDecoder>(decoder, sampleRate);
}

// Quality 10, as the engine lists their bit rates.
const AudioCodecRecord kSpeexCodec = {
    "speex", payload::kSpeex, 8000, 8000, 24800, 20,
    [] { return std::unique_ptr<AudioEncoder>(std::make_unique<SpeexAudioEncoder<8000>>()); },
    [] { return MakeSpeexAudioDecoder(8000); }};
// Has the same payload name as the narrowband record, so the payload type and the clock rate tell
// the two apart. A 20 ms frame is 320 samples here and 160 there.
const AudioCodecRecord kSpeexWidebandCodec = {
    "speex", payload::kSpeexWideband, 16000, 16000, 42200, 20,
    [] { return std::unique_ptr<AudioEncoder>(std::make_unique<SpeexAudioEncoder<16000>>()); },
    [] { return MakeSpeexAudioDecoder(16000); }};

}  // namespace webrtc
