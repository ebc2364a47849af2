/*
 * Attaches renderers to whatever delivers frames under a render id, and detaches them again.
 * WithProvider picks the table by the range of the id, finds the provider there and runs the
 * caller's step on it.
 */
#include "voip/engine/video_engine/VideoEngineImpl.h"

#include "voip/engine/video_engine/ViECaptureRegistry.h"
#include "voip/engine/video_engine/ViECapturer.h"
#include "voip/engine/video_engine/ViEChannel.h"

namespace webrtc {

namespace {
// Ids up to this one name channels, those above it capturers: 255 is looked up as a channel, 256
// as a capturer.
constexpr int kMaxChannelRenderId = 255;
}

template <class Use>
int ViERenderImpl::WithProvider(int renderId, Use&& use)
{
    if (!Initialized())
        return SetLastError(kViENotInitialized);
    ViEFrameProviderBase* provider = nullptr;
    if (renderId > kMaxChannelRenderId) {
        std::shared_lock read(Captures().TableLock());
        provider = Captures().Capturer(renderId);
        // Returns from inside the block, so the table's lock is held until `use` is done.
        if (provider)
            return use(*provider);
    } else {
        std::shared_lock read(Channels().TableLock());
        provider = Channels().Channel(renderId);
        if (provider)
            return use(*provider);
    }
    return SetLastError(kViERenderInvalidRenderId);
}

int ViERenderImpl::AddRenderer(int renderId, ViEFrameCallback& renderer)
{
    return WithProvider(renderId, [&](ViEFrameProviderBase& provider) {
        // Refused when already attached there.
        return provider.RegisterFrameCallback(&renderer) == 0 ? 0 : -1;
    });
}

int ViERenderImpl::RemoveRenderer(int renderId, ViEFrameCallback& renderer)
{
    return WithProvider(renderId, [&](ViEFrameProviderBase& provider) {
        // Removing a renderer that is not attached counts as success.
        if (provider.IsFrameCallbackRegistered(&renderer))
            provider.DeregisterFrameCallback(&renderer);
        return 0;
    });
}

}  // namespace webrtc
