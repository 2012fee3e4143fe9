// AVX-VNNI kernels (the 256-bit VEX form of the int8 dot products, for processors without AVX-512).
#include "engines/whisper/kernels.h"

#define KERNEL_NS avx_vnni
#define KERNEL_NAME "avx-vnni"
#define DOT_BLOCK(u, s) _mm256_dpbusd_avx_epi32(_mm256_setzero_si256(), (u), (s))
#define Q8_DPBUSD(acc, u, s) _mm256_dpbusd_avx_epi32((acc), (u), (s))
#include "engines/whisper/kernels_simd.inc"
