/*
 * Turns one assembled frame of length-prefixed RTP payloads into a decoded I420 picture. Decode
 * sizes a scratch buffer and lets H264ForEachNal rebuild NAL units in it; each goes at once to
 * DecodeNal, before the next unit overwrites the scratch. DecodeNal compares parameter sets first,
 * then feeds the decoder until the unit is used up, and FetchPictures copies finished pictures
 * into picture_. The decoder instance lives across frames and is replaced on a reset or when
 * another sequence parameter set arrives, while streamError_ lasts for one frame.
 */
#include "voip/engine/video_coding/H264Codec.h"

#include "voip/engine/rtp_rtcp/ByteIo.h"
#include "voip/h264/H264Dec.h"

#include <cstring>
#include <new>

namespace webrtc {

namespace {

constexpr uint8_t kStapA = 24, kFuA = 28, kSps = 7;
// A decoder that neither consumes bytes nor finishes a picture is left
// after this many calls on one NAL unit.
constexpr int kMaxCallsPerNal = 64;

}  // namespace

uint32_t H264NextNal(const uint8_t** position, const uint8_t* end, uint8_t* destination, uint32_t capacity)
{
    const uint8_t* at = *position;
    if (end - at < 2) {
        *position = end;
        return 0;
    }
    const uint32_t length = ReadBe16(at);
    // At least two bytes remain here, so the subtraction cannot go below zero. With 10 bytes left,
    // a length of 8 fits and 9 does not.
    if (uint32_t(end - at - 2) < length || length >= capacity) {
        *position = end;
        return 0;
    }
    std::memcpy(destination, at + 2, length);
    *position = at + 2 + length;
    return length;
}

void H264ForEachNal(const uint8_t* frame, uint32_t length, uint8_t* scratch, uint32_t capacity,
                    const std::function<void(const uint8_t* nal, uint32_t length)>& deliver)
{
    uint32_t accumulated = 0;  // of a fragmented NAL unit, 0 when none is open
    const uint8_t* at = frame;
    const uint8_t* const end = frame + length;
    while (end - at >= 2) {
        const uint32_t size = ReadBe16(at);
        if (uint32_t(end - at - 2) < size)
            break;  // a length past the frame: nothing beyond it is read
        const uint8_t* unit = at + 2;
        at += 2 + size;
        if (size == 0)
            continue;
        const uint8_t type = unit[0] & 0x1F;
        // The aggregate's own header byte is skipped; behind it lie length-prefixed units. The
        // loop tests the cursor and not the returned count, because a zero-length entry also
        // returns 0 while more units may follow.
        if (type == kStapA) {
            const uint8_t* inner = unit + 1;
            const uint8_t* innerEnd = unit + size;
            while (inner < innerEnd) {
                const uint32_t n = H264NextNal(&inner, innerEnd, scratch, capacity);
                if (n > 0)
                    deliver(scratch, n);
            }
            // The inner units were written to the same scratch, so a fragmented unit still open
            // there is gone.
            accumulated = 0;
        } else if (type == kFuA) {
            if (size < 2)
                continue;  // no FU header: nothing to take
            const uint8_t header = unit[1];
            if (header & 0x80) {
                // Rebuilds the NAL header that fragmentation split up: type from the FU header,
                // importance bits from the indicator. Bytes 0x7C 0x85 give 0x05 | 0x60 = 0x65, an
                // IDR slice.
                scratch[0] = uint8_t((header & 0x1F) | (unit[0] & 0x60));
                accumulated = 1;
            }
            if (accumulated == 0)
                continue;  // the start of this unit was never seen
            const uint32_t piece = size - 2;
            if (accumulated + piece > capacity) {
                // Closing the unit makes its remaining fragments fall out at the check above until
                // a new start bit comes.
                accumulated = 0;
                continue;
            }
            std::memcpy(scratch + accumulated, unit + 2, piece);
            accumulated += piece;
            if (header & 0x40) {
                deliver(scratch, accumulated);
                accumulated = 0;
            }
        } else {
            // A whole unit ends any open fragment run, since it is about to overwrite the scratch.
            accumulated = 0;
            if (size > capacity)
                continue;
            std::memcpy(scratch, unit, size);
            deliver(scratch, size);
        }
    }
}

int32_t H264Decoder::InitDecode(const VideoCodecSettings&)
{
    Release();
    if (!decoder_ && H264DecInit(&decoder_, 1, 0) != kH264DecOk) {
        decoder_ = nullptr;
        return kVideoCodecError;
    }
    initialised_ = true;
    return kVideoCodecOk;
}

int32_t H264Decoder::Release()
{
    nal_.reset();
    nalCapacity_ = 0;
    picture_.Free();
    spsLength_ = 0;
    if (decoder_) {
        H264DecRelease(decoder_);
        decoder_ = nullptr;
    }
    initialised_ = false;
    return kVideoCodecOk;
}

int32_t H264Decoder::Reset()
{
    if (!initialised_)
        return kVideoCodecUninitialized;
    if (decoder_)
        H264DecRelease(decoder_);
    decoder_ = nullptr;
    // Forgetting the stored set lets the next one be taken without a comparison, which would
    // otherwise create a second new instance.
    spsLength_ = 0;
    if (H264DecInit(&decoder_, 1, 0) != kH264DecOk) {
        decoder_ = nullptr;
        return kVideoCodecError;
    }
    return kVideoCodecOk;
}

void H264Decoder::CheckParameterSet(const uint8_t* nal, uint32_t length)
{
    // Reading nal[0] relies on H264ForEachNal never delivering an empty unit. The limit of 99
    // keeps the copy within sps_.
    if (length > 99 || (nal[0] & 0x1F) != kSps)
        return;
    // A repeat of the same set, as sent with each key frame by many senders, must not restart the
    // decoder, so length and bytes are both compared. A stored length of 0 means none was seen
    // yet.
    if (spsLength_ && (spsLength_ != length || std::memcmp(sps_, nal, length) != 0)) {
        // Another stream: a fresh instance (none when memory runs out, and
        // then nothing more is decoded until a reset).
        if (decoder_)
            H264DecRelease(decoder_);
        decoder_ = nullptr;
        if (H264DecInit(&decoder_, 1, 0) != kH264DecOk)
            decoder_ = nullptr;
    }
    std::memcpy(sps_, nal, length);
    spsLength_ = length;
}

void H264Decoder::FetchPictures(uint32_t timestamp, int32_t* result)
{
    H264DecPicture picture;
    H264DecInfo info;
    // Drains all the pictures that are ready. Each overwrites picture_, so the last one is what
    // Decode hands out.
    while (H264DecNextPicture(decoder_, &picture, 0) == kH264DecPicRdy &&
           H264DecGetInfo(decoder_, &info) == kH264DecOk) {
        // The stream's cropping applies (1080 rows are coded as 1088).
        uint32_t left = 0, top = 0, width = info.width, height = info.height;
        // Offsets and sizes are made even because the chroma planes have half the resolution. A
        // rectangle that is empty or leaves the coded picture is replaced by the full coded size.
        if (info.croppingFlag) {
            left = info.cropLeft & ~1u;
            top = info.cropTop & ~1u;
            width = info.cropWidth & ~1u;
            height = info.cropHeight & ~1u;
            if (left + width > info.width || top + height > info.height || width == 0 || height == 0) {
                left = top = 0;
                width = info.width;
                height = info.height;
            }
        }
        // I420 takes one and a half bytes per pixel: 1920 x 1080 needs 3110400.
        const uint32_t length = width * height * 3 / 2;
        if (picture_.Size() < length) {
            picture_.Free();
            picture_.VerifyAndAllocate(length);
        }
        uint8_t* out = picture_.Buffer();
        const uint8_t* in = picture.picture;
        for (uint32_t y = 0; y < height; ++y, out += width)
            std::memcpy(out, in + (top + y) * info.width + left, width);
        for (int plane = 0; plane < 2; ++plane) {
            // Source offsets use the coded size, not the cropped one: at 1920 x 1088 the first
            // chroma plane starts at 2088960 and the second 522240 bytes later. The output is
            // packed without gaps.
            const uint8_t* base = in + info.width * info.height + plane * (info.width / 2) * (info.height / 2);
            for (uint32_t y = 0; y < height / 2; ++y, out += width / 2)
                std::memcpy(out, base + (top / 2 + y) * (info.width / 2) + left / 2, width / 2);
        }
        picture_.SetWidth(width);
        picture_.SetHeight(height);
        picture_.SetTimeStamp(timestamp);
        picture_.SetLength(length);
        *result = kVideoCodecOk;
    }
}

bool H264Decoder::DecodeNal(const uint8_t* nal, uint32_t length, uint32_t timestamp, int32_t* result)
{
    CheckParameterSet(nal, length);
    // Tested after the parameter set check, which may have replaced the instance or left none.
    // After a stream error the other units of this frame are passed over.
    if (streamError_ || !decoder_)
        return !streamError_;
    H264DecInput in;
    in.stream = nal;
    in.length = length;
    in.pictureId = timestamp;
    in.referenceCopyConcealment = 1;
    for (int calls = 0; in.length > 0 && calls < kMaxCallsPerNal; ++calls) {
        const uint8_t* next = nullptr;
        const int32_t status = H264DecDecode(decoder_, &in, &next);
        if (status == kH264DecStrmError) {
            streamError_ = true;
            return false;
        }
        if (status == kH264DecPicRdy || status == kH264DecPicRdyBuffNotEmpty)
            FetchPictures(timestamp, result);
        // A cursor outside the unit ends it; otherwise the subtraction below would wrap.
        if (!next || next < in.stream || next > in.stream + in.length)
            break;
        const uint32_t consumed = uint32_t(next - in.stream);
        // Parameter sets activated or a picture finished leave the bytes for
        // the next call; anything else that consumed nothing ends the unit.
        if (consumed == 0 && status != kH264DecHdrsRdy && status != kH264DecPicRdy &&
            status != kH264DecPicRdyBuffNotEmpty)
            break;
        in.stream = next;
        in.length -= consumed;
    }
    return true;
}

int32_t H264Decoder::Decode(const EncodedImage& input, VideoFrame** picture, DecodeInfo& info)
{
    info = DecodeInfo{};
    *picture = nullptr;
    if (!initialised_)
        return kVideoCodecUninitialized;
    if (!input.completeFrame)
        return kVideoCodecIncompleteFrame;
    if (!input.buffer && input.length != 0)
        return kVideoCodecErrParameter;
    if (nalCapacity_ < input.length || !nal_) {
        nal_.reset();
        nalCapacity_ = 0;
        // The slack spares a new allocation for slightly larger frames: 1000 bytes give a capacity
        // of 1210, which then serves frames up to that length.
        const uint32_t capacity = uint32_t(float(input.length) * 1.2f + 10.0f);
        nal_.reset(new (std::nothrow) uint8_t[capacity]);
        if (!nal_)
            return kVideoCodecError;
        nalCapacity_ = capacity;
    }
    // Stays an error unless FetchPictures delivers something, so a frame holding only parameter
    // sets returns kVideoCodecError. Callers have to look at the result before the info record.
    int32_t result = kVideoCodecError;
    streamError_ = false;
    if (input.length > 0)
        H264ForEachNal(input.buffer, input.length, nal_.get(), nalCapacity_,
                       [&](const uint8_t* nal, uint32_t length) { DecodeNal(nal, length, input.timeStamp, &result); });
    info.pictureProduced = 1;
    info.streamError = streamError_ ? 1 : 0;
    info.done = 1;
    info.counter = 0;
    *picture = &picture_;
    return result;
}

}  // namespace webrtc
