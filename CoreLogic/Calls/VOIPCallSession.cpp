#include "VOIPCallSession.h"

#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/CoreClock.h"
#include "CoreLogic/DataModel/AgentChatMessage.h"
#include "CoreLogic/DataModel/AgentContact.h"
#include "CoreLogic/DataModel/AgentContactList.h"
#include "CoreLogic/DataModel/Logger.h"

#include "CoreLogic/Calls/CallLogText.h"
#include "CoreLogic/Calls/VOIPCallStat.h"

#include "Platform/Localized.h"
#include "Platform/NotificationCenter.h"
#include "Platform/SerialQueue.h"
#include "Platform/StringFormat.h"

#include "voip/base/Random.h"
#include "voip/core/VoIP.h"
#include "voip/signalling/VoIPCall.h"

#include <QCoreApplication>
#include <QObject>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>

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

QString durationText(double seconds)
{
    const long whole = long(seconds);
    return QString::asprintf("%02ld:%02ld", whole / 60, whole % 60);
}

QString loc(const char* key)
{
    return Platform::LocalizedString(QString::fromLatin1(key));
}

// Main thread: the account is online and its list shows the contact offline.
bool knownOffline(AccountConnection* account, const QString& contactId)
{
    if (!account || !account->isConnected())
        return false;
    const Zorq::AgentContact* contact = account->contactList()->findContact(contactId);
    return contact && contact->status() && !contact->isOnline();
}

}  // namespace

VOIPCallSession::VOIPCallSession(Settings settings)
    : _settings(std::move(settings)),
      _mainContext(std::make_unique<QObject>()),
      _queue(std::make_unique<Platform::SerialQueue>(QStringLiteral("zorq.voip.queue")))
{
}

