// The codec table: every record's coders agree with what the record says of
// its rate, clock and frames.
#include "voip/engine/codecs/AudioCodec.h"
#include "voip/engine/codecs/AudioDecoder.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

using namespace webrtc;

TEST(AudioCodecTable, RecordsAgreeWithTheirCoders)
{
    std::set<int> types;
    for (const AudioCodecRecord* codec : AudioCodecs()) {
        SCOPED_TRACE(std::string(codec->name) + " " + std::to_string(codec->payloadType));
        // The insert fails for a payload type seen before, so two records can't share one; the
        // lookup would then find only one of them.
        EXPECT_TRUE(types.insert(codec->payloadType).second);
        EXPECT_EQ(FindAudioCodec(codec->payloadType), codec);
        ASSERT_GT(codec->clockRate, 0);
        EXPECT_EQ(codec->sampleRate % codec->clockRate, 0);
        ASSERT_TRUE(codec->frameMs == 10 || codec->frameMs == 20);
        // One packet of two frames decodes into those frames' samples.
        const auto encoder = codec->makeEncoder();
        const auto decoder = codec->makeDecoder();
        ASSERT_TRUE(encoder && decoder);
        EXPECT_EQ(decoder->SampleRate(), codec->sampleRate);
        // At 16 kHz with 20 ms frames this makes 2 × 2 × 160 = 640 samples. The output has 10 ms
        // to spare, so a decoder that gives too much shows up in the count.
        const size_t tenMs = size_t(codec->sampleRate / 100), samples = 2 * size_t(codec->frameMs / 10) * tenMs;
        std::vector<int16_t> pcm(samples, 0), out(samples + tenMs);
        for (size_t i = 0; i < samples; ++i)
            pcm[i] = int16_t((i * 37) % 2000 - 1000);
        std::vector<uint8_t> packet;
        // Input goes in 10 ms pieces even for 20 ms frames, so an encoder may still hold samples;
        // the packet is complete only after FinishPacket.
        for (size_t at = 0; at < samples; at += tenMs)
            encoder->Encode(pcm.data() + at, &packet);
        encoder->FinishPacket(&packet);
        ASSERT_FALSE(packet.empty());
        EXPECT_EQ(decoder->Duration(packet.data(), packet.size()), samples);
        EXPECT_EQ(decoder->Decode(packet.data(), packet.size(), out.data(), out.size()), samples);
    }
    EXPECT_EQ(FindAudioCodec(96), nullptr);
}
