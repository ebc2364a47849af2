/*
 * Wraps the WebRTC audio processing library behind one lock and can record what passes through it.
 * Each 10 ms block is copied into a shared frame, processed there and, on the capture side, copied
 * back to the caller. The far-end block goes through AnalyzeReverse, so the canceller knows the
 * sound before its echo arrives in ProcessCapture. Initialize fixes the block size that both
 * directions must then use. While a recording is open, the same calls also write length-prefixed
 * records of their input, output and format.
 */
#include "voip/engine/audio_processing/AudioProcessor.h"

#include "voip/base/PrivateFile.h"
#include "voip/engine/audio_processing/DebugDump.h"

#include <webrtc/common.h>
#include <webrtc/modules/audio_processing/include/audio_processing.h>
#include <webrtc/modules/interface/module_common_types.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace voip {

namespace {

namespace audioproc = webrtc::audioproc;
using webrtc::AudioProcessing;

class Processor final : public AudioProcessor {
public:
    // Takes ownership of the library object. The format starts as 16000 Hz mono, so a block is 160
    // samples until Initialize is called again.
    explicit Processor(AudioProcessing* apm) : apm_(apm) { Initialize(16000, 1); }
    ~Processor() override { StopDebugRecording(); }

    int Initialize(int rate, int channels) override
    {
        if (channels < 1 || channels > 2)
            return AudioProcessing::kBadNumberChannelsError;
        std::lock_guard lock(mutex_);
        const auto layout = channels == 2 ? AudioProcessing::kStereo : AudioProcessing::kMono;
        const int result = apm_->Initialize(rate, rate, rate, layout, layout, layout);
        if (result != 0)
            return result;
        // Stored only after the library accepts the format; a refused one leaves the old block
        // size in force for Fill.
        rate_ = rate;
        channels_ = channels;
        // A format change during a recording gets its own record, so that the blocks after it can
        // be read with the right rate and channels.
        return dump_ ? WriteInit() : 0;
    }

    int Configure(const AudioProcessorSettings& s) override
    {
        std::lock_guard lock(mutex_);
        // The two cancellers exclude each other: switch off before on.
        auto* aec = apm_->echo_cancellation();
        auto* aecm = apm_->echo_control_mobile();
        // Both are switched off even if one is wanted again, so Enable(true) below never meets the
        // other canceller still running.
        aec->Enable(false);
        aecm->Enable(false);
        int result = 0;
        if (s.echoCancel) {
            if (s.mobileEcho) {
                result |= aecm->Enable(true);
            } else {
                result |= aec->enable_drift_compensation(false);
                result |= aec->Enable(true);
            }
        }
        // Indexed by AudioProcessorSettings::Gain, so the order here must follow that enum; kLevel
        // below depends on Suppression in the same way.
        static const webrtc::GainControl::Mode kGain[] = {webrtc::GainControl::kAdaptiveAnalog,
                                                          webrtc::GainControl::kAdaptiveDigital,
                                                          webrtc::GainControl::kFixedDigital};
        auto* agc = apm_->gain_control();
        result |= agc->set_mode(kGain[s.gainMode]);
        result |= agc->set_analog_level_limits(0, 255);
        result |= agc->Enable(s.gainControl);
        static const webrtc::NoiseSuppression::Level kLevel[] = {
            webrtc::NoiseSuppression::kLow, webrtc::NoiseSuppression::kModerate, webrtc::NoiseSuppression::kHigh,
            webrtc::NoiseSuppression::kVeryHigh};
        result |= apm_->noise_suppression()->set_level(kLevel[s.suppression]);
        result |= apm_->noise_suppression()->Enable(s.noiseSuppression);
        result |= apm_->voice_detection()->Enable(s.voiceDetection);
        settings_ = s;
        // The codes were joined with bitwise or, which keeps the fact of a failure but not its
        // meaning: -1 | -6 is -1. Hence one general error for them all.
        return result == 0 ? 0 : AudioProcessing::kUnspecifiedError;
    }

    bool Active() const override
    {
        // Answers from the settings last given to Configure, without asking the library; an open
        // recording counts too, as it needs the audio to keep coming.
        std::lock_guard lock(mutex_);
        return settings_.echoCancel || settings_.gainControl || settings_.noiseSuppression ||
               settings_.voiceDetection || dump_;
    }

    int AnalyzeReverse(const int16_t* samples, int count) override
    {
        std::lock_guard lock(mutex_);
        if (!Fill(samples, count))
            return AudioProcessing::kBadDataLengthError;
        if (dump_) {
            dumpEvent_.SetType(audioproc::ReverseStream::kType);
            // The far-end block is recorded before the library sees the frame, so the record holds
            // the audio as the caller gave it.
            dumpEvent_.reverse_stream()->set_data(frame_.data_, Bytes());
            WriteRecord();
        }
        return apm_->AnalyzeReverseStream(&frame_);
    }

