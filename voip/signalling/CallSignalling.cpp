/*
 * Carries the JSON texts between the local transport and the peer. Outgoing texts are merged with
 * codec and state information into one pending object, which a delayed flush on the worker splits
 * and hands to the host. Incoming texts first update the peer's information and the codecs, then
 * go to the transport, or into a bounded buffer while there is none or the call is held. An
 * initiator, except on a gateway call, sends nothing until the peer's first candidates came.
 * _pendingLock guards the pending object and _lock the peer's data and codecs; where locks nest
 * here, _transportLock is the outer one.
 */
#include "voip/signalling/CallSignalling.h"

#include "voip/base/Clock.h"
#include "voip/signalling/VoIPCall.h"
#include "voip/transport/CandidateJson.h"
#include "voip/transport/JsonMembers.h"
#include "voip/transport/TransportInterfaces.h"

#include <json/json.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <strings.h>
#include <tuple>
#include <utility>

namespace voip {

namespace {

// Voice names in the order a sender lists them and a receiver searches them.
constexpr const char* kVoiceNames[] = {"isac", "isac-uwb", "speex-wb", "speex", "g729",
                                       "pcma", "pcmu",     "g722",     "ilbc"};

struct VideoName {
    const char* signalling;
    const char* engine;
};
constexpr VideoName kVideoNames[] = {{"vp8", "VP8"}, {"h264", "H264"}};

// Texts carry the lower-case name and the engine wants its own: "vp8" gives "VP8". The match is
// exact, and an unknown name gives null.
const char* VideoEngineName(const std::string& signalling)
{
    for (const VideoName& entry : kVideoNames)
        if (signalling == entry.signalling)
            return entry.engine;
    return nullptr;
}

const char* const kChannelNames[] = {kChannelAudioRtp, kChannelAudioRtcp, kChannelVideoRtp,
                                     kChannelVideoRtcp};

// Members of the peer's texts: a value of the wrong kind reads as absent.
const Json::Value* Member(const Json::Value& object, const char* name)
{
    // The lookup is only valid on an object, so other kinds are turned away first. An explicit
    // null reads as absent too.
    if (!object.isObject())
        return nullptr;
    const Json::Value* value = object.find(name, name + std::strlen(name));
    return value && !value->isNull() ? value : nullptr;
}

const Json::Value* ObjectMember(const Json::Value& object, const char* name)
{
    const Json::Value* value = Member(object, name);
    return value && value->isObject() ? value : nullptr;
}

const Json::Value* ArrayMember(const Json::Value& object, const char* name)
{
    const Json::Value* value = Member(object, name);
    return value && value->isArray() ? value : nullptr;
}

bool IsWholeNumber(const Json::Value& value)
{
    // The type is checked because jsoncpp's isInt and isUInt also accept a real without a
    // fraction; 640.0 is refused here.
    return value.type() == Json::intValue || value.type() == Json::uintValue;
}

// A negative or too large number is refused. On false the output is left alone, so callers keep
// the default they put there, as IntMember and StringMember also do.
bool UIntMember(const Json::Value& object, const char* name, uint32_t* out)
{
    const Json::Value* value = Member(object, name);
    if (!value || !IsWholeNumber(*value) || !value->isUInt())
        return false;
    *out = value->asUInt();
    return true;
}

bool IntMember(const Json::Value& object, const char* name, int* out)
{
    const Json::Value* value = Member(object, name);
    if (!value || !IsWholeNumber(*value) || !value->isInt())
        return false;
    *out = value->asInt();
    return true;
}

bool StringMember(const Json::Value& object, const char* name, std::string* out)
{
    const Json::Value* value = Member(object, name);
    if (!value || !value->isString())
        return false;
    *out = value->asString();
    return true;
}

// The peer's names, in its order, that the local list also holds.
std::vector<std::string> Intersect(const Json::Value& section, const std::vector<std::string>& local)
{
    // Callers take the front of this list, so the peer's preference decides: if it lists speex
    // before isac and both are known here, speex wins.
    std::vector<std::string> common;
    if (const Json::Value* codecs = ArrayMember(section, "codecs"))
        for (const Json::Value& name : *codecs)
            if (name.isString() && std::find(local.begin(), local.end(), name.asString()) != local.end())
                common.push_back(name.asString());
    return common;
}

Json::Value NameArray(const std::vector<std::string>& names)
{
    Json::Value array(Json::arrayValue);
    for (const std::string& name : names)
        array.append(name);
    return array;
}

bool SameCodec(const webrtc::CodecInst& a, const webrtc::CodecInst& b)
{
    return a.pltype == b.pltype && std::memcmp(a.plname, b.plname, sizeof a.plname) == 0 &&
           a.plfreq == b.plfreq && a.pacsize == b.pacsize && a.channels == b.channels && a.rate == b.rate;
}

// Candidates in the order the peer should meet them, since it keeps only so
// many a channel: channel by channel (as they first came), the best of each
// kind (type and protocol) first, then the second best of each, and so on,
// each round by priority. Another interface's address seldom helps where a
// reflexive or relayed one does.
std::vector<Json::Value> OrderedCandidates(const Json::Value& candidates)
{
    struct Entry {
        Json::Value candidate;
        double priority = 0;
        size_t channel = 0;
        size_t round = 0;
    };
    std::vector<Entry> entries;
    std::vector<std::string> channels;
    for (const Json::Value& candidate : candidates) {
        Entry entry{candidate};
        // A missing or non-numeric priority counts as 0.
        if (const Json::Value* priority = Member(candidate, "priority"); priority && priority->isNumeric())
            entry.priority = priority->asDouble();
        std::string name;
        StringMember(candidate, "name", &name);
        // A channel's number is the place of its first appearance; candidates without a name share
        // one group.
        entry.channel = size_t(std::find(channels.begin(), channels.end(), name) - channels.begin());
        if (entry.channel == channels.size())
            channels.push_back(name);
        entries.push_back(std::move(entry));
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.priority > b.priority; });
    std::map<std::tuple<size_t, std::string, std::string>, size_t> seen;
    for (Entry& entry : entries) {
        std::string type, protocol;
        StringMember(entry.candidate, "type", &type);
        StringMember(entry.candidate, "proto", &protocol);
        // The round is the count of better candidates of the same channel, type and protocol. With
        // priorities 9 and 8 of one kind and 3 of another, the rounds are 0, 1 and 0, so the final
        // order is 9, 3, 8.
        entry.round = seen[{entry.channel, type, protocol}]++;
    }
    // The sort must be stable: it compares no priorities, and relies on the first sort's order to
    // keep each round by priority.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return std::tie(a.channel, a.round) < std::tie(b.channel, b.round);
    });
    std::vector<Json::Value> ordered;
    for (Entry& entry : entries)
        ordered.push_back(std::move(entry.candidate));
    return ordered;
}

