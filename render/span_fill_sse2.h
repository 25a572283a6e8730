// The flat row fill's SSE2 forms (the x86-64 baseline): the opaque store four pixels a step, the
// short row in one masked test, and eight rows' depth sums in two registers. Each gives the bits
// of its plain form in span_rows.h; span_fill.h chooses between them. Private to render/ (and its
// tests).
#pragma once

#include <cstdint>

#include "render/span_rows.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#include <xmmintrin.h>

namespace kestrin::raster {

// The same, four pixels per step: where all four pass, plain stores; where some do, the old
// pixels and depths are kept lane by lane with masks, so every lane ends with the value the
// portable form gives it, bit for bit.
inline void StoreNearerSpanSse2(std::uint32_t* pixels, float* depths, const float* z,
                                std::int32_t count, std::uint32_t colour) {
    const __m128i fill = _mm_set1_epi32(static_cast<int>(colour));
    std::int32_t k = 0;
    for (; k + 4 <= count; k += 4) {
        const __m128 zv = _mm_loadu_ps(z + k);
        const __m128 dv = _mm_loadu_ps(depths + k);
        const __m128 pass = _mm_cmplt_ps(zv, dv);  // stored depth > z
        const int mask = _mm_movemask_ps(pass);
        __m128i* p = reinterpret_cast<__m128i*>(pixels + k);
        if (mask == 0xF) {
            _mm_storeu_si128(p, fill);
            _mm_storeu_ps(depths + k, zv);
        } else if (mask != 0) {
            const __m128i keep = _mm_castps_si128(pass);
            const __m128i old = _mm_loadu_si128(p);
            _mm_storeu_si128(p,
                             _mm_or_si128(_mm_and_si128(keep, fill), _mm_andnot_si128(keep, old)));
            _mm_storeu_ps(depths + k, _mm_or_ps(_mm_and_ps(pass, zv), _mm_andnot_ps(pass, dv)));
        }
    }
    StoreNearerSpanPortable(pixels + k, depths + k, z + k, count - k, colour);
}

// Packed form, without a branch on the count or the tests: the four running depths (the row's own
// first additions), four tests masked to the first count lanes, and one store of four pixels and
// four depths in which the other lanes keep the values just read. Those lanes lie in the same
// surface row, past the row's span, and nothing else touches them meanwhile.
inline void StoreNearerShortRowSse2(std::uint32_t* pixels, float* depths, float z, float step,
                                    std::int32_t count, std::uint32_t colour) {
    const float z1 = z + step;
    const float z2 = z1 + step;
    const float z3 = z2 + step;
    const __m128 zv = _mm_setr_ps(z, z1, z2, z3);
    const __m128i lanes = _mm_setr_epi32(0, 1, 2, 3);
    const __m128i inRow = _mm_cmplt_epi32(lanes, _mm_set1_epi32(count));
    const __m128 dv = _mm_loadu_ps(depths);
    const __m128 pass = _mm_and_ps(_mm_cmplt_ps(zv, dv), _mm_castsi128_ps(inRow));
    __m128i* p = reinterpret_cast<__m128i*>(pixels);
    const __m128i keep = _mm_castps_si128(pass);
    const __m128i old = _mm_loadu_si128(p);
    const __m128i fill = _mm_set1_epi32(static_cast<int>(colour));
    _mm_storeu_si128(p, _mm_or_si128(_mm_and_si128(keep, fill), _mm_andnot_si128(keep, old)));
    _mm_storeu_ps(depths, _mm_or_ps(_mm_and_ps(pass, zv), _mm_andnot_ps(pass, dv)));
}

// Eight sums in two registers, one packed addition per column for four rows at once (each lane
// is its own IEEE single addition, as the scalar one). Every four columns the two 4 × 4 blocks
// are transposed, so each row's four depths go out with one store.
inline void AdvanceDepthsSse2(float* z, const float* step, std::int32_t columns,
                              float (*buffer)[kDepthChunk]) {
    __m128 lo = _mm_loadu_ps(z);  // rows 0 to 3
    __m128 hi = _mm_loadu_ps(z + 4);
    const __m128 stepLo = _mm_loadu_ps(step);
    const __m128 stepHi = _mm_loadu_ps(step + 4);
    for (std::int32_t k = 0; k < columns; k += 4) {
        __m128 a0 = lo;
        __m128 a1 = _mm_add_ps(a0, stepLo);
        __m128 a2 = _mm_add_ps(a1, stepLo);
        __m128 a3 = _mm_add_ps(a2, stepLo);
        lo = _mm_add_ps(a3, stepLo);
        __m128 b0 = hi;
        __m128 b1 = _mm_add_ps(b0, stepHi);
        __m128 b2 = _mm_add_ps(b1, stepHi);
        __m128 b3 = _mm_add_ps(b2, stepHi);
        hi = _mm_add_ps(b3, stepHi);
        _MM_TRANSPOSE4_PS(a0, a1, a2, a3);  // a<r> = row r's four columns
        _MM_TRANSPOSE4_PS(b0, b1, b2, b3);
        _mm_store_ps(buffer[0] + k, a0);
        _mm_store_ps(buffer[1] + k, a1);
        _mm_store_ps(buffer[2] + k, a2);
        _mm_store_ps(buffer[3] + k, a3);
        _mm_store_ps(buffer[4] + k, b0);
        _mm_store_ps(buffer[5] + k, b1);
        _mm_store_ps(buffer[6] + k, b2);
        _mm_store_ps(buffer[7] + k, b3);
    }
    _mm_storeu_ps(z, lo);
    _mm_storeu_ps(z + 4, hi);
}

}  // namespace kestrin::raster
#endif
