#pragma once
// TL_WIDE_VECTORS before a function of plain loops compiles it twice, for AVX2 and for the baseline,
// and picks one when the program loads. The pick runs before a thread sanitizer is ready, so those
// builds keep the baseline alone.
#if defined(__x86_64__) && !defined(__SANITIZE_THREAD__)
#define TL_WIDE_VECTORS __attribute__((target_clones("avx2", "default")))
#else
#define TL_WIDE_VECTORS
#endif
