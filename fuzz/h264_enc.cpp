// Fuzz target for the H.264 encoder: a few pictures made from the input, at a
// dispatch level the input picks, each stream decoded by the project's decoder,
// which must give back the encoder's own reconstruction sample for sample, and
// (where the build has its library) by ffmpeg's, which must too: a peer's
// decoder and ours part ways on streams outside the standard's ranges.
// Input: a 10-byte header, one frame-mode byte per picture, then the content.
//   0, 1  width and height: 2 * (1 + (b & 63))
//   2     bit 0 reconstruction over the input (sizes of whole macroblocks),
//         bit 1 per-macroblock QP, bit 2 slices of 200 bytes, bit 3 the
//         pre-filter, bits 4-6 long-term slots, bit 7 the buffer model
//   3     speed level (b % 11)
//   4     bytes per picture: 32 * (1 + b)
//   5, 6  lowest and highest QP
//   7     pictures: 1 + (b & 7); bits 3-5 the dispatch level (one this
//         processor lacks keeps its own); bit 6 the content as bits, black or
//         white samples (text, line art, noise); bit 7 chroma from the content too
//   8     motion: the content moves (b & 15) - 8 columns and (b >> 4) - 8 rows
//         a picture
//   9     IDR period (b & 15); bit 4 every other picture inverted (a
//         black-and-white flicker); bits 5-7 padding added to each row step
// Each frame-mode byte: b % 8 picks automatic, non-reference, short-term,
// from long-term slot 0, into slot 0, an IDR, an intra picture or explicit
// (reference (b >> 3 & 3) - 1, marking (b >> 5) - 1).
#include "voip/h264/H264Dec.h"
#include "voip/h264/H264Enc.h"
#include "voip/h264/H264EncInternal.h"
#include "voip/h264/H264Prim.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#if defined(ZZ_FUZZ_AVCODEC)
extern "C" {
#include <libavcodec/avcodec.h>
}
#endif

