#pragma once
// One loaded event sound, as the sound manager drives it, and the loader that
// makes one from a sound file. The application's loader plays through Qt
// Multimedia; tests record what is asked of the players.
#include <QString>

#include <functional>
#include <memory>

class SoundPlayer {
public:
    virtual ~SoundPlayer() = default;

    virtual bool isPlaying() const = 0;
    // Loop until stopped, or play once.
    virtual void setLooping(bool looping) = 0;
    virtual void play() = 0;
    virtual void stop() = 0;
};

// Null when the file cannot be loaded.
using SoundLoader = std::function<std::unique_ptr<SoundPlayer>(const QString& path)>;

// Players over QSoundEffect. Without an audio output (no sound server) every
// player is silent, which the log says once for each loader (the application
// makes one).
SoundLoader soundEffectLoader();
