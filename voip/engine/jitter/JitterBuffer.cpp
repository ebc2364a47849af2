#include "voip/engine/jitter/JitterBuffer.h"

#include "voip/engine/codecs/AudioDecoder.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace webrtc {

namespace {
constexpr size_t kTransitWindow = 100;   // packets the jitter estimate looks back over
constexpr size_t kMaxPackets = 500;
constexpr int kMaxDelayMs = 1000;
constexpr int kMaxMinimumDelayMs = 1500;  // as far as lip sync holds audio back
// A timestamp this far ahead of where the sender's timeline should be by
// now, or this far behind what is playing, is a jump in that timeline.
constexpr int kLeapAheadMs = 300;
constexpr int kLeapBehindMs = 1000;
constexpr int kQuietRms = 300;           // where a dropped or added frame goes unheard
constexpr int kForceFrames = 8;          // above target by this much: drop even when loud
constexpr double kFadePerFrame = 0.8;
constexpr int kFadeFrames = 12;
// Audio skipped while the buffer waited is run through the coder's
// concealment up to this long; beyond, the coder starts from where it stopped.
constexpr int kMaxCatchUpMs = 120;
// Once the coder has skipped or made up frames its state is no longer the
// sender's, and what it decodes next can come out at up to twice the level
// that was sent (CELP and ADPCM coders alike). For this many frames after
// the last such one, the output is held to the level played before (never
// below the floor), then the gain rises back to unity by a step per frame.
constexpr int kHoldFrames = 4;
constexpr int kHoldFloor = 4096;
constexpr double kGainRisePerFrame = 0.25;
constexpr double kPeakDecayPerFrame = 0.8;

int Peak(const int16_t* samples, size_t count)
{
    int peak = 0;
    for (size_t i = 0; i < count; ++i)
        peak = std::max(peak, std::abs(int(samples[i])));
    return peak;
}
}  // namespace

JitterBuffer::JitterBuffer(int sampleRateHz)
    : rate_(sampleRateHz), frame_(size_t(sampleRateHz / 100)), last_(frame_, 0)
{
    target_ = 3 * int64_t(frame_);
}

JitterBuffer::~JitterBuffer() = default;

void JitterBuffer::SetMinimumDelay(int ms)
{
    minimumDelayMs_ = std::clamp(ms, 0, kMaxMinimumDelayMs);
    target_ = std::max<int64_t>(target_, int64_t(minimumDelayMs_) * rate_ / 1000);
}

void JitterBuffer::Restart(int64_t start, int64_t arrivalMs)
{
    // The network's delay has not changed, only the sender's timeline: the
    // delays learnt move so that the new packet's is their median.
    if (!transits_.empty()) {
        std::vector<int64_t> sorted(transits_.begin(), transits_.end());
        std::nth_element(sorted.begin(), sorted.begin() + std::ptrdiff_t(sorted.size() / 2), sorted.end());
        const int64_t shift = sorted[sorted.size() / 2] - (arrivalMs * rate_ / 1000 - start);
        for (int64_t& transit : transits_)
            transit -= shift;
    }
    packets_.clear();
    started_ = false;
    insertLevel_ = -1;
    concealedRun_ = 0;
    stretched_ = 0;
    concealed_.clear();
    codedKnown_ = false;
    std::fill(last_.begin(), last_.end(), 0);
    holdPeak_ = 0;
    holdLeft_ = 0;
    gain_ = 1;
    recentPeak_ = 0;
    ++stats_.timestampJumps;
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

int64_t JitterBuffer::CeilingSamples() const
{
    return int64_t(std::max(kMaxDelayMs, minimumDelayMs_)) * rate_ / 1000 + packetSamples_;
}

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
    target_ = std::clamp<int64_t>(wanted, int64_t(minimumDelayMs_) * rate_ / 1000, CeilingSamples() - packetSamples_);
}

