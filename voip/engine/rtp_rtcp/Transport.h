#pragma once
// Where a channel's outgoing RTP and RTCP go: the caller's own transport.
// The result is the bytes taken, or -1 when the packet was refused.
namespace webrtc {

class Transport {
public:
    virtual ~Transport() = default;
    virtual int SendPacket(int channel, const void* data, int length) = 0;
    virtual int SendRTCPPacket(int channel, const void* data, int length) = 0;
};

}  // namespace webrtc
