#pragma once
// Inside of the encoder: the context laid out in caller memory, the work
// scratch, and the functions the encoder's parts share. Only the encoder's own
// sources and its tests include this header.
#include "voip/h264/H264Enc.h"

#include <cstddef>
#include <cstdint>

namespace h264enc {

inline constexpr int kMaxLongTerm = 8;
inline constexpr int kOutputBytesPerMb = 594;
inline constexpr int kOutputFixedBytes = 1024;  // parameter sets, slice header, filler
inline constexpr int kMinQp = 10;

// Macroblock types as coded (P slices write the value itself, I slices minus 5).
enum MbType : int32_t {
    kP16x16 = 0,
    kP16x8 = 1,
    kP8x16 = 2,
    kP8x8 = 3,
    kI4x4 = 5,
    kI16x16 = 6,
    kPSkip = 7,
};

// Motion vectors: x in the low half, y in the high half, quarter samples.
using Mv = uint32_t;
inline constexpr Mv makeMv(int x, int y) { return uint32_t(uint16_t(int16_t(x))) | (uint32_t(uint16_t(int16_t(y))) << 16); }
inline constexpr int mvX(Mv v) { return int16_t(uint16_t(v & 0xFFFF)); }
inline constexpr int mvY(Mv v) { return int16_t(uint16_t(v >> 16)); }
// Neighbour states: outside the picture or slice, or an intra block (no vector).
inline constexpr Mv kMvUnavailable = makeMv(-32768, 0);
inline constexpr Mv kMvIntra = makeMv(-32768, 1);
inline constexpr bool hasVector(Mv v) { return mvX(v) != -32768; }

// Neighbour flags of a macroblock.
inline constexpr uint32_t kTop = 1, kLeft = 2, kTopLeft = 4, kTopRight = 8;

// A picture buffer: plane origins (the picture starts 16 luma / 8 chroma
// samples into a border that padding fills); strides are the context's.
struct Frame {
    uint8_t* plane[3] = {};
};

struct BitWriter {
    uint8_t* pos = nullptr;       // next output byte
    uint8_t* end = nullptr;       // hard end of the output area
    uint8_t* nalStart = nullptr;  // NAL header byte of the unit being built
    uint64_t acc = 0;             // pending bits, the last accBits of it
    int32_t accBits = 0;
    int32_t zeros = 0;            // zero bytes written in a row (emulation prevention)
    uint32_t nalBits = 0;         // payload bits of the unit being built
    bool overflow = false;        // a byte did not fit: nothing past `end` was written
};

// Quantiser of one component at one QP.
struct Quant {
    int32_t qp = -1;
    bool chroma = false;     // built for the chroma QP of `qp`
    // Its levels may round a residual past the 16-bit range a decoder keeps
    // its values in: coded blocks are checked and fitted.
    bool guard = false;
    int32_t round = 0;       // R0
    uint16_t roundAt[16] = {};  // per raster position: R0, scaled by frequency in P-slice luma
    uint16_t mul[16] = {};   // per raster position
    uint16_t zero1[16] = {}; // |W| at or below: the block may be dropped
    uint16_t zero2[16] = {}; // |W| at or below: the 8x8 quadrant may be dropped
    int32_t quietSad = 0;    // an 8x8 quadrant whose 4x4 SADs all lie at or below quantises to nothing
    int32_t dropSad = 0;     // a 4x4 block whose SAD lies at or below has every coefficient within zero1
    // An inter luma residual whose 16x16 SAD lies above (a mean of half a
    // quantiser step) carries detail, not noise: it is quantised with a larger
    // rounding (detailQuant).
    int32_t detailSad = 0;
    // The same rows, each twice: the lanes of two blocks side by side.
    alignas(16) uint16_t mulPair[4][8] = {};
    alignas(16) uint16_t zero1Pair[4][8] = {};
    alignas(16) uint16_t zero2Pair[4][8] = {};
    alignas(16) int16_t scalePair[4][8] = {};  // the decoder's dequantisation, as it multiplies levels
    // Where the low half of |W| * mul carries with the rounding: (65535 - round) ^ 0x8000.
    alignas(16) int16_t carryAt[16] = {};
    alignas(16) int16_t carryPair[4][8] = {};
    // |W| at or below quantises to nothing whatever the rounding gives: the
    // dead zone of a coarser QP's quantiser (coarseLuma; 0 elsewhere).
    uint16_t dead[16] = {};
    alignas(16) uint16_t deadPair[4][8] = {};
};

struct RateState {
    int32_t buffer = 0;       // B, bits
    int32_t extra = 0;        // X, bits
    int32_t target = 0;       // T, bits
    int32_t qpAverage = 0;    // Qa, 8.8
    int32_t offset = 0;       // O
    int32_t staleOffset = 0;  // Os
    // QP inside a picture: rows follow the picture's budget against the
    // bits the previous picture spent on the same rows.
    int32_t pictureQp = 0;    // the rate model's QP of the picture being coded
    int32_t rowOffset = 0;    // QP of the current row minus pictureQp
    // The rate's QP of the current row. Where it lies above the picture's QP
    // cap the cap is sent, and the decisions and the dead zones of inter luma
    // and chroma follow the rate's QP (coarseLuma).
    int32_t rowQp = 0;
    int64_t qpSum = 0;        // row QPs times their macroblocks, for the picture's mean
    uint32_t rowStartBits = 0;
    int64_t previousTotal = 0;  // bits of the rows of the last coded picture
    int64_t previousDone = 0;   // of those, the rows this picture has passed
};

// Choices of one picture.
struct PictureChoice {
    int32_t mode = 0;       // effective frame mode
    int32_t reference = 0;  // <0 none (intra), 0 short-term, k long-term slot k-1
    int32_t marking = 0;    // <0 not a reference, 0 short-term, k long-term slot k-1
    bool idr = false;
    bool stale = false;
};

// The coded form of one macroblock, built by the analysis and the residual
// coding, written by the macroblock-layer writer and committed to the
// neighbour contexts once it fits.
struct MbCode {
    int32_t type = kPSkip;
    int32_t intra16Mode = 2;   // 0 vertical, 1 horizontal, 2 DC, 3 plane
    int32_t chromaMode = 0;    // intra_chroma_pred_mode: 0 DC, 1 horizontal, 2 vertical
    int32_t qp = 0;            // QP the decoder will use for this macroblock
    int32_t cbpLuma = 0;
    int32_t cbpChroma = 0;
    Mv mv[16] = {};            // per 4x4 block, raster order
    Mv mvd[4] = {};            // per partition
    Mv skipVector = 0;         // what a decoder derives for P_Skip here
    uint8_t i4Mode[16] = {};   // raster order
    uint8_t i4Pred[16] = {};   // predicted mode, raster order
    uint8_t nz[24] = {};       // total coefficients: 16 luma raster, 4 Cb, 4 Cr
    alignas(16) int16_t luma[16][16] = {};    // levels in scan order per raster block
    alignas(16) int16_t lumaDc[16] = {};      // scan order
    alignas(16) int16_t chromaDc[2][4] = {};
    alignas(16) int16_t chromaAc[8][16] = {};  // scan order, position 0 unused
};

// Work scratch, at the start of the work buffer.
struct Scratch {
    alignas(16) uint8_t src[384];       // source macroblock: luma 16x16, Cb 8x8, Cr 8x8
    alignas(16) uint8_t pred[384];      // inter prediction of the chosen vectors
    alignas(16) uint8_t cand[256];      // candidate prediction
    alignas(16) uint8_t best[256];      // prediction of the 16x16 search's vector
    alignas(16) uint8_t intraPred[384]; // Intra 16x16 luma and the intra chroma predictions
    alignas(16) uint8_t i4Recon[256];   // Intra 4x4 reconstruction during its decision
    alignas(16) uint8_t edge[32 * 24];  // edge-extended reference block
    alignas(16) int16_t tmp[16];
    MbCode code;
    MbCode i4Code;                      // levels of the Intra 4x4 trial
    // The skip vector's prediction as the analysis formed it (laid out as
    // pred), which of its luma and chroma parts are there, and its squared
    // error (UINT32_MAX: not worked out), for the skip decision after coding.
    alignas(16) uint8_t skipPred[384];
    bool skipLumaReady, skipChromaReady;
    uint32_t skipSsd;
};

// A macroblock's luma SAD on the zero vector in the last P picture, and the
// most it reached while the macroblock stood at rest (decaying; where it did
// not rest, the last); UINT16_MAX: none or more.
struct ZeroSads {
    uint16_t last, noiseMost;
};

struct Context {
    H264EncStreamParams params;
    int32_t mbCols = 0, mbRows = 0, mbCount = 0;
    int32_t paddedWidth = 0, paddedHeight = 0;
    bool cropping = false;
    int32_t outputCapacity = 0;  // bytes of the output area (tests may lower it)
    int32_t lumaStride = 0, chromaStride = 0;
    // Motion limits of a macroblock's top-left corner, quarter samples.
    int32_t outerMinX = 0, outerMinY = 0, outerMaxX = 0, outerMaxY = 0;
    int32_t innerMinX = 0, innerMinY = 0, innerMaxX = 0, innerMaxY = 0;

