#pragma once
// The engine's channels (ids 0 to 3) with their encoder stages, one stage
// possibly shared by several channels, and the voice engine bound for lip
// synchronisation.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

namespace webrtc {

class ProcessThread;
class ViEChannel;
class ViEEncoder;
class VoEVideoSync;
class VoiceEngine;

class ViEChannelRegistry {
public:
    static constexpr int kMaxChannels = 4;
    using SyncLookup = std::function<VoEVideoSync*(VoiceEngine*)>;

    explicit ViEChannelRegistry(int engineId);
    ~ViEChannelRegistry();

    void SetModuleProcessThread(ProcessThread& thread);
    // Held shared by every operation that uses a channel or a stage,
    // exclusively while one is deleted or a voice engine is bound.
    std::shared_mutex& TableLock() { return tableLock_; }

    // 0 with the new id, -1 when no id is free or the channel fails.
    int CreateChannel(int& channelId);
    // The new channel shares the stage of `originalChannel`; -1 without one.
    int CreateChannel(int& channelId, int originalChannel);
    // -1 for an unknown id. Takes the table exclusively itself.
    int DeleteChannel(int channelId);

    // Under the table lock (shared):
    ViEChannel* Channel(int channelId);
    ViEEncoder* Encoder(int channelId);
    // Whether another channel than `channelId` uses its stage.
    bool EncoderShared(int channelId);
    std::vector<ViEEncoder*> Encoders();

    // -1 when the voice engine has no video synchronisation (the previous
    // binding stays). Takes the table exclusively itself.
    int SetVoiceEngine(VoiceEngine* voiceEngine, int voiceChannel);
    // -1 without a bound voice engine or for an unknown channel.
    int ConnectVoiceChannel(int channelId, int voiceChannel);
    int DisconnectVoiceChannel(int channelId);
    void SetSyncLookupForTesting(SyncLookup lookup);

private:
    int Create(int& channelId, std::shared_ptr<ViEEncoder> shared);

    const int engineId_;
    ProcessThread* processThread_ = nullptr;
    std::shared_mutex tableLock_;
    std::mutex mapMutex_;
    std::map<int, std::unique_ptr<ViEChannel>> channels_;
    std::map<int, std::shared_ptr<ViEEncoder>> encoders_;
    bool freeIds_[kMaxChannels];
    VoiceEngine* voiceEngine_ = nullptr;
    VoEVideoSync* sync_ = nullptr;
    SyncLookup syncLookup_;
};

}  // namespace webrtc
