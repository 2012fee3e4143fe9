// AVX-512 VNNI decoder row kernels: a q8_0 block's products in one instruction. The integer lanes are
// those of the AVX2 form, so the results are its bits.
#define DK_NS avx512
#define DK_NAME "avx512-vnni"
#define DK_ROWS 8  // 32 registers: a beam of five in one pass over each weight row pair
#define DK_DOT(u, s) _mm256_dpbusd_epi32(_mm256_setzero_si256(), (u), (s))
#include "engines/whisper/decoder_kernels_simd.inc"
