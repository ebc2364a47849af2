// Processor detection and the choice of the dispatch level, against described
// processors; the forcing hook; and the level of the processor (or emulated
// model) the suite runs on.
#include "voip/h264/H264PrimCpu.h"

#include "voip/h264/H264Prim.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// CPUID leaf 1 ECX bits.
constexpr uint32_t kSse3 = 1u << 0, kFma = 1u << 12, kSsse3 = 1u << 9, kSse41 = 1u << 19;
constexpr uint32_t kMovbe = 1u << 22, kOsxsave = 1u << 27, kAvx = 1u << 28;

// Answers CPUID and XGETBV from plain fields, so a test can describe a processor it does not run
// on. The counters let tests check which reads were made, not just the result. By default it is an
// Intel family 6 processor with no feature bits set.
class DescribedCpu final : public H264PrimCpuReader {
public:
    std::string vendor = "GenuineIntel";
    uint32_t maxLeaf = 13;
    uint32_t leaf1Eax = 0x000306A9;  // family 6
    uint32_t leaf1Ecx = 0;
    uint32_t leaf1Edx = 0;
    uint32_t leaf7Ebx = 0;
    uint32_t family11Edx = 0;
    uint64_t xcr0 = 0;
    int leaf7Reads = 0;
    int xgetbvReads = 0;

    H264PrimCpuidResult Cpuid(uint32_t leaf, uint32_t) override
    {
        H264PrimCpuidResult r;
        switch (leaf) {
        case 0:
            r.eax = maxLeaf;
            // CPUID returns the vendor string in the order EBX, EDX, ECX: "Genu", "ineI", "ntel".
            // The vendor field must therefore hold at least 12 characters.
            std::memcpy(&r.ebx, vendor.data(), 4);
            std::memcpy(&r.edx, vendor.data() + 4, 4);
            std::memcpy(&r.ecx, vendor.data() + 8, 4);
            break;
        case 1:
            r.eax = leaf1Eax;
            r.ecx = leaf1Ecx;
            r.edx = leaf1Edx;
            break;
        case 7:
            ++leaf7Reads;
            r.ebx = leaf7Ebx;
            break;
        // Answered whatever the family is; deciding whether to ask for this leaf is left to the
        // detection code.
        case 0x20000001:
            r.edx = family11Edx;
            break;
        }
        return r;
    }

    uint64_t Xgetbv(uint32_t) override
    {
        ++xgetbvReads;
        return xcr0;
    }
};

class H264PrimCpu : public ::testing::Test {
protected:
    void TearDown() override
    {
        // The described processor is a local of the test body and is gone by now, so the reader
        // has to be reset before H264PrimInit detects again. The next test then starts from the
        // real processor's level.
        H264PrimSetCpuReaderForTesting(nullptr);
        H264PrimInit();
    }

    // Detection through `cpu`; returns H264PrimInit's status.
    int32_t initWith(DescribedCpu& cpu)
    {
        // Setting the reader also drops the cached feature word, so each call here detects afresh,
        // even with the same cpu.
        H264PrimSetCpuReaderForTesting(&cpu);
        return H264PrimInit();
    }
};

