#pragma once
// Redundant payloads (RFC 2198) and uneven level protection FEC (RFC 5109)
// for video. The sender wraps every media packet in a one-block RED payload
// and, at the end of each frame, adds one FEC packet for each run of up to
// 16 of the frame's packets, protecting them whole (one level, 16-bit
// mask). The receiver unwraps RED, keeps recent media and FEC packets and
// rebuilds a media packet when an FEC packet misses exactly one of its own.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace webrtc {

// FEC header (10 bytes) and the level-0 header with a 16-bit mask (4).
inline constexpr size_t kUlpfecHeaderSize = 14;
inline constexpr size_t kRedHeaderSize = 1;
inline constexpr size_t kUlpfecMaxGroup = 16;

struct RedBlock {
    uint8_t payloadType = 0;
    uint16_t timestampOffset = 0;  // 0 for the primary block
    const uint8_t* data = nullptr;
    size_t length = 0;
};

// The blocks of a RED payload, the primary one last. False when a block
// header or length runs past the payload.
bool ParseRedPayload(const uint8_t* payload, size_t length, std::vector<RedBlock>* blocks);

class UlpfecGenerator {
public:
    // A media packet of the current frame as it would go without RED: the
    // whole RTP packet, its header's payload type the media's.
    void AddMediaPacket(const uint8_t* packet, size_t length);
    // The FEC payloads (no RTP or RED header) for the packets added since
    // the last call, which are then forgotten.
    std::vector<std::vector<uint8_t>> FinishFrame();

private:
    std::vector<std::vector<uint8_t>> media_;
};

class UlpfecReceiver {
public:
    // A received media packet (whole, with its media payload type).
    void AddMediaPacket(const uint8_t* packet, size_t length);
    // An FEC payload from a packet of `ssrc`.
    void AddFecPayload(uint32_t ssrc, const uint8_t* payload, size_t length);
    // Media packets rebuilt since the last call, whole RTP packets.
    std::vector<std::vector<uint8_t>> TakeRecovered();

private:
    struct Fec {
        uint32_t ssrc;
        uint16_t base;
        uint64_t mask;      // 16 or 48 bits, the first protected packet highest
        int maskBits;
        size_t protectionLength;
        std::vector<uint8_t> payload;  // FEC header onwards
    };
    const std::vector<uint8_t>* FindMedia(uint16_t seq) const;
    // Rebuilds the one missing packet of `fec`; true when it is done with.
    bool TryRecover(const Fec& fec);

    std::deque<std::vector<uint8_t>> media_;  // most recent last
    std::deque<Fec> fec_;
    std::vector<std::vector<uint8_t>> recovered_;
};

}  // namespace webrtc