void CopyTruncated(char (&out)[256], const std::string& text)
{
    const size_t n = std::min(text.size(), sizeof out - 1);
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

}  // namespace

void PrintFailure(const char* what, const char* where) { std::printf("%s at %s\n", what, where); }

CallSignalling::CallSignalling(talk_base::Thread& worker, ISignallingHost& host, CallType type,
                               bool voiceUsed, bool videoUsed, bool forceH264)
    : _worker(worker), _host(host), _type(type), _pending(std::make_unique<Json::Value>())
{
    // A gateway peer counts as known from the start, with a fixed codec. ApplyInformation
    // therefore never takes versions or capabilities from its texts, though a changed state still
    // counts.
    if (type == kCallGateway) {
        _voiceCodec.pltype = 18;
        std::strcpy(_voiceCodec.plname, "G729");
        _voiceCodec.plfreq = 8000;
        _voiceCodec.pacsize = 160;
        _voiceCodec.channels = 1;
        _voiceCodec.rate = 8000;
        _peerCaps = 7;
        _peerState = 5;
        _peerKnown = true;
    } else {
        // The first codec the engine has, in the order the peer is offered them.
        for (const char* name : kVoiceNames)
            if (_host.FindVoiceCodec(name, _voiceCodec))
                break;
    }
    // Only the starting choice: ApplyVideo may still switch to another codec both sides have.
    if (forceH264)
        _video.codec = "H264";
    // The marks follow the order of kChannelNames. Audio RTCP has its own channel at once only on
    // a gateway call; otherwise OpenChannels adds it when the peer names it in a candidate.
    _channels[0].used = voiceUsed;
    _channels[1].used = voiceUsed && type == kCallGateway;
    _channels[2].used = videoUsed;
}

