/*
 * Ties together several implementations of the same H.264 primitives, one namespace per
 * instruction-set level, so that a dispatcher can pick between functions of the same name and
 * signature. The declaration macros stamp out groups of prototypes in each namespace that has
 * them, and are undefined again at the end. The check helpers turn bad arguments into a status
 * code, or a bool for the caller to translate, before samples or tables are touched. An
 * interpolation entry then packs its arguments into one record and hands its address to a kernel.
 * The scale tables are the one piece of data the levels share, and their row index is the qp which
 * the checks limit to 0 to 51.
 */
#pragma once
// Inside of the primitives: the variants of each instruction-set level, the
// kernel argument record and the argument checks every variant shares. Only
// the dispatch, the variants themselves, their tests and benchmarks include it.
//
// Each level's variants live in their own translation unit built with exactly
// that level's instruction-set flags. Everything defined in this header is
// static, so no level's copy of a helper can stand in for another's at link time.
#include "voip/h264/H264Prim.h"

#include <cstddef>

// Built by an interpolation entry on its own stack for the kernel it chooses.
struct H264InterpArgs {
    const uint8_t* src;
    // Steps are 64 bits wide here although the entries take int32_t, so sign extension is done
    // once, when the record is filled. A kernel can then add a step to a pointer directly, and a
    // negative step still moves backwards.
    int64_t srcStep;
    uint8_t* dst;
    int64_t dstStep;
    uint32_t fracX;  // chroma only
    uint32_t fracY;  // chroma only
    int32_t width;
    int32_t height;
};
using H264InterpKernel = void (*)(const H264InterpArgs*);

