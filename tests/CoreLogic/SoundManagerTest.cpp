/*
 * Tests which files SoundManager loads, which sound types play under its two switches, and how the
 * switches are stored and announced. makeManager() hands the manager a loader that notes each path
 * and returns a RecordingPlayer; the players write into a shared Journal, which the tests then
 * read. The switches go through an AgentDataHolder on temporary defaults, with a Listener attached
 * to catch its changes. The last test uses the application's own loader instead.
 */
#include "CoreLogic/SoundManager.h"

#include "CoreLogic/AgentDataHolder.h"
#include "Platform/Bundle.h"
#include "Platform/UserDefaults.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMediaDevices>
#include <QAudioDevice>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

namespace {

// Every player writes what it is asked into one journal, by sound name.
struct Journal {
    std::vector<std::string> events;
    std::map<std::string, bool> playing;
    // Looping is kept only here and adds no event, so the event lists show plays and stops alone.
    std::map<std::string, bool> looping;
};

class RecordingPlayer final : public SoundPlayer {
public:
    // Shares ownership of the journal, so a player still has a valid one after the fixture has
    // moved on to a new journal.
    RecordingPlayer(std::shared_ptr<Journal> journal, std::string name)
        : _journal(std::move(journal)), _name(std::move(name))
    {
    }
    // Looking up a name not yet played inserts false, so a fresh player reads as not playing.
    bool isPlaying() const override { return _journal->playing[_name]; }
    void setLooping(bool looping) override { _journal->looping[_name] = looping; }
    void play() override
    {
        _journal->events.push_back("play " + _name);
        // Nothing ends a sound by itself here: it counts as playing until stop() is called.
        _journal->playing[_name] = true;
    }
    void stop() override
    {
        _journal->events.push_back("stop " + _name);
        _journal->playing[_name] = false;
    }

private:
    std::shared_ptr<Journal> _journal;
    std::string _name;
};

class Listener final : public AgentPropertyHolderDelegate {
public:
    void onPropertyChanged(void* sender, int32_t propertyIndex, const void* value) override
    {
        // Reads the value as a bool, so a test using this listener may change only bool
        // properties.
        changes.emplace_back(propertyIndex, *static_cast<const bool*>(value));
    }
    std::vector<std::pair<int32_t, bool>> changes;
};

class SoundManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(_dir.isValid());
        _defaults = std::make_unique<Platform::UserDefaults>(_dir.filePath("defaults.plist"));
        _holder = std::make_unique<AgentDataHolder>(*_defaults);
        _holder->addDelegate(&_listener);
    }

    // Makes a manager whose players record instead of sounding. The loader captures the fixture
    // and takes the journal that is current when a sound is loaded, so a test that wants a fresh
    // journal must replace it before calling this.
    std::unique_ptr<SoundManager> makeManager(const Platform::Bundle& bundle = Platform::Bundle::mainBundle())
    {
        const SoundLoader loader = [this](const QString& path) -> std::unique_ptr<SoundPlayer> {
            // Relative to the main bundle even when another bundle is passed, so the short Sounds/
            // form comes out only for the main one.
            _loaded << QDir(Platform::Bundle::mainBundle().resourcePath()).relativeFilePath(path);
            return std::make_unique<RecordingPlayer>(_journal, QFileInfo(path).completeBaseName().toStdString());
        };
        return std::make_unique<SoundManager>(*_holder, loader, bundle);
    }

    QTemporaryDir _dir;
    std::unique_ptr<Platform::UserDefaults> _defaults;
    std::unique_ptr<AgentDataHolder> _holder;
    Listener _listener;
    std::shared_ptr<Journal> _journal = std::make_shared<Journal>();
    QStringList _loaded;
};

TEST_F(SoundManagerTest, LoadsTheNineSoundsInTypeOrder)
{
    const auto manager = makeManager();
    EXPECT_EQ(_loaded, (QStringList{"Sounds/auth.wav", "Sounds/error.wav", "Sounds/letter.wav", "Sounds/message.wav",
                                    "Sounds/conference.wav", "Sounds/otprav.wav", "Sounds/ring.wav",
                                    "Sounds/call_in.wav", "Sounds/call_waiting.wav"}));
    // Types count from 1 and the array from 0: type 4 is names[3], message.
    const char* names[] = {"auth", "error", "letter", "message", "conference", "otprav", "ring", "call_in",
                           "call_waiting"};
    for (int type = 1; type <= 9; ++type) {
        manager->playSoundOfType(type, false);
        EXPECT_EQ(_journal->events.back(), std::string("play ") + names[type - 1]) << type;
    }
    // Nine events for nine calls: no call started a second sound or stopped an earlier one.
    EXPECT_EQ(_journal->events.size(), 9u);
}

