// One table per primitive, indexed by the dispatch level. Each entry loads the
// level and jumps to the table's variant with the caller's arguments untouched.
#include "voip/h264/H264PrimCpu.h"
#include "voip/h264/H264PrimVariants.h"

#include <atomic>

namespace {

// Zero at process start: before any H264PrimInit the level 0/1 variants run.
std::atomic<uint32_t> g_level{0};

namespace hp = h264prim;

// Levels 0 to 5, the range H264PrimLevelForFeatures returns. Raising this without adding an entry
// to each table would leave null pointers at the end, which compile but crash when called; a table
// with too many entries does not compile.
constexpr uint32_t kLevels = 6;

#if defined(__x86_64__)
// Level 5 runs level 4's variant unless the table names an AVX2 one.
#define H264PRIM_LEVELS(l01, l2, l3, l4) {l01, l01, l2, l3, l4, l4}
// The first argument fills levels 0 and 1, so SSE3 alone changes no variant. Here the fourth
// argument serves level 4 only, where H264PRIM_LEVELS repeats it for level 5.
#define H264PRIM_LEVELS_AVX2(l01, l2, l3, l4, l5) {l01, l01, l2, l3, l4, l5}
// The element type is taken from one variant, so an entry whose signature differs fails to
// compile. The tables are compile-time constants and need no start-up code, so a call from another
// file's static constructor finds them filled. Levels 0 to 3 share the SSE2 copy; 4 and 5 run the
// AVX one.
constexpr decltype(&hp::sse2::CopyBlock16x16) kCopy16x16[kLevels] =
    H264PRIM_LEVELS(hp::sse2::CopyBlock16x16, hp::sse2::CopyBlock16x16, hp::sse2::CopyBlock16x16,
                    hp::avx::CopyBlock16x16);
constexpr decltype(&hp::sse2::CopyBlock8x8) kCopy8x8[kLevels] =
    H264PRIM_LEVELS(hp::sse2::CopyBlock8x8, hp::sse2::CopyBlock8x8, hp::sse2::CopyBlock8x8,
                    hp::avx::CopyBlock8x8);
// The same SSE2 variant stands at all six levels, so the dispatch level has no effect on this
// primitive or on AddDc8x8 below.
constexpr decltype(&hp::sse2::AddResidual4x4) kAddResidual4x4[kLevels] =
    H264PRIM_LEVELS(hp::sse2::AddResidual4x4, hp::sse2::AddResidual4x4, hp::sse2::AddResidual4x4,
                    hp::sse2::AddResidual4x4);
constexpr decltype(&hp::sse2::AddDc8x8) kAddDc8x8[kLevels] =
    H264PRIM_LEVELS(hp::sse2::AddDc8x8, hp::sse2::AddDc8x8, hp::sse2::AddDc8x8, hp::sse2::AddDc8x8);
// Only level 5 departs from SSE2. Level 4 stays on the SSE2 variant, so forcing level 4 on an AVX2
// processor is enough to compare the two.
constexpr decltype(&hp::sse2::AddResidualQuarter) kAddResidualQuarter[kLevels] =
    H264PRIM_LEVELS_AVX2(hp::sse2::AddResidualQuarter, hp::sse2::AddResidualQuarter, hp::sse2::AddResidualQuarter,
                         hp::sse2::AddResidualQuarter, hp::avx2::AddResidualQuarter);
constexpr decltype(&hp::sse2::AddResidualQuarterDc) kAddResidualQuarterDc[kLevels] =
    H264PRIM_LEVELS_AVX2(hp::sse2::AddResidualQuarterDc, hp::sse2::AddResidualQuarterDc,
                         hp::sse2::AddResidualQuarterDc, hp::sse2::AddResidualQuarterDc,
                         hp::avx2::AddResidualQuarterDc);
// The two DC inverses are the only tables in which level 3 differs from level 2, and so the only
// place where SSE4.1 matters to dispatch. Level 5 reuses the AVX variant.
constexpr decltype(&hp::sse2::LumaDcInverse) kLumaDcInverse[kLevels] =
    H264PRIM_LEVELS(hp::sse2::LumaDcInverse, hp::ssse3::LumaDcInverse, hp::sse41::LumaDcInverse,
                    hp::avx::LumaDcInverse);
constexpr decltype(&hp::sse2::ChromaDcInverse) kChromaDcInverse[kLevels] =
    H264PRIM_LEVELS(hp::sse2::ChromaDcInverse, hp::ssse3::ChromaDcInverse,
                    hp::sse41::ChromaDcInverse, hp::avx::ChromaDcInverse);
// Level 3 repeats the SSSE3 filter, so the distinct steps are 0/1, 2/3, 4 and 5. The entries for 4
// and 5 come from one shared source, H264PrimDeblockSimd.inc, included into two namespaces; an
// edit there reaches both. The other five filter tables follow the same pattern.
constexpr decltype(&hp::sse2::FilterLumaVerticalEdges) kFilterLumaVertical[kLevels] =
    H264PRIM_LEVELS_AVX2(hp::sse2::FilterLumaVerticalEdges, hp::ssse3::FilterLumaVerticalEdges,
                         hp::ssse3::FilterLumaVerticalEdges, hp::avx::FilterLumaVerticalEdges,
                         hp::avx2::FilterLumaVerticalEdges);
constexpr decltype(&hp::sse2::FilterLumaHorizontalEdges) kFilterLumaHorizontal[kLevels] =
    H264PRIM_LEVELS_AVX2(hp::sse2::FilterLumaHorizontalEdges, hp::ssse3::FilterLumaHorizontalEdges,
                         hp::ssse3::FilterLumaHorizontalEdges, hp::avx::FilterLumaHorizontalEdges,
                         hp::avx2::FilterLumaHorizontalEdges);
constexpr decltype(&hp::sse2::FilterChromaVerticalEdges) kFilterChromaVertical[kLevels] =
    H264PRIM_LEVELS_AVX2(hp::sse2::FilterChromaVerticalEdges, hp::ssse3::FilterChromaVerticalEdges,
                         hp::ssse3::FilterChromaVerticalEdges, hp::avx::FilterChromaVerticalEdges,
                         hp::avx2::FilterChromaVerticalEdges);
constexpr decltype(&hp::sse2::FilterChromaHorizontalEdges) kFilterChromaHorizontal[kLevels] =
    H264PRIM_LEVELS_AVX2(hp::sse2::FilterChromaHorizontalEdges, hp::ssse3::FilterChromaHorizontalEdges,
                         hp::ssse3::FilterChromaHorizontalEdges, hp::avx::FilterChromaHorizontalEdges,
                         hp::avx2::FilterChromaHorizontalEdges);
// The pair filters take both chroma planes in one call, so their type differs from that of the
// single-plane tables and the compiler rejects a mix-up between the two kinds.
constexpr decltype(&hp::sse2::FilterChromaPairVerticalEdges) kFilterChromaPairVertical[kLevels] =
    H264PRIM_LEVELS_AVX2(hp::sse2::FilterChromaPairVerticalEdges, hp::ssse3::FilterChromaPairVerticalEdges,
                         hp::ssse3::FilterChromaPairVerticalEdges, hp::avx::FilterChromaPairVerticalEdges,
                         hp::avx2::FilterChromaPairVerticalEdges);
constexpr decltype(&hp::sse2::FilterChromaPairHorizontalEdges) kFilterChromaPairHorizontal[kLevels] =
    H264PRIM_LEVELS_AVX2(hp::sse2::FilterChromaPairHorizontalEdges, hp::ssse3::FilterChromaPairHorizontalEdges,
                         hp::ssse3::FilterChromaPairHorizontalEdges, hp::avx::FilterChromaPairHorizontalEdges,
                         hp::avx2::FilterChromaPairHorizontalEdges);
// Interpolation has no SSE2 entry: levels 0 and 1 run the portable code even on x86-64. Levels 2
// to 4 all run the SSSE3 variant, so AVX without AVX2 brings no change here.
constexpr decltype(&hp::portable::InterpolateLuma) kInterpolateLuma[kLevels] =
    H264PRIM_LEVELS_AVX2(hp::portable::InterpolateLuma, hp::ssse3::InterpolateLuma,
                         hp::ssse3::InterpolateLuma, hp::ssse3::InterpolateLuma, hp::avx2::InterpolateLuma);
// No AVX2 entry here, unlike luma: level 5 keeps the SSSE3 variant that levels 2 to 4 use.
constexpr decltype(&hp::portable::InterpolateChroma) kInterpolateChroma[kLevels] =
    H264PRIM_LEVELS(hp::portable::InterpolateChroma, hp::ssse3::InterpolateChroma,
                    hp::ssse3::InterpolateChroma, hp::ssse3::InterpolateChroma);
// The portable variants read no more than their window in any case.
constexpr decltype(&hp::portable::InterpolateLuma) kInterpolateLumaInPlace[kLevels] =
    H264PRIM_LEVELS_AVX2(hp::portable::InterpolateLuma, hp::ssse3::InterpolateLumaInPlace,
                         hp::ssse3::InterpolateLumaInPlace, hp::ssse3::InterpolateLumaInPlace,
                         hp::avx2::InterpolateLumaInPlace);
// At levels 0 and 1 this holds the same function as kInterpolateChroma; the two tables part from
// level 2 on.
constexpr decltype(&hp::portable::InterpolateChroma) kInterpolateChromaInPlace[kLevels] =
    H264PRIM_LEVELS(hp::portable::InterpolateChroma, hp::ssse3::InterpolateChromaInPlace,
                    hp::ssse3::InterpolateChromaInPlace, hp::ssse3::InterpolateChromaInPlace);
// Unlike the two in-place tables above, this one names a portable function of its own, because it
// takes both planes and no single-plane function has a matching signature.
constexpr decltype(&hp::portable::InterpolateChromaBothInPlace) kInterpolateChromaBothInPlace[kLevels] =
    H264PRIM_LEVELS_AVX2(hp::portable::InterpolateChromaBothInPlace, hp::ssse3::InterpolateChromaBothInPlace,
                         hp::ssse3::InterpolateChromaBothInPlace, hp::ssse3::InterpolateChromaBothInPlace,
                         hp::avx2::InterpolateChromaBothInPlace);
constexpr decltype(&hp::portable::LumaHalfSamples16) kLumaHalfSamples16[kLevels] =
    H264PRIM_LEVELS_AVX2(hp::portable::LumaHalfSamples16, hp::ssse3::LumaHalfSamples16,
                         hp::ssse3::LumaHalfSamples16, hp::ssse3::LumaHalfSamples16, hp::avx2::LumaHalfSamples16);
constexpr decltype(&hp::portable::LumaHalfSampleSads16) kLumaHalfSampleSads16[kLevels] =
    H264PRIM_LEVELS_AVX2(hp::portable::LumaHalfSampleSads16, hp::ssse3::LumaHalfSampleSads16,
                         hp::ssse3::LumaHalfSampleSads16, hp::ssse3::LumaHalfSampleSads16,
                         hp::avx2::LumaHalfSampleSads16);
constexpr decltype(&hp::portable::InterpolateChromaPair) kInterpolateChromaPair[kLevels] =
    H264PRIM_LEVELS_AVX2(hp::portable::InterpolateChromaPair, hp::ssse3::InterpolateChromaPair,
                         hp::ssse3::InterpolateChromaPair, hp::ssse3::InterpolateChromaPair,
                         hp::avx2::InterpolateChromaPair);
// The type comes from the portable function although none of the entries is portable. A signature
// change therefore has to be made in the portable, SSE2 and AVX2 declarations together, or this
// table stops compiling. The same holds for kChromaForwardQuant.
constexpr decltype(&hp::portable::ChromaReconstruct) kChromaReconstruct[kLevels] =
    H264PRIM_LEVELS_AVX2(hp::sse2::ChromaReconstruct, hp::sse2::ChromaReconstruct, hp::sse2::ChromaReconstruct,
                         hp::sse2::ChromaReconstruct, hp::avx2::ChromaReconstruct);
constexpr decltype(&hp::portable::ChromaForwardQuant) kChromaForwardQuant[kLevels] =
    H264PRIM_LEVELS_AVX2(hp::sse2::ChromaForwardQuant, hp::sse2::ChromaForwardQuant, hp::sse2::ChromaForwardQuant,
                         hp::sse2::ChromaForwardQuant, hp::avx2::ChromaForwardQuant);
// From here to kMacroblockSsd the pattern is SSE2 for levels 0 to 4 and AVX2 for level 5.
constexpr decltype(&hp::sse2::Intra16Sads) kIntra16Sads[kLevels] =
    H264PRIM_LEVELS_AVX2(hp::sse2::Intra16Sads, hp::sse2::Intra16Sads, hp::sse2::Intra16Sads, hp::sse2::Intra16Sads,
                         hp::avx2::Intra16Sads);
constexpr decltype(&hp::sse2::Sads16x16) kSads16x16[kLevels] =
    H264PRIM_LEVELS_AVX2(hp::sse2::Sads16x16, hp::sse2::Sads16x16, hp::sse2::Sads16x16, hp::sse2::Sads16x16,
                         hp::avx2::Sads16x16);
constexpr decltype(&hp::sse2::MacroblockSsd) kMacroblockSsd[kLevels] =
    H264PRIM_LEVELS_AVX2(hp::sse2::MacroblockSsd, hp::sse2::MacroblockSsd, hp::sse2::MacroblockSsd,
                         hp::sse2::MacroblockSsd, hp::avx2::MacroblockSsd);
#else
// Other processors run the portable variants at every level.
#define H264PRIM_PORTABLE(fn) \
    {hp::portable::fn, hp::portable::fn, hp::portable::fn, hp::portable::fn, hp::portable::fn, hp::portable::fn}
// With identical entries the level cannot change a result here. It stays 0 after H264PrimInit
// anyway, since the processor reader answers zeros off x86-64, and H264PrimForceLevelForTesting
// then refuses anything above 0.
constexpr decltype(&hp::portable::CopyBlock16x16) kCopy16x16[kLevels] = H264PRIM_PORTABLE(CopyBlock16x16);
constexpr decltype(&hp::portable::CopyBlock8x8) kCopy8x8[kLevels] = H264PRIM_PORTABLE(CopyBlock8x8);
constexpr decltype(&hp::portable::AddResidual4x4) kAddResidual4x4[kLevels] = H264PRIM_PORTABLE(AddResidual4x4);
constexpr decltype(&hp::portable::AddDc8x8) kAddDc8x8[kLevels] = H264PRIM_PORTABLE(AddDc8x8);
constexpr decltype(&hp::portable::AddResidualQuarter) kAddResidualQuarter[kLevels] =
    H264PRIM_PORTABLE(AddResidualQuarter);
constexpr decltype(&hp::portable::AddResidualQuarterDc) kAddResidualQuarterDc[kLevels] =
    H264PRIM_PORTABLE(AddResidualQuarterDc);
constexpr decltype(&hp::portable::LumaDcInverse) kLumaDcInverse[kLevels] = H264PRIM_PORTABLE(LumaDcInverse);
constexpr decltype(&hp::portable::ChromaDcInverse) kChromaDcInverse[kLevels] = H264PRIM_PORTABLE(ChromaDcInverse);
constexpr decltype(&hp::portable::FilterLumaVerticalEdges) kFilterLumaVertical[kLevels] =
    H264PRIM_PORTABLE(FilterLumaVerticalEdges);
constexpr decltype(&hp::portable::FilterLumaHorizontalEdges) kFilterLumaHorizontal[kLevels] =
    H264PRIM_PORTABLE(FilterLumaHorizontalEdges);
constexpr decltype(&hp::portable::FilterChromaVerticalEdges) kFilterChromaVertical[kLevels] =
    H264PRIM_PORTABLE(FilterChromaVerticalEdges);
constexpr decltype(&hp::portable::FilterChromaHorizontalEdges) kFilterChromaHorizontal[kLevels] =
    H264PRIM_PORTABLE(FilterChromaHorizontalEdges);
constexpr decltype(&hp::portable::FilterChromaPairVerticalEdges) kFilterChromaPairVertical[kLevels] =
    H264PRIM_PORTABLE(FilterChromaPairVerticalEdges);
constexpr decltype(&hp::portable::FilterChromaPairHorizontalEdges) kFilterChromaPairHorizontal[kLevels] =
    H264PRIM_PORTABLE(FilterChromaPairHorizontalEdges);
constexpr decltype(&hp::portable::InterpolateLuma) kInterpolateLuma[kLevels] = H264PRIM_PORTABLE(InterpolateLuma);
constexpr decltype(&hp::portable::InterpolateChroma) kInterpolateChroma[kLevels] =
    H264PRIM_PORTABLE(InterpolateChroma);
// The in-place tables are bound to the ordinary portable functions, so the name given to the macro
// differs from the table's name on purpose: both entry points run one function here.
constexpr decltype(&hp::portable::InterpolateLuma) kInterpolateLumaInPlace[kLevels] =
    H264PRIM_PORTABLE(InterpolateLuma);
constexpr decltype(&hp::portable::InterpolateChroma) kInterpolateChromaInPlace[kLevels] =
    H264PRIM_PORTABLE(InterpolateChroma);
constexpr decltype(&hp::portable::InterpolateChromaBothInPlace) kInterpolateChromaBothInPlace[kLevels] =
    H264PRIM_PORTABLE(InterpolateChromaBothInPlace);
constexpr decltype(&hp::portable::LumaHalfSamples16) kLumaHalfSamples16[kLevels] = H264PRIM_PORTABLE(LumaHalfSamples16);
constexpr decltype(&hp::portable::LumaHalfSampleSads16) kLumaHalfSampleSads16[kLevels] =
    H264PRIM_PORTABLE(LumaHalfSampleSads16);
constexpr decltype(&hp::portable::InterpolateChromaPair) kInterpolateChromaPair[kLevels] =
    H264PRIM_PORTABLE(InterpolateChromaPair);
constexpr decltype(&hp::portable::ChromaForwardQuant) kChromaForwardQuant[kLevels] =
    H264PRIM_PORTABLE(ChromaForwardQuant);
constexpr decltype(&hp::portable::ChromaReconstruct) kChromaReconstruct[kLevels] =
    H264PRIM_PORTABLE(ChromaReconstruct);
constexpr decltype(&hp::portable::Intra16Sads) kIntra16Sads[kLevels] = H264PRIM_PORTABLE(Intra16Sads);
constexpr decltype(&hp::portable::Sads16x16) kSads16x16[kLevels] = H264PRIM_PORTABLE(Sads16x16);
constexpr decltype(&hp::portable::MacroblockSsd) kMacroblockSsd[kLevels] = H264PRIM_PORTABLE(MacroblockSsd);
#endif

// Relaxed is enough because the level is a lone index into constant tables and no other data is
// published with it. It is loaded anew on each call, so a level change between two calls can make
// them run different variants.
inline uint32_t level() { return g_level.load(std::memory_order_relaxed); }

}  // namespace