bool JitterBuffer::InsertPacket(uint32_t rtpTimestamp, const uint8_t* payload, size_t length, int64_t arrivalMs,
                                AudioDecoder& decoder)
{
    const size_t count = payload && length && decoder.SampleRate() == rate_ ? decoder.Duration(payload, length) : 0;
    if (count == 0 || count > size_t(rate_))
        return false;
    const int64_t start = Unwrap(rtpTimestamp);
    const int64_t end = start + int64_t(count);
    if (started_ || !packets_.empty()) {
        // The sender's timeline runs with real time: a packet far from where
        // it should be by now is a jump, not jitter.
        const int64_t elapsed = std::max<int64_t>(arrivalMs - maxEndArrivalMs_, 0) * rate_ / 1000;
        const int64_t expected = std::max(maxEnd_, playout_) + elapsed;
        if (start > expected + int64_t(kLeapAheadMs) * rate_ / 1000 ||
            (started_ && end < playout_ - int64_t(kLeapBehindMs) * rate_ / 1000)) {
            Restart(start, arrivalMs);
            lastTimestamp_ = rtpTimestamp;
            lastExtended_ = start;
        }
    }
    if (started_ && end <= playout_) {
        ++stats_.packetsLate;
        return true;
    }
    Packet packet{&decoder, std::vector<uint8_t>(payload, payload + length), count, false, {}};
    if (!packets_.emplace(start, std::move(packet)).second) {
        ++stats_.packetsDuplicate;
        return true;
    }
    ++stats_.packetsInserted;
    if (packets_.size() > kMaxPackets)
        packets_.erase(packets_.begin());
    if (packets_.size() == 1 || end > maxEnd_) {
        maxEnd_ = end;
        maxEndArrivalMs_ = arrivalMs;
    }
    packetSamples_ = int64_t(count);
    UpdateTarget(start, arrivalMs);
    if (started_) {
        const double level = double(std::min(Available(), CeilingSamples()));
        insertLevel_ = insertLevel_ < 0 ? level : insertLevel_ + (level - insertLevel_) / 16;
    }
    return true;
}

bool JitterBuffer::Quiet(const int16_t* samples) const
{
    double energy = 0;
    for (size_t i = 0; i < frame_; ++i)
        energy += double(samples[i]) * samples[i];
    return std::sqrt(energy / double(frame_)) < kQuietRms;
}

// Makes up the frame at `at` from `from` on: a whole frame is the codec's
// when it conceals, what is left of one the fading repeat.
void JitterBuffer::Conceal(int16_t* out, size_t from, int64_t at)
{
    if (from == 0) {
        ++stats_.framesConcealed;
        if (ConcealWithCodec(out, at)) {
            concealedRun_ = 0;
            std::copy_n(out, frame_, last_.begin());
            return;
        }
    }
    Repeat(out, from);
}

void JitterBuffer::Repeat(int16_t* out, size_t from)
{
    ++concealedRun_;
    const double gain = concealedRun_ > kFadeFrames ? 0 : std::pow(kFadePerFrame, concealedRun_);
    for (size_t i = from; i < frame_; ++i)
        out[i] = int16_t(std::lround(last_[i] * gain));
}

// A frame played while waiting for audio that is due but not here: it is
// extra time, not the missing frame, which may yet come and must then
// decode on the state the sender's coder had. So the coder is left alone;
// what turns out lost is run through its concealment before the next
// payload decodes.
void JitterBuffer::Stretch(int16_t* out)
{
    ++stats_.framesConcealed;
    Repeat(out, 0);
    ++stretched_;
}

// Runs the coder's concealment until it reaches `end`; what it makes waits
// in concealed_ (codec frames need not be 10 ms long). False when the
// codec has no concealment.
bool JitterBuffer::RunCoderTo(int64_t end)
{
    while (coded_ < end) {
        const size_t at = concealed_.size();
        concealed_.resize(at + size_t(rate_ / 10));
        const size_t made = lastDecoder_->Conceal(concealed_.data() + at, concealed_.size() - at);
        concealed_.resize(at + made);
        if (made == 0) {
            concealed_.clear();
            return false;
        }
        coded_ += int64_t(made);
        diverged_ = true;
    }
    return true;
}

bool JitterBuffer::ConcealWithCodec(int16_t* out, int64_t at)
{
    if (!lastDecoder_)
        return false;
    const int64_t end = at + int64_t(frame_);
    if (!codedKnown_ || at - coded_ > int64_t(kMaxCatchUpMs) * rate_ / 1000) {
        coded_ = at;
        codedKnown_ = true;
        concealed_.clear();
    }
    if (!RunCoderTo(end))
        return false;
    const int64_t first = coded_ - int64_t(concealed_.size());
    if (first > at)
        return false;  // the coder is past the frame's start
    std::copy_n(concealed_.begin() + std::ptrdiff_t(at - first), frame_, out);
    concealed_.erase(concealed_.begin(), concealed_.begin() + std::ptrdiff_t(end - first));
    return true;
}

