// The row fill behind the flat rasterizer, arranged for speed without changing a bit. Private to
// render/ (and its tests).
//
// What must not change: a row's depth is a float running sum, z(left) = spanLeftZ and one float
// addition of the row's step per column, drawn or not; the value at a column is that sum and no
// other (left + k × step rounds differently). So each row's sequence is computed by exactly those
// additions, in order. What may change is everything around them:
// - Rows are independent, so the additions of several rows run interleaved. One row's sum is a
//   chain of dependent additions, each waiting for the last (about 3 cycles apiece); eight rows
//   advanced together keep the adder busy instead. Their depths go into a small buffer per row,
//   a chunk of columns at a time, and the pixels are then tested and written from that buffer.
// - Every row goes that way, however short. Most rows of small triangles never come here: the
//   flat rasterizer fills a triangle of few rows and columns in a band of its own, where the
//   opaque rule does rows of up to 4 with one masked test (ShortRow).
// - Columns left of the surface still take their additions, one by one, but store nothing;
//   columns right of it are never reached, so a row stops at the last visible column.
// - The test and store of the opaque rule works on four pixels at once (SSE2 where the build has
//   it): strict nearer-than tests, then the colour and the depths where they pass, the failing
//   lanes written back as they were read.
// - With AVX2 (chosen at run time) and the opaque rule, the eight sums skip the buffer: each
//   block of eight columns is transposed in registers and tested and stored at once, eight
//   pixels a step (FillRunsNearerAvx2).
//
// Invariants: a filled run has 1 to width visible pixels, all inside its surface row; lanes of a
// group beyond its rows, and columns beyond a row's count, compute values that are never read.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>

#include "render/cpu_features.h"
#include "render/fast_forms.h"
#include "render/raster.h"
#include "render/renderer.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#include <xmmintrin.h>
#endif
#if KESTRIN_WIDE_FORMS
#include <immintrin.h>
#endif