    int ProcessCapture(int16_t* samples, int count, int delayMs, int analogLevel) override
    {
        std::lock_guard lock(mutex_);
        if (!Fill(samples, count))
            return AudioProcessing::kBadDataLengthError;
        const int drift = 0;  // both directions run on one device clock
        // A delay out of range is clamped by the library and only warned about.
        apm_->set_stream_delay_ms(delayMs);
        // The library must be told the present microphone level before ProcessStream in the
        // adaptive analog mode; in the other modes the level plays no part.
        auto* agc = apm_->gain_control();
        if (agc->is_enabled() && agc->mode() == webrtc::GainControl::kAdaptiveAnalog)
            agc->set_stream_analog_level(std::clamp(analogLevel, 0, 255));
        // The input has to be saved now because ProcessStream overwrites the frame. The event
        // stays half filled until the output is added below, and the lock keeps AnalyzeReverse
        // from reusing it in between.
        if (dump_) {
            dumpEvent_.SetType(audioproc::Stream::kType);
            audioproc::Stream& stream = *dumpEvent_.stream();
            stream.set_input(frame_.data_, Bytes());
            stream.set_delay(delayMs);
            stream.set_drift(drift);
            stream.set_level(analogLevel);
        }
        // On an error the caller's samples stay as they were, and the recorded output is then
        // equal to the input.
        const int result = apm_->ProcessStream(&frame_);
        if (result == 0)
            std::memcpy(samples, frame_.data_, Bytes());
        // Outside the adaptive analog mode the caller's own level is handed back, so following the
        // recommendation changes nothing.
        recommended_ = agc->is_enabled() && agc->mode() == webrtc::GainControl::kAdaptiveAnalog
                           ? agc->stream_analog_level()
                           : analogLevel;
        hasVoice_ = apm_->voice_detection()->is_enabled() && apm_->voice_detection()->stream_has_voice();
        if (dump_) {
            dumpEvent_.stream()->set_output(samples, Bytes());
            WriteRecord();
        }
        return result;
    }

    int RecommendedAnalogLevel() const override
    {
        std::lock_guard lock(mutex_);
        return recommended_;
    }

    bool HasVoice() const override
    {
        std::lock_guard lock(mutex_);
        return hasVoice_;
    }

    int StartDebugRecording(const char* path) override
    {
        if (!path || !*path)
            return kNoFileName;
        std::lock_guard lock(mutex_);
        // A recording already running ends here, even if the new file can't be opened.
        CloseDump();
        dump_ = talk_base::OpenPrivateFile(path);
        if (!dump_)
            return kFileError;
        // The device record comes first, then the format, so both stand ahead of the first audio
        // block.
        dumpEvent_.SetType(audioproc::DeviceId::kType);
        const int result = WriteRecord();
        return result != 0 ? result : WriteInit();
    }

    int StopDebugRecording() override
    {
        std::lock_guard lock(mutex_);
        CloseDump();
        return 0;
    }

private:
    // Copies 10 ms of the current format into the library's frame.
    bool Fill(const int16_t* samples, int count)
    {
        // The count is per channel: at 32000 Hz it must be 320, for mono and stereo alike.
        if (!samples || count != rate_ / 100)
            return false;
        frame_.sample_rate_hz_ = rate_;
        frame_.num_channels_ = channels_;
        // Bytes() reads the frame's own fields, so they must be set before the copy. Stereo at
        // 32000 Hz gives 320 * 2 * 2 = 1280 bytes.
        frame_.samples_per_channel_ = size_t(count);
        std::memcpy(frame_.data_, samples, Bytes());
        return true;
    }
    size_t Bytes() const { return frame_.samples_per_channel_ * size_t(frame_.num_channels_) * sizeof(int16_t); }

    int WriteInit()
    {
        dumpEvent_.SetType(audioproc::Init::kType);
        audioproc::Init& init = *dumpEvent_.init();
        init.set_sample_rate(rate_);
        init.set_device_sample_rate(rate_);  // the canceller runs at the stream's rate
        init.set_num_input_channels(channels_);
        init.set_num_output_channels(channels_);
        init.set_num_reverse_channels(channels_);
        return WriteRecord();
    }

    int WriteRecord()
    {
        const size_t size = dumpEvent_.Size();
        dumpBytes_.clear();
        if (size == 0 || !dumpEvent_.Serialize(dumpBytes_))
            return -1;
        const uint32_t n = uint32_t(size);
        // The length goes out low byte first and does not count its own four bytes: a record of
        // 300 bytes starts with 44, 1, 0, 0.
        const unsigned char length[4] = {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)};
        const bool written = std::fwrite(length, 1, 4, dump_) == 4 &&
                             std::fwrite(dumpBytes_.data(), 1, dumpBytes_.size(), dump_) == dumpBytes_.size();
        dumpEvent_.Clear();
        dumpBytes_.clear();
        return written ? 0 : kFileError;
    }

    void CloseDump()
    {
        if (dump_)
            std::fclose(dump_);
        dump_ = nullptr;
    }

    // Not recursive: the public methods take it, and the private helpers rely on it being held and
    // must not lock it again.
    mutable std::mutex mutex_;
    std::unique_ptr<AudioProcessing> apm_;
    webrtc::AudioFrame frame_;
    AudioProcessorSettings settings_;
    int rate_ = 16000;
    int channels_ = 1;
    int recommended_ = 0;
    bool hasVoice_ = false;
    std::FILE* dump_ = nullptr;
    audioproc::Event dumpEvent_;
    std::string dumpBytes_;
};

}  // namespace

AudioProcessor::~AudioProcessor() = default;

std::unique_ptr<AudioProcessor> AudioProcessor::Create()
{
    // The config owns the options passed to Set, so they need no delete.
    webrtc::Config config;
    // The classic analog gain: it follows the level it is told and
    // recommends the next one, nothing behind the caller's back.
    config.Set<webrtc::ExperimentalAgc>(new webrtc::ExperimentalAgc(false));
    // The delay comes from the devices' latencies, which are estimates: a
    // longer filter still finds an echo some tens of milliseconds off.
    config.Set<webrtc::ExtendedFilter>(new webrtc::ExtendedFilter(true));
    AudioProcessing* apm = AudioProcessing::Create(config);
    if (!apm)
        return nullptr;
    return std::make_unique<Processor>(apm);
}

}  // namespace voip
