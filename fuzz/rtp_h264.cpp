// A received video packet, as the video channel takes it: the header with
// the short-extension rule, the H.264 payload stored behind its length and
// rebuilt into NAL units, the VP8 descriptor; then the same bytes through a
// receiving RTP/RTCP module (RED, ULPFEC, RTCP feedback).
#include "tools/rtp_h264_send/StoredFrame.h"
#include "voip/engine/rtp_rtcp/RtpFormatH264.h"
#include "voip/engine/rtp_rtcp/RtpFormatVp8.h"
#include "voip/engine/rtp_rtcp/RtpRtcpModule.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace webrtc;

namespace {

RtpRtcpModule& Receiver()
{
    static RtpRtcpModule* module = [] {
        auto* m = new RtpRtcpModule(1);
        m->RegisterReceivePayload("H264", 122);
        m->RegisterReceivePayload("VP8", 120);
        m->RegisterReceivePayload("RED", 96);
        m->RegisterReceivePayload("ULPFEC", 97);
        m->SetNACKStatus(kNackRtcp);
        m->SetStorePacketsStatus(true, 400);
        return m;
    }();
    return *module;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    WebRtcRTPHeader header;
    if (ParseVideoRtpHeader(data, size, &header)) {
        const size_t used = header.header.headerLength + header.header.paddingLength;
        if (used > size || (header.extension.present && header.extension.length > 8))
            std::abort();
        const uint8_t* payload = data + header.header.headerLength;
        const size_t length = size - used;
        std::vector<uint8_t> stored;
        if (ParseH264Payload(&header, payload, length, &stored) == 0) {
            if (stored.size() != length + 2 || size_t(stored[0] << 8 | stored[1]) != length ||
                std::memcmp(stored.data() + 2, payload, length) != 0)
                std::abort();  // stored is the payload, unchanged, behind its length
            std::vector<uint8_t> annexB;
            if (rtph264::StoredToAnnexB(stored.data(), stored.size(), &annexB) && annexB.size() > 2 * stored.size())
                std::abort();  // start codes cannot more than double it
        }
        size_t offset = 0;
        if (ParseVp8Payload(&header, payload, length, &offset) == 0 && offset >= length)
            std::abort();
    }
    if (size <= 0xFFFF)
        Receiver().IncomingPacket(data, uint16_t(size));
    Receiver().MissingSequenceNumbers();
    return 0;
}
