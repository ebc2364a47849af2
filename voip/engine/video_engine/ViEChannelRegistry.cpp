/*
 * Hands out channel ids from a table of free flags and keeps two maps under the same id, one
 * owning the channel, the other sharing its encoder stage. The map mutex covers lookups and
 * changes of the maps, while the table lock keeps the objects alive for callers that work with raw
 * pointers. Where both are needed, the table lock is taken first. SetModuleProcessThread must come
 * before the first channel is created, since creation fails without a thread.
 */
#include "voip/engine/video_engine/ViEChannelRegistry.h"

#include "voip/engine/video_engine/ViEChannel.h"
#include "voip/engine/video_engine/ViEEncoder.h"
#include "voip/engine/voice_engine/VoiceEngine.h"

#include <algorithm>

namespace webrtc {

ViEChannelRegistry::ViEChannelRegistry(int engineId)
    : engineId_(engineId), syncLookup_([](VoiceEngine* e) { return VoEVideoSync::GetInterface(e); })
{
    std::fill(std::begin(freeIds_), std::end(freeIds_), true);
}

ViEChannelRegistry::~ViEChannelRegistry()
{
    // The lowest id is read under the map mutex, which is released before DeleteChannel because
    // that call locks the same non-recursive mutex.
    while (true) {
        int lowest;
        {
            std::lock_guard lock(mapMutex_);
            if (channels_.empty())
                break;
            lowest = channels_.begin()->first;
        }
        DeleteChannel(lowest);
    }
    // Released after the channels are gone, as they were given this same pointer.
    if (sync_)
        sync_->Release();
}

void ViEChannelRegistry::SetModuleProcessThread(ProcessThread& thread) { processThread_ = &thread; }

int ViEChannelRegistry::CreateChannel(int& channelId) { return Create(channelId, nullptr); }

int ViEChannelRegistry::CreateChannel(int& channelId, int originalChannel)
{
    std::shared_ptr<ViEEncoder> shared;
    {
        std::lock_guard lock(mapMutex_);
        const auto it = encoders_.find(originalChannel);
        if (it == encoders_.end())
            return -1;
        // This reference keeps the stage alive once the mutex is dropped, even if the original
        // channel is deleted before Create runs.
        shared = it->second;
    }
    return Create(channelId, std::move(shared));
}

int ViEChannelRegistry::Create(int& channelId, std::shared_ptr<ViEEncoder> shared)
{
    std::lock_guard lock(mapMutex_);
    // The lowest free id wins: with 0 and 2 taken, the new channel gets 1. The mutex is held to
    // the end, so no other call can pick the same id.
    const auto free = std::find(std::begin(freeIds_), std::end(freeIds_), true);
    if (free == std::end(freeIds_) || !processThread_)
        return -1;
    const int id = int(free - std::begin(freeIds_));
    *free = false;
    auto channel = std::make_unique<ViEChannel>(id, engineId_, *processThread_);
    // From here on a failure must give the id back, or it would stay taken with no channel behind
    // it.
    if (channel->Init() != 0) {
        *free = true;
        return -1;
    }
    std::shared_ptr<ViEEncoder> encoder =
        shared ? std::move(shared) : std::make_shared<ViEEncoder>(engineId_, id, *processThread_);
    // The stage's module sends; the channel's receives for the same stream.
    if (channel->RegisterSendRtpRtcpModule(encoder->SendRtpRtcpModule()) != 0) {
        *free = true;
        return -1;
    }
    encoders_[id] = std::move(encoder);
    channels_[id] = std::move(channel);
    channelId = id;
    return 0;
}

int ViEChannelRegistry::DeleteChannel(int channelId)
{
    std::unique_ptr<ViEChannel> channel;
    std::shared_ptr<ViEEncoder> encoder;
    {
        // Waits for the operations that hold the table shared, so a caller must not hold it
        // itself. Both objects are only moved out here; their destructors run after the two locks
        // are released.
        std::unique_lock table(tableLock_);
        std::lock_guard lock(mapMutex_);
        const auto it = channels_.find(channelId);
        if (it == channels_.end())
            return -1;
        channel = std::move(it->second);
        channels_.erase(it);
        // Parts the channel's receiving module from the stage's sending module first, because a
        // shared stage outlives this channel.
        channel->DeregisterSendRtpRtcpModule();
        freeIds_[channelId] = true;
        const auto stage = encoders_.find(channelId);
        if (stage != encoders_.end()) {
            encoder = std::move(stage->second);
            encoders_.erase(stage);
        }
    }
    // A stage another channel still uses lives on with it.
    encoder.reset();
    channel.reset();
    return 0;
}

ViEChannel* ViEChannelRegistry::Channel(int channelId)
{
    // The mutex protects only the lookup. The returned pointer stays valid because the caller's
    // table lock holds off DeleteChannel.
    std::lock_guard lock(mapMutex_);
    const auto it = channels_.find(channelId);
    return it == channels_.end() ? nullptr : it->second.get();
}

ViEEncoder* ViEChannelRegistry::Encoder(int channelId)
{
    std::lock_guard lock(mapMutex_);
    const auto it = encoders_.find(channelId);
    return it == encoders_.end() ? nullptr : it->second.get();
}

bool ViEChannelRegistry::EncoderShared(int channelId)
{
    std::lock_guard lock(mapMutex_);
    const auto it = encoders_.find(channelId);
    if (it == encoders_.end())
        return false;
    // Stages are compared by address. If channels 0 and 2 use one stage, asking for 0 gives true
    // until channel 2 is deleted.
    return std::any_of(encoders_.begin(), encoders_.end(),
                       [&](const auto& e) { return e.first != channelId && e.second == it->second; });
}

std::vector<ViEEncoder*> ViEChannelRegistry::Encoders()
{
    std::lock_guard lock(mapMutex_);
    std::vector<ViEEncoder*> out;
    // A shared stage sits in the map once per channel but is listed once, so callers don't act on
    // it twice.
    for (const auto& [id, encoder] : encoders_)
        if (std::find(out.begin(), out.end(), encoder.get()) == out.end())
            out.push_back(encoder.get());
    return out;
}

int ViEChannelRegistry::SetVoiceEngine(VoiceEngine* voiceEngine, int voiceChannel)
{
    std::unique_lock table(tableLock_);
    std::lock_guard lock(mapMutex_);
    VoEVideoSync* sync = nullptr;
    // The new interface is fetched before anything changes, so a failure leaves the old binding
    // whole. A null engine unbinds: the channels then receive a null interface.
    if (voiceEngine) {
        sync = syncLookup_(voiceEngine);
        if (!sync)
            return -1;
    }
    // The channels switch over before the old interface is released, so none is left holding it. A
    // channel created later gets the interface through ConnectVoiceChannel.
    for (const auto& [id, channel] : channels_)
        channel->SetVoiceChannel(voiceChannel, sync);
    if (sync_)
        sync_->Release();
    voiceEngine_ = voiceEngine;
    sync_ = sync;
    return 0;
}

int ViEChannelRegistry::ConnectVoiceChannel(int channelId, int voiceChannel)
{
    std::lock_guard lock(mapMutex_);
    const auto it = channels_.find(channelId);
    if (!sync_ || it == channels_.end())
        return -1;
    it->second->SetVoiceChannel(voiceChannel, sync_);
    return 0;
}

int ViEChannelRegistry::DisconnectVoiceChannel(int channelId)
{
    std::lock_guard lock(mapMutex_);
    const auto it = channels_.find(channelId);
    if (it == channels_.end())
        return -1;
    // These are the values a channel starts with, meaning no voice channel.
    it->second->SetVoiceChannel(-1, nullptr);
    return 0;
}

void ViEChannelRegistry::SetSyncLookupForTesting(SyncLookup lookup) { syncLookup_ = std::move(lookup); }

}  // namespace webrtc
