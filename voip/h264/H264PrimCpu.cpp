/*
 * Turns CPUID answers into a feature word, turns that word into a level from 0 to 5, and hands the
 * level to the primitives' tables through h264prim::storeLevel. H264PrimInit drives the whole
 * path; the feature word is cached after the first request and reused until
 * H264PrimSetCpuReaderForTesting clears it. Queries go through a reader object that a test can
 * replace, while H264PrimProcessorLevel bypasses both the replacement and the cache.
 */
#include "voip/h264/H264PrimCpu.h"

#include "voip/h264/H264Prim.h"
#include "voip/h264/H264PrimVariants.h"

#include <atomic>

#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace {

class ProcessorCpuReader final : public H264PrimCpuReader {
public:
    H264PrimCpuidResult Cpuid(uint32_t leaf, uint32_t subleaf) override
    {
        H264PrimCpuidResult r;
#if defined(__x86_64__)
        __cpuid_count(leaf, subleaf, r.eax, r.ebx, r.ecx, r.edx);
#endif
        // Off x86-64 the result keeps its zero defaults, so the feature word comes out as 0 and
        // the level as 0.
        return r;
    }

    uint64_t Xgetbv(uint32_t xcr) override
    {
#if defined(__x86_64__)
        uint32_t lo = 0;
        uint32_t hi = 0;
        __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(xcr));
        return (uint64_t(hi) << 32) | lo;
#else
        return 0;
#endif
    }
};

ProcessorCpuReader g_processor;
std::atomic<H264PrimCpuReader*> g_testReader{nullptr};
// No lock: two first callers may both compute the word, and they agree.
std::atomic<uint64_t> g_features{0};
std::atomic<bool> g_featuresKnown{false};

H264PrimCpuReader& activeReader()
{
    H264PrimCpuReader* r = g_testReader.load(std::memory_order_acquire);
    return r ? *r : g_processor;
}

constexpr bool bit(uint32_t word, int n) { return (word >> n) & 1u; }

// Features read straight from leaf 1.
struct LeafOneBit {
    uint32_t H264PrimCpuidResult::*reg;
    int bit;
    uint64_t flag;
};
constexpr LeafOneBit kLeafOneBits[] = {
    {&H264PrimCpuidResult::edx, 23, kH264CpuMmx},   {&H264PrimCpuidResult::edx, 25, kH264CpuSse},
    {&H264PrimCpuidResult::edx, 26, kH264CpuSse2},  {&H264PrimCpuidResult::ecx, 0, kH264CpuSse3},
    {&H264PrimCpuidResult::ecx, 9, kH264CpuSsse3},  {&H264PrimCpuidResult::ecx, 22, kH264CpuMovbe},
    {&H264PrimCpuidResult::ecx, 19, kH264CpuSse41}, {&H264PrimCpuidResult::ecx, 20, kH264CpuSse42},
    {&H264PrimCpuidResult::ecx, 28, kH264CpuAvx},   {&H264PrimCpuidResult::ecx, 25, kH264CpuAes},
    {&H264PrimCpuidResult::ecx, 1, kH264CpuPclmulqdq}, {&H264PrimCpuidResult::ecx, 30, kH264CpuRdrand},
    {&H264PrimCpuidResult::ecx, 29, kH264CpuF16c},
};

// CPUID packs the vendor string little-endian, so 'G' (0x47) is the lowest byte of EBX; the string
// runs through EBX, EDX, ECX.
constexpr uint32_t kVendorEbx = 0x756E6547;  // "Genu"
constexpr uint32_t kVendorEdx = 0x49656E69;  // "ineI"
constexpr uint32_t kVendorEcx = 0x6C65746E;  // "ntel"

}  // namespace

