#pragma once
// Path-MTU probing between two channels over RTCP APP packets (sub-type 2,
// name 2). A probe carries a 9-byte header (type 0x8000, its size, how
// often it was sent, two zero bytes) and `size` bytes of filler; the peer
// acknowledges the sizes it received (type 0x4000, a length, the sizes).
// The largest acknowledged size up to 1372 is the confirmed one; the next
// probe tries a little more (200, 100 or 50 bytes by how big it already
// is), a size unanswered three times shrinks and the interval doubles up to
// 10 s. Both packets are padded with zeros to a multiple of 4 bytes, as
// RTCP wants; receivers read their own length fields. Thread-safe.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <random>
#include <vector>

namespace webrtc {

// Told of each newly confirmed size.
class RtpMtuCallback {
public:
    virtual ~RtpMtuCallback() = default;
    virtual void OnMtuChanged(uint16_t mtu) = 0;
};

class RtcpMtuProbe {
public:
    static constexpr uint32_t kProbeType = 0x8000;
    static constexpr uint32_t kAckType = 0x4000;
    static constexpr uint16_t kMaxSize = 1372;        // larger data and sizes are ignored
    static constexpr uint32_t kStartIntervalMs = 500;
    static constexpr uint32_t kMaxIntervalMs = 10000;
    static constexpr int64_t kResendMs = 500;         // a size goes again no sooner
    static constexpr int64_t kAckIntervalMs = 50;
    static constexpr uint16_t kMaxAckLength = 500;
    static constexpr size_t kMaxReceived = 64;        // probes waiting for an acknowledgement
    static constexpr size_t kMaxSent = 16;
    static constexpr size_t kHeaderSize = 9;

    explicit RtcpMtuProbe(int64_t nowMs);

    void Reset();
    void Enable(bool enable);
    bool Enabled() const;
    void RegisterCallback(RtpMtuCallback* callback);

    // The probe due now, written to `out` (room for `capacity` bytes): its
    // length, or 0 when none is due or it does not fit.
    size_t ProbePacket(int64_t nowMs, uint8_t* out, size_t capacity);
    // The acknowledgement due now (also while disabled), or 0.
    size_t AckPacket(int64_t nowMs, uint8_t* out, size_t capacity);
    // Data of a received APP packet of sub-type 2.
    void Received(const uint8_t* data, size_t length);

    uint16_t ConfirmedSize() const;
    uint32_t IntervalMs() const;
    // The size the next probe would carry.
    uint16_t NextProbeSize() const;

private:
    struct Sent {
        int64_t lastSendMs = 0;
        uint32_t type = kProbeType;
        uint16_t size = 0;
        uint8_t count = 0;
    };
    uint16_t Candidate() const;  // under mutex_

    mutable std::mutex mutex_;
    std::vector<Sent> sent_;
    std::deque<uint16_t> received_;
    int64_t lastProbeMs_;
    int64_t lastAckMs_ = 0;
    uint16_t confirmed_ = 0;
    uint32_t intervalMs_ = kStartIntervalMs;
    bool enabled_ = false;
    RtpMtuCallback* callback_ = nullptr;
    std::mt19937 random_;
};

}  // namespace webrtc
