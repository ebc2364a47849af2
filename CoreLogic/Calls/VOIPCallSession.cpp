#include "VOIPCallSession.h"

#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/CoreClock.h"
#include "CoreLogic/DataModel/AgentContact.h"
#include "CoreLogic/DataModel/AgentContactList.h"
#include "CoreLogic/DataModel/Logger.h"

#include "CoreLogic/Calls/CallLogText.h"
#include "CoreLogic/Calls/CallRecords.h"
#include "CoreLogic/Calls/VOIPCallStat.h"

#include "Platform/SerialQueue.h"

#include "voip/base/Random.h"
#include "voip/core/VoIP.h"
#include "voip/signalling/VoIPCall.h"

#include <QCoreApplication>
#include <QObject>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <utility>
#include <vector>

namespace {

// Never leaves the process: the library knows the one peer of a call by it.
constexpr char kPeerName[] = "peer@voip.zorq.local";

QByteArray bytes(const TolvaneByteStream& stream)
{
    return QByteArray(reinterpret_cast<const char*>(stream.data()), qsizetype(stream.length()));
}

TolvaneByteStream stream(const QByteArray& data)
{
    TolvaneByteStream s;
    s.writeBytes(data.constData(), size_t(data.size()));
    return s;
}

uint32_t secureRandom32()
{
    uint32_t value = 0;
    talk_base::CreateRandomBytes(&value, sizeof value);
    return value;
}

}  // namespace

VOIPCallSession::VOIPCallSession(VOIPCallStatHelper& stats, Settings settings)
    : _stats(stats),
      _settings(std::move(settings)),
      _mainContext(std::make_unique<QObject>()),
      _watch(
          *this, [this](CallEnder by, const char* why) { onQueue([this, by, why] { endCall(by, why); }); },
          [this] { startCallByTimer(); }),
      _video(
          std::make_unique<CallVideo>(kPeerName, *_mainContext, [this](bool shown) { postVideoStateChanged(shown); })),
      _queue(std::make_unique<Platform::SerialQueue>(QStringLiteral("zorq.voip.queue"))),
      _engineQueue(std::make_unique<Platform::SerialQueue>(QStringLiteral("zorq.voip.engine")))
{
}

VOIPCallSession::~VOIPCallSession()
{
    _queue->shutdown(Platform::SerialQueue::PendingTasks::Discard);
    // A voip object still in the making is let go once it comes.
    _engineQueue->shutdown(Platform::SerialQueue::PendingTasks::Discard);
    {
        const std::lock_guard lock(_lock);
        _video->forgetCall();
        _controller.reset();
    }
    // The renders go after the call that drew into them.
    _video.reset();
    _watch.callOver();
}

const char* VOIPCallSession::peerInfo()
{
    return kPeerName;
}

// ---- plumbing ----

void VOIPCallSession::onQueue(std::function<void()> task)
{
    _queue->async(std::move(task));
}

void VOIPCallSession::onMain(std::function<void()> task)
{
    Platform::postToMainThread(std::move(task), _mainContext.get());
}

void VOIPCallSession::changeState(CallState newState)
{
    announceStateChange(_state.exchange(newState), newState);
}

void VOIPCallSession::announceStateChange(CallState oldState, CallState newState)
{
    logStateChange(oldState, newState);
    // The notification carries the change itself, not what the field holds when it is read.
    onMain([this, oldState, newState] { postStateChanged(oldState, newState); });
}

void VOIPCallSession::handOver(HandOver moment) const
{
    if (_settings.atHandOver)
        _settings.atHandOver(moment);
}

void VOIPCallSession::logStateChange(CallState oldState, CallState newState)
{
    WriteToLog(QStringLiteral("VoIP: state %1 (%2) -> %3 (%4)")
                   .arg(int(oldState))
                   .arg(QLatin1String(callStateName(oldState)))
                   .arg(int(newState))
                   .arg(QLatin1String(callStateName(newState))));
}

bool VOIPCallSession::matches(const TolvaneByteStream& guid, const QString& peer, bool crossedOwn) const
{
    const std::lock_guard fields(_fieldsLock);
    const std::optional<Qeb::UdpMedia>& stored = crossedOwn ? _call.crossedOwn : _call.invitation;
    if (!stored || bytes(stored->session_guid) != bytes(guid))
        return false;
    // A guid alone is not proof: only the call's peer may answer or signal.
    return peer == _call.buddy;
}

