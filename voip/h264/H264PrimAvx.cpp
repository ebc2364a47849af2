// Level 4 variants, built with -mavx: the SSE4.1 DC inverses and the block
// copies in their VEX encodings; the copies leave the upper vector state clean.
#include "voip/h264/H264PrimVariants.h"

#include <immintrin.h>

namespace h264prim::avx {

#define H264PRIM_LEAVE_VECTOR_STATE() _mm256_zeroupper()
#include "voip/h264/H264PrimCopySimd.inc"
#include "voip/h264/H264PrimDcSimd.inc"

}  // namespace h264prim::avx
