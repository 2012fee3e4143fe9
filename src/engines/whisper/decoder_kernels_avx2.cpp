// AVX2 + FMA + F16C decoder row kernels (compiled with those instructions enabled; used only when present).
#define DK_NS avx2
#define DK_NAME "avx2"
#define DK_DOT(u, s) _mm256_madd_epi16(_mm256_maddubs_epi16((u), (s)), _mm256_set1_epi16(1))
#include "engines/whisper/decoder_kernels_simd.inc"