VOIPCallController& VOIPCallSession::controller()
{
    if (!_controller)
        _controller = std::make_unique<VOIPCallController>(kPeerName, *this, _settings.voipFactory);
    return *_controller;
}

bool VOIPCallSession::engineReady()
{
    const std::lock_guard lock(_lock);
    return controller().hasVOIP() || controller().failedVOIP();
}

void VOIPCallSession::requestEngine()
{
    // Made off the call's queue: making it may take many seconds (a first
    // start scans the media framework's plugins, a loaded machine is slow),
    // and an ending must not wait for it. The window's controls take the
    // lock meanwhile. Once per call.
    VOIPCallController::VoipFactory factory;
    uint64_t call = 0;
    {
        const std::lock_guard lock(_lock);
        factory = controller().factory();
    }
    {
        const std::lock_guard fields(_fieldsLock);
        if (_engineAskedFor == _callNumber)
            return;
        _engineAskedFor = call = _callNumber;
    }
    std::printf("\n\t***\nVoIP Version: %s\n\t***\n", voip::GetVersionString());
    WriteToLog(QStringLiteral("VoIP: Creating VoIP..."));
    _engineQueue->async([this, factory, call] {
        voip::VoIP* voip = factory();
        if (!_queue->async([this, voip, call] { engineCame(voip, call); }))
            delete voip;  // the session goes
    });
}

void VOIPCallSession::engineCame(voip::VoIP* voip, uint64_t call)
{
    bool loudSpeaker = false, startPending = false, holdPending = false;
    {
        const std::lock_guard fields(_fieldsLock);
        if (call != _callNumber) {
            // Its call ended meanwhile: let go, off the call's queue.
            WriteToLog(QStringLiteral("VoIP: a voip object that came after its call ended is let go"));
            if (voip)
                _engineQueue->async([voip] { delete voip; });
            return;
        }
        loudSpeaker = _call.loudSpeaker;
        startPending = std::exchange(_call.startPending, false);
        holdPending = std::exchange(_call.holdPending, false);
    }
    bool made = false;
    {
        const std::lock_guard lock(_lock);
        made = controller().adoptVOIP(voip);
        if (made && loudSpeaker)
            controller().setLoudSpeaker(true);
    }
    if (!made) {
        // The call goes on; the library calls then do nothing.
        const std::lock_guard fields(_fieldsLock);
        const uint32_t sessionId = _call.invitation ? _call.invitation->session_id : 0;
        onMain([this, sessionId, buddy = _call.buddy, initiator = _call.initiator, account = _call.account] {
            _stats.sendStatsForSession(sessionId, buddy, kCallStatNoVoip, 0, initiator, false, live(account));
        });
    }
    if (startPending)
        startCallObject();
    else if (made && holdPending && state() == CallState::Ringing)
        startCallObject(true);
}

void VOIPCallSession::startCallObject(bool held)
{
    QString buddy;
    bool initiator = false;
    Qeb::UdpMedia invitation;
    {
        const std::lock_guard fields(_fieldsLock);
        if (!_call.invitation)
            return;
        buddy = _call.buddy;
        initiator = _call.initiator;
        invitation = *_call.invitation;
    }
    {
        const std::lock_guard lock(_lock);
        controller().startCallObject(buddy, initiator, invitation, held);
        if (held)
            return;
        _callObjectStarted = _controller->call() != nullptr;
        _video->callStarted(_controller->call());
    }
    // What the peer sent once it answered waited for the call object.
    const CallState s = state();
    if (s == CallState::Connecting || s == CallState::MediaFlowing || s == CallState::MediaLost)
        flushJson();
}

bool VOIPCallSession::releaseHeldCallObject()
{
    {
        const std::lock_guard lock(_lock);
        if (!_controller || !_controller->held())
            return false;
        _controller->releaseHeld();
        _callObjectStarted = true;
        _video->callStarted(_controller->call());
    }
    flushJson();
    return true;
}

bool VOIPCallSession::hasCallObject() const
{
    const std::lock_guard lock(_lock);
    return _controller && _controller->call();
}

bool VOIPCallSession::beginCall(Call call, CallState state)
{
    const bool showLocalVideo = call.showLocalVideo;
    CallState oldState = CallState::Idle;
    {
        const std::lock_guard fields(_fieldsLock);
        if (!notEnded(call.account))
            return false;
        ++_callNumber;
        _call = std::move(call);
        oldState = _state.exchange(state);
    }
    _video->callComing(showLocalVideo);
    announceStateChange(oldState, state);
    return true;
}

