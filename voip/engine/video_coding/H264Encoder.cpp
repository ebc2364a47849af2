/*
 * Wraps the H.264 encoder library: InitEncode checks the settings and Build allocates the
 * library's two memory blocks and its parameter records. Encode then turns the request flags into
 * a reference choice, derives a byte budget from the current rates, and copies the resulting
 * stream into the caller's buffer. SetRates only stores numbers, which the next Encode picks up.
 * Nothing here locks, so calls on one encoder must be serialised by its owner.
 */
#include "voip/engine/video_coding/H264Codec.h"

#include <cstring>
#include <new>

namespace webrtc {

namespace {

constexpr std::align_val_t kAlignment{16};

// Reference selector and marking for the request flags: the first row
// that matches.
void ReferenceFromFlags(uint32_t flags, int32_t* selector, int32_t* marking)
{
    using namespace encode_flag;
    // A selector of -1 asks for an IDR picture, so ruling out all three references has the same
    // effect as forcing a key frame. Examples: 0x8 gives selector 1, marking 2; 0x108 gives 1, 0;
    // 0x18 gives 2, 1; 0x38 gives -1, 1.
    if (flags & kForceKeyFrame) {
        *selector = -1, *marking = 1;
    } else if (!(flags & kNoRefLast)) {
        *selector = 0, *marking = 0;
    } else if (!(flags & kNoRefGolden)) {
        *selector = 1, *marking = flags & kNoUpdateAltRef ? 0 : 2;
    } else if (flags & kNoRefAltRef) {
        *selector = -1, *marking = 1;
    } else {
        *selector = 2, *marking = flags & kNoUpdateGolden ? 0 : 1;
    }
}

}  // namespace

// Memory from the aligned new must go back through the delete with the same alignment; the plain
// delete[] would be undefined behaviour.
void H264Encoder::AlignedFree::operator()(uint8_t* p) const { ::operator delete[](p, kAlignment); }

uint32_t H264Encoder::ByteBudget(uint32_t bitrateKbps, uint32_t frameRate, bool idr)
{
    if (frameRate == 0)
        return 0;
    // 300 kbit/s at 30 frames per second gives 37500 / 30 = 1250 bytes.
    if (!idr)
        return (bitrateKbps * 1000 / 8) / frameRate;
    // An IDR picture's budget depends on the frame rate alone: at 30 frames x is 900, so 112500 /
    // 30 = 3750 bytes; at 5 frames x is 150 and the floor gives 37500 / 5 = 7500.
    const uint32_t x = uint32_t(float(frameRate) * 300.0f / 10.0f);
    return (x < 300 ? 37500 : x * 1000 / 8) / frameRate;
}

int32_t H264Encoder::InitEncode(const VideoCodecSettings& settings)
{
    if ((settings.maxBitrate != 0 && settings.startBitrate > settings.maxBitrate) || settings.width == 0 ||
        settings.height == 0)
        return kVideoCodecErrParameter;
    // Clears initialised_ as well, so when Build fails below, Encode and SetRates report
    // kVideoCodecUninitialized.
    Release();
    width_ = settings.width;
    height_ = settings.height;
    maxBitrate_ = int32_t(settings.maxBitrate);
    if (const int32_t result = Build(); result != kVideoCodecOk)
        return result;
    // Stands until SetRates brings the real frame rate; it must not be 0, or the byte budget would
    // be 0.
    frameRate_ = 30;
    // The rate the caller starts at (not the middle of its range).
    bitrate_ = settings.startBitrate;
    initialised_ = true;
    return kVideoCodecOk;
}

int32_t H264Encoder::Build()
{
    frame_.reset(new (std::nothrow) H264EncFrameParams{});
    stream_.reset(new (std::nothrow) H264EncStreamParams{});
    if (!frame_ || !stream_) {
        frame_.reset();
        stream_.reset();
        return kVideoCodecMemory;
    }
    H264EncStreamParams& s = *stream_;
    s = H264EncStreamParams{};
    s.width = width_;
    s.height = height_;
    s.idrPeriod = 0;
    s.bufferSize = maxBitrate_ * 1000 / 32;
    s.allowOverflow = 1;
    s.filler = 0;
    s.perMbQp = 1;
    s.ownReconstruction = 1;
    s.longTermCount = 2;
    s.frameRate = 0;
    s.prefilter = 0;
    uint32_t contextSize = 0;
    workSize_ = 0;
    // The library derives both block sizes from the parameters, so these must be complete before
    // this call. workSize_ is also what MaxEncodedBytes reports.
    if (H264EncGetMemorySize(&s, &contextSize, &workSize_) != kH264EncOk) {
        frame_.reset();
        stream_.reset();
        workSize_ = 0;
        return kVideoCodecErrParameter;
    }
    context_.reset(new (kAlignment, std::nothrow) uint8_t[contextSize]());
    work_.reset(new (kAlignment, std::nothrow) uint8_t[workSize_]());
    if (!context_ || !work_) {
        Release();
        return kVideoCodecMemory;
    }
    H264EncInit(context_.get(), &s);
    return kVideoCodecOk;
}

int32_t H264Encoder::Release()
{
    context_.reset();
    work_.reset();
    stream_.reset();
    frame_.reset();
    workSize_ = 0;
    initialised_ = false;
    return kVideoCodecOk;
}

int32_t H264Encoder::Reset()
{
    if (!initialised_)
        return kVideoCodecUninitialized;
    // Release leaves the size and maximum bitrate alone, so Build can recreate the same
    // configuration; the rates in force carry over.
    const uint32_t bitrate = bitrate_, frameRate = frameRate_;
    Release();
    if (const int32_t result = Build(); result != kVideoCodecOk)
        return result;
    bitrate_ = bitrate;
    frameRate_ = frameRate;
    initialised_ = true;
    return kVideoCodecOk;
}

int32_t H264Encoder::SetRates(uint32_t bitrateKbps, uint32_t frameRate)
{
    if (!initialised_)
        return kVideoCodecUninitialized;
    if (frameRate == 0)
        return kVideoCodecErrParameter;
    // A maximum of 0 means no cap. With a maximum of 500, a request for 800 stores 500.
    bitrate_ = maxBitrate_ > 0 && uint32_t(maxBitrate_) < bitrateKbps ? uint32_t(maxBitrate_) : bitrateKbps;
    frameRate_ = frameRate;
    return kVideoCodecOk;
}

int32_t H264Encoder::GetRates(uint32_t& bitrateKbps, uint32_t& frameRate)
{
    bitrateKbps = bitrate_;
    frameRate = frameRate_;
    return kVideoCodecOk;
}

int32_t H264Encoder::Encode(uint32_t requestFlags, const VideoFrame& input, EncodedImage& out)
{
    if (!initialised_)
        return kVideoCodecUninitialized;
    if (input.Size() == 0)
        return kVideoCodecErrParameter;
    // The planes are laid out for the configured size: a picture of another
    // size would be read past its end or misread.
    const uint32_t w = uint32_t(width_), h = uint32_t(height_);
    if (input.Width() != w || input.Height() != h || input.Length() < I420Size(w, h))
        return kVideoCodecErrParameter;
    uint8_t* buffer = const_cast<uint8_t*>(input.Buffer());  // own reconstruction: read only
    H264EncPlanes planes;
    // I420 without padding: at 640 x 480 the chroma planes start at 307200 and 384000.
    planes.y = buffer;
    planes.u = buffer + w * h;
    planes.v = buffer + (w * h * 5) / 4;
    planes.yStride = int32_t(w);
    planes.uStride = planes.vStride = int32_t(w / 2);

    // Cleared before encoding, so a failure further down leaves no stale length.
    out.length = 0;
    H264EncFrameParams& f = *frame_;
    f.speedLevel = 3;
    f.frameMode = kH264EncModeExplicit;
    f.minQp = 16;
    f.maxQp = 36;
    ReferenceFromFlags(requestFlags, &f.referenceSelector, &f.marking);
    const bool idr = f.referenceSelector == -1;
    f.byteBudget = int32_t(ByteBudget(bitrate_, frameRate_, idr));

    const uint8_t* stream = nullptr;
    int32_t length = 0;
    if (H264EncEncodeFrame(context_.get(), work_.get(), &f, &planes, &stream, &length) != kH264EncOk || !stream ||
        length <= 0)
        return kVideoCodecError;
    // The capacity can be checked only now that the length is known; a buffer of MaxEncodedBytes()
    // is what callers are expected to bring.
    if (!out.buffer || uint32_t(length) > out.size)
        return kVideoCodecError;
    std::memcpy(out.buffer, stream, size_t(length));
    out.length = uint32_t(length);
    out.timeStamp = input.TimeStamp();
    out.encodedWidth = uint32_t(stream_->width);
    out.encodedHeight = uint32_t(stream_->height);
    out.frameType = idr ? kKeyFrame : kDeltaFrame;
    out.droppable = false;
    return kVideoCodecOk;
}

}  // namespace webrtc
