// The flat rasterizer's AVX2 forms: the facing pass four triangles at a time and the small
// opaque band from edge shapes, rows four columns a step. Each gives flat.cpp's one-lane pixels
// and depths bit for bit; flat.cpp calls them only where the processor has AVX2.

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
#pragma GCC target("avx2")
#include "render/face_lanes.h"
#include "render/flat_lanes.h"
#include "render/lanes.h"
#pragma GCC pop_options

namespace kestrin::raster::flat {

namespace {

// Each row's depth step, (right depth − left depth) / count in double, rounded to float; rows
// without pixels divide by 1 (their steps are never used).
__attribute__((target("avx2"))) inline __m256 RowSteps(const TableBandRows& rows) {
    const __m256i divisor = _mm256_max_epi32(rows.count, _mm256_set1_epi32(1));
    const __m256d stepLo =
        _mm256_div_pd(_mm256_sub_pd(_mm256_cvtps_pd(_mm256_castps256_ps128(rows.rightZ)),
                                    _mm256_cvtps_pd(_mm256_castps256_ps128(rows.leftZ))),
                      _mm256_cvtepi32_pd(_mm256_castsi256_si128(divisor)));
    const __m256d stepHi =
        _mm256_div_pd(_mm256_sub_pd(_mm256_cvtps_pd(_mm256_extractf128_ps(rows.rightZ, 1)),
                                    _mm256_cvtps_pd(_mm256_extractf128_ps(rows.leftZ, 1))),
                      _mm256_cvtepi32_pd(_mm256_extracti128_si256(divisor, 1)));
    return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm256_cvtpd_ps(stepLo)),
                                _mm256_cvtpd_ps(stepHi), 1);
}

}  // namespace

// The whole band, each row four columns at a time as the packed short row does (masked to the
// row's count, the other lanes written back as read: FitsSmallFlatBand leaves four columns from
// every column of the band).
__attribute__((target("avx2"))) void DrawSmallOpaqueBandAvx2(Renderer& r, const Corners& c,
                                                             const float (&z)[3], RowBand band,
                                                             std::uint32_t colour) {
    const std::int32_t rows = band.last - band.first + 1;
    const std::int32_t width = r.width;
    const TableBandRows spans = TableBandRowsOf(c, z, band, width);
    const __m256 step = RowSteps(spans);
    const __m256i count = spans.count;
    alignas(32) std::int32_t starts[kTableBandRows];
    _mm256_store_si256(reinterpret_cast<__m256i*>(starts), spans.left);
    const std::int32_t columns = BandColumns(c);
    const std::size_t stride = static_cast<std::size_t>(width);
    std::uint32_t* const pixels = r.pixels + static_cast<std::size_t>(band.first) * stride;
    float* const depths = r.depthBuffer + static_cast<std::size_t>(band.first) * stride;
    const __m128i lanes = _mm_setr_epi32(0, 1, 2, 3);
    const __m128i fill = _mm_set1_epi32(static_cast<int>(colour));
    __m256 zk = spans.leftZ;  // each row's depth at column k
    for (std::int32_t k = 0; k < columns; k += 4) {
        const __m256 c0 = zk;
        const __m256 c1 = _mm256_add_ps(c0, step);
        const __m256 c2 = _mm256_add_ps(c1, step);
        const __m256 c3 = _mm256_add_ps(c2, step);
        zk = _mm256_add_ps(c3, step);
        // In-lane 4 x 4 transposes, then each row's four depths in a row of block.
        const __m256 t0 = _mm256_unpacklo_ps(c0, c1);
        const __m256 t1 = _mm256_unpackhi_ps(c0, c1);
        const __m256 t2 = _mm256_unpacklo_ps(c2, c3);
        const __m256 t3 = _mm256_unpackhi_ps(c2, c3);
        const __m256 q0 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));  // rows 0 and 4
        const __m256 q1 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));  // rows 1 and 5
        const __m256 q2 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));  // rows 2 and 6
        const __m256 q3 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));  // rows 3 and 7
        alignas(32) float block[kTableBandRows][4];
        _mm256_store_ps(block[0], _mm256_permute2f128_ps(q0, q1, 0x20));
        _mm256_store_ps(block[2], _mm256_permute2f128_ps(q2, q3, 0x20));
        _mm256_store_ps(block[4], _mm256_permute2f128_ps(q0, q1, 0x31));
        _mm256_store_ps(block[6], _mm256_permute2f128_ps(q2, q3, 0x31));
        alignas(32) std::int32_t rest[kTableBandRows];  // each row's columns from k on
        _mm256_store_si256(reinterpret_cast<__m256i*>(rest),
                           _mm256_sub_epi32(count, _mm256_set1_epi32(k)));
        std::size_t rowAt = 0;
        for (std::int32_t l = 0; l < rows; ++l, rowAt += stride) {
            // A row done before column k is read and written back unchanged at its start.
            const std::size_t at =
                rowAt + static_cast<std::size_t>(starts[l] + (rest[l] > 0 ? k : 0));
            const __m128 depth = _mm_load_ps(block[l]);
            const __m128i in = _mm_cmpgt_epi32(_mm_set1_epi32(rest[l]), lanes);
            __m128i* const p = reinterpret_cast<__m128i*>(pixels + at);
            const __m128 stored = _mm_loadu_ps(depths + at);
            const __m128 pass = _mm_and_ps(_mm_cmplt_ps(depth, stored), _mm_castsi128_ps(in));
            _mm_storeu_si128(p, _mm_blendv_epi8(_mm_loadu_si128(p), fill, _mm_castps_si128(pass)));
            _mm_storeu_ps(depths + at, _mm_blendv_ps(stored, depth, pass));
        }
    }
}

