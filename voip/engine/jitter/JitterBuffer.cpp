#include "voip/engine/jitter/JitterBuffer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace webrtc {

namespace {
constexpr size_t kTransitWindow = 100;   // packets the jitter estimate looks back over
constexpr size_t kMaxPackets = 500;
constexpr int kMaxDelayMs = 1000;
constexpr int kMaxMinimumDelayMs = 1500;  // as far as lip sync holds audio back
constexpr int kLeapMs = 2000;            // a timestamp this far past the buffer restarts it
constexpr int kQuietRms = 300;           // where a dropped or added frame goes unheard
constexpr int kForceFrames = 8;          // above target by this much: drop even when loud
constexpr double kFadePerFrame = 0.8;
constexpr int kFadeFrames = 12;
}  // namespace

JitterBuffer::JitterBuffer(int sampleRateHz)
    : rate_(sampleRateHz), frame_(size_t(sampleRateHz / 100)), last_(frame_, 0)
{
    target_ = 3 * int64_t(frame_);
}

void JitterBuffer::SetMinimumDelay(int ms)
{
    minimumDelayMs_ = std::clamp(ms, 0, kMaxMinimumDelayMs);
    target_ = std::max<int64_t>(target_, int64_t(minimumDelayMs_) * rate_ / 1000);
}

void JitterBuffer::Reset()
{
    packets_.clear();
    started_ = false;
    haveTimestamp_ = false;
    transits_.clear();
    insertLevel_ = -1;
    level_ = 0;
    concealedRun_ = 0;
    stretched_ = 0;
    std::fill(last_.begin(), last_.end(), 0);
}

int64_t JitterBuffer::Unwrap(uint32_t timestamp)
{
    if (!haveTimestamp_) {
        haveTimestamp_ = true;
        lastTimestamp_ = timestamp;
        lastExtended_ = int64_t(timestamp);
        return lastExtended_;
    }
    const int64_t extended = lastExtended_ + int32_t(timestamp - lastTimestamp_);
    if (extended > lastExtended_) {
        lastExtended_ = extended;
        lastTimestamp_ = timestamp;
    }
    return extended;
}

int JitterBuffer::TargetDelayMs() const { return int(target_ * 1000 / rate_); }

int JitterBuffer::DelayEstimateMs() const { return int(level_ * 1000 / rate_) + deviceLatencyMs_; }

void JitterBuffer::UpdateTarget(int64_t start, int64_t arrivalMs)
{
    transits_.push_back(arrivalMs * rate_ / 1000 - start);
    if (transits_.size() > kTransitWindow)
        transits_.pop_front();
    // The 95th percentile of the delay over the fastest recent packet, plus
    // one packet and one frame so that a packet is there when it is due.
    std::vector<int64_t> sorted(transits_.begin(), transits_.end());
    std::sort(sorted.begin(), sorted.end());
    const int64_t spread = sorted[sorted.size() * 95 / 100] - sorted.front();
    const int64_t wanted = spread + packetSamples_ + int64_t(frame_);
    const int ceilingMs = std::max(kMaxDelayMs, minimumDelayMs_);
    target_ = std::clamp<int64_t>(wanted, int64_t(minimumDelayMs_) * rate_ / 1000, int64_t(ceilingMs) * rate_ / 1000);
}

void JitterBuffer::InsertPacket(uint32_t rtpTimestamp, const int16_t* samples, size_t count, int64_t arrivalMs)
{
    if (count == 0 || count > size_t(rate_))
        return;
    int64_t start = Unwrap(rtpTimestamp);
    const int64_t end = start + int64_t(count);
    if (started_ && (start > std::max(maxEnd_, playout_) + int64_t(kLeapMs) * rate_ / 1000 ||
                     end < playout_ - int64_t(kLeapMs) * rate_ / 1000)) {
        // The sender restarted its timestamps: buffer afresh.
        Reset();
        start = Unwrap(rtpTimestamp);
    }
    if (started_ && start + int64_t(count) <= playout_) {
        ++stats_.packetsLate;
        return;
    }
    if (!packets_.emplace(start, std::vector<int16_t>(samples, samples + count)).second) {
        ++stats_.packetsDuplicate;
        return;
    }
    ++stats_.packetsInserted;
    if (packets_.size() > kMaxPackets)
        packets_.erase(packets_.begin());
    maxEnd_ = packets_.size() == 1 ? start + int64_t(count) : std::max(maxEnd_, start + int64_t(count));
    packetSamples_ = int64_t(count);
    UpdateTarget(start, arrivalMs);
    if (started_) {
        const double level = double(Available());
        insertLevel_ = insertLevel_ < 0 ? level : insertLevel_ + (level - insertLevel_) / 16;
    }
}