    // Pictures.
    const uint8_t* input[3] = {};
    int32_t inputStride[3] = {};
    Frame recon;       // being coded
    Frame reference;   // short-term reference
    Frame slot[kMaxLongTerm];
    Frame ownRecon;    // second buffer when own reconstruction is on
    Frame prefilterBuffer;
    uint8_t* reconPlane[3] = {};  // where the current picture is reconstructed
    int32_t reconStride[3] = {};
    uint8_t slotUsed[kMaxLongTerm] = {};
    int32_t lastReference = 0;
    // frame_num of every short-term reference a decoder holds, oldest first
    // (its sliding window over long-term count + 1 frames); the last one is
    // `reference`.
    uint8_t shortTermFrameNum[kMaxLongTerm + 1] = {};
    int32_t shortTermCount = 0;
    bool lastWasNonReference = false;
    int32_t idrPicId = 1;

    int32_t gop = 0;
    int32_t initialQp = 0;
    int32_t qp = 0;
    int32_t lastQp = 0;
    RateState rate;
    int32_t e1x = 0, e1y = 0, e2x = 0, e2y = 0;  // running motion estimates
    // The wide start search this picture: macroblocks that tried it and that
    // it helped; whether it helped so rarely in the last that it is sampled.
    int32_t widenTried = 0, widenWon = 0;
    bool widenSampled = false;
    // Partition trials above level 0: of the searched macroblocks, those whose
    // vector leaves one quadrant's SAD far above another's, and those that
    // qualify for a trial, counted in the picture being coded and as running
    // shares out of 256 per macroblock over the pictures before (last averaged
    // when picture sharesAveragedAt began).
    int32_t edgeMotionCount = 0, edgeMotionShare = 0, sharesAveragedAt = -1;
    int32_t partitionTrialCount = 0, partitionTrialShare = 0;
    // Whether lastVector and lastSad hold the P picture coded last, and whether
    // this picture is predicted from the last reference coded (on still
    // content the vectors of the one then fit the other).
    bool lastVectorsKept = false;
    bool lastVectorsApply = false;
    // Inter macroblocks of this P picture, and those whose vector moves more
    // than half a sample; whether most of the last P picture's moved.
    int32_t interCount = 0, movingCount = 0;
    bool movingPicture = false;
    // Macroblocks of this picture whose choice stood still on a noisy
    // residual, and whether most of the last one's did.
    int32_t noisyStillCount = 0;
    bool noisyPicture = false;
    // Macroblocks of this picture that changed (keepDecision), and their
    // running share over the P pictures before, out of 256 (each new picture
    // weighs an eighth).
    int32_t restlessCount = 0, restlessShare = 0;
    // The shortcuts for still noise apply to the macroblock being coded: a
    // noisy still picture of a scene where nearly nothing moves, and nothing
    // moves in or near the macroblock.
    bool restingInNoise = false;
    uint32_t zeroSad = 0;   // luma SAD of the macroblock on the zero vector (UINT32_MAX: not worked out)
    uint32_t interSad = 0;  // luma SAD of the macroblock's inter choice (UINT32_MAX: none)
    Mv interVector = 0;     // and its 16x16 vector (also when intra then wins)
    int32_t pictureCount = 0;
    int32_t skippedPictures = 0;  // coded whole as skipped by the buffer model

