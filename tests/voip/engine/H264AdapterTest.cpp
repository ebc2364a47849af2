// The H.264 codec on the engine's codec interfaces: frames the encoder
// adapter writes, taken apart by the decoder adapter in the shapes the RTP
// receiver stores them (single units, aggregates, fragments), and what each
// does with bad input.
#include "voip/engine/video_coding/H264Codec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace webrtc;

namespace {

using Bytes = std::vector<uint8_t>;

// The defaults form a valid configuration, with the start bitrate between the minimum of 30 and
// the maximum. Tests pass their own size or rates to break one rule at a time.
VideoCodecSettings Settings(uint16_t width, uint16_t height, uint32_t startKbps = 300, uint32_t maxKbps = 800)
{
    VideoCodecSettings s;
    s.codecType = kVideoCodecH264;
    std::strcpy(s.plName, "H264");
    s.plType = 122;
    s.width = width;
    s.height = height;
    s.startBitrate = startKbps;
    s.minBitrate = 30;
    s.maxBitrate = maxKbps;
    s.maxFramerate = 30;
    return s;
}

// A moving gradient, so that delta frames differ.
VideoFrame Picture(uint32_t width, uint32_t height, int shift, uint32_t timestamp)
{
    VideoFrame frame;
    const uint32_t size = I420Size(width, height);
    frame.VerifyAndAllocate(size);
    frame.SetLength(size);
    frame.SetWidth(width);
    frame.SetHeight(height);
    frame.SetTimeStamp(timestamp);
    uint8_t* p = frame.Buffer();
    // Luma is 3x + y + shift, modulo 256, so a new shift changes every luma sample; at x 10, y 39
    // and shift 0 it is 69. Chroma stays flat.
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            p[y * width + x] = uint8_t((x * 3 + y + shift) & 0xFF);
    std::memset(p + width * height, 0x70, size - width * height);
    return frame;
}

// The NAL units of an Annex B stream, without start codes.
std::vector<Bytes> Nals(const uint8_t* data, uint32_t length)
{
    std::vector<Bytes> nals;
    // Zero means that no start code has been seen yet. It cannot be a real position, since the
    // first unit begins at offset 3 or later.
    uint32_t start = 0;
    for (uint32_t i = 0; i + 3 <= length; ++i) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
            if (start) {
                // Zeros before a start code belong to the stream, not to the unit: in 67 AA 00 00
                // 00 01 the match is at the second zero, and stepping back leaves 67 AA. A NAL
                // unit never ends in a zero byte, so nothing of it is lost.
                uint32_t end = i;
                while (end > start && data[end - 1] == 0)
                    --end;
                nals.emplace_back(data + start, data + end);
            }
            start = i + 3;
        }
    }
    if (start)
        nals.emplace_back(data + start, data + length);
    return nals;
}

// Couples an encoder with an output buffer that is reused for each frame. The buffer can be sized
// only after InitEncode, as MaxEncodedBytes is asked of the configured coder.
class Encoder {
public:
    explicit Encoder(uint16_t width, uint16_t height)
    {
        EXPECT_EQ(coder.InitEncode(Settings(width, height)), kVideoCodecOk);
        buffer.resize(coder.MaxEncodedBytes());
    }
    // The frame type must match the request exactly, so the tests ask for a key frame first. The
    // returned units are copies and stay valid when the next call overwrites the buffer.
    std::vector<Bytes> Encode(const VideoFrame& picture, bool key)
    {
        EncodedImage image;
        image.buffer = buffer.data();
        image.size = uint32_t(buffer.size());
        EXPECT_EQ(coder.Encode(key ? encode_flag::kForceKeyFrame : 0, picture, image), kVideoCodecOk);
        EXPECT_EQ(image.frameType, key ? uint32_t(kKeyFrame) : uint32_t(kDeltaFrame));
        return Nals(image.buffer, image.length);
    }
    H264Encoder coder;
    Bytes buffer;
};

// Writes the stored form of a unit: a two-byte big-endian length, then the bytes. A unit of 300
// bytes starts with 01 2C; one above 65535 bytes would lose the top of its length.
void AppendUnit(Bytes& frame, const Bytes& unit)
{
    frame.push_back(uint8_t(unit.size() >> 8));
    frame.push_back(uint8_t(unit.size()));
    frame.insert(frame.end(), unit.begin(), unit.end());
}

