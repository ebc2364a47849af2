#pragma once
// The last sent packets of a stream, kept for retransmission on NACK
// (RFC 4585): a packet is resent at most once per round trip, and a
// request for one no longer kept is ignored. The receive side's list of
// sequence numbers still missing, which NACKs ask for.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <vector>

namespace webrtc {

class RtpPacketHistory {
public:
    // Keeps the last `count` packets (at most 4096) while on; off forgets them.
    void SetStorePacketsStatus(bool enable, uint16_t count);
    bool StorePackets() const { return capacity_ > 0; }
    void PutRtpPacket(const uint8_t* packet, size_t length);
    // Copies the packet with `seq` when it is kept and was not resent in
    // the last `minIntervalMs`, and marks it resent at `nowMs`.
    bool GetPacketForResend(uint16_t seq, int64_t minIntervalMs, int64_t nowMs, std::vector<uint8_t>* packet);

private:
    struct Entry {
        uint16_t seq;
        int64_t resentMs;  // -1 never
        std::vector<uint8_t> packet;
    };
    size_t capacity_ = 0;
    std::deque<Entry> entries_;  // oldest first
};

class NackTracker {
public:
    static constexpr size_t kMaxMissing = 500;
    static constexpr int kMaxRequests = 10;

    void Reset();
    void ReceivedPacket(uint16_t seq);
    // The missing sequence numbers due for a request at `nowMs`: never asked
    // or asked at least `rttMs` ago, each at most kMaxRequests times.
    std::vector<uint16_t> NackList(int64_t nowMs, int64_t rttMs);
    size_t MissingCount() const { return missing_.size(); }

private:
    struct Missing {
        int requests = 0;
        int64_t lastMs = 0;
    };
    bool started_ = false;
    uint16_t highest_ = 0;
    int64_t highestExtended_ = 0;  // counts the wraps, so the map keeps its order
    std::map<int64_t, Missing> missing_;
};

}  // namespace webrtc