bool VOIPCallSession::postAnswer(uint32_t status, const QByteArray& json)
{
    const std::lock_guard fields(_fieldsLock);
    if (!_call.invitation || !live(_call.account))
        return false;
    const auto post = [this](const Qeb::UdpMedia& invitation, uint32_t status, const QByteArray& json) {
        auto ack = std::make_shared<Qeb::UdpMediaAck>();
        ack->peer = invitation.peer;
        ack->session_guid = invitation.session_guid;
        ack->session_id = invitation.session_id;
        ack->status = status;
        ack->json = stream(json);
        onMain([account = _call.account, ack] {
            if (AccountConnection* a = live(account))
                a->sendUdpMediaAck(ack.get());
        });
    };
    post(*_call.invitation, status, json);
    // A hang-up ends our held invitation too: the peer may be answering that one.
    if (status == 0 && _call.crossedOwn)
        post(*_call.crossedOwn, 0, {});
    return true;
}

void VOIPCallSession::sendStats(CallStats stats, bool cancelled)
{
    const double duration = callDuration();
    const std::lock_guard fields(_fieldsLock);
    const uint32_t sessionId = _call.invitation ? _call.invitation->session_id : 0;
    const uint32_t flags = stats == CallStats::Success ? kCallStatSuccess : kCallStatFailure;
    onMain([=, this, buddy = _call.buddy, initiator = _call.initiator, account = _call.account] {
        _stats.sendStatsForSession(sessionId, buddy, flags, uint32_t(duration), initiator, cancelled, live(account));
    });
}

void VOIPCallSession::addCallEvent(CallEnding ending)
{
    const QString text = callRecordText(ending, callDuration());
    const std::lock_guard fields(_fieldsLock);
    if (!live(_call.account))
        return;
    const Platform::Date time = _call.start.value_or(CoreClock::current().now());
    const bool missed = ending == CallEnding::NotAnswered && !_call.initiator;
    onMain([=, buddy = _call.buddy, initiator = _call.initiator, account = _call.account] {
        if (AccountConnection* a = live(account))
            addCallRecord(*a, buddy, initiator, time, text, missed);
    });
}

void VOIPCallSession::postNotice(CallNotice notice)
{
    if (notice == CallNotice::None)
        return;
    const std::lock_guard fields(_fieldsLock);
    onMain([this, notice, buddy = _call.buddy, account = _call.account] {
        postCallNotice(this, notice, live(account), buddy);
    });
}

void VOIPCallSession::sendJsonToVOIP(const QByteArray& json)
{
    const std::lock_guard lock(_lock);
    controller().onJsonReceived(json);
}

void VOIPCallSession::flushJson()
{
    // Kept until the call object is there to take them.
    if (!_callObjectStarted)
        return;
    QList<QByteArray> texts;
    {
        const std::lock_guard fields(_fieldsLock);
        texts.swap(_call.jsonBuffer);
    }
    for (const QByteArray& json : texts)
        sendJsonToVOIP(json);
}

void VOIPCallSession::releaseLibraryObjects()
{
    {
        const std::lock_guard lock(_lock);
        _callObjectStarted = false;
        _video->forgetCall();
        _controller.reset();
    }
    _video->callGone();
    // A call object started again (a crossing) has a voip object made anew.
    const std::lock_guard fields(_fieldsLock);
    _engineAskedFor.reset();
}

void VOIPCallSession::destroySession()
{
    WriteToLog(QStringLiteral("VoIP: Destroying session..."));
    releaseLibraryObjects();
    Account account;
    {
        const std::lock_guard fields(_fieldsLock);
        _call.invitation.reset();
        _call.crossedOwn.reset();
        _call.jsonBuffer.clear();
        _call.startPending = false;
        _call.holdPending = false;
        // A voip object still in the making belongs to no call now.
        ++_callNumber;
        account = _call.account;
    }
    _video->callOver();
    onMain([this, account] {
        _stats.clearCrashedFailStatsForAccountConnection(live(account));
        _watch.callOver();
        if (_attentionRequested.exchange(0) && _settings.cancelAttention)
            _settings.cancelAttention();
    });
    changeState(CallState::Idle);
}

// ---- how a call ends ----