// Queued messages point at this object, so they must go before it does.
CallSignalling::~CallSignalling() { _worker.Clear(this); }

// An unknown name gives 0, the same as the audio RTP channel, so callers can't tell a miss from a
// match.
int CallSignalling::ChannelIndex(const std::string& name)
{
    for (int i = 0; i < kChannelCount; ++i)
        if (name == kChannelNames[i])
            return i;
    return 0;
}

// The index is not checked; it must be from 0 to kChannelCount - 1.
const char* CallSignalling::ChannelName(int index) { return kChannelNames[index]; }

webrtc::CodecInst CallSignalling::VoiceSendCodec() const
{
    std::lock_guard lock(_lock);
    return _voiceCodec;
}

VideoSendSettings CallSignalling::VideoSettings() const
{
    std::lock_guard lock(_lock);
    return _video;
}

CallSignalling::Peer CallSignalling::PeerSummary() const
{
    std::lock_guard lock(_lock);
    return {_peerKnown, _peerCaps, _peerState};
}

std::string CallSignalling::WriteCompact(const Json::Value& message)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["commentStyle"] = "None";
    return Json::writeString(builder, message) + "\n";
}

// Candidates add up while any other member is replaced by the newer one. Merging state 3 with
// candidate B into state 1 with candidate A gives state 3 with A and B. A target that is no object
// is replaced by an empty one first.
void CallSignalling::Merge(Json::Value& into, const Json::Value& part)
{
    if (!part.isObject())
        return;
    if (!into.isObject())
        into = Json::Value(Json::objectValue);
    for (const std::string& key : part.getMemberNames()) {
        const Json::Value& value = part[key];
        // The key matches in any case, but the list is always stored under "candidate", the
        // spelling SplitForPeer looks for.
        if (strcasecmp(key.c_str(), "candidate") != 0) {
            into[key] = value;
            continue;
        }
        if (!value.isArray())
            continue;
        Json::Value& candidates = into["candidate"];
        if (!candidates.isArray())
            candidates = Json::Value(Json::arrayValue);
        for (const Json::Value& element : value)
            candidates.append(element);
    }
}

std::vector<Json::Value> CallSignalling::SplitForPeer(const Json::Value& message)
{
    std::vector<Json::Value> texts;
    if (!message.isObject())
        return texts;
    Json::Value first = message;
    first.removeMember("candidate");
    std::vector<Json::Value> candidates;
    if (const Json::Value* list = ArrayMember(message, "candidate"))
        candidates = OrderedCandidates(*list);
    // The second condition yields one text even without candidates, so information alone still
    // goes out. Were the limit 10, 23 candidates would make texts of 10, 10 and 3, with the other
    // members in the first only.
    for (size_t at = 0; at < candidates.size() || texts.empty(); at += kMaxCandidatesPerText) {
        Json::Value text = texts.empty() ? first : Json::Value(Json::objectValue);
        const size_t end = std::min(candidates.size(), at + kMaxCandidatesPerText);
        if (at < end) {
            Json::Value& list = text["candidate"] = Json::Value(Json::arrayValue);
            for (size_t i = at; i < end; ++i)
                list.append(std::move(candidates[i]));
        }
        texts.push_back(std::move(text));
    }
    return texts;
}

std::vector<std::string> CallSignalling::SupportedVoiceNames()
{
    std::vector<std::string> names;
    webrtc::CodecInst codec;
    for (const char* name : kVoiceNames)
        if (_host.FindVoiceCodec(name, codec))
            names.emplace_back(name);
    return names;
}

std::vector<std::string> CallSignalling::SupportedVideoNames()
{
    std::vector<std::string> names;
    for (const VideoName& entry : kVideoNames)
        if (_host.HasVideoCodec(entry.engine))
            names.emplace_back(entry.signalling);
    return names;
}

