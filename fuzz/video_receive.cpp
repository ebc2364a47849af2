// Received H.264 video as the channel takes it apart: each RTP packet's
// payload stored behind its length, frames assembled by the jitter buffer
// (with NACKs asked for) and each assembled frame decoded by the adapter.
// Input: records of a 16-bit big-endian length and that many packet bytes.
#include "voip/engine/rtp_rtcp/RtpFormatH264.h"
#include "voip/engine/rtp_rtcp/RtpVideo.h"
#include "voip/engine/video_coding/H264Codec.h"
#include "voip/engine/video_coding/VideoJitterBuffer.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

using namespace webrtc;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    VideoJitterBuffer buffer;
    buffer.SetNack(true);
    H264Decoder decoder;
    if (decoder.InitDecode(VideoCodecSettings()) != kVideoCodecOk)
        return 0;
    int64_t now = 0;
    AssembledFrame frame;
    for (size_t at = 0; at + 2 <= size;) {
        const size_t length = size_t(data[at] << 8 | data[at + 1]);
        at += 2;
        if (length > size - at)
            break;
        const uint8_t* packet = data + at;
        at += length;
        now += 10;
        WebRtcRTPHeader header;
        if (!ParseVideoRtpHeader(packet, length, &header))
            continue;
        const size_t used = size_t(header.header.headerLength) + header.header.paddingLength;
        if (used > length)
            std::abort();
        VideoPacket in;
        if (ParseH264Payload(&header, packet + header.header.headerLength, length - used, &in.data) != 0)
            continue;
        in.sequenceNumber = header.header.sequenceNumber;
        in.timestamp = header.header.timestamp;
        in.marker = header.header.marker;
        in.firstPacket = header.video.isFirstPacket;
        in.keyFrame = header.frameType == kVideoFrameKey;
        in.codec = kVideoCodecH264;
        buffer.InsertPacket(std::move(in), now);
        if (buffer.NackList(now, 20).size() > VideoJitterBuffer::kMaxNackListSize)
            std::abort();
        while (buffer.NextFrame(now, &frame)) {
            EncodedImage image;
            image.buffer = frame.data.data();
            image.length = uint32_t(frame.data.size());
            image.timeStamp = frame.timestamp;
            image.completeFrame = true;
            VideoFrame* picture = nullptr;
            DecodeInfo info;
            if (decoder.Decode(image, &picture, info) == kVideoCodecOk &&
                (!picture || picture->Length() != picture->Width() * picture->Height() * 3 / 2 ||
                 picture->Size() < picture->Length()))
                std::abort();  // a picture's length is its I420 size and fits its buffer
        }
    }
    return 0;
}
