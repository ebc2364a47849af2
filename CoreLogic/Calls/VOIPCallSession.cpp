#include "VOIPCallSession.h"

#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/CoreClock.h"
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
#include <future>
#include <memory>
#include <utility>

namespace {

// Never leaves the process: the library knows the one peer of a call by it.
constexpr char kPeerName[] = "peer@voip.zorq.local";

QByteArray bytes(const TolvaneByteStream& stream)
{
    return QByteArray(reinterpret_cast<const char*>(stream.data()), qsizetype(stream.length()));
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
      _reports(stats, this, [this](std::function<void()> task) { onMain(std::move(task)); }),
      _library(std::make_unique<CallLibrary>(kPeerName, *this, _settings.voipFactory, *_video)),
      _queue(std::make_unique<Platform::SerialQueue>(QStringLiteral("zorq.voip.queue")))
{
}

VOIPCallSession::~VOIPCallSession()
{
    _queue->shutdown(Platform::SerialQueue::PendingTasks::Discard);
    _library.reset();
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

CallObjectFacts VOIPCallSession::callObjectFacts(bool running)
{
    CallObjectFacts facts;
    facts.state = state();
    facts.running = running;
    _library->describe(facts);
    return facts;
}

void VOIPCallSession::takeCallObjectStep(CallObjectAction action, bool running)
{
    switch (action) {
    case CallObjectAction::Nothing:
        return;
    case CallObjectAction::StartHeld:
        startCallObject(true);
        return;
    case CallObjectAction::ReleaseHeld:
        // What the peer sent once it answered waited for the call object.
        if (_library->releaseHeld()) {
            flushJson();
            return;
        }
        [[fallthrough]];
    case CallObjectAction::Start:
        startCallObject();
        return;
    case CallObjectAction::WaitForEngine:
        break;
    }
    {
        const std::lock_guard fields(_fieldsLock);
        (running ? _call.startPending : _call.holdPending) = true;
    }
    requestEngine();
}

void VOIPCallSession::requestEngine()
{
    uint64_t call = 0;
    {
        const std::lock_guard fields(_fieldsLock);
        call = _callNumber;
    }
    _library->requestEngine(
        call, [this, call](voip::VoIP* voip) { return _queue->async([this, voip, call] { engineCame(voip, call); }); });
}

void VOIPCallSession::engineCame(voip::VoIP* voip, uint64_t call)
{
    bool loudSpeaker = false, startPending = false, holdPending = false;
    {
        const std::lock_guard fields(_fieldsLock);
        if (call != _callNumber) {
            _library->letGo(voip);
            return;
        }
        loudSpeaker = _call.loudSpeaker;
        startPending = std::exchange(_call.startPending, false);
        holdPending = std::exchange(_call.holdPending, false);
    }
    const bool made = _library->adopt(voip, loudSpeaker);
    if (!made)
        _reports.noEngine(told());
    if (!startPending && !holdPending)
        return;
    // An answer while it rang, or a call placed here, wants it running.
    CallObjectFacts facts;
    facts.state = state();
    facts.running = startPending;
    facts.engine = made ? CallEngine::Made : CallEngine::Failed;
    takeCallObjectStep(callObjectStepOf(facts).action, facts.running);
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
    _library->startCallObject(buddy, initiator, invitation, held);
    // What the peer sent once it answered waited for the call object.
    if (!held && takesPeerTexts(state()))
        flushJson();
}

bool VOIPCallSession::beginCall(Call call, CallState state)
{
    handOver(HandOver::Taking);
    const bool showLocalVideo = call.showLocalVideo;
    CallState oldState = CallState::Idle;
    {
        const std::lock_guard fields(_fieldsLock);
        if (!unendedAccount(call.account))
            return false;
        ++_callNumber;
        _call = std::move(call);
        oldState = _state.exchange(state);
    }
    _video->callComing(showLocalVideo);
    announceStateChange(oldState, state);
    handOver(HandOver::Taken);
    return true;
}

CallTold VOIPCallSession::told() const
{
    const std::lock_guard fields(_fieldsLock);
    CallTold call;
    call.buddy = _call.buddy;
    call.account = _call.account;
    call.initiator = _call.initiator;
    call.invitation = _call.invitation;
    call.crossedOwn = _call.crossedOwn;
    call.start = _call.start;
    if (_call.start)
        call.duration = _call.end.value_or(CoreClock::current().now()).timeIntervalSince(*_call.start);
    return call;
}

void VOIPCallSession::flushJson()
{
    // Kept until the call object is there to take them.
    if (!_library->callObjectStarted())
        return;
    QList<QByteArray> texts;
    {
        const std::lock_guard fields(_fieldsLock);
        texts.swap(_call.jsonBuffer);
    }
    for (const QByteArray& json : texts)
        _library->passPeerText(json);
}

void VOIPCallSession::releaseLibraryObjects()
{
    _library->release();
    _video->callGone();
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
        _stats.clearCrashedFailStatsForAccountConnection(liveAccount(account));
        _watch.callOver();
        if (_attentionRequested.exchange(0) && _settings.cancelAttention)
            _settings.cancelAttention();
    });
    changeState(CallState::Idle);
}

// ---- how a call ends ----

void VOIPCallSession::endCall(CallEnder by, const char* why, const std::function<void()>& handedOver)
{
    const CallEnd end = callEndOf({state(), by, _library->isActive(), _watch.answerTimerRunning()});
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
    _reports.tell(told(), end);
    if (handedOver)
        handedOver();
    destroySession();
}

void VOIPCallSession::markMediaEnd()
{
    {
        const std::lock_guard fields(_fieldsLock);
        if (!_call.start || _call.end)
            return;
    }
    const std::optional<double> age = _library->incomingMediaAge();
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
    fallback.session_guid = wireBytesOf(guid);
    fallback.session_guid_2 = wireBytesOf(guid);
    fallback.session_id = secureRandom32();
    receivedVoipSession(fallback);
}

// ---- how a call starts ----

void VOIPCallSession::announceThenStart(const Qeb::UdpMedia& invitation, bool initiator, Announce announce,
                                        CallState state, const std::function<void()>& announced)
{
    // The call object held while this call rang goes on once the answer is
    // out; one of another invitation goes first.
    CallObjectFacts facts = callObjectFacts(true);
    facts.answersRinging = announce == Announce::Acceptance && !initiator;
    const CallObjectStep step = callObjectStepOf(facts);
    if (step.dropFirst)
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
            if (AccountConnection* a = liveAccount(account))
                a->sendUdpMedia(sent.get());
        });
    } else if (announce == Announce::Acceptance) {
        _reports.answer(told(), 1, {});
    }
    if (announced)
        announced();
    // The state follows the wire; the call object starts once the voip
    // object is there, which holds up only the media. The held one speaks
    // once the answer is on its way: none of its texts overtakes it.
    changeState(state);
    takeCallObjectStep(step.action, true);
}