Bytes Singles(const std::vector<Bytes>& nals)
{
    Bytes frame;
    for (const Bytes& nal : nals)
        AppendUnit(frame, nal);
    return frame;
}

// Packs several units into one aggregate, each behind its own two-byte length. The result has no
// outer length, so it still has to go through Singles or AppendUnit to become part of a frame.
Bytes StapA(const std::vector<Bytes>& nals)
{
    Bytes unit = {0x78};  // nal_ref_idc 3, type 24
    for (const Bytes& nal : nals) {
        unit.push_back(uint8_t(nal.size() >> 8));
        unit.push_back(uint8_t(nal.size()));
        unit.insert(unit.end(), nal.begin(), nal.end());
    }
    return unit;
}

// The NAL unit as FU-A units of at most `piece` payload bytes each.
std::vector<Bytes> FuA(const Bytes& nal, size_t piece)
{
    std::vector<Bytes> units;
    // Starts at 1 because the NAL header byte is not sent as payload; its bits are spread over the
    // two bytes in front of each fragment. A 21-byte unit in pieces of 6 gives payloads of 6, 6, 6
    // and 2.
    for (size_t at = 1; at < nal.size(); at += piece) {
        const size_t n = std::min(piece, nal.size() - at);
        // The type goes here, with 0x80 marking the first fragment and 0x40 the last. For a 0x65
        // slice the headers run 0x85, 0x05, ..., 0x45, each behind the indicator 0x7C.
        uint8_t header = nal[0] & 0x1F;
        if (at == 1)
            header |= 0x80;
        if (at + n == nal.size())
            header |= 0x40;
        Bytes unit = {uint8_t((nal[0] & 0x60) | 28), header};
        unit.insert(unit.end(), nal.begin() + long(at), nal.begin() + long(at + n));
        units.push_back(unit);
    }
    return units;
}

// The picture pointer is set by the decoder and not freed by the tests, so it is read only while
// that decoder is alive.
struct Decoded {
    int32_t result;
    DecodeInfo info;
    VideoFrame* picture;
};

// The image borrows the frame's bytes for the length of the call; the cast is needed only because
// its buffer pointer is not const. Starting from a zeroed Decoded leaves the picture null if the
// decoder sets none.
Decoded Decode(H264Decoder& decoder, const Bytes& frame, uint32_t timestamp = 3000, bool complete = true)
{
    EncodedImage image;
    image.buffer = const_cast<uint8_t*>(frame.data());
    image.length = uint32_t(frame.size());
    image.timeStamp = timestamp;
    image.completeFrame = complete;
    Decoded d{};
    d.result = decoder.Decode(image, &d.picture, d.info);
    return d;
}

// Hands back the decoder it was given, so that initialisation can be written inside the call to
// Decode.
H264Decoder& Ready(H264Decoder& decoder)
{
    EXPECT_EQ(decoder.InitDecode(VideoCodecSettings()), kVideoCodecOk);
    return decoder;
}

