#pragma once
// The application's calls: the call layer, the calls placed from outside a
// chat (their window in the contact's chat), the incoming-call window and the
// call's video on screen. Main thread only.
#include <memory>

class AccountConnection;
class CallLayer;
class DesktopIncomingCallViewHelper;
class IdleManager;
class KelvorMacOSAppDelegate;
class VOIPSession;

namespace CallWindows {
class CallSounds;
}

namespace Zorq {
class AgentContact;
}

class DesktopCalls final {
public:
    explicit DesktopCalls(KelvorMacOSAppDelegate& app);
    ~DesktopCalls();
    DesktopCalls(const DesktopCalls&) = delete;
    DesktopCalls& operator=(const DesktopCalls&) = delete;

    // The call layer, with the chat windows.
    void install();
    // The incoming-call window's helper, once the accounts' clients exist; the call's video on screen.
    void installIncomingCalls();
    void uninstall();
    // Null before install().
    CallLayer* layer() const { return _layer.get(); }
    // Null before installIncomingCalls().
    DesktopIncomingCallViewHelper* incomingCalls() const { return _incomingCalls.get(); }

    // What the call windows are given when they are made: the call session
    // registered for the process (the layer's, or one a test registered
    // before it) and the guard that keeps the display awake during a call.
    VOIPSession& session() const;
    IdleManager& displaySleep() const;

    // A call placed from outside the contact's chat (the contact menus, the
    // chat page's call link) from the account (null: the contact's own): once
    // it may go out (Desktop::CallPlacement), the chat opens and starts it.
    void placeCall(AccountConnection* account, const Zorq::AgentContact& contact, bool withVideo);

private:
    KelvorMacOSAppDelegate& _app;
    std::unique_ptr<CallLayer> _layer;
    std::unique_ptr<CallWindows::CallSounds> _ringTones;
    std::unique_ptr<DesktopIncomingCallViewHelper> _incomingCalls;
};
