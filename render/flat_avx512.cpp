// The flat rasterizer's AVX-512 forms: the facing pass eight triangles at a time and the small
// opaque band from edge shapes with masked rows of eight. Each gives flat.cpp's one-lane pixels
// and depths bit for bit; flat.cpp calls them only where the processor has AVX-512.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

#include "math/vector.h"
#include "render/cpu_features.h"
#include "render/flat_table_rows.h"
#include "render/flat_wide.h"
#include "render/raster.h"
#include "render/renderer.h"

#if KESTRIN_WIDE_FORMS
#include <immintrin.h>

// The lane templates, defined for this file's instruction set (render/lanes.h says why).
#pragma GCC push_options
#pragma GCC target("avx2,avx512f,avx512vl")
#include "render/face_lanes.h"
#include "render/flat_lanes.h"
#include "render/lanes.h"
#pragma GCC pop_options

namespace kestrin::raster::flat {

namespace {

// RowSteps in eight double lanes at once (AVX-512): the same subtraction, division and rounding.
__attribute__((target("avx2,avx512f,avx512vl"))) inline __m256 RowStepsOfEight(
    const TableBandRows& rows) {
    const __m256i divisor = _mm256_max_epi32(rows.count, _mm256_set1_epi32(1));
    const __m512d difference = _mm512_sub_pd(_mm512_maskz_cvtps_pd(0xFF, rows.rightZ),
                                             _mm512_maskz_cvtps_pd(0xFF, rows.leftZ));
    return _mm512_maskz_cvtpd_ps(
        0xFF, _mm512_div_pd(difference, _mm512_maskz_cvtepi32_pd(0xFF, divisor)));
}

}  // namespace

// The whole band with AVX-512's masks, each row eight columns a step: the depths of eight
// columns of every row summed in lanes and transposed, and each row's eight read, tested and
// stored under the mask of its remaining count, so nothing outside the row is read or written and
// one step covers most rows.
__attribute__((target("avx2,avx512f,avx512vl,bmi2"))) void DrawSmallOpaqueBandAvx512(
    Renderer& r, const Corners& c, const float (&z)[3], RowBand band, std::uint32_t colour) {
    const std::int32_t rows = band.last - band.first + 1;
    const std::int32_t width = r.width;
    const TableBandRows spans = TableBandRowsOf(c, z, band, width);
    const __m256 step = RowStepsOfEight(spans);
    alignas(32) std::int32_t starts[kTableBandRows];
    _mm256_store_si256(reinterpret_cast<__m256i*>(starts), spans.left);
    const std::int32_t columns = BandColumns(c);
    const std::size_t stride = static_cast<std::size_t>(width);
    std::uint32_t* const pixels = r.pixels + static_cast<std::size_t>(band.first) * stride;
    float* const depths = r.depthBuffer + static_cast<std::size_t>(band.first) * stride;
    const __m256i fill = _mm256_set1_epi32(static_cast<int>(colour));
    __m256 zk = spans.leftZ;  // each row's depth at column k
    for (std::int32_t k = 0; k < columns; k += 8) {
        const __m256 c0 = zk;
        const __m256 c1 = _mm256_add_ps(c0, step);
        const __m256 c2 = _mm256_add_ps(c1, step);
        const __m256 c3 = _mm256_add_ps(c2, step);
        const __m256 c4 = _mm256_add_ps(c3, step);
        const __m256 c5 = _mm256_add_ps(c4, step);
        const __m256 c6 = _mm256_add_ps(c5, step);
        const __m256 c7 = _mm256_add_ps(c6, step);
        zk = _mm256_add_ps(c7, step);
        // 8 x 8 transpose: each row's eight depths in a row of block.
        const __m256 t0 = _mm256_unpacklo_ps(c0, c1);
        const __m256 t1 = _mm256_unpackhi_ps(c0, c1);
        const __m256 t2 = _mm256_unpacklo_ps(c2, c3);
        const __m256 t3 = _mm256_unpackhi_ps(c2, c3);
        const __m256 t4 = _mm256_unpacklo_ps(c4, c5);
        const __m256 t5 = _mm256_unpackhi_ps(c4, c5);
        const __m256 t6 = _mm256_unpacklo_ps(c6, c7);
        const __m256 t7 = _mm256_unpackhi_ps(c6, c7);
        const __m256 q0 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));  // rows 0 and 4
        const __m256 q1 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));  // rows 1 and 5
        const __m256 q2 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));  // rows 2 and 6
        const __m256 q3 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));  // rows 3 and 7
        const __m256 q4 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(1, 0, 1, 0));
        const __m256 q5 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(3, 2, 3, 2));
        const __m256 q6 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(1, 0, 1, 0));
        const __m256 q7 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(3, 2, 3, 2));
        alignas(32) float block[kTableBandRows][8];
        _mm256_store_ps(block[0], _mm256_permute2f128_ps(q0, q4, 0x20));
        _mm256_store_ps(block[1], _mm256_permute2f128_ps(q1, q5, 0x20));
        _mm256_store_ps(block[2], _mm256_permute2f128_ps(q2, q6, 0x20));
        _mm256_store_ps(block[3], _mm256_permute2f128_ps(q3, q7, 0x20));
        _mm256_store_ps(block[4], _mm256_permute2f128_ps(q0, q4, 0x31));
        _mm256_store_ps(block[5], _mm256_permute2f128_ps(q1, q5, 0x31));
        _mm256_store_ps(block[6], _mm256_permute2f128_ps(q2, q6, 0x31));
        _mm256_store_ps(block[7], _mm256_permute2f128_ps(q3, q7, 0x31));
        alignas(32) std::int32_t rest[kTableBandRows];  // each row's columns from k on, at least 0
        _mm256_store_si256(reinterpret_cast<__m256i*>(rest),
                           _mm256_max_epi32(_mm256_sub_epi32(spans.count, _mm256_set1_epi32(k)),
                                            _mm256_setzero_si256()));
        std::size_t rowAt = static_cast<std::size_t>(k);
        for (std::int32_t l = 0; l < rows; ++l, rowAt += stride) {
            const __mmask8 in =
                static_cast<__mmask8>(_bzhi_u32(0xFFu, static_cast<unsigned>(rest[l])));
            const std::size_t at = rowAt + static_cast<std::size_t>(starts[l]);
            const __m256 depth = _mm256_load_ps(block[l]);
            const __m256 stored = _mm256_maskz_loadu_ps(in, depths + at);
            const __mmask8 pass = _mm256_mask_cmp_ps_mask(in, depth, stored, _CMP_LT_OQ);
            _mm256_mask_storeu_epi32(pixels + at, pass, fill);
            _mm256_mask_storeu_ps(depths + at, pass, depth);
        }
    }
}