VOIPCallSession::~VOIPCallSession()
{
    _queue->shutdown(Platform::SerialQueue::PendingTasks::Discard);
    {
        const std::lock_guard lock(_lock);
        {
            const std::lock_guard video(_videoLock);
            _videoCall = nullptr;
        }
        _controller.reset();
    }
    // The renders go after the call that drew into them.
    _video.reset();
    _waitTimer.reset();
    _voipSessionTimer.reset();
    _connectedTimer.reset();
    _silenceTimer.reset();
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
    const CallState oldState = _state.exchange(newState);
    logStateChange(oldState, newState);
    // The notification carries the change itself, not what the field holds when it is read.
    onMain([this, oldState, newState] { postStateChanged(oldState, newState); });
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

void VOIPCallSession::createVOIP()
{
    std::printf("\n\t***\nVoIP Version: %s\n\t***\n", voip::GetVersionString());
    WriteToLog(QStringLiteral("VoIP: Creating VoIP..."));
    bool made = false;
    {
        const std::lock_guard lock(_lock);
        made = controller().createVOIP();
    }
    if (made)
        return;
    // The call goes on; the library calls then do nothing.
    const std::lock_guard fields(_fieldsLock);
    const uint32_t sessionId = _call.invitation ? _call.invitation->session_id : 0;
    onMain([sessionId, buddy = _call.buddy, initiator = _call.initiator, account = _call.account] {
        VOIPCallStatHelper::shared().sendStatsForSession(sessionId, buddy, kCallStatNoVoip, 0, initiator, false,
                                                         account);
    });
}

void VOIPCallSession::beginCall(const QString& buddy, AccountConnection* account, bool initiator)
{
    const std::lock_guard fields(_fieldsLock);
    _call = Call{};
    _call.buddy = buddy;
    _call.account = account;
    _call.initiator = initiator;
}

bool VOIPCallSession::postAnswer(uint32_t status, const QByteArray& json)
{
    const std::lock_guard fields(_fieldsLock);
    if (!_call.invitation || !_call.account)
        return false;
    const auto post = [this](const Qeb::UdpMedia& invitation, uint32_t status, const QByteArray& json) {
        auto ack = std::make_shared<Qeb::UdpMediaAck>();
        ack->peer = invitation.peer;
        ack->session_guid = invitation.session_guid;
        ack->session_id = invitation.session_id;
        ack->status = status;
        ack->json = stream(json);
        onMain([account = _call.account, ack] { account->sendUdpMediaAck(ack.get()); });
    };
    post(*_call.invitation, status, json);
    // A hang-up ends our crossed invitation too: the peer may be answering that one.
    if (status == 0 && _call.crossedOwn)
        post(*_call.crossedOwn, 0, {});
    return true;
}

void VOIPCallSession::sendAnswer(uint32_t status, const QByteArray& json)
{
    postAnswer(status, json);
}

void VOIPCallSession::sendStats(bool success, bool cancelled)
{
    const double duration = callDuration();
    const std::lock_guard fields(_fieldsLock);
    const uint32_t sessionId = _call.invitation ? _call.invitation->session_id : 0;
    onMain([=, buddy = _call.buddy, initiator = _call.initiator, account = _call.account] {
        VOIPCallStatHelper::shared().sendStatsForSession(sessionId, buddy, success ? kCallStatSuccess : kCallStatFailure,
                                                         uint32_t(duration), initiator, cancelled, account);
    });
}

VOIPCallSession::Ending VOIPCallSession::endingAt(CallState was) const
{
    switch (was) {
    case CallState::MediaFlowing:
    case CallState::MediaLost: return Ending::Talked;
    case CallState::Connecting: return Ending::Failed;
    case CallState::Ringing: return Ending::Declined;
    default: return Ending::NotAnswered;
    }
}

void VOIPCallSession::addCallEvent(Ending ending)
{
    const double duration = callDuration();
    const std::lock_guard fields(_fieldsLock);
    if (!_call.account)
        return;
    const Platform::Date time = _call.start.value_or(CoreClock::current().now());
    // Only a call that was talked has a duration; the others say how they ended.
    QString text;
    switch (ending) {
    case Ending::Talked: text = durationText(duration); break;
    case Ending::CutOff: text = Platform::StringWithFormat(loc("_voip_record_cut_off"), durationText(duration)); break;
    case Ending::NotAnswered: text = loc("_voip_record_not_answered"); break;
    case Ending::Declined: text = loc("_voip_record_declined"); break;
    case Ending::Offline: text = loc("_voip_record_offline"); break;
    case Ending::Failed: text = loc("_voip_record_failed"); break;
    case Ending::Cancelled: text = loc("_voip_record_cancelled"); break;
    }
    const bool missed = ending == Ending::NotAnswered && !_call.initiator;
    onMain([=, buddy = _call.buddy, initiator = _call.initiator, account = _call.account] {
        auto message = std::make_unique<Zorq::AgentChatMessage>();
        message->setTime(time);
        message->setIsCallRecord(true);
        message->setCallOutgoing(initiator);
        message->setCallMissed(missed);
        message->setText(text);
        const Zorq::AgentContact* peer = account->contactList()->findContact(buddy);
        // A call placed here is the user's own line, addressed to the peer.
        if (initiator) {
            message->setContact(account->selfContact());
            if (peer)
                message->contacts().add(new Zorq::AgentContact(*peer));
        } else if (peer) {
            message->setContact(peer);
        }
        account->addUserChatMessageToHistory(buddy, std::move(message));
    });
}

void VOIPCallSession::postNotice(Notice notice)
{
    if (notice == Notice::None)
        return;
    const char* kind = notice == Notice::Offline ? "offline" : notice == Notice::NoAnswer ? "no-answer" : "failed";
    const char* key = notice == Notice::Offline    ? "_voip_notice_offline"
                      : notice == Notice::NoAnswer ? "_voip_notice_no_answer"
                                                   : "_voip_notice_failed";
    const std::lock_guard fields(_fieldsLock);
    onMain([this, kind, key, buddy = _call.buddy, account = _call.account] {
        const Zorq::AgentContact* peer = account ? account->contactList()->findContact(buddy) : nullptr;
        const QString name = peer && !peer->nickname().isEmpty() ? peer->nickname() : buddy;
        Platform::NotificationCenter::defaultCenter().post(
            QString::fromLatin1(kVOIPCallNoticeNotification), this,
            {{QStringLiteral("contactId"), buddy},
             {QStringLiteral("kind"), QString::fromLatin1(kind)},
             {QStringLiteral("text"), Platform::StringWithFormat(loc(key), name)}});
    });
}

void VOIPCallSession::addBusyRecord(const QString& contactId, AccountConnection* account)
{
    if (!account)
        return;
    onMain([contactId, account] {
        auto message = std::make_unique<Zorq::AgentChatMessage>();
        message->setTime(CoreClock::current().now());
        message->setIsCallRecord(true);
        message->setCallOutgoing(false);
        message->setCallMissed(true);
        message->setText(Platform::LocalizedString(QStringLiteral("_voip_busy")));
        if (const Zorq::AgentContact* contact = account->contactList()->findContact(contactId))
            message->setContact(contact);
        account->addUserChatMessageToHistory(contactId, std::move(message));
    });
}

void VOIPCallSession::sendJsonToVOIP(const QByteArray& json)
{
    const std::lock_guard lock(_lock);
    controller().onJsonReceived(json);
}

void VOIPCallSession::flushJson()
{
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
        {
            const std::lock_guard video(_videoLock);
            _videoCall = nullptr;
        }
        _controller.reset();
    }
    onMain([this] { tearDownVideo(); });
}

