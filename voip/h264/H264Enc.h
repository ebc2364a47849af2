#pragma once
// The H.264 encoder: Constrained Baseline, CAVLC, one reference per picture
// chosen among the last reference and up to 8 long-term slots, 4:2:0 8-bit
// input, Annex B output. Plain entry functions over caller memory: the caller
// asks for the sizes, allocates the context and the work buffer (16-byte
// aligned) and passes them to every call. Nothing is allocated, no thread or
// global state is kept (apart from the primitives' dispatch level); one
// context serves one thread at a time.
#include <cstdint>

// Statuses.
inline constexpr int32_t kH264EncOk = 0;
inline constexpr int32_t kH264EncMissingArgument = 1;  // no parameters or an output pointer missing
inline constexpr int32_t kH264EncBadParameter = 2;     // a stream parameter out of range
inline constexpr int32_t kH264EncBadFrameRequest = 3;  // nothing written: see H264EncEncodeFrame
inline constexpr int32_t kH264EncNeedsOwnReconstruction = 4;  // a size not a multiple of 16
inline constexpr int32_t kH264EncOddSize = 5;

// Fixed for the life of a context.
struct H264EncStreamParams {
    int32_t width = 0;   // even, at least 2
    int32_t height = 0;  // even, at least 2
    // In frame mode 0 an IDR comes after this many reference pictures (0: only
    // the first). Also the rate controller's group length (0 or above 63: 64).
    int32_t idrPeriod = 0;
    int32_t bufferSize = 0;     // virtual buffer in bytes; 0 switches the buffer model off
    int32_t allowOverflow = 1;  // 0: the buffer level is clamped to its size
    int32_t filler = 0;         // fill a buffer underflow with filler data
    int32_t perMbQp = 1;        // QP adaptation inside a picture
    // 0: the reconstruction is written over the input planes, whose U and V must
    // then share one row step.
    int32_t ownReconstruction = 1;
    int32_t longTermCount = 2;      // long-term reference slots, 0..8
    // Highest frame rate of the stream, for the level signalled (0: 30 fps).
    int32_t frameRate = 0;
    int32_t prefilter = 0;  // temporal noise filter of the input (speed levels 0 and 1)
};

// Called once per finished NAL unit: its first byte (the NAL header, after the
// start code), its length without the start code, the user data and the
// start of the output stream.
using H264EncNalCallback = void (*)(const uint8_t* nal, int32_t length, void* user,
                                    const uint8_t* streamBase);

// Frame modes.
inline constexpr int32_t kH264EncModeAuto = 0;           // IDR at the period, else mode 2
inline constexpr int32_t kH264EncModeNonReference = 1;   // from the last reference, not kept
inline constexpr int32_t kH264EncModeShortTerm = 2;      // from the last reference, kept short-term
inline constexpr int32_t kH264EncModeFromSlot0 = 3;      // from long-term slot 0, kept short-term
inline constexpr int32_t kH264EncModeIntoSlot0 = 4;      // from long-term slot 0, kept in slot 0
inline constexpr int32_t kH264EncModeIdr = 6;
inline constexpr int32_t kH264EncModeExplicit = 99;      // reference and marking as given
// Any other mode: an intra picture in a non-IDR NAL unit.

struct H264EncFrameParams {
    // 0 slowest. Below 1: extra partitions; below 2: Intra 4x4 in P pictures;
    // below 9: quarter-sample motion; 8 and 10: no deblocking; up to 1: pre-filter.
    int32_t speedLevel = 3;
    int32_t frameMode = kH264EncModeExplicit;
    int32_t referenceSelector = 0;  // mode 99: <0 IDR, 0 the last reference, k long-term slot k-1
    int32_t marking = 0;            // mode 99: -1 not kept, 0 short-term, k long-term slot k-1
    int32_t byteBudget = 0;         // target bytes per picture
    int32_t minQp = 16;             // below 10: 10
    int32_t maxQp = 36;             // 0 or above 51: 51
    int32_t sliceSizeLimit = 0;     // bytes per slice NAL unit before a new slice starts; 0: one slice
    H264EncNalCallback nalCallback = nullptr;
    void* nalUserData = nullptr;
};

// One 4:2:0 picture. With own reconstruction 0 the planes are overwritten by
// the decoded picture.
struct H264EncPlanes {
    uint8_t* y = nullptr;
    uint8_t* u = nullptr;
    uint8_t* v = nullptr;
    int32_t yStride = 0;
    int32_t uStride = 0;
    int32_t vStride = 0;
};

// Checks the stream parameters and gives the sizes of the two caller blocks.
int32_t H264EncGetMemorySize(const H264EncStreamParams* params, uint32_t* contextSize,
                             uint32_t* workSize);

// Lays out a context (of the size above) for a stream; parameters as checked
// by H264EncGetMemorySize.
int32_t H264EncInit(void* context, const H264EncStreamParams* params);

// Encodes one picture into *stream (inside `work`, valid until the next call):
// complete NAL units with 4-byte start codes, SPS and PPS first on an IDR.
// `frame` null reuses the previous frame parameters. Returns
// kH264EncBadFrameRequest, writing nothing, for a non-IDR picture before any
// IDR, a reference or marking beyond the long-term count, or a reference to an
// empty long-term slot.
int32_t H264EncEncodeFrame(void* context, void* work, const H264EncFrameParams* frame,
                           const H264EncPlanes* planes, const uint8_t** stream, int32_t* length);
