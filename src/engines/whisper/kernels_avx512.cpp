// AVX-512 VNNI kernels: the int8 block products in one instruction.
#include "engines/whisper/kernels.h"

#define KERNEL_NS avx512
#define KERNEL_NAME "avx512-vnni"
#define DOT_BLOCK(u, s) _mm256_dpbusd_epi32(_mm256_setzero_si256(), (u), (s))
#define Q8_ZMM 1
#include "engines/whisper/kernels_simd.inc"
