// VP8 over the packaged libvpx in its real-time mode: constant bit rate,
// no look-ahead, error resilient, key frames on request only; the
// complexity picks the speed, and the engine's request flags become
// libvpx's encode flags.
#include "voip/engine/video_coding/Vp8Codec.h"

#include <vpx/vp8cx.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>
#include <vpx/vpx_encoder.h>

#include <algorithm>
#include <cstring>

namespace webrtc {

namespace {

vpx_enc_frame_flags_t LibvpxFlags(uint32_t flags)
{
    using namespace encode_flag;
    vpx_enc_frame_flags_t out = 0;
    if (flags & kForceKeyFrame)
        out |= VPX_EFLAG_FORCE_KF;
    if (flags & kNoRefLast)
        out |= VP8_EFLAG_NO_REF_LAST;
    if (flags & kNoRefGolden)
        out |= VP8_EFLAG_NO_REF_GF;
    if (flags & kNoRefAltRef)
        out |= VP8_EFLAG_NO_REF_ARF;
    if (flags & kNoUpdateGolden)
        out |= VP8_EFLAG_NO_UPD_GF;
    if (flags & kNoUpdateAltRef)
        out |= VP8_EFLAG_NO_UPD_ARF;
    return out;
}

// In real-time mode a negative value fixes the speed, and a larger magnitude is faster and
// coarser. So the default of -6 is the quickest choice here and kComplexityMax, at -3, the
// slowest.
int CpuUsed(VideoCodecComplexity complexity)
{
    switch (complexity) {
    case kComplexityHigh:
        return -5;
    case kComplexityHigher:
        return -4;
    case kComplexityMax:
        return -3;
    default:
        return -6;
    }
}

}  // namespace

// The configuration is kept after the start because SetRates changes one field and hands the whole
// structure to libvpx again.
struct Vp8Encoder::State {
    vpx_codec_ctx_t codec{};
    vpx_codec_enc_cfg_t config{};
    vpx_image_t image{};
};

Vp8Encoder::Vp8Encoder() = default;
Vp8Encoder::~Vp8Encoder() { Release(); }

int32_t Vp8Encoder::InitEncode(const VideoCodecSettings& settings)
{
    // A maximum of 0 means no ceiling. Or-ing the sizes catches a single odd one (640x361 is
    // refused), since the chroma planes are exactly half as wide and high. This check comes before
    // Release, so refused settings leave a running encoder as it was; a failure further down
    // leaves none.
    if ((settings.maxBitrate != 0 && settings.startBitrate > settings.maxBitrate) || settings.width == 0 ||
        settings.height == 0 || (settings.width | settings.height) & 1)
        return kVideoCodecErrParameter;
    Release();
    // Stays local until libvpx has accepted it, so state_ is set only with an initialised context
    // and Release never destroys a half-made one.
    auto state = std::make_unique<State>();
    if (vpx_codec_enc_config_default(vpx_codec_vp8_cx(), &state->config, 0) != VPX_CODEC_OK)
        return kVideoCodecError;
    vpx_codec_enc_cfg_t& c = state->config;
    c.g_w = settings.width;
    c.g_h = settings.height;
    // Ticks of the 90 kHz RTP clock, so Encode can pass a frame's timestamp on as its presentation
    // time.
    c.g_timebase = {1, 90000};
    c.g_threads = 1;
    c.g_lag_in_frames = 0;
    c.g_error_resilient = VPX_ERROR_RESILIENT_DEFAULT;
    c.rc_end_usage = VPX_CBR;
    // In kbit/s; a start rate of 0 is raised to 1 for libvpx, while bitrate_ keeps the 0.
    c.rc_target_bitrate = std::max(settings.startBitrate, 1u);
    c.rc_min_quantizer = 2;
    c.rc_max_quantizer = 56;
    c.rc_undershoot_pct = 100;
    c.rc_overshoot_pct = 15;
    // The three buffer sizes are milliseconds of stream at the target rate: at 400 kbit/s the full
    // 1000 stand for 400 kbit.
    c.rc_buf_initial_sz = 500;
    c.rc_buf_optimal_sz = 600;
    c.rc_buf_sz = 1000;
    c.rc_dropframe_thresh = 0;  // the coding module drops frames itself
    c.kf_mode = VPX_KF_DISABLED;
    if (vpx_codec_enc_init(&state->codec, vpx_codec_vp8_cx(), &c, 0) != VPX_CODEC_OK)
        return kVideoCodecError;
    vpx_codec_control(&state->codec, VP8E_SET_CPUUSED, CpuUsed(settings.complexity));
    vpx_codec_control(&state->codec, VP8E_SET_NOISE_SENSITIVITY, 0);
    vpx_codec_control(&state->codec, VP8E_SET_STATIC_THRESHOLD, 1);
    state_ = std::move(state);
    maxBitrate_ = settings.maxBitrate;
    bitrate_ = settings.startBitrate;
    frameRate_ = settings.maxFramerate > 0 ? uint32_t(settings.maxFramerate) : 30;
    width_ = settings.width;
    height_ = settings.height;
    return kVideoCodecOk;
}

int32_t Vp8Encoder::Encode(uint32_t requestFlags, const VideoFrame& input, EncodedImage& out)
{
    if (!state_)
        return kVideoCodecUninitialized;
    // The size must be the one given to InitEncode, and the length must cover all three planes,
    // because the plane pointers below are computed from width_ and height_ alone.
    if (input.Size() == 0 || input.Width() != width_ || input.Height() != height_ ||
        input.Length() < I420Size(width_, height_))
        return kVideoCodecErrParameter;
    vpx_image_t& image = state_->image;
    // Wraps the caller's pixels without copying them, so the input must stay valid during the
    // encode. The const_cast is there only because the wrapper takes a plain pointer.
    vpx_img_wrap(&image, VPX_IMG_FMT_I420, width_, height_, 1, const_cast<uint8_t*>(input.Buffer()));
    // The planes lie directly behind one another with no row padding: at 640x480, U starts at byte
    // 307200 and V at 384000.
    image.stride[VPX_PLANE_U] = image.stride[VPX_PLANE_V] = int(width_ / 2);
    image.planes[VPX_PLANE_U] = image.planes[VPX_PLANE_Y] + width_ * height_;
    image.planes[VPX_PLANE_V] = image.planes[VPX_PLANE_U] + (width_ / 2) * (height_ / 2);
    out.length = 0;
    // The frame's length in ticks: 3000 at 30 frames per second.
    const unsigned long duration = 90000 / std::max(frameRate_, 1u);
    if (vpx_codec_encode(&state_->codec, &image, input.TimeStamp(), duration, LibvpxFlags(requestFlags),
                         VPX_DL_REALTIME) != VPX_CODEC_OK)
        return kVideoCodecError;
    // Must start as null; libvpx moves it on until no packet is left.
    vpx_codec_iter_t iter = nullptr;
    bool key = false, droppable = false;
    while (const vpx_codec_cx_pkt_t* packet = vpx_codec_get_cx_data(&state_->codec, &iter)) {
        if (packet->kind != VPX_CODEC_CX_FRAME_PKT)
            continue;
        // The caller owns the buffer and it is not grown here, so output that does not fit fails
        // the call.
        if (!out.buffer || out.length + packet->data.frame.sz > out.size)
            return kVideoCodecError;
        std::memcpy(out.buffer + out.length, packet->data.frame.buf, packet->data.frame.sz);
        out.length += uint32_t(packet->data.frame.sz);
        // One key packet makes the whole output a key frame, whereas the droppable mark is that of
        // the last packet.
        key = key || (packet->data.frame.flags & VPX_FRAME_IS_KEY);
        droppable = packet->data.frame.flags & VPX_FRAME_IS_DROPPABLE;
    }
    // With no look-ahead and libvpx's frame dropping off, a frame is expected from each call, so
    // empty output counts as a failure.
    if (out.length == 0)
        return kVideoCodecError;
    out.timeStamp = input.TimeStamp();
    out.encodedWidth = width_;
    out.encodedHeight = height_;
    out.frameType = key ? kKeyFrame : kDeltaFrame;
    out.droppable = droppable;
    return kVideoCodecOk;
}

int32_t Vp8Encoder::Release()
{
    // The context must be destroyed before its State goes, as libvpx's own memory hangs on it. A
    // second call finds no state and does nothing.
    if (state_)
        vpx_codec_destroy(&state_->codec);
    state_.reset();
    return kVideoCodecOk;
}

int32_t Vp8Encoder::Reset()
{
    if (!state_)
        return kVideoCodecUninitialized;
    // Built from the current rates, so changes made through SetRates survive. SetRates keeps
    // bitrate_ within the maximum, so the start rate passes InitEncode's check.
    VideoCodecSettings settings;
    settings.width = uint16_t(width_);
    settings.height = uint16_t(height_);
    settings.startBitrate = bitrate_;
    settings.maxBitrate = maxBitrate_;
    settings.maxFramerate = int32_t(frameRate_);
    return InitEncode(settings);
}

int32_t Vp8Encoder::SetRates(uint32_t bitrateKbps, uint32_t frameRate)
{
    if (!state_)
        return kVideoCodecUninitialized;
    if (frameRate == 0)
        return kVideoCodecErrParameter;
    // With a maximum of 500, a request for 800 becomes 500; with a maximum of 0 it stays 800.
    bitrate_ = maxBitrate_ > 0 && maxBitrate_ < bitrateKbps ? maxBitrate_ : bitrateKbps;
    // The frame rate does not go into libvpx's configuration; it acts through the frame duration
    // in the next Encode.
    frameRate_ = frameRate;
    state_->config.rc_target_bitrate = std::max(bitrate_, 1u);
    return vpx_codec_enc_config_set(&state_->codec, &state_->config) == VPX_CODEC_OK ? kVideoCodecOk
                                                                                     : kVideoCodecError;
}

int32_t Vp8Encoder::GetRates(uint32_t& bitrateKbps, uint32_t& frameRate)
{
    bitrateKbps = bitrate_;
    frameRate = frameRate_;
    return kVideoCodecOk;
}

uint32_t Vp8Encoder::MaxEncodedBytes() const
{
    // An intra frame at the lowest quantiser stays well below the raw size.
    return I420Size(width_, height_) + 4096;
}

struct Vp8Decoder::State {
    vpx_codec_ctx_t codec{};
};

Vp8Decoder::Vp8Decoder() = default;
Vp8Decoder::~Vp8Decoder() { Release(); }

// The settings are not needed: a VP8 key frame carries the picture size itself.
int32_t Vp8Decoder::InitDecode(const VideoCodecSettings&)
{
    Release();
    auto state = std::make_unique<State>();
    vpx_codec_dec_cfg_t config{};
    config.threads = 1;
    if (vpx_codec_dec_init(&state->codec, vpx_codec_vp8_dx(), &config, 0) != VPX_CODEC_OK)
        return kVideoCodecError;
    state_ = std::move(state);
    return kVideoCodecOk;
}

int32_t Vp8Decoder::Decode(const EncodedImage& input, VideoFrame** picture, DecodeInfo& info)
{
    // Cleared before the checks, so a failed call never leaves the caller with an earlier picture.
    info = DecodeInfo{};
    *picture = nullptr;
    if (!state_)
        return kVideoCodecUninitialized;
    if (!input.completeFrame)
        return kVideoCodecIncompleteFrame;
    if (!input.buffer || input.length == 0)
        return kVideoCodecErrParameter;
    if (vpx_codec_decode(&state_->codec, input.buffer, input.length, nullptr, 0) != VPX_CODEC_OK) {
        info.streamError = 1;
        return kVideoCodecError;
    }
    vpx_codec_iter_t iter = nullptr;
    const vpx_image_t* image = vpx_codec_get_frame(&state_->codec, &iter);
    if (!image || image->fmt != VPX_IMG_FMT_I420)
        return kVideoCodecError;
    // Rounded down to even so that the chroma halves are whole: 641x361 becomes 640x360.
    const uint32_t w = image->d_w & ~1u, h = image->d_h & ~1u;
    // The caller receives a pointer to this one reused picture, so its content lasts only until
    // the next Decode.
    picture_.VerifyAndAllocate(I420Size(w, h));
    uint8_t* out = picture_.Buffer();
    // Copies Y, U and V row by row, because libvpx's rows are a stride apart, often wider than the
    // picture, while the output is packed. The copy is needed as the image belongs to the decoder,
    // which reuses it.
    for (int plane = 0; plane < 3; ++plane) {
        const uint32_t pw = plane ? w / 2 : w, ph = plane ? h / 2 : h;
        for (uint32_t y = 0; y < ph; ++y, out += pw)
            std::memcpy(out, image->planes[plane] + size_t(y) * size_t(image->stride[plane]), pw);
    }
    picture_.SetWidth(w);
    picture_.SetHeight(h);
    picture_.SetLength(I420Size(w, h));
    picture_.SetTimeStamp(input.timeStamp);
    info.pictureProduced = 1;
    info.done = 1;
    *picture = &picture_;
    return kVideoCodecOk;
}

int32_t Vp8Decoder::Release()
{
    if (state_)
        vpx_codec_destroy(&state_->codec);
    state_.reset();
    return kVideoCodecOk;
}

int32_t Vp8Decoder::Reset()
{
    if (!state_)
        return kVideoCodecUninitialized;
    return InitDecode(VideoCodecSettings{});
}

}  // namespace webrtc