// The caller holds _pendingLock, which also guards _infoCounter. The first kFullInfoMessages
// messages carry versions, capabilities and codecs; later ones only the state. The counter starts
// again at StartTransport and when a waiting initiator first hears from the peer.
void CallSignalling::AddInformation(Json::Value& message)
{
    Json::Value userAgent(Json::objectValue);
    userAgent["state"] = _host.LocalStateBits();
    if (_infoCounter < kFullInfoMessages) {
        userAgent["voip_ver"] = _host.LibraryVersion();
        userAgent["ua_ver"] = _host.UserAgentVersion();
        userAgent["caps"] = _host.DevicesState();
        Json::Value audio(Json::objectValue);
        audio["codecs"] = NameArray(SupportedVoiceNames());
        message["audio"] = audio;
        // Constants: what this side can take, not what the call sends now.
        Json::Value cap(Json::objectValue);
        cap["width"] = 640;
        cap["height"] = 480;
        cap["fps"] = 30;
        cap["cmpl"] = -6;
        Json::Value video(Json::objectValue);
        video["codecs"] = NameArray(SupportedVideoNames());
        video["cap"] = cap;
        message["video"] = video;
        ++_infoCounter;
    }
    message["useragent"] = userAgent;
}

// With a flush queued for 1500, a request at 1100 with a delay of 2000 would be due at 3100 and
// changes nothing, while one at 1200 with no delay replaces it.
void CallSignalling::QueueFlush(int delayMs)
{
    // A flush queued to come sooner stays: a later, lazier request (the
    // information, a state change) never puts off the candidates the peer
    // waits for, nor a flush due at once.
    std::lock_guard lock(_flushLock);
    const int64_t now = _worker.clock().NowMs();
    const int64_t due = now + (_flushDue ? 0 : delayMs);
    // The time alone is not enough: _flushAtMs keeps its old value after a flush has run, so the
    // queue is asked as well. Without that, no later flush would be posted.
    if (_flushAtMs <= due && _worker.HasPending(this, kMsgFlush))
        return;
    _flushAtMs = due;
    _worker.Clear(this, kMsgFlush);
    _worker.PostDelayed(int(due - now), this, kMsgFlush);
}

void CallSignalling::FlushNow()
{
    // The flag lasts until Flush gets past its wait and hold checks. Until then each request
    // counts as due at once, whatever delay it asks for.
    _flushDue = true;
    QueueFlush(0);
}

bool CallSignalling::SendMsg(const std::string& text)
{
    Json::Value message;
    // A text that is no JSON object is dropped, and the caller still gets true.
    if (!ParseJson(text, &message) || !message.isObject())
        return true;
    {
        std::lock_guard lock(_pendingLock);
        AddInformation(message);
        Merge(*_pending, message);
    }
    // The short first delay lasts until a text with candidates was taken by the host; after that,
    // longer gathering saves texts.
    QueueFlush(_sentSinceStart ? kFlushDelayMs : kFirstFlushDelayMs);
    return true;
}

void CallSignalling::Flush()
{
    // The pending object stays as it is. FlushNow posts a new flush once the peer's first text or
    // the release has cleared the flag in question.
    if (_waitForPeer || _held)
        return;
    _flushDue = false;
    Json::Value taken;
    {
        std::lock_guard lock(_pendingLock);
        if (_pending->isNull() || _pending->empty())
            return;
        // The swap leaves the pending object null, so texts sent from other threads during the
        // delivery gather in a new one.
        taken.swap(*_pending);
    }
    // The observer runs without the lock: it may take its time or call back.
    const std::vector<Json::Value> texts = SplitForPeer(taken);
    for (size_t i = 0; i < texts.size(); ++i) {
        if (_host.SendToPeer(WriteCompact(texts[i]))) {
            // Only candidates end the first text's short delay: the peer
            // waits for them, not for the information alone.
            if (texts[i].isMember("candidate"))
                _sentSinceStart = true;
            continue;
        }
        // Not taken: what is left goes back in front of whatever was merged meanwhile.
        Json::Value left;
        // If the second of three texts is refused, the second and third go back; the first was
        // delivered and must not be sent twice.
        for (size_t j = i; j < texts.size(); ++j)
            Merge(left, texts[j]);
        {
            std::lock_guard lock(_pendingLock);
            // The newer content is merged over the older, so fresh information wins while the
            // older candidates stay ahead in the list.
            Merge(left, *_pending);
            _pending->swap(left);
        }
        QueueFlush();
        return;
    }
}