void VOIPCallSession::endCall(CallEnder by, const char* why, const std::function<void()>& handedOver)
{
    const CallEnd end = callEndOf({state(), by, isActive(), _watch.answerTimerRunning()});
    if (!end.ends) {
        if (handedOver)
            handedOver();
        return;
    }
    WriteToLog(QStringLiteral("VoIP: ending the call: %1").arg(QLatin1String(why)));
    // Gone while the library still counted the media flowing: it stopped at the last packet.
    if (end.record == CallEnding::CutOff)
        markMediaEnd();
    changeState(end.state);
    tellEnding(end);
    if (handedOver)
        handedOver();
    destroySession();
}

void VOIPCallSession::tellEnding(const CallEnd& end)
{
    if (end.hangUp)
        postAnswer(0, {});
    if (end.stats != CallStats::None)
        sendStats(end.stats, end.cancelled);
    if (end.record)
        addCallEvent(*end.record);
    postNotice(end.notice);
}

void VOIPCallSession::markMediaEnd()
{
    {
        const std::lock_guard fields(_fieldsLock);
        if (!_call.start || _call.end)
            return;
    }
    std::optional<double> age;
    {
        const std::lock_guard lock(_lock);
        if (_controller)
            age = _controller->incomingMediaAge();
    }
    if (age)
        WriteToLog(QStringLiteral("VoIP: the last media came %1 s ago").arg(*age, 0, 'f', 1));
    const Platform::Date now = CoreClock::current().now();
    const std::lock_guard fields(_fieldsLock);
    if (_call.start && !_call.end)
        _call.end = std::max(*_call.start, age ? now.addingTimeInterval(-*age) : now);
}

void VOIPCallSession::startCallByTimer()
{
    WriteToLog(QStringLiteral("VoIP: no call session from the server, calling without STUN and relays"));
    Qeb::UdpMedia fallback;
    QByteArray guid(16, '\0');
    talk_base::CreateRandomBytes(guid.data(), size_t(guid.size()));
    fallback.session_guid = stream(guid);
    fallback.session_guid_2 = stream(guid);
    fallback.session_id = secureRandom32();
    receivedVoipSession(fallback);
}

// ---- how a call starts ----

void VOIPCallSession::announceThenStart(const Qeb::UdpMedia& invitation, bool initiator, Announce announce,
                                        CallState state, const std::function<void()>& announced)
{
    // The call object held while this call rang goes on once the answer is
    // out; one of another invitation goes: the peer drops that call by the same rules.
    bool releaseHeld = false;
    {
        const std::lock_guard lock(_lock);
        releaseHeld = announce == Announce::Acceptance && !initiator && _controller && _controller->held();
    }
    if (!releaseHeld && hasCallObject())
        releaseLibraryObjects();
    Account account;
    {
        const std::lock_guard fields(_fieldsLock);
        // Texts of another invitation are not this call's.
        if (!_call.invitation || bytes(_call.invitation->session_guid) != bytes(invitation.session_guid))
            _call.jsonBuffer.clear();
        _call.invitation = invitation;
        _call.initiator = initiator;
        account = _call.account;
    }
    if (announce == Announce::Invitation) {
        auto sent = std::make_shared<Qeb::UdpMedia>(invitation);
        onMain([account, sent] {
            if (AccountConnection* a = live(account))
                a->sendUdpMedia(sent.get());
        });
    } else if (announce == Announce::Acceptance) {
        postAnswer(1, {});
    }
    if (announced)
        announced();
    // The state follows the wire; the call object starts once the voip
    // object is there, which holds up only the media. The held one speaks
    // once the answer is on its way: none of its texts overtakes it.
    changeState(state);
    if (releaseHeld && releaseHeldCallObject())
        return;
    if (engineReady()) {
        startCallObject();
        return;
    }
    {
        const std::lock_guard fields(_fieldsLock);
        _call.startPending = true;
    }
    requestEngine();
}

