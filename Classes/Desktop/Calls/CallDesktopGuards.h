#pragma once
// What a call asks of the desktop: keeping the display awake while media flows
// (the session's screen saver over D-Bus) and pausing a playing music player
// while a call rings (the media players' common D-Bus interface).
#include <QString>

#include <optional>

class IdleManager final {
public:
    static IdleManager& sharedManager();

    // True when the display is kept awake afterwards; a second lock keeps the
    // one inhibition.
    bool lockDisplaySleep();
    // True when nothing is held afterwards (also when nothing was).
    bool unlockDisplaySleep();
    bool isLocked() const { return _cookie.has_value(); }

private:
    IdleManager() = default;
    std::optional<unsigned> _cookie;
};

// Pauses the first media player on the session bus that plays, and later
// plays that one again. The one note of who was paused lives here.
class CallMusicPause final {
public:
    // Pauses a playing player unless one is paused already; true when a
    // player was playing (now or at the earlier pause).
    bool pause();
    // Plays the paused player again, once.
    void resume();
    // Forgets the paused player without playing it (the call was answered).
    void forget() { _paused.reset(); }
    bool wasPlaying() const { return _paused.has_value(); }

private:
    std::optional<QString> _paused;
};