TEST(H264Adapter, StoredPayloadsComeApartIntoNalUnits)
{
    const Bytes sps = {0x67, 1, 2}, pps = {0x68, 3};
    Bytes slice = {0x65};
    for (uint8_t i = 0; i < 20; ++i)
        slice.push_back(i);
    const std::vector<Bytes> fragments = FuA(slice, 6);
    // With the first fragment gone the rest of the slice has to be dropped, and the unit appended
    // after it shows that the walk goes on.
    std::vector<Bytes> headless(fragments.begin() + 1, fragments.end());
    headless.push_back(pps);
    // With a capacity of 8 only the 3-byte set gets through. The slice has 21 bytes and the
    // aggregate 28, so the small unit inside the aggregate goes with it. The fragments are at most
    // 8 bytes each, but the slice they rebuild is too long.
    std::vector<Bytes> oversized = {slice, sps, StapA({slice, pps})};
    oversized.insert(oversized.end(), fragments.begin(), fragments.end());
    Bytes cut = Singles({sps});
    // The length reads 0x0050, 80 bytes, with a single byte left. The unit before it must still be
    // delivered.
    cut.insert(cut.end(), {0x00, 0x50, 0x41});  // a length past the frame
    const struct {
        const char* name;
        Bytes frame;
        uint32_t capacity;
        std::vector<Bytes> nals;
    } cases[] = {
        {"single units", Singles({sps, pps, slice}), 64, {sps, pps, slice}},
        {"aggregate", Singles({StapA({sps, pps}), slice}), 64, {sps, pps, slice}},
        {"fragments", Singles(fragments), 64, {slice}},
        {"fragments without their start", Singles(headless), 64, {pps}},
        {"an empty unit", Singles({Bytes{}, pps}), 64, {pps}},
        {"a length past the frame", cut, 64, {sps}},
        {"units above the capacity", Singles(oversized), 8, {sps}},
    };
    for (const auto& c : cases) {
        Bytes scratch(c.capacity);
        // The units are copied inside the callback, because a rebuilt one may lie in the scratch
        // buffer, which the next can overwrite.
        std::vector<Bytes> got;
        H264ForEachNal(c.frame.data(), uint32_t(c.frame.size()), scratch.data(), c.capacity,
                       [&](const uint8_t* nal, uint32_t length) { got.emplace_back(nal, nal + length); });
        EXPECT_EQ(got, c.nals) << c.name;
    }
}

TEST(H264Adapter, KeyFramesInEveryPayloadShapeDecode)
{
    Encoder encoder(64, 48);
    const std::vector<Bytes> key = encoder.Encode(Picture(64, 48, 0, 3000), true);
    ASSERT_GE(key.size(), 3u) << "parameter sets and a slice";
    const Bytes& slice = key.back();
    // Takes everything before the last unit as parameter sets, which relies on the encoder writing
    // the picture as a single slice at the end.
    const std::vector<Bytes> sets(key.begin(), key.end() - 1);
    std::vector<std::pair<const char*, Bytes>> shapes;
    shapes.emplace_back("single units", Singles(key));
    Bytes fragmented = Singles({StapA(sets)});
    for (const Bytes& unit : FuA(slice, 40))
        AppendUnit(fragmented, unit);
    shapes.emplace_back("aggregate and fragments", fragmented);
    for (const auto& [name, frame] : shapes) {
        // A new decoder for each shape, so that parameter sets kept from the shape before cannot
        // hide a failure to unpack them.
        H264Decoder decoder;
        const Decoded d = Decode(Ready(decoder), frame, 1234);
        ASSERT_EQ(d.result, kVideoCodecOk) << name;
        ASSERT_NE(d.picture, nullptr);
        EXPECT_EQ(d.info.pictureProduced, 1);
        EXPECT_EQ(d.picture->Width(), 64u);
        EXPECT_EQ(d.picture->Height(), 48u);
        EXPECT_EQ(d.picture->TimeStamp(), 1234u);
        EXPECT_EQ(d.picture->Length(), 64u * 48 * 3 / 2);
    }
    // Parameter sets alone are valid units but produce no picture, and the adapter reports that as
    // an error.
    H264Decoder setsOnly;
    EXPECT_EQ(Decode(Ready(setsOnly), Singles(sets)).result, kVideoCodecError) << "no picture";
}

TEST(H264Adapter, DeltaFramesFollowAndAChangedStreamRestartsTheDecoder)
{
    // Two encoders of different sizes feed one decoder, so the switch to the larger stream happens
    // without another InitDecode.
    Encoder small(64, 48), large(96, 64);
    H264Decoder decoder;
    Ready(decoder);
    ASSERT_EQ(Decode(decoder, Singles(small.Encode(Picture(64, 48, 0, 0), true))).result, kVideoCodecOk);
    ASSERT_EQ(Decode(decoder, Singles(small.Encode(Picture(64, 48, 4, 0), false))).result, kVideoCodecOk);
    // The same parameter sets again keep the decoder and its references.
    ASSERT_EQ(Decode(decoder, Singles(small.Encode(Picture(64, 48, 8, 0), true))).result, kVideoCodecOk);
    ASSERT_EQ(Decode(decoder, Singles(small.Encode(Picture(64, 48, 12, 0), false))).result, kVideoCodecOk);
    // Another sequence parameter set: a fresh decoder takes the new size.
    const Decoded d = Decode(decoder, Singles(large.Encode(Picture(96, 64, 0, 0), true)));
    ASSERT_EQ(d.result, kVideoCodecOk);
    EXPECT_EQ(d.picture->Width(), 96u);
    EXPECT_EQ(d.picture->Height(), 64u);
}