void VOIPCallSession::destroySession()
{
    WriteToLog(QStringLiteral("VoIP: Destroying session..."));
    releaseLibraryObjects();
    AccountConnection* account = nullptr;
    {
        const std::lock_guard fields(_fieldsLock);
        _call.invitation.reset();
        _call.crossedOwn.reset();
        _call.jsonBuffer.clear();
        account = _call.account;
    }
    VOIPCallStatHelper::shared().clearCrashedFailStatsForAccountConnection(account);
    onMain([this] {
        _waitTimer.reset();
        _voipSessionTimer.reset();
        _connectedTimer.reset();
        _silenceTimer.reset();
        _peerSeenOnline = false;
        _answerTimerRunning = false;
        if (_attentionRequested.exchange(0) && _settings.cancelAttention)
            _settings.cancelAttention();
    });
    changeState(CallState::Idle);
}

// ---- main-thread timers ----

void VOIPCallSession::scheduleAnswerTimer()
{
    _answerTimerRunning = true;
    _waitTimer = CoreClock::current().schedule(kAnswerTimeoutSeconds, false, [this] { destroySessionByTimer(); });
    if (!_connectedTimer) {
        refreshConnected();
        _connectedTimer = CoreClock::current().schedule(1, true, [this] { refreshConnected(); });
    }
}

void VOIPCallSession::invalidateAnswerTimer()
{
    _waitTimer.reset();
    _silenceTimer.reset();
    _answerTimerRunning = false;
}

void VOIPCallSession::refreshConnected()
{
    AccountConnection* account = currentAccountConnection();
    _accountConnected = account && account->isConnected();
    // The server says the peer went offline: its end of the call is gone with
    // it. A peer that only ever looked offline (invisible) may still call.
    const Zorq::AgentContact* peer = account ? account->contactList()->findContact(buddyUID()) : nullptr;
    if (peer && peer->isOnline())
        _peerSeenOnline = true;
    if (!_peerSeenOnline || !knownOffline(account, buddyUID()))
        return;
    endCall({CallState::RequestingSession, CallState::Inviting}, Ending::Offline, Notice::Offline,
            "the contact went offline");
    endCall({CallState::Ringing, CallState::Connecting, CallState::MediaFlowing, CallState::MediaLost},
            Ending::CutOff, Notice::None, "the peer went offline");
}

void VOIPCallSession::restartSilenceTimer()
{
    _silenceTimer = CoreClock::current().schedule(kPeerSilenceSeconds, false, [this] {
        _silenceTimer.reset();
        endCall({CallState::MediaLost}, Ending::CutOff, Notice::None, "media and signalling silent");
    });
}

