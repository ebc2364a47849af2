// Level 5 deblocking: level 4's filters built with -mavx2, whose 16x16
// transposes of the luma macroblock interleave two rows per 256-bit register
// (half the interleaves of 128-bit ones).
#include "voip/h264/H264PrimVariants.h"

#include <immintrin.h>

#include <cstring>

namespace h264prim::avx2 {

#include "voip/h264/H264PrimDeblockSimd.inc"

}  // namespace h264prim::avx2
