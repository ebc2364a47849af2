#pragma once
// The application's calls: the call layer, the one way the interface places
// a call (its window in the contact's chat), the incoming-call window and the
// call's video on screen. Main thread only.
#include <memory>

class CallLayer;
class DesktopIncomingCallViewHelper;
class IdleManager;
class KelvorMacOSAppDelegate;
class VOIPSession;

class DesktopCalls final {
public:
    explicit DesktopCalls(KelvorMacOSAppDelegate& app);
    ~DesktopCalls();
    DesktopCalls(const DesktopCalls&) = delete;
    DesktopCalls& operator=(const DesktopCalls&) = delete;

    // The call layer and the placing of calls, with the chat windows.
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

private:
    KelvorMacOSAppDelegate& _app;
    std::unique_ptr<CallLayer> _layer;
    std::unique_ptr<DesktopIncomingCallViewHelper> _incomingCalls;
};