bool VOIPCallSession::resolveCrossing(const Qeb::UdpMedia& invitation, AccountConnection* account)
{
    const QString caller = QString::fromUtf8(bytes(invitation.peer));
    CrossingFacts facts;
    facts.state = state();
    facts.senderId = caller;
    {
        const std::lock_guard fields(_fieldsLock);
        facts.ourCallToSender = _call.initiator && account && live(_call.account) == account && _call.buddy == caller;
        facts.senderSignalledOurs = !_call.jsonBuffer.isEmpty();
        facts.ownId = _call.ownId;
    }
    const CrossedAction action = crossedActionOf(facts);
    const auto log = [&caller](const QString& what) {
        WriteToLog(QStringLiteral("VoIP: %1 called while we called it; %2").arg(EscapedForLog(caller), what));
    };
    switch (action) {
    case CrossedAction::NotCrossed: return false;
    case CrossedAction::KeepOurs:
        log(facts.state == CallState::Connecting ? QStringLiteral("it answered ours, which stands")
                                                 : QStringLiteral("it runs our call, which stands"));
        return true;
    default: break;
    }
    const bool hold = action == CrossedAction::AnswerTheirsHoldOurs;
    log(hold ? QStringLiteral("answering its call, ours stands should it answer ours")
             : QStringLiteral("answering its call"));
    // The peer's call came now: it has the answer timer's time from here, as a call that rings.
    onMain([this] { _watch.callCame(); });
    if (hold) {
        const std::lock_guard fields(_fieldsLock);
        _call.crossedOwn = _call.invitation;
    }
    // Our own call goes without a word: a peer that answers it is told by the rules.
    announceThenStart(invitation, false, Announce::Acceptance, CallState::Connecting);
    return true;
}

void VOIPCallSession::restoreCrossedOwn()
{
    Qeb::UdpMedia invitation;
    {
        const std::lock_guard fields(_fieldsLock);
        if (!_call.crossedOwn)
            return;
        invitation = *_call.crossedOwn;
    }
    CrossingFacts facts;
    facts.event = CrossingEvent::TheirAnswerToOurs;
    facts.state = state();
    if (crossedActionOf(facts) != CrossedAction::RestoreOurs)
        return;
    WriteToLog(QStringLiteral("VoIP: %1 answered our call as we answered its; ours stands")
                   .arg(EscapedForLog(buddyUID())));
    {
        const std::lock_guard fields(_fieldsLock);
        _call.crossedOwn.reset();
    }
    // The peer drops the call we answered by the same rule. Announced again:
    // a new call object, with its own video, runs from here.
    announceThenStart(invitation, true, Announce::Nothing, CallState::Connecting);
}

// ---- entry points ----

void VOIPCallSession::startCall(const QString& contactId, AccountConnection* account, bool showLocalVideo)
{
    const bool offline = CallWatch::knownOffline(account, contactId);
    const QString own = account ? account->userAccount() : QString();
    const Account ref = refTo(account);
    onQueue([=, this] {
        if (!isCallFree(state()))
            return;
        handOver(HandOver::Taking);
        Call call;
        call.buddy = contactId;
        call.account = ref;
        call.ownId = own;
        call.initiator = true;
        call.showLocalVideo = showLocalVideo;
        // The engine is made once the invitation is out (announceThenStart).
        if (!beginCall(std::move(call), CallState::RequestingSession))
            return;
        handOver(HandOver::Taken);
        if (offline) {
            // Nobody could answer: the caller is told at once instead of after the answer timer.
            endCall(CallEnder::PeerOffline, "the contact is offline");
            return;
        }
        WriteToLog(QStringLiteral("VoIP: Starting call"));
        onMain([this, ref] {
            // Not for an account that ended meanwhile: the ending ended the call too.
            if (AccountConnection* a = notEnded(ref))
                a->allocateVoipSession();
            _watch.callPlaced();
        });
    });
}

void VOIPCallSession::receivedVoipSession(const Qeb::UdpMedia& answer)
{
    onQueue([this, answer] {
        if (state() != CallState::RequestingSession) {
            WriteToLog(QStringLiteral("VoIP: call session answer outside a call setup dropped"));
            return;
        }
        onMain([this] { _watch.sessionCame(); });
        Qeb::UdpMedia invitation = answer;
        {
            const std::lock_guard fields(_fieldsLock);
            invitation.peer = stream(_call.buddy.toUtf8());
            invitation.session_id = secureRandom32();
            invitation.call_type = _call.showLocalVideo ? 2 : 1;
        }
        announceThenStart(invitation, true, Announce::Invitation, CallState::Inviting);
    });
}