// There is no range check, and a value of 6 or more would make the next primitive call read past
// its table. Both callers keep the range: H264PrimInit passes at most 5, and
// H264PrimForceLevelForTesting compares with kLevels first.
void h264prim::storeLevel(uint32_t newLevel) { g_level.store(newLevel, std::memory_order_relaxed); }

// Reports the level in force, not what the processor could run: 0 before H264PrimInit, and the
// forced value after H264PrimForceLevelForTesting.
uint32_t H264PrimGetDispatchLevel() { return level(); }

// Moves the level down or up, as far as the real processor allows. On a level 4 processor 2 is
// accepted and 5 refused; a refusal leaves the current level as it was.
bool H264PrimForceLevelForTesting(uint32_t newLevel)
{
    // The ceiling comes from the processor itself, so a test reader that describes a better one
    // cannot get an unsupported variant accepted. The range test comes first and spares the CPUID
    // queries for values outside the tables.
    if (newLevel >= kLevels || newLevel > H264PrimProcessorLevel())
        return false;
    // The forced level holds until the next store; a later H264PrimInit replaces it with the level
    // computed from the feature word.
    h264prim::storeLevel(newLevel);
    return true;
}

// This and the other entry points check no argument themselves and return the variant's status
// unchanged, so any validation and its error codes belong to the variants, which have to agree on
// them across levels.
int32_t H264PrimCopyBlock16x16(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep)
{
    return kCopy16x16[level()](src, srcStep, dst, dstStep);
}

