#include "H264PrimTestSupport.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace h264test {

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

std::mt19937& rng()
{
    static std::mt19937 generator(20240615);
    return generator;
}

int randomInt(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng()); }

int rounds(int full)
{
    const char* quick = std::getenv("H264_PRIM_TEST_QUICK");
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
