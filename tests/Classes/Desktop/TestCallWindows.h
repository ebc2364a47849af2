#pragma once
// What a check gives the call windows in place of the application's: ring
// tones it records, a note of a paused media player of its own, the avatars
// of a cache it sets (none until then, and no avatar manager), and the
// display-sleep guard.
#include "Classes/Desktop/Calls/CallDesktopGuards.h"
#include "Classes/Desktop/Calls/CallWindowContext.h"
#include "Classes/Desktop/Calls/CallWindowSupport.h"

#include <QSet>
#include <QStringList>

namespace calltest {

class RecordingSounds final : public CallWindows::CallSounds {
public:
    void play(int type, bool looping) override
    {
        events << QStringLiteral("play %1%2").arg(type).arg(looping ? " loop" : "");
        playing.insert(type);
    }
    void stop(int type) override
    {
        events << QStringLiteral("stop %1").arg(type);
        playing.remove(type);
    }
    bool isPlaying(int type) const override { return playing.contains(type); }

    QStringList events;
    QSet<int> playing;
};

class CheckAvatars final : public CallWindows::CallAvatars {
public:
    const ContactAvatarSource* cache() const override { return source; }

    const ContactAvatarSource* source = nullptr;
};

struct TestCallWindows {
    RecordingSounds sounds;
    CallMusicPause music;
    CheckAvatars avatars;
    Desktop::CallWindowContext context{IdleManager::sharedManager(), sounds, music, avatars};
};

}  // namespace calltest
