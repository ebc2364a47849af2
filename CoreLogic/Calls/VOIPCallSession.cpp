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
#include "Platform/SerialQueue.h"

#include "voip/base/Random.h"
#include "voip/core/VoIP.h"
#include "voip/signalling/VoIPCall.h"

#include <QCoreApplication>
#include <QObject>
#include <QThread>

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

bool VOIPCallSession::matches(const TolvaneByteStream& guid, const QString& peer) const
{
    const std::lock_guard fields(_fieldsLock);
    if (!_call.invitation || bytes(_call.invitation->session_guid) != bytes(guid))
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
    auto ack = std::make_shared<Qeb::UdpMediaAck>();
    ack->peer = _call.invitation->peer;
    ack->session_guid = _call.invitation->session_guid;
    ack->session_id = _call.invitation->session_id;
    ack->status = status;
    ack->json = stream(json);
    onMain([account = _call.account, ack] { account->sendUdpMediaAck(ack.get()); });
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

void VOIPCallSession::addCallEvent()
{
    const double duration = callDuration();
    const std::lock_guard fields(_fieldsLock);
    if (!_call.account)
        return;
    const Platform::Date time = _call.start.value_or(CoreClock::current().now());
    onMain([=, buddy = _call.buddy, initiator = _call.initiator, account = _call.account] {
        auto message = std::make_unique<Zorq::AgentChatMessage>();
        message->setTime(time);
        message->setIsCallRecord(true);
        message->setCallOutgoing(initiator);
        message->setCallMissed(false);
        message->setText(durationText(duration));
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

void VOIPCallSession::destroySession()
{
    WriteToLog(QStringLiteral("VoIP: Destroying session..."));
    {
        const std::lock_guard lock(_lock);
        {
            const std::lock_guard video(_videoLock);
            _videoCall = nullptr;
        }
        _controller.reset();
    }
    onMain([this] { tearDownVideo(); });
    AccountConnection* account = nullptr;
    {
        const std::lock_guard fields(_fieldsLock);
        _call.invitation.reset();
        _call.jsonBuffer.clear();
        account = _call.account;
    }
    VOIPCallStatHelper::shared().clearCrashedFailStatsForAccountConnection(account);
    onMain([this] {
        _waitTimer.reset();
        _voipSessionTimer.reset();
        _connectedTimer.reset();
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
    _answerTimerRunning = false;
}

void VOIPCallSession::refreshConnected()
{
    AccountConnection* account = currentAccountConnection();
    _accountConnected = account && account->isConnected();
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
    onQueue([this] {
        if (state() == CallState::Idle)
            return;
        WriteToLog(QStringLiteral("VoIP: no answer, ending the call"));
        changeState(CallState::EndedLocally);
        bool hasCall = false;
        {
            const std::lock_guard lock(_lock);
            hasCall = _controller && _controller->call();
        }
        // Also a call that only rang: the caller hears the decline and the
        // session is free for the next one.
        sendAnswer(0);
        if (hasCall)
            sendStats(false, false);
        destroySession();
    });
}

// ---- entry points ----

void VOIPCallSession::startCall(const QString& contactId, AccountConnection* account, bool showLocalVideo)
{
    onQueue([=, this] {
        if (!isCallFree(state()))
            return;
        beginCall(contactId, account, true);
        {
            const std::lock_guard fields(_fieldsLock);
            _call.showLocalVideo = showLocalVideo;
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

void VOIPCallSession::acceptCallWithLocalVideo(bool showLocalVideo, std::function<void()> onSuccess,
                                               std::function<void()> onFailure)
{
    onQueue([=, this] {
        Qeb::UdpMedia invitation;
        QString buddy;
        {
            const std::lock_guard fields(_fieldsLock);
            if (!_call.invitation) {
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
    });
}

void VOIPCallSession::callDeclined(const TolvaneByteStream& sessionGuid, const QString& peer)
{
    onQueue([this, guid = TolvaneByteStream(sessionGuid), peer] {
        if (!matches(guid, peer)) {
            WriteToLog(QStringLiteral("VoIP, Session ids not equal"));
            return;
        }
        if (state() > CallState::Inviting)
            sendStats(true, false);
        addCallEvent();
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
    addCallEvent();
    if (handedOver)
        handedOver();
    destroySession();
}

bool VOIPCallSession::endCallForQuit(int budgetMs)
{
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
        addCallEvent();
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
        if (s != CallState::MediaLost) {
            const std::lock_guard fields(_fieldsLock);
            _call.start = CoreClock::current().now();
            _call.end.reset();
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
        {
            const std::lock_guard fields(_fieldsLock);
            _call.end = CoreClock::current().now();
        }
        changeState(CallState::MediaLost);
        onMain([this] { scheduleAnswerTimer(); });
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