uint64_t H264PrimBuildCpuFeatures(H264PrimCpuReader& reader)
{
    const H264PrimCpuidResult l1 = reader.Cpuid(1, 0);
    uint64_t f = 0;
    auto set = [&f](bool on, uint64_t flag) {
        if (on)
            f |= flag;
    };
    for (const LeafOneBit& b : kLeafOneBits)
        set(bit(l1.*b.reg, b.bit), b.flag);

    // XGETBV faults unless the operating system has set OSXSAVE.
    if (bit(l1.ecx, 27) && bit(l1.ecx, 28)) {
        // Bits 1 and 2 say that the system saves the SSE and the AVX registers, and both are
        // needed: 7 passes, 3 fails because 3 & 6 is 2.
        const uint64_t xcr0 = reader.Xgetbv(0);
        set((xcr0 & 6) == 6, kH264CpuAvxUsable);
    }
    if (((l1.eax >> 8) & 0xF) == 11)
        set(bit(reader.Cpuid(0x20000001, 0).edx, 1), kH264CpuFamily11Flag);

    // A leaf above the highest one the processor reports returns another
    // leaf's data, so leaf 7 is read only where it exists.
    if (reader.Cpuid(0, 0).eax >= 7) {
        // FMA, AVX2, BMI1 and BMI2 share one flag, so one missing clears it. Operating system
        // support is not tested here; H264PrimLevelForFeatures looks at the flag only behind its
        // AVX check.
        const H264PrimCpuidResult l7 = reader.Cpuid(7, 0);
        set(bit(l1.ecx, 12) && bit(l7.ebx, 5) && bit(l7.ebx, 3) && bit(l7.ebx, 8), kH264CpuAvx2Fma);
    }
    return f;
}

uint32_t H264PrimLevelForFeatures(uint64_t features)
{
    constexpr uint64_t kAvxUsable = kH264CpuAvx | kH264CpuAvxUsable;
    // A processor with AVX whose system does not save the AVX state fails here and falls to the
    // SSE4.1 test, so it gets level 3 at best.
    if ((features & kAvxUsable) == kAvxUsable)
        return features & kH264CpuAvx2Fma ? 5 : 4;
    if (features & kH264CpuSse41)
        return 3;
    if (features & kH264CpuSsse3)
        return 2;
    if (features & kH264CpuSse3)
        return 1;
    return 0;
}

uint32_t H264PrimProcessorLevel()
{
    ProcessorCpuReader reader;
    return H264PrimLevelForFeatures(H264PrimBuildCpuFeatures(reader));
}

void H264PrimSetCpuReaderForTesting(H264PrimCpuReader* reader)
{
    // The reader goes in before the flag is cleared, so a caller that sees the cleared flag also
    // sees the new reader.
    g_testReader.store(reader, std::memory_order_release);
    g_featuresKnown.store(false, std::memory_order_release);
}

int32_t H264PrimGetCpuFeatures(uint64_t* out)
{
    if (!out)
        return kH264PrimNullPointer;
    if (!g_featuresKnown.load(std::memory_order_acquire)) {
        // The word is stored before the flag's release store, which pairs with the acquire load
        // above; that is why the word itself can be relaxed.
        g_features.store(H264PrimBuildCpuFeatures(activeReader()), std::memory_order_relaxed);
        g_featuresKnown.store(true, std::memory_order_release);
    }
    *out = g_features.load(std::memory_order_relaxed);
    return 1;
}

int32_t H264PrimInit()
{
    uint64_t features = 0;
    H264PrimGetCpuFeatures(&features);
    const uint32_t level = H264PrimLevelForFeatures(features);
    // Stored ahead of the vendor check, so another vendor's processor still gets its full level
    // and differs only in the return code.
    h264prim::storeLevel(level);
    const H264PrimCpuidResult vendor = activeReader().Cpuid(0, 0);
    if (vendor.ebx != kVendorEbx || vendor.edx != kVendorEdx || vendor.ecx != kVendorEcx)
        return kH264PrimInitOtherVendor;
    return level == 0 ? kH264PrimInitNoSse3 : kH264PrimOk;
}