void CallSignalling::PeriodicInformation()
{
    // A gateway gets no periodic information, and its timer isn't set again.
    if (_type == kCallGateway)
        return;
    {
        std::lock_guard lock(_pendingLock);
        Json::Value message(Json::objectValue);
        AddInformation(message);
        Merge(*_pending, message);
    }
    QueueFlush();
    // SendInformationNow can bring this here ahead of time, so the old timer is cleared to keep a
    // single chain of repeats.
    _worker.Clear(this, kMsgPeriodic);
    _worker.PostDelayed(kPeriodicDelayMs, this, kMsgPeriodic);
}

// Replaces the waiting timer by an immediate message; PeriodicInformation then runs on the worker
// and sets the next one.
void CallSignalling::SendInformationNow()
{
    _worker.Clear(this, kMsgPeriodic);
    _worker.Post(this, kMsgPeriodic);
}

void CallSignalling::ReportPeerInfo()
{
    // The data is copied under the lock and reported after it, so the host may call back into this
    // object.
    PeerInfo info;
    {
        std::lock_guard lock(_lock);
        CopyTruncated(info.userAgentVersion, _peerUserAgent);
        CopyTruncated(info.voipVersion, _peerVoipVersion);
        info.caps = _peerCaps;
    }
    _host.ReportPeerInfo(info);
}

void CallSignalling::OnMessage(talk_base::Message* message)
{
    switch (message->message_id) {
    case kMsgFlush:
        Flush();
        break;
    case kMsgPeerInfo:
        ReportPeerInfo();
        break;
    case kMsgPeriodic:
        PeriodicInformation();
        break;
    default:
        break;
    }
}

void CallSignalling::OnTransportMsgReceived(const char* text)
{
    // A local call ignores peer texts. The length is checked before parsing, so an oversized text
    // costs no parse.
    if (_type == kCallLocal || !text || std::strlen(text) > kMaxTransportMsgBytes)
        return;
    Json::Value message;
    if (!ParseJson(text, &message) || !message.isObject())
        return;
    // Information is applied as soon as a text comes, even if the text is then buffered. A replay
    // goes to the transport alone, so nothing is applied twice.
    ApplyInformation(message);
    // A text without a candidate list ends here: it neither reaches the transport nor ends an
    // initiator's wait.
    const Json::Value* candidates = ArrayMember(message, "candidate");
    if (!candidates)
        return;
    // Channels must exist before the transport reads candidates that name them.
    OpenChannels(*candidates);

    std::lock_guard lock(_transportLock);
    if (!_transport || _held) {
        // A peer's texts before the transport exists (or is released) are
        // held within bounds: what a real peer sends then is a few candidate
        // lists. A held transport checks no address before the answer.
        const size_t length = std::strlen(text);
        // Both the number of texts and their total bytes are bounded. Beyond that the newest text
        // is dropped, the earlier ones stay, and the failure is printed once only.
        if (_buffered.size() >= kMaxBufferedTexts || _bufferedBytes + length > kMaxBufferedBytes) {
            if (!std::exchange(_bufferOverflowed, true))
                PrintFailure("peer's texts beyond the buffer dropped", "OnTransportMsgReceived");
            return;
        }
        _bufferedBytes += length;
        _buffered.emplace_back(text, length);
        return;
    }
    // The peer's first candidates end the wait. Buffered texts go ahead of this one to keep their
    // order, and the counter restarts so that the next messages carry full information.
    // _waitForPeer must be false before the flush runs, or Flush would return with nothing sent.
    if (_waitForPeer) {
        ReplayBuffered();
        {
            std::lock_guard pendingLock(_pendingLock);
            _infoCounter = 0;
        }
        _waitForPeer = false;
        // What was gathered while waiting follows the peer's text at once.
        FlushNow();
    }
    _transport->ReceiveMsg(text);
}

void CallSignalling::OpenChannels(const Json::Value& candidates)
{
    for (const Json::Value& candidate : candidates) {
        std::string name;
        if (!StringMember(candidate, "name", &name))
            continue;
        const int index = ChannelIndex(name);
        if (_channels[index].used)
            continue;
        std::lock_guard lock(_transportLock);
        _channels[index].used = true;
        // Without a transport the mark is enough: StartTransport creates a channel for each one
        // marked as used.
        if (_transport) {
            _channels[index].writable = false;
            _transport->CreateChannel(kChannelNames[index]);
        }
    }
}

