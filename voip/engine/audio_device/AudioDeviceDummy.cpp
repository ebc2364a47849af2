/*
 * Runs file-backed capture and playout on one thread. Tick works out from the clock how many 10 ms
 * frames are due, and Frame reads one from the microphone file, adds the echo, hands it to the
 * transport, then asks the transport for playout samples and writes them to the speaker file.
 * Callers change flags, paths and mutes under mutex_, and the thread copies what it needs under
 * that lock before it calls out. The thread starts with the first direction and ends with the
 * last; starts and stops touch thread_ without the lock, so they must not overlap.
 */
#include "voip/engine/audio_device/AudioDeviceDummy.h"

#include "voip/engine/system_wrappers/EventWrapper.h"
#include "voip/engine/system_wrappers/ThreadWrapper.h"
#include "voip/engine/wav/WavFile.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace webrtc {

AudioDeviceDummy::AudioDeviceDummy()
    : microphone_(WavReader::Create()), speaker_(WavWriter::Create())
{
}

// The second stop finds neither direction active and ends the thread, so it is gone before the
// files and the mutex it uses are destroyed.
AudioDeviceDummy::~AudioDeviceDummy()
{
    StopRecording();
    StopPlayout();
}

// Opens the file at once, so that its sample rate is known before recording starts. It is refused
// while recording, because the size of the frames handed to the transport follows this rate. A
// failed open leaves the former path and rate in place.
int32_t AudioDeviceDummy::SetMicrophoneFile(const char* path)
{
    std::lock_guard lock(mutex_);
    if (recording_ || !path || microphone_->Open(path) != 0)
        return -1;
    microphonePath_ = path;
    recordingRate_ = microphone_->SampleRate();
    return 0;
}

int32_t AudioDeviceDummy::SetSpeakerFile(const char* path)
{
    std::lock_guard lock(mutex_);
    if (playing_ || !path)
        return -1;
    speakerPath_ = path;
    return 0;
}

void AudioDeviceDummy::RegisterAudioCallback(AudioTransport* transport)
{
    std::lock_guard lock(mutex_);
    transport_ = transport;
}

void AudioDeviceDummy::RegisterEventObserver(AudioDeviceObserver* observer)
{
    std::lock_guard lock(mutex_);
    observer_ = observer;
}

int32_t AudioDeviceDummy::RecordingDeviceName(uint16_t index, char name[kAdmMaxDeviceNameSize],
                                              char guid[kAdmMaxGuidSize])
{
    if (index != 0)
        return -1;
    std::lock_guard lock(mutex_);
    CopyDeviceField("File microphone", name, kAdmMaxDeviceNameSize);
    CopyDeviceField(microphonePath_.c_str(), guid, kAdmMaxGuidSize);
    return 0;
}

int32_t AudioDeviceDummy::PlayoutDeviceName(uint16_t index, char name[kAdmMaxDeviceNameSize],
                                            char guid[kAdmMaxGuidSize])
{
    if (index != 0)
        return -1;
    std::lock_guard lock(mutex_);
    CopyDeviceField("File speaker", name, kAdmMaxDeviceNameSize);
    CopyDeviceField(speakerPath_.c_str(), guid, kAdmMaxGuidSize);
    return 0;
}

// Mutes are kept as 0 or 1 in the same field type as volumes, so one setter serves both. An
// unchanged value raises no event. The observer is called after the lock is dropped, with a volume
// as a fraction: 51 gives 0.2 and 255 gives 1.0. Volumes do not scale the samples in Frame; the
// mutes do act there.
int32_t AudioDeviceDummy::Set(uint32_t& field, uint32_t value, AudioDeviceEventKind kind)
{
    const bool mute = kind == kRecordingMuteChanged || kind == kPlayoutMuteChanged;
    if (value > (mute ? 1u : 255u))
        return -1;
    AudioDeviceObserver* observer;
    {
        std::lock_guard lock(mutex_);
        if (field == value)
            return 0;
        field = value;
        observer = observer_;
    }
    if (observer)
        observer->OnAudioDeviceEvent(kind, mute ? float(value) : float(value) / 255.0f);
    return 0;
}

