#pragma once
// Call hooks of the headless run, for checks of two real clients calling each
// other; off unless an option names them. They log the state they find
// ("zorq: call state N"; the call layer logs every change after it); the
// calls gather on loopback only and the log file is on for their own lines.
#include "CoreLogic/CallState.h"

#include <QString>

#include <functional>
#include <memory>

class AccountConnection;
class QTimer;
class VOIPSession;

class HeadlessCallHooks final {
public:
    struct Settings {
        bool answer = false;     // answers every ringing call
        int answerAfterMs = 0;   // once it rang this long, as a user takes a while to answer
        QString callContact;     // once online with this contact, calls it
        int holdSeconds = 5;     // then hangs up this long after media flows
        int callCount = 1;       // and calls again once a call ended, this many calls in all
        bool sendVideo = false;  // answers and calls sending the camera's picture
        bool relayOnly = false;  // calls gather relay candidates only
        bool allNetworks = false;  // calls gather on the networks the product does, not the loopback's
        bool enabled() const { return answer || !callContact.isEmpty(); }
    };

    // On the main thread; `account` gives the account to call from.
    HeadlessCallHooks(VOIPSession& session, std::function<AccountConnection*()> account, Settings settings);
    ~HeadlessCallHooks();
    HeadlessCallHooks(const HeadlessCallHooks&) = delete;
    HeadlessCallHooks& operator=(const HeadlessCallHooks&) = delete;

private:
    void onStateChanged(CallState newState);
    void tryToCall();

    VOIPSession& _session;
    std::function<AccountConnection*()> _account;
    Settings _settings;
    std::unique_ptr<QTimer> _callPoll;
    std::unique_ptr<QTimer> _hangUp;
    std::unique_ptr<QTimer> _answer;
    int _callsPlaced = 0;
};
