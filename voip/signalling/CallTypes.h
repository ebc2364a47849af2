#pragma once
// Values a call reports to the application and its peer.
#include <cstdint>

namespace voip {

enum CallType : int {
    kCallOrdinary = 0,  // voice and video, RTCP on the RTP channels
    kCallGateway = 1,   // telephone gateway: voice only, own RTCP channel
    kCallLocal = 2,     // no transport, no signalling
};

enum CallState : int {
    kCallStartFailed = -1,
    kCallMade = 0,
    kCallStarted = 1,
    kCallHungUp = 3,
};

enum StreamState : int {
    kStreamNone = 0,          // no media expected
    kStreamNotConnected = 1,  // the medium's channel is not writable
    kStreamUdp = 2,
    kStreamOtherDirect = 3,   // TCP or SSL
    kStreamRelayed = 4,
};

// 1 and 2: HTTPS proxy, 3 and 4: SOCKS5, anything else none.
using ProxyType = int;

struct PeerInfo {
    char userAgentVersion[256] = {};
    char voipVersion[256] = {};
    uint32_t caps = 0;
};

// The "state" bits a side sends about itself.
inline constexpr uint32_t kStateVoiceUsed = 0x1;
inline constexpr uint32_t kStateVideoUsed = 0x2;
inline constexpr uint32_t kStateSendingVoice = 0x4;
inline constexpr uint32_t kStateSendingVideo = 0x8;

// Device state bit of a peer that can change its capture on request.
inline constexpr uint32_t kCapsCaptureOption = 0x800;
// What a peer that sends no information is taken to have.
inline constexpr uint32_t kCapsUnknownPeer = 0x307;

}  // namespace voip