TEST_F(H264PrimCpu, LevelAndStatusFollowTheFeatures)
{
    struct Case {
        const char* what;
        const char* vendor;
        uint32_t ecx;
        uint64_t xcr0;
        uint32_t level;
        int32_t status;
    };
    // Level and status are judged separately: another vendor still gets level 3 for SSE4.1, and
    // its status takes precedence over missing SSE3. XCR0 needs both bit 1 (SSE state) and bit 2
    // (AVX state), so 0x6 and 0x7 allow AVX while 0x3 falls back to level 3. Levels need not build
    // on each other: usable AVX gives level 4 even without SSE4.1.
    const Case cases[] = {
        {"no SSE3", "GenuineIntel", 0, 0, 0, kH264PrimInitNoSse3},
        {"SSE3", "GenuineIntel", kSse3, 0, 1, kH264PrimOk},
        {"MOVBE without SSSE3", "GenuineIntel", kSse3 | kMovbe, 0, 1, kH264PrimOk},
        {"SSSE3", "GenuineIntel", kSse3 | kSsse3, 0, 2, kH264PrimOk},
        {"SSSE3 and MOVBE", "GenuineIntel", kSse3 | kSsse3 | kMovbe, 0, 2, kH264PrimOk},
        {"SSE4.1", "GenuineIntel", kSse3 | kSsse3 | kSse41, 0, 3, kH264PrimOk},
        {"AVX state not enabled", "GenuineIntel", kSse3 | kSsse3 | kSse41 | kOsxsave | kAvx, 0x3, 3, kH264PrimOk},
        {"AVX without OSXSAVE", "GenuineIntel", kSse3 | kSsse3 | kSse41 | kAvx, 0x7, 3, kH264PrimOk},
        {"AVX usable", "GenuineIntel", kSse3 | kSsse3 | kSse41 | kOsxsave | kAvx, 0x7, 4, kH264PrimOk},
        {"AVX usable without SSE4.1", "GenuineIntel", kSse3 | kOsxsave | kAvx, 0x6, 4, kH264PrimOk},
        {"AVX2 usable", "GenuineIntel", kSse3 | kSsse3 | kSse41 | kOsxsave | kAvx | kFma, 0x7, 5, kH264PrimOk},
        {"AVX2 without FMA", "GenuineIntel", kSse3 | kSsse3 | kSse41 | kOsxsave | kAvx, 0x7, 4, kH264PrimOk},
        {"AVX2, AVX state not enabled", "GenuineIntel", kSse3 | kSsse3 | kSse41 | kOsxsave | kAvx | kFma, 0x3, 3,
         kH264PrimOk},
        {"AVX2 without OSXSAVE", "GenuineIntel", kSse3 | kSsse3 | kSse41 | kAvx | kFma, 0x7, 3, kH264PrimOk},
        {"other vendor, SSE4.1", "AuthenticAMD", kSse3 | kSsse3 | kSse41, 0, 3, kH264PrimInitOtherVendor},
        {"other vendor, no SSE3", "AuthenticAMD", 0, 0, 0, kH264PrimInitOtherVendor},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DescribedCpu cpu;
        cpu.vendor = c.vendor;
        cpu.leaf1Ecx = c.ecx;
        cpu.xcr0 = c.xcr0;
        cpu.leaf7Ebx = (1u << 3) | (1u << 5) | (1u << 8);  // BMI1, AVX2, BMI2: level 5 waits on leaf 1 and XCR0
        EXPECT_EQ(initWith(cpu), c.status);
        EXPECT_EQ(H264PrimGetDispatchLevel(), c.level);
        // XGETBV is illegal unless the operating system set OSXSAVE.
        if (!(c.ecx & kOsxsave)) {
            EXPECT_EQ(cpu.xgetbvReads, 0);
        }
        // cpu ends with this pass, so the reader must not keep pointing at it.
        H264PrimSetCpuReaderForTesting(nullptr);
    }
}

// Calls the builder directly with a reader, so neither the installed reader nor the cached word
// plays a part.
TEST_F(H264PrimCpu, FeatureWordCarriesEveryBit)
{
    DescribedCpu cpu;
    // Leaf 1 EDX bits 23, 25 and 26 are MMX, SSE and SSE2.
    cpu.leaf1Edx = (1u << 23) | (1u << 25) | (1u << 26);
    cpu.leaf1Ecx = 0xFFFFFFFF;
    cpu.leaf7Ebx = (1u << 3) | (1u << 5) | (1u << 8);
    cpu.xcr0 = 0x7;
    EXPECT_EQ(H264PrimBuildCpuFeatures(cpu), 0xEFFFu);  // all but the family-11 flag

    // The family sits in bits 8 to 11 of leaf 1 EAX, here 0xB. With the extra leaf's bit 1 also
    // set, the one missing flag, 0x1000, joins the word and 0xEFFF becomes 0xFFFF.
    cpu.leaf1Eax = 0x00000B10;  // family 11
    cpu.family11Edx = 1u << 1;
    EXPECT_EQ(H264PrimBuildCpuFeatures(cpu), 0xFFFFu);

    DescribedCpu partial = cpu;
    partial.leaf7Ebx = (1u << 3) | (1u << 5);  // no BMI2
    EXPECT_EQ(H264PrimBuildCpuFeatures(partial) & kH264CpuAvx2Fma, 0u);
    // Starts again from the full processor, so BMI2 is back and FMA alone is missing. Each of the
    // two must clear the combined AVX2 flag by itself.
    partial = cpu;
    partial.leaf1Ecx &= ~kFma;
    EXPECT_EQ(H264PrimBuildCpuFeatures(partial) & kH264CpuAvx2Fma, 0u);
}