// Decisions are made under _lock and kept in flags, and the requests they lead to are made after
// it is released. Before the host has started, reports and stream checks are left out;
// StartTransport makes them up for a peer already known.
void CallSignalling::ApplyInformation(const Json::Value& message)
{
    const bool started = _host.IsStarted();
    bool reportInfo = false;
    bool checkStreams = false;
    bool captureOption = false;
    {
        std::lock_guard lock(_lock);
        const Json::Value* userAgent = ObjectMember(message, "useragent");
        if (!userAgent) {
            // Candidates without a useragent section mark a peer that sends none, and it gets
            // default capabilities. A text with neither leaves the peer unknown, so a later one
            // can still tell.
            if (!_peerKnown && ArrayMember(message, "candidate")) {
                // A peer that sends no information.
                _peerUserAgent.clear();
                _peerVoipVersion.clear();
                _peerCaps = kCapsUnknownPeer;
                _peerState = 15;
                _peerKnown = true;
                reportInfo = checkStreams = started;
            }
        } else {
            std::string voipVersion, userAgentVersion;
            uint32_t caps = 0;
            // Versions and capabilities are taken together and only once: if one of the three is
            // missing, none is stored. The state below is read from each text on its own.
            if (!_peerKnown && StringMember(*userAgent, "voip_ver", &voipVersion) &&
                StringMember(*userAgent, "ua_ver", &userAgentVersion) && UIntMember(*userAgent, "caps", &caps)) {
                _peerVoipVersion = voipVersion;
                _peerUserAgent = userAgentVersion;
                _peerCaps = caps;
                _peerKnown = true;
                reportInfo = started;
            }
            uint32_t state = 0;
            if (UIntMember(*userAgent, "state", &state) && state != _peerState) {
                _peerState = state;
                checkStreams = checkStreams || started;
            }
        }
        captureOption = (_peerCaps & kCapsCaptureOption) != 0;
    }
    if (reportInfo)
        _worker.Post(this, kMsgPeerInfo);
    if (checkStreams)
        _host.RequestStreamCheck();
    if (captureOption)
        _host.EnableCaptureOption();
    if (const Json::Value* audio = ObjectMember(message, "audio"))
        ApplyVoice(*audio);
    if (const Json::Value* video = ObjectMember(message, "video"))
        ApplyVideo(*video);
}

void CallSignalling::ApplyVoice(const Json::Value& audio)
{
    // The peer's first codec that this side also has becomes the send codec. With none in common
    // the current codec stays.
    const std::vector<std::string> common = Intersect(audio, SupportedVoiceNames());
    webrtc::CodecInst codec;
    if (common.empty() || !_host.FindVoiceCodec(common.front(), codec))
        return;
    std::lock_guard lock(_lock);
    if (SameCodec(codec, _voiceCodec))
        return;
    _voiceCodec = codec;
    if (_host.ApplyVoiceSendCodec(codec) != 0)
        PrintFailure("VoE:SetSendCodec() failed", "processJSONInfoSections");
}

