#pragma once
// The H.264 decoder: constrained-baseline streams (progressive frames, CAVLC,
// I and P slices, 4:2:0 8-bit) in, pictures out. Plain entry functions over one
// opaque instance per stream; an instance is used by one thread at a time. It
// throws nothing, writes no messages and obtains every byte of memory through
// the host functions declared at the end.
#include <cstdint>

struct H264DecInstance;

// Statuses of H264DecDecode.
inline constexpr int32_t kH264DecRdy = 1;              // buffer processed, no picture finished
inline constexpr int32_t kH264DecPicRdy = 2;           // a picture finished, no bytes remain
inline constexpr int32_t kH264DecPicRdyBuffNotEmpty = 3;  // a picture is ready and bytes remain
inline constexpr int32_t kH264DecHdrsRdy = 4;          // parameter sets activated: call again with the same bytes
inline constexpr int32_t kH264DecParamError = -1;
inline constexpr int32_t kH264DecStrmError = -2;       // parameter sets missing for the last slice
inline constexpr int32_t kH264DecNotInitialized = -3;
inline constexpr int32_t kH264DecMemFail = -4;
// Further statuses of the other entries.
inline constexpr int32_t kH264DecOk = 0;
inline constexpr int32_t kH264DecHdrsNotRdy = -6;      // H264DecGetInfo before any activation

struct H264DecInput {
    const uint8_t* stream = nullptr;
    uint32_t length = 0;
    uint32_t pictureId = 0;               // carried to the output picture
    int32_t referenceCopyConcealment = 0;  // a wholly lost intra picture may copy a reference
};

struct H264DecPicture {
    // Y (16 x width-in-macroblocks samples per line), then Cb and Cr (8 x width
    // each), back to back. Valid until the next H264DecDecode.
    const uint8_t* picture = nullptr;
    uint32_t pictureId = 0;
    uint32_t isIdrPicture = 0;
    uint32_t concealedMbs = 0;
};

struct H264DecInfo {
    uint32_t profile = 0;
    uint32_t width = 0;   // whole macroblocks, cropping not applied
    uint32_t height = 0;
    uint32_t videoFullRange = 0;
    uint32_t matrixCoefficients = 2;
    uint32_t sarWidth = 1;
    uint32_t sarHeight = 1;
    uint32_t croppingFlag = 0;
    uint32_t cropLeft = 0;
    uint32_t cropWidth = 0;
    uint32_t cropTop = 0;
    uint32_t cropHeight = 0;
};

struct H264DecApiVersion {
    uint32_t major = 0;
    uint32_t minor = 0;
};

// noReorder non-zero outputs every picture right after its decoding. The third
// word is reserved. 0, -1 (null out pointer) or kH264DecMemFail.
int32_t H264DecInit(H264DecInstance** decInst, uint32_t noReorder, uint32_t reserved);
void H264DecRelease(H264DecInstance* decInst);
// Decodes NAL units from input->stream (Annex B start codes, or one bare NAL
// unit) and sets *next to the first byte not consumed.
int32_t H264DecDecode(H264DecInstance* decInst, const H264DecInput* input, const uint8_t** next);
// 2 a picture was returned, 0 none waiting, -1 null argument. flush non-zero
// first queues every picture still held for output.
int32_t H264DecNextPicture(H264DecInstance* decInst, H264DecPicture* picture, uint32_t flush);
int32_t H264DecGetInfo(H264DecInstance* decInst, H264DecInfo* info);
H264DecApiVersion H264DecGetAPIVersion();

// Host functions. The library carries the platform's standard ones as weak
// definitions; a host (or a test) may link its own.
void* H264DecHostMalloc(uint32_t size);
void H264DecHostFree(void* ptr);
void H264DecHostMemcpy(void* dst, const void* src, uint32_t count);
void H264DecHostMemset(void* dst, int32_t value, uint32_t count);
void H264DecHostTrace(const char* format, ...);
