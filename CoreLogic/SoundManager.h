#pragma once
// The nine event sounds and the two switches that silence them. Each sound is
// the resource "Sounds/<name>.wav", loaded once; a missing one leaves its type
// silent. The outgoing-call sound always plays, the incoming-call sound follows
// the call-sound switch, every other sound the sounds switch. A change of a
// switch is stored in the user defaults and announced by the preferences store
// (38 sounds, 61 call sounds).
#include "CoreLogic/SoundPlayer.h"

#include <array>
#include <memory>

class AgentDataHolder;

namespace Platform {
class Bundle;
}

class SoundManager final {
public:
    enum SoundType : int {
        kAuthSound = 1,
        kErrorSound = 2,
        kLetterSound = 3,
        kMessageSound = 4,
        kConferenceMessageSound = 5,
        kOutgoingMessageSound = 6,
        kWakeUpSound = 7,
        kIncomingCallSound = 8,
        kOutgoingCallSound = 9,
    };
    static constexpr const char* kEnableSoundPrefKey = "ZorqEnableSoundPrefKey";
    static constexpr const char* kEnableCallSoundPrefKey = "ZorqEnableCallSoundPrefKey";

    // Sounds of the main bundle through Qt Multimedia.
    explicit SoundManager(AgentDataHolder& dataHolder);
    SoundManager(AgentDataHolder& dataHolder, const SoundLoader& loader, const Platform::Bundle& bundle);
    ~SoundManager();
    SoundManager(const SoundManager&) = delete;
    SoundManager& operator=(const SoundManager&) = delete;

    // Starts the type's sound unless it is switched off or already playing
    // (a playing sound is left as it is, looping included).
    void playSoundOfType(int type, bool looping);
    bool isSoundPlaying(int type) const;
    void stopSoundOfType(int type);

    bool enableSounds() const { return _enableSounds; }
    void setEnableSounds(bool enable);
    bool enableCallSound() const { return _enableCallSound; }
    void setEnableCallSound(bool enable);

private:
    SoundPlayer* sound(int type) const;
    void setSwitch(bool& field, bool value, const char* key, int propertyIndex);

    AgentDataHolder& _dataHolder;
    bool _enableSounds = true;
    bool _enableCallSound = true;
    // By type - 1: _authSound, _errorSound, _letterSound, _messageSound,
    // _conferenceMessageSound, _outgoingMessageSound, _wakeUpSound,
    // _incomingCallSound, _outgoingCallSound.
    std::array<std::unique_ptr<SoundPlayer>, 9> _sounds;
};
