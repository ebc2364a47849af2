#pragma once
// Two call transports in one process on loopback-only networks: their
// candidates cross through each side's message sender and the other's
// ReceiveMsg, and numbered RTP packets go both ways by channel name. Side A
// takes its logs and dumps from the VoIP params file; side B records nothing.
#include "voip/transport/TransportInterfaces.h"

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class JTransport;
struct JTransportPrm;

namespace transportpair {

// What one side heard on one channel.
struct Heard {
    std::vector<uint16_t> sequences;
    std::vector<int64_t> latencyUs;  // send to receipt, from the payload's stamp
    std::vector<int64_t> arrivalMs;
};

// A 12-byte RTP header (version 2), then the send time in microseconds of the
// monotonic clock, then filler up to `size`.
std::string MakeRtpPacket(const std::string& channel, uint16_t sequence, uint32_t ssrc, size_t size);
uint16_t SequenceOf(const char* data, size_t size);

class Side;

class FacadePair {
public:
    // `statsOnA`: side A meters and reports its channels.
    FacadePair(const std::vector<std::string>& channels, bool statsOnA);
    ~FacadePair();

    // Hands the queued candidate texts across; returns how many.
    int Pump();
    // Until every channel of both sides is writable; false on the deadline.
    bool WaitWritable(int timeoutMs);
    // Side 0 is A, 1 is B.
    int Send(int side, const std::string& channel, const std::string& packet);
    JTransport& transport(int side);
    Heard heard(int side, const std::string& channel) const;
    int candidatesSent(int side) const;
    // Packets one side heard on any channel so far (cheap to poll).
    uint64_t receivedCount(int side) const;
    const std::vector<std::string>& channels() const { return _channels; }
    void ResetHeard();

private:
    std::vector<std::string> _channels;
    std::array<std::unique_ptr<Side>, 2> _sides;
};

}  // namespace transportpair