namespace kestrin::raster {

// How a fill hands its pixels to a rule, which decides what each pixel becomes: Pixel(p, d, z)
// for one pixel, its stored depth and the running depth there; Span(p, d, z, count) for a run of
// pixels with their running depths in z. kShortRows says whether the rule also has a ShortRow.
template <typename Rule>
concept PixelRule = requires(const Rule& rule, std::uint32_t* p, float* d, float z, const float* zs,
                             std::int32_t count) {
    { Rule::kShortRows } -> std::convertible_to<bool>;
    rule.Pixel(p, d, z);
    rule.Span(p, d, zs, count);
};
// ShortRow(p, d, z, step, count) does a row of up to 4 pixels whose 4 columns from its start are
// all on the surface, the depth running on by step from z.
template <typename Rule>
concept ShortRowRule = requires(const Rule& rule, std::uint32_t* p, float* d, float z, float step,
                                std::int32_t count) {
    rule.ShortRow(p, d, z, step, count);
};
template <typename Rule>
concept ShortRowIfClaimed = !Rule::kShortRows || ShortRowRule<Rule>;
template <typename Rule>
concept FillRule = PixelRule<Rule> && ShortRowIfClaimed<Rule>;

// One row ready to fill: where its first visible pixel is, how many visible pixels it has, and
// the running depth there with the row's step.
struct RowRun {
    std::uint32_t* pixels;
    float* depths;
    std::int32_t count;
    float z;
    float step;
};

// The opaque store over count pixels with their depths z: where the stored depth is greater than
// z (strictly; NaN on either side fails), the pixel becomes colour and the depth z.
inline void StoreNearerSpanPortable(std::uint32_t* pixels, float* depths, const float* z,
                                    std::int32_t count, std::uint32_t colour) {
    for (std::int32_t k = 0; k < count; ++k) {
        if (depths[k] > z[k]) {
            pixels[k] = colour;
            depths[k] = z[k];
        }
    }
}

#if defined(__SSE2__)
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
#endif

// The opaque store for a short row of count (1 to 4) pixels whose depths start at z and advance
// by step, given that the surface row has at least four pixels from pixels on. Portable form:
// the first count pixels, one by one.
inline void StoreNearerShortRowPortable(std::uint32_t* pixels, float* depths, float z, float step,
                                        std::int32_t count, std::uint32_t colour) {
    for (std::int32_t k = 0; k < count; ++k) {
        if (depths[k] > z) {
            pixels[k] = colour;
            depths[k] = z;
        }
        z += step;
    }
}

#if defined(__SSE2__)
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
#endif

inline void StoreNearerShortRow(std::uint32_t* pixels, float* depths, float z, float step,
                                std::int32_t count, std::uint32_t colour) {
#if defined(__SSE2__)
    if (FastFormOn(FastForm::PackedShortRow)) {
        StoreNearerShortRowSse2(pixels, depths, z, step, count, colour);
        return;
    }
#endif
    StoreNearerShortRowPortable(pixels, depths, z, step, count, colour);
}

inline void StoreNearerSpan(std::uint32_t* pixels, float* depths, const float* z,
                            std::int32_t count, std::uint32_t colour) {
#if defined(__SSE2__)
    if (FastFormOn(FastForm::PackedOpaqueSpan)) {
        StoreNearerSpanSse2(pixels, depths, z, count, colour);
        return;
    }
#endif
    StoreNearerSpanPortable(pixels, depths, z, count, colour);
}

inline constexpr int kInterleavedRows = 8;
inline constexpr std::int32_t kDepthChunk = 256;  // columns per row buffered at a time

// Writes the next `columns` depths of each of the kInterleavedRows sums into its row of buffer,
// advancing each sum by one addition of its step per column. buffer has room for columns rounded
// up to a multiple of 4 (kDepthChunk is one), and the sums may run on to that rounding: a chunk
// shorter than kDepthChunk is the last of every one of its rows.
inline void AdvanceDepthsPortable(float* z, const float* step, std::int32_t columns,
                                  float (*buffer)[kDepthChunk]) {
    for (std::int32_t k = 0; k < columns; ++k) {
        for (int l = 0; l < kInterleavedRows; ++l) {
            buffer[l][k] = z[l];
            z[l] += step[l];
        }
    }
}

#if defined(__SSE2__)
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
#endif

inline void AdvanceDepths(float* z, const float* step, std::int32_t columns,
                          float (*buffer)[kDepthChunk]) {
#if defined(__SSE2__)
    static_assert(kInterleavedRows == 8 && kDepthChunk % 4 == 0);
    if (FastFormOn(FastForm::PackedDepthSums)) {
        AdvanceDepthsSse2(z, step, columns, buffer);
        return;
    }
#endif
    AdvanceDepthsPortable(z, step, columns, buffer);
}

// Fills up to kInterleavedRows runs: their depth sums advance together, a chunk of columns at a
// time, and rule.Span(pixels, depths, z, count) applies the pixel rule to each run's chunk.
// A run is a row's visible part: its first visible pixel and depth, its count of visible pixels
// (1 to width) and the running depth there with the row's step.
template <FillRule Rule>
void FillRuns(RowRun* runs, int n, const Rule& rule) {
    alignas(16) float buffer[kInterleavedRows][kDepthChunk];
    float z[kInterleavedRows];
    float step[kInterleavedRows];
    for (int l = 0; l < kInterleavedRows; ++l) {
        z[l] = l < n ? runs[l].z : 0.0f;
        step[l] = l < n ? runs[l].step : 0.0f;
    }
    for (std::int32_t done = 0;; done += kDepthChunk) {
        std::int32_t columns = 0;  // the longest run's share of this chunk
        for (int l = 0; l < n; ++l) {
            const std::int32_t left = runs[l].count - done;
            const std::int32_t share = left < kDepthChunk ? left : kDepthChunk;
            columns = share > columns ? share : columns;
        }
        if (columns <= 0) {
            return;
        }
        AdvanceDepths(z, step, columns, buffer);
        for (int l = 0; l < n; ++l) {
            const std::int32_t left = runs[l].count - done;
            if (left > 0) {
                rule.Span(runs[l].pixels + done, runs[l].depths + done, buffer[l],
                          left < kDepthChunk ? left : kDepthChunk);
            }
        }
    }
}

// A rule that is the opaque store of StoreNearerSpan with one colour (kNearerStore), which the
// fused form below may stand in for.
template <typename Rule>
concept NearerStoreRule = FillRule<Rule> && requires(const Rule& rule) {
    requires Rule::kNearerStore;
    { rule.colour } -> std::convertible_to<std::uint32_t>;
};

#if KESTRIN_WIDE_FORMS
// 8 x 8 transpose: c[j] holds column j of eight rows (a lane per row) on entry, and row j's eight
// columns on return.
__attribute__((target("avx2"))) inline void Transpose8x8(__m256* c) {
    const __m256 t0 = _mm256_unpacklo_ps(c[0], c[1]);
    const __m256 t1 = _mm256_unpackhi_ps(c[0], c[1]);
    const __m256 t2 = _mm256_unpacklo_ps(c[2], c[3]);
    const __m256 t3 = _mm256_unpackhi_ps(c[2], c[3]);
    const __m256 t4 = _mm256_unpacklo_ps(c[4], c[5]);
    const __m256 t5 = _mm256_unpackhi_ps(c[4], c[5]);
    const __m256 t6 = _mm256_unpacklo_ps(c[6], c[7]);
    const __m256 t7 = _mm256_unpackhi_ps(c[6], c[7]);
    const __m256 u0 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 u1 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
    const __m256 u2 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 u3 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
    const __m256 u4 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 u5 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(3, 2, 3, 2));
    const __m256 u6 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 u7 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(3, 2, 3, 2));
    c[0] = _mm256_permute2f128_ps(u0, u4, 0x20);
    c[1] = _mm256_permute2f128_ps(u1, u5, 0x20);
    c[2] = _mm256_permute2f128_ps(u2, u6, 0x20);
    c[3] = _mm256_permute2f128_ps(u3, u7, 0x20);
    c[4] = _mm256_permute2f128_ps(u0, u4, 0x31);
    c[5] = _mm256_permute2f128_ps(u1, u5, 0x31);
    c[6] = _mm256_permute2f128_ps(u2, u6, 0x31);
    c[7] = _mm256_permute2f128_ps(u3, u7, 0x31);
}

