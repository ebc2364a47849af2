#pragma once
// Ring tones heard by a test instead of played: installed for its lifetime.
#include "Classes/Desktop/Calls/CallWindowSupport.h"

#include <QSet>
#include <QStringList>

namespace calltest {

class RecordingSounds final : public CallWindows::CallSounds {
public:
    RecordingSounds() { setCurrent(this); }
    ~RecordingSounds() override { setCurrent(nullptr); }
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

}  // namespace calltest
