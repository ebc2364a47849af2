/*
 * Runs the engine side of one call. StartCall opens the voice and video channels, then starts the
 * derived call's transport, and lets media flow only once that succeeded; a held start leaves the
 * last step to ReleaseHeld. StopMedia undoes all of it and serves both HangUp and a failed start.
 * The methods that change channels or renders take _callLock, which is recursive because HangUp
 * and StartCall reach StopMedia with it already held. A channel number of -1 means no channel, and
 * the engine calls that need one are then skipped.
 */
#include "voip/signalling/BaseCall.h"

#include "voip/core/VideoRender.h"
#include "voip/core/ViEWrap.h"
#include "voip/core/VoEWrap.h"
#include "voip/core/VoIPimpl.h"
#include "voip/engine/video_engine/ViEFrameProvider.h"

#include <algorithm>
#include <cstring>

namespace voip {

namespace {

// The engine's frame sink of a render; renders made elsewhere have none.
webrtc::ViEFrameCallback* FrameSink(IVoIP_VideoRender* render)
{
    return dynamic_cast<webrtc::ViEFrameCallback*>(render);
}

}  // namespace

// A gateway call has no use for video, so StartCall leaves its _videoChannel at -1.
BaseCall::BaseCall(VoIPimpl& owner, CallType type)
    : _owner(owner), _type(type), _voiceUsed(true), _videoUsed(type != kCallGateway)
{
}

BaseCall::~BaseCall() = default;

void BaseCall::SetName(const std::string& name) { _name = name; }

void BaseCall::GetName(char* buffer, size_t size) const
{
    if (!buffer || size == 0)
        return;
    // One byte is kept for the terminator: a name of ten characters in a buffer of 8 gives seven
    // characters and the zero.
    const size_t n = std::min(_name.size(), size - 1);
    std::memcpy(buffer, _name.data(), n);
    buffer[n] = '\0';
}

void BaseCall::SetObserver(IJCall_Observer* observer)
{
    std::lock_guard lock(_callLock);
    _observer = observer;
}

CallState BaseCall::GetState() { return _state.load(); }

int BaseCall::Start(bool initiator)
{
    return StartCall(initiator, false);
}

int BaseCall::StartHeld()
{
    return StartCall(false, true);
}

int BaseCall::StartCall(bool initiator, bool held)
{
    std::lock_guard lock(_callLock);
    // A call starts once: after a failed start or a hang-up the state is no longer kCallMade, and
    // a new call object is needed.
    if (_state != kCallMade)
        return -4;
    VoEWrap* voice = _owner.Voice();
    ViEWrap* video = _owner.Video();
    int channel = -1;
    // The channel number is published only after creation succeeded. A failure leaves -1, and the
    // call goes on without that medium.
    if (_voiceUsed && voice && voice->CreateChannel(channel, this) == 0) {
        _voiceChannel = channel;
        w_ConfigureVoiceChannel();
    }
    channel = -1;
    // The video encoder is set once outgoing video is asked for (see
    // EnableOutgoingVideo): a voice call never makes one, and its set-up
    // (pages of tables, a tenth of a second on a loaded machine) never
    // holds a start that the peer waits on.
    if (_videoUsed && video && video->CreateChannel(channel, this) == 0)
        _videoChannel = channel;
    if (_voiceChannel >= 0 && _videoChannel >= 0)
        video->SyncWithVoice(_videoChannel, voice, _voiceChannel);

    // Set before the transport starts, so Held() is already true for whatever the transport sets
    // off.
    _held = held;
    const int result = StartTransport(initiator, held);
    // StopMedia also calls StopTransport here, so a derived call's StopTransport must cope with a
    // transport that started only in part.
    if (result != 0) {
        _held = false;
        StopMedia();
        _state = kCallStartFailed;
        return result;
    }
    _state = kCallStarted;
    if (!held)
        StartMediaFlow();
    return 0;
}

int BaseCall::ReleaseHeld()
{
    // Works once for each held start, since a second call finds _held false and gets -4. Media
    // flows before the transport is released, so the channels are ready when packets can come.
    std::lock_guard lock(_callLock);
    if (_state != kCallStarted || !_held)
        return -4;
    _held = false;
    StartMediaFlow();
    ReleaseTransport();
    return 0;
}

void BaseCall::StartMediaFlow()
{
    VoEWrap* voice = _owner.Voice();
    ViEWrap* video = _owner.Video();
    if (voice && _voiceChannel >= 0 && voice->StartReceive(_voiceChannel) == 0)
        voice->StartPlayout(_voiceChannel);
    // Renders registered before there was a channel are attached here.
    if (video && _videoChannel >= 0) {
        video->StartReceive(_videoChannel);
        if (_localRender)
            video->SetLocalRender(_localRender);
        for (webrtc::ViEFrameCallback* sink : _remoteRenders)
            video->AddRemoteRender(sink, _videoChannel);
    }
    if (_sendingVideo)
        EnableOutgoingVideo(true);
    if (_sendingVoice)
        EnableOutgoingVoice(true);
}

int BaseCall::HangUp()
{
    std::lock_guard lock(_callLock);
    StopMedia();
    _state = kCallHungUp;
    return 0;
}

// May run repeatedly: channels already at -1 are skipped, though StopTransport is called each
// time. Sending is switched off first, while the channels still exist.
void BaseCall::StopMedia()
{
    std::lock_guard lock(_callLock);
    _held = false;
    EnableOutgoingVideo(false);
    EnableOutgoingVoice(false);
    if (VoEWrap* voice = _owner.Voice(); voice && _voiceChannel >= 0) {
        voice->StopPlayout(_voiceChannel);
        voice->StopReceive(_voiceChannel);
        voice->DeleteChannel(_voiceChannel);
        _voiceChannel = -1;
    }
    if (ViEWrap* video = _owner.Video(); video && _videoChannel >= 0) {
        for (webrtc::ViEFrameCallback* sink : _remoteRenders)
            video->RemoveRender(sink, _videoChannel);
        video->DeleteChannel(_videoChannel);
        _videoChannel = -1;
        // The encoder went with the deleted channel, so a later channel would need it set again.
        _videoEncoderSet = false;
    }
    StopTransport();
}

void BaseCall::ForgetRenders()
{
    std::lock_guard lock(_callLock);
    _localRender = nullptr;
    _remoteRenders.clear();
}

bool BaseCall::IsOutgoingVoiceEnabled() { return _sendingVoice; }
bool BaseCall::IsOutgoingVideoEnabled() { return _sendingVideo; }

int BaseCall::RegisterLocalPreviewRender(IVoIP_VideoRender* render)
{
    // The old sink is taken off before the new one is set. A null render just ends the preview.
    std::lock_guard lock(_callLock);
    ViEWrap* video = _owner.Video();
    if (video && _localRender)
        video->RemoveLocalRender(_localRender);
    _localRender = render ? FrameSink(render) : nullptr;
    if (video && _localRender)
        video->SetLocalRender(_localRender);
    return 0;
}

int BaseCall::RegisterRemoteRender(IVoIP_VideoRender* render)
{
    webrtc::ViEFrameCallback* sink = render ? FrameSink(render) : nullptr;
    if (!sink)
        return -2;
    std::lock_guard lock(_callLock);
    // A sink registered twice counts once and still returns 0.
    if (std::find(_remoteRenders.begin(), _remoteRenders.end(), sink) != _remoteRenders.end())
        return 0;
    _remoteRenders.push_back(sink);
    if (ViEWrap* video = _owner.Video(); video && _videoChannel >= 0)
        video->AddRemoteRender(sink, _videoChannel);
    return 0;
}

int BaseCall::SendAppDataRTCP(uint8_t subtype, uint32_t name, const void* data, unsigned int length)
{
    std::lock_guard lock(_callLock);
    if (_state != kCallStarted)
        return -4;
    if (_voiceChannel < 0 || !_owner.Voice())
        return -1;
    return _owner.Voice()->SendAppDataRTCP(_voiceChannel, subtype, name, data, length);
}

int BaseCall::SendOobDTMF(int event, uint8_t payloadType)
{
    std::lock_guard lock(_callLock);
    if (_state != kCallStarted)
        return -4;
    if (_voiceChannel < 0 || !_owner.Voice())
        return -1;
    return _owner.Voice()->SendOobDTMF(_voiceChannel, event, payloadType);
}

int BaseCall::PlayDTMFTone(int event, int lengthMs, int attenuationDb)
{
    std::lock_guard lock(_callLock);
    if (_state != kCallStarted)
        return -4;
    // The tone needs the engine but no channel, so only a missing engine is refused here, with -3.
    if (!_owner.Voice())
        return -3;
    return _owner.Voice()->PlayDTMFTone(event, lengthMs, attenuationDb);
}

// Recording is left to derived calls; this base refuses it with -3.
int BaseCall::StartRecordingToIntermediateFile(const char*, bool, bool) { return -3; }
void BaseCall::StopRecordingToIntermediateFile() {}
bool BaseCall::IsRecordingToIntermediateFile() { return false; }

}  // namespace voip