// The opaque store of eight pixels whose depths are z.
__attribute__((target("avx2"))) inline void StoreNearerBlockAvx2(std::uint32_t* pixels,
                                                                 float* depths, __m256 z,
                                                                 __m256i fill) {
    __m256i* const p = reinterpret_cast<__m256i*>(pixels);
    const __m256 dv = _mm256_loadu_ps(depths);
    const __m256 pass = _mm256_cmp_ps(z, dv, _CMP_LT_OQ);  // stored depth > z, NaN fails
    const int mask = _mm256_movemask_ps(pass);
    if (mask == 0xFF) {
        _mm256_storeu_si256(p, fill);
        _mm256_storeu_ps(depths, z);
    } else if (mask != 0) {
        const __m256i old = _mm256_loadu_si256(p);
        _mm256_storeu_si256(p, _mm256_blendv_epi8(old, fill, _mm256_castps_si256(pass)));
        _mm256_storeu_ps(depths, _mm256_blendv_ps(dv, z, pass));
    }
}

// The same for the first count (1 to 7) of the eight, the others neither read nor written.
__attribute__((target("avx2"))) inline void StoreNearerTailAvx2(std::uint32_t* pixels,
                                                                float* depths, __m256 z,
                                                                __m256i fill, std::int32_t count) {
    const __m256i in =
        _mm256_cmpgt_epi32(_mm256_set1_epi32(count), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    int* const p = reinterpret_cast<int*>(pixels);
    const __m256 dv = _mm256_maskload_ps(depths, in);  // lanes outside read as 0
    const __m256 pass = _mm256_and_ps(_mm256_cmp_ps(z, dv, _CMP_LT_OQ), _mm256_castsi256_ps(in));
    const __m256i old = _mm256_maskload_epi32(p, in);
    _mm256_maskstore_epi32(p, in, _mm256_blendv_epi8(old, fill, _mm256_castps_si256(pass)));
    _mm256_maskstore_ps(depths, in, _mm256_blendv_ps(dv, z, pass));
}

// FillRuns with the opaque store, for AVX2 processors, without the depth buffer in between: the
// eight sums sit in one register, a lane per row, and advance by one packed addition per column
// (each lane its own IEEE single addition, as in the other forms). Every eight columns a
// transpose hands each row its eight depths, which are tested and stored at once, so the stores
// of one block overlap the additions of the next. While every run has eight more columns, the
// rows are stored without looking at their counts (no branch to mispredict where runs end);
// after that each row's last block is masked to its count, its loads and stores included:
// nothing past a run is read or written.
__attribute__((target("avx2"))) inline void FillRunsNearerAvx2(const RowRun* runs, int n,
                                                               std::uint32_t colour) {
    alignas(32) float z0[kInterleavedRows] = {};
    alignas(32) float step0[kInterleavedRows] = {};
    std::uint32_t* pixels[kInterleavedRows] = {};
    float* depths[kInterleavedRows] = {};
    std::int32_t count[kInterleavedRows] = {};
    std::int32_t longest = 0;
    std::int32_t shortest = runs[0].count;
    for (int l = 0; l < n; ++l) {
        z0[l] = runs[l].z;
        step0[l] = runs[l].step;
        pixels[l] = runs[l].pixels;
        depths[l] = runs[l].depths;
        count[l] = runs[l].count;
        longest = count[l] > longest ? count[l] : longest;
        shortest = count[l] < shortest ? count[l] : shortest;
    }
    __m256 z = _mm256_load_ps(z0);
    const __m256 step = _mm256_load_ps(step0);
    const __m256i fill = _mm256_set1_epi32(static_cast<int>(colour));
    const auto nextBlock = [&](__m256 * c) __attribute__((target("avx2"))) {
        c[0] = z;
        for (int j = 1; j < 8; ++j) {
            c[j] = _mm256_add_ps(c[j - 1], step);
        }
        z = _mm256_add_ps(c[7], step);
        Transpose8x8(c);
    };
    std::int32_t k = 0;
    for (; k + 8 <= shortest; k += 8) {
        __m256 c[8];
        nextBlock(c);
#pragma GCC unroll 8
        for (int l = 0; l < kInterleavedRows; ++l) {
            if (l < n) {
                StoreNearerBlockAvx2(pixels[l] + k, depths[l] + k, c[l], fill);
            }
        }
    }
    for (; k < longest; k += 8) {
        __m256 c[8];
        nextBlock(c);
#pragma GCC unroll 8
        for (int l = 0; l < kInterleavedRows; ++l) {
            const std::int32_t left = count[l] - k;  // 0 for the lanes past n
            if (left >= 8) {
                StoreNearerBlockAvx2(pixels[l] + k, depths[l] + k, c[l], fill);
            } else if (left > 0) {
                StoreNearerTailAvx2(pixels[l] + k, depths[l] + k, c[l], fill, left);
            }
        }
    }
}
#endif

// Fills a group of up to kInterleavedRows runs: the fused form where the rule is the opaque store
// and the processor has AVX2, FillRuns otherwise.
template <FillRule Rule>
void FillGroup(RowRun* runs, int n, const Rule& rule) {
#if KESTRIN_WIDE_FORMS
    if constexpr (NearerStoreRule<Rule>) {
        if (UseAvx2() && FastFormOn(FastForm::FusedOpaqueRows)) {
            FillRunsNearerAvx2(runs, n, rule.colour);
            return;
        }
    }
#endif
    FillRuns(runs, n, rule);
}

// Fills every row of band that draws something, kInterleavedRows rows at a time through
// FillGroup. A row draws nothing when it is empty (its left x still width), inverted,
// or wholly left of the surface. Its step divides by the pixel count of the whole span, on and
// off the surface.
template <FillRule Rule>
void FillBand(const Renderer& r, RowBand band, const Rule& rule) {
    // Read into locals once: the pixel and depth stores below could alias the renderer's fields
    // as far as the compiler knows, and would make it reload them at every pixel.
    const std::int32_t width = r.width;
    const std::int32_t* const leftX = r.spanLeftX;
    const std::int32_t* const rightX = r.spanRightX;
    const float* const leftZ = r.spanLeftZ;
    const float* const rightZ = r.spanRightZ;
    std::uint32_t* const pixels = r.pixels;
    float* const depths = r.depthBuffer;
    RowRun runs[kInterleavedRows];
    int n = 0;
    for (std::int32_t i = band.first; i <= band.last; ++i) {
        const std::int32_t left = leftX[i];
        if (left == width) {
            continue;  // no edge touched the row on or left of the surface's right edge
        }
        const std::int32_t right = rightX[i];
        if (left > right || right < 0) {
            continue;
        }
        const std::int64_t count = std::int64_t{right} - left + 1;
        const float step =
            static_cast<float>((static_cast<double>(rightZ[i]) - static_cast<double>(leftZ[i])) /
                               static_cast<double>(count));
        float z = leftZ[i];
        const std::size_t row = static_cast<std::size_t>(i) * static_cast<std::size_t>(width);
        std::int64_t j = left;
        for (; j < 0; ++j) {
            z += step;  // left of the surface: not drawn, but the depth runs on
        }
        const std::int64_t last = right < width ? right : std::int64_t{width} - 1;
        RowRun& run = runs[n];
        run = {pixels + row + static_cast<std::size_t>(j),
               depths + row + static_cast<std::size_t>(j), static_cast<std::int32_t>(last - j + 1),
               z, step};
        if (++n == kInterleavedRows) {
            FillGroup(runs, n, rule);
            n = 0;
        }
    }
    if (n > 0) {
        FillGroup(runs, n, rule);
    }
}

}  // namespace kestrin::raster
