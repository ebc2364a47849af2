/*
 * Owns a video engine with its interfaces, one open camera with its local preview, and the table
 * that leads from a channel to its call. Init has to succeed before the engine is used; until then
 * the methods return early. Outgoing packets come from the engine through SendPacket and
 * SendRTCPPacket to the call given to CreateChannel, incoming ones enter by ReceivePacket, and
 * capture events go through OnCaptureEvent to the observer. Where both are needed, captureLock_ is
 * taken before renderLock_; another order could deadlock.
 */
#include "voip/core/ViEWrap.h"

#include "voip/core/DeviceObservers.h"
#include "voip/core/EngineInterfaces.h"
#include "voip/core/VoEWrap.h"
#include "voip/engine/video_engine/ViEFrameProvider.h"

#include <strings.h>
#include <vector>

namespace voip {

namespace {

webrtc::CaptureFormat InitialCapability()
{
    webrtc::CaptureFormat format;
    format.rawType = webrtc::kVideoIYUV;
    format.codecType = webrtc::kVideoCodecH264;
    return format;
}

}  // namespace

ViEWrap::ViEWrap(EngineHooks hooks) : hooks_(std::move(hooks)), capability_(InitialCapability()) {}

ViEWrap::~ViEWrap() { ReleaseEngine(); }

namespace {

// Interfaces the engine does not offer stay null; Init decides which of them it can do without.
ViEWrap::Interfaces MakeEngine()
{
    ViEWrap::Interfaces api;
    api.engine = webrtc::VideoEngine::Create();
    if (!api.engine)
        return api;
    api.base = webrtc::ViEBase::GetInterface(api.engine);
    api.capture = webrtc::ViECapture::GetInterface(api.engine);
    api.network = webrtc::ViENetwork::GetInterface(api.engine);
    api.render = webrtc::ViERender::GetInterface(api.engine);
    api.codec = webrtc::ViECodec::GetInterface(api.engine);
    api.rtp = webrtc::ViERTP_RTCP::GetInterface(api.engine);
    api.frameSource = webrtc::ViEFrameSource::GetInterface(api.engine);
    return api;
}

}  // namespace

// Also cleans up after an Init that failed halfway, so each step tests what exists. The camera and
// the observer go first, while the capture interface is still held, then the interfaces, and the
// engine last.
void ViEWrap::ReleaseEngine()
{
    {
        std::lock_guard lock(captureLock_);
        if (captureId_ != -1 && api_.capture) {
            api_.capture->StopCapture(captureId_);
            api_.capture->ReleaseCaptureDevice(captureId_);
        }
        captureId_ = -1;
    }
    if (observing_ && api_.capture)
        api_.capture->DeregisterObserver();
    observing_ = false;
    ReleaseInterface(api_.base);
    ReleaseInterface(api_.capture);
    ReleaseInterface(api_.network);
    ReleaseInterface(api_.render);
    ReleaseInterface(api_.codec);
    ReleaseInterface(api_.rtp);
    ReleaseInterface(api_.frameSource);
    // An engine from a hook goes back through its hook, if there is one.
    if (engine_ && hooks_.destroy)
        hooks_.destroy(engine_);
    else if (engine_)
        webrtc::VideoEngine::Delete(engine_);
    // With both pointers null a second release does nothing, and Init may try again.
    engine_ = api_.engine = nullptr;
}

int ViEWrap::Init()
{
    if (engine_)
        return 0;
    api_ = hooks_.make ? hooks_.make() : MakeEngine();
    engine_ = api_.engine;
    if (!engine_)
        return -1;
    // The codec interface is not required here; the methods that use it test it themselves.
    // base->Init() stands last, so it runs only when the required interfaces are there.
    if (!api_.base || !api_.capture || !api_.network || !api_.render || !api_.rtp || !api_.frameSource ||
        api_.base->Init() != 0) {
        ReleaseEngine();
        return -1;
    }
    api_.capture->RegisterObserver(*this);
    // Remembered so that ReleaseEngine deregisters only an observer that was registered.
    observing_ = true;
    return 0;
}

int ViEWrap::GetCaptureDeviceCount(int& count)
{
    if (!engine_)
        return -3;
    count = api_.capture->NumberOfCaptureDevices();
    // A negative count is the engine's error: the caller gets 0 devices and -1.
    if (count < 0) {
        count = 0;
        return -1;
    }
    return 0;
}

// Returns -3 without an engine, -2 for a negative index and -1 when the engine has no such device;
// the strings are changed only on success.
int ViEWrap::GetCaptureDeviceName(int index, std::string& name, std::string& uniqueId)
{
    if (!engine_)
        return -3;
    if (index < 0)
        return -2;
    char nameBuffer[512] = {};
    char idBuffer[512] = {};
    if (api_.capture->GetCaptureDevice(unsigned(index), nameBuffer, sizeof nameBuffer, idBuffer, sizeof idBuffer) !=
        0)
        return -1;
    // Ends both strings even if the engine filled a buffer to its last byte.
    nameBuffer[sizeof nameBuffer - 1] = idBuffer[sizeof idBuffer - 1] = '\0';
    name = nameBuffer;
    uniqueId = idBuffer;
    return 0;
}

int ViEWrap::SetCaptureDevice(const std::string& requested)
{
    if (!engine_)
        return -3;
    std::string uniqueId = requested;
    // An empty request means the first device in the engine's list.
    if (uniqueId.empty()) {
        std::string name;
        if (GetCaptureDeviceName(0, name, uniqueId) != 0 || uniqueId.empty())
            return -1;
    }
    std::lock_guard lock(captureLock_);
    if (uniqueId == selectedDevice_)
        return 0;
    int newId = -1;
    // Done even with no camera running, so that a device that cannot be opened is refused now and
    // the earlier choice stays.
    if (api_.capture->AllocateCaptureDevice(uniqueId.c_str(), unsigned(uniqueId.size()), newId) != 0)
        return -5;
    if (captureId_ == -1) {
        // Only the choice is kept; StartCapture opens it.
        api_.capture->ReleaseCaptureDevice(newId);
        newId = -1;
    } else {
        // The new camera starts before the old one stops, so a failure here leaves the old one
        // running and still selected.
        if (api_.capture->StartCapture(newId, capability_) != 0) {
            api_.capture->ReleaseCaptureDevice(newId);
            return -5;
        }
        // The engine's option is the opposite of the kept flag, as in SetCaptureOption.
        api_.capture->SetCaptureOption(newId, !captureOption_);
        const int oldId = captureId_;
        std::lock_guard renderLock(renderLock_);
        // The preview moves along: its sink leaves the old capture before that is released and
        // joins the new one under its id.
        if (localRender_)
            api_.render->RemoveRenderer(oldId, *localRender_);
        api_.capture->StopCapture(oldId);
        api_.capture->ReleaseCaptureDevice(oldId);
        if (localRender_) {
            renders_[newId] = localRender_;
            api_.render->AddRenderer(newId, *localRender_);
        }
    }
    captureId_ = newId;
    capability_ = InitialCapability();
    selectedDevice_ = uniqueId;
    return 0;
}

int ViEWrap::ShowVideoDeviceSettings(const char* uniqueId, const char* title, void* parentWindow, int x, int y)
{
    if (!engine_)
        return 0;
    // A null id is passed on as an empty string of length 0.
    const unsigned length = uniqueId ? unsigned(std::char_traits<char>::length(uniqueId)) : 0;
    return kEngineOk(api_.capture->ShowCaptureSettingsDialog(uniqueId ? uniqueId : "", length, title, parentWindow,
                                                             unsigned(x), unsigned(y)));
}

int ViEWrap::SetDeviceObserver(IViEDeviceObserver* observer)
{
    // Null turns the reports off, as OnCaptureEvent tests for it.
    observer_.store(observer);
    return 0;
}

void ViEWrap::SetCaptureOption(bool flag)
{
    std::lock_guard lock(captureLock_);
    // Kept even with no camera open; SetCaptureDevice hands it to a camera it switches to.
    captureOption_ = flag;
    if (captureId_ != -1 && engine_)
        api_.capture->SetCaptureOption(captureId_, !flag);
}

std::string ViEWrap::SelectedDevice()
{
    std::lock_guard lock(captureLock_);
    return selectedDevice_;
}

int ViEWrap::CaptureId()
{
    std::lock_guard lock(captureLock_);
    return captureId_;
}

int ViEWrap::StartCapture()
{
    if (!engine_)
        return -3;
    std::lock_guard lock(captureLock_);
    // Starting an open camera again succeeds and changes nothing.
    if (captureId_ != -1)
        return 0;
    // Nothing is picked by default here: SetCaptureDevice must have chosen a device before.
    if (selectedDevice_.empty())
        return -1;
    int id = -1;
    if (api_.capture->AllocateCaptureDevice(selectedDevice_.c_str(), unsigned(selectedDevice_.size()), id) != 0)
        return -5;
    if (api_.capture->StartCapture(id, capability_) != 0) {
        // Given back at once, or the device would stay allocated with no id kept to release it by.
        api_.capture->ReleaseCaptureDevice(id);
        captureId_ = -1;
        return -5;
    }
    captureId_ = id;
    std::lock_guard renderLock(renderLock_);
    // StopCapture leaves localRender_ set, so a camera started again shows in the same sink under
    // its new id.
    if (localRender_) {
        renders_[id] = localRender_;
        api_.render->AddRenderer(id, *localRender_);
    }
    return 0;
}

// The caller holds captureLock_ and has checked the engine. Frames stop first, then the sink is
// detached, and the device is released last, while its id is still valid for the first two steps.
void ViEWrap::StopCaptureLocked(webrtc::ViEFrameCallback* sink)
{
    if (captureId_ == -1)
        return;
    api_.capture->StopCapture(captureId_);
    if (sink)
        api_.render->RemoveRenderer(captureId_, *sink);
    api_.capture->ReleaseCaptureDevice(captureId_);
    captureId_ = -1;
}

int ViEWrap::StopCapture(webrtc::ViEFrameCallback* sink)
{
    if (!engine_)
        return -3;
    std::lock_guard lock(captureLock_);
    StopCaptureLocked(sink);
    return 0;
}

int ViEWrap::SetLocalRender(webrtc::ViEFrameCallback* sink)
{
    if (!engine_)
        return -3;
    std::lock_guard captureLock(captureLock_);
    std::lock_guard lock(renderLock_);
    // A sink is taken only while a camera is open; otherwise the call returns 0 and keeps nothing.
    if (captureId_ == -1 || !sink)
        return 0;
    renders_[captureId_] = sink;
    // Removed before the new one is added, so setting the same sink twice does not attach it
    // twice.
    if (localRender_)
        api_.render->RemoveRenderer(captureId_, *localRender_);
    localRender_ = sink;
    api_.render->AddRenderer(captureId_, *sink);
    return 0;
}

int ViEWrap::RemoveLocalRender(webrtc::ViEFrameCallback* sink)
{
    if (!engine_)
        return -3;
    std::lock_guard captureLock(captureLock_);
    std::lock_guard lock(renderLock_);
    if (sink && captureId_ != -1)
        api_.render->RemoveRenderer(captureId_, *sink);
    // Another sink may be the preview by now; removing an older one must not forget it.
    if (sink == localRender_)
        localRender_ = nullptr;
    return 0;
}

int ViEWrap::CreateChannel(int& channel, IExternalTransport* call)
{
    if (!engine_)
        return -3;
    if (!call)
        return -2;
    int id = -1;
    if (api_.base->CreateChannel(id) != 0)
        return -1;
    api_.rtp->SetRTCPStatus(id, webrtc::kRtcpCompound_RFC4585);
    api_.rtp->SetKeyFrameRequestMethod(id, webrtc::kViEKeyFrameRequestPliRtcp);
    api_.rtp->SetTMMBRStatus(id, false);
    // Each codec the engine lists is registered for receiving, so the choice among them is left to
    // the sending side. Without the codec interface the channel is still created.
    if (api_.codec) {
        for (int i = 0, n = api_.codec->NumberOfCodecs(); i < n; ++i) {
            webrtc::VideoCodecSettings codec;
            if (api_.codec->GetCodec(uint8_t(i), codec) == 0)
                api_.codec->SetReceiveCodec(id, codec);
        }
    }
    // Lost packets are to be asked for again with NACK; FEC stays off, though its payload types
    // are passed.
    api_.rtp->SetFECStatus(id, false, kRedPayloadType, kFecPayloadType);
    api_.rtp->SetNACKStatus(id, true);
    api_.network->RegisterSendTransport(id, *this);
    api_.network->SetMTU(id, kMtu);
    {
        std::lock_guard lock(channelLock_);
        // The call is not owned and must live until DeleteChannel has removed this entry. Until
        // the entry exists, Send returns -1 for the channel.
        channels_[id].call = call;
    }
    channel = id;
    return 0;
}

int ViEWrap::DeleteChannel(int channel)
{
    if (!engine_)
        return -3;
    bool last = false;
    {
        std::lock_guard lock(channelLock_);
        // Erased before the engine's channel is deleted, so packets sent during the deletion find
        // no call. An unknown channel, or one deleted before, gives -2.
        if (channels_.erase(channel) == 0)
            return -2;
        last = channels_.empty();
    }
    {
        // A capture a call forgot to stop would leave the camera on.
        std::lock_guard captureLock(captureLock_);
        std::lock_guard renderLock(renderLock_);
        // With two channels, deleting the first leaves the camera on and deleting the second stops
        // it. StopCapture would take captureLock_ a second time, hence the variant for callers
        // that hold it.
        if (last)
            StopCaptureLocked(localRender_);
        localRender_ = nullptr;
    }
    return kEngineOk(api_.base->DeleteChannel(channel));
}

// Without an engine these three return 0, not the -3 that CreateChannel gives.
int ViEWrap::StartReceive(int channel) { return engine_ ? kEngineOk(api_.base->StartReceive(channel)) : 0; }
int ViEWrap::StartSend(int channel) { return engine_ ? kEngineOk(api_.base->StartSend(channel)) : 0; }
int ViEWrap::StopSend(int channel) { return engine_ ? kEngineOk(api_.base->StopSend(channel)) : 0; }

int ViEWrap::SyncWithVoice(int videoChannel, VoEWrap* voice, int voiceChannel)
{
    // A missing voice engine is an error even when there is no video engine, which by itself gives
    // 0.
    if (!voice || !voice->Engine())
        return -2;
    if (!engine_)
        return 0;
    // The video engine must know the voice engine before a channel of it can be connected.
    if (api_.base->SetVoiceEngine(voice->Engine(), voiceChannel) != 0)
        return -1;
    return kEngineOk(api_.base->ConnectAudioChannel(videoChannel, voiceChannel));
}

int ViEWrap::AddRemoteRender(webrtc::ViEFrameCallback* sink, int channel)
{
    if (!engine_)
        return 0;
    if (!sink)
        return -2;
    if (api_.render->AddRenderer(channel, *sink) != 0)
        return -1;
    std::lock_guard lock(channelLock_);
    // Recorded only once the engine has accepted the sink.
    renders_[channel] = sink;
    return 0;
}

int ViEWrap::RemoveRender(webrtc::ViEFrameCallback* sink, int channel)
{
    if (!engine_ || !sink)
        return 0;
    api_.render->RemoveRenderer(channel, *sink);
    std::lock_guard lock(channelLock_);
    const auto it = renders_.find(channel);
    // The entry goes only if it still names this sink; one added later for the channel stays.
    if (it != renders_.end() && it->second == sink)
        renders_.erase(it);
    return 0;
}

int ViEWrap::ReceivePacket(int channel, const void* data, int length)
{
    if (!engine_)
        return -3;
    // Keeps the length within 1 to 65535, so the cast below cannot cut it: 65536 would turn into
    // 0.
    if (!data || length <= 0 || length > 0xFFFF)
        return -2;
    return kEngineOk(api_.network->ReceivedPacket(channel, data, uint16_t(length)));
}

int ViEWrap::FindCodec(const std::string& name, webrtc::VideoCodecSettings& codec)
{
    if (!engine_ || !api_.codec)
        return -1;
    for (int i = 0, n = api_.codec->NumberOfCodecs(); i < n; ++i) {
        webrtc::VideoCodecSettings candidate;
        // Case does not matter here, so "vp8" finds "VP8". `codec` is left alone when nothing
        // matches.
        if (api_.codec->GetCodec(uint8_t(i), candidate) == 0 && strcasecmp(candidate.plName, name.c_str()) == 0) {
            codec = candidate;
            return 0;
        }
    }
    return -1;
}

int ViEWrap::SetSendCodec(int channel, const std::string& name, int width, int height, int complexity)
{
    if (!engine_ || !api_.codec)
        return -1;
    webrtc::VideoCodecSettings codec;
    // Starts from the engine's own entry, so settings not replaced below, such as the payload
    // name, stay as the engine gave them.
    if (FindCodec(name, codec) != 0)
        return -1;
    codec.width = uint16_t(width);
    codec.height = uint16_t(height);
    codec.startBitrate = kStartBitrateKbps;
    codec.maxBitrate = kMaxBitrateKbps;
    codec.minBitrate = kMinBitrateKbps;
    codec.complexity = webrtc::VideoCodecComplexity(complexity);
    // Only a negative result is a failure here, whereas kEngineOk would turn a positive one into
    // -1 too.
    return api_.codec->SetSendCodec(channel, codec) < 0 ? -1 : 0;
}

int ViEWrap::SetTargetFrameRate(int channel, int fps)
{
    // A negative rate is refused because the cast would make it huge: -1 would become 4294967295.
    if (!engine_ || !api_.codec || fps < 0)
        return -1;
    return kEngineOk(api_.codec->SetTargetFrameRate(channel, uint32_t(fps)));
}

int ViEWrap::Send(int streamKind, int channel, const void* data, int length)
{
    IExternalTransport* call = nullptr;
    {
        // Held only for the lookup: the call runs without it and may use methods here that take
        // channelLock_.
        std::lock_guard lock(channelLock_);
        const auto it = channels_.find(channel);
        if (it != channels_.end())
            call = it->second.call;
    }
    if (!call || !call->SendPacket(streamKind, channel, data, length))
        return -1;
    // The engine gets the whole length back on success, as the call itself reports only true or
    // false.
    return length;
}

int ViEWrap::SendPacket(int channel, const void* data, int length)
{
    return Send(IExternalTransport::kVideoRtp, channel, data, length);
}

int ViEWrap::SendRTCPPacket(int channel, const void* data, int length)
{
    return Send(IExternalTransport::kVideoRtcp, channel, data, length);
}

void ViEWrap::OnCaptureEvent(int32_t code, int32_t argument)
{
    // Read once, so the pointer tested is the one used even if SetDeviceObserver changes it
    // meanwhile.
    IViEDeviceObserver* observer = observer_.load();
    if (!observer)
        return;
    switch (code) {
    case 900:
        observer->OnEngineEvent(code, argument);
        break;
    case 1000:
    case 1003:
        observer->OnCaptureStateChanged(false, true);
        break;
    case 1001:
        observer->OnCaptureStateChanged(false, false);
        break;
    case 1002:
        observer->OnCaptureStateChanged(true, true);
        break;
    case 1004:
    case 1005:
    case 1008:
    case 1009:
        // Passed on without the offset: 1004 arrives as 4 and 1009 as 9.
        observer->OnCaptureEvent(code - 1000, argument);
        break;
    // Other codes are dropped.
    default:
        break;
    }
}

}  // namespace voip