TEST(H264Adapter, TheStreamsCroppingIsApplied)
{
    // 40 rows are coded as 48.
    Encoder encoder(64, 40);
    // The source is kept to compare samples: a right size alone would not show that the right rows
    // were kept.
    const VideoFrame source = Picture(64, 40, 0, 0);
    H264Decoder decoder;
    const Decoded d = Decode(Ready(decoder), Singles(encoder.Encode(source, true)));
    ASSERT_EQ(d.result, kVideoCodecOk);
    EXPECT_EQ(d.picture->Width(), 64u);
    EXPECT_EQ(d.picture->Height(), 40u);
    EXPECT_EQ(d.picture->Length(), 64u * 40 * 3 / 2);
    // The last row is the source's last row, give or take the coding error.
    const uint8_t* row = d.picture->Buffer() + 39 * 64;
    // The source sample here is 3 * 10 + 39 = 69.
    EXPECT_NEAR(row[10], source.Buffer()[39 * 64 + 10], 12);
}

TEST(H264Adapter, DecoderRefusesOrSurvivesBadFrames)
{
    Encoder encoder(64, 48);
    const std::vector<Bytes> key = encoder.Encode(Picture(64, 48, 0, 0), true);
    const Bytes sets = Singles({key[0], key[1]});
    const std::vector<Bytes> pieces = FuA(key.back(), 40);
    // With two pieces or more, the first carries only the start mark and the last only the end
    // mark, which the two broken-fragment cases below depend on.
    ASSERT_GE(pieces.size(), 2u);
    // Puts good parameter sets before the bad units, so the error comes from those units and not
    // from a decoder without a configuration.
    auto with = [&](std::initializer_list<Bytes> units) {
        Bytes frame = sets;
        for (const Bytes& unit : units)
            AppendUnit(frame, unit);
        return frame;
    };
    Bytes pastTheEnd = Singles(key);
    // The slice is the last unit, so the byte just before it is the low byte of its two-byte
    // length.
    pastTheEnd[pastTheEnd.size() - key.back().size() - 1] += 1;  // the slice's length one too long
    // 0x7C announces a fragment and 0x78 an aggregate. The aggregate's inner length is 0x4000,
    // 16384 bytes, with only one byte behind it.
    const struct {
        const char* name;
        Bytes frame;
    } cases[] = {
        {"an FU-A unit of one byte", with({Bytes{0x7C}})},
        {"an FU-A unit of only its two header bytes", with({Bytes{0x7C, 0x85}})},
        {"a fragment left open at the frame's end", with({pieces.front()})},
        {"a fragment whose start was lost", with({pieces.back()})},
        {"a unit length past the frame", pastTheEnd},
        {"an aggregate whose inner length runs past it", with({Bytes{0x78, 0x40, 0x00, 0x67}})},
    };
    for (const auto& c : cases) {
        // The same decoder takes the bad frame and then the good one, without being initialised
        // again in between.
        H264Decoder decoder;
        EXPECT_EQ(Decode(Ready(decoder), c.frame).result, kVideoCodecError) << c.name;
        // The decoder goes on with the next good frame.
        EXPECT_EQ(Decode(decoder, Singles(key)).result, kVideoCodecOk) << c.name;
    }

    H264Decoder decoder;
    EXPECT_EQ(Decode(decoder, Singles(key)).result, kVideoCodecUninitialized);
    Ready(decoder);
    EXPECT_EQ(Decode(decoder, Singles(key), 0, false).result, kVideoCodecIncompleteFrame);
    EncodedImage null;
    // The length is not zero and the frame counts as complete, which leaves the buffer that was
    // never set as the reason to refuse.
    null.length = 10;
    null.completeFrame = true;
    VideoFrame* picture = nullptr;
    DecodeInfo info;
    EXPECT_EQ(decoder.Decode(null, &picture, info), kVideoCodecErrParameter);
    // A result of -1 comes with the record cleared of a picture only when
    // nothing was decoded; the engine reads the result first.
    const Decoded empty = Decode(decoder, Bytes());
    EXPECT_EQ(empty.result, kVideoCodecError);
}