bool VOIPCallSession::resolveCrossing(const Qeb::UdpMedia& invitation, AccountConnection* account)
{
    const QString caller = QString::fromUtf8(bytes(invitation.peer));
    CrossingFacts facts;
    facts.state = state();
    facts.senderId = caller;
    {
        const std::lock_guard fields(_fieldsLock);
        facts.ourCallToSender =
            _call.initiator && account && liveAccount(_call.account) == account && _call.buddy == caller;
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
    const Account ref = _accounts.handOver(account);
    onQueue([=, this] {
        if (!isCallFree(state()))
            return;
        Call call;
        call.buddy = contactId;
        call.account = ref;
        call.ownId = own;
        call.initiator = true;
        call.showLocalVideo = showLocalVideo;
        // The engine is made once the invitation is out (announceThenStart).
        if (!beginCall(std::move(call), CallState::RequestingSession))
            return;
        if (offline) {
            // Nobody could answer: the caller is told at once instead of after the answer timer.
            endCall(CallEnder::PeerOffline, "the contact is offline");
            return;
        }
        WriteToLog(QStringLiteral("VoIP: Starting call"));
        onMain([this, ref] {
            // Not for an account that ended meanwhile: the ending ended the call too.
            if (AccountConnection* a = unendedAccount(ref))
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
            invitation.peer = wireBytesOf(_call.buddy.toUtf8());
            invitation.session_id = secureRandom32();
            invitation.call_type = _call.showLocalVideo ? 2 : 1;
        }
        announceThenStart(invitation, true, Announce::Invitation, CallState::Inviting);
    });
}

void VOIPCallSession::udpMediaReceived(const Qeb::UdpMedia& invitation, AccountConnection* account)
{
    const Account ref = _accounts.handOver(account);
    onQueue([this, invitation, ref] {
        // Not for an account that went or ended before the invitation was taken.
        if (!unendedAccount(ref) || resolveCrossing(invitation, liveAccount(ref)))
            return;
        if (state() == CallState::Idle) {
            ring(invitation, ref);
            return;
        }
        const QString caller = QString::fromUtf8(bytes(invitation.peer));
        WriteToLog(QStringLiteral("VoIP: busy, invitation from %1 recorded").arg(EscapedForLog(caller)));
        onMain([caller, ref] {
            if (AccountConnection* a = liveAccount(ref))
                addBusyRecord(*a, caller);
        });
    });
}

void VOIPCallSession::ring(const Qeb::UdpMedia& invitation, const Account& account)
{
    Call call;
    call.buddy = QString::fromUtf8(bytes(invitation.peer));
    call.account = account;
    call.invitation = invitation;
    call.loudSpeaker = true;
    // It rings before the engine is made, which may take many seconds: an
    // answer starts the call object once it is there.
    if (!beginCall(std::move(call), CallState::Ringing))
        return;
    onMain([this] {
        _watch.callCame();
        if (_settings.requestAttention) {
            _attentionRequested = 1;
            _settings.requestAttention();
        }
    });
    _library->setLoudSpeaker(true);
    // While it rings the call object gathers, silent to the peer, so that
    // media follows the answer by little more than the checks.
    takeCallObjectStep(callObjectStepOf(callObjectFacts(false)).action, false);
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
        if (takesPeerTexts(s))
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
    // Ended before the look below, which takes the lock a call begins under
    // (beginCall): a call that began is found, and none begins on the account from here on.
    _accounts.end(account);
    bool itsCall = false;
    {
        const std::lock_guard fields(_fieldsLock);
        itsCall = liveAccount(_call.account) == account && !isCallFree(state());
    }
    if (itsCall) {
        WriteToLog(QStringLiteral("VoIP: ending the call of %1, which the user removes, signs off or renames")
                       .arg(account->accountConnectionId()));
        endAtOnce("its account goes", kBudgetMs);
    }
    if (accountGoes)
        _accounts.forget(account);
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
        _reports.tell(
            told(), callEndOf({state(), CallEnder::User, _library->callObjectStarted(), _watch.answerTimerRunning()}));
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
        const MediaStart media = mediaStartOf(s);
        if (!media.starts)
            return;
        if (!_state.compare_exchange_strong(s, CallState::MediaFlowing))
            continue;
        {
            const std::lock_guard fields(_fieldsLock);
            if (!media.keepsStart)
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
    return _reports.answer(told(), 1, json.toUtf8());
}

// ---- readers ----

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
    return liveAccount(_call.account);
}

double VOIPCallSession::callDuration() const
{
    return told().duration;
}

QDateTime VOIPCallSession::callStart() const
{
    const std::lock_guard fields(_fieldsLock);
    return _call.start ? _call.start->toDateTime() : QDateTime();
}

// ---- tests ----

void VOIPCallSession::settle(int rounds)
{
    for (int i = 0; i < rounds; ++i) {
        std::promise<void> drained;
        std::future<void> done = drained.get_future();
        if (!_library->drain() || !_queue->async([&drained] { drained.set_value(); }))
            return;
        done.wait();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}
