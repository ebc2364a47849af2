/*
 * Groups video packets into frames by unwrapped timestamp and hands frames out in decoding order.
 * Insertion files a packet and notes sequence gaps, which the NACK list turns into resend requests
 * until they are filled or given up. Fetching a frame then either continues from the last sequence
 * number handed out or, while waiting for a key frame, restarts at a whole one. Numbers given up
 * on tell the fetch that a frame can't be completed. Nothing here locks, so callers must serialize
 * insertion, NACK polling and fetching.
 */
#include "voip/engine/video_coding/VideoJitterBuffer.h"

#include <algorithm>
#include <iterator>

namespace webrtc {

namespace {
constexpr size_t kMaxGivenUp = 1000;
}

// Extends a wrapping counter to 64 bits by taking the shorter way round from the highest value so
// far. With 16 bits and last_ 65535, value 2 gives a difference of 3 and so 65538, while 65534
// gives 65535, which folds to -1 and so 65534.
int64_t WrapUnwrapper::Unwrap(uint32_t value)
{
    const int64_t range = int64_t(1) << bits_;
    const int64_t mask = range - 1;
    if (!have_) {
        have_ = true;
        last_ = int64_t(value) & mask;
        return last_;
    }
    int64_t diff = (int64_t(value) - last_) & mask;
    if (diff >= range / 2)
        diff -= range;
    const int64_t result = last_ + diff;
    // A late packet must not pull the reference back, so it moves forward only.
    last_ = std::max(last_, result);
    return result;
}

VideoJitterBuffer::Insert VideoJitterBuffer::InsertPacket(VideoPacket packet, int64_t nowMs)
{
    const int64_t seq = sequence_.Unwrap(packet.sequenceNumber);
    const int64_t ts = time_.Unwrap(packet.timestamp);
    // horizon_ outlives a restart while lastSeq_ is cleared by it, so packets of dropped frames
    // are still refused then. Raising seqHorizon_ lets StartKnown count this number as accounted
    // for.
    if ((horizon_ && ts <= *horizon_) || (lastSeq_ && seq <= *lastSeq_)) {
        nack_.erase(seq);
        seqHorizon_ = std::max(seqHorizon_.value_or(seq), seq);
        return Insert::kOld;
    }
    const bool wasNacked = nack_.erase(seq) > 0;
    // A packet that arrives after being given up fills its gap after all, so Broken must no longer
    // find it.
    givenUp_.erase(seq);
    if (!highestSeq_) {
        highestSeq_ = seq;
    } else if (seq > *highestSeq_) {
        // With highest 10 and a new 13, the half-open range 11 to 13 notes 11 and 12 as missing.
        if (seq > *highestSeq_ + 1)
            NoteMissing(*highestSeq_ + 1, seq, nowMs);
        highestSeq_ = seq;
    }
    Insert result = Insert::kInserted;
    // The limits are tested when a packet would open a new frame; packets of a frame already held
    // are still taken. After the flush the packet itself is stored.
    if (!frames_.count(ts) && (frames_.size() >= kMaxFrames || packetCount_ >= kMaxPackets)) {
        Flush();
        result = Insert::kFlushed;
    }
    const bool fresh = !frames_.count(ts);
    Frame& frame = frames_[ts];
    if (fresh)
        frame.firstArrivalMs = nowMs;
    // The first copy of a sequence number wins. A newly opened frame can't hit a duplicate, so no
    // frame is left without packets, which other methods rely on when they read its first one.
    const bool added = frame.packets
                           .emplace(seq, Packet{packet.marker, packet.firstPacket, packet.startUncertain,
                                                packet.keyFrame, std::move(packet.data), packet.rotation,
                                                packet.codec})
                           .second;
    if (!added)
        return Insert::kDuplicate;
    ++packetCount_;
    frame.key = frame.key || packet.keyFrame;
    frame.retransmitted = frame.retransmitted || wasNacked;
    frame.lastArrivalMs = nowMs;
    if (packet.marker)
        frame.markerSeq = seq;
    return result;
}

void VideoJitterBuffer::NoteMissing(int64_t from, int64_t to, int64_t nowMs)
{
    if (!nackEnabled_)
        return;
    if (to - from > int64_t(kMaxNackListSize)) {
        // More lost than can be asked for: start again at a key frame.
        nack_.clear();
        WaitForKeyFrame();
        return;
    }
    for (int64_t s = from; s < to; ++s)
        nack_[s].missingSinceMs = nowMs;
    // Over the limit the lowest numbers go first, and they are recorded as given up so that frames
    // needing them are recognised as broken.
    while (nack_.size() > kMaxNackListSize) {
        GiveUp(nack_.begin()->first);
        nack_.erase(nack_.begin());
    }
}

void VideoJitterBuffer::GiveUp(int64_t seq)
{
    givenUp_.insert(seq);
    while (givenUp_.size() > kMaxGivenUp)
        givenUp_.erase(givenUp_.begin());
}

// A number is due at once if its last request time is negative, otherwise after a round trip or
// the minimum interval, whichever is longer. Entries out of retries or too old move to the
// given-up set.
std::vector<uint16_t> VideoJitterBuffer::NackList(int64_t nowMs, int64_t rttMs)
{
    std::vector<uint16_t> out;
    if (!nackEnabled_)
        return out;
    const int64_t interval = std::max(rttMs, kMinNackIntervalMs);
    for (auto it = nack_.begin(); it != nack_.end();) {
        Nack& n = it->second;
        if (n.retries >= kMaxNackRetries || nowMs - n.missingSinceMs > kMaxNackAgeMs) {
            GiveUp(it->first);
            it = nack_.erase(it);
            continue;
        }
        if (n.lastSentMs < 0 || nowMs - n.lastSentMs >= interval) {
            // The cast returns the unwrapped number to its 16-bit form, so 65538 is asked for as
            // 2.
            out.push_back(uint16_t(it->first));
            n.lastSentMs = nowMs;
            ++n.retries;
        }
        ++it;
    }
    return out;
}

// Whole means a first packet at the low end, the marker at the high end and no hole between: for
// 10 to 13, four packets must equal 13 - 10 + 1.
bool VideoJitterBuffer::Complete(const Frame& frame)
{
    if (!frame.markerSeq || frame.packets.empty())
        return false;
    const int64_t lowest = frame.packets.begin()->first;
    return frame.packets.begin()->second.first && frame.packets.rbegin()->first == *frame.markerSeq &&
           int64_t(frame.packets.size()) == *frame.markerSeq - lowest + 1;
}

// An uncertain first packet is trusted as the start once the number before it is accounted for,
// either at or below seqHorizon_ or held by an earlier frame.
bool VideoJitterBuffer::StartKnown(Frames::const_iterator it) const
{
    const auto& [lowest, packet] = *it->second.packets.begin();
    if (!packet.first)
        return false;
    if (!packet.startUncertain)
        return true;
    const int64_t before = lowest - 1;
    if (seqHorizon_ && *seqHorizon_ >= before)
        return true;
    for (auto f = frames_.begin(); f != it; ++f)
        if (f->second.packets.count(before))
            return true;
    return false;
}

bool VideoJitterBuffer::CompleteKey(Frames::const_iterator it) const
{
    return it->second.key && Complete(it->second) && StartKnown(it);
}

bool VideoJitterBuffer::Continuous(const Frame& frame) const
{
    return lastSeq_ && !frame.packets.empty() && frame.packets.begin()->first == *lastSeq_ + 1;
}

// Tells whether waiting for this frame is pointless: it is too old, or a number from `from` up to
// its marker (or its highest packet so far) was given up.
bool VideoJitterBuffer::Broken(Frames::const_iterator it, int64_t from, int64_t nowMs) const
{
    const Frame& frame = it->second;
    if (nowMs - frame.firstArrivalMs > kMaxFrameWaitMs)
        return true;
    const int64_t to = frame.markerSeq ? *frame.markerSeq : frame.packets.rbegin()->first;
    const auto lost = givenUp_.lower_bound(from);
    if (lost != givenUp_.end() && *lost <= to)
        return true;
    if (!nackEnabled_) {
        // Nothing is asked for again: once a later frame is whole, the gap stays.
        for (auto later = std::next(it); later != frames_.end(); ++later)
            if (Complete(later->second))
                return true;
    }
    return false;
}

void VideoJitterBuffer::AskForStart(Frames::const_iterator it, int64_t nowMs)
{
    // The gap in front of the first packet ever seen was never noted.
    if (!nackEnabled_ || StartKnown(it))
        return;
    const int64_t before = it->second.packets.begin()->first - 1;
    if (nack_.count(before) || givenUp_.count(before) || nack_.size() >= kMaxNackListSize)
        return;
    // The next NackList call then asks for it like any other gap.
    nack_[before].missingSinceMs = nowMs;
}

// Drops the frames before `end` and keeps `end` itself. The horizons rise so that late packets of
// dropped frames are refused.
void VideoJitterBuffer::DropBefore(Frames::iterator end)
{
    for (auto it = frames_.begin(); it != end;) {
        horizon_ = horizon_ ? std::max(*horizon_, it->first) : it->first;
        const int64_t newest = it->second.packets.rbegin()->first;
        seqHorizon_ = std::max(seqHorizon_.value_or(newest), newest);
        packetCount_ -= it->second.packets.size();
        it = frames_.erase(it);
    }
    // What is asked for before the first frame kept is no longer wanted, but
    // for the packet that may start it.
    if (end != frames_.end()) {
        const int64_t first = end->second.packets.begin()->first;
        // Must follow the loop: StartKnown finds a dropped predecessor through seqHorizon_.
        nack_.erase(nack_.begin(), nack_.lower_bound(StartKnown(end) ? first : first - 1));
    }
}

// The frame must be complete, since its marker is read unchecked. Packets are joined in sequence
// order, and lastSeq_ becomes the point the next delta frame must follow.
void VideoJitterBuffer::HandOut(Frames::iterator it, AssembledFrame* out)
{
    DropBefore(it);
    Frame& frame = it->second;
    const Packet& first = frame.packets.begin()->second;
    out->timestamp = uint32_t(it->first);
    out->keyFrame = frame.key;
    out->codec = first.codec;
    out->rotation = first.rotation;
    out->completeMs = frame.lastArrivalMs;
    out->retransmitted = frame.retransmitted;
    out->data.clear();
    for (const auto& [seq, packet] : frame.packets)
        out->data.insert(out->data.end(), packet.data.begin(), packet.data.end());
    lastSeq_ = *frame.markerSeq;
    seqHorizon_ = std::max(seqHorizon_.value_or(*lastSeq_), *lastSeq_);
    horizon_ = horizon_ ? std::max(*horizon_, it->first) : it->first;
    packetCount_ -= frame.packets.size();
    frames_.erase(it);
    nack_.erase(nack_.begin(), nack_.upper_bound(*lastSeq_));
    givenUp_.erase(givenUp_.begin(), givenUp_.upper_bound(*lastSeq_));
}

bool VideoJitterBuffer::NextFrame(int64_t nowMs, AssembledFrame* out)
{
    const auto firstCompleteKey = [this] {
        auto it = frames_.begin();
        while (it != frames_.end() && !CompleteKey(it))
            ++it;
        return it;
    };
    // Each further turn has either dropped frames or switched to waiting for a key frame, so the
    // loop ends.
    while (!frames_.empty()) {
        if (waitingForKey_) {
            if (const auto key = firstCompleteKey(); key != frames_.end()) {
                waitingForKey_ = false;
                HandOut(key, out);
                return true;
            }
            // A key frame still arriving is awaited: the delta frames that
            // overtake it cannot be decoded anyway, and another key frame
            // asked for now would come no sooner.
            const auto pending = std::find_if(frames_.begin(), frames_.end(),
                                              [](const auto& entry) { return entry.second.key; });
            if (pending != frames_.end()) {
                const int64_t lowest = pending->second.packets.begin()->first;
                // With the start unknown, the packet before the lowest one counts too, so giving
                // up on it breaks the frame.
                if (!Broken(pending, StartKnown(pending) ? lowest : lowest - 1, nowMs)) {
                    DropBefore(pending);
                    AskForStart(frames_.begin(), nowMs);
                    return false;
                }
                DropBefore(std::next(pending));
                keyRequest_ = true;
                continue;
            }
            // A whole delta frame and everything before it can never start
            // decoding.
            auto lastDelta = frames_.end();
            for (auto it = frames_.begin(); it != frames_.end(); ++it)
                if (!it->second.key && Complete(it->second))
                    lastDelta = it;
            if (lastDelta != frames_.end()) {
                DropBefore(std::next(lastDelta));
                keyRequest_ = true;
            }
            while (!frames_.empty() && nowMs - frames_.begin()->second.firstArrivalMs > kMaxFrameWaitMs)
                DropBefore(std::next(frames_.begin()));
            return false;
        }
        const auto front = frames_.begin();
        if (Complete(front->second) && Continuous(front->second)) {
            HandOut(front, out);
            return true;
        }
        // A whole key frame further on needs nothing before it.
        if (const auto key = firstCompleteKey(); key != frames_.end()) {
            HandOut(key, out);
            return true;
        }
        // The check begins right after the last frame handed out. With lastSeq_ 40 and a front
        // frame starting at 43, giving up on 41 breaks it.
        if (!Broken(front, lastSeq_ ? *lastSeq_ + 1 : front->second.packets.begin()->first, nowMs))
            return false;
        // The frames stay, and the next turn judges them by the key-frame rules.
        WaitForKeyFrame();
    }
    return false;
}

void VideoJitterBuffer::Flush()
{
    DropBefore(frames_.end());
    packetCount_ = 0;
    nack_.clear();
    givenUp_.clear();
    WaitForKeyFrame();
}

// Clearing lastSeq_ makes Continuous fail for delta frames until a key frame is handed out.
void VideoJitterBuffer::WaitForKeyFrame()
{
    waitingForKey_ = true;
    keyRequest_ = true;
    lastSeq_.reset();
}

// Reading clears the flag, so several causes between two calls yield one request.
bool VideoJitterBuffer::TakeKeyFrameRequest()
{
    const bool request = keyRequest_;
    keyRequest_ = false;
    return request;
}

}  // namespace webrtc