void JitterBuffer::Decode(int64_t start, Packet& packet)
{
    if (packet.decoded)
        return;
    packet.decoded = true;
    const bool sameCoder = codedKnown_ && packet.decoder == lastDecoder_;
    if (sameCoder && start < coded_) {
        // Its start was made up already: the coder cannot go back over it,
        // so the payload came too late.
        packet.payload = {};
        ++stats_.packetsLate;
        return;
    }
    // Audio that never came: the coder conceals it first, as the sender's
    // coder went through it.
    if (sameCoder && start - coded_ <= int64_t(kMaxCatchUpMs) * rate_ / 1000)
        RunCoderTo(start);
    // Frames the coder did not decode: its state is no longer the sender's.
    if (sameCoder && start > coded_)
        diverged_ = true;
    packet.pcm.resize(packet.duration);
    packet.pcm.resize(packet.decoder->Decode(packet.payload.data(), packet.payload.size(), packet.pcm.data(),
                                             packet.pcm.size()));
    packet.payload = {};
    lastDecoder_ = packet.decoder;
    coded_ = start + int64_t(packet.pcm.size());
    codedKnown_ = true;
    concealed_.clear();  // the coder moved on
}

bool JitterBuffer::Covered(int64_t at) const
{
    int64_t position = at;
    while (position < at + int64_t(frame_)) {
        auto it = packets_.upper_bound(position);
        if (it == packets_.begin())
            return false;
        --it;
        const int64_t end = it->first + int64_t(it->second.duration);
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
        if (offset < int64_t(it->second.duration))
            Decode(it->first, it->second);
        const std::vector<int16_t>& pcm = it->second.pcm;
        if (offset >= int64_t(pcm.size())) {
            complete = false;
            break;
        }
        const size_t take = std::min(frame_ - filled, pcm.size() - size_t(offset));
        std::copy_n(pcm.begin() + offset, take, out + filled);
        filled += take;
    }
    if (!complete)
        Conceal(out, filled, at);
    return complete;
}

void JitterBuffer::GetAudio(int16_t* out)
{
    diverged_ = false;
    Play(out);
    HoldAfterLoss(out);
}

void JitterBuffer::HoldAfterLoss(int16_t* out)
{
    const int peak = Peak(out, frame_);
    if (diverged_) {
        if (holdPeak_ == 0)
            holdPeak_ = std::max(int(recentPeak_), kHoldFloor);
        holdLeft_ = kHoldFrames;
    }
    if (holdPeak_ == 0 && gain_ >= 1) {
        recentPeak_ = std::max(double(peak), recentPeak_ * kPeakDecayPerFrame);
        return;
    }
    double wanted = std::min(1.0, gain_ + kGainRisePerFrame);
    if (holdPeak_ > 0 && peak > 0)
        wanted = std::min(wanted, double(holdPeak_) / peak);
    // A cut takes the first quarter of the frame, a rise all of it.
    const size_t ramp = wanted < gain_ ? frame_ / 4 : frame_;
    for (size_t i = 0; i < frame_; ++i) {
        const double g = gain_ + (wanted - gain_) * std::min(1.0, double(i + 1) / double(ramp));
        out[i] = int16_t(std::lround(out[i] * std::min(g, 1.0)));
    }
    gain_ = wanted;
    if (holdPeak_ > 0 && !diverged_ && --holdLeft_ == 0)
        holdPeak_ = 0;
}

void JitterBuffer::Play(int16_t* out)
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
           packets_.begin()->first + int64_t(packets_.begin()->second.duration) <= playout_)
        packets_.erase(packets_.begin());
    level_ += (double(std::clamp<int64_t>(Available(), 0, CeilingSamples())) - level_) / 8;

    if (Available() <= 0) {
        // Nothing due has arrived: stretch the audio without moving on.
        Stretch(out);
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
        // The skipped frame is decoded all the same: the coder's state
        // must follow every frame.
        std::vector<int16_t> skip(frame_);
        if (Covered(playout_) && Fill(skip.data(), playout_) &&
            (insertLevel_ > double(target_) + kForceFrames * frame || Quiet(skip.data()))) {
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
        Stretch(out);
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
