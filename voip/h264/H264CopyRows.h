#pragma once
// Blocks copied row by row at a width known where they are called: the
// whole-sample predictions of the decoder and the encoder, where the
// interpolation would only copy, and the encoder's blocks left as predicted.
// Internal to voip/h264.
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace h264copy {

template <int W>
inline __attribute__((always_inline)) void copyRows(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep,
                                                    int rows)
{
#pragma GCC unroll 16
    for (int y = 0; y < rows; ++y)
        std::memcpy(dst + ptrdiff_t(y) * dstStep, src + ptrdiff_t(y) * srcStep, W);
}

inline void copyBlock(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, int width, int rows)
{
    for (int y = 0; y < rows; ++y)
        std::memcpy(dst + ptrdiff_t(y) * dstStep, src + ptrdiff_t(y) * srcStep, size_t(width));
}

// A block W wide, its row count fixed where it is square, the commonest shape.
template <int W>
inline void copyRowsSquareFirst(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, int rows)
{
    if (rows == W)
        copyRows<W>(src, srcStep, dst, dstStep, W);
    else
        copyRows<W>(src, srcStep, dst, dstStep, rows);
}

// Any width; the square 16 and 8 blocks with their row counts fixed.
inline void copyWholeBlock(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, int width, int rows)
{
    switch (width) {
    case 16:
        copyRowsSquareFirst<16>(src, srcStep, dst, dstStep, rows);
        break;
    case 8:
        copyRowsSquareFirst<8>(src, srcStep, dst, dstStep, rows);
        break;
    case 4:
        copyRows<4>(src, srcStep, dst, dstStep, rows);
        break;
    case 2:
        copyRows<2>(src, srcStep, dst, dstStep, rows);
        break;
    default:
        copyBlock(src, srcStep, dst, dstStep, width, rows);
    }
}

}  // namespace h264copy