    // Slice.
    bool sliceIsIntra = false;
    PictureChoice choice;
    int32_t sliceFirstMb = 0;
    int32_t mbIndex = 0, mbX = 0, mbY = 0;
    int32_t skipRun = 0;
    bool deblock = true;
    uint8_t* pictureStart = nullptr;

    Quant quant[2];  // luma, chroma
    // While the rate's QP lies above the cap: inter luma's quantiser at the cap
    // with the rate's QP's dead zones, and the chroma AC level at or below
    // which a level of the cap's quantiser lies in the rate's QP's dead zone.
    Quant coarseLuma;
    int32_t coarseChromaLevel = 0;
    H264EncFrameParams frame;
    BitWriter bits;
    uint8_t* outputBase = nullptr;

    // Neighbour context of the macroblock being coded.
    uint8_t nzLeft[8] = {};          // 4 luma (rows), 2 Cb, 2 Cr; 64 = unavailable
    Mv mvLeft[4] = {};               // right column of the left macroblock
    Mv mvTopLeft = 0;                // bottom-right block of the top-left macroblock
    uint8_t i4Left[4] = {};          // modes of the left column; 0xFF unavailable, 2 not Intra 4x4
    uint8_t leftSamples[32] = {};    // right column before deblocking: 16 luma, 8 Cb, 8 Cr
    uint8_t topLeftSample[3] = {};
    uint8_t topLeftNext[3] = {};
    int32_t leftQp = 0;
    bool leftIntra = false;
    uint8_t leftNzBits = 0;          // coded luma blocks of the right column, bit per row

