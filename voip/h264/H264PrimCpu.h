#pragma once
// Processor identification behind H264PrimInit, split out so that the choice of
// the dispatch level can be checked against any processor a test describes.
#include <cstdint>

struct H264PrimCpuidResult {
    uint32_t eax = 0;
    uint32_t ebx = 0;
    uint32_t ecx = 0;
    uint32_t edx = 0;
};

// Source of CPUID leaves and extended control registers.
class H264PrimCpuReader {
public:
    virtual ~H264PrimCpuReader() = default;
    virtual H264PrimCpuidResult Cpuid(uint32_t leaf, uint32_t subleaf) = 0;
    virtual uint64_t Xgetbv(uint32_t xcr) = 0;  // asked only when OSXSAVE is set
};

// The feature word (kH264Cpu* bits) of the processor `reader` describes.
uint64_t H264PrimBuildCpuFeatures(H264PrimCpuReader& reader);

// The dispatch level for a feature word.
uint32_t H264PrimLevelForFeatures(uint64_t features);

// The highest level this processor can run, read afresh from the processor
// itself (never from a test reader or the cache).
uint32_t H264PrimProcessorLevel();

// Test-only: routes H264PrimInit and H264PrimGetCpuFeatures through `reader`
// (nullptr: the processor again) and forgets the cached feature word. The
// reader must outlive its use; the primitives must not run a level the real
// processor lacks, so restore and call H264PrimInit before calling them.
void H264PrimSetCpuReaderForTesting(H264PrimCpuReader* reader);
