#pragma once
// The voice codecs as the channel sees them: one record per RTP payload
// type, with what it needs to pack, clock and decode that type, and the
// factories of its coders. A codec joins by adding its record to the table
// in AudioCodec.cpp; nothing else names it.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace webrtc {

class AudioDecoder;

namespace payload {
constexpr uint8_t kPcmu = 0;
constexpr uint8_t kPcma = 8;
constexpr uint8_t kG722 = 9;
constexpr uint8_t kG729 = 18;
constexpr uint8_t kSpeexWideband = 97;  // dynamic
constexpr uint8_t kSpeex = 98;          // dynamic
}  // namespace payload

class AudioEncoder {
public:
    virtual ~AudioEncoder() = default;
    // Takes 10 ms at the codec's sampling rate; what it codes at once goes
    // onto the end of `packet`.
    virtual void Encode(const int16_t* samples, std::vector<uint8_t>* packet) = 0;
    // The packet is complete: what the coder held back goes onto its end; a
    // frame begun and not finished is dropped.
    virtual void FinishPacket(std::vector<uint8_t>* packet) { (void)packet; }
};

struct AudioCodecRecord {
    const char* name;  // the payload name, as in SDP
    uint8_t payloadType;
    int clockRate;   // of its RTP timestamps
    int sampleRate;  // it codes at: the timestamps count sampleRate / clockRate samples each
    int bitRate;     // bit/s, as the engine lists it
    int frameMs;     // a packet holds whole frames
    std::unique_ptr<AudioEncoder> (*makeEncoder)();
    std::unique_ptr<AudioDecoder> (*makeDecoder)();
};

// Every codec built in, in the order the engine lists them.
std::span<const AudioCodecRecord* const> AudioCodecs();
// Null for a payload type no codec has.
const AudioCodecRecord* FindAudioCodec(uint8_t payloadType);

extern const AudioCodecRecord kPcmuCodec, kPcmaCodec, kG722Codec, kG729Codec, kSpeexCodec, kSpeexWidebandCodec;

}  // namespace webrtc
