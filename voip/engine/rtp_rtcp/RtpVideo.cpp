/*
 * Parses an RTP header together with a short header extension, writing the result only once
 * parsing has succeeded.
 */
#include "voip/engine/rtp_rtcp/RtpVideo.h"

#include <algorithm>

namespace webrtc {

bool ParseVideoRtpHeader(const uint8_t* data, size_t length, WebRtcRTPHeader* header)
{
    WebRtcRTPHeader h;
    if (!ParseRtpHeader(data, length, &h.header))
        return false;
    if (h.header.hasExtension && h.header.extensionLength <= sizeof h.extension.data) {
        // The extension data ends the header: with headerLength 24 and extensionLength 8 it starts
        // at byte 16.
        const uint8_t* ext = data + h.header.headerLength - h.header.extensionLength;
        h.extension.present = true;
        h.extension.profile = h.header.extensionProfile;
        h.extension.length = uint8_t(h.header.extensionLength);
        std::copy_n(ext, h.header.extensionLength, h.extension.data);
    }
    *header = h;
    return true;
}

}  // namespace webrtc