int32_t H264PrimCopyBlock8x8(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep)
{
    return kCopy8x8[level()](src, srcStep, dst, dstStep);
}

// The coefficients are writable here but const in the two quarter forms below, so a caller must
// not count on this block being unchanged after the call.
int32_t H264PrimAddResidual4x4(const uint8_t* prediction, int16_t* coefficients, const int16_t* dc,
                               uint8_t* dst, int32_t predictionStep, int32_t dstStep, int32_t qp,
                               int32_t ac)
{
    return kAddResidual4x4[level()](prediction, coefficients, dc, dst, predictionStep, dstStep, qp,
                                    ac);
}

int32_t H264PrimAddResidualQuarter(uint8_t* samples, int32_t step, const int16_t* coefficients,
                                   const uint8_t* counts, int32_t qp)
{
    return kAddResidualQuarter[level()](samples, step, coefficients, counts, qp);
}

// dc and dcStep sit between counts and qp, so this is not H264PrimAddResidualQuarter with extra
// arguments at the end; a caller switching between the two has to reorder.
int32_t H264PrimAddResidualQuarterDc(uint8_t* samples, int32_t step, const int16_t* coefficients,
                                     const uint8_t* counts, const int16_t* dc, int32_t dcStep, int32_t qp)
{
    return kAddResidualQuarterDc[level()](samples, step, coefficients, counts, dc, dcStep, qp);
}

