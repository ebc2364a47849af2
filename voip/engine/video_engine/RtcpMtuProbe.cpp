/*
 * Finds the largest packet size the path carries by sending filled probes and waiting for the
 * other side to list the sizes it got. ProbePacket and AckPacket write into the caller's buffer
 * and return 0 when nothing is to be sent; Received takes both kinds of packet, queueing probe
 * sizes for the next AckPacket and raising the confirmed size from acknowledgements. One mutex
 * guards the shared state, and the confirmed size decides what is probed next.
 */
#include "voip/engine/video_engine/RtcpMtuProbe.h"

#include "voip/engine/rtp_rtcp/ByteIo.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace webrtc {

namespace {

// Fills up with zeros to a multiple of four, 10 bytes becoming 12. The 0 for a lack of room passes
// through the callers as "no packet".
size_t PadTo4(uint8_t* out, size_t length, size_t capacity)
{
    const size_t padded = (length + 3) & ~size_t(3);
    if (padded > capacity)
        return 0;
    std::memset(out + length, 0, padded - length);
    return padded;
}

uint32_t WallClockSeed()
{
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

}  // namespace

RtcpMtuProbe::RtcpMtuProbe(int64_t nowMs) : lastProbeMs_(nowMs) { Reset(); }

// Puts the search back to its first size. The enabled flag, the callback and the time of the last
// probe stay, and the callback is not told.
void RtcpMtuProbe::Reset()
{
    std::lock_guard lock(mutex_);
    random_.seed(WallClockSeed());
    confirmed_ = 0;
    sent_.clear();
    received_.clear();
    intervalMs_ = kStartIntervalMs;
}

void RtcpMtuProbe::Enable(bool enable)
{
    std::lock_guard lock(mutex_);
    enabled_ = enable;
}

bool RtcpMtuProbe::Enabled() const
{
    std::lock_guard lock(mutex_);
    return enabled_;
}

void RtcpMtuProbe::RegisterCallback(RtpMtuCallback* callback)
{
    std::lock_guard lock(mutex_);
    callback_ = callback;
}

// The caller must hold mutex_. Steps shrink as the size grows: with each probe confirmed, the
// sizes run 480, 680, 880, 980, 1030.
uint16_t RtcpMtuProbe::Candidate() const
{
    const uint16_t m = confirmed_;
    if (m == 0)
        return 480;
    if (m >= 300 && m < 700)
        return uint16_t(m + 200);
    if (m >= 700 && m < 900)
        return uint16_t(m + 100);
    return uint16_t(m + 50);
}

uint16_t RtcpMtuProbe::NextProbeSize() const
{
    std::lock_guard lock(mutex_);
    return Candidate();
}

size_t RtcpMtuProbe::ProbePacket(int64_t nowMs, uint8_t* out, size_t capacity)
{
    std::lock_guard lock(mutex_);
    if (!enabled_ || nowMs - lastProbeMs_ < int64_t(intervalMs_))
        return 0;
    lastProbeMs_ = nowMs;
    const uint16_t size = Candidate();
    auto record = std::find_if(sent_.begin(), sent_.end(), [&](const Sent& s) { return s.size == size; });
    // The interval may be over while this particular size was sent too recently; lastProbeMs_ has
    // moved on all the same, so a full interval passes before the next try.
    if (record != sent_.end() && nowMs - record->lastSendMs < kResendMs)
        return 0;
    if (record == sent_.end()) {
        if (sent_.size() >= kMaxSent)
            sent_.erase(sent_.begin());
        sent_.push_back(Sent{nowMs, kProbeType, size, 0});
        // Taken anew, since the erase and push_back may have invalidated the iterator.
        record = sent_.end() - 1;
    }
    record->lastSendMs = nowMs;
    if (record->count == 3) {
        // Three sends and no answer: the path does not carry this size.
        const uint16_t s = record->size;
        // With 480 confirmed and 680 unanswered, 380 is raised back to 480 and the interval
        // doubles. With nothing confirmed, 480 falls to 180, which becomes 300. The record then
        // starts counting afresh at the new size.
        uint16_t smaller = s >= 300 && s < 700 ? uint16_t(s - 300) : s >= 700 && s < 900 ? uint16_t(s - 150)
                                                                                        : uint16_t(s - 75);
        if (confirmed_ != 0 && smaller < confirmed_)
            smaller = confirmed_;
        if (smaller <= 299) {
            smaller = 300;
            intervalMs_ = std::min(2 * intervalMs_, kMaxIntervalMs);
        } else if (confirmed_ != 0) {
            intervalMs_ = std::min(2 * intervalMs_, kMaxIntervalMs);
        }
        record->size = smaller;
        record->count = 0;
    }
    ++record->count;
    const size_t length = kHeaderSize + record->size;
    if (length > capacity)
        return 0;
    WriteBe32(out, record->type);
    WriteBe16(out + 4, record->size);
    out[6] = record->count;
    out[7] = out[8] = 0;
    size_t at = kHeaderSize;
    for (; at + 4 <= length; at += 4)
        WriteBe32(out + at, uint32_t(random_()));
    // The last one to three bytes that do not fill a word are numbered from 1.
    for (uint8_t tail = 1; at < length; ++at, ++tail)
        out[at] = tail;
    return PadTo4(out, length, capacity);
}

size_t RtcpMtuProbe::AckPacket(int64_t nowMs, uint8_t* out, size_t capacity)
{
    std::lock_guard lock(mutex_);
    if (received_.empty() || nowMs - lastAckMs_ < kAckIntervalMs)
        return 0;
    // Six header bytes plus two per size; sizes beyond the length limit stay queued for a later
    // packet.
    const size_t total = std::min<size_t>(6 + 2 * received_.size(), kMaxAckLength);
    if (total > capacity)
        return 0;
    lastAckMs_ = nowMs;
    WriteBe32(out, kAckType);
    // The length before padding: two sizes give 10 in a 12-byte packet, so the receiver does not
    // read the zeros as a size.
    WriteBe16(out + 4, uint16_t(total));
    size_t at = 6;
    while (!received_.empty() && at + 2 <= total) {
        WriteBe16(out + at, received_.front());
        received_.pop_front();
        at += 2;
    }
    return PadTo4(out, at, capacity);
}

void RtcpMtuProbe::Received(const uint8_t* data, size_t length)
{
    // Six bytes are the least that hold the type and the field after it.
    if (!data || length > kMaxSize || length < 6)
        return;
    const uint32_t type = ReadBe32(data);
    const uint16_t field = ReadBe16(data + 4);
    RtpMtuCallback* callback = nullptr;
    uint16_t confirmed = 0;
    {
        std::lock_guard lock(mutex_);
        if (type & kProbeType) {
            if (received_.size() >= kMaxReceived)
                received_.pop_front();
            received_.push_back(field);
            return;
        }
        if (!(type & kAckType))
            return;
        // The smaller of the stated and the real length, so the loop neither reads padding nor
        // runs past the data.
        const size_t end = std::min<size_t>(field, length);
        const uint16_t before = confirmed_;
        for (size_t at = 6; at + 2 <= end; at += 2) {
            const uint16_t size = ReadBe16(data + at);
            if (size > kMaxSize)
                continue;
            // The confirmed size only grows here, and growth brings probing back to its starting
            // pace.
            if (size > confirmed_) {
                confirmed_ = size;
                intervalMs_ = kStartIntervalMs;
            }
            // A size that got through also settles the smaller ones, so only records of larger
            // probes remain.
            sent_.erase(std::remove_if(sent_.begin(), sent_.end(), [&](const Sent& s) { return s.size <= size; }),
                        sent_.end());
        }
        if (confirmed_ != before) {
            callback = callback_;
            confirmed = confirmed_;
        }
    }
    // Called after the mutex is released, so the callback may use this object without a deadlock,
    // and once per packet with the final size.
    if (callback)
        callback->OnMtuChanged(confirmed);
}

uint16_t RtcpMtuProbe::ConfirmedSize() const
{
    std::lock_guard lock(mutex_);
    return confirmed_;
}

uint32_t RtcpMtuProbe::IntervalMs() const
{
    std::lock_guard lock(mutex_);
    return intervalMs_;
}

}  // namespace webrtc
