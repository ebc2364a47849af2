/*
 * Looks codecs up in a fixed table of pointers to records defined elsewhere. The table order is
 * the listing order, and a payload type with no entry in this build yields null.
 */
#include "voip/engine/codecs/AudioCodec.h"

#include <iterator>

namespace webrtc {

namespace {

const AudioCodecRecord* const kCodecs[] = {
    &kPcmuCodec,
    &kPcmaCodec,
    &kSpeexCodec,
#ifdef ZZ_WITH_G729  // a build may leave the G.729 library out
    &kG729Codec,
#endif
    &kSpeexWidebandCodec,
    &kG722Codec,
};

}  // namespace

std::span<const AudioCodecRecord* const> AudioCodecs() { return kCodecs; }

const AudioCodecRecord* FindAudioCodec(uint8_t payloadType)
{
    for (const AudioCodecRecord* codec : kCodecs)
        if (codec->payloadType == payloadType)
            return codec;
    return nullptr;
}

}  // namespace webrtc
