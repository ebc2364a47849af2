// Cost per block of each H.264 primitive at each dispatch level, in time and
// in time-stamp-counter cycles. The first argument is the level (0-4), or 5 for
// the portable variant called directly.
#include "voip/h264/H264PrimVariants.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#if defined(__x86_64__)
#include <x86intrin.h>
#endif

namespace {

namespace portable = h264prim::portable;

// It doubles as the inclusive upper bound of the ranges registered at the end, so arguments 0 to 5
// are forced as levels and 6 calls the portable code. Changing it shifts both at once.
constexpr int kPortable = 6;

// Off x86-64 both readings are 0, so cycles/block shows 0 there and only the time figures count.
// The time-stamp counter runs at a fixed rate on current processors, so its cycles are not core
// clock cycles when the core's frequency changes.
uint64_t stamp()
{
#if defined(__x86_64__)
    return __rdtsc();
#else
    return 0;
#endif
}

// Selects the variant; false (and the run is skipped) when this processor
// cannot run the level.
bool selectLevel(benchmark::State& state)
{
    const int level = int(state.range(0));
    // The portable functions are called by their own names, so no level needs forcing for them.
    if (level == kPortable) {
        state.SetLabel("portable");
        return true;
    }
    if (!H264PrimForceLevelForTesting(uint32_t(level))) {
        state.SkipWithError("level not supported by this processor");
        return false;
    }
    state.SetLabel("level " + std::to_string(level));
    return true;
}

// Reports cycles per block from the counter readings around the timed loop.
void reportCycles(benchmark::State& state, uint64_t start, int blocksPerIteration)
{
    // The counter is read before anything else here, so the reporting and the H264PrimInit call
    // below stay out of the cycles. The start reading belongs directly before the timed loop for
    // the same reason.
    const double cycles = double(stamp() - start);
    // kAvgIterations divides by the iteration count: 3,200,000 cycles over 1000 iterations of 16
    // blocks give 200000 after the division here and 200 per block in the report.
    state.counters["cycles/block"] =
        benchmark::Counter(cycles / blocksPerIteration, benchmark::Counter::kAvgIterations);
    // The rate is blocks per second, and kInvert turns it into seconds per block: 1000 iterations
    // of 16 blocks in 80 microseconds are 2e8 per second, inverted 5e-9, which the console prints
    // as 5n.
    state.counters["ns/block"] = benchmark::Counter(double(blocksPerIteration),
                                                    benchmark::Counter::kIsIterationInvariantRate |
                                                        benchmark::Counter::kInvert);
    H264PrimInit();
}

// The plane pointer refers into the object's own storage, so a copy would still point at the
// original's buffer. Each benchmark builds its own picture and does not copy it.
struct Picture {
    static constexpr int kWidth = 640;
    static constexpr int kHeight = 480;
    // The 64 spare bytes make room for the alignment shift of at most 63. Storage has to be
    // declared before plane, whose initializer reads it.
    std::vector<uint8_t> storage = std::vector<uint8_t>(kWidth * kHeight + 64);
    // An address 16 past a 64-byte boundary is moved on by 48; the outer remainder turns the shift
    // of an already aligned address from 64 into 0.
    uint8_t* plane = storage.data() + (64 - uintptr_t(storage.data()) % 64) % 64;

