// AVX2 + FMA + F16C kernels (compiled with those instructions enabled; used only when present).
#include "engines/whisper/kernels.h"

#define KERNEL_NS avx2
#define KERNEL_NAME "avx2"
#define DOT_BLOCK(u, s) _mm256_madd_epi16(_mm256_maddubs_epi16((u), (s)), _mm256_set1_epi16(1))
#include "engines/whisper/kernels_simd.inc"