int32_t AudioDeviceDummy::SetSpeakerVolume(uint32_t v) { return Set(speakerVolume_, v, kPlayoutVolumeChanged); }
int32_t AudioDeviceDummy::SetMicrophoneVolume(uint32_t v) { return Set(microphoneVolume_, v, kRecordingVolumeChanged); }
int32_t AudioDeviceDummy::SetSpeakerMute(bool m) { return Set(speakerMute_, m, kPlayoutMuteChanged); }
int32_t AudioDeviceDummy::SetMicrophoneMute(bool m) { return Set(microphoneMute_, m, kRecordingMuteChanged); }

int32_t AudioDeviceDummy::SpeakerVolume(uint32_t& v)
{
    std::lock_guard lock(mutex_);
    v = speakerVolume_;
    return 0;
}

int32_t AudioDeviceDummy::MicrophoneVolume(uint32_t& v)
{
    std::lock_guard lock(mutex_);
    v = microphoneVolume_;
    return 0;
}

int32_t AudioDeviceDummy::SpeakerMute(bool& m)
{
    std::lock_guard lock(mutex_);
    m = speakerMute_;
    return 0;
}

int32_t AudioDeviceDummy::MicrophoneMute(bool& m)
{
    std::lock_guard lock(mutex_);
    m = microphoneMute_;
    return 0;
}

int AudioDeviceDummy::RecordingSampleRate() const
{
    std::lock_guard lock(mutex_);
    return recordingRate_;
}

// The length of the queue makes the delay: it starts with echoDelay_ zeros, and Frame takes 160
// samples from the front and appends 160 at the back. 100 ms gives 100 * 16000 / 1000 = 1600
// zeros, so a played frame comes out ten frames later. A negative gain becomes 0, which is off.
void AudioDeviceDummy::SetEchoPath(int delayMs, double gain)
{
    std::lock_guard lock(mutex_);
    echoGain_ = std::max(0.0, gain);
    echoDelay_ = size_t(std::max(0, delayMs)) * kDefaultSampleRate / 1000;
    echo_.assign(echoDelay_, 0);
}

bool AudioDeviceDummy::Recording() const
{
    std::lock_guard lock(mutex_);
    return recording_;
}

bool AudioDeviceDummy::Playing() const
{
    std::lock_guard lock(mutex_);
    return playing_;
}

int32_t AudioDeviceDummy::StartRecording()
{
    {
        std::lock_guard lock(mutex_);
        recording_ = true;
    }
    EnsureThread();
    return 0;
}

int32_t AudioDeviceDummy::StopRecording()
{
    {
        std::lock_guard lock(mutex_);
        recording_ = false;
    }
    StopThreadIfIdle();
    return 0;
}

int32_t AudioDeviceDummy::StartPlayout()
{
    {
        std::lock_guard lock(mutex_);
        if (speakerPath_.empty())
            return -1;
        speaker_->SetSampleRate(kDefaultSampleRate);
        speaker_->SetChannels(1);
        speaker_->SetBitsPerSample(16);
        if (speaker_->Open(speakerPath_.c_str()) != 0)
            return -1;
        // Frame pads the new file up to the thread's clock: if playout starts at frame 300 of a
        // running recording, 300 silent frames, 3 s, go in ahead of the first played one.
        speakerFrames_ = 0;
        playing_ = true;
    }
    EnsureThread();
    return 0;
}

int32_t AudioDeviceDummy::StopPlayout()
{
    {
        std::lock_guard lock(mutex_);
        playing_ = false;
    }
    // Called with mutex_ released, since Recording and Playing lock it again and the thread needs
    // it to finish its frame. If recording goes on, so does the thread, which is why Close below
    // needs the lock.
    StopThreadIfIdle();
    std::lock_guard lock(mutex_);
    speaker_->Close();
    return 0;
}

void AudioDeviceDummy::EnsureThread()
{
    if (thread_)
        return;
    startMs_ = TickTime::MillisecondTimestamp();
    frames_ = 0;
    thread_ = ThreadWrapper::CreateThread(&AudioDeviceDummy::Run, this, kRealtimePriority, "AudioDeviceDummy");
    unsigned id = 0;
    thread_->Start(id);
}

void AudioDeviceDummy::StopThreadIfIdle()
{
    if (!thread_ || Recording() || Playing())
        return;
    thread_->Stop();
    thread_.reset();
}

bool AudioDeviceDummy::Run(void* self) { return static_cast<AudioDeviceDummy*>(self)->Tick(); }

