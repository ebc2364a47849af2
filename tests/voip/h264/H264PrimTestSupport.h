#pragma once
// Shared by the primitive suites: aligned sample areas, a fixed random source,
// and the fixture that runs a suite once per dispatch level.
#include "voip/h264/H264Prim.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>

namespace h264test {

// A zero-filled area starting on a 64-byte line, whole lines long.
class AlignedBytes final {
public:
    explicit AlignedBytes(size_t size);
    ~AlignedBytes();
    AlignedBytes(const AlignedBytes&) = delete;
    AlignedBytes& operator=(const AlignedBytes&) = delete;

    uint8_t* data() { return _data; }
    size_t size() const { return _size; }
    void fillRandom(std::mt19937& rng);
    void fill(uint8_t value);
    // Black and white as text and line art give it, rows `pitch` apart: each
    // 8x8 cell a post, a bar, a cross or a checker, one to three samples wide;
    // `seed` varies the cells, its lowest bit inverts the picture.
    void fillBlackAndWhite(int pitch, uint32_t seed);

private:
    size_t _size = 0;
    uint8_t* _data = nullptr;
};

std::mt19937& rng();
int randomInt(int lo, int hi);  // inclusive

// Random rounds to run: the full count, or an eighth of it (at least one)
// when H264_PRIM_TEST_QUICK is set, as under an emulator.
int rounds(int full);

// Parameter: the dispatch level. Levels this processor cannot run are skipped;
// H264PrimInit restores the processor's level afterwards.
class LevelTest : public ::testing::TestWithParam<uint32_t> {
protected:
    void SetUp() override;
    void TearDown() override;
};

std::string levelName(const ::testing::TestParamInfo<uint32_t>& info);

}  // namespace h264test

#define H264_INSTANTIATE_LEVELS(suite) \
    INSTANTIATE_TEST_SUITE_P(Levels, suite, ::testing::Range(0u, 6u), h264test::levelName)
