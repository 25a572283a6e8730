// The blending rules' row fill eight pixels a step (AVX2), giving the bits of their one-pixel
// forms in blend_rules.h; blend_span.h takes it only where the processor has AVX2. Private to
// render/ (and its tests).
#pragma once

#include <cstdint>

#include "render/add_pixel.h"
#include "render/blend_rules.h"
#include "render/blend_span_sse2.h"
#include "render/cpu_features.h"

#if KESTRIN_WIDE_FORMS && defined(__SSE2__)
#include <immintrin.h>

namespace kestrin::raster {

// BlendSpanSse2 eight pixels per step, for processors with AVX2 (render/cpu_features.h). The
// byte and word operations work within each 16-byte half, so unpacking and packing keep the
// pixels in order. The last fewer than eight go through the baseline form.
template <BlendRule rule>
__attribute__((target("avx2"))) inline void BlendSpanAvx2(std::uint32_t* pixels, float* depths,
                                                          const float* z, std::int32_t count,
                                                          std::uint32_t colour, std::uint32_t a) {
    a &= 0xFFu;
    const __m256i zero = _mm256_setzero_si256();
    const std::uint32_t weight = rule == BlendRule::NearerAdd ? 255u : a;
    const __m256i addend = _mm256_set1_epi32(static_cast<int>(AddPacked(0u, colour, weight)));
    const __m256i colourWords =
        _mm256_unpacklo_epi8(_mm256_set1_epi32(static_cast<int>(colour)), zero);
    const __m256i srcTimesA =
        _mm256_mullo_epi16(colourWords, _mm256_set1_epi16(static_cast<short>(a)));
    const __m256i keepWeight = _mm256_set1_epi16(static_cast<short>(256u - a));
    const __m256i topByte = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
    const __m256 two = _mm256_set1_ps(2.0f);
    const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF));

    std::int32_t k = 0;
    for (; k + 8 <= count; k += 8) {
        const __m256 zv = _mm256_loadu_ps(z + k);
        const __m256 dv = _mm256_loadu_ps(depths + k);
        __m256 pass;
        if constexpr (rule == BlendRule::NearerAdd) {
            pass = _mm256_cmp_ps(zv, dv, _CMP_LT_OQ);  // stored depth > z, NaN fails
        } else {
            // ApartMaskSse2's test: the float difference decides unless it is exactly ±2.
            const __m256 difference = _mm256_and_ps(_mm256_sub_ps(dv, zv), magnitude);
            if (_mm256_movemask_ps(_mm256_cmp_ps(difference, two, _CMP_EQ_OQ)) != 0) {
                const __m128 lo =
                    ApartMaskDoubleSse2(_mm256_castps256_ps128(dv), _mm256_castps256_ps128(zv));
                const __m128 hi =
                    ApartMaskDoubleSse2(_mm256_extractf128_ps(dv, 1), _mm256_extractf128_ps(zv, 1));
                pass = _mm256_insertf128_ps(_mm256_castps128_ps256(lo), hi, 1);
            } else {
                pass = _mm256_cmp_ps(difference, two, _CMP_GT_OQ);
            }
        }
        const int mask = _mm256_movemask_ps(pass);
        if (mask == 0) {
            continue;
        }
        __m256i* p = reinterpret_cast<__m256i*>(pixels + k);
        const __m256i old = _mm256_loadu_si256(p);
        __m256i changed;
        if constexpr (rule == BlendRule::ApartBlend) {
            const __m256i lo = _mm256_srli_epi16(
                _mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpacklo_epi8(old, zero), keepWeight),
                                 srcTimesA),
                8);
            const __m256i hi = _mm256_srli_epi16(
                _mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpackhi_epi8(old, zero), keepWeight),
                                 srcTimesA),
                8);
            changed = _mm256_blendv_epi8(_mm256_packus_epi16(lo, hi), old, topByte);
        } else {
            changed = _mm256_adds_epu8(old, addend);
        }
        if (mask == 0xFF) {
            _mm256_storeu_si256(p, changed);
            _mm256_storeu_ps(depths + k, zv);
        } else {
            _mm256_storeu_si256(p, _mm256_blendv_epi8(old, changed, _mm256_castps_si256(pass)));
            _mm256_storeu_ps(depths + k, _mm256_blendv_ps(dv, zv, pass));
        }
    }
    BlendSpanSse2<rule>(pixels + k, depths + k, z + k, count - k, colour, a);
}

}  // namespace kestrin::raster
#endif
