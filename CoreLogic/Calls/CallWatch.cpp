#include "CoreLogic/Calls/CallWatch.h"

#include "CoreLogic/AccountConnection.h"
#include "CoreLogic/CallServices.h"
#include "CoreLogic/CoreClock.h"
#include "CoreLogic/DataModel/AgentContact.h"
#include "CoreLogic/DataModel/AgentContactList.h"

CallWatch::CallWatch(const VOIPSession& call, std::function<void(CallEnder, const char*)> end,
                     std::function<void()> noSession)
    : _call(call), _end(std::move(end)), _noSession(std::move(noSession))
{
}

CallWatch::~CallWatch() = default;

bool CallWatch::knownOffline(AccountConnection* account, const QString& contactId)
{
    if (!account || !account->isConnected())
        return false;
    const Zorq::AgentContact* contact = account->contactList()->findContact(contactId);
    return contact && contact->status() && !contact->isOnline();
}

void CallWatch::callPlaced()
{
    scheduleAnswerTimer();
    _sessionTimer = CoreClock::current().schedule(kSessionFallbackSeconds, false, [this] { ran(_sessionTimer); });
}

void CallWatch::sessionCame()
{
    _sessionTimer.reset();
}

void CallWatch::callCame()
{
    _sessionTimer.reset();
    scheduleAnswerTimer();
}

void CallWatch::mediaFlows()
{
    _answerTimer.reset();
    _silenceTimer.reset();
    _answerTimerRunning = false;
}

void CallWatch::mediaLost()
{
    scheduleAnswerTimer();
    restartSilenceTimer();
}

void CallWatch::peerSpoke()
{
    if (_silenceTimer)
        restartSilenceTimer();
}

void CallWatch::callOver()
{
    _answerTimer.reset();
    _sessionTimer.reset();
    _lookTimer.reset();
    _silenceTimer.reset();
    _peerSeenOnline = false;
    _answerTimerRunning = false;
}

void CallWatch::scheduleAnswerTimer()
{
    _answerTimerRunning = true;
    _answerTimer = CoreClock::current().schedule(kAnswerTimeoutSeconds, false, [this] { ran(_answerTimer); });
    if (!_lookTimer) {
        look();
        _lookTimer = CoreClock::current().schedule(1, true, [this] { look(); });
    }
}

void CallWatch::look()
{
    AccountConnection* account = _call.currentAccountConnection();
    _accountConnected = account && account->isConnected();
    // The server says the peer went offline: its end of the call is gone with
    // it. A peer that only ever looked offline (invisible) may still call.
    const QString peerId = _call.buddyUID();
    const Zorq::AgentContact* peer = account ? account->contactList()->findContact(peerId) : nullptr;
    if (peer && peer->isOnline())
        _peerSeenOnline = true;
    if (_peerSeenOnline && knownOffline(account, peerId))
        _end(CallEnder::PeerOffline, "the peer went offline");
}

void CallWatch::restartSilenceTimer()
{
    _silenceTimer = CoreClock::current().schedule(kPeerSilenceSeconds, false, [this] { ran(_silenceTimer); });
}

// The timer's handle goes first (its operation is then over with).
void CallWatch::ran(std::unique_ptr<CoreTimer>& timer)
{
    timer.reset();
    if (&timer == &_sessionTimer) {
        _noSession();
    } else if (&timer == &_answerTimer) {
        _answerTimerRunning = false;
        // Also a call that only rang: the caller hears the decline, the callee
        // keeps a missed call, and the session is free for the next one.
        _end(CallEnder::AnswerTimer, "the answer timer ran out");
    } else {
        _end(CallEnder::PeerSilent, "media and signalling silent");
    }
}