void VOIPCallSession::endCall(std::initializer_list<CallState> states, Ending ending, Notice notice, const char* why)
{
    onQueue([this, states = std::vector<CallState>(states), ending, notice, why]() mutable {
        const CallState was = state();
        if (std::find(states.begin(), states.end(), was) == states.end())
            return;
        WriteToLog(QStringLiteral("VoIP: ending the call: %1").arg(QLatin1String(why)));
        // Gone while the library still counted the media flowing: it stopped at the last packet.
        if (ending == Ending::CutOff)
            markMediaEnd();
        changeState(CallState::EndedLocally);
        bool hasCall = false;
        {
            const std::lock_guard lock(_lock);
            hasCall = _controller && _controller->call();
        }
        sendAnswer(0);
        if (hasCall)
            sendStats(false, false);
        // What rang here and was never answered is a missed call (whose record
        // is its notice); an answered call that never had media failed.
        if (was == CallState::Ringing) {
            ending = Ending::NotAnswered;
            notice = Notice::None;
        } else if (was == CallState::Connecting) {
            ending = Ending::Failed;
            notice = Notice::Failed;
        }
        addCallEvent(ending);
        postNotice(notice);
        destroySession();
    });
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
    _voipSessionTimer.reset();
    WriteToLog(QStringLiteral("VoIP: no call session from the server, calling without STUN and relays"));
    Qeb::UdpMedia fallback;
    QByteArray guid(16, '\0');
    talk_base::CreateRandomBytes(guid.data(), size_t(guid.size()));
    fallback.session_guid = stream(guid);
    fallback.session_guid_2 = stream(guid);
    fallback.session_id = secureRandom32();
    receivedVoipSession(fallback);
}

void VOIPCallSession::destroySessionByTimer()
{
    _waitTimer.reset();
    _answerTimerRunning = false;
    // Also a call that only rang: the caller hears the decline, the callee
    // keeps a missed call, and the session is free for the next one.
    endCall({CallState::RequestingSession, CallState::Inviting, CallState::Ringing}, Ending::NotAnswered,
            Notice::NoAnswer, "no answer");
    endCall({CallState::Connecting}, Ending::Failed, Notice::Failed, "no media after the answer");
    endCall({CallState::MediaLost}, Ending::CutOff, Notice::None, "media lost too long");
}

// ---- entry points ----

