#include "voip/engine/voice_engine/VoiceEngineImpl.h"

#include "voip/engine/audio_device/AudioDeviceDummy.h"
#include "voip/engine/audio_processing/AudioProcessor.h"
#include "voip/engine/audio_device/AudioDevicePulse.h"
#include "voip/engine/audio_device/Resampler.h"
#include "voip/engine/system_wrappers/EventWrapper.h"
#include "voip/engine/system_wrappers/ThreadWrapper.h"
#include "voip/engine/system_wrappers/Trace.h"
#include "voip/engine/voice/VoiceChannel.h"
#include "voip/engine/voice_engine/AudioFrame.h"
#include "voip/engine/wav/WavFile.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>

namespace webrtc {

namespace {

constexpr size_t kFrame = VoiceChannel::kFrameSamples;
constexpr int kRate = VoiceChannel::kSampleRate;
constexpr int kMaxChannels = 32;
constexpr int kProcessingRate = 16000;
constexpr size_t kProcessingFrame = kProcessingRate / 100;

const int kDtmfLow[4] = {697, 770, 852, 941};
const int kDtmfHigh[4] = {1209, 1336, 1477, 1633};
// Keys in event order: 0-9, *, #, A-D, as row and column of the keypad.
const int kDtmfRow[16] = {3, 0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 0, 1, 2, 3};
const int kDtmfColumn[16] = {1, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 2, 3, 3, 3, 3};

// Converts 10 ms of device audio to mono at `outRate`.
std::vector<int16_t> ToMono(const int16_t* samples, uint32_t count, uint8_t channels,
                            std::unique_ptr<Resampler>& resampler, int& rate, int deviceRate, int outRate)
{
    std::vector<int16_t> mono(samples, samples + count);
    if (channels == 2)
        for (uint32_t i = 0; i < count; ++i)
            mono[i] = int16_t((int(samples[2 * i]) + samples[2 * i + 1]) / 2);
    if (!resampler || rate != deviceRate) {
        resampler = std::make_unique<Resampler>(deviceRate, outRate);
        rate = deviceRate;
    }
    std::vector<int16_t> frame = resampler->Process(mono.data(), mono.size());
    frame.resize(size_t(outRate / 100), 0);
    return frame;
}

void FillFrame(AudioFrame& frame, const int16_t* samples, uint32_t timestamp)
{
    std::copy_n(samples, kFrame, frame.data);
    frame.samplesPerChannel = int(kFrame);
    frame.sampleRateHz = kRate;
    frame.channels = 1;
    frame.timestamp = timestamp;
}

}  // namespace

int64_t WallClockMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void LevelMeter::Update(const int16_t* samples, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        peak_ = std::max<int16_t>(peak_, int16_t(std::min(32767, std::abs(int(samples[i])))));
    if (++frames_ < 10)
        return;
    // 0 below -60 dBFS, then one step every 6.7 dB up to 9 at full scale.
    const double db = peak_ > 0 ? 20 * std::log10(peak_ / 32767.0) : -100;
    level_ = unsigned(std::clamp(int(std::floor(9 + db * 9 / 60 + 0.5)), 0, 9));
    peak_ = 0;
    frames_ = 0;
}

ChannelState::ChannelState(int id, uint32_t seed)
    : id(id), channel(std::make_unique<VoiceChannel>(id, nullptr, "", seed))
{
}

ChannelState::~ChannelState() = default;

ChannelState::Hooks ChannelState::GetHooks() const
{
    MutexLock lock(hooksMutex_);
    return hooks_;
}

void ChannelState::EditHooks(const std::function<void(Hooks&)>& edit)
{
    MutexLock lock(hooksMutex_);
    edit(hooks_);
}

struct VoiceEngineImpl::Tone {
    double low, high, amplitude;
    double phase = 0;
    uint32_t remaining;
};

VoiceEngineImpl::VoiceEngineImpl() : seed_(std::random_device{}()), apm_(voip::AudioProcessor::Create())
{
    MakeSubInterfaces(*this);
    if (apm_ && apm_->Initialize(kProcessingRate, 1) != 0)
        apm_.reset();
    if (!apm_)
        Trace::Add(kTraceWarning, -1, "audio processing unavailable: captured audio goes out unprocessed");
}

VoiceEngineImpl::~VoiceEngineImpl() { Terminate(); }

bool VoiceEngineImpl::Referenced() const
{
    return base_->References() || hardware_->References() || volume_->References() ||
           processing_->References() || network_->References() || codec_->References() ||
           rtpRtcp_->References() || dtmf_->References() || externalMedia_->References() ||
           videoSync_->References() || frameSource_->References();
}

int VoiceEngineImpl::SetError(int code)
{
    lastError_ = code;
    Trace::Add(code >= 9000 ? kTraceWarning : kTraceError, -1, "voice engine error %d", code);
    return -1;
}

VoiceSettings VoiceEngineImpl::Settings() const
{
    MutexLock lock(mutex_);
    return settings_;
}

void VoiceEngineImpl::EditSettings(const std::function<void(VoiceSettings&)>& edit)
{
    MutexLock lock(mutex_);
    edit(settings_);
}

bool VoiceEngineImpl::Initialized() const
{
    MutexLock lock(mutex_);
    return initialized_;
}

AudioDeviceModule* VoiceEngineImpl::Device()
{
    MutexLock lock(mutex_);
    if (!initialized_) {
        SetError(kVeNotInitialized);
        return nullptr;
    }
    return device_;
}

std::shared_ptr<ChannelState> VoiceEngineImpl::Channel(int id)
{
    MutexLock lock(mutex_);
    if (!initialized_) {
        SetError(kVeNotInitialized);
        return nullptr;
    }
    const auto it = channels_.find(id);
    if (it == channels_.end()) {
        SetError(kVeChannelNotValid);
        return nullptr;
    }
    return it->second;
}

std::vector<std::shared_ptr<ChannelState>> VoiceEngineImpl::Snapshot()
{
    MutexLock lock(mutex_);
    std::vector<std::shared_ptr<ChannelState>> out;
    out.reserve(channels_.size());
    for (const auto& [id, state] : channels_)
        out.push_back(state);
    return out;
}

int VoiceEngineImpl::Init(AudioDeviceModule* external)
{
    MutexLock lock(mutex_);
    if (initialized_)
        return 0;
    std::unique_ptr<AudioDeviceModule> own;
    AudioDeviceModule* device = external;
    if (!device) {
        if (settings_.layer == VoEHardware::kFileAudioLayer)
            own = std::make_unique<AudioDeviceDummy>();
        else
            own = CreateAudioDevicePulse();
        device = own.get();
    }
    lock.Unlock();
    if (device->Init() != 0)
        return SetError(kVeNoAudioDevice);
    device->RegisterAudioCallback(this);
    device->RegisterEventObserver(this);
    eventThread_ = ThreadWrapper::CreateThread(&VoiceEngineImpl::RunEvents, this, kNormalPriority, "VoiceEvents");
    unsigned threadId = 0;
    eventThread_->Start(threadId);
    processThread_ = ProcessThread::Create("VoiceProcess");
    processThread_->Start();
    processThread_->RegisterModule(this);
    lock.Lock();
    ownDevice_ = std::move(own);
    device_ = device;
    initialized_ = true;
    return 0;
}

int VoiceEngineImpl::Terminate()
{
    AudioDeviceModule* device;
    {
        MutexLock lock(mutex_);
        if (!initialized_)
            return 0;
        initialized_ = false;
        device = device_;
    }
    device->StopRecording();
    device->StopPlayout();
    device->RegisterAudioCallback(nullptr);
    device->RegisterEventObserver(nullptr);
    processThread_->DeRegisterModule(this);
    processThread_->Stop();
    processThread_.reset();
    eventThread_->Stop();
    eventThread_.reset();
    {
        MutexLock lock(eventMutex_);
        events_.clear();
    }
    {
        MutexLock lock(outputMutex_);
        playUp_.clear();
    }
    MutexLock lock(mutex_);
    channels_.clear();
    device_ = nullptr;
    ownDevice_.reset();
    return 0;
}

int VoiceEngineImpl::CreateChannel()
{
    MutexLock lock(mutex_);
    if (!initialized_)
        return SetError(kVeNotInitialized);
    if (channels_.size() >= size_t(kMaxChannels))
        return SetError(kVeInvalidArgument);
    while (channels_.count(nextChannel_))
        nextChannel_ = (nextChannel_ + 1) % kMaxChannels;
    const int id = nextChannel_;
    nextChannel_ = (nextChannel_ + 1) % kMaxChannels;
    auto state = std::make_shared<ChannelState>(id, seed_ + uint32_t(id) * 7919u);
    // Each channel introduces itself with a random CNAME (RFC 7022).
    std::mt19937 random(seed_ ^ uint32_t(id));
    char cname[17];
    for (int i = 0; i < 16; ++i)
        cname[i] = "0123456789abcdef"[random() & 15];
    cname[16] = 0;
    state->channel->SetCname(cname);
    // Callbacks look their observer up each time and call it unlocked.
    std::weak_ptr<ChannelState> weak = state;
    state->channel->SetAppCallback([weak](int channel, uint8_t subType, uint32_t name, const uint8_t* data,
                                                uint16_t length) {
        VoERTCPObserver* observer = nullptr;
        if (auto s = weak.lock())
            observer = s->GetHooks().rtcpObserver;
        if (observer)
            observer->OnApplicationDataReceived(channel, subType, name, data, length);
    });
    state->channel->SetTelephoneEventCallback([weak](int channel, int event, bool end) {
        VoETelephoneEventObserver* observer = nullptr;
        if (auto s = weak.lock())
            observer = s->GetHooks().eventObserver;
        if (observer)
            observer->OnReceivedTelephoneEvent(channel, event, end);
    });
    channels_[id] = std::move(state);
    return id;
}

int VoiceEngineImpl::DeleteChannel(int id)
{
    const std::shared_ptr<ChannelState> state = Channel(id);
    if (!state)
        return -1;
    SetSending(id, false);
    SetPlaying(id, false);
    SetReceiving(id, false);
    {
        MutexLock lock(outputMutex_);
        playUp_.erase(id);
    }
    MutexLock lock(mutex_);
    channels_.erase(id);
    return 0;
}

void VoiceEngineImpl::UpdateDevice(bool playout)
{
    AudioDeviceModule* device = Device();
    if (!device)
        return;
    MutexLock lock(deviceControl_);
    bool wanted = false;
    for (const auto& state : Snapshot())
        wanted |= playout ? state->playing.load() : state->sending.load();
    if (playout && wanted && !device->Playing())
        device->StartPlayout();
    else if (playout && !wanted && device->Playing())
        device->StopPlayout();
    else if (!playout && wanted && !device->Recording())
        device->StartRecording();
    else if (!playout && !wanted && device->Recording())
        device->StopRecording();
}

int VoiceEngineImpl::SetPlaying(int id, bool on)
{
    const std::shared_ptr<ChannelState> state = Channel(id);
    if (!state)
        return -1;
    if (state->playing.exchange(on) == on)
        return 0;
    UpdateDevice(true);
    AudioDeviceModule* device = Device();
    if (on && device && !device->Playing()) {
        state->playing = false;
        return SetError(kVeRuntimePlayError);
    }
    return 0;
}

int VoiceEngineImpl::SetSending(int id, bool on)
{
    const std::shared_ptr<ChannelState> state = Channel(id);
    if (!state)
        return -1;
    if (on && !state->channel->HasTransport())
        return SetError(kVeNoTransport);
    if (state->sending.exchange(on) == on)
        return 0;
    if (on) {
        state->nextRtcpMs = WallClockMs() + state->channel->NextRtcpIntervalMs() / 2;
    } else if (state->rtcp) {
        state->channel->SendRtcp(WallClockMs(), true);  // BYE: this source leaves
    }
    UpdateDevice(false);
    AudioDeviceModule* device = Device();
    if (on && device && !device->Recording()) {
        state->sending = false;
        return SetError(kVeRuntimeRecordingError);
    }
    return 0;
}

int VoiceEngineImpl::SetReceiving(int id, bool on)
{
    const std::shared_ptr<ChannelState> state = Channel(id);
    if (!state)
        return -1;
    if (on && !state->receiving.exchange(true) && !state->sending)
        state->nextRtcpMs = WallClockMs() + state->channel->NextRtcpIntervalMs() / 2;
    state->receiving = on;
    return 0;
}

void VoiceEngineImpl::SetObserver(VoiceEngineObserver* observer)
{
    MutexLock lock(eventMutex_);
    observer_ = observer;
}

int VoiceEngineImpl::StartDebugRecording(const char* path)
{
    if (!path || !*path)
        return SetError(kVeInvalidArgument);
    auto writer = WavWriter::Create();
    writer->SetSampleRate(kRate);
    writer->SetChannels(1);
    writer->SetBitsPerSample(16);
    if (writer->Open(path) != 0)
        return SetError(kVeBadFile);
    MutexLock lock(transmitMutex_);
    debugRecording_ = std::move(writer);
    return 0;
}

int VoiceEngineImpl::StopDebugRecording()
{
    MutexLock lock(transmitMutex_);
    if (debugRecording_)
        debugRecording_->Close();
    debugRecording_.reset();
    return 0;
}

int VoiceEngineImpl::ApplyProcessing()
{
    voip::AudioProcessorSettings settings;
    {
        MutexLock lock(mutex_);
        const VoiceSettings& s = settings_;
        settings.echoCancel = s.ecOn;
        settings.mobileEcho = s.ecMode == kEcAecm;
        settings.gainControl = s.agcOn;
        settings.gainMode = s.agcMode == kAgcAdaptiveDigital ? voip::AudioProcessorSettings::kAdaptiveDigital
                            : s.agcMode == kAgcFixedDigital  ? voip::AudioProcessorSettings::kFixedDigital
                                                             : voip::AudioProcessorSettings::kAdaptiveAnalog;
        settings.noiseSuppression = s.nsOn;
        settings.suppression = s.nsMode == kNsLowSuppression                                ? voip::AudioProcessorSettings::kLow
                               : s.nsMode == kNsHighSuppression || s.nsMode == kNsConference ? voip::AudioProcessorSettings::kHigh
                               : s.nsMode == kNsVeryHighSuppression ? voip::AudioProcessorSettings::kVeryHigh
                                                                    : voip::AudioProcessorSettings::kModerate;
        settings.voiceDetection = s.ecOn || s.agcOn || s.nsOn;
        analogGain_ = s.agcOn && settings.gainMode == voip::AudioProcessorSettings::kAdaptiveAnalog;
    }
    if (!apm_)
        return settings.voiceDetection ? SetError(kVeFuncNotSupported) : 0;
    return apm_->Configure(settings) == 0 ? 0 : SetError(kVeInvalidArgument);
}

int VoiceEngineImpl::StartProcessingRecording(const char* path)
{
    if (!apm_)
        return SetError(kVeFuncNotSupported);
    const int result = apm_->StartDebugRecording(path);
    if (result == voip::AudioProcessor::kNoFileName)
        return SetError(kVeInvalidArgument);
    if (result != 0)
        return SetError(kVeBadFile);
    // It holds both sides of the call: say where it goes.
    Trace::Add(kTraceWarning, -1, "audio processing debug recording into %s", path);
    return 0;
}

int VoiceEngineImpl::StopProcessingRecording()
{
    return apm_ ? apm_->StopDebugRecording() : 0;
}

std::vector<int16_t> VoiceEngineImpl::ProcessCapture(const int16_t* samples, uint32_t count, uint8_t channels,
                                                     int rate)
{
    std::vector<int16_t> wide =
        ToMono(samples, count, channels, toProcessing_, toProcessingRate_, rate, kProcessingRate);
    if (!apm_ || !apm_->Active())
        return wide;
    const int level = micLevel_.load();
    apm_->ProcessCapture(wide.data(), int(kProcessingFrame), deviceDelayMs_.load(), level < 0 ? 255 : level);
    // Until the volume is known its recommendation means nothing.
    if (analogGain_ && level >= 0)
        wantedMicLevel_ = apm_->RecommendedAnalogLevel();
    return wide;
}

void VoiceEngineImpl::AnalyzeReverse(const int16_t* wide)
{
    if (apm_ && apm_->Active())
        apm_->AnalyzeReverse(wide, int(kProcessingFrame));
}

// The gain's wish goes to the device here, off the capture thread: a sound
// server may take a while to answer.
void VoiceEngineImpl::ApplyMicrophoneLevel(AudioDeviceModule* device)
{
    if (!analogGain_)
        return;
    uint32_t volume = 0;
    if (micLevel_ < 0 && device->MicrophoneVolume(volume) == 0)
        micLevel_ = int(volume);
    const int wanted = wantedMicLevel_.exchange(-1);
    if (wanted >= 0 && wanted != micLevel_ && device->SetMicrophoneVolume(uint32_t(wanted)) == 0)
        micLevel_ = wanted;
}

int VoiceEngineImpl::PlayDtmfTone(int event, int lengthMs, int attenuationDb)
{
    if (!Initialized())
        return SetError(kVeNotInitialized);
    if (event < 0 || event > 15 || lengthMs < 100 || lengthMs > 2000 || attenuationDb < 0 || attenuationDb > 36)
        return SetError(kVeInvalidArgument);
    auto tone = std::make_unique<Tone>();
    // Played into the 16 kHz output mix.
    tone->low = 2 * M_PI * kDtmfLow[kDtmfRow[event]] / kProcessingRate;
    tone->high = 2 * M_PI * kDtmfHigh[kDtmfColumn[event]] / kProcessingRate;
    tone->amplitude = 8000 * std::pow(10.0, -attenuationDb / 20.0);
    tone->remaining = uint32_t(lengthMs * kProcessingRate / 1000);
    MutexLock lock(outputMutex_);
    tone_ = std::move(tone);
    return 0;
}

void VoiceEngineImpl::AddTone(int16_t* mix, size_t samples)
{
    if (!tone_)
        return;
    for (size_t i = 0; i < samples && tone_->remaining > 0; ++i, --tone_->remaining) {
        const double t = tone_->phase++;
        const double v = mix[i] + tone_->amplitude * (std::sin(tone_->low * t) + std::sin(tone_->high * t));
        mix[i] = int16_t(std::clamp(v, -32768.0, 32767.0));
    }
    if (tone_->remaining == 0)
        tone_.reset();
}

int VoiceEngineImpl::ConnectFrameSink(int type, AudioFrameSink* sink)
{
    if (!Initialized())
        return SetError(kVeNotInitialized);
    if (type == 1 || type == 2)
        return 0;  // the video engine's sources
    if (type == kOutputMixerSource) {
        MutexLock lock(outputMutex_);
        outputSink_ = sink;
        return 0;
    }
    if (type == kTransmitMixerSource) {
        MutexLock lock(transmitMutex_);
        transmitSink_ = sink;
        return 0;
    }
    Trace::Add(kTraceError, -1, "%s (error=%d)", "ConnectFrameSink() invalid source type", kVeInvalidArgument);
    return SetError(kVeInvalidArgument);
}

int VoiceEngineImpl::SetProcess(int channel, ProcessingTypes type, VoEMediaProcess* process)
{
    if (!Initialized())
        return SetError(kVeNotInitialized);
    switch (type) {
    case kPlaybackAllChannelsMixed: {
        MutexLock lock(outputMutex_);
        playMixedProcess_ = process;
        return 0;
    }
    case kRecordingAllChannelsMixed: {
        MutexLock lock(transmitMutex_);
        recordMixedProcess_ = process;
        return 0;
    }
    case kPlaybackPerChannel:
    case kRecordingPerChannel: {
        const std::shared_ptr<ChannelState> state = Channel(channel);
        if (!state)
            return -1;
        // Per-channel processors run inside the mixers, under their locks.
        MutexLock output(outputMutex_);
        MutexLock transmit(transmitMutex_);
        state->EditHooks([&](ChannelState::Hooks& hooks) {
            (type == kPlaybackPerChannel ? hooks.playProcess : hooks.recordProcess) = process;
        });
        return 0;
    }
    }
    return SetError(kVeInvalidArgument);
}

int32_t VoiceEngineImpl::RecordedDataIsAvailable(const int16_t* samples, uint32_t count, uint8_t channels,
                                                 uint32_t sampleRate)
{
    if (!samples || count == 0 || count > uint32_t(AudioFrame::kMaxSamples) || channels < 1 || channels > 2)
        return -1;
    const std::vector<std::shared_ptr<ChannelState>> states = Snapshot();
    struct Outgoing {
        std::shared_ptr<ChannelState> state;
        std::vector<int16_t> frame;
        int rate;
    };
    std::vector<Outgoing> frames;
    {
        MutexLock lock(transmitMutex_);
        const std::vector<int16_t> wide = ProcessCapture(samples, count, channels, int(sampleRate));
        if (!fromProcessing_)
            fromProcessing_ = std::make_unique<Resampler>(kProcessingRate, kRate);
        std::vector<int16_t> frame = fromProcessing_->Process(wide.data(), wide.size());
        frame.resize(kFrame, 0);
        inputLevel_.Update(frame.data(), kFrame);
        if (debugRecording_ && debugRecording_->IsOpen())
            debugRecording_->Write(frame.data(), int(kFrame * sizeof(int16_t)));
        if (transmitSink_) {
            auto sinkFrame = std::make_unique<AudioFrame>();
            FillFrame(*sinkFrame, frame.data(), transmitTimestamp_);
            transmitSink_->OnAudioFrame(*sinkFrame);
        }
        transmitTimestamp_ += uint32_t(kFrame);
        if (recordMixedProcess_)
            recordMixedProcess_->Process(-1, kRecordingAllChannelsMixed, frame.data(), int(kFrame), kRate, false);
        for (const auto& state : states) {
            if (!state->sending)
                continue;
            VoEMediaProcess* const process = state->GetHooks().recordProcess;
            // What a processor changed goes out at the rate it saw.
            if (process || recordMixedProcess_) {
                std::vector<int16_t> own = frame;
                if (process)
                    process->Process(state->id, kRecordingPerChannel, own.data(), int(kFrame), kRate, false);
                frames.push_back({state, std::move(own), kRate});
            } else {
                frames.push_back({state, wide, kProcessingRate});
            }
        }
    }
    // Encoding and the send transport run outside the mixer.
    for (const Outgoing& out : frames)
        out.state->channel->IncomingFrame(out.frame.data(), out.rate);
    return 0;
}

int32_t VoiceEngineImpl::NeedMorePlayData(uint32_t count, uint8_t channels, uint32_t sampleRate, int16_t* out,
                                          uint32_t& samplesOut)
{
    samplesOut = 0;
    if (!out || count == 0 || channels < 1 || channels > 2 || count * channels > uint32_t(AudioFrame::kMaxSamples))
        return -1;
    const std::vector<std::shared_ptr<ChannelState>> states = Snapshot();
    MutexLock lock(outputMutex_);
    int16_t wide[kProcessingFrame];
    MixOutput(states, wide);
    AddTone(wide, kProcessingFrame);
    outputLevel_.Update(wide, kProcessingFrame);
    if (!outputDown_)
        outputDown_ = std::make_unique<Resampler>(kProcessingRate, kRate);
    std::vector<int16_t> frame = outputDown_->Process(wide, kProcessingFrame);
    frame.resize(kFrame, 0);
    if (outputSink_) {
        auto sinkFrame = std::make_unique<AudioFrame>();
        FillFrame(*sinkFrame, frame.data(), outputTimestamp_);
        outputSink_->OnAudioFrame(*sinkFrame);
    }
    outputTimestamp_ += uint32_t(kFrame);
    if (playMixedProcess_) {
        playMixedProcess_->Process(-1, kPlaybackAllChannelsMixed, frame.data(), int(kFrame), kRate, false);
        if (!outputUp_)
            outputUp_ = std::make_unique<Resampler>(kRate, kProcessingRate);
        const std::vector<int16_t> processed = outputUp_->Process(frame.data(), kFrame);
        std::copy_n(processed.begin(), std::min(processed.size(), kProcessingFrame), wide);
    }
    AnalyzeReverse(wide);  // what the speaker is about to play, for the echo canceller
    if (!toDevice_ || toDeviceRate_ != int(sampleRate)) {
        toDevice_ = std::make_unique<Resampler>(kProcessingRate, int(sampleRate));
        toDeviceRate_ = int(sampleRate);
    }
    const std::vector<int16_t> played = toDevice_->Process(wide, kProcessingFrame);
    const uint32_t n = uint32_t(std::min<size_t>(count, played.size()));
    for (uint32_t i = 0; i < n; ++i)
        for (uint8_t c = 0; c < channels; ++c)
            out[i * channels + c] = played[i];
    samplesOut = n;
    return 0;
}

void VoiceEngineImpl::MixOutput(const std::vector<std::shared_ptr<ChannelState>>& states, int16_t* wide)
{
    int32_t mix[kProcessingFrame] = {};
    int16_t frame[kProcessingFrame];
    for (const auto& state : states) {
        if (!state->playing)
            continue;
        VoEMediaProcess* const process = state->GetHooks().playProcess;
        if (process) {
            // Its processor sees 8 kHz.
            int16_t narrow[kFrame];
            state->channel->GetAudio(narrow, kRate);
            process->Process(state->id, kPlaybackPerChannel, narrow, int(kFrame), kRate, false);
            std::unique_ptr<Resampler>& playUp = playUp_[state->id];
            if (!playUp)
                playUp = std::make_unique<Resampler>(kRate, kProcessingRate);
            const std::vector<int16_t> up = playUp->Process(narrow, kFrame);
            std::copy_n(up.begin(), std::min(up.size(), kProcessingFrame), frame);
        } else {
            state->channel->GetAudio(frame, kProcessingRate);
        }
        state->outputLevel.Update(frame, kProcessingFrame);
        for (size_t i = 0; i < kProcessingFrame; ++i)
            mix[i] += frame[i];
    }
    for (size_t i = 0; i < kProcessingFrame; ++i)
        wide[i] = int16_t(std::clamp(mix[i], -32768, 32767));
}

void VoiceEngineImpl::Raise(int code, float value)
{
    {
        MutexLock lock(eventMutex_);
        if (events_.size() >= 256)
            events_.pop_front();  // an observer that stalls loses the oldest
        events_.push_back({code, value});
    }
    eventReady_.notify_one();
}

void VoiceEngineImpl::OnAudioDeviceEvent(AudioDeviceEventKind kind, float value)
{
    static const int kCodes[] = {kVeRecordingVolumeChanged, kVeRecordingMuteChanged, kVePlayoutVolumeChanged,
                                 kVePlayoutMuteChanged, kVeNoData, kVeDataAgain};
    if (kind == kRecordingVolumeChanged)
        micLevel_ = int(std::lround(std::clamp(value, 0.0f, 1.0f) * 255));
    if (int(kind) >= 0 && int(kind) < 6)
        Raise(kCodes[kind], value);
}

void VoiceEngineImpl::OnAudioDeviceError(bool playout)
{
    Raise(playout ? kVeRuntimePlayError : kVeRuntimeRecordingError, 0);
}

bool VoiceEngineImpl::RunEvents(void* self) { return static_cast<VoiceEngineImpl*>(self)->DispatchEvents(); }

bool VoiceEngineImpl::DispatchEvents()
{
    VoiceEngineObserver* observer;
    Event event;
    {
        MutexLock lock(eventMutex_);
        // The wait lets go of the lock and has it again when it returns.
        if (!eventReady_.wait_for(lock, std::chrono::milliseconds(100),
                                  [this]() NO_THREAD_SAFETY_ANALYSIS { return !events_.empty(); }))
            return true;
        event = events_.front();
        events_.pop_front();
        observer = observer_;
    }
    if (!observer)
        return true;
    bool flag = event.value != 0;
    float value = event.value;
    const bool isMute = event.code == kVeRecordingMuteChanged || event.code == kVePlayoutMuteChanged;
    const bool isVolume = event.code == kVeRecordingVolumeChanged || event.code == kVePlayoutVolumeChanged;
    observer->CallbackOnError(-1, event.code, isMute ? static_cast<void*>(&flag)
                                              : isVolume ? static_cast<void*>(&value)
                                                         : nullptr);
    return true;
}

int64_t VoiceEngineImpl::TimeUntilNextProcess()
{
    const int64_t now = WallClockMs();
    // The device's latency and the microphone volume are looked at every 100 ms.
    int64_t wait = std::min<int64_t>(100, nextDeviceCheckMs_.load() - now);
    for (const auto& state : Snapshot())
        if (state->rtcp && (state->sending || state->receiving))
            wait = std::min(wait, state->nextRtcpMs.load() - now);
    return wait;
}

int32_t VoiceEngineImpl::Process()
{
    AudioDeviceModule* device;
    {
        MutexLock lock(mutex_);
        device = device_;
    }
    const int64_t now = WallClockMs();
    if (device && now >= nextDeviceCheckMs_) {
        nextDeviceCheckMs_ = now + 100;
        const int latency = device->PlayoutDelayMs();
        deviceDelayMs_ = latency + device->RecordingDelayMs();
        ApplyMicrophoneLevel(device);
        for (const auto& state : Snapshot())
            state->channel->SetDeviceLatency(latency);
    }
    for (const auto& state : Snapshot()) {
        if (!state->rtcp || !(state->sending || state->receiving) || now < state->nextRtcpMs)
            continue;
        state->nextRtcpMs = now + state->channel->NextRtcpIntervalMs();
        state->channel->SendRtcp(now);
    }
    return 0;
}

}  // namespace webrtc
