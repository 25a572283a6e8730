// The blending rules' row fill four pixels a step (SSE2, the x86-64 baseline), giving the bits of
// their one-pixel forms in blend_rules.h; blend_span.h chooses the form. Private to render/ (and
// its tests).
#pragma once

#include <cstdint>

#include "render/add_pixel.h"
#include "render/blend_rules.h"

#if defined(__SSE2__)
#include <emmintrin.h>

namespace kestrin::raster {

// Lanes where |stored − z| > 2, the four differences formed and compared in double.
inline __m128 ApartMaskDoubleSse2(__m128 stored, __m128 z) {
    const __m128d two = _mm_set1_pd(2.0);
    const __m128d magnitude = _mm_castsi128_pd(_mm_set1_epi64x(0x7FFFFFFFFFFFFFFF));
    const __m128d lo = _mm_and_pd(_mm_sub_pd(_mm_cvtps_pd(stored), _mm_cvtps_pd(z)), magnitude);
    const __m128d hi = _mm_and_pd(
        _mm_sub_pd(_mm_cvtps_pd(_mm_movehl_ps(stored, stored)), _mm_cvtps_pd(_mm_movehl_ps(z, z))),
        magnitude);
    // Each 64-bit result is all ones or all zeros; its low halves make the four 32-bit lanes.
    return _mm_shuffle_ps(_mm_castpd_ps(_mm_cmpgt_pd(lo, two)),
                          _mm_castpd_ps(_mm_cmpgt_pd(hi, two)), _MM_SHUFFLE(2, 0, 2, 0));
}

// The same test, decided by the float difference wherever that is possible. The float and the
// double difference are both the exact difference rounded, and rounding is monotonic: a float
// difference above 2 in magnitude is at least the next float, 2 + 2^−22, so the exact one is
// above 2 + 2^−23 and its double too; one below 2 means an exact one below 2, whose double is
// at most 2. Overflow to infinity means a huge exact difference, and NaN fails both. Only a float
// difference of exactly ±2 leaves the double one open (it may lie just above 2), so a group with
// such a lane is decided in double.
inline __m128 ApartMaskSse2(__m128 stored, __m128 z) {
    const __m128 two = _mm_set1_ps(2.0f);
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    const __m128 difference = _mm_and_ps(_mm_sub_ps(stored, z), magnitude);
    if (_mm_movemask_ps(_mm_cmpeq_ps(difference, two)) != 0) {
        return ApartMaskDoubleSse2(stored, z);
    }
    return _mm_cmpgt_ps(difference, two);
}

// Four pixels per step; the last fewer than four through the portable form. Lanes that fail keep
// the pixel and depth just read.
template <BlendRule rule>
inline void BlendSpanSse2(std::uint32_t* pixels, float* depths, const float* z, std::int32_t count,
                          std::uint32_t colour, std::uint32_t a) {
    a &= 0xFFu;
    const __m128i zero = _mm_setzero_si128();
    // Add rules: the bytes (src_k × weight) >> 8, the same in every pixel.
    const std::uint32_t weight = rule == BlendRule::NearerAdd ? 255u : a;
    const __m128i addend = _mm_set1_epi32(static_cast<int>(AddPacked(0u, colour, weight)));
    // Blend rule: src_k × a in 16-bit lanes for two pixels, and the weight 256 − a of the stored
    // bytes. d × (256 − a) + s × a ≤ 255 × 256, so the 16-bit sums are exact.
    const __m128i colourWords = _mm_unpacklo_epi8(_mm_set1_epi32(static_cast<int>(colour)), zero);
    const __m128i srcTimesA = _mm_mullo_epi16(colourWords, _mm_set1_epi16(static_cast<short>(a)));
    const __m128i keepWeight = _mm_set1_epi16(static_cast<short>(256u - a));
    const __m128i topByte = _mm_set1_epi32(static_cast<int>(0xFF000000u));

    std::int32_t k = 0;
    for (; k + 4 <= count; k += 4) {
        const __m128 zv = _mm_loadu_ps(z + k);
        const __m128 dv = _mm_loadu_ps(depths + k);
        const __m128 pass =
            rule == BlendRule::NearerAdd ? _mm_cmplt_ps(zv, dv) : ApartMaskSse2(dv, zv);
        const int mask = _mm_movemask_ps(pass);
        if (mask == 0) {
            continue;
        }
        __m128i* p = reinterpret_cast<__m128i*>(pixels + k);
        const __m128i old = _mm_loadu_si128(p);
        __m128i changed;
        if constexpr (rule == BlendRule::ApartBlend) {
            const __m128i lo = _mm_srli_epi16(
                _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(old, zero), keepWeight), srcTimesA),
                8);
            const __m128i hi = _mm_srli_epi16(
                _mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(old, zero), keepWeight), srcTimesA),
                8);
            changed = _mm_or_si128(_mm_andnot_si128(topByte, _mm_packus_epi16(lo, hi)),
                                   _mm_and_si128(topByte, old));
        } else {
            changed = _mm_adds_epu8(old, addend);
        }
        if (mask == 0xF) {
            _mm_storeu_si128(p, changed);
            _mm_storeu_ps(depths + k, zv);
        } else {
            const __m128i keep = _mm_castps_si128(pass);
            _mm_storeu_si128(
                p, _mm_or_si128(_mm_and_si128(keep, changed), _mm_andnot_si128(keep, old)));
            _mm_storeu_ps(depths + k, _mm_or_ps(_mm_and_ps(pass, zv), _mm_andnot_ps(pass, dv)));
        }
    }
    BlendSpanPortable<rule>(pixels + k, depths + k, z + k, count - k, colour, a);
}

}  // namespace kestrin::raster
#endif
