// The span loops on the compiler's 16-byte vectors, eight pixels at a time:
// SSE2 on x86-64, NEON on ARM, which every processor of those kinds has.
#include "display/gfx_span_vector.h"

const gfx_span_loops GFX_SPAN_VECTOR16_LOOPS = loops_of<8>();
