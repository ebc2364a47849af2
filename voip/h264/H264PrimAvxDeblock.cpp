// Level 4 deblocking: the level 2 filters built with -mavx. Their VEX encodings'
// three-operand forms spare the register copies of the filters' many live
// vectors (the transposed luma macroblock above all); no 256-bit state is used.
#include "voip/h264/H264PrimVariants.h"

#include <immintrin.h>

#include <cstring>

namespace h264prim::avx {

#include "voip/h264/H264PrimDeblockSimd.inc"

}  // namespace h264prim::avx
