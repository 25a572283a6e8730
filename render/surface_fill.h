// Filling the surface and its depth buffer, each with one value, for Renderer::Clear. Private to
// render/ (and its tests, which hold every form against a plain loop).
//
// Two forms that write the same bytes: the plain loop, which the compiler vectorises for the
// baseline instruction set (SSE2 on x86-64), and on x86 with GCC or Clang an AVX2 form
// (surface_fill_avx2.h) that is taken only when the processor and the operating system support
// AVX2 (render/cpu_features.h).
// Clearing is pure stores, so no form can change a bit of the result. The AVX2 form exists
// because 16-byte stores leave about half of a 320 × 240 clear's time on the table against
// memset, and 32-byte stores aligned on the pixel rows do not. (A third form, the processor's
// string store for large surfaces, no longer beat it at 1920 × 1080 and was retired.)
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "render/cpu_features.h"
#include "render/fast_forms.h"
#include "render/surface_fill_avx2.h"

namespace kestrin::raster {

// One pass over both arrays in index order. They are separate allocations; saying so (restrict)
// lets the compiler vectorise the loop without an alias check.
inline void FillSurfacePlain(std::uint32_t* __restrict pixels, float* __restrict depths,
                             std::size_t count, std::uint32_t pixel, float depth) {
    for (std::size_t i = 0; i < count; ++i) {
        pixels[i] = pixel;
        depths[i] = depth;
    }
}

// The fastest form for this processor.
inline void FillSurface(std::uint32_t* __restrict pixels, float* __restrict depths,
                        std::size_t count, std::uint32_t pixel, float depth) {
#if KESTRIN_WIDE_FORMS
    if (UseAvx2() && FastFormOn(FastForm::Avx2Clear)) {
        FillSurfaceAvx2(pixels, depths, count, pixel, depth);
        return;
    }
#endif
    FillSurfacePlain(pixels, depths, count, pixel, depth);
}

}  // namespace kestrin::raster
