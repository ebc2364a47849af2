#pragma once
// The pixel primitives of the H.264 decoder. Every primitive is one entry that
// jumps to the variant of the process-wide dispatch level (0..5), chosen once
// for the processor by H264PrimInit. All variants write the same bytes; they
// keep no state, allocate nothing and may run on any number of threads.
//
// Conventions: a block is a pointer to its top-left sample plus a signed row
// step in bytes (negative steps walk upward); samples are unsigned 8-bit,
// coefficients signed 16-bit. A failing call reads and writes nothing.
#include <cstdint>

// Statuses of the primitives. Checks run in this order: the pointers every call
// needs, then value ranges, then sizes and pointers that depend on other arguments.
inline constexpr int32_t kH264PrimOk = 0;
inline constexpr int32_t kH264PrimBadFraction = -5;  // a fractional sample offset outside its range
inline constexpr int32_t kH264PrimBadSize = -6;      // a block size the primitive rejects
inline constexpr int32_t kH264PrimNullPointer = -8;  // a required pointer is null
inline constexpr int32_t kH264PrimBadQp = -11;       // a quantisation parameter above 51 (compared unsigned)

// Reports of H264PrimInit; the level it chose is in force either way.
inline constexpr int32_t kH264PrimInitOtherVendor = 20;  // the vendor is not "GenuineIntel"
inline constexpr int32_t kH264PrimInitNoSse3 = 36;       // "GenuineIntel" without SSE3: level 0

// Bits of the processor feature word (bits 16..63 are always zero).
inline constexpr uint64_t kH264CpuMmx = 1u << 0;
inline constexpr uint64_t kH264CpuSse = 1u << 1;
inline constexpr uint64_t kH264CpuSse2 = 1u << 2;
inline constexpr uint64_t kH264CpuSse3 = 1u << 3;
inline constexpr uint64_t kH264CpuSsse3 = 1u << 4;
inline constexpr uint64_t kH264CpuMovbe = 1u << 5;
inline constexpr uint64_t kH264CpuSse41 = 1u << 6;
inline constexpr uint64_t kH264CpuSse42 = 1u << 7;
inline constexpr uint64_t kH264CpuAvx = 1u << 8;
inline constexpr uint64_t kH264CpuAvxUsable = 1u << 9;  // the operating system saves the AVX state
inline constexpr uint64_t kH264CpuAes = 1u << 10;
inline constexpr uint64_t kH264CpuPclmulqdq = 1u << 11;
inline constexpr uint64_t kH264CpuFamily11Flag = 1u << 12;
inline constexpr uint64_t kH264CpuRdrand = 1u << 13;
inline constexpr uint64_t kH264CpuF16c = 1u << 14;
inline constexpr uint64_t kH264CpuAvx2Fma = 1u << 15;  // AVX2 with FMA, BMI1 and BMI2

// Width in the low half, height in the high half: one 64-bit argument.
struct H264BlockSize {
    int32_t width;
    int32_t height;
};

// Detects the processor and stores the dispatch level:
// 5 AVX2 (with FMA, BMI1, BMI2) usable, 4 AVX usable, 3 SSE4.1, 2 SSSE3, 1 SSE3,
// 0 none of these.
// Returns kH264PrimOk, kH264PrimInitNoSse3 or kH264PrimInitOtherVendor.
int32_t H264PrimInit();

// Writes the processor feature word (computed on the first call, then cached)
// and returns 1; a null `out` gives kH264PrimNullPointer.
int32_t H264PrimGetCpuFeatures(uint64_t* out);

// The dispatch level the primitives run now.
uint32_t H264PrimGetDispatchLevel();

// Test-only: makes every primitive run the variant of `level`. Refuses (false)
// a level above 5 or above what this processor can run; H264PrimInit restores.
bool H264PrimForceLevelForTesting(uint32_t level);

// Block copies: 16 rows of 16 bytes, 8 rows of 8 bytes. Blocks must not overlap.
int32_t H264PrimCopyBlock16x16(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep);
int32_t H264PrimCopyBlock8x8(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep);

// Dequantises and inverse-transforms a raster 4x4 coefficient block and adds it
// to the prediction with clipping. `dc` (already scaled by a DC inverse) replaces
// the scaled element 0; `ac` 0 asks for the DC value alone, in which case
// `coefficients` may be null when `dc` is given. With `ac` nonzero the residual
// is left in `coefficients`. `dst` may be the prediction block itself.
int32_t H264PrimAddResidual4x4(const uint8_t* prediction, int16_t* coefficients, const int16_t* dc,
                               uint8_t* dst, int32_t predictionStep, int32_t dstStep, int32_t qp,
                               int32_t ac);

// In place, the DC-only residual of each 4x4 quarter of an 8x8 block (dc[k] for
// quarter k in raster order): the bytes H264PrimAddResidual4x4 gives for each
// quarter with `dc` at dc[k] and `ac` 0.
int32_t H264PrimAddDc8x8(uint8_t* samples, int32_t step, const int16_t* dc);

