#pragma once
// The one table of RTP payload types a voice channel sends and accepts: the
// static G.711 types and the dynamic ones its codecs register. Types 64-95
// stay free because RTCP shares the RTP transport (RFC 5761).
#include <cstdint>
#include <string>
#include <vector>

namespace webrtc {

struct PayloadType {
    std::string name;  // as in SDP, compared without case
    int clockRate = 0;
    int channels = 1;
    uint8_t type = 0;
};

class PayloadTypeTable {
public:
    // With PCMU 0 and PCMA 8 at 8 kHz.
    PayloadTypeTable();

    // False for a type outside 0-127, inside 64-95, or taken by another
    // codec. A codec registered again under a new dynamic type moves there.
    bool Register(const PayloadType& payload);
    bool Deregister(uint8_t type);
    const PayloadType* Find(uint8_t type) const;
    const PayloadType* Find(const std::string& name, int clockRate) const;

private:
    std::vector<PayloadType> entries_;
};

}  // namespace webrtc
