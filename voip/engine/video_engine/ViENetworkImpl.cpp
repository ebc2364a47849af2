/*
 * Forwards the network calls of the API to the channel they name. Calls that take a channel number
 * go through WithChannel with a lambda that runs on the channel and turns its answer into the
 * call's return value.
 */
#include "voip/engine/video_engine/VideoEngineImpl.h"

#include "voip/engine/video_engine/ViEChannel.h"

namespace webrtc {

int ViENetworkImpl::Release()
{
    return ReleaseReference(*this, *this, true);
}

int ViENetworkImpl::RegisterSendTransport(int videoChannel, Transport& transport)
{
    if (!Initialized())
        return SetLastError(kViENotInitialized);
    return WithChannel(videoChannel, kViENetworkInvalidChannelId, [&](ViEChannel& channel) {
        // The channel's own return value doubles as the error code handed to Result.
        const int result = channel.RegisterSendTransport(&transport);
        return Result(result, result);
    });
}

int ViENetworkImpl::DeregisterSendTransport(int videoChannel)
{
    return WithChannel(videoChannel, kViENetworkInvalidChannelId, [&](ViEChannel& channel) {
        const int result = channel.DeregisterSendTransport();
        return Result(result, result);
    });
}

int ViENetworkImpl::ReceivedPacket(int videoChannel, const void* data, uint16_t length)
{
    if (!Initialized())
        return SetLastError(kViENotInitialized);
    // The channel's answer goes back as it is, without passing through Result.
    return WithChannel(videoChannel, kViENetworkInvalidChannelId,
                       [&](ViEChannel& channel) { return channel.ReceivedPacket(data, length); });
}

int ViENetworkImpl::SetMTU(int videoChannel, uint16_t mtu)
{
    return WithChannel(videoChannel, kViENetworkInvalidChannelId, [&](ViEChannel& channel) {
        // A refusal by the module is given the general network error, not the module's own value.
        return Result(channel.RtpRtcp().SetMaxTransferUnit(mtu), kViENetworkUnknownError);
    });
}

}  // namespace webrtc
