/*
 * Makes the player for a sound file, choosing at load time between a wrapper over QSoundEffect and
 * a player that does nothing. The choice is not revisited: a silent player stays silent when an
 * output appears later, until the file is loaded again.
 */
#include "CoreLogic/SoundPlayer.h"

#include "CoreLogic/DataModel/Logger.h"

#include <QLoggingCategory>
#include <QAudioDevice>
#include <QMediaDevices>
#include <QSoundEffect>
#include <QUrl>

#include <memory>
#include <mutex>

namespace {

Q_LOGGING_CATEGORY(lcSound, "zz.sound")

class SoundEffectPlayer final : public SoundPlayer {
public:
    explicit SoundEffectPlayer(const QString& path) { _effect.setSource(QUrl::fromLocalFile(path)); }

    bool isPlaying() const override { return _effect.isPlaying(); }
    void setLooping(bool looping) override { _effect.setLoopCount(looping ? QSoundEffect::Infinite : 1); }
    void play() override { _effect.play(); }
    void stop() override { _effect.stop(); }

private:
    QSoundEffect _effect;
};

// Stands in for a real player so that callers need no null check for a missing output; it reports
// not playing even right after play().
class SilentPlayer final : public SoundPlayer {
public:
    bool isPlaying() const override { return false; }
    void setLooping(bool) override {}
    void play() override {}
    void stop() override {}
};

// `said`: the loader's flag, so that its players say it once between them.
bool haveAudioOutput(std::once_flag& said)
{
    if (!QMediaDevices::audioOutputs().isEmpty())
        return true;
    std::call_once(said, [] {
        const QString text = QStringLiteral("No audio output (no sound server answers): event sounds are silent.");
        qCWarning(lcSound, "%s", qPrintable(text));
        WriteToLog(text);
    });
    return false;
}

}  // namespace

SoundLoader soundEffectLoader()
{
    // The flag is held by shared pointer because std::function needs a copyable target and a
    // once_flag cannot be copied; copies of one loader thus share it.
    return [said = std::make_shared<std::once_flag>()](const QString& path) -> std::unique_ptr<SoundPlayer> {
        if (!haveAudioOutput(*said))
            return std::make_unique<SilentPlayer>();
        return std::make_unique<SoundEffectPlayer>(path);
    };
}
