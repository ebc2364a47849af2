// Second-opinion reference: decodes an Annex B file with libopenh264 and writes
// every picture as cropped I420, one NAL unit per call, flushing at the end.
// Usage: h264_openh264_ref <input.264> <output.yuv>
#include <wels/codec_api.h>

#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

// Cuts the input into units, feeds them in order to a single decoder and appends each finished
// picture to the output, dropping the row padding. The output has no headers, so its reader must
// know the picture size. Bad arguments, files or decoder setup end with status 2.
void writePicture(FILE* out, uint8_t* const planes[3], const SBufferInfo& info)
{
    const SSysMEMBuffer& b = info.UsrData.sSystemBuffer;
    for (int c = 0; c < 3; ++c) {
        const int w = c ? b.iWidth / 2 : b.iWidth;
        const int h = c ? b.iHeight / 2 : b.iHeight;
        // The library gives two strides: one for luma, one shared by both chroma planes.
        const int stride = b.iStride[c ? 1 : 0];
        for (int y = 0; y < h; ++y)
            std::fwrite(planes[c] + y * stride, 1, size_t(w), out);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    FILE* in = std::fopen(argv[1], "rb");
    if (!in)
        return 2;
    std::vector<unsigned char> data;
    // `c` is an int so that a 0xFF byte stays distinct from EOF.
    for (int c; (c = std::fgetc(in)) != EOF;)
        data.push_back(static_cast<unsigned char>(c));
    std::fclose(in);
    FILE* out = std::fopen(argv[2], "wb");
    if (!out)
        return 2;

    ISVCDecoder* decoder = nullptr;
    if (WelsCreateDecoder(&decoder) != 0 || !decoder)
        return 2;
    SDecodingParam param = {};
    param.sVideoProperty.eVideoBsType = VIDEO_BITSTREAM_AVC;
    // With concealment off, the library doesn't fill in damaged areas.
    param.eEcActiveIdc = ERROR_CON_DISABLE;
    if (decoder->Initialize(&param) != 0)
        return 2;

    // Split at start codes; each call gets one NAL unit with its start code.
    std::vector<size_t> starts;
    for (size_t i = 0; i + 3 <= data.size(); ++i)
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
            // A zero before the three-byte code belongs to this unit: for 00 00 00 01 at offset 10
            // the match is at 11 and the start is 10.
            starts.push_back(i > 0 && data[i - 1] == 0 ? i - 1 : i);
            i += 2;
        }
    // The end serves as a last boundary, so unit n spans starts[n] to starts[n + 1]; without start
    // codes the loop doesn't run.
    starts.push_back(data.size());
    for (size_t n = 0; n + 1 < starts.size(); ++n) {
        uint8_t* planes[3] = {};
        SBufferInfo info = {};
        decoder->DecodeFrameNoDelay(data.data() + starts[n], int(starts[n + 1] - starts[n]), planes, &info);
        if (info.iBufferStatus == 1)
            writePicture(out, planes, info);
    }
    int remaining = 0;
    decoder->GetOption(DECODER_OPTION_NUM_OF_FRAMES_REMAINING_IN_BUFFER, &remaining);
    for (int i = 0; i < remaining; ++i) {
        uint8_t* planes[3] = {};
        SBufferInfo info = {};
        decoder->FlushFrame(planes, &info);
        if (info.iBufferStatus == 1)
            writePicture(out, planes, info);
    }
    decoder->Uninitialize();
    WelsDestroyDecoder(decoder);
    std::fclose(out);
    return 0;
}
