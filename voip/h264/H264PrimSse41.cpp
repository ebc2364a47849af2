// Level 3 variants, built with -msse4.1: the DC inverses with sign-extending
// loads, 32-bit multiplies and unsigned packs.
#include "voip/h264/H264PrimVariants.h"

#include <smmintrin.h>

namespace h264prim::sse41 {

#include "voip/h264/H264PrimDcSimd.inc"

}  // namespace h264prim::sse41