namespace {

constexpr size_t kHeader = 10;

struct Aligned {
    explicit Aligned(size_t size) : bytes(static_cast<uint8_t*>(std::aligned_alloc(64, (size + 63) & ~size_t(63)))) {}
    ~Aligned() { std::free(bytes); }
    Aligned(const Aligned&) = delete;
    Aligned& operator=(const Aligned&) = delete;
    uint8_t* bytes;
};

// Picture `index` of the content: its bytes (or bits) laid over the planes row
// by row, repeated, moved by (dx, dy) a picture, rows `pad` samples longer than
// the picture.
void makePicture(const uint8_t* content, size_t size, bool bits, bool chromaToo, int dx, int dy, int index,
                 bool invert, int width, int height, int pad, std::vector<uint8_t>& out)
{
    const size_t units = bits ? size * 8 : size;
    const auto sample = [&](long x, long y, long pitch) -> uint8_t {
        const long at = y * pitch + x;
        const size_t k = size_t(((at % long(units)) + long(units)) % long(units));
        if (!bits)
            return content[k];
        return (content[k >> 3] >> (k & 7) & 1) ? 255 : 0;
    };
    out.assign(size_t(width + pad) * height + size_t(width / 2 + pad) * height, 0);
    uint8_t* p = out.data();
    const uint8_t flip = invert ? 255 : 0;
    for (int y = 0; y < height; ++y, p += pad)
        for (int x = 0; x < width; ++x)
            *p++ = sample(x - long(dx) * index, y - long(dy) * index, width) ^ flip;
    for (int plane = 0; plane < 2; ++plane)
        for (int y = 0; y < height / 2; ++y, p += pad)
            for (int x = 0; x < width / 2; ++x)
                *p++ = chromaToo ? sample(x - long(dx) * index / 2 + plane * 7, y - long(dy) * index / 2, width / 2) ^ flip
                                 : 128;
}

// The planes of a picture made above, cropped to its size.
std::vector<uint8_t> cropped(const std::vector<uint8_t>& picture, int width, int height, int pad)
{
    std::vector<uint8_t> out;
    const uint8_t* p = picture.data();
    for (int k = 0; k < 3; ++k) {
        const int w = k ? width / 2 : width, h = k ? height / 2 : height;
        for (int y = 0; y < h; ++y, p += w + pad)
            out.insert(out.end(), p, p + w);
    }
    return out;
}

// The frame parameters a mode byte names.
H264EncFrameParams frameOf(uint8_t b)
{
    static constexpr int32_t kModes[8] = {kH264EncModeAuto,     kH264EncModeNonReference, kH264EncModeShortTerm,
                                          kH264EncModeFromSlot0, kH264EncModeIntoSlot0,    kH264EncModeIdr,
                                          5,                     kH264EncModeExplicit};
    H264EncFrameParams f;
    f.frameMode = kModes[b % 8];
    f.referenceSelector = (b >> 3 & 3) - 1;
    f.marking = (b >> 5) - 1;
    return f;
}

// Decodes `stream` and appends each picture, cropped to the stream's size.
void decode(H264DecInstance* dec, const uint8_t* stream, int32_t length, int width, int height,
            std::vector<std::vector<uint8_t>>& pictures)
{
    const auto fetch = [&](uint32_t flush) {
        H264DecPicture pic;
        H264DecInfo info;
        while (H264DecNextPicture(dec, &pic, flush) == kH264DecPicRdy && H264DecGetInfo(dec, &info) == kH264DecOk) {
            std::vector<uint8_t> cropped;
            const uint8_t* plane = pic.picture;
            for (int k = 0; k < 3; ++k) {
                const uint32_t pitch = k ? info.width / 2 : info.width;
                const int w = k ? width / 2 : width, h = k ? height / 2 : height;
                for (int y = 0; y < h; ++y)
                    cropped.insert(cropped.end(), plane + size_t(y) * pitch, plane + size_t(y) * pitch + w);
                plane += size_t(pitch) * (k ? info.height / 2 : info.height);
            }
            pictures.push_back(std::move(cropped));
        }
    };
    H264DecInput in;
    in.stream = stream;
    in.length = uint32_t(length);
    for (int calls = 0; in.length > 0 && calls < 4 * length + 64; ++calls) {
        const uint8_t* next = nullptr;
        const int32_t status = H264DecDecode(dec, &in, &next);
        if (status == kH264DecPicRdy || status == kH264DecPicRdyBuffNotEmpty)
            fetch(0);
        if (status < 0 || !next || next < in.stream) {
            std::fprintf(stderr, "the decoder refused the encoder's stream: %d\n", status);
            std::abort();
        }
        in.length -= uint32_t(next - in.stream);
        in.stream = next;
    }
    fetch(1);
}

#if defined(ZZ_FUZZ_AVCODEC)
// ffmpeg's decoder on one thread, fed a coded picture (an access unit) at a
// time; its pictures come out as they are finished.
class OutsideDecoder {
public:
    OutsideDecoder()
    {
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
        _ctx = codec ? avcodec_alloc_context3(codec) : nullptr;
        if (!_ctx || !_packet || !_frame)
            std::abort();
        _ctx->thread_count = 1;
        _ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
        if (avcodec_open2(_ctx, codec, nullptr) != 0)
            std::abort();
    }
    ~OutsideDecoder()
    {
        av_frame_free(&_frame);
        av_packet_free(&_packet);
        avcodec_free_context(&_ctx);
    }
    OutsideDecoder(const OutsideDecoder&) = delete;
    OutsideDecoder& operator=(const OutsideDecoder&) = delete;