// The facing pass at four lanes: each corner's position loaded whole and the four transposed into
// x, y and z lanes, then the cross products (A, C, B, as the loop takes FaceCrossOf), the facing
// shortcuts and the face light (face_lanes.h) and the finishing pass (flat_lanes.h).
__attribute__((target("avx2"))) FacingGroup FacingOfFour(const PreparedVertex* v,
                                                         const std::int32_t* indices,
                                                         std::int32_t t0, std::int32_t lanes,
                                                         const FacingTest& test, bool signOnly,
                                                         const Vector3& light, const Renderer& r) {
    __m128 corner[3][kFacingLanes];
    for (std::int32_t i = 0; i < kFacingLanes; ++i) {
        const std::size_t base = static_cast<std::size_t>(i < lanes ? t0 + i : t0) * 3;
        for (int k = 0; k < 3; ++k) {
            corner[k][i] = _mm_loadu_ps(&v[indices[base + static_cast<std::size_t>(k)]].position.x);
        }
    }
    CornerLanes<4> c[3];
    for (int k = 0; k < 3; ++k) {
        _MM_TRANSPOSE4_PS(corner[k][0], corner[k][1], corner[k][2], corner[k][3]);
        c[k] = {corner[k][0], corner[k][1], corner[k][2]};
    }
    NormalLanes<4> n;
    FaceCrossOfLanes<4>(c[0], c[2], c[1], n);
    FacingGroup group;
    const FacingTest::Answers answers = signOnly ? test.OfLanes<4>(n) : FacingTest::Answers{0u, 0u};
    // A closed mesh's neighbours mostly face alike, so whole groups facing away are common: they
    // need no normal at all.
    if (answers.away == 0xFu) {
        group.drawn = 0u;
        return group;
    }
    // Otherwise the normal and both its dots for every lane: where the sign alone was unsure, the
    // dot with the view decides, as in the loop; every lane's answer is then Toward or Away.
    FaceLightLanes<4> face;
    FaceLightOfLanes<4>(n, light, r.viewDir, face);
    const unsigned unsure = ~(answers.toward | answers.away) & 0xFu;
    const unsigned toward = answers.toward | (unsure & face.viewNegative);
    FinishLanes<4>(c, toward, face.lit, r, group);
    return group;
}

}  // namespace kestrin::raster::flat
#endif
