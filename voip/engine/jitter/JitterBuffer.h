#pragma once
// Receive-side jitter buffer of one voice channel. Decoded packets go in by
// RTP timestamp; the device pulls 10 ms at a time. It reorders, drops what
// arrives too late, conceals losses (the codec's concealment when it has one,
// else a fading repeat), sets its delay from the arrival jitter and meets
// clock drift by dropping or adding a frame where the signal is quiet.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <vector>

namespace webrtc {

struct JitterBufferStats {
    uint32_t packetsInserted = 0;
    uint32_t packetsLate = 0;        // arrived after their playout time
    uint32_t packetsDuplicate = 0;
    uint32_t framesConcealed = 0;    // 10 ms frames made up for missing audio
    uint32_t framesDropped = 0;      // skipped to shorten the delay
    uint32_t framesAdded = 0;        // inserted to lengthen it
    uint32_t framesSilent = 0;       // before playout started
};

class JitterBuffer {
public:
    // Fills `out` with `samples` of made-up audio following what was played
    // and returns true, or returns false to leave it to the fading repeat.
    using Concealment = std::function<bool(int16_t* out, size_t samples)>;

    // `sampleRateHz` is also the RTP clock rate (true of the voice codecs).
    explicit JitterBuffer(int sampleRateHz);

    void SetConcealment(Concealment concealment) { concealment_ = std::move(concealment); }
    // Raises the target delay to at least this much, up to 1.5 s (0 removes
    // the floor).
    void SetMinimumDelay(int ms);
    void SetDeviceLatency(int ms) { deviceLatencyMs_ = ms; }

    void InsertPacket(uint32_t rtpTimestamp, const int16_t* samples, size_t count, int64_t arrivalMs);
    // Always fills one 10 ms frame (sampleRateHz / 100 samples).
    void GetAudio(int16_t* out);

    size_t FrameSamples() const { return frame_; }
    int TargetDelayMs() const;
    // Audio buffered on average plus the device's latency.
    int DelayEstimateMs() const;
    const JitterBufferStats& Stats() const { return stats_; }
    void Reset();

private:
    int64_t Unwrap(uint32_t timestamp);
    void UpdateTarget(int64_t start, int64_t arrivalMs);
    void Conceal(int16_t* out, size_t from);
    bool Covered(int64_t at) const;
    bool Fill(int16_t* out, int64_t at);
    bool Quiet(const int16_t* samples) const;
    int64_t Available() const { return maxEnd_ - playout_; }

    const int rate_;
    const size_t frame_;
    Concealment concealment_;
    int minimumDelayMs_ = 0;
    int deviceLatencyMs_ = 0;

    bool haveTimestamp_ = false;
    uint32_t lastTimestamp_ = 0;
    int64_t lastExtended_ = 0;

    std::map<int64_t, std::vector<int16_t>> packets_;
    int64_t maxEnd_ = 0;
    bool started_ = false;
    int64_t playout_ = 0;

    std::deque<int64_t> transits_;  // recent arrival minus media time, in samples
    int64_t packetSamples_ = 0;
    int64_t target_ = 0;            // samples
    double insertLevel_ = -1;       // filtered buffer level when packets arrive
    double level_ = 0;              // filtered buffer level at each pull

    std::vector<int16_t> last_;     // the previous output frame
    int concealedRun_ = 0;
    int64_t stretched_ = 0;         // frames made up while the buffer was empty
    JitterBufferStats stats_;
};

}  // namespace webrtc
