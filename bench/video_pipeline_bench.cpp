// The video path of a call at 640x480, each stage on its own: encode,
// packetize into RTP payloads, depacketize, decode (frames per second, as
// items per second), for H.264 and VP8; and the receive jitter buffer's
// cost per packet (insert and hand-out, one lost packet in fifty asked for
// again). The source is the built-in moving test pattern; a group of 30
// frames (one key frame) is encoded once for the later stages.
#include "voip/engine/rtp_rtcp/RtpFormatH264.h"
#include "voip/engine/rtp_rtcp/RtpFormatVp8.h"
#include "voip/engine/video_capture/TestPatternCapture.h"
#include "voip/engine/video_coding/VideoCodec.h"
#include "voip/engine/video_coding/VideoJitterBuffer.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

using namespace webrtc;

namespace {

constexpr uint32_t kWidth = 640, kHeight = 480;
constexpr int kGroup = 30;
// The 1344 is 1372 less 20 bytes of IP and 8 of UDP header; taking off 12 for the RTP header and 8
// for the extension leaves 1324 bytes as the limit handed to both packetizers.
constexpr size_t kPayloadCapacity = 1344 - 12 - 8;  // MTU 1372 less IP/UDP, RTP header and extension

using Bytes = std::vector<uint8_t>;

// The benchmark argument picks the codec: 0 is H.264, any other value VP8. The which == 0 tests in
// Packetize and Depacketize must keep the same meaning, or a frame would be split by the wrong
// format's rules.
const VideoCodecRecord& Codec(int64_t which) { return which == 0 ? kH264Codec : kVp8Codec; }

// Encoder and decoder are both set up from this, so they agree on size and payload type. Start and
// maximum bitrate are equal, which leaves the rate no room to climb during a run.
VideoCodecSettings Settings(const VideoCodecRecord& record)
{
    VideoCodecSettings s;
    s.codecType = record.type;
    std::strncpy(s.plName, record.name, sizeof s.plName - 1);
    s.plType = record.payloadType;
    s.width = kWidth;
    s.height = kHeight;
    s.startBitrate = 800;
    s.maxBitrate = 800;
    s.minBitrate = 30;
    s.maxFramerate = 30;
    return s;
}

// Draws the whole group up front, so that callers can keep the cost of drawing out of their timed
// loops.
std::vector<VideoFrame> Source()
{
    std::vector<VideoFrame> frames(kGroup);
    for (int i = 0; i < kGroup; ++i) {
        VideoFrame& f = frames[size_t(i)];
        f.VerifyAndAllocate(I420Size(kWidth, kHeight));
        f.SetLength(I420Size(kWidth, kHeight));
        f.SetWidth(kWidth);
        f.SetHeight(kHeight);
        // One frame at 30 per second is 3000 ticks of the 90 kHz RTP video clock: frame 1 gets
        // 3000, frame 29 gets 87000.
        f.SetTimeStamp(uint32_t(i) * 3000);
        DrawTestPattern(kWidth, kHeight, uint32_t(i), f.Buffer());
    }
    return frames;
}

// Frames stay in encoding order, since those after the key frame build on earlier ones.
struct Encoded {
    std::vector<Bytes> frames;  // the first a key frame
};

// One group per codec, encoded once.
const Encoded& Group(int64_t which)
{
    // Kept for the life of the process, so repeated runs and the later stages share one encoding.
    // The argument is used directly as index and must be 0 or 1.
    static Encoded groups[2];
    Encoded& g = groups[which];
    if (g.frames.empty()) {
        const auto source = Source();
        auto encoder = Codec(which).makeEncoder();
        encoder->InitEncode(Settings(Codec(which)));
        Bytes buffer(encoder->MaxEncodedBytes());
        for (int i = 0; i < kGroup; ++i) {
            EncodedImage image;
            image.buffer = buffer.data();
            image.size = uint32_t(buffer.size());
            encoder->Encode(i == 0 ? encode_flag::kForceKeyFrame : 0, source[size_t(i)], image);
            // Copies out just the bytes written, because the next frame is encoded into the same
            // buffer.
            g.frames.emplace_back(image.buffer, image.buffer + image.length);
        }
    }
    return g;
}

std::vector<Bytes> Packetize(int64_t which, const Bytes& frame)
{
    std::vector<Bytes> payloads;
    if (which == 0) {
        PacketizeH264(frame.data(), frame.size(), kPayloadCapacity, &payloads);
    } else {
        RTPVideoHeaderVP8 vp8;
        vp8.pictureId = 1;
        PacketizeVp8(frame.data(), frame.size(), kPayloadCapacity, vp8, &payloads);
    }
    return payloads;
}

// The frame as the receiver stores it: H.264 payloads behind their lengths,
// VP8 data after the descriptors.
Bytes Depacketize(int64_t which, const std::vector<Bytes>& payloads)
{
    // The H.264 branch appends all of stored after each payload, so it relies on the parse leaving
    // only that payload's bytes there.
    Bytes frame, stored;
    for (const Bytes& p : payloads) {
        WebRtcRTPHeader header;
        if (which == 0) {
            ParseH264Payload(&header, p.data(), p.size(), &stored);
            frame.insert(frame.end(), stored.begin(), stored.end());
        } else {
            size_t offset = 0;
            // A payload that does not parse adds nothing to the frame; otherwise the bytes from
            // offset on are taken, which drops the descriptor.
            if (ParseVp8Payload(&header, p.data(), p.size(), &offset) == 0)
                frame.insert(frame.end(), p.begin() + long(offset), p.end());
        }
    }
    return frame;
}

void Encode(benchmark::State& state)
{
    const auto source = Source();
    auto encoder = Codec(state.range(0)).makeEncoder();
    encoder->InitEncode(Settings(Codec(state.range(0))));
    Bytes buffer(encoder->MaxEncodedBytes());
    int i = 0;
    double bytes = 0;
    for (auto _ : state) {
        EncodedImage image;
        image.buffer = buffer.data();
        image.size = uint32_t(buffer.size());
        // Iterations 0, 30, 60 and so on force a key frame, just where the pattern jumps from its
        // last picture back to its first.
        encoder->Encode(i % kGroup == 0 ? encode_flag::kForceKeyFrame : 0, source[size_t(i % kGroup)], image);
        bytes += image.length;
        ++i;
    }
    // The average includes key frames, so a run shorter than 30 iterations weighs its one key
    // frame more heavily: one in ten for a run of 10.
    state.counters["bytes_per_frame"] = bytes / double(state.iterations());
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(Codec(state.range(0)).name);
}

void Packetize(benchmark::State& state)
{
    // Fetched before the timed loop, so the encoding done on first use is not measured.
    const Encoded& group = Group(state.range(0));
    size_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(Packetize(state.range(0), group.frames[i++ % kGroup]));
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(Codec(state.range(0)).name);
}

void Depacketize(benchmark::State& state)
{
    const Encoded& group = Group(state.range(0));
    std::vector<std::vector<Bytes>> packets;
    // Split in advance, so that the loop times reassembly alone.
    for (const Bytes& frame : group.frames)
        packets.push_back(Packetize(state.range(0), frame));
    size_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(Depacketize(state.range(0), packets[i++ % kGroup]));
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(Codec(state.range(0)).name);
}

void Decode(benchmark::State& state)
{
    const int64_t which = state.range(0);
    const Encoded& group = Group(which);
    // The decoder is fed what Depacketize yields, not the encoder's raw output, so each frame
    // makes the trip through packets first, untimed.
    std::vector<Bytes> stored;
    for (const Bytes& frame : group.frames)
        stored.push_back(Depacketize(which, Packetize(which, frame)));
    auto decoder = Codec(which).makeDecoder();
    decoder->InitDecode(Settings(Codec(which)));
    size_t i = 0;
    for (auto _ : state) {
        // After frame 29 comes frame 0 again, a key frame, so the decoder can go round the group
        // without a reset.
        Bytes& frame = stored[i++ % kGroup];
        EncodedImage image;
        image.buffer = frame.data();
        image.length = uint32_t(frame.size());
        image.completeFrame = true;
        VideoFrame* picture = nullptr;
        DecodeInfo info;
        benchmark::DoNotOptimize(decoder->Decode(image, &picture, info));
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(Codec(which).name);
}

// Packets of 30 frames of 8 packets each, every 50th held back and sent
// again after the next frame, as a NACK would bring it.
void JitterBufferPerPacket(benchmark::State& state)
{
    // The arrival order is worked out once; 300 frames of 8 make 2400 packets, so the 16-bit
    // sequence number does not wrap.
    std::vector<VideoPacket> order;
    VideoPacket held;
    bool holding = false;
    uint16_t seq = 0;
    for (uint32_t frame = 0; frame < 300; ++frame) {
        for (int p = 0; p < 8; ++p, ++seq) {
            VideoPacket packet;
            packet.sequenceNumber = seq;
            packet.timestamp = frame * 3000;
            packet.firstPacket = p == 0;
            packet.marker = p == 7;
            packet.keyFrame = frame % kGroup == 0;
            packet.codec = kVideoCodecH264;
            packet.data.assign(1000, uint8_t(p));
            // Holds back 25, 75, 125 and so on. Packet 25 is the second of frame 3 (24 to 31);
            // skipping it still uses up its number, so the buffer sees a gap.
            if (seq % 50 == 25 && !holding) {
                held = packet;
                holding = true;
                continue;
            }
            order.push_back(packet);
        }
        // The held packet goes in behind the last one of its own frame: 25 arrives after 31 and
        // before 32. Where it is itself the last, as 175 is, it arrives in order.
        if (holding) {
            order.push_back(held);
            holding = false;
        }
    }
    for (auto _ : state) {
        // Each iteration needs an empty buffer and its own copy of the packets, since the loop
        // moves them away; neither is timed.
        state.PauseTiming();
        VideoJitterBuffer buffer;
        buffer.SetNack(true);
        std::vector<VideoPacket> packets = order;
        state.ResumeTiming();
        AssembledFrame frame;
        int64_t now = 0;
        for (VideoPacket& packet : packets) {
            // Eight packets 4 ms apart take 32 ms, close to the frame interval at 30 per second.
            now += 4;
            buffer.InsertPacket(std::move(packet), now);
            benchmark::DoNotOptimize(buffer.NackList(now, 20));
            // Drained after each insert until nothing is ready, as one packet may release more
            // than one frame.
            while (buffer.NextFrame(now, &frame))
                benchmark::DoNotOptimize(frame.data.data());
        }
    }
    // Held packets are back in the list, so an iteration counts all 2400.
    state.SetItemsProcessed(state.iterations() * int64_t(order.size()));
}

}  // namespace

BENCHMARK(Encode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
// The name is overloaded; the version taking a benchmark::State is the one registered, here and
// for Depacketize.
BENCHMARK(Packetize)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(Depacketize)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(Decode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(JitterBufferPerPacket)->Unit(benchmark::kMillisecond);
