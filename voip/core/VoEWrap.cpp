/*
 * Wraps a WebRTC voice engine and joins its channels to calls. Init creates the engine and fetches
 * its sub-interfaces; until it has succeeded, the device, channel, codec and DTMF methods return
 * -3. Packets the engine sends come back through SendPacket or SendRTCPPacket, and Send looks up
 * the channel's call and hands them over; received packets go the other way, through ReceivePacket
 * into the engine. Engine events arrive in CallbackOnError, which opens or shuts the gate on
 * incoming packets and informs the device observer. Engine threads share the channel map under
 * channelLock_, while the observer pointer and the gate are atomics.
 */
#include "voip/core/VoEWrap.h"

#include "voip/core/DeviceObservers.h"
#include "voip/core/EngineInterfaces.h"
#include "voip/transport/VoIPParams.h"

#include <cstring>
#include <strings.h>

namespace voip {

namespace {

// Kind 0 is the recording side and 1 the playout side, in every method that takes a kind.
bool ValidKind(int kind) { return kind == 0 || kind == 1; }

}  // namespace

VoEWrap::VoEWrap() = default;

VoEWrap::~VoEWrap() { ReleaseEngine(); }

// Serves both the destructor and a failed Init, so it has to cope with any stage of set-up:
// pointers may still be null and the observer not yet registered.
void VoEWrap::ReleaseEngine()
{
    // The engine's threads may still call in: stop them before the wrapper
    // they call goes away.
    if (base_) {
        // Set only after registration, so a set-up that failed earlier does not deregister an
        // observer the engine never had.
        if (observing_)
            base_->DeRegisterVoiceEngineObserver();
        base_->Terminate();
    }
    observing_ = false;
    // The sub-interfaces are given back before the engine they were obtained from is deleted.
    ReleaseInterface(base_);
    ReleaseInterface(hardware_);
    ReleaseInterface(volume_);
    ReleaseInterface(processing_);
    ReleaseInterface(network_);
    ReleaseInterface(codec_);
    ReleaseInterface(rtp_);
    ReleaseInterface(dtmf_);
    ReleaseInterface(frameSource_);
    ReleaseInterface(externalMedia_);
    if (engine_)
        webrtc::VoiceEngine::Delete(engine_);
    // A null engine_ turns later calls away with -3 and lets Init run again.
    engine_ = nullptr;
    std::lock_guard lock(channelLock_);
    channels_.clear();
}

// The order matters: WebRTC takes the audio device layer only before base_->Init(), while the file
// names are set after it and before the observer is registered.
int VoEWrap::Init()
{
    const std::string speakerFile = GetVoIPParamString("audioFileSpk", "");
    const std::string micFile = GetVoIPParamString("audioFileMic", "");
    const std::string apmTrace = GetVoIPParamString("apmFileTrace", "");
    // Checked before any member is assigned, so a second Init leaves the running engine as it is.
    if (engine_)
        return -4;
    engine_ = webrtc::VoiceEngine::Create();
    if (!engine_)
        return -1;
    base_ = webrtc::VoEBase::GetInterface(engine_);
    hardware_ = webrtc::VoEHardware::GetInterface(engine_);
    volume_ = webrtc::VoEVolumeControl::GetInterface(engine_);
    processing_ = webrtc::VoEAudioProcessing::GetInterface(engine_);
    network_ = webrtc::VoENetwork::GetInterface(engine_);
    codec_ = webrtc::VoECodec::GetInterface(engine_);
    rtp_ = webrtc::VoERTP_RTCP::GetInterface(engine_);
    dtmf_ = webrtc::VoEDtmf::GetInterface(engine_);
    frameSource_ = webrtc::VoEFrameSource::GetInterface(engine_);
    externalMedia_ = webrtc::VoEExternalMedia::GetInterface(engine_);
    // A failed set-up leaves no engine behind.
    auto fail = [this] {
        ReleaseEngine();
        return -1;
    };
    if (!base_ || !hardware_ || !volume_ || !processing_ || !network_ || !codec_ || !rtp_ || !dtmf_ ||
        !frameSource_ || !externalMedia_)
        return fail();
    // A file for either side moves both sides to the file layer, as the layer is chosen for the
    // whole engine.
    if ((!micFile.empty() || !speakerFile.empty()) &&
        hardware_->SetAudioDeviceLayer(webrtc::VoEHardware::kFileAudioLayer) != 0)
        return fail();
    if (base_->Init() != 0)
        return fail();
    if (!micFile.empty() && base_->SetMicrophoneFile(micFile.c_str()) != 0)
        return fail();
    if (!speakerFile.empty() && base_->SetSpeakerFile(speakerFile.c_str()) != 0)
        return fail();
    base_->RegisterVoiceEngineObserver(*this);
    // From here on a failure, such as the debug recording below, also has to deregister the
    // observer; ReleaseEngine reads this flag for that.
    observing_ = true;
    processing_->SetEcStatus(true, webrtc::kEcAec);
    processing_->SetAgcStatus(true, webrtc::kAgcAdaptiveAnalog);
    processing_->SetNsStatus(true, webrtc::kNsUnchanged);
    if (!apmTrace.empty() && processing_->StartDebugRecording(apmTrace.c_str()) != 0)
        return fail();
    return 0;
}

int VoEWrap::GetDeviceCount(int kind, int& count)
{
    if (!engine_)
        return -3;
    if (!ValidKind(kind))
        return -2;
    return kEngineOk(kind == 0 ? hardware_->GetNumOfRecordingDevices(count)
                               : hardware_->GetNumOfPlayoutDevices(count));
}

// The outputs are written only on success. The id made here is the one SetDevice compares with, so
// both must keep building it the same way.
int VoEWrap::GetDeviceName(int kind, int index, std::string& name, std::string& uniqueId)
{
    if (!engine_)
        return -3;
    if (!ValidKind(kind))
        return -2;
    char nameBuffer[webrtc::VoEHardware::kMaxNameSize] = {};
    char idBuffer[webrtc::VoEHardware::kMaxNameSize] = {};
    const int result = kind == 0 ? hardware_->GetRecordingDeviceName(index, nameBuffer, idBuffer)
                                 : hardware_->GetPlayoutDeviceName(index, nameBuffer, idBuffer);
    if (result != 0)
        return -1;
    // Ends both strings even if the engine filled a buffer to its last byte.
    nameBuffer[sizeof nameBuffer - 1] = idBuffer[sizeof idBuffer - 1] = '\0';
    name = nameBuffer;
    // A device named "USB Mic" with an empty engine id gets "@name=USB Mic", which SetDevice can
    // find again.
    uniqueId = idBuffer[0] ? std::string(idBuffer) : kNameIdPrefix + name;
    return 0;
}

// Walks the current device list on each call and turns the id into an index, since the engine
// selects by index. A device whose name cannot be read is skipped, the first of several equal ids
// wins, and an id that matches nothing gives -2 with the selection unchanged.
int VoEWrap::SetDevice(int kind, const std::string& uniqueId)
{
    if (!engine_)
        return -3;
    if (!ValidKind(kind))
        return -2;
    // An empty id selects index 0 without listing the devices.
    if (uniqueId.empty())
        return kEngineOk(kind == 0 ? hardware_->SetRecordingDevice(0, webrtc::kStereoBoth)
                                   : hardware_->SetPlayoutDevice(0));
    int count = 0;
    if (GetDeviceCount(kind, count) != 0)
        return -1;
    for (int index = 0; index < count; ++index) {
        std::string name, id;
        if (GetDeviceName(kind, index, name, id) == 0 && id == uniqueId)
            return kEngineOk(kind == 0 ? hardware_->SetRecordingDevice(index, webrtc::kStereoBoth)
                                       : hardware_->SetPlayoutDevice(index));
    }
    return -2;
}

int VoEWrap::SetVolume(int kind, unsigned volume)
{
    if (!engine_)
        return -3;
    if (!ValidKind(kind))
        return -2;
    return kEngineOk(kind == 1 ? volume_->SetSpeakerVolume(volume) : volume_->SetMicVolume(volume));
}

int VoEWrap::GetVolume(int kind, unsigned& volume)
{
    if (!engine_)
        return -3;
    if (!ValidKind(kind))
        return -2;
    return kEngineOk(kind == 1 ? volume_->GetSpeakerVolume(volume) : volume_->GetMicVolume(volume));
}

int VoEWrap::SetMute(int kind, bool mute)
{
    if (!engine_)
        return -3;
    if (!ValidKind(kind))
        return -2;
    return kEngineOk(kind == 1 ? volume_->SetSystemOutputMute(mute) : volume_->SetSystemInputMute(mute));
}

int VoEWrap::GetMute(int kind, bool& mute)
{
    if (!engine_)
        return -3;
    if (!ValidKind(kind))
        return -2;
    return kEngineOk(kind == 1 ? volume_->GetSystemOutputMute(mute) : volume_->GetSystemInputMute(mute));
}

int VoEWrap::GetSpeechLevel(int kind, unsigned& level)
{
    if (!engine_)
        return -3;
    if (!ValidKind(kind))
        return -2;
    // Channel -1 asks WebRTC for the level of the mixed output rather than of one channel.
    return kEngineOk(kind == 0 ? volume_->GetSpeechInputLevel(level) : volume_->GetSpeechOutputLevel(-1, level));
}

int VoEWrap::SetLoudspeaker(bool on)
{
    if (!engine_)
        return -3;
    return kEngineOk(hardware_->SetLoudspeakerStatus(on));
}

int VoEWrap::GetLoudspeaker(bool& on)
{
    if (!engine_)
        return -3;
    return kEngineOk(hardware_->GetLoudspeakerStatus(on));
}

// Null turns notifications off. The observer is not owned, and a callback that has already loaded
// the old pointer may still finish on it after this returns.
int VoEWrap::SetDeviceObserver(IVoEDeviceObserver* observer)
{
    if (!engine_)
        return -3;
    observer_.store(observer);
    return 0;
}

int VoEWrap::CreateChannel(int& channel, IExternalTransport* call)
{
    if (!engine_)
        return -3;
    if (!call)
        return -2;
    const int id = base_->CreateChannel();
    if (id < 0)
        return -1;
    {
        // The call is recorded before the transport is registered below, so the first packet the
        // engine sends already finds it in CallOf.
        std::lock_guard lock(channelLock_);
        channels_[id].call = call;
    }
    channel = id;
    rtp_->RegisterRTCPObserver(id, *this);
    network_->RegisterExternalTransport(id, *this);
    rtp_->SetRTCPStatus(id, true);
    return 0;
}

// Forgets the call first, so packets the engine still sends while the channel goes are refused by
// Send. The lock is dropped before the engine call, so an engine thread waiting in CallOf cannot
// hold up the deletion. An unknown or already deleted channel gives -2.
int VoEWrap::DeleteChannel(int channel)
{
    if (!engine_)
        return -3;
    {
        std::lock_guard lock(channelLock_);
        if (channels_.erase(channel) == 0)
            return -2;
    }
    return kEngineOk(base_->DeleteChannel(channel));
}

int VoEWrap::StartReceive(int channel) { return engine_ ? kEngineOk(base_->StartReceive(channel)) : -3; }
int VoEWrap::StopReceive(int channel) { return engine_ ? kEngineOk(base_->StopReceive(channel)) : -3; }
int VoEWrap::StartPlayout(int channel) { return engine_ ? kEngineOk(base_->StartPlayout(channel)) : -3; }
int VoEWrap::StopPlayout(int channel) { return engine_ ? kEngineOk(base_->StopPlayout(channel)) : -3; }
int VoEWrap::StartSend(int channel) { return engine_ ? kEngineOk(base_->StartSend(channel)) : -3; }
int VoEWrap::StopSend(int channel) { return engine_ ? kEngineOk(base_->StopSend(channel)) : -3; }

int VoEWrap::ReceivePacket(int channel, const void* data, int length)
{
    if (!engine_)
        return -3;
    // Tested before the arguments, so while the gate is shut even a malformed packet gets -5.
    if (dropIncoming_.load())
        return -5;
    if (!data || length <= 0)
        return -2;
    return kEngineOk(network_->ReceivedPacket(channel, data, size_t(length)));
}

int VoEWrap::SetSendCodec(int channel, const webrtc::CodecInst& codec)
{
    if (!engine_)
        return -3;
    if (codec_->SetSendCodec(channel, codec) != 0)
        return -1;
    // iSAC adapts its own rate; this sets its starting target of 32000 bit/s and leaves the frame
    // size adaptive. It follows SetSendCodec because it applies to the codec now in use.
    if (strcasecmp(codec.plname, "ISAC") == 0)
        codec_->SetISACInitTargetRate(channel, 32000, false);
    return 0;
}

// Appends to out without clearing it, so earlier entries stay; -1 means no codec was added.
int VoEWrap::GetCodecsByName(const std::string& name, std::vector<webrtc::CodecInst>& out)
{
    if (!engine_)
        return -3;
    bool found = false;
    for (int i = 0, n = codec_->NumOfCodecs(); i < n; ++i) {
        webrtc::CodecInst codec;
        if (codec_->GetCodec(i, codec) == 0 && strcasecmp(codec.plname, name.c_str()) == 0) {
            out.push_back(codec);
            found = true;
        }
    }
    return found ? 0 : -1;
}

// Builds the packet by hand: a 12-byte header of flags, type, length, SSRC and name, then the
// data. It goes straight to SendRTCPPacket and so to the channel's call, without passing through
// the engine.
int VoEWrap::SendAppDataRTCP(int channel, uint8_t subtype, uint32_t name, const void* data, unsigned length)
{
    if (!engine_)
        return -3;
    // Data must be non-null even when length is 0.
    if (!data || length % 4 != 0)
        return -2;
    unsigned ssrc = 0;
    if (rtp_->GetLocalSSRC(channel, ssrc) != 0)
        return -1;
    const unsigned total = length + 12;
    std::vector<uint8_t> packet(total);
    // The top bits hold RTP version 2 with no padding; the subtype has only the low five bits, so
    // 33 would go out as 1.
    packet[0] = uint8_t(0x80 | (subtype & 0x1F));
    packet[1] = 204;
    // RTCP counts length in 32-bit words minus one: 8 bytes of data make 20 in total, and 20 / 4 -
    // 1 = 4.
    const unsigned words = total / 4 - 1;
    packet[2] = uint8_t(words >> 8);
    packet[3] = uint8_t(words);
    for (int i = 0; i < 4; ++i)
        packet[4 + i] = uint8_t(ssrc >> (24 - 8 * i));
    // The name goes out in host order, as peers read it.
    std::memcpy(&packet[8], &name, 4);
    if (length)
        std::memcpy(&packet[12], data, length);
    SendRTCPPacket(channel, packet.data(), int(total));
    return 0;
}

int VoEWrap::SendOobDTMF(int channel, int event, uint8_t payloadType)
{
    if (!engine_)
        return -3;
    // The payload type is set before each event, so it may differ from one call to the next. The
    // event goes out of band, 160 ms long at 10 dB attenuation.
    if (dtmf_->SetSendTelephoneEventPayloadType(channel, payloadType) != 0)
        return -1;
    return kEngineOk(dtmf_->SendTelephoneEvent(channel, event, true, 160, 10));
}

int VoEWrap::PlayDTMFTone(int event, int lengthMs, int attenuationDb)
{
    if (!engine_)
        return -3;
    return kEngineOk(dtmf_->PlayDtmfTone(event, lengthMs, attenuationDb));
}

void VoEWrap::CallbackOnError(int /*channel*/, int code, void* data)
{
    // The gate for ReceivePacket is updated first, so it works with no observer set.
    switch (code) {
    case webrtc::kVeNoData:
        dropIncoming_.store(true);
        break;
    case webrtc::kVeDataAgain:
        dropIncoming_.store(false);
        break;
    default:
        break;
    }
    IVoEDeviceObserver* observer = observer_.load();
    if (!observer)
        return;
    switch (code) {
    case webrtc::kVeRecordingVolumeChanged:
    case webrtc::kVePlayoutVolumeChanged:
        // The subtraction yields the kind, 0 for recording; it relies on the playout code being
        // one higher to yield 1. The mute codes below work alike. Null data reads as 0 or as not
        // muted.
        observer->OnVolumeChanged(code - webrtc::kVeRecordingVolumeChanged, data ? *static_cast<float*>(data) : 0.f);
        break;
    case webrtc::kVeRecordingMuteChanged:
    case webrtc::kVePlayoutMuteChanged:
        observer->OnMuteChanged(code - webrtc::kVeRecordingMuteChanged, data && *static_cast<bool*>(data));
        break;
    case webrtc::kVeNoData:
        observer->OnAudioDeviceEvent(2, true);
        break;
    case webrtc::kVeDataAgain:
        observer->OnAudioDeviceEvent(2, false);
        break;
    case webrtc::kVeRuntimePlayError:
        observer->OnDeviceError(1, -5);
        break;
    case webrtc::kVeRuntimeRecordingError:
        observer->OnDeviceError(0, -5);
        break;
    default:
        break;
    }
}

// Holds the lock only for the lookup. Callers use the call unlocked, so it may call back into this
// wrapper without deadlock on the non-recursive mutex.
IExternalTransport* VoEWrap::CallOf(int channel)
{
    std::lock_guard lock(channelLock_);
    const auto it = channels_.find(channel);
    return it == channels_.end() ? nullptr : it->second.call;
}

// Success returns the full length, as the engine expects from a transport; an unknown channel or a
// refusal by the call gives -1.
int VoEWrap::Send(int streamKind, int channel, const void* data, int length)
{
    IExternalTransport* call = CallOf(channel);
    if (!call || !call->SendPacket(streamKind, channel, data, length))
        return -1;
    return length;
}

int VoEWrap::SendPacket(int channel, const void* data, int length)
{
    return Send(IExternalTransport::kAudioRtp, channel, data, length);
}

int VoEWrap::SendRTCPPacket(int channel, const void* data, int length)
{
    return Send(IExternalTransport::kAudioRtcp, channel, data, length);
}

void VoEWrap::OnApplicationDataReceived(int channel, uint8_t subType, uint32_t name, const uint8_t* data,
                                        uint16_t length)
{
    // The engine reads the name in network order; peers write it in host
    // order, so hand on the four bytes as they came.
    const uint8_t wire[4] = {uint8_t(name >> 24), uint8_t(name >> 16), uint8_t(name >> 8), uint8_t(name)};
    // With little-endian hosts, a peer's 0x41424344 travels as 44 43 42 41 and the engine reports
    // 0x44434241; copying those bytes back restores 0x41424344.
    uint32_t sent = 0;
    std::memcpy(&sent, wire, 4);
    if (IExternalTransport* call = CallOf(channel))
        call->OnAppDataRTCP(IExternalTransport::kAudio, channel, subType, sent, data, length);
}

}  // namespace voip
