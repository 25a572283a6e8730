// The row fills of the flat rasterizer's blending rules, four pixels at a time where the build has
// SSE2, giving the bits of their one-pixel forms. Private to render/ (and its tests).
//
// Each rule tests a pixel's stored depth against the running depth z and, where it passes, changes
// the pixel and writes z as its depth:
// - opaque additive: passes where the stored depth is greater than z (strictly); the pixel becomes
//   AddPacked(pixel, colour, 255);
// - translucent additive and alpha blend: pass where the stored and running depths lie more than
//   2 apart, the difference taken in double (as a float it could round down to exactly 2); the
//   pixel becomes AddPacked(pixel, colour, a) or BlendPacked(pixel, colour, a).
// The colour and alpha are fixed over a draw, so the part of each formula that depends on them
// alone (src_k × a for a blend, (src_k × a) >> 8 for an add) is formed once per span; per pixel
// only the stored bytes are weighed and added. NaN depths fail every test, as in the one-pixel
// forms.
#pragma once

#include <cmath>
#include <cstdint>

#include "render/add_pixel.h"
#include "render/cpu_features.h"
#include "render/fast_forms.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if KESTRIN_WIDE_FORMS
#include <immintrin.h>
#endif

namespace kestrin::raster {

// The translucent rules' depth test.
inline bool DepthsApart(float stored, float z) {
    return std::fabs(static_cast<double>(stored) - static_cast<double>(z)) > 2.0;
}

enum class BlendRule { NearerAdd, ApartAdd, ApartBlend };

// One pixel of rule: the reference every span form is held to.
template <BlendRule rule>
inline void BlendOnePixel(std::uint32_t* p, float* d, float z, std::uint32_t colour,
                          std::uint32_t a) {
    if constexpr (rule == BlendRule::NearerAdd) {
        if (*d > z) {
            *p = AddPacked(*p, colour, 255u);
            *d = z;
        }
    } else if (DepthsApart(*d, z)) {
        *p = rule == BlendRule::ApartAdd ? AddPacked(*p, colour, a) : BlendPacked(*p, colour, a);
        *d = z;
    }
}

// Portable span form: BlendOnePixel over count pixels with their running depths z. For NearerAdd
// a is ignored (the add is at full weight).
template <BlendRule rule>
inline void BlendSpanPortable(std::uint32_t* pixels, float* depths, const float* z,
                              std::int32_t count, std::uint32_t colour, std::uint32_t a) {
    for (std::int32_t k = 0; k < count; ++k) {
        BlendOnePixel<rule>(pixels + k, depths + k, z[k], colour, a);
    }
}

#if defined(__SSE2__)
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
#endif

#if KESTRIN_WIDE_FORMS && defined(__SSE2__)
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
#endif

// The form the rasterizer uses on this build.
template <BlendRule rule>
inline void BlendSpan(std::uint32_t* pixels, float* depths, const float* z, std::int32_t count,
                      std::uint32_t colour, std::uint32_t a) {
#if KESTRIN_WIDE_FORMS && defined(__SSE2__)
    if (count >= 8 && UseAvx2() && FastFormOn(FastForm::Avx2BlendSpan)) {
        BlendSpanAvx2<rule>(pixels, depths, z, count, colour, a);
        return;
    }
#endif
#if defined(__SSE2__)
    if (FastFormOn(FastForm::PackedBlendSpan)) {
        BlendSpanSse2<rule>(pixels, depths, z, count, colour, a);
        return;
    }
#endif
    BlendSpanPortable<rule>(pixels, depths, z, count, colour, a);
}

}  // namespace kestrin::raster
