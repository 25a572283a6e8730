// Which instruction sets beyond the build's baseline the renderer may use: KESTRIN_WIDE_FORMS, set
// where the build can compile the x86 wide forms at all, and the run-time checks that the
// processor running the program has AVX2 or AVX-512. Private to render/ (and its tests). Which
// fast forms are on is fast_forms.h's.
//
// The build targets the baseline (SSE2 on x86-64) and never the build machine's own processor.
// A few loops have a wider form compiled for AVX2 or AVX-512 alone (a function target attribute;
// render/README.md, "Files of each width"), taken only when the processor running the program has
// it. Those forms do the same IEEE operations lane by lane as the baseline ones, or only stores,
// so the choice never changes a bit of a result.
#pragma once

// KESTRIN_WIDE_FORMS: 1 where the x86 wide forms are compiled (x86 with GCC or Clang), 0 elsewhere.
// KESTRIN_BASELINE_ONLY (a compiler definition) leaves them out, for builds that must run the
// baseline forms everywhere.
#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__)) && \
    !defined(KESTRIN_BASELINE_ONLY)
#define KESTRIN_WIDE_FORMS 1
#else
#define KESTRIN_WIDE_FORMS 0
#endif

namespace kestrin::raster {

#if KESTRIN_WIDE_FORMS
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

// True when the AVX-512 forms may run here: AVX2 and BMI2, and AVX-512 with its 256-bit forms and
// mask registers (AVX512F and AVX512VL), the system saving the wider state (the check tests that).
inline bool CpuHasAvx512() {
    __builtin_cpu_init();
    return CpuHasAvx2() && __builtin_cpu_supports("bmi2") != 0 &&
           __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512vl") != 0;
}

// CpuHasAvx512, asked once per program.
inline bool UseAvx512() {
    static const bool avx512 = CpuHasAvx512();
    return avx512;
}
#endif

}  // namespace kestrin::raster