// The facing pass at eight lanes, as FacingOfFour with AVX-512's eight double lanes: each
// half of a 256-bit register takes four triangles' corners, transposed into x, y and z.
__attribute__((target("avx2,avx512f,avx512vl"))) FacingGroup FacingOfEight(
    const PreparedVertex* v, const std::int32_t* indices, std::int32_t t0, std::int32_t lanes,
    const FacingTest& test, bool signOnly, const Vector3& light, const Renderer& r) {
    // corner[k][i]: corner k of triangle i in the low half and of triangle i + 4 in the high half,
    // so the four-lane transpose in each half gives x, y and z of lanes 0 to 7.
    __m256 corner[3][kFacingLanes];
    for (std::int32_t i = 0; i < kFacingLanes; ++i) {
        const std::size_t low = static_cast<std::size_t>(i < lanes ? t0 + i : t0) * 3;
        const std::size_t high = static_cast<std::size_t>(i + 4 < lanes ? t0 + i + 4 : t0) * 3;
        for (int k = 0; k < 3; ++k) {
            const std::size_t kk = static_cast<std::size_t>(k);
            corner[k][i] = _mm256_insertf128_ps(
                _mm256_castps128_ps256(_mm_loadu_ps(&v[indices[low + kk]].position.x)),
                _mm_loadu_ps(&v[indices[high + kk]].position.x), 1);
        }
    }
    CornerLanes<8> c[3];
    for (int k = 0; k < 3; ++k) {
        const __m256 t0l = _mm256_unpacklo_ps(corner[k][0], corner[k][1]);
        const __m256 t1l = _mm256_unpacklo_ps(corner[k][2], corner[k][3]);
        const __m256 t0h = _mm256_unpackhi_ps(corner[k][0], corner[k][1]);
        const __m256 t1h = _mm256_unpackhi_ps(corner[k][2], corner[k][3]);
        c[k] = {_mm256_shuffle_ps(t0l, t1l, _MM_SHUFFLE(1, 0, 1, 0)),
                _mm256_shuffle_ps(t0l, t1l, _MM_SHUFFLE(3, 2, 3, 2)),
                _mm256_shuffle_ps(t0h, t1h, _MM_SHUFFLE(1, 0, 1, 0))};
    }
    NormalLanes<8> n;
    FaceCrossOfLanes<8>(c[0], c[2], c[1], n);
    FacingGroup group;
    const FacingTest::Answers answers = signOnly ? test.OfLanes<8>(n) : FacingTest::Answers{0u, 0u};
    if (answers.away == 0xFFu) {
        group.drawn = 0u;
        return group;
    }
    FaceLightLanes<8> face;
    FaceLightOfLanes<8>(n, light, r.viewDir, face);
    const unsigned unsure = ~(answers.toward | answers.away) & 0xFFu;
    const unsigned toward = answers.toward | (unsure & face.viewNegative);
    FinishLanes<8>(c, toward, face.lit, r, group);
    return group;
}

}  // namespace kestrin::raster::flat
#endif
