// Filling the surface and its depth buffer with AVX2's 32-byte stores, for Renderer::Clear where
// the processor has AVX2 (surface_fill.h chooses). Private to render/ (and its tests).
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "render/cpu_features.h"

#if KESTRIN_WIDE_FORMS
#include <immintrin.h>

namespace kestrin::raster {

// One array with 32-byte stores: single elements until the pointer sits on a 32-byte boundary,
// then 16 per step, then single elements for the tail. T is std::uint32_t or float.
template <typename T>
__attribute__((target("avx2"))) inline void FillArrayAvx2(T* out, std::size_t count, T value) {
    std::size_t i = 0;
    for (; i < count && (reinterpret_cast<std::uintptr_t>(out + i) & 31u) != 0; ++i) {
        out[i] = value;
    }
    for (; i + 16 <= count; i += 16) {
        if constexpr (std::is_same_v<T, float>) {
            const __m256 v = _mm256_set1_ps(value);
            _mm256_store_ps(out + i, v);
            _mm256_store_ps(out + i + 8, v);
        } else {
            const __m256i v = _mm256_set1_epi32(static_cast<int>(value));
            _mm256_store_si256(reinterpret_cast<__m256i*>(out + i), v);
            _mm256_store_si256(reinterpret_cast<__m256i*>(out + i + 8), v);
        }
    }
    for (; i < count; ++i) {
        out[i] = value;
    }
}

// The fill with 32-byte aligned stores. When both arrays lie at the same offset from a 32-byte
// boundary (the usual case: the allocator hands out both at the same offset) one pass stores to
// both, aligned for both; otherwise each array gets a pass of its own, which beats one pass with
// half of the depth stores split across cache lines.
__attribute__((target("avx2"))) inline void FillSurfaceAvx2(std::uint32_t* __restrict pixels,
                                                            float* __restrict depths,
                                                            std::size_t count, std::uint32_t pixel,
                                                            float depth) {
    if ((reinterpret_cast<std::uintptr_t>(pixels) & 31u) !=
        (reinterpret_cast<std::uintptr_t>(depths) & 31u)) {
        FillArrayAvx2(pixels, count, pixel);
        FillArrayAvx2(depths, count, depth);
        return;
    }
    std::size_t i = 0;
    for (; i < count && (reinterpret_cast<std::uintptr_t>(pixels + i) & 31u) != 0; ++i) {
        pixels[i] = pixel;
        depths[i] = depth;
    }
    const __m256i p = _mm256_set1_epi32(static_cast<int>(pixel));
    const __m256 d = _mm256_set1_ps(depth);
    for (; i + 16 <= count; i += 16) {
        _mm256_store_si256(reinterpret_cast<__m256i*>(pixels + i), p);
        _mm256_store_si256(reinterpret_cast<__m256i*>(pixels + i + 8), p);
        _mm256_store_ps(depths + i, d);
        _mm256_store_ps(depths + i + 8, d);
    }
    for (; i < count; ++i) {
        pixels[i] = pixel;
        depths[i] = depth;
    }
}

}  // namespace kestrin::raster
#endif
