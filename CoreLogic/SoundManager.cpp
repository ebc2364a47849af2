/*
 * Loads one player per sound type at construction and decides on each request whether it may be
 * heard. A request passes the switch for its type first, then the lookup in sound(), which gives
 * null for an unknown type or a sound that did not load, so both end quietly. The setters share
 * setSwitch(), which updates the field, the stored preference and the listeners.
 */
#include "CoreLogic/SoundManager.h"

#include "CoreLogic/AgentDataHolder.h"

#include "Platform/Bundle.h"
#include "Platform/UserDefaults.h"

namespace {

// Resource names in type order.
constexpr const char* kSoundNames[] = {"auth",   "error", "letter",  "message",     "conference",
                                       "otprav", "ring",  "call_in", "call_waiting"};

// A key that was never stored counts as on, so a new user hears sounds until a switch is turned
// off.
bool readSwitch(const Platform::UserDefaults& defaults, const char* key)
{
    const QString name = QString::fromLatin1(key);
    return defaults.objectForKey(name).isNull() || defaults.boolForKey(name);
}

}  // namespace

SoundManager::SoundManager(AgentDataHolder& dataHolder)
    : SoundManager(dataHolder, soundEffectLoader(), Platform::Bundle::mainBundle())
{
}

SoundManager::SoundManager(AgentDataHolder& dataHolder, const SoundLoader& loader, const Platform::Bundle& bundle)
    : _dataHolder(dataHolder),
      _enableSounds(readSwitch(dataHolder.userDefaults(), kEnableSoundPrefKey)),
      _enableCallSound(readSwitch(dataHolder.userDefaults(), kEnableCallSoundPrefKey))
{
    // The loop below indexes the names by the size of the player array, so the two must stay
    // equally long.
    static_assert(std::size(kSoundNames) == std::tuple_size_v<decltype(_sounds)>);
    for (size_t i = 0; i < _sounds.size(); ++i) {
        const QString path =
            bundle.pathForResource(QString::fromLatin1(kSoundNames[i]), QStringLiteral("wav"), QStringLiteral("Sounds"));
        if (!path.isEmpty())
            _sounds[i] = loader(path);
    }
}

SoundManager::~SoundManager() = default;

SoundPlayer* SoundManager::sound(int type) const
{
    // Types start at 1 and slots at 0: type 9 reads slot 8, while 0 and 10 give null.
    return type >= kAuthSound && type <= kOutgoingCallSound ? _sounds[size_t(type - 1)].get() : nullptr;
}

void SoundManager::playSoundOfType(int type, bool looping)
{
    const bool allowed = type == kOutgoingCallSound || (type == kIncomingCallSound ? _enableCallSound : _enableSounds);
    SoundPlayer* player = allowed ? sound(type) : nullptr;
    if (!player || player->isPlaying())
        return;
    player->setLooping(looping);
    player->play();
}

bool SoundManager::isSoundPlaying(int type) const
{
    const SoundPlayer* player = sound(type);
    return player && player->isPlaying();
}

void SoundManager::stopSoundOfType(int type)
{
    if (SoundPlayer* player = sound(type); player && player->isPlaying())
        player->stop();
}

void SoundManager::setEnableSounds(bool enable)
{
    setSwitch(_enableSounds, enable, kEnableSoundPrefKey, AgentDataHolder::kPropSoundsEnabled);
}

void SoundManager::setEnableCallSound(bool enable)
{
    setSwitch(_enableCallSound, enable, kEnableCallSoundPrefKey, AgentDataHolder::kPropCallSoundsEnabled);
}

void SoundManager::setSwitch(bool& field, bool value, const char* key, int propertyIndex)
{
    // An unchanged value is neither stored nor announced.
    if (field == value)
        return;
    // The field changes before the announcement, since listeners are handed a pointer to it and
    // must find the new value there.
    field = value;
    _dataHolder.userDefaults().setBool(value, QString::fromLatin1(key));
    _dataHolder.notifyDelegatesOnPropertyChange(propertyIndex, &field);
}