void VOIPCallSession::startCall(const QString& contactId, AccountConnection* account, bool showLocalVideo)
{
    const bool offline = knownOffline(account, contactId);
    const QString own = account ? account->userAccount() : QString();
    onQueue([=, this] {
        if (!isCallFree(state()))
            return;
        beginCall(contactId, account, true);
        {
            const std::lock_guard fields(_fieldsLock);
            _call.showLocalVideo = showLocalVideo;
            _call.ownId = own;
        }
        if (offline) {
            // Nobody could answer: the caller is told at once instead of after the answer timer.
            WriteToLog(QStringLiteral("VoIP: %1 is offline, the call ends at once").arg(contactId));
            changeState(CallState::RequestingSession);
            changeState(CallState::EndedLocally);
            addCallEvent(Ending::Offline);
            postNotice(Notice::Offline);
            destroySession();
            return;
        }
        onMain([account] { account->allocateVoipSession(); });
        WriteToLog(QStringLiteral("VoIP: Starting call"));
        createVOIP();
        changeState(CallState::RequestingSession);
        onMain([this] {
            scheduleAnswerTimer();
            _voipSessionTimer =
                CoreClock::current().schedule(kSessionFallbackSeconds, false, [this] { startCallByTimer(); });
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
        onMain([this] { _voipSessionTimer.reset(); });
        Qeb::UdpMedia invitation = answer;
        QString buddy;
        bool initiator = false;
        bool showLocalVideo = false;
        AccountConnection* account = nullptr;
        {
            const std::lock_guard fields(_fieldsLock);
            _call.jsonBuffer.clear();
            invitation.peer = stream(_call.buddy.toUtf8());
            invitation.session_id = secureRandom32();
            invitation.call_type = _call.showLocalVideo ? 2 : 1;
            _call.invitation = invitation;
            buddy = _call.buddy;
            initiator = _call.initiator;
            showLocalVideo = _call.showLocalVideo;
            account = _call.account;
        }
        auto sent = std::make_shared<Qeb::UdpMedia>(invitation);
        onMain([account, sent] { account->sendUdpMedia(sent.get()); });
        {
            const std::lock_guard lock(_lock);
            controller().startCall(buddy, initiator, invitation);
            videoCallStarted(showLocalVideo);
        }
        changeState(CallState::Inviting);
    });
}

void VOIPCallSession::udpMediaReceived(const Qeb::UdpMedia& invitation, AccountConnection* account)
{
    onQueue([this, invitation, account] {
        const QString caller = QString::fromUtf8(bytes(invitation.peer));
        if (resolveGlare(invitation, account))
            return;
        if (state() != CallState::Idle) {
            WriteToLog(QStringLiteral("VoIP: busy, invitation from %1 recorded").arg(EscapedForLog(caller)));
            addBusyRecord(caller, account);
            return;
        }
        beginCall(caller, account, false);
        {
            const std::lock_guard fields(_fieldsLock);
            _call.invitation = invitation;
        }
        createVOIP();
        {
            const std::lock_guard lock(_lock);
            controller().setLoudSpeaker(true);
        }
        changeState(CallState::Ringing);
        onMain([this] {
            scheduleAnswerTimer();
            if (_settings.requestAttention) {
                _attentionRequested = 1;
                _settings.requestAttention();
            }
        });
    });
}

bool VOIPCallSession::resolveGlare(const Qeb::UdpMedia& invitation, AccountConnection* account)
{
    const QString caller = QString::fromUtf8(bytes(invitation.peer));
    const CallState s = state();
    QString own;
    bool showLocalVideo = false;
    bool reached = false;
    {
        const std::lock_guard fields(_fieldsLock);
        if (!_call.initiator || _call.account != account || _call.buddy != caller)
            return false;
        // The peer answered ours already: its invitation crossed that answer and goes unanswered.
        if (s == CallState::Connecting) {
            WriteToLog(QStringLiteral("VoIP: %1 called while we called it; it answered ours, which stands")
                           .arg(EscapedForLog(caller)));
            return true;
        }
        if (s != CallState::RequestingSession && s != CallState::Inviting)
            return false;
        own = _call.ownId;
        showLocalVideo = _call.showLocalVideo;
        // Its signalling for our call: it runs ours.
        reached = !_call.jsonBuffer.isEmpty();
    }
    if (reached) {
        WriteToLog(QStringLiteral("VoIP: %1 called while we called it; it runs our call, which stands")
                       .arg(EscapedForLog(caller)));
        return true;
    }
    // Nothing shows ours reached the peer (it may have been lost, or be on
    // its way): we answer the peer's. Before ours went out (state 1) the
    // peer's is the only one. Else should the peer answer ours as well, the
    // lower identity's call stands on both sides: the lower keeps its own.
    const bool keepOurs = s == CallState::Inviting && own.toLower() < caller.toLower();
    WriteToLog(QStringLiteral("VoIP: %1 called while we called it; answering its call%2")
                   .arg(EscapedForLog(caller), keepOurs ? QStringLiteral(", ours stands should it answer ours")
                                                        : QString()));
    bool hasCall = false;
    {
        const std::lock_guard lock(_lock);
        hasCall = _controller && _controller->call();
    }
    // Our own call goes without a word: a peer that answers it is told by the rule above.
    if (hasCall)
        releaseLibraryObjects();
    // The peer's call came now: it has the answer timer's time from here, as a call that rings.
    onMain([this] {
        _voipSessionTimer.reset();
        scheduleAnswerTimer();
    });
    {
        const std::lock_guard fields(_fieldsLock);
        if (keepOurs)
            _call.crossedOwn = _call.invitation;
        _call.initiator = false;
        _call.invitation = invitation;
        _call.jsonBuffer.clear();
    }
    createVOIP();
    sendAnswer(1);
    {
        const std::lock_guard lock(_lock);
        controller().startCall(caller, false, invitation);
        videoCallStarted(showLocalVideo);
    }
    changeState(CallState::Connecting);
    return true;
}

void VOIPCallSession::restoreCrossedOwn()
{
    Qeb::UdpMedia invitation;
    QString buddy;
    bool showLocalVideo = false;
    {
        const std::lock_guard fields(_fieldsLock);
        if (!_call.crossedOwn)
            return;
        invitation = *_call.crossedOwn;
        buddy = _call.buddy;
        showLocalVideo = _call.showLocalVideo;
    }
    // Before media only: with media flowing the peer runs the call we answered.
    if (state() != CallState::Connecting)
        return;
    WriteToLog(QStringLiteral("VoIP: %1 answered our call as we answered its; ours stands")
                   .arg(EscapedForLog(buddy)));
    // The peer drops the call we answered by the same rule: it goes without a word.
    releaseLibraryObjects();
    {
        const std::lock_guard fields(_fieldsLock);
        _call.invitation = invitation;
        _call.crossedOwn.reset();
        _call.initiator = true;
        _call.jsonBuffer.clear();
    }
    createVOIP();
    {
        const std::lock_guard lock(_lock);
        controller().startCall(buddy, true, invitation);
        videoCallStarted(showLocalVideo);
    }
    // Announced again: a new call object, with its own video, runs from here.
    changeState(CallState::Connecting);
}

void VOIPCallSession::acceptCallWithLocalVideo(bool showLocalVideo, std::function<void()> onSuccess,
                                               std::function<void()> onFailure)
{
    onQueue([=, this] {
        Qeb::UdpMedia invitation;
        QString buddy;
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
            _call.initiator = false;
            invitation = *_call.invitation;
            buddy = _call.buddy;
        }
        sendAnswer(1);
        if (onSuccess)
            onSuccess();
        {
            const std::lock_guard lock(_lock);
            controller().startCall(buddy, false, invitation);
            videoCallStarted(showLocalVideo);
        }
        changeState(CallState::Connecting);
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
            onMain([this] {
                if (_silenceTimer)
                    restartSilenceTimer();
            });
    });
}

void VOIPCallSession::callDeclined(const TolvaneByteStream& sessionGuid, const QString& peer)
{
    onQueue([this, guid = TolvaneByteStream(sessionGuid), peer] {
        if (!matches(guid, peer)) {
            WriteToLog(QStringLiteral("VoIP, Session ids not equal"));
            return;
        }
        const CallState was = state();
        if (was > CallState::Inviting)
            sendStats(true, false);
        // Declined while it rang there; given up while it rang here: missed.
        const Ending ending = was == CallState::Inviting ? Ending::Declined
                              : was == CallState::Ringing ? Ending::NotAnswered
                                                          : endingAt(was);
        addCallEvent(ending);
        // Answered here and given up there before any media: the user waited for nothing.
        if (ending == Ending::Failed)
            postNotice(Notice::Failed);
        changeState(CallState::EndedByPeer);
        destroySession();
    });
}

void VOIPCallSession::stopCall()
{
    onQueue([this] { hangUp({}); });
}

// On the queue. `handedOver` runs once all the peer and the chat are to get
// is on its way to the main thread, before the library objects go.
void VOIPCallSession::hangUp(const std::function<void()>& handedOver)
{
    const CallState was = state();
    if (was == CallState::Idle || was == CallState::EndedLocally) {
        if (handedOver)
            handedOver();
        return;
    }
    changeState(CallState::EndedLocally);
    sendAnswer(0);
    bool hasCall = false;
    {
        const std::lock_guard lock(_lock);
        hasCall = _controller && _controller->call();
    }
    if (hasCall && was > CallState::Inviting)
        sendStats(was == CallState::MediaFlowing, _answerTimerRunning.load());
    // The user gave up on a call still connecting: no failure of the connection.
    addCallEvent(was == CallState::Connecting ? Ending::Cancelled : endingAt(was));
    if (handedOver)
        handedOver();
    destroySession();
}

bool VOIPCallSession::endCallForQuit(int budgetMs)
{
    // A call being set up no longer waits for the library's preparation.
    voip::StopPreparingEngines();
    if (state() == CallState::Idle || isStoppedState())
        return true;
    WriteToLog(QStringLiteral("VoIP: ending the call before the application stops"));
    auto handedOver = std::make_shared<std::promise<void>>();
    std::future<void> done = handedOver->get_future();
    // Whoever claims the hang-up first sends it: the queue, or this thread
    // when the queue is still busy with the call's setup after the budget.
    auto claimed = std::make_shared<std::atomic<bool>>(false);
    const bool queued = _queue->async([this, handedOver, claimed] {
        if (!claimed->exchange(true)) {
            hangUp([&handedOver] { handedOver->set_value(); });
            return;
        }
        // Sent from the main thread already: only the library objects go.
        if (state() != CallState::Idle) {
            changeState(CallState::EndedLocally);
            destroySession();
        }
    });
    if (!queued)
        return false;
    bool inTime = done.wait_for(std::chrono::milliseconds(budgetMs)) == std::future_status::ready;
    if (!inTime && claimed->exchange(true)) {
        // The queue is in the hang-up itself, which hands over without waiting on anything.
        inTime = done.wait_for(std::chrono::milliseconds(budgetMs)) == std::future_status::ready;
    } else if (!inTime) {
        // The peer must not ring on: the answer and the record need no library object.
        WriteToLog(QStringLiteral("VoIP: the call did not end within %1 ms; its hang-up goes from here").arg(budgetMs));
        sendAnswer(0);
        addCallEvent(endingAt(state()));
    }
    // The answer, the call record and the statistics the hang-up handed to the
    // main thread run now, while the connections still stand.
    QCoreApplication::sendPostedEvents(QCoreApplication::instance(), QEvent::MetaCall);
    return inTime;
}

// ---- library callbacks ----

void VOIPCallSession::trafficStarted()
{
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
            invalidateAnswerTimer();
        });
        return;
    }
}