bool JitterBuffer::Quiet(const int16_t* samples) const
{
    double energy = 0;
    for (size_t i = 0; i < frame_; ++i)
        energy += double(samples[i]) * samples[i];
    return std::sqrt(energy / double(frame_)) < kQuietRms;
}

void JitterBuffer::Conceal(int16_t* out, size_t from)
{
    if (from == 0) {
        ++stats_.framesConcealed;
        if (concealment_ && concealment_(out, frame_)) {
            concealedRun_ = 0;
            return;
        }
    }
    ++concealedRun_;
    const double gain = concealedRun_ > kFadeFrames ? 0 : std::pow(kFadePerFrame, concealedRun_);
    for (size_t i = from; i < frame_; ++i)
        out[i] = int16_t(std::lround(last_[i] * gain));
}

bool JitterBuffer::Covered(int64_t at) const
{
    int64_t position = at;
    while (position < at + int64_t(frame_)) {
        auto it = packets_.upper_bound(position);
        if (it == packets_.begin())
            return false;
        --it;
        const int64_t end = it->first + int64_t(it->second.size());
        if (end <= position)
            return false;
        position = end;
    }
    return true;
}

// Copies the frame at `at`; false when some of it is missing (the missing
// part is concealed).
bool JitterBuffer::Fill(int16_t* out, int64_t at)
{
    size_t filled = 0;
    bool complete = true;
    while (filled < frame_) {
        const int64_t position = at + int64_t(filled);
        auto it = packets_.upper_bound(position);
        if (it == packets_.begin()) {
            complete = false;
            break;
        }
        --it;
        const int64_t offset = position - it->first;
        if (offset >= int64_t(it->second.size())) {
            complete = false;
            break;
        }
        const size_t take = std::min(frame_ - filled, it->second.size() - size_t(offset));
        std::copy_n(it->second.begin() + offset, take, out + filled);
        filled += take;
    }
    if (!complete)
        Conceal(out, filled);
    return complete;
}

void JitterBuffer::GetAudio(int16_t* out)
{
    if (!started_) {
        if (!packets_.empty() && maxEnd_ - packets_.begin()->first >= target_) {
            started_ = true;
            playout_ = packets_.begin()->first;
            insertLevel_ = double(Available());
        } else {
            ++stats_.framesSilent;
            std::fill_n(out, frame_, 0);
            return;
        }
    }
    while (!packets_.empty() &&
           packets_.begin()->first + int64_t(packets_.begin()->second.size()) <= playout_)
        packets_.erase(packets_.begin());
    level_ += (double(std::max<int64_t>(Available(), 0)) - level_) / 8;

    if (Available() <= 0) {
        // Nothing due has arrived: stretch the audio without moving on.
        Conceal(out, 0);
        ++stretched_;
        return;
    }
    if (stretched_ > 0) {
        // Audio came back after a gap: the frames made up while waiting
        // stand for as much of the gap as they covered.
        const int64_t gapFrames = (packets_.begin()->first - playout_) / int64_t(frame_);
        playout_ += std::clamp<int64_t>(gapFrames, 0, stretched_) * int64_t(frame_);
        stretched_ = 0;
    }
    const double frame = double(frame_);
    if (insertLevel_ > double(target_) + 2 * frame && Available() > int64_t(2 * frame_)) {
        std::vector<int16_t> skip(frame_);
        if (Covered(playout_) && (insertLevel_ > double(target_) + kForceFrames * frame ||
                                  (Fill(skip.data(), playout_) && Quiet(skip.data())))) {
            playout_ += int64_t(frame_);
            insertLevel_ -= frame;
            ++stats_.framesDropped;
        }
    } else if (insertLevel_ < double(target_) - frame && Quiet(last_.data())) {
        // Replay the quiet frame once more; the buffer grows by a frame.
        std::copy(last_.begin(), last_.end(), out);
        insertLevel_ += frame;
        ++stats_.framesAdded;
        return;
    }
    if (packets_.begin()->first > playout_ && insertLevel_ < double(target_)) {
        // The frame due is missing but later ones are here: it may only be
        // out of order, so wait a frame for it while the delay allows.
        Conceal(out, 0);
        ++stretched_;
        return;
    }
    // The fading repeat works from the last frame of received audio.
    if (Fill(out, playout_)) {
        concealedRun_ = 0;
        std::copy_n(out, frame_, last_.begin());
    }
    playout_ += int64_t(frame_);
}

}  // namespace webrtc
