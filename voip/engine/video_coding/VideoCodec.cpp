/*
 * Holds the table that maps a codec type to its payload name, payload type and factories, and
 * checks codec settings by name. The module looks records up with FindVideoCodec and creates
 * encoders and decoders through them, so it needs no concrete codec class.
 */
#include "voip/engine/video_coding/VideoCodec.h"

#include "voip/engine/video_coding/H264Codec.h"
#include "voip/engine/video_coding/Vp8Codec.h"

#include <cstring>
#include <strings.h>

namespace webrtc {

namespace {

template <class T, class Base>
std::unique_ptr<Base> MakeCodec()
{
    return std::make_unique<T>();
}

const VideoCodecRecord* const kVideoCodecs[] = {&kVp8Codec, &kH264Codec};

}  // namespace

const VideoCodecRecord kVp8Codec = {kVideoCodecVP8, "VP8", video_payload::kVp8, &MakeCodec<Vp8Encoder, VideoEncoder>,
                                    &MakeCodec<Vp8Decoder, VideoDecoder>};
const VideoCodecRecord kH264Codec = {kVideoCodecH264, "H264", video_payload::kH264,
                                     &MakeCodec<H264Encoder, VideoEncoder>, &MakeCodec<H264Decoder, VideoDecoder>};

std::span<const VideoCodecRecord* const> VideoCodecs() { return kVideoCodecs; }

const VideoCodecRecord* FindVideoCodec(VideoCodecType type)
{
    for (const VideoCodecRecord* codec : kVideoCodecs)
        if (codec->type == type)
            return codec;
    return nullptr;
}

bool VideoCodecValid(const VideoCodecSettings& codec)
{
    const char* name = codec.plName;
    // The counts matter: four characters of "VP8" include the terminator, so "VP80" fails, while
    // the other names are prefixes and "H264-x" passes. RED and ULPFEC are valid here although
    // FindVideoCodec has no record for them.
    switch (codec.codecType) {
    case kVideoCodecH264:
        return strncmp(name, "H264", 4) == 0;
    case kVideoCodecVP8:
        return strncmp(name, "VP8", 4) == 0;
    case kVideoCodecRED:
        return strncasecmp(name, "red", 3) == 0;
    case kVideoCodecULPFEC:
        return strncasecmp(name, "ULPFEC", 6) == 0;
    default:
        return false;
    }
}

}  // namespace webrtc
