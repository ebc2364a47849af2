#pragma once
// The application's calls: the call layer, the calls placed from outside a
// chat (their window in the contact's chat), the incoming-call window, the
// call's video on screen, and what the call windows are given. Main thread
// only.
#include <memory>

class AccountConnection;
class CallLayer;
class CallMusicPause;
class DesktopIncomingCallViewHelper;
class KelvorMacOSAppDelegate;
class VOIPSession;

namespace CallWindows {
class CallAvatars;
class CallSounds;
}  // namespace CallWindows

namespace Desktop {
struct CallWindowContext;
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
    // before it), and their context, kept from the start to the end of the
    // application: the guard that keeps the display awake during a call, the
    // ring tones of the application's sound manager, the note of the media
    // player a call paused and the avatars of the application's avatar
    // manager.
    VOIPSession& session() const;
    const Desktop::CallWindowContext& windowContext() const { return *_windowContext; }

    // A call placed from outside the contact's chat (the contact menus, the
    // chat page's call link) from the account (null: the contact's own): once
    // it may go out (Desktop::CallPlacement), the chat opens and starts it.
    void placeCall(AccountConnection* account, const Zorq::AgentContact& contact, bool withVideo);

private:
    KelvorMacOSAppDelegate& _app;
    std::unique_ptr<CallWindows::CallSounds> _ringTones;
    std::unique_ptr<CallWindows::CallAvatars> _avatars;
    std::unique_ptr<CallMusicPause> _music;
    std::unique_ptr<Desktop::CallWindowContext> _windowContext;
    std::unique_ptr<CallLayer> _layer;
    std::unique_ptr<DesktopIncomingCallViewHelper> _incomingCalls;
};
