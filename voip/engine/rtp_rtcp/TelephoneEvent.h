#pragma once
// The telephone-event payload (RFC 4733 section 2.3): one DTMF or line event
// per packet, repeated while it lasts, the last three packets marked as end.
#include <cstddef>
#include <cstdint>

namespace webrtc {

struct TelephoneEvent {
    uint8_t event = 0;      // 0-9, * = 10, # = 11, A-D = 12-15, others up to 255
    bool end = false;
    uint8_t volume = 10;    // dBm0 below 0, 0-63
    uint16_t duration = 0;  // in timestamp units since the event began
};

constexpr size_t kTelephoneEventSize = 4;

void WriteTelephoneEvent(const TelephoneEvent& event, uint8_t out[kTelephoneEventSize]);
// False when the payload is shorter than one event.
bool ReadTelephoneEvent(const uint8_t* payload, size_t length, TelephoneEvent* event);

}  // namespace webrtc