// Which types sound under the two switches; 0 and 10 have no sound.
TEST_F(SoundManagerTest, SwitchesSilenceTheirTypes)
{
    // Types 1 to 7 follow the first switch alone, type 8 the call switch alone, and type 9 plays
    // whatever both say.
    const struct {
        bool sounds;
        bool callSounds;
        std::vector<int> playing;
    } cases[] = {
        {true, true, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {false, true, {8, 9}},
        {true, false, {1, 2, 3, 4, 5, 6, 7, 9}},
        {false, false, {9}},
    };
    for (const auto& c : cases) {
        // With the old journal, sounds from the case before would still count as playing and would
        // not be started again.
        _journal = std::make_shared<Journal>();
        const auto manager = makeManager();
        // Both switches are set in each case, because the new manager starts from what the
        // previous case stored.
        manager->setEnableSounds(c.sounds);
        manager->setEnableCallSound(c.callSounds);
        std::vector<int> played;
        for (int type = 0; type <= 10; ++type) {
            // Growth of the journal shows that a type played, which also works for types without a
            // sound name.
            const size_t before = _journal->events.size();
            manager->playSoundOfType(type, false);
            if (_journal->events.size() > before)
                played.push_back(type);
            EXPECT_EQ(manager->isSoundPlaying(type), _journal->events.size() > before) << type;
        }
        EXPECT_EQ(played, c.playing) << c.sounds << c.callSounds;
    }
}

TEST_F(SoundManagerTest, APlayingSoundIsLeftAlone)
{
    const auto manager = makeManager();
    manager->playSoundOfType(SoundManager::kIncomingCallSound, true);
    manager->playSoundOfType(SoundManager::kIncomingCallSound, false);
    EXPECT_EQ(_journal->events, std::vector<std::string>{"play call_in"});
    EXPECT_TRUE(_journal->looping["call_in"]);  // looping unchanged by the second call

    manager->setEnableCallSound(false);  // switching off does not stop it
    EXPECT_TRUE(manager->isSoundPlaying(SoundManager::kIncomingCallSound));

    // Stopping works although the call switch is off by now.
    manager->stopSoundOfType(SoundManager::kIncomingCallSound);
    manager->stopSoundOfType(SoundManager::kIncomingCallSound);  // not playing: nothing
    manager->stopSoundOfType(0);
    manager->stopSoundOfType(10);
    EXPECT_EQ(_journal->events, (std::vector<std::string>{"play call_in", "stop call_in"}));
    EXPECT_FALSE(manager->isSoundPlaying(SoundManager::kIncomingCallSound));
}

TEST_F(SoundManagerTest, MissingResourcesLeaveTheirTypesSilent)
{
    QTemporaryDir resources;
    for (const char* name : {"message", "call_waiting"}) {
        const QString target = resources.filePath(QString("Sounds/%1.wav").arg(name));
        // QFile::copy() does not create directories, so the target's must exist first.
        QDir().mkpath(QFileInfo(target).absolutePath());
        ASSERT_TRUE(QFile::copy(Platform::Bundle::mainBundle().pathForResource(name, "wav", "Sounds"), target));
    }
    const Platform::Bundle bundle(resources.path());
    const auto manager = makeManager(bundle);
    // The loader is asked only for files that exist, 2 of the 9. The paths are not compared, as
    // they lie outside the main bundle.
    EXPECT_EQ(_loaded.size(), 2);
    for (int type = 1; type <= 9; ++type)
        manager->playSoundOfType(type, false);
    EXPECT_EQ(_journal->events, (std::vector<std::string>{"play message", "play call_waiting"}));
    // This is one of the seven absent sounds; asking for its state is allowed and gives false.
    EXPECT_FALSE(manager->isSoundPlaying(SoundManager::kWakeUpSound));
}

TEST_F(SoundManagerTest, SwitchesAreStoredAndAnnounced)
{
    {
        // The block ends this manager before the next is made, so the values read later must come
        // from the defaults.
        const auto manager = makeManager();
        EXPECT_TRUE(manager->enableSounds());
        EXPECT_TRUE(manager->enableCallSound());

        manager->setEnableSounds(true);  // unchanged: nothing written or sent
        EXPECT_TRUE(_defaults->objectForKey("ZorqEnableSoundPrefKey").isNull());
        EXPECT_TRUE(_listener.changes.empty());

        manager->setEnableSounds(false);
        manager->setEnableCallSound(false);
        manager->setEnableCallSound(false);
        EXPECT_TRUE(_defaults->objectForKey("ZorqEnableSoundPrefKey").isBool());
        EXPECT_FALSE(_defaults->boolForKey("ZorqEnableSoundPrefKey"));
        EXPECT_FALSE(_defaults->boolForKey("ZorqEnableCallSoundPrefKey"));
        // Three calls but two changes: the repeated call switch adds none. The numbers are the
        // property indices the holder announces, 38 for sounds and 61 for call sounds.
        EXPECT_EQ(_listener.changes, (std::vector<std::pair<int32_t, bool>>{{38, false}, {61, false}}));
    }
    // A new manager reads what was stored; a stored number counts too.
    _defaults->setObject(Platform::PlistValue(1), "ZorqEnableCallSoundPrefKey");
    const auto manager = makeManager();
    EXPECT_FALSE(manager->enableSounds());
    EXPECT_TRUE(manager->enableCallSound());
}

// The application's players on this machine: without an audio output they
// are silent and the log says so once for the loader, whatever loaders made
// earlier in the process said.
TEST(SoundEffectLoader, IsSilentWithoutAnAudioOutput)
{
    if (!QMediaDevices::audioOutputs().isEmpty())
        GTEST_SKIP() << "this machine has an audio output";
    // Static so that the handler below can reach it without a capture; only a lambda without
    // captures converts to the plain function pointer Qt takes.
    static QStringList messages;
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext& context, const QString& text) {
            if (QByteArray(context.category) == "zz.sound")
                messages << text;
        });
    // Made after the handler is installed, so a message logged while making the loader is counted
    // too.
    const SoundLoader loader = soundEffectLoader();
    const QString path = Platform::Bundle::mainBundle().pathForResource("message", "wav", "Sounds");
    std::vector<std::unique_ptr<SoundPlayer>> players;
    for (int i = 0; i < 3; ++i)
        players.push_back(loader(path));
    // Put back before the checks, since the handler swallows messages of other categories and must
    // not outlast this part.
    qInstallMessageHandler(previous);

    for (const auto& player : players) {
        ASSERT_NE(player, nullptr);
        player->setLooping(true);
        player->play();
        EXPECT_FALSE(player->isPlaying());
        player->stop();
    }
    // Three players were made but one message came, so the notice belongs to the loader and not to
    // each player.
    EXPECT_EQ(messages.size(), 1);
}

}  // namespace