bool AudioDeviceDummy::Tick()
{
    // The thread sleeps until the next frame falls due and counts the frames
    // due from the clock, so a late wake-up makes up what it missed.
    constexpr int64_t kMaxCatchUp = 50;  // after a longer stall the rest is skipped
    std::this_thread::sleep_until(std::chrono::steady_clock::time_point(
        std::chrono::milliseconds(startMs_ + (frames_ + 1) * 10)));
    // With frames_ at 4 and 87 ms gone, 8 - 4 = 4 frames are due. After 2000 ms 196 are due: 146
    // are skipped by moving frames_ to 150, and the remaining 50 are run.
    int64_t due = (TickTime::MillisecondTimestamp() - startMs_) / 10 - frames_;
    if (due > kMaxCatchUp) {
        frames_ += due - kMaxCatchUp;
        due = kMaxCatchUp;
    }
    for (; due > 0; --due, ++frames_)
        Frame();
    return true;
}

void AudioDeviceDummy::Frame()
{
    AudioTransport* transport;
    bool recording, playing;
    int rate;
    std::vector<int16_t> record;
    {
        std::lock_guard lock(mutex_);
        transport = transport_;
        recording = recording_;
        playing = playing_;
        rate = recordingRate_;  // kept after the file ends
        // 10 ms of every channel, mixed down; silence once the file ends.
        // The file runs on while nothing records (see the header).
        record.assign(size_t(rate / 100), 0);
        if (microphone_->IsOpen() && microphone_->ReadMono(record.data(), int(record.size())) < 0)
            std::fill(record.begin(), record.end(), int16_t(0));
        if (recording) {
            // The echo comes from the speaker's rate: the nearest sample of it.
            constexpr size_t kPlayFrame = kDefaultSampleRate / 100;
            if (echoGain_ > 0 && echo_.size() >= kPlayFrame) {
                for (size_t i = 0; i < record.size(); ++i) {
                    // The index is scaled between the rates: with a 48000 Hz file the frame has
                    // 480 samples, and i = 479 reads echo sample 159. The sum can pass 16 bits,
                    // hence the clamp.
                    const double v = record[i] + echoGain_ * echo_[i * kPlayFrame / record.size()];
                    record[i] = int16_t(std::clamp(v, -32768.0, 32767.0));
                }
                echo_.erase(echo_.begin(), echo_.begin() + kPlayFrame);
            }
            // Muting comes after the read and the echo step, so the file and the echo queue keep
            // moving while muted.
            if (microphoneMute_)
                std::fill(record.begin(), record.end(), int16_t(0));
        }
    }
    // The transport runs with no device lock held.
    if (recording && transport)
        transport->RecordedDataIsAvailable(record.data(), uint32_t(record.size()), 1, uint32_t(rate));
    std::vector<int16_t> play(kDefaultSampleRate / 100, 0);
    if (playing) {
        uint32_t got = 0;
        if (transport)
            transport->NeedMorePlayData(uint32_t(play.size()), 1, kDefaultSampleRate, play.data(), got);
        std::lock_guard lock(mutex_);
        if (speakerMute_)
            std::fill(play.begin(), play.end(), int16_t(0));
        // playing_ is read afresh, because StopPlayout may have closed the file while the
        // transport ran without the lock.
        if (playing_) {
            const std::vector<int16_t> silence(play.size(), 0);
            for (; speakerFrames_ < frames_; ++speakerFrames_)
                speaker_->Write(silence.data(), int(silence.size() * sizeof(int16_t)));
            speaker_->Write(play.data(), int(play.size() * sizeof(int16_t)));
            ++speakerFrames_;
        }
    }
    std::lock_guard lock(mutex_);
    if (echoGain_ > 0) {
        echo_.insert(echo_.end(), play.begin(), play.end());  // silence while not playing
        while (echo_.size() > echoDelay_ + 2 * play.size())   // nobody records: keep only the delay
            echo_.pop_front();
    }
}

void CopyDeviceField(const char* text, char* out, int size)
{
    size_t n = std::min(std::strlen(text), size_t(size - 1));
    // A continuation byte at text[n] means the cut would split a character. The letter a followed
    // by a two-byte character, in a field of 3, starts with n = 2, steps back to 1 and gives just
    // the a.
    while (n > 0 && (uint8_t(text[n]) & 0xC0) == 0x80)  // not inside a UTF-8 sequence
        --n;
    std::memcpy(out, text, n);
    out[n] = 0;
}

}  // namespace webrtc