int32_t H264PrimAddDc8x8(uint8_t* samples, int32_t step, const int16_t* dc)
{
    return kAddDc8x8[level()](samples, step, dc);
}

// dc is the only buffer passed and is writable, so input and output share it and the caller's
// original values are not kept. H264PrimChromaDcInverse works the same way.
int32_t H264PrimLumaDcInverse(int16_t* dc, int32_t qp) { return kLumaDcInverse[level()](dc, qp); }

int32_t H264PrimChromaDcInverse(int16_t* dc, int32_t qp) { return kChromaDcInverse[level()](dc, qp); }

int32_t H264PrimInterpolateLuma(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                                int32_t xFrac, int32_t yFrac, H264BlockSize size)
{
    return kInterpolateLuma[level()](src, srcStep, dst, dstStep, xFrac, yFrac, size);
}

// The parameter list equals that of H264PrimInterpolateLuma, so a call can be switched by name
// alone. On x86-64 the two run different variants from level 2 up; below that, and on other
// processors, they are the same function.
int32_t H264PrimInterpolateLumaInPlace(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                                       int32_t xFrac, int32_t yFrac, H264BlockSize size)
{
    return kInterpolateLumaInPlace[level()](src, srcStep, dst, dstStep, xFrac, yFrac, size);
}