    // One coded picture, or none to flush; appends the pictures finished.
    void decode(const uint8_t* stream, int32_t length, std::vector<std::vector<uint8_t>>& pictures)
    {
        if (stream) {
            if (av_new_packet(_packet, length) != 0)
                std::abort();
            std::memcpy(_packet->data, stream, size_t(length));
        }
        const int sent = avcodec_send_packet(_ctx, stream ? _packet : nullptr);
        av_packet_unref(_packet);
        if (sent != 0) {
            std::fprintf(stderr, "ffmpeg refused the encoder's stream: %d\n", sent);
            std::abort();
        }
        while (avcodec_receive_frame(_ctx, _frame) == 0) {
            std::vector<uint8_t> picture;
            for (int k = 0; k < 3; ++k) {
                const int w = k ? _frame->width / 2 : _frame->width, h = k ? _frame->height / 2 : _frame->height;
                for (int y = 0; y < h; ++y) {
                    const uint8_t* row = _frame->data[k] + ptrdiff_t(y) * _frame->linesize[k];
                    picture.insert(picture.end(), row, row + w);
                }
            }
            pictures.push_back(std::move(picture));
        }
    }

private:
    AVCodecContext* _ctx = nullptr;
    AVPacket* _packet = av_packet_alloc();
    AVFrame* _frame = av_frame_alloc();
};
#endif

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < kHeader + 1)
        return 0;
    const int frames = 1 + (data[7] & 7);
    if (size < kHeader + size_t(frames) + 1)
        return 0;
    H264EncStreamParams sp;
    sp.width = 2 * (1 + (data[0] & 63));
    sp.height = 2 * (1 + (data[1] & 63));
    sp.ownReconstruction = (data[2] & 1) && ((sp.width | sp.height) & 15) == 0 ? 0 : 1;
    sp.perMbQp = data[2] >> 1 & 1;
    sp.prefilter = data[2] >> 3 & 1;
    sp.longTermCount = data[2] >> 4 & 7;
    sp.bufferSize = (data[2] & 0x80) ? 4 * 32 * (1 + data[4]) : 0;
    sp.idrPeriod = data[9] & 15;
    uint32_t contextSize = 0, workSize = 0;
    if (H264EncGetMemorySize(&sp, &contextSize, &workSize) != kH264EncOk)
        std::abort();  // every size and option the header can give is valid
    Aligned context(contextSize), work(workSize);
    if (H264EncInit(context.bytes, &sp) != kH264EncOk)
        std::abort();
    H264DecInstance* dec = nullptr;
    if (H264DecInit(&dec, 1, 0) != kH264DecOk)
        return 0;
    H264PrimForceLevelForTesting(data[7] >> 3 & 7);

    const uint8_t* modes = data + kHeader;
    const uint8_t* content = modes + frames;
    const size_t contentSize = size - kHeader - size_t(frames);
    const bool bits = data[7] >> 6 & 1, chromaToo = data[7] >> 7 & 1;
    const int dx = (data[8] & 15) - 8, dy = (data[8] >> 4) - 8;
    const bool flicker = data[9] >> 4 & 1;
    const int pad = data[9] >> 5;
    std::vector<std::vector<uint8_t>> reconstructions, decoded;
    std::vector<uint8_t> picture;
#if defined(ZZ_FUZZ_AVCODEC)
    OutsideDecoder outside;
    std::vector<std::vector<uint8_t>> outsideDecoded;
#endif
    for (int i = 0; i < frames; ++i) {
        makePicture(content, contentSize, bits, chromaToo, dx, dy, i, flicker && (i & 1), sp.width, sp.height, pad,
                    picture);
        H264EncFrameParams f = frameOf(modes[i]);
        f.speedLevel = data[3] % 11;
        f.byteBudget = 32 * (1 + data[4]);
        f.minQp = data[5] & 63;
        f.maxQp = data[6] & 63;
        f.sliceSizeLimit = (data[2] & 4) ? 200 : 0;
        H264EncPlanes planes;
        planes.yStride = sp.width + pad;
        planes.uStride = planes.vStride = sp.width / 2 + pad;
        planes.y = picture.data();
        planes.u = planes.y + size_t(planes.yStride) * sp.height;
        planes.v = planes.u + size_t(planes.uStride) * (sp.height / 2);
        const uint8_t* stream = nullptr;
        int32_t length = 0;
        const int32_t status = H264EncEncodeFrame(context.bytes, work.bytes, &f, &planes, &stream, &length);
        if (status == kH264EncBadFrameRequest)
            continue;
        if (status != kH264EncOk || !stream || length <= 0)
            std::abort();
        const h264enc::Context& c = h264enc::contextOf(context.bytes);
        std::vector<uint8_t> recon;
        for (int k = 0; k < 3; ++k) {
            const int w = k ? sp.width / 2 : sp.width, h = k ? sp.height / 2 : sp.height;
            for (int y = 0; y < h; ++y) {
                const uint8_t* row = c.reconPlane[k] + ptrdiff_t(y) * c.reconStride[k];
                recon.insert(recon.end(), row, row + w);
            }
        }
        if (!sp.ownReconstruction && recon != cropped(picture, sp.width, sp.height, pad))
            std::abort();  // the input planes hold the reconstruction
        reconstructions.push_back(std::move(recon));
        decode(dec, stream, length, sp.width, sp.height, decoded);
#if defined(ZZ_FUZZ_AVCODEC)
        outside.decode(stream, length, outsideDecoded);
#endif
    }
    H264DecRelease(dec);
    H264PrimInit();
    if (decoded != reconstructions) {
        std::fprintf(stderr, "%zu pictures decoded of %zu coded, or one differs\n", decoded.size(),
                     reconstructions.size());
        std::abort();
    }
#if defined(ZZ_FUZZ_AVCODEC)
    outside.decode(nullptr, 0, outsideDecoded);
    if (outsideDecoded != reconstructions) {
        std::fprintf(stderr, "ffmpeg decoded %zu pictures of %zu coded, or one differs\n", outsideDecoded.size(),
                     reconstructions.size());
        std::abort();
    }
#endif
    return 0;
}