// The decoder's residual of an 8x8 quarter without DC values, in place: its
// 4x4 blocks k (0 upper left, 1 upper right, 2 lower left, 3 lower right) as
// H264PrimAddResidual4x4 makes each with `ac` counts[k], the blocks whose
// count is not 0 taking the next 16 raster levels of `coefficients` in turn
// (which are left as they are), the others left alone. Checks the pointers, then qp.
int32_t H264PrimAddResidualQuarter(uint8_t* samples, int32_t step, const int16_t* coefficients,
                                   const uint8_t* counts, int32_t qp);

// The same with DC values (already scaled by a DC inverse), for chroma and
// Intra 16x16 luma: block k takes dc[(k >> 1) * dcStep + (k & 1)] as
// H264PrimAddResidual4x4 takes `dc`, with its levels when counts[k] is not 0
// and alone when it is.
int32_t H264PrimAddResidualQuarterDc(uint8_t* samples, int32_t step, const int16_t* coefficients,
                                     const uint8_t* counts, const int16_t* dc, int32_t dcStep, int32_t qp);

// In place: the 16 Intra 16x16 luma DC levels (raster order of the 4x4 blocks)
// and the 4 DC levels of one chroma component.
int32_t H264PrimLumaDcInverse(int16_t* dc, int32_t qp);
int32_t H264PrimChromaDcInverse(int16_t* dc, int32_t qp);

// Quarter-sample luma prediction. `src` is the integer sample of the block's
// top-left output; widths and heights 4, 8, 16. Reads columns x-2..x+width+2
// when xFrac is not 0 (else x..x+width-1) and rows likewise with yFrac; vector
// variants may read further bytes of the 64-byte lines holding those samples.
int32_t H264PrimInterpolateLuma(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                                int32_t xFrac, int32_t yFrac, H264BlockSize size);

// The encoder's sub-sample search: the whole-sample block at `src` and the
// three half-sample blocks beside it, 16 samples wide and `height` (8 or 16)
// rows, each at row step 16 in `dst`: G at dst, b at dst + 256, h at
// dst + 512, j at dst + 768. b and j lie half a sample left of G's columns
// when `left` is 1 (right when 0), h and j half a sample above its rows when
// `up` is 1 (below when 0); each equals H264PrimInterpolateLuma's block at
// that position. Reads columns x-3..x+18 and rows y-3..y+height+2 at most.
// Checks: pointers, then `left` and `up` above 1 (kH264PrimBadFraction), then height.
int32_t H264PrimLumaHalfSamples16(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t height,
                                  int32_t left, int32_t up);

// H264PrimLumaHalfSamples16, and the SADs of the 16-wide `block` (row step 16,
// `height` rows) against what the refinement compares, taken as the blocks are
// made: sads[0..2] against b, h and j; sads[3..5] against the rounded averages
// of G with b, G with h and b with h; sads[6] against that of j with b
// (`jWithB` 1) or with h (0). Checks `block` and `sads` first, then as above.
int32_t H264PrimLumaHalfSampleSads16(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t height,
                                     int32_t left, int32_t up, const uint8_t* block, int32_t jWithB,
                                     uint32_t* sads);

// The encoder's Intra 16x16 trial: the SADs of the 16x16 `block` (row step 16)
// against the vertical prediction from the 16 samples at `top` (sads[0]), the
// horizontal one from the 16 at `left` (sads[1]) and the flat one of `dc`
// (sads[2]). Checks the pointers.
int32_t H264PrimIntra16Sads(const uint8_t* block, const uint8_t* top, const uint8_t* left, uint8_t dc,
                            uint32_t* sads);

// The encoder's search: the SADs of the 16x16 `block` (row step 16) against the
// `count` (0..24) 16x16 blocks at refs[k], row step `refStep`, into sads[k].
// Checks `block`, `refs` and `sads`, then the count (kH264PrimBadSize).
int32_t H264PrimSads16x16(const uint8_t* block, const uint8_t* const* refs, int32_t refStep, int32_t count,
                          uint32_t* sads);

// The encoder's skip and coding trials: the sum of squared differences of a
// macroblock `block` (16x16 luma at row step 16, then 8x8 Cb and 8x8 Cr at row
// step 8) against the planes at planes[0..2], row steps steps[0..2]. Checks the
// pointers.
int32_t H264PrimMacroblockSsd(const uint8_t* block, const uint8_t* const* planes, const int32_t* steps,
                              uint32_t* ssd);

// Eighth-sample chroma prediction; widths 2, 4, 8 with heights 2, 4, 8 (not 8x2).
// The caller keeps ((width + 8) & ~7) columns by height + 1 rows readable.
int32_t H264PrimInterpolateChroma(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                                  uint32_t fracX, uint32_t fracY, H264BlockSize size);

