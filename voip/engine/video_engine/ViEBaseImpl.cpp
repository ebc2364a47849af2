/*
 * Turns channel control calls into work on the shared channel registry: creating and deleting
 * channels, pairing them with voice channels, starting and stopping media. Creation, deletion and
 * voice pairing demand Init first; the start and stop calls go straight to the lookup by id.
 * WithChannel runs a given function on the channel found, and most failures are recorded through
 * SetLastError for LastError to hand out.
 */
#include "voip/engine/video_engine/VideoEngineImpl.h"

#include "voip/engine/video_engine/ViECaptureRegistry.h"
#include "voip/engine/video_engine/ViECapturer.h"
#include "voip/engine/video_engine/ViEChannel.h"
#include "voip/engine/video_engine/ViEChannelRegistry.h"
#include "voip/engine/video_engine/ViEEncoder.h"

#include <shared_mutex>

namespace webrtc {

int ViEBaseImpl::Release()
{
    return ReleaseReference(*this, *this, true);
}

int ViEBaseImpl::Init()
{
    SetInitialized();
    return 0;
}

int ViEBaseImpl::SetVoiceEngine(VoiceEngine* voiceEngine, int voiceChannel)
{
    if (!Initialized())
        return SetLastError(kViENotInitialized);
    if (Channels().SetVoiceEngine(voiceEngine, voiceChannel) != 0)
        return SetLastError(kViEBaseVoEFailure);
    return 0;
}

int ViEBaseImpl::CreateChannel(int& videoChannel)
{
    if (!Initialized())
        return SetLastError(kViENotInitialized);
    if (Channels().CreateChannel(videoChannel) != 0) {
        // Overwrites whatever the registry may have put there, so a caller who ignores the result
        // holds no id that looks usable.
        videoChannel = -1;
        return SetLastError(kViEBaseChannelCreationFailed);
    }
    return 0;
}

int ViEBaseImpl::CreateChannel(int& videoChannel, int originalChannel)
{
    if (!Initialized())
        return SetLastError(kViENotInitialized);
    {
        // The shared lock covers just the check and ends with the block, so the registry builds
        // the new channel without this thread holding the table.
        std::shared_lock read(Channels().TableLock());
        if (!Channels().Channel(originalChannel))
            return SetLastError(kViEBaseInvalidChannelId);
    }
    if (Channels().CreateChannel(videoChannel, originalChannel) != 0) {
        videoChannel = -1;
        return SetLastError(kViEBaseChannelCreationFailed);
    }
    return 0;
}

int ViEBaseImpl::DeleteChannel(int videoChannel)
{
    if (!Initialized())
        return SetLastError(kViENotInitialized);
    {
        // Held until the encoder is detached, then given up before the registry deletes the
        // channel: a thread holding a shared_mutex shared must not ask for it exclusively.
        std::shared_lock read(Channels().TableLock());
        if (!Channels().Channel(videoChannel))
            return SetLastError(kViEBaseInvalidChannelId);
        // A stage no other channel uses stops taking frames first.
        ViEEncoder* encoder = Channels().Encoder(videoChannel);
        // An encoder that another channel also uses stays attached to its camera, since that
        // channel still needs the frames.
        if (encoder && !Channels().EncoderShared(videoChannel)) {
            // The channel table is locked before the capture table, as in StartCapture and
            // ReleaseCaptureDevice; keep this order, or two threads could wait for each other.
            std::shared_lock captures(Captures().TableLock());
            if (ViECapturer* capturer = Captures().CapturerDeliveringTo(encoder))
                capturer->DeregisterFrameCallback(encoder);
        }
    }
    if (Channels().DeleteChannel(videoChannel) != 0)
        return SetLastError(kViEBaseUnknownError);
    return 0;
}

int ViEBaseImpl::ConnectAudioChannel(int videoChannel, int audioChannel)
{
    if (!Initialized())
        return SetLastError(kViENotInitialized);
    // The channel itself is not used here. The lookup serves to answer an unknown id with
    // kViEBaseInvalidChannelId before the registry is asked to pair by number.
    return WithChannel(videoChannel, kViEBaseInvalidChannelId, [&](ViEChannel&) {
        return Result(Channels().ConnectVoiceChannel(videoChannel, audioChannel), kViEBaseVoEFailure);
    });
}

int ViEBaseImpl::DisconnectAudioChannel(int videoChannel)
{
    if (!Initialized())
        return SetLastError(kViENotInitialized);
    return WithChannel(videoChannel, kViEBaseInvalidChannelId, [&](ViEChannel&) {
        return Result(Channels().DisconnectVoiceChannel(videoChannel), kViEBaseVoEFailure);
    });
}

int ViEBaseImpl::StartSend(int videoChannel)
{
    return WithChannel(videoChannel, kViEBaseInvalidChannelId, [&](ViEChannel& channel) {
        ViEEncoder* encoder = Channels().Encoder(videoChannel);
        if (!encoder)
            return -1;
        // The encoder rests while the channel switches to sending. Both ways out below must
        // restart it, or it stays paused.
        encoder->Pause();
        const int result = channel.StartSend();
        if (result != 0) {
            encoder->Restart();
            // The channel answers kViEBaseAlreadySending or -1 on failure; the first is passed on
            // unchanged, the second becomes kViEBaseUnknownError.
            return SetLastError(result == kViEBaseAlreadySending ? kViEBaseAlreadySending : kViEBaseUnknownError);
        }
        // Asked for before the encoder resumes, because a receiver cannot decode pictures that
        // refer to earlier ones it never got.
        encoder->SendKeyFrame();
        encoder->Restart();
        return 0;
    });
}

int ViEBaseImpl::StopSend(int videoChannel)
{
    return WithChannel(videoChannel, kViEBaseInvalidChannelId, [&](ViEChannel& channel) {
        const int result = channel.StopSend();
        return Result(result, result == kViEBaseNotSending ? kViEBaseNotSending : kViEBaseUnknownError);
    });
}

int ViEBaseImpl::StartReceive(int videoChannel)
{
    return WithChannel(videoChannel, kViEBaseInvalidChannelId,
                       [&](ViEChannel& channel) { return Result(channel.StartReceive(), kViEBaseUnknownError); });
}

int ViEBaseImpl::StopReceive(int videoChannel)
{
    return WithChannel(videoChannel, kViEBaseInvalidChannelId, [&](ViEChannel& channel) {
        // The channel's StopReceive has 0 as its only result, so there is no failure to pass on.
        channel.StopReceive();
        return 0;
    });
}

int ViEBaseImpl::LastError() { return TakeLastError(); }

}  // namespace webrtc
