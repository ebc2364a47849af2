// A voice channel's receive path on what a peer sends: RTP of every codec
// into the jitter buffer and its decoders, telephone events, RTCP reports,
// SDES, BYE and APP packets. The first byte sets the channel up (bit 0: the
// caller's rate 16 kHz, bit 1: telephone events on type 101, bits 2-7: a
// minimum playout delay in 10 ms steps); then records of one byte (bits
// 0-2: 10 ms frames played after the packet), a 16-bit little-endian length
// and the packet's bytes.
#include "voip/engine/voice/VoiceChannel.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    webrtc::VoiceChannel channel(0, nullptr, "fuzz@zorq.test", 7);
    channel.SetTelephoneEventCallback([](int, int, bool) {});
    channel.SetAppCallback([](int, std::uint8_t, std::uint32_t, const std::uint8_t*, std::uint16_t) {});
    const int rate = data[0] & 1 ? webrtc::VoiceChannel::kWidebandRate : webrtc::VoiceChannel::kSampleRate;
    if (data[0] & 2)
        channel.SetTelephoneEventPayloadType(101);
    channel.SetMinimumPlayoutDelay((data[0] >> 2) * 10);
    std::int16_t out[webrtc::VoiceChannel::kWidebandRate / 100];
    std::int64_t nowMs = 1'700'000'000'000;
    std::size_t at = 1;
    while (at + 3 <= size) {
        const std::uint8_t frames = data[at] & 7;
        const std::size_t length = std::min<std::size_t>(data[at + 1] | data[at + 2] << 8, size - at - 3);
        at += 3;
        channel.ReceivedPacket(data + at, length, nowMs);
        at += length;
        for (int k = 0; k < frames; ++k, nowMs += 10)
            channel.GetAudio(out, rate);
    }
    // What is still in the buffer is played out, lost frames concealed.
    for (int k = 0; k < 30; ++k, nowMs += 10)
        channel.GetAudio(out, rate);
    channel.Statistics();
    channel.RemoteCname();
    channel.DelayEstimateMs();
    channel.SendRtcp(nowMs);
    return 0;
}
