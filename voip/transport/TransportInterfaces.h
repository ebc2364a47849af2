#pragma once
// The contract between a call and its media transport: signalling texts go
// both ways as candidate lists, packets go out by channel name and come back
// to the call's engine channel, and the transport reports changes by code.
#include "voip/base/Signal.h"

#include <cstdint>
#include <string>

namespace cricket {
class Candidate;
class TransportChannel;
}  // namespace cricket

// The four channels of a call; the keys of every per-channel table.
inline constexpr const char kChannelAudioRtp[] = "audio_rtp";
inline constexpr const char kChannelAudioRtcp[] = "audio_rtcp";
inline constexpr const char kChannelVideoRtp[] = "video_rtp";
inline constexpr const char kChannelVideoRtcp[] = "video_rtcp";

// Codes of IReceiveNtf::ReceiveNtf and what their data points to.
enum TransportNotification : int {
    kNtfChannelWritable = 0,        // cricket::TransportChannel*
    kNtfPlaybackStarted = 1,        // null
    kNtfChannelNotWritable = 2,     // cricket::TransportChannel*
    kNtfPlaybackDestroyed = 3,      // null
    kNtfPlaybackStreamStarted = 4,  // PlaybackStreamStartedData*
    kNtfPlaybackStreamEnded = 5,    // uint8_t*: 0 audio, 1 video
};

struct PlaybackStreamStartedData {
    int32_t isVideo = 0;  // 0 audio, 1 video
    int32_t startTimeMs = 0;  // the recording's start time from the dump header
};
static_assert(sizeof(PlaybackStreamStartedData) == 8);

class IReceiveMsg {
public:
    virtual ~IReceiveMsg() = default;
    // A signalling text (a candidate list) from the peer.
    virtual void ReceiveMsg(const std::string& text) = 0;
};

class ISendPkt {
public:
    virtual ~ISendPkt() = default;
    // Bytes sent, or 0 or less when the packet was not sent (-1: refused).
    virtual int SendPkt(const char* data, unsigned long length, const std::string* channel) = 0;
};

class ISendMsg {
public:
    virtual ~ISendMsg() = default;
    // A local candidate list for the peer; the transport ignores the result.
    virtual bool SendMsg(const std::string& transportName, const std::string& text, bool flag) = 0;
};

class IReceivePkt {
public:
    virtual ~IReceivePkt() = default;
    virtual void ReceivePkt(const char* data, unsigned long length, const std::string* channel) = 0;
};

class IReceiveNtf {
public:
    virtual ~IReceiveNtf() = default;
    virtual void ReceiveNtf(int code, void* data) = 0;
};

// What the facade holds: the network transport or the playback of dumps.
class IJTransport : public IReceiveMsg, public ISendPkt {
public:
    ~IJTransport() override = default;

    // False when the channel cannot be made or already exists.
    virtual bool CreateChannel(const std::string& name) = 0;
    virtual void DestroyChannel(const std::string& name) = 0;
    // Receives the local candidates; null detaches.
    virtual void SetMsgSender(ISendMsg* sender) = 0;
    // Starts connecting, or starts the playback.
    virtual void Connect() = 0;
    // Forgets the sender.
    virtual void RemoveAllCallbacks() = 0;

    talk_base::Signal<cricket::TransportChannel*> ChannelWritableChanged;
    talk_base::Signal<bool> PlaybackStateChanged;  // started
    talk_base::Signal<const std::string&, const char*, unsigned long> PacketReceived;
    talk_base::Signal<cricket::TransportChannel*, const cricket::Candidate&,
                      const cricket::Candidate&>
        RouteChanged;  // channel, local, remote
    talk_base::Signal<bool> PlaybackStreamEnded;  // isVideo
    talk_base::Signal<bool, unsigned int> PlaybackStreamStarted;  // isVideo, start time in ms
};