TEST(H264Adapter, EncoderRatesAndInputChecks)
{
    // One coder goes through the whole test, so the order matters: the two refused configurations
    // must leave it uninitialised for the checks that follow.
    H264Encoder coder;
    EXPECT_EQ(coder.InitEncode(Settings(64, 48, 900, 800)), kVideoCodecErrParameter) << "start above the maximum";
    EXPECT_EQ(coder.InitEncode(Settings(0, 48)), kVideoCodecErrParameter);
    VideoFrame picture = Picture(64, 48, 0, 0);
    Bytes buffer(100000);
    EncodedImage out;
    out.buffer = buffer.data();
    out.size = uint32_t(buffer.size());
    EXPECT_EQ(coder.Encode(0, picture, out), kVideoCodecUninitialized);
    EXPECT_EQ(coder.SetRates(300, 30), kVideoCodecUninitialized);

    ASSERT_EQ(coder.InitEncode(Settings(64, 48, 500, 800)), kVideoCodecOk);
    uint32_t kbps = 0, fps = 0;
    coder.GetRates(kbps, fps);
    EXPECT_EQ(kbps, 500u) << "starts at the start bitrate";
    EXPECT_EQ(fps, 30u);
    // The bitrate is cut to the configured maximum without an error, while the frame rate is taken
    // as given.
    EXPECT_EQ(coder.SetRates(1000, 15), kVideoCodecOk);
    coder.GetRates(kbps, fps);
    EXPECT_EQ(kbps, 800u) << "kept at the maximum";
    EXPECT_EQ(fps, 15u);
    // A frame rate of zero is an error, not a value to clamp. The 800 read at the end also shows
    // that the 300 passed here was not kept.
    EXPECT_EQ(coder.SetRates(300, 0), kVideoCodecErrParameter);

    // Another size than the configured one is refused, never over-read.
    VideoFrame smaller = Picture(32, 24, 0, 0);
    EXPECT_EQ(coder.Encode(0, smaller, out), kVideoCodecErrParameter);
    VideoFrame empty;
    EXPECT_EQ(coder.Encode(0, empty, out), kVideoCodecErrParameter);
    // A stream longer than the caller's buffer is refused, not copied.
    EncodedImage tiny;
    uint8_t few[8];
    tiny.buffer = few;
    tiny.size = sizeof few;
    EXPECT_EQ(coder.Encode(encode_flag::kForceKeyFrame, picture, tiny), kVideoCodecError);
    // The same picture with enough room succeeds, so the refusal before it has not left the coder
    // unusable.
    EXPECT_EQ(coder.Encode(encode_flag::kForceKeyFrame, picture, out), kVideoCodecOk);
    EXPECT_EQ(out.timeStamp, 0u);
    EXPECT_EQ(out.encodedWidth, 64u);
    EXPECT_EQ(coder.Reset(), kVideoCodecOk);
    coder.GetRates(kbps, fps);
    EXPECT_EQ(kbps, 800u) << "a reset keeps the rates";
}

TEST(H264Adapter, KeyFrameByteBudgets)
{
    // 800 kbps is 100000 bytes a second, so a delta frame at 30 fps gets 3333, the fraction
    // dropped. Key frames are not simply given that share: at 15 fps it would be 6666, but the
    // budget is 3750. At 300 kbps and 10 fps the two agree.
    const struct {
        uint32_t kbps, fps;
        bool idr;
        uint32_t budget;
    } cases[] = {{800, 15, true, 3750}, {800, 5, true, 7500}, {800, 30, false, 3333}, {300, 10, true, 3750}};
    for (const auto& c : cases)
        EXPECT_EQ(H264Encoder::ByteBudget(c.kbps, c.fps, c.idr), c.budget) << c.fps << " " << c.idr;
}

}  // namespace
