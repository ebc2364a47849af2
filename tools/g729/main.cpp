// g729 enc in.raw out.g729 | g729 dec in.g729 out.raw
// Raw files are 8 kHz 16-bit mono, native byte order; a G.729 stream is
// 10-byte frames back to back (what `ffmpeg -f g729` reads).
#include "voip/engine/codecs/G729.h"

#include <cstdio>
#include <cstring>
#include <vector>

using namespace webrtc;

namespace {

int Usage()
{
    std::fprintf(stderr, "usage: g729 enc in.raw out.g729 | g729 dec in.g729 out.raw\n");
    return 2;
}

int Encode(FILE* in, FILE* out)
{
    G729EncInst* enc = nullptr;
    if (G729CreateEncoder(&enc) != 0 || G729InitEncoder(enc) != 0)
        return 1;
    int16_t pcm[80];
    uint8_t frame[10];
    long frames = 0;
    // One whole 160-byte item is asked for, so a tail shorter than 80 samples reads as 0 items and
    // ends the loop unpadded: 400 bytes of input give two frames and drop the last 80 bytes.
    while (std::fread(pcm, sizeof pcm, 1, in) == 1) {
        // The output has no frame headers, so a frame of any other length than 10 bytes would
        // shift all that follow; the run ends instead.
        if (G729Encode(enc, pcm, 80, frame) != 10 || std::fwrite(frame, sizeof frame, 1, out) != 1)
            return 1;
        ++frames;
    }
    G729FreeEncoder(enc);
    std::fprintf(stderr, "%ld frames\n", frames);
    return 0;
}

int Decode(FILE* in, FILE* out)
{
    G729DecInst* dec = nullptr;
    if (G729CreateDecoder(&dec) != 0 || G729InitDecoder(dec) != 0)
        return 1;
    int16_t pcm[80];
    uint8_t frame[10];
    long frames = 0;
    // As in Encode, an incomplete frame at the end of the input is left out.
    while (std::fread(frame, sizeof frame, 1, in) == 1) {
        if (G729Decode(dec, frame, sizeof frame, pcm, nullptr) != 80 || std::fwrite(pcm, sizeof pcm, 1, out) != 1)
            return 1;
        ++frames;
    }
    G729FreeDecoder(dec);
    std::fprintf(stderr, "%ld frames\n", frames);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4 || (std::strcmp(argv[1], "enc") != 0 && std::strcmp(argv[1], "dec") != 0))
        return Usage();
    FILE* in = std::fopen(argv[2], "rb");
    if (!in) {
        std::perror(argv[2]);
        return 1;
    }
    FILE* out = std::fopen(argv[3], "wb");
    if (!out) {
        std::perror(argv[3]);
        std::fclose(in);
        return 1;
    }
    const int rc = std::strcmp(argv[1], "enc") == 0 ? Encode(in, out) : Decode(in, out);
    std::fclose(in);
    // fclose writes out what stdio still buffers, so a full disk may show only here. It stands
    // first in the condition so that `out` is closed even when rc is already non-zero.
    if (std::fclose(out) != 0 || rc != 0) {
        std::fprintf(stderr, "g729: failed\n");
        return 1;
    }
    return 0;
}
