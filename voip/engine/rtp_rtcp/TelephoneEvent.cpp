/*
 * Converts a telephone event to and from its four-byte, big-endian payload.
 */
#include "voip/engine/rtp_rtcp/TelephoneEvent.h"

#include "voip/engine/rtp_rtcp/ByteIo.h"

namespace webrtc {

void WriteTelephoneEvent(const TelephoneEvent& event, uint8_t out[kTelephoneEventSize])
{
    out[0] = event.event;
    // The end flag takes the top bit and volume the low six, so an ending event at volume 10 gives
    // 0x8A.
    out[1] = uint8_t((event.end ? 0x80 : 0) | (event.volume & 0x3F));
    WriteBe16(out + 2, event.duration);
}

bool ReadTelephoneEvent(const uint8_t* payload, size_t length, TelephoneEvent* event)
{
    if (length < kTelephoneEventSize)
        return false;
    event->event = payload[0];
    event->end = payload[1] & 0x80;
    event->volume = payload[1] & 0x3F;
    event->duration = ReadBe16(payload + 2);
    return true;
}

}  // namespace webrtc