// The decoder's interpolation: the bytes of H264PrimInterpolateLuma and
// H264PrimInterpolateChroma, with the same checks and reads, but straight from
// the source where those gather a window that spans two 64-byte lines.
int32_t H264PrimInterpolateLumaInPlace(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                                       int32_t xFrac, int32_t yFrac, H264BlockSize size);
int32_t H264PrimInterpolateChromaInPlace(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                                         uint32_t fracX, uint32_t fracY, H264BlockSize size);
// Both chroma components' blocks at the same place and fraction: the bytes of
// H264PrimInterpolateChromaInPlace for `cb` to `dstCb` and for `cr` to `dstCr`.
// Checks: all four pointers, then as that.
int32_t H264PrimInterpolateChromaBothInPlace(const uint8_t* cb, const uint8_t* cr, int32_t srcStep, uint8_t* dstCb,
                                             uint8_t* dstCr, int32_t dstStep, uint32_t fracX, uint32_t fracY,
                                             H264BlockSize size);

// The encoder's quantiser for a chroma residual. Each table holds four rows
// of eight: row r gives positions 4r..4r+3 (raster order), then the same four
// again. A level is (|W| * mul + R) >> 16, at most 2063, with the sign of the
// coefficient W, where R carries into the high half exactly when the product's
// low 16 bits, with their top bit flipped, exceed `carry` as a signed value
// ((65535 - R) ^ 0x8000). A block whose every AC magnitude lies at or below
// `zero1` gets no levels. The caller vouches that a block whose residual's
// SAD is at most `quietSad` lies within `zero1` (variants may skip it).
struct H264ChromaQuantTables {
    const uint16_t* mul;
    const int16_t* carry;
    const uint16_t* zero1;
    int32_t quietSad;
};

// The chroma residual of a macroblock for the encoder: Cb at `src` and `pred`,
// Cr 64 bytes on, each 8x8 at row step 8. For block b (Cb's 4x4 blocks 0-3 in
// raster order, then Cr's 4-7): dc[b] the residual's sum (its transform's DC),
// levels[16b..16b+15] the quantised AC coefficients column by column (the one
// at row y, column x at 4x + y; position 0 holds 0), counts[b] how many are
// nonzero. A block within `zero1` gets 0 and levels all zero.
int32_t H264PrimChromaForwardQuant(const uint8_t* src, const uint8_t* pred, const H264ChromaQuantTables* q,
                                   int16_t* levels, int16_t* dc, uint8_t* counts);

// The encoder's chroma prediction of a macroblock: the 8x8 blocks at the same
// place of both components, Cb's to `dst` and Cr's to dst + 64 at row step 8,
// the bytes H264PrimInterpolateChroma gives for each. Each source keeps 16
// columns by 9 rows readable.
int32_t H264PrimInterpolateChromaPair(const uint8_t* cb, const uint8_t* cr, int32_t srcStep, uint8_t* dst,
                                      uint32_t fracX, uint32_t fracY);

// The encoder's chroma reconstruction of a macroblock from the prediction
// (Cb then Cr at `pred`, each 8x8 at row step 8), the levels as
// H264PrimChromaForwardQuant lays them out and the eight blocks' DC values
// after the DC inverse, into `cb` and `cr`: block b as H264PrimAddResidual4x4
// makes it with dc[b] at `qp` (the chroma QP), its levels when bit b of
// `coded` is set, its DC alone when not.
int32_t H264PrimChromaReconstruct(const uint8_t* pred, const int16_t* levels, const int16_t* dc, uint32_t coded,
                                  int32_t qp, uint8_t* cb, uint8_t* cr, int32_t dstStep);

// Deblocking of one macroblock, in place. alpha and beta: 2 bytes ([0] the
// macroblock edge, [1] the inner edges). Luma: tc0 and bS 16 bytes, byte 4e+s for
// segment s of edge e. Chroma (one 8x8 block): tc0 8 bytes (outer, inner edge),
// bS the 16 luma strengths of the direction (bytes 0-3 and 8-11 are used).
int32_t H264PrimFilterLumaVerticalEdges(uint8_t* samples, int32_t step, const uint8_t* alpha,
                                        const uint8_t* beta, const uint8_t* tc0, const uint8_t* bS);
int32_t H264PrimFilterLumaHorizontalEdges(uint8_t* samples, int32_t step, const uint8_t* alpha,
                                          const uint8_t* beta, const uint8_t* tc0, const uint8_t* bS);
int32_t H264PrimFilterChromaVerticalEdges(uint8_t* samples, int32_t step, const uint8_t* alpha,
                                          const uint8_t* beta, const uint8_t* tc0, const uint8_t* bS);
int32_t H264PrimFilterChromaHorizontalEdges(uint8_t* samples, int32_t step, const uint8_t* alpha,
                                            const uint8_t* beta, const uint8_t* tc0, const uint8_t* bS);

// Both chroma blocks of a macroblock in one call, Cb at `cb` and Cr at `cr` with
// the same step, thresholds and strengths: the same bytes as the one-block
// filter applied to each.
int32_t H264PrimFilterChromaPairVerticalEdges(uint8_t* cb, uint8_t* cr, int32_t step, const uint8_t* alpha,
                                              const uint8_t* beta, const uint8_t* tc0, const uint8_t* bS);
int32_t H264PrimFilterChromaPairHorizontalEdges(uint8_t* cb, uint8_t* cr, int32_t step, const uint8_t* alpha,
                                                const uint8_t* beta, const uint8_t* tc0, const uint8_t* bS);