    // Smooth content, as camera pictures mostly are, so that filters engage.
    Picture()
    {
        // The fixed seed gives every run and every level the same picture.
        std::mt19937 rng(7);
        // Tiles of 24x16 samples take the values 68, 128 and 188, with noise of -4 to 4 on top.
        // The sum stays within 64 to 192, so the cast cannot wrap.
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                plane[y * kWidth + x] = uint8_t(128 + 60 * ((x / 24 + y / 16) % 3 - 1) + int(rng() % 9) - 4);
    }
    // There is no bounds check: callers keep the block, and the neighbouring samples a filter
    // reads, inside the plane.
    uint8_t* at(int x, int y) { return plane + y * kWidth + x; }
};

void BM_CopyBlock16x16(benchmark::State& state)
{
    if (!selectLevel(state))
        return;
    const auto fn = state.range(0) == kPortable ? portable::CopyBlock16x16 : H264PrimCopyBlock16x16;
    Picture pic;
    alignas(64) uint8_t mb[384] = {};
    int i = 0;
    const uint64_t start = stamp();
    for (auto _ : state) {
        // Walks 768 blocks in raster order within a 512x384 area: i = 33 is at (16, 16), and i =
        // 768 starts over at (0, 0).
        fn(mb, 16, pic.at(16 * (i % 32), 16 * (i / 32 % 24)), Picture::kWidth);
        ++i;
    }
    reportCycles(state, start, 1);
}

void BM_CopyBlock8x8(benchmark::State& state)
{
    if (!selectLevel(state))
        return;
    const auto fn = state.range(0) == kPortable ? portable::CopyBlock8x8 : H264PrimCopyBlock8x8;
    Picture pic;
    alignas(64) uint8_t mb[384] = {};
    int i = 0;
    const uint64_t start = stamp();
    for (auto _ : state) {
        // The block lies behind the 256 bytes of a 16x16 luma block, with a stride of 8. The
        // source walks 3072 positions in the same 512x384 area.
        fn(mb + 256, 8, pic.at(8 * (i % 64), 8 * (i / 64 % 48)), Picture::kWidth);
        ++i;
    }
    reportCycles(state, start, 1);
}

// Second argument: 1 for a full block, 0 for the DC value alone.
void BM_AddResidual4x4(benchmark::State& state)
{
    if (!selectLevel(state))
        return;
    const auto fn = state.range(0) == kPortable ? portable::AddResidual4x4 : H264PrimAddResidual4x4;
    const bool full = state.range(1) != 0;
    alignas(64) uint8_t mb[384];
    std::memset(mb, 120, sizeof mb);
    std::mt19937 rng(3);
    int16_t source[16];
    for (int16_t& c : source)
        c = int16_t(int(rng() % 9) - 4);
    const int16_t dc = 37;
    const uint64_t start = stamp();
    for (auto _ : state) {
        // Each iteration starts from the same coefficients, whatever the call leaves in its array.
        // The copy is part of the measured time.
        int16_t coef[16];
        std::memcpy(coef, source, sizeof coef);
        fn(mb, coef, full ? nullptr : &dc, mb, 16, 16, 28, full ? 9 : 0);
        benchmark::DoNotOptimize(mb);
    }
    reportCycles(state, start, 1);
}

void BM_LumaDcInverse(benchmark::State& state)
{
    if (!selectLevel(state))
        return;
    const auto fn = state.range(0) == kPortable ? portable::LumaDcInverse : H264PrimLumaDcInverse;
    int16_t dc[16] = {40, -3, 7, 1, 0, 2, -1, 0, 5, 0, 0, 1, -2, 0, 1, 0};
    const uint64_t start = stamp();
    for (auto _ : state) {
        // The call gets no other buffer, so it works in place. Without a fresh copy each pass
        // would transform the result of the last one.
        int16_t block[16];
        std::memcpy(block, dc, sizeof block);
        fn(block, 30);
        benchmark::DoNotOptimize(block);
    }
    reportCycles(state, start, 1);
}

void BM_ChromaDcInverse(benchmark::State& state)
{
    if (!selectLevel(state))
        return;
    const auto fn = state.range(0) == kPortable ? portable::ChromaDcInverse : H264PrimChromaDcInverse;
    const uint64_t start = stamp();
    for (auto _ : state) {
        // Set up anew inside the loop because this transform also overwrites its input.
        int16_t block[4] = {12, -3, 4, 1};
        fn(block, 30);
        benchmark::DoNotOptimize(block);
    }
    reportCycles(state, start, 1);
}

// Second argument: 0 luma vertical, 1 luma horizontal, 2 chroma vertical,
// 3 chroma horizontal. Macroblocks of a picture in raster order, with
// strengths of an inter picture and an intra edge every fourth macroblock.
void BM_Deblock(benchmark::State& state)
{
    if (!selectLevel(state))
        return;
    using Fn = decltype(&H264PrimFilterLumaVerticalEdges);
    // The order of both tables is the meaning of the second argument, and the names below follow
    // it. One pointer type serves all eight functions, so their signatures must stay alike.
    const Fn levels[4] = {H264PrimFilterLumaVerticalEdges, H264PrimFilterLumaHorizontalEdges,
                          H264PrimFilterChromaVerticalEdges, H264PrimFilterChromaHorizontalEdges};
    const Fn references[4] = {portable::FilterLumaVerticalEdges, portable::FilterLumaHorizontalEdges,
                              portable::FilterChromaVerticalEdges, portable::FilterChromaHorizontalEdges};
    const int which = int(state.range(1));
    const Fn fn = state.range(0) == kPortable ? references[which] : levels[which];
    const char* names[4] = {"luma vertical", "luma horizontal", "chroma vertical", "chroma horizontal"};
    // Replaces the label selectLevel has set, so that the edge kind shows beside the level.
    state.SetLabel(std::string(names[which]) + ", " + (state.range(0) == kPortable ? "portable" : "level " + std::to_string(state.range(0))));
    Picture pic;
    // With 4:2:0 sampling a macroblock covers 8x8 samples of a chroma plane.
    const int size = which < 2 ? 16 : 8;
    const uint8_t alpha[2] = {40, 36}, beta[2] = {9, 8};
    uint8_t tc0[16], inter[16] = {2, 2, 1, 1, 1, 1, 0, 0, 1, 1, 1, 1, 0, 0, 1, 1};
    // As H.264 has it for intra macroblocks, the outer edge gets strength 4 and the three inner
    // ones 3.
    uint8_t intra[16] = {4, 4, 4, 4, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3};
    std::memset(tc0, 1, sizeof tc0);
    int i = 0;
    const uint64_t start = stamp();
    for (auto _ : state) {
        // Starting at macroblock 1 leaves samples to the left and above, which filtering the outer
        // edge also touches. The last luma block, at (608, 448), ends inside the picture.
        const int mbx = 1 + i % 38, mby = 1 + (i / 38) % 28;
        fn(pic.at(size * mbx, size * mby), Picture::kWidth, alpha, beta, tc0, (i % 4) ? inter : intra);
        ++i;
    }
    reportCycles(state, start, 1);
}

// Second argument: the block width (and height). Each iteration runs all 16
// positions at source offsets that wander through the 64-byte line.
void BM_InterpolateLuma(benchmark::State& state)
{
    if (!selectLevel(state))
        return;
    const auto fn = state.range(0) == kPortable ? portable::InterpolateLuma : H264PrimInterpolateLuma;
    const int n = int(state.range(1));
    Picture pic;
    alignas(64) uint8_t mb[16 * 16];
    int i = 0;
    const uint64_t start = stamp();
    for (auto _ : state) {
        for (int pos = 0; pos < 16; ++pos) {
            // x stays within 32 to 543 and y within 32 to 431, which leaves room on all sides for
            // the six-tap filter's two samples before and three after a 16x16 block.
            const uint8_t* src = pic.at(32 + (i * 7 + pos * 13) % 512, 32 + (i * 5) % 400);
            // The low two bits are the horizontal quarter-sample fraction and the high two the
            // vertical one: pos 6 is 2 across and 1 down.
            fn(src, Picture::kWidth, mb, 16, pos & 3, pos >> 2, {n, n});
        }
        benchmark::DoNotOptimize(mb);
        ++i;
    }
    reportCycles(state, start, 16);
}

// The motion search's four blocks (G, b, h, j) of 16 columns; second argument:
// the height, third: 1 for the form that also takes the refinement's seven
// SADs. Each iteration runs the four quadrants.
void BM_LumaHalfSamples16(benchmark::State& state)
{
    if (!selectLevel(state))
        return;
    const bool portableLevel = state.range(0) == kPortable;
    const auto fn = portableLevel ? portable::LumaHalfSamples16 : H264PrimLumaHalfSamples16;
    const auto withSads = portableLevel ? portable::LumaHalfSampleSads16 : H264PrimLumaHalfSampleSads16;
    const int height = int(state.range(1));
    const bool sads = state.range(2) != 0;
    Picture pic;
    // Room for four blocks of 16x16, the larger of the two heights registered.
    alignas(64) uint8_t blocks[4 * 256];
    const uint8_t* source = pic.at(8, 8);
    uint32_t out[7];
    int i = 0;
    const uint64_t start = stamp();
    for (auto _ : state) {
        // The two bits of the quadrant are passed as separate flags, so 0 to 3 run (0,0), (1,0),
        // (0,1) and (1,1).
        for (int quadrant = 0; quadrant < 4; ++quadrant) {
            const uint8_t* src = pic.at(32 + (i * 7 + quadrant * 13) % 512, 32 + (i * 5) % 400);
            if (sads)
                withSads(src, Picture::kWidth, blocks, height, quadrant & 1, quadrant >> 1, source, quadrant & 1, out);
            else
                fn(src, Picture::kWidth, blocks, height, quadrant & 1, quadrant >> 1);
        }
        benchmark::DoNotOptimize(blocks);
        benchmark::DoNotOptimize(out);
        ++i;
    }
    // A block in this report is one call, that is one quadrant with all four of its sample blocks.
    reportCycles(state, start, 4);
}

// Second argument: the block width (and height). Each iteration runs all 64
// fraction pairs.
void BM_InterpolateChroma(benchmark::State& state)
{
    if (!selectLevel(state))
        return;
    const auto fn = state.range(0) == kPortable ? portable::InterpolateChroma : H264PrimInterpolateChroma;
    const int n = int(state.range(1));
    Picture pic;
    alignas(64) uint8_t mb[8 * 8];
    int i = 0;
    const uint64_t start = stamp();
    for (auto _ : state) {
        // Three bits for each direction in eighths of a sample: 13 is 5 across and 1 down.
        for (uint32_t frac = 0; frac < 64; ++frac) {
            const uint8_t* src = pic.at(16 + (i * 7 + int(frac) * 3) % 256, 16 + (i * 5) % 200);
            fn(src, Picture::kWidth, mb, 8, frac & 7, frac >> 3, {n, n});
        }
        benchmark::DoNotOptimize(mb);
        ++i;
    }
    reportCycles(state, start, 64);
}

}  // namespace