// The chroma fractions are unsigned where the luma ones are signed, so a negative value from
// signed arithmetic would arrive as a huge one.
int32_t H264PrimInterpolateChromaInPlace(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                                         uint32_t fracX, uint32_t fracY, H264BlockSize size)
{
    return kInterpolateChromaInPlace[level()](src, srcStep, dst, dstStep, fracX, fracY, size);
}

// One srcStep serves both source planes and one dstStep both destinations, so Cb and Cr must have
// equal strides on each side.
int32_t H264PrimInterpolateChromaBothInPlace(const uint8_t* cb, const uint8_t* cr, int32_t srcStep, uint8_t* dstCb,
                                             uint8_t* dstCr, int32_t dstStep, uint32_t fracX, uint32_t fracY,
                                             H264BlockSize size)
{
    return kInterpolateChromaBothInPlace[level()](cb, cr, srcStep, dstCb, dstCr, dstStep, fracX, fracY, size);
}

// No destination step is passed, so the layout of dst is fixed by the variants and has to be the
// same in the portable, SSSE3 and AVX2 ones.
int32_t H264PrimLumaHalfSamples16(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t height,
                                  int32_t left, int32_t up)
{
    return kLumaHalfSamples16[level()](src, srcStep, dst, height, left, up);
}

// Takes the arguments of H264PrimLumaHalfSamples16 in the same order and adds the block to compare
// with and the sads output. dst is still writable, so the caller has to supply that buffer as well
// as sads.
int32_t H264PrimLumaHalfSampleSads16(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t height,
                                     int32_t left, int32_t up, const uint8_t* block, int32_t jWithB,
                                     uint32_t* sads)
{
    return kLumaHalfSampleSads16[level()](src, srcStep, dst, height, left, up, block, jWithB, sads);
}

