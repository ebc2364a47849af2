#pragma once
// Receive-side jitter buffer of one voice channel. Payloads go in by RTP
// timestamp and are decoded when their audio is due, in playout order, so
// that a codec with state sees its frames in the order they were coded; the
// device pulls 10 ms at a time. It reorders, drops what arrives too late,
// conceals losses (the codec's concealment when it has one, else a fading
// repeat; while it waits for audio that may still come, the fading repeat,
// so that the coder runs through each of its frames once, in order), keeps
// the audio after a loss from coming out louder than before it, sets
// its delay from the arrival jitter, meets clock drift by
// dropping or adding a frame where the signal is quiet, and starts afresh
// when the sender's timestamps jump.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <vector>

namespace webrtc {

class AudioDecoder;

struct JitterBufferStats {
    uint32_t packetsInserted = 0;
    uint32_t packetsLate = 0;        // arrived after their playout time
    uint32_t packetsDuplicate = 0;
    uint32_t framesConcealed = 0;    // 10 ms frames made up for missing audio
    uint32_t framesDropped = 0;      // skipped to shorten the delay
    uint32_t framesAdded = 0;        // inserted to lengthen it
    uint32_t framesSilent = 0;       // before playout started
    uint32_t timestampJumps = 0;     // restarts on a jump in the sender's timeline
};

class JitterBuffer {
public:
    // `sampleRateHz` is also the clock of the timestamps handed in.
    explicit JitterBuffer(int sampleRateHz);
    ~JitterBuffer();

    // Raises the target delay to at least this much, up to 1.5 s (0 removes
    // the floor).
    void SetMinimumDelay(int ms);
    void SetDeviceLatency(int ms) { deviceLatencyMs_ = ms; }

    // Keeps the payload until its audio is due; `decoder` (at this buffer's
    // rate, outliving the buffer) decodes and conceals it. False when the
    // payload holds no audio.
    bool InsertPacket(uint32_t rtpTimestamp, const uint8_t* payload, size_t length, int64_t arrivalMs,
                      AudioDecoder& decoder);
    // Always fills one 10 ms frame (sampleRateHz / 100 samples).
    void GetAudio(int16_t* out);

    size_t FrameSamples() const { return frame_; }
    int TargetDelayMs() const;
    // Audio buffered on average, never above the largest delay the buffer
    // keeps, plus the device's latency.
    int DelayEstimateMs() const;
    const JitterBufferStats& Stats() const { return stats_; }

private:
    struct Packet {
        AudioDecoder* decoder;
        std::vector<uint8_t> payload;
        size_t duration;
        bool decoded = false;
        std::vector<int16_t> pcm;
    };
    int64_t Unwrap(uint32_t timestamp);
    // Drops what is buffered and waits to buffer afresh from the packet at
    // `start`; the delay learnt is kept.
    void Restart(int64_t start, int64_t arrivalMs);
    void UpdateTarget(int64_t start, int64_t arrivalMs);
    int64_t CeilingSamples() const;
    void Conceal(int16_t* out, size_t from, int64_t at);
    void Repeat(int16_t* out, size_t from);
    void Stretch(int16_t* out);
    bool ConcealWithCodec(int16_t* out, int64_t at);
    bool RunCoderTo(int64_t end);
    bool Covered(int64_t at) const;
    bool Fill(int16_t* out, int64_t at);
    void Decode(int64_t start, Packet& packet);
    bool Quiet(const int16_t* samples) const;
    // The next 10 ms before the level is looked at.
    void Play(int16_t* out);
    void HoldAfterLoss(int16_t* out);
    int64_t Available() const { return maxEnd_ - playout_; }

    const int rate_;
    const size_t frame_;
    int minimumDelayMs_ = 0;
    int deviceLatencyMs_ = 0;

    bool haveTimestamp_ = false;
    uint32_t lastTimestamp_ = 0;
    int64_t lastExtended_ = 0;

    std::map<int64_t, Packet> packets_;
    int64_t maxEnd_ = 0;
    int64_t maxEndArrivalMs_ = 0;  // when the packet that ends there came
    bool started_ = false;
    int64_t playout_ = 0;

    std::deque<int64_t> transits_;  // recent arrival minus media time, in samples
    int64_t packetSamples_ = 0;
    int64_t target_ = 0;            // samples
    double insertLevel_ = -1;       // filtered buffer level when packets arrive
    double level_ = 0;              // filtered buffer level at each pull

    AudioDecoder* lastDecoder_ = nullptr;  // of the audio played last
    // Where the coder's last frame, decoded or made up, ends: every codec
    // frame of the timeline goes through the coder once, in order.
    int64_t coded_ = 0;
    bool codedKnown_ = false;              // false until a payload of this timeline decodes
    std::vector<int16_t> concealed_;       // the codec's made-up audio that ends at coded_, not played yet
    std::vector<int16_t> last_;            // the previous output frame
    int concealedRun_ = 0;
    int64_t stretched_ = 0;         // frames made up while the buffer was empty
    bool diverged_ = false;         // the coder skipped or made up frames for this one
    int holdPeak_ = 0;              // the level held to after a loss; 0 = none
    int holdLeft_ = 0;              // received frames the hold still lasts
    double gain_ = 1;               // applied at the end of the last frame
    double recentPeak_ = 0;         // of the received audio played before the loss
    JitterBufferStats stats_;
};

}  // namespace webrtc