void VOIPCallSession::trafficStopped()
{
    onQueue([this] {
        if (state() != CallState::MediaFlowing)
            return;
        markMediaEnd();
        changeState(CallState::MediaLost);
        onMain([this] {
            scheduleAnswerTimer();
            restartSilenceTimer();
        });
    });
}

void VOIPCallSession::remoteVideoStarted()
{
    withVideo([this](CallVideoController* video) {
        if (video)
            video->showRemoteVideo();
        postVideoStateChanged(true);
    });
}

void VOIPCallSession::remoteVideoStopped()
{
    withVideo([this](CallVideoController* video) {
        if (video)
            video->hideRemoteVideo();
        postVideoStateChanged(false);
    });
}

bool VOIPCallSession::sendJsonToVesk(const QString& json)
{
    WriteToLog(QStringLiteral("VoIP: JSON generated: %1").arg(ShortenedForLog(json)));
    // The worker never waits for the main thread: it answers from the last look at the account.
    if (!_accountConnected.load())
        return false;
    return postAnswer(1, json.toUtf8());
}

// ---- readers ----

bool VOIPCallSession::isActive() const
{
    const std::lock_guard lock(_lock);
    return _controller && _controller->call();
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
    return _call.account;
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

// From any thread: the window runs it off the GUI thread.
int VOIPCallSession::turnLocalVideo()
{
    const std::lock_guard video(_videoLock);
    if (!_videoCall)
        return -1;
    if (_video && _videoConfigured == _videoGeneration)
        return _video->turnLocalVideoWithCall(_videoCall, kPeerName);
    // No video on screen (no call window or none configured): only what is sent changes.
    return _videoCall->EnableOutgoingVideo(kPeerName, !_videoCall->IsOutgoingVideoEnabled(kPeerName));
}

bool VOIPCallSession::isOutgoingVideoEnabled() const
{
    const std::lock_guard video(_videoLock);
    if (_video)
        return _video->isOutgoingVideoEnabledForCall(_videoCall, kPeerName);
    return _videoCall && _videoCall->IsOutgoingVideoEnabled(kPeerName);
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

// ---- video ----

// On the queue under _lock, right after the call object was made.
void VOIPCallSession::videoCallStarted(bool showLocalVideo)
{
    voip::VoIP_Call* call = _controller ? _controller->call() : nullptr;
    if (!call)
        return;
    uint64_t generation = 0;
    {
        const std::lock_guard video(_videoLock);
        _videoCall = call;
        _videoShowLocal = showLocalVideo;
        generation = ++_videoGeneration;
    }
    onMain([this, generation] { configureVideo(generation); });
}

void VOIPCallSession::configureVideo(uint64_t generation)
{
    const std::lock_guard video(_videoLock);
    if (generation == _videoGeneration)
        configureVideoLocked();
}

void VOIPCallSession::configureVideoLocked()
{
    if (!_videoCall || _videoConfigured == _videoGeneration)
        return;
    if (!_video)
        _video = CallVideoController::make();
    // Without the call window's video area it waits for setVideoView.
    if (!_video || !_video->view())
        return;
    _videoConfigured = _videoGeneration;
    if (const int result = _video->configureWithCall(_videoCall, kPeerName, _videoShowLocal))
        WriteToLog(QStringLiteral("VoIP: video configuration failed, result code %1").arg(result));
}

void VOIPCallSession::tearDownVideo()
{
    std::unique_ptr<CallVideoController> ended;
    {
        const std::lock_guard video(_videoLock);
        // A newer call has taken the controller over already.
        if (_videoCall)
            return;
        ended = std::move(_video);
        if (ended) {
            _video = CallVideoController::make();
            if (_video)
                _video->setView(ended->view(), ended->controlsView());
        }
    }
    // Its renders are released outside the lock, after the call object is gone.
    ended.reset();
}

void VOIPCallSession::withVideo(const std::function<void(CallVideoController*)>& work)
{
    if (QThread::currentThread() != _mainContext->thread()) {
        onMain([this, work] { withVideo(work); });
        return;
    }
    const std::lock_guard video(_videoLock);
    work(_video.get());
}

void VOIPCallSession::turnRemoteVideo()
{
    withVideo([](CallVideoController* video) {
        if (video)
            video->turnRemoteVideo();
    });
}

void VOIPCallSession::startVideo()
{
    withVideo([](CallVideoController* video) {
        if (video)
            video->startRender();
    });
}

void VOIPCallSession::stopVideo()
{
    withVideo([](CallVideoController* video) {
        if (video)
            video->stopRender();
    });
}

void VOIPCallSession::sizeTo(QSize size)
{
    withVideo([size](CallVideoController* video) {
        if (video)
            video->sizeTo(size);
    });
}

void VOIPCallSession::setVideoView(QWidget* videoView, QWidget* controlsView)
{
    withVideo([this, videoView, controlsView](CallVideoController*) {
        if (!_video)
            _video = CallVideoController::make();
        if (!_video)
            return;
        _video->setView(videoView, controlsView);
        // A call configured before its window loaded gets its video now.
        configureVideoLocked();
    });
}

QWidget* VOIPCallSession::renderView() const
{
    const std::lock_guard video(_videoLock);
    return _video ? _video->renderView() : nullptr;
}

// ---- tests ----

void VOIPCallSession::settle(int rounds)
{
    for (int i = 0; i < rounds; ++i) {
        std::promise<void> drained;
        std::future<void> done = drained.get_future();
        if (!_queue->async([&drained] { drained.set_value(); }))
            return;
        done.wait();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}
