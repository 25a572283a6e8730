// Which instruction sets beyond the build's baseline the renderer may use, decided at run time.
// Private to render/ (and its tests).
//
// The build targets the baseline (SSE2 on x86-64) and never the build machine's own processor.
// A few loops have a wider form compiled for AVX2 or AVX-512 alone (a function target attribute),
// taken only when the processor running the program has it. Those forms do the same IEEE operations
// lane by lane as the baseline ones, or only stores, so the choice never changes a bit of a result.
#pragma once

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

// The renderer's optional fast forms. Each gives the same bits as the form it stands in for and is
// on in the program; a benchmark turns one off to measure what it gains (bench/kestrin_bench.cpp),
// and the plain-versus-fast tests use the switch to reach the forms it stands in for.
enum class FastForm : unsigned {
    Avx2Clear = 1u << 0,         // Clear's 32-byte stores
    PackedOpaqueSpan = 1u << 1,  // opaque row test and store, four pixels a step (SSE2)
    PackedShortRow = 1u << 2,    // opaque rows of up to four pixels in one masked test
    PackedDepthSums = 1u << 3,   // eight rows' depth sums in two registers
    Avx2BlendSpan = 1u << 4,     // blended and additive rows, eight pixels a step
    PackedBlendSpan = 1u << 5,   // the same, four a step (SSE2)
    SmallGouraudBand = 1u << 6,  // Gouraud triangles of few rows in a buffer of their own
    StringClear = 1u << 7,       // large clears with the processor's string store
    SignOnlyFacing = 1u << 8,    // flat facing test from the cross product's sign where clear
    SmallFlatBand = 1u << 9,     // flat triangles of few rows and columns in a buffer of their own
    PackedVertices = 1u << 10,   // transforms, divide, Gouraud lighting, two vertices a step
    PackedNormals = 1u << 11,    // Gouraud face normals, two triangles a step (SSE2)
    Avx2ShadedRows = 1u << 12,   // small Gouraud bands: rows two pixels a step, tested by mask
    SharedCorners = 1u << 13,    // Gouraud vertices' set-up formed once a draw, not per triangle
    FusedOpaqueRows = 1u << 14,  // opaque rows' depth sums tested and stored unbuffered (AVX2)
    BandWalk = 1u << 15,         // small Gouraud bands: edges on surface rows walked into the band
    HiddenBandCull = 1u << 16,   // small Gouraud bands skipped where every stored depth is nearer
    ShapeTableBand = 1u << 17,   // small opaque flat bands: spans from edge shapes (AVX2)
    FourFacing = 1u << 18,       // flat cross products and facing shortcuts four at once (AVX2)
    Avx512BandRows = 1u << 19,   // small opaque flat bands: masked rows of eight (AVX-512)
    ShadeTableBand = 1u << 20,   // small Gouraud bands: row ends from edge shapes (AVX2)
    EightFacing = 1u << 21,      // flat facing, light and range tests eight at once (AVX-512)
    Avx512Vertices = 1u << 22,   // flat and wireframe screen positions, eight a step (AVX-512)
};

// The forms turned off, one bit per FastForm; none unless a benchmark or a test says so.
inline unsigned g_fastFormsOff = 0;

inline bool FastFormOn(FastForm form) {
    return (g_fastFormsOff & static_cast<unsigned>(form)) == 0;
}

}  // namespace kestrin::raster
