/*
 * Attaches a sink to the slot of a channel's encoder or of the channel itself, chosen by the
 * source type, while holding the channel table's lock shared.
 */
#include "voip/engine/video_engine/VideoEngineImpl.h"

#include "voip/engine/video_engine/ViEChannel.h"
#include "voip/engine/video_engine/ViEEncoder.h"

namespace webrtc {

int ViEFrameSourceImpl::ConnectFrameSink(int videoChannel, int sourceType, VideoFrameSink* sink)
{
    if (!Initialized())
        return -1;
    std::shared_lock read(Channels().TableLock());
    FrameSinkSlot* slot = nullptr;
    if (sourceType == kVideoEncoderSource) {
        if (ViEEncoder* encoder = Channels().Encoder(videoChannel))
            slot = &encoder->SendSink();
    } else if (sourceType == kVideoReceiveSource) {
        if (ViEChannel* channel = Channels().Channel(videoChannel))
            slot = &channel->ReceiveSink();
    }
    // An unknown source type and an absent channel or encoder both end here.
    if (!slot)
        return -1;
    slot->Set(sink);
    return 0;
}

}  // namespace webrtc