// DenseRange includes both ends, so this makes seven runs; a level the processor lacks is reported
// as skipped with an error.
BENCHMARK(BM_CopyBlock16x16)->DenseRange(0, kPortable);
BENCHMARK(BM_CopyBlock8x8)->DenseRange(0, kPortable);
BENCHMARK(BM_AddResidual4x4)->ArgsProduct({benchmark::CreateDenseRange(0, kPortable, 1), {1, 0}});
BENCHMARK(BM_LumaDcInverse)->DenseRange(0, kPortable);
BENCHMARK(BM_ChromaDcInverse)->DenseRange(0, kPortable);
BENCHMARK(BM_Deblock)->ArgsProduct({benchmark::CreateDenseRange(0, kPortable, 1), {0, 1, 2, 3}});
BENCHMARK(BM_InterpolateLuma)->ArgsProduct({benchmark::CreateDenseRange(0, kPortable, 1), {16, 8, 4}});
// ArgsProduct runs every combination: seven levels, two heights and both forms make 28 runs.
BENCHMARK(BM_LumaHalfSamples16)->ArgsProduct({benchmark::CreateDenseRange(0, kPortable, 1), {16, 8}, {0, 1}});
BENCHMARK(BM_InterpolateChroma)->ArgsProduct({benchmark::CreateDenseRange(0, kPortable, 1), {8, 4, 2}});