void VOIPCallSession::udpMediaReceived(const Qeb::UdpMedia& invitation, AccountConnection* account)
{
    const Account ref = refTo(account);
    onQueue([this, invitation, ref] {
        const QString caller = QString::fromUtf8(bytes(invitation.peer));
        // The account went before the invitation was taken.
        if (!notEnded(ref))
            return;
        if (resolveCrossing(invitation, live(ref)))
            return;
        if (state() != CallState::Idle) {
            WriteToLog(QStringLiteral("VoIP: busy, invitation from %1 recorded").arg(EscapedForLog(caller)));
            onMain([caller, ref] {
                if (AccountConnection* a = live(ref))
                    addBusyRecord(*a, caller);
            });
            return;
        }
        handOver(HandOver::Taking);
        Call call;
        call.buddy = caller;
        call.account = ref;
        call.invitation = invitation;
        call.loudSpeaker = true;
        // It rings before the engine is made, which may take many seconds:
        // an answer starts the call object once it is there.
        if (!beginCall(std::move(call), CallState::Ringing))
            return;
        handOver(HandOver::Taken);
        onMain([this] {
            _watch.callCame();
            if (_settings.requestAttention) {
                _attentionRequested = 1;
                _settings.requestAttention();
            }
        });
        // While it rings the call object gathers, silent to the peer, so
        // that media follows the answer by little more than the checks.
        if (!engineReady()) {
            {
                const std::lock_guard fields(_fieldsLock);
                _call.holdPending = true;
            }
            requestEngine();
            return;
        }
        {
            const std::lock_guard lock(_lock);
            controller().setLoudSpeaker(true);
            if (!controller().hasVOIP())
                return;
        }
        startCallObject(true);
    });
}

void VOIPCallSession::acceptCallWithLocalVideo(bool showLocalVideo, std::function<void()> onSuccess,
                                               std::function<void()> onFailure)
{
    onQueue([=, this] {
        Qeb::UdpMedia invitation;
        {
            const std::lock_guard fields(_fieldsLock);
            // Only a call that rings here is answered, and only once: a second
            // answer (a click as fast as the first) would start the call again.
            if (!_call.invitation || state() != CallState::Ringing) {
                if (onFailure)
                    onFailure();
                return;
            }
            _call.showLocalVideo = showLocalVideo;
            invitation = *_call.invitation;
        }
        _video->callComing(showLocalVideo);
        announceThenStart(invitation, false, Announce::Acceptance, CallState::Connecting, onSuccess);
        onMain([this] {
            if (_attentionRequested.exchange(0) && _settings.cancelAttention)
                _settings.cancelAttention();
        });
    });
}

void VOIPCallSession::callAccepted(const TolvaneByteStream& sessionGuid, const QString& peer)
{
    onQueue([this, guid = TolvaneByteStream(sessionGuid), peer] {
        if (matches(guid, peer, true)) {
            restoreCrossedOwn();
            return;
        }
        if (!matches(guid, peer)) {
            WriteToLog(QStringLiteral("VoIP, Session ids not equal"));
            return;
        }
        if (state() != CallState::Inviting)
            return;
        changeState(CallState::Connecting);
        flushJson();
    });
}

void VOIPCallSession::jsonReceived(const TolvaneByteStream& json, const TolvaneByteStream& sessionGuid,
                                   const QString& peer)
{
    if (json.length() > voip::kMaxTransportMsgBytes) {
        WriteToLog(QStringLiteral("VoIP: a signalling text of %1 bytes from %2 refused (at most %3)")
                       .arg(QString::number(json.length()), EscapedForLog(peer),
                            QString::number(voip::kMaxTransportMsgBytes)));
        return;
    }
    onQueue([this, text = bytes(json), guid = TolvaneByteStream(sessionGuid), peer] {
        if (!matches(guid, peer)) {
            WriteToLog(QStringLiteral("VoIP, Session ids not equal"));
            return;
        }
        WriteToLog(QStringLiteral("VoIP: JSON received: %1").arg(ShortenedForLog(QString::fromUtf8(text))));
        {
            const std::lock_guard fields(_fieldsLock);
            _call.jsonBuffer.append(text);
        }
        // After media loss the library still needs the peer's texts to reconnect.
        const CallState s = state();
        if (s == CallState::Connecting || s == CallState::MediaFlowing || s == CallState::MediaLost)
            flushJson();
        // The peer still speaks: it is not gone.
        if (s == CallState::MediaLost)
            onMain([this] { _watch.peerSpoke(); });
    });
}

void VOIPCallSession::callDeclined(const TolvaneByteStream& sessionGuid, const QString& peer)
{
    onQueue([this, guid = TolvaneByteStream(sessionGuid), peer] {
        if (!matches(guid, peer)) {
            WriteToLog(QStringLiteral("VoIP, Session ids not equal"));
            return;
        }
        endCall(CallEnder::Peer, "the peer hung up");
    });
}

