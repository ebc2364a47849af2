// Fuzz target for the H.264 decoder. The first byte picks the options (output
// without reordering, reference-copy concealment, feeding in pieces); the rest
// is the stream. Every picture handed out is read whole, so that a picture
// pointing outside its buffer shows under the sanitizer.
#include "voip/h264/H264Dec.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

uint32_t readPictures(H264DecInstance* dec, uint32_t flush)
{
    uint32_t sum = 0;
    H264DecPicture pic;
    while (H264DecNextPicture(dec, &pic, flush) == kH264DecPicRdy) {
        // A new sequence parameter set under the active id invalidates the
        // sizes; the caller then stops reading, as the call adapter does.
        H264DecInfo info;
        if (H264DecGetInfo(dec, &info) != kH264DecOk)
            continue;
        const size_t bytes = size_t(info.width) * info.height * 3 / 2;
        for (size_t i = 0; i < bytes; i += 61)
            sum += pic.picture[i];
        sum += pic.picture[bytes - 1];
        if (info.croppingFlag && (info.cropLeft + info.cropWidth > info.width ||
                                  info.cropTop + info.cropHeight > info.height))
            std::abort();
    }
    return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const uint8_t options = data[0];
    H264DecInstance* dec = nullptr;
    if (H264DecInit(&dec, options & 1, 0) != kH264DecOk)
        return 0;
    // In pieces: every unit on its own call, as the call adapter feeds it.
    const size_t piece = (options & 4) ? 1 + (options >> 3) * 16 : size;
    volatile uint32_t sink = 0;
    const uint8_t* pos = data + 1;
    const uint8_t* end = data + size;
    for (size_t calls = 0; pos < end && calls < 100000; ++calls) {
        H264DecInput in;
        in.stream = pos;
        in.length = uint32_t(std::min<size_t>(size_t(end - pos), piece));
        in.referenceCopyConcealment = (options >> 1) & 1;
        const uint8_t* next = nullptr;
        const int32_t status = H264DecDecode(dec, &in, &next);
        if (status == kH264DecPicRdy || status == kH264DecPicRdyBuffNotEmpty)
            sink = sink + readPictures(dec, 0);
        if (!next || next < pos || next > pos + in.length)
            std::abort();
        if (next == pos && status != kH264DecHdrsRdy && status != kH264DecPicRdyBuffNotEmpty &&
            status != kH264DecPicRdy)
            std::abort();  // nothing consumed and nothing to report
        pos = next == pos && status == kH264DecRdy ? pos + in.length : next;
    }
    sink = sink + readPictures(dec, 1);
    H264DecRelease(dec);
    return 0;
}
