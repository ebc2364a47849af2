#pragma once
// The one way the interface places a call. Every entry point (the chat
// header's phone buttons, the chat's toolbar, the contact menu's calls, the
// chat page's call link) calls CallPlacement::placeCall, which checks that a
// call may be placed (mayPlaceCall, the only such check), then has the
// application start it with the caller's call window shown: the window belongs
// to the contact's chat, which only the application can open, so it installs
// that step (setCallStarter). Main thread only.
#include <functional>

class AccountConnection;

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
    // Whether a call may be placed now.
    static Refusal mayPlaceCall(const AccountConnection* account, const Zorq::AgentContact& contact);

    // Shows the caller's call window in the contact's chat (opened when
    // needed) and starts the call from the account; false when it cannot.
    using CallStarter = std::function<bool(AccountConnection* account, const Zorq::AgentContact& contact,
                                           bool withVideo)>;
    // Null removes it; every later call is then refused with NoWindow.
    static void setCallStarter(CallStarter starter);

    // `account` null: the contact's own account. Logs a refused call.
    static Refusal placeCall(AccountConnection* account, const Zorq::AgentContact& contact, bool withVideo);
};

}  // namespace Desktop