void VOIPCallSession::stopCall()
{
    onQueue([this] { endCall(CallEnder::User, "hung up here"); });
}

bool VOIPCallSession::endCallForQuit(int budgetMs)
{
    // A call being set up no longer waits for the library's preparation.
    voip::StopPreparingEngines();
    if (state() == CallState::Idle || isStoppedState())
        return true;
    WriteToLog(QStringLiteral("VoIP: ending the call before the application stops"));
    return endAtOnce("the application stops", budgetMs);
}

void VOIPCallSession::endCallOfAccount(AccountConnection* account, bool accountGoes)
{
    if (!account)
        return;
    // The hang-up goes while the account can still send it, the record while its history is its login's.
    constexpr int kBudgetMs = 800;
    bool itsCall = false;
    {
        // One step with a call's beginning (beginCall): a call that began is
        // found here, and none begins on the account from here on.
        const std::lock_guard fields(_fieldsLock);
        for (const std::weak_ptr<AccountRef>& weak : _accounts) {
            if (const Account ref = weak.lock(); ref && ref->account == account)
                ref->ended = true;
        }
        itsCall = live(_call.account) == account && !isCallFree(state());
    }
    if (itsCall) {
        WriteToLog(QStringLiteral("VoIP: ending the call of %1, which the user removes, signs off or renames")
                       .arg(account->accountConnectionId()));
        endAtOnce("its account goes", kBudgetMs);
    }
    if (!accountGoes)
        return;
    const std::lock_guard fields(_fieldsLock);
    for (const std::weak_ptr<AccountRef>& weak : _accounts) {
        if (const Account ref = weak.lock()) {
            AccountConnection* expected = account;
            ref->account.compare_exchange_strong(expected, nullptr);
        }
    }
}

VOIPCallSession::Account VOIPCallSession::refTo(AccountConnection* account)
{
    auto ref = std::make_shared<AccountRef>(account);
    const std::lock_guard fields(_fieldsLock);
    std::erase_if(_accounts, [](const std::weak_ptr<AccountRef>& weak) { return weak.expired(); });
    _accounts.push_back(ref);
    return ref;
}

bool VOIPCallSession::endAtOnce(const char* why, int budgetMs)
{
    auto handedOver = std::make_shared<std::promise<void>>();
    std::future<void> done = handedOver->get_future();
    // Whoever claims the hang-up first sends it: the queue, or this thread
    // when the queue is still busy in the library after the budget.
    auto claimed = std::make_shared<std::atomic<bool>>(false);
    const bool queued = _queue->async([this, handedOver, claimed, why] {
        if (!claimed->exchange(true))
            endCall(CallEnder::User, why, [&handedOver] { handedOver->set_value(); });
        else
            endCall(CallEnder::QuitTold, "its ending was told already");
    });
    if (!queued)
        return false;
    bool inTime = done.wait_for(std::chrono::milliseconds(budgetMs)) == std::future_status::ready;
    if (!inTime && claimed->exchange(true)) {
        // The queue is in the hang-up itself, which hands over without waiting on anything.
        inTime = done.wait_for(std::chrono::milliseconds(budgetMs)) == std::future_status::ready;
    } else if (!inTime) {
        // The peer must not ring on: the answer, the statistics and the record
        // need no library object (nor the lock the busy queue holds). The
        // rules are asked what endCall would know, the call object as last
        // started or released: one the queue is still starting does not count.
        WriteToLog(QStringLiteral("VoIP: the call did not end within %1 ms; its hang-up goes from here").arg(budgetMs));
        tellEnding(callEndOf({state(), CallEnder::User, _callObjectStarted.load(), _watch.answerTimerRunning()}));
    }
    // The answer, the call record and the statistics the hang-up handed to the
    // main thread run now, while the account still stands.
    QCoreApplication::sendPostedEvents(QCoreApplication::instance(), QEvent::MetaCall);
    return inTime;
}

// ---- library callbacks ----

