/*
 * Tells RTP from RTCP and converts between the wire bytes of an RTP header and RTPHeader. The
 * parser moves an offset over CSRCs and extension, checks it against the length before it reads
 * on, and takes the padding count from the packet's last byte. The builder covers less: a caller
 * that wants an extension must set its bit and append it.
 */
#include "voip/engine/rtp_rtcp/RtpPacket.h"

#include "voip/engine/rtp_rtcp/ByteIo.h"

namespace webrtc {

bool IsRtcpPacket(const uint8_t* data, size_t length)
{
    return length >= 2 && data[1] >= 192 && data[1] <= 223;
}

bool ParseRtpHeader(const uint8_t* data, size_t length, RTPHeader* header)
{
    if (length < kRtpFixedHeader || (data[0] >> 6) != 2)
        return false;
    RTPHeader h;
    const bool padding = data[0] & 0x20;
    h.hasExtension = data[0] & 0x10;
    h.numCSRCs = data[0] & 0x0F;
    h.marker = data[1] & 0x80;
    h.payloadType = data[1] & 0x7F;
    h.sequenceNumber = ReadBe16(data + 2);
    h.timestamp = ReadBe32(data + 4);
    h.ssrc = ReadBe32(data + 8);
    // Two CSRCs and a one-word extension give 12 + 8 + 4 + 4 = 28 header bytes. Keeping at within
    // length also keeps the later length - at from wrapping.
    size_t at = kRtpFixedHeader + 4 * size_t(h.numCSRCs);
    if (at > length)
        return false;
    for (int i = 0; i < h.numCSRCs; ++i)
        h.arrOfCSRCs[i] = ReadBe32(data + kRtpFixedHeader + 4 * i);
    if (h.hasExtension) {
        if (at + 4 > length)
            return false;
        h.extensionProfile = ReadBe16(data + at);
        h.extensionLength = 4 * size_t(ReadBe16(data + at + 2));
        at += 4;
        if (h.extensionLength > length - at)
            return false;
        at += h.extensionLength;
    }
    h.headerLength = at;
    if (padding) {
        // The last byte counts the padding, itself included.
        if (length == at)
            return false;
        h.paddingLength = data[length - 1];
        if (h.paddingLength == 0 || h.paddingLength > length - at)
            return false;
    }
    *header = h;
    return true;
}

size_t BuildRtpHeader(const RTPHeader& header, uint8_t* out, size_t capacity)
{
    // The array has 15 entries and the wire field four bits, so a larger count is cut down.
    const int csrcs = header.numCSRCs > 15 ? 15 : header.numCSRCs;
    const size_t size = kRtpFixedHeader + 4 * size_t(csrcs);
    if (capacity < size)
        return 0;
    out[0] = uint8_t(0x80 | csrcs);
    out[1] = uint8_t((header.marker ? 0x80 : 0) | (header.payloadType & 0x7F));
    WriteBe16(out + 2, header.sequenceNumber);
    WriteBe32(out + 4, header.timestamp);
    WriteBe32(out + 8, header.ssrc);
    for (int i = 0; i < csrcs; ++i)
        WriteBe32(out + kRtpFixedHeader + 4 * i, header.arrOfCSRCs[i]);
    return size;
}

}  // namespace webrtc