int32_t H264PrimIntra16Sads(const uint8_t* block, const uint8_t* top, const uint8_t* left, uint8_t dc,
                            uint32_t* sads)
{
    return kIntra16Sads[level()](block, top, left, dc, sads);
}

// One refStep covers all the references, so candidates passed in one call must come from pictures
// of equal stride. block has no step, which leaves its layout to the variants.
int32_t H264PrimSads16x16(const uint8_t* block, const uint8_t* const* refs, int32_t refStep, int32_t count,
                          uint32_t* sads)
{
    return kSads16x16[level()](block, refs, refStep, count, sads);
}

// Here steps is an array beside planes, so the planes may differ in stride, unlike the references
// of H264PrimSads16x16.
int32_t H264PrimMacroblockSsd(const uint8_t* block, const uint8_t* const* planes, const int32_t* steps,
                              uint32_t* ssd)
{
    return kMacroblockSsd[level()](block, planes, steps, ssd);
}

int32_t H264PrimInterpolateChroma(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                                  uint32_t fracX, uint32_t fracY, H264BlockSize size)
{
    return kInterpolateChroma[level()](src, srcStep, dst, dstStep, fracX, fracY, size);
}

// alpha, beta, tc0 and bS all have the same type, so swapping two of them compiles silently; the
// order is the same in all six filter entry points. The vertical and horizontal tables also share
// one type, so naming the wrong table here would go unnoticed by the compiler too.
int32_t H264PrimFilterLumaVerticalEdges(uint8_t* samples, int32_t step, const uint8_t* alpha,
                                        const uint8_t* beta, const uint8_t* tc0, const uint8_t* bS)
{
    return kFilterLumaVertical[level()](samples, step, alpha, beta, tc0, bS);
}

