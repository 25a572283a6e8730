// The packed saturating add of add_pixel.h in SSE2 (the x86-64 baseline), giving
// AddPackedPortable's bits. Private to render/ (and its tests).
#pragma once

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>

namespace kestrin::raster {

// SSE2 form: bytes unpacked to 16-bit lanes, multiplied and shifted, packed back with unsigned
// saturation (never reached: every lane is at most 254 after the shift), added with _mm_adds_epu8.
inline std::uint32_t AddPackedSse2(std::uint32_t dst, std::uint32_t src, std::uint32_t a) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i wide = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(src)), zero);
    const __m128i factor = _mm_set1_epi16(static_cast<short>(a & 0xFFu));
    const __m128i scaled = _mm_srli_epi16(_mm_mullo_epi16(wide, factor), 8);
    const __m128i add = _mm_packus_epi16(scaled, zero);
    const __m128i sum = _mm_adds_epu8(_mm_cvtsi32_si128(static_cast<int>(dst)), add);
    return static_cast<std::uint32_t>(_mm_cvtsi128_si32(sum));
}

}  // namespace kestrin::raster
#endif
