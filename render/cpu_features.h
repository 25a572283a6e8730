// Which instruction sets beyond the build's baseline the renderer may use, decided at run time.
// Private to render/ (and its tests).
//
// The build targets the baseline (SSE2 on x86-64) and never the build machine's own processor.
// A few loops have a wider form compiled for AVX2 alone (a function target attribute), taken only
// when the processor running the program has it. Those forms do the same IEEE operations lane by
// lane as the baseline ones, or only stores, so the choice never changes a bit of a result.
#pragma once

// KESTRIN_BASELINE_ONLY (a compiler definition) leaves them out, for builds that must run the
// baseline forms everywhere.
#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__)) && \
    !defined(KESTRIN_BASELINE_ONLY)
#define KESTRIN_AVX2_FORMS 1
#else
#define KESTRIN_AVX2_FORMS 0
#endif

namespace kestrin::raster {

#if KESTRIN_AVX2_FORMS
// True when the AVX2 forms may run here: the processor has AVX2 and the system saves its
// registers (the compiler's feature check tests both).
inline bool CpuHasAvx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}

// CpuHasAvx2, asked once per program.
inline bool UseAvx2() {
    static const bool avx2 = CpuHasAvx2();
    return avx2;
}
#endif

}  // namespace kestrin::raster