    // Per-stream arrays behind the state.
    uint8_t* nzTop = nullptr;        // 8 per column: 4 luma, 2 Cb, 2 Cr of the bottom row
    Mv* mvTop = nullptr;             // 4 per column
    uint8_t* i4Top = nullptr;        // 4 per column
    uint8_t* topQp = nullptr;        // per column, for deblocking
    uint8_t* topIntra = nullptr;
    uint8_t* topNzBits = nullptr;    // coded luma blocks of the bottom row, bit per column
    uint8_t* topSamples = nullptr;   // 32 per column: bottom row before deblocking
    int32_t* rowBits = nullptr;      // per macroblock row: bits of the last coded picture
    // Per macroblock, what the last P picture chose: its 16x16 vector
    // (kMvUnavailable for other shapes) and that prediction's luma SAD; where
    // intra won in a noisy still picture, the 16x16 inter choice it beat.
    Mv* lastVector = nullptr;
    uint16_t* lastSad = nullptr;
    // Per macroblock, the pictures in a row (up to 255) that skipped it on the
    // zero vector.
    uint8_t* stillSkips = nullptr;
    // Per macroblock, the pictures in a row (up to 255) where it stood at
    // rest, and its SAD on the zero vector (ZeroSads).
    uint8_t* restRuns = nullptr;
    ZeroSads* zeroSads = nullptr;
};

// Layout shared by H264EncGetMemorySize and H264EncInit.
struct Layout {
    size_t contextSize = 0;
    size_t workSize = 0;
    size_t frameBytes = 0;
    int32_t frameCount = 0;
};
Layout computeLayout(const H264EncStreamParams& params);
// The context inside the caller's block; its reconPlane and reconStride hold
// the last picture coded until the next call (tests compare it with decoders).
const Context& contextOf(const void* context);
Context& contextOf(void* context);

// ---- bitstream writing (H264EncBits.cpp) ----
void putBits(BitWriter& w, int n, uint64_t value);  // n <= 56
void putUe(BitWriter& w, uint32_t value);
void putSe(BitWriter& w, int32_t value);
// Lengths of Exp-Golomb codes; inline, as the motion search prices every candidate with them.
inline int ueLength(uint32_t value)
{
    return 2 * (31 - __builtin_clz(value + 1)) + 1;
}
// The code number of v is 2|v| - 1 or 2|v|, and 2|v| + 1 has the same top bit as
// 2|v| for v != 0: no branch on the sign, which the search cannot predict.
inline int seLength(int32_t value)
{
    const uint32_t magnitude = value < 0 ? 0u - uint32_t(value) : uint32_t(value);
    return 2 * (31 - __builtin_clz((magnitude << 1) | 1)) + 1;
}
void beginNal(BitWriter& w, uint8_t header);
void endNal(Context& c);
// The level_idc row chosen for the stream; exposed for tests.
struct LevelChoice {
    int32_t levelIdc;
    uint8_t constraintByte;
};
LevelChoice chooseLevel(const H264EncStreamParams& params, int32_t mbCount, int32_t byteBudget);
void writeSps(Context& c);
void writePps(Context& c);
void writeSliceHeader(Context& c);
void writeMacroblock(Context& c, const MbCode& mb);
void writeSkipRun(Context& c);
void writeFiller(Context& c, int32_t bytes);
uint32_t pictureBits(const Context& c);

// ---- transform, quantisation and reconstruction (H264EncTransform.cpp) ----
void setQp(Context& c, int32_t qp);
void buildQuant(Quant& q, int32_t qp, bool intraSlice, bool chroma);
// The P-slice luma quantiser of `q`'s QP with the detail rounding (`q` itself
// outside the QP range).
const Quant& detailQuant(const Quant& q);
void buildCoarseLuma(Context& c);
// Whether the rate's QP lies above the QP sent (the coarse quantisers are
// built for that QP), and the QP whose tables the decisions then take: half
// way up to the rate's. The residual is still quantised at the finer step
// sent, so the skips and large partitions the rate's own QP would choose give
// away more than its bits are worth (zooms, fine detail).
inline bool aboveCap(const Context& c)
{
    return c.rate.rowQp > c.qp && c.coarseLuma.qp == c.quant[0].qp;
}
inline int32_t decisionQp(const Context& c)
{
    return aboveCap(c) ? (c.rate.rowQp + c.qp + 1) / 2 : c.qp;
}
// The quantiser of inter luma, whose bounds the decisions also read.
inline const Quant& interLumaQuant(const Context& c)
{
    return aboveCap(c) ? c.coarseLuma : c.quant[0];
}
// Forward transform of one 4x4 block's residual into `w`; its quantisation
// into `levels` (raster order) from position `first`, returning the count of
// nonzero levels.
void forward4x4(const uint8_t* src, int srcStride, const uint8_t* pred, int predStride, int16_t* w);
int quant4x4(const int16_t* w, const Quant& q, int16_t* levels, int first);
// Two horizontally adjacent blocks transformed and quantised at once (levels
// in raster order): their nonzero counts, whether every coefficient from
// `first` on lies within zero1 and within zero2, and their unquantised DC.
struct QuantPair {
    int count[2];
    bool within1[2];
    bool within2[2];
    int16_t dc[2];
};
void forwardQuantPair(const uint8_t* src, int srcStride, const uint8_t* pred, int predStride, const Quant& q,
                      int first, int16_t* levels0, int16_t* levels1, QuantPair& out);
// Reconstructs two horizontally adjacent blocks exactly as the decoder's
// residual primitive does (levels in raster order, all zero for a block without
// coded levels): dequantisation, inverse transform, the prediction added.
// With `dc` (the two blocks' DC values from a DC transform) those replace the
// levels' DC, and a block whose bit in `coded` is clear takes its DC alone
// whatever its levels hold.
void reconstructPair(const uint8_t* pred, int predStride, const int16_t* levels0, const int16_t* levels1,
                     const Quant& q, uint8_t* dst, int dstStride, const int16_t* dc = nullptr, int coded = 3);
// Bit q set where every 4x4 block of the 16x16 residual's quadrant q (source
// and prediction at step 16, 16-byte aligned) has a SAD of at most `limit`
// (vector builds; the others report none); the SAD of the whole macroblock
// into `total` when given.
int quietQuadrants(const uint8_t* src, const uint8_t* pred, int limit, int* total = nullptr);
// The 4x4 Hadamard (no halving) of an Intra 16x16 macroblock's 16 DC values in
// raster order and its quantiser with position 0's multiplier, flooring,
// clamped to the largest level CAVLC carries, into `levels` (raster).
void quantLumaDc(const int* dc, int mul, int16_t* levels);
// The chroma DC transform of both components' four DC values (Cb then Cr,
// 16-byte aligned) and its quantiser with position 0's multiplier, into
// `levels` (aligned likewise); true when a level is nonzero.
bool quantChromaDc(const int16_t* dc, int mul, int16_t* levels);
// The decoder's inverse chroma DC transform and scaling of both components'
// levels (as quantChromaDc lays them out) at once; `scale` is position 0's
// dequantisation scale at the chroma QP.
void inverseChromaDc(const int16_t* levels, int scale, int16_t* dc);
// reconstructPair of two blocks that both take their DC alone (`coded` 0).
void addDcPair(const uint8_t* pred, int predStride, const int16_t* dc, uint8_t* dst, int dstStride);
// The plain forms the vector ones above must equal.
void forwardQuantPairPortable(const uint8_t* src, int srcStride, const uint8_t* pred, int predStride,
                              const Quant& q, int first, int16_t* levels0, int16_t* levels1, QuantPair& out);
void forward4x4Portable(const uint8_t* src, int srcStride, const uint8_t* pred, int predStride, int16_t* w);
int quant4x4Portable(const int16_t* w, const Quant& q, int16_t* levels, int first);
// Codes the residual of an intra/inter macroblock whose prediction is in
// scratch; reconstructs into the picture.
void codeLumaInter(Context& c, Scratch& s, MbCode& mb, uint8_t* dst, int dstStride);
void codeLumaIntra16(Context& c, Scratch& s, MbCode& mb, uint8_t* dst, int dstStride);
// Chroma of an inter macroblock keeps its AC levels only when their scores
// (residualScore, summed over the eight blocks) reach kChromaAcKeep.
void codeChroma(Context& c, Scratch& s, MbCode& mb, uint8_t* dstU, uint8_t* dstV, int dstStride);
// The worth of a block's levels in scan order: kScoreKeep when one exceeds
// ±1, else per ±1 level 3, 2, 2, 1, 1, 1 or 0 by the run of zeros below it.
inline constexpr int kScoreKeep = 99, kChromaAcKeep = 20;
// Inter luma on noise at rest keeps its levels only when their scores (summed
// over the sixteen blocks) reach this.
inline constexpr int kLumaNoiseKeep = 6;
// The running share (out of 256) of macroblocks that changed, up to which a
// scene counts as still: still noise settles at 0 to 0.5 %, a person in front
// of a room stays above 2.5 % even where they nearly pause.
inline constexpr int32_t kRestlessStillScene = 4;
int residualScore(const int16_t* scan);
// One Intra 4x4 block: quantise (kind 2) and reconstruct into dst; returns
// TotalCoeff.
int codeIntra4x4Block(Context& c, const uint8_t* src, const uint8_t* pred, int16_t* scan,
                      uint8_t* dst, int dstStride);
// `planes`: the macroblock's place in the three reconstruction planes.
void deblockMacroblock(Context& c, const MbCode& mb, uint8_t* const planes[3]);
void padFrame(Context& c, Frame& f);
void prefilterPlane(const uint8_t* in, int inStride, uint8_t* buf, int bufStride, int width, int height);
// Inter prediction from the current reference at quarter-sample vector `mv`
// for the block at luma position (x, y); edge-extends when the block reads
// outside the padded reference.
void predictLuma(Context& c, Scratch& s, int x, int y, Mv mv, int w, int h, uint8_t* dst, int dstStride);
void predictChroma(Context& c, Scratch& s, int plane, int x, int y, Mv mv, int w, int h, uint8_t* dst,
                   int dstStride);
// Both chroma planes of a 16x16 partition into dst (Cb) and dst + 64 (Cr), at step 8.
void predictChromaBoth(Context& c, Scratch& s, int x, int y, Mv mv, uint8_t* dst);

// Squared differences of the source macroblock (luma 16x16 at step 16, then
// Cb and Cr 8x8 at step 8, as the scratch holds it) from three planes' blocks.
uint32_t macroblockSsd(const uint8_t* src, const uint8_t* const planes[3], const ptrdiff_t strides[3]);
// From this decision QP on, the skip decisions weigh the skipped form's
// squared error against the bits of the coded form, each bit worth skipBitWorth.
inline constexpr int32_t kSkipWorthFromQp = 37;
uint32_t skipBitWorth(int32_t qp);

// ---- analysis (H264EncAnalyse.cpp) ----
uint32_t neighbourFlags(int32_t n, int32_t first, int32_t x, int32_t cols);
Mv predictMv(const Mv* cache, int part, int partWidth, int partHeight, int blockX, int blockY);
bool isNoisyStill(const Context& c, Mv v, uint32_t sad);
// The two running motion estimates after a macroblock with first vector `m`.
void updateMotionEstimates(Context& c, Mv m);
void analyseMacroblock(Context& c, Scratch& s, MbCode& mb, uint32_t flags, Mv* cache);
void buildMvCache(const Context& c, uint32_t flags, Mv* cache);
Mv skipVector(const Mv* cache, uint32_t flags);
int mvCost(Mv v, Mv pred, int qp);
int partitionHint(const uint32_t sad8[4]);
void intraPredict16(const Context& c, uint32_t flags, int mode, uint8_t* dst);
void intraPredictChroma(const Context& c, uint32_t flags, int chromaMode, uint8_t* dstU, uint8_t* dstV);

// ---- rate control (H264EncRate.cpp) ----
uint32_t fixMul(uint32_t a, uint32_t b);
uint32_t fixDiv(uint32_t n, uint32_t d);
int32_t rateBeforePicture(Context& c);  // picture QP
bool rateSkipPicture(const Context& c);
// With the picture's QP set; then after the last macroblock of a row: the next row's QP.
void rateStartPicture(Context& c, int32_t wantedQp);
void rateAfterRow(Context& c);
void rateAfterPicture(Context& c, bool allSkipped, int32_t bytes);

}  // namespace h264enc