void VOIPCallSession::trafficStarted()
{
    ++_mediaReports;
    // Bounded: the state only changes a few times per call.
    for (int attempt = 0; attempt < 16; ++attempt) {
        CallState s = state();
        // A late callback never brings an ended call back.
        if (s == CallState::Idle || isStoppedState() || s == CallState::Ringing)
            return;
        if (s == CallState::MediaFlowing)
            return;
        if (!_state.compare_exchange_strong(s, CallState::MediaFlowing))
            continue;
        {
            // Media back after a loss: the call goes on from its first start.
            const std::lock_guard fields(_fieldsLock);
            if (s != CallState::MediaLost)
                _call.start = CoreClock::current().now();
            _call.end.reset();
            // Media proves the peer runs this call, not our crossed one.
            _call.crossedOwn.reset();
        }
        logStateChange(s, CallState::MediaFlowing);
        onMain([this, s] {
            postStateChanged(s, CallState::MediaFlowing);
            _watch.mediaFlows();
        });
        return;
    }
}

void VOIPCallSession::trafficStopped()
{
    // The library's "not yet" can reach the queue after its "flowing" made
    // the media start: only the latest report counts.
    const uint64_t report = ++_mediaReports;
    onQueue([this, report] {
        if (state() != CallState::MediaFlowing || _mediaReports.load() != report)
            return;
        markMediaEnd();
        changeState(CallState::MediaLost);
        onMain([this] { _watch.mediaLost(); });
    });
}

bool VOIPCallSession::sendJsonToVesk(const QString& json)
{
    WriteToLog(QStringLiteral("VoIP: JSON generated: %1").arg(ShortenedForLog(json)));
    // The worker never waits for the main thread: it answers from the last look at the account.
    if (!_watch.accountConnected())
        return false;
    return postAnswer(1, json.toUtf8());
}

// ---- readers ----

bool VOIPCallSession::isActive() const
{
    // A call object held while the call rings is not yet the call's.
    const std::lock_guard lock(_lock);
    return _controller && _controller->call() && !_controller->held();
}

QString VOIPCallSession::buddyUID() const
{
    const std::lock_guard fields(_fieldsLock);
    return _call.buddy;
}

bool VOIPCallSession::isStoppedState() const
{
    return isStoppedCallState(state());
}

AccountConnection* VOIPCallSession::currentAccountConnection() const
{
    const std::lock_guard fields(_fieldsLock);
    return live(_call.account);
}

double VOIPCallSession::callDuration() const
{
    const std::lock_guard fields(_fieldsLock);
    if (!_call.start)
        return 0;
    const Platform::Date end = _call.end.value_or(CoreClock::current().now());
    return end.timeIntervalSince(*_call.start);
}

QDateTime VOIPCallSession::callStart() const
{
    const std::lock_guard fields(_fieldsLock);
    return _call.start ? _call.start->toDateTime() : QDateTime();
}

// ---- controls ----

void VOIPCallSession::mute()
{
    const std::lock_guard lock(_lock);
    controller().mute();
}

bool VOIPCallSession::isMute() const
{
    const std::lock_guard lock(_lock);
    return _controller ? _controller->isMute() : true;
}

void VOIPCallSession::speak()
{
    const std::lock_guard lock(_lock);
    controller().speak();
}

bool VOIPCallSession::isSpeak() const
{
    const std::lock_guard lock(_lock);
    return _controller && _controller->isSpeak();
}

unsigned VOIPCallSession::getVolume()
{
    // Under the lock, so a teardown or a second caller never sees two voip objects made.
    const std::lock_guard lock(_lock);
    return controller().getVolume();
}

void VOIPCallSession::setVolume(unsigned volume)
{
    const std::lock_guard lock(_lock);
    controller().setVolume(volume);
}

void VOIPCallSession::volume()
{
    const std::lock_guard lock(_lock);
    controller().volume();
}

int VOIPCallSession::registerLocalRender(voip::IVoIP_VideoRender* render)
{
    const std::lock_guard lock(_lock);
    voip::VoIP_Call* call = _controller ? _controller->call() : nullptr;
    return call ? call->RegisterLocalPreviewRender(kPeerName, render) : -1;
}

int VOIPCallSession::registerRemoteRender(voip::IVoIP_VideoRender* render)
{
    const std::lock_guard lock(_lock);
    voip::VoIP_Call* call = _controller ? _controller->call() : nullptr;
    return call ? call->RegisterRemoteRender(kPeerName, render) : -1;
}

// ---- tests ----

void VOIPCallSession::settle(int rounds)
{
    for (int i = 0; i < rounds; ++i) {
        for (Platform::SerialQueue* queue : {_engineQueue.get(), _queue.get()}) {
            std::promise<void> drained;
            std::future<void> done = drained.get_future();
            if (!queue->async([&drained] { drained.set_value(); }))
                return;
            done.wait();
        }
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}
