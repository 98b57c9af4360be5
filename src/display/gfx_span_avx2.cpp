// The span loops on AVX2's 32-byte vectors, sixteen pixels at a time. This
// file alone is built for AVX2 (see CMakeLists.txt); its loops are called
// only where the processor has it (gfx_span.cpp).
#if defined(__x86_64__)
#include "display/gfx_span_vector.h"

#if !defined(__AVX2__)
#error "gfx_span_avx2.cpp is built with -mavx2"
#endif

const gfx_span_loops GFX_SPAN_AVX2_LOOPS = loops_of<16>();
#endif
