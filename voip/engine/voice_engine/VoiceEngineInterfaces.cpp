// The sub-interfaces: thin layers over the engine's inside that check their
// arguments, record errors and answer 0 or -1.
#include "voip/engine/codecs/AudioCodec.h"
#include "voip/engine/voice/VoiceChannel.h"
#include "voip/engine/voice_engine/VoiceEngineImpl.h"

#include <cstring>

namespace webrtc {

namespace {

// The downcast holds because Create below makes every engine as a VoiceEngineImpl. It needs the
// full class definition, since VoiceEngineImpl has several bases and the compiler must work out
// the right pointer.
VoiceEngineImpl* VoiceImpl(VoiceEngine* engine) { return static_cast<VoiceEngineImpl*>(engine); }

// The count goes up before the pointer leaves, and the engine's unique_ptr keeps ownership.
// Callers therefore hand the pointer back with Release and must not delete it. Asking twice gives
// the same object with a count of 2, which takes two Releases to bring back to 0.
template <class Interface>
Interface* TakeSub(const std::unique_ptr<SubInterface<Interface>>& sub)
{
    sub->AddRef();
    return sub.get();
}

// The code is recorded on failure alone, so a successful call does not clear what LastError
// reports from an earlier one.
int Result(bool ok, VoiceEngineImpl& e, int code) { return ok ? 0 : e.SetError(code); }

// The engine's life cycle and the channels' start and stop calls. Channel ids are not checked
// here: they go straight to the engine, whose answer is returned unchanged.
class BaseImpl final : public SubInterface<VoEBase> {
public:
    using SubInterface::SubInterface;
    // The engine is given the observer's address, so the object has to stay alive until it is
    // deregistered, which stores null in its place.
    int RegisterVoiceEngineObserver(VoiceEngineObserver& observer) override
    {
        e_.SetObserver(&observer);
        return 0;
    }
    int DeRegisterVoiceEngineObserver() override
    {
        e_.SetObserver(nullptr);
        return 0;
    }
    int Init(AudioDeviceModule* external) override { return e_.Init(external); }
    int Terminate() override { return e_.Terminate(); }
    int LastError() override { return e_.LastError(); }
    int CreateChannel() override { return e_.CreateChannel(); }
    int DeleteChannel(int channel) override { return e_.DeleteChannel(channel); }
    int StartReceive(int channel) override { return e_.SetReceiving(channel, true); }
    int StopReceive(int channel) override { return e_.SetReceiving(channel, false); }
    int StartPlayout(int channel) override { return e_.SetPlaying(channel, true); }
    int StopPlayout(int channel) override { return e_.SetPlaying(channel, false); }
    int StartSend(int channel) override { return e_.SetSending(channel, true); }
    int StopSend(int channel) override { return e_.SetSending(channel, false); }
    int SetMicrophoneFile(const char* path) override { return FileOperation(path, true); }
    int SetSpeakerFile(const char* path) override { return FileOperation(path, false); }
    int StartDebugRecording(const char* path) override { return e_.StartDebugRecording(path); }
    int StopDebugRecording() override { return e_.StopDebugRecording(); }

private:
    // Shared by the microphone and speaker files. The device is looked up before the path is
    // checked, so a call before Init reports the missing device even if the path is bad too.
    int FileOperation(const char* path, bool microphone)
    {
        AudioDeviceModule* device = e_.Device();
        // A bare -1 is enough, because Device has already recorded the error. The channel lookups
        // in the other classes rely on the same rule: setting another code here would hide the
        // real one.
        if (!device)
            return -1;
        if (!path || !*path)
            return e_.SetError(kVeInvalidArgument);
        const int result = microphone ? device->SetMicrophoneFile(path) : device->SetSpeakerFile(path);
        // The device's own result is dropped: any nonzero answer reaches the caller as kVeBadFile.
        return Result(result == 0, e_, kVeBadFile);
    }
};

// Picks the audio layer and the devices. The layer and loudspeaker calls work on the stored
// settings and need no device, while counting, naming and selecting devices do.
class HardwareImpl final : public SubInterface<VoEHardware> {
public:
    using SubInterface::SubInterface;
    int SetAudioDeviceLayer(int layer) override
    {
        if (layer < 0 || layer > kFileAudioLayer)
            return e_.SetError(kVeInvalidArgument);
        // The layer can be chosen only before Init; afterwards the stored value stays as it is and
        // the call fails.
        if (e_.Initialized())
            return e_.SetError(kVeAlreadyInitialized);
        e_.EditSettings([layer](VoiceSettings& s) { s.layer = layer; });
        return 0;
    }
    int GetAudioDeviceLayer(int& layer) override
    {
        layer = e_.Settings().layer;
        return 0;
    }
    int GetNumOfRecordingDevices(int& devices) override { return Count(devices, true); }
    int GetNumOfPlayoutDevices(int& devices) override { return Count(devices, false); }
    int GetRecordingDeviceName(int index, char name[kMaxNameSize], char guid[kMaxNameSize]) override
    {
        return Name(index, name, guid, true);
    }
    int GetPlayoutDeviceName(int index, char name[kMaxNameSize], char guid[kMaxNameSize]) override
    {
        return Name(index, name, guid, false);
    }
    // The stereo channel argument is ignored; the index alone decides.
    int SetRecordingDevice(int index, StereoChannel) override { return Select(index, true); }
    int SetPlayoutDevice(int index) override { return Select(index, false); }
    int SetLoudspeakerStatus(bool enable) override
    {
        // Only the stored setting changes here, so the call also succeeds before Init.
        e_.EditSettings([enable](VoiceSettings& s) { s.loudspeaker = enable; });
        return 0;
    }
    int GetLoudspeakerStatus(bool& enabled) override
    {
        enabled = e_.Settings().loudspeaker;
        return 0;
    }

private:
    int Count(int& devices, bool recording)
    {
        // Cleared first, so a caller that ignores the -1 sees no devices instead of an old count.
        devices = 0;
        AudioDeviceModule* device = e_.Device();
        if (!device)
            return -1;
        devices = recording ? device->RecordingDevices() : device->PlayoutDevices();
        return 0;
    }
    int Name(int index, char* name, char* guid, bool recording)
    {
        AudioDeviceModule* device = e_.Device();
        if (!device)
            return -1;
        // The device takes a 16-bit index, so the range is checked before the cast. Without that,
        // 65536 would wrap to 0 and name the first device, and -1 would become 65535.
        if (!name || index < 0 || index > 0xFFFF)
            return e_.SetError(kVeInvalidArgument);
        // The guid is optional for callers, but the device is always given a buffer to write to.
        // This one takes the guid when the caller passed null and is dropped on return.
        char ownGuid[kMaxNameSize];
        const int result = recording ? device->RecordingDeviceName(uint16_t(index), name, guid ? guid : ownGuid)
                                     : device->PlayoutDeviceName(uint16_t(index), name, guid ? guid : ownGuid);
        return Result(result == 0, e_, kVeInvalidArgument);
    }
    int Select(int index, bool recording)
    {
        AudioDeviceModule* device = e_.Device();
        if (!device)
            return -1;
        // The same 16-bit limit as in Name; a wrapped index here would silently switch to another
        // device.
        if (index < 0 || index > 0xFFFF)
            return e_.SetError(kVeInvalidArgument);
        const int result =
            recording ? device->SetRecordingDevice(uint16_t(index)) : device->SetPlayoutDevice(uint16_t(index));
        return Result(result == 0, e_, kVeInvalidArgument);
    }
};

// Volume and mute calls differ only in the device method they use, so each passes a small lambda
// to Set or Get, which do the device lookup and error reporting. The speech levels come from the
// engine's and the channels' meters instead.
class VolumeImpl final : public SubInterface<VoEVolumeControl> {
public:
    using SubInterface::SubInterface;
    int SetSpeakerVolume(unsigned volume) override
    {
        // Volumes run from 0 to 255. The comparison is made here but reported inside Set after the
        // device lookup, so 300 before Init gives the missing device error and 300 after it gives
        // kVeInvalidArgument.
        return Set(volume <= 255, [&](AudioDeviceModule* d) { return d->SetSpeakerVolume(volume); });
    }
    int SetMicVolume(unsigned volume) override
    {
        return Set(volume <= 255, [&](AudioDeviceModule* d) { return d->SetMicrophoneVolume(volume); });
    }
    int SetSystemOutputMute(bool enable) override
    {
        return Set(true, [&](AudioDeviceModule* d) { return d->SetSpeakerMute(enable); });
    }
    int SetSystemInputMute(bool enable) override
    {
        return Set(true, [&](AudioDeviceModule* d) { return d->SetMicrophoneMute(enable); });
    }
    int GetSpeakerVolume(unsigned& volume) override
    {
        return Get(volume, [](AudioDeviceModule* d, uint32_t& v) { return d->SpeakerVolume(v); });
    }
    int GetMicVolume(unsigned& volume) override
    {
        return Get(volume, [](AudioDeviceModule* d, uint32_t& v) { return d->MicrophoneVolume(v); });
    }
    int GetSystemOutputMute(bool& enabled) override
    {
        return Get(enabled, [](AudioDeviceModule* d, bool& v) { return d->SpeakerMute(v); });
    }
    int GetSystemInputMute(bool& enabled) override
    {
        return Get(enabled, [](AudioDeviceModule* d, bool& v) { return d->MicrophoneMute(v); });
    }
    int GetSpeechInputLevel(unsigned& level) override
    {
        // The meter can be read at any time, so this check is what makes the call fail before Init
        // instead of answering with a level.
        if (!e_.Initialized())
            return e_.SetError(kVeNotInitialized);
        level = e_.InputLevel();
        return 0;
    }
    int GetSpeechOutputLevel(int channel, unsigned& level) override
    {
        // Channel -1 stands for the whole output mix and reads the engine's own meter. Other
        // values are looked up as channel ids.
        if (channel == -1) {
            if (!e_.Initialized())
                return e_.SetError(kVeNotInitialized);
            level = e_.OutputLevel();
            return 0;
        }
        // Holding the shared pointer keeps the channel's state alive until the method returns,
        // even if another thread deletes the channel meanwhile. The per-channel methods in the
        // other classes depend on this too, so don't shorten it to a raw pointer.
        const std::shared_ptr<ChannelState> state = e_.Channel(channel);
        if (!state)
            return -1;
        level = state->outputLevel.Level();
        return 0;
    }

private:
    // Runs one device change. Lookup, argument check and device call come in that order, and the
    // device's refusal is reported as kVeNoAudioDevice.
    template <class F>
    int Set(bool valid, F apply)
    {
        AudioDeviceModule* device = e_.Device();
        if (!device)
            return -1;
        if (!valid)
            return e_.SetError(kVeInvalidArgument);
        return Result(apply(device) == 0, e_, kVeNoAudioDevice);
    }
    // Reads one value from the device through a local, so the caller's variable keeps its old
    // content when the lookup or the read fails.
    template <class T, class F>
    int Get(T& out, F read)
    {
        AudioDeviceModule* device = e_.Device();
        if (!device)
            return -1;
        // The device methods fill a bool& or a uint32_t&, and such a reference binds only to that
        // exact type. The local therefore has the device's type, and the assignment to out
        // converts it.
        std::conditional_t<std::is_same_v<T, bool>, bool, uint32_t> value{};
        if (read(device, value) != 0)
            return e_.SetError(kVeNoAudioDevice);
        out = value;
        return 0;
    }
};

// Echo cancelling, gain control and noise suppression each have an on flag and a mode in
// VoiceSettings. Pointers to those members let one Store and one Load serve all three.
class ProcessingImpl final : public SubInterface<VoEAudioProcessing> {
public:
    using SubInterface::SubInterface;
    int SetEcStatus(bool enable, EcModes mode) override
    {
        return Store(&VoiceSettings::ecOn, &VoiceSettings::ecMode, enable, mode);
    }
    int GetEcStatus(bool& enabled, EcModes& mode) override
    {
        return Load(&VoiceSettings::ecOn, &VoiceSettings::ecMode, enabled, mode);
    }
    int SetAgcStatus(bool enable, AgcModes mode) override
    {
        return Store(&VoiceSettings::agcOn, &VoiceSettings::agcMode, enable, mode);
    }
    int GetAgcStatus(bool& enabled, AgcModes& mode) override
    {
        return Load(&VoiceSettings::agcOn, &VoiceSettings::agcMode, enabled, mode);
    }
    int SetNsStatus(bool enable, NsModes mode) override
    {
        return Store(&VoiceSettings::nsOn, &VoiceSettings::nsMode, enable, mode);
    }
    int GetNsStatus(bool& enabled, NsModes& mode) override
    {
        return Load(&VoiceSettings::nsOn, &VoiceSettings::nsMode, enabled, mode);
    }
    int StartDebugRecording(const char* path) override { return e_.StartProcessingRecording(path); }
    int StopDebugRecording() override { return e_.StopProcessingRecording(); }

private:
    // Mode 0 leaves the mode as it was.
    template <class Mode>
    int Store(bool VoiceSettings::*on, Mode VoiceSettings::*field, bool enable, Mode mode)
    {
        // One range is used for the three mode enums, so it does not check that a value is a named
        // mode of the enum in question.
        if (int(mode) < 0 || int(mode) > 6)
            return e_.SetError(kVeInvalidArgument);
        // Flag and mode change in one edit, so another thread reading the settings cannot see the
        // new flag with the old mode. With mode 0 the flag is still updated.
        e_.EditSettings([&](VoiceSettings& s) {
            s.*on = enable;
            if (int(mode) != 0)
                s.*field = mode;
        });
        // This must follow the edit and stay outside it: ApplyProcessing works from the stored
        // settings and must be entered without the engine's lock. Its result becomes the caller's,
        // and Store does not take the edit back if it fails.
        return e_.ApplyProcessing();
    }
    template <class Mode>
    int Load(bool VoiceSettings::*on, Mode VoiceSettings::*field, bool& enabled, Mode& mode)
    {
        // Both values are taken from a single copy, so they belong to the same moment. Two calls
        // to Settings could straddle a change.
        const VoiceSettings settings = e_.Settings();
        enabled = settings.*on;
        mode = settings.*field;
        return 0;
    }
};

// Connects a channel to the application's network code: outgoing packets leave through the
// registered Transport, and incoming ones are handed in through ReceivedPacket.
class NetworkImpl final : public SubInterface<VoENetwork> {
public:
    using SubInterface::SubInterface;
    int RegisterExternalTransport(int channel, Transport& transport) override
    {
        const std::shared_ptr<ChannelState> state = e_.Channel(channel);
        if (!state)
            return -1;
        // The channel gets the address of the caller's object, which must stay valid until it is
        // deregistered or replaced.
        state->channel->SetTransport(&transport);
        return 0;
    }
    int DeRegisterExternalTransport(int channel) override
    {
        const std::shared_ptr<ChannelState> state = e_.Channel(channel);
        if (!state)
            return -1;
        // A sending channel keeps its transport, so StopSend has to come before deregistering.
        if (state->sending)
            return e_.SetError(kVeAlreadySending);
        state->channel->SetTransport(nullptr);
        return 0;
    }
    int ReceivedPacket(int channel, const void* data, size_t length) override
    {
        const std::shared_ptr<ChannelState> state = e_.Channel(channel);
        if (!state)
            return -1;
        if (!data || length == 0)
            return e_.SetError(kVeInvalidArgument);
        // Packets that arrive before StartReceive or after StopReceive are turned away here and do
        // not reach the channel.
        if (!state->receiving)
            return e_.SetError(kVeNotReceiving);
        // The wall-clock time of this call is passed on as the packet's arrival time, so callers
        // should deliver packets as they come in. A packet the channel rejects is reported as
        // kVeInvalidArgument.
        return Result(state->channel->ReceivedPacket(static_cast<const uint8_t*>(data), length, WallClockMs()), e_,
                      kVeInvalidArgument);
    }
};

// Translates between the codec list and the CodecInst records of the interface. An index is simply
// a position in AudioCodecs().
class CodecImpl final : public SubInterface<VoECodec> {
public:
    using SubInterface::SubInterface;
    int NumOfCodecs() override { return int(AudioCodecs().size()); }
    int GetCodec(int index, CodecInst& codec) override
    {
        if (index < 0 || index >= NumOfCodecs())
            return e_.SetError(kVeInvalidArgument);
        const AudioCodecRecord& entry = *AudioCodecs()[size_t(index)];
        // The packet size is counted in samples: a 16000 Hz codec gives 16000 / 50 = 320.
        Describe(entry, entry.sampleRate / 50, codec);  // 20 ms
        return 0;
    }
    int SetSendCodec(int channel, const CodecInst& codec) override
    {
        const std::shared_ptr<ChannelState> state = e_.Channel(channel);
        if (!state)
            return -1;
        // An entry must match in payload type, name (ignoring case) and sampling rate, and the
        // request must be mono; codec.rate is not compared. The channel's SetSendCodec comes last
        // in the chain, so it runs only for a matching entry and with a positive packet size. If
        // the channel refuses, the search goes on and normally ends in kVeInvalidArgument.
        for (const AudioCodecRecord* entry : AudioCodecs())
            if (codec.pltype == entry->payloadType && strcasecmp(codec.plname, entry->name) == 0 &&
                codec.plfreq == entry->sampleRate && codec.channels == 1 && codec.pacsize > 0 &&
                state->channel->SetSendCodec(uint8_t(codec.pltype), size_t(codec.pacsize)))
                return 0;
        return e_.SetError(kVeInvalidArgument);
    }
    int GetSendCodec(int channel, CodecInst& codec) override
    {
        const std::shared_ptr<ChannelState> state = e_.Channel(channel);
        if (!state)
            return -1;
        const uint8_t type = state->channel->SendPayloadType();
        // The packet size reported is the one the channel uses now, not the 20 ms default that
        // GetCodec gives.
        if (const AudioCodecRecord* entry = FindAudioCodec(type))
            Describe(*entry, int(state->channel->PacketSamples()), codec);
        return 0;
    }
    int SetISACInitTargetRate(int, int, bool) override { return e_.SetError(kVeFuncNotSupported); }

private:
    // Codecs are told apart by their sampling rate.
    static void Describe(const AudioCodecRecord& entry, int packetSamples, CodecInst& codec)
    {
        // Clearing the record first also ends the name: strncpy below fills at most all but the
        // last byte and adds no terminator to a name that long, so the final zero comes from here.
        codec = CodecInst{};
        codec.pltype = entry.payloadType;
        std::strncpy(codec.plname, entry.name, sizeof codec.plname - 1);
        codec.plfreq = entry.sampleRate;
        codec.pacsize = packetSamples;
        codec.channels = 1;
        codec.rate = entry.bitRate;
    }
};

// RTCP settings, stream identity and statistics of a channel. Most calls look the channel up and
// pass the value to or from it, with the range checks made here.
class RtpRtcpImpl final : public SubInterface<VoERTP_RTCP> {
public:
    using SubInterface::SubInterface;
    int RegisterRTCPObserver(int channel, VoERTCPObserver& observer) override
    {
        return SetObserver(channel, &observer);
    }
    int DeRegisterRTCPObserver(int channel) override { return SetObserver(channel, nullptr); }
    int SetRTCPStatus(int channel, bool enable) override
    {
        const std::shared_ptr<ChannelState> state = e_.Channel(channel);
        if (!state)
            return -1;
        // The flag is atomic, so it is set without a lock. While it is off,
        // SendApplicationDefinedRTCPPacket refuses to send as well.
        state->rtcp = enable;
        return 0;
    }
    int GetRTCPStatus(int channel, bool& enabled) override
    {
        const std::shared_ptr<ChannelState> state = e_.Channel(channel);
        if (!state)
            return -1;
        enabled = state->rtcp;
        return 0;
    }
    int SetLocalSSRC(int channel, unsigned ssrc) override
    {
        const std::shared_ptr<ChannelState> state = e_.Channel(channel);
        if (!state)
            return -1;
        // Receivers tell RTP streams apart by SSRC, so it may not change while the channel is
        // sending.
        if (state->sending)
            return e_.SetError(kVeAlreadySending);
        state->channel->SetSSRC(ssrc);
        return 0;
    }
    int GetLocalSSRC(int channel, unsigned& ssrc) override
    {
        const std::shared_ptr<ChannelState> state = e_.Channel(channel);
        if (!state)
            return -1;
        ssrc = state->channel->SSRC();
        return 0;
    }
    int GetRemoteSSRC(int channel, unsigned& ssrc) override
    {
        const std::shared_ptr<ChannelState> state = e_.Channel(channel);
        if (!state)
            return -1;
        ssrc = state->channel->RemoteSSRC();
        return 0;
    }
    int SetRTCP_CNAME(int channel, const char cname[256]) override
    {
        const std::shared_ptr<ChannelState> state = e_.Channel(channel);
        if (!state)
            return -1;
        // The scan stops after 256 bytes, so an unterminated buffer is not read past its end. It
        // yields 256 and is refused, while a name of 255 characters passes. An SDES item in RTCP
        // has an 8-bit length, which sets the same limit.
        if (!cname || strnlen(cname, 256) > 255)
            return e_.SetError(kVeInvalidArgument);
        state->channel->SetCname(cname);
        return 0;
    }
    int GetRemoteRTCP_CNAME(int channel, char cname[256]) override
    {
        const std::shared_ptr<ChannelState> state = e_.Channel(channel);
        if (!state)
            return -1;
        if (!cname)
            return e_.SetError(kVeInvalidArgument);
        const std::string remote = state->channel->RemoteCname();
        // Leaves room for the terminator in the caller's 256 bytes: a name of 300 bytes is cut to
        // 255 and the zero goes to cname[255]. An empty name writes only the zero at cname[0].
        const size_t n = std::min<size_t>(remote.size(), 255);
        std::memcpy(cname, remote.data(), n);
        cname[n] = 0;
        return 0;
    }
    int GetRTCPStatistics(int channel, CallStatistics& stats) override
    {
        const std::shared_ptr<ChannelState> state = e_.Channel(channel);
        if (!state)
            return -1;
        // The figures are taken in one call and then copied, so the fields come from the same
        // result.
        const ChannelStatistics s = state->channel->Statistics();
        stats.fractionLost = s.fractionLost;
        stats.cumulativeLost = s.cumulativeLost;
        stats.extendedMax = s.extendedMax;
        stats.jitterSamples = s.jitterSamples;
        stats.rttMs = int(s.rttMs);
        return 0;
    }
    int SendApplicationDefinedRTCPPacket(int channel, uint8_t subType, uint32_t name, const char* data,
                                         uint16_t length) override
    {
        const std::shared_ptr<ChannelState> state = e_.Channel(channel);
        if (!state)
            return -1;
        if (!state->rtcp)
            return e_.SetError(kVeInvalidArgument);
        // An RTCP APP packet has 5 bits for the subtype, hence 0 to 31, and carries its data in
        // whole 32-bit words: a length of 8 passes and 6 is refused. With length 0 the data
        // pointer may be null.
        if (subType > 31 || length % 4 != 0 || (length && !data))
            return e_.SetError(kVeInvalidArgument);
        return Result(state->channel->SendApp(subType, name, reinterpret_cast<const uint8_t*>(data), length,
                                              WallClockMs()),
                      e_, kVeSendError);
    }

private:
    // Registering and deregistering both end here, with null meaning no observer. A channel holds
    // one RTCP observer, so a second registration replaces the first.
    int SetObserver(int channel, VoERTCPObserver* observer)
    {
        const std::shared_ptr<ChannelState> state = e_.Channel(channel);
        if (!state)
            return -1;
        state->EditHooks([observer](ChannelState::Hooks& hooks) { hooks.rtcpObserver = observer; });
        return 0;
    }
};

// Handles tones in two directions. SendTelephoneEvent signals the far end through a sending
// channel, while PlayDtmfTone is a local tone for the output mix and needs no channel.
class DtmfImpl final : public SubInterface<VoEDtmf> {
public:
    using SubInterface::SubInterface;
    int SendTelephoneEvent(int channel, int eventCode, bool outOfBand, int lengthMs, int attenuationDb) override
    {
        const std::shared_ptr<ChannelState> state = e_.Channel(channel);
        if (!state)
            return -1;
        // Checked before the in-band test, so a channel that is not sending reports kVeNotSending
        // whichever kind of event was asked for.
        if (!state->sending)
            return e_.SetError(kVeNotSending);
        if (!outOfBand)
            return e_.SetError(kVeFuncNotSupported);
        // Event code, length and attenuation are not checked here; the channel judges them, and
        // its refusal becomes kVeInvalidArgument.
        return Result(state->channel->SendTelephoneEvent(eventCode, lengthMs, attenuationDb), e_,
                      kVeInvalidArgument);
    }
    int SetSendTelephoneEventPayloadType(int channel, unsigned char type) override
    {
        const std::shared_ptr<ChannelState> state = e_.Channel(channel);
        if (!state)
            return -1;
        return Result(state->channel->SetTelephoneEventPayloadType(type), e_, kVeInvalidArgument);
    }
    int GetSendTelephoneEventPayloadType(int channel, unsigned char& type) override
    {
        const std::shared_ptr<ChannelState> state = e_.Channel(channel);
        if (!state)
            return -1;
        type = state->channel->TelephoneEventPayloadType();
        return 0;
    }
    int PlayDtmfTone(int eventCode, int lengthMs, int attenuationDb) override
    {
        return e_.PlayDtmfTone(eventCode, lengthMs, attenuationDb);
    }
    int RegisterTelephoneEventObserver(int channel, VoETelephoneEventObserver& observer) override
    {
        return SetObserver(channel, &observer);
    }
    int DeRegisterTelephoneEventObserver(int channel) override { return SetObserver(channel, nullptr); }

private:
    // Works like the RTCP observer's setter but edits the other hook. EditHooks changes one field
    // in place, so the channel's remaining hooks are kept.
    int SetObserver(int channel, VoETelephoneEventObserver* observer)
    {
        const std::shared_ptr<ChannelState> state = e_.Channel(channel);
        if (!state)
            return -1;
        state->EditHooks([observer](ChannelState::Hooks& hooks) { hooks.eventObserver = observer; });
        return 0;
    }
};

// Lets the application process audio inside the mixers. Both calls lead to SetProcess, where null
// removes the processor.
class ExternalMediaImpl final : public SubInterface<VoEExternalMedia> {
public:
    using SubInterface::SubInterface;
    int RegisterExternalMediaProcessing(int channel, ProcessingTypes type, VoEMediaProcess& process) override
    {
        return e_.SetProcess(channel, type, &process);
    }
    int DeRegisterExternalMediaProcessing(int channel, ProcessingTypes type) override
    {
        // SetProcess takes both mixers' locks, so this waits for a mixer that is at work. Once it
        // returns, the caller may destroy the processor. It must not be called from inside a
        // processor, where a mixer's lock is already held.
        return e_.SetProcess(channel, type, nullptr);
    }
};

// What a video engine needs to keep sound and picture together: the audio delay, a lower bound for
// it and the channel's RTP module.
class VideoSyncImpl final : public SubInterface<VoEVideoSync> {
public:
    using SubInterface::SubInterface;
    int GetDelayEstimate(int channel, int& delayMs) override
    {
        const std::shared_ptr<ChannelState> state = e_.Channel(channel);
        if (!state)
            return -1;
        delayMs = state->channel->DelayEstimateMs();
        return 0;
    }
    int SetMinimumPlayoutDelay(int channel, int delayMs) override
    {
        const std::shared_ptr<ChannelState> state = e_.Channel(channel);
        if (!state)
            return -1;
        // Accepts 0 to 10000 ms, both ends included, and refuses the rest before the channel sees
        // it.
        if (delayMs < 0 || delayMs > 10000)
            return e_.SetError(kVeInvalidArgument);
        state->channel->SetMinimumPlayoutDelay(delayMs);
        return 0;
    }
    int GetRtpRtcp(int channel, RtpRtcp*& module) override
    {
        // Cleared before the lookup, so a failed call leaves null and not a pointer from an
        // earlier channel.
        module = nullptr;
        const std::shared_ptr<ChannelState> state = e_.Channel(channel);
        if (!state)
            return -1;
        // The pointer is not counted: the channel state still owns the module. It is good only
        // while the channel exists, so callers must stop using it before DeleteChannel.
        module = state->channel.get();
        return 0;
    }
};

// Passes the source type and sink straight to the engine, which makes any checks itself.
class FrameSourceImpl final : public SubInterface<VoEFrameSource> {
public:
    using SubInterface::SubInterface;
    int ConnectFrameSink(int sourceType, AudioFrameSink* sink) override
    {
        return e_.ConnectFrameSink(sourceType, sink);
    }
};

}  // namespace

// Fills the engine's sub-interface members, each holding a reference back to the engine and
// starting with a count of 0. It has to run before the first GetInterface, since TakeSub uses the
// pointer without a null check. The classes are local to this file, so a new sub-interface is
// added here and in the list of GetInterface definitions below.
void MakeSubInterfaces(VoiceEngineImpl& e)
{
    e.base_ = std::make_unique<BaseImpl>(e);
    e.hardware_ = std::make_unique<HardwareImpl>(e);
    e.volume_ = std::make_unique<VolumeImpl>(e);
    e.processing_ = std::make_unique<ProcessingImpl>(e);
    e.network_ = std::make_unique<NetworkImpl>(e);
    e.codec_ = std::make_unique<CodecImpl>(e);
    e.rtpRtcp_ = std::make_unique<RtpRtcpImpl>(e);
    e.dtmf_ = std::make_unique<DtmfImpl>(e);
    e.externalMedia_ = std::make_unique<ExternalMediaImpl>(e);
    e.videoSync_ = std::make_unique<VideoSyncImpl>(e);
    e.frameSource_ = std::make_unique<FrameSourceImpl>(e);
}

// The caller owns the engine and gives it back through Delete, which checks for references first.
VoiceEngine* VoiceEngine::Create() { return new VoiceEngineImpl(); }

// Takes the pointer by reference so it can be cleared on success. On false it is left as it was:
// either it was null already or the engine is still in use and can be deleted later.
bool VoiceEngine::Delete(VoiceEngine*& engine)
{
    if (!engine)
        return false;
    // The sub-interfaces are members of the engine and die with it, so deleting it now would leave
    // callers holding dangling pointers.
    if (VoiceImpl(engine)->Referenced())
        return false;
    delete VoiceImpl(engine);
    engine = nullptr;
    return true;
}

// A null engine has no sub-interfaces.
#define VOICE_SUB_INTERFACE(Interface, member)                                    \
    Interface* Interface::GetInterface(VoiceEngine* engine)                        \
    {                                                                              \
        return engine ? TakeSub<Interface>(VoiceImpl(engine)->member) : nullptr;           \
    }
// Each line defines GetInterface for one interface and ties it to the engine member that holds it.
// The two arguments must belong together: TakeSub is given the interface type explicitly, so a
// mismatched pair does not compile.
VOICE_SUB_INTERFACE(VoEBase, base_)
VOICE_SUB_INTERFACE(VoEHardware, hardware_)
VOICE_SUB_INTERFACE(VoEVolumeControl, volume_)
VOICE_SUB_INTERFACE(VoEAudioProcessing, processing_)
VOICE_SUB_INTERFACE(VoENetwork, network_)
VOICE_SUB_INTERFACE(VoECodec, codec_)
VOICE_SUB_INTERFACE(VoERTP_RTCP, rtpRtcp_)
VOICE_SUB_INTERFACE(VoEDtmf, dtmf_)
VOICE_SUB_INTERFACE(VoEExternalMedia, externalMedia_)
VOICE_SUB_INTERFACE(VoEVideoSync, videoSync_)
VOICE_SUB_INTERFACE(VoEFrameSource, frameSource_)
#undef VOICE_SUB_INTERFACE

}  // namespace webrtc
