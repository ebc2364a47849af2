/*
 * Lists the available codecs and applies send codecs to a channel's encoder stage and receive
 * codecs to the channel itself. Work on a channel is passed as a lambda to WithChannel together
 * with the error for an unknown id. A new send codec pauses the stage, sets up the encoder and the
 * RTP payload, and resumes the stage only when both succeeded.
 */
#include "voip/engine/system_wrappers/Trace.h"
#include "voip/engine/video_engine/VideoEngineImpl.h"
#include "voip/engine/video_engine/ViECaptureRegistry.h"
#include "voip/engine/video_engine/ViECapturer.h"
#include "voip/engine/video_engine/ViEChannel.h"
#include "voip/engine/video_engine/ViEEncoder.h"

#include <cstring>
#include <shared_mutex>

namespace webrtc {

namespace {

// The limits are inclusive: 1920 by 1200 is accepted, a width of 1921 is refused.
constexpr uint16_t kMaxSendWidth = 1920;
constexpr uint16_t kMaxSendHeight = 1200;
// In kbit/s, as the encoder stage multiplies the start bitrate by 1000 for the RTP module.
constexpr uint32_t kMinSendBitrate = 30;

void SetName(VideoCodecSettings& codec, const char* name)
{
    // Clearing the whole field and copying at most one byte less than its size keeps the name
    // terminated; a longer name is cut.
    std::memset(codec.plName, 0, sizeof codec.plName);
    std::strncpy(codec.plName, name, sizeof codec.plName - 1);
}

}  // namespace

// The two extra entries are RED and ULPFEC, which GetCodec places right after the table: with five
// table codecs the count is 7 and they have numbers 5 and 6.
int ViECodecImpl::NumberOfCodecs() { return int(VideoCodecs().size()) + 2; }

int ViECodecImpl::GetCodec(uint8_t listNumber, VideoCodecSettings& codec)
{
    const auto codecs = VideoCodecs();
    // For RED and ULPFEC only type, name and payload type are written; the caller's other fields
    // keep their values.
    if (listNumber == codecs.size()) {
        codec.codecType = kVideoCodecRED;
        SetName(codec, "RED");
        codec.plType = video_payload::kRed;
        return 0;
    }
    if (listNumber == codecs.size() + 1) {
        codec.codecType = kVideoCodecULPFEC;
        SetName(codec, "ULPFEC");
        codec.plType = video_payload::kUlpfec;
        return 0;
    }
    if (listNumber >= codecs.size())
        return SetLastError(kViECodecInvalidArgument);
    // A table codec starts from default settings, so nothing of the caller's earlier contents
    // remains.
    codec = VideoCodecSettings();
    codec.codecType = codecs[listNumber]->type;
    SetName(codec, codecs[listNumber]->name);
    codec.plType = codecs[listNumber]->payloadType;
    return 0;
}

int ViECodecImpl::SetSendCodec(int videoChannel, const VideoCodecSettings& codec)
{
    if (!VideoCodecValid(codec) || codec.width > kMaxSendWidth || codec.height > kMaxSendHeight ||
        codec.startBitrate < kMinSendBitrate || codec.minBitrate < kMinSendBitrate)
        return SetLastError(kViECodecInvalidCodec);
    return WithChannel(videoChannel, kViECodecInvalidChannelId, [&](ViEChannel& channel) {
        ViEEncoder* encoder = Channels().Encoder(videoChannel);
        if (!encoder)
            return SetLastError(kViECodecInvalidChannelId);
        VideoCodecSettings current;
        // Only type and size count as format. On a stage shared by two channels at 640x480, a new
        // bitrate is accepted but 320x240 is refused, because it would change the other channel's
        // picture too. A stage without a send codec counts as a changed format.
        const bool sameFormat = encoder->GetEncoder(&current) == 0 && current.codecType == codec.codecType &&
                                current.width == codec.width && current.height == codec.height;
        if (!sameFormat && Channels().EncoderShared(videoChannel))
            return SetLastError(kViECodecInUse);

        // Held until the lambda returns, which covers the use of the capturer pointer below.
        std::shared_lock captures(Captures().TableLock());
        // While paused, the stage drops both incoming pictures and encoded data, so nothing goes
        // out under half-changed settings.
        encoder->Pause();
        ViECapturer* capturer = Captures().CapturerDeliveringTo(encoder);
        // On failure the stage stays paused, partly set up; a new send codec
        // resumes it.
        if (encoder->SetEncoder(codec) != 0 || channel.RegisterSendPayload(codec.plName, int8_t(codec.plType)) != 0) {
            Trace::Add(kTraceError, videoChannel, "send codec %s (%u) not applied, encoder stage paused",
                       codec.plName, unsigned(codec.plType));
            return SetLastError(kViECodecUnknownError);
        }
        encoder->UpdateProtectionMethod();
        // The stage derives its preferred picture size from the send codec, so the capturer is
        // told once the new codec is in place.
        if (capturer)
            capturer->FrameCallbackChanged();
        // A change of bitrate alone continues the running stream without a key frame. The request
        // precedes Restart, so it is already pending when pictures flow again.
        if (!sameFormat)
            encoder->SendKeyFrame();
        encoder->Restart();
        return 0;
    });
}

// `use(stage)` for the channel's encoder stage, or 12104.
template <class Use>
static int WithEncoder(ViESharedData& shared, int videoChannel, Use&& use)
{
    // The channel itself isn't needed; WithChannel checks the id, and the stage pointer is fetched
    // and used within that one operation.
    return shared.WithChannel(videoChannel, kViECodecInvalidChannelId, [&](ViEChannel&) {
        ViEEncoder* encoder = shared.Channels().Encoder(videoChannel);
        return encoder ? use(*encoder) : shared.SetLastError(kViECodecInvalidChannelId);
    });
}

int ViECodecImpl::SetTargetFrameRate(int videoChannel, uint32_t frameRate)
{
    return WithEncoder(*this, videoChannel, [&](ViEEncoder& encoder) { return encoder.SetTargetFrameRate(frameRate); });
}

int ViECodecImpl::GetSendCodec(int videoChannel, VideoCodecSettings& codec)
{
    return WithEncoder(*this, videoChannel, [&](ViEEncoder& encoder) { return encoder.GetEncoder(&codec); });
}

int ViECodecImpl::SetReceiveCodec(int videoChannel, const VideoCodecSettings& codec)
{
    // The size and bitrate limits for sending don't apply to what a peer may send.
    if (!VideoCodecValid(codec))
        return SetLastError(kViECodecInvalidCodec);
    return WithChannel(videoChannel, kViECodecInvalidChannelId, [&](ViEChannel& channel) {
        return Result(channel.RegisterReceiveCodec(codec), kViECodecUnknownError);
    });
}

int ViECodecImpl::SetDecodedFrameObserver(int videoChannel, VideoDecodedFrameObserver* observer)
{
    return WithChannel(videoChannel, kViECodecInvalidChannelId, [&](ViEChannel& channel) {
        channel.RegisterDecodedFrameObserver(observer);
        return 0;
    });
}

}  // namespace webrtc
