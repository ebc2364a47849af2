#pragma once
// The one way the interface places a call. Every entry point (the chat
// header's phone buttons, the chat's toolbar, the contact menu's calls, the
// chat page's call link) calls CallPlacement::placeCall, which checks that a
// call may be placed (mayPlaceCall, the only such check), then starts it
// through what the entry point was given: the chat's own buttons start it in
// their chat, the others through the application, which opens the contact's
// chat and starts it there (DesktopCalls::placeCall). Main thread only.
#include <functional>

class AccountConnection;
class VOIPSession;

namespace Zorq {
class AgentContact;
}

namespace Desktop {

class CallPlacement final {
public:
    enum class Refusal {
        None,          // placed, or may be placed
        NoAccount,     // no account, or one of the second service, which has no calls
        NotCallable,   // the contact's client takes no calls
        Offline,       // the account is not online
        CallUnderWay,  // the last call is not over yet
        NoWindow,      // nothing to show the call window in (no application)
    };

    // The contact can take calls from the account at all: its call controls show.
    static bool takesCalls(const AccountConnection* account, const Zorq::AgentContact& contact);
    // Whether a call may be placed now, `calls` being the call session.
    static Refusal mayPlaceCall(const VOIPSession& calls, const AccountConnection* account,
                                const Zorq::AgentContact& contact);

    // Starts the call from the account with the caller's call window shown in
    // the contact's chat; false when there is no chat to show it in.
    using CallStarter = std::function<bool(bool withVideo)>;

    // Starts the call through `start` when it may go out (null `start`: refused,
    // NoWindow). Logs a refused call.
    static Refusal placeCall(const VOIPSession& calls, AccountConnection* account, const Zorq::AgentContact& contact,
                             bool withVideo, const CallStarter& start);
};

}  // namespace Desktop