void CallSignalling::ApplyVideo(const Json::Value& video)
{
    const std::vector<std::string> common = Intersect(video, SupportedVideoNames());
    const char* name = common.empty() ? nullptr : VideoEngineName(common.front());
    if (name && !_host.HasVideoCodec(name))
        name = nullptr;
    // Zero stands for absent: a missing member leaves the current setting alone.
    uint32_t width = 0, height = 0, fps = 0;
    int complexity = 0;
    if (const Json::Value* cap = ObjectMember(video, "cap")) {
        UIntMember(*cap, "width", &width);
        UIntMember(*cap, "height", &height);
        UIntMember(*cap, "fps", &fps);
        IntMember(*cap, "cmpl", &complexity);
    }
    if (!name)
        return;

    std::lock_guard lock(_lock);
    const bool nameDiffers = _video.codec != name;
    if (nameDiffers || (width != 0 && height != 0) || complexity != 0) {
        bool changed = false;
        if (nameDiffers) {
            _video.codec = name;
            changed = true;
        }
        // Each side is capped by itself, so 1280 by 720 becomes 640 by 480. The size is taken only
        // if both sides are given.
        width = std::min<uint32_t>(width, 640);
        height = std::min<uint32_t>(height, 480);
        if (width != 0 && height != 0 && (width != _video.width || height != _video.height)) {
            _video.width = width;
            _video.height = height;
            changed = true;
        }
        // Values outside -16 to -1 are ignored; -3 becomes -6 and -8 stays -8.
        if (complexity >= -16 && complexity <= -1 && complexity != _video.complexity) {
            // The encoder's lightest settings are not used: -5 to -1 mean -6.
            _video.complexity = complexity >= -5 ? -6 : complexity;
            changed = true;
        }
        if (changed && _host.ApplyVideoSendCodec(_video) != 0)
            PrintFailure("ERROR SetSendCodec\n", "processJSONInfoSections");
    }
    if (fps != 0) {
        // The rate is first brought into 8 to 30, so 60 reads as 30 and 5 as 8. It only ever goes
        // down here: once at 15, a later 20 changes nothing.
        fps = std::clamp<uint32_t>(fps, 8, 30);
        if (fps < _video.fps) {
            _video.fps = fps;
            _host.ApplyVideoFrameRate(fps);
        }
    }
}

int CallSignalling::StartTransport(ISignallingTransport* transport, bool initiator, bool held)
{
    bool peerKnown = false;
    {
        std::lock_guard lock(_transportLock);
        // A gateway call sends at once even as initiator.
        _waitForPeer = initiator && _type != kCallGateway;
        _held = held;
        _sentSinceStart = false;
        {
            std::lock_guard pendingLock(_pendingLock);
            _infoCounter = 0;
        }
        for (ChannelMark& channel : _channels)
            channel.writable = false;
        _transport = transport;
        // The marks include channels the peer named before the start. On failure _transport stays
        // set, and StopTransport clears it.
        for (int i = 0; i < kChannelCount; ++i)
            if (_channels[i].used && !_transport->CreateChannel(kChannelNames[i]))
                return -1;
        // The initiator gathers while it waits for the peer's first text,
        // and sends nothing before that text came.
        _transport->Connect();
        // Texts already here show that the peer is known to answer, so there is nothing to wait
        // for. The replay comes after the channels were created and connected. A held start keeps
        // the buffer for ReleaseHeld.
        if (!_buffered.empty() && !_held) {
            _waitForPeer = false;
            ReplayBuffered();
        }
        // A waiting initiator merges its information now, so it is ready to follow the peer's
        // first text. The others start with the usual period.
        if (_waitForPeer)
            _worker.Post(this, kMsgPeriodic);
        else
            _worker.PostDelayed(kPeriodicDelayMs, this, kMsgPeriodic);
        peerKnown = PeerSummary().known;
    }
    // Information that came before the start was stored but not reported, so it is reported here,
    // after _transportLock is released.
    if (peerKnown) {
        _worker.Post(this, kMsgPeerInfo);
        _host.RequestStreamCheck();
    }
    return 0;
}

// The caller holds _transportLock and has checked that _transport is set. Texts go in the order
// they came, and the byte count is reset with the buffer.
void CallSignalling::ReplayBuffered()
{
    for (const std::string& text : _buffered)
        _transport->ReceiveMsg(text);
    _buffered.clear();
    _bufferedBytes = 0;
}

void CallSignalling::ReleaseHeld()
{
    std::lock_guard lock(_transportLock);
    // The exchange lets only the first release act. It also clears _held before the flush is
    // queued, as Flush sends nothing while it is set.
    if (!_transport || !_held.exchange(false))
        return;
    ReplayBuffered();
    // What was gathered while it rang goes at once.
    FlushNow();
}

void CallSignalling::StopTransport()
{
    std::lock_guard lock(_transportLock);
    // Drops the queued flush, periodic information and peer report together, so no timer outlives
    // the transport. Peer data, codecs and buffered texts are kept.
    _worker.Clear(this);
    _transport = nullptr;
    _held = false;
    _flushDue = false;
}

}  // namespace voip