int32_t H264PrimFilterLumaHorizontalEdges(uint8_t* samples, int32_t step, const uint8_t* alpha,
                                          const uint8_t* beta, const uint8_t* tc0, const uint8_t* bS)
{
    return kFilterLumaHorizontal[level()](samples, step, alpha, beta, tc0, bS);
}

int32_t H264PrimFilterChromaVerticalEdges(uint8_t* samples, int32_t step, const uint8_t* alpha,
                                          const uint8_t* beta, const uint8_t* tc0, const uint8_t* bS)
{
    return kFilterChromaVertical[level()](samples, step, alpha, beta, tc0, bS);
}

int32_t H264PrimFilterChromaHorizontalEdges(uint8_t* samples, int32_t step, const uint8_t* alpha,
                                            const uint8_t* beta, const uint8_t* tc0,
                                            const uint8_t* bS)
{
    return kFilterChromaHorizontal[level()](samples, step, alpha, beta, tc0, bS);
}

// Both planes are filtered with one step and one set of alpha, beta, tc0 and bS. Planes that need
// different thresholds have to go through the single-plane entry points, one call each.
int32_t H264PrimFilterChromaPairVerticalEdges(uint8_t* cb, uint8_t* cr, int32_t step, const uint8_t* alpha,
                                              const uint8_t* beta, const uint8_t* tc0, const uint8_t* bS)
{
    return kFilterChromaPairVertical[level()](cb, cr, step, alpha, beta, tc0, bS);
}

int32_t H264PrimFilterChromaPairHorizontalEdges(uint8_t* cb, uint8_t* cr, int32_t step, const uint8_t* alpha,
                                                const uint8_t* beta, const uint8_t* tc0, const uint8_t* bS)
{
    return kFilterChromaPairHorizontal[level()](cb, cr, step, alpha, beta, tc0, bS);
}

// There is one dst for both planes, with neither a step nor a block size, so unlike
// H264PrimInterpolateChromaBothInPlace the output layout and dimensions are fixed by the variants.
int32_t H264PrimInterpolateChromaPair(const uint8_t* cb, const uint8_t* cr, int32_t srcStep, uint8_t* dst,
                                      uint32_t fracX, uint32_t fracY)
{
    return kInterpolateChromaPair[level()](cb, cr, srcStep, dst, fracX, fracY);
}

// levels, dc and counts are the writable arguments, so the results come back through them and the
// return value carries only the status. src and pred have no step, so their layout is fixed as
// well.
int32_t H264PrimChromaForwardQuant(const uint8_t* src, const uint8_t* pred, const H264ChromaQuantTables* q,
                                   int16_t* levels, int16_t* dc, uint8_t* counts)
{
    return kChromaForwardQuant[level()](src, pred, q, levels, dc, counts);
}

// levels and dc have the element types that H264PrimChromaForwardQuant writes, but are const here,
// so they can still be read after the call. The samples go to separate cb and cr planes that share
// dstStep.
int32_t H264PrimChromaReconstruct(const uint8_t* pred, const int16_t* levels, const int16_t* dc, uint32_t coded,
                                  int32_t qp, uint8_t* cb, uint8_t* cr, int32_t dstStep)
{
    return kChromaReconstruct[level()](pred, levels, dc, coded, qp, cb, cr, dstStep);
}