namespace h264prim {

void storeLevel(uint32_t level);

// Dequantisation factors per qp: F(qp, k) for the residual (raster position
// k), C(qp) for the chroma DC, L(qp) for the luma DC.
struct ScaleTables {
    // Rows cover qp 0 to 51, so qp must have passed one of the checks before it is used as an
    // index. Columns are raster positions, which makes column 0 the factor of the DC coefficient,
    // the one residualDc reads.
    int16_t residual[52][16];
    int32_t chromaDc[52];
    int32_t lumaDc[52];
};
// The extern is needed because a const at namespace scope otherwise has internal linkage. Sharing
// one copy is harmless here: a table holds no instructions, unlike the helpers, which must stay
// separate for each level.
extern const ScaleTables kScale;

// Sign-extended row offset.
static inline ptrdiff_t rowOffset(int64_t step, int row) { return ptrdiff_t(step) * row; }

// Tests the arrays themselves but not the pointers stored in refs, so the caller must supply count
// usable references.
static inline int32_t checkSads16x16(const uint8_t* block, const uint8_t* const* refs, int32_t count,
                                     const uint32_t* sads)
{
    if (!block || !refs || !sads)
        return kH264PrimNullPointer;
    // Both ends are inclusive: 0 is accepted as an empty request and 24 is the largest batch,
    // while -1 and 25 give kH264PrimBadSize.
    return count >= 0 && count <= 24 ? kH264PrimOk : kH264PrimBadSize;
}

static inline int32_t checkMacroblockSsd(const uint8_t* block, const uint8_t* const* planes, const int32_t* steps,
                                         const uint32_t* ssd)
{
    // The order matters: planes must be known to be non-null before its three entries are read.
    // The step values themselves are not restricted.
    if (!block || !planes || !steps || !ssd || !planes[0] || !planes[1] || !planes[2])
        return kH264PrimNullPointer;
    return kH264PrimOk;
}

static inline int32_t checkLumaInterp(const uint8_t* src, const uint8_t* dst, int32_t xFrac,
                                      int32_t yFrac, H264BlockSize size)
{
    if (!src || !dst)
        return kH264PrimNullPointer;
    // One comparison covers both fractions and both signs. Values 0 to 3 use only the two low
    // bits, so their OR cannot exceed 3 (1 | 2 is 3), while a 4 on either side sets a higher bit
    // (4 | 1 is 5). A negative value becomes a huge unsigned number and fails too.
    if ((uint32_t(xFrac) | uint32_t(yFrac)) > 3)
        return kH264PrimBadFraction;
    // Widths 4, 8, 16 and heights 4, 8, 16 only: the size mask alone would let
    // 0, 12, 20..28 and odd multiples of 4 through, for which no kernel is written.
    const bool widthOk = size.width == 4 || size.width == 8 || size.width == 16;
    const bool heightOk = size.height == 4 || size.height == 8 || size.height == 16;
    // Width and height are judged separately, so all nine pairings pass, 4x16 and 16x4 included. A
    // kernel choice that relies on this check has to cover each of them.
    if (!widthOk || !heightOk)
        return kH264PrimBadSize;
    return kH264PrimOk;
}

static inline int32_t checkHalfSamples(const uint8_t* src, const uint8_t* dst, int32_t height, int32_t left,
                                       int32_t up)
{
    if (!src || !dst)
        return kH264PrimNullPointer;
    // The same OR test as for the luma fractions, narrowed to one bit: left and up may each be 0
    // or 1, and -1 or 2 is refused.
    if ((uint32_t(left) | uint32_t(up)) > 1)
        return kH264PrimBadFraction;
    return height == 8 || height == 16 ? kH264PrimOk : kH264PrimBadSize;
}

static inline int32_t checkHalfSampleSads(const uint8_t* src, const uint8_t* dst, int32_t height, int32_t left,
                                          int32_t up, const uint8_t* block, const uint32_t* sads)
{
    // Adds only the two pointers that the SAD form has beyond the plain half samples, then leaves
    // the rest to checkHalfSamples. A null block or sads is therefore reported before a bad height
    // or offset.
    if (!block || !sads)
        return kH264PrimNullPointer;
    return checkHalfSamples(src, dst, height, left, up);
}

static inline int32_t checkChromaInterp(const uint8_t* src, const uint8_t* dst, uint32_t fracX,
                                        uint32_t fracY, H264BlockSize size)
{
    if (!src || !dst)
        return kH264PrimNullPointer;
    // Chroma positions are in eighths of a sample, so 7 is the last valid fraction. The parameters
    // are already unsigned, so a negative argument converted by the caller arrives as a large
    // value and is refused.
    if (fracX > 7 || fracY > 7)
        return kH264PrimBadFraction;
    const bool widthOk = size.width == 2 || size.width == 4 || size.width == 8;
    const bool heightOk = size.height == 2 || size.height == 4 || size.height == 8;
    // Of the nine pairings of 2, 4 and 8 only 8x2 is excluded, leaving eight. For example 4x2 and
    // 2x8 pass, 8x2 does not.
    if (!widthOk || !heightOk || (size.width == 8 && size.height == 2))
        return kH264PrimBadSize;
    return kH264PrimOk;
}

static inline int32_t checkChromaBoth(const uint8_t* cb, const uint8_t* cr, const uint8_t* dstCb, const uint8_t* dstCr,
                                      uint32_t fracX, uint32_t fracY, H264BlockSize size)
{
    // Only the cr pointers are tested here, because cb and dstCb go through checkChromaInterp. One
    // call is enough for the fractions and the size, since both components share them.
    return !cr || !dstCr ? kH264PrimNullPointer : checkChromaInterp(cb, dstCb, fracX, fracY, size);
}

static inline int32_t checkResidual(const uint8_t* prediction, const int16_t* coefficients,
                                    const int16_t* dc, const uint8_t* dst, int32_t qp, int32_t ac)
{
    if (!prediction || !dst)
        return kH264PrimNullPointer;
    // The cast folds the negative case into the upper limit: -1 turns into 4294967295 and fails
    // just as 52 does. The limit is the last row of the scale tables.
    if (uint32_t(qp) > 51)
        return kH264PrimBadQp;
    // Coefficients may be null in one case only: the DC is given separately and ac is 0, so there
    // is nothing to read from the block. With ac nonzero, or without dc, the block is required.
    // This comes after the qp test, so a call wrong in both ways reports kH264PrimBadQp.
    if (!coefficients && !(dc && ac == 0))
        return kH264PrimNullPointer;
    return kH264PrimOk;
}

static inline int32_t checkResidualQuarter(const uint8_t* samples, const int16_t* coefficients,
                                           const uint8_t* counts, int32_t qp, bool dcMissing = false)
{
    // The defaulted dcMissing lets a caller with a separate DC array pass the result of its own
    // null test, while a caller without one leaves it out.
    if (!samples || !coefficients || !counts || dcMissing)
        return kH264PrimNullPointer;
    return uint32_t(qp) > 51 ? kH264PrimBadQp : kH264PrimOk;
}

// The block's scaled DC value: the given one, or element 0 times F(qp, 0).
static inline int16_t residualDc(const int16_t* coefficients, const int16_t* dc, int32_t qp)
{
    // Call this only after checkResidual has accepted the arguments, as qp is used as an index
    // unchecked. A supplied dc is taken as already scaled, and coefficients is then not read,
    // which is why it may be null. Otherwise the product is formed as int and cut to 16 bits, so
    // 60000 would come out as -5536.
    return dc ? *dc : int16_t(coefficients[0] * kScale.residual[qp][0]);
}

static inline int32_t checkDc(const int16_t* dc, int32_t qp)
{
    if (!dc)
        return kH264PrimNullPointer;
    return uint32_t(qp) > 51 ? kH264PrimBadQp : kH264PrimOk;
}

static inline bool deblockArgsMissing(const uint8_t* samples, const uint8_t* alpha,
                                      const uint8_t* beta, const uint8_t* tc0, const uint8_t* bS)
{
    // Gives a bool rather than a status, so the caller chooses the code to return. Only presence
    // is tested; the thresholds and strengths behind the pointers are not examined.
    return !samples || !alpha || !beta || !tc0 || !bS;
}

static inline bool chromaPairArgsMissing(const uint8_t* cb, const uint8_t* cr, const uint8_t* alpha,
                                         const uint8_t* beta, const uint8_t* tc0, const uint8_t* bS)
{
    // The cb plane takes the place of samples in the shared test. The threshold and strength
    // arrays need testing once, because both planes are filtered with the same ones.
    return !cr || deblockArgsMissing(cb, alpha, beta, tc0, bS);
}


// Every namespace that expands one of these macros gets the same signatures. A change here must
// also be made in the prototypes written out by hand in portable and avx2; otherwise the old
// signature remains there as a different overload.
#define H264PRIM_DECLARE_COPIES                                                              \
    int32_t CopyBlock16x16(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep); \
    int32_t CopyBlock8x8(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep);
// AddResidual4x4 reads a prediction and writes a separate dst, each with its own step, whereas the
// quarter and DC forms take one samples pointer and work on it in place. Its coefficients are not
// const, so a caller must not count on the block being unchanged afterwards.
#define H264PRIM_DECLARE_RESIDUAL                                                                \
    int32_t AddResidual4x4(const uint8_t* prediction, int16_t* coefficients, const int16_t* dc, \
                           uint8_t* dst, int32_t predictionStep, int32_t dstStep, int32_t qp,    \
                           int32_t ac);                                                          \
    int32_t AddDc8x8(uint8_t* samples, int32_t step, const int16_t* dc);                        \
    int32_t AddResidualQuarter(uint8_t* samples, int32_t step, const int16_t* coefficients,      \
                               const uint8_t* counts, int32_t qp);                               \
    int32_t AddResidualQuarterDc(uint8_t* samples, int32_t step, const int16_t* coefficients,    \
                                 const uint8_t* counts, const int16_t* dc, int32_t dcStep,       \
                                 int32_t qp);
// Both transforms take a single non-const array, so the result replaces the input and the original
// values are gone after the call.
#define H264PRIM_DECLARE_DC                          \
    int32_t LumaDcInverse(int16_t* dc, int32_t qp); \
    int32_t ChromaDcInverse(int16_t* dc, int32_t qp);
#define H264PRIM_DECLARE_DEBLOCK(name)                                                   \
    int32_t name(uint8_t* samples, int32_t step, const uint8_t* alpha, const uint8_t* beta, \
                 const uint8_t* tc0, const uint8_t* bS);
// One step and one set of thresholds serve both planes, so cb and cr must have the same row
// spacing.
#define H264PRIM_DECLARE_CHROMA_PAIR                                                                   \
    int32_t FilterChromaPairVerticalEdges(uint8_t* cb, uint8_t* cr, int32_t step, const uint8_t* alpha,   \
                                          const uint8_t* beta, const uint8_t* tc0, const uint8_t* bS);    \
    int32_t FilterChromaPairHorizontalEdges(uint8_t* cb, uint8_t* cr, int32_t step, const uint8_t* alpha, \
                                            const uint8_t* beta, const uint8_t* tc0, const uint8_t* bS);
#define H264PRIM_DECLARE_INTERP                                                                    \
    int32_t InterpolateLuma(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,   \
                            int32_t xFrac, int32_t yFrac, H264BlockSize size);                    \
    int32_t InterpolateChroma(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, \
                              uint32_t fracX, uint32_t fracY, H264BlockSize size);
#define H264PRIM_DECLARE_INTERP_IN_PLACE                                                                  \
    int32_t InterpolateLumaInPlace(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,   \
                                   int32_t xFrac, int32_t yFrac, H264BlockSize size);                    \
    int32_t InterpolateChromaInPlace(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, \
                                     uint32_t fracX, uint32_t fracY, H264BlockSize size);                \
    int32_t InterpolateChromaBothInPlace(const uint8_t* cb, const uint8_t* cr, int32_t srcStep,          \
                                         uint8_t* dstCb, uint8_t* dstCr, int32_t dstStep, uint32_t fracX, \
                                         uint32_t fracY, H264BlockSize size);
// There is no step for dst, so the layout of the output is fixed by the kernels and cannot be
// chosen by the caller.
#define H264PRIM_DECLARE_HALF_SAMPLES                                                                  \
    int32_t LumaHalfSamples16(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t height,     \
                              int32_t left, int32_t up);                                             \
    int32_t LumaHalfSampleSads16(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t height,  \
                                 int32_t left, int32_t up, const uint8_t* block, int32_t jWithB,      \
                                 uint32_t* sads);
#define H264PRIM_DECLARE_ENCODER_SUMS                                                                          \
    int32_t Intra16Sads(const uint8_t* block, const uint8_t* top, const uint8_t* left, uint8_t dc, uint32_t* sads); \
    int32_t Sads16x16(const uint8_t* block, const uint8_t* const* refs, int32_t refStep, int32_t count,            \
                      uint32_t* sads);                                                                             \
    int32_t MacroblockSsd(const uint8_t* block, const uint8_t* const* planes, const int32_t* steps, uint32_t* ssd);

// The output is packed: 8 bytes a row, cb in the first 64 bytes and cr in the next 64, as
// chromaPairByComponent lays it out. dst must therefore have room for 128 bytes.
#define H264PRIM_DECLARE_CHROMA_INTERP_PAIR                                                           \
    int32_t InterpolateChromaPair(const uint8_t* cb, const uint8_t* cr, int32_t srcStep, uint8_t* dst, \
                                  uint32_t fracX, uint32_t fracY);
// The two work as a sequence: the levels and dc that ChromaForwardQuant writes have the types
// ChromaReconstruct reads, and both start from a prediction passed without a step.
#define H264PRIM_DECLARE_CHROMA_QUANT                                                                \
    int32_t ChromaForwardQuant(const uint8_t* src, const uint8_t* pred, const H264ChromaQuantTables* q, \
                               int16_t* levels, int16_t* dc, uint8_t* counts);                         \
    int32_t ChromaReconstruct(const uint8_t* pred, const int16_t* levels, const int16_t* dc, uint32_t coded, \
                              int32_t qp, uint8_t* cb, uint8_t* cr, int32_t dstStep);

static inline int32_t checkChromaPair(const uint8_t* cb, const uint8_t* cr, const uint8_t* dst, uint32_t fracX,
                                      uint32_t fracY)
{
    if (!cb || !cr || !dst)
        return kH264PrimNullPointer;
    // No size is checked because the pair form takes none; its blocks are 8x8.
    return fracX > 7 || fracY > 7 ? kH264PrimBadFraction : kH264PrimOk;
}

// The chroma pair as two one-block interpolations.
template <auto interpolate>
static inline int32_t chromaPairByComponent(const uint8_t* cb, const uint8_t* cr, int32_t srcStep, uint8_t* dst,
                                            uint32_t fracX, uint32_t fracY)
{
    // Any nonzero status counts as failure here, so this depends on kH264PrimOk being 0.
    if (const int32_t status = checkChromaPair(cb, cr, dst, fracX, fracY))
        return status;
    // The statuses of the two calls are dropped because the pointers and fractions were checked
    // above and 8x8 is a valid chroma size. The step of 8 makes the rows contiguous, so cb fills 8
    // * 8 = 64 bytes.
    interpolate(cb, srcStep, dst, 8, fracX, fracY, H264BlockSize{8, 8});
    interpolate(cr, srcStep, dst + 64, 8, fracX, fracY, H264BlockSize{8, 8});
    return kH264PrimOk;
}

static inline bool chromaQuantArgsMissing(const uint8_t* src, const uint8_t* pred, const H264ChromaQuantTables* q,
                                          const int16_t* levels, const int16_t* dc, const uint8_t* counts)
{
    // q is tested before its members, and the short circuit keeps a null q from being
    // dereferenced.
    return !src || !pred || !q || !q->mul || !q->carry || !q->zero1 || !levels || !dc || !counts;
}

static inline int32_t checkChromaReconstruct(const uint8_t* pred, const int16_t* levels, const int16_t* dc,
                                             int32_t qp, const uint8_t* cb, const uint8_t* cr)
{
    // levels and dc are required whatever the coded mask says. The mask is not passed in, so a
    // caller with nothing coded still has to supply both arrays.
    if (!pred || !levels || !dc || !cb || !cr)
        return kH264PrimNullPointer;
    return uint32_t(qp) > 51 ? kH264PrimBadQp : kH264PrimOk;
}

// The largest level magnitude the encoder writes.
inline constexpr int kMaxChromaLevel = 2063;

// Plain C++: the reference every level is tested against, the interpolation
// variants of levels 0 and 1, and every level on processors other than x86-64.
namespace portable {
// Every macro group is expanded here except the in-place interpolation one. Of that group only
// InterpolateChromaBothInPlace is declared, by hand, so the other two in-place names have no
// portable counterpart.
H264PRIM_DECLARE_COPIES
H264PRIM_DECLARE_RESIDUAL
H264PRIM_DECLARE_DC
H264PRIM_DECLARE_DEBLOCK(FilterLumaVerticalEdges)
H264PRIM_DECLARE_DEBLOCK(FilterLumaHorizontalEdges)
H264PRIM_DECLARE_DEBLOCK(FilterChromaVerticalEdges)
H264PRIM_DECLARE_DEBLOCK(FilterChromaHorizontalEdges)
H264PRIM_DECLARE_CHROMA_PAIR
H264PRIM_DECLARE_INTERP
int32_t InterpolateChromaBothInPlace(const uint8_t* cb, const uint8_t* cr, int32_t srcStep, uint8_t* dstCb,
                                     uint8_t* dstCr, int32_t dstStep, uint32_t fracX, uint32_t fracY,
                                     H264BlockSize size);
H264PRIM_DECLARE_HALF_SAMPLES
H264PRIM_DECLARE_CHROMA_INTERP_PAIR
H264PRIM_DECLARE_CHROMA_QUANT
H264PRIM_DECLARE_ENCODER_SUMS
}  // namespace portable

#if defined(__x86_64__)
// Levels 0 and 1, and the variants later levels share with them: SSE2 only.
namespace sse2 {
H264PRIM_DECLARE_COPIES
H264PRIM_DECLARE_RESIDUAL
H264PRIM_DECLARE_DC
H264PRIM_DECLARE_DEBLOCK(FilterLumaVerticalEdges)
H264PRIM_DECLARE_DEBLOCK(FilterLumaHorizontalEdges)
H264PRIM_DECLARE_DEBLOCK(FilterChromaVerticalEdges)
H264PRIM_DECLARE_DEBLOCK(FilterChromaHorizontalEdges)
H264PRIM_DECLARE_CHROMA_PAIR
H264PRIM_DECLARE_CHROMA_QUANT
H264PRIM_DECLARE_ENCODER_SUMS
}  // namespace sse2

// Level 2; its interpolation also serves levels 3 to 5 (level 5 its narrow luma
// blocks, whole samples and chroma), its deblocking level 3.
namespace ssse3 {
// No copies, residual, quantiser or encoder sums are declared at this level, so a dispatcher has
// to take those from another namespace.
H264PRIM_DECLARE_DC
H264PRIM_DECLARE_DEBLOCK(FilterLumaVerticalEdges)
H264PRIM_DECLARE_DEBLOCK(FilterLumaHorizontalEdges)
H264PRIM_DECLARE_DEBLOCK(FilterChromaVerticalEdges)
H264PRIM_DECLARE_DEBLOCK(FilterChromaHorizontalEdges)
H264PRIM_DECLARE_CHROMA_PAIR
H264PRIM_DECLARE_INTERP
H264PRIM_DECLARE_INTERP_IN_PLACE
H264PRIM_DECLARE_HALF_SAMPLES
H264PRIM_DECLARE_CHROMA_INTERP_PAIR
}  // namespace ssse3

namespace sse41 {
H264PRIM_DECLARE_DC
}  // namespace sse41

namespace avx {
H264PRIM_DECLARE_COPIES
H264PRIM_DECLARE_DC
H264PRIM_DECLARE_DEBLOCK(FilterLumaVerticalEdges)
H264PRIM_DECLARE_DEBLOCK(FilterLumaHorizontalEdges)
H264PRIM_DECLARE_DEBLOCK(FilterChromaVerticalEdges)
H264PRIM_DECLARE_DEBLOCK(FilterChromaHorizontalEdges)
H264PRIM_DECLARE_CHROMA_PAIR
}  // namespace avx

// Level 5: 16- and 8-wide luma interpolation, the half samples, deblocking, the
// Intra 16x16 SADs, the chroma pairs of 8-wide blocks (encoder and decoder),
// the decoder's residual quarters and the encoder's quantiser; the rest of the
// interpolation is level 2's.
namespace avx2 {
// Written out because the interpolation macro would also declare InterpolateChroma, which this
// level leaves to ssse3. Without the declaration, naming avx2::InterpolateChroma fails at compile
// time instead of at link time.
int32_t InterpolateLuma(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, int32_t xFrac,
                        int32_t yFrac, H264BlockSize size);
int32_t InterpolateLumaInPlace(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, int32_t xFrac,
                               int32_t yFrac, H264BlockSize size);
H264PRIM_DECLARE_HALF_SAMPLES
H264PRIM_DECLARE_DEBLOCK(FilterLumaVerticalEdges)
H264PRIM_DECLARE_DEBLOCK(FilterLumaHorizontalEdges)
H264PRIM_DECLARE_DEBLOCK(FilterChromaVerticalEdges)
H264PRIM_DECLARE_DEBLOCK(FilterChromaHorizontalEdges)
H264PRIM_DECLARE_CHROMA_PAIR
H264PRIM_DECLARE_CHROMA_INTERP_PAIR
H264PRIM_DECLARE_CHROMA_QUANT
H264PRIM_DECLARE_ENCODER_SUMS
int32_t InterpolateChromaBothInPlace(const uint8_t* cb, const uint8_t* cr, int32_t srcStep, uint8_t* dstCb,
                                     uint8_t* dstCr, int32_t dstStep, uint32_t fracX, uint32_t fracY,
                                     H264BlockSize size);
// Only the two quarter forms belong to this level. Expanding the residual macro would also promise
// AddResidual4x4 and AddDc8x8.
int32_t AddResidualQuarter(uint8_t* samples, int32_t step, const int16_t* coefficients, const uint8_t* counts,
                           int32_t qp);
int32_t AddResidualQuarterDc(uint8_t* samples, int32_t step, const int16_t* coefficients, const uint8_t* counts,
                             const int16_t* dc, int32_t dcStep, int32_t qp);
}  // namespace avx2
#endif

#undef H264PRIM_DECLARE_COPIES
#undef H264PRIM_DECLARE_ENCODER_SUMS
#undef H264PRIM_DECLARE_RESIDUAL
#undef H264PRIM_DECLARE_DC
#undef H264PRIM_DECLARE_DEBLOCK
#undef H264PRIM_DECLARE_CHROMA_PAIR
#undef H264PRIM_DECLARE_INTERP
#undef H264PRIM_DECLARE_INTERP_IN_PLACE
#undef H264PRIM_DECLARE_HALF_SAMPLES
#undef H264PRIM_DECLARE_CHROMA_INTERP_PAIR
#undef H264PRIM_DECLARE_CHROMA_QUANT

}  // namespace h264prim
