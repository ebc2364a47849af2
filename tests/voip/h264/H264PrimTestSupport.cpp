/*
 * Supplies the primitive suites with aligned sample buffers, one fixed-seed generator for the
 * whole process, and a fixture that forces a dispatch level before each test and calls
 * H264PrimInit after it. Random draws share that single generator, so the values a test sees
 * depend on the draws made before it.
 */
#include "H264PrimTestSupport.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace h264test {

// Rounds up to whole 64-byte lines, 65 giving 128. _size must stay declared before _data, whose
// initialiser reads it.
AlignedBytes::AlignedBytes(size_t size)
    : _size((size + 63) & ~size_t(63)),
      _data(static_cast<uint8_t*>(::operator new(_size, std::align_val_t(64))))
{
    std::memset(_data, 0, _size);
}

AlignedBytes::~AlignedBytes() { ::operator delete(_data, std::align_val_t(64)); }

void AlignedBytes::fillRandom(std::mt19937& r)
{
    for (size_t i = 0; i < _size; ++i)
        _data[i] = uint8_t(r());
}

void AlignedBytes::fill(uint8_t value) { std::memset(_data, value, _size); }

void AlignedBytes::fillBlackAndWhite(int pitch, uint32_t seed)
{
    for (size_t i = 0; i < _size; ++i) {
        const uint32_t r = uint32_t(i / size_t(pitch)), c = uint32_t(i % size_t(pitch));
        uint32_t h = (r >> 3) * 73856093u ^ (c >> 3) * 19349663u ^ seed * 83492791u;
        h ^= h >> 13;
        h *= 0x5bd1e995u;
        h ^= h >> 15;
        // A stroke can start at column 7 and is then cut at the cell's edge.
        const uint32_t x = c & 7, y = r & 7, at = h & 7, width = 1 + (h >> 3) % 3;
        const bool post = x - at < width, bar = y - at < width;  // unsigned: below `at` is far off
        const uint32_t kind = h >> 5 & 3;
        const bool ink = kind == 0 ? post : kind == 1 ? bar : kind == 2 ? post || bar : ((x ^ y) & 1) != 0;
        _data[i] = ink != bool(seed & 1) ? 0 : 255;
    }
}

std::mt19937& rng()
{
    static std::mt19937 generator(20240615);
    return generator;
}

int randomInt(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng()); }

int rounds(int full)
{
    const char* quick = std::getenv("H264_PRIM_TEST_QUICK");
    // Unset, empty and "0" keep the full count; otherwise 20000 becomes 2500 and 5 becomes 1.
    if (quick && *quick && std::strcmp(quick, "0") != 0)
        return full / 8 > 0 ? full / 8 : 1;
    return full;
}

void LevelTest::SetUp()
{
    if (!H264PrimForceLevelForTesting(GetParam()))
        GTEST_SKIP() << "this processor cannot run level " << GetParam();
}

void LevelTest::TearDown() { H264PrimInit(); }

std::string levelName(const ::testing::TestParamInfo<uint32_t>& info)
{
    return "Level" + std::to_string(info.param);
}

}  // namespace h264test
