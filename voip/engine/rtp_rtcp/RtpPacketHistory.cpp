/*
 * Keeps sent packets for resending and tracks which received sequence numbers are missing. Neither
 * class locks or reads a clock: callers pass the time in and must serialise access. The two halves
 * are independent, one fed with sent packets and the other with received sequence numbers.
 */
#include "voip/engine/rtp_rtcp/RtpPacketHistory.h"

#include "voip/engine/rtp_rtcp/ByteIo.h"

#include <algorithm>

namespace webrtc {

void RtpPacketHistory::SetStorePacketsStatus(bool enable, uint16_t count)
{
    capacity_ = enable ? std::min<size_t>(count, 4096) : 0;
    while (entries_.size() > capacity_)
        entries_.pop_front();
}

void RtpPacketHistory::PutRtpPacket(const uint8_t* packet, size_t length)
{
    if (capacity_ == 0 || length < 12)
        return;
    if (entries_.size() == capacity_)
        entries_.pop_front();
    entries_.push_back({ReadBe16(packet + 2), -1, std::vector<uint8_t>(packet, packet + length)});
}

bool RtpPacketHistory::GetPacketForResend(uint16_t seq, int64_t minIntervalMs, int64_t nowMs,
                                          std::vector<uint8_t>* packet)
{
    // The search starts at the newest entry, so if a sequence number occurs twice the later packet
    // is found.
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
        if (it->seq != seq)
            continue;
        if (it->resentMs >= 0 && nowMs - it->resentMs < minIntervalMs)
            return false;
        it->resentMs = nowMs;
        *packet = it->packet;
        return true;
    }
    return false;
}

void NackTracker::Reset()
{
    started_ = false;
    missing_.clear();
}

void NackTracker::ReceivedPacket(uint16_t seq)
{
    if (!started_) {
        started_ = true;
        highest_ = seq;
        highestExtended_ = seq;
        return;
    }
    // The signed 16-bit difference handles wrapping: after 65534, packet 1 is 3 ahead, and 65535
    // and 65536 become missing, the latter requested as 0. A distance of 32768 or more counts as
    // late.
    const int16_t ahead = int16_t(uint16_t(seq - highest_));
    const int64_t extended = highestExtended_ + ahead;
    if (ahead <= 0) {
        missing_.erase(extended);  // late or resent
        return;
    }
    // A jump past the bound leaves only its last stretch worth asking for.
    for (int64_t s = std::max<int64_t>(highestExtended_ + 1, extended - int64_t(kMaxMissing)); s < extended; ++s)
        missing_[s];
    highest_ = seq;
    highestExtended_ = extended;
    while (missing_.size() > kMaxMissing)
        missing_.erase(missing_.begin());  // the oldest are past saving
}

std::vector<uint16_t> NackTracker::NackList(int64_t nowMs, int64_t rttMs)
{
    std::vector<uint16_t> list;
    for (auto it = missing_.begin(); it != missing_.end();) {
        Missing& m = it->second;
        if (m.requests > 0 && nowMs - m.lastMs < rttMs) {
            ++it;
            continue;
        }
        // Checked after the waiting time, so the tenth request still gets a full round trip before
        // the number is given up.
        if (m.requests == kMaxRequests) {
            it = missing_.erase(it);
            continue;
        }
        ++m.requests;
        m.lastMs = nowMs;
        list.push_back(uint16_t(it->first));
        ++it;
    }
    return list;
}

}  // namespace webrtc
