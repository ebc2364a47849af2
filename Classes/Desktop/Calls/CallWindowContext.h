#pragma once
// What the call windows use besides their call's session, given to each when
// it is made: the application's calls (DesktopCalls) keep one for the whole
// run, a check makes its own.
class CallMusicPause;
class IdleManager;

namespace CallWindows {
class CallAvatars;
class CallSounds;
}  // namespace CallWindows

namespace Desktop {

struct CallWindowContext {
    // Keeps the display awake while media flow.
    IdleManager& displaySleep;
    CallWindows::CallSounds& ringTones;
    // The one note of a media player a ringing call paused: the incoming-call
    // window pauses it, the call window plays it again when the call ends.
    CallMusicPause& music;
    // The large avatars of the call's contact.
    const CallWindows::CallAvatars& avatars;
};

}  // namespace Desktop
