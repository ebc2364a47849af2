/*
 * Connects one call's engines, transport and CallSignalling, serving as the signalling's host and
 * as its transport. Packets from the engines leave through SendPacket on a named transport
 * channel, and received ones go through ReceivePkt to the voice or video engine. Writability
 * changes are stored in the signalling's channel marks, and a later check on the worker thread
 * turns the marks into starting or stopping of sending and a report to the observer. _callLock
 * guards configuration and stream decisions, while _transportLock guards replacing the transport
 * and sending through it. A kCallLocal call has no transport, so starting, stopping and sending
 * return early for it.
 */
#include "voip/signalling/JCall.h"

#include "voip/base/Clock.h"
#include "voip/core/VoIP.h"
#include "voip/core/ViEWrap.h"
#include "voip/core/VoEWrap.h"
#include "voip/core/VoIPimpl.h"
#include "voip/engine/voice_engine/FindVoiceCodec.h"
#include "voip/transport/Candidate.h"
#include "voip/transport/Connection.h"
#include "voip/transport/JTransport.h"
#include "voip/transport/JTransportPrm.h"
#include "voip/transport/P2PTransportChannel.h"
#include "voip/transport/TransportChannel.h"
#include "voip/transport/VoIPParams.h"

#include <cstdio>
#include <cstring>
#include <strings.h>
#include <vector>