TEST_F(H264PrimCpu, LeafSevenIsReadOnlyWhereItExists)
{
    DescribedCpu cpu;
    // The highest leaf is below 7, so leaf 7 must not be asked for at all. The zero read count
    // shows that it was skipped, not read and then thrown away.
    cpu.maxLeaf = 5;
    cpu.leaf1Ecx = kFma;
    cpu.leaf7Ebx = 0xFFFFFFFF;  // what an absent leaf may echo
    EXPECT_EQ(H264PrimBuildCpuFeatures(cpu) & kH264CpuAvx2Fma, 0u);
    EXPECT_EQ(cpu.leaf7Reads, 0);
}

// Leaf 7 reads stand in for detections: the default maxLeaf of 13 allows the leaf, and each
// detection reads it once. Two initWith calls make two reads; the plain inits and the feature
// query after them must leave the count at 2.
TEST_F(H264PrimCpu, LaterInitsReuseTheCachedFeatureWord)
{
    DescribedCpu cpu;
    cpu.leaf1Ecx = kSse3 | kSsse3;
    EXPECT_EQ(initWith(cpu), kH264PrimOk);
    EXPECT_EQ(initWith(cpu), kH264PrimOk);  // forgets the cache: read again
    EXPECT_EQ(cpu.leaf7Reads, 2);
    EXPECT_EQ(H264PrimInit(), kH264PrimOk);
    EXPECT_EQ(H264PrimInit(), kH264PrimOk);
    EXPECT_EQ(cpu.leaf7Reads, 2);
    EXPECT_EQ(H264PrimGetDispatchLevel(), 2u);
    uint64_t word = 0;
    EXPECT_EQ(H264PrimGetCpuFeatures(&word), 1);
    // The match is exact: leaf 1 EDX is 0 here, so not even the MMX, SSE or SSE2 flags may appear.
    EXPECT_EQ(word, kH264CpuSse3 | kH264CpuSsse3);
    EXPECT_EQ(cpu.leaf7Reads, 2);
    EXPECT_EQ(H264PrimGetCpuFeatures(nullptr), kH264PrimNullPointer);
}

TEST_F(H264PrimCpu, ForcedLevelsStayWithinTheProcessor)
{
    // The top level depends on the machine running the suite, so the loop covers only the levels
    // that this processor has.
    const uint32_t top = H264PrimProcessorLevel();
    for (uint32_t level = 0; level <= top; ++level) {
        EXPECT_TRUE(H264PrimForceLevelForTesting(level));
        EXPECT_EQ(H264PrimGetDispatchLevel(), level);
    }
    // The loop ended on top, so the check after these calls shows that a refused level leaves the
    // current one in place. Level 6 lies above the highest level in use, 5, and is refused on
    // every processor.
    EXPECT_FALSE(H264PrimForceLevelForTesting(top + 1));
    EXPECT_FALSE(H264PrimForceLevelForTesting(6));
    EXPECT_EQ(H264PrimGetDispatchLevel(), top);
    // A forced level lasts only until the next H264PrimInit, which goes back to the processor's
    // own level.
    H264PrimForceLevelForTesting(0);
    H264PrimInit();
    EXPECT_EQ(H264PrimGetDispatchLevel(), top);
}

// The emulator runs set H264_EXPECT_LEVEL to the level of the emulated model.
TEST_F(H264PrimCpu, DetectsTheLevelOfThisProcessor)
{
    H264PrimInit();
    const char* expected = std::getenv("H264_EXPECT_LEVEL");
    const uint32_t level = H264PrimGetDispatchLevel();
    // An empty variable counts as unset. Without an expected level, the test can only check that
    // dispatch agrees with what the processor is reported to support.
    if (expected && *expected)
        EXPECT_EQ(level, uint32_t(std::atoi(expected)));
    else
        EXPECT_EQ(level, H264PrimProcessorLevel());
    uint64_t word = 0;
    H264PrimGetCpuFeatures(&word);
#if defined(__x86_64__)
    EXPECT_TRUE(word & kH264CpuSse2) << "every x86-64 processor has SSE2";
#endif
    // The feature word uses its low 16 bits only, in line with the full value 0xFFFF expected
    // above.
    EXPECT_EQ(word >> 16, 0u);
}

}  // namespace
