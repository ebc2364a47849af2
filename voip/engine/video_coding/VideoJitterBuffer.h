#pragma once
// The receive side's frame assembly: packets kept by RTP timestamp (one
// frame each) and sequence number. A frame is complete when its packets run
// without a gap from one that starts it (the first-packet flag) to the one
// with the marker; it is decoded when it also follows the last frame handed
// out without a gap, or when it is a complete key frame. A key frame's
// first packet must be known to start it: an H.264 packet that starts an IDR
// slice may follow the frame's parameter sets, so it starts the frame only
// when the packet before it is known to belong to an earlier frame.
// Decoding starts at a key frame, and after a frame that can no longer
// complete it waits for the next one (asking for it); a key frame still
// arriving (its packets late or asked for again) is awaited, not dropped for
// the delta frames that overtake it, until it can no longer complete.
//
// Missing sequence numbers wait in the NACK list: each is asked for again
// once a round trip has passed since the last request, and given up after
// kMaxNackRetries requests or kMaxNackAgeMs; the list holds at most
// kMaxNackListSize numbers. Not thread-safe: the coding module locks it.
#include "voip/engine/common_video/VideoFrame.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace webrtc {

struct VideoPacket {
    uint16_t sequenceNumber = 0;
    uint32_t timestamp = 0;
    bool marker = false;
    bool firstPacket = false;  // starts the frame's data (a NAL unit or VP8 partition 0)
    // Starts a NAL unit of a key frame whose parameter sets may come before it.
    bool startUncertain = false;
    bool keyFrame = false;
    VideoCodecType codec = kVideoCodecUnknown;
    uint8_t rotation = 0;  // rotation code: degrees * 64 / 90
    std::vector<uint8_t> data;
};

struct AssembledFrame {
    uint32_t timestamp = 0;
    bool keyFrame = false;
    VideoCodecType codec = kVideoCodecUnknown;
    uint8_t rotation = 0;
    int64_t completeMs = 0;      // arrival of its last packet
    bool retransmitted = false;  // a packet of it came after a NACK
    std::vector<uint8_t> data;   // the packets' data in sequence order
};

// Maps 16- or 32-bit wrapping counters onto a continuous 64-bit line, each
// value taken as the one nearest the previous.
class WrapUnwrapper {
public:
    explicit WrapUnwrapper(int bits) : bits_(bits) {}
    int64_t Unwrap(uint32_t value);
    void Reset() { have_ = false; }

private:
    int bits_;
    bool have_ = false;
    int64_t last_ = 0;
};

class VideoJitterBuffer {
public:
    static constexpr size_t kMaxFrames = 100;
    static constexpr size_t kMaxPackets = 3000;
    static constexpr size_t kMaxNackListSize = 250;
    static constexpr int kMaxNackRetries = 10;
    static constexpr int64_t kMaxNackAgeMs = 1000;
    static constexpr int64_t kMinNackIntervalMs = 20;
    static constexpr int64_t kMaxFrameWaitMs = 2000;

    enum class Insert { kInserted, kDuplicate, kOld, kFlushed };

    VideoJitterBuffer() : sequence_(16), time_(32) {}

    Insert InsertPacket(VideoPacket packet, int64_t nowMs);
    // The next frame to decode, if one may be decoded now. Frames that cannot
    // complete any more are dropped on the way.
    bool NextFrame(int64_t nowMs, AssembledFrame* out);

    void SetNack(bool enable) { nackEnabled_ = enable; }
    bool NackEnabled() const { return nackEnabled_; }
    // The missing numbers due for a request now (each counted as asked);
    // numbers past their retries or age are given up.
    std::vector<uint16_t> NackList(int64_t nowMs, int64_t rttMs);
    size_t NackListSize() const { return nack_.size(); }

    // Everything goes; decoding waits for a key frame.
    void Flush();
    // The decoder failed or was reset: wait for a key frame.
    void WaitForKeyFrame();
    bool WaitingForKeyFrame() const { return waitingForKey_; }
    // Whether a key frame should be asked for (once per need).
    bool TakeKeyFrameRequest();
    size_t FrameCount() const { return frames_.size(); }

private:
    struct Nack {
        int64_t missingSinceMs = 0;
        int64_t lastSentMs = -1;
        int retries = 0;
    };
    struct Packet {
        bool marker, first, startUncertain, key;
        std::vector<uint8_t> data;
        uint8_t rotation;
        VideoCodecType codec;
    };
    struct Frame {
        std::map<int64_t, Packet> packets;
        bool key = false;
        bool retransmitted = false;
        std::optional<int64_t> markerSeq;
        int64_t firstArrivalMs = 0;
        int64_t lastArrivalMs = 0;
    };
    using Frames = std::map<int64_t, Frame>;

    static bool Complete(const Frame& frame);
    // Complete, and its first packet known to start it.
    bool CompleteKey(Frames::const_iterator it) const;
    bool StartKnown(Frames::const_iterator it) const;
    bool Continuous(const Frame& frame) const;
    // Whether the frame can no longer complete: packets from `from` on given
    // up, or waited for too long.
    bool Broken(Frames::const_iterator it, int64_t from, int64_t nowMs) const;
    // Asks for the packet before a key frame whose start is not known yet.
    void AskForStart(Frames::const_iterator it, int64_t nowMs);
    // Drops every frame before `it`, keeping the time horizon.
    void DropBefore(Frames::iterator it);
    void HandOut(Frames::iterator it, AssembledFrame* out);
    void NoteMissing(int64_t from, int64_t to, int64_t nowMs);
    void GiveUp(int64_t seq);

    WrapUnwrapper sequence_, time_;
    Frames frames_;
    size_t packetCount_ = 0;
    std::optional<int64_t> highestSeq_;
    std::optional<int64_t> lastSeq_;   // the last one handed out (its marker)
    std::optional<int64_t> horizon_;   // timestamps up to here are decoded or dropped
    std::optional<int64_t> seqHorizon_;  // the newest packet known to belong to such a frame
    bool waitingForKey_ = true;
    bool keyRequest_ = false;
    bool nackEnabled_ = false;
    std::map<int64_t, Nack> nack_;
    std::set<int64_t> givenUp_;
};

}  // namespace webrtc
