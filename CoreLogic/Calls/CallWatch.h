#pragma once
// The timers that end a call nobody else ends, on the main thread: the
// answer timer (no answer, no media after the answer, or media lost, for
// kAnswerTimeoutSeconds), the fallback when the server sends no call session,
// the look each second at the account and the peer (the account's link, for
// the library's signalling; the peer gone offline ends the call), and the
// peer's silence while media is lost. Each timer comes from
// CoreClock::current(); what ends the call is the session's.
#include "CoreLogic/Calls/CallRules.h"

#include <atomic>
#include <functional>
#include <memory>

class AccountConnection;
class CoreTimer;
class QString;
class VOIPSession;

class CallWatch final {
public:
    static constexpr double kAnswerTimeoutSeconds = 30;
    static constexpr double kSessionFallbackSeconds = 10;
    // Media lost and nothing from the peer, not even signalling, for this
    // long after the library reported the loss (itself some 6 s after the
    // last packet): the peer is gone. A blip of up to about 15 s survives.
    static constexpr double kPeerSilenceSeconds = 10;

    // `call` tells the account and the peer of the call watched. `end` is
    // told what ended it; `noSession` that the server sent no call session in time.
    CallWatch(const VOIPSession& call, std::function<void(CallEnder by, const char* why)> end,
              std::function<void()> noSession);
    ~CallWatch();
    CallWatch(const CallWatch&) = delete;
    CallWatch& operator=(const CallWatch&) = delete;

    // The account is online and its list shows the contact offline.
    static bool knownOffline(AccountConnection* account, const QString& contactId);

    // Main thread.
    void callPlaced();
    void sessionCame();
    // A call rings here, or the peer's crossing call was answered: it has the
    // answer timer's whole time from now.
    void callCame();
    void mediaFlows();
    void mediaLost();
    // Signalling came: a peer whose media is lost still speaks.
    void peerSpoke();
    void callOver();

    // From any thread.
    bool answerTimerRunning() const { return _answerTimerRunning.load(); }
    // Whether the account was online when the main thread last looked.
    bool accountConnected() const { return _accountConnected.load(); }

private:
    void scheduleAnswerTimer();
    void look();
    void restartSilenceTimer();
    void ran(std::unique_ptr<CoreTimer>& timer);

    const VOIPSession& _call;
    std::function<void(CallEnder, const char*)> _end;
    std::function<void()> _noSession;
    std::unique_ptr<CoreTimer> _answerTimer;
    std::unique_ptr<CoreTimer> _sessionTimer;
    std::unique_ptr<CoreTimer> _lookTimer;
    std::unique_ptr<CoreTimer> _silenceTimer;
    bool _peerSeenOnline = false;
    std::atomic<bool> _answerTimerRunning{false};
    std::atomic<bool> _accountConnected{false};
};