namespace voip {

namespace {

// Owns a copy of the bytes, because the message is handled later on the worker, when the engine's
// buffer may be gone.
struct msgRtcpAppData final : talk_base::MessageData {
    uint8_t subtype = 0;
    uint32_t name = 0;
    std::vector<unsigned char> data;
};

std::mutex& testOptionsLock()
{
    // Built on first use, so a caller running during static initialisation finds it ready.
    static std::mutex lock;
    return lock;
}

JCall::TestOptions& testOptions()
{
    static JCall::TestOptions options;
    return options;
}

// Returns a copy, so the caller reads the options without holding the lock.
JCall::TestOptions CurrentTestOptions()
{
    std::lock_guard lock(testOptionsLock());
    return testOptions();
}

// Route kind of a writable channel from its best connection's local candidate;
// called on the transport's worker, the only thread that changes that connection.
int RouteOf(cricket::TransportChannel& channel)
{
    cricket::P2PTransportChannel* p2p = channel.GetP2PChannel();
    cricket::Connection* best = p2p ? p2p->best_connection() : nullptr;
    // A writable channel without a best connection still needs a route of at least kStreamUdp, or
    // CheckStreams would not start sending on it.
    if (!best)
        return kStreamUdp;
    const cricket::Candidate local = best->LocalCandidate();
    // The type is tested before the protocol, so a relay candidate over UDP counts as relayed and
    // not as UDP.
    if (local.type() == "relay" || local.type() == "relaypeer")
        return kStreamRelayed;
    return local.protocol() == "udp" ? kStreamUdp : kStreamOtherDirect;
}

}  // namespace

// The test options are read here, so a later SetTestOptions reaches only calls constructed after
// it.
JCall::JCall(VoIPimpl& owner, CallType type)
    : BaseCall(owner, type), _worker(*owner.Worker()), _prm(std::make_unique<JTransportPrm>()),
      _videoCodecOnly(CurrentTestOptions().videoCodec)
{
    _prm->pstnMode = type == kCallGateway;
    _prm->allocatorFlags = CurrentTestOptions().allocatorFlags;
    _signalling = std::make_unique<CallSignalling>(_worker, static_cast<ISignallingHost&>(*this), type, _voiceUsed, _videoUsed,
                                                   GetVoIPParamBool("forceH264", false));
}

JCall::~JCall()
{
    StopMedia();
    _worker.Clear(this);
    _worker.Clear(_signalling.get());
    // A message the worker took before the clear may still be running.
    talk_base::Invoke(_worker, [] {});
    // The message that was still running may have posted another one to this call, so the queue is
    // cleared again before the signalling goes.
    _worker.Clear(this);
    _signalling.reset();
}

void JCall::SetTestOptions(const TestOptions& options)
{
    std::lock_guard lock(testOptionsLock());
    testOptions() = options;
}

// The caller holds _callLock. StartTransport builds the transport from _prm, so settings are taken
// only while the call is in kCallMade; after that the answer is -4.
int JCall::CheckConfigurable()
{
    if (_type == kCallLocal)
        return -3;
    return _state == kCallMade ? 0 : -4;
}

int JCall::ConfigureSTUN(const char* stun)
{
    std::lock_guard lock(_callLock);
    const int result = CheckConfigurable();
    if (result == 0)
        _prm->stunAddress = stun ? stun : "";
    return result;
}

int JCall::ConfigureRelay(const char* relays, bool relayClient, const unsigned char* token16)
{
    std::lock_guard lock(_callLock);
    const int result = CheckConfigurable();
    if (result != 0)
        return result;
    _prm->relayConfig = relays ? relays : "";
    _prm->relayClient = relayClient;
    // The token is 16 raw bytes that may contain zeros, hence the explicit length. A null token
    // keeps the earlier one, whereas a null relay text empties the list.
    if (token16)
        _prm->relayToken.assign(reinterpret_cast<const char*>(token16), 16);
    return 0;
}

int JCall::ConfigureProxy(ProxyType type, const char* address, const char* user, const char* password)
{
    std::lock_guard lock(_callLock);
    const int result = CheckConfigurable();
    if (result != 0)
        return result;
    // Folds the public types into the transport's: 1 and 2 give 1, 3 and 4 give 2, and anything
    // else, such as 7, gives 0.
    _prm->proxy.type = (type == 1 || type == 2) ? 1 : (type == 3 || type == 4) ? 2 : 0;
    _prm->proxy.address = address ? address : "";
    _prm->proxy.userName = user ? user : "";
    _prm->proxy.password = password ? password : "";
    return 0;
}

void JCall::OnTransportMsgReceived(const char* text) { _signalling->OnTransportMsgReceived(text); }

int JCall::GetIncomingStreamState(StreamState& audio, StreamState& video)
{
    std::lock_guard lock(_callLock);
    audio = _audioState;
    video = _videoState;
    return 0;
}

int64_t JCall::IncomingMediaAgeMs()
{
    // A negative time means that no media has come yet. Relaxed order is enough, as no other data
    // is published with this value.
    const int64_t last = _lastMediaMs.load(std::memory_order_relaxed);
    return last < 0 ? -1 : _owner.Clock().NowMs() - last;
}

// One message applies the new flag to the engines here, the other tells the peer. Posting lets
// callers hold _callLock, which CheckStreams takes for itself on the worker.
void JCall::QueueInformation()
{
    _worker.Post(this, kMsgStreamCheck);
    _signalling->SendInformationNow();
}

// A local call has no channels to wait for, so its engine is switched directly. Otherwise only the
// flag is stored, and the queued check starts sending once the channel has a route. Before the
// start or while held, nothing is queued.
int JCall::EnableOutgoingVoice(bool enable)
{
    std::lock_guard lock(_callLock);
    _sendingVoice = enable;
    const bool started = _state == kCallStarted;
    if (_type == kCallLocal) {
        if (started && _voiceChannel >= 0 && _owner.Voice())
            enable ? _owner.Voice()->StartSend(_voiceChannel) : _owner.Voice()->StopSend(_voiceChannel);
    } else if (started && !_held) {
        QueueInformation();
    }
    return 0;
}

int JCall::EnableOutgoingVideo(bool enable)
{
    std::lock_guard lock(_callLock);
    int result = 0;
    ViEWrap* video = _owner.Video();
    // The encoder may be set while the call is held (it rings): only the
    // camera waits for the release.
    if (enable && video && _videoChannel >= 0 && !_videoEncoderSet)
        w_ConfigureVideoChannel();
    if (video && _videoChannel >= 0 && !_held) {
        if (enable) {
            result = video->StartCapture();
            if (_localRender)
                video->SetLocalRender(_localRender);
        } else {
            video->StopCapture(_localRender);
        }
    }
    _sendingVideo = enable;
    if (result == 0 && _type != kCallLocal && _state == kCallStarted && !_held)
        QueueInformation();
    return result;
}

void JCall::w_ConfigureVoiceChannel()
{
    if (_type == kCallLocal)
        return;
    if (_owner.Voice()->SetSendCodec(_voiceChannel, _signalling->VoiceSendCodec()) != 0)
        PrintFailure("VoE:SetSendCodec() failed", "w_ConfigureVoiceChannel");
}

// Failures are only printed. The frame rate is set only after the codec was accepted.
void JCall::w_ConfigureVideoChannel()
{
    if (_type == kCallLocal)
        return;
    // Set first: the peer's settings arriving meanwhile then reach the encoder.
    _videoEncoderSet = true;
    // ApplyVideoSendCodec and ApplyVideoFrameRate return 0 without touching the engine while
    // _videoEncoderSet is false, so setting the flag after them would leave the encoder
    // unconfigured with no error shown.
    const VideoSendSettings settings = _signalling->VideoSettings();
    if (ApplyVideoSendCodec(settings) != 0)
        PrintFailure("ERROR SetSendCodec\n", "w_ConfigureVideoChannel");
    else if (ApplyVideoFrameRate(settings.fps) != 0)
        PrintFailure("ERROR SetTargetFrameRate\n", "w_ConfigureVideoChannel");
}

int JCall::StartTransport(bool initiator, bool held)
{
    if (_type == kCallLocal)
        return 0;
    if (!Observer())
        return -1;
    // Declared before the lock so that it is destroyed after the lock is released: the old
    // transport's threads may be waiting for _transportLock in SendPacket.
    std::unique_ptr<JTransport> previous;
    std::lock_guard lock(_transportLock);
    _audioState = kStreamNone;
    _videoState = kStreamNone;
    previous = std::move(_transport);
    if (previous)
        previous->RemoveAllCallbacks();
    _transport = std::make_unique<JTransport>("", *_prm, false);
    // Both receivers are set before the signalling starts, because that creates the channels and
    // connects, after which notifications and candidates can arrive.
    _transport->SetNtfReceiver(this);
    _transport->SetMsgSender(this);
    return _signalling->StartTransport(static_cast<ISignallingTransport*>(this), initiator, held);
}

void JCall::ReleaseTransport()
{
    if (_type == kCallLocal)
        return;
    // The lock keeps the transport from being replaced while the peer's waiting texts are handed
    // to it through ReceiveMsg.
    std::lock_guard lock(_transportLock);
    if (_transport)
        _signalling->ReleaseHeld();
}

void JCall::StopTransport()
{
    if (_type == kCallLocal)
        return;
    std::unique_ptr<JTransport> gone;
    {
        std::lock_guard lock(_transportLock);
        _worker.Clear(this);
        // The signalling forgets the transport before the pointer is emptied, so it stops calling
        // back into this object for a transport that is going away.
        if (_signalling)
            _signalling->StopTransport();
        gone = std::move(_transport);
        if (gone)
            gone->RemoveAllCallbacks();
    }
    // Destroyed outside the lock: its threads may still be handing a packet
    // to an engine that answers through SendPacket.
    gone.reset();
}

// True does not mean sent: invalid arguments and packets that come while there is no transport are
// dropped and still give true. Only a local call answers false.
bool JCall::SendPacket(int streamKind, int /*channel*/, const void* data, int length)
{
    if (_type == kCallLocal)
        return false;
    if (streamKind < kAudioRtp || streamKind > kVideoRtcp || !data || length <= 0)
        return true;
    int index = streamKind;
    if (streamKind == kAudioRtcp || streamKind == kVideoRtcp) {
        // The stream kind doubles as the index in the channel table, where each RTCP entry follows
        // its RTP entry. Without a channel of its own, index 3, "video_rtcp", becomes 2,
        // "video_rtp".
        if (!_signalling->Channel(index).used)
            index -= 1;  // RTCP shares the RTP channel
    }
    const std::string name = CallSignalling::ChannelName(index);
    std::lock_guard lock(_transportLock);
    if (_transport)
        _transport->SendPkt(static_cast<const char*>(data), static_cast<unsigned long>(length), &name);
    return true;
}

void JCall::OnAppDataRTCP(int /*medium*/, int /*channel*/, unsigned char subtype, unsigned name,
                          const unsigned char* data, unsigned short length)
{
    if (_type == kCallLocal || _state != kCallStarted)
        return;
    // The observer is called from OnMessage on the worker, not on the engine's calling thread.
    auto copy = std::make_unique<msgRtcpAppData>();
    copy->subtype = subtype;
    copy->name = name;
    if (data && length)
        copy->data.assign(data, data + length);
    _worker.Post(this, kMsgAppData, std::move(copy));
}

void JCall::ReceivePkt(const char* data, unsigned long length, const std::string* channel)
{
    // A held call takes no media: nobody should know where to send it.
    if (!data || length == 0 || !channel || _held)
        return;
    // Noted before an engine is looked for, so the age counts packets that arrive while no engine
    // channel can take them.
    _lastMediaMs.store(_owner.Clock().NowMs(), std::memory_order_relaxed);
    const int index = CallSignalling::ChannelIndex(*channel);
    // Indexes 0 and 1 are the audio pair. ChannelIndex gives 0 for an unknown name, so such a
    // packet goes to the voice engine.
    if (index <= 1) {
        // Read once, so the channel tested is the channel used.
        const int voiceChannel = _voiceChannel;
        if (voiceChannel >= 0 && _owner.Voice())
            _owner.Voice()->ReceivePacket(voiceChannel, data, int(length));
    } else {
        const int videoChannel = _videoChannel;
        if (videoChannel >= 0 && _owner.Video())
            _owner.Video()->ReceivePacket(videoChannel, data, int(length));
    }
}

void JCall::ReceiveNtf(int code, void* data)
{
    // The cast below holds only for these two codes; other notifications are dropped before their
    // data is touched.
    if ((code != kNtfChannelWritable && code != kNtfChannelNotWritable) || !data)
        return;
    auto* channel = static_cast<cricket::TransportChannel*>(data);
    const bool writable = channel->writable();
    NoteChannel(channel->name(), writable, writable ? RouteOf(*channel) : 0);
}

void JCall::NoteChannel(const std::string& name, bool writable, int route)
{
    ChannelMark& mark = _signalling->Channel(CallSignalling::ChannelIndex(name));
    mark.writable = writable;
    // The route stays as it was when the channel stops being writable; StreamValue looks at
    // writable first.
    if (writable)
        mark.route = route;
    // A burst of notifications gives one check.
    const bool connecting = _audioState.load() < kStreamUdp && _videoState.load() < kStreamUdp;
    _worker.Clear(this, kMsgStreamCheck);
    // The first delay applies only when a channel became writable and neither medium has been
    // reported as connected, for example with states 0 and 1. With audio already at 2, the
    // ordinary delay is used.
    _worker.PostDelayed(writable && connecting ? kFirstStreamCheckDelayMs : kStreamCheckDelayMs, this, kMsgStreamCheck);
}

bool JCall::SendMsg(const std::string& /*transportName*/, const std::string& text, bool /*flag*/)
{
    return _signalling->SendMsg(text);
}

// Gives the route only when the RTP channel, and the RTCP channel if one is used, are writable.
// With audio_rtp writable on route 2 but a used audio_rtcp not yet writable, the last value stays;
// once audio_rtcp is writable the result is 2.
int JCall::StreamValue(int rtp, int rtcp, StreamState last) const
{
    ChannelMark& rtpMark = _signalling->Channel(rtp);
    ChannelMark& rtcpMark = _signalling->Channel(rtcp);
    if (!rtpMark.writable)
        return kStreamNotConnected;
    if (rtcpMark.used && !rtcpMark.writable)
        return last;
    return rtpMark.route;
}

void JCall::CheckStreams()
{
    std::lock_guard lock(_callLock);
    if (_held)
        return;
    const int audio = StreamValue(0, 1, _audioState);
    const int video = StreamValue(2, 3, _videoState);
    // A value of kStreamNone, kept from before by StreamValue, neither starts nor stops a medium
    // that should be sending, so a half-connected pair leaves the engine as it is.
    if (VoEWrap* voice = _owner.Voice(); voice && _voiceChannel >= 0) {
        if (audio >= kStreamUdp && _sendingVoice)
            voice->StartSend(_voiceChannel);
        else if (audio == kStreamNotConnected || !_sendingVoice)
            voice->StopSend(_voiceChannel);
    }
    if (ViEWrap* engine = _owner.Video(); engine && _videoChannel >= 0) {
        if (video >= kStreamUdp && _sendingVideo)
            engine->StartSend(_videoChannel);
        else if (video == kStreamNotConnected || !_sendingVideo)
            engine->StopSend(_videoChannel);
    }
    // Sending above follows the channels alone, while the report also needs the peer to be
    // sending. With both routes at 2 and a peer state of 0x5, audio is reported as 2 and video as
    // 0.
    const uint32_t peerState = _signalling->PeerSummary().state;
    const auto reportedAudio = StreamState((peerState & kStateSendingVoice) ? audio : kStreamNone);
    const auto reportedVideo = StreamState((peerState & kStateSendingVideo) ? video : kStreamNone);
    if (reportedAudio == _audioState && reportedVideo == _videoState)
        return;
    _audioState = reportedAudio;
    _videoState = reportedVideo;
    // Runs with _callLock held, so the observer must not wait for another thread that needs this
    // lock.
    if (IJCall_Observer* observer = Observer())
        observer->OnIncomingStreamStateChanged(this, reportedAudio, reportedVideo);
}

void JCall::OnMessage(talk_base::Message* message)
{
    switch (message->message_id) {
    case kMsgStreamCheck:
    case kMsgStreamCheckNow:
        CheckStreams();
        break;
    case kMsgAppData:
        if (auto* app = dynamic_cast<msgRtcpAppData*>(message->data.get()))
            if (IJCall_Observer* observer = Observer())
                observer->OnAppDataRTCP(app->subtype, app->name, app->data.data(), unsigned(app->data.size()));
        break;
    default:
        break;
    }
}

uint32_t JCall::LocalStateBits()
{
    // With both media used and only voice being sent, the bits are 0x1, 0x2 and 0x4, together 0x7.
    return (_voiceUsed ? kStateVoiceUsed : 0) | (_videoUsed ? kStateVideoUsed : 0) |
           (_sendingVoice ? kStateSendingVoice : 0) | (_sendingVideo ? kStateSendingVideo : 0);
}

uint32_t JCall::DevicesState() { return _owner.GetDevicesState(); }
std::string JCall::LibraryVersion() { return GetVersionString(); }
std::string JCall::UserAgentVersion() { return GetUserAgentVersion(); }

bool JCall::FindVoiceCodec(const std::string& name, webrtc::CodecInst& codec)
{
    VoEWrap* voice = _owner.Voice();
    // The qualifier is needed: inside the class the member of the same name hides the free
    // function.
    return voice && voice->Engine() && voip::FindVoiceCodec(voice->Engine(), name, codec);
}

bool JCall::HasVideoCodec(const std::string& engineName)
{
    // A codec named in the test options hides all others: with "H264" set, "VP8" is reported as
    // absent even if the engine has it.
    if (!_videoCodecOnly.empty() && strcasecmp(_videoCodecOnly.c_str(), engineName.c_str()) != 0)
        return false;
    webrtc::VideoCodecSettings codec;
    ViEWrap* video = _owner.Video();
    return video && video->FindCodec(engineName, codec) == 0;
}

int JCall::ApplyVoiceSendCodec(const webrtc::CodecInst& codec)
{
    const int channel = _voiceChannel;
    // Without a channel this is no failure: the signalling keeps the codec, and
    // w_ConfigureVoiceChannel reads it from there.
    return channel >= 0 && _owner.Voice() ? _owner.Voice()->SetSendCodec(channel, codec) : 0;
}

int JCall::ApplyVideoSendCodec(const VideoSendSettings& settings)
{
    const int channel = _videoChannel;
    // Without an encoder yet, the settings wait for the first outgoing video.
    if (channel < 0 || !_owner.Video() || !_videoEncoderSet)
        return 0;
    return _owner.Video()->SetSendCodec(channel, settings.codec, int(settings.width), int(settings.height),
                                        settings.complexity);
}

int JCall::ApplyVideoFrameRate(uint32_t fps)
{
    const int channel = _videoChannel;
    return channel >= 0 && _owner.Video() && _videoEncoderSet ? _owner.Video()->SetTargetFrameRate(channel, int(fps))
                                                              : 0;
}

void JCall::EnableCaptureOption()
{
    if (ViEWrap* video = _owner.Video())
        video->SetCaptureOption(true);
}

bool JCall::IsStarted() { return _state == kCallStarted; }

// Has its own message id, so the clearing in NoteChannel does not remove it or put it off.
void JCall::RequestStreamCheck() { _worker.Post(this, kMsgStreamCheckNow); }

bool JCall::SendToPeer(const std::string& text)
{
    IJCall_Observer* observer = Observer();
    // Without an observer the text counts as not taken, and the signalling tries again later.
    return observer && observer->OnSendTransportMsgToPeer(this, text.c_str());
}

void JCall::ReportPeerInfo(const PeerInfo& info)
{
    if (IJCall_Observer* observer = Observer())
        observer->OnPeerInfo(this, info);
}

bool JCall::CreateChannel(const std::string& name)
{
    // Reached from the signalling's StartTransport while JCall::StartTransport holds
    // _transportLock. False makes that start fail with -1.
    return _transport && _transport->CreateChannel(name, this);
}

void JCall::Connect()
{
    if (_transport)
        _transport->Connect();
}

void JCall::ReceiveMsg(const std::string& text)
{
    if (_transport)
        _transport->ReceiveMsg(text);
}

}  // namespace voip
